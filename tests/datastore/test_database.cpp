#include "BandG.h"
#include "DataFiles.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "EventLoop.h"
#include "GuiStallMeter.h"
#include "LogCapture.h"
#include "Platform.h"
#include "ReadFaults.h"
#include "StorageFault.h"
#include "StoredFile.h"
#include "TempSysroot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDb = QStringLiteral("/opt/VYR/database.json");
const QString kLock = QStringLiteral("/tmp/vyr-db.lock");

// Faults put into the storage are gone when the case ends, however it ends.
struct HealthyStorageAtTheEnd
{
    ~HealthyStorageAtTheEnd() { Platform::StorageFault::clear(); }
};

// The lock file held by another program (here: another open of it) until released.
class HeldLock
{
public:
    explicit HeldLock(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
    }
    ~HeldLock() { release(); }
    bool held() const { return m_held; }
    void release()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
    bool m_held = false;
};


// A deadline generous for a busy machine.
constexpr int cWaitMs = 30000;

class DatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(sys.workDir()));
    }
    void TearDown() override { QDir::setCurrent(m_previousDir); }

    QByteArray fileBytes() const { return sys.readFile(kDb); }
    QJsonObject fileObject() const { return QJsonDocument::fromJson(fileBytes()).object(); }
    QString fileValue(const QString &section, const QString &key) const
    {
        return fileObject().value(section).toObject().value(key).toString();
    }
    // Changes reach the file from the saving thread: these wait for it.
    ::testing::AssertionResult fileBecomes(const QByteArray &expected) const
    {
        if (waitUntil([&] { return fileBytes() == expected; }, cWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the file holds " << fileBytes().toStdString();
    }
    ::testing::AssertionResult fileHolds(const QString &section, const QString &key, const QString &value) const
    {
        if (waitUntil([&] { return fileValue(section, key) == value; }, cWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the file holds " << fileBytes().toStdString();
    }
    // An outside program replacing the file the way editors and other writers do.
    void replaceFile(const QByteArray &content) const
    {
        QSaveFile f(sys.path(kDb));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        ASSERT_TRUE(f.commit());
    }
    // The same by a program that shares the file as the display does, under its lock: the edit
    // then lands before a save's read or after its rename, never in between.
    void replaceFileUnderLock(const QByteArray &content) const
    {
        const int fd = ::open(QFile::encodeName(sys.path(kLock)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        replaceFile(content);
        ::close(fd);
    }

    TempSysroot sys;

private:
    QString m_previousDir;
};

// ---- shared names ------------------------------------------------------------------------------

TEST(SharedConstants, TextsThatAreEasyToGetWrong)
{
    const std::pair<QString, const char *> cases[] = {
        {DBKey::cCanRxList, "canrecievelist"},
        {DBKey::SeaTemp, "Temp Sea"},
        {DBKey::AirTemp, "Temp Air"},
        {DBKey::SystemTime, "Time"},
        {DBKey::AftDepth, "Aft Depth"},
        {DBKey::TripLogs, "Trip Logs"},
        {DBKey::uDist_S, "dist s"},
        {DBKey::uSpeed_W, "speed w"},
        {DBKey::uVol, "volume"},
        {DBKey::cDeviceSource, "address"},
        {DBKey::cDisplayList, "displays"},
        {DBSection::cCanbusRx, "canbusreceive"},
        {DBSection::cCanbusSources, "cansource"},
        {DBProcessorValue::H5000, "H5000"},
        {DataFiles::cSplash, "file:////opt/VYR/images/splash"},
        {DataFiles::cSplashDefault, "qrc:images/logo.png"},
        {DataFiles::cUserChannelOverrideFormats, "user_channel_override.json"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.first, QLatin1String(c.second));
}

TEST(SharedConstants, LoadcellStationTables)
{
    EXPECT_EQ(BandG::LoadcellStationStrings.size(), 65u);
    EXPECT_EQ(BandG::LoadcellStationsDefaultChannels.size(), 7u);

    const auto station50 = static_cast<BandG::LoadcellStation>(50);
    EXPECT_EQ(BandG::LoadcellStationStrings.count(station50), 0u);
    EXPECT_EQ(BandG::LoadcellStationsDefaultChannels.count(station50), 0u);

    EXPECT_EQ(BandG::LoadcellStationStrings.at(BandG::CodeZeroTack), "Code Zero Tack");
    EXPECT_EQ(BandG::LoadcellStationStrings.at(BandG::StbdSpinHalyard), "Stbd Spin Halyard");
    EXPECT_EQ(BandG::LoadcellStationStrings.at(BandG::MastBase2), "Mast Base 2");

    // The receive side's rule: a fixed channel, else 2816 + station.
    const auto channelOf = [](BandG::LoadcellStation s) {
        const auto it = BandG::LoadcellStationsDefaultChannels.find(s);
        return it != BandG::LoadcellStationsDefaultChannels.end() ? it->second : 2816 + int(s);
    };
    EXPECT_EQ(channelOf(BandG::CodeZeroTack), 2890);
    EXPECT_EQ(channelOf(BandG::Forestay), 64);
    EXPECT_EQ(channelOf(BandG::V1Starboard), 61);
    EXPECT_EQ(channelOf(BandG::MainsailHead), 2876);
}

TEST_F(DatabaseTest, FileUsesTheSharedNamesVerbatim)
{
    Database db;
    const QString name = QString::number(Q_UINT64_C(18446744073709551615));
    const QString deviceSection = DBSection::cCanbusDevices + QLatin1Char(':') + name;
    ASSERT_TRUE(db.WriteSectionAndKey(DBSection::cDistribution, DBKey::cCanRxList, QStringLiteral("Wind,Depth")));
    ASSERT_TRUE(db.WriteSectionAndKey(DBSection::cCanbusDevices, name, QStringLiteral("123")));
    ASSERT_TRUE(db.WriteSectionAndKey(deviceSection, DBKey::cDeviceModel, QStringLiteral("H5000 CPU")));
    ASSERT_TRUE(db.WriteSectionAndKey(DBSection::cDamping, DBKey::SeaTemp, QStringLiteral("3")));

    EXPECT_TRUE(fileBecomes(QByteArray("{\"candevices\":{\"18446744073709551615\":\"123\"},"
                                       "\"candevices:18446744073709551615\":{\"model\":\"H5000 CPU\"},"
                                       "\"damping\":{\"Temp Sea\":\"3\"},"
                                       "\"distribution\":{\"canrecievelist\":\"Wind,Depth\"}}")));
}

// ---- reading -----------------------------------------------------------------------------------

TEST_F(DatabaseTest, UnusableFileAtStartIsKeptAsideWithAWarning)
{
    const std::pair<const char *, QByteArray> cases[] = {
        {"malformed", QByteArray("{\"me\":{\"address\":\"7\"")},
        {"array at top", QByteArray("[{\"me\":{\"address\":\"7\"}}]")},
        {"empty", QByteArray()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        QFile::remove(sys.path(kDb) + QStringLiteral(".invalid"));
        sys.writeFile(kDb, c.second);
        LogCapture log;
        {
            Database db;
            EXPECT_TRUE(db.ReadSection(QStringLiteral("me")).isEmpty());
            EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), QString());
        }
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.messages().first().contains(QStringLiteral("database.json")))
            << log.messages().first().toStdString();
        // An empty file holds nothing of the user's: it stays. Any other moves aside whole, by a
        // rename: construction never rewrites it.
        EXPECT_EQ(QFile::exists(sys.path(kDb)), c.second.isEmpty());
        EXPECT_EQ(QFile::exists(sys.path(kDb) + QStringLiteral(".invalid")), !c.second.isEmpty());
        if (!c.second.isEmpty())
            EXPECT_EQ(sys.readFile(kDb + QStringLiteral(".invalid")), c.second);
    }

    // The next write replaces the broken file.
    Database db;
    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("2")));
    EXPECT_TRUE(fileBecomes(QByteArray("{\"me\":{\"instance\":\"2\"}}")));
}

TEST_F(DatabaseTest, ReadsComeFromMemoryAndNonStringsReadEmpty)
{
    sys.writeFile(kDb, R"({ "units": { "speed": "kn", "depth": 3, "temp": null, "dist": {"x":"y"} } })");
    Database db;
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")), QStringLiteral("kn"));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("depth")), QString());
    const QMap<QString, QString> units = db.ReadSection(QStringLiteral("units"));
    EXPECT_EQ(units.size(), 4);
    EXPECT_EQ(units.value(QStringLiteral("speed")), QStringLiteral("kn"));
    EXPECT_EQ(units.value(QStringLiteral("depth")), QString());
    EXPECT_EQ(units.value(QStringLiteral("temp")), QString());
    EXPECT_EQ(units.value(QStringLiteral("dist")), QString());

    // Missing section or key: empty, and nothing is created by looking.
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("nothere"), QStringLiteral("k")), QString());
    EXPECT_TRUE(db.ReadSection(QStringLiteral("nothere")).isEmpty());
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("nothere")), QString());

    // Without an event loop no reload runs, so a read sees memory, not the disk.
    replaceFile(R"({"units":{"speed":"m/s"}})");
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")), QStringLiteral("kn"));

    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("5")));
    EXPECT_TRUE(fileHolds(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("5")));
    EXPECT_FALSE(fileObject().contains(QStringLiteral("nothere")));
}

