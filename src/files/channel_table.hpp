// The numbered file channels, 1 to 255, and what an open channel holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/vectors.hpp"
#include "platform/file_host.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::files {

// Which way a channel's lines go: read_line reads an input channel,
// write_line writes an output channel.
enum class ChannelMode { input, output };

// One open channel. Input uses the block as read from the file, `held` bytes
// with the next one at `next`; output collects `held` bytes in it.
struct Channel {
    ChannelMode mode = ChannelMode::input;
    std::string full_name;  // empty on the channel of a device name
    platform::HostName entry;  // the host entry opened, spelled exactly (a disk file)
    platform::FileHandle handle{};
    std::optional<platform::FileState> opened;  // a disk file as it was opened, for the finish to compare
    bool device = false;    // raw: byte by byte, 1Ah ordinary data on input
    base::Vectors vectors = base::Vectors::portable;  // input: the loops that find line stops
    std::unique_ptr<char[]> block;
    std::size_t block_size = 0;
    std::size_t held = 0;
    std::size_t next = 0;
    bool end_flag = false;  // input: the end of the data was met; never cleared
    bool emptying = false;  // output: the old content is still to be removed
    bool wrote = false;     // output: a block was handed to the host
    // output: the file will be flushed at its end (the work file), so its
    // write-back is started as it is written; `written` bytes so far, the
    // write-back started for the first `written_back`.
    bool write_back = false;
    std::uint64_t written = 0;
    std::uint64_t written_back = 0;
    // output: where the open made the work file, while it may take it away
    // again (nothing written yet, not handed to the finish).
    std::optional<platform::PlaceAt> made_at;
    int system_error = 0;   // output: the host's error number of a failed write, for the diagnostic
};

// Gives the channel a block of `size` bytes; false when there is no memory
// for it.
bool allocate_block(Channel& channel, std::size_t size);

class ChannelTable {
public:
    static constexpr int first_channel = 1;
    static constexpr int last_channel = 255;

    // An empty table on `host`, which it uses for every channel.
    explicit ChannelTable(platform::FileHost& host) : host_(host) {}
    ChannelTable(const ChannelTable&) = delete;
    ChannelTable& operator=(const ChannelTable&) = delete;

    // The host the channels' files are on.
    platform::FileHost& host() const { return host_; }

    // What the file steps are doing, and to which host path: kept by the
    // steps that can fail, for the diagnostic line of a failure.
    runtime::Activity activity;

    // Whether a channel holds a file of that full name (equal byte for byte).
    bool is_open(std::string_view full_name) const;

    // The open channel of that number; nullptr when it is not open or the
    // number lies outside 1-255. Inline: the line loop looks a channel up
    // on every read and write.
    Channel* find(int channel) {
        return in_range(channel) ? channels_[static_cast<std::size_t>(channel)].get() : nullptr;
    }
    const Channel* find(int channel) const {
        return in_range(channel) ? channels_[static_cast<std::size_t>(channel)].get() : nullptr;
    }

    // Enters an open channel under a number of 1-255 that is free (the
    // caller has checked both).
    void enter(int channel, std::unique_ptr<Channel> open);
    // Takes the channel out of the table, its number free again, and hands it
    // over; nullptr when it is not open or the number lies outside 1-255.
    // Nothing is written or closed.
    std::unique_ptr<Channel> release(int channel);

    // The lowest open number, 0 when none is open.
    int lowest_open() const;

private:
    static bool in_range(int channel) { return channel >= first_channel && channel <= last_channel; }

    platform::FileHost& host_;
    std::array<std::unique_ptr<Channel>, last_channel + 1> channels_;
};

// Raises 52 "Bad file name or number" when `open` is nullptr, else
// `wrong_mode_error`: why channel_in_mode found no channel to work on.
[[noreturn]] void raise_channel_not_in_mode(const Channel* open, runtime::ErrorNumber wrong_mode_error);

// The open channel that a read or a write works on. Raises 52 "Bad file name
// or number" when the number is not open, `wrong_mode_error` when the channel
// is open in the other mode.
inline Channel& channel_in_mode(ChannelTable& channels, int channel, ChannelMode mode,
                                runtime::ErrorNumber wrong_mode_error) {
    Channel* open = channels.find(channel);
    if (open == nullptr || open->mode != mode) [[unlikely]] {
        raise_channel_not_in_mode(open, wrong_mode_error);
    }
    return *open;
}

}  // namespace chrsub::files
