// What both kinds of opening share: the checks they make before they touch
// the disk, the stream behind a device name, and the byte-by-byte way for a
// name that turns out to be a device.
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

// The host entry of the disk file named, resolved once, so that the opening
// and everything after it use the entry that was found. Raises 76 "Path not
// found", 64 "Bad file name" (two entries match), 57 "Device I/O error" (a
// directory that can't be read), `otherwise` for anything else (no free
// handle...).
platform::HostName resolve_entry(platform::FileHost& host, const FullName& file, runtime::ErrorNumber otherwise);

// The host's handle on the standard stream behind `device` for a channel of
// `mode`. Raises 54 "Bad file mode" for a device that only goes the other way,
// 68 "Device unavailable" for one this host does not have, 57 "Device I/O
// error" when the host gives no handle.
platform::FileHandle open_device(platform::FileHost& host, const Device& device, ChannelMode mode);

// A disk name whose handle is a character device, a pipe or a socket makes
// the channel a device channel (byte by byte).
void mark_if_device(platform::FileHost& host, Channel& channel);

}  // namespace chrsub::files
