// What a test asks of an operation that may fail: the number of the run-time
// error it raised, caught here so that the test can compare it.
#pragma once

#include "runtime/run_error.hpp"

namespace chrsub::testing {

// The number of the run-time error that `action` raises; 0 when it raises none.
template <class Action>
int run_error_of(Action&& action) {
    try {
        action();
    } catch (const runtime::RunError& error) {
        return error.number;
    }
    return 0;
}

}  // namespace chrsub::testing
