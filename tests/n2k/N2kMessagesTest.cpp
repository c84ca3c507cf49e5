// Field layouts against canboat: each fixture case is a message canboatjs encoded from known field values.
#include "N2kMessages.h"
#include "N2kTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <functional>
#include <map>

// Declared here by hand, not through a header, so a changed parameter list in the defining file
// shows up only when linking.
std::vector<QJsonObject> peerDecode(const std::vector<CanFrame>& frames); // N2kPeerTest.cpp
QString testSourceDir();                                                   // N2kPeerTest.cpp

namespace {

// An ordinary value that compares equal to itself, unlike a NaN, so the checks below can use == on
// it.
constexpr double NA = N2kDoubleNA;

struct Capture : tNMEA2000::tMsgHandler
{
    using tMsgHandler::tMsgHandler;
    // Holds copies, so the messages can be examined after the handler call has returned.
    std::vector<tN2kMsg> msgs;
    void HandleMsg(const tN2kMsg& m) override { msgs.push_back(m); }
};

// One case from the candump file: its name and expected payload in hex from the header line, and
// the message the node reassembled from its frames.
struct Fixture
{
    std::string name;
    std::string payload;
    tN2kMsg msg;
};

// Feeds the fixture's frames through a node, so fast packets are reassembled on the way.
std::map<std::string, Fixture> loadCases()
{
    std::map<std::string, Fixture> out;
    QFile file(testSourceDir() + "/tests/n2k/fixtures/standard-pgns.candump");
    // A missing file yields an empty map. FixturesAreComplete then fails on the count, and lookups
    // with at() throw.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    TestMillis clock;
    TestNode node;
    // A listen-only node needs no address claim, so opening it and letting the start delay pass is
    // enough to receive.
    node.SetMode(N2km_ListenOnly, 66);
    node.Open();
    clock.advance(tNMEA2000::StartDelayMs);
    node.ParseMessages();
    // Has to be attached before parseAll below, or the messages would be delivered to nobody.
    Capture cap(0, &node);
    // The source address is the only link between a header line and its message, so each case in
    // the file needs a source of its own. With two cases on one source, the later header would
    // name both messages.
    std::map<int, Fixture> bySource;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const std::string line = raw.trimmed().toStdString();
        // rfind with position 0 tests for a prefix; the prefix is 7 characters long, hence
        // substr(7). The PGN on the line is read just to step over it.
        if (line.rfind("# case ", 0) == 0) {
            std::istringstream in(line.substr(7));
            Fixture f;
            unsigned long pgn;
            int src;
            in >> f.name >> pgn >> src >> f.payload;
            bySource[src] = f;
            continue;
        }
        CanFrame frame;
        // Lines that are not candump frames, such as blank ones, are skipped silently.
        if (parseCandump(line, frame))
            node.inject(frame);
    }
    // Parsing starts after the whole file is read, so all headers are already in bySource.
    node.parseAll();
    for (const tN2kMsg& m : cap.msgs) {
        // A message whose source has no header gets a blank Fixture here, and that extra entry
        // would upset the expected count of cases.
        Fixture f = bySource[m.Source];
        f.msg = m;
        out[f.name] = f;
    }
    return out;
}

const std::map<std::string, Fixture>& cases()
{
    // Loaded once, on first use, so any test can run alone or in any order and all share the same
    // messages.
    static const std::map<std::string, Fixture> c = loadCases();
    return c;
}

