// How an operation turns a host service's failure reason into its run-time
// error: the device failures first, then the operation's own table of rows,
// then one number for every reason without a row.
#pragma once

#include <array>
#include <cstddef>

#include "platform/file_host.hpp"

namespace chrsub::files {

// One row of a failure table: a host's reason and the run-time error it gives.
struct ReasonError {
    platform::FailReason reason;
    int number;
};

// What the device reports comes first, whatever the operation.
inline constexpr std::array<ReasonError, 5> device_failures{{
    {platform::FailReason::locked, 70},  // a lock or sharing violation, a write-protected disk
    {platform::FailReason::no_device, 68},
    {platform::FailReason::not_ready, 71},
    {platform::FailReason::bad_medium, 72},
    {platform::FailReason::io_error, 57},
}};

// The number of the row for `reason`, among the device failures and then
// the operation's own rows, or `otherwise` when it has none.
template <std::size_t N>
constexpr int run_error_for(const std::array<ReasonError, N>& rows, platform::FailReason reason,
                            int otherwise) {
    for (const ReasonError& row : device_failures) {
        if (row.reason == reason) return row.number;
    }
    for (const ReasonError& row : rows) {
        if (row.reason == reason) return row.number;
    }
    return otherwise;
}

}  // namespace chrsub::files
