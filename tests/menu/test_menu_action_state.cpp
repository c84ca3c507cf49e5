// The state the menu actions share and the conversion of stored decimals into the integers that
// numeric rows edit.
#include "MenuDefines.h"
#include "NamedCase.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

// One stored decimal and the integer a numeric row should show for it. The brace lists put the
// case name first because it belongs to the NamedCase base, which is initialised before the
// members declared here.
struct ScaleCase : NamedCase<ScaleCase>
{
    double value;
    // Number of decimal places carried in the integer: 12.345 with 2 places is scaled to 1234.5
    // and cut to 1234.
    int decimal;
    int shown;
};
class ImpliedDecimals : public ::testing::TestWithParam<ScaleCase>
{
};

// In binary, 0.29 * 100 comes out just under 29, so a plain cast would give 28. Rounding to
// nearest is no way out either, since 12.3499 has to stay 1234 and not become 1235.
TEST_P(ImpliedDecimals, TruncateTowardZeroWithoutBinaryLoss)
{
    EXPECT_EQ(toImpliedDecimals(GetParam().value, GetParam().decimal), GetParam().shown);
}

// The last three cases have no int of their own: not-a-number reads 0, and values beyond the int
// range stop at INT_MAX or INT_MIN, because casting such a double directly is undefined.
INSTANTIATE_TEST_SUITE_P(
    MenuActionState, ImpliedDecimals,
    ::testing::Values(ScaleCase{"saved_0_29_reads_29", 0.29, 2, 29}, ScaleCase{"saved_0_57_reads_57", 0.57, 2, 57},
                      ScaleCase{"saved_0_58_reads_58", 0.58, 2, 58}, ScaleCase{"saved_1_13_reads_113", 1.13, 2, 113},
                      ScaleCase{"saved_1_14_reads_114", 1.14, 2, 114}, ScaleCase{"saved_1_15_reads_115", 1.15, 2, 115},
                      ScaleCase{"saved_1_16_reads_116", 1.16, 2, 116},
                      ScaleCase{"negative_saved_value_reads_back", -0.29, 2, -29},
                      ScaleCase{"fraction_below_the_digits_is_cut", 12.345, 2, 1234},
                      ScaleCase{"minus_half_is_minus_50", -0.5, 2, -50},
                      ScaleCase{"bar_99_99_is_999_tenths", 99.99, 1, 999},
                      ScaleCase{"bar_minus_5_is_minus_50_tenths", -5.0, 1, -50},
                      ScaleCase{"limit_60_97_is_609_tenths", 60.97, 1, 609},
                      ScaleCase{"saved_123_4_reads_1234", 123.4, 1, 1234}, ScaleCase{"whole_degrees", 75.0, 0, 75},
                      ScaleCase{"just_below_a_digit_stays_below", 12.3499, 2, 1234},
                      ScaleCase{"not_a_number_reads_0", std::nan(""), 1, 0},
                      ScaleCase{"huge_is_held_to_int", 1e20, 1, INT_MAX},
                      ScaleCase{"huge_negative_is_held_to_int", -1e20, 1, INT_MIN}),
    ScaleCase::testName);

// Nothing is set up here. The globals are read as found, so the test holds only while nothing run
// earlier in the same process has changed them.
TEST(MenuActionState, StartValues)
{
    EXPECT_FALSE(nightmode);
    EXPECT_EQ(currentRule, -1);
    EXPECT_EQ(dropdownOveride, -1);
    EXPECT_EQ(currentPage, -1);
    EXPECT_EQ(lastHue, 0);
    EXPECT_EQ(lastSaturation, 0);
    EXPECT_EQ(lastValue, 0);
    EXPECT_EQ(activeIndex, 0);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(CurrentLightingLevel, 0);
    EXPECT_EQ(LastLightingPercent, 0);
    EXPECT_EQ(ActiveLayout, 0);
    EXPECT_TRUE(pageLayout.isEmpty());
    EXPECT_FALSE(RemoteDisplay);
    EXPECT_EQ(RemoteDisplayChannel, 0);
    EXPECT_EQ(RemoteDisplayAddress, 0);
    EXPECT_TRUE(DeviceIDConfig.isEmpty());
    EXPECT_EQ(g_canStats.rxPackets, 0u);
    EXPECT_EQ(g_canStats.lastSampleMs, 0);
    EXPECT_EQ(g_canStats.rxBytesPerSec, 0.0);
}

} // namespace
