// How an operation turns a host service's failure reason into its run-time
// error: the device failures first, then the operation's own table of rows,
// then the table's one error for every reason without a row.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/file_host.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::files {

using runtime::ErrorNumber;

// One row of a failure table: a host's reason and the run-time error it gives.
struct ReasonError {
    platform::FailReason reason;
    ErrorNumber number;
};

// What the device reports comes first, whatever the operation.
inline constexpr auto device_failures = std::to_array<ReasonError>({
    // a lock or sharing violation, a write-protected disk
    {platform::FailReason::locked, ErrorNumber::permission_denied},
    {platform::FailReason::no_device, ErrorNumber::device_unavailable},
    {platform::FailReason::not_ready, ErrorNumber::disk_not_ready},
    {platform::FailReason::bad_medium, ErrorNumber::disk_media_error},
    {platform::FailReason::io_error, ErrorNumber::device_io_error},
});

// An operation's rows, and its error for every reason without one.
template <std::size_t N>
struct FailureTable {
    std::array<ReasonError, N> rows;
    ErrorNumber otherwise;
};

// A table of as many rows as are written: failure_table({{reason, error}, ...},
// otherwise), or failure_table(otherwise) for none.
template <std::size_t N>
constexpr FailureTable<N> failure_table(const ReasonError (&rows)[N], ErrorNumber otherwise) {
    return {std::to_array(rows), otherwise};
}
constexpr FailureTable<0> failure_table(ErrorNumber otherwise) { return {{}, otherwise}; }

// The error of `reason`: a device failure's, else the row's, else `otherwise`.
template <std::size_t N>
constexpr ErrorNumber run_error_for(const FailureTable<N>& table, platform::FailReason reason) {
    for (const ReasonError& row : device_failures) {
        if (row.reason == reason) return row.number;
    }
    for (const ReasonError& row : table.rows) {
        if (row.reason == reason) return row.number;
    }
    return table.otherwise;
}

// A failed step's run-time error with the host's error number, held for a
// raise that must wait for an undo.
struct StepError {
    ErrorNumber number;
    int system_error = 0;
};

template <std::size_t N>
StepError error_of(const platform::Failure& failure, const FailureTable<N>& table) {
    return {run_error_for(table, failure.reason), failure.system_error};
}

[[noreturn]] inline void raise_step_error(const StepError& error, const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    runtime::raise_run_error_because(error.number, error.system_error, file, line);
}

// The one way a failed service raises: the table's error of its reason, with
// the host's error number. A Result gives its value; a Status nothing.
template <class Outcome, std::size_t N>
auto checked(Outcome outcome, const FailureTable<N>& table, const char* file = __builtin_FILE(),
             unsigned line = __builtin_LINE()) {
    if (!outcome.ok()) raise_step_error(error_of(outcome.failure(), table), file, line);
    if constexpr (!std::is_same_v<Outcome, platform::Status>) return std::move(outcome.value());
}

// A failed write, cut, close or flush of a disk file.
inline constexpr auto write_failures =
    failure_table({{platform::FailReason::disk_full, ErrorNumber::disk_full}}, ErrorNumber::path_file_access_error);

// Removing an entry in the finish: the older backup, a leftover, the work file.
inline constexpr auto delete_failures = failure_table(
    {{platform::FailReason::refused, ErrorNumber::path_file_access_error}},  // a read-only file
    ErrorNumber::file_not_found);

// Giving a file a name: the steps of the finish.
inline constexpr auto rename_failures = failure_table(
    {
        {platform::FailReason::missing_file, ErrorNumber::file_not_found},
        {platform::FailReason::missing_path, ErrorNumber::path_not_found},
        {platform::FailReason::refused, ErrorNumber::file_already_exists},
        {platform::FailReason::exists, ErrorNumber::file_already_exists},
        {platform::FailReason::other_drive, ErrorNumber::rename_across_disks},
        {platform::FailReason::disk_full, ErrorNumber::disk_full},
        {platform::FailReason::ambiguous, ErrorNumber::bad_file_name},
    },
    ErrorNumber::illegal_function_call);

}  // namespace chrsub::files
