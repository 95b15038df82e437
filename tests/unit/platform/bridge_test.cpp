#include "platform/bridge/invocation.h"

#include <gtest/gtest.h>

namespace {

using platform::Json;

TEST(CallMessage, RejectsWhatThePageScriptNeverSends)
{
    struct Case {
        std::string_view text;
        std::string_view error; // empty: accepted
    };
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
            EXPECT_TRUE(parsed.value().args.is_object());
        } else {
            ASSERT_TRUE(parsed.is_error());
            EXPECT_EQ(parsed.error().message, c.error);
        }
    }
}

TEST(StringArgument, NamesTheMemberTheOperationAndTheReason)
{
    platform::Invocation call { "save_download", Json::parse(R"({"filename":"a.txt","content":[1,2],"n":null})"), {},
        {} };
    EXPECT_EQ(platform::string_argument(call, "filename").value(), "a.txt");
    EXPECT_EQ(platform::string_argument(call, "content").error().message,
        "invalid argument `content` of save_download: expected a string, found an array");
    EXPECT_EQ(platform::string_argument(call, "n").error().message,
        "invalid argument `n` of save_download: expected a string, found null");
    EXPECT_EQ(platform::string_argument(call, "missing").error().message,
        "invalid argument `missing` of save_download: the member is missing");

    auto taken = platform::take_string_argument(call, "filename");
    EXPECT_EQ(taken.value(), "a.txt");
    EXPECT_EQ(platform::take_string_argument(call, "content").error().message,
        "invalid argument `content` of save_download: expected a string, found an array");
}

TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped)
{
    std::vector<std::pair<bool, Json>> answers;
    auto sink = [&](bool fulfilled, Json value) { answers.emplace_back(fulfilled, std::move(value)); };
    {
        platform::Responder responder(sink);
        responder.resolve("first");
        responder.resolve("second");
        responder.reject("third");
    }
    {
        platform::Responder dropped(sink);
    }
    {
        platform::Responder abandoned(sink);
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
