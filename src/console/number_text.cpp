#include "console/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace chrsub::console {
namespace {

constexpr int significant_digits = 7;
// The exact decimal value of a single has at most 112 significant digits
// (the smallest denormal times 2^24), so this many shows it without rounding.
constexpr int exact_scientific_precision = 112;

// A magnitude as D x 10^e: `count` digits of D without trailing zeros.
struct Decimal {
    char digits[significant_digits];
    int count;
    int exponent;
};

// The magnitude's exact digits, rounded at the 7th by the 8th: 5 or more
// rounds up, carrying left; a carry out of the first digit gives 1 and one
// more in the exponent.
Decimal round_to_seven_digits(float magnitude) {
    Decimal result{};
    if (magnitude == 0.0f) {
        result.digits[0] = '0';
        result.count = 1;
        return result;
    }
    // "d.ddd...e+xx": the exact expansion, digits beyond it are zeros. printf
    // rather than to_chars, which gives the same text but is what would load
    // the maths library at every start; the numeric locale is never set, so
    // the point is '.'.
    char text[exact_scientific_precision + 16];
    const int length = std::snprintf(text, sizeof text, "%.*e", exact_scientific_precision,
                                     static_cast<double>(magnitude));
    const char* end = text + length;
    const char* exponent_mark = static_cast<const char*>(std::memchr(text, 'e', end - text));
    int scientific_exponent = 0;
    std::from_chars(exponent_mark + (exponent_mark[1] == '+' ? 2 : 1), end, scientific_exponent);

    char digits[significant_digits + 1];
    digits[0] = text[0];
    std::memcpy(digits + 1, text + 2, significant_digits);  // skips the point
    bool round_up = digits[significant_digits] >= '5';
    if (round_up) {
        int at = significant_digits - 1;
        while (at >= 0 && digits[at] == '9') digits[at--] = '0';
        if (at >= 0) {
            ++digits[at];
        } else {
            digits[0] = '1';
            ++scientific_exponent;
        }
    }
    int count = significant_digits;
    while (count > 1 && digits[count - 1] == '0') --count;
    std::memcpy(result.digits, digits, static_cast<std::size_t>(count));
    result.count = count;
    result.exponent = scientific_exponent - (count - 1);
    return result;
}

std::size_t write_exponent_form(const Decimal& d, char* out) {
    std::size_t length = 0;
    out[length++] = d.digits[0];
    if (d.count > 1) {
        out[length++] = '.';
        std::memcpy(out + length, d.digits + 1, static_cast<std::size_t>(d.count - 1));
        length += static_cast<std::size_t>(d.count - 1);
    }
    int x = d.exponent + d.count - 1;
    out[length++] = 'E';
    out[length++] = x < 0 ? '-' : '+';
    if (x < 0) x = -x;
    out[length++] = static_cast<char>('0' + x / 10);
    out[length++] = static_cast<char>('0' + x % 10);
    return length;
}

std::size_t write_fixed_form(const Decimal& d, char* out) {
    std::size_t length = 0;
    const int integer_digits = d.exponent + d.count;
    if (d.exponent >= 0) {
        std::memcpy(out, d.digits, static_cast<std::size_t>(d.count));
        length = static_cast<std::size_t>(d.count);
        for (int i = 0; i < d.exponent; ++i) out[length++] = '0';
    } else if (integer_digits >= 1) {
        std::memcpy(out, d.digits, static_cast<std::size_t>(integer_digits));
        length = static_cast<std::size_t>(integer_digits);
        out[length++] = '.';
        std::memcpy(out + length, d.digits + integer_digits, static_cast<std::size_t>(-d.exponent));
        length += static_cast<std::size_t>(-d.exponent);
    } else {
        // Below 1: no 0 before the point.
        out[length++] = '.';
        for (int i = 0; i < -integer_digits; ++i) out[length++] = '0';
        std::memcpy(out + length, d.digits, static_cast<std::size_t>(d.count));
        length += static_cast<std::size_t>(d.count);
    }
    return length;
}

bool needs_exponent_form(const Decimal& d) {
    return d.exponent > significant_digits || d.exponent < -significant_digits ||
           d.exponent + d.count > significant_digits;
}

std::size_t write_magnitude(float value, float magnitude, char* out) {
    if (std::isnan(value)) {
        out[0] = std::signbit(value) ? '-' : ' ';
        std::memcpy(out + 1, "NAN", 3);
        return 4;
    }
    if (std::isinf(magnitude)) {
        std::memcpy(out + 1, "INF", 3);
        return 4;
    }
    Decimal d = round_to_seven_digits(magnitude);
    return 1 + (needs_exponent_form(d) ? write_exponent_form(d, out + 1) : write_fixed_form(d, out + 1));
}

}  // namespace

std::size_t write_number_text(float value, char* out) {
    // Negative zero counts as zero.
    const char sign = value < 0.0f ? '-' : ' ';
    std::memset(out, ' ', number_text_room);
    out[0] = sign;
    return write_magnitude(value, std::fabs(value), out);
}

std::string number_text(float value) {
    char text[number_text_room];
    return std::string(text, write_number_text(value, text));
}

std::string number_field_text(float value, int positions) {
    if (!std::isfinite(value)) return '%' + number_text(value).substr(value < 0.0f ? 0 : 1);
    const bool negative = value < 0.0f;
    const float magnitude = std::fabs(value);
    // Singles from 2^23 up are whole already; below that, magnitude + 0.5 is
    // exact in double, so floor gives the rounding with ties away from zero.
    const double rounded = magnitude >= 8388608.0f ? static_cast<double>(magnitude)
                                                   : std::floor(static_cast<double>(magnitude) + 0.5);
    char digits[48];
    const int digit_count = std::snprintf(digits, sizeof digits, "%.0f", rounded);
    const int width = digit_count + (negative ? 1 : 0);

    std::string text;
    if (width <= positions) {
        text.assign(static_cast<std::size_t>(positions - width), ' ');
        if (negative) text.push_back('-');
        text.append(digits, static_cast<std::size_t>(digit_count));
    } else if (width - positions <= 4) {
        text.push_back('%');
        if (negative) text.push_back('-');
        text.append(digits, static_cast<std::size_t>(digit_count));
    } else {
        char exponent_text[number_text_room];
        std::size_t length = write_exponent_form(round_to_seven_digits(magnitude), exponent_text);
        text.push_back('%');
        if (negative) text.push_back('-');
        text.append(exponent_text, length);
    }
    return text;
}

}  // namespace chrsub::console
