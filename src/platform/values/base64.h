#pragma once

#include "platform/values/result.h"

#include <string>
#include <string_view>

namespace platform {

// Decodes strict standard Base64 (RFC 4648 alphabet with "+" and "/"): "=" padding is required and must complete
// the last group to four characters, the unused bits of the last symbol must be zero, and no whitespace is accepted.
// The output is allocated once and filled in a single pass over the input.
//
// The error message is one of "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid padding" or "Invalid last symbol {byte}, offset {offset}.". Offending characters are found scanning
// from the start, except that for a length of the form 4k+1 a last character that is neither in the alphabet
// nor "=" is reported first.
Result<std::string> decode_base64(std::string_view text);
// The same decoding into `output`, which holds at least text.size() / 4 * 3 bytes; answers how many it wrote.
Result<std::size_t> decode_base64_to(std::string_view text, unsigned char* output);
// The same decoding into the text's own storage, for large inputs: no second buffer is needed. On failure the
// text's content is left unspecified.
Result<void> decode_base64_in_place(std::string& text);

// Encodes bytes as standard Base64 with "=" padding.
std::string encode_base64(std::string_view bytes);

}
