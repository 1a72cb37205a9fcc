// A walk over an EXR file's header attributes before OpenEXR reads them. OpenEXR allocates the
// size an attribute declares before it reads the value, so a file of a few bytes can make it ask
// for gigabytes; every size here is checked against the bytes the file has left, and every value
// whose reader walks it by its own content (a channel list, a preview, a string list, the
// fixed-size types) must end where its declared size does, so that the walk and OpenEXR's reader
// stay in step.
#pragma once

#include <cstdint>
#include <string>

namespace exrcheck {

// Compression turns a few kilobytes of zeros into a picture of any size: what a file unpacks to is
// bounded by what it holds. Any file may unpack to 64 MB; a larger one to its own bytes times 1024.
constexpr uint64_t UnpackBudget(uint64_t fileBytes)
{
    const uint64_t floor = uint64_t(64) << 20;
    return fileBytes > floor / 1024 ? fileBytes * 1024 : floor;
}

// Which windows of a part PixelsFitFile budgets: a reader that holds only the data window asks
// for Data, so that a small crop of a large frame still reads.
enum class Windows { DataAndDisplay, Data };

// True when the file is not an EXR file (or does not open: its reader says why), or when every
// attribute of every header fits in the file and every part's data window and channels unpack
// within UnpackBudget of the file's size (OpenEXR allocates a whole chunk of rows when it opens
// the file, before any pixel is read), and with DataAndDisplay so does its display window (a
// texture is made at that size).
// False with a message naming the file and the part otherwise.
bool PixelsFitFile(const std::string& path, std::string& error, Windows windows = Windows::DataAndDisplay);

// Any format's header can declare a picture its file cannot hold: true when width x height
// pixels of unpackedBytes fit UnpackBudget of the file's size, else false with a message
// naming the file.
bool UnpackFitsFile(const std::string& path, int64_t width, int64_t height, uint64_t unpackedBytes,
                    std::string& error);

} // namespace exrcheck
