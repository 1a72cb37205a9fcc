#include "exrcheck/exrcheck.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <vector>

namespace exrcheck {
namespace {

constexpr uint32_t kMultiPartFlag = 0x1000;
// Names and type names are at most 255 characters with the long-names flag, 31 without.
constexpr size_t kMaxName = 256;

// Outside text in a message: printable characters only, and not many of them.
std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (out.size() >= 64) {
            out += "...";
            break;
        }
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

// Reads a zero-ended name; false when the stream ends or the name runs past kMaxName.
bool ReadName(std::istream& in, std::string& name)
{
    name.clear();
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof())
            return false;
        if (c == 0)
            return true;
        if (name.size() + 1 >= kMaxName)
            return false;
        name += char(c);
    }
}

// The value sizes of the types whose readers take a fixed count of bytes whatever the file says.
uint32_t FixedSize(const std::string& type)
{
    static const std::map<std::string, uint32_t> sizes{
        {"box2i", 16},  {"box2f", 16},       {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
        {"double", 8},  {"envmap", 1},       {"float", 4},           {"int", 4},         {"keycode", 28},
        {"lineOrder", 1}, {"m33f", 36},      {"m33d", 72},           {"m44f", 64},       {"m44d", 128},
        {"rational", 8}, {"tiledesc", 9},    {"timecode", 8},        {"v2i", 8},         {"v2f", 8},
        {"v2d", 16},    {"v3i", 12},         {"v3f", 12},            {"v3d", 24}};
    const auto it = sizes.find(type);
    return it == sizes.end() ? 0 : it->second;
}

uint32_t Le32(const unsigned char* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Whether a value's own structure ends where its declared size does. The readers of these types
// walk the value by what it holds (a channel list to its empty name, a preview by its width and
// height, a string list by each string's length), not by the declared size: a value that runs
// past its size puts the reader out of step with the file, and a preview or string length
// becomes an allocation of its own.
bool ValueKeepsItsSize(const std::string& type, const std::string& value)
{
    const auto* b = reinterpret_cast<const unsigned char*>(value.data());
    const size_t n = value.size();
    if (type == "chlist") {
        size_t at = 0;
        for (;;) {
            const size_t end = value.find('\0', at);
            if (end == std::string::npos || end - at >= kMaxName)
                return false;
            if (end == at)
                return end + 1 == n;
            at = end + 1 + 16;
            if (at > n)
                return false;
        }
    }
    if (type == "preview") {
        if (n < 8)
            return false;
        return uint64_t(Le32(b)) * uint64_t(Le32(b + 4)) * 4 + 8 == n;
    }
    if (type == "stringvector") {
        size_t at = 0;
        while (at < n) {
            if (n - at < 4)
                return false;
            const int32_t length = int32_t(Le32(b + at));
            at += 4;
            if (length < 0 || size_t(length) > n - at)
                return false;
            at += size_t(length);
        }
        return true;
    }
    return true;
}

// What a part's header says its pixels unpack to.
struct PartSize {
    int64_t width = 0, height = 0;
    // Textures are made at the display window, however small the data window inside it.
    int64_t displayWidth = 0, displayHeight = 0;
    double bytesPerPixel = 0.0;
    // OpenEXR decodes a chunk of this many rows at once, however few the part has.
    int64_t rowsPerChunk = 1;
};

int64_t RowsPerChunk(unsigned char compression)
{
    static const int64_t rows[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return compression < sizeof(rows) / sizeof(rows[0]) ? rows[compression] : 1;
}

double ChannelBytes(const std::string& value)
{
    double bytes = 0.0;
    const auto* b = reinterpret_cast<const unsigned char*>(value.data());
    for (size_t at = 0; at < value.size();) {
        const size_t end = value.find('\0', at);
        if (end == std::string::npos || end == at || end + 17 > value.size())
            break;
        const uint32_t type = Le32(b + end + 1);
        const int32_t xs = int32_t(Le32(b + end + 9)), ys = int32_t(Le32(b + end + 13));
        bytes += (type == 1 ? 2.0 : 4.0) / (double(std::max(xs, 1)) * double(std::max(ys, 1)));
        at = end + 17;
    }
    return bytes;
}

bool Walk(std::istream& in, uint64_t size, const std::string& source, std::string& error,
          std::vector<PartSize>& sizes)
{
    error.clear();
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8))
        return true;
    if (head[0] != 0x76 || head[1] != 0x2f || head[2] != 0x31 || head[3] != 0x01)
        return true;
    const uint32_t flags = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 |
                           uint32_t(head[7]) << 24;
    const bool multiPart = (flags & kMultiPartFlag) != 0;
    const std::string file = "Cannot read '" + source + "': ";
    uint64_t pos = 8;
    for (int header = 0;; ++header) {
        int attributes = 0;
        PartSize part;
        for (;; ++attributes) {
            std::string name, type;
            if (!ReadName(in, name)) {
                error = file + "header " + std::to_string(header) + " ends inside an attribute name";
                return false;
            }
            pos += name.size() + 1;
            if (name.empty())
                break;
            if (!ReadName(in, type)) {
                error = file + "the type of header attribute \"" + Printable(name) + "\" is cut short";
                return false;
            }
            pos += type.size() + 1;
            unsigned char b[4];
            if (!in.read(reinterpret_cast<char*>(b), 4)) {
                error = file + "the size of header attribute \"" + Printable(name) + "\" is cut short";
                return false;
            }
            pos += 4;
            const int32_t declared =
                int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
            const uint64_t left = size > pos ? size - pos : 0;
            if (declared < 0 || uint64_t(declared) > left) {
                error = file + "header attribute \"" + Printable(name) + "\" (" + Printable(type) + ") declares " +
                        std::to_string(declared) + " bytes, more than the " + std::to_string(left) +
                        " bytes left in the file";
                return false;
            }
            const uint32_t fixed = FixedSize(type);
            if (fixed != 0 && uint32_t(declared) != fixed) {
                error = file + "header attribute \"" + Printable(name) + "\" (" + type + ") declares " +
                        std::to_string(declared) + " bytes where its type holds " + std::to_string(fixed);
                return false;
            }
            if (type == "chlist" || type == "preview" || type == "stringvector") {
                std::string value(size_t(declared), '\0');
                if (!in.read(value.data(), declared) || !ValueKeepsItsSize(type, value)) {
                    error = file + "header attribute \"" + Printable(name) + "\" (" + type +
                            ") does not end where its declared " + std::to_string(declared) + " bytes do";
                    return false;
                }
                if (name == "channels")
                    part.bytesPerPixel = ChannelBytes(value);
            } else if (((name == "dataWindow" || name == "displayWindow") && type == "box2i") ||
                       (name == "compression" && type == "compression")) {
                unsigned char v[16] = {};
                if (!in.read(reinterpret_cast<char*>(v), declared))
                    return true; // OpenEXR's reader names a file cut short
                if (type == "compression") {
                    part.rowsPerChunk = RowsPerChunk(v[0]);
                } else {
                    const int64_t w = int64_t(int32_t(Le32(v + 8))) - int32_t(Le32(v)) + 1;
                    const int64_t h = int64_t(int32_t(Le32(v + 12))) - int32_t(Le32(v + 4)) + 1;
                    (name == "dataWindow" ? part.width : part.displayWidth) = w;
                    (name == "dataWindow" ? part.height : part.displayHeight) = h;
                }
            } else {
                in.seekg(std::streamoff(declared), std::ios::cur);
            }
            pos += uint64_t(declared);
        }
        if (attributes > 0)
            sizes.push_back(part);
        // A single-part file has one header; a multi-part file's list ends with an empty one.
        if (!multiPart || attributes == 0)
            return true;
    }
}

// A file that does not open is left to its reader, which names the failure itself.
bool Open(const std::string& path, std::ifstream& in, uint64_t& size)
{
    std::error_code ec;
    size = std::filesystem::file_size(path, ec);
    if (ec)
        return false;
    in.open(path, std::ios::binary);
    return bool(in);
}

} // namespace

