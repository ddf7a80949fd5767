// The manual page renders, and cmake --install puts it, compressed, with the
// program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

// Checks the manual page as man renders it from the source tree and as cmake --install lays it
// down. The first test sends the page and the messages to separate files, so that a single warning
// fails it and the headings are sought in the page alone. The second installs into a temporary
// prefix and compares the unpacked page with its source.
TEST(ManualPage, RendersWithoutWarnings) {
    if (!have_tool("man") || (!have_tool("groff") && !have_tool("nroff"))) {
        GTEST_SKIP() << "SKIPPED: man and groff are not installed";
    }
    TempDirectory dir;
    std::string command = "MANWIDTH=80 man --warnings -l '" CHRSUB_SOURCE_DIR "/doc/chrsub.1' >'" +
                          (dir / "page").string() + "' 2>'" + (dir / "warnings").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir / "warnings"), "");
    std::string page = read_file(dir / "page");
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES", "NOTES", "SEE ALSO"}) {
        // The line ends on both sides make the heading fill a whole unindented line, so the same
        // word in running text does not count.
        EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
}

TEST(ManualPage, InstalledWithTheProgram) {
    TempDirectory prefix;
    std::string build_dir = std::filesystem::path(CHRSUB_BINARY).parent_path().string();
    std::string command = "cmake --install '" + build_dir + "' --prefix '" + prefix.path().string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(prefix / "bin/chrsub"));
    // Compressed, as the Debian package has it.
    EXPECT_EQ(shell_output("gzip -dc '" + (prefix / "share/man/man1/chrsub.1.gz").string() + "'"),
              read_file(CHRSUB_SOURCE_DIR "/doc/chrsub.1"));
    EXPECT_FALSE(std::filesystem::exists(prefix / "share/man/man1/chrsub.1"));
}

}  // namespace
}  // namespace chrsub::testing
