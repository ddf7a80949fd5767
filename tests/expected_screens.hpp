// The exact texts that the whole-program tests expect, as a user sees them.
#pragma once

#include <string>

namespace chrsub::testing {

inline const std::string usage_screen_bytes =
    " \r\n"
    "CHRSUB replaces ASCII codes in a file. \r\n"
    "Version 1.0 for Linux: the file is rewritten in place.\r\n"
    " \r\n"
    "Syntax: CHRSUB  [d:]filename  oldcode  newcode\r\n"
    " where  filename = original file  [drive optional]      \r\n"
    "        oldcode  = old ASCII code to be replaced\r\n"
    "        newcode  = new ASCII code to be substituted\r\n"
    "                   (Leave blank to delete oldcode)\r\n"
    " \r\n"
    "Type    CHRSUB C  to review ASCII code chart.\r\n"
    "\r\n"
    "NOTE: Lines may not be longer than 132 characters.\r\n"
    "      This program makes a backup of the original file\r\n"
    "      named filename.OLD \r\n";

// What the chart writes as a stream: one cell a line, the bytes that would act
// on the screen shown as blanks, NUL not written at all.
inline std::string chart_stream_bytes() {
    std::string bytes;
    for (int code = 0; code < 256; ++code) {
        std::string field = std::to_string(code);
        bytes += std::string(3 - field.size(), ' ') + field + " ";
        bool blank = code == 7 || (code >= 9 && code <= 13) || (code >= 29 && code <= 31);
        if (blank) {
            bytes += ' ';
        } else if (code != 0) {
            bytes += static_cast<char>(code);
        }
        bytes += "\xBA\r\n";
    }
    bytes += "  0 = NULL   7 = BELL   9 = HTAB   10 = LINEFEED   11 = VTAB   12 = FORMFEED\r\n";
    bytes += " 13 = CARRAGE RETURN   28 = FS   29 = GS   30 = RS   31 = US   32 = SPACE\r\n";
    bytes += "Hit any key to continue";
    return bytes;
}

// The header of a run, as stream output, up to the label of the count.
inline std::string header_bytes(const std::string& old_character, const std::string& new_text,
                                const std::string& file_name, const std::string& backup) {
    return "CHRSUB Kwikbyte code replacer \r\n"
           "Replacing " + old_character + " with " + new_text + " in " + file_name + ", creating " + backup +
           "\r\n"
           "Hit [Ctrl]+[Break] to terminate\r\n"
           "Starting time: HH:MM:SS\r\n"
           "   Processing: ";
}

inline const std::string finish_bytes = "\r\n  Finish time: HH:MM:SS\r\n";

}  // namespace chrsub::testing
