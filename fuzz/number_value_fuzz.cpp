// Any bytes as a code text: number_value must give a finite value or raise
// run-time error 6 or 13, and nothing else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "runtime/run_error.hpp"
#include "values/number_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        double value = chrsub::values::number_value(text);
        if (!std::isfinite(value) || std::fabs(value) >= std::numeric_limits<double>::max()) {
            std::fprintf(stderr, "value out of range: %g\n", value);
            std::abort();
        }
    } catch (const chrsub::runtime::RunError& error) {
        if (error.number != 6 && error.number != 13) {
            std::fprintf(stderr, "run-time error %d\n", error.number);
            std::abort();
        }
    }
    return 0;
}
