/*
 * Puts a temporary folder ahead of the inherited PATH while the object lives, and fills it with
 * shell scripts that shadow real programs of the same name.
 */
#include "FakeBin.h"

#include <QFile>

FakeBin::FakeBin()
{
    m_previousPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_previousPath);
}

FakeBin::~FakeBin()
{
    qputenv("PATH", m_previousPath);
}

void FakeBin::addScript(const QString &name, const QByteArray &body) const
{
    QFile f(m_dir.path() + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write("#!/bin/sh\n" + body + '\n');
    // Closed before anyone runs it, as Linux refuses to execute a file still open for writing.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                     | QFileDevice::ExeOther);
}

void FakeBin::addBootEnvironmentTools() const
{
    addScript(QStringLiteral("fw_setenv"), "exit 0");
    addScript(QStringLiteral("fw_printenv"), "exit 0");
}
