// Every orderly end of the built display, end to end: the supervisor's signals and the display's own
// restarts (menu, control server, orientation). Each ends with exit code 0 the way the display's own
// quit does: the microcontroller's watchdog switched off, the serial line closed with its lock file
// gone, and the graph histories saved with what they gained since the stored ones were loaded. A
// display that never had a network time leaves the stored histories as they were.
#include "BusDisplayFixture.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>

namespace {

constexpr int cDown = 4;
constexpr int cMenu = 8;

// The network time the peer sends, and a stored history saved a minute before it holding one value
// of channel 999 in the five-minute history.
const qint64 cNetworkTime = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
const qint64 cSavedAt = cNetworkTime - 60000;
constexpr int cChannel = 999;
constexpr double cValue = 12.5;
// The stored sample plus one empty sample for each 375 ms of the minute between.
constexpr int cLoadedSamples = 161;

QByteArray storedHistories()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint8(0) << qint64(cSavedAt) << quint32(1) << quint32(1) << qint32(cChannel) << cValue;
    for (int i = 0; i < 5; ++i)
        out << quint32(0);
    return bytes;
}

struct SavedFile
{
    qint64 savedAt = -1;
    int fiveMinuteSamples = -1;
    bool holdsStoredValue = false;
};

// Reads the header and the five-minute history of a saved graphdata.dat.
SavedFile readSaved(const QByteArray &bytes)
{
    SavedFile saved;
    QDataStream in(bytes);
    qint8 reset = 1;
    quint32 samples = 0;
    in >> reset >> saved.savedAt >> samples;
    if (in.status() != QDataStream::Ok || reset != 0)
        return SavedFile();
    saved.fiveMinuteSamples = int(samples);
    for (quint32 s = 0; s < samples && in.status() == QDataStream::Ok; ++s) {
        quint32 entries = 0;
        in >> entries;
        for (quint32 e = 0; e < entries && in.status() == QDataStream::Ok; ++e) {
            qint32 channel = 0;
            double value = 0;
            in >> channel >> value;
            saved.holdsStoredValue |= channel == cChannel && value == cValue;
        }
    }
    return saved;
}

class OrderlyEnd : public BusDisplayTest
{
public:
    void SetUp() override
    {
        BusDisplayTest::SetUp();
        root.writeFile("/opt/VYR/graphdata.dat", storedHistories());
    }

    // The first network time makes the display load the stored histories; waits until they are
    // loaded and have gained samples of this run.
    void loadHistories()
    {
        // "x,y;" points, oldest first: the stored value moves left with every sample of this run.
        const auto storedValueX = [&] {
            for (const QByteArray &point : get("/?graph=5min&channel=999").split(';')) {
                const QList<QByteArray> xy = point.split(',');
                if (xy.size() == 2 && xy[1].toDouble() == cValue)
                    return xy[0].mid(xy[0].lastIndexOf('\n') + 1).toInt();
            }
            return 800;
        };
        ASSERT_TRUE(sendNetworkTimeUntil(cNetworkTime, [&] { return storedValueX() < 800 - cLoadedSamples - 1; }))
            << "the stored histories were not loaded";
    }

    // Checks the end every orderly end shares.
    void expectOrderlyEnd(const QString &lock)
    {
        ASSERT_TRUE(waitForEnd()) << "still running";
        EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(display.process.exitCode(), 0);
        EXPECT_TRUE(display.fake->received().endsWith("WDOFF\n")) << display.fake->received().right(40).constData();
        EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
        EXPECT_FALSE(root.exists("/opt/VYR/graphdata.dat.tmp"));
    }
};

struct EndCase
{
    const char *name;
    std::function<void(OrderlyEnd &)> end;
    // What shows that the display ended for this reason and no other.
    std::function<void(OrderlyEnd &)> ended = [](OrderlyEnd &) {};
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class EndOf : public OrderlyEnd, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(EndOf, SavesTheGraphHistoriesAndClosesTheSerialLine)
{
    start();
    const QString lock = serialLock();
    ASSERT_TRUE(QFileInfo::exists(lock)) << "no serial lock file while the display runs: " << lock.toStdString();
    loadHistories();

    GetParam().end(*this);
    expectOrderlyEnd(lock);
    GetParam().ended(*this);

    const SavedFile saved = readSaved(root.readFile("/opt/VYR/graphdata.dat"));
    EXPECT_EQ(saved.savedAt, cNetworkTime);
    EXPECT_TRUE(saved.holdsStoredValue) << "the stored histories were not carried";
    EXPECT_GT(saved.fiveMinuteSamples, cLoadedSamples) << "the samples of this run were not saved";
}

INSTANTIATE_TEST_SUITE_P(
    Display, EndOf,
    ::testing::Values(
        EndCase{"SIGTERM", [](OrderlyEnd &t) { t.signal(SIGTERM); }},
        EndCase{"SIGINT", [](OrderlyEnd &t) { t.signal(SIGINT); }},
        EndCase{"SIGHUP", [](OrderlyEnd &t) { t.signal(SIGHUP); }},
        EndCase{"DisplayRestart",
                [](OrderlyEnd &t) {
                    // Main Menu > This Display > Reset > "Display Restart".
                    t.press(cMenu);
                    t.press(cDown, 3);
                    t.press(cMenu);
                    t.press(cDown, 6);
                    t.press(cMenu);
                    t.press(cMenu);
                },
                [](OrderlyEnd &t) { EXPECT_TRUE(t.display.fake->received().contains("RPIC\n")); }},
        EndCase{"OrientationChange",
                [](OrderlyEnd &t) {
                    // Main Menu > This Display > Theme & Orientation > "Orientation": Portrait.
                    t.press(cMenu);
                    t.press(cDown, 3);
                    t.press(cMenu);
                    t.press(cDown, 3);
                    t.press(cMenu);
                    t.press(cDown);
                    t.press(cMenu);
                    t.press(cDown);
                    t.press(cMenu);
                },
                [](OrderlyEnd &t) { EXPECT_TRUE(t.root.readFile("/opt/VYR/config.json").contains("\"portrait\"")); }},
        EndCase{"LibraryRequest", [](OrderlyEnd &t) { t.get("/?qtlibrary=1"); }},
        EndCase{"FirmwareHandOver",
                [](OrderlyEnd &t) {
                    t.root.writeFile("/opt/VYR/www/uploads/new.zip", "PK\x05\x06");
                    EXPECT_TRUE(t.get("/?firmware=new.zip").contains("Display will reset"));
                },
                [](OrderlyEnd &t) { EXPECT_EQ(t.root.readFile("/opt/VYR/uploads/VYR.zip"), QByteArray("PK\x05\x06")); }},
        EndCase{"FactoryReset", [](OrderlyEnd &t) { EXPECT_TRUE(t.get("/?reset=1").contains("Factory reset")); }}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

// A signal while start-up still waits for the boot environment: start-up runs to its end and the
// display then ends as from a running state. No network time came, so the stored histories stay
// exactly as they were.
TEST_F(OrderlyEnd, SignalDuringStartUpEndsOnceStartUpIsThrough)
{
    const QString marker = root.path("/tmp/fw_printenv-started");
    bin.addScript("fw_printenv", "touch '" + QFile::encodeName(marker) + "'; sleep 2");
    const QByteArray stored = root.readFile("/opt/VYR/graphdata.dat");

    start(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 30000));
    signal(SIGTERM);

    // Start-up went on to the microcontroller's lighting, the last thing it sends.
    ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000));
    expectOrderlyEnd(serialLock());
    EXPECT_EQ(root.readFile("/opt/VYR/graphdata.dat"), stored);
}

} // namespace
