#include "LiveDisplay.h"

#include <QTcpServer>

LiveDisplay::~LiveDisplay()
{
    stop();
}

bool LiveDisplay::start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                        const QStringList &fakeArguments)
{
    fake = std::make_unique<FakeMicrocontroller>(fakeArguments);
    if (!fake->ready())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(environment);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    return process.waitForStarted(5000);
}

void LiveDisplay::stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }
    fake.reset();
}

bool LiveDisplay::press(int keyMask, int ms)
{
    if (!fake)
        return false;
    fake->command(QByteArray("press ") + QByteArray::number(keyMask) + ' ' + QByteArray::number(ms));
    return fake->sync();
}

int LiveDisplay::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool LiveDisplay::grabScreen(const QString &grabTool, const QString &file)
{
    QProcess grab;
    grab.start(grabTool, {file, QStringLiteral("-platform"), QStringLiteral("xcb")});
    return grab.waitForFinished(10000) && grab.exitStatus() == QProcess::NormalExit && grab.exitCode() == 0;
}
