#pragma once

// A real node, device list, handler, data store and database on a private board, fed with
// frames that canboatjs made (handler_fixtures/). Time runs on a FakeClock: the node, the
// device list and the data store's ages all read it.

#include "CanHandler.h"
#include "DataStore.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "FakeBin.h"
#include "FakeClock.h"
#include "FrameQueueNode.h"
#include "LogCapture.h"
#include "N2kDeviceList.h"
#include "NMEA2000.h"
#include "TempSysroot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>

using TestNode = FrameQueueNode<>;

// Sections of "[name]" followed by "<id hex> <data hex>" lines.
QMap<QString, QList<CanFrame>> loadFrameFixture(const QString &relativePath);

// The frames with their source address replaced.
QList<CanFrame> fromSource(QList<CanFrame> frames, unsigned char source);

// The text the data store keeps for a handler's text (padded to four non-stop characters).
QString padded(const QString &text);

class HandlerRig
{
public:
    // `beforeHandler` runs on the database before the handler is built.
    explicit HandlerRig(const std::function<void(Database &)> &beforeHandler = {});
    ~HandlerRig();

    // Queues the frames of a fixture section and lets the node take them.
    void send(const QString &section);
    void sendFrames(const QList<CanFrame> &frames);
    // A message built here goes through the node as its frames would.
    void sendMessage(const tN2kMsg &msg);
    void pump();
    static void processEvents();

    // NAME of a test source as the fixtures claim it.
    static quint64 nameOf(const QString &label);

    // Gives a device a record in the device database, as the device list does on product information.
    void addDeviceRecord(quint64 name, int address);

    QString text(int channel) { return store->GetChannelText(channel); }
    double value(int channel) { return store->GetChannelData(channel); }
    bool written(int channel) { return store->GetChannelTimestamp(channel) != 0; }

    TempSysroot sysroot;
    FakeClock clock;
    FakeBin bin;
    LogCapture log;
    QString previousDir;
    std::unique_ptr<DataStore> store;
    std::unique_ptr<Database> database;
    std::unique_ptr<TestNode> node;
    std::unique_ptr<tN2kDeviceList> list;
    std::unique_ptr<CanHandler> handler;
    QMap<QString, QList<CanFrame>> frames;
};