// Every parser, with throwaway outputs: used to show each one accepts only its own PGN.
std::vector<std::pair<unsigned long, std::function<bool(const tN2kMsg&)>>> allParsers()
{
    // Static, so the lambdas can use them without a capture and they outlive this call. The
    // parsers overwrite each other's results here; only the returned bool means anything.
    static double d[14];
    static unsigned char b[8];
    static uint16_t w[2];
    static uint32_t u[3];
    static int8_t s;
    return {
        {126992, [](const tN2kMsg &m) { return ParseN2kPGN126992(m, w[0], d[0]); }},
        {127233,
         [](const tN2kMsg &m) {
             return ParseN2kPGN127233(m, b[0], u[0], b[1], d[0], b[2], w[0], d[1], d[2], d[3], b[3], d[4], d[5], u[1],
                                      b[4]);
         }},
        {127245, [](const tN2kMsg &m) { return ParseN2kPGN127245(m, d[0]); }},
        {127250, [](const tN2kMsg &m) { return ParseN2kPGN127250(m, d[0], d[1], d[2], b[0]); }},
        {127257, [](const tN2kMsg &m) { return ParseN2kPGN127257(m, d[0], d[1]); }},
        {127258, [](const tN2kMsg &m) { return ParseN2kPGN127258(m, d[0]); }},
        {127488, [](const tN2kMsg &m) { return ParseN2kPGN127488(m, b[0], d[0]); }},
        {127489,
         [](const tN2kMsg &m) {
             return ParseN2kPGN127489(m, b[0], d[0], d[1], d[2], d[3], d[4], d[5], d[6], w[0], s);
         }},
        {127493, [](const tN2kMsg &m) { return ParseN2kPGN127493(m, b[0], b[1], d[0], d[1], b[2]); }},
        {127508, [](const tN2kMsg &m) { return ParseN2kPGN127508(m, d[0]); }},
        {128259, [](const tN2kMsg &m) { return ParseN2kPGN128259(m, d[0], b[0]); }},
        {128267, [](const tN2kMsg &m) { return ParseN2kPGN128267(m, d[0], d[1]); }},
        {128275, [](const tN2kMsg &m) { return ParseN2kPGN128275(m, u[0], u[1]); }},
        {129025, [](const tN2kMsg &m) { return ParseN2kPGN129025(m, d[0], d[1]); }},
        {129026, [](const tN2kMsg &m) { return ParseN2kPGN129026(m, b[0], d[0], d[1]); }},
        {129029, [](const tN2kMsg &m) { return ParseN2kPGN129029(m, w[0], d[0], d[1], d[2], b[0]); }},
        {129283, [](const tN2kMsg &m) { return ParseN2kPGN129283(m, b[0], d[0]); }},
        {129284, [](const tN2kMsg &m) { return ParseN2kPGN129284(m, d[0], b[0], b[1], d[1], d[2]); }},
        {129291, [](const tN2kMsg &m) { return ParseN2kPGN129291(m, b[0], d[0], d[1]); }},
        {130306, [](const tN2kMsg &m) { return ParseN2kPGN130306(m, d[0], d[1], b[0]); }},
        {130311, [](const tN2kMsg &m) { return ParseN2kPGN130311(m, b[0], d[0], d[1]); }},
        {130312, [](const tN2kMsg &m) { return ParseN2kPGN130312(m, b[0], b[1], d[0]); }},
        {130314, [](const tN2kMsg &m) { return ParseN2kPGN130314(m, b[0], d[0]); }},
        {130316, [](const tN2kMsg &m) { return ParseN2kPGN130316(m, b[0], d[0]); }},
    };
}

// Doubles: exact for "not available", else within a hair of the wire resolution.
#define EXPECT_VALUE(actual, expected)                 \
    do {                                               \
        if ((expected) == NA)                          \
            EXPECT_EQ(actual, NA);                     \
        else                                           \
            EXPECT_NEAR(actual, expected, 1e-6);       \
    } while (0)

} // namespace

TEST(StandardPgns, FixturesAreComplete)
{
    // 30 cases have a field check further down; the remaining one, "request", serves the builder
    // test.
    ASSERT_EQ(cases().size(), 31u) << "tests/n2k/fixtures/standard-pgns.candump";
    for (const auto& [name, f] : cases())
        EXPECT_EQ(hexOf(f.msg.Data, f.msg.DataLen), f.payload) << name;
}

TEST(StandardPgns, EachParserTakesOnlyItsOwnPgn)
{
    // Crosses all 31 cases with all 24 parsers. A parser must return true exactly when the PGN
    // matches, so "request", whose PGN has no parser in the table, has to be refused by each of
    // them.
    for (const auto& [name, f] : cases()) {
        for (const auto& [pgn, parse] : allParsers())
            EXPECT_EQ(parse(f.msg), pgn == f.msg.PGN) << name << " through the " << pgn << " parser";
    }
}

