#include "updater/http_client.h"

#include "updater/content_length.h"
#include "updater/update_client.h"

#include <libsoup/soup.h>

#include <array>

namespace lumbra::updater {

using platform::Error;
using platform::Result;

namespace {

constexpr int MAX_REDIRECTS = 10;
constexpr std::size_t READ_SIZE = 256 * 1024;
constexpr auto URI_FLAGS = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

template <typename T> using GObjectPtr = platform::Handle<T, g_object_unref>;
using GErrorPtr = platform::Handle<GError, g_error_free>;
using GUriPtr = platform::Handle<GUri, g_uri_unref>;
using MainContextPtr = platform::Handle<GMainContext, g_main_context_unref>;

Error error_of(GError* error)
{
    GErrorPtr owned(error);
    return Error { owned && owned->message ? owned->message : "the request failed" };
}

// A main context of the calling thread's own for as long as the object lives: the HTTP session belongs to the
// thread-default context at its creation, so that nothing of it runs on the shell's main loop.
class ThreadContext {
public:
    ThreadContext()
        : m_context(g_main_context_new())
    {
        g_main_context_push_thread_default(m_context.get());
    }
    ~ThreadContext() { g_main_context_pop_thread_default(m_context.get()); }
    ThreadContext(ThreadContext const&) = delete;
    ThreadContext& operator=(ThreadContext const&) = delete;

private:
    MainContextPtr m_context;
};

bool is_redirect(unsigned status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_https(GUri* uri)
{
    char const* scheme = g_uri_get_scheme(uri);
    return scheme && g_ascii_strcasecmp(scheme, "https") == 0;
}

}

std::string insecure_redirect_message(std::string_view url)
{
    return "a atualização foi redirecionada para um endereço sem https: " + std::string(url);
}

bool is_https_url(std::string_view url)
{
    GUriPtr uri(g_uri_parse(std::string(url).c_str(), URI_FLAGS, nullptr));
    return uri && is_https(uri.get());
}

Result<unsigned> http_get(HttpRequest const& request, OnHttpResponse const& on_response, OnHttpBody const& on_body)
{
    // GIO's default proxy resolver is made once per process, on first use, and watches the desktop's settings from
    // the main context current at that moment. Made before this thread's own context is pushed, it watches them from
    // the shell's main loop, so that later changes of the settings still reach it.
    g_proxy_resolver_get_default();
    ThreadContext context;
    GError* error = nullptr;
    GUriPtr uri(g_uri_parse(request.url.c_str(), URI_FLAGS, &error));
    if (!uri)
        return error_of(error);

    // The session's proxy resolver is GIO's default one, which follows the desktop's proxy settings.
    GObjectPtr<SoupSession> session(soup_session_new_with_options("user-agent", UPDATER_USER_AGENT.data(), "timeout",
        static_cast<guint>(request.stall_timeout.count()), "idle-timeout", 0u, nullptr));
    // The body is taken as the server sends it, so that its length is the announced one.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);

    for (int redirects = 0;; ++redirects) {
        GObjectPtr<SoupMessage> message(soup_message_new_from_uri("GET", uri.get()));
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", request.accept.c_str());
        GObjectPtr<GInputStream> body(soup_session_send(session.get(), message.get(), nullptr, &error));
        if (!body)
            return error_of(error);
        unsigned status = soup_message_get_status(message.get());
        auto* headers = soup_message_get_response_headers(message.get());

        if (is_redirect(status)) {
            char const* location = soup_message_headers_get_one(headers, "Location");
            if (location) {
                g_input_stream_close(body.get(), nullptr, nullptr);
                if (redirects == MAX_REDIRECTS)
                    return Error { "redirecionamentos demais (mais de " + std::to_string(MAX_REDIRECTS) + ")" };
                GUriPtr next(g_uri_parse_relative(uri.get(), location, URI_FLAGS, &error));
                if (!next)
                    return error_of(error);
                if (!is_https(next.get())) {
                    g_autofree char* text = g_uri_to_string(next.get());
                    return Error { insecure_redirect_message(text ? text : location) };
                }
                uri = std::move(next);
                continue;
            }
        }

        HttpResponse response { status, std::nullopt };
        if (char const* length = soup_message_headers_get_one(headers, "Content-Length"))
            response.content_length = std::string(length);
        auto announced = announced_length(response.content_length);
        if (request.max_body && announced && *announced > request.max_body && status >= 200 && status <= 299)
            return Error { request.too_large };
        auto read_body = on_response(response);
        if (read_body.is_error())
            return read_body.release_error();
        if (!read_body.value())
            return status;

        std::vector<std::uint8_t> buffer(READ_SIZE);
        std::uint64_t received = 0;
        while (true) {
            gssize got = g_input_stream_read(body.get(), buffer.data(), buffer.size(), nullptr, &error);
            if (got < 0)
                return error_of(error);
            if (got == 0)
                break;
            received += static_cast<std::uint64_t>(got);
            if (request.max_body && received > request.max_body)
                return Error { request.too_large };
            if (auto taken = on_body({ buffer.data(), static_cast<std::size_t>(got) }); taken.is_error())
                return taken.release_error();
        }
        g_input_stream_close(body.get(), nullptr, nullptr);
        return status;
    }
}

}
