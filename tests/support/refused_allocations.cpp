#include "support/refused_allocations.hpp"

#include <cstdlib>
#include <new>

namespace chrsub::testing {
namespace {

// No refusal unless one is armed: the window is empty.
thread_local std::size_t refused_from = std::numeric_limits<std::size_t>::max();
thread_local std::size_t refused_up_to = 0;
thread_local std::size_t refused_count = 0;

}  // namespace

RefusedAllocations::RefusedAllocations(std::size_t smallest, std::size_t largest) {
    refused_from = smallest;
    refused_up_to = largest;
    refused_count = 0;
}

RefusedAllocations::~RefusedAllocations() {
    refused_from = std::numeric_limits<std::size_t>::max();
    refused_up_to = 0;
}

std::size_t RefusedAllocations::refused() const { return refused_count; }

}  // namespace chrsub::testing

namespace {

void* allocate(std::size_t size) noexcept {
    using namespace chrsub::testing;
    if (size >= refused_from && size <= refused_up_to) {
        ++refused_count;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// The replacement: malloc and free, but for the refused window. Every form
// is replaced, not only the one the library's others forward to: an
// optimised link may bind those to the library's own.
void* operator new(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
