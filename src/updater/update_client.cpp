#include "updater/update_client.h"

#include "platform/handle.h"
#include "updater/content_length.h"
#include "updater/endpoint.h"
#include "updater/manifest.h"
#include "updater/signature.h"
#include "updater/version.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <unistd.h>

namespace lumbra::updater {

using platform::Error;
using platform::Result;

namespace {

using CurlEasy = platform::Handle<CURL, curl_easy_cleanup>;
using CurlList = platform::Handle<curl_slist, curl_slist_free_all>;

constexpr std::string_view NO_VALID_RELEASE = "Could not fetch a valid release JSON from the remote";
// A larger announced length is not trusted for reserving memory up front; the buffer then grows as data arrives.
constexpr std::uint64_t MAX_RESERVE = std::uint64_t { 1 } << 30;

bool is_success(long status) { return status >= 200 && status <= 299; }

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Receives one response: the headers of the final response (earlier ones, of redirects or interim answers, are
// dropped when the next status line arrives) and the body, chunk by chunk.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;

    void header_line(std::string_view line)
    {
        if (line.starts_with("HTTP/")) {
            m_content_length.reset();
            return;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || m_content_length)
            return;
        if (equals_ignoring_case(trim_blanks(line.substr(0, colon)), "Content-Length"))
            m_content_length = std::string(trim_blanks(line.substr(colon + 1)));
    }

    std::optional<std::string_view> content_length() const
    {
        if (!m_content_length)
            return std::nullopt;
        return std::string_view(*m_content_length);
    }

    // Returns false to stop the transfer; the sink then holds the reason in `failure`.
    virtual bool body_chunk(CURL* curl, std::string_view chunk) = 0;

    std::optional<Error> failure;

private:
    std::optional<std::string> m_content_length;
};

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept
{
    static_cast<ResponseSink*>(user)->header_line(std::string_view(data, size * count));
    return size * count;
}

struct WriteContext {
    ResponseSink* sink;
    CURL* curl;
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* context = static_cast<WriteContext*>(user);
    try {
        if (!context->sink->body_chunk(context->curl, std::string_view(data, size * count)))
            return 0;
    } catch (std::bad_alloc const&) {
        context->sink->failure = Error { "out of memory while receiving the response body" };
        return 0;
    }
    return size * count;
}

void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sends a GET through a new client: certificates and host names checked against SSL_CERT_FILE / SSL_CERT_DIR (when
// set), redirects followed up to 10, no time limit. Returns the final status, or the client's message when the
// request failed.
Result<long> http_get(std::string const& url, std::string_view accept, ResponseSink& sink)
{
    init_curl_once();
    CurlEasy curl(curl_easy_init());
    if (!curl)
        return Error { "failed to create the HTTP client" };
    auto accept_header = "Accept: " + std::string(accept);
    CurlList headers(curl_slist_append(nullptr, accept_header.c_str()));
    if (!headers)
        return Error { "out of memory" };

    char error_buffer[CURL_ERROR_SIZE] = {};
    WriteContext context { &sink, curl.get() };
    auto* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(UPDATER_USER_AGENT).c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (auto const* file = std::getenv("SSL_CERT_FILE"))
        curl_easy_setopt(handle, CURLOPT_CAINFO, file);
    if (auto const* dir = std::getenv("SSL_CERT_DIR"))
        curl_easy_setopt(handle, CURLOPT_CAPATH, dir);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);

    auto code = curl_easy_perform(handle);
    if (sink.failure)
        return *sink.failure;
    if (code != CURLE_OK) {
        std::string message = curl_easy_strerror(code);
        if (error_buffer[0] != '\0')
            message += std::string(": ") + error_buffer;
        return Error { message };
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

class TextSink final : public ResponseSink {
public:
    bool body_chunk(CURL*, std::string_view chunk) override
    {
        body.append(chunk);
        return true;
    }

    std::string body;
};

// Keeps a download's bytes. The status is checked when the body starts, before any chunk is reported.
class DownloadSink final : public ResponseSink {
public:
    explicit DownloadSink(DownloadChunkCallback const& on_chunk)
        : m_on_chunk(on_chunk)
    {
    }

    bool body_chunk(CURL* curl, std::string_view chunk) override
    {
        if (!m_started) {
            m_started = true;
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            if (!is_success(status)) {
                failure = Error { "`Download request failed with status: " + status_with_reason(status) + "`" };
                return false;
            }
            m_announced = announced_length(content_length());
            if (m_announced && *m_announced <= MAX_RESERVE)
                bytes.reserve(static_cast<std::size_t>(*m_announced));
        }
        if (m_on_chunk)
            m_on_chunk(chunk.size(), m_announced);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return true;
    }

    std::vector<std::uint8_t> bytes;

private:
    DownloadChunkCallback const& m_on_chunk;
    bool m_started { false };
    std::optional<std::uint64_t> m_announced;
};

// Reads the body as JSON; the error is the JSON parser's message.
Result<nlohmann::json> parse_json_body(std::string const& body)
{
    struct Sax : nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
        Sax(nlohmann::json& root)
            : json_sax_dom_parser(root, false)
        {
        }
        bool parse_error(std::size_t position, std::string const& token, nlohmann::json::exception const& error)
        {
            message = error.what();
            return json_sax_dom_parser::parse_error(position, token, error);
        }
        std::string message;
    };
    nlohmann::json root;
    Sax sax(root);
    if (!nlohmann::json::sax_parse(body, &sax) || !sax.message.empty()) {
        // The library prefixes its messages with an identifier ("[json.exception.parse_error.101] ").
        std::string_view message = sax.message;
        if (message.starts_with('[')) {
            if (auto end = message.find("] "); end != std::string_view::npos)
                message.remove_prefix(end + 2);
        }
        return Error { std::string(message.empty() ? "invalid JSON" : message) };
    }
    return root;
}

void set_default_certificate_store()
{
    setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 0);
    setenv("SSL_CERT_DIR", "/etc/ssl/certs", 0);
}

}

Result<std::string> running_file_path(std::optional<std::string_view> appimage, std::string_view self_link)
{
    if (appimage)
        return std::string(*appimage);
    std::string link(self_link);
    std::string target(256, '\0');
    while (true) {
        auto length = ::readlink(link.c_str(), target.data(), target.size());
        if (length < 0)
            return Error { std::system_category().message(errno) };
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

Result<UpdateClient> UpdateClient::create(UpdateClientSettings settings)
{
    if (settings.endpoints.empty())
        return Error { "Updater does not have any endpoints set." };
    return UpdateClient(std::move(settings));
}

Result<std::optional<Update>> UpdateClient::check() const
{
    set_default_certificate_store();
    auto running = parse_version(m_settings.current_version);
    if (!running)
        return running.release_error();

    std::optional<Error> remembered;
    std::optional<UpdateManifest> manifest;
    for (auto const& endpoint : m_settings.endpoints) {
        auto url = form_endpoint_url(endpoint, m_settings.current_version, m_settings.bundle_kind);
        if (!url)
            return url.release_error();
        TextSink sink;
        auto status = http_get(url.value(), "application/json", sink);
        if (!status) {
            remembered = status.release_error();
            continue;
        }
        if (status.value() == 204)
            return std::optional<Update> {};
        if (!is_success(status.value()))
            continue;
        auto json = parse_json_body(sink.body);
        if (!json)
            return Error { "error decoding response body: " + json.error().message };
        auto read = read_update_manifest(json.value());
        if (!read) {
            remembered = read.release_error();
            continue;
        }
        remembered.reset();
        manifest = read.release_value();
        break;
    }
    if (remembered)
        return *remembered;
    if (!manifest)
        return Error { std::string(NO_VALID_RELEASE) };

    auto entry = choose_platform_entry(*manifest, m_settings.bundle_kind);
    if (!entry)
        return entry.release_error();
    if (!is_newer(manifest->version, running.value()))
        return std::optional<Update> {};
    return std::optional<Update>(Update {
        .version = manifest->version.to_string(),
        .url = entry.value().url,
        .signature = entry.value().signature,
        .bundle_kind = m_settings.bundle_kind,
        .running_file = m_settings.running_file,
        .public_key = m_settings.public_key,
    });
}

Result<std::vector<std::uint8_t>> download_update(Update const& update, DownloadChunkCallback const& on_chunk)
{
    DownloadSink sink(on_chunk);
    auto status = http_get(update.url, "application/octet-stream", sink);
    if (!status)
        return status.release_error();
    // An empty body never reaches the sink, so the status is checked here as well.
    if (!is_success(status.value()))
        return Error { "`Download request failed with status: " + status_with_reason(status.value()) + "`" };
    auto verified = verify_minisign(sink.bytes, update.signature, update.public_key);
    if (!verified)
        return verified.release_error();
    return std::move(sink.bytes);
}

std::string status_with_reason(long status)
{
    static constexpr std::pair<long, std::string_view> REASONS[] = {
        { 100, "Continue" },
        { 101, "Switching Protocols" },
        { 102, "Processing" },
        { 103, "Early Hints" },
        { 200, "OK" },
        { 201, "Created" },
        { 202, "Accepted" },
        { 203, "Non-Authoritative Information" },
        { 204, "No Content" },
        { 205, "Reset Content" },
        { 206, "Partial Content" },
        { 207, "Multi-Status" },
        { 208, "Already Reported" },
        { 226, "IM Used" },
        { 300, "Multiple Choices" },
        { 301, "Moved Permanently" },
        { 302, "Found" },
        { 303, "See Other" },
        { 304, "Not Modified" },
        { 305, "Use Proxy" },
        { 307, "Temporary Redirect" },
        { 308, "Permanent Redirect" },
        { 400, "Bad Request" },
        { 401, "Unauthorized" },
        { 402, "Payment Required" },
        { 403, "Forbidden" },
        { 404, "Not Found" },
        { 405, "Method Not Allowed" },
        { 406, "Not Acceptable" },
        { 407, "Proxy Authentication Required" },
        { 408, "Request Timeout" },
        { 409, "Conflict" },
        { 410, "Gone" },
        { 411, "Length Required" },
        { 412, "Precondition Failed" },
        { 413, "Payload Too Large" },
        { 414, "URI Too Long" },
        { 415, "Unsupported Media Type" },
        { 416, "Range Not Satisfiable" },
        { 417, "Expectation Failed" },
        { 418, "I'm a teapot" },
        { 421, "Misdirected Request" },
        { 422, "Unprocessable Entity" },
        { 423, "Locked" },
        { 424, "Failed Dependency" },
        { 426, "Upgrade Required" },
        { 428, "Precondition Required" },
        { 429, "Too Many Requests" },
        { 431, "Request Header Fields Too Large" },
        { 451, "Unavailable For Legal Reasons" },
        { 500, "Internal Server Error" },
        { 501, "Not Implemented" },
        { 502, "Bad Gateway" },
        { 503, "Service Unavailable" },
        { 504, "Gateway Timeout" },
        { 505, "HTTP Version Not Supported" },
        { 506, "Variant Also Negotiates" },
        { 507, "Insufficient Storage" },
        { 508, "Loop Detected" },
        { 510, "Not Extended" },
        { 511, "Network Authentication Required" },
    };
    for (auto const& [code, reason] : REASONS) {
        if (code == status)
            return std::to_string(status) + " " + std::string(reason);
    }
    return std::to_string(status) + " <unknown status code>";
}

}
