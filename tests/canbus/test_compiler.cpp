// Every message the transmitter builds, byte for byte, and the source-selection counter.

#include "CanCompiler.h"
#include "DatabaseKeys.h"
#include "N2kMessages.h"
#include "ServiceFixture.h"

#include <functional>

namespace {

// Overrides the send step of the real compiler with an append, so a test gets the messages just as
// CanCompiler finished them and in the order it sent them, with no bus involved.
class CapturingCompiler : public CanCompiler
{
public:
    using CanCompiler::CanCompiler;
    QList<tN2kMsg> sent;

protected:
    void send(const tN2kMsg &msg) override { sent.append(msg); }
};

// Formats only the first DataLen bytes, so a wrong length shows up as a different string. Each
// byte takes two digits and a space, which puts byte n at character 3 * n; the source-selection
// test cuts single bytes out that way.
QByteArray hex(const tN2kMsg &msg)
{
    return QByteArray(reinterpret_cast<const char *>(msg.Data), msg.DataLen).toHex(' ').toUpper();
}

// One message as it should leave the compiler. The source address has no field here because
// expectMessages holds every message to the same one.
struct Expected
{
    unsigned long pgn;
    int priority;
    int destination;
    // Compared as text with the output of hex(), so it needs upper-case digits, single spaces and
    // no space at the end.
    const char *data;
};

class CompilerTest : public ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        makeStores();
    }

    // Builds a new compiler for each call, on the store of the fixture. Members of the compiler
    // therefore start afresh in each run, while whatever lives in the store or outside the object
    // carries over to the next one.
    QList<tN2kMsg> run(const std::function<void(CanCompiler &)> &operation)
    {
        CapturingCompiler compiler(nullptr, store.get());
        operation(compiler);
        return compiler.sent;
    }

    // Runs one operation and compares number, order, header and payload of what it sent. The label
    // and the index go into each failure text, because many table rows share these same lines.
    void expectMessages(const char *what, const std::function<void(CanCompiler &)> &operation,
                        const QList<Expected> &expected)
    {
        const QList<tN2kMsg> sent = run(operation);
        // Must stop here on a mismatch, since the loop indexes both lists with the same i. The
        // assertion leaves only this helper, so the caller still goes on to its next row.
        ASSERT_EQ(sent.size(), expected.size()) << what;
        for (int i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].PGN, expected[i].pgn) << what << " #" << i;
            EXPECT_EQ(sent[i].Priority, expected[i].priority) << what << " #" << i;
            EXPECT_EQ(sent[i].Destination, expected[i].destination) << what << " #" << i;
            EXPECT_EQ(sent[i].Source, 15) << what << " #" << i;
            EXPECT_EQ(hex(sent[i]), QByteArray(expected[i].data)) << what << " #" << i;
        }
    }
};

} // namespace