// ---- writing -----------------------------------------------------------------------------------

TEST_F(DatabaseTest, WritesKeepOtherKeysAndCreateTheFile)
{
    ASSERT_FALSE(sys.exists(kDb));
    Database db;
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("damping"), QStringLiteral("Wind"), QStringLiteral("1")));
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("damping"), QStringLiteral("Speed"), QStringLiteral("4")));
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("damping"), QStringLiteral("Wind"), QStringLiteral("2")));
    EXPECT_TRUE(fileBecomes(QByteArray("{\"damping\":{\"Speed\":\"4\",\"Wind\":\"2\"}}")));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("damping"), QStringLiteral("Wind")), QStringLiteral("2"));
    EXPECT_TRUE(QFileInfo(sys.path(kLock)).isFile());
}

TEST_F(DatabaseTest, WriteKeepsWhatAnotherProgramWroteMeanwhile)
{
    Database db;
    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("12")));
    ASSERT_TRUE(db.FlushPendingSaves());
    // Written in place, not replaced; no event loop runs so only the save's re-read can see it.
    sys.writeFile(kDb, R"({"me": {"address": "12", "instance": "3"}, "units": {"speed": "kn"}})");
    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("timeoffset"), QStringLiteral("60")));
    ASSERT_TRUE(fileHolds(QStringLiteral("me"), QStringLiteral("timeoffset"), QStringLiteral("60")));

    EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("12"));
    EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("instance")), QStringLiteral("3"));
    EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("timeoffset")), QStringLiteral("60"));
    EXPECT_EQ(fileValue(QStringLiteral("units"), QStringLiteral("speed")), QStringLiteral("kn"));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("instance")), QStringLiteral("3"));
}

TEST_F(DatabaseTest, WriteOverMalformedFileKeepsMemoryPlusTheNewKey)
{
    sys.writeFile(kDb, R"({"me":{"address":"12"}})");
    Database db;
    sys.writeFile(kDb, "{not json");
    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("1")));
    EXPECT_TRUE(fileBecomes(QByteArray("{\"me\":{\"address\":\"12\",\"instance\":\"1\"}}")));
}

// The file and its lock are shared with other programs: what they keep at the top level beside the
// sections stays, through our own saves, the coalesced ones and a reload of their later edit.
TEST_F(DatabaseTest, TopLevelMembersThatAreNotSectionsAreKeptAcrossSaves)
{
    sys.writeFile(kDb, R"({"version":3,"owner":"tool","list":[1,"a"],"none":null,"me":{"address":"12"}})");
    Database db;
    EXPECT_EQ(db.Sections(), QStringList{QStringLiteral("me")});
    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("1")));
    EXPECT_TRUE(fileBecomes(QByteArray(R"({"list":[1,"a"],"me":{"address":"12","instance":"1"},"none":null,)"
                                       R"("owner":"tool","version":3})")));

    // A section written under a name the file holds as a plain member takes its place.
    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("owner"), QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_TRUE(fileHolds(QStringLiteral("owner"), QStringLiteral("k"), QStringLiteral("v")));
    ASSERT_TRUE(db.FlushPendingSaves());

    replaceFile(R"({"version":4,"me":{"address":"12"}})");
    db.reload();
    QThread *writer = QThread::create(
        [&] { db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("13")); });
    writer->start();
    writer->wait();
    delete writer;
    db.FlushPendingSaves();
    EXPECT_EQ(fileBytes(), QByteArray(R"({"me":{"address":"13"},"version":4})"));
}

TEST_F(DatabaseTest, UpdateIsEmittedWithValueInMemoryBeforeTheSave)
{
    sys.writeFile(kDb, R"({"canbusreceive":{"Wind":"1"}})");
    Database db;
    int calls = 0;
    QString seenInMemory;
    QString seenOnDisk;
    QObject::connect(&db, &Database::update, [&] {
        ++calls;
        seenInMemory = db.ReadSectionAndKey(QStringLiteral("canbusreceive"), QStringLiteral("Wind"));
        seenOnDisk = fileValue(QStringLiteral("canbusreceive"), QStringLiteral("Wind"));
    });
    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("canbusreceive"), QStringLiteral("Wind"), QStringLiteral("2")));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenInMemory, QStringLiteral("2"));
    EXPECT_EQ(seenOnDisk, QStringLiteral("1"));
    EXPECT_TRUE(fileHolds(QStringLiteral("canbusreceive"), QStringLiteral("Wind"), QStringLiteral("2")));
}

TEST_F(DatabaseTest, FailedSaveKeepsTheValueInMemoryAndIsMadeOnceItCan)
{
    HealthyStorageAtTheEnd healthy;
    LogCapture log;
    Database db;
    db.pendingSave().setDelays(0, 20, 60000);
    // The storage refuses to put the new file in place.
    Platform::StorageFault::inject(Platform::StorageFault::Step::Rename, EIO);
    QSignalSpy updates(&db, &Database::update);
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("9")));
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("9"));
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("Could not save database.json")); }, cWaitMs));
    EXPECT_FALSE(QFile::exists(sys.path(kDb)));

    Platform::StorageFault::clear();
    EXPECT_TRUE(fileHolds(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("9")));
}

