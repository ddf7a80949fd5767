// The built program under strace: what a run opens besides its files when
// nothing is drawn on a terminal, and how often it reaches its directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

// The paths that the calls of a `strace -e trace=open,openat` log open.
std::vector<std::string> opened_paths(const std::string& log) {
    std::vector<std::string> paths;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t quote = line.find('"');
        if (quote == std::string::npos || line.find("open") == std::string::npos) continue;
        paths.push_back(line.substr(quote + 1, line.find('"', quote + 1) - quote - 1));
    }
    return paths;
}

// The leak check of a sanitizer build does not run under a tracer, and
// would fail the run.
std::string asan_options_under_strace() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
}

bool names_any(const std::string& path, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
        if (path.find(part) != std::string::npos) return true;
    }
    return false;
}

// The locale decides only the glyphs of the display, so a run whose screen
// goes to a file or a pipe never reads it; nor does it load a C++ runtime or
// the maths library (the C++ runtime's number conversions would need it).
TEST(StartUpProgram, ARunWithoutTheDisplayReadsNoLocale) {
    if (auto why = strace_cannot_trace_the_program()) GTEST_SKIP() << "SKIPPED: " << *why;
    const std::string asan_options = asan_options_under_strace();
    struct Case {
        const char* what;
        std::string arguments;
        int status;
    };
    const Case cases[] = {
        {"a conversion", "notes.txt 97 98", 0},
        {"the usage screen", "", 0},
        {"a failed check", "notes.txt 0 98", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        write_file(dir / "notes.txt", "abc\r\n");
        const fs::path log = dir / "log";
        const std::string command = "cd '" + dir.path().string() + "' && LANG=C.UTF-8 LC_ALL=C.UTF-8 strace -f -o '" +
                                    log.string() + "' -e trace=open,openat -E ASAN_OPTIONS=" + asan_options +
                                    " '" CHRSUB_BINARY "' " + c.arguments + " >screen 2>&1 </dev/null; echo $?";
        EXPECT_EQ(shell_output(command), std::to_string(c.status) + "\n");
        EXPECT_EQ(read_file(dir / "notes.txt"), c.status == 0 && !c.arguments.empty() ? "bbc\r\n" : "abc\r\n");
        EXPECT_NE(read_file(dir / "screen"), "");
        const std::vector<std::string> paths = opened_paths(read_file(log));
        EXPECT_FALSE(paths.empty()) << "read from the log";
        for (const std::string& path : paths) {
            EXPECT_FALSE(names_any(path, {"/locale", "gconv"})) << path;
            if (CHRSUB_STATIC_CXX_RUNTIME) {
                EXPECT_FALSE(names_any(path, {"libstdc++", "libgcc_s", "/libm."})) << path;
            }
        }
    }
}

// Each directory of a conversion is opened once by its name: the current
// one, and the file's own where that is another. Each later step acts
// through what was opened then, and the current directory is read once.
TEST(StartUpProgram, AConversionReachesEachDirectoryOnce) {
    if (auto why = strace_cannot_trace_the_program()) GTEST_SKIP() << "SKIPPED: " << *why;
    struct Case {
        const char* what;
        std::string file;
        std::string spelling;  // as the command line gives it
    };
    const Case cases[] = {
        {"the file in the current directory", "notes.txt", "notes.txt"},
        {"the file in a subdirectory", "sub/notes.txt", "SUB\\NOTES.TXT"},
        {"with an older backup", "notes.txt", "NOTES.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        fs::create_directory(dir / "sub");
        write_file(dir / c.file, "abc\r\n");
        if (std::string(c.what).find("older") != std::string::npos) write_file(dir / "notes.OLD", "older\r\n");
        const fs::path log = dir / "log";
        const std::string command = "cd '" + dir.path().string() + "' && strace -o '" + log.string() +
                                    "' -e trace=getcwd,open,openat -E ASAN_OPTIONS=" + asan_options_under_strace() +
                                    " '" CHRSUB_BINARY "' '" + c.spelling + "' 97 98 >/dev/null 2>&1 </dev/null; echo $?";
        ASSERT_EQ(shell_output(command), "0\n");
        EXPECT_EQ(read_file(dir / c.file), "bbc\r\n");
        std::map<std::string, int> opens;  // of the directories, by the name opened
        int current_reads = 0;
        std::istringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("getcwd(")) ++current_reads;
            if (line.find("O_DIRECTORY") == std::string::npos) continue;
            const std::size_t quote = line.find('"');
            const std::string name = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
            // A listing opens "." of a directory already reached.
            if (name != ".") ++opens[name];
        }
        EXPECT_EQ(current_reads, 1);
        EXPECT_EQ(opens[dir.path().string()], 1);
        for (const auto& [name, count] : opens) EXPECT_EQ(count, 1) << name;
        if (c.file.starts_with("sub/")) {
            EXPECT_EQ(opens["sub"], 1);
        }
    }
}

}  // namespace
}  // namespace chrsub::testing
