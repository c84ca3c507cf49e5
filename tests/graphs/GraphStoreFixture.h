/*
 * Lets tests drive a GraphDataStore with chosen time, page and cells, and check the files in its
 * working directory. SetUp enters that directory and builds the stub before the graph store that
 * points at it; TearDown undoes this in reverse. Tests then change the stub's fields, push
 * readings in through the fixture, and read or plant files, whose bytes can be composed
 * separately.
 */
#pragma once

#include "DataStore.h"
#include "FakeBin.h"
#include "GraphDataStore.h"
#include "LogCapture.h"
#include "TempSysroot.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

// A data store whose network time and page are set by the test.
class StubStore : public DataStore
{
public:
    qint64 GetTimestampEpoch() override { return epoch; }
    qint8 GetActivePage(bool mob) override
    {
        askedMob = mob;
        // The two answers differ, so a caller passing the wrong flag ends up on page -1 instead of
        // 2.
        return mob ? -1 : 2;
    }
    QList<Backend::Cell> GetCellDefinitions(int page) override
    {
        askedPage = page;
        return cells;
    }

    qint64 epoch = 0;
    // Starts as true so that a call with false shows; likewise -100 below is neither page the stub
    // hands out.
    bool askedMob = true;
    int askedPage = -100;
    QList<Backend::Cell> cells;
};

// A graph store over a stub data store, in a private working directory. Its timers are held
// still: tests tick it by hand.
class GraphStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Backend::registerMetaTypes();
        previousDir = QDir::currentPath();
        QDir::setCurrent(root.workDir());
        bin.addScript(QStringLiteral("fw_setenv"), "exit 0");
        data = std::make_unique<StubStore>();
        graphs = makeGraphs();
    }

    void TearDown() override
    {
        // The graph store holds a raw pointer to the stub, so it goes first.
        graphs.reset();
        data.reset();
        QDir::setCurrent(previousDir);
    }

    // May be called again for a second store over the same stub and directory; assigning it to
    // graphs builds the new store before the old one is destroyed.
    std::unique_ptr<GraphDataStore> makeGraphs()
    {
        auto store = std::make_unique<GraphDataStore>(data.get());
        for (GraphPeriod p : allPeriods)
            store->setTimerInterval(p, 1 << 30);
        return store;
    }

    // The text does not follow the value: feed(3, 7.5) sends 7.5 with the text "  1.0" unless one
    // is given.
    void feed(int channel, double value, const QString &text = QStringLiteral("  1.0"))
    {
        Backend::CellData d;
        d.channel = channel;
        d.dataVal = value;
        d.dataString = text;
        graphs->handleData(d);
    }

    static Backend::Cell graphCell(int channel, GraphPeriod period = GraphPeriod::FIVE_MIN,
                                   Backend::CellType type = Backend::GRAPH)
    {
        Backend::Cell cell;
        cell.type = type;
        cell.channel = {channel};
        cell.graphPeriod = period;
        return cell;
    }

    // A file that cannot be opened reads as empty, the same as one with no bytes.
    QByteArray workFile(const QString &name) const
    {
        QFile f(root.workDir() + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeWorkFile(const QString &name, const QByteArray &bytes) const
    {
        QFile f(root.workDir() + QLatin1Char('/') + name);
        // A failure here leaves only this helper; the calling test runs on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    static constexpr GraphPeriod allPeriods[6] = {GraphPeriod::FIVE_MIN, GraphPeriod::FIFTEEN_MIN, GraphPeriod::HOUR,
                                                  GraphPeriod::HALF_DAY, GraphPeriod::DAY, GraphPeriod::WEEK};

    TempSysroot root;
    FakeBin bin;
    QString previousDir;
    std::unique_ptr<StubStore> data;
    std::unique_ptr<GraphDataStore> graphs;
};

// Builds graphdata.dat bytes by hand, big-endian, independent of the store's writer.
class FileBytes
{
public:
    FileBytes &u8(quint8 v) { bytes.append(char(v)); return *this; }
    FileBytes &i64(qint64 v) { return raw(qToBigEndian(v)); }
    FileBytes &u32(quint32 v) { return raw(qToBigEndian(v)); }
    FileBytes &i32(qint32 v) { return raw(qToBigEndian(v)); }
    FileBytes &f64(double v)
    {
        // The bits are copied into an integer so that the byte swap never acts on a double.
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        return raw(qToBigEndian(bits));
    }
    // One sample with the given (channel, value) entries.
    FileBytes &sample(std::initializer_list<std::pair<int, double>> entries)
    {
        // The count leads, then 4 bytes of channel and 8 of value per entry: {{3, 1.5}} takes 16
        // bytes, an empty list 4.
        u32(quint32(entries.size()));
        for (const auto &[c, v] : entries)
            i32(c).f64(v);
        return *this;
    }
    QByteArray bytes;

private:
    template <typename T>
    FileBytes &raw(T v)
    {
        // Copies memory as it lies, so callers must swap first; the argument's type sets the
        // width.
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
        return *this;
    }
};
