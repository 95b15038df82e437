// Archive unpacking: whatever the downloaded bytes hold (names with "..", absolute names, links, devices), the
// update writes nothing but the running file, and a refused update leaves that file as it was.
//
// The update installs through its public entry, so this target stays one call away from however the installer
// takes its input.
#include "fuzz_check.h"
#include "updater/install.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace fs = std::filesystem;

static fs::path make_folder()
{
    std::string pattern = (fs::temp_directory_path() / "lumbra-fuzz-archive-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    FUZZ_CHECK(made != nullptr);
    return fs::path(made);
}

static fs::path const& root()
{
    static fs::path const path = make_folder();
    return path;
}

// The downloaded file lives apart from the folder that is checked for strays.
static fs::path const& download()
{
    static fs::path const path = make_folder() / "update.bin";
    return path;
}

static std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // Work under a subfolder: an entry that escaped would land beside it, in the root.
    auto const work = root() / "work";
    auto const running = work / "app.AppImage";
    auto const temporary = work / "tmp";
    fs::create_directories(temporary);
    std::ofstream(running, std::ios::binary) << "old";
    fs::permissions(running, fs::perms::owner_all);

    std::ofstream(download(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));

    lumbra::updater::InstallRequest request;
    request.bundle_kind = lumbra::updater::BundleKind::AppImage;
    request.running_file = running.string();
    request.file = download().string();
    request.environment.tmpdir = temporary.string();
    auto installed = lumbra::updater::install_update(request);

    std::set<fs::path> found;
    for (auto const& entry : fs::recursive_directory_iterator(root()))
        found.insert(entry.path());
    FUZZ_CHECK((found == std::set<fs::path> { work, running, temporary }));
    FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(running)));
    if (installed.is_error())
        FUZZ_CHECK(read_file(running) == "old");
    fs::remove(running);
    return 0;
}
