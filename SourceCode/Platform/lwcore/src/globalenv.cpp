// The global environment of a render (see globalenv.h).
#include "globalenv.h"
#include "coremath.h"
#include "lw/lwshader.h"
#include "lw/lwtest.h"
#include "lw/lwtexture.h"
#include "sky.h"
#include "state.h"
#include "trace.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lwcore {

namespace {

// Turns one environment shader into the answers a render needs for rays that hit nothing. Read
// runs once, in the constructor: it picks a kind from the shader's class name, stores colours and
// scales per kind, and for an image that lights or a sky that is on fills a LatLongMap. After that
// Camera and Seen answer what a ray sees, while SampleLight and LightPdf draw light directions
// from the same map through m_lightMap, which is set only once BuildDistribution has run. The test
// functions at the end drive the same class from outside.
constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kSkyWidth = 512, kSkyHeight = 256;
// The light of an image is sampled from a map of at most this width.
constexpr uint32_t kLightMapWidth = 256;

// The weights sum to 1, so a grey keeps its value. Negative channels can make the result negative,
// which is why BuildDistribution clamps it at 0.
float Luminance(LWVector3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// d as a row vector times m.
LWVector3 Turn(const float (&m)[3][3], const LWVector3& d)
{
    // The result keeps whatever scale m carries, so callers normalize it before using it as a
    // direction.
    return {d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0], d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1],
            d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2]};
}

LWTexture* ImageOf(const LWShaderNode& node, const char* name)
{
    LWTexture* t = nullptr;
    if (node.GetParameterTexture(node.GetParameterIndex(name), t) && t && t->IsImage() && t->GetPixels() &&
        t->GetWidth() && t->GetHeight()) {
        // This reference belongs to the environment until its destructor, so the texture stays
        // valid after the shader is released. The size tests above also matter later: Camera
        // divides by the plate's height.
        t->AddRef();
        return t;
    }
    return nullptr;
}

} // namespace

void LatLongMap::Resize(uint32_t width, uint32_t height)
{
    // At least one cell each way, because LookupUV takes a remainder by the width and clamps to
    // height - 1.
    m_width = std::max(width, 1u);
    m_height = std::max(height, 1u);
    // Refilling makes every cell black but leaves the distribution arrays as they were, so
    // BuildDistribution has to run again after the cells are written.
    m_texels.assign(size_t(m_width) * m_height, LWVector3{0, 0, 0});
}

LWVector3 LatLongMap::Direction(float u, float v)
{
    // The inverse of Coordinates. For example (0.5, 0.5) gives theta = pi / 2 and phi = 0, so (0,
    // 0, -1); u = 0.75 gives phi = pi / 2, so (1, 0, 0); v = 0 is straight up.
    const float theta = v * kPi, phi = (u - 0.5f) * 2.0f * kPi;
    const float st = std::sin(theta);
    return {st * std::sin(phi), std::cos(theta), -st * std::cos(phi)};
}

void LatLongMap::Coordinates(const LWVector3& d, float& u, float& v)
{
    u = 0.5f + std::atan2(d.x, -d.z) * (0.5f / kPi);
    // Rounding can push the y of a unit vector just past 1, where acos would return NaN; the clamp
    // prevents that. d must have unit length for v to be right.
    v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) * (1.0f / kPi);
}

LWVector3 LatLongMap::Lookup(const LWVector3& d) const
{
    float u, v;
    Coordinates(d, u, v);
    return LookupUV(u, v);
}

