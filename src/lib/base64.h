#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>

namespace lumbra {

// Decodes strict standard Base64 (RFC 4648 alphabet with "+" and "/"): "=" padding is required and must complete
// the last group to four characters, the unused bits of the last symbol must be zero, and no whitespace is accepted.
// The output is allocated once and filled in a single pass over the input.
//
// The error message is one of "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid padding" or "Invalid last symbol {byte}, offset {offset}.". Offending characters are found scanning
// from the start, except that for a length of the form 4k+1 a last character that is neither in the alphabet
// nor "=" is reported first.
platform::Result<std::string> decode_base64(std::string_view text);
// The same decoding into the text's own storage, for large inputs: no second buffer is needed. On failure the
// text's content is left unspecified.
platform::Result<void> decode_base64_in_place(std::string& text);

// Encodes bytes as standard Base64 with "=" padding.
std::string encode_base64(std::string_view bytes);

}
