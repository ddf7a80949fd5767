#include "posix/posix_output.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace chrsub::posix {
namespace {

std::string contents_of(std::FILE* file) {
    std::string bytes;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
    return bytes;
}

// Pieces of every short length, long ones, and
// more than the first capacity before a flush: all of it, in order.
TEST(OutputChannelTest, EveryPieceReachesTheDescriptorInOrder) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    OutputChannel output(fileno(file));
    std::string expected;
    auto put = [&](const std::string& piece) {
        output.append(piece);
        expected += piece;
    };
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string piece;
        for (std::size_t i = 0; i < length; ++i) piece.push_back(static_cast<char>('a' + (length + i) % 26));
        put(piece);
    }
    EXPECT_EQ(output.size(), expected.size());
    output.flush();
    EXPECT_TRUE(output.empty());
    for (int i = 0; i < 30000; ++i) put(" " + std::to_string(i) + " ");
    put(std::string(300000, 'z'));
    EXPECT_EQ(output.size(), expected.size() - 820);
    output.flush();
    EXPECT_EQ(contents_of(file), expected);
    std::fclose(file);
}

// A long piece after nothing held and after held bytes: each in one write,
// all in order, and nothing held afterwards.
TEST(OutputChannelTest, ALongPieceGoesOutAfterWhatIsHeld) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    OutputChannel output(fileno(file));
    const std::string first(70000, 'a');
    const std::string second(90000, 'b');
    output.append_and_flush(first);
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(contents_of(file), first);
    output.append("held");
    output.append_and_flush(second);
    EXPECT_TRUE(output.empty());
    output.append("after");
    output.flush();
    EXPECT_EQ(contents_of(file), first + "held" + second + "after");
    std::fclose(file);
}

// A non-blocking pipe that nobody reads: the first flush that finds it full
// waits its second; the later ones drop what does not fit at once. Once the
// reader takes the bytes, what comes next reaches it again.
TEST(OutputChannelTest, ADescriptorThatTakesNothingIsWaitedForOnce) {
    using Clock = std::chrono::steady_clock;
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    std::string full(64 * 1024, 'f');
    while (write(ends[1], full.data(), full.size()) > 0) {
    }
    OutputChannel output(ends[1]);

    auto first_start = Clock::now();
    output.append("first");
    output.flush();
    auto first = Clock::now() - first_start;
    EXPECT_GE(first, std::chrono::milliseconds(900)) << "the first blocked write was not waited for";
    EXPECT_TRUE(output.empty());

    auto later_start = Clock::now();
    for (int batch = 0; batch < 5; ++batch) {
        output.append(std::string(100, 'x'));
        output.flush();
    }
    auto later = Clock::now() - later_start;
    EXPECT_LT(later, std::chrono::milliseconds(900)) << "a later blocked write was waited for again";

    char drained[64 * 1024];
    while (read(ends[0], drained, sizeof drained) > 0) {
    }
    output.append("after");
    output.flush();
    ssize_t count = read(ends[0], drained, sizeof drained);
    EXPECT_EQ(std::string(drained, count > 0 ? static_cast<std::size_t>(count) : 0), "after");
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
}  // namespace chrsub::posix
