/*
 * Feeds literal byte strings to KeyDecoder and find_cursor_report and compares the keys or
 * positions that come back. Two helpers push a whole string and drain it: decode_all takes as if
 * the input had gone quiet, so undecided bytes are settled at once, while decode_without_waiting
 * takes as if more could come and expects nothing to stay held. A table of named sequences drives
 * one parameterised test. The remaining tests cover what a table row cannot show, such as splits
 * between reads, control bytes inside a sequence, overlong input and clearing.
 */
#include "terminal/terminal_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chrsub::terminal {
namespace {

using platform::KeyEvent;

// Every key the bytes give once the input has gone quiet.
std::vector<KeyEvent> decode_all(std::string_view bytes) {
    // The loop stops at the first empty result, so take(true) may give nothing only when no key is
    // left. A swallowed sequence has to be passed over inside take, or the keys after it would be
    // lost here.
    KeyDecoder decoder;
    decoder.push(bytes);
    std::vector<KeyEvent> keys;
    while (auto key = decoder.take(true)) keys.push_back(*key);
    return keys;
}

// A zero character marks an extended key and the scan code says which one: 59 gives {0, 59}. The
// Escape key has both parts set, {27, 1}, so neither this helper nor ordinary() builds it.
KeyEvent extended(int scan) { return {0, static_cast<std::uint8_t>(scan)}; }
KeyEvent ordinary(int code) { return {static_cast<std::uint8_t>(code), 0}; }

// The bytes come from string literals, which end at a NUL when they become a std::string, so the
// NUL key is tested on its own below.
struct SequenceCase {
    const char* name;
    std::string bytes;
    int scan;
};

// A case prints as its name, which is also what ctest calls it.
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

// Carries the table row as its parameter and no state; each case gets a fresh decoder from
// decode_all.
class SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, GivesTheScanCodeAsOneKey) {
    const SequenceCase& c = GetParam();
    std::vector<KeyEvent> keys = decode_all(c.bytes);
    // ASSERT stops the case before keys[0] is read from an empty vector. The exact size also
    // catches a sequence recognised too early, whose tail would come out as ordinary characters.
    ASSERT_EQ(keys.size(), 1u) << c.name;
    EXPECT_EQ(keys[0], extended(c.scan)) << c.name;
}

