// Shading networks compiled once per render: for every material the traced primitives show, its
// surface node and what is linked into it become a flat program of resolved values, links by
// position, textures as texture-system handles and attributes as per-mesh channel indices, so
// that a sample reads no node, name or lock. Changes to nodes show in the next render.
//   Classes: "Material", "Architectural" and "MaterialBlender" give layered surfaces (bsdf.h);
//   "LWColorConstant", "LWUserDataColor", "TextureSampler" and "AmbientOcclusion" give colours
//   (a colour as a surface is an emission). A linked node of another class is read once as a
//   constant (its "color" or "default"), with a warning.
//   "TextureSampler": "tex0" (an image or a tile set) through OpenImageIO's texture system, at
//   the UV of the channel that "tspace_id" names (else the mesh's first texture coordinates),
//   times "color_multiplier"; "tex0_colorSpace" converts to the rendering colour space through
//   OCIO; a missing texture or UV gives "invalid_color".
#pragma once
#include "bsdf.h"
#include "lw/lwcore.h"
#include "trace.h"

#include <memory>
#include <unordered_map>
#include <vector>

class LWOCIOProcessor;

namespace lwcore {

// Whether a surface of the class is shaded by the networks (else by the base colour).
bool IsNetworkClass(const char* className);

struct Program;

// What a network reads at a shading point.
struct ShadePoint {
    const TracedScene* traced = nullptr;
    const TraceHit* hit = nullptr;
    LWVector3 start;  // off the surface, where its rays begin
    LWVector3 normal; // facing the viewer
    uint64_t seed = 0;
};

class ShadingNetworks {
public:
    ShadingNetworks(const TracedScene& traced, RenderWarnings& warnings);
    ~ShadingNetworks();
    ShadingNetworks(const ShadingNetworks&) = delete;
    ShadingNetworks& operator=(const ShadingNetworks&) = delete;

    // Null for a material the networks do not shade.
    const Program* Find(const LWMaterial* material) const;
    Lobes Surface(const Program& program, const ShadePoint& point) const;
    // The ambient occlusion of the program's first AmbientOcclusion node; false without one.
    bool Occlusion(const Program& program, const ShadePoint& point, float& open) const;
    // The fraction of cosine-weighted rays around the point's normal that reach maxDistance.
    static float Occlusion(const ShadePoint& point, int samples, float maxDistance, float spread);
    // The texture coordinates (s, t) of the first TextureSampler's lookup at the hit; false without
    // one (benchmarks).
    bool TextureCoordinates(const Program& program, const TracedScene& traced, const TraceHit& hit, float& s,
                            float& t) const;

private:
    std::unordered_map<const LWMaterial*, std::unique_ptr<Program>> m_programs;
    std::vector<LWOCIOProcessor*> m_processors;
};

} // namespace lwcore
