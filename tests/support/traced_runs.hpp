// Commands started and waited for by the tests that stage faults and
// attacks, strace's log of such a run read back, and a tmpfs of a test's
// own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/program_runner.hpp"
#include "support/real_files.hpp"

namespace chrsub::testing {

// ---------------------------------------------------------------- commands

// Where a command's standard output and error go.
struct Streams {
    std::filesystem::path out = "/dev/null";
    bool out_appends = false;
    std::filesystem::path err = "/dev/null";
    bool err_appends = false;
    int out_descriptor = -1;  // standard output onto this descriptor of the caller's instead of `out`
};

// Standard output to `path`, standard error dropped.
inline Streams output_to(const std::filesystem::path& path) { return Streams{path, false, "/dev/null", false}; }

// Starts `argv` (its program looked up in PATH) in `directory`, standard
// input from /dev/null. Throws std::runtime_error when it can't be started.
pid_t start_command(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                    const Streams& streams = {});

Outcome wait_command(pid_t child);

Outcome run_command(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                    const Streams& streams = {});

// Whether the command can be started and ends with exit status 0.
bool succeeds(const std::vector<std::string>& argv, const std::filesystem::path& directory);

// The problems of case(0) .. case(count - 1), each run on files of its own,
// side by side on half the processors: the rest of the suite may be running
// beside them. A case that throws has that for its problem.
std::vector<std::string> side_by_side(std::size_t count, const std::function<std::string(std::size_t)>& run_case);

// Whether strace can watch and steer chrsub's system calls here (not under
// an emulator, whose own calls strace would see).
bool strace_works();

// strace following every process into `log`; the traced command goes after
// the options that the caller adds.
std::vector<std::string> strace_into(const std::filesystem::path& log);

#define REQUIRE_STRACE()                                                                 \
    do {                                                                                 \
        if (auto why = ::chrsub::testing::strace_cannot_trace_the_program())             \
            GTEST_SKIP() << "SKIPPED: " << *why;                                          \
    } while (0)

// ---------------------------------------------------------------- the log of `strace -f -o`

struct TracedCall {
    std::string name;
    int occurrence = 0;  // among the process's calls of this name, from the first: strace's when=N
    friend auto operator<=>(const TracedCall&, const TracedCall&) = default;
};

struct LogLine {
    std::string pid;
    std::string name;  // empty: no call starts on this line (a signal, an exit, a resumed call)
    std::string_view arguments;
    std::string_view line;
};

LogLine parse_line(std::string_view line);
std::vector<LogLine> log_lines(std::string_view log);

// The number a finished call gave back; nothing for an error or an
// unfinished call.
std::optional<long> returned(std::string_view line);

std::string first_argument(std::string_view arguments);

// Whether the line opens a file named `file_name` in any directory.
bool opens_file(const LogLine& line, std::string_view file_name);

struct FileReads {
    std::vector<TracedCall> reads;  // through any descriptor an open of the file gave
    std::vector<TracedCall> after;  // every call of that process after the last, exit_group left out
    std::optional<TracedCall> last_read() const;
};

// Reads the log of a run on a file named `file_name` (in any directory).
FileReads reads_of_file(std::string_view log, std::string_view file_name);

// ---------------------------------------------------------------- a file system of its own

// A tmpfs in a mount namespace of this process's own: nothing outside sees
// it, and it goes when the process does. Its top is open to every user to
// walk into. Mounted only for root.
class PrivateTmpfs {
public:
    PrivateTmpfs();
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return point_.path(); }
    // Whether a case `what` that needs it (`across`) must be left out for want
    // of it; if so, says so in `skipped`, for the test's loud skip at its end.
    bool missing_for(bool across, const std::string& what, std::string& skipped) const {
        if (!across || mounted_) return false;
        skipped += " " + what + " (no tmpfs of its own could be mounted);";
        return true;
    }

private:
    TempDirectory point_;
    bool mounted_ = false;
};

}  // namespace chrsub::testing
