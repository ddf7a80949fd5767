#include "files/device_name.hpp"

#include <array>

namespace chrsub::files {
namespace {

using platform::StandardStream;

// The keyboard reads standard input, the screen writes standard output and
// the console does both; ports and pipes are not on this host.
constexpr auto devices = std::to_array<Device>({
    {"KYBD", StandardStream::input, std::nullopt},
    {"SCRN", std::nullopt, StandardStream::output},
    {"CONS", StandardStream::input, StandardStream::output},
    {"COM1", std::nullopt, std::nullopt},
    {"COM2", std::nullopt, std::nullopt},
    {"LPT1", std::nullopt, std::nullopt},
    {"LPT2", std::nullopt, std::nullopt},
    {"LPT3", std::nullopt, std::nullopt},
    {"PIPE", std::nullopt, std::nullopt},
});

}  // namespace

const Device* device_name(std::string_view name) {
    if (name.size() < 5 || name[4] != ':') return nullptr;
    for (const Device& device : devices) {
        bool same = true;
        for (std::size_t i = 0; i < 4; ++i) same = same && base::upper_case_byte(name[i]) == device.name[i];
        if (same) return &device;
    }
    return nullptr;
}

}  // namespace chrsub::files