TEST_F(DatabaseTest, LockFileIsCreatedWorldWritableAndNeverWritten)
{
    const mode_t old = ::umask(0);
    {
        Database db;
        ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("9")));
    }
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(sys.path(kLock)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(st.st_size, 0);
}

// ---- deleting ----------------------------------------------------------------------------------

TEST_F(DatabaseTest, DeletingWhatDoesNotExistReturnsFalseAndLeavesTheFile)
{
    // Hand-written with spaces: any rewrite would make it compact.
    const QByteArray content = R"({ "units": { "speed": "kn" } })";
    sys.writeFile(kDb, content);
    Database db;
    EXPECT_FALSE(db.DeleteSectionAndKey(QStringLiteral("units"), QStringLiteral("depth")));
    EXPECT_FALSE(db.DeleteSectionAndKey(QStringLiteral("nothere"), QStringLiteral("speed")));
    EXPECT_FALSE(db.DeleteSection(QStringLiteral("nothere")));
    EXPECT_EQ(fileBytes(), content);
}

TEST_F(DatabaseTest, DeletesKeepWhatAnotherProgramWroteAndEmitNothing)
{
    sys.writeFile(kDb, R"({"units":{"speed":"kn","depth":"m"},"displays":{"displays":"1,2"},"me":{"address":"3"}})");
    Database db;
    QSignalSpy updates(&db, &Database::update);
    sys.writeFile(
        kDb,
        R"({"units":{"speed":"kn","depth":"m"},"displays":{"displays":"1,2"},"me":{"address":"3"},"new":{"k":"v"}})");

    EXPECT_TRUE(db.DeleteSectionAndKey(QStringLiteral("units"), QStringLiteral("depth")));
    EXPECT_TRUE(db.DeleteSection(QStringLiteral("displays")));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("depth")), QString());
    EXPECT_TRUE(db.ReadSection(QStringLiteral("displays")).isEmpty());
    EXPECT_TRUE(fileBecomes(
        QByteArray("{\"me\":{\"address\":\"3\"},\"new\":{\"k\":\"v\"},\"units\":{\"speed\":\"kn\"}}")));
    EXPECT_EQ(updates.count(), 0);

    // The last key leaves an empty section behind, which DeleteSection still finds.
    EXPECT_TRUE(db.DeleteSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")));
    EXPECT_TRUE(waitUntil([&] {
        return fileObject().contains(QStringLiteral("units")) && fileObject().value(QStringLiteral("units")).toObject().isEmpty();
    }, cWaitMs));
    EXPECT_TRUE(db.DeleteSection(QStringLiteral("units")));
    EXPECT_TRUE(waitUntil([&] { return !fileObject().contains(QStringLiteral("units")); }, cWaitMs));
}

// ---- the lock ----------------------------------------------------------------------------------

// No change waits for the lock or is refused for it: each is in memory at once and reaches the file
// once the lock can be taken, merged with what another program wrote meanwhile.
TEST_F(DatabaseTest, AHeldLockHoldsChangesInMemoryUntilItCanBeTaken)
{
    const QByteArray content = R"({ "units": { "speed": "kn" }, "damping": { "Wind": "2" } })";
    sys.writeFile(kDb, content);
    LogCapture log;
    Database db;
    db.pendingSave().setDelays(0, 20, 60000);
    QSignalSpy updates(&db, &Database::update);
    HeldLock held(sys.path(kLock));
    ASSERT_TRUE(held.held());

    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("m/s")));
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("1")));
    EXPECT_TRUE(db.DeleteSection(QStringLiteral("damping")));
    EXPECT_EQ(updates.count(), 2);
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")), QStringLiteral("m/s"));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("1"));
    EXPECT_TRUE(db.ReadSection(QStringLiteral("damping")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("its lock cannot be taken")); }, cWaitMs));
    EXPECT_EQ(fileBytes(), content);

    // Another program's edit meanwhile: its own key stays, and its change, the later one, wins over
    // our delete.
    replaceFile(R"({"units":{"speed":"kn"},"damping":{"Wind":"3"},"other":{"k":"v"}})");
    db.reload();
    held.release();
    EXPECT_TRUE(fileBecomes(R"({"damping":{"Wind":"3"},"me":{"address":"1"},"other":{"k":"v"},"units":{"speed":"m/s"}})"));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("other"), QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(log.count(QStringLiteral("its lock cannot be taken")), 1) << "told once";
}

TEST_F(DatabaseTest, TwoProcessesWritingAtOnceLoseNoKey)
{
    Database db;
    QProcess child;
    child.setWorkingDirectory(sys.workDir());
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    const int childKeys = 60;
    child.start(QStringLiteral(VYR_DATABASE_WRITER), {QStringLiteral("child"), QString::number(childKeys)});
    ASSERT_TRUE(child.waitForStarted(30000));

    // Keep writing for as long as the child does, so the two really overlap; the short pause lets
    // the child get the lock now and then (flock is not fair).
    int ours = 0;
    const auto childRunning = [&] { return child.state() != QProcess::NotRunning && !child.waitForFinished(0); };
    while (ours < 50 || (childRunning() && ours < 1000)) {
        ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("shared"), QStringLiteral("parent") + QString::number(ours),
                                          QString::number(ours)));
        ++ours;
        QThread::usleep(200);
    }
    if (child.state() != QProcess::NotRunning)
        ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0);

    EXPECT_TRUE(waitUntil([&] {
        return fileObject().value(QStringLiteral("shared")).toObject().size() == childKeys + ours;
    }, cWaitMs)) << fileBytes().toStdString();
    const QJsonObject shared = fileObject().value(QStringLiteral("shared")).toObject();
    for (int i = 0; i < childKeys; ++i)
        EXPECT_EQ(shared.value(QStringLiteral("child") + QString::number(i)).toString(), QString::number(i));
    for (int i = 0; i < ours; ++i)
        EXPECT_EQ(shared.value(QStringLiteral("parent") + QString::number(i)).toString(), QString::number(i));
}

// ---- watching ----------------------------------------------------------------------------------

TEST_F(DatabaseTest, OutsideReplacementIsReloadedAndInvalidJsonIsIgnored)
{
    sys.writeFile(kDb, R"({"units":{"speed":"kn"}})");
    Database db;
    const auto speed = [&] { return db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")); };

    replaceFile(R"({"units":{"speed":"m/s"}})");
    EXPECT_TRUE(waitUntil([&] { return speed() == QLatin1String("m/s"); }, cWaitMs));

    // Written in place rather than replaced.
    sys.writeFile(kDb, R"({"units":{"speed":"km/h"}})");
    EXPECT_TRUE(waitUntil([&] { return speed() == QLatin1String("km/h"); }, cWaitMs));

    replaceFile("{\"units\":");
    db.reload();
    // Read by the saving thread, which keeps it aside.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(sys.path(kDb) + QStringLiteral(".invalid")); }, cWaitMs));
    EXPECT_EQ(speed(), QStringLiteral("km/h"));

    // The watch outlives the invalid file.
    replaceFile(R"({"units":{"speed":"mph"}})");
    EXPECT_TRUE(waitUntil([&] { return speed() == QLatin1String("mph"); }, cWaitMs));
}

TEST_F(DatabaseTest, OutsideEditIsSeenAfterOurOwnSaves)
{
    sys.writeFile(kDb, R"({"units":{"speed":"kn"}})");
    Database db;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QString::number(i)));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(fileHolds(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("4")));
    replaceFile(R"({"units":{"speed":"m/s"}})");
    EXPECT_TRUE(waitUntil([&] {
        return db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")) == QLatin1String("m/s");
    }, cWaitMs));
    EXPECT_TRUE(db.ReadSection(QStringLiteral("me")).isEmpty());
}