// The number after the semicolon is 1 plus a sum of Shift 1, Alt 2, Ctrl 4 and Meta 8. So 5 is
// Ctrl, 7 is Ctrl+Alt (1 + 2 + 4) and 9 is Meta. A PC key has one modified form at a time: Alt or
// Meta wins over Ctrl, and Ctrl over Shift, so 7 on F1 gives 104 and 6 gives 94. A hex escape
// takes in every hex digit that follows, which is why ESC and a letter such as a, or a digit, are
// written as two literals.
const SequenceCase sequence_cases[] = {
    // Function keys: xterm SS3 and CSI forms, VT220 and the Linux console.
    {"F1 SS3", "\x1bOP", 59},        {"F2 SS3", "\x1bOQ", 60},
    {"F3 SS3", "\x1bOR", 61},        {"F4 SS3", "\x1bOS", 62},
    {"F1 VT220", "\x1b[11~", 59},    {"F4 VT220", "\x1b[14~", 62},
    {"F1 console", "\x1b[[A", 59},   {"F5 console", "\x1b[[E", 63},
    {"F5", "\x1b[15~", 63},          {"F6", "\x1b[17~", 64},
    {"F7", "\x1b[18~", 65},          {"F8", "\x1b[19~", 66},
    {"F9", "\x1b[20~", 67},          {"F10", "\x1b[21~", 68},
    {"F11", "\x1b[23~", 133},        {"F12", "\x1b[24~", 134},
    {"Shift+F1", "\x1b[1;2P", 84},   {"Shift+F4", "\x1b[1;2S", 87},
    {"Shift+F5", "\x1b[15;2~", 88},  {"Shift+F10", "\x1b[21;2~", 93},
    {"Shift+F3 console", "\x1b[25~", 86}, {"Shift+F10 console", "\x1b[34~", 93},
    {"Shift+F1 old SS3", "\x1bO2P", 84},
    {"Ctrl+F1", "\x1b[1;5P", 94},    {"Ctrl+F10", "\x1b[21;5~", 103},
    {"Alt+F1", "\x1b[1;3P", 104},    {"Alt+F10", "\x1b[21;3~", 113},
    {"Shift+F11", "\x1b[23;2~", 135}, {"Shift+F12", "\x1b[24;2~", 136},
    {"Ctrl+F11", "\x1b[23;5~", 137},  {"Ctrl+F12", "\x1b[24;5~", 138},
    {"Alt+F11", "\x1b[23;3~", 139},   {"Alt+F12", "\x1b[24;3~", 140},
    {"Ctrl+Alt+F1 is Alt", "\x1b[1;7P", 104},
    {"Ctrl+Shift+F1 is Ctrl", "\x1b[1;6P", 94},
    {"Meta+F1 is Alt", "\x1b[1;9P", 104},
    // Cursor keys in both cursor modes, with modifiers.
    {"Up", "\x1b[A", 72},            {"Up app", "\x1bOA", 72},
    {"Down", "\x1b[B", 80},          {"Right", "\x1b[C", 77},
    {"Left", "\x1b[D", 75},          {"Left app", "\x1bOD", 75},
    {"Shift+Up", "\x1b[1;2A", 72},   {"Ctrl+Up", "\x1b[1;5A", 141},
    {"Ctrl+Down", "\x1b[1;5B", 145}, {"Ctrl+Left", "\x1b[1;5D", 115},
    {"Ctrl+Right", "\x1b[1;5C", 116}, {"Alt+Up", "\x1b[1;3A", 152},
    {"Alt+Down", "\x1b[1;3B", 160},  {"Alt+Left", "\x1b[1;3D", 155},
    {"Alt+Right", "\x1b[1;3C", 157},
    {"Ctrl+Up rxvt", "\x1bOa", 141}, {"Shift+Up rxvt", "\x1b[a", 72},
    {"Keypad 5", "\x1b[E", 76},      {"Keypad 5 console", "\x1b[G", 76},
    {"Ctrl+Keypad 5", "\x1b[1;5E", 143},
    // Editing keys.
    {"Home", "\x1b[H", 71},          {"Home app", "\x1bOH", 71},
    {"Home VT220", "\x1b[1~", 71},   {"Home rxvt", "\x1b[7~", 71},
    {"End", "\x1b[F", 79},           {"End app", "\x1bOF", 79},
    {"End VT220", "\x1b[4~", 79},    {"End rxvt", "\x1b[8~", 79},
    {"Ins", "\x1b[2~", 82},          {"Del", "\x1b[3~", 83},
    {"PgUp", "\x1b[5~", 73},         {"PgDn", "\x1b[6~", 81},
    {"Ctrl+Home", "\x1b[1;5H", 119}, {"Ctrl+End", "\x1b[1;5F", 117},
    {"Ctrl+PgUp", "\x1b[5;5~", 132}, {"Ctrl+PgDn", "\x1b[6;5~", 118},
    {"Ctrl+Ins", "\x1b[2;5~", 146},  {"Ctrl+Del", "\x1b[3;5~", 147},
    {"Alt+Home", "\x1b[1;3H", 151},  {"Alt+End", "\x1b[1;3F", 159},
    {"Alt+PgUp", "\x1b[5;3~", 153},  {"Alt+PgDn", "\x1b[6;3~", 161},
    {"Alt+Ins", "\x1b[2;3~", 162},   {"Alt+Del", "\x1b[3;3~", 163},
    {"Shift+Del", "\x1b[3;2~", 83},
    {"Ctrl+Home rxvt", "\x1b[7^", 119}, {"Ctrl+PgUp rxvt", "\x1b[5^", 132},
    {"Shift+F5 rxvt", "\x1b[15$", 88},  {"Ctrl+Shift+F5 rxvt", "\x1b[15@", 98},
    {"Shift+Tab", "\x1b[Z", 15},
    // ESC before a sequence is Alt.
    {"ESC Up", "\x1b\x1b[A", 152},   {"ESC F1", "\x1b\x1bOP", 104},
    {"ESC Del", "\x1b\x1b[3~", 163},
    // ESC and an ASCII key.
    {"Alt+Q", "\x1bq", 16},          {"Alt+P", "\x1bp", 25},
    {"Alt+A", "\x1b" "a", 30},       {"Alt+L", "\x1bl", 38},
    {"Alt+Z", "\x1bz", 44},          {"Alt+M", "\x1bm", 50},
    {"Alt+Shift+A", "\x1b" "A", 30},
    {"Alt+1", "\x1b" "1", 120},      {"Alt+9", "\x1b" "9", 128},
    {"Alt+0", "\x1b" "0", 129},      {"Alt+-", "\x1b-", 130},
    {"Alt+=", "\x1b=", 131},         {"Alt+Backspace", "\x1b\x7f", 14},
    {"Alt+Enter", "\x1b\r", 28},     {"Alt+Tab", "\x1b\t", 165},
    {"Alt+.", "\x1b.", 52},
    // Cut short by the quiet input: what the two bytes are on their own.
    {"Alt+[", "\x1b[", 26},          {"Alt+O", "\x1bO", 24},
};

