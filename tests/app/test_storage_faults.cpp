// Every board file the display writes, end to end on the built display, against every storage fault
// put in from outside the process: every sync 1.5 s slow, an open refused (EACCES), out of
// descriptors (EMFILE) or held by another program's write lease (EAGAIN), a write on a full board
// (ENOSPC), a failing rename or folder sync (EIO). In every case the GUI thread never syncs and
// readouts are answered meanwhile; the file stays old and whole or new and right; the failure is
// told once; the change is on file once the fault clears; and an orderly end comes within 10 s,
// naming what it could not save.
//
// A file is one row: where it lies, the name the shim knows it by, the faults that reach it, how
// to make the display change it and how to tell a whole file and the latest change.
#include "StorageFaultFixture.h"

#include "EventLoop.h"

#include <QDataStream>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace {

enum class Fault
{
    SlowSyncs,
    OpenRefused,
    OutOfDescriptors,
    LeaseHeld,
    BoardFull,
    RenameFails,
    FolderSyncFails,
    // An open that fails with the card's own error.
    OpenFails,
    // The flush of the folder after the file's rename fails once: the next save finds the file's
    // bytes in place, and must flush the folder all the same.
    FolderSyncFailsOnce,
};

const char *faultName(Fault fault)
{
    switch (fault) {
    case Fault::SlowSyncs: return "SlowSyncs";
    case Fault::OpenRefused: return "OpenRefused";
    case Fault::OutOfDescriptors: return "OutOfDescriptors";
    case Fault::LeaseHeld: return "LeaseHeld";
    case Fault::BoardFull: return "BoardFull";
    case Fault::RenameFails: return "RenameFails";
    case Fault::FolderSyncFails: return "FolderSyncFails";
    case Fault::FolderSyncFailsOnce: return "FolderSyncFailsOnce";
    case Fault::OpenFails: return "OpenFails";
    }
    return "";
}

const QList<Fault> cEveryFault = {Fault::SlowSyncs,  Fault::OpenRefused, Fault::OutOfDescriptors, Fault::LeaseHeld,
                                  Fault::BoardFull,  Fault::RenameFails, Fault::FolderSyncFails};
// A file appended to in place: no rename, no folder sync.
const QList<Fault> cAppendFaults = {Fault::SlowSyncs, Fault::OpenRefused, Fault::OutOfDescriptors, Fault::LeaseHeld,
                                    Fault::BoardFull};

const qint64 cNetworkTime = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();

