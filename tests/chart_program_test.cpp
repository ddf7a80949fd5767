// The code chart with standard output and input redirected.
#include <gtest/gtest.h>

#include "expected_screens.hpp"
#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

// What the chart writes as a stream: one cell a line, the bytes that would act
// on the screen shown as blanks, NUL not written at all.
std::string chart_stream_bytes() {
    std::string bytes;
    for (int code = 0; code < 256; ++code) {
        std::string field = std::to_string(code);
        bytes += std::string(3 - field.size(), ' ') + field + " ";
        bool blank = code == 7 || (code >= 9 && code <= 13) || (code >= 29 && code <= 31);
        if (blank) {
            bytes += ' ';
        } else if (code != 0) {
            bytes += static_cast<char>(code);
        }
        bytes += "\xBA\r\n";
    }
    bytes += "  0 = NULL   7 = BELL   9 = HTAB   10 = LINEFEED   11 = VTAB   12 = FORMFEED\r\n";
    bytes += " 13 = CARRAGE RETURN   28 = FS   29 = GS   30 = RS   31 = US   32 = SPACE\r\n";
    bytes += "Hit any key to continue";
    return bytes;
}

TEST(ChartProgram, EndOfInputEndsAtOnceAfterThePrompt) {
    TempDirectory dir;
    ProgramRun run = run_chrsub_program({"C"}, with_input(dir.path(), ""));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, chart_stream_bytes());
}

TEST(ChartProgram, AKeyFromInputLeadsToTheUsage) {
    TempDirectory dir;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"c"}, std::vector<std::string>{"C", "65", "66"}}) {
        ProgramRun run = run_chrsub_program(arguments, with_input(dir.path(), "xy"));
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.output, chart_stream_bytes() + usage_screen_bytes);
    }
}

}  // namespace
}  // namespace chrsub::testing
