// The process entry: prepares the standard streams, makes the host and runs
// the program.
#include <string>
#include <vector>

#include "posix/posix_console_host.hpp"
#include "posix/posix_file_host.hpp"
#include "posix/standard_streams.hpp"
#include "replacer/program.hpp"

int main(int argc, char** argv) {
    chrsub::posix::prepare_standard_streams();
    chrsub::posix::PosixFileHost files;
    chrsub::posix::PosixConsoleHost console;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return chrsub::replacer::run_chrsub({files, console}, arguments);
}
