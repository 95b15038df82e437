// Content-Length: a value is announced exactly when the text is an optional "+" and decimal digits that fit in 64
// bits, and progress, when there is one, stays within 0 and 1.
#include "updater/content_length.h"
#include "fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

static std::optional<std::uint64_t> reference(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    auto received = input.ConsumeIntegral<std::uint64_t>();
    auto text = input.ConsumeRemainingBytesAsString();
    auto announced = lumbra::updater::announced_length(text);
    FUZZ_CHECK(announced == reference(text));
    FUZZ_CHECK(!lumbra::updater::announced_length(std::nullopt));
    auto progress = lumbra::updater::download_progress(received, announced);
    // Nothing received of nothing announced has no share: 0 / 0.
    FUZZ_CHECK(progress.has_value() == (announced.has_value() && (received != 0 || *announced != 0)));
    if (progress)
        FUZZ_CHECK(std::isfinite(*progress) && *progress >= 0.0 && *progress <= 1.0);
    return 0;
}
