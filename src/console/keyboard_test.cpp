#include "console/keyboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/end_sequence.hpp"
#include "support/fake_console_host.hpp"
#include "terminal/terminal_keys.hpp"

namespace chrsub::console {
namespace {

using platform::KeyEvent;
using testing::FakeConsoleHost;

std::string bytes(std::initializer_list<int> codes) {
    std::string text;
    for (int code : codes) text.push_back(static_cast<char>(code));
    return text;
}

// Typed after the keys of a case, so that a wait whose keys are all
// discarded still ends.
const KeyEvent later_key{'#', 4};

struct KeyCase {
    const char* name;
    std::vector<KeyEvent> typed;
    std::string key;   // what the wait returns
    int empty_polls;   // polls that found no key to hand on
    std::size_t left;  // key events still to come after it
};

// A case prints as its name, which is also what ctest calls it.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

// Waits on a stream Screen for the next key, with later_key to come.
struct KeyWaitOnTerminal {
    FakeConsoleHost host;
    Screen screen{host, true};

    explicit KeyWaitOnTerminal(const std::vector<KeyEvent>& typed) {
        host.keys.assign(typed.begin(), typed.end());
        host.keys_arriving = {later_key};
    }
    std::string next_key() { return wait_for_key(host, screen, true); }
    std::size_t left() const { return host.keys.size() + host.keys_arriving.size(); }
};

class KeyFromTheKeyboard : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyFromTheKeyboard, IsTheFirstKeyHandedOn) {
    const KeyCase& c = GetParam();
    KeyWaitOnTerminal wait(c.typed);
    EXPECT_EQ(wait.next_key(), c.key);
    EXPECT_EQ(wait.host.key_wait_sleeps, c.empty_polls);
    EXPECT_EQ(wait.left(), c.left);
}

const std::string later = "#";

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyFromTheKeyboard,
    ::testing::Values(KeyCase{"F1", {{0, 59}}, bytes({0, 59}), 0, 1}, KeyCase{"Up", {{0, 72}}, bytes({0, 72}), 0, 1},
                      KeyCase{"ShiftF1", {{0, 84}}, bytes({0, 84}), 0, 1},
                      KeyCase{"CtrlUp", {{0, 141}}, later, 1, 0},
                      KeyCase{"AltQ", {{0, 16}}, bytes({0, 16}), 0, 1},
                      KeyCase{"AltF12", {{0, 140}}, bytes({0, 140}), 0, 1},
                      KeyCase{"CtrlTwo", {{0, 3}}, bytes({0, 3}), 0, 1}, KeyCase{"Keypad5", {{0, 76}}, later, 1, 0},
                      KeyCase{"A", {{65, 30}}, "A", 0, 1}, KeyCase{"CtrlC", {{3, 46}}, bytes({3}), 0, 1},
                      KeyCase{"Code253", {{253, 0}}, later, 1, 0},
                      KeyCase{"Code224", {{224, 0}}, bytes({224}), 0, 1},
                      KeyCase{"Code240", {{240, 0}}, bytes({240}), 0, 1}, KeyCase{"None", {}, later, 1, 0},
                      KeyCase{"TwoKeys", {{65, 30}, {66, 48}}, "A", 0, 2},
                      KeyCase{"BreakAlone", {{0, 0}}, later, 1, 0},
                      KeyCase{"BreakThenKey", {{0, 0}, {0, 0}, {120, 45}, {121, 21}}, "x", 0, 2},
                      KeyCase{"DiscardedKeyIsGone", {{0, 141}, {65, 30}}, "A", 1, 1}));

TEST(KeyFromTheKeyboard, TwoKeysComeOnePerWaitThenNothing) {
    KeyWaitOnTerminal wait({{65, 30}, {0, 59}});
    EXPECT_EQ(wait.next_key(), "A");
    EXPECT_EQ(wait.next_key(), bytes({0, 59}));
    EXPECT_EQ(wait.host.key_wait_sleeps, 0);
    EXPECT_EQ(wait.next_key(), later);
    EXPECT_EQ(wait.host.key_wait_sleeps, 1);
}

