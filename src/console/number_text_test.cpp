/*
 * Checks the number texts in two ways: against tables of fixed texts, and against an oracle that
 * works out a single's exact decimal digits with big integers. The oracle takes the float's bits
 * apart, turns them into a digit string and a power of ten, and only then rounds and lays out the
 * text, so no floating-point rounding enters its result. The random tests use fixed seeds, so each
 * run compares the same values. Field texts are checked by tables alone.
 */
#include "console/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace chrsub::console {
namespace {

// --- an exact decimal oracle, by big-integer arithmetic ---

// A positive finite single as digits x 10^exponent, exactly.
struct ExactDecimal {
    // Most significant first, without leading or trailing zeros, so the size is the count of
    // significant digits.
    std::string digits;
    int exponent;
};

// Each limb stands for exactly nine decimal digits, so the digits can be read off limb by limb
// without a long division.
constexpr std::uint32_t limb_base = 1'000'000'000;

// Little-endian base-10^9 limbs times a factor below 2^31.
void multiply(std::vector<std::uint32_t>& limbs, std::uint32_t factor) {
    // The carry stays below the factor, so limb * factor + carry is under 10^9 * 2^31 and fits 64
    // bits.
    std::uint64_t carry = 0;
    for (auto& limb : limbs) {
        std::uint64_t product = static_cast<std::uint64_t>(limb) * factor + carry;
        limb = static_cast<std::uint32_t>(product % limb_base);
        carry = product / limb_base;
    }
    // A carry can reach 10^9 or more, as factors up to 5^13 = 1220703125 do, and then needs two
    // new limbs.
    while (carry != 0) {
        limbs.push_back(static_cast<std::uint32_t>(carry % limb_base));
        carry /= limb_base;
    }
}

// The magnitude must be finite and above zero: zero would leave no digit for the trailing-zero
// loop to look at.
ExactDecimal exact_decimal(float magnitude) {
    const auto bits = std::bit_cast<std::uint32_t>(magnitude);
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    const std::uint32_t fraction = bits & 0x7FFFFF;
    // magnitude = significand x 2^power
    const std::uint32_t significand = biased == 0 ? fraction : (fraction | 0x800000);
    // 150 is the bias 127 plus the 23 fraction bits that the whole-number significand takes in.
    // Denormals have no implied top bit and share the power of biased exponent 1, which is -149.
    // For 0.5 the biased exponent is 126, giving 2^23 x 2^-24.
    const int power = biased == 0 ? -149 : biased - 150;

    std::vector<std::uint32_t> limbs{significand % limb_base, significand / limb_base};
    int exponent = 0;
    if (power >= 0) {
        for (int left = power; left > 0; left -= 16) multiply(limbs, 1u << std::min(left, 16));
    } else {
        // m / 2^k = m x 5^k / 10^k
        for (int left = -power; left > 0; left -= 13) {
            // Thirteen fives at most: 5^13 is below the 2^31 limit of multiply, while 5^14 would
            // overflow 32 bits.
            std::uint32_t factor = 1;
            for (int i = 0; i < std::min(left, 13); ++i) factor *= 5;
            multiply(limbs, factor);
        }
        exponent = power;
    }
    std::string digits;
    for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
        std::string limb = std::to_string(*it);
        // Zeros inside a limb must be kept: the limbs 1 and 5 mean 1000000005, not 15.
        digits += std::string(9 - limb.size(), '0') + limb;
    }
    digits.erase(0, digits.find_first_not_of('0'));
    // Zeros move from the digits into the exponent without changing the value. For 0.5, 2^23 x
    // 5^24 is a 5 with 23 zeros, so the exponent goes from -24 to -1.
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return {digits, exponent};
}

std::string two_digits(int value) { return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)}; }

