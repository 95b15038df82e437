/*
 * Helpers shared by the updater tests: a temporary directory that removes itself, a shell runner
 * bounded by the timeout command, whole-file reads and writes, and a minisign key pair made and
 * used through the real minisign program. MinisignKey runs minisign for both key generation and
 * signing. It hands results back as Base64 of the files minisign wrote, which is the form
 * verify_minisign takes.
 */
#include "test_support.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace lumbra::updater::test_support {

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory. On failure m_path
    // stays empty, and the destructor then removes nothing.
    auto pattern = (std::filesystem::temp_directory_path() / "lumbra-updater-test-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data()))
        m_path = made;
}

TempDir::~TempDir()
{
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

int run_shell(std::string const& command, int timeout_seconds)
{
    auto limit = std::to_string(timeout_seconds);
    // timeout sends TERM when the limit runs out and, with -k 5, KILL five seconds later if the
    // command is still running.
    std::vector<char const*> argv { "timeout", "-k", "5", limit.c_str(), "sh", "-c", command.c_str(), nullptr };
    pid_t pid = 0;
    // posix_spawnp looks timeout up on PATH and gives the child this process's environment.
    if (::posix_spawnp(&pid, "timeout", nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
        return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure reports -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal counts as not run, so the result is -1.
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(std::filesystem::path const& path, std::string_view contents)
{
    // trunc drops any earlier contents of the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

MinisignKey::MinisignKey(std::filesystem::path directory)
    : m_directory(std::move(directory))
{
    // All output is discarded and stdin comes from /dev/null, so minisign cannot stop to wait for
    // input. Success is judged by the exit status alone.
    auto command = "minisign -G -W -p " + (m_directory / "key.pub").string() + " -s "
        + (m_directory / "key.sec").string() + " >/dev/null 2>&1 </dev/null";
    m_ok = run_shell(command) == 0;
}

std::string MinisignKey::public_key_base64() const { return encode_base64(read_file(m_directory / "key.pub")); }

std::string MinisignKey::sign(std::filesystem::path const& file, bool legacy) const
{
    // minisign writes the signature next to the signed file with ".minisig" added to the name, and
    // it is read back from there.
    auto signature = file.string() + ".minisig";
    auto command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (m_directory / "key.sec").string()
        + " -x " + signature + " -m " + file.string() + " >/dev/null 2>&1 </dev/null";
    // An empty string marks a failed signing run.
    if (run_shell(command) != 0)
        return {};
    return encode_base64(read_file(signature));
}

std::vector<std::uint8_t> to_bytes(std::string_view text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}
