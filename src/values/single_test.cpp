/*
 * Checks the number conversions at their edges: ties, the limits of each range, subnormals and
 * values that are not finite. Results are compared exactly, and failing calls are wrapped in
 * lambdas for run_error_of, whose result is compared with the expected error number. The later
 * tests build on the earlier ones, as character_for_code rounds with round_to_integer and then
 * calls char_of_code.
 */
#include "values/single.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "support/run_error_of.hpp"

namespace chrsub::values {
namespace {

using testing::run_error_of;

constexpr auto illegal_function_call = runtime::ErrorNumber::illegal_function_call;
constexpr auto overflow = runtime::ErrorNumber::overflow;

TEST(NarrowToSingle, RoundsToNearestTiesToEven) {
    struct Case {
        double value;
        float single;
    };
    // The gap between 1 and the next single, so half of it added to 1 is an exact tie; the extra
    // 1e-12 in a later row is enough to break that tie upwards.
    const double one_ulp = std::ldexp(1.0, -23);
    const Case cases[] = {
        {65.0, 65.0f},
        {65.4, 65.4f},
        {-0.1, -0.1f},
        {1.0 + one_ulp / 2, 1.0f},                // tie, 1 is even
        {1.0 + 3 * one_ulp / 2, 1.0f + 2 * static_cast<float>(one_ulp)},  // tie, up to even
        {1.0 + one_ulp / 2 + 1e-12, 1.0f + static_cast<float>(one_ulp)},
        {FLT_MAX, FLT_MAX},
        {-static_cast<double>(FLT_MAX), -FLT_MAX},
        {1e-50, 0.0f},
        {-1e-50, -0.0f},
        {1e-40, 1e-40f},  // subnormal
        {1.4e-45, std::numeric_limits<float>::denorm_min()},
        {1e-46, 0.0f},
    };
    for (const Case& c : cases) {
        // -0.0f equals 0.0f here, so the row for -1e-50 does not check the sign.
        EXPECT_EQ(narrow_to_single(c.value), c.single) << c.value;
    }
}

TEST(NarrowToSingle, OverflowsPastTheLargestSingle) {
    // Halfway between the largest single and 2^128 rounds to the even 2^128.
    const double halfway = (static_cast<double>(FLT_MAX) + std::ldexp(1.0, 128)) / 2;
    // The last double below the tie must still round down, which pins the limit from both sides.
    EXPECT_EQ(narrow_to_single(std::nextafter(halfway, 0.0)), FLT_MAX);
    const double overflowing[] = {1e39, -1e39, halfway, -halfway, DBL_MAX,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    for (double value : overflowing) {
        EXPECT_EQ(run_error_of([&] { narrow_to_single(value); }), overflow) << value;
    }
}

// For 65.5 the whole number below is the odd 65, so it goes up to 66; for 66.5 it is the even 66,
// which stays. For -2.6 truncation gives -2, which is corrected to -3, and the fraction 0.4 leaves
// it there. The value just under 0.5 would give 1 if rounding were done by adding 0.5 and taking
// the floor.
TEST(RoundToInteger, TiesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        int whole;
    };
    const Case cases[] = {
        {65.0, 65},     {65.4, 65},       {65.5, 66},        {66.5, 66},
        {0.5, 0},       {1.5, 2},         {2.5, 2},          {-0.4, 0},
        {-0.5, 0},      {-1.5, -2},       {-2.5, -2},        {-2.6, -3},
        {254.5, 254},   {255.5, 256},     {32767.4, 32767},  {-32768.5, -32768},
        {-32768.0, -32768}, {0.49999999999999994, 0}, {-0.0, 0}, {1e-300, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(round_to_integer(c.value), c.whole) << c.value;
    }
}

// The limits are uneven because ties go to even: 32767.5 would become 32768 and fails, while
// -32768.5 becomes -32768 and is accepted, so the failing row lies just beyond it.
TEST(RoundToInteger, OverflowsOutsideTheWholeNumberRange) {
    const double overflowing[] = {32767.5, -32768.50000000001, 32768.0, 70000.0, -70000.0, 1e300,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    for (double value : overflowing) {
        EXPECT_EQ(run_error_of([&] { round_to_integer(value); }), overflow) << value;
    }
}

TEST(FloorValue, RoundsTowardsMinusInfinity) {
    EXPECT_EQ(floor_value(2.5), 2.0);
    EXPECT_EQ(floor_value(-2.5), -3.0);
    EXPECT_EQ(floor_value(3.0), 3.0);
    // Truncation would give 0 here.
    EXPECT_EQ(floor_value(-1e-300), -1.0);
    EXPECT_EQ(floor_value(12.75), 12.0);
    EXPECT_EQ(floor_value(1e20), 1e20);
}

TEST(CharOfCode, GivesOneByteForEveryCode) {
    for (int code = 0; code <= 255; ++code) {
        std::string text = char_of_code(code);
        ASSERT_EQ(text.size(), 1u);
        // Where char is signed, bytes from 128 up read as negative, so the cast is needed to
        // compare them with code.
        EXPECT_EQ(static_cast<unsigned char>(text[0]), code);
    }
    EXPECT_EQ(run_error_of([] { char_of_code(256); }), illegal_function_call);
    EXPECT_EQ(run_error_of([] { char_of_code(-1); }), illegal_function_call);
    EXPECT_EQ(run_error_of([] { char_of_code(32767); }), illegal_function_call);
}

TEST(CharacterForCode, RoundsFirstThenTakesTheCharacter) {
    EXPECT_EQ(character_for_code(65.0), "A");
    EXPECT_EQ(character_for_code(65.4), "A");
    EXPECT_EQ(character_for_code(65.5), "B");
    // Built with an explicit length, because a plain literal would end at the zero byte and
    // compare as an empty text.
    EXPECT_EQ(character_for_code(0.3), std::string(1, '\0'));
    EXPECT_EQ(character_for_code(-0.4), std::string(1, '\0'));
    EXPECT_EQ(character_for_code(254.5), "\xFE");
    // 255.5 is a tie that goes to the even 256, one past the last code; -0.6 below rounds to -1.
    // Both fit the whole-number range, so it is char_of_code that refuses them.
    EXPECT_EQ(run_error_of([] { character_for_code(255.5); }), illegal_function_call);
    EXPECT_EQ(run_error_of([] { character_for_code(-0.6); }), illegal_function_call);
    // Out of the whole-number range the rounding fails first.
    EXPECT_EQ(run_error_of([] { character_for_code(70000.0); }), overflow);
}

}  // namespace
}  // namespace chrsub::values
