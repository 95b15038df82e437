/*
 * Checks minisign signatures with libsodium. The public key and the signature arrive as Base64 of
 * the whole minisign text, so each is decoded twice: first the text, then its data line into raw
 * bytes. SignatureVerifier reads both in its constructor and keeps any error for finish(). Callers
 * feed the file through update(), then call finish(), keeping the whole file only when
 * needs_whole_file() says so. finish verifies the file signature over either the raw bytes or
 * their BLAKE2b hash, then the global signature that binds the trusted comment to that signature.
 */
#include "updater/signature.h"

#include "platform/values/base64.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::updater {

using platform::Error;
using platform::Result;

namespace {

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNSUPPORTED_ALGORITHM = "This signature algorithm is not supported by this implementation";
// The untrusted prefix has no trailing space, and the rest of its line is ignored. The trusted
// prefix includes the space, and the text after it is what the global signature covers.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

constexpr std::size_t KEY_ID_BYTES = 8;

// "Ed" signs the file bytes themselves, while "ED" signs their hash, which lets the file be hashed
// piece by piece.
enum class Algorithm { Plain, Prehashed };

struct PublicKey {
    std::array<std::uint8_t, KEY_ID_BYTES> key_id {};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key {};
};

// `signature` covers the file or its hash; `global_signature` covers those signature bytes
// followed by the trusted comment.
struct Signature {
    Algorithm algorithm { Algorithm::Plain };
    std::array<std::uint8_t, KEY_ID_BYTES> key_id {};
    std::array<std::uint8_t, crypto_sign_BYTES> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature {};
};

Error invalid_encoding() { return Error { std::string(INVALID_ENCODING) }; }

// Splits minisign text into lines; "\r\n" endings are accepted and a final line feed is optional.
std::vector<std::string_view> split_lines(std::string_view text)
{
    // "a\nb\n" gives ["a", "b"] with no empty last line, while "a\n\n" gives ["a", ""]. Only a
    // "\r" at the very end of a line is dropped.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<Algorithm> algorithm_of(std::string_view marker)
{
    if (marker == "Ed")
        return Algorithm::Plain;
    if (marker == "ED")
        return Algorithm::Prehashed;
    return std::nullopt;
}

// Copies exactly N bytes from the start of `from`; callers check the decoded length first, so the
// slice holds at least N bytes.
template <std::size_t N> void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from)
{
    std::memcpy(out.data(), from.data(), N);
}

Result<PublicKey> read_public_key(std::string_view text)
{
    auto lines = split_lines(text);
    // A key text is an untrusted comment line followed by one Base64 line; any later line must be
    // empty.
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return invalid_encoding();
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!lines[i].empty())
            return invalid_encoding();
    }
    auto decoded = platform::decode_base64(lines[1]);
    // 2 algorithm bytes, KEY_ID_BYTES (8) key-id bytes and crypto_sign_PUBLICKEYBYTES (32) key
    // bytes: 42 in all.
    if (!decoded || decoded.value().size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES)
        return invalid_encoding();
    std::string_view bytes = decoded.value();
    // Either marker is accepted for a key; only the signature's marker decides how the file is
    // checked.
    if (!algorithm_of(bytes.substr(0, 2)))
        return Error { std::string(UNSUPPORTED_ALGORITHM) };
    PublicKey key;
    copy_bytes(key.key_id, bytes.substr(2, KEY_ID_BYTES));
    copy_bytes(key.key, bytes.substr(2 + KEY_ID_BYTES));
    return key;
}

Result<Signature> read_signature(std::string_view text)
{
    auto lines = split_lines(text);
    // Four lines: untrusted comment, Base64 signature, trusted comment, Base64 global signature;
    // any later line must be empty.
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return invalid_encoding();
    for (std::size_t i = 4; i < lines.size(); ++i) {
        if (!lines[i].empty())
            return invalid_encoding();
    }
    auto decoded = platform::decode_base64(lines[1]);
    // 2 + 8 + crypto_sign_BYTES (64) = 74 bytes.
    if (!decoded || decoded.value().size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES)
        return invalid_encoding();
    auto global = platform::decode_base64(lines[3]);
    if (!global || global.value().size() != crypto_sign_BYTES)
        return invalid_encoding();
    std::string_view bytes = decoded.value();
    auto algorithm = algorithm_of(bytes.substr(0, 2));
    if (!algorithm)
        return Error { std::string(UNSUPPORTED_ALGORITHM) };
    Signature signature;
    signature.algorithm = *algorithm;
    copy_bytes(signature.key_id, bytes.substr(2, KEY_ID_BYTES));
    copy_bytes(signature.signature, bytes.substr(2 + KEY_ID_BYTES));
    // The comment is kept without its prefix but otherwise exactly as written, since the global
    // signature is checked over these bytes.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    copy_bytes(signature.global_signature, global.value());
    return signature;
}

