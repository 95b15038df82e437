#include "bench_stats.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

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
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    rank = std::clamp<std::size_t>(rank, 1, samples.size());
    return samples[rank - 1];
}

std::vector<double> gaps_ms(std::vector<std::int64_t> const& timestamps_ns)
{
    std::vector<double> gaps;
    for (std::size_t i = 1; i < timestamps_ns.size(); ++i)
        gaps.push_back(static_cast<double>(timestamps_ns[i] - timestamps_ns[i - 1]) / 1e6);
    return gaps;
}

std::optional<long> status_kib(std::string const& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) != 0)
            continue;
        std::istringstream values(line.substr(field.size() + 1));
        long kib = 0;
        if (values >> kib)
            return kib;
    }
    return std::nullopt;
}

bool reset_peak_rss()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

}
