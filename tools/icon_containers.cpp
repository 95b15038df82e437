// Build-time tool: packs square PNG images into a Windows icon (.ico) or an Apple icon (.icns).
// Both formats store each size as a complete PNG stream, so the images are copied byte for byte.
//
// Usage: icon_containers ico|icns OUTPUT PNG...

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Image {
    std::string path;
    std::string bytes;
    std::uint32_t size { 0 };
};

constexpr std::string_view PNG_SIGNATURE { "\x89PNG\r\n\x1a\n", 8 };

std::uint32_t read_be32(std::string const& bytes, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

void put_le16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put_le32(std::string& out, std::uint32_t value)
{
    put_le16(out, value & 0xffff);
    put_le16(out, value >> 16);
}

void put_be32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Reads a PNG and its side length from the IHDR chunk; false (with a message) when the file is not a square PNG.
bool load_png(char const* path, Image& image)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "icon_containers: cannot read %s\n", path);
        return false;
    }
    image.path = path;
    image.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (image.bytes.size() < 33 || std::string_view(image.bytes).substr(0, 8) != PNG_SIGNATURE
        || std::string_view(image.bytes).substr(12, 4) != "IHDR") {
        std::fprintf(stderr, "icon_containers: %s is not a PNG image\n", path);
        return false;
    }
    auto width = read_be32(image.bytes, 16);
    auto height = read_be32(image.bytes, 20);
    if (width != height || width == 0) {
        std::fprintf(stderr, "icon_containers: %s is %ux%u, not square\n", path, width, height);
        return false;
    }
    image.size = width;
    return true;
}

// ICONDIR, one ICONDIRENTRY per image, then the PNG streams. A side of 256 is written as 0.
bool build_ico(std::vector<Image> const& images, std::string& out)
{
    put_le16(out, 0);
    put_le16(out, 1);
    put_le16(out, static_cast<std::uint32_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (auto const& image : images) {
        if (image.size > 256) {
            std::fprintf(
                stderr, "icon_containers: %s is larger than 256 pixels, too large for an .ico\n", image.path.c_str());
            return false;
        }
        out.push_back(static_cast<char>(image.size == 256 ? 0 : image.size));
        out.push_back(static_cast<char>(image.size == 256 ? 0 : image.size));
        out.push_back(0);
        out.push_back(0);
        put_le16(out, 1);
        put_le16(out, 32);
        put_le32(out, static_cast<std::uint32_t>(image.bytes.size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(image.bytes.size());
    }
    for (auto const& image : images)
        out += image.bytes;
    return true;
}

// The element types that hold a PNG stream, by side length.
char const* icns_type(std::uint32_t size)
{
    switch (size) {
    case 16:
        return "icp4";
    case 32:
        return "icp5";
    case 64:
        return "icp6";
    case 128:
        return "ic07";
    case 256:
        return "ic08";
    case 512:
        return "ic09";
    case 1024:
        return "ic10";
    default:
        return nullptr;
    }
}

// "icns", the file length, then one (type, length including its 8-byte header, PNG) element per image.
bool build_icns(std::vector<Image> const& images, std::string& out)
{
    std::string body;
    for (auto const& image : images) {
        auto type = icns_type(image.size);
        if (!type) {
            std::fprintf(
                stderr, "icon_containers: %s is %u pixels, a size .icns cannot hold\n", image.path.c_str(), image.size);
            return false;
        }
        body += type;
        put_be32(body, 8 + static_cast<std::uint32_t>(image.bytes.size()));
        body += image.bytes;
    }
    out = "icns";
    put_be32(out, 8 + static_cast<std::uint32_t>(body.size()));
    out += body;
    return true;
}

}

int main(int argc, char** argv)
{
    if (argc < 4 || (std::string_view(argv[1]) != "ico" && std::string_view(argv[1]) != "icns")) {
        std::fprintf(stderr, "usage: icon_containers ico|icns OUTPUT PNG...\n");
        return 2;
    }
    std::vector<Image> images(static_cast<size_t>(argc - 3));
    for (int i = 3; i < argc; ++i) {
        if (!load_png(argv[i], images[static_cast<size_t>(i - 3)]))
            return 1;
    }
    std::string out;
    bool built = std::string_view(argv[1]) == "ico" ? build_ico(images, out) : build_icns(images, out);
    if (!built)
        return 1;
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    file.close();
    if (!file) {
        std::fprintf(stderr, "icon_containers: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
