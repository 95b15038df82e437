/*
 * Finds and fetches an update. UpdateClient::check asks each configured endpoint in turn for a
 * JSON manifest through http_get, parses it and picks the entry for the bundle kind. It returns an
 * Update only when the manifest's version is newer than the running one and the download address
 * is https. download_update then streams that address into a temporary file, feeding every piece
 * to a SignatureVerifier as it is stored, and returns the file only after finish() accepts the
 * signature. The Update carries the key, limits and timeout from the settings, so the download
 * needs nothing else from the client.
 */
#include "updater/update_client.h"

#include "platform/values/handle.h"
#include "updater/content_length.h"
#include "updater/endpoint.h"
#include "updater/http_client.h"
#include "updater/manifest.h"
#include "updater/signature.h"
#include "updater/version.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace lumbra::updater {

using platform::Error;
using platform::Result;

namespace {

constexpr std::string_view NO_VALID_RELEASE = "Could not fetch a valid release JSON from the remote";
constexpr std::string_view MANIFEST_TOO_LARGE = "o manifesto de atualização passa do limite de 1 MiB";

// Any 2xx code counts, 204 included; check() singles out 204 before it uses this test.
bool is_success(unsigned status) { return status >= 200 && status <= 299; }

Error download_status_error(unsigned status)
{
    return Error { "`Download request failed with status: " + status_with_reason(status) + "`" };
}

// Reads the body as JSON; the error is the JSON parser's message.
Result<nlohmann::json> parse_json_body(std::string const& body)
{
    // Builds the same tree as the library's DOM parser, but passes false so that errors are
    // reported instead of thrown, and records the parse error's message for the caller.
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
    // Either signal means failure: sax_parse returning false, or a recorded message.
    if (!nlohmann::json::sax_parse(body, &sax) || !sax.message.empty()) {
        // The library prefixes its messages with an identifier ("[json.exception.parse_error.101] ").
        std::string_view message = sax.message;
        // Only a leading bracketed tag is removed. A message without "] " is kept whole, and an
        // empty message becomes "invalid JSON".
        if (message.starts_with('[')) {
            if (auto end = message.find("] "); end != std::string_view::npos)
                message.remove_prefix(end + 2);
        }
        return Error { std::string(message.empty() ? "invalid JSON" : message) };
    }
    return root;
}

}

// Picks the largest unit that divides the limit exactly. 1 << 30 gives "1 GiB"; 1536 MiB gives
// "1536 MiB" because it is not a whole GiB; 1000 or 0 gives bytes.
std::string update_too_large_message(std::uint64_t limit)
{
    constexpr std::uint64_t MIB = std::uint64_t { 1 } << 20;
    std::string size;
    if (limit >= 1024 * MIB && limit % (1024 * MIB) == 0)
        size = std::to_string(limit / (1024 * MIB)) + " GiB";
    else if (limit >= MIB && limit % MIB == 0)
        size = std::to_string(limit / MIB) + " MiB";
    else
        size = std::to_string(limit) + " bytes";
    return "o arquivo da atualização passa do limite de " + size;
}

std::string insecure_download_message(std::string_view url)
{
    return "o endereço de download da atualização não usa https: " + std::string(url);
}

// A present APPIMAGE value always wins. The executable path is only the fallback, and an empty one
// counts as missing.
Result<std::string> running_file_path(std::optional<std::string_view> appimage, std::string_view executable)
{
    if (appimage)
        return std::string(*appimage);
    if (executable.empty())
        return Error { std::system_category().message(ENOENT) };
    return std::string(executable);
}

Result<UpdateClient> UpdateClient::create(UpdateClientSettings settings)
{
    if (settings.endpoints.empty())
        return Error { "Updater does not have any endpoints set." };
    return UpdateClient(std::move(settings));
}

