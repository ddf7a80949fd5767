// The finish of a conversion under the faults that reach it on a real machine:
// the built program under strace with an error or a SIGKILL at one system
// call after the file's last read (or every hard link refused and an error at
// one call), on one file system and across two, each followed by a plain run
// that must then do the whole job; causes made on purpose (few descriptors,
// append-only and immutable files, a backup name that is no file) that the
// same command must get past once they are gone; links between the file and
// its backup; a second run on the same file; a directory the user may not
// write. Every case judges what is on the disk afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "expected_screens.hpp"
#include "support/program_runner.hpp"
#include "support/traced_runs.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

const std::string old_text = "first\tline\r\nsecond\tline\r\nno tab here\r\n";
const std::string converted_text = "first line\r\nsecond line\r\nno tab here\r\n";
const std::string older_backup = "an older backup\r\n";

// ---------------------------------------------------------------- the log

TEST(FinishFaultLog, CallsAfterTheLastReadOfTheFileCountFromTheStart) {
    const std::string log =
        "7  read(3, \"x\", 832) = 832\n"
        "7  openat(AT_FDCWD, \"/d/.data.txt\", O_RDONLY) = 5\n"   // another file
        "7  openat(3, \"data.txt\", O_RDONLY|O_PATH) = 6\n"       // the file, never read through
        "7  openat(3, \"data.txt\", O_RDONLY|O_NOFOLLOW) = -1 ELOOP (Too many levels of symbolic links)\n"
        "7  openat(3, \"data.txt\", O_RDONLY|O_CLOEXEC) = 4\n"
        "7  read(4, \"a\\tb\", 65536) = 4\n"
        "8  read(4, \"\", 65536) = 0\n"                            // another process
        "7  read(4, \"\", 65536) = 0\n"
        "7  close(4)                          = 0\n"
        "7  openat(AT_FDCWD, \"temp\", O_RDONLY) = 4\n"
        "7  read(4, \"\", 65536) = 0\n"                            // the descriptor again, another file
        "7  fsync(4 <unfinished ...>\n"
        "7  --- SIGCHLD {si_signo=SIGCHLD} ---\n"
        "7  <... fsync resumed>) = 0\n"
        "7  renameat2(4, \"temp\", 5, \"data.txt\", 0) = -1 EPERM (Operation not permitted)\n"
        "7  exit_group(0)                     = ?\n"
        "7  +++ exited with 0 +++\n";
    FileReads trace = reads_of_file(log, "data.txt");
    ASSERT_TRUE(trace.last_read());
    EXPECT_EQ(*trace.last_read(), (TracedCall{"read", 3}));
    EXPECT_EQ(trace.after, (std::vector<TracedCall>{
                               {"close", 1}, {"openat", 5}, {"read", 4}, {"fsync", 1}, {"renameat2", 1}}));
    EXPECT_FALSE(reads_of_file(log, "other.txt").last_read());
}

// ---------------------------------------------------------------- the sweep

// One run's files: data.txt and an older DATA.OLD in the file's directory,
// which is the current directory or a directory on another file system.
struct Layout {
    std::unique_ptr<TempDirectory> current;
    std::unique_ptr<TempDirectory> elsewhere;
    std::string argument;
    fs::path file_dir() const { return elsewhere ? elsewhere->path() : current->path(); }
};

Layout make_layout(const std::optional<fs::path>& other_file_system) {
    Layout layout;
    layout.current = std::make_unique<TempDirectory>();
    layout.argument = "data.txt";
    if (other_file_system) {
        layout.elsewhere = std::make_unique<TempDirectory>(*other_file_system);
        layout.argument = (layout.elsewhere->path() / "data.txt").string();
    }
    write_file(layout.file_dir() / "data.txt", old_text);
    write_file(layout.file_dir() / "DATA.OLD", older_backup);
    return layout;
}

std::string file_kind_and_content(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) return "(none)";
    if (fs::is_symlink(status)) return "(symbolic link)";
    if (!fs::is_regular_file(status)) return "(not a regular file)";
    std::string content = read_file(path);
    if (content == old_text) return "old text";
    if (content == converted_text) return "converted text";
    if (content == older_backup) return "older backup";
    return "other: \"" + content + "\"";
}

