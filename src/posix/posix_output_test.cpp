#include "posix/posix_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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

// Pieces of every short length (each copied its own way), long ones, and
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

}  // namespace
}  // namespace chrsub::posix