// What a terminal sends, through the decoder the console host uses, and
// whether the key wait hands it on (and so ends the code chart's wait) as
// those bytes.
TEST(KeyFromTheKeyboard, TheTerminalKeysThatAreHandedOn) {
    struct Case {
        std::string sent;
        std::string key;  // what the wait gives; empty: the key is discarded
    };
    const Case cases[] = {
        {"\x1bOP", bytes({0, 59})},        {"\x1b[21~", bytes({0, 68})},    // F1, F10
        {"\x1b[1;2P", bytes({0, 84})},     {"\x1b[21;5~", bytes({0, 103})},  // Shift+F1, Ctrl+F10
        {"\x1b[21;3~", bytes({0, 113})},   {"\x1b[24;3~", bytes({0, 140})},  // Alt+F10, Alt+F12
        {"\x1b[H", bytes({0, 71})},        {"\x1b[5~", bytes({0, 73})},      // Home, PgUp
        {"\x1b[D", bytes({0, 75})},        {"\x1b[C", bytes({0, 77})},       // Left, Right
        {"\x1b[F", bytes({0, 79})},        {"\x1b[3~", bytes({0, 83})},      // End, Del
        {"\x1b[1;5H", bytes({0, 119})},    {"\x1b[5;5~", bytes({0, 132})},   // Ctrl+Home, Ctrl+PgUp
        {"\x1b[Z", bytes({0, 15})},        {"\x1bq", bytes({0, 16})},        // Shift+Tab, Alt+Q
        {"\x1bp", bytes({0, 25})},         {"\x1b" "a", bytes({0, 30})},        // Alt+P, Alt+A
        {"\x1bl", bytes({0, 38})},         {"\x1bz", bytes({0, 44})},        // Alt+L, Alt+Z
        {"\x1bm", bytes({0, 50})},         {"\x1b" "0", bytes({0, 129})},       // Alt+M, Alt+0
        {"\x1b=", bytes({0, 131})},        {bytes({0}), bytes({0, 3})},  // Alt+=, Ctrl+2
        // Keys the PC keyboard has that the poll does not hand on.
        {"\x1b[1;5A", ""},  // Ctrl+Up
        {"\x1b[E", ""},     // keypad 5
        {"\x1b[1;5B", ""},  // Ctrl+Down
        {"\x1b\x7f", ""},   // Alt+Backspace
        {"\x1b[", ""},      // Alt+[
        {"\x1b;", ""},      // Alt+;
        {"\x1b\\", ""},    // Alt+backslash
        {"\x1b,", ""},      // Alt+,
        {"\x1b\t", ""},     // Alt+Tab
        // Ordinary keys are their bytes.
        {"x", "x"}, {"\x03", "\x03"}, {"\r", "\r"}, {"\xe0", "\xe0"},
    };
    for (const Case& c : cases) {
        const std::string& sent = c.sent;
        terminal::KeyDecoder decoder;
        decoder.push(sent);
        std::vector<KeyEvent> keys;
        while (auto key = decoder.take(true)) keys.push_back(*key);
        ASSERT_EQ(keys.size(), 1u) << "one key from the bytes of " << ::testing::PrintToString(sent);
        KeyWaitOnTerminal wait(keys);
        EXPECT_EQ(wait.next_key(), c.key.empty() ? later : c.key) << ::testing::PrintToString(sent);
    }
}

// No terminal sequence gives these scan codes; were one to come, it is no key.
TEST(KeyFromTheKeyboard, ScanCodesNoTerminalSendsAreNoKeys) {
    for (int scan : {1, 2, 4, 29, 58, 69, 70, 74, 78, 166, 255}) {
        KeyWaitOnTerminal wait({{0, static_cast<std::uint8_t>(scan)}});
        EXPECT_EQ(wait.next_key(), later) << scan;
    }
}

int end_number(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const runtime::ProgramEnd& end) {
        return end.number;
    }
    return -1;
}

TEST(KeyFromStandardInput, EveryByteComesThroughThenTheEndEndsTheProgram) {
    FakeConsoleHost host;
    Screen screen(host, true);
    host.input_bytes = {'\0', '\xe0', '\xfd', '\xf0', 'q'};
    host.keys = {{65, 30}};  // not the source
    for (int code : {0, 224, 253, 240, int{'q'}}) EXPECT_EQ(wait_for_key(host, screen, false), bytes({code}));
    EXPECT_EQ(end_number([&] { wait_for_key(host, screen, false); }), 0);
    EXPECT_EQ(host.keys.size(), 1u);
}

TEST(KeyFromStandardInput, TwoBytesThenEnd) {
    FakeConsoleHost host;
    Screen screen(host, true);
    host.input_bytes = {'a', 'b'};
    EXPECT_EQ(wait_for_key(host, screen, false), "a");
    EXPECT_EQ(wait_for_key(host, screen, false), "b");
    try {
        wait_for_key(host, screen, false);
        ADD_FAILURE() << "the end of input must end the program";
    } catch (const runtime::ProgramEnd& end) {
        EXPECT_EQ(end.number, 0);
        EXPECT_EQ(end.exit_status, 0);
    }
}

TEST(WaitForKey, DrawsFirstThenSleepsBetweenEmptyPollsInKeyMode) {
    FakeConsoleHost host;
    Screen screen(host, false);
    screen.print_text("chart", false);
    host.keys_arriving = {{0, 141}, {0, 0}, {0, 72}};
    int forced = host.forced_presents;
    EXPECT_EQ(wait_for_key(host, screen, true), bytes({0, 72}));
    EXPECT_EQ(host.forced_presents, forced + 1);
    EXPECT_EQ(host.key_wait_sleeps, 3);
    EXPECT_EQ(host.key_waits_begun, 1);
    EXPECT_EQ(host.key_waits_ended, 1);
}

TEST(WaitForKey, KeyAlreadyTypedNeedsNoSleep) {
    FakeConsoleHost host;
    Screen screen(host, true);
    host.keys = {{'z', 44}};
    EXPECT_EQ(wait_for_key(host, screen, true), "z");
    EXPECT_EQ(host.key_wait_sleeps, 0);
    EXPECT_EQ(host.events.back(), "flush");
}

TEST(WaitForKey, StandardInputSourceReadsWithoutKeyMode) {
    FakeConsoleHost host;
    Screen screen(host, true);
    host.input_bytes = {'k'};
    EXPECT_EQ(wait_for_key(host, screen, false), "k");
    EXPECT_EQ(end_number([&] { wait_for_key(host, screen, false); }), 0);
    EXPECT_EQ(host.key_waits_begun, 0);
    EXPECT_EQ(host.key_waits_ended, 0);
}

// A host whose key source ends the program mid-wait: key mode is still left.
class EndingKeyHost : public FakeConsoleHost {
public:
    std::optional<KeyEvent> take_key() override { runtime::end_program(0); }
};

TEST(WaitForKey, LeavesKeyModeWhenTheWaitIsCutShort) {
    EndingKeyHost host;
    Screen screen(host, true);
    EXPECT_EQ(end_number([&] { wait_for_key(host, screen, true); }), 0);
    EXPECT_EQ(host.key_waits_begun, 1);
    EXPECT_EQ(host.key_waits_ended, 1);
}

}  // namespace
}  // namespace chrsub::console
