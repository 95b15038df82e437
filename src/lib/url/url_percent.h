#pragma once

#include <string>
#include <string_view>

namespace lumbra::url_detail {

// The URL Standard's percent-encode sets, each a superset of the one before it where the standard says so.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
};

// Appends one byte of UTF-8 text, percent-encoded when the set contains it. Every byte above 0x7E is in every set,
// so encoding a code point's bytes one by one gives the same result as encoding the code point.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);

// Decodes "%XX" sequences with two hexadecimal digits; any other "%" stays as it is.
std::string percent_decode(std::string_view input);

bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_hex_digit(char c);
char to_ascii_lower(char c);

}
