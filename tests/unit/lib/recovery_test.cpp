#include "lib/content_downloads.h"
#include "lib/recovery.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using lumbra::LoadFailure;
using lumbra::RecoveryAction;
using lumbra::WebProcessEnd;
using Clock = lumbra::RecoveryHistory::Clock;
using std::chrono::seconds;

constexpr std::string_view PRODUCT = "lumbra.app";
constexpr std::string_view BOOT = "lumbra://localhost/index.html";

TEST(RecoveryHistory, BootsAgainUntilTheThirdEndWithinAMinute)
{
    struct Case {
        char const* name;
        std::vector<std::pair<int, WebProcessEnd>> ends; // seconds since the start, how
        std::vector<RecoveryAction> expected;
    };
    auto const crash = WebProcessEnd::Crashed;
    for (auto const& c : std::initializer_list<Case> {
             { "one crash", { { 0, crash } }, { RecoveryAction::Reboot } },
             { "three quick crashes", { { 0, crash }, { 5, crash }, { 10, crash } },
                 { RecoveryAction::Reboot, RecoveryAction::Reboot, RecoveryAction::GiveUp } },
             { "memory counts as a crash", { { 0, WebProcessEnd::ExceededMemory }, { 1, crash }, { 2, crash } },
                 { RecoveryAction::Reboot, RecoveryAction::Reboot, RecoveryAction::GiveUp } },
             { "spread over more than a minute", { { 0, crash }, { 40, crash }, { 70, crash }, { 120, crash } },
                 { RecoveryAction::Reboot, RecoveryAction::Reboot, RecoveryAction::Reboot, RecoveryAction::Reboot } },
             { "a minute exactly is outside", { { 0, crash }, { 1, crash }, { 61, crash } },
                 { RecoveryAction::Reboot, RecoveryAction::Reboot, RecoveryAction::Reboot } },
             { "after giving up, a fresh start", { { 0, crash }, { 1, crash }, { 2, crash }, { 3, crash } },
                 { RecoveryAction::Reboot, RecoveryAction::Reboot, RecoveryAction::GiveUp, RecoveryAction::Reboot } },
             { "ends the shell asked for are not counted",
                 { { 0, crash }, { 1, WebProcessEnd::ByRequest }, { 2, crash } },
                 { RecoveryAction::Reboot, RecoveryAction::None, RecoveryAction::Reboot } },
         }) {
        SCOPED_TRACE(c.name);
        lumbra::RecoveryHistory history;
        auto const start = Clock::time_point {} + std::chrono::hours(1);
        std::vector<RecoveryAction> actions;
        for (auto const& [at, end] : c.ends)
            actions.push_back(history.record(end, start + seconds(at)));
        EXPECT_EQ(actions, c.expected);
    }
}

TEST(ProductAddress, IsHttpsOnTheProductHostOrASubdomain)
{
    struct Case {
        std::string_view url;
        bool expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "https://lumbra.app/login", true },
             { "https://LUMBRA.app:8443/a?b#c", true },
             { "https://app.lumbra.app/x", true },
             { "http://lumbra.app/login", false },
             { "https://evillumbra.app/", false },
             { "https://lumbra.app.evil.com/", false },
             { "https://accounts.google.com/", false },
             { "javascript:alert(1)", false },
             { "lumbra://localhost/index.html", false },
             { "not a url", false },
         }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(lumbra::is_product_address(c.url, PRODUCT), c.expected);
    }
}

TEST(OfflinePage, CarriesTheFailedAddressAsOneQueryValue)
{
    EXPECT_EQ(lumbra::offline_page_url(BOOT, "https://lumbra.app/a b?x=1&y=+#z"),
        "lumbra://localhost/index.html?failed=https%3A%2F%2Flumbra.app%2Fa%20b%3Fx%3D1%26y%3D%2B%23z");
}

TEST(OfflinePage, ShownForNetworkFailuresOfProductAddressesOnly)
{
    struct Case {
        std::string_view url;
        LoadFailure failure;
        bool shown;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "https://lumbra.app/login", LoadFailure::ConnectionRefused, true },
             { "https://lumbra.app/login", LoadFailure::ConnectionReset, true },
             { "https://lumbra.app/login", LoadFailure::NameNotResolved, true },
             { "https://lumbra.app/login", LoadFailure::HostUnreachable, true },
             { "https://lumbra.app/login", LoadFailure::TimedOut, true },
             { "https://app.lumbra.app/x", LoadFailure::Tls, true },
             { "https://lumbra.app/login", LoadFailure::Cancelled, false },
             { "https://lumbra.app/login", LoadFailure::PolicyRefused, false },
             { "https://lumbra.app/login", LoadFailure::Other, false },
             { "https://accounts.google.com/", LoadFailure::ConnectionRefused, false },
             { "http://localhost:8080/", LoadFailure::ConnectionRefused, false },
             { "lumbra://localhost/index.html", LoadFailure::ConnectionRefused, false },
         }) {
        SCOPED_TRACE(c.url);
        auto page = lumbra::offline_page_for_failure(c.url, c.failure, PRODUCT, BOOT);
        EXPECT_EQ(page.has_value(), c.shown);
        if (page) {
            EXPECT_EQ(*page, lumbra::offline_page_url(BOOT, c.url));
        }
    }
}

