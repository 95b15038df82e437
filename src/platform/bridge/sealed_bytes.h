#pragma once

#include "platform/handle.h"
#include "platform/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Bytes that a call carries already decoded: held in memory, or a read-only view of a sealed memory file that the
// web process wrote.
class Bytes {
public:
    Bytes() = default;
    Bytes(std::string owned)
        : m_owned(std::move(owned))
    {
    }
    Bytes(Bytes&& other) noexcept;
    Bytes& operator=(Bytes&& other) noexcept;
    Bytes(Bytes const&) = delete;
    Bytes& operator=(Bytes const&) = delete;
    ~Bytes() { unmap(); }

    // Maps a memory file that can no longer change: sealed against writing, shrinking and growing, so that the
    // sender can neither alter the bytes under the reader nor cut the mapping short. Any other file is refused.
    static Result<Bytes> map_sealed(int fd);

    std::string_view view() const
    {
        return m_map ? std::string_view(static_cast<char const*>(m_map), m_size) : std::string_view(m_owned);
    }

private:
    void unmap();

    std::string m_owned;
    void* m_map { nullptr };
    std::size_t m_size { 0 };
};

// Decodes a bulk member's Base64 text piece by piece into a memory file, sealed once the text is complete. Every
// piece but the last holds whole groups without padding; the pieces together must be text that decode_base64
// accepts whole, so that a text refused here is refused, with its own message, by the shell's decoder.
class SealedBase64Writer {
public:
    Result<void> add(std::string_view piece, bool last);
    // The sealed file of the decoded bytes, once the last piece came; the writer is empty afterwards.
    Result<UniqueFd> finish();
    void clear();

private:
    UniqueFd m_file;
    std::string m_scratch;
    bool m_complete { false };
};

}