std::string replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// Bytes as a reader of a failure wants them: the tests' texts by name, any
// other quoted with its control characters shown.
std::string named_content(const std::string& content) {
    if (content == old_text) return "old text";
    if (content == converted_text) return "converted text";
    if (content == older_backup) return "older backup";
    if (content.empty()) return "empty";
    std::string text = "\"";
    for (char c : content.substr(0, 60)) {
        if (c == '\t') text += "\\t";
        else if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else text += c;
    }
    return text + (content.size() > 60 ? "...\"" : "\"");
}

std::string listing(const fs::path& dir);

// One entry as it stands: its kind, a file's content, its link count and a
// work file's mark, a directory's entries.
std::string entry_description(const fs::path& path) {
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0) return "none";
    if (S_ISLNK(info.st_mode)) return "symbolic link to " + fs::read_symlink(path).string();
    if (S_ISFIFO(info.st_mode)) return "FIFO";
    if (S_ISDIR(info.st_mode)) return "directory of " + listing(path);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    std::string text = named_content(read_file(path));
    if (info.st_nlink > 1) text += ", " + std::to_string(info.st_nlink) + " links";
    if (getxattr(path.c_str(), "user.chrsub.work-file", nullptr, 0) >= 0) text += ", marked";
    return text;
}

// Every entry of the directory, as entry_description tells it.
std::string listing(const fs::path& dir) {
    std::string text;
    for (const std::string& name : names_in(dir)) {
        text += (text.empty() ? "" : ", ") + name + " (" + entry_description(dir / name) + ")";
    }
    return text.empty() ? "nothing" : text;
}

std::string layout_listing(const Layout& layout) {
    std::string text = "beside the file: " + listing(layout.file_dir());
    if (layout.elsewhere) text += "; in the current directory: " + listing(layout.current->path());
    return text;
}

std::string run_description(const Outcome& outcome, const std::string& report) {
    return outcome.describe() + (report.empty() ? "" : " (" + report + ")");
}

// A regular file's bytes; nothing for any other kind or none.
std::optional<std::string> regular_content(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
    return read_file(path);
}

// What is wrong on the disk after a run that ended with `outcome`; empty
// when nothing is.
std::string disk_problems(const Layout& layout, const Outcome& outcome, const std::string& report) {
    fs::path dir = layout.file_dir();
    std::string file = file_kind_and_content(dir / "data.txt");
    std::string backup = file_kind_and_content(dir / "DATA.OLD");
    std::vector<std::string> problems;
    if (file != "old text" && file != "converted text")
        problems.push_back(file == "(none)" ? "data.txt is gone" : "data.txt holds " + file);
    if (file != "old text" && backup != "old text") problems.push_back("the old text is lost");
    // The older backup may go only as the new one takes its name.
    if (backup != "older backup" && backup != "old text")
        problems.push_back("the older backup is lost, yet DATA.OLD does not hold the old text");
    if (outcome.exit_status == 0 && (file != "converted text" || backup != "old text"))
        problems.push_back("exit status 0 though the conversion is not in place");
    if (problems.empty()) return "";
    std::ostringstream text;
    for (const std::string& p : problems) text << p << "; ";
    text << run_description(outcome, report) << "; " << layout_listing(layout);
    return text.str();
}

// What is wrong after a plain run that came after a faulted one and found
// `before` under the file's name: it must have done what one clean run
// does to that text, whatever the faulted run left.
std::string second_run_problems(const Layout& layout, const std::optional<std::string>& before,
                                const Outcome& outcome, const std::string& report) {
    fs::path dir = layout.file_dir();
    std::vector<std::string> problems;
    if (outcome.exit_status != 0) problems.push_back("it failed");
    if (!before) {
        problems.push_back("data.txt was no file before it");
    } else {
        if (regular_content(dir / "data.txt") != replaced(*before, '\t', ' '))
            problems.push_back("data.txt does not hold the conversion of " + named_content(*before));
        if (regular_content(dir / "DATA.OLD") != *before)
            problems.push_back("DATA.OLD does not hold what data.txt held, " + named_content(*before));
    }
    // Whatever the faulted run left, a clean run takes up or clears.
    if (names_in(dir) != std::vector<std::string>{"DATA.OLD", "data.txt"})
        problems.push_back("other names are left beside the file");
    if (layout.elsewhere && !names_in(layout.current->path()).empty())
        problems.push_back("names are left in the current directory");
    if (problems.empty()) return "";
    std::ostringstream text;
    for (const std::string& p : problems) text << p << "; ";
    text << run_description(outcome, report) << "; " << layout_listing(layout);
    return text.str();
}

