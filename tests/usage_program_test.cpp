// The program with no word, and its standard streams in awkward states.
#include <gtest/gtest.h>

#include "expected_screens.hpp"
#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

ProgramOptions closed_output(const std::filesystem::path& directory) {
    ProgramOptions options = in_directory(directory);
    options.close_output = true;
    return options;
}

TEST(UsageProgram, RedirectedOutputIsTheFifteenLinesExactly) {
    TempDirectory dir;
    // No argument, one argument of blanks and two empty arguments must all give the same bytes and
    // status 0, so blank arguments count as no word.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"   "}, std::vector<std::string>{"", ""}}) {
        ProgramRun run = run_chrsub_program(arguments, in_directory(dir.path()));
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.output, usage_screen_bytes);
    }
}

TEST(UsageProgram, ClosedStandardOutputEndsNormally) {
    TempDirectory dir;
    ProgramRun run = run_chrsub_program({}, closed_output(dir.path()));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.signal, 0);
}

TEST(UsageProgram, ClosedStandardOutputCannotCaptureAFileOfTheRun) {
    // With descriptor 1 closed, the work file must not become standard output.
    TempDirectory dir;
    // POSIX gives a newly opened file the lowest free descriptor, which can be 1 here, and screen
    // text would then land in that file. Codes 97 and 120 are 'a' and 'x', so "abc" must become
    // exactly "xbc", and any stray bytes fail the comparison.
    write_file(dir / "F.TXT", "abc\r\n");
    ProgramRun run = run_chrsub_program({"F.TXT", "97", "120"}, closed_output(dir.path()));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / "F.TXT"), "xbc\r\n");
}

TEST(UsageProgram, AReaderThatGoesAwayAtOnce) {
    TempDirectory dir;
    write_file(dir / "F.TXT", std::string(1000, 'a') + "\r\n");
    // The pipeline's own status would be that of head, so the script saves the program's status
    // from PIPESTATUS, a bash array; plain sh may lack it.
    write_file(dir / "run.sh", "cd '" + dir.path().string() + "' && '" CHRSUB_BINARY
                                   "' F.TXT 97 98 | head -c 1 >/dev/null; echo ${PIPESTATUS[0]} > status\n");
    // This 0 covers only the script, which ends with the echo; the program's own status is read
    // from the file next.
    ASSERT_EQ(std::system(("bash '" + (dir / "run.sh").string() + "'").c_str()), 0);
    EXPECT_EQ(read_file(dir / "status"), "0\n");
    EXPECT_EQ(read_file(dir / "F.TXT"), std::string(1000, 'b') + "\r\n");
}

}  // namespace
}  // namespace chrsub::testing
