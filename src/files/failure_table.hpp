// How an operation turns a host service's failure reason into its run-time
// error: the device failures first, then the operation's own table of rows,
// then one number for every reason without a row.
#pragma once

#include <array>
#include <cstddef>

#include "platform/file_host.hpp"
#include "runtime/run_error.hpp"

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

// Raises the run-time error of a failure's reason, with the host's error
// number for the diagnostic line.
template <std::size_t N>
[[noreturn]] void raise_failure(const platform::Failure& failure, const std::array<ReasonError, N>& rows,
                                int otherwise) {
    runtime::raise_run_error_because(run_error_for(rows, failure.reason, otherwise), failure.system_error);
}

// Raises the run-time error of a failed service's reason; nothing when it
// succeeded.
template <std::size_t N>
void raise_if_failed(platform::Status status, const std::array<ReasonError, N>& rows, int otherwise) {
    if (!status.ok()) raise_failure(status.failure(), rows, otherwise);
}

// A failed write, cut, close or flush of a disk file.
inline constexpr std::array<ReasonError, 1> write_failures{{
    {platform::FailReason::disk_full, 61},
}};
inline constexpr int write_failure_otherwise = 75;

// Deleting a file: delete_files, and the old backup of the finish.
inline constexpr std::array<ReasonError, 1> delete_failures{{
    {platform::FailReason::refused, 75},  // a read-only file
}};
inline constexpr int delete_failure_otherwise = 53;

// Giving a file a name: rename_file, and the steps of the finish.
inline constexpr std::array<ReasonError, 7> rename_failures{{
    {platform::FailReason::missing_file, 53},
    {platform::FailReason::missing_path, 76},
    {platform::FailReason::refused, 58},
    {platform::FailReason::exists, 58},
    {platform::FailReason::other_drive, 74},
    {platform::FailReason::disk_full, 61},
    {platform::FailReason::ambiguous, 64},
}};
inline constexpr int rename_failure_otherwise = 5;

}  // namespace chrsub::files
