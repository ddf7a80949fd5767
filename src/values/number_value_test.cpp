/*
 * Checks how number_value reads a code text, with hand-written tables and with random texts
 * compared against strtod. Table rows pass through outcome_of, which turns a raised RunError into
 * data, so a row can expect either a value or an error number. The random tests draw decimal texts
 * from a seeded DecimalTexts, get the expected result from library_outcome and compare the two
 * through expect_same. As number_value keeps 18 significant digits, longer texts go through
 * cut_to_18_digits before strtod sees them.
 */
#include "values/number_value.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "runtime/run_error.hpp"
#include "support/run_error_of.hpp"

namespace chrsub::values {
namespace {

using runtime::ErrorNumber;
using runtime::RunError;

// A value, or the run-time error raised instead.
struct Outcome {
    double value = 0.0;
    std::optional<ErrorNumber> error = std::nullopt;
};

// The 0.0 beside an error matches the one library_outcome gives, so expect_same can compare both
// fields even when both sides fail.
Outcome outcome_of(std::string_view text) {
    try {
        return {number_value(text), std::nullopt};
    } catch (const RunError& error) {
        return {0.0, error.number};
    }
}

struct Case {
    std::string text;
    double value;
    // A row that leaves this out expects success; a row that sets it has its value ignored.
    std::optional<ErrorNumber> error = std::nullopt;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Outcome got = outcome_of(c.text);
        if (c.error) {
            EXPECT_EQ(got.error, c.error) << "text \"" << c.text << "\" gave " << got.value;
        } else {
            EXPECT_EQ(got.error, std::nullopt) << "text \"" << c.text << "\"";
            // The comparison is exact, with no tolerance, but -0.0 equals 0.0, so the sign of a
            // zero is not checked.
            EXPECT_EQ(got.value, c.value) << "text \"" << c.text << "\"";
        }
    }
}

constexpr ErrorNumber overflow = ErrorNumber::overflow;
constexpr ErrorNumber type_mismatch = ErrorNumber::type_mismatch;

TEST(NumberValue, DecimalCodes) {
    expect_cases({
        {"65", 65},
        {"   65", 65},
        {"\t65", 65},
        {"\n65", 65},
        {"+65", 65},
        {"-65", -65},
        {"65A", 65},
        {"A65", 0},
        {"", 0},
        {"6.5E1", 65},
        {"650E-1", 65},
        {"6.5D1", 65},
        {"1D2", 100},
        {"1e2", 100},
        {"1d2", 100},
        {"6.5e+1", 65},
        {"0065", 65},
        {".5", 0.5},
        {"5.", 5},
        {"1.5.5", 1.5},
        {"5-3", 5},
        {"0.001", 0.001},
    });
}

TEST(NumberValue, BlanksInsideTheDecimalFormAreSkipped) {
    expect_cases({
        {"6\t5", 65},
        {"6 5", 65},
        {"6\r5", 65},
        {"6\n5", 65},
        {"\r65", 65},
        {" - 6 5", -65},
        {"6 . 5 E 1", 65},
        {"1 E - 2", 0.01},
    });
}

// "E5" does have its exponent read, but with no digit kept the magnitude is 0 before the power is
// used. In "..5" the second point ends the number, so the 5 is not reached.
TEST(NumberValue, WithoutDigitsGivesZero) {
    expect_cases({
        {"+", 0},
        {"-", 0},
        {".", 0},
        {"-.", 0},
        {"E5", 0},
        {"-E5", 0},
        {"..5", 0},
        {"\r", 0},
    });
}

// One sign is accepted after the exponent letter. In "1E+-5" the minus therefore ends the number
// with exponent 0, and 5 is ignored.
TEST(NumberValue, ExponentMarkWithoutDigitsMeansExponentZero) {
    expect_cases({
        {"1E", 1},
        {"1e", 1},
        {"1D", 1},
        {"1E+", 1},
        {"1E-", 1},
        {"2.5E-x", 2.5},
        {"1E+-5", 1},
    });
}

// A result whose upper 16 bits are zero is read as a signed 16-bit number unless "&" follows: FFFF
// gives -1, but 65535 with the mark. 10000 needs a 17th bit, so it is read as 32 bits and stays
// 65536.
TEST(NumberValue, HexadecimalAndOctal) {
    expect_cases({
        {"&H41", 65},
        {"&h41", 65},
        {"&O101", 65},
        {"&o101", 65},
        {"&101", 65},
        {"  &H41", 65},
        {"&Hff", 255},
        {"&HFF", 255},
        {"&HFFFF", -1},
        {"&H8000", -32768},
        {"&H7FFF", 32767},
        {"&H10000", 65536},
        {"&HFFFF&", 65535},
        {"&H8000&", 32768},
        {"&H7FFFFFFF", 2147483647},
        {"&H80000000", -2147483648.0},
        {"&HFFFFFFFF", -1},
        {"&O177777", -1},
        {"&O37777777777", -1},
        {"&H41G", 65},
        {"&O18", 1},
        {"&H 41", 0},
        {"&H41 &", 65},
    });
}

// The sign is applied to the 32 bits before the width is chosen. Negating FFFF gives FFFF0001,
// whose upper half is not zero, so it is read as 32 bits and gives -65535 rather than 1.
TEST(NumberValue, HexadecimalSign) {
    expect_cases({
        {"&H+41", 65},
        {"&H-41", -65},
        {"&H-1", -1},
        {"&H-8000", -32768},
        {"&H-FFFF", -65535},
        {"&-101", -65},
        {"&H-0", 0},
    });
}

TEST(NumberValue, HexadecimalWithoutDigitsGivesZero) {
    expect_cases({
        {"&", 0},
        {"&H", 0},
        {"&h", 0},
        {"&O", 0},
        {"&HG", 0},
        {"&H-", 0},
        {"&H+", 0},
        {"&8", 0},
        {"&-", 0},
        {"&&", 0},
    });
}

// Each digit multiplies the 32-bit total, so high digits fall off the top. In "&O40000000101" the
// leading 4 stands for 4 * 8^10 = 2^32, which wraps to 0 and leaves octal 101, or 65.
TEST(NumberValue, HexadecimalDigitsPast32BitsWrap) {
    expect_cases({
        {"&H100000041", 65},
        {"&H123456789", 0x23456789},
        {"&HFFFFFFFFFFFF", -1},
        {"&H1FFFF0000", -65536},
        {"&H100000000", 0},
        {"&O40000000101", 65},
    });
}

// The limit applies to the scaled value, not to the written exponent: "0.00001E313" is 1 * 10^(313
// - 5) = 1E308 and passes, while one zero fewer gives 1E309 and fails. A zero mantissa returns
// before any power is applied, so no exponent can make it overflow.
TEST(NumberValue, OverflowAtTheLargestDouble) {
    constexpr double below_largest = 1.7976931348623155e308;
    // Proves that the literal did not itself round to the largest double, which would make the
    // passing rows below contradict the failing ones.
    static_assert(below_largest < DBL_MAX);
    expect_cases({
        {"1E400", 0, overflow},
        {"-1E400", 0, overflow},
        {"1E309", 0, overflow},
        {"1.7976931348623157E308", 0, overflow},
        {"1.79769313486231561E308", 0, overflow},
        {"1.7976931348623156E308", below_largest},
        {"1.7976931348623155E308", below_largest},
        {"-1.7976931348623155E308", -below_largest},
        {"1E308", 1e308},
        {"1E99999999999999999999", 0, overflow},
        {"0.0001E313", 0, overflow},
        {"0.00001E313", 1e308},
        {"0E99999999999999999999", 0},
        {"0.0E400", 0},
    });
}

// The smallest subnormal is about 4.94E-324, so the rounding boundary to 0 lies near 2.47E-324:
// 2E-324 falls below it and 2.5E-324 above.
TEST(NumberValue, UnderflowGivesSubnormalOrZero) {
    constexpr double smallest = std::numeric_limits<double>::denorm_min();
    expect_cases({
        {"1E-400", 0},
        {"-1E-400", 0},
        {"1E-99999999999999999999", 0},
        {"2E-324", 0},
        {"2.5E-324", smallest},
        {"4.9E-324", smallest},
        {"1E-320", 1e-320},
        {"-1E-320", -1e-320},
        {"2.2250738585072014E-308", DBL_MIN},
    });
}

// Leading zeros do not use up the 18 places, before or after the point. A dropped digit before the
// point still counts as a power of ten: the 19-digit row keeps 123456789012345678 and scales it by
// 10.
TEST(NumberValue, AtMostEighteenSignificantDigits) {
    expect_cases({
        {"123456789012345678", 123456789012345678.0},
        {"1234567890123456789", 1234567890123456780.0},
        {"12345678901234567890000", 12345678901234567800000.0},
        {"0.1234567890123456789", 0.123456789012345678},
        {"123456789.0123456789", 123456789.012345678},
        {"0.00000000001234567890123456789", 1.23456789012345678e-11},
        {"00000000000000000000000000000065", 65},
        {"0.000000000000000000000000000065", 65e-30},
        // The cut digits are dropped, not rounded: cut, this is the midpoint
        // between two doubles and goes to the even one; whole, it lies above.
        {"9007199254740993.0001", 9007199254740992.0},
    });
}

// Whole is judged by how the number is written, not by its value: a point or an exponent letter is
// enough to refuse "%" or "&", even in "65.%" or ".%". The magnitude is worked out before the mark
// is checked, so "1E400%" reports overflow.
TEST(NumberValue, TypeMarks) {
    expect_cases({
        {"65%", 65},
        {"65!", 65},
        {"65#", 65},
        {"65&", 65},
        {"65 %", 65},
        {"-32768%", -32768},
        {"32767%", 32767},
        {"1.5%", 0, type_mismatch},
        {"65.0%", 0, type_mismatch},
        {"65.%", 0, type_mismatch},
        {"40000%", 0, type_mismatch},
        {"32768%", 0, type_mismatch},
        {"-32769%", 0, type_mismatch},
        {"1E2%", 0, type_mismatch},
        {"1D%", 0, type_mismatch},
        {"1.5 %", 0, type_mismatch},
        {"1.5!", 1.5},
        {"1E2#", 100},
        {"2147483647&", 2147483647},
        {"-2147483648&", -2147483648.0},
        {"2147483648&", 0, type_mismatch},
        {"1.5&", 0, type_mismatch},
        {"65&H41", 65},
        {"%", 0},
        {".%", 0, type_mismatch},
        {"1E400%", 0, overflow},
    });
}

// Just one character after the digits is taken as the mark. In "&HFFFF&%" that is "&", which
// selects the 32-bit reading, and the "%" is not looked at.
TEST(NumberValue, TypeMarksAfterHexadecimal) {
    expect_cases({
        {"&HFFFF%", -1},
        {"&H41%", 65},
        {"&H10000%", 0, type_mismatch},
        {"&HFFFF&%", 65535},
        {"&H10000&", 65536},
        {"&H41!", 65},
        {"&H41#", 65},
        {"&%", 0},
        {"&H%", 0},
        // No blanks are skipped in this form, so the mark is never reached.
        {"&H10000 %", 65536},
    });
}

TEST(NumberValue, OnlyTheFirst255CharactersCount) {
    // 253 zeros and two more characters fill the window exactly; one more zero pushes the last
    // digit out, turning 65 into 6. Leading blanks and the "&" or "&H" are removed before the
    // window is measured.
    const std::string zeros253(253, '0');
    expect_cases({
        {zeros253 + "65", 65},
        {zeros253 + "0" + "65", 6},
        {"   " + zeros253 + "65", 65},
        {"&H" + zeros253 + "41", 65},
        {"&H" + zeros253 + "041", 4},
        {"&" + zeros253 + "101", 8},
        // A type mark past the window is not seen.
        {zeros253 + "1.%", 1},
        {zeros253.substr(1) + "1.%", 0, type_mismatch},
        {std::string(300, '1'), 1.11111111111111111e254},
    });
}

// The decimal texts of the property tests, and the same number in the form the
// standard library reads.
struct DecimalText {
    std::string ours;
    std::string library;
};

// A fixed seed makes a run repeatable with the same standard library; another library may map the
// generator's output to different picks.
class DecimalTexts {
public:
    explicit DecimalTexts(unsigned seed) : random_(seed) {}

