#pragma once

#include <QProcess>

// Ends a program a test started: asked to quit first, so it can close its files and its bus,
// and killed only when it does not within `graceMs`.
inline void stopChild(QProcess &process, int graceMs = 5000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs))
        process.kill();
    process.waitForFinished(graceMs / 2);
}
