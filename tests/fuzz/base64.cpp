// The strict Base64 decoder: both forms agree, and whatever it accepts is the canonical encoding of its output.
#include "platform/values/base64.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>

// Both decoders run on the same text; the in-place form gets its own copy because it overwrites
// the string it is handed, and afterwards that string holds the decoded bytes.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string text(reinterpret_cast<char const*>(data), size);
    auto decoded = platform::decode_base64(text);
    std::string in_place = text;
    auto decoded_in_place = platform::decode_base64_in_place(in_place);
    FUZZ_CHECK(decoded.is_error() == decoded_in_place.is_error());
    if (decoded.is_error()) {
        FUZZ_CHECK(decoded.error().message == decoded_in_place.error().message);
        return 0;
    }
    FUZZ_CHECK(decoded.value() == in_place);
    // Every four characters carry three bytes, less one for each padding sign. An accepted
    // 8-character text ending in "==" must decode to 8 / 4 * 3 - 2 = 4 bytes.
    FUZZ_CHECK(decoded.value().size()
        == text.size() / 4 * 3
            - (text.ends_with("==")       ? 2
                    : text.ends_with("=") ? 1
                                          : 0));
    // Re-encoding must give back the exact input, so every accepted text is the single spelling of
    // its bytes.
    FUZZ_CHECK(platform::encode_base64(decoded.value()) == text);
    return 0;
}
