#pragma once

// A display's CAN side in a private sysroot: data store, device database, fake buffer commands.

#include "CanHandler.h"
#include "Canbus.h"
#include "DataStore.h"
#include "Database.h"
#include "FakeBin.h"
#include "FakeClock.h"
#include "NMEA2000_MRL.h"
#include "TempSysroot.h"
#include "tN2kDeviceList_MRL.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

class ServiceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir::setCurrent(root.workDir());
        // The buffer commands record their arguments instead of touching the host.
        setCommand("/sbin/sysctl", "exit 0");
        setCommand("/sbin/ip", "exit 0");
        bin.addScript(QStringLiteral("fw_setenv"), "exit 0");
        bin.addScript(QStringLiteral("fw_printenv"), "exit 0");
        qputenv("VYR_CAN_PLUGIN", "no-such-plugin");
    }

    void TearDown() override
    {
        if (thread) {
            // Bring the service home so its timers and device are released on their own thread.
            for (Canbus *bus : buses) {
                if (bus->thread() != thread)
                    continue;
                QMetaObject::invokeMethod(
                    bus,
                    [bus] {
                        QThread *gui = QCoreApplication::instance()->thread();
                        // Stopped first: timers moved while running leave their re-registration behind.
                        for (QTimer *timer : bus->findChildren<QTimer *>())
                            timer->stop();
                        // A device on a thread of its own stays there.
                        if (bus->m_node->m_device && bus->m_node->m_device->thread() == bus->thread())
                            bus->m_node->m_device->moveToThread(gui);
                        bus->moveToThread(gui);
                    },
                    Qt::BlockingQueuedConnection);
            }
            thread->quit();
            thread->wait();
        }
        for (Canbus *bus : buses)
            destroy(bus);
        buses.clear();
        delete thread;
        thread = nullptr;
        // Events posted while the service moved home are delivered, so nothing is left behind.
        QCoreApplication::sendPostedEvents();
        g_pDataStore = nullptr;
        SetN2kMillisSource(nullptr);
        database.reset();
        store.reset();
        qunsetenv("VYR_CAN_PLUGIN");
        qunsetenv("VYR_CAN_INTERFACE");
    }

    // A fake program at a board path that logs its arguments, then runs `body`.
    void setCommand(const char *boardPath, const QByteArray &body)
    {
        const QString path = root.path(QString::fromLatin1(boardPath));
        root.writeFile(QString::fromLatin1(boardPath),
                       "#!/bin/sh\necho \"$0 $*\" >> \"" + QFile::encodeName(root.path("/tmp/commands.log"))
                           + "\"\n" + body + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList commandsRun() const
    {
        return QString::fromLocal8Bit(root.readFile("/tmp/commands.log")).split('\n', Qt::SkipEmptyParts);
    }

    void makeStores(const QString &serial = QString())
    {
        if (!store) {
            store = std::make_unique<DataStore>();
            database = std::make_unique<Database>();
            // The CAN thread's changes reach the file soon after, not a second later.
            database->pendingSave().setDelays(20, 100, 60000);
            store->SetPendingSaveDelays(20, 100);
            store->database = database.get();
        }
        if (!serial.isEmpty())
            store->SetSerialNumber(serial);
    }

    Canbus *makeService(const QString &serial = QString())
    {
        makeStores(serial);
        auto *bus = new Canbus(store.get(), database.get());
        buses.append(bus);
        return bus;
    }

    // Moves the service to a CAN thread of its own, as start-up does, and starts it.
    void startOnThread(Canbus *bus)
    {
        thread = new QThread;
        bus->moveToThread(thread);
        QObject::connect(thread, &QThread::started, bus, &Canbus::Start);
        thread->start();
        thread->setPriority(QThread::HighPriority);
    }

    // Runs the event loop until `done` holds, moving the injected clock on as it goes.
    bool waitFor(const std::function<bool()> &done, int fakeMs = 5000) { return clock.runUntil(done, fakeMs); }

    static void destroy(Canbus *bus)
    {
        delete bus;
    }

    TempSysroot root;
    FakeBin bin;
    FakeClock clock;
    std::unique_ptr<DataStore> store;
    std::unique_ptr<Database> database;
    QList<Canbus *> buses;
    QThread *thread = nullptr;
};
