#include "runtime/memory_reserve.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace chrsub::runtime {
namespace {

// Below the heap's mmap threshold, so that it comes from the heap and goes
// back there: the allocations of the report and the unwinding reuse it.
constexpr std::size_t reserve_size = 16 * 1024;

// A new handler reaches nothing but a static. Written only before the
// handler is installed and by the handler itself.
char* reserve = nullptr;

void give_back_reserve_and_fail() {
    std::free(reserve);
    reserve = nullptr;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

}  // namespace

bool hold_memory_reserve() {
    if (reserve) return true;
    // Not a nothrow new: that one throws inside, and with no memory at all
    // the throw itself ends the process.
    reserve = static_cast<char*>(std::malloc(reserve_size));
    if (!reserve) return false;
    // Touched, so that the pages are really there when they are given back.
    for (std::size_t at = 0; at < reserve_size; at += 4096) reserve[at] = 0;
    std::set_new_handler(give_back_reserve_and_fail);
    return true;
}

ReportText out_of_memory_at_start(const char* file, unsigned line) {
    return run_error_report_text(RunError{ErrorNumber::out_of_memory, CallSite{file, line}});
}

}  // namespace chrsub::runtime
