// The end of a conversion on the disk: the file's old content under the
// backup name, the converted text under the file's name, an older backup
// gone. Where the file system makes second links, at no moment is the file's
// name missing, whatever fails and whoever kills the process: the backup is
// made as a second link to the file and the converted text then takes the
// file's name in one atomic step. Elsewhere the name is missing between two
// renames, and a failure of the second puts the file back.
#pragma once

#include <optional>
#include <string_view>

#include "files/channel_table.hpp"

namespace chrsub::files {

// Whether `backup_name` leads to the very file open on `channel` (the same
// file, links followed: a link to it, or the link's target). False when the
// name can't be resolved; the finish reports that. Never raises.
bool backup_is_open_file(ChannelTable& channels, int channel, std::string_view backup_name);

// Everything the replacement works with, found before anything is touched.
struct Replacement {
    int file_channel = 0;
    int work_channel = 0;
    platform::HostName file;    // the file's entry, as it was opened
    platform::HostName backup;  // the backup's entry, or the spelling given where there is none
    bool old_backup = false;    // an ordinary file of the backup name, deleted first
    platform::HostName work;    // what takes the file's place: the work file, or its copy beside the file
    std::optional<platform::HostName> work_file_left;  // the work file, once its copy is in place
};

// Everything that can fail before the file is touched: the work file (on
// `work_channel`) gets its last block and is put onto the storage; the backup
// name is resolved once; on the file's file system the work file then loses
// its work-file mark, gets the permission bits (and owner, where the host
// allows) of the file (on `file_channel`) and is put onto the storage again;
// across file systems it is copied beside the file instead, the copy put onto
// the storage, and it keeps its mark. Both channels stay open, and so locked.
// Nothing when the backup name now leads to the file itself (the check's
// refusal). Raises the write failures (61, 57, 70, 75), 75 when the mark
// can't be taken off or the attributes can't be given, 64, 68, 76 or 57 for
// a backup name that can't be resolved, 75 for a read-only old backup, 61 or
// 57 for a copy that fails (which is then removed); the file is untouched,
// and until the mark is taken off, the work file is still a stopped run's.
std::optional<Replacement> prepare_replacement(ChannelTable& channels, int file_channel,
                                               int work_channel, std::string_view backup_name);

// The old backup deleted, the backup made as a second link to the file, the
// work file (or its copy) renamed over the file's name, the directory put
// onto the storage (a file system seen through two mounts refuses that
// rename: the copy is made then). Where the file system makes no second link: the file
// renamed to the backup name and the work file to the file's name, the first
// undone when the second fails. Raises 75 or 53 for an old backup that can't
// be deleted, the rename errors (58, 76, 61, 64, 70, 57, 5) for a step that
// fails, 57 when the directory can't be put onto the storage (the file is
// converted then). Whatever it raises, the file's name holds the old content
// or the converted text, and the old content is under the file's name or the
// backup name.
void carry_out_replacement(ChannelTable& channels, Replacement& replacement);

// After a copy took the file's place: removes the work file. Raises 75, 53,
// 70 or 57 when it can't be removed (the file is converted then).
void remove_work_file_left(ChannelTable& channels, const Replacement& replacement);

}  // namespace chrsub::files
