// The clocks the console needs: a cheap monotonic one for batching the
// drawing, a precise one for key timing, and the local time of day.
#pragma once

#include <time.h>

#include <cstdint>

#include "platform/console_host.hpp"

namespace chrsub::posix {

// Nanoseconds of a monotonic clock that is cheap to read (a few
// nanoseconds, a few milliseconds coarse).
inline std::int64_t coarse_monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Nanoseconds of the precise monotonic clock.
inline std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The local time of day, to the hundredth of a second.
platform::LocalTime local_time_now();

}  // namespace chrsub::posix
