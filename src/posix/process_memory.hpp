// How the C library's heap behaves for a run of the program.
#pragma once

namespace chrsub::posix {

// Called first thing in main: the heap grows in steps large enough for a
// whole run and keeps what is freed until the process ends. A run allocates
// and frees the same few buffers of tens of KiB; with the library's defaults
// each of them moves the heap's end up and down again, a system call and
// page faults each time. Pages are still only taken as they are touched.
void prepare_process_memory();

}  // namespace chrsub::posix
