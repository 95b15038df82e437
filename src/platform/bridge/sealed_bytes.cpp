/*
 * Checks and builds the sealed memory files that carry a call's decoded bulk bytes. adopt takes a
 * file from the web process only when all four seals are set and it is a regular file, and records
 * its size without reading it. SealedBase64Writer builds such a file: the first add creates the
 * memory file, each add decodes one piece into a scratch buffer and appends it, and finish seals
 * the file once a piece marked last has come. Any failure clears the writer, so the next add
 * starts a new file.
 */
#include "platform/bridge/sealed_bytes.h"
#include "platform/values/base64.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

static constexpr int SEALS = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

static Error system_error(char const* what) { return Error { std::string(what) + ": " + std::strerror(errno) }; }

Result<SealedFile> SealedFile::adopt(UniqueFd file)
{
    int const seals = ::fcntl(file.get(), F_GET_SEALS);
    // A negative result means the file cannot report seals at all. Extra seals are accepted; only
    // the four listed ones must all be present.
    if (seals < 0 || (seals & SEALS) != SEALS)
        return Error { "the bytes did not come in a sealed memory file" };
    struct stat status { };
    if (::fstat(file.get(), &status) != 0)
        return system_error("fstat");
    // The negative-size check keeps the cast to an unsigned size below meaningful.
    if (!S_ISREG(status.st_mode) || status.st_size < 0)
        return Error { "the bytes did not come in a sealed memory file" };
    return SealedFile { std::move(file), static_cast<std::uint64_t>(status.st_size) };
}

static Result<void> write_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped
        // until every byte is in the file.
        auto const written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return system_error("write");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

Result<void> SealedBase64Writer::add(std::string_view piece, bool last)
{
    // Every refusal drops the partial file and the scratch buffer, so a refused text leaves
    // nothing behind.
    auto refuse = [this](Error error) -> Result<void> {
        clear();
        return error;
    };
    if (m_complete)
        return refuse(Error { "the text went on after its last piece" });
    if (!m_file.valid()) {
        m_file = UniqueFd(::memfd_create("bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!m_file.valid())
            return refuse(system_error("memfd_create"));
    }
    if (piece.size() % 4 != 0)
        return refuse(Error { "a piece of the text holds a part of a group" });
    // Each group of 4 characters gives at most 3 bytes: 8 characters need 6 bytes. Padding gives
    // fewer, and the decoder returns how many it wrote.
    m_scratch.resize(piece.size() / 4 * 3);
    auto written = decode_base64_to(piece, reinterpret_cast<unsigned char*>(m_scratch.data()));
    if (written.is_error())
        return refuse(written.release_error());
    // Padding may only end the whole text.
    if (!last && written.value() != m_scratch.size())
        return refuse(Error { "a piece of the text before its last is padded" });
    if (auto sent = write_all(m_file.get(), m_scratch.data(), written.value()); sent.is_error())
        return refuse(sent.release_error());
    // After the last piece, any further add is refused at the completion check.
    m_complete = last;
    return {};
}

Result<UniqueFd> SealedBase64Writer::finish()
{
    // The state is read before clear, so the writer is empty afterwards whether sealing succeeds
    // or not.
    bool const complete = m_complete;
    auto file = std::move(m_file);
    clear();
    if (!complete || !file.valid())
        return Error { "the text is not complete" };
    if (::fcntl(file.get(), F_ADD_SEALS, SEALS) != 0)
        return system_error("fcntl");
    return file;
}

void SealedBase64Writer::clear()
{
    m_file.reset();
    // Assigning a fresh string gives back the scratch buffer's memory, which a plain clear would
    // keep.
    m_scratch = std::string();
    m_complete = false;
}

}
