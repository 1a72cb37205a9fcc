// Opening an outside image with OpenImageIO to read it whole: its header is checked against the
// file's size before any pixel buffer is made from what it declares.
#pragma once

#include "exrcheck/exrcheck.h"

#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>

namespace exrcheck {

// Null with a message naming the file when it does not open or declares more than it may hold.
inline std::unique_ptr<OIIO::ImageInput> OpenWithinBudget(const std::string& path, std::string& error)
{
    if (!PixelsFitFile(path, error, Windows::Data))
        return nullptr;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        error = "Cannot read '" + path + "': " + OIIO::geterror();
        return nullptr;
    }
    const OIIO::ImageSpec& spec = in->spec();
    if (!UnpackFitsFile(path, spec.width, spec.height, uint64_t(spec.image_bytes(true)), error))
        return nullptr;
    return in;
}

} // namespace exrcheck
