// Memory held back from the start, so that running out of memory later is
// still run-time error 7, raised and reported like every other, and never an
// abort: throwing the error and writing its report need a little memory too.
#pragma once

#include "runtime/run_error.hpp"

namespace chrsub::runtime {

// Takes the reserve (a block of the ordinary heap) and installs the handler
// of a failed allocation: it gives the reserve back and throws
// std::bad_alloc, which run_program reports as error 7. A failure after that
// throws std::bad_alloc as before. Call it once, first thing in main. False,
// nothing installed, when even the reserve cannot be had: then no error can
// be raised, and the caller writes out_of_memory_at_start and ends with 7.
bool hold_memory_reserve();

// The report of error 7 for a program that could not start, raised at the
// caller's site; made without allocating.
ReportText out_of_memory_at_start(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

}  // namespace chrsub::runtime
