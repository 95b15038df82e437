/*
 * Parses and orders SemVer versions. A Parser walks the text once with a single position. It reads
 * major, minor and patch, then optional '-' pre-release and '+' build identifier lists, and stops
 * at the first problem with a message naming the part it was in. Version::to_string writes the
 * parts back in canonical form. operator<=> orders two versions field by field, using
 * compare_identifiers for both identifier lists, and parse_published_version only strips leading
 * 'v' characters before the same parse.
 */
#include "updater/version.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace lumbra::updater {

using platform::Error;
using platform::Result;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool is_numeric(std::string_view identifier)
{
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// Printable ASCII is quoted. Control bytes, DEL and bytes above 0x7f are shown in hex, so a tab
// appears as "byte 0x09".
std::string describe(char c)
{
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || static_cast<unsigned char>(c) >= 0x80) {
        static constexpr char HEX[] = "0123456789abcdef";
        auto byte = static_cast<unsigned char>(c);
        return std::string("byte 0x") + HEX[byte >> 4] + HEX[byte & 0xf];
    }
    return std::string("character '") + c + "'";
}

class Parser {
public:
    explicit Parser(std::string_view text)
        : m_text(text)
    {
    }

    Result<Version> parse()
    {
        if (m_text.empty())
            return Error { "empty string, expected a semver version" };
        Version version;
        if (auto error = number("major", version.major))
            return *error;
        if (auto error = expect_dot("major"))
            return *error;
        if (auto error = number("minor", version.minor))
            return *error;
        if (auto error = expect_dot("minor"))
            return *error;
        if (auto error = number("patch", version.patch))
            return *error;
        if (m_position < m_text.size() && m_text[m_position] == '-') {
            ++m_position;
            if (auto error = identifiers("pre-release", IdentifierKind::PreRelease, version.pre_release))
                return *error;
            // Names what a trailing-text error follows. In "1.2.3-a_b" the pre-release stops at
            // '_', and the error is "unexpected character '_' after pre-release identifier".
            m_last_part = "pre-release identifier";
        }
        if (m_position < m_text.size() && m_text[m_position] == '+') {
            ++m_position;
            if (auto error = identifiers("build metadata", IdentifierKind::Build, version.build))
                return *error;
            m_last_part = "build metadata";
        }
        // Anything left over, such as a space or a second '-', ends the parse here.
        if (m_position < m_text.size())
            return Error { "unexpected " + describe(m_text[m_position]) + " after " + m_last_part };
        return version;
    }

private:
    enum class IdentifierKind { PreRelease, Build };

    // Reads one run of digits into `out` and leaves m_position after it. A leading zero is allowed
    // only in the single digit "0".
    std::optional<Error> number(std::string_view what, std::uint64_t& out)
    {
        auto start = m_position;
        while (m_position < m_text.size() && is_digit(m_text[m_position]))
            ++m_position;
        if (m_position == start) {
            if (m_position == m_text.size())
                return Error { "unexpected end of input while parsing " + std::string(what) + " version number" };
            return Error { "unexpected " + describe(m_text[m_position]) + " while parsing " + std::string(what)
                + " version number" };
        }
        auto digits = m_text.substr(start, m_position - start);
        if (digits.size() > 1 && digits[0] == '0')
            return Error { "invalid leading zero in " + std::string(what) + " version number" };
        std::uint64_t value = 0;
        for (char c : digits) {
            auto digit = static_cast<std::uint64_t>(c - '0');
            // Checks for overflow before multiplying. With value 1844674407370955161, digit 5
            // passes, since (max - 5) / 10 equals the value, and gives 18446744073709551615; digit
            // 6 fails.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return Error { "value of " + std::string(what) + " version number exceeds u64::MAX" };
            value = value * 10 + digit;
        }
        out = value;
        return std::nullopt;
    }

    std::optional<Error> expect_dot(std::string_view after)
    {
        if (m_position == m_text.size())
            return Error { "unexpected end of input after " + std::string(after) + " version number" };
        if (m_text[m_position] != '.')
            return Error { "unexpected " + describe(m_text[m_position]) + " after " + std::string(after)
                + " version number" };
        ++m_position;
        return std::nullopt;
    }