LWVector3 LatLongMap::LookupUV(float u, float v) const
{
    // Bilinear between cell centres, wrapping around and clamped at the poles.
    const float x = u * float(m_width) - 0.5f, y = v * float(m_height) - 0.5f;
    // Floor, not truncation, so that tx and ty stay in 0 to 1 left of the first cell centre. With
    // 512 columns, u = 0 gives x = -0.5, fx = -1 and tx = 0.5; x0 then wraps to 511 and x1 to 0,
    // blending evenly across the seam.
    const float fx = std::floor(x), fy = std::floor(y);
    const float tx = x - fx, ty = y - fy;
    const int w = int(m_width), h = int(m_height);
    int x0 = int(fx) % w;
    if (x0 < 0)
        x0 += w;
    const int x1 = x0 + 1 == w ? 0 : x0 + 1;
    // Rows do not wrap: within half a cell of a pole both indices are the same row, so the value
    // is constant there in v.
    const int y0 = std::clamp(int(fy), 0, h - 1), y1 = std::clamp(int(fy) + 1, 0, h - 1);
    const LWVector3* r0 = &m_texels[size_t(y0) * m_width];
    const LWVector3* r1 = &m_texels[size_t(y1) * m_width];
    const LWVector3 top = r0[x0] * (1.0f - tx) + r0[x1] * tx;
    const LWVector3 bottom = r1[x0] * (1.0f - tx) + r1[x1] * tx;
    return top * (1.0f - ty) + bottom * ty;
}

void LatLongMap::BuildDistribution()
{
    const size_t cells = m_texels.size();
    m_cellCdf.assign(cells, 0.0f);
    m_cellP.assign(cells, 0.0f);
    m_rowCdf.assign(m_height, 0.0f);
    // Texels that are not finite are black: they count for nothing, in the mean as in the weights.
    double mean = 0.0;
    size_t finite = 0;
    for (const LWVector3& t : m_texels)
        if (Finite(t)) {
            mean += double(std::max(Luminance(t), 0.0f));
            ++finite;
        }
    // With no finite texel the mean is 0, and the constant part of the floor below still leaves a
    // positive number to work with.
    mean = finite ? mean / double(finite) : 0.0;
    // A floor keeps every direction reachable (the estimate stays unbiased) and the coarse map's
    // dark cells from starving bright details of the image behind them.
    const double floor = 1e-3 * mean + 1e-9;
    std::vector<double> weight(cells);
    for (uint32_t y = 0; y < m_height; ++y) {
        // Rows near the poles cover less solid angle, so each weight is scaled by the sine at its
        // row's centre; without it the poles would be sampled too often.
        const double s = std::sin((double(y) + 0.5) / double(m_height) * kPi);
        for (uint32_t x = 0; x < m_width; ++x) {
            const size_t i = size_t(y) * m_width + x;
            weight[i] = Finite(m_texels[i]) ? (double(std::max(Luminance(m_texels[i]), 0.0f)) + floor) * s : 0.0;
        }
    }
    // Sample reads the results as running sums: m_rowCdf over the rows, m_cellCdf restarting in
    // each row, and m_cellP as the chance of each single cell.
    BuildLatLongDistribution(weight, m_width, m_height, m_rowCdf, m_cellCdf, m_cellP);
}

LWVector3 LatLongMap::Sample(float a, float b, float& pdf) const
{
    // Picks the first row whose running sum exceeds a, which steps over rows of no weight; the min
    // covers an a at or beyond the last sum. With sums {0.25, 1} and a = 0.5, y is 1, rowLo 0.25
    // and fy 0.25 / 0.75 = 0.33, so v = 1.33 / 2 = 0.67.
    const uint32_t y = uint32_t(std::min<size_t>(
        size_t(std::upper_bound(m_rowCdf.begin(), m_rowCdf.end(), a) - m_rowCdf.begin()), m_height - 1));
    const float rowLo = y ? m_rowCdf[y - 1] : 0.0f;
    // What is left of a inside the row's interval places the point within the row, so no third
    // random number is needed. The tiny divisor guards an interval of no width.
    const float fy = std::clamp((a - rowLo) / std::max(m_rowCdf[y] - rowLo, 1e-20f), 0.0f, 1.0f);
    const auto row = m_cellCdf.begin() + std::ptrdiff_t(size_t(y) * m_width);
    const uint32_t x =
        uint32_t(std::min<size_t>(size_t(std::upper_bound(row, row + m_width, b) - row), m_width - 1));
    const float cellLo = x ? row[x - 1] : 0.0f;
    const float fx = std::clamp((b - cellLo) / std::max(row[x] - cellLo, 1e-20f), 0.0f, 1.0f);
    const float u = (float(x) + fx) / float(m_width), v = (float(y) + fy) / float(m_height);
    const float st = std::sin(v * kPi);
    // The cell's solid angle: (2 pi / w) (pi / h) sin(theta).
    const float solid = (2.0f * kPi / float(m_width)) * (kPi / float(m_height)) * std::max(st, 1e-8f);
    // Chance per cell over solid angle. The sine is taken at the drawn v, not at the row's centre,
    // because points are spread evenly in v within a cell; Pdf must use the same form or the two
    // densities disagree.
    pdf = m_cellP[size_t(y) * m_width + x] / solid;
    return Direction(u, v);
}

