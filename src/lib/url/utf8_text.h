#pragma once

#include <string>
#include <string_view>

namespace lumbra {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD, as Unicode recommends.
std::string to_text_lossy(std::string_view bytes);

}
