// A material's environment (its "LW_SF_ENVIRONMENT" shader): what the material's glossy and
// transmitted rays see where they leave the scene, instead of the domes or the global environment.
//   "Environment": "tex0" a lat-long image (read through OpenImageIO when the texture was got; its
//   top row up, +Y, its middle looking along -Z, as a dome's), looked up along the ray's direction
//   turned by "placementMatrix" (the direction as a row vector times its upper 3x3), times
//   "reflection_intensity". A colour node linked into "tex0" gives its constant colour; no image,
//   black.
#pragma once
#include "lw/lwcore.h"

#include <memory>

namespace lwcore {

class RenderWarnings;

class MaterialEnvironment {
public:
    // Null when the material has no environment shader. A shader of another class is warned about
    // and read as a constant colour.
    static std::unique_ptr<MaterialEnvironment> Make(const LWMaterial& material, RenderWarnings& warnings);
    ~MaterialEnvironment();
    MaterialEnvironment(const MaterialEnvironment&) = delete;
    MaterialEnvironment& operator=(const MaterialEnvironment&) = delete;

    // The radiance seen along the unit world direction.
    LWVector3 Radiance(const LWVector3& direction) const;

private:
    MaterialEnvironment() = default;
    LWTexture* m_texture = nullptr; // a reference held for the render
    LWVector3 m_color{0, 0, 0};    // without a texture; the texture's multiplier with one
    float m_turn[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

} // namespace lwcore