TEST_F(CompilerTest, CommandsAndSettingsAreByteExact)
{
    // Multi-byte values are expected with the low byte first, and negative ones in two's
    // complement. The heading offset -1745 is 65536 - 1745 = 63791 = 0xF92F and appears as 2F F9;
    // the time offset -90 fills four bytes as A6 FF FF FF.
    const struct
    {
        const char *what;
        std::function<void(CanCompiler &)> operation;
        QList<Expected> expected;
    } cases[] = {
        {"requestDevices", [](CanCompiler &c) { c.requestDevices(); }, {{59904, 6, 255, "00 EE 00"}}},
        {"TimerStart",
         [](CanCompiler &c) { c.TimerStart(); },
         {{130850, 3, 255, "41 5F FF FF 01 17 3D 00 FF FF FF FF"}}},
        {"TimerStop", [](CanCompiler &c) { c.TimerStop(); }, {{130850, 3, 255, "41 5F FF FF 01 17 3E 00 FF FF FF FF"}}},
        {"TimerSync", [](CanCompiler &c) { c.TimerSync(); }, {{130850, 3, 255, "41 5F FF FF 01 17 3F 00 FF FF FF FF"}}},
        {"TimerReset",
         [](CanCompiler &c) { c.TimerReset(); },
         {{130850, 3, 255, "41 5F FF FF 01 17 40 00 FF FF FF FF"}}},
        {"TimerValue",
         [](CanCompiler &c) { c.TimerValue(99); },
         {{130845, 6, 255, "41 5F FF FF FF FF 07 42 00 01 63 00 00 00 00"}}},
        {"setHeadingOffset",
         [](CanCompiler &c) { c.setHeadingOffset(12, -1745); },
         {{130845, 6, 255, "41 5F 0C FF FF FF 00 00 00 01 2F F9"}}},
        {"setMHUOffset", [](CanCompiler &c) { c.setMHUOffset(12, 873); }, {{61184, 6, 12, "41 5F 31 C0 69 03 FF 00"}}},
        {"requestBANDGOffset",
         [](CanCompiler &c) { c.requestBANDGOffset(12); },
         {{130845, 6, 255, "41 5F 0C FF FF FF 03 00 00 00"}, {130845, 6, 255, "41 5F 0C FF FF FF 00 00 00 00"}}},
        {"setUnit",
         [](CanCompiler &c) { c.setUnit(UnitField::Dist_S, static_cast<UnitValue>(1)); },
         {{130845, 6, 255, "41 5F FF FF 01 FF 07 90 00 01 01"}}},
        {"setUnit press",
         [](CanCompiler &c) { c.setUnit(UnitField::Press, static_cast<UnitValue>(6)); },
         {{130845, 6, 255, "41 5F FF FF 01 FF 2B 14 00 01 06"}}},
        {"setTime",
         [](CanCompiler &c) { c.setTime(-90); },
         {{130845, 6, 255, "41 5F FF FF 02 FF 29 00 00 01 A6 FF FF FF"}}},
        {"RemoteDisplayStart",
         [](CanCompiler &c) { c.RemoteDisplayStart(20); },
         {{130850, 3, 255, "41 5F 14 FF FF 1F 69 00 01 00 00 00"}}},
        {"RemoteDisplayEnd",
         [](CanCompiler &c) { c.RemoteDisplayEnd(20); },
         {{130850, 3, 255, "41 5F 14 FF FF 1F 69 00 00 00 00 00"}}},
        {"RemoteDisplayRequest",
         [](CanCompiler &c) { c.RemoteDisplayRequest(19); },
         {{130845, 6, 255, "41 5F 13 FF FF FF 2F 8F 00 00 FF FF FF FF"}}},
        {"RemoteDisplaySet",
         [](CanCompiler &c) { c.RemoteDisplaySet(19, 0x0123); },
         {{130845, 6, 255, "41 5F 13 FF FF FF 2F 8F 00 01 23 01 FF FF"}}},
        {"commandGroupFunction",
         [](CanCompiler &c) {
             // The payload holds the commanded PGN, 60928 = 0x00EE00, as 00 EE 00, then further on
             // the number of pairs, 02, and the pairs 03 05 and 04 02. The values are passed as
             // quint8 and take one byte each. Unlike the broadcasts to 255, this one is addressed
             // to device 35.
             c.commandGroupFunction(35, 60928,
                                    {{3, QVariant::fromValue<quint8>(5)}, {4, QVariant::fromValue<quint8>(2)}});
         },
         {{126208, 3, 35, "01 00 EE 00 F8 02 03 05 04 02"}}},
    };
    for (const auto &c : cases)
        expectMessages(c.what, c.operation, c.expected);
}

TEST_F(CompilerTest, BacklightLevelsMapToTheirBytes)
{
    // Each pair is the level passed in and the expected byte in decimal. Levels 3 and 4 share one
    // byte, and 200, far above the others, gives the same byte as 5.
    const int levels[][2] = {{0, 99}, {1, 0}, {2, 22}, {3, 55}, {4, 55}, {5, 44}, {200, 44}};
    for (const auto &l : levels) {
        const QList<tN2kMsg> sent = run([&](CanCompiler &c) { c.sendLighting(static_cast<uint8_t>(l[0])); });
        ASSERT_EQ(sent.size(), 1);
        // The expected byte is turned into two upper-case hex digits: 44 becomes 2C, and 0 needs
        // the padding to become 00.
        EXPECT_EQ(hex(sent[0]),
                  "41 5F FF FF 01 FF FF 12 00 01 " + QByteArray::number(l[1], 16).rightJustified(2, '0').toUpper())
            << l[0];
    }
}