bool sodium_ready()
{
    // sodium_init is safe to call from several threads and more than once.
    return sodium_init() >= 0;
}

}

struct SignatureVerifier::State {
    // The first error of reading the key and the signature, reported by finish().
    std::optional<Error> unreadable;
    PublicKey key;
    Signature signature;
    crypto_generichash_state hash {};
};

namespace {

std::optional<Error> read_key_and_signature(
    PublicKey& key_out, Signature& signature_out, std::string_view signature_base64, std::string_view public_key_base64)
{
    // A libsodium start-up failure is reported as a plain verification failure.
    if (!sodium_ready())
        return Error { "The signature verification failed" };

    // A key that is not Base64 returns the decoder's own error, while a signature that is not
    // Base64 gets the longer message below quoting the input.
    auto key_text = platform::decode_base64(public_key_base64);
    if (!key_text)
        return key_text.release_error();
    auto key = read_public_key(key_text.value());
    if (!key)
        return key.release_error();

    auto signature_text = platform::decode_base64(signature_base64);
    if (!signature_text)
        return Error { "The update signature \"" + std::string(signature_base64)
            + "\" could not be decoded; check that it is a valid Base64 string. It must be the contents of the "
              "signature file produced when the update was packaged, given as a string." };
    auto signature = read_signature(signature_text.value());
    if (!signature)
        return signature.release_error();

    // The ids must match before any signature check; a signature made with another key fails here.
    if (signature.value().key_id != key.value().key_id)
        return Error { "The signature was created with a different key than the one provided" };
    key_out = key.release_value();
    signature_out = signature.release_value();
    return std::nullopt;
}

}

SignatureVerifier::SignatureVerifier(std::string_view signature_base64, std::string_view public_key_base64)
    : m_state(std::make_unique<State>())
{
    // Reading errors do not end construction; they are stored and returned by finish(), so
    // update() may still be called.
    m_state->unreadable = read_key_and_signature(m_state->key, m_state->signature, signature_base64, public_key_base64);
    // Only a prehashed signature needs the streaming hash: no key, with a
    // crypto_generichash_BYTES_MAX (64-byte) output.
    if (!m_state->unreadable && m_state->signature.algorithm == Algorithm::Prehashed)
        crypto_generichash_init(&m_state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

SignatureVerifier::~SignatureVerifier() = default;
SignatureVerifier::SignatureVerifier(SignatureVerifier&&) noexcept = default;

bool SignatureVerifier::needs_whole_file() const
{
    // Plain signatures cover the raw bytes, so the caller must keep the whole file for finish();
    // after a reading error nothing is needed.
    return !m_state->unreadable && m_state->signature.algorithm == Algorithm::Plain;
}

void SignatureVerifier::update(std::span<std::uint8_t const> piece)
{
    // Plain and failed verifiers ignore the pieces.
    if (!m_state->unreadable && m_state->signature.algorithm == Algorithm::Prehashed)
        crypto_generichash_update(&m_state->hash, piece.data(), piece.size());
}

Result<void> SignatureVerifier::finish(std::span<std::uint8_t const> whole)
{
    if (m_state->unreadable)
        return *m_state->unreadable;
    auto const& sig = m_state->signature;
    auto const& key = m_state->key.key;
    int verified = -1;
    // A prehashed signature is checked against the finalized hash, and `whole` is not used; a
    // plain one is checked against `whole` itself.
    if (sig.algorithm == Algorithm::Prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash {};
        crypto_generichash_final(&m_state->hash, hash.data(), hash.size());
        verified = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.data());
    } else {
        verified = crypto_sign_verify_detached(sig.signature.data(), whole.data(), whole.size(), key.data());
    }
    if (verified != 0)
        return Error { "The signature verification failed" };

    // The global message is the 64 signature bytes followed by the trusted comment's bytes; a
    // changed comment fails here even when the file check passed.
    std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(
            sig.global_signature.data(), global_message.data(), global_message.size(), key.data())
        != 0)
        return Error { "The signature verification failed" };
    return {};
}

Result<void> verify_minisign(
    std::span<std::uint8_t const> data, std::string_view signature_base64, std::string_view public_key_base64)
{
    // The data goes to both update() and finish(), so either algorithm is checked in one call.
    SignatureVerifier verifier(signature_base64, public_key_base64);
    verifier.update(data);
    return verifier.finish(data);
}

}
