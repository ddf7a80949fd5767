// The finish's flushes as the built program makes them, read from strace's
// log: how many, on which descriptor, and in what order with the writes, the
// attribute changes and the rename that gives the text the file's name.
// A power cut can only lose what no flush covered, so a text that took the
// name before its flush returned would show here as a rename before it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/traced_runs.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

// The quoted strings among a call's arguments, in order.
std::vector<std::string> quoted(std::string_view arguments) {
    std::vector<std::string> strings;
    for (std::size_t at = arguments.find('"'); at != std::string_view::npos;) {
        std::size_t end = arguments.find('"', at + 1);
        if (end == std::string_view::npos) break;
        strings.emplace_back(arguments.substr(at + 1, end - at - 1));
        at = arguments.find('"', end + 1);
    }
    return strings;
}

bool is_flush(std::string_view name) {
    return name == "fsync" || name == "fdatasync" || name == "sync" || name == "syncfs" || name == "msync";
}

bool changes_attributes(std::string_view name) {
    return name == "fchmod" || name == "fchown" || name == "fsetxattr" || name == "fremovexattr";
}

// What the log shows of the text that takes the file's name, by line.
struct FinishCalls {
    std::vector<std::size_t> flushes;  // every flush of the run
    std::optional<std::size_t> text_flush;
    std::optional<std::size_t> directory_flush;
    std::optional<std::size_t> last_text_write;
    std::optional<std::size_t> last_text_attribute;
    std::optional<std::size_t> naming;  // the rename onto data.txt
    std::vector<std::string> problems;  // of the write-back calls
    int write_backs = 0;
    std::vector<std::string> walks;  // calls after the file's last read that name a path anew
};

// A call that reaches an entry by a path from the current or the root
// directory, not through a descriptor held since the opening.
bool walks_a_path(const LogLine& line) {
    static const std::set<std::string> by_name = {"openat", "newfstatat", "statx", "renameat", "renameat2",
                                                   "linkat", "unlinkat", "open", "stat", "lstat", "rename",
                                                   "link", "unlink", "fchmodat", "fchownat", "mkdirat"};
    if (!by_name.contains(line.name)) return false;
    if (line.arguments.starts_with("AT_FDCWD") || line.arguments.starts_with("\"/")) return true;
    std::vector<std::string> names = quoted(line.arguments);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.find('/') != std::string::npos; });
}

// A descriptor from the line that opened it to the one that closed it.
struct Opened {
    std::string fd;
    std::size_t from = 0;
    std::size_t to = static_cast<std::size_t>(-1);
    bool holds(std::string_view other, std::size_t line) const { return other == fd && line > from && line < to; }
};

FinishCalls finish_calls(std::string_view log) {
    std::vector<LogLine> lines = log_lines(log);
    FinishCalls found;
    std::optional<Opened> temp, copy;
    std::set<std::string> directory_fds;
    // Bytes written so far, and the end of the write-back asked, by descriptor.
    std::map<std::string, unsigned long long> written, written_back;
    std::vector<std::pair<std::size_t, std::string>> text_calls;  // line, descriptor
    std::set<std::string> file_fds;
    std::size_t last_file_read = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LogLine& line = lines[i];
        if (line.name.empty()) continue;
        std::string fd = first_argument(line.arguments);
        std::vector<std::string> names = quoted(line.arguments);
        std::optional<long> result = returned(line.line);
        if (line.name == "openat" && result && names.size() == 1) {
            std::string number = std::to_string(*result);
            if (names[0] == "temp" && line.arguments.find("O_RDWR") != std::string_view::npos) temp = Opened{number, i};
            if (names[0].find(".chrsub-work-") != std::string::npos) copy = Opened{number, i};
            // A directory opened to be flushed: by its path, or as "." of one held.
            if (line.arguments.find("O_DIRECTORY") != std::string_view::npos &&
                line.arguments.find("O_PATH") == std::string_view::npos) {
                directory_fds.insert(number);
            }
        }
        if (is_flush(line.name)) found.flushes.push_back(i);
        if ((line.name == "renameat" || line.name == "renameat2" || line.name == "rename") && !names.empty() &&
            names.back() == "data.txt" && result == 0) {
            found.naming = i;
        }
        if (line.name == "fsync" && directory_fds.contains(fd)) found.directory_flush = i;
        if (line.name == "write" && result) written[fd] += static_cast<unsigned long long>(*result);
        if (line.name == "sync_file_range") {
            std::istringstream fields{std::string(line.arguments)};
            std::string descriptor, offset, length, flags;
            std::getline(fields, descriptor, ',');
            fields >> offset >> length >> flags;
            offset.pop_back();
            length.pop_back();
            unsigned long long from = std::stoull(offset);
            unsigned long long to = from + std::stoull(length);
            if (flags.find("SYNC_FILE_RANGE_WRITE") != 0 || flags.find("WAIT") != std::string::npos)
                found.problems.push_back("a write-back that waits or does not write: " + std::string(line.line));
            if (from != written_back[fd]) found.problems.push_back("a write-back with a gap: " + std::string(line.line));
            if (to > written[fd]) found.problems.push_back("a write-back of bytes not written: " + std::string(line.line));
            written_back[fd] = to;
        }
        if (opens_file(line, "data.txt") && result) file_fds.insert(std::to_string(*result));
        if (line.name == "read" && file_fds.contains(fd)) last_file_read = i;
        if (line.name == "close") {
            file_fds.erase(fd);
            directory_fds.erase(fd);
            for (std::optional<Opened>* opened : {&temp, &copy}) {
                if (*opened && (*opened)->holds(fd, i)) (*opened)->to = i;
            }
        }
        text_calls.push_back({i, fd});
    }
    for (std::size_t i = last_file_read + 1; last_file_read > 0 && i < lines.size(); ++i) {
        if (walks_a_path(lines[i])) found.walks.emplace_back(lines[i].line);
    }
    // The text that takes the name: the copy beside the file, or temp itself.
    std::optional<Opened> text = copy ? copy : temp;
    if (!text) return found;
    for (const auto& [i, fd] : text_calls) {
        if (!text->holds(fd, i)) continue;
        const std::string& name = lines[i].name;
        if (name == "write") found.last_text_write = i;
        if (changes_attributes(name)) found.last_text_attribute = i;
        if (name == "fsync" || name == "fdatasync") found.text_flush = i;
        if (name == "sync_file_range") ++found.write_backs;
    }
    return found;
}

