// The conversion run: checks the file and the codes, converts the file line
// by line into the work file "temp", and puts the result and the backup in
// place.
#pragma once

#include <string>
#include <string_view>

#include "replacer/command_line.hpp"
#include "replacer/program.hpp"

namespace chrsub::replacer {

// The backup name: the file's own name (its last component) cut at its first
// ".", upper-cased, followed by ".OLD"; the drive and directory part stay.
// SUB.DIR\FILE.TXT gives SUB.DIR\FILE.OLD, README gives README.OLD.
std::string backup_name(std::string_view file_name);

// True when the backup name would name the file itself (NOTES.OLD).
bool backup_is_file_itself(std::string_view file_name);

// The whole run for `words` (place 1 the file, 2 the old code, 3 the new
// code). A word past the third is refused first, before the file is looked
// for (last_word_place). Returns after the finish time, when the run is to
// end normally. A failed check prints its "ERROR: " line and the usage
// screen and ends the program through end_program (exit status 1); every
// other failure is the run-time error of the operation that failed. Either
// one also gives a line on standard error, which names the file and the
// codes as `arguments` spell them.
void run_conversion(Program& program, const CommandWords& words, const std::vector<std::string>& arguments);

}  // namespace chrsub::replacer
