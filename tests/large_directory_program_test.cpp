// The built program in a directory of 10,000 entries, under strace: however
// the names of a run fall, it reads each directory at most once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

// Fills a scratch directory and its subdirectory Sub with files, runs the program there under
// strace once per case, and checks the result, the backup and the trace. listings_in turns a trace
// into a count per directory, and a test of its own pins that count on a handwritten log. The
// cases share the one directory and what earlier cases left in it, so each uses file names of its
// own.
constexpr int entries = 10'000;

// How many listings of each directory a `strace -y -e trace=getdents64` log
// shows: each ends with a call that gives 0 (or fails).
std::map<std::string, int> listings_in(const std::string& log) {
    static const std::regex call(R"(getdents64\(\d+<([^>]*)>, .*\) = (-?\d+))");
    std::map<std::string, int> listings;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (!std::regex_search(line, found, call)) continue;
        if (std::stol(found[2].str()) <= 0) ++listings[found[1].str()];
    }
    return listings;
}

TEST(LargeDirectoryLog, ListingsAreCountedByTheirLastCall) {
    const std::string log =
        "12 getdents64(3</d>, 0x55 /* 1000 entries */, 32768) = 32760\n"
        "12 getdents64(3</d>, 0x55 /* 10 entries */, 32768) = 320\n"
        "12 getdents64(3</d>, 0x55 /* 0 entries */, 32768) = 0\n"
        "12 getdents64(4</d/Sub>, 0x55, 32768) = -1 EIO (Input/output error)\n"
        "12 getdents64(3</d>, 0x55 /* 2 entries */, 32768) = 48\n"
        "12 getdents64(3</d>, 0x55 /* 0 entries */, 32768) = 0\n";
    // The results 32760, 320 and 48 add nothing; the two zeros make 2 for /d, and the -1 makes 1
    // for /d/Sub.
    EXPECT_EQ(listings_in(log), (std::map<std::string, int>{{"/d", 2}, {"/d/Sub", 1}}));
}

void make_entries(const fs::path& directory, int count) {
    for (int i = 0; i < count; ++i) {
        std::string name = (directory / ("entry-" + std::to_string(i) + ".dat")).string();
        // O_EXCL makes a name that is already there an error, so the directory gains exactly count
        // files.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
}

TEST(LargeDirectoryProgram, ARunListsEachDirectoryAtMostOnce) {
    if (auto why = strace_cannot_trace_the_program()) GTEST_SKIP() << "SKIPPED: " << *why;
    TempDirectory dir;
    make_entries(dir.path(), entries);
    fs::create_directory(dir / "Sub");
    make_entries(dir / "Sub", entries);

    struct Case {
        const char* what;
        std::string file;      // as the host has it
        std::string argument;  // as given to the program
        std::string backup;    // an older backup there, if any
        std::string backup_left;
    };
    const Case cases[] = {
        {"a short name", "f.txt", "f.txt", "", "F.OLD"},
        {"in capitals", "g.txt", "G.TXT", "", "G.OLD"},
        {"a name of many letters", "quarterly-report.txt", "quarterly-report.txt", "", "QUARTERLY-REPORT.OLD"},
        {"an older backup in another spelling", "h.txt", "h.txt", "h.old", "H.OLD"},
        {"in a directory of its own", "Sub/notes.txt", "SUB\\notes.txt", "", "Sub/NOTES.OLD"},
    };
    const char* asan = std::getenv("ASAN_OPTIONS");
    // LeakSanitizer does not work under ptrace, which strace uses. The option goes last because a
    // later setting overrides an earlier one: "detect_leaks=1" becomes
    // "detect_leaks=1:detect_leaks=0".
    std::string asan_options = std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / c.file, "abc\r\n");
        if (!c.backup.empty()) write_file(dir / c.backup, "older\r\n");
        TempDirectory logs;
        fs::path log = logs / "log";
        // The program's own output is discarded, so shell_output sees only the status that echo
        // prints. The log lies in another temporary directory and adds no entry to the one under
        // test.
        std::string command = "cd '" + dir.path().string() + "' && strace -f -y -e trace=getdents64 -o '" +
                              log.string() + "' -E ASAN_OPTIONS=" + asan_options + " '" CHRSUB_BINARY "' '" +
                              c.argument + "' 97 98 >/dev/null 2>&1; echo $?";
        EXPECT_EQ(shell_output(command), "0\n");
        // Code 97 is 'a' and 98 is 'b', so "abc" becomes "bbc" and the line end stays.
        EXPECT_EQ(read_file(dir / c.file), "bbc\r\n");
        EXPECT_EQ(read_file(dir / c.backup_left), "abc\r\n");
        if (!c.backup.empty()) {
            EXPECT_FALSE(fs::exists(dir / c.backup)) << "the new backup is spelled as given";
        }
        for (const auto& [directory, count] : listings_in(read_file(log))) {
            EXPECT_LE(count, 1) << directory << " listed " << count << " times";
        }
    }
}

}  // namespace
}  // namespace chrsub::testing
