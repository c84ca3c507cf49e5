// The built display answering on its control port: curl, raw sockets, and idle connections that
// would use up its descriptors.
#include "DisplayProcess.h"

#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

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
        "import time; time.sleep(2)\n"
        "sys.stdout.buffer.write(ask(b'page=next') + b'|' + ask(b'version=1'))\n"
        "t.join()\n"),
                                            120000);
    EXPECT_EQ(out, "HTTP/1.0 200 OK\n\nNext page|HTTP/1.0 200 OK\n\n1.21") << display.output().toStdString();
    // Waiting clients cost the display nothing: it does not spin on a listener it cannot serve.
    const qint64 cpu = display.cpuMs() - cpuBefore;
    EXPECT_LT(cpu, wall.elapsed() / 4) << cpu << " ms of " << wall.elapsed();

    QSettings ini(display.sysroot.path("/opt/VYR/config.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Current Page").toInt(), 1);
    EXPECT_TRUE(display.running());
}

} // namespace