TEST_F(CompilerTest, DampingIsScaledAndKeyed)
{
    const struct
    {
        const char *what;
        DampingField field;
        // The value before scaling. With the factor 11, a speed damping of 3 is sent as 33 = 0x21,
        // low byte first as 21 00.
        ushort value;
        // For true wind speed this changes the factor from 11 to 111, so 2 is sent as 222 = 0xDE
        // instead of 22 = 0x16, and it drops the second message that repeats the value under the
        // true wind key. Heading keeps the factor 11 even when it is set.
        bool cpu;
        QList<Expected> expected;
    } cases[] = {
        {"speed x11", DampingField::Speed, 3, false, {{130845, 6, 255, "41 5F FF FF 01 FF 05 05 00 01 21 00 FF FF"}}},
        {"heading x11 with cpu", DampingField::Heading, 2, true,
         {{130845, 6, 255, "41 5F FF FF 01 FF 00 05 00 01 16 00 FF FF"}}},
        {"tws x111 with cpu", DampingField::TrueWindSpeed, 2, true,
         {{130845, 6, 255, "41 5F FF FF 01 FF 45 05 00 01 DE 00 FF FF"}}},
        {"tws without cpu also sets true wind", DampingField::TrueWindSpeed, 2, false,
         {{130845, 6, 255, "41 5F FF FF 01 FF 45 05 00 01 16 00 FF FF"},
          {130845, 6, 255, "41 5F FF FF 01 FF 04 05 00 01 16 00 FF FF"}}},
        {"true wind x111 with cpu", DampingField::TrueWind, 600, true,
         {{130845, 6, 255, "41 5F FF FF 01 FF 04 05 00 01 28 04 FF FF"}}}, // 66600 keeps its low 16 bits: 1064
        {"twd unscaled as 130822", DampingField::TrueWindDirection, 10, true,
         {{130822, 6, 255, "13 99 FF 03 00 0A 01 00 18 00 00 00 52 B9 01 00 0A"}}},
        {"tide", DampingField::Tide, 1, false, {{130845, 6, 255, "41 5F FF FF 01 FF 41 05 00 01 0B 00 FF FF"}}},
    };
    // The lambda refers to the current row by reference, which holds because expectMessages runs
    // it before the loop moves on.
    for (const auto &c : cases)
        expectMessages(c.what, [&](CanCompiler &compiler) { compiler.setDamping(c.field, c.value, c.cpu); },
                       c.expected);
}

TEST_F(CompilerTest, MOBSendsTheStandardMessageThenTheEvent)
{
    // 01:02:03.5 UTC.
    clock.setEpochMs(19675LL * 86400000 + 3723500);
    const QList<tN2kMsg> raised = run([](CanCompiler &c) { c.SendMOB(); });
    ASSERT_EQ(raised.size(), 2);
    EXPECT_EQ(raised[0].PGN, 127233u);
    EXPECT_EQ(hex(raised[1]), "41 5F FF FF 01 FF 6B 00 FF FF FF FF");
    EXPECT_EQ(raised[1].PGN, 130850u);

    // The start values differ from the results expected below, for instance 9 where 0 is expected
    // and 1 for the MMSI. A field the parser left untouched would therefore fail its check.
    unsigned char sid = 0, status = 0, positionSource = 9, reference = 0, battery = 9;
    uint32_t emitter = 0;
    double activation = 0;
    uint16_t date = 0;
    double time = 0, lat = 0, lon = 0, cog = 0, sog = 0;
    uint32_t mmsi = 1;
    ASSERT_TRUE(ParseN2kPGN127233(raised[0], sid, emitter, status, activation, positionSource, date, time, lat,
                                  lon, reference, cog, sog, mmsi, battery));
    EXPECT_EQ(emitter, 0xFFFFFFFFu);
    EXPECT_EQ(status, 1); // activated manually on board
    // Seconds since midnight: the whole days drop out of the clock value and 3723500 ms remain,
    // which is 1 h, 2 min and 3.5 s.
    EXPECT_NEAR(activation, 3723.5, 0.001);
    EXPECT_EQ(positionSource, 0); // estimated by the vessel
    // All bits set is how an unsigned field says that it has no value.
    EXPECT_EQ(date, 0xFFFF);
    EXPECT_TRUE(N2kIsNA(lat));
    EXPECT_EQ(reference, 3); // not available
    EXPECT_EQ(mmsi, 0u);
    EXPECT_EQ(battery, 0);

    const QList<tN2kMsg> cleared = run([](CanCompiler &c) { c.ClearMOB(); });
    ASSERT_EQ(cleared.size(), 2);
    EXPECT_EQ(hex(cleared[1]), "41 5F FF FF FF FF 6C 00 FF FF FF FF");
    // A separate variable, because the identifier of the first message is still needed for the
    // comparison at the end.
    unsigned char nextSid = 0;
    ASSERT_TRUE(ParseN2kPGN127233(cleared[0], nextSid, emitter, status, activation, positionSource, date, time, lat,
                                  lon, reference, cog, sog, mmsi, battery));
    EXPECT_EQ(status, 3); // not active
    // The two messages come from two different compilers, so the sequence has to outlive the
    // object that draws from it. The cast lets 255 be followed by 0.
    EXPECT_EQ(nextSid, static_cast<unsigned char>(sid + 1)); // consecutive SIDs
}

