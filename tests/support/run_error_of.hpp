// What a test asks of an operation that may fail: the run-time error it
// raised, caught here so that the test can compare it.
#pragma once

#include <optional>
#include <ostream>

#include "runtime/run_error.hpp"

namespace chrsub::runtime {

// A failed expectation shows the number, as the report would.
inline void PrintTo(ErrorNumber error, std::ostream* out) { *out << number_of(error); }

}  // namespace chrsub::runtime

namespace chrsub::testing {

// The run-time error that `action` raises; nothing when it raises none.
template <class Action>
std::optional<runtime::ErrorNumber> run_error_of(Action&& action) {
    try {
        action();
    } catch (const runtime::RunError& error) {
        return error.number;
    }
    return std::nullopt;
}

}  // namespace chrsub::testing
