// The host's Substance library (LIBRARY_SUBSTANCE): the Substance assets of a document, in one
// list per document, their outputs and channels, and the Substance shaders that show one channel
// of an asset. A Substance shader answers message MSG_SUBSTANCE_GETBITMAP with its channel's image.
#pragma once
#include "kx/array.h"
#include "kx/elements.h"
#include "kx/host.h"

constexpr Int32 LIBRARY_SUBSTANCE = 1034607;

// Host types.
enum : Int32 {
    TYPE_SUBSTANCE_ASSET = 1032106,
    TYPE_SUBSTANCE_SHADER = 1032171, // a shader
};

// Parameters of an asset.
enum : Int32 {
    SUBSTANCEASSET_FILE = 1001,     // path: the asset's file
    SUBSTANCEASSET_WIDTH = 1002,    // int: the size its channels render at (64)
    SUBSTANCEASSET_HEIGHT = 1003,   // int (64)
    SUBSTANCEASSET_REGENERATE = 1004, // bool (true): its images are made anew when it changes; off,
                                      // an image once made stands
};

// Parameters of a Substance shader.
enum : Int32 {
    SUBSTANCESHADER_ASSET = 1000,   // link: the asset
    SUBSTANCESHADER_CHANNEL = 1001, // int: the id of the asset's channel it shows
};

// Message to a Substance shader: the host puts a new 24-bit bitmap of the shader's channel into
// the record (the receiver frees it), or leaves it null when the asset cannot render (no asset,
// no such channel, or the asset's file is missing).
constexpr Int32 MSG_SUBSTANCE_GETBITMAP = 1035319;
struct SubstanceBitmapRequest {
    HostBitmap* bitmap = nullptr;
};

struct HostSubstanceChannel {
    Int32 id = 0;
    Int32 kind = 0;
    HostString name;
};

struct HostSubstanceLibrary {
    Int32 version;
    Int32 size;
    // The document's first asset; the others follow through GetNext.
    HostElement* (*firstAsset)(HostDocument* doc);
    // Puts an asset that is in no list into the document's list behind pred (at the head when
    // pred is null); the document owns it then. False for anything else.
    bool (*insertAsset)(HostDocument* doc, HostElement* asset, HostElement* pred);
    // Appends the document's selected assets, in list order.
    void (*getSelectedAssets)(HostDocument* doc, HostPointerArray& out);
    // Outputs of an asset (0 for elements that are no asset) and their names.
    Int32 (*outputCount)(const HostElement* asset);
    HostString (*outputName)(const HostElement* asset, Int32 output);
    // Channels of an output; false for an index out of range.
    Int32 (*channelCount)(const HostElement* asset, Int32 output);
    bool (*getChannel)(const HostElement* asset, Int32 output, Int32 channel, HostSubstanceChannel& out);
    // A new Substance shader linked to the asset (in no list, owned by the caller), or null.
    HostShader* (*createShader)(HostElement* asset);
    // The asset a link names in any open document (a shader copied out of the asset's document
    // still names it), or null.
    HostElement* (*resolveAsset)(const HostLink& link);
};

namespace kx {

inline const HostSubstanceLibrary* SubstanceLibrary()
{
    HostServices* h = Host();
    return h ? static_cast<const HostSubstanceLibrary*>(
                   h->LookupLibrary(LIBRARY_SUBSTANCE, sizeof(HostSubstanceLibrary)))
             : nullptr;
}

} // namespace kx
