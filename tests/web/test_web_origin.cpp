// Requests marked by a browser as coming from a page of another site: commands are refused,
// readouts answered; requests without the marks, from the board's own pages on any port, curl and
// scripts are answered as always. A Host that does not name the board (a page that rebinds its
// own name to the board's address) counts as another site. Over loopback sockets with the real
// server and handler.
#include "EventLoop.h"
#include "NamedCase.h"
#include "WebClient.h"
#include "WebFixture.h"
#include "WebSocket.h"

#include <QHostInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using WebClient::exchange;

// Refusals go out under this same 200 status, so only the text after it tells a refusal from an
// answer.
const QByteArray kStatus = "HTTP/1.0 200 OK\n\n";
const QByteArray kRefused = "Refused: the display takes no changes from a page of another site.";
// An upper bound on a wait, not a pause: waiting stops as soon as the condition holds. Tests that
// must show the server did not sit out its own header wait set that wait to ten times this value.
constexpr int kDeadlineMs = 30000;

// Puts a real WebSocket server on a free port in front of the base fixture's handler and records
// what a request set off: page steps through the handler's signal, refusals through the log. Both
// are checked beside the reply, since a refusal text alone would not show that the page stayed
// where it was.
class BrowserMarks : public WebFixture
{
protected:
    // The base comes first because it provides the handler, and the signal is connected before the
    // server starts so that no step is missed.
    void SetUp() override
    {
        WebFixture::SetUp();
        QObject::connect(handler.get(), &WebRequestHandler::WRH_ChangeToAdjacentPage,
                         [this](bool next) { pageSteps << (next ? "next" : "prev"); });
        port = freePort();
        server = std::make_unique<WebSocket>(handler.get(), port);
        ASSERT_TRUE(server->Start());
    }

    // The server was given a bare pointer to the handler, so it goes before the base fixture is
    // taken down.
    void TearDown() override
    {
        server.reset();
        WebFixture::TearDown();
    }

    bool refusalLogged() const
    {
        return log.contains("WebSocket: Refused a change requested by a page of another site");
    }

    quint16 port = 0;
    std::unique_ptr<WebSocket> server;
    // One word per signal, in order: a command run twice shows as two entries, and a turn the
    // wrong way as "prev".
    QStringList pageSteps;
};

// An aggregate: the first initialiser of a row, its name, goes to the NamedCase base and the rest
// fill the members in the order declared here, so reordering the members breaks the tables below.
struct MarkCase : NamedCase<MarkCase>
{
    QByteArray query;
    QByteArray headers; // lines after the request line, each ended by CR LF; {board} and {BOARD}
                        // stand for the board's host name, as it is and in capitals
    QByteArray reply;   // after the status line
    bool changes;       // whether the page was stepped
};

class MarkTable : public BrowserMarks, public ::testing::WithParamInterface<MarkCase>
{
};

TEST_P(MarkTable, CommandsFromAnotherSiteAreRefusedAndReadoutsAnswered)
{
    const MarkCase &c = GetParam();
    const QByteArray board = QHostInfo::localHostName().toUtf8();
    // With an empty name the {board} marks would vanish from the headers, and the rows that use
    // them would test something else.
    ASSERT_FALSE(board.isEmpty());
    // The row is const and replace() edits in place, hence the copy. The match is case-sensitive,
    // so the first call leaves {BOARD} alone: on a host called vyr, {BOARD}:8080 becomes VYR:8080.
    const QByteArray headers = QByteArray(c.headers).replace("{board}", board).replace("{BOARD}", board.toUpper());
    // The last CR LF is the empty line that ends the headers. In a row whose headers already hold
    // an empty line they end there, and a mark after it is not a header any more.
    const auto result = exchange(port, "GET /?" + c.query + " HTTP/1.1\r\n" + headers + "\r\n", kDeadlineMs);
    EXPECT_EQ(result.received, kStatus + c.reply);
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(pageSteps, c.changes ? QStringList{"next"} : QStringList{});
    // Checked both ways: a refusal must leave its line in the log, and an answered or unrecognised
    // request must not.
    EXPECT_EQ(refusalLogged(), c.reply == kRefused) << log.messages().join('\n').toStdString();
}

// A numeric address, although the client connects over loopback: the Host need not match the
// address the connection was made to.
const QByteArray kBoard = "Host: 192.168.1.20:8080\r\n";

