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
        using chrsub::runtime::ErrorNumber;
        if (error.number != ErrorNumber::overflow && error.number != ErrorNumber::type_mismatch) {
            std::fprintf(stderr, "run-time error %d\n", chrsub::runtime::number_of(error.number));
            std::abort();
        }
    }
    return 0;
}