TEST_F(DatabaseTest, OutsideEditIsSeenAfterWritesFromAnotherThread)
{
    sys.writeFile(kDb, R"({"units":{"speed":"kn"}})");
    Database db;
    std::atomic<int> failures{0};
    QThread *writer = QThread::create([&] {
        for (int i = 0; i < 100; ++i) {
            if (!db.WriteSectionAndKey(QStringLiteral("cansource"), QStringLiteral("Wind"), QString::number(i)))
                ++failures;
        }
    });
    writer->start();
    // The GUI thread handles the watcher's events while the saves replace the file.
    while (!writer->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    writer->wait();
    delete writer;
    EXPECT_EQ(failures.load(), 0);
    QCoreApplication::processEvents();

    // The first save leads, so it may still be under way: an edit that skipped the lock could
    // land between its read and its rename and be replaced, which no watcher can undo.
    replaceFileUnderLock(R"({"units":{"speed":"m/s"},"cansource":{"Wind":"99"}})");
    EXPECT_TRUE(waitUntil([&] {
        return db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")) == QLatin1String("m/s");
    }, cWaitMs));
}

TEST_F(DatabaseTest, DeletedFileIsRecreatedByTheNextWriteAndWatchedAgain)
{
    sys.writeFile(kDb, R"({"units":{"speed":"kn"},"me":{"address":"4"}})");
    Database db;
    {
        // Our own watcher tells when the deletion has reached the event loop.
        QFileSystemWatcher probe({sys.path(kDb)});
        QSignalSpy changed(&probe, &QFileSystemWatcher::fileChanged);
        ASSERT_TRUE(QFile::remove(sys.path(kDb)));
        ASSERT_TRUE(changed.wait(30000));
        // The display's own watcher was told in the same round; its handling runs before the next.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")), QStringLiteral("kn"));

    // The write that recreates the file runs on another thread, as the CAN side's do; its save
    // follows on the saving thread.
    QThread *writer = QThread::create([&] {
        db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("1"));
    });
    writer->start();
    writer->wait();
    delete writer;
    EXPECT_TRUE(waitUntil([&] {
        return fileBytes()
            == QByteArray("{\"me\":{\"address\":\"4\",\"instance\":\"1\"},\"units\":{\"speed\":\"kn\"}}");
    }, cWaitMs));

    // The saving thread renews the watch just after its save is on file: an edit made in between
    // goes unseen, so edit again now and then until one is seen.
    int round = 0;
    EXPECT_TRUE(waitUntil([&] {
        if (round++ % 40 == 0)
            replaceFile(R"({"units":{"speed":"m/s"}})");
        return db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")) == QLatin1String("m/s");
    }, cWaitMs));
}

} // namespace

namespace {

class DatabaseStorageTest : public DatabaseTest
{
};

TEST_F(DatabaseStorageTest, WriteOfAnUnchangedValueSavesAndSyncsNothing)
{
    Database db;
    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("7")));
    ASSERT_TRUE(db.FlushPendingSaves());
    const StoredFile::Stamp before = StoredFile::Stamp::of(sys.path(kDb));
    const quint64 syncs = Platform::syncCount();
    QSignalSpy updates(&db, &Database::update);

    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("7")));
    EXPECT_EQ(updates.count(), 1) << "the rest of the write stays as it was";
    EXPECT_EQ(Platform::syncCount(), syncs);
    EXPECT_EQ(StoredFile::Stamp::of(sys.path(kDb)), before);

    // Equal to what another process wrote since: its key is taken (reading saves nothing), and the
    // write still has nothing to save.
    replaceFile(R"({"me":{"address":"7","instance":"3"}})");
    const StoredFile::Stamp outside = StoredFile::Stamp::of(sys.path(kDb));
    db.reload();
    EXPECT_TRUE(waitUntil([&] { return db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("instance")) == "3"; }, cWaitMs));
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("7")));
    ASSERT_TRUE(db.FlushPendingSaves());
    EXPECT_EQ(StoredFile::Stamp::of(sys.path(kDb)), outside);
    EXPECT_EQ(Platform::syncCount(), syncs);

    // A file deleted from outside is written again by the first write once that is known, as a
    // changed value is.
    QFile::remove(sys.path(kDb));
    db.reload();
    EXPECT_TRUE(waitUntil([&] {
        db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("7"));
        return fileValue(QStringLiteral("me"), QStringLiteral("instance")) == "3";
    }, cWaitMs));
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("8")));
    EXPECT_TRUE(fileHolds(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("8")));
    EXPECT_GT(Platform::syncCount(), syncs);
}

TEST_F(DatabaseStorageTest, ABatchIsSavedWholeInOneSave)
{
    Database db;
    QSignalSpy updates(&db, &Database::update);
    const quint64 before = StoredFile::writeCount(sys.path(kDb));
    std::atomic<bool> batchOpen{false};
    std::atomic<int> savesInTheBatch{0};
    db.setBeforeWrite([&] {
        if (batchOpen.load())
            ++savesInTheBatch;
    });
    {
        Database::Batch batch(&db);
        batchOpen = true;
        for (int i = 0; i < 8; ++i) {
            EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("dev"), QString::number(i), QStringLiteral("v")));
        }
        EXPECT_TRUE(db.DeleteSectionAndKey(QStringLiteral("dev"), QStringLiteral("0")));
        EXPECT_FALSE(db.DeleteSection(QStringLiteral("missing")));
        // Time for the saving thread to save a part, were the batch open to it.
        EXPECT_FALSE(waitUntil([&] { return savesInTheBatch.load() > 0; }, 300));
        batchOpen = false;
    }
    EXPECT_EQ(savesInTheBatch.load(), 0) << "nothing is saved before the batch ends";
    EXPECT_EQ(updates.count(), 8);
    ASSERT_TRUE(db.FlushPendingSaves());
    EXPECT_EQ(StoredFile::writeCount(sys.path(kDb)), before + 1);
    EXPECT_EQ(fileObject().value(QStringLiteral("dev")).toObject().size(), 7);

    // A batch that changes nothing saves nothing.
    {
        Database::Batch batch(&db);
        EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("dev"), QStringLiteral("1"), QStringLiteral("v")));
    }
    ASSERT_TRUE(db.FlushPendingSaves());
    EXPECT_EQ(StoredFile::writeCount(sys.path(kDb)), before + 1);
}

