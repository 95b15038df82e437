#pragma once

#include "platform/bridge/sealed_bytes.h"
#include "platform/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest bulk member: the longest string the engine can hold.
inline constexpr std::size_t MAX_BULK_CHARS = (std::size_t { 1 } << 31) - 1;

// Gathers one bulk member as the page's bridge sends it ahead of its call: chunks of its Base64 text, in order, the
// first announcing the text's length, each decoded on arrival. The call then takes the bytes when all of the text
// came. A new first chunk drops whatever an earlier sequence left. The web process may instead hand over the whole
// member's bytes at once, already decoded.
class BulkReceiver {
public:
    // Admits a chunk of `chars` characters before it is decoded; fails when it is out of sequence or runs past the
    // announced length. On success, tells whether the chunk ends the text.
    Result<bool> admit(std::size_t chars, bool first, double total_chars);
    void append(std::string_view bytes);
    // All of the member's bytes at once, in place of any chunks.
    void deliver(Bytes bytes);
    // The bytes of a complete text; an error for a missing or incomplete one. Either way the receiver is empty
    // afterwards.
    Result<Bytes> take();
    void clear();

private:
    std::string m_bytes;
    Bytes m_delivered;
    bool m_has_delivered { false };
    std::size_t m_chars { 0 };
    std::size_t m_total_chars { 0 };
    bool m_open { false };
};

}
