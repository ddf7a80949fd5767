// The time of day as the program prints it (start and finish of a run).
#pragma once

#include <string>

#include "platform/console_host.hpp"

namespace chrsub::console {

// "HH:MM:SS" of the host's local clock, rounded to the nearest second (50
// hundredths or more round up; 60 seconds carry into the minutes, 60 minutes
// into the hours, and 24 hours become 00). Never fails.
std::string time_text(platform::ConsoleHost& host);

// The same from a given time of day.
std::string time_text(const platform::LocalTime& time);

}  // namespace chrsub::console
