// Text line output on a numbered channel (`TextWriter`), and the closing of
// every channel. A line on file is the text's bytes unchanged, then CR LF;
// nothing else is ever written (no 1Ah at the end).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "files/channel_table.hpp"

namespace chrsub::files {

enum class OutputKind {
    ordinary,
    // The conversion run's work file: created private (0600) and marked as
    // a work file; never a symbolic link, another user's file or a file of
    // one byte or more (58 "File already exists") but a stopped run's marked
    // work file, which is emptied; nor one that another run holds (70). It
    // stays locked until the program ends, past its close and the renames.
    // One that this open made and that nothing was ever written to is
    // removed at its close, if its name still leads to it. The finish
    // flushes it, so the host is asked to start putting its blocks onto the
    // storage every write_back_step bytes, as they are written.
    work_file,
};

// Opens the file (or the device SCRN: or CONS:) for writing on `channel`,
// creating it if missing; its old content stays until the first block is
// written or the channel is closed, and is then removed. Raises the errors of
// check_open_request (52, 55, 64, 68); 55 "File already open" when a channel
// holds the same full name (nothing on disk touched); 54 "Bad file mode" for
// a device that only reads; for a failed open 76 "Path not found", 70
// "Permission denied" (locked by another program, or a write-protected
// disk), 75 "Path/File access error" (a read-only file, a directory, no
// permission), 53 "File not found", 57 "Device I/O error", 64 (ambiguous),
// 67 "Too many files" (anything else); for the work file 58 as above; 7
// "Out of memory" for the buffer. A failure leaves the table unchanged.
void open_output(ChannelTable& channels, std::string_view name, int channel,
                 OutputKind kind = OutputKind::ordinary);

// Puts the text's bytes, then CR LF, into the channel's block; a full block
// is written out just before the next byte goes in. Raises 52 "Bad file
// name or number" for a channel that is not open, 54 "Bad file mode" for an
// input channel; for a short write 61 "Disk full", after closing the file
// (keeping what was written) and taking it out of the table; for another
// failed write 70 (locked), 57 (an I/O error, or on a device) or 75, the
// channel staying open.
void write_line(ChannelTable& channels, int channel, std::string_view text);

// The free part of the channel's block, for lines that the caller puts there
// whole, each already ended with CR LF, as write_line would put them:
// write_line would write no block for them. Empty on a device. Raises 52
// and 54 as write_line.
std::span<char> block_room(ChannelTable& channels, int channel);

// Counts the first `size` bytes of the room that block_room gave as put,
// before anything else happens on the channel. Never fails.
void fill_block_room(ChannelTable& channels, int channel, std::size_t size);

// Writes what the channel holds to its file (or, if nothing was ever
// written, removes the old content), so that the file is whole while the
// channel stays open; the next line starts a new block. Nothing on a device.
// Raises 52 and 54 as write_line, and its failures of a write.
void write_pending(ChannelTable& channels, int channel);

// Closes every open channel, lowest number first: an output channel writes
// its pending block, or is cut to length 0 if nothing was ever written (a
// work file that its open made is then removed instead, if its name in the
// directory it was made in still leads to it; a failure there is no
// error). Each
// channel leaves the table before its failure is raised: 61 "Disk full", 70,
// 57 or 75 as for write_line and for a failed close; calling close_all again
// then closes the rest. With nothing open it does nothing.
void close_all(ChannelTable& channels);

}  // namespace chrsub::files
