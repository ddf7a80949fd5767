// The usage screen, with which every path that does no conversion ends, and
// the version line.
#pragma once

#include <array>
#include <string_view>

#include "console/screen.hpp"
#include "platform/console_host.hpp"

namespace chrsub::replacer {

// The usage screen's lines, exactly as printed (trailing blanks included).
inline constexpr std::array<std::string_view, 15> usage_lines{
    " ",
    "CHRSUB replaces ASCII codes in a file. ",
    "Version 1.0 for Linux: the file is rewritten in place.",
    " ",
    "Syntax: CHRSUB  [d:]filename  oldcode  newcode",
    " where  filename = original file  [drive optional]      ",
    "        oldcode  = old ASCII code to be replaced",
    "        newcode  = new ASCII code to be substituted",
    "                   (Leave blank to delete oldcode)",
    " ",
    "Type    CHRSUB C  to review ASCII code chart.",
    "",
    "NOTE: Lines may not be longer than 132 characters.",
    "      This program makes a backup of the original file",
    "      named filename.OLD ",
};

// Prints the fifteen lines, each with a line end, in the current colour.
// The run ends after them: by returning to run_program (exit status 0), or,
// after a failed check, through end_program (exit status 1).
void show_usage(console::Screen& screen);

// What `--version` writes to standard output: the program and its version,
// with the host's own line end.
inline constexpr std::string_view version_line = "chrsub 1.0\n";

// Writes the version line and gives exit status 0; draws and opens nothing.
int show_version(platform::ConsoleHost& console);

}  // namespace chrsub::replacer
