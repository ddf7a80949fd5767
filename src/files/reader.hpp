// Text line input on a numbered channel: `TextReader` reads a file as lines
// by the line rules. A line is 0 to 32,766 bytes with no NUL and no 1Ah,
// holding CR only directly after an LF, and no terminator.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/vectors.hpp"
#include "files/channel_table.hpp"

namespace chrsub::files {

// Opens the file (or the device KYBD: or CONS:) for reading on `channel`,
// with an empty buffer and the end flag clear. Raises the errors of
// check_open_request (52, 55, 64, 68), 54 "Bad file mode" for a device that
// only writes, and for a failed open 76 "Path not found" (a directory of
// the path is missing), 70 "Permission denied" (another program holds it
// locked), 75 "Path/File access error" (refused: a directory, no
// permission), 57 "Device I/O error", 64 (ambiguous), 53 "File not found"
// (anything else); 7 "Out of memory" for the buffer. A failure leaves the
// table unchanged. Its lines are found by the byte loops of `vectors`, which
// this processor must run (base::runs_here).
void open_input(ChannelTable& channels, std::string_view name, int channel,
                base::Vectors vectors = base::processor_vectors);

// True (the -1 of the end test) when no line can be read any more: the end
// flag is set, the file is used up, or the next byte of a disk file is 1Ah.
// Consumes nothing. Raises 52 "Bad file name or number" for a channel that
// is not open, 54 "Bad file mode" for an output channel, and the read
// failures of read_line. Inline, as the line loop asks before every line: a
// byte other than 1Ah waiting in an input channel's block settles it.
bool at_end_by_every_rule(ChannelTable& channels, int channel);
inline bool at_end(ChannelTable& channels, int channel) {
    const Channel* open = channels.find(channel);
    if (open != nullptr && open->mode == ChannelMode::input && !open->end_flag &&
        open->next < open->held && open->block[open->next] != '\x1A') [[likely]] {
        return false;
    }
    return at_end_by_every_rule(channels, channel);
}

// Reads the next line into `line` (its capacity reused). Raises 52 for a
// channel that is not open, 62 "Input past end of file" for an output
// channel or when at_end is true, 5 "Illegal function call" for a line of
// more than 32,766 bytes, 14 "Out of string space" when memory runs out, and
// for a failed read 70 "Permission denied" (locked), 57 "Device I/O error"
// (an I/O error, or any failure on a device channel) or 75 "Path/File access
// error". After a failure the channel stays open and `line` holds the bytes
// taken before it.
void read_line(ChannelTable& channels, int channel, std::string& line);

// The end test and read_line in one step, without the copy, as a loop over
// the lines takes them: nothing where at_end is true, else the bytes of the
// next line where they lie in the channel's block, which the caller may
// change in place; a line that does not lie whole in the block (or holds an
// LF) is collected in `spill` and the bytes are those of `spill`. Valid
// until the next operation on the channel. The errors of at_end, then those
// of read_line.
std::optional<std::span<char>> read_next_line_in_place(ChannelTable& channels, int channel,
                                                       std::string& spill);

}  // namespace chrsub::files