// Where a sweep runs and what it refuses throughout.
struct Sweep {
    std::optional<fs::path> other_file_system;
    // Every hard link refused (EPERM), as some file systems do: the finish
    // must then take its way with two renames.
    bool links_refused = false;
};

const char* const link_calls = "link,linkat";

// strace's options for a run of `sweep`, the program last.
std::vector<std::string> traced(const Sweep& sweep, const fs::path& log, std::vector<std::string> options,
                                const Layout& layout) {
    std::vector<std::string> argv = strace_into(log);
    argv.insert(argv.end(), options.begin(), options.end());
    if (sweep.links_refused) argv.insert(argv.end(), {"-e", std::string("inject=") + link_calls + ":error=EPERM"});
    argv.insert(argv.end(), {CHRSUB_BINARY, layout.argument, "9", "32"});
    return argv;
}

constexpr std::string_view not_injected = "no fault was injected";

struct FaultCase {
    TracedCall call;
    std::string fault;  // as strace's inject= takes it
    std::string problem;
};

// Whether the log shows the case's own fault (not only a refused link).
bool injected(const FaultCase& c, std::string_view log) {
    if (c.fault.starts_with("signal=")) return log.find("+++ killed by SIGKILL +++") != std::string_view::npos;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = std::min(log.find('\n', start), log.size());
        std::string_view line = log.substr(start, end - start);
        if (parse_line(line).name == c.call.name && line.ends_with("(INJECTED)")) return true;
        start = end + 1;
    }
    return false;
}

std::string run_fault_case(const FaultCase& c, const Sweep& sweep) {
    Layout layout = make_layout(sweep.other_file_system);
    TempDirectory logs;  // apart: the program lists its own directories
    std::string trace = "trace=" + c.call.name + (sweep.links_refused ? std::string(",") + link_calls : "");
    std::string inject = "inject=" + c.call.name + ":" + c.fault + ":when=" + std::to_string(c.call.occurrence);
    std::vector<std::string> options = {"-e", trace, "-e", inject};
    // Only the traced calls stop the program then: the counts stay, the run
    // is faster. An injected signal is not delivered that way.
    if (!c.fault.starts_with("signal=")) options.insert(options.begin(), "--seccomp-bpf");
    Outcome outcome = run_command(traced(sweep, logs / "log", options, layout), layout.current->path(),
                                  output_to(logs / "output"));
    if (!injected(c, read_file(logs / "log")))
        return std::string(not_injected) + ": the run made fewer such calls than the recorded one";
    std::string report = reported_error(read_file(logs / "output"));
    std::string first = disk_problems(layout, outcome, report);
    std::string first_state = run_description(outcome, report) + "; " + layout_listing(layout);

    // The same command again, the fault gone (refused links are the file
    // system's own and stay): whatever the first run left is taken up.
    std::optional<std::string> before = regular_content(layout.file_dir() / "data.txt");
    std::vector<std::string> plain = {CHRSUB_BINARY, layout.argument, "9", "32"};
    if (sweep.links_refused)
        plain = traced(sweep, logs / "second_log", {"--seccomp-bpf", "-e", std::string("trace=") + link_calls}, layout);
    Outcome again = run_command(plain, layout.current->path(), output_to(logs / "second_output"));
    std::string second =
        second_run_problems(layout, before, again, reported_error(read_file(logs / "second_output")));
    if (first.empty() && second.empty()) return "";
    return "first run: " + (first.empty() ? "fine; " + first_state : first) +
           "\n      second run: " + (second.empty() ? "fine" : second);
}

