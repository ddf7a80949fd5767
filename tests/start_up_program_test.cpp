// The built program's start-up under strace: what a run opens besides its
// files when nothing is drawn on a terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

bool names_any(const std::string& path, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
        if (path.find(part) != std::string::npos) return true;
    }
    return false;
}

// The locale decides only the glyphs of the display, so a run whose screen
// goes to a file or a pipe never reads it; nor does it load a C++ runtime.
TEST(StartUpProgram, ARunWithoutTheDisplayReadsNoLocale) {
    if (auto why = strace_cannot_trace_the_program()) GTEST_SKIP() << "SKIPPED: " << *why;
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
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
                EXPECT_FALSE(names_any(path, {"libstdc++", "libgcc_s"})) << path;
            }
        }
    }
}

}  // namespace
}  // namespace chrsub::testing