TEST_F(DatabaseStorageTest, TemporaryFilesOfInterruptedSavesAreRemovedAtStart)
{
    sys.writeFile(kDb + QStringLiteral(".vyr-save-aB3dEf"), QByteArray(105 * 1024, 'x'));
    sys.writeFile(kDb + QStringLiteral(".vyr-save-Q1w2e3"), "{");
    // Other programs' files, whatever their names look like.
    for (const char *theirs : {".backup", ".2024v1", ".aB3dEf"})
        sys.writeFile(kDb + QLatin1String(theirs), "mine");
    LogCapture log;
    Database db;
    EXPECT_FALSE(QFile::exists(sys.path(kDb + QStringLiteral(".vyr-save-aB3dEf"))));
    EXPECT_FALSE(QFile::exists(sys.path(kDb + QStringLiteral(".vyr-save-Q1w2e3"))));
    for (const char *theirs : {".backup", ".2024v1", ".aB3dEf"})
        EXPECT_TRUE(QFile::exists(sys.path(kDb + QLatin1String(theirs)))) << theirs;
    EXPECT_EQ(log.count(QStringLiteral("left by an interrupted save")), 2);
}

TEST_F(DatabaseStorageTest, UnusableReplacementIsKeptAsideBeforeTheNextSave)
{
    sys.writeFile(kDb, R"({"me":{"address":"7"}})");
    Database db;
    LogCapture log;
    replaceFile("{\"me\": garbage");
    db.reload();
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("database.json cannot be used")); }, cWaitMs));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("7"));
    EXPECT_EQ(sys.readFile(kDb + QStringLiteral(".invalid")), QByteArray("{\"me\": garbage"));
    ASSERT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("1")));
    EXPECT_TRUE(fileHolds(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("1")));
    EXPECT_EQ(fileObject().value(QStringLiteral("me")).toObject().size(), 2);
}

TEST_F(DatabaseStorageTest, FailedSaveIsReportedOnceNamingTheFile)
{
    HealthyStorageAtTheEnd healthy;
    Database db;
    db.pendingSave().setDelays(0, 20, 60000);
    LogCapture log;
    // No save can put its file in place.
    Platform::StorageFault::inject(Platform::StorageFault::Step::Rename, EIO);
    std::atomic<int> tries{0};
    db.setBeforeWrite([&] { ++tries; });
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("7")));
    ASSERT_TRUE(waitUntil([&] { return tries.load() >= 1; }, cWaitMs));
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("8")));
    ASSERT_TRUE(waitUntil([&] { return tries.load() >= 3; }, cWaitMs));
    EXPECT_EQ(log.count(QStringLiteral("Could not save database.json")), 1);
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("8"));
    // The end names what never reached the file.
    EXPECT_FALSE(db.FlushPendingSaves());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not save me of database.json")));
}

} // namespace

namespace {

// Changes made on another thread, as the CAN side makes them: in memory at once, on storage in
// coalesced saves made on the database's own thread.
class DatabaseDeferredTest : public DatabaseTest
{
protected:
    // Runs `work` on a thread of its own and waits for it; this thread's event loop does not run.
    static void onOtherThread(const std::function<void()> &work)
    {
        QThread *thread = QThread::create(work);
        thread->start();
        thread->wait();
        delete thread;
    }
    quint64 saves() const { return StoredFile::writeCount(sys.path(kDb)); }
};

TEST_F(DatabaseDeferredTest, ABurstIsReadAtOnceAndSavedInAFewCoalescedSaves)
{
    sys.writeFile(kDb, R"({"units":{"speed":"kn"}})");
    // Saves are counted by the thread that makes them: a busy machine may let the saving thread
    // save in the middle of the burst, but the writing thread must never.
    std::atomic<Qt::HANDLE> writer{nullptr};
    std::atomic<int> savesByTheWriter{0};
    Database db;
    constexpr int cIntervalMs = 200;
    db.pendingSave().setInterval(cIntervalMs);
    db.setBeforeWrite([&] {
        if (QThread::currentThreadId() == writer.load())
            ++savesByTheWriter;
    });
    QSignalSpy updates(&db, &Database::update);
    const quint64 before = saves();
    QElapsedTimer burst;
    burst.start();
    onOtherThread([&] {
        writer = QThread::currentThreadId();
        for (int i = 0; i < 1000; ++i) {
            Database::Batch batch(&db);
            db.WriteSectionAndKey(QStringLiteral("canbusreceive"), QStringLiteral("Wind"), QString::number(i));
            db.WriteSectionAndKey(QStringLiteral("canbusreceivecount"), QStringLiteral("Wind"), QString::number(i % 7));
        }
        EXPECT_TRUE(db.DeleteSection(QStringLiteral("units")));
        EXPECT_FALSE(db.DeleteSection(QStringLiteral("missing")));
    });
    const qint64 burstMs = burst.elapsed();
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("canbusreceive"), QStringLiteral("Wind")), QStringLiteral("999"));
    EXPECT_TRUE(db.ReadSection(QStringLiteral("units")).isEmpty());
    EXPECT_EQ(updates.count(), 2000);
    EXPECT_EQ(savesByTheWriter.load(), 0) << "the writing thread saved nothing itself";

    EXPECT_TRUE(waitUntil([&] { return fileValue(QStringLiteral("canbusreceive"), QStringLiteral("Wind")) == "999"; }, cWaitMs));
    EXPECT_EQ(fileValue(QStringLiteral("canbusreceivecount"), QStringLiteral("Wind")), QStringLiteral("5"));
    EXPECT_FALSE(fileObject().contains(QStringLiteral("units")));
    // The leading save, then at most one an interval.
    EXPECT_LE(saves() - before, 2u + quint64(burstMs / cIntervalMs));
}

TEST_F(DatabaseDeferredTest, ChangesFromOutsideWinOverPendingOnesAndKeepTheirOwnKeys)
{
    sys.writeFile(kDb, R"({"me":{"address":"4","instance":"1"},"units":{"speed":"kn"}})");
    Database db;
    db.pendingSave().setDelays(60000, 60000, 60000);
    onOtherThread([&] {
        db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("5"));
        db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("2"));
        db.DeleteSection(QStringLiteral("units"));
        db.WriteSectionAndKey(QStringLiteral("displays"), QStringLiteral("displays"), QStringLiteral("77"));
    });
    // Another program changes the address and the units after ours, and adds a key of its own.
    replaceFile(R"({"me":{"address":"9","instance":"1"},"units":{"speed":"m/s"},"damping":{"Wind":"3"}})");
    db.reload();
    // The saving thread reads it (here when flushed).
    db.FlushPendingSaves();
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("9"));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("instance")), QStringLiteral("2"));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")), QStringLiteral("m/s"));

    EXPECT_EQ(fileBytes(), QByteArray("{\"damping\":{\"Wind\":\"3\"},\"displays\":{\"displays\":\"77\"},"
                                      "\"me\":{\"address\":\"9\",\"instance\":\"2\"},\"units\":{\"speed\":\"m/s\"}}"));
}

