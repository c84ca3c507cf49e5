// Every orderly end of the built display, end to end: the supervisor's signals and the display's own
// restarts (menu, control server, orientation). Each ends with exit code 0 the way the display's own
// quit does: the microcontroller's watchdog switched off, the serial line closed with its lock file
// gone, and the graph histories saved with what they gained since the stored ones were loaded. A
// display that never had a network time leaves the stored histories as they were.
#include "FakeBin.h"
#include "LiveDisplay.h"
#include "TempSysroot.h"
#include "VirtualPeer.h"

#include <QDataStream>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

constexpr int cPage = 1;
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

// PGN 126992, system time, from address 35.
QCanBusFrame systemTime(qint64 epochMs)
{
    const quint16 days = quint16(epochMs / 86400000);
    const quint32 tenthsOfMs = quint32((epochMs % 86400000) * 10);
    QByteArray data(8, '\0');
    data[0] = 1;
    data[1] = char(0xF0);
    qToLittleEndian(days, data.data() + 2);
    qToLittleEndian(tenthsOfMs, data.data() + 4);
    QCanBusFrame frame(0x0DF01023, data);
    frame.setExtendedFrameFormat(true);
    return frame;
}

QString sharedBus()
{
    static const QString bus = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort());
    return bus;
}

class OrderlyEnd : public ::testing::Test
{
public:
    void SetUp() override
    {
        root.writeFile("/opt/VYR/serial", "KOVYR000042");
        bin.addBootEnvironmentTools();
        root.addCanBufferCommands();
        root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", "1300\n");
        root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage1_raw", "10\n");
        root.writeFile("/sys/class/hwmon/hwmon0/temp1_input", "45000\n");
        root.writeFile("/sys/class/hwmon/hwmon1/temp1_input", "40000\n");
        root.writeFile("/opt/VYR/graphdata.dat", storedHistories());
    }

    // The display on the peer's bus, offscreen; returns once start-up is through.
    void start()
    {
        QProcessEnvironment env;
        env.insert("VYR_CAN_PLUGIN", "virtualcan");
        env.insert("VYR_CAN_INTERFACE", bus);
        env.insert("VYR_HTTP_PORT", QString::number(httpPort));
        env.insert("XDG_RUNTIME_DIR", root.path("/tmp"));
        display.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ASSERT_TRUE(display.start(VYR_BINARY, {"-platform", "offscreen"}, env, {"--heartbeat", "0"}));
        ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000));
    }

    // The first network time makes the display load the stored histories; waits until they are
    // loaded and have gained samples of this run.
    void loadHistories()
    {
        ASSERT_TRUE(peer.waitForDisplay(30000));
        // Time is taken only from a device on the display's list: the peer claims its address first.
        QCanBusFrame claim(0x18EEFF23, QByteArray::fromHex("9210a02f008279c0"));
        claim.setExtendedFrameFormat(true);
        peer.send({claim});
        // "x,y;" points, oldest first: the stored value moves left with every sample of this run.
        const auto storedValueX = [&] {
            for (const QByteArray &point : get("/?graph=5min&channel=999").split(';')) {
                const QList<QByteArray> xy = point.split(',');
                if (xy.size() == 2 && xy[1].toDouble() == cValue)
                    return xy[0].mid(xy[0].lastIndexOf('\n') + 1).toInt();
            }
            return 800;
        };
        QDeadlineTimer deadline(60000);
        while (storedValueX() >= 800 - cLoadedSamples - 1 && !deadline.hasExpired()) {
            peer.send({systemTime(cNetworkTime)});
            QTest::qWait(250);
        }
        ASSERT_LT(storedValueX(), 800 - cLoadedSamples - 1) << "the stored histories were not loaded";
    }

    // The reply of the control server to one request.
    QByteArray get(const QString &target)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(httpPort));
        if (!socket.waitForConnected(10000))
            return {};
        socket.write("GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray reply;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            reply += socket.readAll();
        return reply + socket.readAll();
    }

    void press(int keyMask, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(display.press(keyMask));
    }

    void signal(int number) { ASSERT_EQ(::kill(pid_t(display.process.processId()), number), 0); }

    // The lock file the serial port takes while it is open: in the first of these folders that the
    // process may write (Qt's own choice), named after the line's path.
    QString serialLock() const
    {
        const QString name = QStringLiteral("LCK..") + QString(root.path("/dev/ttyLP0")).replace('/', '_');
        for (const char *folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                                   "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
            const QFileInfo info(QString::fromLatin1(folder));
            if (info.isDir() && info.isReadable() && info.isWritable())
                return info.filePath() + QLatin1Char('/') + name;
        }
        return QString();
    }

    // Checks the end every orderly end shares.
    void expectOrderlyEnd(const QString &lock)
    {
        const bool ended = display.process.state() == QProcess::NotRunning || display.process.waitForFinished(60000);
        ASSERT_TRUE(ended) << "still running";
        EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(display.process.exitCode(), 0);
        EXPECT_TRUE(display.fake->received().endsWith("WDOFF\n")) << display.fake->received().right(40).constData();
        EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
        EXPECT_FALSE(root.exists("/opt/VYR/graphdata.dat.tmp"));
    }

    TempSysroot root;
    FakeBin bin;
    // One bus for the whole process: the first peer hosts it for the tests after it.
    const QString bus = sharedBus();
    VirtualPeer peer{bus};
    const int httpPort = freePort();
    LiveDisplay display;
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
    ASSERT_TRUE(peer.connected());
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

    QProcessEnvironment env;
    env.insert("VYR_CAN_PLUGIN", "virtualcan");
    env.insert("VYR_CAN_INTERFACE", bus);
    env.insert("VYR_HTTP_PORT", QString::number(httpPort));
    env.insert("XDG_RUNTIME_DIR", root.path("/tmp"));
    display.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ASSERT_TRUE(display.start(VYR_BINARY, {"-platform", "offscreen"}, env, {"--heartbeat", "0"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 30000));
    signal(SIGTERM);

    // Start-up went on to the microcontroller's lighting, the last thing it sends.
    ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000));
    expectOrderlyEnd(serialLock());
    EXPECT_EQ(root.readFile("/opt/VYR/graphdata.dat"), stored);
}

} // namespace
