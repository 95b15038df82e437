#pragma once

#include "platform/values/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace lumbra::updater {

// Verifies `data` against a minisign signature, as minisign defines it.
//
// `public_key_base64` is the Base64 of a minisign public-key file ("untrusted comment: ..." line, then the Base64
// of "Ed", the 8-byte key id and the 32-byte Ed25519 key). `signature_base64` is the Base64 of a minisign
// signature file: the untrusted comment line, the Base64 of the algorithm ("Ed" signs the data itself, "ED" its
// BLAKE2b-512 hash), the key id and the 64-byte signature, a "trusted comment: " line, and the Base64 of the global
// signature over the signature bytes followed by the trusted comment.
//
// Errors: the Base64 decoder's message for a key that is not Base64; a message quoting a signature text that is
// not Base64; "Invalid encoding in minisign data"; "This signature algorithm is not supported by this
// implementation"; "The signature was created with a different key than the one provided"; "The signature
// verification failed".
platform::Result<void> verify_minisign(
    std::span<std::uint8_t const> data, std::string_view signature_base64, std::string_view public_key_base64);

// The same check for a file that arrives piece by piece. A prehashed signature ("ED") hashes every piece as it comes
// and never needs the file again; a plain one ("Ed") signs the data itself and needs the whole file at the end.
// A key or signature that cannot be read is reported by finish(), with the errors of verify_minisign, so that a
// transfer is never cut short by it.
class SignatureVerifier {
public:
    SignatureVerifier(std::string_view signature_base64, std::string_view public_key_base64);
    ~SignatureVerifier();
    SignatureVerifier(SignatureVerifier&&) noexcept;
    SignatureVerifier& operator=(SignatureVerifier&&) = delete;

    // Whether finish() must be given the whole file.
    bool needs_whole_file() const;
    void update(std::span<std::uint8_t const> piece);
    // `whole` is the complete file; it is read only when needs_whole_file().
    platform::Result<void> finish(std::span<std::uint8_t const> whole = {});

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}