float LatLongMap::Pdf(const LWVector3& d) const
{
    if (m_cellP.empty())
        return 0.0f;
    float u, v;
    Coordinates(d, u, v);
    // u reaches exactly 1 for a direction on the seam, which would index one column too far
    // without the min.
    const uint32_t x = std::min(uint32_t(std::max(u, 0.0f) * float(m_width)), m_width - 1);
    const uint32_t y = std::min(uint32_t(std::max(v, 0.0f) * float(m_height)), m_height - 1);
    const float st = std::sin(v * kPi);
    const float solid = (2.0f * kPi / float(m_width)) * (kPi / float(m_height)) * std::max(st, 1e-8f);
    return m_cellP[size_t(y) * m_width + x] / solid;
}

GlobalEnvironment::GlobalEnvironment(RenderWarnings& warnings)
{
    // The shader is needed only while Read runs: values are copied out and textures get their own
    // references, so it can be released right after.
    LWShaderNode* shader = AcquireGlobalEnvironmentShader();
    Read(shader, warnings);
    if (shader)
        LW_ShaderNode_Release(shader);
}

GlobalEnvironment::GlobalEnvironment(LWShaderNode* shader, RenderWarnings& warnings)
{
    // The caller keeps its reference to the shader; nothing here stores or releases it.
    Read(shader, warnings);
}

GlobalEnvironment::~GlobalEnvironment()
{
    if (m_tex0)
        LW_Texture_Release(m_tex0);
    if (m_plate)
        LW_Texture_Release(m_plate);
}

void GlobalEnvironment::SetImageSize(uint32_t width, uint32_t height)
{
    // A zero size leaves the last aspect in place (1 at first). The aspect counts only for a
    // fitted back plate, and has to be set before Camera is asked for one.
    if (width && height)
        m_frameAspect = float(width) / float(height);
}

