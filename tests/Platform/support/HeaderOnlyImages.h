// Image files whose headers declare a picture with no pixels behind it: a few bytes that a reader
// trusting the header would turn into a buffer of any size.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace coretest {

// An EXR of one half channel whose header declares width x height pixels, with a line-offset table
// but no pixel data: a file of a few kilobytes.
inline std::string HeaderOnlyExr(int32_t width, int32_t height, int32_t displayWidth = 0)
{
    if (!displayWidth)
        displayWidth = width;
    std::string bytes("\x76\x2f\x31\x01\x02\x00\x00\x00", 8);
    auto raw = [&](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    auto i32 = [&](int32_t v) { raw(&v, 4); };
    auto ints = [](std::initializer_list<int32_t> v) {
        std::string s;
        for (int32_t x : v)
            s.append(reinterpret_cast<const char*>(&x), 4);
        return s;
    };
    auto attr = [&](const char* name, const char* type, const std::string& value) {
        bytes += name + std::string(1, '\0') + type + std::string(1, '\0');
        i32(int32_t(value.size()));
        bytes += value;
    };
    const float one = 1.0f;
    const std::string oneBytes(reinterpret_cast<const char*>(&one), 4);
    // Channel "Y": type 1 (half), linear 0 and three reserved bytes, sampling 1 x 1.
    attr("channels", "chlist", std::string("Y\0", 2) + ints({1, 0, 1, 1}) + std::string(1, '\0'));
    attr("compression", "compression", std::string(1, '\x03'));
    attr("dataWindow", "box2i", ints({0, 0, width - 1, height - 1}));
    attr("displayWindow", "box2i", ints({0, 0, displayWidth - 1, height - 1}));
    attr("lineOrder", "lineOrder", std::string(1, '\0'));
    attr("pixelAspectRatio", "float", oneBytes);
    attr("screenWindowCenter", "v2f", std::string(8, '\0'));
    attr("screenWindowWidth", "float", oneBytes);
    bytes += '\0';
    // Sixteen lines a chunk; every entry points at one empty chunk after the table.
    const uint64_t chunks = uint64_t(height + 15) / 16, chunk = bytes.size() + chunks * 8;
    for (uint64_t i = 0; i < chunks; ++i)
        raw(&chunk, 8);
    i32(0);
    i32(4);
    i32(0);
    return bytes;
}

// A PNG whose header declares width x height RGBA pixels of 8 bits, followed by an empty image
// data chunk: under a hundred bytes.
inline std::string HeaderOnlyPng(uint32_t width, uint32_t height)
{
    auto crc = [](const std::string& bytes) {
        uint32_t c = 0xffffffffu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return c ^ 0xffffffffu;
    };
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const char* type, const std::string& data) {
        const std::string typed = type + data;
        return be32(uint32_t(data.size())) + typed + be32(crc(typed));
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5));
    png += chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    png += chunk("IEND", std::string());
    return png;
}

} // namespace coretest
