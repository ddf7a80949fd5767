// How an operation turns a host service's failure reason into its run-time
// error: each operation keeps its own table of rows and a number for every
// reason without a row.
#pragma once

#include <array>
#include <cstddef>

#include "platform/file_host.hpp"

namespace chrsub::files {

struct ReasonError {
    platform::FailReason reason;
    int number;
};

// The number of the row for `reason`, or `otherwise` when it has none.
template <std::size_t N>
constexpr int run_error_for(const std::array<ReasonError, N>& rows, platform::FailReason reason,
                            int otherwise) {
    for (const ReasonError& row : rows) {
        if (row.reason == reason) return row.number;
    }
    return otherwise;
}

}  // namespace chrsub::files