TEST_F(DatabaseDeferredTest, NotedValuesGoWithTheNextSaveOrWhenFlushed)
{
    Database db;
    db.pendingSave().setDelays(20, 100, 60000);
    onOtherThread([&] {
        db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("5"));
        db.NoteSectionAndKey(QStringLiteral("candevices"), QStringLiteral("42"), QStringLiteral("1000"));
    });
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("candevices"), QStringLiteral("42")), QStringLiteral("1000"));
    // The save is counted once the file is in place: wait for both.
    EXPECT_TRUE(waitUntil([&] {
        return fileValue(QStringLiteral("candevices"), QStringLiteral("42")) == "1000" && saves() > 0;
    }, cWaitMs));

    // Alone, a noted value waits (here a minute) for a save, or for the end: well past the settle
    // and the interval of a save asked for soon, on a machine five times slower, none was made.
    db.pendingSave().setDelays(10, 40, 60000);
    const quint64 before = saves();
    onOtherThread(
        [&] { db.NoteSectionAndKey(QStringLiteral("candevices"), QStringLiteral("42"), QStringLiteral("2000")); });
    // The saving thread keeps real time: only a window shows a save not made (ended early by one).
    QElapsedTimer window;
    window.start();
    waitUntil([&] { return saves() != before || window.elapsed() > 5 * (10 + 40) + 100; });
    EXPECT_TRUE(db.pendingSave().pending());
    EXPECT_EQ(saves(), before);
    db.FlushPendingSaves();
    EXPECT_EQ(fileValue(QStringLiteral("candevices"), QStringLiteral("42")), QStringLiteral("2000"));
}

// Another program keeps the file's lock for as long as it likes: a write from any thread is in
// memory at once, the save is given up at the end with what it could not save named, and the next
// save once the lock is free writes everything.
TEST_F(DatabaseDeferredTest, ALockKeptByAnotherProgramHoldsNoWriteNorTheEndForEver)
{
    LogCapture log;
    Database db;
    db.pendingSave().setDelays(60000, 60000, 60000);
    onOtherThread([&] { db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("5")); });
    const int held = ::open(QFile::encodeName(sys.path(kLock)).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("kn")));
    EXPECT_FALSE(db.FlushPendingSaves());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not save me, units of database.json")))
        << log.messages().join('\n').toStdString();
    EXPECT_NE(fileValue(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("5"));

    ::close(held);
    EXPECT_TRUE(db.FlushPendingSaves());
    EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("5"));
    EXPECT_EQ(fileValue(QStringLiteral("units"), QStringLiteral("speed")), QStringLiteral("kn"));
}

// A menu change while another program holds the lock longer than one save waits for it: the GUI
// thread goes on at once, and the change is on file once the lock is released.
TEST_F(DatabaseDeferredTest, AMenuChangeWhileAnotherProgramHoldsTheLockIsSavedOnItsRelease)
{
    Database db;
    int held = ::open(QFile::encodeName(sys.path(kLock)).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    GuiStallMeter meter;
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("kn")));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")), QStringLiteral("kn"));
    QTimer::singleShot(3000, [&] { ::close(std::exchange(held, -1)); });
    EXPECT_TRUE(waitUntil([&] { return held < 0 && fileValue(QStringLiteral("units"), QStringLiteral("speed")) == "kn"; },
                        60000));
    // Waiting for the lock took the GUI thread two seconds before.
    EXPECT_LT(meter.longestMs(), 1000);
    if (held >= 0)
        ::close(held);
}

// Worn flash makes every sync slow: the GUI thread waits on none of the display's own saves, nor on
// the read of another program's edit.
TEST_F(DatabaseDeferredTest, SlowStorageNeverHoldsTheGuiThread)
{
    struct HealthyAtTheEnd
    {
        ~HealthyAtTheEnd() { Platform::StorageFault::clear(); }
    } healthy;
    sys.writeFile(kDb, R"({"units":{"speed":"kn"}})");
    Database db;
    Platform::StorageFault::setSyncDelay(1500);
    GuiStallMeter meter;
    // A menu change, a burst of them, then another program's edit after our save.
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("m/s")));
    EXPECT_TRUE(fileHolds(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("m/s")));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("damping"), QStringLiteral("Wind"), QString::number(i)));
    EXPECT_TRUE(fileHolds(QStringLiteral("damping"), QStringLiteral("Wind"), QStringLiteral("4")));
    // Not under the lock: the test's own thread must not wait for the saving thread's sync.
    replaceFile(R"({"units":{"speed":"km/h"},"damping":{"Wind":"4"}})");
    EXPECT_TRUE(waitUntil([&] {
        return db.ReadSectionAndKey(QStringLiteral("units"), QStringLiteral("speed")) == QLatin1String("km/h");
    }, cWaitMs));
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("3")));
    EXPECT_TRUE(fileHolds(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("3")));
    // Two syncs of a save on the GUI thread would hold it 3 s; a wait for the saving thread's lock 1.5 s.
    EXPECT_LT(meter.longestMs(), 1000);
    Platform::StorageFault::clear();
}

} // namespace

namespace {

// A save made slow, as on the board's SD card: the saving thread has taken the changes and has
// not written them yet.
class SlowStorage
{
public:
    explicit SlowStorage(Database &db)
    {
        db.setBeforeWrite([this] {
            if (!m_slow.load())
                return;
            m_writing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        });
    }
    void slow(bool on) { m_slow = on; }
    bool writing() const { return m_writing.load(); }

private:
    std::atomic<bool> m_slow{true};
    std::atomic<bool> m_writing{false};
};

// The orderly end flushes once the CAN thread has ended: a save running on the saving thread is
// waited for, and what came after it is written too.
TEST_F(DatabaseDeferredTest, FlushWaitsForASaveAlreadyRunningThenWritesWhatIsPending)
{
    for (const bool changedDuringTheSave : {false, true}) {
        SCOPED_TRACE(changedDuringTheSave ? "changed during the save" : "nothing after it");
        QFile::remove(sys.path(kDb));
        Database db;
        db.pendingSave().setDelays(0, 0, 60000);
        SlowStorage storage(db);
        onOtherThread([&] {
            db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("7"));
        });
        ASSERT_TRUE(waitUntil([&] { return storage.writing(); }, cWaitMs));
        if (changedDuringTheSave) {
            storage.slow(false);
            onOtherThread([&] {
                db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("2"));
            });
        }
        db.FlushPendingSaves();
        EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("7"));
        if (changedDuringTheSave)
            EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("instance")), QStringLiteral("2"));
    }
}

// A coalesced save that could not be made is made again, with nothing else changing, once the
// obstacle is gone; while it stays, the tries back off instead of spinning.
TEST_F(DatabaseDeferredTest, RefusedSaveIsRetriedWithABoundedBackOff)
{
    HealthyStorageAtTheEnd healthy;
    const struct
    {
        const char *name;
        bool lockHeld;
    } cases[] = {
        {"lock kept by another program", true},
        {"file cannot be replaced", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(sys.path(kDb));
        QFile::remove(sys.path(kLock));
        HeldLock held(sys.path(kLock));
        if (c.lockHeld) {
            ASSERT_TRUE(held.held());
        } else {
            held.release();
            Platform::StorageFault::inject(Platform::StorageFault::Step::Rename, EIO);
        }
        LogCapture log;
        Database db;
        db.pendingSave().setDelays(5, 20, 60000);
        std::atomic<int> tries{0};
        db.setBeforeWrite([&] { ++tries; });
        onOtherThread([&] {
            db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("7"));
        });
        ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("Could not save database.json")); }, cWaitMs));
        QElapsedTimer failing;
        failing.start();
        if (c.lockHeld) {
            // A refused lock ends a try before it writes: no try is seen from here, so a window of
            // tries passes (every 20 ms would be 75 of them; backing off, about 20).
            waitUntil([&] { return failing.elapsed() > 1500; });
        } else {
            // Retried every 20 ms, eight more tries come within 160 ms; doubling from 20 ms up to the
            // longest back-off, they take 20 + 40 and then 80 ms each.
            const int told = tries.load();
            constexpr int cMoreTries = 8;
            ASSERT_TRUE(waitUntil([&] { return tries.load() >= told + cMoreTries; }, cWaitMs)) << tries.load();
            EXPECT_GE(failing.elapsed(), 20 + 40 + (cMoreTries - 2) * PendingSave::cMaxBackOffIntervals * 20 - 20)
                << "the tries did not back off";
        }
        EXPECT_EQ(log.count(QStringLiteral("Could not save database.json")), 1) << "told once";
        EXPECT_FALSE(fileObject().contains(QStringLiteral("me")));

        held.release();
        Platform::StorageFault::clear();
        EXPECT_TRUE(waitUntil([&] { return fileValue(QStringLiteral("me"), QStringLiteral("address")) == "7"; }, cWaitMs));
    }
}

