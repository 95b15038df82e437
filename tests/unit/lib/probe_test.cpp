#include "lib/probe.h"

#include "platform/values/handle.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

using lumbra::probe_address;
using lumbra::probe_reachable;
using lumbra::ProbeAddress;
using lumbra::ProbeHostKind;

namespace {

constexpr char const* INSIDE_NAMESPACE_VARIABLE = "LUMBRA_PROBE_TEST_NAMESPACE";
constexpr char const* SKIP_FILE_VARIABLE = "LUMBRA_PROBE_TEST_SKIP_FILE";

ProbeAddress name(std::string host, std::uint16_t port) { return { ProbeHostKind::Name, std::move(host), port, 0 }; }

}

TEST(ProbeAddress, ReadsHostAndPortFromTheUrlText)
{
    struct Case {
        std::string_view url;
        std::optional<ProbeAddress> expected;
    };
    using namespace std::string_view_literals;
    for (auto const& c : std::initializer_list<Case> {
             { "https://lumbra.app", name("lumbra.app", 443) },
             { "http://lumbra.app", name("lumbra.app", 80) },
             { "HTTPS://lumbra.app", name("lumbra.app", 80) },
             { "Https://lumbra.app", name("lumbra.app", 80) },
             { "://lumbra.app", name("lumbra.app", 80) },
             { "ftp://lumbra.app", name("lumbra.app", 80) },
             { "https://lumbra.app:8443/some/path", name("lumbra.app", 8443) },
             { "https://lumbra.app/login", name("lumbra.app", 443) },
             { "https://lumbra.app?next=/x:1", name("lumbra.app", 443) },
             { "https://lumbra.app#part:2", name("lumbra.app", 443) },
             { "https://lumbra.app:", std::nullopt },
             { "lumbra.app:443", std::nullopt },
             { "lumbra.app", std::nullopt },
             { "", std::nullopt },
             { "https:/lumbra.app", std::nullopt },
             { "https://", name("", 443) },
             { "https://user@lumbra.app", name("user@lumbra.app", 443) },
             { "https://user:secret@lumbra.app", std::nullopt },
             { "https://user@lumbra.app:8443", name("user@lumbra.app", 8443) },
             { "https://lumbra.app:+443", name("lumbra.app", 443) },
             { "https://lumbra.app:0080", name("lumbra.app", 80) },
             { "https://lumbra.app:0", name("lumbra.app", 0) },
             { "https://lumbra.app:65535", name("lumbra.app", 65535) },
             { "https://lumbra.app:65536", std::nullopt },
             { "https://lumbra.app:99999999999999999999", std::nullopt },
             { "https://lumbra.app:-1", std::nullopt },
             { "https://lumbra.app:++1", std::nullopt },
             { "https://lumbra.app:+", std::nullopt },
             { "https://lumbra.app: 80", std::nullopt },
             { "https://lumbra.app:80a", std::nullopt },
             { "https://a:b:8080", name("a:b", 8080) },
             { "https://lum\0bra.app"sv, std::nullopt },
             { "https://lum\0bra.app:443"sv, std::nullopt },
             { "http://1.2.3.4\0x"sv, std::nullopt },
             { "http://1.2.3.4\0x:80"sv, std::nullopt },
             { "http://[::1\0x]:80"sv, std::nullopt },
             { "http://[::1]\0:80"sv, std::nullopt },
             { "https://127.0.0.1", ProbeAddress { ProbeHostKind::Ipv4, "127.0.0.1", 443, 0 } },
             { "http://10.1.2.3:8080/x", ProbeAddress { ProbeHostKind::Ipv4, "10.1.2.3", 8080, 0 } },
             // Not the strict literal form: the resolver decides about these names.
             { "https://127.0.0.1:+80", name("127.0.0.1", 80) },
             { "https://127.1:80", name("127.1", 80) },
             { "https://[::1]:8443", ProbeAddress { ProbeHostKind::Ipv6, "::1", 8443, 0 } },
             { "https://[fe80::1%3]:80/", ProbeAddress { ProbeHostKind::Ipv6, "fe80::1", 80, 3 } },
             { "https://[fe80::1%eth0]:80", name("[fe80::1%eth0]", 80) },
             { "https://[::1]", std::nullopt },
             { "https://[::1]/path", std::nullopt },
         }) {
        SCOPED_TRACE(std::string(c.url));
        auto actual = probe_address(c.url);
        ASSERT_EQ(actual.has_value(), c.expected.has_value());
        if (actual) {
            EXPECT_EQ(actual->kind, c.expected->kind);
            EXPECT_EQ(actual->host, c.expected->host);
            EXPECT_EQ(actual->port, c.expected->port);
            EXPECT_EQ(actual->scope_id, c.expected->scope_id);
        }
    }
}

