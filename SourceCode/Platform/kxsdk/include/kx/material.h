// The standard material's reflectance layers and the layer shader's layers, as the host offers
// them: reflectance layers through the material, shader layers through the layer-shader library
// (LIBRARY_LAYERSHADER); the wrappers at the end reach it.
#pragma once
#include "kx/elements.h"
#include "kx/host.h"
#include "kx/values.h"

#include <vector>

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
// The host's own parameters of the adjustment layers (types 3-9), which act on the layers below
// them, mixed in by LAYER_BLEND_STRENGTH.
enum : Int32 {
    LAYER_BRIGHTNESS = 2100,        // float, added
    LAYER_CONTRAST = 2101,          // float; 0 keeps, 1 doubles the distance from 0.5
    LAYER_HUE = 2100,               // float, turns
    LAYER_SATURATION = 2101,        // float; 0 keeps, -1 grey
    LAYER_LIGHTNESS = 2102,         // float, added
    LAYER_POSTERIZE_LEVELS = 2100,  // int, at least 2
    LAYER_COLORIZE_COLOR = 2100,    // vector: the luminance below times the colour
    LAYER_CLAMP_LOW = 2100,         // float
    LAYER_CLAMP_HIGH = 2101,        // float
    LAYER_DISTORT_STRENGTH = 2100,  // float: the layers below seen through a noise offset in UV
    LAYER_DISTORT_SCALE = 2101,     // float: cells of the noise over the UV square
    LAYER_TRANSFORM_OFFSET = 2100,  // vector (u, v, -): the layers below moved in UV
    LAYER_TRANSFORM_SCALE = 2101,   // vector (u, v, -), about the centre
    LAYER_TRANSFORM_ANGLE = 2102,   // float, radians about the centre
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

// ---------------------------------------------------------------- material plug-ins

// Host messages to materials (MaterialData::Message).
enum : Int32 {
    MSG_MATERIAL_CHANGED = 7,             // the host changed the material's data itself (paste, drop)
    MSG_MATERIAL_EDIT = 21,               // the user asks to edit the material (a double click)
    MSG_MATERIALPREVIEW_PREPARE = 1011142, // prepare the preview scene
    MSG_MATERIALPREVIEW_PARAMETER = 1011143, // data: Int32, the id of the preview parameter
    MSG_MATERIALPREVIEW_SUPPORT = 1011147, // data: MaterialPreviewSupport
    MSG_MATERIALPREVIEW_RENDER = 1011148,  // render the preview
    MSG_MATERIALPREVIEW_QUERY = 1011149,   // whether the material renders its preview itself
    MSG_RENDER_NOTIFICATION = 1001071,     // a render of a document starts or ends; data: RenderNotification
};

// The data of MSG_RENDER_NOTIFICATION, sent to the document's materials around a render.
struct RenderNotification {
    HostDocument* document = nullptr;
    bool start = false;   // the render starts (else it ended)
    bool animation = false;
    bool external = false; // a render to the picture output, not into an editor view
    HostRenderSettings* renderSettings = nullptr; // those of the render; null when not known
};

// The data of MSG_MATERIALPREVIEW_PREPARE: the host's preview scene, which the material may
// add its own objects to before the host asks it to render.
struct MaterialPreviewPrepare {
    HostDocument* document = nullptr;
};

// The data of MSG_MATERIALPREVIEW_RENDER: the preview scene, the bitmap to fill and the result the
// material writes back.
enum : Int32 {
    MATERIALPREVIEW_DONE = 0,
    MATERIALPREVIEW_NOT_FINISHED = 2, // the host asks again
    MATERIALPREVIEW_FAILED = 6,
};
struct MaterialPreviewRequest {
    HostDocument* scene = nullptr;
    HostBitmap* bitmap = nullptr;
    Int32 result = MATERIALPREVIEW_FAILED;
};

// The data of MSG_MATERIALPREVIEW_SUPPORT.
struct MaterialPreviewSupport {
    unsigned char flags[3] = {0, 0, 0};
    Int32 value = -1;
};

// The material-preview value of a material's container: the preview scene the user chose and the
// change count of the material it was last rendered for.
constexpr Int32 CUSTOMDATATYPE_MATERIALPREVIEW = 1011153;
class MaterialPreviewData final : public CustomDataValue {
public:
    Int32 GetDataType() const override { return CUSTOMDATATYPE_MATERIALPREVIEW; }
    bool Equals(const CustomDataValue& other) const override
    {
        if (other.GetDataType() != CUSTOMDATATYPE_MATERIALPREVIEW)
            return false;
        const auto& o = static_cast<const MaterialPreviewData&>(other);
        return scene == o.scene && changeCount == o.changeCount;
    }
    Int32 scene = 0;
    Int32 changeCount = 0;
};

// The host's handling of a material's preview parameter: reading answers the stored value with the
// material's change count, which tells the host's preview whether it is out of date; writing stores
// a preview value. False when the entry holds no preview value (or the value is none).
bool GetMaterialPreviewParameter(const HostMaterial* material, Int32 id, HostVariant& value, Int32 changeCount);
bool SetMaterialPreviewParameter(HostMaterial* material, Int32 id, const HostVariant& value);

// ---------------------------------------------------------------- the host's own renderer

// Light sample flags.
enum : Int32 {
    LIGHTSAMPLE_AMBIENT = 1,
    LIGHTSAMPLE_AREA = 2,
    LIGHTSAMPLE_NO_DIFFUSE = 4,  // the light has diffuse switched off
    LIGHTSAMPLE_NO_SPECULAR = 8, // the light has specular switched off
};

// One light as the host's renderer samples it for a shaded point.
struct HostLightSample {
    Vector colour;
    Vector direction; // from the point towards the light, normalised; zero when the light misses
    Int32 flags = 0;
    double diffuseExponent = 1.0;
    // What the light's exclusion list says for the shaded object.
    bool diffuseExcluded = false;
    bool specularExcluded = false;
};

// One shaded point of the host's own renderer: what the host gives (normal, view direction,
// side) and what the material fills (colour and the pass record).
class HostIllumination {
public:
    using LightCallback = void (*)(const HostLightSample& light, HostIllumination& sample, void* userData);
    virtual ~HostIllumination() = default;
    // Calls back once per light sample of the point.
    virtual void Illuminate(LightCallback callback, void* userData) = 0;
    // The host's evaluation of an area light: diffuse and specular (before the light's colour).
    virtual void AreaLight(const HostLightSample& light, double exponent, Vector& diffuse, Vector& specular) = 0;

    Vector normal;
    Vector view;        // from the point towards the viewer, normalised
    double side = 1.0;  // the orientation sign of the shaded side
    Vector colour;      // the result
    // The pass record of the sample.
    Vector passColour[2];
    double passScalar = 0.0;
    Vector passAmbient;
    std::vector<Vector> lightColours[2];
};
