/*
 * Parses absolute URL text into a Url with a single-pass state machine named after the WHATWG URL
 * parsing states, with no base URL, and serializes a Url back to text. parse_url first trims the
 * input and strips tabs and newlines. Parser then reads one character per loop pass; a state may
 * buffer it, switch state, or step m_pointer back so the next state re-reads the same character.
 * Host text goes to parse_host, escaping goes through append_percent_encoded, and finish joins the
 * path segments or the opaque path into the Url.
 */
#include "lib/url/url.h"

#include "lib/url/url_host.h"
#include "lib/url/url_percent.h"

#include <vector>

namespace lumbra {

using platform::Error;
using platform::Result;
using namespace url_detail;

namespace {

// Schemes with special authority and path rules; default_port is the port dropped when written
// explicitly, and file has none.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

constexpr SpecialScheme SPECIAL_SCHEMES[] = {
    { "ftp", 21 },
    { "file", std::nullopt },
    { "http", 80 },
    { "https", 443 },
    { "ws", 80 },
    { "wss", 443 },
};

SpecialScheme const* find_special(std::string_view scheme)
{
    for (auto const& special : SPECIAL_SCHEMES) {
        if (special.name == scheme)
            return &special;
    }
    return nullptr;
}

// Accepts both "C:" and the "C|" form; only the ":" form counts as normalised.
bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return is_windows_drive_letter(text) && text[1] == ':';
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i]))
            return false;
    }
    return true;
}

