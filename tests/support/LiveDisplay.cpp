#include "LiveDisplay.h"

#include "ChildProcess.h"
#include "Platform.h"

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
    return process.waitForStarted(30000);
}

QProcessEnvironment LiveDisplay::busEnvironment(const QString &interfaceName, int httpPort)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("VYR_CAN_PLUGIN"), QStringLiteral("virtualcan"));
    env.insert(QStringLiteral("VYR_CAN_INTERFACE"), interfaceName);
    env.insert(QStringLiteral("VYR_HTTP_PORT"), QString::number(httpPort));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Platform::boardPath(QStringLiteral("/tmp")));
    return env;
}

void LiveDisplay::stop()
{
    // The display first: its last words on the serial line still reach the fake.
    if (stopChild(process))
        checkDisplayEnded(process, Platform::boardPath(QStringLiteral("/dev/ttyLP0")));
    fake.reset();
}

bool LiveDisplay::press(int keyMask, int ms)
{
    if (!fake)
        return false;
    fake->command(QByteArray("press ") + QByteArray::number(keyMask) + ' ' + QByteArray::number(ms));
    return fake->sync();
}

bool LiveDisplay::grabScreen(const QString &grabTool, const QString &file)
{
    QProcess grab;
    grab.start(grabTool, {file, QStringLiteral("-platform"), QStringLiteral("xcb")});
    // The event loop runs meanwhile: a virtual bus this process hosts keeps going.
    const bool ended = waitForChildEnd(grab, 60000);
    if (!ended)
        stopChild(grab);
    return ended && grab.exitStatus() == QProcess::NormalExit && grab.exitCode() == 0;
}
