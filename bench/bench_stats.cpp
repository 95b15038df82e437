/*
 * Small helpers shared by the benchmark programs: a monotonic nanosecond clock, gaps between
 * timestamps, a nearest-rank percentile, and readers and writers of Linux /proc files for resident
 * memory and process trees. The gap and percentile helpers feed each other: stamps become gaps in
 * milliseconds, and gaps are ranked. percentile takes its samples by value so that sorting leaves
 * the caller's order intact.
 */
#include "bench_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace bench {

std::int64_t now_ns()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Example: 10 samples at fraction 0.5 give rank ceil(5) = 5, so samples[4]; fraction 0 gives
    // rank 0, which the clamp raises to 1, the minimum.
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    rank = std::clamp<std::size_t>(rank, 1, samples.size());
    return samples[rank - 1];
}

std::vector<double> gaps_ms(std::vector<std::int64_t> const& timestamps_ns)
{
    std::vector<double> gaps;
    // n timestamps give n - 1 gaps, so fewer than two give an empty result.
    for (std::size_t i = 1; i < timestamps_ns.size(); ++i)
        gaps.push_back(static_cast<double>(timestamps_ns[i] - timestamps_ns[i - 1]) / 1e6);
    return gaps;
}

static std::string proc_file(int pid, char const* name)
{
    return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + name;
}

std::optional<long> status_kib(std::string const& field, int pid)
{
    std::ifstream status(proc_file(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps a field from matching a longer name that merely starts with it.
        if (line.rfind(field + ":", 0) != 0)
            continue;
        std::istringstream values(line.substr(field.size() + 1));
        long kib = 0;
        // Reading stops at the number, so the trailing " kB" unit is ignored.
        if (values >> kib)
            return kib;
    }
    return std::nullopt;
}

void print_tail(char const* label, std::vector<double> const& gaps)
{
    if (!std::getenv("BENCH_TAIL") || gaps.empty())
        return;
    double const threshold = percentile(gaps, 0.99);
    std::printf("%s_tail threshold_ms=%.3f", label, threshold);
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        // With ties at the threshold, more than 1% of the gaps can be printed.
        if (gaps[i] >= threshold)
            std::printf(" at%zu=%.2f", i, gaps[i]);
    }
    std::printf("\n");
}

bool reset_peak_rss(int pid)
{
    std::ofstream refs(proc_file(pid, "clear_refs"));
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

std::vector<int> descendants()
{
    std::vector<std::pair<int, int>> parents; // (pid, parent)
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        // Only all-digit entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: the command may hold spaces and parentheses, so read after its last ")".
        auto const close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int parent = 0;
        if (rest >> state >> parent)
            parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<int> found { static_cast<int>(getpid()) };
    // An index, not an iterator, because push_back on found may reallocate while the walk goes on;
    // the walk is breadth-first from this process.
    for (std::size_t at = 0; at < found.size(); ++at) {
        for (auto const& [pid, parent] : parents) {
            if (parent == found[at])
                found.push_back(pid);
        }
    }
    // The first entry is this process itself, which is not its own descendant.
    found.erase(found.begin());
    return found;
}

}