// The number text from the exact value: 7 significant digits, the 8th
// deciding (5 or more up), then the fixed or exponent form.
std::string oracle_number_text(float value) {
    const std::string sign = value < 0 ? "-" : " ";
    // Both zeros end here, as -0.0 compares equal to 0 and is not below it, so neither gets a
    // minus.
    if (value == 0) return " 0";
    ExactDecimal exact = exact_decimal(std::fabs(value));
    std::string d = exact.digits;
    int e = exact.exponent;
    if (d.size() > 7) {
        // The digits are exact, so the 8th alone decides, a tie included: 12345665 has a 5 there
        // and becomes 1234567 with e = 1.
        bool up = d[7] >= '5';
        e += static_cast<int>(d.size()) - 7;
        d.resize(7);
        if (up) {
            int at = 6;
            while (at >= 0 && d[static_cast<std::size_t>(at)] == '9') d[static_cast<std::size_t>(at--)] = '0';
            // All seven digits were nines. 999999.96875 is cut to 9999999 with e = -1, and
            // rounding up makes it 1000000 with e = 0.
            if (at < 0) {
                d = "1000000";
                ++e;
            } else {
                ++d[static_cast<std::size_t>(at)];
            }
        }
    }
    while (d.size() > 1 && d.back() == '0') {
        d.pop_back();
        ++e;
    }
    const int n = static_cast<int>(d.size());
    // Fixed form holds at most seven digits before the point and seven after it. .1234567 has e =
    // -7 and stays fixed; 0.01234567 has e = -8 and takes the exponent form.
    if (e > 7 || e < -7 || e + n > 7) {
        int x = e + n - 1;
        return sign + d.substr(0, 1) + (n > 1 ? "." + d.substr(1) : "") + "E" + (x < 0 ? "-" : "+") +
               two_digits(std::abs(x));
    }
    if (e >= 0) return sign + d + std::string(static_cast<std::size_t>(e), '0');
    if (e + n >= 1) return sign + d.substr(0, static_cast<std::size_t>(e + n)) + "." + d.substr(static_cast<std::size_t>(e + n));
    // Here the value is below 1: no zero stands before the point, and -(e + n) zeros follow it.
    // For 0.05, d is "5" and e is -2, giving one zero and " .05".
    return sign + "." + std::string(static_cast<std::size_t>(-(e + n)), '0') + d;
}

// The comparisons further down rest on the oracle, so its own digits are checked against fixed
// values, with both negative and positive powers of two.
TEST(ExactDecimalOracle, KnowsItsDigits) {
    EXPECT_EQ(exact_decimal(0.5f).digits, "5");
    EXPECT_EQ(exact_decimal(0.5f).exponent, -1);
    EXPECT_EQ(exact_decimal(0.1f).digits, "100000001490116119384765625");
    EXPECT_EQ(exact_decimal(16777216.0f).digits, "16777216");
    EXPECT_EQ(exact_decimal(FLT_MAX).digits, "34028234663852885981170418348451692544");
    EXPECT_EQ(exact_decimal(FLT_MAX).exponent, 1);
    EXPECT_EQ(exact_decimal(std::numeric_limits<float>::denorm_min()).exponent, -149);
}

// --- the texts ---

struct TextCase {
    float value;
    const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << std::hexfloat << c.value << " -> \"" << c.text << '"'; }

class NumberText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NumberText, BothWritersGiveTheValuesTextWithBlanksAfterIt) {
    const TextCase& c = GetParam();
    EXPECT_EQ(number_text(c.value), c.text);
    char out[number_text_room];
    // The filler shows up any byte of the room that the writer leaves unwritten.
    std::memset(out, 'x', sizeof out);
    const std::size_t length = write_number_text(c.value, out);
    EXPECT_EQ(std::string(out, length), c.text);
    EXPECT_EQ(std::string(out + length, sizeof out - length), std::string(sizeof out - length, ' '))
        << "blanks after the text";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberText,
    ::testing::Values(TextCase{0.0f, " 0"}, TextCase{100.0f, " 100"}, TextCase{1234567.0f, " 1234567"},
                      TextCase{1.5f, " 1.5"}, TextCase{0.5f, " .5"}, TextCase{0.05f, " .05"},
                      TextCase{0.0000001f, " .0000001"}, TextCase{0.1234567f, " .1234567"},
                      TextCase{10000000.0f, " 1E+07"}, TextCase{12345678.0f, " 1.234568E+07"},
                      TextCase{0.00000015f, " 1.5E-07"}, TextCase{0.01234567f, " 1.234567E-02"}));