struct Row
{
    const char *name;
    // The board file, and the part of its name the shim knows it (and its temporaries) by.
    QString path;
    QString match;
    QList<Fault> faults;
    // Before the display starts: files and environment.
    std::function<void(StorageFaultTest &, QProcessEnvironment &)> prepare;
    // Once it runs: what must be in place before the faults (a first save, a network time).
    std::function<void(StorageFaultTest &)> ready;
    // Makes the display change the file; returns at once.
    std::function<void(StorageFaultTest &)> change;
    // Whether the file's bytes are a whole file of its kind.
    std::function<bool(const QByteArray &)> whole;
    // Whether the latest change is on file.
    std::function<bool(StorageFaultTest &)> changed;
    // What the display says once when it cannot save the file, and what an end names that could not.
    QString told;
    QString unsaved;
    // Another program's key in the file, as it is before the run and as that program changes it
    // while the fault is in (the same length, so the holder of a lease changes it in place).
    QByteArray othersBefore;
    QByteArray othersAfter;
    // With slow syncs, the last change is still being saved when the end comes: the end finishes
    // that one save within its time.
    bool endDuringSave = false;
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

bool digitsOnly(const QByteArray &bytes)
{
    return !bytes.isEmpty() && std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole graphdata.dat: the header and six histories, nothing missing and nothing after.
bool wholeHistories(const QByteArray &bytes)
{
    QDataStream in(bytes);
    qint8 reset = 0;
    qint64 savedAt = 0;
    in >> reset >> savedAt;
    for (int h = 0; h < 6; ++h) {
        quint32 samples = 0;
        in >> samples;
        for (quint32 s = 0; s < samples && in.status() == QDataStream::Ok; ++s) {
            quint32 entries = 0;
            in >> entries;
            in.skipRawData(int(entries) * 12);
        }
    }
    return in.status() == QDataStream::Ok && in.atEnd();
}

// Lines of a log, each whole.
bool wholeLines(const QByteArray &bytes)
{
    return bytes.isEmpty() || bytes.endsWith('\n');
}

QByteArray boardFile(StorageFaultTest &t, const QString &path)
{
    return t.boardFile(path);
}

// The run-time counter, its minute shortened: each minute adds one to the file.
Row runTime()
{
    static qint64 last = 100;
    Row row{"RunTime", "/opt/VYR/runtime", "runtime", cEveryFault + QList<Fault>{Fault::FolderSyncFailsOnce}};
    row.prepare = [](StorageFaultTest &t, QProcessEnvironment &env) {
        t.root.writeFile("/opt/VYR/runtime", "100");
        env.insert("VYR_RUNTIME_MINUTE_MS", "1500");
    };
    row.change = [](StorageFaultTest &t) { last = boardFile(t, "/opt/VYR/runtime").toLongLong(); };
    row.whole = digitsOnly;
    row.changed = [](StorageFaultTest &t) { return boardFile(t, "/opt/VYR/runtime").toLongLong() > last; };
    row.told = "Could not save runtime: ";
    row.unsaved = "Could not save \\d+ minutes? of runtime";
    return row;
}

// The run-time counter set back to 0 over HTTP (its minute left long), after another program wrote a count.
Row runTimeReset()
{
    Row row{"RunTimeReset", "/opt/VYR/runtime", "runtime",
            {Fault::BoardFull, Fault::RenameFails, Fault::OpenRefused}};
    row.prepare = [](StorageFaultTest &t, QProcessEnvironment &) { t.root.writeFile("/opt/VYR/runtime", "1234"); };
    row.change = [](StorageFaultTest &t) {
        t.root.writeFile("/opt/VYR/runtime", "77");
        t.get("/?resetdevice=runtime");
    };
    row.whole = digitsOnly;
    row.changed = [](StorageFaultTest &t) { return boardFile(t, "/opt/VYR/runtime") == "0"; };
    row.told = "Could not save runtime: ";
    row.unsaved = "Could not save the reset of runtime";
    return row;
}

// The graph histories, saved at each tick of the week history (shortened) once the stored ones
// were loaded at the first network time.
Row graphHistories()
{
    static QByteArray last;
    Row row{"GraphHistories", "/opt/VYR/graphdata.dat", "graphdata.dat",
            {Fault::SlowSyncs, Fault::OpenRefused, Fault::BoardFull, Fault::RenameFails, Fault::FolderSyncFails,
             Fault::FolderSyncFailsOnce}};
    row.prepare = [](StorageFaultTest &, QProcessEnvironment &env) { env.insert("VYR_GRAPH_SAVE_MS", "1500"); };
    row.ready = [](StorageFaultTest &t) {
        ASSERT_TRUE(t.sendNetworkTimeUntil(cNetworkTime, [&] { return t.root.exists("/opt/VYR/graphdata.dat"); }))
            << "no history saved";
    };
    row.change = [](StorageFaultTest &t) { last = boardFile(t, "/opt/VYR/graphdata.dat"); };
    row.whole = wholeHistories;
    row.changed = [](StorageFaultTest &t) {
        const QByteArray now = boardFile(t, "/opt/VYR/graphdata.dat");
        return now != last && wholeHistories(now);
    };
    row.told = "Failed to (open temp graph data file for writing|write temp graph data file|rename temp file to final "
               "destination)|Could not save graphdata.dat: ";
    row.unsaved = "Could not save the graph histories of graphdata.dat";
    return row;
}

// The stored graph histories, which cannot be read when the first network time comes: kept as they
// are, read again once they can be, and only then saved over, holding what they held.
Row graphHistoriesLoad()
{
    static QByteArray stored;
    Row row{"GraphHistoriesLoad", "/opt/VYR/graphdata.dat", "graphdata.dat",
            {Fault::OpenRefused, Fault::OutOfDescriptors, Fault::OpenFails, Fault::LeaseHeld}};
    row.prepare = [](StorageFaultTest &t, QProcessEnvironment &env) {
        // One week sample with one channel, saved a second before the network time comes.
        stored.clear();
        QDataStream out(&stored, QIODevice::WriteOnly);
        out << qint8(0) << qint64(cNetworkTime - 1000);
        for (int h = 0; h < 5; ++h)
            out << quint32(0);
        out << quint32(1) << quint32(1) << qint32(4000) << 12345.5;
        t.root.writeFile("/opt/VYR/graphdata.dat", stored);
        env.insert("VYR_GRAPH_SAVE_MS", "1500");
    };
    row.change = [](StorageFaultTest &t) {
        t.sendNetworkTimeUntil(cNetworkTime, [&t] { return t.faultsMet() > 0; });
    };
    row.whole = wholeHistories;
    row.changed = [](StorageFaultTest &t) {
        const QByteArray now = boardFile(t, "/opt/VYR/graphdata.dat");
        return now != stored && wholeHistories(now) && now.contains(stored.right(12));
    };
    row.told = "Failed to open graph data file for reading: ";
    row.unsaved = "Could not save the graph histories of graphdata.dat";
    return row;
}

// The event log before the clock is set: two warnings of the control server, one after the other
// (an immediate repeat is never written), each request one record.
Row eventLog()
{
    static int asked = 0;
    Row row{"EventLog", "/opt/VYR/www/logs/event_logs/temp.log", "temp.log", cAppendFaults};
    row.prepare = [](StorageFaultTest &, QProcessEnvironment &) { asked = 0; };
    row.ready = [](StorageFaultTest &t) {
        t.get("/?zzz=1");
        ++asked;
    };
    row.change = [](StorageFaultTest &t) {
        t.get(asked % 2 ? "/?firmware=missing.zip" : "/?zzz=1");
        ++asked;
    };
    row.whole = wholeLines;
    row.changed = [](StorageFaultTest &t) {
        const QByteArray log = boardFile(t, "/opt/VYR/www/logs/event_logs/temp.log");
        return log.count("Warning: Unrecognised VYR HTML Request!") + log.count("Warning: Failed to upgrade firmware")
               == asked;
    };
    row.told = "could not be written to temp.log for a while";
    row.unsaved = "records were not written to the event log";
    return row;
}

// The clock the first network time sets, recorded under the sysroot. Set once a run.
Row clockFile()
{
    Row row{"ClockFile", "/tmp/vyr-system-clock", "vyr-system-clock",
            {Fault::SlowSyncs, Fault::BoardFull, Fault::RenameFails}};
    row.change = [](StorageFaultTest &t) {
        // Until the display has tried to set it; it takes the first time it hears.
        t.sendNetworkTimeUntil(cNetworkTime,
                               [&t] { return t.faultsMet() > 0 || t.root.exists("/tmp/vyr-system-clock"); });
    };
    row.whole = [](const QByteArray &bytes) { return bytes.isEmpty() || bytes.endsWith('\n'); };
    // Set again after a failure, with the network time as it reads by then.
    row.changed = [](StorageFaultTest &t) {
        const QByteArray text = boardFile(t, "/tmp/vyr-system-clock");
        const qint64 seconds = text.trimmed().toLongLong();
        return text.endsWith('\n') && seconds >= cNetworkTime / 1000 && seconds < cNetworkTime / 1000 + 600;
    };
    row.told = "settimeofday";
    return row;
}

// The channel titles and groups, saved when an engine the display has not seen yet appears on the
// bus (its channels join the engine group): each save is of a store file, made off the GUI thread.
Row headings()
{
    static int instance = 0;
    Row row{"Headings", "/opt/VYR/headings.json", "headings.json", {Fault::FolderSyncFailsOnce}};
    row.prepare = [](StorageFaultTest &, QProcessEnvironment &) { instance = 0; };
    row.ready = [](StorageFaultTest &t) { ASSERT_TRUE(t.peer.waitForDisplay(30000)); };
    row.change = [](StorageFaultTest &t) {
        // PGN 127488, engine rapid update: the next instance at 3000 rpm.
        QByteArray rapid = QByteArray::fromHex("00e02effff7fffff");
        rapid[0] = char(++instance);
        t.peer.send({StorageFaultTest::frame(0x09F20023, rapid)});
    };
    row.whole = [](const QByteArray &bytes) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        return document.isObject() && document.object().contains("hash");
    };
    row.changed = [](StorageFaultTest &t) {
        const QJsonObject groups = QJsonDocument::fromJson(boardFile(t, "/opt/VYR/headings.json")).object()["groups"].toObject();
        return groups["2560"].toObject()["channels"].toArray().contains(2560 + 32 * instance);
    };
    row.told = "Could not save headings.json: ";
    return row;
}

// The configuration document, saved by its saving thread on every page change (HTTP ?page=next).
Row configDocument()
{
    static int asked = 0;
    Row row{"ConfigDocument", "/opt/VYR/config.json", "config.json",
            {Fault::SlowSyncs, Fault::BoardFull, Fault::RenameFails, Fault::FolderSyncFailsOnce}};
    row.prepare = [](StorageFaultTest &, QProcessEnvironment &) { asked = 0; };
    row.change = [](StorageFaultTest &t) {
        t.get("/?page=next");
        ++asked;
    };
    row.whole = [](const QByteArray &bytes) { return QJsonDocument::fromJson(bytes).isObject(); };
    row.changed = [](StorageFaultTest &t) {
        const QJsonObject document = QJsonDocument::fromJson(boardFile(t, "/opt/VYR/config.json")).object();
        return document.contains("activepage") && document["activepage"].toInt() == asked % 6;
    };
    row.told = "Could not save config.json: ";
    row.unsaved = "Could not save activepage of config.json";
    return row;
}

// The settings file, saved on every lighting change over HTTP. Every key the display sets at
// start is there already, so no save of its own is under way when the faults come.
Row settings()
{
    static int asked = 0;
    Row row{"Settings", "/opt/VYR/config.ini", "config.ini", cEveryFault + QList<Fault>{Fault::FolderSyncFailsOnce}};
    row.othersBefore = "[Chartplotter]\nZoom=5\n";
    row.othersAfter = "[Chartplotter]\nZoom=7\n";
    row.prepare = [othersBefore = row.othersBefore](StorageFaultTest &t, QProcessEnvironment &) {
        asked = 0;
        t.root.writeFile("/opt/VYR/config.ini", "[General]\nBearing%20Mode=true\nCurrent%20Page=0\nEngine%20Mode=0\n"
                                                "Lighting%20Level=0\nOS%20Version=289\n\n"
                                                + othersBefore);
    };
    row.change = [](StorageFaultTest &t) { t.get(QStringLiteral("/?lighting=%1").arg(++asked % 4)); };
    row.whole = [](const QByteArray &bytes) {
        return bytes.startsWith("[") && bytes.endsWith('\n') && bytes.contains("OS%20Version=289\n")
               && bytes.contains("[Chartplotter]\nZoom=");
    };
    row.changed = [](StorageFaultTest &t) {
        return boardFile(t, "/opt/VYR/config.ini").contains("Lighting%20Level=" + QByteArray::number(asked % 4) + '\n');
    };
    row.told = "Could not save config.ini: ";
    // With the keys start-up set back, where they went with that save.
    row.unsaved = "Could not save [A-Za-z, ]*Lighting Level[A-Za-z, ]* of config\\.ini";
    row.endDuringSave = true;
    return row;
}

// The device database, saved when another display on the bus sets the time offset (PGN 130845,
// its key 41), which the display keeps among its own device settings.
Row deviceDatabase()
{
    static int asked = 0;
    Row row{"DeviceDatabase", "/opt/VYR/database.json", "database.json",
            cEveryFault + QList<Fault>{Fault::FolderSyncFailsOnce}};
    row.othersBefore = R"("chartplotter":{"zoom":"5"})";
    row.othersAfter = R"("chartplotter":{"zoom":"7"})";
    row.prepare = [othersBefore = row.othersBefore](StorageFaultTest &t, QProcessEnvironment &) {
        asked = 0;
        t.root.writeFile("/opt/VYR/database.json", "{" + othersBefore + R"(,"me":{"timeoffset":"0"}})");
    };
    row.ready = [](StorageFaultTest &t) { ASSERT_TRUE(t.peer.waitForDisplay(30000)); };
    row.change = [](StorageFaultTest &t) {
        // A fast packet of two frames: B&G's header, the setting's address, key 41, set, minutes.
        const qint16 minutes = qint16(++asked * 10);
        QByteArray message = QByteArray::fromHex("419fffffffff2900" "0001");
        message.append(char(minutes & 0xFF)).append(char((minutes >> 8) & 0xFF));
        const char sequence = char((asked % 8) << 5);
        QByteArray first = QByteArray(1, sequence) + char(message.size()) + message.left(6);
        QByteArray second = QByteArray(1, char(sequence | 1)) + message.mid(6);
        second.append(QByteArray(8 - second.size(), char(0xFF)));
        t.peer.send({StorageFaultTest::frame(0x19FF1D23, first), StorageFaultTest::frame(0x19FF1D23, second)});
    };
    row.whole = [](const QByteArray &bytes) { return QJsonDocument::fromJson(bytes).isObject(); };
    row.changed = [](StorageFaultTest &t) {
        const QJsonObject me = QJsonDocument::fromJson(boardFile(t, "/opt/VYR/database.json")).object()["me"].toObject();
        return me["timeoffset"].toString() == QString::number(asked * 10);
    };
    row.told = "Could not save database.json: ";
    row.unsaved = "Could not save me of database.json";
    row.endDuringSave = true;
    return row;
}

const QList<Row> &rows()
{
    static const QList<Row> all = {runTime(),  runTimeReset(), graphHistories(), graphHistoriesLoad(),
                                   eventLog(), clockFile(),    headings(),      configDocument(),
                                   settings(), deviceDatabase()};
    return all;
}

struct Case
{
    Row row;
    Fault fault;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.row.name << "/" << faultName(c.fault);
}

QList<Case> cases()
{
    QList<Case> all;
    for (const Row &row : rows()) {
        for (Fault fault : row.faults)
            all.append({row, fault});
    }
    return all;
}

class StorageTable : public StorageFaultTest, public ::testing::WithParamInterface<Case>
{
public:
    // Puts the fault in; false when it cannot be.
    void putIn(const Row &row, Fault fault)
    {
        const QString folder = QFileInfo(row.path).path();
        switch (fault) {
        case Fault::SlowSyncs: break;
        case Fault::OpenRefused: arm("open", EACCES, row.match); break;
        case Fault::OutOfDescriptors: arm("open", EMFILE, row.match); break;
        case Fault::LeaseHeld:
            // Taken when the display has the file open for none of its own moments.
            ASSERT_TRUE(waitUntil([&] { return holdLease(row.path); }, 30000))
                << "no lease on " << row.path.toStdString();
            // Only counted: the lease is what refuses the opens.
            arm("open", 0, row.match);
            break;
        case Fault::BoardFull: arm("write", ENOSPC, row.match); break;
        case Fault::RenameFails: arm("rename", EIO, row.match); break;
        case Fault::FolderSyncFails: arm("fsyncdir", EIO, folder); break;
        case Fault::FolderSyncFailsOnce: arm("fsyncdir", EIO, row.match, 1); break;
        case Fault::OpenFails: arm("open", EIO, row.match); break;
        }
    }
    // Another program changes its key in the file: in place under its lease, else by a new file
    // put in place.
    void othersEdit(const Row &row, Fault fault)
    {
        if (row.othersBefore.isEmpty())
            return;
        QByteArray bytes = boardFile(row.path);
        ASSERT_TRUE(bytes.contains(row.othersBefore)) << bytes.constData();
        bytes.replace(row.othersBefore, row.othersAfter);
        if (fault == Fault::LeaseHeld) {
            ASSERT_TRUE(writeUnderLease(bytes));
            return;
        }
        const QString edited = root.path(row.path) + QStringLiteral(".other");
        root.writeFile(row.path + QStringLiteral(".other"), bytes);
        ASSERT_EQ(::rename(QFile::encodeName(edited).constData(), QFile::encodeName(root.path(row.path)).constData()), 0);
    }
    bool othersKept(const Row &row) { return row.othersAfter.isEmpty() || boardFile(row.path).contains(row.othersAfter); }

