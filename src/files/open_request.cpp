#include "files/open_request.hpp"

#include <array>

#include "files/failure_table.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::files {

OpenRequest check_open_request(const ChannelTable& channels, std::string_view name, int channel) {
    using runtime::raise_run_error;
    if (name.empty()) raise_run_error(52);
    OpenRequest request;
    request.device = device_name(name);
    if (request.device == nullptr) {
        request.file = resolve_file_name(channels.host(), name);
        if (request.file.wildcard) raise_run_error(64);
    }
    if (channel < ChannelTable::first_channel || channel > ChannelTable::last_channel) {
        raise_run_error(52);
    }
    if (channels.find(channel) != nullptr) raise_run_error(55);
    return request;
}

platform::HostName resolve_entry(platform::FileHost& host, const FullName& file, int otherwise) {
    static constexpr std::array<ReasonError, 2> resolve_failures{{
        {platform::FailReason::missing_path, 76},
        {platform::FailReason::ambiguous, 64},
    }};
    auto resolved = host.resolve(file.host);
    if (!resolved.ok()) {
        raise_failure(resolved.failure(), resolve_failures, otherwise);
    }
    return std::move(resolved.value().name);
}

platform::FileHandle open_device(platform::FileHost& host, const Device& device, ChannelMode mode) {
    using runtime::raise_run_error;
    const auto& stream = mode == ChannelMode::input ? device.input : device.output;
    const auto& other_way = mode == ChannelMode::input ? device.output : device.input;
    if (!stream) raise_run_error(other_way ? 54 : 68);
    auto opened = host.open_standard_stream(*stream);
    if (!opened.ok()) raise_run_error(57);
    return opened.value();
}

void switch_to_raw_if_device(platform::FileHost& host, Channel& channel) {
    if (!host.is_device(channel.handle)) return;
    channel.device = true;
    if (!host.set_raw(channel.handle).ok()) {
        (void)host.close(channel.handle);
        runtime::raise_run_error(57);
    }
}

}  // namespace chrsub::files
