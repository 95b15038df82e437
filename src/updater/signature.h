#pragma once

#include "platform/result.h"

#include <cstdint>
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

}
