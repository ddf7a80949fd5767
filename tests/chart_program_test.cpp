// The code chart with standard output and input redirected.
#include <gtest/gtest.h>

#include "expected_screens.hpp"
#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

TEST(ChartProgram, EndOfInputEndsAtOnceAfterThePrompt) {
    TempDirectory dir;
    ProgramRun run = run_chrsub_program({"C"}, with_input(dir.path(), ""));
    EXPECT_EQ(run.exit_status, 0);
    // With no byte to take as the key, the output stops at the chart; the usage screen follows
    // only when a key was read.
    EXPECT_EQ(run.output, chart_stream_bytes());
}

// Only a conversion is held to three words.
TEST(ChartProgram, MoreWordsStillShowTheChart) {
    TempDirectory dir;
    // Both cases of the letter are covered, the second with twelve words in all.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"C", "x", "y", "z"},
          std::vector<std::string>{"c", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}}) {
        ProgramRun run = run_chrsub_program(arguments, in_directory(dir.path()));
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.output, chart_stream_bytes());
    }
    // One directory serves both runs, so this single check shows that neither left a file behind.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(ChartProgram, AKeyFromInputLeadsToTheUsage) {
    TempDirectory dir;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"c"}, std::vector<std::string>{"C", "65", "66"}}) {
        // Input holds two bytes, yet the usage is expected once: the second byte adds nothing to
        // the output.
        ProgramRun run = run_chrsub_program(arguments, with_input(dir.path(), "xy"));
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.output, chart_stream_bytes() + usage_screen_bytes);
    }
}

}  // namespace
}  // namespace chrsub::testing