// "%2e" counts as a dot in either case, so "%2E" and "%2e" are single-dot segments too.
bool is_single_dot_segment(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.")
        || equals_ignoring_case(segment, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string preprocess(std::string_view input)
{
    // Every byte up to 0x20 is trimmed: all C0 controls and the space. The cast keeps bytes above
    // 0x7F from reading as negative and being trimmed.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            out.push_back(c);
    }
    return out;
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

class Parser {
public:
    explicit Parser(std::string input)
        : m_input(std::move(input))
    {
    }

    Result<Url> run();

private:
    // Returned past the input; a NUL byte inside the input reads the same, so states tell the two
    // apart with at_end().
    static constexpr char END = '\0';
    bool at_end() const { return m_pointer >= m_input.size(); }
    char c() const { return at_end() ? END : m_input[m_pointer]; }
    std::string_view remaining() const
    {
        // The text after the current character; empty when the current one is the last or the
        // pointer is past the end.
        return m_pointer + 1 < m_input.size() ? std::string_view(m_input).substr(m_pointer + 1) : std::string_view {};
    }
    bool special() const { return m_special != nullptr; }
    // The characters that end an authority, host or port: end of input, "/", "?", "#", and "\" for special schemes.
    bool at_authority_end() const
    {
        return at_end() || c() == '/' || c() == '?' || c() == '#' || (special() && c() == '\\');
    }
    bool is_slash() const { return c() == '/' || (special() && c() == '\\'); }
    void shorten_path();
    Url finish();

    std::string m_input;
    std::size_t m_pointer { 0 };
    State m_state { State::SchemeStart };
    std::string m_buffer;
    // Set by the first "@" in the authority; each later "@" means the earlier one belonged to the
    // user info.
    bool m_at_sign_seen { false };
    // Keeps a ":" inside an IPv6 literal such as "[::1]" from starting the port.
    bool m_inside_brackets { false };
    // After the first ":" in the user info, every further byte, colons included, goes to the
    // password.
    bool m_password_token_seen { false };

    std::string m_scheme;
    SpecialScheme const* m_special { nullptr };
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::vector<std::string> m_path;
    // Set only for non-special schemes with no slash after the colon, as in "mailto:x"; m_path
    // then stays empty.
    std::optional<std::string> m_opaque_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

void Parser::shorten_path()
{
    if (m_scheme == "file" && m_path.size() == 1 && is_normalized_windows_drive_letter(m_path[0]))
        return;
    if (!m_path.empty())
        m_path.pop_back();
}

Url Parser::finish()
{
    Url url;
    url.scheme = std::move(m_scheme);
    url.username = std::move(m_username);
    url.password = std::move(m_password);
    url.host = std::move(m_host);
    url.port = m_port;
    if (m_opaque_path) {
        url.path = std::move(*m_opaque_path);
    } else {
        // Each segment gets a leading "/": segments "a" and "b" give "/a/b", and no segments give
        // an empty path.
        for (auto const& segment : m_path) {
            url.path.push_back('/');
            url.path += segment;
        }
    }
    url.query = std::move(m_query);
    url.fragment = std::move(m_fragment);
    return url;
}

Result<Url> Parser::run()
{
    // Every absolute URL begins with a scheme; relative references have no base to resolve against here.
    Error no_scheme { "not an absolute URL" };
    // Each pass handles the character at m_pointer (END past the input) and then increments; the
    // parse ends once a state has run with the pointer at or past the end.
    for (;; ++m_pointer) {
        switch (m_state) {
        case State::SchemeStart:
            if (!is_ascii_alpha(c()))
                return no_scheme;
            // Scheme characters are lower-cased as read, so "HTTPS:" gives "https".
            m_buffer.push_back(to_ascii_lower(c()));
            m_state = State::Scheme;
            break;
        case State::Scheme:
            if (is_ascii_alpha(c()) || is_ascii_digit(c()) || c() == '+' || c() == '-' || c() == '.') {
                m_buffer.push_back(to_ascii_lower(c()));
                break;
            }
            // Any other character, or the end of input, means there is no scheme: "/index.html"
            // fails at the start, while "localhost:80" parses with scheme "localhost".
            if (c() != ':' || at_end())
                return no_scheme;
            m_scheme = std::move(m_buffer);
            m_buffer.clear();
            m_special = find_special(m_scheme);
            if (m_scheme == "file") {
                m_state = State::File;
            } else if (special()) {
                m_state = State::SpecialAuthoritySlashes;
            } else if (!remaining().empty() && remaining().front() == '/') {
                m_state = State::PathOrAuthority;
                ++m_pointer;
            } else {
                m_opaque_path = std::string {};
                m_state = State::OpaquePath;
            }
            break;
        case State::SpecialAuthoritySlashes:
            m_state = State::SpecialAuthorityIgnoreSlashes;
            if (c() == '/' && !remaining().empty() && remaining().front() == '/')
                ++m_pointer;
            else
                --m_pointer;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c() != '/' && c() != '\\') {
                m_state = State::Authority;
                --m_pointer;
            }
            break;
        case State::PathOrAuthority:
            if (c() == '/') {
                m_state = State::Authority;
            } else {
                m_state = State::Path;
                --m_pointer;
            }
            break;
        case State::Authority:
            // At each "@" the buffer so far is user info. A second "@" first puts "%40" in front
            // of the buffer, so in "a@b@h" the first "@" becomes part of the user name and "h" is
            // the host.
            if (c() == '@' && !at_end()) {
                if (m_at_sign_seen)
                    m_buffer.insert(0, "%40");
                m_at_sign_seen = true;
                for (unsigned char byte : m_buffer) {
                    if (byte == ':' && !m_password_token_seen) {
                        m_password_token_seen = true;
                        continue;
                    }
                    append_percent_encoded(m_password_token_seen ? m_password : m_username, byte, EncodeSet::Userinfo);
                }
                m_buffer.clear();
            } else if (at_authority_end()) {
                if (m_at_sign_seen && m_buffer.empty())
                    return Error { "missing host after user info" };
                // Backs up by the buffer length plus one, so after the loop's increment the Host
                // state re-reads the text after the last "@" from its first character.
                m_pointer -= m_buffer.size() + 1;
                m_buffer.clear();
                m_state = State::Host;
            } else {
                m_buffer.push_back(c());
            }
            break;
        case State::Host:
            if (c() == ':' && !at_end() && !m_inside_brackets) {
                if (m_buffer.empty())
                    return Error { "missing host" };
                auto host = parse_host(m_buffer, special() ? HostKind::Special : HostKind::Opaque);
                if (host.is_error())
                    return host.release_error();
                m_host = host.release_value();
                m_buffer.clear();
                m_state = State::Port;
            } else if (at_authority_end()) {
                --m_pointer;
                if (special() && m_buffer.empty())
                    return Error { "missing host" };
                auto host = parse_host(m_buffer, special() ? HostKind::Special : HostKind::Opaque);
                if (host.is_error())
                    return host.release_error();
                m_host = host.release_value();
                m_buffer.clear();
                m_state = State::PathStart;
            } else {
                if (c() == '[')
                    m_inside_brackets = true;
                if (c() == ']')
                    m_inside_brackets = false;
                m_buffer.push_back(c());
            }
            break;
        case State::Port:
            // Digits accumulate; any other character that does not end the authority fails, as in
            // "h:8a".
            if (is_ascii_digit(c()) && !at_end()) {
                m_buffer.push_back(c());
            } else if (at_authority_end()) {
                if (!m_buffer.empty()) {
                    unsigned long port = 0;
                    for (char digit : m_buffer) {
                        // Checked after each digit, so a long run cannot overflow: "65536" fails
                        // at its last digit, while "00080" gives 80.
                        port = port * 10 + static_cast<unsigned long>(digit - '0');
                        if (port > 65535)
                            return Error { "port out of range" };
                    }
                    if (m_special && m_special->default_port == port)
                        m_port.reset();
                    else
                        m_port = static_cast<std::uint16_t>(port);
                    m_buffer.clear();
                }
                m_state = State::PathStart;
                --m_pointer;
            } else {
                return Error { "invalid port" };
            }
            break;
        case State::File:
            // A file URL always has a host, empty unless FileHost reads a name.
            m_host = std::string {};
            if (c() == '/' || c() == '\\') {
                m_state = State::FileSlash;
            } else {
                m_state = State::Path;
                --m_pointer;
            }
            break;
        case State::FileSlash:
            if (c() == '/' || c() == '\\') {
                m_state = State::FileHost;
            } else {
                m_state = State::Path;
                --m_pointer;
            }
            break;
        case State::FileHost:
            if (at_end() || c() == '/' || c() == '\\' || c() == '?' || c() == '#') {
                --m_pointer;
                if (is_windows_drive_letter(m_buffer)) {
                    // The buffer is kept: it becomes the first path segment.
                    m_state = State::Path;
                } else if (m_buffer.empty()) {
                    m_host = std::string {};
                    m_state = State::PathStart;
                } else {
                    auto host = parse_host(m_buffer, HostKind::Special);
                    if (host.is_error())
                        return host.release_error();
                    m_host = host.release_value();
                    if (m_host == "localhost")
                        m_host = std::string {};
                    m_buffer.clear();
                    m_state = State::PathStart;
                }
            } else {
                m_buffer.push_back(c());
            }
            break;
        case State::PathStart:
            if (special()) {
                m_state = State::Path;
                if (c() != '/' && c() != '\\')
                    --m_pointer;
            } else if (c() == '?' && !at_end()) {
                m_query = std::string {};
                m_state = State::Query;
            } else if (c() == '#' && !at_end()) {
                m_fragment = std::string {};
                m_state = State::Fragment;
            } else if (!at_end()) {
                m_state = State::Path;
                if (c() != '/')
                    --m_pointer;
            }
            break;
        case State::Path:
            // A segment ends at a slash, "?", "#" or the end of input. ".." drops the last segment
            // and "." adds nothing. When either is the final segment, an empty one is added so the
            // path keeps its trailing slash: "/a/b/.." gives "/a/", and "/a/./b" gives "/a/b".
            if (at_end() || is_slash() || c() == '?' || c() == '#') {
                if (is_double_dot_segment(m_buffer)) {
                    shorten_path();
                    if (!is_slash())
                        m_path.emplace_back();
                } else if (is_single_dot_segment(m_buffer) && !is_slash()) {
                    m_path.emplace_back();
                } else if (!is_single_dot_segment(m_buffer)) {
                    if (m_scheme == "file" && m_path.empty() && is_windows_drive_letter(m_buffer))
                        m_buffer[1] = ':';
                    m_path.push_back(m_buffer);
                }
                m_buffer.clear();
                if (c() == '?' && !at_end()) {
                    m_query = std::string {};
                    m_state = State::Query;
                } else if (c() == '#' && !at_end()) {
                    m_fragment = std::string {};
                    m_state = State::Fragment;
                }
            } else {
                // Bytes are escaped as they are read, so the dot-segment checks see escaped text;
                // that is why the "%2e" forms are tested.
                append_percent_encoded(m_buffer, static_cast<unsigned char>(c()), EncodeSet::Path);
            }
            break;
        case State::OpaquePath:
            if (c() == '?' && !at_end()) {
                m_query = std::string {};
                m_state = State::Query;
            } else if (c() == '#' && !at_end()) {
                m_fragment = std::string {};
                m_state = State::Fragment;
            } else if (!at_end()) {
                // Opaque paths use the C0Control set, so slashes and dots stay as written.
                append_percent_encoded(*m_opaque_path, static_cast<unsigned char>(c()), EncodeSet::C0Control);
            }
            break;
        case State::Query:
            // Query bytes are buffered and escaped together when the query ends; special schemes
            // use the SpecialQuery set.
            if (at_end() || c() == '#') {
                for (unsigned char byte : m_buffer)
                    append_percent_encoded(*m_query, byte, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                m_buffer.clear();
                if (!at_end()) {
                    m_fragment = std::string {};
                    m_state = State::Fragment;
                }
            } else {
                m_buffer.push_back(c());
            }
            break;
        case State::Fragment:
            if (!at_end())
                append_percent_encoded(*m_fragment, static_cast<unsigned char>(c()), EncodeSet::Fragment);
            break;
        }
        // A state that steps back leaves the pointer one before the character to re-read, and the
        // next increment returns to it. The size_t(-1) comparison keeps a pointer stepped back
        // below zero from counting as past the end.
        if (m_pointer != static_cast<std::size_t>(-1) && at_end())
            return finish();
    }
}

}

bool Url::is_special() const { return find_special(scheme) != nullptr; }

// A path that has no host and does not start with "/", as "a@b" in "mailto:a@b", is opaque.
bool Url::has_opaque_path() const { return !host && (path.empty() || path.front() != '/'); }

std::string Url::host_and_port() const
{
    // With no host the result is empty text, or just ":port".
    std::string out = host.value_or(std::string {});
    if (port) {
        out.push_back(':');
        out += std::to_string(*port);
    }
    return out;
}

std::string Url::serialize() const
{
    std::string out = scheme + ":";
    // Only URLs with a host get "//". User info is written only when the user or password is
    // non-empty, and ":" only with a password.
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out.push_back('@');
        }
        out += host_and_port();
    } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Without it, the first empty segment would read back as an authority.
        out += "/.";
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

// preprocess runs first, so surrounding spaces and embedded newlines never reach the state
// machine.
Result<Url> parse_url(std::string_view text) { return Parser(preprocess(text)).run(); }

}
