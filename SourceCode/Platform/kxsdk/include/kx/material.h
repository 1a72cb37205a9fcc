// The standard material's reflectance layers and the layer shader's layers, as the host offers
// them: reflectance layers through the material, shader layers through the layer-shader library
// (LIBRARY_LAYERSHADER); the wrappers at the end reach it.
#pragma once
#include "kx/elements.h"
#include "kx/host.h"
#include "kx/values.h"

// Shader and tag types the material translation tells apart.
enum : Int32 {
    Xvertexmap = 1011137,
    Xkinetracolor = 1018767,
    Xnoise = 1011116,
    Xcheckerboard = 5800,
    Xfresnel = 1011103,
    Xlayer = 1011123,
};

// One reflectance layer of a standard material. Its parameters are parameters of the material
// at ReflectionLayerBase(id) + offset.
enum : Int32 {
    REFLECTION_FLAG_ACTIVE = 2,
    REFLECTION_FLAG_TRANS = 8, // the material's transparency layer
};
struct ReflectionLayer {
    Int32 id = 0;
    Int32 flags = 0;
    HostString name;
};
// 64 bits: the ids of a large layer id do not fit a parameter id.
inline Int64 ReflectionLayerBase(Int32 id) { return (Int64(id) + 1024) * 512; }

// Layers of a layer shader (Xlayer).
struct HostShaderLayer; // host-owned; lives as long as its shader
enum : Int32 {
    SHADERLAYER_FOLDER = 1,
    SHADERLAYER_SHADER = 2,
    // Image adjustments and effects; none of them is rebuilt from core nodes.
    SHADERLAYER_BRIGHTNESS_CONTRAST = 3,
    SHADERLAYER_HSL = 4,
    SHADERLAYER_POSTERIZE = 5,
    SHADERLAYER_COLORIZE = 6,
    SHADERLAYER_CLAMP = 7,
    SHADERLAYER_DISTORTER = 8,
    SHADERLAYER_TRANSFORM = 9,
};
enum : Int32 {
    LAYER_ENABLED = 1000,        // bool
    LAYER_BLEND_FLAGS = 1002,    // int
    LAYER_BLEND_MODE = 2000,     // int
    LAYER_BLEND_STRENGTH = 2001, // float
    LAYER_SHADER = 2002,         // link to a child shader of the layer shader
    LAYER_FOLDER_CHILDREN = 2003 // a folder's first child layer; read with firstChild
};

constexpr Int32 LIBRARY_LAYERSHADER = 450000055;

struct HostLayerShaderLibrary {
    Int32 version;
    Int32 size;
    // Null for a shader that is not a layer shader or has no layers.
    HostShaderLayer* (*firstLayer)(const HostShader* shader);
    HostShaderLayer* (*nextLayer)(const HostShaderLayer* layer);
    Int32 (*layerType)(const HostShaderLayer* layer);
    // False when the layer does not hold the parameter (2003 is read with firstChild).
    bool (*layerParameter)(const HostShaderLayer* layer, Int32 id, HostVariant& out);
    // The layer a folder's parameter 2003 links; null for an empty folder or another type.
    HostShaderLayer* (*firstChild)(const HostShaderLayer* folder);
};

namespace kx {

inline const HostLayerShaderLibrary* LayerShaderLibrary()
{
    HostServices* h = Host();
    return h ? static_cast<const HostLayerShaderLibrary*>(
                   h->LookupLibrary(LIBRARY_LAYERSHADER, sizeof(HostLayerShaderLibrary)))
             : nullptr;
}

} // namespace kx

inline HostShaderLayer* GetFirstShaderLayer(const HostShader* shader)
{
    const HostLayerShaderLibrary* lib = kx::LayerShaderLibrary();
    return lib && shader ? lib->firstLayer(shader) : nullptr;
}
inline HostShaderLayer* GetNextShaderLayer(const HostShaderLayer* layer)
{
    const HostLayerShaderLibrary* lib = kx::LayerShaderLibrary();
    return lib && layer ? lib->nextLayer(layer) : nullptr;
}
inline Int32 GetShaderLayerType(const HostShaderLayer* layer)
{
    const HostLayerShaderLibrary* lib = kx::LayerShaderLibrary();
    return lib && layer ? lib->layerType(layer) : 0;
}
inline bool GetShaderLayerParameter(const HostShaderLayer* layer, Int32 id, HostVariant& out)
{
    const HostLayerShaderLibrary* lib = kx::LayerShaderLibrary();
    return lib && layer && lib->layerParameter(layer, id, out);
}
inline HostShaderLayer* GetShaderLayerFirstChild(const HostShaderLayer* folder)
{
    const HostLayerShaderLibrary* lib = kx::LayerShaderLibrary();
    return lib && folder ? lib->firstChild(folder) : nullptr;
}
