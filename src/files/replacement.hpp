// The end of a conversion on the disk: the file's old content under the
// backup name, the converted text under the file's name, an older backup
// replaced. It works in the directories held since the file and the work
// file were opened, never walking a path again, and keeps at every moment,
// whatever fails and whoever kills the process:
// - the file's name holds its old content or the converted text, and the old
//   content is under the file's name or the backup name (where the file
//   system makes no second links, the name is missing between two renames);
// - what takes the file's name is the work file this run wrote, checked by
//   its identity, in the file's own directory;
// - a file that another program replaced, truncated or wrote meanwhile is not
//   replaced;
// - the converted text is never more open than the file itself, and the work
//   file in the current directory is private;
// - an older backup goes only when the new backup takes its name;
// - whatever a stopped finish leaves, the next run takes up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/channel_table.hpp"

namespace chrsub::files {

// Whether `backup_name` leads to the very file open on `channel` through a
// symbolic link (a link to the file, or the file's name a link to it). A
// second hard link of the file is not: it is an old backup like any other.
// False when the name can't be resolved; the finish reports that. Never raises.
bool backup_is_open_file(ChannelTable& channels, int channel, std::string_view backup_name);

// Raises 55 "File already open" when the file open on `channel` is the one
// that standard output or standard error writes to.
void refuse_standard_output_file(ChannelTable& channels, int channel);

// Everything the replacement works with, found before anything is changed.
struct Replacement {
    int file_channel = 0;
    int work_channel = 0;
    platform::PlaceAt file;    // the file's name in its directory
    platform::PlaceAt work;    // the work file in the current directory
    platform::PlaceAt backup;  // the backup name as the program spells it, beside the file
    std::optional<platform::PlaceAt> old_backup;  // an older backup, as it is spelled
    bool old_backup_is_file = false;  // that older backup is a second name of the file itself
    bool same_file_system = true;     // the work file can be renamed beside the file
    std::string file_path;  // host paths, for the diagnostic line
    std::string work_path;
};

// Everything that can fail before anything changes: the work file gets its
// last block while it still carries its mark and stands in the current
// directory (it is flushed once, by the finish); the backup name is looked
// up once in the file's directory; the file is checked to be as it was
// opened. Nothing when
// the backup name now leads to the file itself through a symbolic link (the
// check's refusal). Raises the write failures (61, 57, 70, 75); 64 for a
// backup name that can't be a name or matches two entries; 75 for a
// read-only older backup, 58 for a backup name taken by anything but a file
// (a directory, a FIFO, a dangling link); 70 when the file was changed or
// replaced since it was opened; 75 when a directory can't be reached. Nothing
// on the disk is changed; both channels stay open, and so locked.
std::optional<Replacement> prepare_replacement(ChannelTable& channels, int file_channel,
                                               int work_channel, std::string_view backup_name);

// The work file moved (or, across file systems, copied from its open handle)
// beside the file under a hidden name and checked to be this run's, given the
// file's attributes there, its mark taken off, and put onto the storage; the
// file checked to be as it was opened, through the new backup's second link;
// that link renamed over the older backup; the work file renamed over the
// file's name; the directory put onto the storage; after a copy, the work
// file in the current directory removed. Where the file system makes no
// second link: the older backup renamed aside, the file renamed to the backup
// name and the work file to the file's name, the older backup removed last.
// A failure undoes every step before it that it can (the work file back in
// `temp`, private and marked), and raises: 75 when the work file is not this
// run's or its attributes can't be given, 70 when the file was changed, the
// rename errors (58, 61, 57, 70, 5) for a step that fails, 57 when the
// directory can't be put onto the storage or a leftover can't be removed
// (the file is converted then).
void carry_out_replacement(ChannelTable& channels, const Replacement& replacement);

}  // namespace chrsub::files
