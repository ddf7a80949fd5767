/*
 * Splits the realtime clock into local hour, minute, second and hundredth.
 */
#include "posix/posix_clock.hpp"

namespace chrsub::posix {

using platform::LocalTime;

LocalTime local_time_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    if (localtime_r(&now.tv_sec, &local) == nullptr) return {};
    // Rounds down: 999,999,999 ns gives 99, never 100.
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000)};
}

}  // namespace chrsub::posix
