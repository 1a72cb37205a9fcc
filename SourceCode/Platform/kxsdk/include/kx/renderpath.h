// The host's render-path tokens: "$" tokens of output paths that the host replaces itself.
#pragma once
#include "kx/elements.h"

constexpr Int32 LIBRARY_RENDERPATH = 431000109;

// What the host's token expansion reads. Callers may extend it at its end.
struct RenderPathData {
    HostDocument* document = nullptr;
    HostRenderSettings* renderSettings = nullptr;
    const BaseContainer* settings = nullptr;
    HostTake* take = nullptr;
    Int32 frame = -1;
    HostString passName;          // "$pass" of the host's own pass output
    HostString userPassName;      // "$userpass" likewise
    Int32 passIndex = -1;
    bool separateLights = false;
    Int32 lightIndex = -1;
    bool isLightPass = false;
    HostString layerName;         // set by the host's own layer output
    bool forceMaxDigits = false;  // pad "$frame" to 6 digits instead of 4
    UInt64 reserved = 0;
};

// Tokens the host knows: "$prj" (document file name without extension, else the document's name),
// "$frame" (4 digits), "$take" (current take), "$rs" (render settings name), "$pass", "$userpass".
struct HostRenderPathLibrary {
    Int32 version;
    Int32 size;
    HostString (*expand)(const HostString& path, const RenderPathData* data);
};
