#include "files/open_request.hpp"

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

}  // namespace chrsub::files
