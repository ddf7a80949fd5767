// The built chrsub with too little memory, as `ulimit -v` gives it: every run
// ends in run-time error 7 ("Out of memory") with the file untouched, or
// converts the file; none is ended by a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/program_runner.hpp"
#include "support/traced_runs.hpp"
#include "support/real_files.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

struct LimitedRun {
    int exit_status = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string output;
    std::string errors;
};

// chrsub with `arguments` in `directory` under `ulimit -v kilobytes`, its
// standard output and error into files of the directory's parent.
LimitedRun run_with_memory(unsigned long kilobytes, const std::vector<std::string>& arguments,
                           const fs::path& directory) {
    const fs::path output = directory.parent_path() / (directory.filename().string() + ".out");
    const fs::path errors = directory.parent_path() / (directory.filename().string() + ".err");
    std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"",
                                  CHRSUB_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Outcome outcome = run_command(argv, directory, Streams{output, false, errors, false});
    LimitedRun run;
    run.exit_status = outcome.exit_status;
    run.signal = outcome.signal;
    run.output = read_file(output);
    run.errors = read_file(errors);
    fs::remove(output);
    fs::remove(errors);
    return run;
}

std::string lines_with_tabs(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line\t" + std::to_string(i) + "\tof the file\r\n";
    return text;
}

std::string without_tabs(std::string text) {
    for (char& c : text) {
        if (c == '\t') c = ' ';
    }
    return text;
}

// From limits so small that the loader cannot map the libraries up to ones
// where the run succeeds every time: between them lie the limits where
// memory runs out at start, in the checks, and amid the conversion (where
// each falls differs from run to run, with the addresses the kernel gives).
TEST(OutOfMemoryProgram, EveryLimitEndsInErrorSevenWithTheFileUntouchedOrConverts) {
#ifdef CHRSUB_SANITIZED
    GTEST_SKIP() << "SKIPPED: a sanitizer's shadow memory does not fit under ulimit -v";
#endif
    if (auto emulator = emulator_of_the_program()) {
        GTEST_SKIP() << "SKIPPED: chrsub runs under " << *emulator
                     << ": ulimit -v would bound the emulator's own memory, not chrsub's";
    }
    const std::string old_text = lines_with_tabs(3000);
    const std::string converted = without_tabs(old_text);
    const std::string report_start = "\r\nOut of memory in module CHRSUB   at address 0F3A:";
    constexpr unsigned long first_limit = 2048;
    constexpr unsigned long step = 24;
    constexpr unsigned long last_limit = 64 * 1024;
    constexpr int successes_in_a_row_to_stop = 40;

    std::map<int, int> endings;  // exit status: how many runs
    int successes_in_a_row = 0;
    for (unsigned long limit = first_limit; limit <= last_limit && successes_in_a_row < successes_in_a_row_to_stop;
         limit += step) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        TempDirectory dir;
        write_file(dir / "data.txt", old_text);
        LimitedRun run = run_with_memory(limit, {"data.txt", "9", "32"}, dir.path());
        ASSERT_EQ(run.signal, 0) << "ended by a signal\n" << run.errors;
        ++endings[run.exit_status];
        successes_in_a_row = run.exit_status == 0 ? successes_in_a_row + 1 : 0;
        switch (run.exit_status) {
            case 0:
                EXPECT_EQ(read_file(dir / "data.txt"), converted);
                EXPECT_EQ(read_file(dir / "DATA.OLD"), old_text);
                EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"DATA.OLD", "data.txt"}));
                break;
            case 7: {
                EXPECT_EQ(read_file(dir / "data.txt"), old_text);
                EXPECT_FALSE(fs::exists(dir / "DATA.OLD"));
                // The report is the last thing written, and whole.
                std::size_t report = run.output.rfind(report_start);
                ASSERT_NE(report, std::string::npos) << run.output;
                EXPECT_EQ(run.output.size(), report + report_start.size() + 4 + 2) << run.output;
                // Standard error has the diagnostic line, or nothing where
                // memory did not allow even that.
                EXPECT_TRUE(run.errors.empty() ||
                            (run.errors.starts_with("chrsub: ") &&
                             run.errors.ends_with("(run-time error 7: Out of memory)\n")))
                    << run.errors;
                break;
            }
            case 127:
                // The loader could not map the libraries or set up the first
                // thread, and said so: chrsub never ran.
                EXPECT_EQ(run.output, "");
                EXPECT_NE(run.errors, "");
                EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data.txt"}));
                EXPECT_EQ(read_file(dir / "data.txt"), old_text);
                break;
            default:
                ADD_FAILURE() << "exit status " << run.exit_status << "\n" << run.output << run.errors;
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(successes_in_a_row, successes_in_a_row_to_stop) << "no limit up to " << last_limit << " KiB sufficed";
    EXPECT_GT(endings[7], 0) << "no limit ran out of memory in chrsub itself";
}

}  // namespace
}  // namespace chrsub::testing
