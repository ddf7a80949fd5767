#include "replacer/command_line.hpp"

#include <gtest/gtest.h>

namespace chrsub::replacer {
namespace {

TEST(CommandText, FromArguments) {
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{"report.txt", "65", "66"}, "REPORT.TXT 65 66"},
        {{"  ", "c"}, "C"},                        // leading blanks skipped
        {{"a", "b  "}, "A B  "},                   // trailing blanks kept
        {{"a\tb"}, "A\tB"},                        // a tab is not skipped
        {{"\tx"}, "\tX"},
        {{"ab\rcd", "ef"}, "AB"},                  // cut at CR
        {{std::string("ab\0cd", 5)}, "AB"},        // cut at NUL
        {{"\xe4x\xff"}, "\xe4X\xff"},              // bytes 128-255 unchanged
        {{std::string(300, 'a')}, std::string(300, 'A')},  // no length limit
    };
    for (const Case& c : cases) EXPECT_EQ(command_text(c.arguments), c.text);
}

TEST(SplitCommandWords, Places) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"FILE.TXT   65   66", {"FILE.TXT", "65", "66"}},
        {"FILE.TXT\t65 66", {"FILE.TXT\t65", "66"}},
        {"C 65 66", {"C", "65", "66"}},
        {"A ", {"A"}},
        {"1 2 3 4 5 6 7 8 9 10 11 12", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const Case& c : cases) {
        CommandWords words = split_command_words(c.text);
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i], i < c.words.size() ? c.words[i] : "") << c.text << " place " << i + 1;
        }
    }
}

}  // namespace
}  // namespace chrsub::replacer