// Records one run, then for each call after the file's last read runs anew
// with a SIGKILL, an EIO, an EPERM and an ENOSPC at that call (with links
// refused, the errors only), each faulted run followed by a plain one.
void sweep_once(const Sweep& sweep, std::vector<FaultCase>& cases) {
    TempDirectory scratch;
    {
        Layout recorded = make_layout(sweep.other_file_system);
        if (sweep.other_file_system) {
            ASSERT_NE(device_of(recorded.file_dir()), device_of(recorded.current->path()))
                << recorded.file_dir() << " is on the file system of the current directory";
        }
        Outcome outcome = run_command(traced(sweep, scratch / "log", {}, recorded), recorded.current->path());
        ASSERT_EQ(outcome.exit_status, 0);
        ASSERT_EQ(file_kind_and_content(recorded.file_dir() / "data.txt"), "converted text");
        ASSERT_EQ(file_kind_and_content(recorded.file_dir() / "DATA.OLD"), "old text");
    }
    FileReads trace = reads_of_file(read_file(scratch / "log"), "data.txt");
    ASSERT_TRUE(trace.last_read()) << "no read of data.txt in the log:\n" << read_file(scratch / "log");
    ASSERT_FALSE(trace.after.empty());

    std::set<TracedCall> seen;
    for (const TracedCall& call : trace.after) {
        if (sweep.links_refused && (call.name == "link" || call.name == "linkat")) continue;
        if (!seen.insert(call).second) continue;
        for (const char* fault : {"signal=SIGKILL", "error=EIO", "error=EPERM", "error=ENOSPC"}) {
            // Between two renames the file's name is empty whatever a finish
            // does: a kill there proves nothing.
            if (sweep.links_refused && std::string_view(fault).starts_with("signal=")) continue;
            cases.push_back(FaultCase{call, fault, ""});
        }
    }

    std::vector<std::string> problems =
        side_by_side(cases.size(), [&](std::size_t i) { return run_fault_case(cases[i], sweep); });
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].problem = problems[i];
}

void sweep_the_finish(const Sweep& sweep) {
    std::vector<FaultCase> cases;
    // Standard output goes out when 33 ms have passed: a recorded run that a
    // busy disk slowed down can make one write more than the runs after it,
    // and its last calls are then never reached. Such a sweep is measured
    // anew: the recording, not the result, is taken again, and a problem
    // found in any sweep stays a failure.
    std::vector<FaultCase> failed_earlier;
    for (int attempt = 0;; ++attempt) {
        cases.clear();
        sweep_once(sweep, cases);
        if (::testing::Test::HasFatalFailure()) return;
        bool all_injected = std::none_of(cases.begin(), cases.end(),
                                         [](const FaultCase& c) { return c.problem.starts_with(not_injected); });
        if (all_injected || attempt == 2) break;
        for (const FaultCase& c : cases) {
            if (!c.problem.empty() && !c.problem.starts_with(not_injected)) failed_earlier.push_back(c);
        }
    }
    cases.insert(cases.end(), failed_earlier.begin(), failed_earlier.end());

    std::set<TracedCall> seen;
    for (const FaultCase& c : cases) seen.insert(c.call);
    std::size_t failed = 0;
    std::ostringstream failures;
    for (const FaultCase& c : cases) {
        if (c.problem.empty()) continue;
        ++failed;
        failures << "\n  " << c.fault << " at " << c.call.name << " call " << c.call.occurrence << ": "
                 << c.problem;
    }
    EXPECT_EQ(failed, 0u) << "cases failed of " << cases.size() << " (" << seen.size()
                          << " calls after the last read):" << failures.str();
}

// The file system that is not the current directory's: a tmpfs of this
// test's own, else /dev/shm where it is another; nothing when neither is.
std::optional<fs::path> other_file_system(const PrivateTmpfs& tmpfs) {
    if (tmpfs.mounted()) return tmpfs.path();
    fs::path shm = "/dev/shm";
    if (fs::is_directory(shm) && device_of(shm) != device_of(fs::temp_directory_path())) return shm;
    return std::nullopt;
}

