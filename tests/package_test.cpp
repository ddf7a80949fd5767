// The Debian package that `cpack -G DEB` makes of this build: the program and
// its compressed manual page under /usr, and the fields that apt reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

// The regular files of a `dpkg-deb -c` listing, each with its permissions.
std::set<std::string> files_listed(const std::string& listing) {
    std::set<std::string> files;
    std::istringstream lines(listing);
    std::string permissions, owner, size, date, time, path;
    while (lines >> permissions >> owner >> size >> date >> time >> path) {
        if (permissions.front() == '-') files.insert(permissions + " " + owner + " " + path);
    }
    return files;
}

TEST(DebianPackage, HoldsTheProgramAndItsManualPage) {
    for (const char* tool : {"cpack", "dpkg", "dpkg-deb", "gzip", "tar"}) {
        if (!have_tool(tool)) GTEST_SKIP() << "SKIPPED: " << tool << " is not installed";
    }
    std::optional<std::string> architecture = shell_output("dpkg --print-architecture");
    ASSERT_TRUE(architecture);
    architecture->pop_back();  // its line end

    TempDirectory out;
    std::string build_dir = fs::path(CHRSUB_BINARY).parent_path().string();
    std::string made = "cd '" + out.path().string() + "' && cpack -G DEB --config '" + build_dir +
                       "/CPackConfig.cmake' -B '" + out.path().string() + "' >cpack.log 2>&1";
    ASSERT_EQ(std::system(made.c_str()), 0) << read_file(out / "cpack.log");
    std::string deb = (out / ("chrsub_1.0_" + *architecture + ".deb")).string();
    ASSERT_TRUE(fs::exists(deb)) << "named as apt install ./chrsub_1.0_ARCH.deb expects";

    std::optional<std::string> listing = shell_output("dpkg-deb -c '" + deb + "'");
    ASSERT_TRUE(listing);
    EXPECT_EQ(files_listed(*listing), (std::set<std::string>{
                                          "-rwxr-xr-x root/root ./usr/bin/chrsub",
                                          "-rw-r--r-- root/root ./usr/share/man/man1/chrsub.1.gz",
                                      }));
    EXPECT_EQ(shell_output("dpkg-deb -f '" + deb + "' Package Version Architecture"),
              "Package: chrsub\nVersion: 1.0\nArchitecture: " + *architecture + "\n");
    std::optional<std::string> maintainer = shell_output("dpkg-deb -f '" + deb + "' Maintainer");
    EXPECT_TRUE(maintainer && maintainer->size() > 1);
    std::optional<std::string> description = shell_output("dpkg-deb -f '" + deb + "' Description");
    ASSERT_TRUE(description);
    EXPECT_EQ(description->substr(0, description->find('\n')),
              "replace or delete one character code in a text file");
    EXPECT_NE(description->find("\n chrsub rewrites"), std::string::npos) << "a long description too";

    EXPECT_EQ(shell_output("dpkg-deb --fsys-tarfile '" + deb +
                           "' | tar -xOf - ./usr/share/man/man1/chrsub.1.gz | gzip -dc"),
              read_file(CHRSUB_SOURCE_DIR "/doc/chrsub.1"));
}

}  // namespace
}  // namespace chrsub::testing
