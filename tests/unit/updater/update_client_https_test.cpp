// The update client against a real HTTPS server on loopback. The test program re-runs itself inside a private
// network and mount namespace (`unshare -n -m`, which needs root), where a bind-mounted hosts file maps the test host
// to 127.0.0.1 and a test certificate authority made with openssl, bind-mounted over the system's trust store, is the
// only one trusted.

#include "updater/update_client.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumbra::updater;
using namespace lumbra::updater::test_support;

namespace {

// Set only for the re-run child. Its presence switches the UpdateServer tests on and
// PassesInAPrivateNetwork off.
constexpr char const* INSIDE_ENV = "LUMBRA_UPDATER_TEST_IN_PRIVATE_NETWORK";
constexpr std::string_view HOST = "updates.lumbra.test";
constexpr std::string_view ORIGIN = "https://updates.lumbra.test";
// The check's message when no endpoint gave a usable answer and no more specific error was
// remembered.
constexpr std::string_view NO_VALID_RELEASE = "Could not fetch a valid release JSON from the remote";

bool inside_private_network() { return std::getenv(INSIDE_ENV) != nullptr; }

// The same encoding the server uses for route file names.
std::string quote_path(std::string_view path)
{
    // Unreserved characters pass through, and every other byte becomes '%' plus two upper-case hex
    // digits, high nibble first. For example, "/a b" becomes "%2Fa%20b", since '/' is 0x2F and ' '
    // is 0x20. Slashes are encoded too, so a whole request path fits in one file name.
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        // The unsigned copy keeps bytes above 0x7F from being shifted as negative values.
        auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
            || c == '-' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        }
    }
    return out;
}

