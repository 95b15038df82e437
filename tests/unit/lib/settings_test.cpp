#include "lib/commands.h"
#include "lib/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string command_output(std::string const& command)
{
    std::string output;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buffer;
        while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe))
            output.append(buffer.data(), n);
        ::pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

TEST(AssetTable, ServesTheBootPageByExactPath)
{
    auto const& assets = lumbra::generated::BOOT_ASSETS;
    auto index = assets.lookup("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->bytes, read_file(LUMBRA_SOURCE_DIR "/shell/index.html"));
    EXPECT_EQ(index->content_type, "text/html");
    auto script = assets.lookup("/boot.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->bytes, read_file(LUMBRA_SOURCE_DIR "/shell/boot.js"));
    EXPECT_EQ(script->content_type, "text/javascript");

    for (auto path : { "boot.js", "/Boot.js", "/index.htm", "/", "", "/../shell/boot.js", "/boot.js?x" })
        EXPECT_FALSE(assets.lookup(path)) << path;
}

TEST(AssetTable, StoresCompressedBytesAndTheScriptDigest)
{
    auto const& assets = lumbra::generated::BOOT_ASSETS;
    for (auto const& entry : assets.entries())
        EXPECT_LT(entry.compressed.size(), entry.size) << entry.path;
    auto expected = "'sha256-"
        + command_output("openssl dgst -sha256 -binary " LUMBRA_SOURCE_DIR "/shell/boot.js | base64 -w0") + "'";
    EXPECT_EQ(lumbra::script_digests(assets), std::vector<std::string_view> { expected });
}

TEST(ShellSettings, HoldTheCompiledInRecord)
{
    auto settings = lumbra::build_settings({ "core" });
    EXPECT_EQ(settings.product_name, "Lumbra");
    EXPECT_EQ(settings.version, "0.1.2");
    EXPECT_FALSE(settings.use_identifier_as_toolkit_app_id);
    EXPECT_EQ(settings.description, "Shell desktop do Lumbra");
    EXPECT_EQ(settings.package_name, "lumbra-desktop");
    EXPECT_TRUE(settings.windows.empty());
    EXPECT_TRUE(settings.expose_page_api);
    EXPECT_FALSE(settings.content_security_policy);
    EXPECT_EQ(settings.capabilities, std::vector<std::string> { "default" });
    ASSERT_EQ(settings.update_endpoints.size(), 1u);
    EXPECT_EQ(settings.update_public_key.size(), 152u);
    EXPECT_EQ(settings.bundle_icons.size(), 5u);
    EXPECT_EQ(settings.default_window_icon.rgba.size(), 4096u);
    EXPECT_EQ(settings.assets, &lumbra::generated::BOOT_ASSETS);
}

TEST(AppUrl, AppendsTheSignInPathAfterOneSlash)
{
    EXPECT_EQ(lumbra::app_url("https://lumbra.app"), "https://lumbra.app/login");
    EXPECT_EQ(lumbra::app_url("https://lumbra.app/"), "https://lumbra.app/login");
    EXPECT_EQ(lumbra::app_url("https://lumbra.app///"), "https://lumbra.app/login");
}

}