TEST(StandardPgns, FieldsMatchCanboat)
{
    // Keyed by the case names in the fixture file; a name that is missing there stops the test at
    // the lookup below.
    const std::map<std::string, std::function<void(const tN2kMsg &)>> checks = {
        {"time",
         [](const tN2kMsg &m) {
             uint16_t date;
             double t;
             ASSERT_TRUE(ParseN2kPGN126992(m, date, t));
             // Days since 1970-01-01: 20454 up to the start of 2026, then 31 + 28 + 13.
             EXPECT_EQ(date, 20526); // 2026-03-14
             // Seconds since midnight: 12 * 3600 + 34 * 60 + 56.5, or 12:34:56.5.
             EXPECT_VALUE(t, 45296.5);
         }},
        {"time-na",
         [](const tN2kMsg &m) {
             uint16_t date;
             double t;
             ASSERT_TRUE(ParseN2kPGN126992(m, date, t));
             // Integer outputs have no NA value of their own, so a missing date keeps the all-ones
             // pattern of its 16 bits.
             EXPECT_EQ(date, 65535);
             EXPECT_EQ(t, NA);
         }},
        {"mob",
         [](const tN2kMsg &m) {
             unsigned char sid, status, source, ref, battery;
             uint32_t id, mmsi;
             uint16_t date;
             double act, ptime, lat, lon, cog, sog;
             ASSERT_TRUE(ParseN2kPGN127233(m, sid, id, status, act, source, date, ptime, lat, lon, ref, cog, sog, mmsi,
                                           battery));
             EXPECT_EQ(sid, 5);
             EXPECT_EQ(id, 123456u);
             EXPECT_EQ(status, 1);
             EXPECT_VALUE(act, 43200.0);
             EXPECT_EQ(source, 0);
             EXPECT_EQ(date, 20526);
             // 11:59:30, half a minute before the activation time of 12:00:00. Different values
             // expose a parser that swaps the two time fields.
             EXPECT_VALUE(ptime, 43170.0);
             // South is negative, so this also covers the sign of the 32-bit latitude.
             EXPECT_VALUE(lat, -33.5);
             EXPECT_VALUE(lon, 151.25);
             EXPECT_EQ(ref, 0);
             EXPECT_VALUE(cog, 1.5);
             EXPECT_VALUE(sog, 2.5);
             EXPECT_EQ(mmsi, 235000001u);
             EXPECT_EQ(battery, 0);
         }},
        {"mob-na",
         [](const tN2kMsg &m) {
             unsigned char sid, status, source, ref, battery;
             uint32_t id, mmsi;
             uint16_t date;
             double act, ptime, lat, lon, cog, sog;
             ASSERT_TRUE(ParseN2kPGN127233(m, sid, id, status, act, source, date, ptime, lat, lon, ref, cog, sog, mmsi,
                                           battery));
             EXPECT_EQ(id, 0xFFFFFFFFu);
             EXPECT_EQ(status, 3);
             EXPECT_EQ(act, NA);
             EXPECT_EQ(date, 65535);
             EXPECT_EQ(ptime, NA);
             EXPECT_EQ(lat, NA);
             EXPECT_EQ(lon, NA);
             // The reference is a two-bit field, so all ones reads as 3.
             EXPECT_EQ(ref, 3);
             EXPECT_EQ(cog, NA);
             EXPECT_EQ(sog, NA);
             // Unlike the other identifiers, the MMSI here is a real 0 on the wire and not a
             // missing value.
             EXPECT_EQ(mmsi, 0u);
         }},
        {"rudder",
         [](const tN2kMsg &m) {
             double r;
             ASSERT_TRUE(ParseN2kPGN127245(m, r));
             // Angles travel in steps of 0.0001 rad, so this is -1234 in a signed 16-bit field.
             EXPECT_VALUE(r, -0.1234);
         }},
        {"heading",
         [](const tN2kMsg &m) {
             double h, dev, var;
             unsigned char ref;
             ASSERT_TRUE(ParseN2kPGN127250(m, h, dev, var, ref));
             EXPECT_VALUE(h, 1.2345);
             EXPECT_VALUE(dev, -0.01);
             EXPECT_VALUE(var, 0.05);
             EXPECT_EQ(ref, 1);
         }},
        {"heading-na",
         [](const tN2kMsg &m) {
             double h, dev, var;
             unsigned char ref;
             ASSERT_TRUE(ParseN2kPGN127250(m, h, dev, var, ref));
             // The heading itself is present; only deviation and variation are missing, so each
             // field must be judged separately.
             EXPECT_VALUE(h, 4.5);
             EXPECT_EQ(dev, NA);
             EXPECT_EQ(var, NA);
             EXPECT_EQ(ref, 3);
         }},
        {"attitude",
         [](const tN2kMsg &m) {
             double p, r;
             ASSERT_TRUE(ParseN2kPGN127257(m, p, r));
             EXPECT_VALUE(p, -0.05);
             EXPECT_VALUE(r, 0.2);
         }},
        {"magvar",
         [](const tN2kMsg &m) {
             double v;
             ASSERT_TRUE(ParseN2kPGN127258(m, v));
             EXPECT_VALUE(v, -0.0873);
         }},
        {"engine-rapid",
         [](const tN2kMsg &m) {
             unsigned char inst;
             double rpm;
             ASSERT_TRUE(ParseN2kPGN127488(m, inst, rpm));
             EXPECT_EQ(inst, 1);
             // Engine speed has a resolution of 0.25 rpm: the raw value is 4938.
             EXPECT_VALUE(rpm, 1234.5);
         }},
        {"engine-dynamic",
         [](const tN2kMsg &m) {
             unsigned char inst;
             double oilP, oilT, coolT, alt, hours, coolP, fuelP;
             uint16_t st;
             int8_t load;
             ASSERT_TRUE(ParseN2kPGN127489(m, inst, oilP, oilT, coolT, alt, hours, coolP, fuelP, st, load));
             EXPECT_EQ(inst, 0);
             EXPECT_VALUE(oilP, 350000.0);
             // The two temperatures use different steps. Oil is in 0.1 K, raw 3605, and coolant in
             // 0.01 K, raw 35315; mixing them up would be wrong by a factor of ten.
             EXPECT_VALUE(oilT, 360.5);
             EXPECT_VALUE(coolT, 353.15);
             EXPECT_VALUE(alt, -1.5);
             // Engine hours come back in seconds: 123 h * 3600.
             EXPECT_VALUE(hours, 442800.0);
             EXPECT_VALUE(coolP, 120000.0);
             // Fuel pressure counts in 1000 Pa, raw 300, while oil and coolant pressure count in
             // 100 Pa.
             EXPECT_VALUE(fuelP, 300000.0);
             EXPECT_EQ(st, 6);
             // The load is a signed byte in percent, so negative values must survive.
             EXPECT_EQ(load, -5);
         }},
        {"engine-dynamic-na",
         [](const tN2kMsg &m) {
             unsigned char inst;
             double oilP, oilT, coolT, alt, hours, coolP, fuelP;
             uint16_t st;
             int8_t load;
             ASSERT_TRUE(ParseN2kPGN127489(m, inst, oilP, oilT, coolT, alt, hours, coolP, fuelP, st, load));
             EXPECT_EQ(inst, 2);
             EXPECT_EQ(oilP, NA);
             EXPECT_EQ(oilT, NA);
             EXPECT_EQ(coolT, NA);
             EXPECT_EQ(alt, NA);
             EXPECT_EQ(hours, NA);
             EXPECT_EQ(coolP, NA);
             EXPECT_EQ(fuelP, NA);
             // 127, the largest signed byte, is how a missing load is reported.
             EXPECT_EQ(load, 127);
         }},
        {"transmission",
         [](const tN2kMsg &m) {
             unsigned char inst, gear, st;
             double p, t;
             ASSERT_TRUE(ParseN2kPGN127493(m, inst, gear, p, t, st));
             EXPECT_EQ(inst, 1);
             EXPECT_EQ(gear, 2);
             EXPECT_VALUE(p, 200000.0);
             EXPECT_VALUE(t, 340.2);
             EXPECT_EQ(st, 6);
         }},
        {"battery",
         [](const tN2kMsg &m) {
             double v;
             ASSERT_TRUE(ParseN2kPGN127508(m, v));
             // Raw 1265 in steps of 0.01 V.
             EXPECT_VALUE(v, 12.65);
         }},
        {"speed",
         [](const tN2kMsg &m) {
             double s;
             unsigned char t;
             ASSERT_TRUE(ParseN2kPGN128259(m, s, t));
             EXPECT_VALUE(s, 3.21);
             EXPECT_EQ(t, 2);
         }},
        {"depth",
         [](const tN2kMsg &m) {
             double d, o;
             ASSERT_TRUE(ParseN2kPGN128267(m, d, o));
             EXPECT_VALUE(d, 12.34);
             // The offset is signed and in 0.001 m steps, raw -500, while the depth before it is
             // unsigned in 0.01 m steps, raw 1234.
             EXPECT_VALUE(o, -0.5);
         }},
        {"log",
         [](const tN2kMsg &m) {
             uint32_t l, t;
             ASSERT_TRUE(ParseN2kPGN128275(m, l, t));
             EXPECT_EQ(l, 123456u);
             EXPECT_EQ(t, 789u);
         }},
        {"log-na",
         [](const tN2kMsg &m) {
             uint32_t l, t;
             ASSERT_TRUE(ParseN2kPGN128275(m, l, t));
             // All 32 bits set means not available; the parser hands the raw value through, so
             // callers have to test for it.
             EXPECT_EQ(l, 4294967295u);
             EXPECT_EQ(t, 4294967295u);
         }},
        {"position",
         [](const tN2kMsg &m) {
             double la, lo;
             ASSERT_TRUE(ParseN2kPGN129025(m, la, lo));
             // Raw -338567844 in steps of 1e-7 degrees, which fits a signed 32-bit field.
             EXPECT_VALUE(la, -33.8567844);
             EXPECT_VALUE(lo, 151.2152967);
         }},
        {"cogsog",
         [](const tN2kMsg &m) {
             unsigned char r;
             double c, s;
             ASSERT_TRUE(ParseN2kPGN129026(m, r, c, s));
             EXPECT_EQ(r, 0);
             EXPECT_VALUE(c, 3.1);
             EXPECT_VALUE(s, 5.14);
         }},
        {"gnss",
         [](const tN2kMsg &m) {
             uint16_t date;
             double t, la, lo;
             unsigned char method;
             ASSERT_TRUE(ParseN2kPGN129029(m, date, t, la, lo, method));
             EXPECT_EQ(date, 20526);
             EXPECT_VALUE(t, 45296.0);
             // The same position as in the "position" case, but this PGN carries it in 64-bit
             // fields with a much finer step.
             EXPECT_VALUE(la, -33.8567844);
             EXPECT_VALUE(lo, 151.2152967);
             EXPECT_EQ(method, 2);
         }},
        {"gnss-na",
         [](const tN2kMsg &m) {
             uint16_t date;
             double t, la, lo;
             unsigned char method;
             ASSERT_TRUE(ParseN2kPGN129029(m, date, t, la, lo, method));
             EXPECT_EQ(date, 65535);
             EXPECT_EQ(t, NA);
             EXPECT_EQ(la, NA);
             EXPECT_EQ(lo, NA);
             // The method is a four-bit field, so all ones reads as 15.
             EXPECT_EQ(method, 15);
         }},
        {"xte",
         [](const tN2kMsg &m) {
             unsigned char term;
             double x;
             ASSERT_TRUE(ParseN2kPGN129283(m, term, x));
             EXPECT_EQ(term, 1);
             // Signed, in 0.01 m steps: raw -1234.
             EXPECT_VALUE(x, -12.34);
         }},
        {"navigation",
         [](const tN2kMsg &m) {
             double dist, brg, vel;
             unsigned char ref, calc;
             ASSERT_TRUE(ParseN2kPGN129284(m, dist, ref, calc, brg, vel));
             EXPECT_VALUE(dist, 1852.5);
             EXPECT_EQ(ref, 1);
             EXPECT_EQ(calc, 1);
             EXPECT_VALUE(brg, 2.5);
             // Negative closing velocity: the distance to the waypoint is growing.
             EXPECT_VALUE(vel, -1.25);
         }},
        {"tide",
         [](const tN2kMsg &m) {
             unsigned char r;
             double set, drift;
             ASSERT_TRUE(ParseN2kPGN129291(m, r, set, drift));
             EXPECT_EQ(r, 0);
             EXPECT_VALUE(set, 1.5);
             EXPECT_VALUE(drift, 0.75);
         }},
        {"wind",
         [](const tN2kMsg &m) {
             double s, a;
             unsigned char r;
             ASSERT_TRUE(ParseN2kPGN130306(m, s, a, r));
             EXPECT_VALUE(s, 7.5);
             // Radians, clockwise from the bow: 5.5 is about 315 degrees, so the wind comes from
             // the port bow.
             EXPECT_VALUE(a, 5.5);
             EXPECT_EQ(r, 2);
         }},
        {"environment",
         [](const tN2kMsg &m) {
             unsigned char src;
             double t, p;
             ASSERT_TRUE(ParseN2kPGN130311(m, src, t, p));
             EXPECT_EQ(src, 1);
             EXPECT_VALUE(t, 293.15);
             EXPECT_VALUE(p, 101300.0); // 100 Pa steps: 101330 cannot be sent
         }},
        {"temperature",
         [](const tN2kMsg &m) {
             unsigned char inst, src;
             double t;
             ASSERT_TRUE(ParseN2kPGN130312(m, inst, src, t));
             EXPECT_EQ(inst, 3);
             EXPECT_EQ(src, 14);
             // Raw 65015. Read as a signed 16-bit number it would be -521, or -5.21 K, so this
             // catches a wrong sign.
             EXPECT_VALUE(t, 650.15); // near the 655.35 K top of the field
         }},
        {"pressure",
         [](const tN2kMsg &m) {
             unsigned char src;
             double p;
             ASSERT_TRUE(ParseN2kPGN130314(m, src, p));
             EXPECT_EQ(src, 0);
             // This PGN has 0.1 Pa steps, raw 1013255, which needs a 32-bit field and keeps the
             // half pascal that "environment" cannot carry.
             EXPECT_VALUE(p, 101325.5);
         }},
        {"temperature-extended",
         [](const tN2kMsg &m) {
             unsigned char src;
             double t;
             ASSERT_TRUE(ParseN2kPGN130316(m, src, t));
             EXPECT_EQ(src, 0);
             // Raw 285123 in 0.001 K steps. That is too large for 16 bits, hence the 24-bit field
             // of this PGN.
             EXPECT_VALUE(t, 285.123);
         }},
    };
    for (const auto& [name, check] : checks) {
        // Adds the case name to any failure inside the lambda. A failed ASSERT in there leaves
        // only that lambda, and the loop goes on with the next case.
        SCOPED_TRACE(name);
        auto it = cases().find(name);
        ASSERT_NE(it, cases().end());
        check(it->second.msg);
    }
}