// The server process, stopped at scope exit.
class ServerProcess {
public:
    // Sends SIGTERM, then polls for up to 100 × 50 ms = 5 seconds for the child to exit. After
    // that it falls back to SIGKILL and a blocking wait, so the server does not outlive the suite.
    ~ServerProcess()
    {
        // No child was started, or fork failed.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                return;
            ::usleep(50 * 1000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }

    // Starts the server and waits (at most 20 seconds) until it says it listens.
    std::string start(std::vector<std::string> const& arguments)
    {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the server program. dup2 gives the child a copy as
        // stdout without that flag, so the write end survives exec only as stdout.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return "pipe failed";
        m_pid = ::fork();
        if (m_pid < 0)
            return "fork failed";
        // In the child, stdout becomes the pipe. arguments[0] must be a full path because execv
        // does not search PATH, and 127 is the exit code if exec fails.
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (auto const& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its write end, so read returns 0 once the child exits or closes
        // stdout, which ends the loop.
        std::string output;
        pollfd fd { fds[0], POLLIN, 0 };
        // Reads in 256-byte pieces until "ready\n" appears anywhere in the output, even when it
        // arrives split across reads. A poll timeout, an error or end of file stops the wait.
        while (output.find("ready\n") == std::string::npos) {
            if (::poll(&fd, 1, 20000) <= 0)
                break;
            char buffer[256];
            auto got = ::read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            output.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fds[0]);
        // Empty means started; otherwise the message carries whatever the server printed before
        // stopping.
        return output.find("ready\n") == std::string::npos ? "the server did not start: " + output : "";
    }

private:
    pid_t m_pid { -1 };
};

// Everything the cases share: certificates, the server, two minisign keys.
struct Environment {
    TempDir dir;
    ServerProcess server;
    std::unique_ptr<MinisignKey> key;
    std::unique_ptr<MinisignKey> other_key;
    // Empty when setup worked; otherwise it names the first step that failed, and later steps are
    // skipped. Each test's SetUp checks it.
    std::string failure;

    // Builds everything once per suite, in order: a test CA and a leaf certificate for HOST signed
    // by it, then the CA mounted over the system trust store, then two minisign key pairs, then
    // the HTTPS server.
    Environment()
    {
        std::filesystem::create_directories(dir / "routes");
        std::filesystem::create_directories(dir / "certs");
        std::filesystem::create_directories(dir / "keys" / "a");
        std::filesystem::create_directories(dir / "keys" / "b");
        std::filesystem::create_directories(dir / "files");
        // The leaf is a server certificate that names only HOST, so connecting by IP address fails
        // the name check. FailedRequestsAreRememberedAndTheNextEndpointTried relies on that.
        write_file(dir / "leaf.ext",
            "subjectAltName=DNS:" + std::string(HOST)
                + "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        auto d = dir.path().string();
        // Each openssl step runs only if the one before it succeeded, and the certificates are
        // valid for two days.
        auto command = "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            + " -keyout ca.key -out ca.crt -days 2 -subj /CN=Lumbra-Test-CA"
            + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key"
            + " -out leaf.csr -subj /CN=" + std::string(HOST)
            + " && openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2"
            + " -extfile leaf.ext -out leaf.crt";
        // Both output streams go to openssl.log, so the failure message can show openssl's own
        // output.
        if (run_shell("(" + command + ") >" + (dir / "openssl.log").string() + " 2>&1") != 0) {
            failure = "openssl failed: " + read_file(dir / "openssl.log");
            return;
        }
        // Only the test authority is trusted: it takes the place of the system's store, which the client reads.
        if (run_shell("mount --bind " + (dir / "ca.crt").string() + " /etc/ssl/certs/ca-certificates.crt") != 0) {
            failure = "the test authority could not be mounted over the system's store";
            return;
        }

        key = std::make_unique<MinisignKey>(dir / "keys" / "a");
        other_key = std::make_unique<MinisignKey>(dir / "keys" / "b");
        if (!key->ok() || !other_key->ok()) {
            failure = "minisign could not generate keys";
            return;
        }
        // The Python fixture server gets the leaf key pair and the routes directory. Tests write
        // answers into that directory as files and read the request log back from it.
        failure = server.start({ "/usr/bin/python3",
            std::string(LUMBRA_SOURCE_DIR) + "/tests/fixtures/update_server.py", "--cert", (dir / "leaf.crt").string(),
            "--key", (dir / "leaf.key").string(), "--routes", (dir / "routes").string() });
    }
};

// Created in SetUpTestSuite only inside the private network and deleted in TearDownTestSuite.
// Outside the network it stays null, and SetUp skips before any test dereferences it.
Environment* environment = nullptr;

class UpdateServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Outside the namespace nothing is built, so the outer run neither mounts over the trust
        // store nor starts a server.
        if (inside_private_network())
            environment = new Environment;
    }
    static void TearDownTestSuite()
    {
        delete environment;
        environment = nullptr;
    }

    void SetUp() override
    {
        if (!inside_private_network())
            GTEST_SKIP() << "runs inside a private network, started by UpdateClientHttps.PassesInAPrivateNetwork";
        // ASSERT rather than EXPECT: after a failed setup, every later step would act on missing
        // keys or a missing server.
        ASSERT_TRUE(environment->failure.empty()) << environment->failure;
        // Each test's routes live under its own name, such as "/VersionRule/v0.json". Tests
        // sharing one server and one request log therefore never see each other's paths.
        m_prefix = "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // A path unique to the running test.
    std::string path(std::string_view name) const { return m_prefix + "/" + std::string(name); }
    std::string url(std::string_view name) const { return std::string(ORIGIN) + path(name); }

    // The answer is written as JSON to routes/<quoted path>.json. Its members set the status,
    // headers and body the server sends and how the body is paced.
    void route(std::string_view name, nlohmann::json const& answer) const
    {
        write_file(environment->dir / "routes" / (quote_path(path(name)) + ".json"), answer.dump());
    }

    void serve_manifest(std::string_view name, nlohmann::json const& manifest) const
    {
        // A 200 answer whose body is the manifest's JSON text.
        route(name,
            { { "status", 200 }, { "headers", { { "Content-Type", "application/json" } } },
                { "body", manifest.dump() } });
    }

    // Writes a file, signs it, and serves it under `name` with the given route members.
    std::string serve_file(std::string_view name, std::string_view contents, nlohmann::json answer = {}) const
    {
        // The file is named after the quoted path, so each test's files stay apart just as its
        // routes do.
        auto file = environment->dir / "files" / (quote_path(path(name)));
        write_file(file, contents);
        answer["body_file"] = file.string();
        route(name, answer);
        // Signed with the first key; the returned Base64 is what an Update's signature field
        // takes.
        return environment->key->sign(file);
    }

    // The requests the server received for `name`.
    std::vector<nlohmann::json> requests(std::string_view name) const
    {
        std::vector<nlohmann::json> found;
        std::istringstream log(read_file(environment->dir / "routes" / "requests.log"));
        for (std::string line; std::getline(log, line);) {
            // Parsing without exceptions turns a malformed or partly written line into a discarded
            // value, which is skipped instead of failing the test.
            auto request = nlohmann::json::parse(line, nullptr, false);
            if (!request.is_discarded() && request["path"] == path(name))
                found.push_back(request);
        }
        return found;
    }

    // Defaults: running version 0.1.2, a Deb bundle and the standard stall timeout. The public key
    // is the first test key, so signatures from serve_file verify.
    UpdateClient client(std::vector<std::string> endpoints, std::string version = "0.1.2",
        BundleKind kind = BundleKind::Deb, std::chrono::seconds stall_timeout = UPDATE_STALL_TIMEOUT) const
    {
        // release_value takes the client out of the result and assumes create succeeded with these
        // settings.
        return UpdateClient::create(UpdateClientSettings {
                                        .endpoints = std::move(endpoints),
                                        .public_key = environment->key->public_key_base64(),
                                        .current_version = std::move(version),
                                        .bundle_kind = kind,
                                        .running_file = "/usr/bin/lumbra-desktop",
                                        .stall_timeout = stall_timeout,
                                    })
            .release_value();
    }

    static nlohmann::json manifest(std::string_view version, std::string_view key = "linux-x86_64-deb")
    {
        // The platform entry's url and signature are fixed, so outcome texts end in ".../f.deb"
        // whichever route served the manifest.
        return { { "version", version }, { "notes", "Notas" }, { "pub_date", "2024-05-01T12:00:00Z" },
            { "platforms", { { key, { { "url", "https://updates.lumbra.test/f.deb" }, { "signature", "c2ln" } } } } } };
    }

    // The check's outcome as text: "none", "update <version> <url>", or the error's message.
    static std::string outcome(platform::Result<std::optional<Update>> const& checked)
    {
        // An error's message comes first, then "none" for an empty optional.
        if (checked.is_error())
            return checked.error().message;
        if (!checked.value())
            return "none";
        return "update " + checked.value()->version + " " + checked.value()->url;
    }

    std::string m_prefix;
};

}

TEST(UpdateClientHttps, PassesInAPrivateNetwork)
{
    // The re-run child also contains this test; the skip keeps it from recursing.
    if (inside_private_network())
        GTEST_SKIP() << "already inside";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a private network namespace";
    // A trial unshare shows whether namespaces can be made here at all, so the real run below
    // fails only for reasons inside it.
    if (run_shell("unshare -n -m true >/dev/null 2>&1", 20) != 0)
        GTEST_SKIP() << "unshare -n -m is not available here";

    TempDir dir;
    // Inside the namespace, this hosts file maps HOST to loopback and keeps localhost.
    write_file(dir / "hosts", "127.0.0.1 localhost\n127.0.0.1 " + std::string(HOST) + "\n");
    // /proc/self/exe resolves to this test binary, which is run again inside the namespace.
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto log = dir / "inner.log";
    auto inner = "ip link set lo up && ip addr add 127.0.0.2/8 dev lo && mount --bind " + (dir / "hosts").string()
        + " /etc/hosts && " + INSIDE_ENV + "=1 exec " + self + " --gtest_filter=UpdateServer.* >" + log.string()
        + " 2>&1";
    // 240 seconds bounds the whole inner suite, and run_shell returns 124 if it runs out.
    int status = run_shell("unshare -n -m sh -c \"" + inner + "\"", 240);
    auto output = read_file(log);
    // Exit status 0 alone is not enough, since skipped UpdateServer tests also exit 0. The log
    // must show a pass line and no skipped test.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
    EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
}

TEST_F(UpdateServer, OffersANewerVersionAndSendsTheHeaders)
{
    serve_manifest("latest.json", manifest("0.1.3"));
    auto checked = client({ url("latest.json") }).check();
    ASSERT_FALSE(checked.is_error()) << checked.error().message;
    ASSERT_TRUE(checked.value());
    auto const& update = *checked.value();
    EXPECT_EQ(update.version, "0.1.3");
    EXPECT_EQ(update.url, "https://updates.lumbra.test/f.deb");
    // The offered Update carries the manifest's signature plus the settings' bundle kind, running
    // file and public key. download_update needs nothing more than this.
    EXPECT_EQ(update.signature, "c2ln");
    EXPECT_EQ(update.bundle_kind, BundleKind::Deb);
    EXPECT_EQ(update.running_file, "/usr/bin/lumbra-desktop");
    EXPECT_EQ(update.public_key, environment->key->public_key_base64());

    auto seen = requests("latest.json");
    ASSERT_EQ(seen.size(), 1u);
    // The manifest request asks for JSON and names the running version from the settings in its
    // User-Agent.
    EXPECT_EQ(seen[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "lumbra-desktop-updater/0.1.2");
}

TEST_F(UpdateServer, VersionRule)
{
    struct Case {
        std::string_view published;
        std::string_view running;
        std::string_view expected;
    };
    // n gives each row its own route name (v0.json, v1.json, and so on), since each row serves a
    // different manifest.
    int n = 0;
    // Leading 'v' characters are dropped, even two of them. An equal or older version gives
    // "none". A pre-release of 0.1.3 is newer than 0.1.2 but older than 0.1.3. Build metadata on
    // the same version still counts as an update. A two-part version fails with the version
    // parser's message.
    for (auto const& c : std::initializer_list<Case> {
             { "v0.1.3", "0.1.2", "update 0.1.3 https://updates.lumbra.test/f.deb" },
             { "vv0.2.0", "0.1.2", "update 0.2.0 https://updates.lumbra.test/f.deb" },
             { "0.1.2", "0.1.2", "none" },
             { "0.1.1", "0.1.2", "none" },
             { "0.1.3-beta.1", "0.1.2", "update 0.1.3-beta.1 https://updates.lumbra.test/f.deb" },
             { "0.1.3-beta.1", "0.1.3", "none" },
             { "0.1.2+build.7", "0.1.2", "update 0.1.2+build.7 https://updates.lumbra.test/f.deb" },
             { "0.1", "0.1.2", "unexpected end of input after minor version number" },
         }) {
        SCOPED_TRACE(std::string(c.published) + " over " + std::string(c.running));
        auto name = "v" + std::to_string(n++) + ".json";
        serve_manifest(name, manifest(c.published));
        EXPECT_EQ(outcome(client({ url(name) }, std::string(c.running)).check()), c.expected);
    }
}

TEST_F(UpdateServer, StatusesOfTheEndpoints)
{
    route("no-content", { { "status", 204 } });
    route("missing", { { "status", 404 }, { "body", "not here" } });
    route("broken", { { "status", 500 }, { "body", "{}" } });
    serve_manifest("good.json", manifest("0.1.3"));
    route("moved", { { "status", 302 }, { "headers", { { "Location", url("good.json") } } } });

    struct Case {
        std::vector<std::string> endpoints;
        std::string_view expected;
    };
    auto const found = "update 0.1.3 https://updates.lumbra.test/f.deb";
    // A 204 means no update and ends the walk at once. 404 and 500 move on to the next endpoint,
    // and when none succeeds the generic NO_VALID_RELEASE message is returned. A 302 is followed
    // to its target.
    for (auto const& c : std::initializer_list<Case> {
             { { url("no-content") }, "none" },
             { { url("no-content"), url("good.json") }, "none" },
             { { url("missing") }, NO_VALID_RELEASE },
             { { url("broken") }, NO_VALID_RELEASE },
             { { url("missing"), url("broken") }, NO_VALID_RELEASE },
             { { url("missing"), url("good.json") }, found },
             { { url("moved") }, found },
         }) {
        SCOPED_TRACE(c.endpoints.front());
        EXPECT_EQ(outcome(client(c.endpoints).check()), c.expected);
    }
    // After a 204 the later endpoint was never asked.
    EXPECT_EQ(requests("good.json").size(), 2u);
}

TEST_F(UpdateServer, InvalidManifestsAndBodies)
{
    // This manifest has no version but has a top-level url and signature, so the missing version
    // is the only fault.
    serve_manifest("no-version.json", { { "url", "https://updates.lumbra.test/f" }, { "signature", "s" } });
    serve_manifest("bad-date.json", [] {
        auto m = manifest("0.1.3");
        // A date without seconds or offset. The message puts the RFC 3339 parser's own error after
        // the field name.
        m["pub_date"] = "2024-05-01 12:00";
        return m;
    }());
    serve_manifest("no-url.json", { { "version", "0.1.3" }, { "signature", "s" } });
    serve_manifest("no-signature.json", { { "version", "0.1.3" }, { "url", "https://updates.lumbra.test/f" } });
    serve_manifest("good.json", manifest("0.1.3"));
    route("html", { { "body", "<html>Oi</html>" } });

    struct Case {
        std::vector<std::string> endpoints;
        std::string_view expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { { url("no-version.json") }, "missing field `version`" },
             { { url("bad-date.json") },
                 "invalid value for `pub_date`: premature end of input: expected ':' after the minute" },
             { { url("no-url.json") }, "the `url` field was not set on the updater response" },
             { { url("no-signature.json") }, "the `signature` field was not set on the updater response" },
             // A later valid manifest makes the remembered error go away; a later failing status does not.
             { { url("no-version.json"), url("good.json") }, "update 0.1.3 https://updates.lumbra.test/f.deb" },
             { { url("no-version.json"), url("missing") }, "missing field `version`" },
         }) {
        SCOPED_TRACE(c.endpoints.front());
        EXPECT_EQ(outcome(client(c.endpoints).check()), c.expected);
    }

    // A body that is not JSON ends the check at once, before later endpoints are asked.
    auto checked = client({ url("html"), url("good.json") }).check();
    ASSERT_TRUE(checked.is_error());
    // The message is a fixed prefix followed by the JSON parser's text.
    EXPECT_TRUE(checked.error().message.starts_with("error decoding response body: ")) << checked.error().message;
    EXPECT_NE(checked.error().message.find("syntax error"), std::string::npos) << checked.error().message;
}

TEST_F(UpdateServer, PlatformEntries)
{
    // A manifest keyed only by the generic "linux-x86_64".
    auto fallback_only = manifest("0.1.3", "linux-x86_64");
    serve_manifest("generic.json", fallback_only);
    serve_manifest("other.json", manifest("0.1.3", "linux-aarch64"));
    serve_manifest("old-other.json", manifest("0.1.0", "windows-x86_64"));
    auto both = manifest("0.1.3");
    both["url"] = "https://updates.lumbra.test/top";
    both["signature"] = "dG9w";
    serve_manifest("both.json", both);
    serve_manifest(
        "top.json", { { "version", "0.1.3" }, { "url", "https://updates.lumbra.test/top" }, { "signature", "dG9w" } });

    // The fallback list shows the lookup order for a Deb client: the bundle-specific key first,
    // then the generic one. The 0.1.0 manifest, older than the running 0.1.2, still gets this
    // error, so the platform is looked up even when no update would be offered.
    std::string const fallback = "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were "
                                 "found in the response `platforms` object";
    EXPECT_EQ(outcome(client({ url("generic.json") }).check()), "update 0.1.3 https://updates.lumbra.test/f.deb");
    EXPECT_EQ(outcome(client({ url("other.json") }).check()), fallback);
    EXPECT_EQ(outcome(client({ url("old-other.json") }).check()), fallback);
    // A platform entry takes precedence over top-level url and signature; the top-level fields are
    // used when the manifest has no platforms.
    EXPECT_EQ(outcome(client({ url("both.json") }).check()), "update 0.1.3 https://updates.lumbra.test/f.deb");
    auto top = client({ url("top.json") }).check();
    ASSERT_FALSE(top.is_error()) << top.error().message;
    EXPECT_EQ(top.value()->url, "https://updates.lumbra.test/top");
    EXPECT_EQ(top.value()->signature, "dG9w");
}

TEST_F(UpdateServer, EndpointTemplatesAreFilledIn)
{
    // The served name is the filled-in template: {{target}} becomes linux, the encoded {{arch}}
    // becomes x86_64, and {{bundle_type}} becomes appimage. The '+' of the current version is sent
    // as %2B.
    serve_manifest("linux/x86_64/appimage/1.0.0-rc.1%2Bb.json", manifest("1.0.0", "linux-x86_64-appimage"));
    // The arch placeholder's braces are written as %7B and %7D, so the client must also recognise
    // the placeholder in that encoded form.
    auto endpoint = std::string(ORIGIN) + path("{{target}}/%7B%7Barch%7D%7D/{{bundle_type}}/{{current_version}}.json");
    EXPECT_EQ(outcome(client({ endpoint }, "1.0.0-rc.1+b", BundleKind::AppImage).check()),
        "update 1.0.0 https://updates.lumbra.test/f.deb");
}

TEST_F(UpdateServer, FailedRequestsAreRememberedAndTheNextEndpointTried)
{
    serve_manifest("good.json", manifest("0.1.3"));
    // Nothing listens on 127.0.0.2, and the test certificate does not name 127.0.0.1. The texts are the HTTP stack's.
    auto refused = client({ "https://127.0.0.2/latest.json" }).check();
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "Could not connect to 127.0.0.2: Connection refused");

