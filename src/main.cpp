// The process entry: prepares the standard streams and the heap, holds memory back for
// the report of running out of it, makes the host and runs the program.
#include <string>
#include <vector>

#include "posix/posix_console_host.hpp"
#include "posix/posix_file_host.hpp"
#include "posix/posix_output.hpp"
#include "posix/process_memory.hpp"
#include "posix/standard_streams.hpp"
#include "replacer/program.hpp"
#include "runtime/memory_reserve.hpp"

int main(int argc, char** argv) {
    chrsub::posix::prepare_standard_streams();
    chrsub::posix::prepare_process_memory();
    if (!chrsub::runtime::hold_memory_reserve()) {
        // Nothing is open or drawn yet; the channel writes straight through
        // when it cannot have its buffer.
        chrsub::posix::OutputChannel output(1);
        output.append(chrsub::runtime::out_of_memory_at_start().view());
        output.flush();
        return chrsub::runtime::number_of(chrsub::runtime::ErrorNumber::out_of_memory);
    }
    chrsub::posix::PosixFileHost files;
    chrsub::posix::PosixConsoleHost console;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return chrsub::replacer::run_chrsub({files, console}, arguments);
}