    void takeOut()
    {
        disarm();
        releaseLease();
    }

    // Waits until the display has met the fault `times` more times than `before`.
    bool meets(int before, int times)
    {
        return waitUntil([&] { return faultsMet() >= before + times; }, 60000);
    }
};

TEST_P(StorageTable, Holds)
{
    const Row &row = GetParam().row;
    const Fault fault = GetParam().fault;
    QProcessEnvironment env;
    if (row.prepare)
        row.prepare(*this, env);
    startUnderShim(fault == Fault::SlowSyncs ? 1500 : 0, env);
    if (HasFatalFailure())
        return;
    if (row.ready)
        row.ready(*this);
    if (HasFatalFailure())
        return;

    bool endedDuringSave = false;
    if (fault == Fault::SlowSyncs) {
        othersEdit(row, fault);
        if (HasFatalFailure())
            return;
        // Twice: the first may have begun before the readouts were asked.
        for (int i = 0; i < 2; ++i) {
            const int syncs = syncsOf(row.match);
            row.change(*this);
            if (i == 1 && row.endDuringSave) {
                ASSERT_TRUE(waitUntil([&] { return syncsOf(row.match) > syncs; }, 60000)) << "no save begun";
                endedDuringSave = true;
                break;
            }
            EXPECT_TRUE(waitUntil([&] { return row.changed(*this); }, 60000)) << "not on file";
            EXPECT_TRUE(row.whole(boardFile(row.path)));
        }
    } else {
        putIn(row, fault);
        if (HasFatalFailure())
            return;
        othersEdit(row, fault);
        if (HasFatalFailure())
            return;
        const QByteArray before = boardFile(row.path);
        row.change(*this);
        // Tried, and tried again.
        ASSERT_TRUE(meets(0, fault == Fault::FolderSyncFailsOnce ? 1 : 2)) << "the display never met the fault";
        const QByteArray during = boardFile(row.path);
        EXPECT_TRUE(during == before || row.whole(during)) << "neither old nor whole: " << during.left(200).constData();
        takeOut();
        EXPECT_TRUE(waitUntil([&] { return row.changed(*this); }, 60000)) << "not on file once the fault cleared";
        EXPECT_TRUE(row.whole(boardFile(row.path)));
        // A log's failure is told in the log itself, with the records it held back.
        EXPECT_TRUE(waitUntil([&] { return told(row.told) > 0; }, 60000));
        EXPECT_EQ(told(row.told), 1) << "the failure is told once: " << output().right(3000).constData();
        if (fault == Fault::FolderSyncFailsOnce)
            EXPECT_TRUE(waitUntil([&] { return folderSyncedAfterFault(); }, 60000))
                << "the rename was never made durable: " << shimLines().join('\n').right(3000).constData();
    }
    EXPECT_LT(probe.longestMs(), 1000) << "a readout waited that long";
    std::fprintf(stderr, "longest readout %lld ms of %d\n", (long long)probe.longestMs(), probe.answered());
    EXPECT_GT(probe.answered(), 0);
    const QList<QByteArray> gui = guiThreadSyncs();
    EXPECT_TRUE(gui.isEmpty()) << "synced on the GUI thread: " << gui.join('\n').left(2000).constData();
    if (endedDuringSave) {
        ASSERT_TRUE(endsInOrderWithin(10000)) << "no orderly end within 10 s: " << output().right(3000).constData();
        std::fprintf(stderr, "ended in %lld ms\n", (long long)endMs());
        EXPECT_TRUE(row.changed(*this)) << "the save under way at the end is not on file";
        EXPECT_TRUE(row.whole(boardFile(row.path)));
        EXPECT_TRUE(othersKept(row)) << boardFile(row.path).constData();
        return;
    }
    EXPECT_TRUE(othersKept(row)) << "another program's key lost: " << boardFile(row.path).constData();

    // An end with the fault still in names what it could not save.
    // A fault met once is over by then.
    const bool unsavedAtEnd = fault != Fault::SlowSyncs && fault != Fault::FolderSyncFailsOnce && !row.unsaved.isEmpty();
    if (unsavedAtEnd) {
        const int met = faultsMet();
        // The kernel breaks a lease the display keeps meeting after its break time (45 s): the end
        // meets the same refusal from the shim.
        if (fault == Fault::LeaseHeld)
            arm("open", EAGAIN, row.match);
        else
            putIn(row, fault);
        row.change(*this);
        ASSERT_TRUE(meets(met, 1));
    }
    ASSERT_TRUE(endsInOrderWithin(10000)) << "no orderly end within 10 s: " << output().right(3000).constData();
    if (unsavedAtEnd)
        EXPECT_EQ(told(row.unsaved), 1) << output().right(3000).constData();
    EXPECT_TRUE(othersKept(row)) << "another program's key lost at the end: " << boardFile(row.path).constData();
}

INSTANTIATE_TEST_SUITE_P(Display, StorageTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.row.name) + "_" + faultName(info.param.fault);
                         });

} // namespace

