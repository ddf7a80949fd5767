#include "replacer/usage.hpp"

#include "runtime/end_sequence.hpp"

namespace chrsub::replacer {

void show_usage(console::Screen& screen, int exit_status) {
    for (std::string_view line : usage_lines) screen.print_text(line, true);
    runtime::end_program(0, exit_status);
}

int show_version(platform::ConsoleHost& console) {
    console.write_output(version_line);
    console.flush_output();
    return 0;
}

}  // namespace chrsub::replacer