bool PixelsFitFile(const std::string& path, std::string& error, Windows windows)
{
    error.clear();
    std::ifstream in;
    uint64_t size = 0;
    if (!Open(path, in, size))
        return true;
    std::vector<PartSize> parts;
    if (!Walk(in, size, path, error, parts))
        return false;
    const uint64_t budget = UnpackBudget(size);
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartSize& p = parts[i];
        if (p.width <= 0 || p.height <= 0)
            continue; // OpenEXR's reader refuses an empty window itself
        const double data = double(p.width) * double(std::max(p.height, p.rowsPerChunk));
        const double display = windows == Windows::Data ? 0.0
                                                        : double(std::max<int64_t>(p.displayWidth, 0)) *
                                                              double(std::max<int64_t>(p.displayHeight, 0));
        const bool byDisplay = display > data;
        const double bytes = std::max(data, display) * p.bytesPerPixel;
        if (bytes > double(budget)) {
            error = "Cannot read '" + path + "': part " + std::to_string(i) + "'s " +
                    std::to_string(byDisplay ? p.displayWidth : p.width) + " x " +
                    std::to_string(byDisplay ? p.displayHeight : p.height) +
                    (byDisplay ? " display window" : " pixels") + " unpack to " +
                    std::to_string(uint64_t(bytes / double(1 << 20))) + " MB, more than a file of " +
                    std::to_string(size) + " bytes may hold";
            return false;
        }
    }
    return true;
}

bool UnpackFitsFile(const std::string& path, int64_t width, int64_t height, uint64_t unpackedBytes,
                    std::string& error)
{
    error.clear();
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || unpackedBytes <= UnpackBudget(size))
        return true; // a file that does not open is left to its reader
    error = "Cannot read '" + path + "': " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels unpack to " + std::to_string(unpackedBytes >> 20) + " MB, more than a file of " +
            std::to_string(size) + " bytes may hold";
    return false;
}

} // namespace exrcheck
