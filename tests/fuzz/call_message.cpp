// The bridge's call-message parser: within its limits it accepts what a JSON parser accepts as {name, args}, and
// beyond them it refuses at a bounded cost.
#include "fuzz_check.h"
#include "platform/bridge/invocation.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto parsed = platform::parse_call_message(text);
    if (parsed.is_error()) {
        FUZZ_CHECK(parsed.error().message.starts_with("malformed call: "));
        return 0;
    }
    FUZZ_CHECK(parsed.value().args.is_object());
    auto reference = platform::Json::parse(text, nullptr, false);
    FUZZ_CHECK(!reference.is_discarded() && reference.is_object());
    FUZZ_CHECK(reference["name"] == parsed.value().name);
    FUZZ_CHECK(reference["args"] == parsed.value().args);
    return 0;
}