TEST(StandardPgns, ShortMessagesGiveDefaultsForMissingFields)
{
    // A copy, so shortening it leaves the shared fixture intact for other tests.
    tN2kMsg heading = cases().at("heading").msg;
    heading.DataLen = 4; // SID, heading and half of the deviation
    double h, dev, var;
    unsigned char ref;
    ASSERT_TRUE(ParseN2kPGN127250(heading, h, dev, var, ref));
    EXPECT_NEAR(h, 1.2345, 1e-6);
    EXPECT_EQ(dev, NA);
    EXPECT_EQ(var, NA);
    // The reference would be in byte 7, beyond the cut, and falls back to the same 3 as a field
    // sent as missing.
    EXPECT_EQ(ref, 3);

    tN2kMsg engine = cases().at("engine-dynamic").msg;
    // Ends right after the fuel rate: 1 byte of instance and five 2-byte fields. The alternator
    // voltage is still complete, and the engine hours are the first field lost.
    engine.DataLen = 11;
    unsigned char inst;
    double oilP, oilT, coolT, alt, hours, coolP, fuelP;
    uint16_t st;
    int8_t load;
    ASSERT_TRUE(ParseN2kPGN127489(engine, inst, oilP, oilT, coolT, alt, hours, coolP, fuelP, st, load));
    EXPECT_NEAR(alt, -1.5, 1e-6);
    EXPECT_EQ(hours, NA);
    EXPECT_EQ(fuelP, NA);
    EXPECT_EQ(st, 0xFFFF);
    EXPECT_EQ(load, 127);

    // No payload at all. The parser still returns true, because the PGN matches and absent fields
    // just take their defaults.
    tN2kMsg empty(1, 6, 129029);
    uint16_t date;
    double t, la, lo;
    unsigned char method;
    ASSERT_TRUE(ParseN2kPGN129029(empty, date, t, la, lo, method));
    EXPECT_EQ(date, 65535);
    EXPECT_EQ(la, NA);
    EXPECT_EQ(method, 15);
}

