// The image files of a network frame's multipass bitmap: one entry per file to write, each pass
// named by its layer, written after the frame is post-processed.
#pragma once
#include "base/RenderPath.h"

#include <kx/bitmap.h>
#include <kx/host.h>

#include <vector>

// Render data of the saved files.
enum : Int32 {
    RD_SAVE_FORMAT = 5033,
    RD_SAVE_PATH = 5041,
    RD_SAVE_OPTION_B = 5039,
    RD_SAVE_ALPHA = 5075,
    RD_SAVE_MAIN = 5076,
    RD_SAVE_DEPTH = 5077,
    RD_MULTIPASS_SAVE = 5200,
    RD_MULTIPASS_ONE_FILE = 5201,
    RD_MULTIPASS_FORMAT = 5203,
    RD_MULTIPASS_SAVER_SETTINGS = 5204,
    RD_MULTIPASS_PATH = 5206,
    RD_MULTIPASS_DEPTH = 5207,
    RD_SAVER_SETTINGS = 5702,
    RD_MULTIPASS_LAYER_NAMES = 9201,
};

// Host channel types of multipass layers that the naming treats apart.
enum : Int32 {
    HOSTPASS_RGBA = 1,
    HOSTPASS_OBJECT = 110,
    HOSTPASS_POST = 111,
    HOSTPASS_POSTMUL = 112,
    HOSTPASS_BLEND = 1000,
    HOSTPASS_LIGHTS_BLEND = 1001,
    HOSTPASS_1005 = 1005,
    HOSTPASS_1007 = 1007,
    HOSTPASS_POSITION = 1027751,
    HOSTPASS_NORMAL = 1028399,
};

struct DeferredImageSave {
    HostBitmap* bitmap = nullptr;
    HostString path;
    Int32 format = 0;
    Int32 bitDepth = 0;
    Int32 saveFlags = 0;
    uint8_t option1 = 0;
    uint8_t option2 = 0;
    uint8_t alpha = 0;
    HostColorProfile profile;
    bool hasProfile = false;
    BaseContainer saverSettings;
    bool pending = true; // false: an existing file stays untouched
};

// The pass name of a host channel type; the indexed types get "_" + index unless it is -1.
HostString HostMultipassChannelName(Int32 type, Int32 index);

// The files of the bitmap from the render data: the multipass file or one file per saved layer,
// then the main image; paths expanded, completed with the format's extension, and existing files
// kept unless the user lets them be overwritten. False when the build must stop: a missing layer,
// a format without extension, or the user cancelled.
bool BuildDeferredImageSaves(std::vector<DeferredImageSave>& list, HostBitmap* bitmap, const BaseContainer& renderData,
                             const HostString& documentPath, const RenderPathContext& context);
