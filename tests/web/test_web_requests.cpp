// From the bytes of a request to the handlers that answer it: query extraction, percent-decoding,
// pairs and dispatch in key order.
#include "NamedCase.h"
#include "WebFixture.h"
#include "WebSocket.h"

#include <gtest/gtest.h>

namespace {

// The request is the raw text as read from the socket; the query is what should be cut out of it.
struct QueryCase : NamedCase<QueryCase>
{
    QString request;
    QString query;
};

class QueryExtraction : public ::testing::TestWithParam<QueryCase>
{
};

TEST_P(QueryExtraction, TakesTheTextAfterTheFirstQuestionMarkUpToASpace)
{
    EXPECT_EQ(WebSocket::GetHTTPQuery(GetParam().request), GetParam().query);
}

// Only a space ends the query, not a line end: without a version it runs on to the space after
// "Host:". Later question marks stay part of it, and a request cut off in mid-word gives what
// there is so far. Text without a question mark gives an empty query.
INSTANTIATE_TEST_SUITE_P(
    Requests, QueryExtraction,
    ::testing::Values(QueryCase {"GetWithHeaders", "GET /?page=next HTTP/1.1\r\nHost: x\r\n\r\n", "page=next"},
                      QueryCase {"NoQuestionMark", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ""},
                      QueryCase {"LaterQuestionMarksBelong", "GET /x?a=1?b=2 HTTP/1.0\r\n\r\n", "a=1?b=2"},
                      QueryCase {"PostLikeGet", "POST /?page=next HTTP/1.1\r\nHost: x\r\n\r\nbody", "page=next"},
                      QueryCase {"NoVersionRunsOverLineEnds", "GET /?page=next\r\nHost: x\r\n\r\n",
                                 "page=next\r\nHost:"},
                      QueryCase {"FirstSegmentOnly", "GET /?pa", "pa"},
                      QueryCase {"SpacesBeforeQuestionMarkPassedOver", "  G E T ?a=1 b", "a=1"},
                      QueryCase {"Empty", "", ""}, QueryCase {"QuestionMarkLast", "GET /?", ""}),
    QueryCase::testName);

TEST(HttpStatus, FollowsItsTable)
{
    // 199 and 206 lie just outside the codes that give OK, 200 and 205 just inside. A code that
    // has no text of its own, be it 500, 0 or negative, falls back to Bad Request.
    const std::pair<int, const char *> cases[] = {
        {200, "OK"},          {203, "OK"},           {205, "OK"},           {206, "Bad Request"},
        {199, "Bad Request"}, {401, "Unauthorized"}, {404, "Not Found"},    {418, "I'm a teapot"},
        {500, "Bad Request"}, {0, "Bad Request"},    {-1, "Bad Request"},
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(WebSocket::GetHTTPStatus(code), QString::fromUtf8(text)) << code;
}

struct ParseCase : NamedCase<ParseCase>
{
    QString query;
    QMap<QString, QString> pairs;
};

class QueryParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(QueryParsing, DecodesWholeThenSplitsIntoPairs)
{
    EXPECT_EQ(WebRequestHandler::ParseQuery(GetParam().query), GetParam().pairs);
}

// U+FFFD, which the UTF-8 decoder puts in place of bytes it cannot read.
const QString kReplacement = QString(QChar::ReplacementCharacter);

// The query is percent-decoded before it is split, so %26 and %3D separate pairs like & and = do.
// A key is the run of accepted characters right before the first equals sign: a-b=1 gives b, and a
// letter outside ASCII cuts the key short or leaves none. A percent sign without two hex digits
// stays as it is, so %%41 becomes %A.
INSTANTIATE_TEST_SUITE_P(
    Queries, QueryParsing,
    ::testing::Values(
        ParseCase{"Simple", "page=next&lighting=2", {{"page", "next"}, {"lighting", "2"}}},
        ParseCase{"KeysLowerCasedValuesKept", "PAGE=Next", {{"page", "Next"}}},
        ParseCase{"LastDuplicateWins", "page=1&page=2", {{"page", "2"}}},
        ParseCase{"EncodedSeparatorsSplit", "version=1%26page%3Dnext", {{"version", "1"}, {"page", "next"}}},
        ParseCase{"ValueKeepsEquals", "reload=a=b", {{"reload", "a=b"}}},
        ParseCase{"EmptyValueCounts", "a=", {{"a", ""}}},
        ParseCase{"KeyWithoutEqualsDropped", "page", {}},
        ParseCase{"NoKeyBeforeEquals", "=1", {}},
        ParseCase{"KeyEndsRightBeforeEquals", "a-b=1", {{"b", "1"}}},
        ParseCase{"PlusStaysPlus", "a+b=c+d", {{"a+b", "c+d"}}},
        ParseCase{"LonePercent", "a=%", {{"a", "%"}}},
        ParseCase{"PercentWithoutHexDigits", "a=%zz", {{"a", "%zz"}}},
        ParseCase{"PercentBeforeEncodedByte", "a=%%41", {{"a", "%A"}}},
        ParseCase{"PercentInKey", "%%41=1", {{"%a", "1"}}},
        ParseCase{"NulByte", "a=%00", {{"a", QString(QChar(0))}}},
        ParseCase{"TruncatedUtf8", "a=%C3%28", {{"a", kReplacement + "("}}},
        ParseCase{"InvalidByte", "a=%FF", {{"a", kReplacement}}},
        ParseCase{"EncodedUtf8", "a=%C2%B0C", {{"a", QString::fromUtf8("\xC2\xB0""C")}}},
        ParseCase{"NonAsciiKeyDropped", QString::fromUtf8("\xC3\xA9=1"), {}},
        ParseCase{"NonAsciiKeyTail", QString::fromUtf8("x\xC3\xA9y=1"), {{"y", "1"}}},
        ParseCase{"UnderscoreAndDigits", "a_1=x", {{"a_1", "x"}}}),
    ParseCase::testName);

TEST(QueryParsing, TenThousandPairs)
{
    QStringList parts;
    for (int i = 0; i < 10000; ++i)
        parts << QStringLiteral("k%1=%1").arg(i);
    const auto parsed = WebRequestHandler::ParseQuery(parts.join('&'));
    // The keys are all different, so a smaller size would mean lost pairs.
    EXPECT_EQ(parsed.size(), 10000);
    EXPECT_EQ(parsed.value("k9999"), "9999");
}

class WebDispatch : public WebFixture
{
};

TEST_F(WebDispatch, UnrecognisedRequestsListTheirPairs)
{
    // Keys are listed in lower case and sorted, so Foo comes after bar.
    EXPECT_EQ(answer("Foo=1&bar=x"), "Error: Unrecognised VYR HTML Request<hr><br>bar=x<br>foo=1");
    // 17 is the length of the status line with its two line ends. The query is sent a second time
    // for its size; both requests give the same result, so it does not matter which argument is
    // evaluated first.
    EXPECT_EQ(lastResult, 17 + int(answer("Foo=1&bar=x").size()));
    EXPECT_TRUE(log.contains("Unrecognised VYR HTML Request!"));

    EXPECT_EQ(answer(""), "Error: Unrecognised VYR HTML Request<hr>");
    EXPECT_EQ(answer("page"), "Error: Unrecognised VYR HTML Request<hr>");
    EXPECT_EQ(answer("=1"), "Error: Unrecognised VYR HTML Request<hr>");
    EXPECT_EQ(answer("a="), "Error: Unrecognised VYR HTML Request<hr><br>a=");
    EXPECT_EQ(answer("Foo%3D1"), "Error: Unrecognised VYR HTML Request<hr><br>foo=1");
    EXPECT_EQ(answer("a=%C3%28"), "Error: Unrecognised VYR HTML Request<hr><br>a=" + kReplacement + "(");
}

TEST_F(WebDispatch, KnownKeysRunInKeyOrderAndUnknownOnesArePassedOver)
{
    EXPECT_EQ(answer("version=1"), "1.21");
    EXPECT_EQ(lastResult, 17 + 4);
    EXPECT_EQ(answer("VERSION=x&nosuchkey=1"), "1.21");
    // bearingmode sorts before version, so its text comes first although it was sent last.
    EXPECT_EQ(answer("version=1&bearingmode=magnetic"), "Bearing mode set to magnetic.1.21");
    // Decoding gives two version pairs; the second replaces the first, and the version is answered
    // once.
    EXPECT_EQ(answer("version=1%26version%3D2"), "1.21");
}

TEST_F(WebDispatch, FieldReadoutRunsAlone)
{
    // The reply alone would not show a page step, so the signal is counted as well.
    QSignalSpy page(handler.get(), &WebRequestHandler::WRH_ChangeToAdjacentPage);
    EXPECT_EQ(answer("fieldid=73&page=next&version=1"), "73= OFF\r\n");
    EXPECT_EQ(page.count(), 0);
    // Never the error text, even when it appends nothing.
    EXPECT_EQ(answer("fieldid="), "");
    // Just the status line was sent: an empty readout counts as answered.
    EXPECT_EQ(lastResult, 17);
}

TEST_F(WebDispatch, BadInputIsAnsweredAndTheNextRequestToo)
{
    // Covers broken escapes, bytes that are not UTF-8, missing or cut keys, and a query of 4 *
    // 2^20 = 4,194,304 characters without an equals sign.
    const QString queries[] = {"%",
                               "%zz",
                               "%%41",
                               "%00",
                               "%C3%28",
                               "%FF",
                               "=1",
                               "a-b=1",
                               QString::fromUtf8("\xC3\xA9=1"),
                               QString(4 << 20, QLatin1Char('a'))};
    for (const QString &query : queries) {
        // Only the start is compared, because the pairs listed after it differ: =1 leaves none,
        // a-b=1 leaves b=1.
        EXPECT_TRUE(answer(query).startsWith("Error: Unrecognised VYR HTML Request<hr>"))
            << query.left(20).toStdString();
        // Asked after each bad query, so a handler left in a bad state is noticed at the query
        // that caused it.
        EXPECT_EQ(answer("version=1"), "1.21");
    }
}

} // namespace
