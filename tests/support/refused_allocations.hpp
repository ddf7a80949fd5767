// Allocations refused on purpose, as when memory runs out: while a
// RefusedAllocations lives, every operator new on its thread of a size in
// [smallest, largest] throws std::bad_alloc (a nothrow new gives nullptr).
// The test binary that uses it has its operator new replaced for that.
#pragma once

#include <cstddef>
#include <limits>

namespace chrsub::testing {

class RefusedAllocations {
public:
    explicit RefusedAllocations(std::size_t smallest,
                                std::size_t largest = std::numeric_limits<std::size_t>::max());
    ~RefusedAllocations();
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;

    // How many allocations were refused so far.
    std::size_t refused() const;
};

}  // namespace chrsub::testing
