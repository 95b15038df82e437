#pragma once

#include "platform/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest bulk member: the longest string the engine can hold.
inline constexpr std::size_t MAX_BULK_CHARS = (std::size_t { 1 } << 31) - 1;

// Gathers one bulk member as the page's bridge sends it ahead of its call: chunks of its Base64 text, in order, the
// first announcing the text's length, each decoded on arrival. The call then takes the bytes when all of the text
// came. A new first chunk drops whatever an earlier sequence left.
class BulkReceiver {
public:
    // Admits a chunk of `chars` characters before it is decoded; fails when it is out of sequence or runs past the
    // announced length. On success, tells whether the chunk ends the text.
    Result<bool> admit(std::size_t chars, bool first, double total_chars);
    void append(std::string_view bytes);
    // The bytes of a complete text; an error for a missing or incomplete one. Either way the receiver is empty
    // afterwards.
    Result<std::string> take();
    void clear();

private:
    std::string m_bytes;
    std::size_t m_chars { 0 };
    std::size_t m_total_chars { 0 };
    bool m_open { false };
};

}
