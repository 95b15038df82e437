/*
 * Parses and serialises URL hosts following the URL Standard's host parser. parse_host picks a
 * path by the input's shape and host kind: bracketed text goes through the IPv6 parser and
 * serialiser, opaque hosts are checked and percent-encoded, and everything else is
 * percent-decoded, passed through domain_to_ascii (ASCII lower-casing or UTS #46 via ICU) and then
 * read as IPv4 when its last label is numeric. The UIDNA instance is created once and shared by
 * every later call.
 */
#include "lib/url/url_host.h"

#include "lib/url/url_percent.h"
#include "platform/values/handle.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumbra::url_detail {

using platform::Error;
using platform::Result;

// Always returns at least one part, and empty pieces are kept: "a..b." gives "a", "", "b", "".
static std::vector<std::string_view> split_on_dots(std::string_view input)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Values above 2^32 are clamped: every such number makes the address invalid anyway.
static std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    // A leading "0x" or "0X" selects hexadecimal, and any other leading "0" followed by more
    // characters selects octal. "0x" alone leaves nothing to read and yields 0, as the standard
    // expects.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 16 && is_ascii_hex_digit(c))
            digit = to_ascii_lower(c) - 'a' + 10;
        else
            return std::nullopt;
        if (digit >= radix)
            return std::nullopt;
        value = value * radix + digit;
        // Once past 2^32 the value is pinned at 2^33. That is above every limit parse_ipv4
        // accepts, and multiplying it by at most 16 on the next digit still fits in 64 bits.
        if (value > (std::uint64_t { 1 } << 32))
            value = std::uint64_t { 1 } << 33;
    }
    return value;
}

// A single trailing dot is ignored, so "example.com." tests "com" (false) and "1.2.3.4." tests "4"
// (true). A lone empty label is never a number.
static bool ends_in_a_number(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    // Non-decimal forms also count, so "foo.0x1f" ends in a number and must then parse as IPv4.
    return parse_ipv4_number(last).has_value();
}

static Result<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return Error { "IPv4 address with too many parts" };
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return Error { "invalid IPv4 address part" };
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return Error { "IPv4 address part out of range" };
    }
    // With n numbers the last one spans 5 - n bytes: the limit is 2^32 for one number and 256 for
    // four.
    std::uint64_t limit = std::uint64_t { 1 } << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return Error { "IPv4 address out of range" };
    std::uint64_t address = numbers.back();
    // The earlier numbers fill bytes from the top down: the first shifts by 24, the second by 16
    // and the third by 8.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift)
            out.push_back('.');
    }
    return out;
}