TEST(StandardPgns, BuildersAreByteExact)
{
    tN2kMsg req;
    SetN2kPGN59904(req, 35, 126996);
    EXPECT_EQ(req.PGN, 59904ul);
    EXPECT_EQ(req.Priority, 6);
    EXPECT_EQ(req.Destination, 35);
    // The payload is the requested PGN in three bytes, low byte first: 14 F0 01 for 126996.
    EXPECT_EQ(hexOf(req.Data, req.DataLen), cases().at("request").payload);

    tN2kMsg mob;
    // The arguments are the values the "mob" case is checked against above, so builder and parser
    // are held to the same bytes.
    SetN2kPGN127233(mob, 5, 123456, 1, 43200, 0, 20526, 43170, -33.5, 151.25, 0, 1.5, 2.5, 235000001, 0);
    EXPECT_EQ(mob.DataLen, 35);
    EXPECT_EQ(hexOf(mob.Data, mob.DataLen), cases().at("mob").payload);

    tN2kMsg clear;
    // NA and all-ones arguments must come out as the bytes canboatjs wrote for missing fields,
    // while the MMSI and battery status are sent as plain zeros.
    SetN2kPGN127233(clear, 6, 0xFFFFFFFF, 3, NA, 0, 0xFFFF, NA, NA, NA, 3, NA, NA, 0, 0);
    EXPECT_EQ(hexOf(clear.Data, clear.DataLen), cases().at("mob-na").payload);
}

