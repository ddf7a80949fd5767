#include "console/keyboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/end_sequence.hpp"
#include "support/fake_console_host.hpp"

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

TEST(KeyFromTheKeyboard, RecognisedScanCodesEndWhereTheListEnds) {
    struct Case {
        int scan;
        bool recognised;
    };
    for (Case c : {Case{1, false}, Case{2, false}, Case{3, true}, Case{4, false}, Case{14, false},
                   Case{15, true}, Case{16, true}, Case{25, true}, Case{26, false}, Case{29, false},
                   Case{30, true}, Case{38, true}, Case{39, false}, Case{43, false}, Case{44, true},
                   Case{50, true}, Case{51, false}, Case{58, false}, Case{59, true}, Case{68, true},
                   Case{69, false}, Case{70, false}, Case{71, true}, Case{73, true}, Case{74, false},
                   Case{75, true}, Case{76, false}, Case{77, true}, Case{78, false}, Case{79, true},
                   Case{83, true}, Case{84, true}, Case{113, true}, Case{119, true}, Case{131, true},
                   Case{132, true}, Case{140, true}, Case{141, false}, Case{166, false}, Case{255, false}}) {
        KeyWaitOnTerminal wait({{0, static_cast<unsigned char>(c.scan)}});
        EXPECT_EQ(wait.next_key(), c.recognised ? bytes({0, c.scan}) : later) << c.scan;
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
