// The device names that an opening recognises before a name is taken as a
// file's: "KYBD:", "SCRN:", "CONS:", "COM1:", "COM2:", "LPT1:" to "LPT3:"
// and "PIPE:".
#pragma once

#include <optional>
#include <string_view>

#include "platform/file_host.hpp"

namespace chrsub::files {

// A device name and the standard streams that stand behind it here.
struct Device {
    std::string_view name;  // the four letters
    // The standard stream behind it for reading and for writing; neither on
    // a device this host does not have.
    std::optional<platform::StandardStream> input;
    std::optional<platform::StandardStream> output;
};

// The device that `name` names: at least five bytes, the fifth a colon, the
// first four (letters upper-cased) a device's name. nullptr otherwise.
// Never raises.
const Device* device_name(std::string_view name);

}  // namespace chrsub::files
