/*
 * Decodes and encodes standard Base64 through a 256-entry table from byte to 6-bit value, in which
 * every byte outside the alphabet maps to a marker with the top two bits set. decode_base64_to
 * decodes all groups before the final one with a single mask test per group, then checks the final
 * group of one to four characters for symbols, padding and unused bits. decode_base64 and
 * decode_base64_in_place only choose the buffer and trim the string to the count it returns.
 * encode_base64 writes four symbols per three bytes and pads a last one or two bytes with "=".
 */
#include "platform/values/base64.h"

#include <array>
#include <cstdint>

namespace platform {

static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// No value below 64 has either of the top two bits set, so the group loop can spot any non-symbol
// with one test against 0xC0.
static constexpr std::uint8_t NOT_A_SYMBOL = 0xFF;

static constexpr std::array<std::uint8_t, 256> make_symbol_values()
{
    std::array<std::uint8_t, 256> values {};
    for (auto& value : values)
        value = NOT_A_SYMBOL;
    // A character's index in ALPHABET is its value, e.g. 'a' → 26.
    for (std::size_t i = 0; i < ALPHABET.size(); ++i)
        values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
    return values;
}

static constexpr std::array<std::uint8_t, 256> SYMBOL_VALUES = make_symbol_values();

// The cast keeps bytes above 0x7F at indexes 128–255 instead of negative ones.
static std::uint8_t symbol_value(char c) { return SYMBOL_VALUES[static_cast<unsigned char>(c)]; }

static bool is_symbol(char c) { return symbol_value(c) != NOT_A_SYMBOL; }

static Error invalid_symbol(std::string_view text, std::size_t offset)
{
    // The byte is reported as a number from 0 to 255, not as a character.
    return Error { "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[offset])) + ", offset "
        + std::to_string(offset) + "." };
}

// Decodes `text` into `output`, which may be the text's own storage: every group is read before its bytes are
// written, and the write position never passes the read position. Returns the number of bytes written.
Result<std::size_t> decode_base64_to(std::string_view text, unsigned char* output)
{
    std::size_t const length = text.size();
    if (length == 0)
        return std::size_t { 0 };

    std::size_t const remainder = length % 4;
    // Example: length 10 gives remainder 2, final_start 8, final_size 2; length 8 gives
    // final_start 4, final_size 4. The final group is never empty.
    std::size_t const final_start = remainder == 0 ? length - 4 : length - remainder;
    std::size_t const final_size = length - final_start;

    // For a 4k+1 length this outranks errors earlier in the text; a valid symbol or "=" there
    // falls through to the later checks.
    if (remainder == 1 && !is_symbol(text[length - 1]) && text[length - 1] != '=')
        return invalid_symbol(text, length - 1);

    auto* out = output;
    auto const* in = reinterpret_cast<unsigned char const*>(text.data());

    for (std::size_t i = 0; i < final_start; i += 4) {
        std::uint32_t const a = SYMBOL_VALUES[in[i]];
        std::uint32_t const b = SYMBOL_VALUES[in[i + 1]];
        std::uint32_t const c = SYMBOL_VALUES[in[i + 2]];
        std::uint32_t const d = SYMBOL_VALUES[in[i + 3]];
        // A set top bit means one of the four bytes is not a symbol; only then is the group
        // rescanned. The scan below has no bound because such a byte is known to lie within
        // i..i+3.
        if (((a | b | c | d) & 0xC0) != 0) {
            // Padding cannot stand before the final group, so "=" is reported like any stray byte.
            for (std::size_t j = i;; ++j) {
                if (!is_symbol(text[j]))
                    return invalid_symbol(text, j);
            }
        }
        // Example: "TWFu" gives 19, 22, 5, 46, so bits is 0x4D616E, written as the bytes 4D 61 6E
        // ("Man").
        std::uint32_t const bits = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<unsigned char>(bits >> 16);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits);
        out += 3;
    }