void GlobalEnvironment::Read(LWShaderNode* shader, RenderWarnings& warnings)
{
    // The members' defaults then stand: Kind::None, black with alpha 0 for camera rays, and no
    // light.
    if (!shader)
        return;
    const std::string cls = shader->GetClassName();
    if (cls == "EnvThru") {
        m_kind = Kind::Thru;
        LWVector4 c{0, 0, 0, 1};
        shader->GetParameterFloat4(shader->GetParameterIndex("color"), c);
        bool raySwitch = false;
        shader->GetParameterBool(shader->GetParameterIndex("enableRaySwitch"), raySwitch);
        m_color = {c.x, c.y, c.z};
        m_cameraConstant = {c.x, c.y, c.z, 1.0f};
        // A black colour casts no light even with the switch on. m_lightMap stays null for this
        // kind, so SampledLight is false.
        m_lights = raySwitch && Luminance(m_color) > 0.0f;
        return;
    }
    if (cls == "Environment") {
        m_kind = Kind::Image;
        auto f = [&](const char* name, float fallback) {
            float v = fallback;
            shader->GetParameterFloat(shader->GetParameterIndex(name), v);
            return v;
        };
        m_background = f("background_intensity", 1.0f);
        m_foreground = f("fg_intensity", 1.0f);
        m_reflection = f("reflection_intensity", 1.0f);
        LWMatrix4x4 m;
        shader->GetParameterMatrix(shader->GetParameterIndex("placementMatrix"), m);
        // Only the upper 3 x 3 is kept, since a translation means nothing to a direction.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m_place[r][c] = m.m[r][c];
        if (Invert3x3(m, m_unplace) == 0.0f) {
            warnings.Warn(std::string("Render: environment '") + shader->GetName() +
                          "' has a placement that cannot be inverted; it is not turned");
            // Both matrices become the identity together: LightPdf turns with m_place and
            // SampleLight with m_unplace, so they must remain each other's inverse.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m_place[r][c] = m_unplace[r][c] = r == c ? 1.0f : 0.0f;
        }
        LWShaderNode* source = nullptr;
        LWString output;
        if (shader->GetParameterNode(shader->GetParameterIndex("tex0"), source, output)) {
            bool evaluated = false;
            const LWVector4 c = ConstantColor(source, &evaluated);
            if (!evaluated)
                warnings.Warn("Render: cannot evaluate shader class '" + std::string(source->GetClassName()) +
                              "' as the global environment's image");
            m_color = {c.x, c.y, c.z};
        } else {
            // If there is no usable image, m_tex0 is null and m_color stays black, so Tex0 returns
            // black and the environment casts no light.
            m_tex0 = ImageOf(*shader, "tex0");
        }
        bool plate = false;
        shader->GetParameterBool(shader->GetParameterIndex("backPlateEnabled"), plate);
        if (plate) {
            m_plate = ImageOf(*shader, "tex1");
            int32_t aspect = 0;
            shader->GetParameterInt(shader->GetParameterIndex("backPlateAspect"), aspect);
            m_fit = aspect == 1;
        }
        // Without an image or a plate, Camera can return the constant below for every ray with no
        // lookup.
        m_cameraVaries = m_tex0 || m_plate;
        m_cameraConstant = {m_color.x * m_background, m_color.y * m_background, m_color.z * m_background, 1.0f};
        m_lights = m_foreground > 0.0f && (m_tex0 || Luminance(m_color) > 0.0f);
        if (m_lights && m_tex0) {
            // The map only steers sampling; Seen still reads the full image. A 4096 x 2048 image
            // gives 256 x 128 cells, a 100 x 100 one gives 100 x 50, and a 1 x 1 one stays 1 x 1.
            // Intensity and placement are left out of it: SampleLight and LightPdf apply the
            // placement themselves.
            const uint32_t w = std::min(m_tex0->GetWidth(), kLightMapWidth);
            const uint32_t h = std::max(1u, std::min(m_tex0->GetHeight(), w / 2));
            m_table = std::make_unique<LatLongMap>();
            m_table->Resize(w, h);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const LWVector4 t = m_tex0->Sample((float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h));
                    m_table->At(x, y) = {t.x, t.y, t.z};
                }
            WarnNonFiniteTexels(warnings, *m_tex0);
            m_table->BuildDistribution();
            m_lightMap = m_table.get();
        }
        return;
    }
    if (cls == "PhysicalSky") {
        const SkySettings s = ReadSkySettings(*shader);
        if (!s.on) {
            m_kind = Kind::Thru;
            // Camera rays see black here; alpha is 1 only with the background on and alpha not
            // forced to zero.
            m_cameraConstant = {0, 0, 0, s.background && !s.forceAlphaToZero ? 1.0f : 0.0f};
            return;
        }
        m_kind = Kind::Sky;
        m_sky = std::make_unique<SkyModel>(s);
        // A scale of 0 switches the sky off for that kind of ray, and Seen then returns before any
        // lookup.
        m_skyScale[int(RayKind::Camera)] = s.background ? 1.0f : 0.0f;
        m_skyScale[int(RayKind::Reflection)] = s.reflection ? s.reflectionIntensity : 0.0f;
        m_skyScale[int(RayKind::Refraction)] = s.refraction ? s.refractionIntensity : 0.0f;
        m_skyScale[int(RayKind::Diffuse)] = s.gi ? s.giIntensity : 0.0f;
        m_skyDisk[int(RayKind::Camera)] = true;
        // The Diffuse entry keeps its default of false, so Seen never adds the disk to the light
        // the sky casts.
        m_skyDisk[int(RayKind::Reflection)] = m_skyDisk[int(RayKind::Refraction)] = !s.sunLinked;
        m_skyAlpha = s.forceAlphaToZero ? 0.0f : 1.0f;
        // With the background off, camera rays get m_cameraConstant, which is still black with
        // alpha 0.
        m_cameraVaries = s.background;
        m_table = std::make_unique<LatLongMap>();
        m_table->Resize(kSkyWidth, kSkyHeight);
        LatLongMap& table = *m_table;
        const SkyModel& sky = *m_sky;
        // On this thread: the render's workers then read it with nothing to order by but the
        // loop that starts them.
        for (uint32_t y = 0; y < kSkyHeight; ++y)
            for (uint32_t x = 0; x < kSkyWidth; ++x)
                table.At(x, y) = sky.Radiance(
                    LatLongMap::Direction((float(x) + 0.5f) / float(kSkyWidth), (float(y) + 0.5f) / float(kSkyHeight)));
        m_lights = m_skyScale[int(RayKind::Diffuse)] > 0.0f;
        // The table is filled in either case, since camera and mirrored rays look it up too; only
        // the distribution depends on the sky casting light.
        if (m_lights) {
            table.BuildDistribution();
            m_lightMap = m_table.get();
        }
        return;
    }
    m_kind = Kind::Other;
    bool evaluated = false;
    const LWVector4 c = ConstantColor(shader, &evaluated);
    if (!evaluated)
        warnings.Warn("Render: cannot evaluate environment shader class '" + cls +
                      "'; rays that leave the scene see black");
    // Camera, reflection and refraction rays see this colour; m_lights stays false and Seen gives
    // diffuse rays black.
    m_color = {c.x, c.y, c.z};
    m_cameraConstant = c;
}

