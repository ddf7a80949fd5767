// Text line input on a numbered channel: `TextReader` reads a file as lines
// by the line rules. A line is 0 to 32,766 bytes with no NUL and no 1Ah,
// holding CR only directly after an LF, and no terminator.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/vectors.hpp"
#include "files/channel_table.hpp"
#include "platform/processor.hpp"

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
// this processor must run (platform::runs_here).
void open_input(ChannelTable& channels, std::string_view name, int channel,
                base::Vectors vectors = platform::processor_vectors());

// True (the -1 of the end test) when no line can be read any more: the end
// flag is set, the file is used up, or the next byte of a disk file is 1Ah.
// Consumes nothing. Raises 52 "Bad file name or number" for a channel that
// is not open, 54 "Bad file mode" for an output channel, and the read
// failures of read_line.
bool at_end(ChannelTable& channels, int channel);

// Reads the next line into `line` (its capacity reused). Raises 52 for a
// channel that is not open, 62 "Input past end of file" for an output
// channel or when at_end is true, 5 "Illegal function call" for a line of
// more than 32,766 bytes, 14 "Out of string space" when memory runs out, and
// for a failed read 70 "Permission denied" (locked), 57 "Device I/O error"
// (an I/O error, or any failure on a device channel) or 75 "Path/File access
// error". After a failure the channel stays open and `line` holds the bytes
// taken before it.
void read_line(ChannelTable& channels, int channel, std::string& line);

// The most common lines, a block at a time: lines of a disk file that lie
// whole in the channel's block from the next byte on, each its line bytes
// (no NUL, CR, LF or 1Ah, at most 32,766 of them) and then CR LF or a CR
// whose next byte, not an LF, is in the block too; as many as take up to
// `most` bytes when written, each with CR LF. read_line would take each of
// them as its bytes without the end, and could not fail on them. None on a
// device, at the end, or where the next line is any other. Reads nothing
// from the host; the bytes stay valid until the next operation on the
// channel. Raises 52 and 54 as at_end.
struct WholeLines {
    std::span<const char> bytes;  // the lines with their ends
    std::size_t count = 0;
    std::size_t written = 0;      // their size with every end CR LF
};
WholeLines whole_lines_in_block(ChannelTable& channels, int channel, std::size_t most);

// Takes the lines that whole_lines_in_block gave, as that many read_line
// calls would, before anything else happens on the channel.
void take_whole_lines(ChannelTable& channels, int channel, const WholeLines& lines);

}  // namespace chrsub::files
