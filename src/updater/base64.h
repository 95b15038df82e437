#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>

namespace lumbra::updater {

// Decodes standard-alphabet Base64 with strict padding: the length is a multiple of four, "=" appears only as one
// or two final characters, and the unused bits of the last symbol are zero. No whitespace is skipped. The error
// names the first offending character or the length.
platform::Result<std::string> decode_base64(std::string_view text);

}
