// What this processor runs, as the host found out when it loaded the program.
#pragma once

#include "base/vectors.hpp"

namespace chrsub::platform {

// The highest vector level this processor (and its operating system) runs.
// Read from what the C library learnt at start, so asking costs a few loads
// and never a processor query of its own.
base::Vectors processor_vectors();

// Whether this processor can run the loops of `level`.
inline bool runs_here(base::Vectors level) { return level <= processor_vectors(); }

}  // namespace chrsub::platform
