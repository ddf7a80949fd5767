// The built chrsub with a standard output that takes nothing: a pipe in
// non-blocking mode whose reader never reads. The conversion must not wait
// for it batch after batch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/real_files.hpp"
#include "support/traced_runs.hpp"

namespace chrsub::testing {
namespace {

using namespace std::chrono_literals;

TEST(BlockedOutputProgram, AnOutputNobodyReadsDoesNotHoldTheConversion) {
    TempDirectory dir;
    std::string old_text;
    std::string converted;
    for (int i = 0; i < 200'000; ++i) {
        old_text += "a\tb\r\n";
        converted += "a b\r\n";
    }
    write_file(dir / "data.txt", old_text);

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // Made non-blocking by whoever started chrsub; the read end stays open
    // and is never read.
    ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);

    Streams streams;
    streams.out_descriptor = ends[1];
    pid_t child = start_command({CHRSUB_BINARY, "data.txt", "9", "32"}, dir.path(), streams);
    close(ends[1]);

    // A bound on a hang, not a measure of speed: waiting a second for every
    // batch takes over 20 s.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(ends[0]);
    ASSERT_NE(ended, 0) << "chrsub still ran after 10 s";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir / "data.txt"), converted);
    EXPECT_EQ(read_file(dir / "DATA.OLD"), old_text);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"DATA.OLD", "data.txt"}));
}

}  // namespace
}  // namespace chrsub::testing