// The wait between coalesced saves grows with the file: the bytes written a minute stay bounded
// however many keys the network adds.
TEST(PendingSaveTest, SavesOfALargerFileComeLessOften)
{
    for (const long long shares : {0LL, 9LL}) {
        SCOPED_TRACE(shares);
        std::atomic<int> saves{0};
        PendingSave pending([&] { ++saves; });
        pending.setDelays(0, 20, 60000);
        pending.noteSize(shares * PendingSave::cBytesPerInterval);
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 1000) {
            pending.request();
            QThread::msleep(2);
        }
        const qint64 ms = elapsed.elapsed();
        // At most one save per interval, which is ten intervals for nine shares.
        EXPECT_LE(saves.load(), 1 + ms / (20 * (1 + shares)));
        EXPECT_GE(saves.load(), 1);
        pending.stop();
    }
}

} // namespace


// ---- what lies in the way ------------------------------------------------------------------------

namespace {

// Anything but a regular file at the database's place or at its lock's.
enum class Entry { Folder, Fifo, Socket, LinkNowhere, LinkToAFolder, LinkOutside };

struct IntruderCase
{
    const char *name;
    bool atLock;
    Entry entry;
    // What the log says of it.
    const char *told;
};

void PrintTo(const IntruderCase &c, std::ostream *os)
{
    *os << c.name;
}

class DatabaseIntruder : public DatabaseTest, public ::testing::WithParamInterface<IntruderCase>
{
protected:
    // Puts the entry at the path; returns what must survive it untouched (a file the link names).
    QString plant(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        switch (GetParam().entry) {
        case Entry::Folder:
            EXPECT_TRUE(QDir().mkpath(path));
            sys.writeFile(path.mid(sys.root().size()) + QStringLiteral("/inside"), "kept");
            break;
        case Entry::Fifo:
            EXPECT_EQ(::mkfifo(name.constData(), 0644), 0);
            break;
        case Entry::Socket:
            EXPECT_EQ(::mknod(name.constData(), S_IFSOCK | 0644, 0), 0);
            break;
        case Entry::LinkNowhere:
            EXPECT_TRUE(QFile::link(sys.path(QStringLiteral("/nowhere")), path));
            break;
        case Entry::LinkToAFolder:
            EXPECT_TRUE(QDir().mkpath(sys.path(QStringLiteral("/elsewhere"))));
            EXPECT_TRUE(QFile::link(sys.path(QStringLiteral("/elsewhere")), path));
            break;
        case Entry::LinkOutside:
            EXPECT_TRUE(outside.isValid());
            QFile(outside.filePath(QStringLiteral("theirs"))).open(QIODevice::WriteOnly);
            EXPECT_TRUE(QFile::link(outside.filePath(QStringLiteral("theirs")), path));
            return outside.filePath(QStringLiteral("theirs"));
        }
        return QString();
    }

    QTemporaryDir outside;
};

} // namespace

// The change is saved whatever was put in the way, which is moved aside unopened (at the file's
// place and for a folder at the lock's) or removed (anything else at the lock's, a link never
// followed), and told once; a file another program keeps outside the board is never touched.
TEST_P(DatabaseIntruder, IsClearedAndTheDatabaseSaved)
{
    const IntruderCase &c = GetParam();
    sys.writeFile(kDb, R"({"me":{"address":"4"}})");
    LogCapture log;
    Database db;
    db.pendingSave().setDelays(0, 20, 60000);
    const QString place = sys.path(c.atLock ? kLock : kDb);
    QFile::remove(place);
    const QString theirs = plant(place);

    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("2")));
    // Read only once it is a file again: a FIFO would hold the test's read.
    const QString file = sys.path(kDb);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(file).isFile() && !QFileInfo(file).isSymLink(); }, cWaitMs));
    EXPECT_TRUE(fileHolds(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("2")));
    EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("4"));
    EXPECT_TRUE(db.FlushPendingSaves());
    EXPECT_EQ(log.count(QString::fromLatin1(c.told)), 1) << log.messages().join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Could not"))) << log.messages().join('\n').toStdString();
    if (c.atLock) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(place).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "a lock file of its own";
    }
    if (c.entry == Entry::Folder)
        EXPECT_EQ(sys.readFile((c.atLock ? kLock : kDb) + QStringLiteral(".invalid/inside")), QByteArray("kept"));
    if (!theirs.isEmpty())
        EXPECT_TRUE(QFileInfo(theirs).exists() && QFileInfo(theirs).size() == 0) << "written through the link";
}

INSTANTIATE_TEST_SUITE_P(
    InTheWay, DatabaseIntruder,
    ::testing::Values(
        IntruderCase{"FolderAtTheFile", false, Entry::Folder, "database.json cannot be used (not a regular file); kept as database.json.invalid"},
        IntruderCase{"FifoAtTheFile", false, Entry::Fifo, "kept as database.json.invalid"},
        IntruderCase{"LinkNowhereAtTheFile", false, Entry::LinkNowhere, "kept as database.json.invalid"},
        IntruderCase{"LinkToAFolderAtTheFile", false, Entry::LinkToAFolder, "kept as database.json.invalid"},
        IntruderCase{"FolderAtTheLock", true, Entry::Folder, "vyr-db.lock was a folder: kept as vyr-db.lock.invalid"},
        IntruderCase{"FifoAtTheLock", true, Entry::Fifo, "vyr-db.lock was a FIFO: removed"},
        IntruderCase{"SocketAtTheLock", true, Entry::Socket, "vyr-db.lock was a socket: removed"},
        IntruderCase{"LinkNowhereAtTheLock", true, Entry::LinkNowhere, "vyr-db.lock was a link: removed"},
        IntruderCase{"LinkOutsideAtTheLock", true, Entry::LinkOutside, "vyr-db.lock was a link: removed"}),
    [](const ::testing::TestParamInfo<IntruderCase> &info) { return std::string(info.param.name); });

// ---- a file that cannot be read ------------------------------------------------------------------