    auto wrong_name = client({ "https://127.0.0.1" + path("good.json") }).check();
    ASSERT_TRUE(wrong_name.is_error());
    EXPECT_NE(wrong_name.error().message.find("TLS certificate"), std::string::npos) << wrong_name.error().message;

    // unknown.lumbra.test is not in the namespace's hosts file, so resolving it fails.
    auto unknown_host = client({ "https://unknown.lumbra.test/latest.json" }).check();
    ASSERT_TRUE(unknown_host.is_error());
    EXPECT_TRUE(unknown_host.error().message.starts_with("Error resolving")) << unknown_host.error().message;

    EXPECT_EQ(outcome(client({ "https://127.0.0.2/latest.json", url("good.json") }).check()),
        "update 0.1.3 https://updates.lumbra.test/f.deb");
    // When the second endpoint gives no manifest, the remembered connection error from the first
    // is reported instead of NO_VALID_RELEASE.
    EXPECT_EQ(outcome(client({ "https://127.0.0.2/latest.json", url("missing") }).check()),
        "Could not connect to 127.0.0.2: Connection refused");
}

TEST_F(UpdateServer, TrustsTheSystemStoreAndLeavesTheEnvironmentAlone)
{
    serve_manifest("good.json", manifest("0.1.3"));
    // Pointers are compared, not texts, so the check must not set, replace or unset either
    // variable.
    auto const* file_before = std::getenv("SSL_CERT_FILE");
    auto const* dir_before = std::getenv("SSL_CERT_DIR");
    EXPECT_EQ(outcome(client({ url("good.json") }).check()), "update 0.1.3 https://updates.lumbra.test/f.deb");
    // Writing the environment while other threads read it can crash the process.
    EXPECT_EQ(std::getenv("SSL_CERT_FILE"), file_before);
    EXPECT_EQ(std::getenv("SSL_CERT_DIR"), dir_before);
}