#define REQUIRE_OTHER_FILE_SYSTEM(tmpfs)                                                                   \
    do {                                                                                                   \
        if (!other_file_system(tmpfs))                                                                     \
            GTEST_SKIP() << "SKIPPED: no tmpfs of its own (needs root) and /dev/shm is on the file system " \
                            "of " << fs::temp_directory_path();                                            \
    } while (0)

TEST(FinishFaultTest, EveryCallOfTheFinishOnOneFileSystem) {
    REQUIRE_STRACE();
    sweep_the_finish(Sweep{});
}

TEST(FinishFaultTest, EveryCallOfTheFinishAcrossFileSystems) {
    REQUIRE_STRACE();
    PrivateTmpfs tmpfs;
    REQUIRE_OTHER_FILE_SYSTEM(tmpfs);
    sweep_the_finish(Sweep{other_file_system(tmpfs), false});
}

// Two faults: every hard link refused, and an error at one later call; a
// failed second rename must put the file back under its name.
TEST(FinishFaultTest, EveryCallOfTheFinishWithLinksRefusedOnOneFileSystem) {
    REQUIRE_STRACE();
    sweep_the_finish(Sweep{std::nullopt, true});
}

TEST(FinishFaultTest, EveryCallOfTheFinishWithLinksRefusedAcrossFileSystems) {
    REQUIRE_STRACE();
    PrivateTmpfs tmpfs;
    REQUIRE_OTHER_FILE_SYSTEM(tmpfs);
    sweep_the_finish(Sweep{other_file_system(tmpfs), true});
}

// ---------------------------------------------------------------- causes made on purpose

// A cause that makes a run fail, made in the directory of data.txt and an
// older DATA.OLD, which is also the current directory.
struct Trigger {
    std::string name;
    // Makes the cause; what is missing when this machine cannot.
    std::function<std::string(const fs::path& dir)> make = [](const fs::path&) { return std::string(); };
    std::function<void(const fs::path& dir)> take_away = [](const fs::path&) {};
    int descriptors = 0;        // when not 0, the run may open no more than these (`ulimit -n`)
    std::optional<int> status;  // the failure it must give; any when absent
};

void PrintTo(const Trigger& trigger, std::ostream* out) { *out << trigger.name; }

// An attribute that `chattr` sets on `target` (a name in the directory,
// "." for the directory itself); root may not ignore it, only take it off.
Trigger with_attribute(std::string name, char attribute, std::string target) {
    Trigger trigger;
    trigger.name = std::move(name);
    trigger.make = [attribute, target](const fs::path& dir) {
        fs::path path = dir / target;
        if (succeeds({"chattr", std::string("+") + attribute, path.string()}, dir)) return std::string();
        return "chattr +" + std::string(1, attribute) + " " + target +
               " failed (it needs root and a file system that keeps the flag)";
    };
    trigger.take_away = [attribute, target](const fs::path& dir) {
        (void)succeeds({"chattr", std::string("-") + attribute, (dir / target).string()}, dir);
    };
    return trigger;
}

// DATA.OLD made something no backup may replace; the test removes it.
Trigger with_backup(std::string name, void (*make)(const fs::path& backup)) {
    Trigger trigger;
    trigger.name = std::move(name);
    trigger.make = [make](const fs::path& dir) {
        fs::remove(dir / "DATA.OLD");
        make(dir / "DATA.OLD");
        return std::string();
    };
    trigger.take_away = [](const fs::path& dir) { fs::remove_all(dir / "DATA.OLD"); };
    trigger.status = 58;
    return trigger;
}

Trigger with_descriptors(int limit) {
    Trigger trigger;
    trigger.name = "ulimit_n_" + std::to_string(limit);
    trigger.descriptors = limit;
    return trigger;
}

