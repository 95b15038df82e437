/*
 * Checks and repairs UTF-8. sequence_length measures one sequence, or the ill-formed prefix to
 * drop, using the Unicode table of valid byte ranges; is_valid_utf8 and to_text_lossy walk the
 * bytes with it.
 */
#include "lib/url/utf8_text.h"

#include <cstddef>

namespace lumbra {

static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the start of `bytes`, or 0 with `ill_formed` set to the length of the
// maximal subpart of an ill-formed one (at least 1).
static std::size_t sequence_length(std::string_view bytes, std::size_t& ill_formed)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char const lead = byte(0);
    // Requires non-empty bytes. ill_formed starts at 1, so a bad lead byte is replaced on its own.
    ill_formed = 1;
    if (lead < 0x80)
        return 1;

    std::size_t needed;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0x80 to 0xC1 and above 0xF4 never begin a sequence. The narrowed second-byte ranges
    // after E0, ED, F0 and F4 exclude overlong forms, surrogates and values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }

    for (std::size_t i = 1; i <= needed; ++i) {
        if (i >= bytes.size())
            return 0;
        unsigned char const b = byte(i);
        if (b < low || b > high)
            return 0;
        low = 0x80;
        high = 0xBF;
        // Counts the valid bytes so far: "\xE2\x82" at the end yields ill_formed 2, and that
        // prefix becomes one U+FFFD.
        ill_formed = i + 1;
    }
    return needed + 1;
}

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        std::size_t ill_formed;
        std::size_t const length = sequence_length(bytes, ill_formed);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string to_text_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t ill_formed;
        std::size_t const length = sequence_length(bytes, ill_formed);
        // After E0 80, the 80 is outside A0..BF, so E0 alone is replaced and 80 then gets its own
        // U+FFFD.
        if (length == 0) {
            text += REPLACEMENT;
            bytes.remove_prefix(ill_formed);
        } else {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return text;
}

}
