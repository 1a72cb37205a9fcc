#include "exrcheck/exrcheck.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>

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

bool Walk(std::istream& in, uint64_t size, const std::string& source, std::string& error)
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
            in.seekg(std::streamoff(declared), std::ios::cur);
            pos += uint64_t(declared);
        }
        // A single-part file has one header; a multi-part file's list ends with an empty one.
        if (!multiPart || attributes == 0)
            return true;
    }
}

} // namespace

bool HeaderFitsFile(const std::string& path, std::string& error)
{
    error.clear();
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return true;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true;
    return Walk(in, size, path, error);
}

} // namespace exrcheck
