// The suite's port picker and the tools' (tools/lib/display.sh): a pick is claimed among processes,
// so tests side by side never pick one port in the seconds before either binds it.
#include "EventLoop.h"
#include "FreePort.h"

#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// Whether a program of another language, in another process, finds the port's claim taken.
bool claimedElsewhere(int port)
{
    const int code = QProcess::execute(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import socket, sys\ns = socket.socket(socket.AF_UNIX)\n"
                        "try:\n    s.bind(b'\\0vyr-port-%1')\nexcept OSError:\n    sys.exit(1)\n")
             .arg(port)});
    EXPECT_GE(code, 0) << "python3 did not run";
    return code == 1;
}

} // namespace

TEST(FreePort, APickStaysClaimedWhileItsPickerNeedsIt)
{
    // This process's pick, for the rest of its life: never picked again, here or by the tools.
    const int mine = freePort();
    EXPECT_TRUE(claimedElsewhere(mine));
    EXPECT_FALSE(FreePortDetail::claim(mine));

    // The tools' pick, held while the caller runs until something listens on the port.
    QProcess caller;
    caller.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                          QStringLiteral(". '%1/tools/lib/display.sh' && free_port && sleep 120")
                                              .arg(QStringLiteral(VYR_SOURCE_DIR))});
    ASSERT_TRUE(caller.waitForReadyRead(30000)) << caller.readAllStandardError().constData();
    const int theirs = caller.readLine().trimmed().toInt();
    ASSERT_GT(theirs, 0);
    EXPECT_NE(theirs, mine);
    EXPECT_FALSE(FreePortDetail::claim(theirs)) << "the tools' pick was not claimed";

    QTcpServer bound;
    ASSERT_TRUE(bound.listen(QHostAddress::LocalHost, quint16(theirs)));
    EXPECT_TRUE(waitUntil([&] { return !claimedElsewhere(theirs); }, 30000))
        << "the claim outlived the port's binding";
    caller.kill();
    caller.waitForFinished(30000);
}
