// The work file that a failed run made and never wrote to, taken away at the
// end, as it meets faults and other programs on a real machine: the removal
// refused under strace, its order against the close, the name given to
// another file while the run is held before its end, and a second run at the
// same time. Every case judges what is in the directory afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "expected_screens.hpp"
#include "support/program_runner.hpp"
#include "support/traced_runs.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string text = "a\tb\r\n";
const std::string missing_code = "ERROR: Missing ASCII code.\r\n" + usage_screen_bytes;

pid_t start(const std::vector<std::string>& argv, const fs::path& directory, const fs::path& output) {
    return start_command(argv, directory, output_to(output));
}

int exit_status_of(int status) { return outcome_of(status).exit_status; }

int wait_for(pid_t child) { return wait_command(child).exit_status; }

// chrsub with `arguments` under strace (`options`), its calls into `log`.
std::vector<std::string> traced(const fs::path& log, const std::vector<std::string>& options,
                                const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = strace_into(log);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.emplace_back(CHRSUB_BINARY);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::vector<std::string> lines_of(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What the strace log shows of a call: "123  name(arguments) = result".
bool is_call(const std::string& line, const std::string& start) {
    std::size_t at = line.find_first_not_of("0123456789 ");
    return at != std::string::npos && line.compare(at, start.size(), start) == 0;
}

struct TracedRun {
    int status = -1;
    std::string output;
    std::string log;
};

struct Scene {
    TempDirectory dir;
    TempDirectory out;  // the screens and the logs, away from the directory judged
    Scene() { write_file(dir / "a.txt", text); }
    TracedRun run(const std::vector<std::string>& options, const std::vector<std::string>& arguments) {
        TracedRun run;
        run.status = wait_for(start(traced(out / "log", options, arguments), dir.path(), out / "screen"));
        run.output = mask_times(read_file(out / "screen"));
        run.log = read_file(out / "log");
        return run;
    }
};

TEST(UnwrittenWorkFileFault, ARemovalThatFailsLeavesItAndChangesNothingElse) {
    REQUIRE_STRACE();
    for (const char* error : {"EIO", "EACCES", "EROFS"}) {
        SCOPED_TRACE(error);
        Scene scene;
        TracedRun run = scene.run({"-e", "trace=unlinkat", "-e", std::string("inject=unlinkat:error=") + error},
                            {"a.txt", "foo"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, missing_code);
        EXPECT_NE(run.log.find("unlinkat("), std::string::npos) << run.log;
        EXPECT_EQ(names_in(scene.dir.path()), (std::vector<std::string>{"a.txt", "temp"}));
        EXPECT_EQ(read_file(scene.dir / "temp"), "");
        EXPECT_EQ(read_file(scene.dir / "a.txt"), text);
    }
}

// Taken away while the run still holds its lock: after the close another
// run could already be using the file under that name.
TEST(UnwrittenWorkFileFault, RemovedBeforeItsDescriptorIsClosed) {
    REQUIRE_STRACE();
    Scene scene;
    TracedRun run = scene.run({"-e", "trace=openat,unlinkat,close"}, {"a.txt", "foo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, missing_code);
    EXPECT_EQ(names_in(scene.dir.path()), (std::vector<std::string>{"a.txt"}));
    std::vector<std::string> lines = lines_of(run.log);
    std::optional<std::size_t> made;
    std::string descriptor;
    for (std::size_t i = 0; i < lines.size() && !made; ++i) {
        if (is_call(lines[i], "openat(") && lines[i].find("\"temp\"") != std::string::npos &&
            lines[i].find("O_CREAT") != std::string::npos) {
            made = i;
            descriptor = lines[i].substr(lines[i].rfind(" = ") + 3);
        }
    }
    ASSERT_TRUE(made) << run.log;
    std::optional<std::size_t> removed;
    std::optional<std::size_t> closed;
    for (std::size_t i = *made + 1; i < lines.size(); ++i) {
        if (!removed && is_call(lines[i], "unlinkat(") && lines[i].find("\"temp\"") != std::string::npos) removed = i;
        if (!closed && is_call(lines[i], "close(" + descriptor + ")")) closed = i;
    }
    ASSERT_TRUE(removed) << run.log;
    ASSERT_TRUE(closed) << run.log;
    EXPECT_LT(*removed, *closed) << run.log;
}

const std::string error_line_write = "write(1, \"ERROR: Missing ASCII code.";

// Which of the run's writes puts out the "ERROR:" line (a sanitized program
// writes before it, to pipes of its own); 0 when none does.
int error_line_write_in(const std::string& log) {
    int writes = 0;
    for (const std::string& line : lines_of(log)) {
        if (!is_call(line, "write(")) continue;
        ++writes;
        if (line.find(error_line_write) != std::string::npos) return writes;
    }
    return 0;
}

// The run held at the entry of the write of its "ERROR:" line, after the work
// file is made and locked and before the closing; `meanwhile` runs in the
// hold. A longer hold when `meanwhile` outlasted it.
TracedRun held_at_the_error_line(Scene& scene, const std::vector<std::string>& arguments,
                                 const std::function<void()>& meanwhile) {
    const int occurrence = error_line_write_in(scene.run({"-e", "trace=write"}, arguments).log);
    if (occurrence == 0) {
        ADD_FAILURE() << "the run writes no \"ERROR:\" line";
        return {};
    }
    for (auto length : {1000ms, 4000ms, 15000ms}) {
        write_file(scene.out / "log", "");
        long delay = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
        pid_t tracer = start(traced(scene.out / "log",
                                    {"-e", "trace=write", "-e",
                                     "inject=write:delay_enter=" + std::to_string(delay) +
                                         ":when=" + std::to_string(occurrence)},
                                    arguments),
                             scene.dir.path(), scene.out / "screen");
        // Its write entered and not left.
        auto holding = [&] {
            std::vector<std::string> lines = lines_of(read_file(scene.out / "log"));
            int writes = 0;
            for (const std::string& line : lines) {
                if (is_call(line, "write(") && ++writes == occurrence) {
                    return line.find(error_line_write) != std::string::npos && line.find(" = ") == std::string::npos;
                }
            }
            return false;
        };
        bool held = false;
        std::optional<int> ended;
        for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
            if (holding()) {
                held = true;
                break;
            }
            int status = 0;
            if (waitpid(tracer, &status, WNOHANG) == tracer) {
                ended = exit_status_of(status);
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        if (held) meanwhile();
        bool in_hold = held && holding();
        TracedRun run;
        run.status = ended ? *ended : wait_for(tracer);
        run.output = mask_times(read_file(scene.out / "screen"));
        run.log = read_file(scene.out / "log");
        if (!held) {
            ADD_FAILURE() << "the run was never held at its \"ERROR:\" line:\n" << run.log;
            return run;
        }
        if (in_hold) return run;
    }
    ADD_FAILURE() << "what was done in the hold outlasted every hold";
    return {};
}

TEST(UnwrittenWorkFileFault, AFileGivenItsNameMeanwhileStays) {
    REQUIRE_STRACE();
    const std::string theirs[] = {"their lines\r\n", ""};
    for (const std::string& content : theirs) {
        SCOPED_TRACE(content.empty() ? "an empty file" : "a file with lines");
        Scene scene;
        TracedRun run = held_at_the_error_line(scene, {"a.txt", "foo"}, [&] {
            write_file(scene.dir / "theirs", content);
            fs::rename(scene.dir / "theirs", scene.dir / "temp");
        });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, missing_code);
        EXPECT_EQ(names_in(scene.dir.path()), (std::vector<std::string>{"a.txt", "temp"}));
        EXPECT_EQ(read_file(scene.dir / "temp"), content);
    }
}

// A second run meanwhile finds the work file held, and takes nothing away:
// it did not make it. The first run takes it away at its end, and a run after
// both converts.
TEST(UnwrittenWorkFileFault, ASecondRunMeanwhileFindsItHeldAndLeavesItToTheFirst) {
    REQUIRE_STRACE();
    Scene scene;
    write_file(scene.dir / "b.txt", text);
    ProgramRun second;
    TracedRun first = held_at_the_error_line(scene, {"a.txt", "foo"}, [&] {
        second = run_chrsub_program({"b.txt", "9", "32"}, in_directory(scene.dir.path()));
    });
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.output, missing_code);
    EXPECT_EQ(second.exit_status, 70);
    EXPECT_EQ(mask_times(second.output),
              "\r\nPermission denied in module CHRSUB   at address XXXX:XXXX\r\n");
    EXPECT_EQ(names_in(scene.dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(read_file(scene.dir / "b.txt"), text);

    ProgramRun after = run_chrsub_program({"b.txt", "9", "32"}, in_directory(scene.dir.path()));
    EXPECT_EQ(after.exit_status, 0);
    EXPECT_EQ(read_file(scene.dir / "b.txt"), "a b\r\n");
    EXPECT_EQ(names_in(scene.dir.path()), (std::vector<std::string>{"B.OLD", "a.txt", "b.txt"}));
}

}  // namespace
}  // namespace chrsub::testing