Result<std::optional<Update>> UpdateClient::check() const
{
    // The running version is parsed first, so a bad current_version fails before any request is
    // sent.
    auto running = parse_version(m_settings.current_version);
    if (!running)
        return running.release_error();

    // Holds the latest transport or manifest error. A non-2xx status skips an endpoint without
    // changing it, and a readable manifest clears it.
    std::optional<Error> remembered;
    std::optional<UpdateManifest> manifest;
    for (auto const& endpoint : m_settings.endpoints) {
        auto url = form_endpoint_url(endpoint, m_settings.current_version, m_settings.bundle_kind);
        // A template that cannot be filled in ends the check at once, without trying the next
        // endpoint.
        if (!url)
            return url.release_error();
        std::string body;
        auto status = http_get(
            HttpRequest { url.value(), "application/json", m_settings.stall_timeout, MAX_MANIFEST_BYTES,
                std::string(MANIFEST_TOO_LARGE) },
            [](HttpResponse const& response) -> Result<bool> { return is_success(response.status); },
            [&body](std::span<std::uint8_t const> piece) -> Result<void> {
                body.append(reinterpret_cast<char const*>(piece.data()), piece.size());
                return {};
            });
        if (!status) {
            remembered = status.release_error();
            continue;
        }
        // A 204 means no update and stops the search, even when later endpoints exist.
        if (status.value() == 204)
            return std::optional<Update> {};
        if (!is_success(status.value()))
            continue;
        auto json = parse_json_body(body);
        // Unlike a transport or manifest error, a body that is not JSON ends the whole check
        // without trying further endpoints.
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
    // For example, if endpoint one times out and endpoint two answers 404, the timeout error is
    // returned. NO_VALID_RELEASE is used only when every endpoint answered with a non-2xx status.
    if (remembered)
        return *remembered;
    if (!manifest)
        return Error { std::string(NO_VALID_RELEASE) };

    auto entry = choose_platform_entry(*manifest, m_settings.bundle_kind);
    if (!entry)
        return entry.release_error();
    // Equal or older versions give no update. The platform entry is required first, so a manifest
    // without this bundle kind fails even when nothing is newer.
    if (!is_newer(manifest->version, running.value()))
        return std::optional<Update> {};
    // The signature does not cover the version: an old signed file offered as new through a plain-http hop would be
    // a downgrade.
    if (!is_https_url(entry.value().url))
        return Error { insecure_download_message(entry.value().url) };
    // Key, timeout and size limit come from the settings, so download_update needs no client.
    return std::optional<Update>(Update {
        .version = manifest->version.to_string(),
        .url = entry.value().url,
        .signature = entry.value().signature,
        .bundle_kind = m_settings.bundle_kind,
        .running_file = m_settings.running_file,
        .public_key = m_settings.public_key,
        .stall_timeout = m_settings.stall_timeout,
        .max_update_bytes = m_settings.max_update_bytes,
    });
}

Result<DownloadedFile> download_update(
    Update const& update, DownloadChunkCallback const& on_chunk, std::string const& temporary_base)
{
    // Repeated here because Update is a plain struct that need not come from check(). The test
    // runs before any temporary file exists.
    if (!is_https_url(update.url))
        return Error { insecure_download_message(update.url) };
    auto created = DownloadedFile::create(temporary_base);
    if (!created)
        return created.release_error();
    DownloadedFile file = created.release_value();
    // Built before the transfer so that a prehashed signature can hash each piece as it arrives.
    // An unreadable key or signature only surfaces at finish().
    SignatureVerifier verifier(update.signature, update.public_key);

    std::optional<std::uint64_t> announced;
    auto status = http_get(
        HttpRequest { update.url, "application/octet-stream", update.stall_timeout, update.max_update_bytes,
            update_too_large_message(update.max_update_bytes) },
        [&announced](HttpResponse const& response) -> Result<bool> {
            // Checked before the body, so that a failed status reports no chunk.
            if (!is_success(response.status))
                return download_status_error(response.status);
            // Recorded only for a successful response; on_chunk receives it with every chunk.
            announced = announced_length(response.content_length);
            return true;
        },
        [&](std::span<std::uint8_t const> piece) -> Result<void> {
            if (on_chunk)
                on_chunk(piece.size(), announced);
            // The verifier sees each piece before it is written. An append failure ends the
            // transfer with that error.
            verifier.update(piece);
            return file.append(piece);
        });
    if (!status)
        return status.release_error();

    // A plain signature needs the whole file, so the temporary file is mapped back at its written
    // size. A prehashed signature finishes from its running hash. Returning any error drops
    // `file`.
    if (verifier.needs_whole_file()) {
        auto mapped = MappedFile::map(file.fd(), file.size());
        if (!mapped)
            return mapped.release_error();
        if (auto verified = verifier.finish(mapped.value().bytes()); !verified)
            return verified.release_error();
    } else if (auto verified = verifier.finish(); !verified) {
        return verified.release_error();
    }
    return file;
}

std::string status_with_reason(long status)
{
    // Searched linearly. A code outside this table, such as 299, gives "299 <unknown status
    // code>".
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