// Each row becomes a test of its own, so one wrong sequence fails alone and the others still run.
INSTANTIATE_TEST_SUITE_P(Keys, SequenceTest, ::testing::ValuesIn(sequence_cases));

TEST(KeyDecoderTest, OrdinaryBytesAreTheirOwnKeys) {
    std::string bytes;
    // 0 and 27 are left out, since NUL is an extended key and ESC waits for what follows it. Bytes
    // from 128 up must also come out one by one, not joined as UTF-8 characters.
    for (int code = 1; code < 256; ++code) {
        if (code != 27) bytes.push_back(static_cast<char>(code));
    }
    std::vector<KeyEvent> keys = decode_all(bytes);
    ASSERT_EQ(keys.size(), bytes.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i], ordinary(static_cast<unsigned char>(bytes[i])));
    }
}

TEST(KeyDecoderTest, NulIsCtrl2AndNeverTheBreakEvent) {
    // The string is built with a length because a bare literal would end at its NUL and be empty.
    // Read as an ordinary byte, NUL would be {0, 0}, with neither character nor scan code; scan
    // code 3 keeps it apart from that.
    EXPECT_EQ(decode_all(std::string(1, '\0')), std::vector<KeyEvent>{extended(3)});
}

TEST(KeyDecoderTest, LoneEscapeNeedsTheInputToGoQuiet) {
    KeyDecoder decoder;
    decoder.push("\x1b");
    EXPECT_TRUE(decoder.awaiting_more());
    // The refused take must leave the ESC held, so that the quiet one after it can still give it
    // as a key.
    EXPECT_EQ(decoder.take(false), std::nullopt);
    EXPECT_EQ(decoder.take(true), (KeyEvent{27, 1}));
    EXPECT_FALSE(decoder.holds_bytes());
}

TEST(KeyDecoderTest, SequenceSplitAcrossReadsIsOneKey) {
    KeyDecoder decoder;
    decoder.push("\x1b[1;");
    // A take that gives nothing must not consume the partial bytes. Only then do the three reads
    // join into ESC [ 1 ; 5 A, which is Ctrl+Up, scan code 141.
    EXPECT_EQ(decoder.take(false), std::nullopt);
    EXPECT_TRUE(decoder.awaiting_more());
    decoder.push("5");
    EXPECT_EQ(decoder.take(false), std::nullopt);
    decoder.push("A");
    EXPECT_EQ(decoder.take(false), extended(141));
    EXPECT_FALSE(decoder.awaiting_more());
}

TEST(KeyDecoderTest, KeysInOneReadComeOneAtATime) {
    KeyDecoder decoder;
    // No quiet input is needed between these keys: ESC O ends at P and ESC [ at B, so the b after
    // F1 is a key of its own.
    decoder.push("a\x1bOPb\x1b[B");
    EXPECT_EQ(decoder.take(false), ordinary('a'));
    EXPECT_EQ(decoder.take(false), extended(59));
    EXPECT_EQ(decoder.take(false), ordinary('b'));
    EXPECT_EQ(decoder.take(false), extended(80));
    EXPECT_EQ(decoder.take(false), std::nullopt);
}

// An ESC before a whole sequence is Alt, but before ESC and an ordinary character it stands alone:
// ESC ESC q is Escape, then Alt+Q with scan code 16.
TEST(KeyDecoderTest, TwoEscapesThenQuietAreTwoEscapeKeys) {
    EXPECT_EQ(decode_all("\x1b\x1b"), (std::vector<KeyEvent>{{27, 1}, {27, 1}}));
    EXPECT_EQ(decode_all("\x1b\x1bq"), (std::vector<KeyEvent>{{27, 1}, extended(16)}));
}

