#include "values/single.hpp"

#include <cmath>

#include "runtime/run_error.hpp"

namespace chrsub::values {

using runtime::ErrorNumber;

float narrow_to_single(double value) {
    // The conversion rounds to nearest, ties to even, and gives infinity past
    // the largest single.
    float single = static_cast<float>(value);
    if (!std::isfinite(single)) runtime::raise_run_error(ErrorNumber::overflow);
    return single;
}

int round_to_integer(double value) {
    // Exactly the values that round into range: -32768.5 goes to the even
    // -32768, 32767.5 to 32768. The negated test also refuses a value that is
    // not a number.
    if (!(value >= -32768.5 && value < 32767.5)) runtime::raise_run_error(ErrorNumber::overflow);
    // Written out rather than left to rint(), which would follow whatever
    // rounding mode is in force. In this range the truncation fits an int and
    // value - below is exact.
    int below = static_cast<int>(value);
    if (below > value) --below;
    double fraction = value - below;
    int whole = below;
    if (fraction > 0.5 || (fraction == 0.5 && below % 2 != 0)) ++whole;
    return whole;
}

double floor_value(double value) { return std::floor(value); }

std::string char_of_code(int code) {
    if (code < 0 || code > 255) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    return std::string(1, static_cast<char>(static_cast<unsigned char>(code)));
}

std::string character_for_code(double value) { return char_of_code(round_to_integer(value)); }

}  // namespace chrsub::values