TEST_F(UpdateServer, UpdatesStayOnHttps)
{
    serve_manifest("good.json", manifest("0.1.3"));
    // The same manifest's address over plain http, used below as a redirect target.
    auto to_http = "http://" + std::string(HOST) + path("good.json");
    route("to-http", { { "status", 302 }, { "headers", { { "Location", to_http } } } });
    route("relative", { { "status", 301 }, { "headers", { { "Location", path("good.json") } } } });
    route("loop", { { "status", 302 }, { "headers", { { "Location", path("loop") } } } });
    auto plain = manifest("0.1.3");
    plain["platforms"]["linux-x86_64-deb"]["url"] = "http://updates.lumbra.test/f.deb";
    serve_manifest("plain.json", plain);
    auto old_plain = plain;
    old_plain["version"] = "0.1.0";
    serve_manifest("old-plain.json", old_plain);

    struct Case {
        std::string endpoint;
        std::string expected;
    };
    // Plain http is refused as a redirect target and as the download url of a newer manifest. A
    // relative Location resolves against the current https origin, and a loop is cut after 10
    // redirects. An older manifest with a plain-http url gives "none", so the url is not judged
    // when no update is offered.
    for (auto const& c : std::initializer_list<Case> {
             { url("to-http"), "a atualização foi redirecionada para um endereço sem https: " + to_http },
             { url("relative"), "update 0.1.3 https://updates.lumbra.test/f.deb" },
             { url("loop"), "redirecionamentos demais (mais de 10)" },
             { url("plain.json"),
                 "o endereço de download da atualização não usa https: http://updates.lumbra.test/f.deb" },
             { url("old-plain.json"), "none" },
         }) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(outcome(client({ c.endpoint }).check()), c.expected);
    }
    // The plain-http address was never asked.
    EXPECT_EQ(requests("good.json").size(), 1u);
}