namespace {

class DatabaseReadFault : public DatabaseTest, public ::testing::WithParamInterface<ReadFault>
{
protected:
    void TearDown() override
    {
        allowOpens();
        DatabaseTest::TearDown();
    }
    void blockOpens()
    {
        if (GetParam().lease) {
            holder = std::make_unique<LeaseHolder>(sys.path(kDb));
            ASSERT_TRUE(holder->leased());
        } else {
            Platform::StorageFault::inject(Platform::StorageFault::Step::Open, GetParam().error);
        }
    }
    void allowOpens()
    {
        holder.reset();
        Platform::StorageFault::clear();
    }
    QString told() const
    {
        return QStringLiteral("database.json cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(GetParam().error)));
    }
    // Looked at, not opened, while opens are refused: a lease makes a reader wait for the kernel.
    StoredFile::Stamp stamp() const { return StoredFile::Stamp::of(sys.path(kDb)); }

    std::unique_ptr<LeaseHolder> holder;
};

} // namespace

// At start the file cannot be opened: it is kept as it is and told once with the cause; what the
// display writes meanwhile waits in memory, and once the file can be read its keys are kept over the
// display's values set before (only defaults), beside the display's new keys.
TEST_P(DatabaseReadFault, AtStartTheFileIsKeptAndReadOnceItCanBe)
{
    sys.writeFile(kDb, R"({"me":{"address":"9"},"other":{"k":"v"}})");
    const StoredFile::Stamp before = stamp();
    blockOpens();
    LogCapture log;
    Database db;
    db.pendingSave().setDelays(0, 20, 60000);
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), QString());
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("66")));
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("kn")));
    ASSERT_TRUE(waitUntil([&] { return log.contains(told()); }, cWaitMs));
    EXPECT_FALSE(db.FlushPendingSaves()) << "the end names what is not on file";
    EXPECT_EQ(stamp(), before);
    EXPECT_FALSE(QFileInfo::exists(sys.path(kDb) + QStringLiteral(".invalid")));
    EXPECT_EQ(log.count(told()), 2) << "once at start, once at the end: " << log.messages().join('\n').toStdString();

    allowOpens();
    EXPECT_TRUE(fileHolds(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("kn")));
    EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("9"));
    EXPECT_EQ(fileValue(QStringLiteral("other"), QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("9"));
    EXPECT_TRUE(log.contains(QStringLiteral("another program's change to me/address is kept")))
        << log.messages().join('\n').toStdString();
}

// Later, the file another program changed a moment ago cannot be opened when the display saves:
// nothing is written over their change, the failure is told once with its cause and the save is made
// again until it lands beside their change.
TEST_P(DatabaseReadFault, AtASaveAnotherProgramsChangeIsKept)
{
    sys.writeFile(kDb, R"({"me":{"address":"4"}})");
    LogCapture log;
    Database db;
    db.pendingSave().setDelays(0, 20, 60000);
    {
        HeldLock held(sys.path(kLock));
        replaceFile(R"({"me":{"address":"9"},"other":{"k":"v"}})");
        blockOpens();
    }
    const StoredFile::Stamp theirs = stamp();
    EXPECT_TRUE(db.WriteSectionAndKey(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("kn")));
    ASSERT_TRUE(waitUntil([&] { return log.contains(told()); }, cWaitMs));
    EXPECT_EQ(stamp(), theirs);
    EXPECT_FALSE(QFileInfo::exists(sys.path(kDb) + QStringLiteral(".invalid")));

    allowOpens();
    EXPECT_TRUE(fileHolds(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("kn")));
    EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("9"));
    EXPECT_EQ(fileValue(QStringLiteral("other"), QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(log.count(told()), 1) << log.messages().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    EveryCause, DatabaseReadFault,
    everyReadFault(), ReadFault::testName);

// ---- two changes to one key ----------------------------------------------------------------------

namespace {

// The file system's clock, which stamps a file's time.
qint64 fileClockNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Waits until the file system's clock has moved past `ns`: what is done next is later.
bool clockPast(qint64 ns)
{
    return waitUntil([&] { return fileClockNs() > ns; }, cWaitMs);
}

struct Order
{
    const char *name;
    bool theirsFirst;
    bool lockHeld;
};

void PrintTo(const Order &c, std::ostream *os)
{
    *os << c.name;
}

class DatabaseTwoChanges : public DatabaseDeferredTest, public ::testing::WithParamInterface<Order>
{
};

} // namespace

// Another program and the user change the same key, one after the other, before the display has
// read or saved either (the lock held by another program meanwhile) or as it goes: the later change
// is on file and shown, whichever side made it; where theirs wins, the log names the key.
TEST_P(DatabaseTwoChanges, TheLaterChangeWins)
{
    const Order &c = GetParam();
    sys.writeFile(kDb, R"({"me":{"address":"4","instance":"1"}})");
    LogCapture log;
    Database db;
    db.pendingSave().setDelays(0, 20, 60000);
    auto held = std::make_unique<HeldLock>(sys.path(kLock));
    if (!c.lockHeld)
        held->release();
    const auto theirs = [&] {
        if (c.lockHeld)
            replaceFile(R"({"me":{"address":"9","instance":"1"}})");
        else
            replaceFileUnderLock(R"({"me":{"address":"9","instance":"1"}})");
        ASSERT_TRUE(clockPast(StoredFile::Stamp::of(sys.path(kDb)).modifiedNs));
    };
    const auto ours = [&] {
        onOtherThread([&] { db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("5")); });
        ASSERT_TRUE(clockPast(fileClockNs()));
    };
    if (c.theirsFirst) {
        theirs();
        ours();
    } else {
        ours();
        theirs();
    }
    db.reload();
    held.reset();
    const QString later = c.theirsFirst ? QStringLiteral("5") : QStringLiteral("9");
    EXPECT_TRUE(db.FlushPendingSaves());
    EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("address")), later);
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), later);
    // With both changes waiting together, the one that loses is named.
    if (c.lockHeld)
        EXPECT_EQ(log.contains(QStringLiteral("another program's change to me/address is kept")), !c.theirsFirst)
            << log.messages().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DatabaseTwoChanges,
    ::testing::Values(Order{"TheirsThenOurs", true, false}, Order{"OursThenTheirs", false, false},
                      Order{"TheirsThenOursLockHeld", true, true}, Order{"OursThenTheirsLockHeld", false, true}),
    [](const ::testing::TestParamInfo<Order> &info) { return std::string(info.param.name); });

// ---- the end ---------------------------------------------------------------------------------------

// The end's flush is true only when the file holds the display's document: it writes it where
// another program deleted the file, and names an outside change it could not read.
TEST_F(DatabaseDeferredTest, TheEndsFlushTellsWhetherTheFileHoldsTheDocument)
{
    sys.writeFile(kDb, R"({"me":{"address":"4"}})");
    LogCapture log;
    Database db;
    ASSERT_TRUE(QFile::remove(sys.path(kDb)));
    EXPECT_TRUE(db.FlushPendingSaves());
    EXPECT_EQ(fileValue(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("4"));

    HeldLock held(sys.path(kLock));
    replaceFile(R"({"me":{"address":"9"}})");
    EXPECT_FALSE(db.FlushPendingSaves());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not read database.json before the end: its lock cannot be taken")))
        << log.messages().join('\n').toStdString();
    held.release();
    EXPECT_TRUE(db.FlushPendingSaves());
    EXPECT_EQ(db.ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("address")), QStringLiteral("9"));
}