// The first identifier drawn can be any value, since the sequence is not tied to one compiler and
// other tests may have advanced it. The test therefore steps forward to 255 before it looks at the
// wrap.
TEST_F(CompilerTest, SequenceIdentifierWrapsAfter255)
{
    CapturingCompiler compiler(nullptr, store.get());
    uint8_t sid = compiler.NextSID();
    // 300 steps are more than the 256 values of a uint8_t, so a working sequence reaches 255 in
    // time and a stuck one still ends the loop.
    for (int i = 0; i < 300 && sid != 255; ++i)
        sid = compiler.NextSID();
    ASSERT_EQ(sid, 255);
    EXPECT_EQ(compiler.NextSID(), 0);
    EXPECT_EQ(compiler.NextSID(), 1);
}

TEST_F(CompilerTest, SourceSelectionCarriesAddressCounterAndName)
{
    const QString name = QStringLiteral("13903036466275026130");
    database->WriteSectionAndKey(DBSection::cCanbusDevices + ":" + name, DBKey::cDeviceSource, "291"); // low 8 bits: 35
    database->WriteSectionAndKey(DBSection::cCanbusRxCount, "Depth", "41");
    // The highest stored value that matters here: the next count is 0 and not 255.
    database->WriteSectionAndKey(DBSection::cCanbusRxCount, "Wind", "254");
    // Text that is no number counts as 0, so the first selection makes it 1.
    database->WriteSectionAndKey(DBSection::cCanbusRxCount, "Speed", "junk");

    const QList<tN2kMsg> sent = run([&](CanCompiler &c) {
        c.setSource(name.toULongLong(), QStringLiteral("Depth"));
        c.setSource(name.toULongLong(), QStringLiteral("Wind"));
        c.setSource(0, QStringLiteral("Speed"));
        c.setSource(0, QStringLiteral("Heading"));
    });
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].PGN, 130840u);
    EXPECT_EQ(sent[0].Priority, 3);
    // Byte 3 is the class code of Depth, byte 5 the address 35 = 0x23, byte 7 the counter 41 + 1 =
    // 42 = 0x2A, and bytes 8 to 15 are the NAME with its low byte first.
    EXPECT_EQ(hex(sent[0]), "41 9F FF 08 01 23 FF 2A D2 04 A0 2F 01 82 F1 C0 FF");
    EXPECT_EQ(hex(sent[1]).mid(3 * 7, 2), "00"); // 254 + 1 starts again at 0
    EXPECT_EQ(hex(sent[2]),
              "41 9F FF 05 01 00 FF 01 00 00 00 00 00 00 00 00 FF"); // nothing stored: address 0, counter 1
    // Zero is a valid class code, so it must not be taken to mean that a source has none; such a
    // source sends nothing at all.
    EXPECT_EQ(hex(sent[3]).mid(3 * 3, 2), "00");                                       // Heading's class code

    // The stored counter is the one just sent, as decimal text, and a source without an entry
    // begins at 1.
    EXPECT_EQ(database->ReadSectionAndKey(DBSection::cCanbusRxCount, "Depth"), "42");
    EXPECT_EQ(database->ReadSectionAndKey(DBSection::cCanbusRxCount, "Wind"), "0");
    EXPECT_EQ(database->ReadSectionAndKey(DBSection::cCanbusRxCount, "Speed"), "1");
    EXPECT_EQ(database->ReadSectionAndKey(DBSection::cCanbusRxCount, "Heading"), "1");
}

// Names are matched with their case here: "wind" has no class code although "Wind" does. The class
// code has to be looked up before the counter is touched, or a rejected name would leave an entry
// behind.
TEST_F(CompilerTest, SourceWithoutClassCodeSendsNothingAndKeepsNoCounter)
{
    const QList<tN2kMsg> sent = run([](CanCompiler &c) {
        c.setSource(5, QStringLiteral("Time"));
        c.setSource(5, QStringLiteral("wind"));
    });
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(database->ReadSection(DBSection::cCanbusRxCount).isEmpty());
}

// The counter goes up with each call for a source that has a class code, whatever becomes of the
// message. Two refused sends therefore leave 2.
TEST_F(CompilerTest, CounterIsWrittenEvenWhenTheNodeRefusesTheMessage)
{
    Canbus *bus = makeService(); // no bus: every send is refused
    bus->m_canCompiler->setSource(7, QStringLiteral("MOB"));
    bus->m_canCompiler->setSource(7, QStringLiteral("MOB"));
    EXPECT_EQ(database->ReadSectionAndKey(DBSection::cCanbusRxCount, "MOB"), "2");
}
