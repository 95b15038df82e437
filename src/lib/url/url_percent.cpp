/*
 * Provides the ASCII character tests and the URL Standard's percent-encoding and decoding. in_set
 * builds each encode set from a smaller one, and append_percent_encoded consults it one byte at a
 * time.
 */
#include "lib/url/url_percent.h"

namespace lumbra::url_detail {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Assumes c is a hexadecimal digit; callers check this first with is_ascii_hex_digit.
static int hex_value(char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    return to_ascii_lower(c) - 'a' + 10;
}

// Every byte below 0x20 or above 0x7E is in every set. The larger sets are defined by recursion,
// so Userinfo includes Path, which includes Query.
static bool in_set(unsigned char c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
        return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
        return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@'
            || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set)
{
    if (!in_set(byte, set)) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    // Writes upper-case hex: a space in the Query set becomes "%20".
    out.push_back('%');
    out.push_back(DIGITS[byte >> 4]);
    out.push_back(DIGITS[byte & 0xF]);
}

std::string percent_decode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The two digits must both be present and be hex, so "%4" at the end or "%zz" is copied
        // unchanged.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1])
            && is_ascii_hex_digit(input[i + 2])) {
            out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
            continue;
        }
        out.push_back(input[i]);
    }
    return out;
}

}
