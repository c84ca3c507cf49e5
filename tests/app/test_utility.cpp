/*
 * Pins the exact results of the Utility helpers, edge cases included. Apart from the clock test,
 * each test walks a local table and streams the case's inputs into the failure message, so the
 * failing row can be told at once. The clock test sets the time through a FakeClock, which Utility
 * then reads in place of the host's clock.
 */
#include "Utility.h"

#include "FakeClock.h"

#include <gtest/gtest.h>

namespace {

TEST(Utility, TimeStamps)
{
    const qint64 midnightUtc = 1741305600000LL; // 2025-03-07 00:00:00 UTC
    FakeClock clock(midnightUtc + 1234);
    EXPECT_EQ(Utility::CurrentTimestampMilliseconds(), midnightUtc + 1234);
    EXPECT_EQ(Utility::CurrentTimestampSinceMidnightMillis(), 1234u);

    // One millisecond before midnight belongs to the day before: 86400000 - 1 = 86399999.
    clock.setEpochMs(midnightUtc - 1);
    EXPECT_EQ(Utility::CurrentTimestampSinceMidnightMillis(), 86399999u);
    clock.setEpochMs(-1); // a clock before 1970 still gives a time of day
    // The plain C++ remainder of -1 would be -1, so the helper has to fold negative times upwards.
    EXPECT_EQ(Utility::CurrentTimestampSinceMidnightMillis(), 86399999u);
}

TEST(Utility, UnitTexts)
{
    using Add = void (*)(QString &, const QString &);
    struct Case
    {
        Add add;
        const char *name;
        QString unit;
        QString expected;
    };
    // A sign is set off from the number by a space, except ">" as prefix and "<" as suffix. The
    // whole unit is matched, so "--" gets no space.
    const Case cases[] = {
        {&Utility::AddPrefix, "prefix", "-", "-12 "},
        {&Utility::AddPrefix, "prefix", "=", "=12 "},
        {&Utility::AddPrefix, "prefix", "<", "<12 "},
        {&Utility::AddPrefix, "prefix", ">", ">12"},
        {&Utility::AddPrefix, "prefix", "kn", "kn12"},
        {&Utility::AddPrefix, "prefix", "--", "--12"},
        {&Utility::AddSuffix, "suffix", "-", " 12-"},
        {&Utility::AddSuffix, "suffix", "=", " 12="},
        {&Utility::AddSuffix, "suffix", ">", " 12>"},
        {&Utility::AddSuffix, "suffix", "<", "12<"},
        {&Utility::AddSuffix, "suffix", "kn", "12kn"},
    };
    for (const Case &c : cases) {
        QString text = QStringLiteral("12");
        c.add(text, c.unit);
        EXPECT_EQ(text, c.expected) << c.name << " " << c.unit.toStdString();
    }
    EXPECT_EQ(Utility::AddDegreeSymbol(), QString(QChar(0x00B0)));
    EXPECT_EQ(Utility::AddDegreeSymbol().toUtf8(), QByteArray("\xC2\xB0"));
}

TEST(Utility, AngleFolding)
{
    struct Case
    {
        double angle, n360, n180;
    };
    // Whole turns come off with the sign kept, so -90 stays -90 in both columns and 360 is no
    // lower bound of zero. Normalise180 also moves angles above 180 down a turn: 270 - 360 = -90,
    // while 180 itself stays.
    const Case cases[] = {
        {720, 0, 0},     {-90, -90, -90},    {370, 10, 10},   {-30, -30, -30}, {270, 270, -90},
        {180, 180, 180}, {-270, -270, -270}, {181, 181, -179}, {540, 180, 180}, {359.5, 359.5, -0.5},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(Utility::Normalise360(c.angle), c.n360) << c.angle;
        EXPECT_DOUBLE_EQ(Utility::Normalise180(c.angle), c.n180) << c.angle;
    }
}

TEST(Utility, WrapInt)
{
    struct Case
    {
        int value, lower, upper, expected;
    };
    // Both bounds belong to the range, so 0..9 spans 10 values: 25 - 20 = 5 and -11 + 20 = 9. A
    // range of one value, 5..5, is allowed.
    const Case cases[] = {
        {10, 0, 9, 0}, {-1, 0, 9, 9}, {-11, 0, 9, 9}, {25, 0, 9, 5}, {-10, 0, 9, 0}, {0, 0, 9, 0},
        {9, 0, 9, 9},  {0, 1, 8, 8},  {9, 1, 8, 1},   {5, 5, 5, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utility::WrapInt(c.value, c.lower, c.upper), c.expected)
            << c.value << " in " << c.lower << ".." << c.upper;
}

TEST(Utility, TestDataRule)
{
    struct Case
    {
        double value, threshold;
        const char *condition;
        bool expected;
    };
    // "eq" has a tolerance that must also hold at zero: a purely relative one would refuse 0
    // against 1e-13. Conditions are case-sensitive, and an unknown or empty one is false.
    const Case cases[] = {
        {2, 1, "gt", true},       {1, 1, "gt", false},          {1, 1, "geq", true},    {0.5, 1, "geq", false},
        {1, 1, "leq", true},      {2, 1, "leq", false},         {0.5, 1, "lt", true},   {1, 1, "lt", false},
        {0, 1e-13, "eq", true},   {1, 1 + 1e-13, "eq", true},   {1, 1.001, "eq", false}, {1e-13, 1, "eq", false},
        {1, 1e-13, "eq", false},  {-5, -5, "eq", true},         {1, 1, "EQ", false},     {2, 1, "GT", false},
        {1, 1, "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utility::TestDataRule(c.value, c.threshold, QString::fromLatin1(c.condition)), c.expected)
            << c.value << " " << c.condition << " " << c.threshold;
}

TEST(Utility, EncodeBase36WeighsDigitsByTenAndLettersBy26)
{
    struct Case
    {
        QString text;
        quint32 expected;
    };
    // "AB12" runs 0, 0 * 26 + 1 = 1, 1 * 10 + 1 = 11, 11 * 10 + 2 = 112. A skipped character does
    // not shift the sum, and overflow wraps at 32 bits: ten nines give 1410065407.
    const Case cases[] = {
        {"AB12", 112},
        {"a-1", 1},
        {"Z", 25},
        {"ZZ", 675},
        {"", 0},
        {"0", 0},
        {"9999999999", quint32(9999999999ULL % 4294967296ULL)},
        {"1 2", 12},
        {"1:2", 12},        // between "9" and "A": skipped
        {"1[2", 12},        // beyond "Z": skipped
        {"1\u00C52", 12},   // non-ASCII: skipped
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utility::encodeBase36(c.text), c.expected) << c.text.toStdString();
}

TEST(Utility, FormatAngle)
{
    struct Case
    {
        double angle;
        QString expected;
    };
    // The letter's side carries the sign: 350 folds to -10 and reads "P10", 30 reads "30P". Zero
    // takes the letter in front, and 12.6 rounds to 13.
    const Case cases[] = {
        {350, "P10"}, {30, "30P"}, {0, "P0"}, {-45, "P45"}, {180, "180P"}, {181, "P179"}, {12.6, "13P"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utility::FormatAngle(c.angle, QLatin1Char('P')), c.expected) << c.angle;
}

} // namespace
