// The renderer's global environment (LW_Renderer_SetGlobalEnvironmentShader), read once per
// render: what rays that leave the scene see, by the kind of ray, and the light it casts.
//
// Lat-long images and tables: the top row looks up (+Y), the image's middle along -Z, u growing
// toward +X (u = 0.5 + atan2(x, -z) / 2 pi, v = acos(y) / pi); a placement turns the direction
// as a row vector times its upper 3 x 3 before the lookup.
//   "EnvThru": "color" for camera, reflection and refraction rays; with "enableRaySwitch" on it
//   also lights the scene (diffuse rays and sampled lighting), off it casts no light.
//   "Environment": "tex0" a lat-long image (or the colour of a node linked into it) turned by
//   "placementMatrix"; camera rays see it times "background_intensity", reflection and
//   refraction rays times "reflection_intensity", and it lights the scene times
//   "fg_intensity". With "backPlateEnabled" and a "tex1" image, camera rays see that image over
//   the frame instead (times "background_intensity"): "backPlateAspect" 0 stretches it over the
//   frame, 1 fits it inside the frame at its own aspect, centred, and camera rays beside it see
//   tex0. Without tex0 it is black but for the back plate. Opaque for camera rays.
//   "PhysicalSky" (sky.h): camera rays see it with its disk while "background_enable" is on
//   (alpha 0 with "forceAlphaToZero", otherwise 1; off: black, alpha 0); reflection and
//   refraction rays while "reflection_enable" / "refraction_enable" are on, times their
//   intensities, with the disk unless a sun light is linked (whose highlights stand for it);
//   it lights the scene times "gi_intensity" while "gi_enable" is on. "on" off: black. It is
//   tabulated once per render (512 x 256) and its light sampled from the table.
//   Any other class: its "color" (ConstantColor), for camera rays only, with a warning.
// The light it casts is importance-sampled by luminance (a constant colour by the cosine) with
// shadow rays, as a dome's (lightsample.h), when the scene has no domes.
#pragma once
#include "lw/lwcore.h"

#include <memory>
#include <vector>

class LWTexture;

namespace lwcore {

class RenderWarnings;
class SkyModel;

enum class RayKind { Camera, Reflection, Refraction, Diffuse };

// A lat-long grid of RGB values (cell centres), looked up bilinearly, with a distribution that
// picks directions by the cells' luminance.
class LatLongMap {
public:
    void Resize(uint32_t width, uint32_t height);
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    LWVector3& At(uint32_t x, uint32_t y) { return m_texels[size_t(y) * m_width + x]; }
    // The direction through the cell centre, and the coordinates of a direction.
    static LWVector3 Direction(float u, float v);
    static void Coordinates(const LWVector3& d, float& u, float& v);
    LWVector3 Lookup(const LWVector3& d) const;
    LWVector3 LookupUV(float u, float v) const;
    // Texels that are not finite get no weight.
    void BuildDistribution();
    // A direction in the map's frame for two uniform numbers, and its density (solid angle).
    LWVector3 Sample(float a, float b, float& pdf) const;
    // The density Sample gives the unit direction d (in the map's frame).
    float Pdf(const LWVector3& d) const;

private:
    uint32_t m_width = 0, m_height = 0;
    std::vector<LWVector3> m_texels;
    std::vector<float> m_rowCdf, m_cellCdf, m_cellP;
};

class GlobalEnvironment {
public:
    // The renderer's global environment shader (none: black, alpha 0 for camera rays).
    explicit GlobalEnvironment(RenderWarnings& warnings);
    GlobalEnvironment(LWShaderNode* shader, RenderWarnings& warnings);
    ~GlobalEnvironment();
    GlobalEnvironment(const GlobalEnvironment&) = delete;
    GlobalEnvironment& operator=(const GlobalEnvironment&) = delete;

    // The image's size, for the back plate's aspect.
    void SetImageSize(uint32_t width, uint32_t height);
    // Whether camera rays see anything but CameraConstant().
    bool CameraVaries() const { return m_cameraVaries; }
    LWVector4 CameraConstant() const { return m_cameraConstant; }
    // What a camera ray that misses sees along the unit direction, at (fx, fy) of the frame (0
    // to 1, from its top left).
    LWVector4 Camera(const LWVector3& d, float fx, float fy) const;
    // What a ray of that kind sees along the unit direction (camera rays: as Camera, without a
    // back plate). Diffuse: the light it casts.
    LWVector3 Seen(const LWVector3& d, RayKind kind) const;
    // Whether it lights the scene; whether its light is sampled from a map (else by the cosine).
    bool Lights() const { return m_lights; }
    bool SampledLight() const { return m_lightMap != nullptr; }
    // A direction toward it for two uniform numbers and its density.
    LWVector3 SampleLight(float a, float b, float& pdf) const;
    // The density SampleLight gives the unit direction d (0 without a map).
    float LightPdf(const LWVector3& d) const;
    // The sky, when the environment is a "PhysicalSky" that is on.
    const SkyModel* Sky() const { return m_sky.get(); }

private:
    enum class Kind { None, Thru, Image, Sky, Other } m_kind = Kind::None;
    void Read(LWShaderNode* shader, RenderWarnings& warnings);
    // Image: tex0 along the world direction (placed), without intensity.
    LWVector3 Tex0(const LWVector3& d) const;

    LWVector4 m_cameraConstant{0, 0, 0, 0};
    bool m_cameraVaries = false;
    bool m_lights = false;
    LWVector3 m_color{0, 0, 0}; // Thru, Other; Image without a tex0 image: tex0's colour
    // Image.
    LWTexture* m_tex0 = nullptr; // references held
    LWTexture* m_plate = nullptr;
    bool m_fit = false;
    float m_frameAspect = 1.0f;
    float m_place[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float m_unplace[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float m_background = 1.0f, m_foreground = 1.0f, m_reflection = 1.0f;
    // Sky.
    std::unique_ptr<SkyModel> m_sky;
    float m_skyScale[4] = {0, 0, 0, 0}; // per RayKind
    bool m_skyDisk[4] = {false, false, false, false};
    float m_skyAlpha = 1.0f;
    // Sky: the table; Image: the sampling map.
    std::unique_ptr<LatLongMap> m_table;
    const LatLongMap* m_lightMap = nullptr;
};

} // namespace lwcore
