#include "replacer/conversion.hpp"

#include <optional>
#include <span>

#include "base/letter_case.hpp"
#include "console/number_print.hpp"
#include "console/time_text.hpp"
#include "files/file_name.hpp"
#include "files/file_services.hpp"
#include "files/reader.hpp"
#include "files/replacement.hpp"
#include "files/writer.hpp"
#include "replacer/replace_line.hpp"
#include "replacer/usage.hpp"
#include "values/number_value.hpp"
#include "values/single.hpp"
#include "values/text.hpp"

namespace chrsub::replacer {
namespace {

constexpr int input_channel = 1;
constexpr int work_channel = 2;
constexpr std::string_view work_file_name = "temp";
constexpr std::string_view identical_names = "ERROR: File name and backup name cannot be identical.";

struct Codes {
    float old_code;
    float new_code;
};

// A failed check: its line and the usage screen on standard output, and
// what it was about and why on standard error.
[[noreturn]] void fail_check(Program& program, std::string_view message, std::string_view subject,
                             std::string_view reason) {
    program.host.console.write_diagnostic(runtime::check_diagnostic_line(subject, reason, message));
    program.screen.print_text(message, true);
    show_usage(program.screen);
    runtime::end_program(0, 1);
}

constexpr std::string_view backup_is_the_file = "its backup would be the file itself";

void check_and_open(Program& program, std::string_view file_name, std::string_view as_given) {
    if (files::file_exists(program.host.files, file_name) == 0) {
        fail_check(program, "ERROR: No file by that name found.", as_given, "not found");
    }
    files::open_input(program.channels, file_name, input_channel, program.options.vectors);
    files::refuse_standard_output_file(program.channels, input_channel);
    if (backup_is_file_itself(file_name) ||
        files::backup_is_open_file(program.channels, input_channel, backup_name(file_name))) {
        fail_check(program, identical_names, as_given, backup_is_the_file);
    }
    // A backup name the host refuses (a long name with ".OLD" added) stops
    // the run before the work file is made, not after the conversion.
    (void)files::resolve_name_without_wildcard(program.host.files, backup_name(file_name));
    files::open_output(program.channels, work_file_name, work_channel, files::OutputKind::work_file);
}

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

// The words as the user typed them, for the diagnostic line.
struct Typed {
    const std::vector<std::string>& arguments;
    std::string operator[](std::size_t place) const {
        return place < arguments.size() ? arguments[place] : std::string();
    }
};

Codes read_codes(Program& program, const CommandWords& words, const Typed& typed) {
    Codes codes{};
    program.channels.activity = {"reading the codes", quoted(typed[1]) + " and " + quoted(typed[2])};
    codes.old_code = values::narrow_to_single(values::number_value(words[1]));
    codes.new_code = values::narrow_to_single(values::number_value(words[2]));
    if (codes.old_code == 0) {
        fail_check(program, "ERROR: Missing ASCII code.", "the old code " + quoted(typed[1]),
                   words[1].empty() ? "missing" : "not a number other than 0");
    }
    if (codes.old_code == codes.new_code) {
        fail_check(program, "ERROR: Old and new ASCII codes cannot be identical.",
                   "the codes " + quoted(typed[1]) + " and " + quoted(typed[2]), "the same value");
    }
    return codes;
}

void print_header(Program& program, std::string_view file_name, std::string_view backup,
                  const Codes& codes) {
    std::string old_character = values::character_for_code(codes.old_code);
    std::string new_code_text =
        codes.new_code == 0 ? std::string("NOTHING") : values::character_for_code(codes.new_code);

    console::Screen& screen = program.screen;
    screen.set_color(15);
    screen.print_text("CHRSUB ", false);
    screen.set_color(7);
    screen.print_text("Kwikbyte code replacer ", true);
    screen.print_text("Replacing ", false);
    screen.print_text(old_character, false);
    screen.print_text(" with ", false);
    screen.print_text(new_code_text, false);
    screen.print_text(" in ", false);
    screen.print_text(file_name, false);
    screen.print_text(", creating ", false);
    screen.print_text(backup, true);
    screen.print_text("Hit [Ctrl]+[Break] to terminate", true);
    screen.print_text("Starting time: ", false);
    screen.print_text(console::time_text(program.host.console), true);
    screen.print_text("   Processing: ", false);
}

constexpr int count_column = 15;

// The lines of a block that need no care, at once: as the line loop's steps
// would take them one by one, with nothing to fail among them (the reads
// and the writes of blocks are left to the steps).
void convert_whole_lines(Program& program, const CodeBytes& bytes, console::CountPrinter& count_printer,
                         float& line_count) {
    const std::span<char> room = files::block_room(program.channels, work_channel);
    const files::WholeLines lines = files::whole_lines_in_block(program.channels, input_channel, room.size());
    if (lines.count == 0) return;
    count_printer.print_run(program.screen, count_column, line_count, lines.count);
    // A lone CR is written as CR LF: the lines grow by one byte for each.
    const std::size_t size = lines.written == lines.bytes.size()
                                 ? replace_code_in_lines(lines.bytes, room.data(), bytes)
                                 : replace_code_in_lines_ending_in_cr(lines.bytes, room.data(), bytes);
    files::take_whole_lines(program.channels, input_channel, lines);
    files::fill_block_room(program.channels, work_channel, size);
}

void convert_lines(Program& program, const Codes& codes) {
    program.channels.activity = {"converting", platform::host_path(program.channels.find(input_channel)->entry)};
    const CodeBytes bytes = code_bytes(codes.old_code, codes.new_code, program.options.vectors);
    const bool by_blocks = program.options.line_loop == LineLoop::blocks;
    console::CountPrinter count_printer;
    float line_count = 0;
    std::string line;
    for (;;) {
        if (by_blocks) convert_whole_lines(program, bytes, count_printer, line_count);
        // Any other line, and the one that reads or writes a block.
        if (files::at_end(program.channels, input_channel)) return;
        files::read_line(program.channels, input_channel, line);
        line_count += 1;
        program.screen.locate(std::nullopt, count_column);
        count_printer.print(program.screen, line_count, false);
        line.resize(replace_code_in_bytes(line, bytes));
        files::write_line(program.channels, work_channel, line);
    }
}

// Holds the break key off for the replacement on the disk, so that an
// interrupt never leaves it half done; let go however the block is left.
class BreakHold {
public:
    explicit BreakHold(platform::ConsoleHost& console) : console_(console) { console_.hold_break(true); }
    ~BreakHold() { console_.hold_break(false); }
    BreakHold(const BreakHold&) = delete;
    BreakHold& operator=(const BreakHold&) = delete;

private:
    platform::ConsoleHost& console_;
};

void finish(Program& program, std::string_view backup) {
    std::optional<files::Replacement> replacement =
        files::prepare_replacement(program.channels, input_channel, work_channel, backup);
    if (!replacement) {
        // The backup name came to lead to the file itself while the run went on.
        program.screen.print_text("", true);
        fail_check(program, identical_names, platform::host_path(program.channels.find(input_channel)->entry),
                   backup_is_the_file);
    }
    {
        BreakHold hold(program.host.console);
        files::carry_out_replacement(program.channels, *replacement);
    }
    // The file stays locked until here.
    files::close_all(program.channels);

    program.screen.print_text("", true);
    program.screen.print_text("  Finish time: ", false);
    program.screen.print_text(console::time_text(program.host.console), true);
}

}  // namespace

std::string backup_name(std::string_view file_name) {
    std::size_t start = files::last_component_start(file_name);
    std::string_view own_name = file_name.substr(start);
    int dot = values::find_from(1, own_name, ".");
    std::string_view base = dot == 0 ? own_name : own_name.substr(0, static_cast<std::size_t>(dot - 1));
    std::string name(file_name.substr(0, start));
    name += base::upper_cased(base);
    name += ".OLD";
    return name;
}

bool backup_is_file_itself(std::string_view file_name) {
    std::string_view own_name = file_name.substr(files::last_component_start(file_name));
    std::string backup = backup_name(file_name);
    return base::upper_cased(own_name) == std::string_view(backup).substr(files::last_component_start(backup));
}

void run_conversion(Program& program, const CommandWords& words, const std::vector<std::string>& arguments) {
    const Typed typed{arguments};
    // A shell's wildcard hands over every name it matches; the names after
    // the first must not be taken for the codes.
    if (last_word_place(arguments) > 3) {
        std::size_t extra = 3;
        while (extra + 1 < arguments.size() && command_words({arguments[extra]})[0].empty()) ++extra;
        fail_check(program, "ERROR: Too many parameters.", quoted(typed[extra]),
                   "a word after the new code (one file a run)");
    }
    const std::string& file_name = words[0];
    check_and_open(program, file_name, typed[0]);
    std::string backup = backup_name(file_name);
    Codes codes = read_codes(program, words, typed);
    print_header(program, file_name, backup, codes);
    convert_lines(program, codes);
    finish(program, backup);
}

}  // namespace chrsub::replacer