    // Reads dot-separated identifiers up to a character that is neither an identifier character
    // nor '.', leaving that character for parse(). Every segment must be non-empty, so "1.2.3-"
    // and "1.2.3-a..b" both fail as empty segments.
    std::optional<Error> identifiers(std::string_view what, IdentifierKind kind, std::vector<std::string>& out)
    {
        while (true) {
            auto start = m_position;
            while (m_position < m_text.size() && is_identifier_char(m_text[m_position]))
                ++m_position;
            auto identifier = m_text.substr(start, m_position - start);
            if (identifier.empty()) {
                if (m_position == m_text.size())
                    return Error { "empty identifier segment in " + std::string(what) };
                if (m_text[m_position] == '.' || m_text[m_position] == '+')
                    return Error { "empty identifier segment in " + std::string(what) };
                return Error { "unexpected " + describe(m_text[m_position]) + " in " + std::string(what) };
            }
            // Only numeric pre-release identifiers reject leading zeros; build metadata such as
            // "+007" is kept as written.
            if (kind == IdentifierKind::PreRelease && is_numeric(identifier) && identifier.size() > 1
                && identifier[0] == '0')
                return Error { "invalid leading zero in pre-release identifier" };
            out.emplace_back(identifier);
            if (m_position < m_text.size() && m_text[m_position] == '.') {
                ++m_position;
                continue;
            }
            return std::nullopt;
        }
    }

    std::string_view m_text;
    std::size_t m_position { 0 };
    // Starts at the patch because text right after the patch number, as in "1.2.3x", is reported
    // against it.
    std::string m_last_part { "patch version number" };
};

// Numeric identifiers compare numerically (by length first, as they carry no leading zeros; build metadata may,
// so those are compared without them) and order below alphanumeric ones, which compare in ASCII order.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b)
{
    bool a_numeric = is_numeric(a);
    bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        auto strip = [](std::string_view s) {
            auto first = s.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view {} : s.substr(first);
        };
        auto sa = strip(a);
        auto sb = strip(b);
        if (sa.size() != sb.size())
            return sa.size() <=> sb.size();
        if (auto order = sa.compare(sb) <=> 0; order != 0)
            return order;
        // Equal values written differently order by length: "7" < "007", and "0" < "00" because
        // both strip to empty.
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Alphanumeric identifiers compare bytewise: "alpha" < "beta" and "Z" < "a".
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto order = compare_identifier(a[i], b[i]); order != 0)
            return order;
    }
    // When one list is a prefix of the other, the longer list is greater: [alpha] < [alpha, 1].
    // Two empty lists are equal.
    return a.size() <=> b.size();
}

void append_identifiers(std::string& out, char separator, std::vector<std::string> const& identifiers)
{
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        // The first identifier takes the part's separator and the rest take '.', so [beta, 1] with
        // '-' appends "-beta.1". An empty list appends nothing.
        out += i == 0 ? separator : '.';
        out += identifiers[i];
    }
}

}

// Numbers are printed without padding and identifiers as stored, so parsing the result gives back
// an equal Version.
std::string Version::to_string() const
{
    auto text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    append_identifiers(text, '-', pre_release);
    append_identifiers(text, '+', build);
    return text;
}

std::strong_ordering operator<=>(Version const& a, Version const& b)
{
    if (auto order = a.major <=> b.major; order != 0)
        return order;
    if (auto order = a.minor <=> b.minor; order != 0)
        return order;
    if (auto order = a.patch <=> b.patch; order != 0)
        return order;
    // A release orders above its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Here both lists are empty, or both are non-empty.
    if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0)
        return order;
    // Build metadata decides last, so 1.0.0 < 1.0.0+a and operator== finds them unequal.
    return compare_identifiers(a.build, b.build);
}

Result<Version> parse_version(std::string_view text) { return Parser(text).parse(); }

Result<Version> parse_published_version(std::string_view text)
{
    // Any run of lower-case 'v' is dropped: "vv1.2.3" parses as "1.2.3", and "V1.2.3" is not
    // stripped. "vvv" becomes empty and fails as an empty string.
    auto first = text.find_first_not_of('v');
    return parse_version(first == std::string_view::npos ? std::string_view {} : text.substr(first));
}

}
