/*
 * Parses page call messages within nesting and size limits, reads typed members from their
 * arguments, and answers each call through a Responder whose sink runs at most once.
 * parse_call_message checks the byte limit, parses through a depth-limited builder, then checks
 * the {name, args} shape. Argument helpers copy or move strings out of args, and
 * take_base64_argument prefers bytes already decoded.
 */
#include "platform/bridge/invocation.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

Responder::~Responder()
{
    // A sink still held means neither resolve nor reject ran, so the page gets a rejection instead
    // of a promise that never settles.
    if (m_sink)
        (*m_sink)(false, "the call ended without an answer");
}

void Responder::abandon()
{
    // Releasing without deleting keeps whatever the sink captures alive until exit; under
    // AddressSanitizer the leak checker ignores it.
    auto* kept = m_sink.release();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(kept);
#else
    (void)kept;
#endif
}

void Responder::resolve(Json value)
{
    // Moving the sink out clears m_sink first, so a later answer or the destructor finds nothing
    // to call.
    if (auto sink = std::move(m_sink))
        (*sink)(true, std::move(value));
}

void Responder::reject(Json error)
{
    if (auto sink = std::move(m_sink))
        (*sink)(false, std::move(error));
}

static constexpr std::string_view NOT_AN_OBJECT = "malformed call: the message is not a JSON object";

std::string call_too_deep_text()
{
    return "malformed call: the message is nested deeper than " + std::to_string(MAX_CALL_DEPTH) + " levels";
}

std::string call_too_large_text()
{
    return "malformed call: the message is larger than " + std::to_string(MAX_CALL_BYTES) + " bytes";
}

namespace {

// Builds the value as the library's own parser does, but stops the parse at the first level too deep.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    DepthLimitedBuilder(Json& result, std::size_t depth_before)
        : json_sax_dom_parser(result, false)
        , m_depth(depth_before)
    {
    }

    bool start_object(std::size_t elements) { return enter() && json_sax_dom_parser::start_object(elements); }
    bool start_array(std::size_t elements) { return enter() && json_sax_dom_parser::start_array(elements); }
    bool end_object()
    {
        // Closing a level gives its depth back: with depth_before 0, the text [[],[]] reaches
        // depth 2 twice and never 3.
        --m_depth;
        return json_sax_dom_parser::end_object();
    }
    bool end_array()
    {
        --m_depth;
        return json_sax_dom_parser::end_array();
    }

    bool too_deep() const { return m_too_deep; }

private:
    bool enter()
    {
        // With depth_before 0 the outermost value is level 1 and level 512 is the deepest
        // accepted; returning false at 513 makes sax_parse stop before the base builder sees that
        // bracket.
        if (++m_depth <= MAX_CALL_DEPTH)
            return true;
        m_too_deep = true;
        return false;
    }

    std::size_t m_depth;
    bool m_too_deep { false };
};

}

Result<Json> parse_call_json(std::string_view text, std::size_t depth_before)
{
    Json json;
    DepthLimitedBuilder builder(json, depth_before);
    // The builder has exceptions off and the parse is strict, so bad or trailing text shows as a
    // false result or an errored builder; a depth stop also returns false, hence too_deep is
    // tested first.
    bool const parsed = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
    if (builder.too_deep())
        return Error { call_too_deep_text() };
    if (!parsed || builder.is_errored())
        return Error { std::string(NOT_AN_OBJECT) };
    return json;
}

Result<CallMessage> parse_call_message(std::string_view text)
{
    if (text.size() > MAX_CALL_BYTES)
        return Error { call_too_large_text() };
    auto parsed = parse_call_json(text, 0);
    if (parsed.is_error())
        return parsed.release_error();
    auto json = parsed.release_value();
    if (!json.is_object())
        return Error { std::string(NOT_AN_OBJECT) };
    auto name = json.find("name");
    if (name == json.end() || !name->is_string())
        return Error { "malformed call: the operation name must be a string" };
    auto args = json.find("args");
    if (args == json.end() || !args->is_object())
        return Error { "malformed call: the arguments of " + name->get<std::string>() + " must be an object" };
    return CallMessage { name->get<std::string>(), std::move(*args) };
}

char const* json_type_name(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "a number";
    }
}

Result<std::string> string_argument(Invocation const& call, std::string_view member)
{
    auto it = call.args.find(member);
    if (it == call.args.end())
        return Error { argument_error_text(call.name, member, "the member is missing") };
    if (!it->is_string())
        return Error { argument_error_text(
            call.name, member, std::string("expected a string, found ") + json_type_name(*it)) };
    return it->get<std::string>();
}

Result<std::string> take_string_argument(Invocation& call, std::string_view member)
{
    auto it = call.args.find(member);
    // A missing or non-string member goes to string_argument only for its error text.
    if (it == call.args.end() || !it->is_string())
        return string_argument(call, member);
    // The member stays in args in a moved-from state.
    return std::move(it->get_ref<std::string&>());
}

Result<Base64Argument> take_base64_argument(Invocation& call, std::string_view member)
{
    // A member decoded on the way is absent from args, so the decoded map is checked first and its
    // file moved out.
    if (auto it = call.decoded.find(member); it != call.decoded.end())
        return Base64Argument { {}, std::move(it->second), true };
    auto text = take_string_argument(call, member);
    if (text.is_error())
        return text.release_error();
    return Base64Argument { text.release_value(), {}, false };
}

std::string refused_text(std::string_view operation)
{
    return "operation " + std::string(operation) + " is not allowed by the access rules";
}

std::string unknown_operation_text(std::string_view operation) { return "unknown operation " + std::string(operation); }

std::string argument_error_text(std::string_view operation, std::string_view member, std::string_view reason)
{
    return "invalid argument `" + std::string(member) + "` of " + std::string(operation) + ": " + std::string(reason);
}

}
