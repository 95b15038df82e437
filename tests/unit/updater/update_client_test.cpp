#include "updater/update_client.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace lumbra::updater;

TEST(UpdateClient, NeedsAnEndpoint)
{
    auto client = UpdateClient::create(UpdateClientSettings {});
    ASSERT_TRUE(client.is_error());
    EXPECT_EQ(client.error().message, "Updater does not have any endpoints set.");

    UpdateClientSettings settings;
    settings.endpoints = { "https://lumbra.app/download/latest.json" };
    EXPECT_FALSE(UpdateClient::create(settings).is_error());
}

TEST(UpdateClient, RunningFileIsTheAppImageOrTheExecutable)
{
    EXPECT_EQ(running_file_path("/opt/Lumbra.AppImage").value(), "/opt/Lumbra.AppImage");

    auto self = running_file_path(std::nullopt);
    ASSERT_FALSE(self.is_error()) << self.error().message;
    EXPECT_TRUE(self.value().ends_with("/unit_updater")) << self.value();

    test_support::TempDir dir;
    std::string target(600, 'x');
    std::filesystem::create_symlink(target, dir / "long");
    EXPECT_EQ(running_file_path(std::nullopt, (dir / "long").string()).value(), target);

    auto missing = running_file_path(std::nullopt, (dir / "missing").string());
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(UpdateClient, StatusTextsUseStandardReasonPhrases)
{
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
    EXPECT_EQ(status_with_reason(418), "418 I'm a teapot");
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}