TEST_F(UpdateServer, TheManifestHasASizeLimit)
{
    auto big = manifest("0.1.3");
    // The notes alone are MAX_MANIFEST_BYTES long, so the whole JSON body is over the limit.
    big["notes"] = std::string(MAX_MANIFEST_BYTES, 'n');
    serve_manifest("big.json", big);
    // An endless chunked body never ends by itself, so the size limit is what stops the read.
    route("endless", { { "chunked", true }, { "endless", true } });
    for (auto const& name : { "big.json", "endless" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome(client({ url(name) }).check()), "o manifesto de atualização passa do limite de 1 MiB");
    }
}

TEST_F(UpdateServer, AStalledServerEndsTheCheck)
{
    serve_manifest("good.json", manifest("0.1.3"));
    auto slow = manifest("0.1.3");
    // 64-byte pieces 0.1 s apart must not trip the 2-second stall timeout, because data keeps
    // arriving.
    route("slow.json", { { "body", slow.dump() }, { "chunk_size", 64 }, { "delay", 0.1 } });
    // This route sends 10 bytes and then nothing; silent.json sends nothing at all.
    route("stalled.json", { { "body", manifest("0.1.3").dump() }, { "stall_after", 10 } });
    route("silent.json", { { "body", manifest("0.1.3").dump() }, { "stall_after", 0 } });
    auto const short_stall = std::chrono::seconds(2);
    // A slow server that keeps sending is waited for.
    EXPECT_EQ(outcome(client({ url("slow.json") }, "0.1.2", BundleKind::Deb, short_stall).check()),
        "update 0.1.3 https://updates.lumbra.test/f.deb");
    for (auto const& name : { "stalled.json", "silent.json" }) {
        SCOPED_TRACE(name);
        auto started = std::chrono::steady_clock::now();
        auto checked = client({ url(name) }, "0.1.2", BundleKind::Deb, short_stall).check();
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(checked.is_error());
        EXPECT_NE(checked.error().message.find("timed out"), std::string::npos) << checked.error().message;
        // Both stalls must end with "timed out" well within 30 seconds, not hang.
        EXPECT_LT(took, std::chrono::seconds(30));
    }
}