TEST(ProbeReachable, AnswersFalseForUnusableUrlsWithoutTouchingTheNetwork)
{
    using namespace std::string_view_literals;
    for (auto url : { "lumbra.app:443"sv, "https://[::1]"sv, "https://lumbra.app:65536"sv, "https://a\0b"sv, ""sv }) {
        SCOPED_TRACE(std::string(url));
        EXPECT_FALSE(probe_reachable(url));
    }
}

// The tests below need real sockets. Each one runs again as a child process inside a private network and
// mount namespace, so that nothing it does can reach beyond this machine's loopback or disturb the host.
namespace {

bool inside_private_namespace() { return std::getenv(INSIDE_NAMESPACE_VARIABLE) != nullptr; }

std::string self_executable()
{
    std::vector<char> buffer(4096);
    auto length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

// Runs a program with arguments and returns its wait status, or -1 when it could not be started.
int run_program(std::vector<std::string> const& arguments, std::vector<std::string> const& environment = {})
{
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        for (auto const& assignment : environment)
            putenv(const_cast<char*>(assignment.c_str()));
        std::vector<char*> argv;
        for (auto const& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

bool succeeded(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string read_file(std::string const& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// From the outer run: runs the current test inside `unshare -n -m` and reports its outcome here.
void run_current_test_in_private_namespace()
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a private network namespace needs root";
    if (!succeeded(run_program({ "unshare", "-n", "-m", "true" })))
        GTEST_SKIP() << "unshare -n -m is not available here";

    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string skip_file = ::testing::TempDir() + "probe_skip_XXXXXX";
    int fd = mkstemp(skip_file.data());
    ASSERT_GE(fd, 0);
    close(fd);

    // The timeout bounds the child even if something inside hangs.
    int status = run_program({ "timeout", "120", "unshare", "-n", "-m", self_executable(), filter },
        { std::string(INSIDE_NAMESPACE_VARIABLE) + "=1", std::string(SKIP_FILE_VARIABLE) + "=" + skip_file });
    auto skip_reason = read_file(skip_file);
    unlink(skip_file.c_str());
    ASSERT_TRUE(succeeded(status)) << "the run inside the private namespace failed (status " << status << ")";
    if (!skip_reason.empty())
        GTEST_SKIP() << skip_reason;
}

// From the inner run: records why the test cannot run here, for the outer run to report.
void note_inner_skip(std::string const& reason)
{
    if (auto const* path = std::getenv(SKIP_FILE_VARIABLE))
        std::ofstream(path) << reason;
}

bool shell(std::string const& command) { return succeeded(std::system(command.c_str())); }

// Brings loopback up inside the namespace, with a second loopback address.
bool set_up_loopback() { return shell("ip link set lo up") && shell("ip addr add 127.0.0.2/8 dev lo"); }

// Replaces /etc/hosts inside the private mount namespace, so that names resolve as the test says.
bool use_hosts_file(std::string const& content)
{
    std::string path = ::testing::TempDir() + "probe_hosts_" + std::to_string(getpid());
    std::ofstream(path) << content;
    bool mounted = shell("mount --bind '" + path + "' /etc/hosts");
    unlink(path.c_str());
    return mounted;
}

// A TCP socket listening on a loopback address; the kernel completes connections without an accept().
struct Listener {
    platform::UniqueFd fd;
    std::uint16_t port { 0 };
};

Listener listen_on(int family, char const* address_text, std::uint16_t port = 0)
{
    Listener listener { platform::UniqueFd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0 };
    if (!listener.fd.valid())
        return {};
    int yes = 1;
    setsockopt(listener.fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        inet_pton(AF_INET, address_text, &address->sin_addr);
        length = sizeof(sockaddr_in);
    } else {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        inet_pton(AF_INET6, address_text, &address->sin6_addr);
        length = sizeof(sockaddr_in6);
    }
    if (bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0
        || listen(listener.fd.get(), 16) != 0
        || getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    listener.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return listener;
}

// A port on which nothing listens: bound once to learn a free number, then closed.
std::uint16_t closed_port()
{
    auto listener = listen_on(AF_INET, "127.0.0.1");
    return listener.port;
}

std::string with_port(std::string const& prefix, std::uint16_t port, std::string const& suffix = "")
{
    return prefix + ":" + std::to_string(port) + suffix;
}

}

TEST(ProbeNetwork, ConnectsToAcceptingListeners)
{
    if (!inside_private_namespace())
        return run_current_test_in_private_namespace();
    if (!set_up_loopback())
        return note_inner_skip("loopback could not be set up in the namespace");
    if (!use_hosts_file("127.0.0.1 localhost\n127.0.0.1 probe-target.test\n"))
        return note_inner_skip("/etc/hosts could not be replaced in the namespace");

    auto v4 = listen_on(AF_INET, "127.0.0.1");
    auto v6 = listen_on(AF_INET6, "::1");
    ASSERT_NE(v4.port, 0);
    ASSERT_NE(v6.port, 0);

    struct Case {
        std::string url;
        bool expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { with_port("http://127.0.0.1", v4.port), true },
             { with_port("https://127.0.0.1", v4.port, "/login?x=1#y"), true },
             { with_port("https://[::1]", v6.port, "/"), true },
             { with_port("https://localhost", v4.port), true },
             { with_port("https://probe-target.test", v4.port, "/path"), true },
             { with_port("https://probe-target.test", v4.port, "?q"), true },
             { with_port("http://127.0.0.1", v4.port).replace(0, 4, "HTTP"), true },
             // The listener is there, but user information stays in the host, which does not resolve.
             { with_port("https://user@127.0.0.1", v4.port), false },
             { with_port("https://user@localhost", v4.port), false },
         }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(probe_reachable(c.url), c.expected);
    }
}

TEST(ProbeNetwork, UsesPort443OnlyForHttps)
{
    if (!inside_private_namespace())
        return run_current_test_in_private_namespace();
    if (!set_up_loopback())
        return note_inner_skip("loopback could not be set up in the namespace");

    auto https = listen_on(AF_INET, "127.0.0.1", 443);
    ASSERT_EQ(https.port, 443);
    EXPECT_TRUE(probe_reachable("https://127.0.0.1"));
    EXPECT_TRUE(probe_reachable("https://127.0.0.1/login"));
    EXPECT_FALSE(probe_reachable("http://127.0.0.1"));
    EXPECT_FALSE(probe_reachable("HTTPS://127.0.0.1"));

    auto http = listen_on(AF_INET, "127.0.0.1", 80);
    ASSERT_EQ(http.port, 80);
    EXPECT_TRUE(probe_reachable("http://127.0.0.1"));
    EXPECT_TRUE(probe_reachable("HTTPS://127.0.0.1"));
    EXPECT_TRUE(probe_reachable("://127.0.0.1"));
}

TEST(ProbeNetwork, RefusedConnectionIsFalseBeforeTheTimeout)
{
    if (!inside_private_namespace())
        return run_current_test_in_private_namespace();
    if (!set_up_loopback())
        return note_inner_skip("loopback could not be set up in the namespace");
    if (!use_hosts_file("127.0.0.1 localhost\n"))
        return note_inner_skip("/etc/hosts could not be replaced in the namespace");

    auto port = closed_port();
    ASSERT_NE(port, 0);
    for (auto const& url : { with_port("http://127.0.0.1", port), with_port("http://localhost", port, "/x"),
             with_port("http://[::1]", port) }) {
        SCOPED_TRACE(url);
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(probe_reachable(url));
        // A refusal is an answer of its own, not the time budget running out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, lumbra::PROBE_CONNECT_TIMEOUT);
    }
}

TEST(ProbeNetwork, TriesOnlyTheFirstResolvedAddress)
{
    if (!inside_private_namespace())
        return run_current_test_in_private_namespace();
    if (!set_up_loopback())
        return note_inner_skip("loopback could not be set up in the namespace");
    if (!use_hosts_file("127.0.0.3 both.test\n127.0.0.2 both.test\n127.0.0.2 second.test\n"))
        return note_inner_skip("/etc/hosts could not be replaced in the namespace");

    auto listener = listen_on(AF_INET, "127.0.0.2");
    ASSERT_NE(listener.port, 0);
    EXPECT_TRUE(probe_reachable(with_port("https://second.test", listener.port)));
    EXPECT_FALSE(probe_reachable(with_port("https://both.test", listener.port)));
}

TEST(ProbeNetwork, SilentlyDroppedConnectionIsFalseAfterTheTimeout)
{
    if (!inside_private_namespace())
        return run_current_test_in_private_namespace();
    if (!set_up_loopback())
        return note_inner_skip("loopback could not be set up in the namespace");
    // 10.99.0.2 is routed onto a link where nothing ever answers: a dummy interface discards every packet; where
    // the kernel has no dummy driver, a veth pair with a fixed neighbour entry for a MAC address nobody owns
    // does the same. Either way the packets stay inside this namespace.
    bool dropping = shell("ip link add probe0 type dummy 2>/dev/null && ip addr add 10.99.0.1/24 dev probe0"
                          " && ip link set probe0 up")
        || shell("ip link add probe0 type veth peer name probe1 && ip addr add 10.99.0.1/24 dev probe0"
                 " && ip link set probe1 up && ip link set probe0 up"
                 " && ip neigh replace 10.99.0.2 lladdr 02:00:00:00:00:02 dev probe0 nud permanent");
    if (!dropping)
        return note_inner_skip("no interface that drops packets could be set up in the namespace");

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_reachable("http://10.99.0.2:80/"));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The bound of the time budget, not a speed measurement: the attempt must last the whole 5 s and stop then.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LE(elapsed, std::chrono::milliseconds(6000));
}
