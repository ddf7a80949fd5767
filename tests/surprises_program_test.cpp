// What a new user does not expect, run for real: the behaviour the README
// and the manual page warn of, so that neither the warning nor the program
// changes alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

struct SurprisesTest : ::testing::Test {
    TempDirectory dir;

    int run(const std::vector<std::string>& arguments) {
        return run_chrsub_program(arguments, in_directory(dir.path())).exit_status;
    }
};

struct SharedBackupCase {
    const char* first;
    const char* second;
    const char* backup;
};

// Each run's backup replaces the one before, whoever's it was.
TEST_F(SurprisesTest, FilesThatAgreeUpToTheFirstDotShareOneBackup) {
    for (const SharedBackupCase& c : {SharedBackupCase{"notes.md", "notes.txt", "NOTES.OLD"},
                                      SharedBackupCase{"report.2023.txt", "report.2024.txt", "REPORT.OLD"}}) {
        SCOPED_TRACE(c.first);
        for (const std::string& name : names_in(dir.path())) fs::remove(dir / name);
        write_file(dir / c.first, "first a\r\n");
        write_file(dir / c.second, "second a\r\n");
        ASSERT_EQ(run({c.first, "97", "98"}), 0);
        EXPECT_EQ(read_file(dir / c.backup), "first a\r\n");
        ASSERT_EQ(run({c.second, "97", "98"}), 0);
        EXPECT_EQ(read_file(dir / c.backup), "second a\r\n") << "the first one's old text is gone";
        EXPECT_EQ(read_file(dir / c.first), "first b\r\n");
        EXPECT_EQ(read_file(dir / c.second), "second b\r\n");
        EXPECT_EQ(names_in(dir.path()).size(), 3u);
    }
}

TEST_F(SurprisesTest, AFileOfTheUsersNamedLikeTheBackupIsReplaced) {
    write_file(dir / "notes.txt", "a\r\n");
    write_file(dir / "notes.old", "the user's own\r\n");
    ASSERT_EQ(run({"notes.txt", "97", "98"}), 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"NOTES.OLD", "notes.txt"}));
    EXPECT_EQ(read_file(dir / "NOTES.OLD"), "a\r\n");
}

// The backup keeps the file's bits, so after the first run it is a read-only
// older backup, which stops every run until it is removed.
TEST_F(SurprisesTest, AReadOnlyFileConvertsOnceThenItsBackupStopsEveryRunUntilRemoved) {
    write_file(dir / "ro.txt", "a\r\n", 0444);
    ASSERT_EQ(run({"ro.txt", "97", "98"}), 0);
    EXPECT_EQ(read_file(dir / "ro.txt"), "b\r\n");
    EXPECT_EQ(read_file(dir / "RO.OLD"), "a\r\n");
    EXPECT_EQ(fs::status(dir / "RO.OLD").permissions() & fs::perms::all, fs::perms(0444));

    for (int later = 0; later < 2; ++later) {
        SCOPED_TRACE(later);
        EXPECT_EQ(run({"ro.txt", "98", "99"}), 75);
        EXPECT_EQ(read_file(dir / "ro.txt"), "b\r\n");
        EXPECT_EQ(read_file(dir / "RO.OLD"), "a\r\n");
        EXPECT_EQ(read_file(dir / "temp"), "c\r\n");
    }

    fs::remove(dir / "RO.OLD");
    ASSERT_EQ(run({"ro.txt", "98", "99"}), 0);
    EXPECT_EQ(read_file(dir / "ro.txt"), "c\r\n");
    EXPECT_EQ(read_file(dir / "RO.OLD"), "b\r\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"RO.OLD", "ro.txt"}));
}

// The CR LF written after the one long line follows its last LF, where a CR
// is a byte of the line: the next run keeps it and adds another CR LF.
TEST_F(SurprisesTest, AnLfOnlyFileGrowsByCrLfAtEveryRun) {
    write_file(dir / "unix.txt", "one\ntwo\n");
    std::string expected = "one\ntwo\n";
    for (int runs = 1; runs <= 3; ++runs) {
        SCOPED_TRACE(runs);
        ASSERT_EQ(run({"unix.txt", "122", "121"}), 0);
        expected += "\r\n";
        EXPECT_EQ(read_file(dir / "unix.txt"), expected);
    }
}

// ".." takes back the directory written before it, as the name rule says,
// not the parent of where the link leads.
TEST_F(SurprisesTest, DotDotAfterASymbolicLinkIsTakenFromTheName) {
    fs::create_directories(dir / "deep" / "sub");
    fs::create_directory_symlink("deep/sub", dir / "link");
    write_file(dir / "notes.txt", "beside the link\r\n");
    write_file(dir / "deep" / "notes.txt", "where the system leads\r\n");
    ASSERT_EQ(run({"link/../notes.txt", "101", "69"}), 0);
    EXPECT_EQ(read_file(dir / "notes.txt"), "bEsidE thE link\r\n");
    EXPECT_EQ(read_file(dir / "NOTES.OLD"), "beside the link\r\n");
    EXPECT_EQ(read_file(dir / "deep" / "notes.txt"), "where the system leads\r\n");
    EXPECT_EQ(names_in(dir / "deep"), (std::vector<std::string>{"notes.txt", "sub"}));
}

}  // namespace
}  // namespace chrsub::testing
