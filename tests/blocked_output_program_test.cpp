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

    std::vector<std::string> argv{CHRSUB_BINARY, "data.txt", "9", "32"};
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t child = -1;
    int error = posix_spawn(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    ASSERT_EQ(error, 0) << std::strerror(error);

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
