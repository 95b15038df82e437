#pragma once

#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Members keep the order in which they were written: pages see objects exactly as the program builds them.
using Json = nlohmann::ordered_json;

// Where a page call comes from, as the web view tells it, never as the page says.
struct Caller {
    enum class Origin {
        Local, // a document served from the compiled-in assets
        Remote,
    };
    Origin origin { Origin::Remote };
    std::string url; // the URL of the document the web view shows
    std::string window_label;
    std::string webview_label;
};

// Answers one page call exactly once, from any thread. A responder dropped without an answer rejects the
// call, so no page promise is left hanging by a forgotten path.
class Responder {
public:
    using Sink = std::function<void(bool fulfilled, Json value)>;

    Responder() = default;
    explicit Responder(Sink sink)
        : m_sink(std::make_unique<Sink>(std::move(sink)))
    {
    }
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    ~Responder();

    void resolve(Json value);
    void reject(Json error);
    // Leaves the call unanswered for good, because the process is about to end. Whatever holds the call on the
    // other side is left alone rather than released: a released call would settle the page's promise.
    void abandon();
    bool answered() const { return !m_sink; }

private:
    std::unique_ptr<Sink> m_sink;
};

struct Invocation {
    std::string name;
    Json args; // always an object
    Caller caller;
    Responder responder;
};

// The page script's message: {"name": text, "args": object}.
struct CallMessage {
    std::string name;
    Json args;
};
Result<CallMessage> parse_call_message(std::string_view text);

// Decodes one member of a call's arguments as a string; the error is the bridge's refusal text.
Result<std::string> string_argument(Invocation const&, std::string_view member);
// The same, moving the text out of the arguments instead of copying it (for large members).
Result<std::string> take_string_argument(Invocation&, std::string_view member);

// The bridge's own refusal texts.
std::string refused_text(std::string_view operation);
std::string unknown_operation_text(std::string_view operation);
std::string argument_error_text(std::string_view operation, std::string_view member, std::string_view reason);
char const* json_type_name(Json const&);

}
