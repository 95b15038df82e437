#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumbra::updater {

// The length a response announces in its "Content-Length" header. `value` is the header's value with the
// surrounding blanks removed as HTTP does, or nothing when the header is absent. It counts only when every byte is
// visible ASCII or a tab and the whole value is an unsigned decimal integer that fits in 64 bits, optionally after
// one "+"; anything else ("-1", "12a", "") announces nothing.
std::optional<std::uint64_t> announced_length(std::optional<std::string_view> value);

// The share of a download received so far: `received` ÷ `announced` in double precision, capped at 1.0 (a body
// longer than announced, or an announced length of 0, gives 1.0); nothing when no length was announced or the
// quotient is not finite.
std::optional<double> download_progress(std::uint64_t received, std::optional<std::uint64_t> announced);

}
