#include "replacer/command_line.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace chrsub::replacer {
namespace {

using Arguments = std::vector<std::string>;

// The command line as it was taken before each argument became a word: the
// arguments joined by single blanks, leading blanks skipped, cut at the first
// CR or NUL, a-z upper-cased, then split at runs of blanks.
CommandWords joined_and_split(const Arguments& arguments) {
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0) joined += ' ';
        joined += arguments[i];
    }
    CommandWords words;
    std::size_t start = joined.find_first_not_of(' ');
    if (start == std::string::npos) return words;
    std::size_t stop = joined.find_first_of(std::string_view("\r\0", 2), start);
    std::size_t place = 0;
    bool in_word = true;
    for (char c : std::string_view(joined).substr(start, stop - start)) {
        if (c != ' ') {
            in_word = true;
            if (place < words.size()) words[place] += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        } else if (in_word) {
            ++place;
            in_word = false;
        }
    }
    return words;
}

// How many words the joined and split text has, however many.
std::size_t joined_word_count(const Arguments& arguments) {
    std::string joined;
    for (const std::string& argument : arguments) joined += argument + ' ';
    joined = joined.substr(0, joined.find_first_of(std::string_view("\r\0", 2)));
    std::size_t count = 0;
    for (std::size_t at = 0; (at = joined.find_first_not_of(' ', at)) != std::string::npos;
         at = joined.find(' ', at)) {
        ++count;
    }
    return count;
}

std::string shown(const Arguments& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += ::testing::PrintToString(argument) + " ";
    return text;
}

void expect_words(const CommandWords& words, const Arguments& expected, const Arguments& arguments) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i], i < expected.size() ? expected[i] : "") << shown(arguments) << "place " << i + 1;
    }
}

TEST(CommandWords, EachArgumentIsTheWordInItsPlace) {
    struct Case {
        Arguments arguments;
        Arguments words;
    };
    const Case cases[] = {
        {{}, {}},
        {{"report.txt", "65", "66"}, {"REPORT.TXT", "65", "66"}},
        {{"New Text Document.txt", "9", "32"}, {"NEW TEXT DOCUMENT.TXT", "9", "32"}},
        {{"  c  "}, {"C"}},                                // blanks at both ends dropped
        {{" a  b "}, {"A  B"}},                            // blanks inside kept as they are
        {{"a\tb"}, {"A\tB"}},                              // only the blank is dropped
        {{"\tx ", " y\t"}, {"\tX", "Y\t"}},
        {{"a\nb"}, {"A\nB"}},
        {{"f", "", "32"}, {"F", "", "32"}},                // an empty word keeps its place
        {{"f", "   ", "32"}, {"F", "", "32"}},
        {{"", "9", "32"}, {"", "9", "32"}},
        {{"f", "9", ""}, {"F", "9"}},
        {{"ab\rcd", "ef"}, {"AB"}},                        // a CR ends the command line
        {{"a", " b \r c", "d"}, {"A", "B"}},
        {{"a", "\r", "d"}, {"A"}},
        {{"\r", "d"}, {}},
        {{"a", std::string("b\0c", 3), "d"}, {"A", "B"}},  // so does a NUL
        {{"\xe4x\xff"}, {"\xe4X\xff"}},                    // bytes 128-255 unchanged
        {{"--help"}, {"--HELP"}},
        {{std::string(300, 'a')}, {std::string(300, 'A')}},  // no length limit
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const Case& c : cases) expect_words(command_words(c.arguments), c.words, c.arguments);
}

// Arguments with no blank between two other bytes and not empty or blank
// alone: for lists of these, the words are those of the joined and split text.
const std::string_view plain_arguments[] = {
    "a", "Report.txt", "  lead", "trail  ", " both ", "\tx", "x\t", "\xe4\xff", "&h41", "c",
    "ab\rcd", "\r", std::string_view("a\0b", 3), "x\r y",
};

TEST(CommandWords, PlainArgumentsGiveTheWordsOfTheJoinedText) {
    std::vector<Arguments> lists{{}};
    for (std::string_view a : plain_arguments) {
        lists.push_back({std::string(a)});
        for (std::string_view b : plain_arguments) {
            lists.push_back({std::string(a), std::string(b)});
            for (std::string_view c : plain_arguments) lists.push_back({std::string(a), std::string(b), std::string(c)});
        }
    }
    lists.push_back({"f", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
    lists.push_back({" f ", "1", "2", "3", "4", "5", "6", "7", "8", "9 ", "10\r", "11"});
    for (const Arguments& arguments : lists) {
        CommandWords old_words = joined_and_split(arguments);
        expect_words(command_words(arguments), Arguments(old_words.begin(), old_words.end()), arguments);
        EXPECT_EQ(last_word_place(arguments), joined_word_count(arguments)) << shown(arguments);
    }
}

TEST(LastWordPlace, EmptyWordsDoNotCountAndNoArgumentIsLeftOut) {
    struct Case {
        Arguments arguments;
        std::size_t place;
    };
    const Case cases[] = {
        {{}, 0},
        {{""}, 0},
        {{"   "}, 0},
        {{"f"}, 1},
        {{"f", "9", "32"}, 3},
        {{"f", "9", "32", ""}, 3},
        {{"f", "9", "32", "  "}, 3},
        {{"f", "", "", "", "", "", "", "", "", "", "", ""}, 1},
        {{"f", "9", "32", "x"}, 4},
        {{"", "", "", "x"}, 4},
        {{"1.txt", "101.txt", "97.txt", "9", "32"}, 5},  // what `chrsub *.txt 9 32` hands over
        {{"f", "9", "32", "", "", "", "", "", "", "", "x"}, 11},       // past the ten places
        {{"f", "9", "32", "", "", "", "", "", "", "", "", "", "", "x"}, 14},
        {{"f", "9", "32\r", "x"}, 3},                                  // a CR ends the command line
        {{"f", "9", "32", "\r", "x"}, 3},
        {{"f", "9", "32", " x\r", "y"}, 4},
        {{"f", "9", "32", std::string("\0x", 2)}, 3},                 // so does a NUL
    };
    for (const Case& c : cases) EXPECT_EQ(last_word_place(c.arguments), c.place) << shown(c.arguments);
    Arguments far(1000, "");
    far.push_back("x");
    EXPECT_EQ(last_word_place(far), 1001u);
}

TEST(CommandOption, OnlyAloneAndExactlyAsTyped) {
    struct Case {
        Arguments arguments;
        CommandOption option;
    };
    const Case cases[] = {
        {{"--help"}, CommandOption::help},
        {{"--version"}, CommandOption::version},
        {{}, CommandOption::none},
        {{"--HELP"}, CommandOption::none},
        {{"--Version"}, CommandOption::none},
        {{" --help"}, CommandOption::none},
        {{"--help "}, CommandOption::none},
        {{"./--help"}, CommandOption::none},
        {{"--help", "9", "32"}, CommandOption::none},
        {{"--version", ""}, CommandOption::none},
        {{"-h"}, CommandOption::none},
        {{"--"}, CommandOption::none},
    };
    for (const Case& c : cases) EXPECT_EQ(command_option(c.arguments), c.option) << shown(c.arguments);
}

}  // namespace
}  // namespace chrsub::replacer