std::string described(std::string_view log, std::optional<std::size_t> line) {
    if (!line) return "(none)";
    return std::string(log_lines(log)[*line].line);
}

struct FlushCase {
    std::string what;
    bool across = false;        // the file on a tmpfs of its own
    bool links_refused = false; // every hard link refused: the renames instead
    std::size_t lines = 3;      // of 60 bytes; enough for a few write-back steps when large
    std::string inject{};       // strace's inject= for another fault that must change nothing
};

const std::string line_text = "a\tline of sixty bytes, tab at the second byte, and more...\r\n";

std::string converted(std::string text) {
    for (char& c : text) {
        if (c == '\t') c = ' ';
    }
    return text;
}

TEST(FinishFlushes, OneFlushOfTheTextBeforeItTakesTheNameAndOneOfTheDirectoryAfter) {
    REQUIRE_STRACE();
    PrivateTmpfs tmpfs;
    constexpr std::size_t large = 20 * 1024 * 1024 / 60;
    const FlushCase cases[] = {
        {.what = "one file system"},
        {.what = "one file system, no second links", .links_refused = true},
        {.what = "across file systems", .across = true},
        {.what = "across file systems, no second links", .across = true, .links_refused = true},
        {.what = "20 MiB, its write-back started as it is written", .lines = large},
        {.what = "20 MiB across file systems", .across = true, .lines = large},
        // Only a head start: the flush is what must not fail.
        {.what = "20 MiB, every write-back refused", .lines = large, .inject = "sync_file_range:error=EIO"},
    };

    std::string skipped;
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (tmpfs.missing_for(c.across, c.what, skipped)) continue;
        TempDirectory current;
        std::optional<TempDirectory> elsewhere;
        if (c.across) elsewhere.emplace(tmpfs.path());
        const fs::path dir = c.across ? elsewhere->path() : current.path();
        std::string old_text;
        for (std::size_t i = 0; i < c.lines; ++i) old_text += line_text;
        write_file(dir / "data.txt", old_text, 0640);
        write_file(dir / "DATA.OLD", "an older backup\r\n");

        TempDirectory logs;
        std::vector<std::string> argv = strace_into(logs / "log");
        if (c.links_refused) argv.insert(argv.end(), {"-e", "inject=link,linkat:error=EPERM"});
        if (!c.inject.empty()) argv.insert(argv.end(), {"-e", "inject=" + c.inject});
        argv.insert(argv.end(), {CHRSUB_BINARY, (dir / "data.txt").string(), "9", "32"});
        Outcome outcome = run_command(argv, current.path());
        const std::string log = read_file(logs / "log");

        ASSERT_EQ(outcome.exit_status, 0) << outcome.describe();
        EXPECT_TRUE(read_file(dir / "data.txt") == converted(old_text)) << "data.txt is not converted";
        EXPECT_TRUE(read_file(dir / "DATA.OLD") == old_text) << "DATA.OLD does not hold the old text";
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"DATA.OLD", "data.txt"}));
        if (c.across) {
            EXPECT_EQ(names_in(current.path()), std::vector<std::string>{});
        }
        struct stat info{};
        ASSERT_EQ(stat((dir / "data.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_LT(getxattr((dir / "data.txt").c_str(), "user.chrsub.work-file", nullptr, 0), 0) << "still marked";

        FinishCalls calls = finish_calls(log);
        ASSERT_TRUE(calls.naming) << "no rename onto data.txt in the log";
        ASSERT_TRUE(calls.text_flush) << "the text was never flushed";
        ASSERT_TRUE(calls.directory_flush) << "the directory was never flushed";
        std::string flushes;
        for (std::size_t line : calls.flushes) flushes += "\n  " + described(log, line);
        EXPECT_EQ(calls.flushes, (std::vector<std::size_t>{*calls.text_flush, *calls.directory_flush}))
            << "the flushes:" << flushes;
        EXPECT_LT(calls.last_text_write, calls.text_flush)
            << "written after its flush: " << described(log, calls.last_text_write);
        EXPECT_LT(calls.last_text_attribute, calls.text_flush)
            << "changed after its flush: " << described(log, calls.last_text_attribute);
        EXPECT_LT(*calls.text_flush, *calls.naming) << "named before its flush: " << described(log, calls.naming);
        EXPECT_LT(*calls.naming, *calls.directory_flush) << "the directory flushed before the rename";
        EXPECT_EQ(calls.problems, std::vector<std::string>{});
        EXPECT_EQ(calls.walks, std::vector<std::string>{}) << "the finish reaches its directories anew";
        if (c.lines * line_text.size() > 2 * 8 * 1024 * 1024) {
            EXPECT_GE(calls.write_backs, 2) << "the write-back was not started while the text was written";
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "SKIPPED:" << skipped;
}

}  // namespace
}  // namespace chrsub::testing