// The x after each sequence shows where the decoder takes it to end. Ending too early would leak
// bytes as ordinary keys, and ending too late would eat the x.
TEST(KeyDecoderTest, SequencesThatAreNotKeysAreSwallowedWhole) {
    const std::string not_keys[] = {
        "\x1b[24;1R",        // cursor position report
        "\x1b[?1;2c",        // device attributes
        "\x1b[I",            // focus in
        "\x1b[<0;10;5M",     // mouse report
        "\x1b[200~",         // start of a paste
        "\x1b[99~",          // unknown number
        "\x1bOz",            // unknown SS3 letter
        "\x1b[[Z",           // not a console function key
        "\x1b ",             // Alt+Space has no PC extended code
    };
    for (const std::string& bytes : not_keys) {
        EXPECT_EQ(decode_all(bytes + "x"), std::vector<KeyEvent>{ordinary('x')})
            << testing::PrintToString(bytes);
    }
}

// ESC [ and ESC O alone are Alt+[ and Alt+O when the input goes quiet. Once a digit has followed,
// that reading is gone, and the bytes are dropped without coming out as typed characters.
TEST(KeyDecoderTest, SequenceCutShortByQuietInputIsDropped) {
    EXPECT_TRUE(decode_all("\x1b[1;5").empty());
    EXPECT_TRUE(decode_all("\x1bO5").empty());
}

// Keypad 5 has codes for plain (76) and Ctrl (143). With Alt the sequence is still recognised, so
// no ordinary E may come out either.
TEST(KeyDecoderTest, KeypadFiveWithAltHasNoPcKey) {
    EXPECT_TRUE(decode_all("\x1b[1;3E").empty());
}

// ESC [ 1 gives no key when it is broken off, and the byte that broke it is read anew: ESC starts
// the Up sequence, and the carriage return is an ordinary 13.
TEST(KeyDecoderTest, ByteThatCannotContinueASequenceStartsAfresh) {
    EXPECT_EQ(decode_all("\x1b[1\x1b[A"), std::vector<KeyEvent>{extended(72)});
    EXPECT_EQ(decode_all("\x1b[1\rz"), (std::vector<KeyEvent>{ordinary('\r'), ordinary('z')}));
}

// Every key the bytes give with no wait for quiet input, as when they come in one read.
std::vector<KeyEvent> decode_without_waiting(std::string_view bytes) {
    KeyDecoder decoder;
    decoder.push(bytes);
    std::vector<KeyEvent> keys;
    while (auto key = decoder.take(false)) keys.push_back(*key);
    // take(false) also gives nothing for an unfinished sequence, so the end of the loop alone does
    // not show that all was decoded; this check tells a drained decoder from a waiting one.
    EXPECT_FALSE(decoder.holds_bytes()) << "bytes held back: " << testing::PrintToString(std::string(bytes));
    return keys;
}

TEST(KeyDecoderTest, ControlByteAfterAnEscapeIsReadAfreshAsWhenTheyComeApart) {
    const KeyEvent esc{27, 1};
    const KeyEvent ctrl_c = ordinary(3);
    // The control byte is kept apart from the bytes before it so that the test can send them
    // joined or separately. As a char appended to a string, a NUL is kept too.
    struct Case {
        const char* name;
        std::string before;  // held when the control byte comes
        char control;
        std::vector<KeyEvent> keys;
    };
    // Held bytes that are a key on their own still give it, as ESC [ gives Alt+[ (26). With a
    // parameter or a second [ after them they give nothing, and only the control byte comes out.
    const Case cases[] = {
        {"Esc, Ctrl+C", "\x1b", '\x03', {esc, ctrl_c}},
        {"Esc, Ctrl+A", "\x1b", '\x01', {esc, ordinary(1)}},
        {"Esc, Ctrl+Z", "\x1b", '\x1a', {esc, ordinary(26)}},
        {"Esc, line feed", "\x1b", '\n', {esc, ordinary(10)}},
        {"Esc, Ctrl+]", "\x1b", '\x1d', {esc, ordinary(29)}},
        {"Esc, NUL", "\x1b", '\0', {esc, extended(3)}},
        {"Esc, Esc, Ctrl+C", "\x1b\x1b", '\x03', {esc, esc, ctrl_c}},
        {"Alt+[, Ctrl+C", "\x1b[", '\x03', {extended(26), ctrl_c}},
        {"Alt+O, Ctrl+C", "\x1bO", '\x03', {extended(24), ctrl_c}},
        {"Esc, Alt+[, Ctrl+C", "\x1b\x1b[", '\x03', {esc, extended(26), ctrl_c}},
        {"broken CSI, Ctrl+C", "\x1b[1;", '\x03', {ctrl_c}},
        {"broken SS3, Ctrl+C", "\x1bO5", '\x03', {ctrl_c}},
        {"broken console F-key, Ctrl+C", "\x1b[[", '\x03', {ctrl_c}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_without_waiting(c.before + c.control), c.keys) << "in one read";
        // Draining with take(true) before the control byte is pushed stands for a pause between
        // two reads; the keys must match those of the single read.
        KeyDecoder decoder;
        decoder.push(c.before);
        std::vector<KeyEvent> keys;
        while (auto key = decoder.take(true)) keys.push_back(*key);
        decoder.push(std::string(1, c.control));
        while (auto key = decoder.take(true)) keys.push_back(*key);
        EXPECT_EQ(keys, c.keys) << "apart";
    }
}

