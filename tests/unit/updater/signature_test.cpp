/*
 * Checks verify_minisign against signatures and public keys made by the real minisign tool, in
 * both the prehashed and the legacy form. For each test, a fixture makes two key pairs and a small
 * signed file in a fresh temporary directory. signature_lines and join take a signature file apart
 * into its lines and put it back together as Base64, so single lines can be altered. The tests
 * compare the verifier's exact message for changed data, a foreign key, edited comments or global
 * signatures, malformed lines, unknown algorithm markers, and texts that are not Base64 at all.
 */
#include "updater/signature.h"

#include "platform/values/base64.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace lumbra::updater;
using namespace lumbra::updater::test_support;

namespace {

// The verifier's exact error texts. Cases compare whole messages, so these must change together
// with the verifier.
constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";
constexpr std::string_view OTHER_KEY = "The signature was created with a different key than the one provided";
constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNSUPPORTED = "This signature algorithm is not supported by this implementation";

// Two key pairs made by minisign and a small signed file, per test.
class Signature : public ::testing::Test {
protected:
    // Each key pair gets its own subdirectory because MinisignKey writes the fixed names key.pub
    // and key.sec into its directory.
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "a");
        std::filesystem::create_directories(m_dir / "b");
        m_key = std::make_unique<MinisignKey>(m_dir / "a");
        m_other_key = std::make_unique<MinisignKey>(m_dir / "b");
        // A fatal failure in SetUp keeps the test body from running, since every test needs both
        // keys.
        if (!m_key->ok() || !m_other_key->ok())
            GTEST_FAIL() << "minisign could not generate keys";
        // The explicit length 26 keeps the embedded NUL byte: 14 bytes of "lumbra update ", then
        // the raw bytes 0x00, 0x01 and 0xff, then 9 bytes of " payload\n". Built from the char
        // pointer alone, the string would stop at the NUL.
        m_contents = std::string("lumbra update \x00\x01\xff payload\n", 26);
        write_file(file(), m_contents);
    }

    std::filesystem::path file() const { return m_dir / "update.deb"; }
    // A fresh copy on each call, so a test can alter it without touching the file that was signed.
    std::vector<std::uint8_t> bytes() const { return to_bytes(m_contents); }

    // The decoded signature file, its lines, and a way to put it back together.
    std::vector<std::string> signature_lines(bool legacy = false) const
    {
        auto text = platform::decode_base64(m_key->sign(file(), legacy)).value();
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Each stored line excludes its '\n', and anything after the final line feed is not kept.
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // Puts a line feed after every line, the last one included, and Base64-encodes the result.
    // This is the same form sign returns, so an untouched set of lines verifies like the original.
    static std::string join(std::vector<std::string> const& lines)
    {
        std::string text;
        for (auto const& line : lines)
            text += line + "\n";
        return encode_base64(text);
    }

    // Turns the result into "ok" or the error message, so each case compares one string.
    std::string verify(std::string_view signature, std::string_view key) const
    {
        auto data = bytes();
        auto verified = verify_minisign(data, signature, key);
        return verified ? "ok" : verified.error().message;
    }

    TempDir m_dir;
    std::unique_ptr<MinisignKey> m_key;
    std::unique_ptr<MinisignKey> m_other_key;
    std::string m_contents;
};

}

TEST_F(Signature, VerifiesPrehashedAndLegacySignaturesMadeByMinisign)
{
    auto key = m_key->public_key_base64();
    // Both forms are checked with the same key and the same file.
    for (bool legacy : { false, true }) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto signature = m_key->sign(file(), legacy);
        ASSERT_FALSE(signature.empty());
        // The decoded file's second line starts with a marker that differs between the two forms.
        // The check fails if minisign ignored the legacy flag, which would leave one form
        // untested.
        EXPECT_EQ(platform::decode_base64(signature).value().find(legacy ? "\nRW" : "\nRU") != std::string::npos, true)
            << "minisign did not write the expected algorithm";
        EXPECT_EQ(verify(signature, key), "ok");
    }
}

TEST_F(Signature, RejectsChangedBytesAndOtherKeys)
{
    for (bool legacy : { false, true }) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto signature = m_key->sign(file(), legacy);
        auto changed = bytes();
        // Flipping the lowest bit of one byte changes the data without changing its length.
        changed[3] ^= 0x01;
        auto verified = verify_minisign(changed, signature, m_key->public_key_base64());
        ASSERT_TRUE(verified.is_error());
        EXPECT_EQ(verified.error().message, VERIFICATION_FAILED);

        // A single zero byte appended at the end must also fail, so verification covers the data's
        // full length.
        auto longer = bytes();
        longer.push_back(0);
        verified = verify_minisign(longer, signature, m_key->public_key_base64());
        ASSERT_TRUE(verified.is_error());
        EXPECT_EQ(verified.error().message, VERIFICATION_FAILED);

        // The signature from the first key, checked with the second key's public key, gets a
        // message of its own that is distinct from a failed check.
        EXPECT_EQ(verify(signature, m_other_key->public_key_base64()), OTHER_KEY);
    }
}

