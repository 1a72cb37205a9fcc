// The host's colour services: its built-in profiles as handles and its colour transformation of
// single colours. The host offers them through its colour library (LIBRARY_COLOR).
#pragma once
#include "kx/bitmap.h"
#include "kx/host.h"

constexpr Int32 LIBRARY_COLOR = 1000710;

class HostDocument;

// Kinds of the host's colour transformation.
enum : Int32 {
    COLORTRANSFORM_LINEAR_TO_SRGB = 0,
    COLORTRANSFORM_SRGB_TO_LINEAR = 1,
    // What node spaces apply to the colour defaults of their node descriptions.
    COLORTRANSFORM_NODE_DEFAULT = 2,
};

struct HostColorLibrary {
    Int32 version;
    Int32 size;
    // Host-owned profiles that live as long as the host.
    const HostColorProfile* (*linearProfile)();
    const HostColorProfile* (*srgbProfile)();
    Vector (*transformColor)(const Vector& color, Int32 kind);
    // The profile the document's views show pictures in: the document's own view profile
    // (DOCUMENT_VIEW_COLOR_PROFILE) when it has one, else the host's view preference. False
    // without a document.
    bool (*viewProfile)(const HostDocument* document, HostColorProfile& profile);
};

namespace kx {

inline const HostColorLibrary* ColorLibrary()
{
    HostServices* h = Host();
    return h ? static_cast<const HostColorLibrary*>(h->LookupLibrary(LIBRARY_COLOR, sizeof(HostColorLibrary)))
             : nullptr;
}

// Null without a host.
inline const HostColorProfile* GetLinearColorProfile()
{
    const HostColorLibrary* lib = ColorLibrary();
    return lib ? lib->linearProfile() : nullptr;
}

inline const HostColorProfile* GetSRGBColorProfile()
{
    const HostColorLibrary* lib = ColorLibrary();
    return lib ? lib->srgbProfile() : nullptr;
}

// The colour unchanged without a host or for an unknown kind.
inline Vector TransformColor(const Vector& color, Int32 kind)
{
    const HostColorLibrary* lib = ColorLibrary();
    return lib ? lib->transformColor(color, kind) : color;
}

// False without a host or a document.
inline bool GetViewColorProfile(const HostDocument* document, HostColorProfile& profile)
{
    const HostColorLibrary* lib = ColorLibrary();
    return lib && lib->viewProfile && lib->viewProfile(document, profile);
}

} // namespace kx