namespace {

// The firmware archive copied to uploads/VYR.zip for the installer, the reply sent once the copy is
// on storage: with slow syncs nothing waits meanwhile and the display then restarts in order; a copy
// that fails says so in the reply and leaves the installer's archive as it was.
struct UploadCase
{
    const char *name;
    Fault fault;
    QString reply;
};

void PrintTo(const UploadCase &c, std::ostream *os)
{
    *os << c.name;
}

class Uploads : public StorageFaultTest, public ::testing::WithParamInterface<UploadCase>
{
};

TEST_P(Uploads, TheArchiveIsCopiedOffTheGuiThreadAndTheReplyTellsHowItWent)
{
    const UploadCase &c = GetParam();
    root.writeFile("/opt/VYR/www/uploads/a.zip", QByteArray(3 * 1024 * 1024, 'n'));
    root.writeFile("/opt/VYR/uploads/VYR.zip", "older archive");
    startUnderShim(c.fault == Fault::SlowSyncs ? 1500 : 0);
    if (HasFatalFailure())
        return;
    if (c.fault == Fault::RenameFails)
        arm("rename", EIO, "VYR.zip");
    else if (c.fault == Fault::BoardFull)
        arm("write", ENOSPC, "VYR.zip");
    const QByteArray reply = get("/?firmware=a.zip");
    EXPECT_TRUE(reply.endsWith(c.reply.toUtf8())) << reply.constData();
    EXPECT_LT(probe.longestMs(), 1000) << "a readout waited that long";
    const QList<QByteArray> gui = guiThreadSyncs();
    EXPECT_TRUE(gui.isEmpty()) << "synced on the GUI thread: " << gui.join('\n').left(2000).constData();
    if (c.fault == Fault::SlowSyncs) {
        EXPECT_EQ(root.readFile("/opt/VYR/uploads/VYR.zip"), QByteArray(3 * 1024 * 1024, 'n'));
        // The restart the installation asks for, in order.
        closeLog();
        probe.stop();
        ASSERT_TRUE(display.process.waitForFinished(30000));
        EXPECT_EQ(display.process.exitCode(), 0);
    } else {
        EXPECT_EQ(root.readFile("/opt/VYR/uploads/VYR.zip"), "older archive");
        // The log's writer has it on file a moment after the reply.
        const QString failed = QStringLiteral("Failed to upgrade firmware, could not copy firmware file.");
        EXPECT_TRUE(waitUntil([&] { return told(failed) > 0; }, 30000));
        EXPECT_EQ(told(failed), 1);
        disarm();
        ASSERT_TRUE(endsInOrderWithin(10000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Display, Uploads,
    ::testing::Values(
        UploadCase{"SlowSyncs", Fault::SlowSyncs, "Firmware file found. Display will reset to perform installation."},
        UploadCase{"RenameFails", Fault::RenameFails, "Failed to upgrade firmware, could not copy firmware file."},
        UploadCase{"BoardFull", Fault::BoardFull, "Failed to upgrade firmware, could not copy firmware file."}),
    [](const ::testing::TestParamInfo<UploadCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The CAN diagnostic log, started and stopped over HTTP and written from the bus: nothing of it on
// the GUI thread. An open that fails (refused, out of descriptors, another program's lease) fails
// the start, says why and keeps the file there; the next start opens it. A write on a full board
// ends the log where its whole rows end and says why once; the next start begins a new log.
struct CanLogCase
{
    const char *name;
    Fault fault;
};

void PrintTo(const CanLogCase &c, std::ostream *os)
{
    *os << c.name;
}

class CanLog : public StorageFaultTest, public ::testing::WithParamInterface<CanLogCase>
{
public:
    static inline const QString cLog = QStringLiteral("/opt/VYR/www/logs/canbusdiag.log");

    // Wind from the peer, until the log holds `lines` lines.
    bool logHolds(int lines)
    {
        return waitUntil(
            [&] {
                peer.send({frame(0x09FD0223, QByteArray::fromHex("01f401c2d6faffff"))});
                return boardFile(cLog).count('\n') >= lines;
            },
            60000);
    }
    // The calls the shim logged for the log file that the GUI thread made.
    QList<QByteArray> guiThreadCalls() const
    {
        const QByteArray tid = "tid=" + QByteArray::number(display.process.processId());
        QList<QByteArray> gui;
        for (const QByteArray &line : shimLines()) {
            if (line.contains("canbusdiag.log") && line.endsWith(tid))
                gui << line;
        }
        return gui;
    }
};

TEST_P(CanLog, IsWrittenOffTheGuiThreadAndEndsOrFailsToStartSayingWhy)
{
    const CanLogCase &c = GetParam();
    root.writeFile(cLog, "an older log\n");
    startUnderShim(0);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(peer.waitForDisplay(30000));
    const QString opened = QStringLiteral("Opened CANbus Log");
    switch (c.fault) {
    case Fault::OpenRefused: arm("open", EACCES, "canbusdiag.log"); break;
    case Fault::OutOfDescriptors: arm("open", EMFILE, "canbusdiag.log"); break;
    case Fault::LeaseHeld:
        ASSERT_TRUE(holdLease(cLog));
        arm("open", 0, "canbusdiag.log");
        break;
    case Fault::BoardFull: arm("write", ENOSPC, "canbusdiag.log"); break;
    default: FAIL() << "not a fault of the log";
    }
    if (c.fault == Fault::BoardFull) {
        ASSERT_TRUE(get("/?logcanbusdata=start").endsWith(opened.toUtf8()));
        ASSERT_TRUE(waitUntil(
            [&] {
                peer.send({frame(0x09FD0223, QByteArray::fromHex("01f401c2d6faffff"))});
                return told("CANbus logging has stopped: canbusdiag\\.log could not be written \\(No space left on "
                            "device\\)")
                    > 0;
            },
            60000))
            << output().right(3000).constData();
        EXPECT_TRUE(boardFile(cLog).isEmpty()) << "no part of a row stays: " << boardFile(cLog).constData();
    } else {
        EXPECT_TRUE(get("/?logcanbusdata=start").endsWith("Failed to Open CANbus Log or already opened"));
        EXPECT_TRUE(waitUntil([&] { return told("canbusdiag\\.log cannot be opened \\(") > 0; }, 60000));
        EXPECT_EQ(told("Unable to open CANbus log file!"), 1);
        EXPECT_EQ(boardFile(cLog), "an older log\n");
    }
    EXPECT_GT(faultsMet(), 0);
    releaseLease();
    // Every open of the log is seen from here on.
    arm("open", 0, "canbusdiag.log");
    ASSERT_TRUE(get("/?logcanbusdata=start").endsWith(opened.toUtf8())) << output().right(3000).constData();
    ASSERT_TRUE(logHolds(3));
    EXPECT_TRUE(boardFile(cLog).startsWith("Timestamp -- Dir -- Address"));
    EXPECT_TRUE(get("/?logcanbusdata=stop").endsWith("Log Closed"));
    disarm();

    EXPECT_EQ(told("CANbus logging has stopped"), c.fault == Fault::BoardFull ? 1 : 0);
    const QList<QByteArray> gui = guiThreadCalls();
    EXPECT_TRUE(gui.isEmpty()) << "on the GUI thread: " << gui.join('\n').left(2000).constData();
    EXPECT_LT(probe.longestMs(), 1000) << "a readout waited that long";
    ASSERT_TRUE(endsInOrderWithin(10000)) << output().right(3000).constData();
}

INSTANTIATE_TEST_SUITE_P(Display, CanLog,
                         ::testing::Values(CanLogCase{"OpenRefused", Fault::OpenRefused},
                                           CanLogCase{"OutOfDescriptors", Fault::OutOfDescriptors},
                                           CanLogCase{"LeaseHeld", Fault::LeaseHeld},
                                           CanLogCase{"BoardFull", Fault::BoardFull}),
                         [](const ::testing::TestParamInfo<CanLogCase> &info) { return std::string(info.param.name); });

} // namespace
