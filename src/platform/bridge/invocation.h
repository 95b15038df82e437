#pragma once

#include "platform/bridge/sealed_bytes.h"
#include "platform/values/result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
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
    // Bulk members that the bridge decoded from Base64 on the way (member → their bytes in a sealed memory file);
    // such a member is not in `args`.
    std::map<std::string, SealedFile, std::less<>> decoded {};
};

// The page script's message: {"name": text, "args": object}.
struct CallMessage {
    std::string name;
    Json args;
};

// Limits on every page call, whatever its size or form: how deep its arrays and objects may nest (the message
// object itself is the first level), and how many bytes of JSON text it may hold. A call sent as an object counts
// its name, member names and members the same way, except the bulk members the application names (a file's
// content), which go free.
inline constexpr std::size_t MAX_CALL_DEPTH = 512;
inline constexpr std::size_t MAX_CALL_BYTES = 1024 * 1024;
std::string call_too_deep_text();
std::string call_too_large_text();

// Parses a call's JSON text; fails with the bridge's texts when it is larger than MAX_CALL_BYTES, nested deeper
// than MAX_CALL_DEPTH, or not {"name": text, "args": object}. Parsing stops at the first level too deep, so a
// hostile message costs no more than the limits allow.
Result<CallMessage> parse_call_message(std::string_view text);

// Parses JSON text whose outermost value sits at nesting level `depth_before + 1`; fails with call_too_deep_text()
// as soon as a level passes MAX_CALL_DEPTH, or with the malformed-message text when it is not JSON.
Result<Json> parse_call_json(std::string_view text, std::size_t depth_before);

// Decodes one member of a call's arguments as a string; the error is the bridge's refusal text.
Result<std::string> string_argument(Invocation const&, std::string_view member);
// The same, moving the text out of the arguments instead of copying it (for large members).
Result<std::string> take_string_argument(Invocation&, std::string_view member);

// A Base64 member's value: its text, or the bytes the bridge already decoded from it.
struct Base64Argument {
    std::string text; // when not decoded
    SealedFile file; // when decoded
    bool decoded { false };
};
// Takes a Base64 member out of the call, in whichever form it came; the error is the bridge's refusal text for a
// member that is missing or not a string.
Result<Base64Argument> take_base64_argument(Invocation&, std::string_view member);

// The bridge's own refusal texts.
std::string refused_text(std::string_view operation);
std::string unknown_operation_text(std::string_view operation);
std::string argument_error_text(std::string_view operation, std::string_view member, std::string_view reason);
char const* json_type_name(Json const&);

}