LWVector3 GlobalEnvironment::Tex0(const LWVector3& d) const
{
    if (!m_tex0)
        return m_color;
    float u, v;
    // Normalized because a placement may scale, and Coordinates needs a unit vector.
    LatLongMap::Coordinates(Normalized(Turn(m_place, d)), u, v);
    const LWVector4 t = m_tex0->Sample(u, v);
    // Black where a texel is not finite, as its light is.
    const LWVector3 c{t.x, t.y, t.z};
    return Finite(c) ? c : LWVector3{0, 0, 0};
}

LWVector3 GlobalEnvironment::Seen(const LWVector3& d, RayKind kind) const
{
    switch (m_kind) {
    case Kind::None: return {0, 0, 0};
    case Kind::Thru: return kind == RayKind::Diffuse && !m_lights ? LWVector3{0, 0, 0} : m_color;
    case Kind::Other: return kind == RayKind::Diffuse ? LWVector3{0, 0, 0} : m_color;
    case Kind::Image: {
        const float scale = kind == RayKind::Camera    ? m_background
                            : kind == RayKind::Diffuse ? m_foreground
                                                       : m_reflection;
        return scale == 0.0f ? LWVector3{0, 0, 0} : Tex0(d) * scale;
    }
    case Kind::Sky: {
        const int k = int(kind);
        const float scale = m_skyScale[k];
        if (scale == 0.0f)
            return {0, 0, 0};
        LWVector3 c = m_table->Lookup(d);
        // The disk is computed per ray from the model and added to the table's value, so its edge
        // does not depend on the size of the table's cells.
        if (m_skyDisk[k])
            c = c + m_sky->Disk(d);
        return c * scale;
    }
    }
    return {0, 0, 0};
}

