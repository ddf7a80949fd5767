#include "values/number_value.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/letter_case.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::values {

using runtime::ErrorNumber;

namespace {

constexpr std::size_t window_size = 255;
constexpr int significant_digits = 18;
// Far beyond any exponent that can change the outcome (overflow or 0), and
// small enough that adding the digit scale to it cannot overflow an int.
constexpr int exponent_limit = 1'000'000;

bool is_leading_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Inside the decimal form a carriage return is skipped too.
bool is_decimal_space(char c) { return is_leading_space(c) || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digit's value in base 8 or 16, or -1 when it is not one of that base.
int radix_digit(char c, int base) {
    int digit = -1;
    if (is_digit(c)) {
        digit = c - '0';
    } else if (char u = base::upper_case_byte(c); u >= 'A' && u <= 'F') {
        digit = u - 'A' + 10;
    }
    return digit < base ? digit : -1;
}

// A "%" demands a 16-bit whole number, an "&" a 32-bit one; "!" and "#" take
// anything. Any other character is not a mark and is simply ignored.
void check_type_mark(char mark, double value, bool written_whole) {
    if (mark == '%' && (!written_whole || value < -32768.0 || value > 32767.0)) {
        runtime::raise_run_error(ErrorNumber::type_mismatch);
    }
    if (mark == '&' && (!written_whole || value < -2147483648.0 || value > 2147483647.0)) {
        runtime::raise_run_error(ErrorNumber::type_mismatch);
    }
}

// text starts just after the "&".
double radix_value(std::string_view text) {
    std::size_t start = 0;
    int base = 8;
    if (!text.empty()) {
        if (char letter = base::upper_case_byte(text.front()); letter == 'H') {
            base = 16;
            start = 1;
        } else if (letter == 'O') {
            start = 1;
        }
    }
    std::string_view body = text.substr(start, window_size);

    std::size_t pos = 0;
    bool negative = false;
    if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) {
        negative = body[pos] == '-';
        ++pos;
    }
    // Unsigned arithmetic: digits past 32 bits wrap, keeping the low 32 bits.
    std::uint32_t bits = 0;
    for (int digit; pos < body.size() && (digit = radix_digit(body[pos], base)) >= 0; ++pos) {
        bits = bits * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    if (negative) bits = 0u - bits;

    char mark = pos < body.size() ? body[pos] : '\0';
    bool short_form = (bits >> 16) == 0 && mark != '&';
    double value = short_form ? static_cast<std::int16_t>(bits) : static_cast<std::int32_t>(bits);
    check_type_mark(mark, value, true);
    return value;
}

// The decimal number as read: its kept significant digits, the power of ten
// that scales them, and how it was written.
struct DecimalNumber {
    bool negative = false;
    bool any_digit = false;
    bool has_point = false;
    bool has_exponent = false;
    std::array<char, significant_digits> digits{};
    int digit_count = 0;
    int scale = 0;     // value = digits * 10^(scale + exponent)
    int exponent = 0;  // saturated at +-exponent_limit
    char mark = '\0';  // the first character after the number, blanks skipped
};

class DecimalReader {
public:
    explicit DecimalReader(std::string_view text) : text_(text) {}

    DecimalNumber read() {
        DecimalNumber number;
        if (char c = peek(); c == '+' || c == '-') {
            number.negative = c == '-';
            ++pos_;
        }
        read_mantissa(number);
        if (char e = base::upper_case_byte(peek()); e == 'E' || e == 'D') {
            ++pos_;
            number.has_exponent = true;
            number.exponent = read_exponent();
        }
        number.mark = peek();
        return number;
    }

private:
    // The next character that is not a skipped blank, or '\0' at the end.
    char peek() {
        while (pos_ < text_.size() && is_decimal_space(text_[pos_])) ++pos_;
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }

    void read_mantissa(DecimalNumber& number) {
        for (char c = peek(); is_digit(c) || (c == '.' && !number.has_point); c = peek()) {
            ++pos_;
            if (c == '.') {
                number.has_point = true;
                continue;
            }
            number.any_digit = true;
            if (number.digit_count == significant_digits) {
                // Past the kept digits a digit only moves the magnitude.
                if (!number.has_point) ++number.scale;
                continue;
            }
            if (c != '0' || number.digit_count > 0) number.digits[number.digit_count++] = c;
            if (number.has_point) --number.scale;
        }
    }

    int read_exponent() {
        bool negative = false;
        if (char c = peek(); c == '+' || c == '-') {
            negative = c == '-';
            ++pos_;
        }
        int exponent = 0;
        for (char c = peek(); is_digit(c); c = peek()) {
            ++pos_;
            if (exponent < exponent_limit) exponent = exponent * 10 + (c - '0');
        }
        if (exponent > exponent_limit) exponent = exponent_limit;
        return negative ? -exponent : exponent;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Lets the C library do the rounding of the kept digits, so the result is the
// correctly rounded double. strtod rather than from_chars, which would load
// the maths library at every start; the text has no point, so the locale has
// no say in it.
double decimal_magnitude(const DecimalNumber& number) {
    if (!number.any_digit || number.digit_count == 0) return 0.0;
    int power = number.scale + number.exponent;

    // "<digits>e<power>": at most 18 digits, "e", sign and 7 digits, and the end.
    std::array<char, significant_digits + 11> buffer{};
    char* end = buffer.data();
    for (int i = 0; i < number.digit_count; ++i) *end++ = number.digits[i];
    *end++ = 'e';
    end = std::to_chars(end, buffer.data() + buffer.size() - 1, power).ptr;
    *end = '\0';

    // Digits that are not all zeros and read as 0 were too small: they round to it.
    const double magnitude = std::strtod(buffer.data(), nullptr);
    if (magnitude >= std::numeric_limits<double>::max()) runtime::raise_run_error(ErrorNumber::overflow);
    return magnitude;
}

double decimal_value(std::string_view text) {
    DecimalNumber number = DecimalReader(text).read();
    double magnitude = decimal_magnitude(number);
    double value = number.negative && magnitude != 0.0 ? -magnitude : magnitude;
    check_type_mark(number.mark, value, !number.has_point && !number.has_exponent);
    return value;
}

}  // namespace

double number_value(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && is_leading_space(text[start])) ++start;
    text.remove_prefix(start);
    if (!text.empty() && text.front() == '&') return radix_value(text.substr(1));
    return decimal_value(text.substr(0, window_size));
}

}  // namespace chrsub::values