namespace {

// Records each chunk callback: the chunk's length and the total length the server announced, if
// any.
struct Chunks {
    std::vector<std::size_t> lengths;
    std::vector<std::optional<std::uint64_t>> announced;

    DownloadChunkCallback callback()
    {
        // Captures this, so the Chunks object must outlive the download that calls back into it.
        return [this](std::size_t length, std::optional<std::uint64_t> length_announced) {
            lengths.push_back(length);
            announced.push_back(length_announced);
        };
    }
    std::size_t total() const
    {
        std::size_t sum = 0;
        for (auto length : lengths)
            sum += length;
        return sum;
    }
};

// Builds the Update a download needs, using the first key's public key, so files served with
// serve_file verify.
Update update_for(std::string url, std::string signature, std::chrono::seconds stall_timeout = UPDATE_STALL_TIMEOUT)
{
    return Update {
        .version = "0.1.3",
        .url = std::move(url),
        .signature = std::move(signature),
        .bundle_kind = BundleKind::Deb,
        .running_file = "/usr/bin/lumbra-desktop",
        .public_key = environment->key->public_key_base64(),
        .stall_timeout = stall_timeout,
    };
}

std::string contents_of(DownloadedFile const& file) { return read_file(file.path()); }

// The entries of a directory, by name, in a line.
std::string listing(std::filesystem::path const& directory)
{
    // Sorting makes the result independent of iteration order, and an empty string means an empty
    // directory.
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (auto const& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

}

TEST_F(UpdateServer, DownloadsVerifiesAndReportsChunks)
{
    std::string contents;
    // 5000 lines of "linha <i>\n" make 53890 bytes: 10×8 + 90×9 + 900×10 + 4000×11. Served in
    // 4096-byte chunks, that takes more than one callback.
    for (int i = 0; i < 5000; ++i)
        contents += "linha " + std::to_string(i) + "\n";
    auto signature = serve_file("lumbra.deb", contents, { { "chunk_size", 4096 } });
    Chunks chunks;
    TempDir temporary;
    {
        // The inner scope ends the DownloadedFile's life before the listing check below, which
        // expects the file and its directory to be gone.
        auto downloaded
            = download_update(update_for(url("lumbra.deb"), signature), chunks.callback(), temporary.path());
        ASSERT_FALSE(downloaded.is_error()) << downloaded.error().message;
        EXPECT_EQ(contents_of(downloaded.value()), contents);
        // A private file in a private directory of its own, gone with the object.
        auto const file = std::filesystem::path(downloaded.value().path());
        // The file sits in a directory of its own inside the given temporary directory.
        EXPECT_EQ(file.parent_path().parent_path(), temporary.path());
        // 0600 on the file and 0700 on its directory.
        EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions(), std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(listing(temporary.path()), "");
    EXPECT_EQ(chunks.total(), contents.size());
    EXPECT_GT(chunks.lengths.size(), 1u);
    // Each callback reports the full length the server announced, not the bytes still to come.
    for (auto const& announced : chunks.announced)
        EXPECT_EQ(announced, contents.size());

    auto seen = requests("lumbra.deb");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["headers"]["Accept"], "application/octet-stream");
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "lumbra-desktop-updater/0.1.2");
}

TEST_F(UpdateServer, AnnouncedLengthForms)
{
    std::string const body(123, 'x');
    struct Case {
        std::string name;
        nlohmann::json answer;
        std::optional<std::uint64_t> announced;
    };
    // "+123" reads as 123. A chunked answer without a length announces nothing, and the junk "12a"
    // next to chunked is ignored. With chunked and a content_length of 100, the callbacks report
    // 100 while all 123 bytes arrive and the download succeeds.
    for (auto const& c : std::initializer_list<Case> {
             { "plain", nlohmann::json::object(), 123 },
             { "plus", { { "content_length", "+123" } }, 123 },
             { "chunked", { { "chunked", true }, { "chunk_size", 50 } }, std::nullopt },
             { "chunked-junk", { { "chunked", true }, { "content_length", "12a" } }, std::nullopt },
             { "chunked-short", { { "chunked", true }, { "chunk_size", 50 }, { "content_length", "100" } }, 100 },
         }) {
        SCOPED_TRACE(c.name);
        auto signature = serve_file(c.name, body, c.answer);
        Chunks chunks;
        auto downloaded = download_update(update_for(url(c.name), signature), chunks.callback());
        ASSERT_FALSE(downloaded.is_error()) << downloaded.error().message;
        EXPECT_EQ(contents_of(downloaded.value()), body);
        EXPECT_EQ(chunks.total(), body.size());
        // Without at least one callback, the loop below would pass without checking anything.
        ASSERT_FALSE(chunks.announced.empty());
        for (auto const& announced : chunks.announced)
            EXPECT_EQ(announced, c.announced);
    }
}

TEST_F(UpdateServer, DownloadFailures)
{
    auto signature = serve_file("lumbra.deb", "conteúdo da atualização");
    // The same file signed with the second key, so the key is the only difference.
    auto other_signature = environment->other_key->sign(environment->dir / "files" / quote_path(path("lumbra.deb")));
    // changed.deb differs from lumbra.deb by one trailing '!', and its row uses lumbra.deb's
    // signature.
    serve_file("changed.deb", "conteúdo da atualização!");
    route("gone", { { "status", 404 }, { "body", "Not here" } });
    route("empty-error", { { "status", 503 } });
    route("odd", { { "status", 599 }, { "body", "?" } });
    auto const plain_url = "http://" + std::string(HOST) + path("lumbra.deb");
    route("to-http", { { "status", 307 }, { "headers", { { "Location", plain_url } } } });
    // Only one byte is sent, but a Content-Length one over MAX_UPDATE_BYTES is refused on the
    // announcement alone.
    route("huge", { { "body", "x" }, { "content_length", std::to_string(MAX_UPDATE_BYTES + 1) } });

    struct Case {
        std::string name;
        Update update;
        std::string message;
    };
    // Status failures carry the status line inside backticks. 599 has no reason phrase, so a
    // placeholder text stands in its place.
    for (auto const& c : std::initializer_list<Case> {
             { "404", update_for(url("gone"), signature), "`Download request failed with status: 404 Not Found`" },
             { "503", update_for(url("empty-error"), signature),
                 "`Download request failed with status: 503 Service Unavailable`" },
             { "599", update_for(url("odd"), signature),
                 "`Download request failed with status: 599 <unknown status code>`" },
             { "changed bytes", update_for(url("changed.deb"), signature), "The signature verification failed" },
             { "other key", update_for(url("lumbra.deb"), other_signature),
                 "The signature was created with a different key than the one provided" },
             { "plain-http address", update_for(plain_url, signature),
                 "o endereço de download da atualização não usa https: " + plain_url },
             { "redirect to plain http", update_for(url("to-http"), signature),
                 "a atualização foi redirecionada para um endereço sem https: " + plain_url },
             { "announced beyond the limit", update_for(url("huge"), signature),
                 "o arquivo da atualização passa do limite de 1 GiB" },
         }) {
        SCOPED_TRACE(c.name);
        Chunks chunks;
        TempDir temporary;
        auto downloaded = download_update(c.update, chunks.callback(), temporary.path());
        ASSERT_TRUE(downloaded.is_error());
        EXPECT_EQ(downloaded.error().message, c.message);
        EXPECT_EQ(listing(temporary.path()), "") << "a failed download leaves no file behind";
        // Rows whose message starts with a backtick are status failures, which must end before any
        // chunk is reported.
        if (c.message.starts_with('`')) {
            EXPECT_TRUE(chunks.lengths.empty()) << "a failed status reports no chunk";
        }
    }
}

TEST_F(UpdateServer, CutAndStalledDownloadsEndWithAnErrorAndLeaveNothing)
{
    // 5000 bytes are sent under a Content-Length of 9000, so the connection closes before the
    // announced end.
    auto signature = serve_file("lumbra.deb", std::string(5000, 'c'), { { "content_length", "9000" } });
    // 100000 bytes that stop after 40000; its row uses a 2-second stall timeout.
    auto stalled = serve_file("stalled.deb", std::string(100000, 's'), { { "stall_after", 40000 } });
    struct Case {
        std::string name;
        Update update;
        std::string_view expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "cut short", update_for(url("lumbra.deb"), signature), "Connection terminated unexpectedly" },
             { "stalled", update_for(url("stalled.deb"), stalled, std::chrono::seconds(2)), "timed out" },
         }) {
        SCOPED_TRACE(c.name);
        TempDir temporary;
        auto started = std::chrono::steady_clock::now();
        // An empty callback is passed, so the download runs without progress reports.
        auto downloaded = download_update(c.update, {}, temporary.path());
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(downloaded.is_error());
        EXPECT_NE(downloaded.error().message.find(c.expected), std::string::npos) << downloaded.error().message;
        // 30 seconds bounds both cases: a cut connection and a stall must end promptly, not hang.
        EXPECT_LT(took, std::chrono::seconds(30));
        EXPECT_EQ(listing(temporary.path()), "");
    }
}

