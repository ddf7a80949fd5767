// The checks that both kinds of opening make before they touch the disk.
#pragma once

#include <string_view>

#include "files/channel_table.hpp"
#include "files/device_name.hpp"
#include "files/file_name.hpp"

namespace chrsub::files {

// What an opening opens: a device, or else the disk file of `file`.
struct OpenRequest {
    const Device* device = nullptr;
    FullName file;
};

// In this order: an empty name raises 52 "Bad file name or number"; a device
// name gives the device; otherwise the name is resolved (64, 68) and a
// wildcard name raises 64 "Bad file name"; a channel number outside 1-255
// raises 52, an open one 55 "File already open". Changes nothing.
OpenRequest check_open_request(const ChannelTable& channels, std::string_view name, int channel);

}  // namespace chrsub::files
