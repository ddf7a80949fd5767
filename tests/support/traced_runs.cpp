/*
 * Runs commands as separate processes and works out from an strace log what a process did with one
 * file. start_command spawns and wait_command collects the result; strace_into gives the front of
 * an argument list, to which the command is added, and its -f and -o options make the log lines
 * start with the process number that parse_line expects. reads_of_file builds on the small parsers
 * to list the reads of a file and the calls after the last one. Apart from these, PrivateTmpfs
 * mounts a file system only its own mount namespace sees, when run as root.
 */
#include "support/traced_runs.hpp"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace chrsub::testing {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- commands

// Spawned, not forked: the parent may be large (sanitized) and is threaded.
pid_t start_command(const std::vector<std::string>& argv, const fs::path& directory, const Streams& streams) {
    // argv must not be empty, as argv[0] is the program. The file actions run in the child in the
    // order they are added: the directory change first, so relative output paths start there, and
    // the closing from 3 up last, as out_descriptor may be among those.
    std::vector<std::string> copies = argv;
    std::vector<char*> pointers;
    for (std::string& a : copies) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto open_flags = [](bool appends) { return O_WRONLY | O_CREAT | (appends ? O_APPEND : O_TRUNC); };
    if (streams.out_descriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.out_descriptor, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), open_flags(streams.out_appends), 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), open_flags(streams.err_appends), 0644);
    // Other threads' descriptors must not reach the program: it counts and
    // uses its own.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = -1;
    int error = posix_spawnp(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    return child;
}

Outcome wait_command(pid_t child) { return outcome_of(wait_status(child)); }

Outcome run_command(const std::vector<std::string>& argv, const fs::path& directory, const Streams& streams) {
    return wait_command(start_command(argv, directory, streams));
}

bool succeeds(const std::vector<std::string>& argv, const fs::path& directory) {
    try {
        return run_command(argv, directory).exit_status == 0;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::vector<std::string> side_by_side(std::size_t count, const std::function<std::string(std::size_t)>& run_case) {
    std::vector<std::string> problems(count);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // Half the processors, within 1 to 8: 6 give 3 threads, 32 give 8, and an unknown count of 0
    // gives 1.
    unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // next++ hands an index to exactly one worker, so no two workers write the same
            // element of problems and no lock is needed.
            for (std::size_t i; (i = next++) < count;) {
                try {
                    problems[i] = run_case(i);
                } catch (const std::exception& error) {
                    problems[i] = std::string("the case could not be run: ") + error.what();
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    return problems;
}

bool strace_works() { return !strace_cannot_trace_the_program(); }

// LeakSanitizer cannot work under a tracer: off for a sanitized program.
std::vector<std::string> strace_into(const fs::path& log) {
    // An earlier value is kept in front: "a=1" becomes "a=1:detect_leaks=0". -E sets it for the
    // traced program, not for strace itself.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    return {"strace", "-f", "-o", log.string(), "-E", "ASAN_OPTIONS=" + options};
}

// ---------------------------------------------------------------- the log

LogLine parse_line(std::string_view line) {
    // From 42 close(3) = 0 come pid 42, name close and arguments 3) = 0. Lines that start no call,
    // such as --- SIGCHLD or <... read resumed>, keep an empty name, so a call that strace splits
    // in two is counted once.
    LogLine parsed;
    parsed.line = line;
    std::size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    parsed.pid = std::string(line.substr(0, at));
    while (at < line.size() && line[at] == ' ') ++at;
    std::size_t name_start = at;
    while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
    if (at > name_start && at < line.size() && line[at] == '(') {
        parsed.name = std::string(line.substr(name_start, at - name_start));
        parsed.arguments = line.substr(at + 1);
    }
    return parsed;
}

std::vector<LogLine> log_lines(std::string_view log) {
    std::vector<LogLine> lines;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos) end = log.size();
        lines.push_back(parse_line(log.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// Takes the last " = " in the line, since the arguments may hold one too. A result of -1 or ?
// gives nothing, so a failed open yields no descriptor.
std::optional<long> returned(std::string_view line) {
    std::size_t equals = line.rfind(" = ");
    if (equals == std::string_view::npos) return std::nullopt;
    std::string rest(line.substr(equals + 3));
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest[0]))) return std::nullopt;
    return std::stol(rest);
}

std::string first_argument(std::string_view arguments) {
    return std::string(arguments.substr(0, arguments.find_first_of(",)")));
}

bool opens_file(const LogLine& line, std::string_view file_name) {
    if (line.name != "openat" && line.name != "open" && line.name != "openat2") return false;
    std::size_t open_quote = line.arguments.find('"');
    if (open_quote == std::string_view::npos) return false;
    std::size_t close_quote = line.arguments.find('"', open_quote + 1);
    std::string_view path = line.arguments.substr(open_quote + 1, close_quote - open_quote - 1);
    return path == file_name || (path.size() > file_name.size() && path.ends_with(file_name) &&
                                 path[path.size() - file_name.size() - 1] == '/');
}

std::optional<TracedCall> FileReads::last_read() const {
    if (reads.empty()) return std::nullopt;
    return reads.back();
}

FileReads reads_of_file(std::string_view log, std::string_view file_name) {
    std::vector<LogLine> lines = log_lines(log);
    std::map<std::pair<std::string, std::string>, int> counts;
    std::vector<int> occurrence(lines.size(), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Counts from 1 for each process and call name: the third read of process 42 gets 3,
        // whichever file it reads.
        if (!lines[i].name.empty()) occurrence[i] = ++counts[{lines[i].pid, lines[i].name}];
    }

    // Every descriptor open on the file (a look through O_PATH may come
    // before the open that reads), by process.
    std::set<std::pair<std::string, std::string>> on_the_file;
    FileReads found;
    std::optional<std::size_t> last_read_line;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LogLine& line = lines[i];
        std::optional<long> fd = returned(line.line);
        if (opens_file(line, file_name) && fd) on_the_file.insert({line.pid, std::to_string(*fd)});
        bool through_the_file = on_the_file.contains({line.pid, first_argument(line.arguments)});
        if (line.name == "read" && through_the_file) {
            found.reads.push_back(TracedCall{line.name, occurrence[i]});
            last_read_line = i;
        }
        // The kernel gives a closed number out again, so keeping it would take reads of another
        // file for reads of this one.
        if (line.name == "close" && through_the_file) on_the_file.erase({line.pid, first_argument(line.arguments)});
    }
    if (!last_read_line) return found;
    const std::string& pid = lines[*last_read_line].pid;
    for (std::size_t i = *last_read_line + 1; i < lines.size(); ++i) {
        // Only the process that made the last read is followed, and its exit_group is left out.
        if (lines[i].pid == pid && !lines[i].name.empty() && lines[i].name != "exit_group")
            found.after.push_back(TracedCall{lines[i].name, occurrence[i]});
    }
    return found;
}

// ---------------------------------------------------------------- a file system of its own

PrivateTmpfs::PrivateTmpfs() {
    if (!running_as_root()) return;
    // The order matters: first a mount namespace of its own, then / made private in it, and only
    // then the mount, which could otherwise spread to the system's other namespaces.
    if (unshare(CLONE_NEWNS) != 0) return;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    mounted_ = mount("tmpfs", point_.path().c_str(), "tmpfs", 0, "size=64m,mode=0755") == 0;
}

PrivateTmpfs::~PrivateTmpfs() {
    // MNT_DETACH takes the mount off the path at once, even while files in it are still open.
    if (mounted_) umount2(point_.path().c_str(), MNT_DETACH);
}

}  // namespace chrsub::testing
