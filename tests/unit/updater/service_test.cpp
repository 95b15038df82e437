/*
 * Drives UpdateService against a loopback listener that accepts connections and then stays silent,
 * so an install run can be held mid-download for as long as the test wants. The overlap test
 * starts one run on another thread. It checks that a plain install joins that run while an
 * exclusive install is refused without opening a connection. It then drops the connection to end
 * the run and checks that the next exclusive run connects. A second test pins the exact JSON text
 * of the status payloads, member order included, and the ready dialog text.
 */
#include "test_app.h"
#include "updater/service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using lumbra::updater::UpdateService;

// A loopback listener that accepts connections and never answers, so a download stays in progress until the
// test closes the connection.
class SilentServer {
public:
    SilentServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        for (int fd : m_accepted)
            ::close(fd);
        ::close(m_listener);
    }

    // An https address, so the client starts a TLS handshake that this server never answers.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/update.bin"; }

    // Waits for the next connection; false after the timeout.
    bool accept_one(std::chrono::milliseconds timeout)
    {
        pollfd ready { m_listener, POLLIN, 0 };
        // Anything other than exactly one ready descriptor, whether a timeout or a poll error,
        // counts as no connection.
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1)
            return false;
        // Accepted sockets are kept open; holding them keeps the client waiting until
        // drop_connections or the destructor closes them.
        m_accepted.push_back(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
        return true;
    }

    void drop_connections()
    {
        // Closing the accepted sockets ends the client's connection, which makes the pending
        // download fail.
        for (int fd : m_accepted)
            ::close(fd);
        m_accepted.clear();
    }

private:
    int m_listener { -1 };
    int m_port { 0 };
    std::vector<int> m_accepted;
};

TEST(UpdateService, InstallRunsNeverOverlap)
{
    SilentServer server;
    lumbra::testing::TestApp app;
    auto service = std::make_shared<UpdateService>([] { return platform::Error { "unused" }; });
    service->start(app);
    lumbra::updater::Update update { "0.2.0", server.url(), "", lumbra::updater::BundleKind::Unknown,
        "/nonexistent/Lumbra.AppImage", "" };

    // The first run goes on its own thread because install_update returns only when its run ends;
    // the service and update are captured by reference and outlive the future.
    auto first = std::async(std::launch::async, [&] { return service->install_update(update); });
    ASSERT_TRUE(server.accept_one(10s)) << "the first run never connected";

    // While the first run downloads, a second run joins it and an exclusive one is refused; neither connects.
    EXPECT_FALSE(service->install_update(update).is_error());
    // The exclusive call is expected to fail at once with the busy message instead of joining the
    // run in progress.
    auto refused = service->install_update_exclusively(update);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "uma atualização já está sendo baixada ou instalada");
    // 200 ms without a new connection shows that neither the joined call nor the refused call
    // started a download of its own.
    EXPECT_FALSE(server.accept_one(200ms));

    server.drop_connections();
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    // The dropped connection ends the first run with an error; the 20-second bound makes a hang
    // fail the test instead of blocking it.
    EXPECT_TRUE(first.get().is_error());

    // Once the run has ended, the next one runs.
    auto next = std::async(std::launch::async, [&] { return service->install_update_exclusively(update); });
    // A new connection here shows the busy state was released when the first run ended; otherwise
    // this exclusive call would have been refused without connecting.
    ASSERT_TRUE(server.accept_one(10s));
    server.drop_connections();
    ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
    auto result = next.get();
    ASSERT_TRUE(result.is_error());
    // The error now comes from the dropped download, not from the refusal.
    EXPECT_NE(result.error().message, "uma atualização já está sendo baixada ou instalada");
}

TEST(UpdateService, StatusPayloadsKeepTheirMemberOrder)
{
    using namespace lumbra::updater;
    // Members appear in insertion order with status first, 1.0 prints with its decimal point, and
    // a missing progress becomes JSON null.
    EXPECT_EQ(downloading_status(0.25).dump(), R"({"status":"downloading","progress":0.25})");
    EXPECT_EQ(downloading_status(1.0).dump(), R"({"status":"downloading","progress":1.0})");
    EXPECT_EQ(downloading_status(std::nullopt).dump(), R"({"status":"downloading","progress":null})");
    EXPECT_EQ(ready_status("0.2.0").dump(), R"({"status":"ready","version":"0.2.0"})");
    EXPECT_EQ(failed_status("The signature verification failed").dump(),
        R"({"status":"failed","message":"The signature verification failed"})");
    EXPECT_EQ(
        ready_dialog_message("0.2.0"), "A versão 0.2.0 do Lumbra foi instalada e passa a valer no próximo início.");
}

}
