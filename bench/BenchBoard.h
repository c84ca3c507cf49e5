#pragma once

#include "Backend.h"
#include "QuitRequest.h"

#include <QDir>
#include <QTemporaryDir>

// A private board file system for a benchmark run, with the display's working directory entered,
// the log silenced and quit requests ignored, so a DataStore can be built as on the board.
class BenchBoard
{
public:
    BenchBoard()
    {
        qputenv("VYR_SYSROOT", m_dir.path().toLocal8Bit());
        QDir().mkpath(m_dir.path() + QStringLiteral("/opt/VYR/www/logs"));
        QDir().mkpath(m_dir.path() + QStringLiteral("/tmp"));
        QDir::setCurrent(m_dir.path() + QStringLiteral("/opt/VYR"));
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        QuitRequest::setHandler([] {});
        Backend::registerMetaTypes();
    }

private:
    QTemporaryDir m_dir;
};
