// The built display answering on its control port: curl, raw sockets, and idle connections that
// would use up its descriptors.
#include "DisplayProcess.h"

#include "EventLoop.h"
#include "WebClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>


#include <gtest/gtest.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr double cCpuShareOfWall = 0.75;
#else
constexpr double cCpuShareOfWall = 0.25;
#endif

TEST(WebDisplay, AnswersCurlAndRawSockets)
{
    DisplayProcess display;
    ASSERT_TRUE(display.start()) << display.output().toStdString();

    const auto version = display.curl("/?version=1");
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.body, "1.21");
    const auto root = display.curl("/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body, "Error: Unrecognised VYR HTML Request<hr>");

    EXPECT_EQ(display.raw("GET /?Foo%3D1 HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.0 200 OK\n\nError: Unrecognised VYR HTML Request<hr><br>foo=1");
    EXPECT_EQ(display.raw("POST /x?version=1 HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\n\n1.21");
    EXPECT_EQ(display.raw("GET /?a=%C3%28 HTTP/1.1\r\n\r\n"),
              "HTTP/1.0 200 OK\n\nError: Unrecognised VYR HTML Request<hr><br>a=\xEF\xBF\xBD(");
    EXPECT_TRUE(display.running());
    // Qt took the runtime folder it was given: one it refuses it replaces by its own in the system's
    // /tmp, where it stays after the run.
    EXPECT_FALSE(display.output().contains("QStandardPaths")) << display.output().toStdString();
}

// 300 idle connections against a limit of 256 descriptors: the display holds only so many of
// them, so requests are still answered and its own saves still succeed.
TEST(WebDisplay, IdleConnectionsCannotStarveTheDisplay)
{
    DisplayProcess display;
    display.setDescriptorLimit(256);
    ASSERT_TRUE(display.start()) << display.output().toStdString();

    const qint64 cpuBefore = display.cpuMs();
    QElapsedTimer wall;
    wall.start();
    const QByteArray out = display.python(QStringLiteral(
        "import os, resource, socket, sys, threading\n"
        "hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))\n"
        "port = int(os.environ['PORT'])\n"
        "idle = []\n"
        "def hold():\n"
        "    for _ in range(300): idle.append(socket.create_connection(('127.0.0.1', port), timeout=120))\n"
        "t = threading.Thread(target=hold); t.start()\n"
        "def ask(query):\n"
        "    s = socket.create_connection(('127.0.0.1', port), timeout=120)\n"
        "    s.sendall(b'GET /?' + query + b' HTTP/1.1\\r\\n\\r\\n')\n"
        "    data = b''\n"
        "    while True:\n"
        "        chunk = s.recv(4096)\n"
        "        if not chunk: break\n"
        "        data += chunk\n"
        "    return data\n"
        "t.join()\n"
        "import time; time.sleep(2)\n"
        "sys.stdout.buffer.write(ask(b'page=next') + b'|' + ask(b'version=1'))\n"),
                                            120000);
    EXPECT_EQ(out, "HTTP/1.0 200 OK\n\nNext page|HTTP/1.0 200 OK\n\n1.21") << display.output().toStdString();
    // Waiting clients cost the display nothing: it does not spin on a listener it cannot serve,
    // which would take a whole core for the wall time. Accepting 300 clients costs a few per cent
    // of it, several times that in the sanitizer build on a busy machine.
    const qint64 cpu = display.cpuMs() - cpuBefore;
    EXPECT_LT(cpu, wall.elapsed() * cCpuShareOfWall) << cpu << " ms of " << wall.elapsed();

    // The settings file follows in its coalesced save.
    const auto pageOnFile = [&] {
        const QSettings ini(display.sysroot.path("/opt/VYR/config.ini"), QSettings::IniFormat);
        return ini.value("Current Page").toInt();
    };
    EXPECT_TRUE(waitUntil([&] { return pageOnFile() == 1; }, 60000));
    EXPECT_TRUE(display.running());
}

// The peer device of the CAN tests (claim and product information) at 0x23, a second one like it
// at 0x24, then one round of the demo's values from 0x23.
QStringList peerFrames()
{
    QStringList lines = candumpLines("tests/canbus/data/peer-device.log");
    const QStringList first = lines;
    for (QString line : first) {
        line.replace("23#", "24#");
        // Another unique number, so the second device has a NAME of its own.
        if (line.contains("18eeff24#"))
            line.replace("#D204", "#D304");
        lines << line;
    }
    lines << candumpLines("tools/demo/demo.log").mid(1, 8);
    return lines;
}

TEST(WebDisplay, ReadsChannelsAndTheDeviceTableFromTheNetwork)
{
    DisplayProcess display;
    display.sysroot.writeFile("/sys/class/hwmon/hwmon0/temp1_input", "48250\n");
    display.sysroot.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", "1300\n");
    ASSERT_TRUE(display.start()) << display.output().toStdString();
    ASSERT_TRUE(display.playFrames(peerFrames()));

    // The frames have left the player; the display takes them in on its own threads.
    DisplayProcess::Reply fields;
    EXPECT_TRUE(waitUntil([&] {
        fields = display.curl("/?fieldid=79,77,73,uptime");
        return fields.body.startsWith("79=   5.0\r\n77=   9.7\r\n73= 123\xC2\xB0\r\nuptime= 00:00:");
    }, 60000)) << fields.body.constData() << display.output().toStdString();
    EXPECT_EQ(fields.status, 200);

    const auto json = display.curl("/?fieldjson=%7B%2273%22:%7B%22id%22:%22hdg%22%7D,%2279%22:%7B%7D%7D");
    EXPECT_EQ(json.body.toStdString(),
              "{\"73\":{\"da\":\"123\xC2\xB0\",\"id\":\"hdg\",\"ra\":123.00257945868515},\"79\":{\"da\":\"  "
              "5.0\",\"ra\":5}}");

    // The graph store has taken the values into its five-minute history (a sample every 375 ms).
    DisplayProcess::Reply history;
    EXPECT_TRUE(waitUntil([&] {
        history = display.curl("/?graph=5min&channel=79");
        return QRegularExpression("(^|;)\\d+,5;").match(QString::fromLatin1(history.body)).hasMatch();
    }, 60000)) << history.body.constData();
    EXPECT_TRUE(history.body.endsWith(";"));
    EXPECT_TRUE(QRegularExpression("(^|;)799,(nan|5);$").match(QString::fromLatin1(history.body)).hasMatch())
        << history.body.right(40).constData();

    // The degree sign is UTF-8 (C2 B0); without a charset a browser would show it as Windows-1252.
    const auto board = display.curl("/?fieldjson=%7B%22cputemperature%22:%7B%7D,%22voltage%22:%7B%7D%7D");
    EXPECT_EQ(board.body,
              "{\"cputemperature\":{\"da\":\"48\xC2\xB0"
              "C\",\"ra\":0},\"voltage\":{\"da\":\"12.0V\",\"ra\":0}}");

    // A browser: the table as the browser reads it, and a picture of it. Its profile, and the crash
    // reports it keeps apart from the profile, in the test's folder: the user's home stays as it was.
    const QString profile = display.sysroot.path("/tmp/chromium");
    const QString home = display.sysroot.path("/home/browser");
    ASSERT_TRUE(QDir().mkpath(home));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", profile + "/config");
    environment.insert("XDG_CACHE_HOME", profile + "/cache");
    QProcess browser;
    browser.setProcessEnvironment(environment);
    const QString url = QStringLiteral("http://127.0.0.1:%1/?fieldid=candevices").arg(display.httpPort);
    const QStringList common = {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile};
    browser.start("chromium", common + QStringList{"--dump-dom", url});
    ASSERT_TRUE(waitUntil([&] { return browser.state() == QProcess::NotRunning; }, 60000));
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    EXPECT_TRUE(dom.contains("<th bgcolor=\"#bcbfc4\">Device</th>")) << dom.toStdString();
    EXPECT_TRUE(dom.contains("Time Since Last Update"));
    EXPECT_EQ(dom.count("<tr bgcolor=\"#e6e6e6\"><td align=\"left\">Peer Wind</td>"), 1) << dom.toStdString();
    EXPECT_EQ(dom.count("<tr><td align=\"left\">Peer Wind</td>"), 1);
    EXPECT_TRUE(dom.contains("Note: PGN's marked with an * are not processed by the VYR"));

    QDir().mkpath(VYR_WEB_SHOTS);
    const QString picture = QStringLiteral(VYR_WEB_SHOTS "/devices.png");
    QFile::remove(picture);
    browser.start("chromium", common + QStringList{"--window-size=1400,300", "--screenshot=" + picture, url});
    ASSERT_TRUE(waitUntil([&] { return browser.state() == QProcess::NotRunning; }, 60000));
    EXPECT_TRUE(QFileInfo(picture).size() > 0);

    // The browser's own icon request gets the error text and changes nothing: a page request from
    // the browser moves the display by one page only.
    const auto icon = display.curl("/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.body, "Error: Unrecognised VYR HTML Request<hr>");
    browser.start(
        "chromium",
        common + QStringList {"--dump-dom", QStringLiteral("http://127.0.0.1:%1/?page=next").arg(display.httpPort)});
    ASSERT_TRUE(waitUntil([&] { return browser.state() == QProcess::NotRunning; }, 60000));
    EXPECT_TRUE(QString::fromUtf8(browser.readAllStandardOutput()).contains("Next page"));
    const auto currentPage = [&] {
        QSettings ini(display.sysroot.path("/opt/VYR/config.ini"), QSettings::IniFormat);
        return ini.value("Current Page").toInt();
    };
    EXPECT_TRUE(waitUntil([&] { return currentPage() >= 1; }, 60000));
    // Every request the browser made has been handled, and its page saved, once a later one is answered.
    EXPECT_EQ(display.curl("/?version=1").body, "1.21");
    EXPECT_EQ(currentPage(), 1);
    EXPECT_TRUE(display.running());
    EXPECT_TRUE(QDir(home).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << "the browser wrote into its home: "
        << QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
}

TEST(WebDisplay, PagesRuntimeAndTheCanLog)
{
    DisplayProcess display;
    ASSERT_TRUE(display.start()) << display.output().toStdString();
    auto currentPage = [&] {
        QSettings ini(display.sysroot.path("/opt/VYR/config.ini"), QSettings::IniFormat);
        return ini.value("Current Page", -1).toInt();
    };
    EXPECT_EQ(display.curl("/?page=next").body, "Next page");
    EXPECT_TRUE(waitUntil([&] { return currentPage() == 1; }, 60000));
    EXPECT_EQ(display.curl("/?page=prev").body, "Prev page");
    EXPECT_TRUE(waitUntil([&] { return currentPage() == 0; }, 60000));

    display.sysroot.writeFile("/opt/VYR/runtime", "4242");
    EXPECT_EQ(display.curl("/?resetdevice=runtime").body, "");
    EXPECT_TRUE(waitUntil([&] { return display.sysroot.readFile("/opt/VYR/runtime") == "0"; }, 60000));

    const QString log = display.sysroot.path("/opt/VYR/www/logs/canbusdiag.log");
    EXPECT_EQ(display.curl("/?logcanbusdata=start").body, "Opened CANbus Log");
    const qint64 header = QFileInfo(log).size();
    ASSERT_TRUE(display.playFrames(peerFrames()));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(log).size() > header; }, 60000));
    EXPECT_EQ(display.curl("/?logcanbusdata=stop").body, "Log Closed");
    const qint64 closed = QFileInfo(log).size();
    // Frames with the log closed leave it as it is: once the last of them, a new wind speed, shows
    // in the readouts, every frame before it has been handled.
    ASSERT_TRUE(display.playFrames(peerFrames() << QStringLiteral("(9.000000) can0 09FD0223#005802AE1EFAFFFF")));
    EXPECT_TRUE(waitUntil([&] { return display.curl("/?fieldid=79").body.contains("79=   6.0"); }, 60000))
        << display.curl("/?fieldid=79").body.constData();
    EXPECT_EQ(QFileInfo(log).size(), closed);
}

TEST(WebDisplay, AcceptedFirmwareIsHandedOverAndTheDisplayQuits)
{
    DisplayProcess display;
    const QByteArray archive("PK\x03\x04 archive");
    display.sysroot.writeFile("/opt/VYR/www/uploads/a.zip", archive);
    ASSERT_TRUE(display.start()) << display.output().toStdString();
    const auto reply = display.curl("/?firmware=a.zip");
    EXPECT_EQ(reply.body, "Firmware file found. Display will reset to perform installation.");
    EXPECT_EQ(display.sysroot.readFile("/opt/VYR/uploads/VYR.zip"), archive);
    // It quits by itself, after the reply.
    ASSERT_TRUE(display.waitForExit(60000));
    EXPECT_EQ(display.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(display.exitCode(), 0);
}

TEST(WebDisplay, FactoryResetBringsBackTheDefaultsAndQuits)
{
    DisplayProcess display;
    ASSERT_TRUE(display.start()) << display.output().toStdString();
    EXPECT_EQ(display.curl("/?page=2").body, "Set display to page number: 2");
    EXPECT_EQ(display.curl("/?lighting=2").body, "Lighting set to level: 2");
    auto activePage = [&] {
        return QJsonDocument::fromJson(display.sysroot.readFile("/opt/VYR/config.json"))
            .object()
            .value("activepage")
            .toInt();
    };
    EXPECT_TRUE(waitUntil([&] { return activePage() == 2; }, 60000));

    EXPECT_EQ(display.curl("/?reset=1").body, "Factory reset successful.");
    ASSERT_TRUE(display.waitForExit(60000));
    EXPECT_EQ(display.exitCode(), 0);
    EXPECT_EQ(activePage(), 0);
    QSettings ini(display.sysroot.path("/opt/VYR/config.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Current Page").toInt(), 0);
    EXPECT_EQ(ini.value("Lighting Level").toInt(), 0);
}

} // namespace
