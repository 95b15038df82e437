// The URL parser: what it produces parses again to the same URL.
#include "lib/url/url.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto url = lumbra::parse_url(std::string_view(reinterpret_cast<char const*>(data), size));
    if (url.is_error())
        return 0;
    // Serializing and parsing again must reach a fixed point: the second serialization equals the
    // first text, and every field survives the trip.
    auto const text = url.value().serialize();
    auto again = lumbra::parse_url(text);
    FUZZ_CHECK(!again.is_error());
    auto const& a = url.value();
    auto const& b = again.value();
    FUZZ_CHECK(b.serialize() == text);
    // Fields are also compared one by one, so two different URLs that happened to serialize alike
    // would still fail here.
    FUZZ_CHECK(a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host
        && a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment);
    return 0;
}