TEST_F(UpdateServer, AnEndlessDownloadStopsAtTheLimit)
{
    EXPECT_EQ(update_too_large_message(MAX_UPDATE_BYTES), "o arquivo da atualização passa do limite de 1 GiB");
    // 65536-byte chunks with no end.
    route("endless", { { "chunked", true }, { "endless", true }, { "chunk_size", 1 << 16 } });
    TempDir temporary;
    std::uint64_t received = 0;
    {
        auto update = update_for(url("endless"), "c2ln");
        // 4u << 20 is 4194304 bytes, or 64 of the 65536-byte chunks, and the message shows it as 4
        // MiB.
        update.max_update_bytes = 4u << 20;
        auto downloaded = download_update(
            update, [&](std::size_t length, auto) { received += length; }, temporary.path());
        ASSERT_TRUE(downloaded.is_error());
        EXPECT_EQ(downloaded.error().message, "o arquivo da atualização passa do limite de 4 MiB");
    }
    // Chunks past the limit are not reported, so the callbacks add up to no more than the limit.
    EXPECT_LE(received, 4u << 20);
    EXPECT_EQ(listing(temporary.path()), "");
}

TEST_F(UpdateServer, ALargeDownloadStreamsToDisk)
{
    // 100 MiB, or 104857600 bytes, of random data, served in 1 MiB chunks.
    constexpr std::size_t SIZE = 100u << 20;
    auto file = environment->dir / "files" / "large.deb";
    ASSERT_EQ(run_shell("head -c " + std::to_string(SIZE) + " /dev/urandom >" + file.string()), 0);
    route("large.deb", { { "body_file", file.string() }, { "chunk_size", 1 << 20 } });

    // Reads a "Field:" line of /proc/self/status. Its values are in kB, so the number is
    // multiplied by 1024 to give bytes, and a missing field reads as 0.
    auto status_value = [](std::string_view field) -> std::uint64_t {
        auto status = read_file("/proc/self/status");
        auto at = status.find(std::string(field) + ":");
        return at == std::string::npos ? 0 : std::stoull(status.substr(at + field.size() + 1)) * 1024;
    };
    // Prehashed (verified as it arrives) and legacy (the file read once at the end) signatures.
    for (bool legacy : { false, true }) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto signature = environment->key->sign(file, legacy);
        TempDir temporary;
        // Resets the high-water mark of the resident set to the current size.
        write_file("/proc/self/clear_refs", "5");
        // The baseline is the resident size right after the reset, so the peak below measures only
        // what the download added.
        auto baseline = status_value("VmRSS");
        Chunks chunks;
        auto downloaded = download_update(update_for(url("large.deb"), signature), chunks.callback(), temporary.path());
        auto peak = status_value("VmHWM");
        ASSERT_FALSE(downloaded.is_error()) << downloaded.error().message;
        EXPECT_EQ(downloaded.value().size(), SIZE);
        // cmp -s compares the two files byte for byte and exits with 0 when they match.
        EXPECT_EQ(run_shell("cmp -s " + file.string() + " " + downloaded.value().path()), 0);
#if !defined(__SANITIZE_ADDRESS__)
        // (The address sanitizer's own bookkeeping makes the peak meaningless.) A legacy signature maps the file
        // once to verify it.
        if (!legacy) {
            // 16 MiB is far below the 100 MiB file, so the prehashed download cannot have held the
            // whole file in memory.
            EXPECT_LT(peak - baseline, 16u << 20) << "peak " << peak << ", baseline " << baseline;
        }
#endif
        // Prints the measured peak in MiB for both forms, including the legacy form, which is not
        // asserted.
        std::cout << (legacy ? "legacy" : "prehashed")
                  << " peak above baseline: " << (peak - baseline) / double(1 << 20) << " MiB\n";
    }
}
