// Deleting and renaming files by the names a user writes, as run-time
// operations over a channel table: the tests use them to change a disk
// through a host's own remove_file and rename_file, as another step of a
// run would.
#pragma once

#include <string_view>

#include "files/channel_table.hpp"

namespace chrsub::testing {

// Deletes every ordinary file matching `name` (wildcards allowed) in the
// order of the search. Raises 64 "Bad file name" or 68 "Device unavailable"
// for a name that can't be used (64 too when it is ambiguous), 53 "File not
// found" when nothing matches; for a match, 55 "File already open" when it
// is open on a channel, 75 "Path/File access error" when it is read-only,
// 70 (locked, write-protected), 57 (I/O error), 53 for any other failure.
// Files deleted before a failure stay deleted.
void delete_files(files::ChannelTable& channels, std::string_view name);

// Gives the file `old_name` the name `new_name`, in another directory too;
// across file systems the file is moved. The new name is checked first,
// then the old: 64 or 68 for a name that can't be used, 64 for a wildcard
// name, 55 "File already open" for a file open on a channel. Then 53 "File
// not found" (no old file), 76 "Path not found", 58 "File already exists"
// (the new name exists in any case spelling, or access refused), 61 "Disk
// full" (a move that did not fit), 70, 57, 64 (ambiguous), 5 "Illegal
// function call" for any other failure. A failed rename leaves both names
// as they were.
void rename_file(files::ChannelTable& channels, std::string_view old_name, std::string_view new_name);

}  // namespace chrsub::testing