// The literal 16777217 is no single and becomes 16777216, hence the same text. 1e-40f is a
// denormal with fewer significant bits, so its text is not 1E-40.
INSTANTIATE_TEST_SUITE_P(
    Edges, NumberText,
    ::testing::Values(
        TextCase{1.0f, " 1"}, TextCase{-1.0f, "-1"}, TextCase{-0.25f, "-.25"}, TextCase{-0.0f, " 0"},
        TextCase{9999999.0f, " 9999999"}, TextCase{10000004.0f, " 1E+07"},
        TextCase{10000005.0f, " 1.000001E+07"}, TextCase{12345665.0f, " 1.234567E+07"},  // tie goes up
        TextCase{1234567.5f, " 1234568"}, TextCase{-1234567.5f, "-1234568"},
        TextCase{999999.96875f, " 1000000"},  // carry out of the first digit
        TextCase{999999.9375f, " 999999.9"}, TextCase{16777216.0f, " 1.677722E+07"},
        TextCase{16777217.0f, " 1.677722E+07"}, TextCase{100000000.0f, " 1E+08"},
        TextCase{-12345678.0f, "-1.234568E+07"}, TextCase{0.00000001f, " 1E-08"},
        TextCase{0.1f, " .1"}, TextCase{1.0f / 3.0f, " .3333333"}, TextCase{2.0f / 3.0f, " .6666667"},
        TextCase{123.456f, " 123.456"}, TextCase{-9999999.0f, "-9999999"}, TextCase{65535.0f, " 65535"},
        TextCase{FLT_MAX, " 3.402823E+38"}, TextCase{-FLT_MAX, "-3.402823E+38"},
        TextCase{FLT_MIN, " 1.175494E-38"}, TextCase{std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
        TextCase{-std::numeric_limits<float>::denorm_min(), "-1.401298E-45"},
        TextCase{1e-40f, " 9.999946E-41"}, TextCase{1e38f, " 1E+38"}));

TEST(NumberText, NeverLongerThanThirteen) {
    char out[number_text_room];
    // The longest form: sign, one digit, point, six digits, "E", its sign and two exponent digits
    // make 13.
    EXPECT_EQ(write_number_text(-1.234567e-38f, out), 13u);
    EXPECT_EQ(std::string(out, 13), "-1.234567E-38");
}

// Against the oracle on random bit patterns: every exponent, denormals included.
TEST(NumberText, EqualsTheExactDecimalOracleOnRandomSingles) {
    std::mt19937 random(7);
    int checked = 0;
    while (checked < 200000) {
        auto value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        // Infinities and NaNs are drawn again without being counted, as the oracle takes finite
        // values only.
        if (!std::isfinite(value)) continue;
        ASSERT_EQ(number_text(value), oracle_number_text(value)) << std::hexfloat << value;
        ++checked;
    }
}

// Where the fixed form gives way to the exponent form (10^7), where singles
// stop having halves (2^23) and stop being every whole number (2^24).
TEST(NumberText, EqualsTheOracleAroundTheWholeNumberBoundaries) {
    std::vector<float> values;
    for (float centre : {1e7f, 8388608.0f, 16777216.0f, 1e6f, 1.0f, 0.5f}) {
        float below = centre;
        float above = centre;
        for (int i = 0; i < 2000; ++i) {
            // Walking down gives positive values and walking up negative ones, so both signs are
            // covered, one representable single at a time.
            values.push_back(below);
            values.push_back(-above);
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, FLT_MAX);
        }
    }
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<float>(random() % 20000000));
    for (float value : values) ASSERT_EQ(number_text(value), oracle_number_text(value)) << std::hexfloat << value;
}

