#include "posix/process_memory.hpp"

#include <malloc.h>

namespace chrsub::posix {

void prepare_process_memory() {
#if defined(M_TRIM_THRESHOLD) && defined(M_TOP_PAD)
    // A run's buffers (blocks, the output channel, directory listings) come
    // to well under a MiB.
    constexpr int pad = 1024 * 1024;
    mallopt(M_TOP_PAD, pad);
    mallopt(M_TRIM_THRESHOLD, 64 * pad);
#endif
}

}  // namespace chrsub::posix
