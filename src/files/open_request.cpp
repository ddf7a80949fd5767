/*
 * Carries an opening from the name and channel number to a host entry or a device handle.
 * `check_open_request` comes first and picks the way: `open_device` for a device, `resolve_entry`
 * for a disk name, with `mark_if_device` once that file has a handle.
 */
#include "files/open_request.hpp"


#include "files/failure_table.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::files {

OpenRequest check_open_request(const ChannelTable& channels, std::string_view name, int channel) {
    using runtime::raise_run_error;
    if (name.empty()) raise_run_error(ErrorNumber::bad_file_name_or_number);
    OpenRequest request;
    request.device = device_name(name);
    if (request.device == nullptr) request.file = resolve_name_without_wildcard(channels.host(), name);
    // Tested after the name, so the name's error wins: a wildcard name on channel 300 raises 64,
    // not 52.
    if (channel < ChannelTable::first_channel || channel > ChannelTable::last_channel) {
        raise_run_error(ErrorNumber::bad_file_name_or_number);
    }
    if (channels.find(channel) != nullptr) raise_run_error(ErrorNumber::file_already_open);
    return request;
}

platform::HostName resolve_entry(platform::FileHost& host, const FullName& file, ErrorNumber otherwise) {
    const auto resolve_failures = failure_table(
        {
            {platform::FailReason::missing_path, ErrorNumber::path_not_found},
            {platform::FailReason::ambiguous, ErrorNumber::bad_file_name},
        },
        otherwise);
    // Only the name is passed on, not whether the entry exists, so a free name is no error here.
    return checked(host.resolve(file.host), resolve_failures).name;
}

platform::FileHandle open_device(platform::FileHost& host, const Device& device, ChannelMode mode) {
    using runtime::raise_run_error;
    const auto& stream = mode == ChannelMode::input ? device.input : device.output;
    const auto& other_way = mode == ChannelMode::input ? device.output : device.input;
    // An output-only device opened for input has `other_way` set and raises 54; with neither
    // stream it raises 68.
    if (!stream) raise_run_error(other_way ? ErrorNumber::bad_file_mode : ErrorNumber::device_unavailable);
    auto opened = host.open_standard_stream(*stream);
    if (!opened.ok()) raise_run_error(ErrorNumber::device_io_error);
    return opened.value();
}

void mark_if_device(platform::FileHost& host, Channel& channel) {
    if (host.is_device(channel.handle)) channel.device = true;
}

}  // namespace chrsub::files
