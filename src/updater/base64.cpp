/*
 * Decodes Base64 text four symbols at a time: symbol_value maps each character to its 6-bit value,
 * each group packs four values into a 24-bit integer, and its top one to three bytes are appended
 * to the output. Padding is counted once before the loop, and only the final group may hold it.
 * invalid_symbol builds the error for whichever character failed first.
 */
#include "updater/base64.h"

#include <cstdint>

namespace lumbra::updater {

using platform::Error;
using platform::Result;

namespace {

// Returns -1 for any character outside the standard alphabet, which includes "=" and whitespace.
int symbol_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

Error invalid_symbol(std::string_view text, std::size_t offset)
{
    return Error { "Invalid Base64 symbol " + std::to_string(static_cast<unsigned char>(text[offset])) + ", offset "
        + std::to_string(offset) + "." };
}

}

Result<std::string> decode_base64(std::string_view text)
{
    // With a bad length, a bad character is still reported first: "ab!" fails at offset 2 rather
    // than on its length of 3.
    if (text.size() % 4 != 0) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (symbol_value(text[i]) < 0 && text[i] != '=')
                return invalid_symbol(text, i);
        }
        return Error { "Invalid Base64 length: " + std::to_string(text.size()) + " is not a multiple of 4." };
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        bool last = group + 4 == text.size();
        std::uint32_t bits = 0;
        std::size_t symbols = last ? 4 - padding : 4;
        for (std::size_t i = 0; i < 4; ++i) {
            std::size_t offset = group + i;
            if (i >= symbols) {
                if (text[offset] != '=')
                    return invalid_symbol(text, offset);
                bits <<= 6;
                continue;
            }
            int value = symbol_value(text[offset]);
            if (value < 0)
                return invalid_symbol(text, offset);
            bits = (bits << 6) | static_cast<std::uint32_t>(value);
        }
        out += static_cast<char>((bits >> 16) & 0xff);
        // Example: "TQ==" gives symbols 19 and 16, whose top eight bits are 0x4D, so one byte is
        // emitted and the four leftover bits are zero; "TR==" would leave a bit set and fail
        // below.
        if (symbols >= 3)
            out += static_cast<char>((bits >> 8) & 0xff);
        if (symbols == 4)
            out += static_cast<char>(bits & 0xff);
        // Bits of the last symbol that no output byte uses must be zero, so that each text has one meaning.
        if ((symbols == 2 && (bits & 0xffff) != 0) || (symbols == 3 && (bits & 0xff) != 0))
            return Error { "Invalid Base64 last symbol "
                + std::to_string(static_cast<unsigned char>(text[group + symbols - 1])) + ", offset "
                + std::to_string(group + symbols - 1) + "." };
    }
    return out;
}

}
