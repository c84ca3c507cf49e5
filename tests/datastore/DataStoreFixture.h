#pragma once

#include "DataStore.h"
#include "InspectableStore.h"
#include "FakeBin.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "QuitRequest.h"
#include "TempSysroot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include <functional>
#include <ostream>
#include <memory>

// A fresh board for each test: a sysroot whose /opt/VYR is the working directory, a fake
// fw_setenv that records its arguments, a hand-driven clock and a quit recorder.
class DataStoreTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the store in the working directory as it is now.
    std::unique_ptr<InspectableStore> makeStore();

    // Runs fn inside a running event loop, as the display's own requests run.
    static void runInEventLoop(const std::function<void()> &fn);
    // Runs an event loop (as the display's main loop) until pred holds or ms pass.
    static bool waitUntil(const std::function<bool()> &pred, int ms = 30000);
    // Lets queued signals and the settings object's own saving run.
    static void processEvents(int ms = 0);
    // Runs `change` on the work file `name` and returns once the file's watchers have been told:
    // one of the test's own has, and the display's, told in the same round, has handled it too.
    void changeWatchedFile(const QString &name, const std::function<void()> &change);

    // Lines recorded by the fake fw_setenv ("splash_orientation 270" ...).
    QStringList bootEnvironmentWrites() const;
    QByteArray readWorkFile(const QString &name) const;
    void writeWorkFile(const QString &name, const QByteArray &content) const;
    QString workFile(const QString &name) const;

    // The built-in document with changes applied.
    static QJsonObject defaultConfig();

    TempSysroot sysroot;
    FakeBin bin;
    FakeClock clock;
    LogCapture log;
    int quits = 0;

private:
    QString m_previousDir;
};
