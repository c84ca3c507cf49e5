/*
 * Pins down how N2k messages store fields, how CAN identifiers pack and unpack, and how timeouts
 * behave. The message tests append fields to a fresh tN2kMsg, then compare the raw bytes or read
 * them back through one shared index. That index moves past each field read, so reads must follow
 * the order of the appends.
 */
#include "N2kTestSupport.h"

#include <gtest/gtest.h>

TEST(N2kMsg, StartsAsEveryOutgoingMessageExpects)
{
    tN2kMsg m;
    EXPECT_EQ(m.Source, 15);
    EXPECT_EQ(m.Priority, 6);
    EXPECT_EQ(m.PGN, 0ul);
    EXPECT_EQ(m.Destination, 255);
    EXPECT_EQ(m.DataLen, 0);
}

TEST(N2kMsg, AppendsReadBackLittleEndian)
{
    tN2kMsg m;
    m.AddByte(0x12);
    m.Add2ByteInt(-2);
    m.Add2ByteUInt(0xBEEF);
    m.Add3ByteInt(-3);
    m.Add4ByteUInt(0xDEADBEEF);
    m.AddUInt64(0x0102030405060708ull);
    ASSERT_EQ(m.DataLen, 1 + 2 + 2 + 3 + 4 + 8);
    EXPECT_EQ(hexOf(m.Data, 3), "12FEFF");
    int i = 0;
    EXPECT_EQ(m.GetByte(i), 0x12);
    EXPECT_EQ(m.Get2ByteInt(i), -2);
    EXPECT_EQ(m.Get2ByteUInt(i), 0xBEEF);
    // The field was added as -3, which is FD FF FF in three bytes. This unsigned getter does not
    // extend the sign, so 0xFFFFFD comes back.
    EXPECT_EQ(m.Get3ByteUInt(i), 0xFFFFFDu);
    EXPECT_EQ(m.Get4ByteUInt(i), 0xDEADBEEFu);
    EXPECT_EQ(m.GetUInt64(i), 0x0102030405060708ull);
    EXPECT_EQ(i, m.DataLen);
}

TEST(N2kMsg, ReadsPastTheEndGiveDefaultsWithoutMoving)
{
    tN2kMsg m;
    m.AddByte(1);
    int i = 1;
    EXPECT_EQ(m.GetByte(i), 255);
    EXPECT_EQ(m.Get2ByteInt(i), 0x7FFF);
    EXPECT_EQ(m.Get2ByteUInt(i), 0xFFFF);
    EXPECT_EQ(m.Get4ByteUInt(i), 0xFFFFFFFFu);
    EXPECT_EQ(m.GetUInt64(i), ~0ull);
    EXPECT_EQ(m.GetByte(i, 7), 7);
    EXPECT_EQ(m.Get2ByteUDouble(0.01, i), N2kDoubleNA);
    EXPECT_EQ(i, 1);
    // A field that starts inside the data but ends beyond it is not read either.
    i = 0;
    EXPECT_EQ(m.Get2ByteUInt(i), 0xFFFF);
    EXPECT_EQ(i, 0);
    int negative = -1;
    EXPECT_EQ(m.GetByte(negative), 255);
}

TEST(N2kMsg, HoldsAtMost223Bytes)
{
    tN2kMsg m;
    for (int k = 0; k < 300; ++k)
        m.AddByte(uint8_t(k));
    EXPECT_EQ(m.DataLen, MaxN2kMsgLen);
    m.Add2ByteUInt(1);
    EXPECT_EQ(m.DataLen, MaxN2kMsgLen);
}

TEST(N2kMsg, ScaledFieldsMapNotAvailable)
{
    tN2kMsg m;
    m.Add2ByteUDouble(N2kDoubleNA, 0.01);
    m.Add2ByteDouble(-1.5, 0.01);
    m.Add4ByteDouble(N2kDoubleNA, 1e-7);
    // Unsigned not-available is FFFF. -1.5 / 0.01 is -150, or 0xFF6A, stored as 6A FF. Signed
    // not-available is the largest positive value, 0x7FFFFFFF, stored as FF FF FF 7F.
    EXPECT_EQ(hexOf(m.Data, m.DataLen), "FFFF6AFFFFFFFF7F");
    int i = 0;
    EXPECT_EQ(m.Get2ByteUDouble(0.01, i), N2kDoubleNA);
    EXPECT_DOUBLE_EQ(m.Get2ByteDouble(0.01, i), -1.5);
    EXPECT_EQ(m.Get4ByteDouble(1e-7, i), N2kDoubleNA);
}

TEST(N2kCanId, EncodesAndDecodes)
{
    struct Case
    {
        unsigned char prio;
        unsigned long pgn;
        unsigned char src, dst;
        unsigned long id;
        // Differs from dst where the identifier has no room for a destination: those PGNs decode
        // to 255.
        unsigned char dstBack;
    } cases[] = {
        {6, 126996, 35, 255, 0x19F01423, 255},     // PDU2: PS belongs to the PGN
        {6, 126996, 35, 7, 0x19F01423, 255},       // PDU2 ignores a destination
        {6, 59904, 66, 12, 0x18EA0C42, 12},        // PDU1: PS is the destination
        {3, 126208, 1, 255, 0x0DEDFF01, 255},      // PDU1 global
        {7, 60928, 254, 255, 0x1CEEFFFE, 255},
        {2, 127250, 12, 255, 0x09F1120C, 255},
        {7, 130845, 66, 255, 0x1DFF1D42, 255},
        {0, 0x1EF00, 5, 9, 0x01EF0905, 9},         // data page bit
    };
    for (const Case& c : cases) {
        // First row: 6 << 26 gives 0x18000000, PGN 0x1F014 << 8 gives 0x01F01400, and source 0x23
        // completes 0x19F01423.
        EXPECT_EQ(N2ktoCanID(c.prio, c.pgn, c.src, c.dst), c.id) << c.pgn;
        unsigned char p, s, d;
        unsigned long g;
        CanIdToN2k(c.id, p, g, s, d);
        EXPECT_EQ(p, c.prio);
        EXPECT_EQ(g, c.pgn);
        EXPECT_EQ(s, c.src);
        EXPECT_EQ(d, c.dstBack);
    }
}

TEST(N2kMillis, TimeOutsSurviveTheWrap)
{
    // Start 0xFFFFFF00 plus 0x200 wraps to 0x100, so the timeout is due exactly now; a delay of
    // 0x201 is one millisecond short.
    EXPECT_TRUE(N2kIsTimeUp(0xFFFFFF00u, 0x200, 0x100));
    EXPECT_FALSE(N2kIsTimeUp(0xFFFFFF00u, 0x201, 0x100));
    TestMillis clock(42);
    EXPECT_EQ(N2kMillis(), 42u);
}