// Origin and Host are compared without their ports, so a board page on port 80 may command port
// 8080, while an Origin that is null or has no Host to compare with is refused. One command is
// enough to refuse the whole request: page=next&version=1 gives no version either. With fieldid
// the page command beside it is not run at all, so the readout is answered, without a step and
// without a refusal.
INSTANTIATE_TEST_SUITE_P(
    Requests, MarkTable,
    ::testing::Values(
        MarkCase {"NoHeaders", "page=next", "", "Next page", true},
        MarkCase {"Curl", "page=next", kBoard + "User-Agent: curl/7.88.1\r\nAccept: */*\r\n", "Next page", true},
        MarkCase {"BoardPageOnAnotherPort", "page=next",
                  kBoard + "Origin: http://192.168.1.20\r\nSec-Fetch-Site: same-site\r\n", "Next page", true},
        MarkCase {"BoardPageOnItsOwnPort", "page=next",
                  kBoard + "Origin: http://192.168.1.20:8080\r\nSec-Fetch-Site: same-origin\r\n", "Next page", true},
        MarkCase {"AddressTypedByTheUser", "page=next", kBoard + "Sec-Fetch-Site: none\r\n", "Next page", true},
        MarkCase {"HostNamesInAnyCase", "page=next", "Host: {BOARD}:8080\r\nOrigin: http://{board}:3000\r\n",
                  "Next page", true},
        MarkCase {"BoardByIPv6", "page=next", "Host: [fe80::1]:8080\r\nOrigin: http://[fe80::1]\r\n", "Next page",
                  true},
        MarkCase {"ImageOnAnotherSite", "page=next", kBoard + "Sec-Fetch-Site: cross-site\r\n", kRefused, false},
        MarkCase {"FormOnAnotherSite", "page=next",
                  kBoard + "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n", kRefused, false},
        MarkCase {"OriginHostDiffersWithoutFetchMarks", "page=next", kBoard + "Origin: http://192.168.1.21:8080\r\n",
                  kRefused, false},
        MarkCase {"SameSiteButAnotherHost", "page=next",
                  "Host: vyr.boat.lan:8080\r\nOrigin: http://chart.boat.lan\r\nSec-Fetch-Site: same-site\r\n", kRefused,
                  false},
        MarkCase {"OriginNull", "page=next", kBoard + "Origin: null\r\n", kRefused, false},
        MarkCase {"OriginWithoutHost", "page=next", "Origin: http://192.168.1.20\r\n", kRefused, false},
        MarkCase {"HeaderNamesInAnyCase", "page=next", kBoard + "sec-fetch-site: Cross-Site\r\n", kRefused, false},
        MarkCase {"CommandBesideAReadout", "page=next&version=1", kBoard + "Sec-Fetch-Site: cross-site\r\n", kRefused,
                  false},
        MarkCase {"ReadoutFromAnotherSite", "version=1", kBoard + "Sec-Fetch-Site: cross-site\r\n", "1.21", false},
        MarkCase {"FieldReadoutRunsAlone", "fieldid=uptime&page=next",
                  kBoard + "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n", "uptime= 00:00:00\r\n",
                  false},
        MarkCase {"UnrecognisedFromAnotherSite", "foo=1", kBoard + "Sec-Fetch-Site: cross-site\r\n",
                  "Error: Unrecognised VYR HTML Request<hr><br>foo=1", false},
        MarkCase {"MarksAfterTheHeadersDoNotCount", "page=next", kBoard + "\r\nSec-Fetch-Site: cross-site\r\n",
                  "Next page", true}),
    MarkCase::testName);

// Commands are taken only when the Host names the board itself, whatever Origin comes with it.
INSTANTIATE_TEST_SUITE_P(
    Hosts, MarkTable,
    ::testing::Values(
        MarkCase {"NoHostFromAnOldTool", "page=next", "User-Agent: Wget/1.21\r\n", "Next page", true},
        MarkCase {"IPv4", "page=next", "Host: 192.168.1.20\r\n", "Next page", true},
        MarkCase {"IPv4WithPort", "page=next", "Host: 192.168.1.20:8080\r\n", "Next page", true},
        MarkCase {"IPv4WithOrigin", "page=next", "Host: 10.0.0.7:8080\r\nOrigin: http://10.0.0.7:8080\r\n", "Next page",
                  true},
        MarkCase {"IPv6", "page=next", "Host: [fe80::1]\r\n", "Next page", true},
        MarkCase {"IPv6WithPort", "page=next", "Host: [2001:db8::20]:8080\r\n", "Next page", true},
        MarkCase {"IPv6WithOrigin", "page=next", "Host: [::1]:8080\r\nOrigin: http://[::1]:8080\r\n", "Next page",
                  true},
        MarkCase {"Localhost", "page=next", "Host: localhost\r\n", "Next page", true},
        MarkCase {"LocalhostInCapitalsWithPort", "page=next", "Host: LOCALHOST:8080\r\n", "Next page", true},
        MarkCase {"LocalhostWithOrigin", "page=next", "Host: localhost:8080\r\nOrigin: http://localhost:3000\r\n",
                  "Next page", true},
        MarkCase {"BoardName", "page=next", "Host: {board}\r\n", "Next page", true},
        MarkCase {"BoardNameWithPortAndOrigin", "page=next", "Host: {board}:8080\r\nOrigin: http://{board}:8080\r\n",
                  "Next page", true},
        MarkCase {"BoardLocalName", "page=next", "Host: {board}.local:8080\r\n", "Next page", true},
        MarkCase {"OtherName", "page=next", "Host: rebind.example\r\n", kRefused, false},
        MarkCase {"OtherNameWithPort", "page=next", "Host: rebind.example:8080\r\n", kRefused, false},
        MarkCase {"OtherNameWithMatchingOrigin", "page=next",
                  "Host: rebind.example:8080\r\nOrigin: http://rebind.example:8080\r\nSec-Fetch-Site: same-origin\r\n",
                  kRefused, false},
        MarkCase {"OtherNameWithAnAddressFirst", "page=next", "Host: 192.168.1.20.rebind.example\r\n", kRefused, false},
        MarkCase {"OtherNameWithLocalhostFirst", "page=next", "Host: localhost.rebind.example\r\n", kRefused, false},
        MarkCase {"OtherNameWithTheBoardNameFirst", "page=next", "Host: {board}.rebind.example\r\n", kRefused, false},
        MarkCase {"PortThatIsNoNumber", "page=next", "Host: localhost:rebind\r\n", kRefused, false},
        MarkCase {"SecondHostNamesAnother", "page=next", "Host: 192.168.1.20\r\nHost: rebind.example\r\n", kRefused,
                  false},
        MarkCase {"ReadoutForAnotherName", "version=1", "Host: rebind.example\r\nOrigin: http://rebind.example\r\n",
                  "1.21", false}),
    MarkCase::testName);

