/*
 * Tests how the bridge reads calls from the page and answers them. parse_call_message must accept
 * an object with a string name and an object args, and it ignores extra members. Every other
 * shape, nesting past 512 levels or text past the byte limit gets one fixed error message.
 * string_argument and take_string_argument report the member, the operation and what was found
 * instead. A Responder sends at most one answer and rejects when destroyed unanswered, and Json
 * objects keep members in the order they were added.
 */
#include "platform/bridge/invocation.h"


#include <gtest/gtest.h>

#include <limits>

namespace {

using platform::Json;

TEST(CallMessage, RejectsWhatThePageScriptNeverSends)
{
    struct Case {
        std::string_view text;
        std::string_view error; // empty: accepted
    };
    // The rejections fall into three groups. Text that is not a JSON object at all (an array,
    // truncated text, empty text) is one. A name that is missing or not a string is another. Args
    // that are missing, null, an array or a number are the third, and that message names the
    // operation.
    for (auto const& c : std::initializer_list<Case> {
             { R"({"name":"app_url","args":{}})", "" },
             { R"({"name":"save_download","args":{"filename":"a","content":""},"extra":1})", "" },
             { R"({"name":5,"args":{}})", "malformed call: the operation name must be a string" },
             { R"({"args":{}})", "malformed call: the operation name must be a string" },
             { R"({"name":"app_url","args":7})", "malformed call: the arguments of app_url must be an object" },
             { R"({"name":"app_url","args":null})", "malformed call: the arguments of app_url must be an object" },
             { R"({"name":"app_url","args":[1]})", "malformed call: the arguments of app_url must be an object" },
             { R"({"name":"app_url"})", "malformed call: the arguments of app_url must be an object" },
             { R"(["app_url",{}])", "malformed call: the message is not a JSON object" },
             { R"({"name":"app_url","args":{})", "malformed call: the message is not a JSON object" },
             { "", "malformed call: the message is not a JSON object" },
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = platform::parse_call_message(c.text);
        if (c.error.empty()) {
            ASSERT_FALSE(parsed.is_error()) << parsed.error().message;
            // Success must also leave args as an object, so callers can look up members without
            // checking its type.
            EXPECT_TRUE(parsed.value().args.is_object());
        } else {
            ASSERT_TRUE(parsed.is_error());
            EXPECT_EQ(parsed.error().message, c.error);
        }
    }
}

TEST(CallMessage, RefusesCallsBeyondTheDepthAndSizeLimits)
{
    // nested(n) puts n empty arrays inside args. Counting the outer object and args, the deepest
    // array sits at level n + 2, so 510 reaches 512 and passes while 511 reaches 513 and is
    // refused.
    auto nested = [](std::size_t levels) {
        return R"({"name":"app_url","args":{"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
    };
    // Builds the same depths with nested objects instead of arrays, so both kinds of container
    // count toward the same limit.
    auto objects = [](std::size_t levels) {
        std::string text = R"({"name":"app_url","args":{"x":)";
        for (std::size_t k = 0; k < levels; ++k)
            text += R"({"a":)";
        return text + "1" + std::string(levels, '}') + "}}";
    };
    auto const too_deep = "malformed call: the message is nested deeper than 512 levels";
    auto const too_large = "malformed call: the message is larger than 1048576 bytes";
    // Grows the empty pad string until the whole message is exactly size bytes. text.size() - 3
    // points just before the closing quote and the two braces. size must be at least the length of
    // the unpadded text.
    auto const padded = [](std::size_t size) {
        std::string text = R"({"name":"app_url","args":{"pad":""}})";
        text.insert(text.size() - 3, size - text.size(), 'p');
        return text;
    };
    struct Case {
        std::string text;
        std::string error; // empty: accepted
    };
    // The padded rows make the size limit inclusive: exactly MAX_CALL_BYTES parses and one byte
    // more fails. The expected message spells that constant as 1048576.
    for (auto const& c : std::initializer_list<Case> {
             { nested(510), "" },
             { nested(511), too_deep },
             { nested(5000), too_deep },
             // Unbalanced and huge: refused by its size before any parsing.
             { std::string(10'000'000, '['), too_large },
             // Unbalanced within the size limit: the parse stops at the first level too deep.
             { std::string(1'000'000, '['), too_deep },
             { objects(510), "" },
             { objects(511), too_deep },
             { padded(platform::MAX_CALL_BYTES), "" },
             { padded(platform::MAX_CALL_BYTES + 1), too_large },
         }) {
        // Only the first 60 bytes and the length go into the trace, since some rows are megabytes
        // long.
        SCOPED_TRACE(c.text.substr(0, 60) + " (" + std::to_string(c.text.size()) + " bytes)");
        auto parsed = platform::parse_call_message(c.text);
        if (c.error.empty()) {
            EXPECT_FALSE(parsed.is_error()) << parsed.error().message;
        } else {
            ASSERT_TRUE(parsed.is_error());
            EXPECT_EQ(parsed.error().message, c.error);
        }
    }
}

TEST(CallJson, CountsTheLevelsAboveTheText)
{
    // The second argument is the depth already used above the text. With 510 given, two nested
    // arrays reach 512 and pass, and three reach 513 and fail.
    EXPECT_FALSE(platform::parse_call_json("[[]]", 510).is_error());
    EXPECT_EQ(platform::parse_call_json("[[[]]]", 510).error().message,
        "malformed call: the message is nested deeper than 512 levels");
    // Unlike parse_call_message, a top-level array is accepted here, but text that does not parse
    // still gets the not-an-object message.
    EXPECT_EQ(platform::parse_call_json("[1,", 0).error().message, "malformed call: the message is not a JSON object");
    // An escaped NUL inside a string becomes a real byte, so the expected value is built with an
    // explicit length of two.
    EXPECT_EQ(platform::parse_call_json(R"({"a":"\u0000b"})", 0).value()["a"], std::string("\0b", 2));
}

TEST(StringArgument, NamesTheMemberTheOperationAndTheReason)
{
    platform::Invocation call { "save_download", Json::parse(R"({"filename":"a.txt","content":[1,2],"n":null})"), {},
        {} };
    EXPECT_EQ(platform::string_argument(call, "filename").value(), "a.txt");
    // The message names the member in backticks and the operation, then either the JSON type found
    // or that the member is absent. A null member is reported as null, not as missing.
    EXPECT_EQ(platform::string_argument(call, "content").error().message,
        "invalid argument `content` of save_download: expected a string, found an array");
    EXPECT_EQ(platform::string_argument(call, "n").error().message,
        "invalid argument `n` of save_download: expected a string, found null");
    EXPECT_EQ(platform::string_argument(call, "missing").error().message,
        "invalid argument `missing` of save_download: the member is missing");

    // take_string_argument gives the same value and the same message as string_argument for these
    // members.
    auto taken = platform::take_string_argument(call, "filename");
    EXPECT_EQ(taken.value(), "a.txt");
    EXPECT_EQ(platform::take_string_argument(call, "content").error().message,
        "invalid argument `content` of save_download: expected a string, found an array");
}

TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped)
{
    std::vector<std::pair<bool, Json>> answers;
    // Records each answer as the fulfilled flag plus the value, in the order they arrive.
    auto sink = [&](bool fulfilled, Json value) { answers.emplace_back(fulfilled, std::move(value)); };
    {
        platform::Responder responder(sink);
        responder.resolve("first");
        // Only the first resolve reaches the sink; the second resolve and the reject after it are
        // dropped.
        responder.resolve("second");
        responder.reject("third");
    }
    {
        // Destroying a Responder that never answered sends one rejection whose value is a string;
        // its text is not checked.
        platform::Responder dropped(sink);
    }
    {
        platform::Responder abandoned(sink);
        // abandon stops the destructor from answering, so three responders give exactly two
        // answers.
        abandoned.abandon();
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(true, Json("first")));
    EXPECT_FALSE(answers[1].first);
    EXPECT_TRUE(answers[1].second.is_string());
}

TEST(Json, KeepsMembersInTheOrderWritten)
{
    // Pages see objects exactly as the program builds them ("success" before "path", "status" first).
    Json object = Json::object({ { "success", true }, { "path", nullptr } });
    EXPECT_EQ(object.dump(), R"({"success":true,"path":null})");
}

}

