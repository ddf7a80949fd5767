/*
 * Keeps an open channel in the slot of its own number, so a filled slot is what makes a number
 * open; entering and releasing move ownership in and out.
 */
#include "files/channel_table.hpp"

#include <cassert>
#include <new>
#include <utility>

#include "runtime/run_error.hpp"

namespace chrsub::files {

bool allocate_block(Channel& channel, std::size_t size) {
    // The old block goes even when the new one can't be had, and the size then becomes 0 to match.
    channel.block.reset(new (std::nothrow) char[size]);
    channel.block_size = channel.block ? size : 0;
    return channel.block != nullptr;
}

bool ChannelTable::is_open(std::string_view full_name) const {
    for (const auto& channel : channels_) {
        if (channel && !channel->full_name.empty() && channel->full_name == full_name) return true;
    }
    return false;
}

void ChannelTable::enter(int channel, std::unique_ptr<Channel> open) {
    assert(in_range(channel) && !channels_[static_cast<std::size_t>(channel)]);
    channels_[static_cast<std::size_t>(channel)] = std::move(open);
}

std::unique_ptr<Channel> ChannelTable::release(int channel) {
    if (!in_range(channel)) return nullptr;
    // The move leaves the slot null, which is what frees the number.
    return std::move(channels_[static_cast<std::size_t>(channel)]);
}

void raise_channel_not_in_mode(const Channel* open, runtime::ErrorNumber wrong_mode_error) {
    runtime::raise_run_error(open == nullptr ? runtime::ErrorNumber::bad_file_name_or_number : wrong_mode_error);
}

int ChannelTable::lowest_open() const {
    for (int channel = first_channel; channel <= last_channel; ++channel) {
        if (channels_[static_cast<std::size_t>(channel)]) return channel;
    }
    // Free to mean "none", as channel numbers start at 1.
    return 0;
}

}  // namespace chrsub::files
