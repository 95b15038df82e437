/*
 * Tests SealedBase64Writer, which decodes base64 text given in pieces into a memory file that
 * finish hands back. The file must pass SealedFile::adopt and hold the same bytes decode_base64
 * gives for the whole text. add takes a flag marking the last piece. finish before that piece
 * fails, and so does an add after it.
 */
#include "platform/bridge/sealed_bytes.h"
#include "platform/values/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using platform::SealedBase64Writer;

// Feeds the pieces in turn, the last one marked; answers the decoded bytes or the first error.
platform::Result<std::string> write_pieces(std::vector<std::string> const& pieces)
{
    SealedBase64Writer writer;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Only the final index is passed as last.
        if (auto added = writer.add(pieces[i], i + 1 == pieces.size()); added.is_error())
            return added.release_error();
    }
    auto file = writer.finish();
    if (file.is_error())
        return file.release_error();
    // adopt checks the seals, so a file the writer left changeable fails here.
    auto sealed = platform::SealedFile::adopt(std::move(file.value()));
    if (sealed.is_error())
        return sealed.release_error();
    // Reads the whole file from offset 0; any shorter count becomes an error.
    std::string bytes(sealed.value().size, '\0');
    if (::pread(sealed.value().fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return platform::Error { "short read" };
    return bytes;
}

TEST(SealedBase64Writer, DecodesPiecesIntoASealedFileAsTheWholeTextDecodes)
{
    std::string original;
    // Values cycle through 0 to 250, so every byte pattern in that range appears many times.
    for (int i = 0; i < 100000; ++i)
        original += static_cast<char>(i * 7 % 251);
    // 100000 bytes leave 1 over a multiple of 3, so the text ends in "==". With 99999 there is no
    // padding, and with 99998 it ends in one "=". Pieces of 4096 characters, a multiple of 4,
    // split only between groups.
    for (std::size_t tail : { 0, 1, 2 }) {
        auto bytes = original.substr(0, original.size() - tail);
        auto text = platform::encode_base64(bytes);
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < text.size(); at += 4096)
            pieces.push_back(text.substr(at, 4096));
        auto written = write_pieces(pieces);
        ASSERT_FALSE(written.is_error()) << written.error().message;
        EXPECT_EQ(written.value(), bytes);
        EXPECT_EQ(written.value(), platform::decode_base64(text).value());
    }
}

TEST(SealedBase64Writer, RefusesWhatItCannotVouchFor)
{
    struct Case {
        char const* what;
        std::vector<std::string> pieces;
    };
    // Each row must fail somewhere along the way: in add, in finish or in adopt.
    for (auto const& c : std::initializer_list<Case> {
             { "padding before the last piece", { "QQ==", "QUJD" } },
             { "a piece that splits a group", { "QUJ", "DQUJD" } },
             { "whitespace", { "QUJD", "QU JD" } },
             { "a byte outside the alphabet", { "QUJD\xc3\xa9QUJ" } },
             { "unused bits that are not zero", { "QUJD", "QR==" } },
             { "a last group cut short", { "QUJDQ" } },
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(write_pieces(c.pieces).is_error());
    }

    SealedBase64Writer writer;
    ASSERT_FALSE(writer.add("QUJD", false).is_error());
    // The writer has not yet been told the text is complete.
    EXPECT_TRUE(writer.finish().is_error()); // no last piece yet
    ASSERT_FALSE(writer.add("QUJD", true).is_error());
    EXPECT_TRUE(writer.add("QUJD", true).is_error()); // nothing after the last
    // Even with a last piece accepted, finish still fails once a later add was refused.
    EXPECT_TRUE(writer.finish().is_error());
}

}
