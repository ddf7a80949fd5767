// Everything the program reaches of the host: the file services and the
// console services. Nothing outside platform/ talks to the host otherwise.
#pragma once

#include "platform/console_host.hpp"
#include "platform/file_host.hpp"

namespace chrsub::platform {

// The two services, owned by main (or a test) for the whole run.
struct Host {
    FileHost& files;
    ConsoleHost& console;
};

}  // namespace chrsub::platform