    // In the final group "=" may only fill its last two places, and only as an unbroken run to the end.
    std::size_t padding = 0;
    for (std::size_t place = 0; place < final_size; ++place) {
        std::size_t const offset = final_start + place;
        char const c = text[offset];
        if (c == '=') {
            bool const followed_by_symbol = offset + 1 < length && text[offset + 1] != '=';
            // Example: in "QQ=A" the "=" is followed by a symbol and is reported at its offset.
            if (place < 2 || followed_by_symbol)
                return invalid_symbol(text, offset);
            ++padding;
        } else if (!is_symbol(c)) {
            return invalid_symbol(text, offset);
        }
    }

    // A lone final symbol carries only 6 bits, less than one byte.
    if (final_size == 1)
        return Error { "Invalid input length: " + std::to_string(length) };
    // A final group of two or three characters lacks its padding.
    if (final_size != 4)
        return Error { "Invalid padding" };

    std::size_t const symbols = 4 - padding;
    std::size_t const last = final_start + symbols - 1;
    // With "==" the last symbol has 2 meaningful bits, so its low 4 must be zero; with "=" it has
    // 4, so its low 2 must be zero. Example: "QQ==" passes (Q = 16), "QR==" fails (R = 17).
    std::uint8_t const unused_bits_mask = padding == 2 ? 0x0F : padding == 1 ? 0x03 : 0x00;
    if ((symbol_value(text[last]) & unused_bits_mask) != 0) {
        return Error { "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset "
            + std::to_string(last) + "." };
    }

    std::uint32_t bits = 0;
    for (std::size_t place = 0; place < 4; ++place)
        bits = bits << 6 | (place < symbols ? symbol_value(text[final_start + place]) : 0u);
    // Four symbols give 3 bytes, three give 2, two give 1.
    std::size_t const produced = symbols - 1;
    for (std::size_t k = 0; k < produced; ++k)
        out[k] = static_cast<unsigned char>(bits >> (16 - 8 * k));

    // Example: "TWFuQQ==" gives 4 / 4 * 3 + 1 = 4 bytes.
    return final_start / 4 * 3 + produced;
}

Result<std::string> decode_base64(std::string_view text)
{
    // Sized for the longest possible result and trimmed at the end, which never reallocates.
    std::string output(text.size() / 4 * 3 + 3, '\0');
    auto written = decode_base64_to(text, reinterpret_cast<unsigned char*>(output.data()));
    if (written.is_error())
        return written.release_error();
    output.resize(written.value());
    return output;
}

Result<void> decode_base64_in_place(std::string& text)
{
    auto written = decode_base64_to(text, reinterpret_cast<unsigned char*>(text.data()));
    if (written.is_error())
        return written.release_error();
    text.resize(written.value());
    // The decoded text is about three quarters of the input, so the spare capacity is offered
    // back; the request is not binding.
    text.shrink_to_fit();
    return {};
}

std::string encode_base64(std::string_view bytes)
{
    std::string output;
    // Exact size: e.g. 4 bytes → (4 + 2) / 3 * 4 = 8 characters.
    output.reserve((bytes.size() + 2) / 3 * 4);
    auto const* in = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t i = 0;
    // Testing i + 3 <= size avoids the unsigned wrap that size - 3 would give for inputs under
    // three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t const bits = std::uint32_t { in[i] } << 16 | std::uint32_t { in[i + 1] } << 8 | in[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            output += ALPHABET[bits >> shift & 0x3F];
    }
    std::size_t const rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t bits = std::uint32_t { in[i] } << 16;
        if (rest == 2)
            bits |= std::uint32_t { in[i + 1] } << 8;
        output += ALPHABET[bits >> 18 & 0x3F];
        output += ALPHABET[bits >> 12 & 0x3F];
        // One leftover byte fills only 12 bits, two symbols and "==": e.g. "M" → "TQ==".
        output += rest == 2 ? ALPHABET[bits >> 6 & 0x3F] : '=';
        output += '=';
    }
    return output;
}

}