LWVector4 GlobalEnvironment::Camera(const LWVector3& d, float fx, float fy) const
{
    if (!m_cameraVaries)
        return m_cameraConstant;
    if (m_kind == Kind::Sky) {
        const LWVector3 c = Seen(d, RayKind::Camera);
        return {c.x, c.y, c.z, m_skyAlpha};
    }
    if (m_plate) {
        float u = fx, v = fy;
        if (m_fit) {
            // The whole image inside the frame at its own aspect, centred.
            const float image = float(m_plate->GetWidth()) / float(m_plate->GetHeight());
            // The image is wider than the frame, so it fills the width and leaves bands above and
            // below. With an image aspect of 2 in a square frame k = 0.5: fy = 0.25 maps to v = 0
            // and 0.75 to v = 1, while fy = 0.1 gives -0.3 and misses the plate.
            if (image > m_frameAspect) {
                const float k = m_frameAspect / image;
                v = (fy - 0.5f) / k + 0.5f;
            } else {
                const float k = image / m_frameAspect;
                u = (fx - 0.5f) / k + 0.5f;
            }
        }
        // Points outside the plate fall through to the environment's own image or colour below.
        if (u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f) {
            const LWVector4 t = m_plate->Sample(std::min(u, 0.99999f), v);
            return {t.x * m_background, t.y * m_background, t.z * m_background, 1.0f};
        }
    }
    const LWVector3 c = Seen(d, RayKind::Camera);
    return {c.x, c.y, c.z, 1.0f};
}

LWVector3 GlobalEnvironment::SampleLight(float a, float b, float& pdf) const
{
    // Call this only when SampledLight() is true: m_lightMap is used without a test.
    const LWVector3 d = m_lightMap->Sample(a, b, pdf);
    // The drawn direction is in the map's frame, and the inverse placement takes it to the world.
    // A sky has no placement, so its direction is used as it is.
    return m_kind == Kind::Image ? Normalized(Turn(m_unplace, d)) : d;
}

float GlobalEnvironment::LightPdf(const LWVector3& d) const
{
    if (!m_lightMap)
        return 0.0f;
    // Turned the opposite way to SampleLight, so a direction drawn there lands in the cell it came
    // from.
    return m_lightMap->Pdf(m_kind == Kind::Image ? Normalized(Turn(m_place, d)) : d);
}

} // namespace lwcore

struct LWTestEnvironment {
    lwcore::RenderWarnings warnings;
    std::unique_ptr<lwcore::GlobalEnvironment> environment;
};

LWTestEnvironment* LWTest_EnvironmentBegin()
{
    auto state = std::make_unique<LWTestEnvironment>();
    state->environment = std::make_unique<lwcore::GlobalEnvironment>(state->warnings);
    // Ownership passes to the caller, who gives it back through LWTest_EnvironmentEnd.
    return state.release();
}

void LWTest_EnvironmentMiss(const LWTestEnvironment* state, int kind, size_t n, const LWVector3* directions,
                            float* rgba)
{
    const lwcore::GlobalEnvironment& e = *state->environment;
    for (size_t i = 0; i < n; ++i) {
        LWVector4 c{0, 0, 0, 1};
        if (kind == 0) {
            // Every direction is asked at the middle of the frame, so with a back plate all of
            // them return the plate's centre.
            c = e.Camera(directions[i], 0.5f, 0.5f);
        } else {
            // Any kind other than 0, 1 or 2 counts as diffuse. Only camera rays carry an alpha of
            // their own; the others report 1.
            const lwcore::RayKind k = kind == 1   ? lwcore::RayKind::Reflection
                                      : kind == 2 ? lwcore::RayKind::Refraction
                                                  : lwcore::RayKind::Diffuse;
            const LWVector3 v = e.Seen(directions[i], k);
            c = {v.x, v.y, v.z, 1.0f};
        }
        // Four floats are written per direction, so rgba must have room for 4 x n.
        rgba[4 * i] = c.x, rgba[4 * i + 1] = c.y, rgba[4 * i + 2] = c.z, rgba[4 * i + 3] = c.w;
    }
}

void LWTest_EnvironmentEnd(LWTestEnvironment* state)
{
    delete state;
}