// Carriage return, tab, backspace and DEL have Alt scan codes, so unlike Ctrl+C they join the ESC
// before them. Bytes 8 and 127 both give 14.
TEST(KeyDecoderTest, EscapeAndAControlByteThatIsAnAltKeyStayOneKey) {
    EXPECT_EQ(decode_without_waiting("\x1b\r\x1b\t\x1b\x08\x1b\x7f"),
              (std::vector<KeyEvent>{extended(28), extended(165), extended(14), extended(14)}));
}

// 102 bytes are more than most_held, so the decoder cannot go on holding them until a final byte
// comes. It must remember that it is skipping, or the ~ of the next read would come out as a typed
// key beside the q.
TEST(KeyDecoderTest, OverlongSequenceIsDroppedNotHeld) {
    KeyDecoder decoder;
    decoder.push("\x1b[" + std::string(100, '1'));
    EXPECT_EQ(decoder.take(false), std::nullopt);
    decoder.push("~q");
    std::vector<KeyEvent> keys;
    while (auto key = decoder.take(true)) keys.push_back(*key);
    EXPECT_EQ(keys, std::vector<KeyEvent>{ordinary('q')});
}

// Each ESC is settled only by looking at what follows, so a nested call for each one would go
// 100000 deep; the keys have to be found by a loop or in constant depth.
TEST(KeyDecoderTest, ManyEscapesDoNotRecurseDeeply) {
    std::vector<KeyEvent> keys = decode_all(std::string(100000, '\x1b'));
    EXPECT_EQ(keys.size(), 100000u);
}

// Both kinds of held bytes must go: the whole keys a and b, and the unfinished sequence, which
// quiet input would otherwise turn into Alt+[.
TEST(KeyDecoderTest, ClearDropsHeldBytes) {
    KeyDecoder decoder;
    decoder.push("ab\x1b[");
    decoder.clear();
    EXPECT_FALSE(decoder.holds_bytes());
    EXPECT_EQ(decoder.take(true), std::nullopt);
}

}  // namespace
}  // namespace chrsub::terminal

namespace chrsub::terminal {
namespace {

// Offsets count from 0: ab takes 0 and 1 and the Up key 2 to 4, so the report begins at 5. Its
// eight bytes put the end at 13, one past the R, which lets a caller cut it out and keep the keys
// around it.
TEST(CursorReportTest, FoundAmongTypedKeys) {
    auto report = find_cursor_report("ab\x1b[A\x1b[24;17Rcd");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->row, 24);
    EXPECT_EQ(report->column, 17);
    EXPECT_EQ(report->begin, 5u);
    EXPECT_EQ(report->end, 13u);
}

// In turn: no final R yet, an empty row, no column, another final byte and no sequence at all. ESC
// [ 1 ; 2 P has the two numbers of a report but is Shift+F1.
TEST(CursorReportTest, IncompleteOrOtherSequencesAreNotReports) {
    for (std::string_view bytes : {"\x1b[24;17", "\x1b[;5R", "\x1b[24R", "\x1b[1;2P", "x"}) {
        EXPECT_FALSE(find_cursor_report(bytes).has_value()) << testing::PrintToString(std::string(bytes));
    }
}

}  // namespace
}  // namespace chrsub::terminal