std::vector<Trigger> triggers() {
    return {
        with_descriptors(5),
        with_descriptors(6),
        with_descriptors(7),
        with_descriptors(8),
        with_attribute("append_only_file", 'a', "data.txt"),
        with_attribute("append_only_backup", 'a', "DATA.OLD"),
        with_attribute("append_only_directory", 'a', "."),
        with_attribute("immutable_file", 'i', "data.txt"),
        with_attribute("immutable_backup", 'i', "DATA.OLD"),
        with_attribute("immutable_directory", 'i', "."),
        with_backup("backup_is_a_directory",
                    [](const fs::path& backup) {
                        fs::create_directory(backup);
                        write_file(backup / "inside.txt", "kept\r\n");
                    }),
        with_backup("backup_is_a_fifo",
                    [](const fs::path& backup) {
                        if (mkfifo(backup.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
                    }),
        with_backup("backup_is_a_dangling_link",
                    [](const fs::path& backup) { fs::create_symlink("nowhere", backup); }),
    };
}

// What a clean run leaves: exit status 0, the converted text under the
// name, the old under the backup's, and nothing else but an empty work file.
std::string clean_run_problems(const fs::path& dir, const Outcome& outcome, const std::string& report) {
    std::vector<std::string> problems;
    if (outcome.exit_status != 0) problems.push_back("it failed");
    if (regular_content(dir / "data.txt") != converted_text) problems.push_back("data.txt is not converted");
    if (regular_content(dir / "DATA.OLD") != old_text) problems.push_back("DATA.OLD does not hold the old text");
    for (const std::string& name : names_in(dir)) {
        if (name != "data.txt" && name != "DATA.OLD" && !(name == "temp" && regular_content(dir / name) == ""))
            problems.push_back(name + " is left");
    }
    if (problems.empty()) return "";
    std::string text;
    for (const std::string& p : problems) text += p + "; ";
    return text + run_description(outcome, report) + "; in the directory: " + listing(dir);
}

class FinishTriggerTest : public ::testing::TestWithParam<Trigger> {};

// Once the cause of a failed run is gone the same command succeeds, and
// gives what one clean run gives, whatever the failed run left.
TEST_P(FinishTriggerTest, TheSameCommandSucceedsOnceTheCauseIsGone) {
    const Trigger& trigger = GetParam();
    TempDirectory dir;
    write_file(dir / "data.txt", old_text);
    write_file(dir / "DATA.OLD", older_backup);
    TempDirectory scratch;
    // Taken away at the end too: an immutable directory could not be removed.
    struct TakeAway {
        const Trigger& trigger;
        const fs::path& dir;
        ~TakeAway() { trigger.take_away(dir); }
    } take_away_at_the_end{trigger, dir.path()};
    std::string missing = trigger.make(dir.path());
    if (!missing.empty()) GTEST_SKIP() << "SKIPPED: " << trigger.name << ": " << missing;
    std::string backup_before = entry_description(dir / "DATA.OLD");

    const std::vector<std::string> command = {CHRSUB_BINARY, "data.txt", "9", "32"};
    std::vector<std::string> argv = command;
    if (trigger.descriptors) {
        argv = {"sh", "-c", "ulimit -n " + std::to_string(trigger.descriptors) + "; exec \"$0\" \"$@\""};
        argv.insert(argv.end(), command.begin(), command.end());
    }
    Outcome first = run_command(argv, dir.path(), output_to(scratch / "first_output"));
    std::string first_state = run_description(first, reported_error(read_file(scratch / "first_output"))) +
                              "; in the directory: " + listing(dir.path());
    if (trigger.descriptors && first.exit_status == 0) {
        // The limit left room enough: then the run must have done all of it.
        std::cout << "NOTE: " << trigger.name << " did not make the run fail\n";
        EXPECT_EQ(clean_run_problems(dir.path(), first, ""), "") << "the run under the limit";
        return;
    }
    if (trigger.status) {
        EXPECT_EQ(first.exit_status, *trigger.status) << first_state;
    } else {
        EXPECT_GT(first.exit_status, 0) << "the run did not fail; " << first_state;
    }
    EXPECT_EQ(regular_content(dir / "data.txt"), old_text) << first_state;
    EXPECT_EQ(entry_description(dir / "DATA.OLD"), backup_before) << "DATA.OLD is not as it was; " << first_state;

    trigger.take_away(dir.path());
    Outcome second = run_command(command, dir.path(), output_to(scratch / "second_output"));
    EXPECT_EQ(clean_run_problems(dir.path(), second, reported_error(read_file(scratch / "second_output"))), "")
        << "the run after the cause was gone; the failed run: " << first_state;
}

INSTANTIATE_TEST_SUITE_P(Causes, FinishTriggerTest, ::testing::ValuesIn(triggers()),
                         [](const ::testing::TestParamInfo<Trigger>& info) { return info.param.name; });

// ---------------------------------------------------------------- safety

// A directory's entries as they matter here: each one's kind, its link
// target or its content, and which file it is (hard links share one).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const std::string& name : names_in(dir)) {
        fs::path path = dir / name;
        struct stat info{};
        lstat(path.c_str(), &info);
        if (S_ISLNK(info.st_mode)) {
            entries[name] = "link to " + fs::read_symlink(path).string();
        } else {
            entries[name] = "file " + std::to_string(info.st_ino) + ": " + read_file(path);
        }
    }
    return entries;
}