// The rest of a request arrives after the server has read its first part.
QByteArray inTwoParts(quint16 port, const QByteArray &first, const QByteArray &rest, const WebSocket &server)
{
    // Returns the whole reply, or a short text that no expected reply equals, so a timeout shows
    // up in the caller's comparison.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    client.write(first);
    // Once the server counts a connection waiting for headers, it has read the first part by
    // itself. Without this wait both parts could arrive in one read and the test would prove
    // nothing about segments.
    if (!waitUntil([&] { return server.waitingForHeaders() == 1; }, kDeadlineMs))
        return "never waited";
    client.write(rest);
    QByteArray received;
    // The server closing the connection marks the end of the reply, which may come in several
    // pieces.
    const bool closed = waitUntil([&] {
        received += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    }, kDeadlineMs);
    // Picks up what may still lie in the buffer after the close.
    return closed ? received + client.readAll() : "never closed";
}

TEST_F(BrowserMarks, MarksInALaterSegmentAreWaitedFor)
{
    // Long enough that an answer within the deadline came from the end of the headers.
    server->headerWaitMs = 10 * kDeadlineMs;
    // The first part alone is a command that would be allowed; the mark that forbids it comes only
    // with the second.
    EXPECT_EQ(inTwoParts(port, "GET /?page=next HTTP/1.1\r\n" + kBoard, "Sec-Fetch-Site: cross-site\r\n\r\n", *server),
              kStatus + kRefused);
    EXPECT_TRUE(pageSteps.isEmpty());
    // Here the split falls inside the request line, before any line end, and the unknown key x is
    // passed over. The list below spans both requests, so its single entry belongs to this one.
    EXPECT_EQ(
        inTwoParts(port, "GET /?page=next&x=" + QByteArray(2000, 'a'), " HTTP/1.1\r\n" + kBoard + "\r\n", *server),
        kStatus + "Next page");
    EXPECT_EQ(pageSteps, QStringList{"next"});
}

TEST_F(BrowserMarks, AClientThatStopsShortIsAnsweredAfterTheWait)
{
    server->headerWaitMs = 100;
    // The line names a version, so headers are expected, but the empty line that ends them does
    // not come. After 100 ms the request is judged by what has arrived: no marks, so the command
    // runs.
    const auto result = exchange(port, "GET /?page=next HTTP/1.0\r\n", kDeadlineMs);
    EXPECT_EQ(result.received, kStatus + "Next page");
    EXPECT_EQ(pageSteps, QStringList{"next"});
    // A script's request line without a version has no headers to wait for.
    server->headerWaitMs = 10 * kDeadlineMs;
    // An answer inside the 30 second deadline, with the header wait at 300 seconds, shows that the
    // server did not wait.
    EXPECT_EQ(exchange(port, "GET /?page=next \n", kDeadlineMs).received, kStatus + "Next page");
}

TEST_F(BrowserMarks, HeadersPushedPastTheSizeLimitLeaveCommandsRefused)
{
    server->headerWaitMs = 10 * kDeadlineMs;
    // Small enough that the client's one write is read whole, so the reply is not lost to a reset.
    server->maxRequestBytes = 4096;
    // 18 + 5000 = 5018 bytes, past the limit of 4096 and without a line end. The server cannot
    // tell which marks would have followed, so the command is refused instead of being run as one
    // without marks.
    const QByteArray address = "GET /?page=next&x=" + QByteArray(5000, 'a');
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    client.write(address);
    QByteArray received;
    ASSERT_TRUE(waitUntil([&] {
        received += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    }, kDeadlineMs));
    received += client.readAll();
    EXPECT_EQ(received, kStatus + kRefused);
    EXPECT_TRUE(pageSteps.isEmpty());
    EXPECT_TRUE(refusalLogged());
}

} // namespace