TEST_F(Signature, RejectsAnAlteredTrustedCommentOrGlobalSignature)
{
    auto key = m_key->public_key_base64();
    // Four lines: untrusted comment, signature, trusted comment, global signature. The tests below
    // index them in that order.
    auto lines = signature_lines();
    ASSERT_EQ(lines.size(), 4u);

    auto comment = lines;
    // Only the trusted comment changes; the data and the signature line are untouched, yet
    // verification must fail.
    comment[2] += " (edited)";
    EXPECT_EQ(verify(join(comment), key), VERIFICATION_FAILED);

    auto global = lines;
    auto bytes = platform::decode_base64(global[3]).value();
    // Flips the top bit of the first decoded byte of the global signature and re-encodes it. The
    // line stays valid Base64, so the failure comes from the check and not from decoding.
    bytes[0] = static_cast<char>(bytes[0] ^ 0x80);
    global[3] = encode_base64(bytes);
    EXPECT_EQ(verify(join(global), key), VERIFICATION_FAILED);

    // Windows line endings and a missing final line feed read the same.
    std::string crlf;
    for (auto const& line : lines)
        crlf += line + "\r\n";
    EXPECT_EQ(verify(encode_base64(crlf), key), "ok");
    // Here the last line has no line feed after it.
    EXPECT_EQ(verify(encode_base64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3]), key), "ok");
}

TEST_F(Signature, MalformedTextsAndUnknownAlgorithms)
{
    auto key = m_key->public_key_base64();
    auto lines = signature_lines();
    ASSERT_EQ(lines.size(), 4u);
    // Replaces one decoded line and re-encodes the whole file.
    auto with_line = [&](std::size_t index, std::string const& text) {
        auto copy = lines;
        copy[index] = text;
        return join(copy);
    };
    auto sig_bytes = platform::decode_base64(lines[1]).value();
    // Overwrites the first two bytes of the decoded signature line, where the algorithm marker
    // sits, and keeps the rest.
    auto with_algorithm = [&](std::string_view marker) {
        auto copy = sig_bytes;
        copy.replace(0, 2, marker);
        return with_line(1, encode_base64(copy));
    };
    // The public key file decodes to a comment line and a Base64 key line. key_line_start is the
    // offset just past the first '\n', and key_bytes is the decoded second line.
    auto key_lines = platform::decode_base64(key).value();
    auto key_line_start = key_lines.find('\n') + 1;
    auto key_bytes = platform::decode_base64(
        key_lines.substr(key_line_start, key_lines.find('\n', key_line_start) - key_line_start))
                         .value();
    // Keeps the original comment line and puts a replacement key line after it, ending with a line
    // feed.
    auto key_with
        = [&](std::string const& line) { return encode_base64(key_lines.substr(0, key_line_start) + line + "\n"); };

    struct Case {
        std::string name;
        std::string signature;
        std::string key;
        std::string_view message;
    };
    // Only the first two bytes of the key change, so the key keeps its full length and is refused
    // for its algorithm rather than its size.
    auto unsupported_key = key_bytes;
    unsupported_key.replace(0, 2, "Xx");
    // Ten rows fail with INVALID_ENCODING and three with UNSUPPORTED. The lower-case "ed" row
    // shows markers are case-sensitive. The "Ed" row names a known algorithm, so it passes parsing
    // and fails in the check itself.
    for (auto const& c : std::initializer_list<Case> {
             { "three lines", encode_base64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"), key,
                 INVALID_ENCODING },
             { "no untrusted comment", with_line(0, "comment: x"), key, INVALID_ENCODING },
             { "no trusted comment", with_line(2, "comment: x"), key, INVALID_ENCODING },
             { "signature line not Base64", with_line(1, "not base64!"), key, INVALID_ENCODING },
             { "short signature line", with_line(1, encode_base64(sig_bytes.substr(0, 73))), key, INVALID_ENCODING },
             { "short global signature", with_line(3, encode_base64("abc")), key, INVALID_ENCODING },
             { "extra text after the signature", encode_base64(platform::decode_base64(join(lines)).value() + "more\n"),
                 key, INVALID_ENCODING },
             { "unknown signature algorithm", with_algorithm("Xy"), key, UNSUPPORTED },
             { "lower-case algorithm", with_algorithm("ed"), key, UNSUPPORTED },
             { "legacy marker on a prehashed signature", with_algorithm("Ed"), key, VERIFICATION_FAILED },
             { "key without a comment line", join(lines), encode_base64(key_lines.substr(key_line_start)),
                 INVALID_ENCODING },
             { "short key", join(lines), key_with(encode_base64(key_bytes.substr(0, 41))), INVALID_ENCODING },
             { "unknown key algorithm", join(lines), key_with(encode_base64(unsupported_key)), UNSUPPORTED },
             { "key file not text", join(lines), encode_base64("\x01\x02\x03"), INVALID_ENCODING },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(c.signature, c.key), c.message);
    }
}

TEST_F(Signature, TextsThatAreNotBase64)
{
    auto signature = m_key->sign(file());
    // "not a key" goes to the Base64 decoder first, which stops at the space: character 32 at
    // offset 3, after 'n', 'o' and 't'.
    EXPECT_EQ(verify(signature, "not a key"), "Invalid symbol 32, offset 3.");

    // Plain signature-file text is passed where Base64 is expected. The message is checked for
    // three parts: the quoted text, the words "valid Base64", and "signature file".
    std::string const bad = "untrusted comment: this is the file, not its Base64";
    auto message = verify(bad, m_key->public_key_base64());
    EXPECT_NE(message.find("\"" + bad + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("valid Base64"), std::string::npos) << message;
    EXPECT_NE(message.find("signature file"), std::string::npos) << message;
}