TEST(FinishSafetyTest, FileThatIsItsOwnBackupThroughALinkIsRefused) {
    struct Case {
        std::string what;
        std::string argument;
        void (*make)(const fs::path& dir);
    };
    const Case cases[] = {
        {"a symbolic link to its backup", "notes.txt",
         [](const fs::path& dir) {
             write_file(dir / "NOTES.OLD", "precious\tdata\r\n");
             fs::create_symlink("NOTES.OLD", dir / "notes.txt");
         }},
        {"a backup that is a symbolic link to it", "data.txt",
         [](const fs::path& dir) {
             write_file(dir / "data.txt", "precious\tdata\r\n");
             fs::create_symlink("data.txt", dir / "DATA.OLD");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        c.make(dir.path());
        std::map<std::string, std::string> before = snapshot(dir.path());
        ProgramRun result = run_chrsub_program({c.argument, "9", "32"}, in_directory(dir.path()));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(mask_times(result.output),
                  "ERROR: File name and backup name cannot be identical.\r\n" + usage_screen_bytes);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// A finish stopped after the link leaves the backup as a second name of the
// file: the next run takes it for an old backup like any other.
TEST(FinishSafetyTest, BackupThatIsASecondLinkOfTheFileIsAnOldBackup) {
    TempDirectory dir;
    write_file(dir / "data.txt", "precious\tdata\r\n");
    fs::create_hard_link(dir / "data.txt", dir / "DATA.OLD");
    ProgramRun result = run_chrsub_program({"data.txt", "9", "32"}, in_directory(dir.path()));
    std::string on_the_disk = "in the directory: " + listing(dir.path());
    EXPECT_EQ(result.exit_status, 0) << "its output began: " << result.output.substr(0, result.output.find('\r'))
                                     << "; " << on_the_disk;
    EXPECT_EQ(regular_content(dir / "data.txt"), std::string("precious data\r\n")) << on_the_disk;
    EXPECT_EQ(regular_content(dir / "DATA.OLD"), std::string("precious\tdata\r\n")) << on_the_disk;
    struct stat file{}, backup{};
    ASSERT_EQ(lstat((dir / "data.txt").c_str(), &file), 0) << on_the_disk;
    ASSERT_EQ(lstat((dir / "DATA.OLD").c_str(), &backup), 0) << on_the_disk;
    EXPECT_NE(file.st_ino, backup.st_ino) << "DATA.OLD is still data.txt; " << on_the_disk;
}

TEST(FinishSafetyTest, SecondRunOnTheFileWhileTheFirstFinishesIsRefused) {
    REQUIRE_STRACE();
    const std::string original = "Tab\tTo\tText\r\nTwo\tTabs\r\n";
    const std::string by_first = replaced(original, '\t', ' ');
    const std::string by_second = replaced(original, 'T', 't');
    auto make = [&](const TempDirectory& root) {
        fs::create_directories(root / "d1");
        fs::create_directories(root / "d2");
        write_file(root / "d1" / "data.txt", original);
    };
    const std::vector<std::string> first_run = {CHRSUB_BINARY, "data.txt", "9", "32"};

    // Where the first run has read the whole file: there it is held.
    TempDirectory scratch;
    TracedCall hold;
    {
        TempDirectory recorded;
        make(recorded);
        std::vector<std::string> argv = strace_into(scratch / "log");
        argv.insert(argv.end(), first_run.begin(), first_run.end());
        ASSERT_EQ(run_command(argv, recorded / "d1").exit_status, 0);
        FileReads trace = reads_of_file(read_file(scratch / "log"), "data.txt");
        ASSERT_TRUE(trace.last_read());
        hold = *trace.last_read();
    }

    TempDirectory root;
    make(root);
    std::vector<std::string> argv = strace_into(scratch / "held_log");
    argv.insert(argv.end(), {"-e", "trace=read", "-e",
                             "inject=read:signal=SIGSTOP:when=" + std::to_string(hold.occurrence)});
    argv.insert(argv.end(), first_run.begin(), first_run.end());
    pid_t tracer = start_command(argv, root / "d1", output_to(scratch / "first_output"));
    const std::string stopped = "--- stopped by SIGSTOP ---";
    std::string log;
    while ((log = read_file(scratch / "held_log")).find(stopped) == std::string::npos) {
        int status = 0;
        if (waitpid(tracer, &status, WNOHANG) == tracer) FAIL() << "the first run ended unheld:\n" << log;
        usleep(10000);
    }
    std::size_t line_start = log.rfind('\n', log.find(stopped));
    pid_t first_pid = std::stoi(log.substr(line_start == std::string::npos ? 0 : line_start + 1));

    ProgramRun second = run_chrsub_program({"../d1/data.txt", "84", "116"}, in_directory(root / "d2"));
    kill(first_pid, SIGCONT);
    Outcome first = wait_command(tracer);

    std::vector<int> statuses = {first.exit_status, second.exit_status};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{0, 70})) << "first: " << first.describe()
                                                   << ", second: exit status " << second.exit_status;
    std::string refused_output = first.exit_status == 70 ? read_file(scratch / "first_output") : second.output;
    EXPECT_NE(mask_times(refused_output).find(report_line("Permission denied")), std::string::npos)
        << refused_output;
    std::string now = read_file(root / "d1" / "data.txt");
    if (first.exit_status == 0 && second.exit_status != 0) {
        EXPECT_EQ(now, by_first);
    } else if (second.exit_status == 0 && first.exit_status != 0) {
        EXPECT_EQ(now, by_second);
    } else {
        EXPECT_TRUE(now == by_first || now == by_second || now == original) << now;
    }
    EXPECT_EQ(read_file(root / "d1" / "DATA.OLD"), original);
}

TEST(FinishSafetyTest, DirectoryTheUserMayNotWriteGivesPathFileAccessError) {
    if (!running_as_root()) GTEST_SKIP() << "SKIPPED: needs root to run the program as another user";
    TempDirectory dir;
    fs::permissions(dir.path(), fs::perms(0755));
    write_file(dir / "data.txt", old_text, 0644);
    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> probe = as_nobody;
    probe.insert(probe.end(), {"sh", "-c", "test -x \"$0\" && test -r data.txt && ! test -w .", CHRSUB_BINARY});
    if (!succeeds(probe, dir.path()))
        GTEST_SKIP() << "SKIPPED: cannot run the program as user 65534 in " << dir.path();

    TempDirectory scratch;
    std::vector<std::string> argv = as_nobody;
    argv.insert(argv.end(), {CHRSUB_BINARY, "data.txt", "9", "32"});
    Outcome outcome = run_command(argv, dir.path(), output_to(scratch / "output"));
    EXPECT_EQ(outcome.exit_status, 75);
    EXPECT_EQ(mask_times(read_file(scratch / "output")), report_line("Path/File access error"));
    EXPECT_EQ(read_file(dir / "data.txt"), old_text);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data.txt"}));
}

}  // namespace
}  // namespace chrsub::testing