// Every whole number up to 100000, a sweep through the six and seven digit
// ones, and both sides of each power of ten up to 10^7: the digits, no
// leading zero, the length.
TEST(NumberText, WholeNumbersAreTheirDecimalDigits) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t value = 0; value <= 100'000; ++value) values.push_back(value);
    // The step 997 shares no factor with 10, so the last digits keep changing.
    for (std::uint32_t value = 100'000; value < 10'000'000; value += 997) values.push_back(value);
    for (std::uint32_t power = 10; power <= 10'000'000; power *= 10) {
        for (std::uint32_t value : {power - 1, power, power + 1, power * 9 / 10 + 1}) values.push_back(value);
    }
    values.push_back(9'999'999);
    values.push_back(1'000'001);
    char out[number_text_room];
    for (std::uint32_t value : values) {
        // Exact, since every value here is below 2^24.
        const auto single = static_cast<float>(value);
        const std::string expected = value >= 10'000'000 ? oracle_number_text(single) : " " + std::to_string(value);
        ASSERT_EQ(std::string(out, write_number_text(single, out)), expected) << value;
        ASSERT_EQ(std::string(out, write_number_text(-single, out)), value == 0 ? " 0" : "-" + expected.substr(1))
            << value;
    }
}

TEST(NumberText, NonFiniteValuesStayWithinTheirWidth) {
    EXPECT_EQ(number_text(std::numeric_limits<float>::infinity()), " INF");
    EXPECT_EQ(number_text(-std::numeric_limits<float>::infinity()), "-INF");
    EXPECT_EQ(number_text(std::numeric_limits<float>::quiet_NaN()), " NAN");
}

// --- fields of "#" positions ---

struct FieldCase {
    float value;
    int positions;
    const char* text;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.value << " in " << c.positions << " -> \"" << c.text << '"';
}

class NumberFieldText : public ::testing::TestWithParam<FieldCase> {};

TEST_P(NumberFieldText, RightAlignsTheRoundedWholeNumber) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(number_field_text(c.value, c.positions), c.text);
}

// 0.49999997f is the largest single below one half: adding 0.5 in single precision would round to
// 1, yet the field must show 0. -0.4f keeps its minus while -0.0f has none.
INSTANTIATE_TEST_SUITE_P(
    ChartField, NumberFieldText,
    ::testing::Values(FieldCase{7, 3, "  7"}, FieldCase{65, 3, " 65"}, FieldCase{255, 3, "255"},
                      FieldCase{0, 3, "  0"}, FieldCase{-5, 3, " -5"}, FieldCase{2.5f, 3, "  3"},
                      FieldCase{-0.4f, 3, " -0"}, FieldCase{-0.0f, 3, "  0"}, FieldCase{0.5f, 3, "  1"},
                      FieldCase{0.4f, 3, "  0"}, FieldCase{0.49999997f, 3, "  0"}, FieldCase{1.5f, 3, "  2"},
                      FieldCase{-2.5f, 3, " -3"}, FieldCase{99.5f, 3, "100"}, FieldCase{-99, 3, "-99"}));

// The sign counts towards the width. In 3 positions, -999999 is four characters too wide and keeps
// its digits, while -1000000 is five too wide and takes the exponent form.
INSTANTIATE_TEST_SUITE_P(
    Overflow, NumberFieldText,
    ::testing::Values(FieldCase{1000, 3, "%1000"}, FieldCase{-100, 3, "%-100"}, FieldCase{999.5f, 3, "%1000"},
                      FieldCase{9999999, 3, "%9999999"}, FieldCase{-999999, 3, "%-999999"},
                      FieldCase{10000000, 3, "%1E+07"}, FieldCase{-1000000, 3, "%-1E+06"},
                      FieldCase{123456789.0f, 3, "%1.234568E+08"}, FieldCase{12, 1, "%12"},
                      FieldCase{FLT_MAX, 24, "%3.402823E+38"}, FieldCase{-7, 1, "%-7"}));

// A number that fits shows all its digits, even past seven: 1e20f gives the 21 digits of its exact
// value.
INSTANTIATE_TEST_SUITE_P(
    Widths, NumberFieldText,
    ::testing::Values(FieldCase{0, 1, "0"}, FieldCase{3, 5, "    3"}, FieldCase{8388607.5f, 7, "8388608"},
                      FieldCase{16777216, 24, "                16777216"},
                      FieldCase{1e20f, 24, "   100000002004087734272"}));

}  // namespace
}  // namespace chrsub::console