TEST(StandardPgns, CanboatDecodesWhatWeBuild)
{
    TestMillis clock;
    TestNode node;
    node.SetMode(N2km_ListenAndNode, 66);
    // The node has to finish its address claim first, or SendMsg would refuse. The claim frames
    // are then cleared, so the decoder sees the two messages below and nothing else.
    bringUp(node, clock);
    node.sent.clear();
    tN2kMsg mob;
    // 45296.25 s since midnight, which canboat must show as 12:34:56.25.
    SetN2kPGN127233(mob, 1, 0xFFFFFFFF, 1, 12 * 3600 + 34 * 60 + 56.25, 0, 0xFFFF, NA, NA, NA, 3, NA, NA, 0, 0);
    ASSERT_TRUE(node.SendMsg(mob));
    tN2kMsg req;
    SetN2kPGN59904(req, 255, 60928);
    ASSERT_TRUE(node.SendMsg(req));
    const auto decoded = peerDecode(node.sent);
    // The 35-byte message takes six fast-packet frames, 6 bytes in the first and up to 7 in each
    // later one, and must come back as one. The ASSERT also guards the indexing below.
    ASSERT_EQ(decoded.size(), 2u);
    const QJsonObject m = decoded[0]["fields"].toObject();
    EXPECT_EQ(decoded[0]["pgn"].toInt(), 127233);
    EXPECT_EQ(m["manOverboardStatus"].toString(), "Manual on-board MOB Button Activation");
    EXPECT_EQ(m["activationTime"].toString(), "12:34:56.25000");
    EXPECT_EQ(m["positionSource"].toString(), "Position estimated by the vessel");
    EXPECT_EQ(m["mobEmitterBatteryLowStatus"].toString(), "Good");
    EXPECT_EQ(m["mmsiOfVesselOfOrigin"].toInt(), 0);
    EXPECT_EQ(decoded[1]["pgn"].toInt(), 59904);
    // This inner pgn is the one being requested, not the PGN of the request itself.
    EXPECT_EQ(decoded[1]["fields"].toObject()["pgn"].toInt(), 60928);
}
