// The files of a render's multipass path: one multi-layer file, or one file per saved layer named
// by its pass.
#pragma once
#include <kx/bitmap.h>
#include <kx/values.h>

#include <string>
#include <vector>

namespace kxhost {

// Render data of the multipass output.
enum : Int32 {
    RENDERSETTING_MULTIPASS_SAVE = 5200,      // bool: the passes are saved to the multipass path
    RENDERSETTING_MULTIPASS_ONEFILE = 5201,   // bool: all passes in one multi-layer file
    RENDERSETTING_MULTIPASS_FORMAT = 5203,    // int: IMAGEFORMAT_* of the pass files
    RENDERSETTING_MULTIPASS_PATH = 5206,      // path of the pass files
    RENDERSETTING_MULTIPASS_LAYERNAMES = 9201 // bool: files are named by their layers' names
};

struct PassFile {
    HostBitmap* bitmap = nullptr; // a layer, or the whole picture for the multi-layer file
    std::string suffix;           // appended to the multipass path as "_" + suffix; empty: none
    Int32 flags = 0;              // SAVEBIT_* beside the alpha the render settings ask for
};

// The pass name of a host channel type; the indexed types append "_" + index unless it is -1.
std::string HostPassName(Int32 type, Int32 index);

// The files to write for the multipass path; tokens: the path holds "$pass" or "$userpass", so
// the colour layer's file takes no suffix.
std::vector<PassFile> MultipassFiles(HostBitmap& picture, const BaseContainer& settings, bool tokens);

} // namespace kxhost
