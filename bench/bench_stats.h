#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Monotonic time in nanoseconds.
std::int64_t now_ns();

// The value at the given fraction (0 to 1) of the sorted samples, by the nearest-rank rule; 0 when empty.
double percentile(std::vector<double> samples, double fraction);

// The differences between successive timestamps, in milliseconds.
std::vector<double> gaps_ms(std::vector<std::int64_t> const& timestamps_ns);

// A field of /proc/self/status in kibibytes ("VmRSS", "VmHWM"), or nothing when it cannot be read.
std::optional<long> status_kib(std::string const& field);

// Resets the peak resident size (VmHWM) of this process to its current resident size.
bool reset_peak_rss();

}