// Reads the text between the brackets into eight 16-bit pieces. compress records the piece index
// where "::" stood, and the zeros it stands for are made by moving pieces at the end.
static Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input)
{
    std::array<std::uint16_t, 8> address {};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    auto eof = [&] { return p >= input.size(); };
    Error invalid { "invalid IPv6 address" };

    // A leading ':' is allowed only as "::". piece becomes 1 here, and compress records that
    // index.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return invalid;
        p += 2;
        compress = ++piece;
    }
    while (!eof()) {
        if (piece == 8)
            return invalid;
        // A ':' at this point is a second colon, meaning "::" in mid-address. Only one "::" is
        // allowed.
        if (at(p) == ':') {
            if (compress)
                return invalid;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Each piece is at most four hexadecimal digits; a fifth digit then fails at the separator
        // check below.
        while (length < 4 && !eof() && is_ascii_hex_digit(at(p))) {
            char c = at(p);
            value = value * 16 + (is_ascii_digit(c) ? c - '0' : to_ascii_lower(c) - 'a' + 10);
            ++p;
            ++length;
        }
        if (at(p) == '.' && !eof()) {
            if (length == 0)
                return invalid;
            p -= length;
            if (piece > 6)
                return invalid;
            int numbers_seen = 0;
            while (!eof()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return invalid;
                }
                if (eof() || !is_ascii_digit(at(p)))
                    return invalid;
                while (!eof() && is_ascii_digit(at(p))) {
                    unsigned number = at(p) - '0';
                    // A number with a leading zero, such as "01", is rejected, and each number
                    // must stay at or below 255.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return invalid;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return invalid;
                    ++p;
                }
                // Two decimal bytes make one piece: 1 and 2 give 0x0102.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return invalid;
            break;
        }
        // A ':' must be followed by more input, so a trailing single colon is invalid.
        if (!eof() && at(p) == ':') {
            ++p;
            if (eof())
                return invalid;
        } else if (!eof()) {
            return invalid;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces read after "::" to the end. For "1::2", piece is 2 and compress is 1, so
    // one swap exchanges address[7] and address[1], giving 1,0,0,0,0,0,0,2.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid;
    }
    return address;
}

static std::string serialize_ipv6(std::array<std::uint16_t, 8> const& address)
{
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 means a lone zero piece is never compressed. The strict comparison keeps the
    // earliest of equally long runs.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (compress && i == *compress) {
            // A run after the first piece follows that piece's ':' already written, so only one
            // more ':' is needed. The result for 1,0,0,0,0,0,0,1 is "[1::1]".
            out += (i == 0) ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string piece;
        unsigned value = address[i];
        // Pieces are written in lower-case hex without leading zeros; the do-while still writes
        // "0" for a zero piece.
        do {
            piece.insert(piece.begin(), DIGITS[value & 0xF]);
            value >>= 4;
        } while (value);
        out += piece;
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

static bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Domains forbid, in addition, every C0 control, '%' and DEL.
static bool is_forbidden_domain_code_point(unsigned char c)
{
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Built on first use and kept for the life of the process. Returns null when ICU cannot create the
// instance, and callers turn that into an error.
static UIDNA* url_idna()
{
    // The URL Standard's UTS #46 settings: nontransitional, CheckBidi and CheckJoiners, no STD3 rules. A UIDNA
    // instance is immutable after creation and may be used from several threads at once.
    static platform::Handle<UIDNA, uidna_close> const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* created = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        if (U_FAILURE(status))
            created = nullptr;
        return platform::Handle<UIDNA, uidna_close>(created);
    }();
    return idna.get();
}

// True when the domain has any non-ASCII byte or a label starting "xn--" in any case, because such
// labels must be checked as Punycode.
static bool needs_idna(std::string_view domain)
{
    for (unsigned char c : domain) {
        if (c > 0x7F)
            return true;
    }
    for (auto label : split_on_dots(domain)) {
        if (label.size() >= 4 && to_ascii_lower(label[0]) == 'x' && to_ascii_lower(label[1]) == 'n' && label[2] == '-'
            && label[3] == '-')
            return true;
    }
    return false;
}

// Maps a percent-decoded domain to its ASCII form, then rejects an empty result or any forbidden
// domain code point, whichever path produced it.
static Result<std::string> domain_to_ascii(std::string_view domain)
{
    std::string result;
    if (!needs_idna(domain)) {
        // For ASCII text without Punycode labels, UTS #46 processing with these settings is ASCII lower-casing.
        for (char c : domain)
            result.push_back(to_ascii_lower(c));
    } else {
        UIDNA* idna = url_idna();
        if (!idna)
            return Error { "IDNA is not available" };
        // The first buffer is a generous guess. On overflow ICU reports the needed length, and the
        // call is repeated with exactly that size.
        result.resize(std::max<std::size_t>(domain.size() * 4 + 64, 256));
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
            static_cast<int32_t>(result.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.resize(static_cast<std::size_t>(length));
            status = U_ZERO_ERROR;
            info = UIDNA_INFO_INITIALIZER;
            length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
                static_cast<int32_t>(result.size()), &info, &status);
        }
        if (U_FAILURE(status))
            return Error { "invalid domain" };
        // CheckHyphens and VerifyDnsLength are off in the URL Standard, so these findings do not count.
        constexpr uint32_t IGNORED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
            | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
            | UIDNA_ERROR_HYPHEN_3_4;
        if (info.errors & ~IGNORED)
            return Error { "invalid domain" };
        result.resize(static_cast<std::size_t>(length));
    }
    if (result.empty())
        return Error { "empty host" };
    for (unsigned char c : result) {
        if (is_forbidden_domain_code_point(c))
            return Error { "forbidden code point in host" };
    }
    return result;
}

// Bracketed input is tried as IPv6 first, whatever the kind. Opaque hosts then skip IDNA and IPv4
// handling entirely.
Result<std::string> parse_host(std::string_view input, HostKind kind)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return Error { "unterminated IPv6 address" };
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (address.is_error())
            return address.release_error();
        return serialize_ipv6(address.value());
    }
    if (kind == HostKind::Opaque) {
        std::string out;
        for (unsigned char c : input) {
            if (is_forbidden_host_code_point(c))
                return Error { "forbidden code point in host" };
            append_percent_encoded(out, c, EncodeSet::C0Control);
        }
        return out;
    }
    if (input.empty())
        return Error { "empty host" };
    // Percent-decoding comes before IDNA, so "%41" is mapped as "A" and becomes "a". The IPv4
    // check runs on the mapped ASCII result.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (ascii.is_error())
        return ascii;
    if (ends_in_a_number(ascii.value()))
        return parse_ipv4(ascii.value());
    return ascii;
}

}
