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

// With BENCH_TAIL set in the environment, prints one line with the slowest 1% of the gaps as at<index>=<milliseconds>, in
// the order they happened (to tell periodic stalls, such as garbage collections, from scattered ones).
void print_tail(char const* label, std::vector<double> const& gaps);

// A field of /proc/<pid>/status in kibibytes ("VmRSS", "VmHWM"), or nothing when it cannot be read; this process
// when `pid` is 0.
std::optional<long> status_kib(std::string const& field, int pid = 0);

// Resets the peak resident size (VmHWM) of a process (this one when `pid` is 0) to its current resident size.
bool reset_peak_rss(int pid = 0);

// The processes this one started, and theirs, in no particular order (the web engine's auxiliary processes).
std::vector<int> descendants();

}