    // Digits with maybe a point, maybe an exponent, of at most `max_digits`
    // digits (leading zeros included).
    std::string plain(int max_digits) {
        std::string text;
        if (pick(3) == 0) text += pick(2) == 0 ? '-' : '+';
        int count = 1 + pick(max_digits);
        // -1 means no point; 0 puts it before the first digit and count after the last, so forms
        // like ".5" and "5." occur too.
        int point = pick(2) == 0 ? -1 : pick(count + 1);
        int leading_zeros = pick(3) == 0 ? pick(count) : 0;
        for (int i = 0; i < count; ++i) {
            if (i == point) text += '.';
            text += i < leading_zeros ? '0' : static_cast<char>('0' + pick(10));
        }
        if (point == count) text += '.';
        if (pick(4) != 0) {
            text += 'E';
            // From -350 to 349, wide enough to reach both overflow and underflow.
            int exponent = pick(700) - 350;
            text += std::to_string(exponent);
        }
        return text;
    }

    // Gives 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

private:
    std::mt19937 random_;
};

// Counts from the first nonzero digit on, zeros included: "0.0120E5" has 3. The exponent's digits
// must not count, hence the stop at "E".
int significant_digits(const std::string& text) {
    int count = 0;
    bool started = false;
    for (char c : text) {
        if (c == 'E') break;
        if (c >= '1' && c <= '9') started = true;
        if (started && c >= '0' && c <= '9') ++count;
    }
    return count;
}

// The text with every significant digit past the 18th made a zero.
std::string cut_to_18_digits(const std::string& text) {
    std::string cut = text;
    int count = 0;
    bool started = false;
    for (char& c : cut) {
        if (c == 'E') break;
        if (c >= '1' && c <= '9') started = true;
        // The increment comes last so that it runs for significant digits alone. Writing a zero
        // instead of removing the digit keeps the magnitude.
        if (started && c >= '0' && c <= '9' && ++count > 18) c = '0';
    }
    return cut;
}

Outcome library_outcome(const std::string& text) {
    double value = std::strtod(text.c_str(), nullptr);
    // Refuses the largest double itself as well as infinity, the same limit number_value applies.
    if (std::fabs(value) >= DBL_MAX) return {0.0, overflow};
    return {value, std::nullopt};
}

// A failed ASSERT returns from this helper only; the loop in the calling test goes on to its next
// text.
void expect_same(const std::string& text, const Outcome& expected) {
    Outcome got = outcome_of(text);
    ASSERT_EQ(got.error, expected.error) << "text \"" << text << "\"";
    ASSERT_EQ(got.value, expected.value) << "text \"" << text << "\"";
}

TEST(NumberValueProperty, ShortTextsAreCorrectlyRounded) {
    DecimalTexts texts(1234u);
    for (int i = 0; i < 100000; ++i) {
        std::string text = texts.plain(18);
        ASSERT_LE(significant_digits(text), 18);
        expect_same(text, library_outcome(text));
    }
}

TEST(NumberValueProperty, LongTextsUseTheirFirst18Digits) {
    DecimalTexts texts(5678u);
    int long_texts = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string text = texts.plain(60);
        if (significant_digits(text) > 18) ++long_texts;
        expect_same(text, library_outcome(cut_to_18_digits(text)));
    }
    // Guards against a generator change that would leave the cutting hardly tested.
    EXPECT_GT(long_texts, 50000);
}

TEST(NumberValueProperty, BlanksAndTheDExponentChangeNothing) {
    DecimalTexts texts(91011u);
    constexpr std::string_view blanks = " \t\r\n";
    for (int i = 0; i < 20000; ++i) {
        std::string library = texts.plain(18);
        std::string ours;
        for (char c : library) {
            // Up to 25 characters at most double here, so the text stays well inside the
            // 255-character window.
            if (texts.pick(4) == 0) ours += blanks[static_cast<std::size_t>(texts.pick(4))];
            ours += c == 'E' ? "EeDd"[texts.pick(4)] : c;
        }
        expect_same(ours, library_outcome(library));
    }
}

}  // namespace
}  // namespace chrsub::values
