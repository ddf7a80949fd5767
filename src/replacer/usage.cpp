/*
 * Puts out fixed text: the usage lines through the Screen, the version line straight to the
 * console host.
 */
#include "replacer/usage.hpp"

namespace chrsub::replacer {

void show_usage(console::Screen& screen) {
    for (std::string_view line : usage_lines) screen.print_text(line, true);
}

int show_version(platform::ConsoleHost& console) {
    console.write_output(version_line);
    console.flush_output();
    return 0;
}

}  // namespace chrsub::replacer
