/*
 * Tests for the updater client's endpoint check, for how it picks the file that counts as the
 * running program, and for how it formats HTTP status texts.
 */
#include "updater/update_client.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace lumbra::updater;

TEST(UpdateClient, NeedsAnEndpoint)
{
    // Default settings have no endpoints, so creation fails, while a single endpoint is enough for
    // it to succeed.
    auto client = UpdateClient::create(UpdateClientSettings {});
    ASSERT_TRUE(client.is_error());
    EXPECT_EQ(client.error().message, "Updater does not have any endpoints set.");

    UpdateClientSettings settings;
    settings.endpoints = { "https://lumbra.app/download/latest.json" };
    EXPECT_FALSE(UpdateClient::create(settings).is_error());
}

TEST(UpdateClient, RunningFileIsTheAppImageOrTheExecutableRecordedAtStartUp)
{
    // When an AppImage path is present, it wins over the executable path.
    EXPECT_EQ(running_file_path("/opt/Lumbra.AppImage", "/usr/bin/lumbra-desktop").value(), "/opt/Lumbra.AppImage");
    // Never /proc/self/exe read now: after an update replaced the file it names "... (deleted)".
    EXPECT_EQ(running_file_path(std::nullopt, "/usr/bin/lumbra-desktop").value(), "/usr/bin/lumbra-desktop");

    // With no AppImage path and an empty recorded path, the error carries the system's
    // file-not-found text.
    auto missing = running_file_path(std::nullopt, "");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(UpdateClient, StatusTextsUseStandardReasonPhrases)
{
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
    EXPECT_EQ(status_with_reason(418), "418 I'm a teapot");
    // 599 has no standard phrase, so a placeholder follows the number.
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}
