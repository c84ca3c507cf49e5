// candump -l lines as the frame tool reads and writes them.

#include "CandumpLine.h"

#include <gtest/gtest.h>

// Each row is parsed and compared field by field, so a new accepted form needs only a new row. The
// rows fix that the count of id digits decides the format, not the value: 123 reads as standard,
// 00000100 as extended although 0x100 fits in eleven bits.
TEST(CandumpLine, ReadsCanboatAndCandumpForms)
{
    const struct
    {
        const char *line;
        double seconds;
        quint32 id;
        bool extended;
        const char *payload;
    } cases[] = {
        {"(1797258066.727) can0 18eeff23#D204A02F0182F1C0", 1797258066.727, 0x18EEFF23, true, "d204a02f0182f1c0"},
        {"(1700000000.000001) slcan0 09F80115#0102", 1700000000.000001, 0x09F80115, true, "0102"},
        {"(12.5) vcan0 123#", 12.5, 0x123, false, ""},
        {"  (3) can1 00000100#AA  ", 3, 0x100, true, "aa"},
    };
    for (const auto &c : cases) {
        const auto record = Candump::parseLine(QString::fromLatin1(c.line));
        // The assert ends the test before an empty optional is dereferenced below; the streamed
        // line names the failing row.
        ASSERT_TRUE(record.has_value()) << c.line;
        EXPECT_DOUBLE_EQ(record->seconds, c.seconds) << c.line;
        EXPECT_EQ(record->frame.frameId(), c.id) << c.line;
        EXPECT_EQ(record->frame.hasExtendedFrameFormat(), c.extended) << c.line;
        // toHex gives lower-case digits, so the table's payloads are lower case even where the
        // line is upper case.
        EXPECT_EQ(record->frame.payload().toHex(), QByteArray(c.payload)) << c.line;
    }
}

TEST(CandumpLine, RefusesWhatIsNotAFrame)
{
    // In order: empty, no timestamp twice, no '#', half a byte, nine data bytes, an id above the
    // 29-bit limit 1FFFFFFF, and a time that is no number.
    for (const char *line : {"", "# comment", "can0 18eeff23#00", "(1) can0 18eeff23", "(1) can0 18eeff23#0",
                             "(1) can0 18eeff23#010203040506070809", "(1) can0 3FFFFFFF#00", "(x) can0 123#00"})
        EXPECT_FALSE(Candump::parseLine(QString::fromLatin1(line)).has_value()) << line;
}

TEST(CandumpLine, WritesLinesItReadsBack)
{
    QCanBusFrame extended(0x09F80115, QByteArray::fromHex("0102030405060708"));
    extended.setExtendedFrameFormat(true);
    // Only the part after the last slash of the interface name is expected in the line, since the
    // name is one space-delimited field.
    const QString line = Candump::formatLine(1700000000.25, QStringLiteral("tcp://127.0.0.1:35468/can0"), extended);
    EXPECT_EQ(line, "(1700000000.250000) can0 09F80115#0102030405060708");
    const auto back = Candump::parseLine(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->frame.frameId(), extended.frameId());
    EXPECT_EQ(back->frame.payload(), extended.payload());

    // A standard id is padded to three digits, 7F to 07F.
    QCanBusFrame standard(0x7F, QByteArray::fromHex("AB"));
    EXPECT_EQ(Candump::formatLine(1, QStringLiteral("can1"), standard), "(1.000000) can1 07F#AB");
}
