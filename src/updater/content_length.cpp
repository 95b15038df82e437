/*
 * Parses a Content-Length value into a byte count, and turns a received count into a fraction of
 * that count that never exceeds 1.0.
 */
#include "updater/content_length.h"

#include <cmath>
#include <limits>

namespace lumbra::updater {

std::optional<std::uint64_t> announced_length(std::optional<std::string_view> value)
{
    if (!value)
        return std::nullopt;
    for (char c : *value) {
        auto byte = static_cast<unsigned char>(c);
        if (c != '\t' && (byte < 0x20 || byte > 0x7e))
            return std::nullopt;
    }
    auto digits = *value;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects a digit that would push the value past 2^64-1: after 1844674407370955161, a
        // final 5 reaches exactly the maximum and a final 6 is refused.
        if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}

std::optional<double> download_progress(std::uint64_t received, std::optional<std::uint64_t> announced)
{
    if (!announced)
        return std::nullopt;
    double progress = static_cast<double>(received) / static_cast<double>(*announced);
    // 0 of 0 is NaN and gives nothing; a positive count over 0 is infinity, which the cap below
    // turns into 1.0.
    if (std::isnan(progress))
        return std::nullopt;
    return progress > 1.0 ? 1.0 : progress;
}

}