TEST(OfflinePage, NamesTheNormalisedAddress)
{
    EXPECT_EQ(lumbra::offline_page_for_failure("HTTPS://Lumbra.APP/a", LoadFailure::TimedOut, PRODUCT, BOOT),
        lumbra::offline_page_url(BOOT, "https://lumbra.app/a"));
}

TEST(ContentDownload, AllowedForTheProductPagesOwnBlobsAndDataOnly)
{
    struct Case {
        std::string_view url;
        std::string_view document;
        std::vector<std::string> loaded_since;
        bool expected;
    };
    std::vector<std::string> const none;
    std::vector<std::string> const own { "https://lumbra.app/arquivos/1", "https://lumbra.app/quadro" };
    std::vector<std::string> const signin_frame { "https://lumbra.app/a", "https://accounts.google.com/frame" };
    std::vector<std::string> const subdomain_frame { "https://cdn.lumbra.app/frame" };
    for (auto const& c : std::initializer_list<Case> {
             { "blob:https://lumbra.app/6c1f-42", "https://lumbra.app/relatorios", none, true },
             { "blob:https://app.lumbra.app/6c1f-42", "https://app.lumbra.app/x", none, true },
             { "data:text/csv;base64,YSxi", "https://lumbra.app/relatorios", none, true },
             { "DATA:,x", "https://lumbra.app/", own, true },
             // A frame of another origin may be the one asking: its blobs carry its origin, data: carries none.
             { "blob:https://lumbra.app/6c1f-42", "https://lumbra.app/", signin_frame, true },
             { "blob:https://accounts.google.com/1", "https://lumbra.app/", signin_frame, false },
             { "data:,x", "https://lumbra.app/", signin_frame, false },
             { "data:,x", "https://lumbra.app/", subdomain_frame, false },
             { "data:,x", "https://lumbra.app/", { "" }, false },
             { "blob:https://app.lumbra.app/6c1f-42", "https://lumbra.app/relatorios", none, false },
             { "blob:http://lumbra.app/1", "https://lumbra.app/", none, false },
             { "blob:https://lumbra.app:8443/1", "https://lumbra.app/", none, false },
             { "blob:null/1", "https://lumbra.app/", none, false },
             // Pages that the access rules do not trust.
             { "data:,x", "https://accounts.google.com/", none, false },
             { "blob:https://accounts.google.com/1", "https://accounts.google.com/", none, false },
             { "data:,x", "http://lumbra.app/", none, false },
             { "data:,x", "https://lumbra.app:8443/", none, false },
             { "data:,x", "lumbra://localhost/index.html", none, false },
             { "data:,x", "", none, false },
             // Not an address that carries its content.
             { "https://lumbra.app/file.pdf", "https://lumbra.app/", none, false },
             { "javascript:1", "https://lumbra.app/", none, false },
         }) {
        SCOPED_TRACE(std::string(c.url) + " from " + std::string(c.document));
        EXPECT_EQ(lumbra::content_download_allowed(c.url, c.document, c.loaded_since, PRODUCT), c.expected);
    }
}

}

namespace {

TEST(ResponseDownload, AFrameGetsOneOnlyFromTheProductsOwnOrigin)
{
    using platform::DownloadStarter;
    struct Case {
        std::string_view url;
        DownloadStarter starter;
        bool expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             // The top-level document's own navigation: whatever it reached, it asked for it.
             { "https://lumbra.app/arquivos/relatorio", DownloadStarter::TopDocument, true },
             { "https://accounts.google.com/export", DownloadStarter::TopDocument, true },
             { "https://lumbra.app/arquivos/relatorio", DownloadStarter::Frame, true },
             { "HTTPS://LUMBRA.APP:443/a", DownloadStarter::Frame, true },
             // Frames of any other origin, allowed ones included.
             { "https://accounts.google.com/anexo", DownloadStarter::Frame, false },
             { "http://localhost:8080/anexo", DownloadStarter::Frame, false },
             { "https://cdn.lumbra.app/anexo", DownloadStarter::Frame, false },
             { "http://lumbra.app/anexo", DownloadStarter::Frame, false },
             { "https://lumbra.app:8443/anexo", DownloadStarter::Frame, false },
             { "https://lumbra.app.outside.test/anexo", DownloadStarter::Frame, false },
             { "data:,x", DownloadStarter::Frame, false },
             { "", DownloadStarter::Frame, false },
         }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(lumbra::response_download_allowed(c.url, c.starter, PRODUCT), c.expected);
    }
}

}
