// Direct light: the scene's lights prepared once per render and sampled once each per shading
// point, with Embree shadow rays (see lightsample.h for the conventions).
#include "lightsample.h"
#include "lightunits.h"
#include "coremath.h"
#include "fog.h"
#include "globalenv.h"
#include "sky.h"
#include "lw/lwlight.h"
#include "shade.h"
#include "texture.h"
#include "trace.h"
#include "lw/lwtest.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

namespace lwcore {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kRadians = 0.017453292519943295f;
// The sun's angular radius at a disk scale of 1.
constexpr float kSunRadius = 0.004654793f;

uint64_t Mix(uint64_t z)
{
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::string Text(float v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", double(v));
    return buffer;
}

std::string Text(const LWVector3& c) { return "(" + Text(c.x) + ", " + Text(c.y) + ", " + Text(c.z) + ")"; }

// The mixed key of sample stream k, made once per light.
uint64_t StreamKey(uint64_t k) { return Mix(k + 0x632be59bd9b4e019ull); }

// Two numbers in [0, 1) for the sample stream of that key of a seed.
void Uniforms(uint64_t seed, uint64_t key, float& a, float& b)
{
    const uint64_t r = Mix(seed ^ key);
    a = float(r >> 40) * (1.0f / 16777216.0f);
    b = float((r >> 16) & 0xffffffu) * (1.0f / 16777216.0f);
}

LWVector3 Mul(LWVector3 a, LWVector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
float Length(LWVector3 v) { return std::sqrt(Dot(v, v)); }
float Luminance(LWVector3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// The transform with its axes scaled by a size: what places a unit shape of that size.
LWMatrix4x4 Sized(LWMatrix4x4 m, LWVector3 size)
{
    const float s[3] = {size.x, size.y, size.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] *= s[r];
    return m;
}

// Normals of a placed surface: n' = inv * n (column form) times det, whose length is how much the
// placement stretches the surface's area there.
struct Placement {
    LWMatrix4x4 m;
    float inv[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float det = 1.0f;

    Placement() : Placement(LWMatrix4x4()) {}
    explicit Placement(const LWMatrix4x4& matrix) : m(matrix)
    {
        det = Invert3x3(m, inv);
    }
    // The area-weighted normal of a local unit normal: its length is dA' / dA.
    LWVector3 Normal(LWVector3 n) const
    {
        const LWVector3 t{inv[0][0] * n.x + inv[0][1] * n.y + inv[0][2] * n.z,
                          inv[1][0] * n.x + inv[1][1] * n.y + inv[1][2] * n.z,
                          inv[2][0] * n.x + inv[2][1] * n.y + inv[2][2] * n.z};
        return t * std::fabs(det);
    }
};

// A transform at a time of the shutter: the samples spread evenly over it, blended linearly.
LWMatrix4x4 TransformAt(const std::vector<LWMatrix4x4>& samples, float time)
{
    if (samples.size() < 2)
        return samples[0];
    const float x = std::clamp(time, 0.0f, 1.0f) * float(samples.size() - 1);
    const size_t i = std::min(size_t(x), samples.size() - 2);
    const float f = x - float(i);
    LWMatrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = samples[i].m[r][c] * (1.0f - f) + samples[i + 1].m[r][c] * f;
    return m;
}

// The colour of a black body at that temperature (kelvin) in linear Rec. 709, of luminance 1:
// Planck's law over the CIE 1931 observer (the multi-lobe fit of Wyman, Sloan and Shirley).
LWVector3 BlackBody(float kelvin)
{
    const double t = std::clamp(double(kelvin), 500.0, 40000.0);
    auto g = [](double x, double mu, double s1, double s2) {
        const double d = (x - mu) / (x < mu ? s1 : s2);
        return std::exp(-0.5 * d * d);
    };
    double X = 0, Y = 0, Z = 0;
    for (double nm = 380.0; nm <= 780.0; nm += 2.0) {
        const double l = nm * 1e-9;
        const double b = 1.0 / (std::pow(l, 5.0) * (std::exp(1.4387769e-2 / (l * t)) - 1.0));
        X += b * (1.056 * g(nm, 599.8, 37.9, 31.0) + 0.362 * g(nm, 442.0, 16.0, 26.7) - 0.065 * g(nm, 501.1, 20.4, 26.2));
        Y += b * (0.821 * g(nm, 568.8, 46.9, 40.5) + 0.286 * g(nm, 530.9, 16.3, 31.1));
        Z += b * (1.217 * g(nm, 437.0, 11.8, 36.0) + 0.681 * g(nm, 459.0, 26.0, 13.8));
    }
    X /= Y, Z /= Y, Y = 1.0;
    const double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    const double gg = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    const double bb = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
    LWVector3 c{float(std::max(r, 0.0)), float(std::max(gg, 0.0)), float(std::max(bb, 0.0))};
    const float y = Luminance(c);
    return y > 0.0f ? c * (1.0f / y) : LWVector3{1, 1, 1};
}

float ParamFloat(const LWShaderNode& s, const char* name, float fallback)
{
    float v = fallback;
    s.GetParameterFloat(s.GetParameterIndex(name), v);
    return v;
}
int ParamInt(const LWShaderNode& s, const char* name, int fallback)
{
    int32_t v = fallback;
    s.GetParameterInt(s.GetParameterIndex(name), v);
    return v;
}
bool ParamBool(const LWShaderNode& s, const char* name, bool fallback)
{
    bool v = fallback;
    s.GetParameterBool(s.GetParameterIndex(name), v);
    return v;
}
LWTexture* ParamTexture(const LWShaderNode& s, const char* name)
{
    LWTexture* t = nullptr;
    s.GetParameterTexture(s.GetParameterIndex(name), t);
    return t;
}

// The mean colour of an image.
LWVector3 MeanColor(const LWTexture& t)
{
    const float* p = t.GetPixels();
    if (!p)
        return {0, 0, 0};
    double sum[3] = {0, 0, 0};
    const size_t n = size_t(t.GetWidth()) * t.GetHeight();
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += p[i * 4 + size_t(c)];
    return {float(sum[0] / double(n)), float(sum[1] / double(n)), float(sum[2] / double(n))};
}

// A colour parameter: its value, or what a node linked into it gives: a texture sampler's
// texture (looked up by the caller where the light has coordinates, else its mean) times its
// multiplier, a constant colour node's colour.
struct ColorSource {
    LWVector3 color{1, 1, 1};
    const LWTexture* texture = nullptr; // times color
    TileSetRef tiles;                   // or these, times color
};

ColorSource ReadColor(const LWShaderNode& shader, const char* name)
{
    ColorSource out;
    LWShaderNode* source = nullptr;
    LWString output;
    const int index = shader.GetParameterIndex(name);
    LWVector4 c{1, 1, 1, 1};
    if (shader.GetParameterNode(index, source, output)) {
        if (std::strcmp(source->GetClassName(), "TextureSampler") == 0) {
            LWVector4 multiplier{1, 1, 1, 1}, invalid{1, 1, 1, 1};
            source->GetParameterFloat4(source->GetParameterIndex("color_multiplier"), multiplier);
            source->GetParameterFloat4(source->GetParameterIndex("invalid_color"), invalid);
            LWTexture* t = ParamTexture(*source, "tex0");
            const TileSetRef tiles = TileSetOf(*source, source->GetParameterIndex("tex0"));
            if (t && t->IsImage()) {
                out.texture = t;
                c = multiplier;
            } else if (tiles) {
                out.tiles = tiles;
                c = multiplier;
            } else {
                c = {invalid.x * multiplier.x, invalid.y * multiplier.y, invalid.z * multiplier.z, 1};
            }
        } else {
            c = ConstantColor(source);
        }
    } else {
        shader.GetParameterFloat4(index, c);
    }
    out.color = {c.x, c.y, c.z};
    return out;
}

// The colour mode of a light: 0 its colour, 1 the black body of its temperature, 2 both.
LWVector3 ModeColor(const LWShaderNode& shader, LWVector3 color)
{
    const int mode = ParamInt(shader, "colorMode", 0);
    if (mode != 1 && mode != 2)
        return color;
    const LWVector3 body = BlackBody(ParamFloat(shader, "temperature", 6500.0f));
    return mode == 1 ? body : Mul(color, body);
}

// A frame around a unit axis.
void Frame(LWVector3 w, LWVector3& u, LWVector3& v)
{
    u = Normalized(std::fabs(w.x) > 0.5f ? Cross(w, {0, 1, 0}) : Cross(w, {1, 0, 0}));
    v = Cross(w, u);
}

// A direction cosine-weighted about the unit normal, with its density.
LWVector3 CosineSample(LWVector3 n, float a, float b, float& pdf)
{
    LWVector3 u, v;
    Frame(n, u, v);
    const float r = std::sqrt(a), phi = 2.0f * kPi * b;
    const float z = std::sqrt(std::max(0.0f, 1.0f - a));
    pdf = z / kPi;
    return Normalized(u * (r * std::cos(phi)) + v * (r * std::sin(phi)) + n * z);
}

// A direction uniform over the sphere, with its density.
LWVector3 SphereSample(float a, float b, float& pdf)
{
    const float z = 1.0f - 2.0f * a, r = std::sqrt(std::max(0.0f, 1.0f - z * z)), phi = 2.0f * kPi * b;
    pdf = 1.0f / (4.0f * kPi);
    return {r * std::cos(phi), r * std::sin(phi), z};
}

// The power heuristic's weight of a strategy of density a against one of density b.
float PowerWeight(float a, float b)
{
    const float a2 = a * a, b2 = b * b;
    return a2 + b2 > 0.0f ? a2 / (a2 + b2) : 0.0f;
}

} // namespace

uint64_t SampleSeed(const LWVector3& position, float time)
{
    uint32_t bits[4];
    std::memcpy(&bits[0], &position.x, 4);
    std::memcpy(&bits[1], &position.y, 4);
    std::memcpy(&bits[2], &position.z, 4);
    std::memcpy(&bits[3], &time, 4);
    return Mix(Mix(Mix((uint64_t(bits[0]) << 32) | bits[1]) ^ bits[2]) ^ bits[3]);
}

struct DirectLights::Light {
    enum Kind { Infinite, Sun, Point, Spot, Profile, Area, Mesh, Dome, Surround, Portal } kind = Infinite;
    std::string name;
    LWVector3 color{1, 1, 1}; // colour x intensity, and the light's other factors
    uint64_t stream = 0;       // StreamKey of its index
    bool shadow = false;
    float shadowTransparency = 0.0f;
    const LWTraceSet* link = nullptr;
    const LWTraceSet* shadowLink = nullptr; // which objects cast its shadows; null: all
    bool motion = false;
    std::vector<LWMatrix4x4> transforms;

    // Infinite lights: the unit direction to the light, per sample.
    std::vector<LWVector3> towards;
    float sunRadius = 0.0f, sunCos = 1.0f; // sunCos: cos(sunRadius)
    LWVector3 sunU, sunV;                   // the frame about a still sun's direction
    // Point, spot and profile lights.
    int decay = 0;
    float falloffStart = 0, falloffStop = 0;
    float coneCos = -1, innerCos = -1, dropoff = 0;
    float cone = 180, falloff = 0; // degrees
    const IESProfile* profile = nullptr;
    LWTexture* profileTexture = nullptr; // kept alive by the shader
    // Areas and meshes.
    enum Shape { Rectangle, Disc, Sphere, Cylinder } shape = Rectangle;
    LWVector3 size{1, 1, 1};
    bool twoSided = false;
    float spreadCos = -1.0f; // emission up to this cosine off the normal
    float area = 0.0f;       // emitting area in the world
    const LWTexture* texture = nullptr;
    TileSetRef tiles; // instead of a texture, sampled in UV space
    struct Triangle {
        LWVector3 p[3];
        LWVector3 n; // unit, facing the side the corner normals face
        LWVector2 uv[3];
    };
    std::vector<Triangle> triangles;
    std::vector<float> cdf; // of triangle areas, ending at 1
    bool uvs = false;
    bool visible = false; // its emitter is seen by camera rays
    // Diffuse bounce rays meet it, so their light and its samples are weighed against each other
    // (multiple importance sampling): shadowed areas, light meshes, domes and the environment.
    bool mis = false;
    // Domes.
    bool background = false;
    // How the texture maps onto directions: 0 lat-long, 1 hemisphere, 2 mirror ball, 3 angular map.
    int projection = 0;
    // The back plate camera rays see in place of the dome, over the frame (fit: inside it at its
    // own aspect, centred), with its own gamma and colour adjustment.
    const LWTexture* plate = nullptr;
    bool plateFit = false;
    float plateGamma = 1.0f;
    bool plateAdjust = false;
    LWMatrix4x4 plateMatrix;
    float gamma = 1.0f;
    bool adjust = false;
    LWMatrix4x4 adjustMatrix;
    uint32_t mapWidth = 0, mapHeight = 0;
    std::vector<float> rowCdf;  // mapHeight entries ending at 1
    std::vector<float> cellCdf; // mapWidth entries per row, each row ending at 1
    std::vector<float> cellP;   // probability of each cell
    // The global environment (Surround), and what a portal without its own environment shows
    // when the scene has no domes (null: black).
    const GlobalEnvironment* environment = nullptr;
    // Portals: the environment linked to them; the domes stand in without one.
    std::unique_ptr<GlobalEnvironment> ownEnvironment;
    bool domes = false;
    LWVector3 transparency{1, 1, 1};

    // A still light's placement of its unit shape (areas) or of itself, made once.
    Placement still;
    LWVector3 axes[3]; // unit X, Y, Z of a still light
    // A still rectangle's or disc's area-weighted normal (the same all over it) and its length.
    LWVector3 flatNormal;
    float flatStretch = 0.0f;

    LWMatrix4x4 At(float time) const { return motion ? TransformAt(transforms, time) : transforms[0]; }
    LWVector3 Towards(float time) const
    {
        if (towards.size() < 2)
            return towards[0];
        const float x = std::clamp(time, 0.0f, 1.0f) * float(towards.size() - 1);
        const size_t i = std::min(size_t(x), towards.size() - 2);
        const float f = x - float(i);
        return Normalized(towards[i] * (1.0f - f) + towards[i + 1] * f);
    }
    bool Links(const char* receiver) const { return Takes(link, receiver); }
    bool CastsShadowOf(const char* caster) const { return Takes(shadowLink, caster); }
    // Whether a linking set takes the named object in (no set, or no name: every object).
    static bool Takes(const LWTraceSet* set, const char* name)
    {
        if (!set || !name)
            return true;
        bool listed = false;
        // Compared in place: a string made per name would be an allocation per sample.
        for (const LWString& n : set->GetObjectNames())
            if (n.str() == name) {
                listed = true;
                break;
            }
        return set->IsInclusive() ? listed : !listed;
    }
    float Decay(float d) const
    {
        switch (decay) {
        case 1: return 1.0f;
        case 2:
            if (d <= falloffStart)
                return 1.0f;
            return d >= falloffStop ? 0.0f : (falloffStop - d) / (falloffStop - falloffStart);
        default: return 1.0f / (d * d);
        }
    }
    // The dome's radiance toward a world direction.
    LWVector3 DomeRadiance(const LWVector3& dir, float time) const
    {
        if (!texture)
            return color;
        const LWMatrix4x4 m = At(time);
        const LWVector3 d = Normalized({Dot(dir, Normalized(Row(m, 0))), Dot(dir, Normalized(Row(m, 1))),
                                        Dot(dir, Normalized(Row(m, 2)))});
        float u, v;
        if (!Projected(d, u, v))
            return {0, 0, 0};
        return Mul(color, TexelColor(u, v));
    }
    // Where the dome's texture holds the unit direction d (in the dome's space), by its
    // projection; false where it holds none (below a hemisphere's horizon, outside a mirror
    // ball's or angular map's circle). Every projection keeps the lat-long's orientation: up
    // (+Y) at the top; mirror balls and angular maps are circles filling the image, the angular
    // map's centre looking along -Z and its rim along +Z at an angle in proportion to the
    // radius, the mirror ball as photographed along -Z (its centre reflecting +Z, its rim -Z).
    bool Projected(const LWVector3& d, float& u, float& v) const
    {
        const float y = std::clamp(d.y, -1.0f, 1.0f);
        switch (projection) {
        case 1: // the upper half of a lat-long
            if (y < 0.0f)
                return false;
            u = 0.5f + std::atan2(d.x, -d.z) / (2.0f * kPi);
            v = std::acos(y) / (0.5f * kPi);
            return true;
        case 2:
        case 3: {
            const float side = std::sqrt(d.x * d.x + d.y * d.y);
            float r;
            if (projection == 2)
                r = std::sqrt(std::clamp(0.5f * (1.0f - d.z), 0.0f, 1.0f)); // sin(angle to +Z / 2)
            else
                r = std::acos(std::clamp(-d.z, -1.0f, 1.0f)) / kPi;     // angle to -Z over pi
            const float k = side > 1e-8f ? r / side : 0.0f;
            u = 0.5f + 0.5f * d.x * k;
            v = 0.5f - 0.5f * y * k;
            return true;
        }
        default:
            u = 0.5f + std::atan2(d.x, -d.z) / (2.0f * kPi);
            v = std::acos(y) / kPi;
            return true;
        }
    }
    // The texel the dome shows along the direction of lat-long point (u, v) of its sampling map.
    LWVector3 MapTexel(float u, float v) const
    {
        if (projection == 0)
            return RawTexelColor(u, v);
        const float theta = v * kPi, phi = (u - 0.5f) * 2.0f * kPi, st = std::sin(theta);
        float pu, pv;
        if (!Projected({st * std::sin(phi), std::cos(theta), -st * std::cos(phi)}, pu, pv))
            return {0, 0, 0};
        return RawTexelColor(pu, pv);
    }
    // The back plate's colour at point (fx, fy) of a frame of that aspect, false beside it.
    bool PlateColor(float fx, float fy, float frameAspect, LWVector3& c) const
    {
        float u = fx, v = fy;
        if (plateFit) {
            const float image = float(plate->GetWidth()) / float(std::max(1u, plate->GetHeight()));
            if (image > frameAspect)
                v = (fy - 0.5f) * image / frameAspect + 0.5f;
            else
                u = (fx - 0.5f) * frameAspect / image + 0.5f;
        }
        if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f))
            return false;
        const LWVector4 t = plate->Sample(std::min(u, 0.99999f), std::min(v, 0.99999f));
        c = {t.x, t.y, t.z};
        if (plateGamma != 1.0f && plateGamma > 0.0f)
            c = {std::pow(std::max(c.x, 0.0f), plateGamma), std::pow(std::max(c.y, 0.0f), plateGamma),
                 std::pow(std::max(c.z, 0.0f), plateGamma)};
        if (plateAdjust) {
            const LWMatrix4x4& a = plateMatrix;
            c = {Dot(c, {a.m[0][0], a.m[1][0], a.m[2][0]}), Dot(c, {a.m[0][1], a.m[1][1], a.m[2][1]}),
                 Dot(c, {a.m[0][2], a.m[1][2], a.m[2][2]})};
        }
        if (!Finite(c))
            c = {0, 0, 0};
        return true;
    }
    // A texel that is not finite (or a blend with one) is black: it gives no light.
    LWVector3 TexelColor(float u, float v) const
    {
        const LWVector3 c = RawTexelColor(u, v);
        return Finite(c) ? c : LWVector3{0, 0, 0};
    }
    LWVector3 RawTexelColor(float u, float v) const
    {
        const LWVector4 t = texture->Sample(u, v);
        LWVector3 c{t.x, t.y, t.z};
        if (gamma != 1.0f && gamma > 0.0f)
            c = {std::pow(std::max(c.x, 0.0f), gamma), std::pow(std::max(c.y, 0.0f), gamma),
                 std::pow(std::max(c.z, 0.0f), gamma)};
        if (adjust)
            c = {Dot(c, {adjustMatrix.m[0][0], adjustMatrix.m[1][0], adjustMatrix.m[2][0]}),
                 Dot(c, {adjustMatrix.m[0][1], adjustMatrix.m[1][1], adjustMatrix.m[2][1]}),
                 Dot(c, {adjustMatrix.m[0][2], adjustMatrix.m[1][2], adjustMatrix.m[2][2]})};
        return c;
    }
    void BuildDomeMap(uint32_t longest);
    // A direction toward the dome with its probability density (solid angle).
    LWVector3 SampleDome(float a, float b, float time, float& pdf) const;
    // The density SampleDome gives a world direction.
    float DomePdf(const LWVector3& dir, float time) const;
};

void DirectLights::Light::BuildDomeMap(uint32_t longest)
{
    uint32_t tw = texture->GetWidth(), th = texture->GetHeight();
    // Another projection is sampled over a lat-long map twice as wide as the image is large.
    if (projection != 0)
        tw = 2 * std::max(tw, th), th = tw / 2;
    mapWidth = tw, mapHeight = th;
    if (longest > 0 && std::max(tw, th) > longest) {
        const float f = float(longest) / float(std::max(tw, th));
        mapWidth = std::max(1u, uint32_t(float(tw) * f));
        mapHeight = std::max(1u, uint32_t(float(th) * f));
    }
    const size_t cells = size_t(mapWidth) * mapHeight;
    cellCdf.assign(cells, 0.0f);
    cellP.assign(cells, 0.0f);
    rowCdf.assign(mapHeight, 0.0f);
    std::vector<double> weight(cells);
    for (uint32_t y = 0; y < mapHeight; ++y) {
        const float v = (float(y) + 0.5f) / float(mapHeight);
        const float s = std::sin(v * kPi);
        for (uint32_t x = 0; x < mapWidth; ++x) {
            const float u = (float(x) + 0.5f) / float(mapWidth);
            const LWVector3 c = MapTexel(u, v);
            // A floor keeps every direction reachable, so the estimate stays unbiased; a texel that
            // is not finite is black and gets none.
            weight[size_t(y) * mapWidth + x] = Finite(c) ? (double(std::max(Luminance(c), 0.0f)) + 1e-6) * double(s) : 0.0;
        }
    }
    BuildLatLongDistribution(weight, mapWidth, mapHeight, rowCdf, cellCdf, cellP);
}

LWVector3 DirectLights::Light::SampleDome(float a, float b, float time, float& pdf) const
{
    const uint32_t y = uint32_t(std::min<size_t>(size_t(std::upper_bound(rowCdf.begin(), rowCdf.end(), a) - rowCdf.begin()), mapHeight - 1));
    const float rowLo = y ? rowCdf[y - 1] : 0.0f;
    const float fy = std::clamp((a - rowLo) / std::max(rowCdf[y] - rowLo, 1e-20f), 0.0f, 1.0f);
    const auto row = cellCdf.begin() + std::ptrdiff_t(size_t(y) * mapWidth);
    const uint32_t x = uint32_t(std::min<size_t>(size_t(std::upper_bound(row, row + mapWidth, b) - row), mapWidth - 1));
    const float cellLo = x ? row[x - 1] : 0.0f;
    const float fx = std::clamp((b - cellLo) / std::max(row[x] - cellLo, 1e-20f), 0.0f, 1.0f);
    const float u = (float(x) + fx) / float(mapWidth);
    const float v = (float(y) + fy) / float(mapHeight);
    const float theta = v * kPi, phi = (u - 0.5f) * 2.0f * kPi;
    const float st = std::sin(theta);
    const LWVector3 local{st * std::sin(phi), std::cos(theta), -st * std::cos(phi)};
    // The cell's solid angle: (2 pi / w) (pi / h) sin(theta).
    const float solid = (2.0f * kPi / float(mapWidth)) * (kPi / float(mapHeight)) * std::max(st, 1e-8f);
    pdf = cellP[size_t(y) * mapWidth + x] / solid;
    const LWMatrix4x4 m = At(time);
    return Normalized(Normalized(Row(m, 0)) * local.x + Normalized(Row(m, 1)) * local.y + Normalized(Row(m, 2)) * local.z);
}

float DirectLights::Light::DomePdf(const LWVector3& dir, float time) const
{
    if (cellP.empty())
        return 0.0f;
    const LWMatrix4x4 m = At(time);
    const LWVector3 d = Normalized({Dot(dir, Normalized(Row(m, 0))), Dot(dir, Normalized(Row(m, 1))),
                                    Dot(dir, Normalized(Row(m, 2)))});
    const float u = 0.5f + std::atan2(d.x, -d.z) / (2.0f * kPi);
    const float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) / kPi;
    const uint32_t x = std::min(uint32_t(std::max(u, 0.0f) * float(mapWidth)), mapWidth - 1);
    const uint32_t y = std::min(uint32_t(std::max(v, 0.0f) * float(mapHeight)), mapHeight - 1);
    const float solid = (2.0f * kPi / float(mapWidth)) * (kPi / float(mapHeight)) * std::max(std::sin(v * kPi), 1e-8f);
    return cellP[size_t(y) * mapWidth + x] / solid;
}

namespace {

// A point of a unit shape (rectangle 1 x 1, disc, sphere and cylinder of radius 1, the cylinder
// from z -1 to 1) for two uniform numbers, its unit normal and the shape's area.
void ShapePoint(int shape, float a, float b, LWVector3& p, LWVector3& n, float& area)
{
    const float phi = 2.0f * kPi * b;
    switch (shape) {
    case DirectLights::Light::Disc: {
        const float r = std::sqrt(a);
        p = {r * std::cos(phi), r * std::sin(phi), 0.0f};
        n = {0, 0, 1};
        area = kPi;
        return;
    }
    case DirectLights::Light::Sphere: {
        const float z = 1.0f - 2.0f * a, r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        p = n = {r * std::cos(phi), r * std::sin(phi), z};
        area = 4.0f * kPi;
        return;
    }
    case DirectLights::Light::Cylinder:
        n = {std::cos(phi), std::sin(phi), 0.0f};
        p = {n.x, n.y, 2.0f * a - 1.0f};
        area = 4.0f * kPi;
        return;
    default:
        p = {a - 0.5f, b - 0.5f, 0.0f};
        n = {0, 0, 1};
        area = 1.0f;
        return;
    }
}

} // namespace

// Whether the hit lies on the receiver's own object.
bool OwnHit(const TraceHit& hit, const LightReceiver& receiver)
{
    return receiver.instance >= 0 ? hit.instance == receiver.instance
                                  : hit.instance < 0 && receiver.mesh >= 0 && hit.mesh == receiver.mesh;
}

// Whether an object that casts the light's shadows on the receiver lies on the segment: the
// segment's hits are walked in turn, those of objects its shadow linking leaves out passed
// through, and the receiver's own when it does not shadow itself.
bool LinkedOccluded(const TracedScene& traced, const DirectLights::Light& l, const LightReceiver& receiver,
                    LWVector3 origin, const LWVector3& direction, float distance, float time)
{
    static const uint32_t caster = LW_CachedMeshFlag_Get("MESHFLAG_SHADOWCASTER");
    constexpr int kMostHits = 64; // layers passed before the segment counts as blocked
    for (int i = 0; i < kMostHits && distance > 0.0f; ++i) {
        const TraceHit hit = traced.TraceRay(origin, direction, time, 0u);
        if (!hit.hit || !(hit.distance < distance))
            return false;
        if ((hit.flags & caster) && (receiver.selfShadow || !OwnHit(hit, receiver)) &&
            (!l.shadowLink || l.CastsShadowOf(traced.MeshName(hit.mesh).c_str())))
            return true;
        origin = hit.world;
        distance -= hit.distance;
    }
    return true;
}

// Turns the light's colour from its intensity in those units into the core's own quantity for its
// form; units that do not apply are named and the intensity is taken as it is.
void ApplyLightUnits(DirectLights::Light& l, const LWLight& light, int units, float lumensPerWatt,
                     RenderWarnings& warnings)
{
    using Kind = DirectLights::Light;
    EmitterForm form = EmitterForm::Point;
    if (l.kind == Kind::Infinite || l.kind == Kind::Sun)
        form = EmitterForm::Direction;
    else if (l.kind == Kind::Area || l.kind == Kind::Mesh)
        form = EmitterForm::Surface;
    else if (l.kind == Kind::Dome || l.kind == Kind::Surround)
        form = EmitterForm::Dome;
    float factor = 1.0f;
    std::string why;
    if (l.kind == Kind::Portal || !LightUnitsFactor(units, form, l.area, l.twoSided ? 2 : 1, lumensPerWatt, factor, why)) {
        warnings.Warn("Render: light '" + l.name + "': " +
                      (why.empty() ? "light units do not apply to a portal" : why) + "; the intensity is taken as it is");
        return;
    }
    // A surface that spreads its intensity over its area already did: the units say it all.
    if (form == EmitterForm::Surface && light.valueB && l.area > 0.0f)
        factor *= l.area;
    l.color = l.color * factor;
}

DirectLights::DirectLights(const LWScene& scene, RenderWarnings& warnings, const GlobalEnvironment* environment)
{
    for (int i = 0; i < scene.GetLightCount(); ++i) {
        const LWLight* light = scene.GetLight(i);
        if (!IsLiveLight(light)) {
            warnings.Warn("Render: the scene lists an object that is no live core light");
            continue;
        }
        if (!light->IsEnabled())
            continue;
        const std::string type = light->GetType();
        LWShaderNode* shader = light->GetShader();
        if (!shader) {
            warnings.Warn(std::string("Render: light '") + light->GetName() + "' has no shader and is left out");
            continue;
        }
        const std::string cls = shader->GetClassName();
        auto l = std::make_unique<Light>();
        l->name = light->GetName();
        const bool portal = cls == "Light_Portal";
        l->link = light->GetTraceSet(0);
        l->shadowLink = light->GetTraceSet(1);
        l->shadow = ParamBool(*shader, portal ? "shadows" : "shadow", false);
        l->shadowTransparency = std::clamp(ParamFloat(*shader, "shadowTransparency", 0.0f), 0.0f, 1.0f);
        l->motion = light->GetMotionBlur();
        const int samples = l->motion ? light->GetNumTransformSamples() : 1;
        for (int s = 0; s < samples; ++s)
            l->transforms.push_back(light->GetTransform(s));

        // The "Light" class's colour times intensity comes first, as plain infinite lights were
        // always lit, so their sums stay exactly what they were.
        const ColorSource source = ReadColor(*shader, cls == "Light_IES" || cls == "Light" || cls == "Light_Dome" ? "color" : "");
        float intensity = 1.0f;
        if (cls == "Light")
            intensity = ParamFloat(*shader, "intensity", 1.0f);
        else
            intensity = ParamFloat(*shader, "multiplier", 1.0f);
        const LWVector3 base = ModeColor(*shader, cls == "PhysicalSun" ? LWVector3{1, 1, 1} : source.color);
        l->color = {base.x * intensity, base.y * intensity, base.z * intensity};
        const float exposure = ParamFloat(*shader, "exposure", 0.0f);
        if (exposure != 0.0f)
            l->color = l->color * std::exp2(exposure);
        const float compensation = ParamFloat(*shader, "sceneScaleIntensityCompensation", 1.0f);
        if (compensation != 1.0f)
            l->color = l->color * compensation;
        const int units = ParamInt(*shader, "unitsType", 0);
        if (source.texture && type != "LW_LT_AREA")
            l->color = Mul(l->color, MeanColor(*source.texture));
        if (source.tiles && type != "LW_LT_AREA")
            l->color = Mul(l->color, source.tiles.Mean());

        if (portal) {
            // Always a rectangle, whatever type it was given.
            l->kind = Light::Portal;
            l->size = light->areaSize;
            const float spread = light->valueE;
            l->spreadCos = spread > 0.0f && spread < 1.0f ? std::cos(spread * 0.5f * kPi) : -1.0f;
            l->area = Length(Placement(Sized(l->transforms[0], l->size)).Normal({0, 0, 1}));
            if (!(l->area > 0.0f)) {
                warnings.Warn(std::string("Render: portal light '") + l->name + "' has no area and is left out");
                continue;
            }
            LWVector4 tint{1, 1, 1, 1}, transparency{1, 1, 1, 1};
            shader->GetParameterFloat4(shader->GetParameterIndex("tint_color"), tint);
            shader->GetParameterFloat4(shader->GetParameterIndex("transparency"), transparency);
            l->color = Mul(l->color, {tint.x, tint.y, tint.z});
            l->transparency = {transparency.x, transparency.y, transparency.z};
            LWShaderNode* linked = nullptr;
            LWString output;
            if (shader->GetParameterNode(shader->GetParameterIndex("environment_shader"), linked, output) && linked)
                l->ownEnvironment = std::make_unique<GlobalEnvironment>(linked, warnings);
            else
                l->environment = environment && environment->Lights() ? environment : nullptr;
        } else if (type == "LW_LT_INFINITE") {
            l->kind = cls == "PhysicalSun" ? Light::Sun : Light::Infinite;
            for (const LWMatrix4x4& m : l->transforms)
                l->towards.push_back(Normalized({-m.m[2][0], -m.m[2][1], -m.m[2][2]}));
            if (Dot(l->towards[0], l->towards[0]) == 0.0f) {
                warnings.Warn(std::string("Render: light '") + light->GetName() + "' has no direction and is left out");
                continue;
            }
            if (l->kind == Light::Sun) {
                l->sunRadius = std::max(0.0f, ParamFloat(*shader, "sun_disk_scale", 1.0f)) * kSunRadius;
                l->sunCos = std::cos(l->sunRadius);
                Frame(l->towards[0], l->sunU, l->sunV);
                if (const SkyModel* sky = environment ? environment->Sky() : nullptr)
                    l->color = Mul(l->color, sky->SunColor(l->towards[0]));
                else
                    warnings.Warn("Render: cannot evaluate the sun's atmosphere (haze, ozone, horizon, shift, "
                                  "saturation) without a physical sky as the environment; the sun shines white");
            }
        } else if (type == "LW_LT_POINT" || type == "LW_LT_SPOT") {
            l->kind = type == "LW_LT_SPOT" ? Light::Spot : Light::Point;
            l->decay = ParamInt(*shader, "decayType", 0);
            l->falloffStart = ParamFloat(*shader, "falloffStart", 0.0f);
            l->falloffStop = ParamFloat(*shader, "falloffStop", 0.0f);
            if (l->decay == 2 && !(l->falloffStop > l->falloffStart))
                l->decay = 1;
            if (cls == "Light_IES") {
                l->kind = Light::Profile;
                l->decay = 0;
                l->profileTexture = ParamTexture(*shader, "profile");
                l->profile = TextureProfile(l->profileTexture);
                if (l->profileTexture && !l->profile)
                    warnings.Warn(std::string("Render: light '") + l->name + "': its profile is an image, not a photometric profile; it shines evenly");
            }
            if (l->kind == Light::Spot) {
                l->cone = std::clamp(light->coneAngle, 0.0f, 180.0f);
                l->falloff = std::clamp(ParamFloat(*shader, "spotConeFalloffAngle", 0.0f), 0.0f, l->cone);
                l->coneCos = std::cos(l->cone * kRadians);
                l->innerCos = std::cos((l->cone - l->falloff) * kRadians);
                l->dropoff = std::max(0.0f, ParamFloat(*shader, "dropoff", 0.0f));
            }
        } else if (type == "LW_LT_AREA") {
            const std::string geometry = light->GetAreaGeometry();
            l->kind = Light::Area;
            l->twoSided = light->valueC;
            l->size = light->areaSize;
            const float spread = light->valueE;
            l->spreadCos = spread > 0.0f && spread < 1.0f ? std::cos(spread * 0.5f * kPi) : -1.0f;
            l->texture = source.texture;
            l->tiles = source.tiles;
            const Placement place(Sized(l->transforms[0], l->size));
            if (light->GetNumMeshTriangles() > 0 || geometry == "LW_LIGHTAREAGEOM_MESH") {
                l->kind = Light::Mesh;
                l->uvs = light->GetNumTriangleCoordinates() == light->GetNumMeshTriangles();
                double total = 0.0;
                for (size_t t = 0; t < light->GetNumMeshTriangles(); ++t) {
                    Light::Triangle tri;
                    LWVector3 normals[3];
                    light->GetMeshTriangle(t, tri.p, normals);
                    if (l->uvs)
                        light->GetTriangleCoordinates(t, tri.uv);
                    LWVector3 w[3];
                    for (int k = 0; k < 3; ++k)
                        w[k] = TransformPoint(l->transforms[0], tri.p[k]);
                    const LWVector3 g = Cross(tri.p[1] - tri.p[0], tri.p[2] - tri.p[0]);
                    const LWVector3 corner = normals[0] + normals[1] + normals[2];
                    tri.n = Normalized(Dot(g, corner) < 0.0f ? g * -1.0f : g);
                    const float a = 0.5f * Length(Cross(w[1] - w[0], w[2] - w[0]));
                    if (!(a > 0.0f) || !std::isfinite(a))
                        continue;
                    total += a;
                    l->triangles.push_back(tri);
                    l->cdf.push_back(float(total));
                }
                if (l->triangles.empty()) {
                    warnings.Warn(std::string("Render: light '") + l->name + "' has no mesh to emit from and is left out");
                    continue;
                }
                for (float& c : l->cdf)
                    c = float(double(c) / total);
                l->cdf.back() = 1.0f;
                l->area = float(total);
            } else if (geometry == "LW_LIGHTAREAGEOM_RECTANGLE" || geometry == "LW_LIGHTAREAGEOM_DISC") {
                l->shape = geometry == "LW_LIGHTAREAGEOM_DISC" ? Light::Disc : Light::Rectangle;
                l->area = (l->shape == Light::Disc ? kPi : 1.0f) * Length(place.Normal({0, 0, 1}));
            } else if (geometry == "LW_LIGHTAREAGEOM_SPHERE" || geometry == "LW_LIGHTAREAGEOM_CYLINDER") {
                l->shape = geometry == "LW_LIGHTAREAGEOM_SPHERE" ? Light::Sphere : Light::Cylinder;
                l->twoSided = false;
                // The stretched surface's area, summed over a fixed spread of its points.
                double sum = 0.0;
                constexpr int kSteps = 32;
                for (int a = 0; a < kSteps; ++a)
                    for (int b = 0; b < kSteps; ++b) {
                        LWVector3 pl, nl;
                        const float u1 = (float(a) + 0.5f) / kSteps, u2 = (float(b) + 0.5f) / kSteps;
                        float localArea = 0.0f;
                        ShapePoint(l->shape, u1, u2, pl, nl, localArea);
                        sum += double(localArea) * double(Length(place.Normal(nl)));
                    }
                l->area = float(sum / double(kSteps * kSteps));
            } else {
                warnings.Warn(std::string("Render: area light '") + l->name + "' has no shape and is left out");
                continue;
            }
            if (light->valueB && l->area > 0.0f)
                l->color = l->color * (1.0f / l->area);
        } else if (type == "LW_LT_DOME") {
            l->kind = Light::Dome;
            l->background = ParamBool(*shader, "background_enable", true);
            LWTexture* tex = ParamTexture(*shader, "tex0");
            if (tex && tex->IsImage()) {
                l->texture = tex;
                l->gamma = ParamFloat(*shader, "tex0_gamma", 1.0f);
                LWUInt4 packed;
                if (shader->GetParameterUInt4(shader->GetParameterIndex("effectsMatrix0"), packed)) {
                    l->adjustMatrix = LW_ColorAdjustMatrix_Unpack(packed);
                    const LWMatrix4x4 identity;
                    l->adjust = std::memcmp(&l->adjustMatrix, &identity, sizeof identity) != 0;
                }
                const int env = ParamInt(*shader, "envType", 0);
                if (env >= 0 && env <= 3)
                    l->projection = env;
                else
                    warnings.Warn("Render: dome '" + l->name + "': environment type " + std::to_string(env) +
                                  " is none of 0 to 3; its texture is read as a lat-long image");
                WarnNonFiniteTexels(warnings, *tex);
                l->BuildDomeMap(light->valueD);
            }
            LWTexture* plate = ParamTexture(*shader, "tex1");
            if (ParamBool(*shader, "backPlateEnabled", false) && plate && plate->IsImage()) {
                l->plate = plate;
                l->plateFit = ParamInt(*shader, "backPlateAspect", 0) == 1;
                l->plateGamma = ParamFloat(*shader, "tex1_gamma", 1.0f);
                LWUInt4 packed;
                if (shader->GetParameterUInt4(shader->GetParameterIndex("effectsMatrix1"), packed)) {
                    l->plateMatrix = LW_ColorAdjustMatrix_Unpack(packed);
                    const LWMatrix4x4 identity;
                    l->plateAdjust = std::memcmp(&l->plateMatrix, &identity, sizeof identity) != 0;
                }
                WarnNonFiniteTexels(warnings, *plate);
                if (!m_plate)
                    m_plate = l.get();
            }
            m_background = m_background || l->background;
        } else {
            warnings.Warn("Render: cannot shade with lights of type '" + type + "'; they are left out");
            continue;
        }
        if (units != 0)
            ApplyLightUnits(*l, *light, units, ParamFloat(*shader, "lumensperwatt", 683.0f), warnings);
        // Not finite, it would make every point it reaches not a number.
        if (!Finite(l->color)) {
            warnings.Warn("Render: light '" + l->name + "' is left out: its colour " + Text(base) + " times intensity " +
                          Text(intensity) + (exposure != 0.0f ? " at exposure " + Text(exposure) : std::string()) +
                          (compensation != 1.0f ? " and compensation " + Text(compensation) : std::string()) +
                          " gives " + Text(l->color) + ", which is not finite");
            continue;
        }
        l->visible = light->valueF && (l->kind == Light::Mesh || l->kind == Light::Area);
        m_emitters = m_emitters || l->visible;
        l->mis = l->shadow && l->shadowTransparency == 0.0f &&
                 (l->kind == Light::Mesh || l->kind == Light::Dome || l->kind == Light::Portal ||
                  l->kind == Light::Area);
        l->motion = l->motion && l->transforms.size() > 1;
        const bool sized = l->kind == Light::Area || l->kind == Light::Portal;
        l->still = Placement(sized ? Sized(l->transforms[0], l->size) : l->transforms[0]);
        for (int r = 0; r < 3; ++r)
            l->axes[r] = Normalized(Row(l->transforms[0], r));
        l->flatNormal = l->still.Normal({0, 0, 1});
        l->flatStretch = Length(l->flatNormal);
        l->stream = StreamKey(m_lights.size());
        m_lights.push_back(std::move(l));
    }
    // Domes stand in for the global environment, also behind portals.
    const bool domes = std::any_of(m_lights.begin(), m_lights.end(), [](const auto& l) { return l->kind == Light::Dome; });
    for (const auto& l : m_lights)
        if (l->kind == Light::Portal) {
            l->domes = domes && !l->ownEnvironment;
            m_portals.push_back(l.get());
            m_tinting = m_tinting || !(l->transparency.x == 1.0f && l->transparency.y == 1.0f && l->transparency.z == 1.0f);
        }
    if (environment && environment->Lights() && !domes) {
        auto l = std::make_unique<Light>();
        l->kind = Light::Surround;
        l->name = "the environment";
        l->environment = environment;
        l->shadow = true;
        l->mis = true;
        l->transforms.push_back(LWMatrix4x4());
        l->stream = StreamKey(m_lights.size());
        m_lights.push_back(std::move(l));
    }
}

DirectLights::~DirectLights() = default;

bool DirectLights::Empty() const { return m_lights.empty(); }

LWVector3 DirectLights::Gather(const TracedScene& traced, const LWVector3& start, const LWVector3& n, float time,
                              const LightReceiver& receiver, uint64_t seed, std::vector<ShadowRay>* rays,
                              const SpecularRequest* specular, bool bounces) const
{
    LWVector3 light{0, 0, 0};
    Gather(traced, 1, &start, &n, time, receiver, &seed, &light, rays, specular, bounces);
    return light;
}

namespace {

// The Kajiya-Kay highlight of a strand of unit tangent t seen from wo and lit from wi, divided by
// the sine to the light that the sample's weight already holds.
float KajiyaKayFactor(const LWVector3& t, const LWVector3& wo, const LWVector3& wi, float exponent)
{
    const float tl = Dot(t, wi), tv = Dot(t, wo);
    const float sl = std::sqrt(std::max(0.0f, 1.0f - tl * tl)), sv = std::sqrt(std::max(0.0f, 1.0f - tv * tv));
    const float c = tl * tv + sl * sv;
    if (!(c > 0.0f) || !(sl > 1e-4f))
        return 0.0f;
    return std::pow(c, std::max(exponent, 1.0f)) / sl;
}

} // namespace

void DirectLights::Gather(const TracedScene& traced, size_t count, const LWVector3* starts, const LWVector3* normals,
                          float time, const LightReceiver& receiver, const uint64_t* seeds, LWVector3* light,
                          std::vector<ShadowRay>* rays, const SpecularRequest* specular, bool bounces) const
{
    Gather(traced, count, starts, normals, time, receiver, seeds, light, rays, specular, bounces, false);
}

LWVector3 DirectLights::Scatter(const TracedScene& traced, const LWVector3& p, const LWVector3& toViewer, float time,
                                uint64_t seed) const
{
    LWVector3 light{0, 0, 0};
    if (m_fog && m_fog->On())
        Gather(traced, 1, &p, &toViewer, time, nullptr, &seed, &light, nullptr, nullptr, false, true);
    return light;
}

LWVector3 DirectLights::ScatterIsotropic(const TracedScene& traced, const LWVector3& p, float time, uint64_t seed,
                                         const ShadowMedium* medium, const LWVector3& toViewer, float g) const
{
    LWVector3 light{0, 0, 0};
    Gather(traced, 1, &p, &toViewer, time, nullptr, &seed, &light, nullptr, nullptr, false, true, medium, g);
    return light;
}

void DirectLights::Gather(const TracedScene& traced, size_t count, const LWVector3* starts, const LWVector3* normals,
                          float time, const LightReceiver& receiver, const uint64_t* seeds, LWVector3* light,
                          std::vector<ShadowRay>* rays, const SpecularRequest* specular, bool bounces,
                          bool volume, const ShadowMedium* medium, float phaseG) const
{
    // At a point of the fog's medium (volume) the light's cosine gives way to the phase function
    // toward the viewer (normals), and domes are sampled over the whole sphere.
    const bool fog = m_fog && m_fog->On();
    const LWVector3* tangents = specular && !volume ? specular->tangents : nullptr;
    // The point whose lights are summed.
    size_t k = 0;
    const auto facingOther = [&](const LWVector3& n, const LWVector3& w) __attribute__((noinline)) {
        if (tangents) {
            const float c = Dot(tangents[k], w);
            return std::sqrt(std::max(0.0f, 1.0f - c * c));
        }
        if (!volume)
            return Dot(n, w);
        // A grid's medium (given by its own transmittance) scatters by its Henyey-Greenstein
        // phase toward the viewer. Surfaces take the bare cosine (a white surface shows the
        // light's intensity), so a medium's phase is taken pi times for every light, to be seen
        // in the same units.
        float phase;
        if (medium) {
            const float g = std::clamp(phaseG, -0.99f, 0.99f), c = -Dot(n, w);
            const float d = std::max(1.0f + g * g - 2.0f * g * c, 1e-6f);
            phase = (1.0f - g * g) / (4.0f * kPi * d * std::sqrt(d));
        } else {
            phase = m_fog->Phase(-Dot(n, w));
        }
        return phase * kPi;
    };
    // A surface point's bare cosine in line; strands and media out of it.
    const bool plainCosine = !tangents && !volume;
    const auto facing = [&](const LWVector3& n, const LWVector3& w) __attribute__((always_inline)) {
        return plainCosine ? Dot(n, w) : facingOther(n, w);
    };
    std::fill(light, light + count, LWVector3{0, 0, 0});
    if (specular)
        for (LWVector3* out : specular->out)
            if (out)
                std::fill(out, out + count, LWVector3{0, 0, 0});
    if (count == 0)
        return;
    // Samples wait for their shadow rays, which a chunk of samples traces together; they then add
    // up in the lights' order, each as it would have with its visibility known at once.
    enum Form { kScaled, kScaledUnlessHidden, kArea, kDome };
    // Plain floats: nothing to clear per call.
    struct Pending {
        float color[3];
        float a, b;
        Form form;
        uint32_t point;
        int ray; // its shadow ray in the chunk, -1 for none
        float hidden; // what it keeps when blocked
        float spec[2]; // the lobes' GGX factors of a highlight
        float weight;  // against a diffuse bounce ray that meets the light
        float diffuse; // a rough diffuse lobe's share against Lambert's
    };
    constexpr size_t kChunk = 16;
    Pending pending[kChunk];
    RawArray<LWVector3, kChunk> rawOrigins, rawDirections;
    LWVector3* const origins = rawOrigins.data();
    LWVector3* const directions = rawDirections.data();
    float distances[kChunk];
    bool blocked[kChunk];
    const Light* rayLights[kChunk];
    size_t waiting = 0, shadowRays = 0;
    auto flush = [&] {
        if (shadowRays)
            traced.Occluded(shadowRays, origins, directions, distances, time, blocked);
        // A light whose shadows only some objects cast, or a receiver that does not shadow itself:
        // what blocks the ray must be one of the objects that may.
        for (size_t r = 0; r < shadowRays; ++r)
            if (blocked[r] && (rayLights[r]->shadowLink || !receiver.selfShadow))
                blocked[r] = LinkedOccluded(traced, *rayLights[r], receiver, origins[r], directions[r], distances[r],
                                            time);
        for (size_t j = 0; j < waiting; ++j) {
            const Pending& p = pending[j];
            LWVector3& sum = light[p.point];
            const LWVector3 color{p.color[0], p.color[1], p.color[2]};
            const float vis = p.ray >= 0 && blocked[p.ray] ? p.hidden : 1.0f;
            switch (p.form) {
            case kScaledUnlessHidden:
                if (vis == 0.0f)
                    break;
                [[fallthrough]];
            case kScaled:
                sum = sum + color * (p.a * vis * p.diffuse);
                if (specular)
                    for (int lobe = 0; lobe < 2; ++lobe)
                        if (p.spec[lobe] > 0.0f)
                            specular->out[lobe][p.point] =
                                specular->out[lobe][p.point] + color * (p.a * vis * p.spec[lobe]);
                break;
            case kArea: {
                const float g = p.a * vis * p.weight * p.diffuse;
                sum = sum + Mul(color, {g, g, g}) * (1.0f / kPi);
                break;
            }
            case kDome:
                sum = sum + color * (p.a * vis * p.weight * p.diffuse / p.b);
                break;
            }
        }
        waiting = shadowRays = 0;
    };
    // A sample adding color x a x visibility (or as its form says), its shadow ray along dir up to
    // distance when the light casts shadows, for point k.
    float lightDensity = 0.0f; // of an area sample, in solid angle
    auto add = [&](const Light& l, Form form, const LWVector3& color, float a, float b, const LWVector3& dir,
                   float distance) __attribute__((always_inline)) {
        int ray = -1;
        if (l.shadow && receiver.shadows) {
            if (rays)
                rays->push_back({starts[k], dir, 0.0f, distance, time});
            ray = int(shadowRays);
            rayLights[shadowRays] = &l;
            origins[shadowRays] = starts[k];
            directions[shadowRays] = dir;
            distances[shadowRays] = distance;
            ++shadowRays;
        }
        Pending& p = pending[waiting++];
        LWVector3 c = color;
        if (fog)
            c = Mul(c, m_fog->Transmittance(starts[k], dir, distance));
        if (medium)
            c = Mul(c, medium->TransmittanceAt(starts[k], dir, distance, time));
        else if (m_media && l.shadow)
            c = Mul(c, m_media->TransmittanceAt(starts[k], dir, distance, time));
        p = {{c.x, c.y, c.z}, a, b, form, uint32_t(k), ray, l.shadowTransparency, {0.0f, 0.0f}, 1.0f, 1.0f};
        if (specular && specular->rough && !volume && !tangents)
            p.diffuse = RoughDiffuseFactor(normals[k], dir, specular->rough[k]);
        if (bounces && l.mis && (form == kArea || form == kDome)) {
            // The cosine density of the diffuse bounce ray against the light's own.
            const float cosine = form == kDome ? a : Dot(normals[k], dir);
            const float lightPdf = form == kDome ? b / kPi : lightDensity;
            p.weight = PowerWeight(lightPdf, std::max(cosine, 0.0f) / kPi);
        }
        if (specular && (form == kScaled || form == kScaledUnlessHidden))
            for (int lobe = 0; lobe < 2; ++lobe) {
                if (tangents && specular->exponents[lobe])
                    p.spec[lobe] = KajiyaKayFactor(tangents[k], specular->views[k], dir, specular->exponents[lobe][k]);
                else if (!tangents && specular->lobes[lobe])
                    p.spec[lobe] = GlossyFactor(specular->lobes[lobe][k], specular->views[k], dir);
            }
        if (waiting == kChunk)
            flush();
    };
    // The light of a direction that leaves through a portal is the portal's.
    const auto LeavesThroughPortal = [&](const LWVector3& from, const LWVector3& w, float when) {
        float t = 0.0f, c = 0.0f;
        return !m_portals.empty() && NearestPortal(from, w, FLT_MAX, when, t, c) != nullptr;
    };
    // Light by light, and for each the points in turn: neighbouring points' rays toward one light
    // share packets, and each point still sums its lights in order.
    for (size_t i = 0; i < m_lights.size(); k = k + 1 < count ? k + 1 : 0, i += k == 0) {
        const Light& l = *m_lights[i];
        const LWVector3& start = starts[k];
        const LWVector3& n = normals[k];
        const uint64_t seed = seeds[k];
        if (!l.Links(receiver.name))
            continue;
        // Lights at a point or along one direction draw no sample: no numbers to make.
        float a = 0.0f, b = 0.0f;
        if (l.kind != Light::Infinite && l.kind != Light::Point && l.kind != Light::Spot && l.kind != Light::Profile)
            Uniforms(seed, l.stream, a, b);
        switch (l.kind) {
        case Light::Infinite: {
            const LWVector3 towards = l.Towards(time);
            const float cosine = facing(n, towards);
            if (!(cosine > 0.0f))
                continue;
            // cosine x 1 is cosine: plain infinite lights sum exactly as they always did.
            add(l, kScaledUnlessHidden, l.color, cosine, 0.0f, towards, FLT_MAX);
            break;
        }
        case Light::Sun: {
            LWVector3 w = l.Towards(time);
            if (l.sunRadius > 0.0f) {
                LWVector3 u = l.sunU, v = l.sunV;
                if (l.towards.size() > 1)
                    Frame(w, u, v);
                const float c = 1.0f - a * (1.0f - l.sunCos);
                const float s = std::sqrt(std::max(0.0f, 1.0f - c * c)), phi = 2.0f * kPi * b;
                w = Normalized(w * c + u * (s * std::cos(phi)) + v * (s * std::sin(phi)));
            }
            const float cosine = facing(n, w);
            if (!(cosine > 0.0f))
                continue;
            add(l, kScaled, l.color, cosine, 0.0f, w, FLT_MAX);
            break;
        }
        case Light::Point:
        case Light::Spot:
        case Light::Profile: {
            const LWMatrix4x4 m = l.motion ? l.At(time) : l.transforms[0];
            const LWVector3 toLight = Row(m, 3) - start;
            const float d = Length(toLight);
            if (!(d > 0.0f))
                continue;
            const LWVector3 w = toLight * (1.0f / d);
            const float cosine = facing(n, w);
            if (!(cosine > 0.0f))
                continue;
            float f = l.Decay(d);
            if (l.kind != Light::Point) {
                // The direction the light sends toward the point, in the light's frame.
                const LWVector3 out = w * -1.0f;
                const LWVector3 lz = l.motion ? Normalized(Row(m, 2)) : l.axes[2];
                const float c = Dot(out, lz);
                if (l.kind == Light::Spot) {
                    if (!(c > l.coneCos))
                        continue;
                    if (c < l.innerCos) {
                        const float t = std::clamp((c - l.coneCos) / (l.innerCos - l.coneCos), 0.0f, 1.0f);
                        f *= t * t * (3.0f - 2.0f * t);
                    }
                    if (l.dropoff > 0.0f)
                        f *= std::pow(std::max(c, 0.0f), l.dropoff);
                } else if (l.profile) {
                    const LWVector3 lx = l.motion ? Normalized(Row(m, 0)) : l.axes[0];
                    const LWVector3 ly = l.motion ? Normalized(Row(m, 1)) : l.axes[1];
                    f *= l.profile->RelativeToward(Dot(out, lx), Dot(out, ly), c);
                }
            }
            if (!(f > 0.0f))
                continue;
            add(l, kScaled, l.color, cosine * f, 0.0f, w, d * (1.0f - 1e-4f));
            break;
        }
        case Light::Area:
        case Light::Portal:
        case Light::Mesh: {
            // A moving light is placed at the time; a still one as it was prepared.
            // (Only a moving one pays for a placement and its inverse; raw storage, as an empty
            // optional's would be cleared for every sample.)
            alignas(Placement) unsigned char moving[sizeof(Placement)];
            const Placement& place =
                l.motion ? *new (moving) Placement(l.kind == Light::Mesh ? l.At(time) : Sized(l.At(time), l.size))
                         : l.still;
            const LWMatrix4x4& m = place.m;
            LWVector3 p, ln;
            float scale = 0.0f; // dA(world) / pdf(area)
            LWVector3 emitted = l.color;
            if (l.kind == Light::Mesh) {
                const size_t t = std::min(size_t(std::upper_bound(l.cdf.begin(), l.cdf.end(), a) - l.cdf.begin()), l.cdf.size() - 1);
                const float lo = t ? l.cdf[t - 1] : 0.0f;
                const float a2 = std::clamp((a - lo) / std::max(l.cdf[t] - lo, 1e-20f), 0.0f, 1.0f);
                const Light::Triangle& tri = l.triangles[t];
                const float r = std::sqrt(a2);
                const float w0 = 1.0f - r, w1 = r * (1.0f - b), w2 = r * b;
                const LWVector3 local = tri.p[0] * w0 + tri.p[1] * w1 + tri.p[2] * w2;
                p = TransformPoint(m, local);
                ln = Normalized(place.Normal(tri.n));
                scale = l.area;
                if (l.texture || l.tiles)
                    emitted = Mul(emitted, [&] {
                        const LWVector2 uv = l.uvs ? LWVector2{tri.uv[0].x * w0 + tri.uv[1].x * w1 + tri.uv[2].x * w2,
                                                               tri.uv[0].y * w0 + tri.uv[1].y * w1 + tri.uv[2].y * w2}
                                                   : LWVector2{0.5f, 0.5f};
                        const LWVector4 c = l.texture ? l.texture->Sample(uv.x, 1.0f - uv.y) : l.tiles.Sample(uv.x, uv.y);
                        return LWVector3{c.x, c.y, c.z};
                    }());
            } else {
                LWVector3 pl, nl;
                float localArea = 0.0f;
                ShapePoint(l.shape, a, b, pl, nl, localArea);
                p = TransformPoint(m, pl);
                const bool flat = !l.motion && (l.shape == Light::Rectangle || l.shape == Light::Disc);
                const LWVector3 nw = flat ? l.flatNormal : place.Normal(nl);
                const float stretch = flat ? l.flatStretch : Length(nw);
                if (!(stretch > 0.0f))
                    continue;
                ln = nw * (1.0f / stretch);
                scale = localArea * stretch;
                if (l.texture || l.tiles) {
                    const LWVector4 c = l.texture ? l.texture->Sample(a, 1.0f - b) : l.tiles.Sample(a, b);
                    emitted = Mul(emitted, {c.x, c.y, c.z});
                }
            }
            const LWVector3 toLight = p - start;
            const float d = Length(toLight);
            if (!(d > 0.0f))
                continue;
            const LWVector3 w = toLight * (1.0f / d);
            const float cosine = facing(n, w);
            if (!(cosine > 0.0f))
                continue;
            float cosLight = -Dot(ln, w);
            if (l.twoSided)
                cosLight = std::fabs(cosLight);
            if (!(cosLight > 0.0f) || cosLight < l.spreadCos)
                continue;
            float reach = d * (1.0f - 1e-3f);
            if (l.kind == Light::Portal) {
                // A nearer portal the way out takes this direction's light.
                float t = 0.0f, c = 0.0f;
                if (m_portals.size() > 1) {
                    const Light* first = NearestPortal(start, w, d * (1.0f + 1e-3f), time, t, c);
                    if (first && first != &l)
                        continue;
                }
                emitted = PortalRadiance(l, w, time);
                if (!(emitted.x > 0.0f || emitted.y > 0.0f || emitted.z > 0.0f))
                    continue;
                // What lies outside still shadows the light that comes in.
                reach = FLT_MAX;
            }
            // Only a sample weighed against bounce rays needs its density.
            if (bounces)
                lightDensity = d * d / (cosLight * scale);
            add(l, kArea, emitted, cosine * cosLight * scale / (d * d), 0.0f, w, reach);
            break;
        }
        case Light::Dome: {
            LWVector3 w;
            float pdf = 0.0f;
            if (l.texture) {
                w = l.SampleDome(a, b, time, pdf);
            } else if (volume) {
                w = SphereSample(a, b, pdf);
            } else {
                w = CosineSample(n, a, b, pdf);
            }
            const float cosine = facing(n, w);
            if (!(cosine > 0.0f) || !(pdf > 0.0f) || LeavesThroughPortal(start, w, time))
                continue;
            add(l, kDome, l.texture ? l.DomeRadiance(w, time) : l.color, cosine, pdf * kPi, w, FLT_MAX);
            break;
        }
        case Light::Surround: {
            const GlobalEnvironment& e = *l.environment;
            LWVector3 w;
            float pdf = 0.0f;
            if (e.SampledLight()) {
                w = e.SampleLight(a, b, pdf);
            } else if (volume) {
                w = SphereSample(a, b, pdf);
            } else {
                w = CosineSample(n, a, b, pdf);
            }
            const float cosine = facing(n, w);
            if (!(cosine > 0.0f) || !(pdf > 0.0f) || LeavesThroughPortal(start, w, time))
                continue;
            add(l, kDome, e.Seen(w, RayKind::Diffuse), cosine, pdf * kPi, w, FLT_MAX);
            break;
        }
        }
    }
    flush();
}

bool DirectLights::BackPlate(float fx, float fy, float frameAspect, LWVector4& color) const
{
    LWVector3 c;
    if (!m_plate || !m_plate->PlateColor(fx, fy, frameAspect, c))
        return false;
    color = {c.x, c.y, c.z, 1.0f};
    return true;
}

bool DirectLights::Background(const LWVector3& direction, float time, LWVector4& color) const
{
    if (!m_background)
        return false;
    LWVector3 sum{0, 0, 0};
    for (const auto& l : m_lights)
        if (l->kind == Light::Dome && l->background)
            sum = sum + l->DomeRadiance(direction, time);
    color = {sum.x, sum.y, sum.z, 1.0f};
    return true;
}

bool DirectLights::DomeRadiance(const LWVector3& direction, float time, LWVector3& radiance) const
{
    bool any = false;
    LWVector3 sum{0, 0, 0};
    for (const auto& l : m_lights)
        if (l->kind == Light::Dome) {
            sum = sum + l->DomeRadiance(direction, time);
            any = true;
        }
    radiance = sum;
    return any;
}

namespace {

// The unit shape's point seen along a ray: where the ray from origin along the unit direction
// meets a rectangle, disc or light mesh from its lit side within its spread, nearer than tmax:
// the distance, the light's radiance there and the cosine at the light.
// Where a ray in the unit shape's frame (origin lo, direction ld, not unit) meets a sphere or
// cylinder emitter from the side it shines to, nearer than tmax: the unit sphere, or the tube of
// radius 1 from z -1 to 1, as ShapePoint spreads their samples; the texture is read at the
// coordinates its samples read.
template <class Facing>
bool MeetRound(const DirectLights::Light& l, const LWVector3& lo, const LWVector3& ld, float tmax, Facing& facing,
               float& distance, LWVector3& radiance, LWVector3* localNormal)
{
    const bool sphere = l.shape == DirectLights::Light::Sphere;
    const double a = sphere ? double(Dot(ld, ld)) : double(ld.x) * ld.x + double(ld.y) * ld.y;
    const double b = sphere ? 2.0 * double(Dot(lo, ld)) : 2.0 * (double(lo.x) * ld.x + double(lo.y) * ld.y);
    const double c = (sphere ? double(Dot(lo, lo)) : double(lo.x) * lo.x + double(lo.y) * lo.y) - 1.0;
    const double disc = b * b - 4.0 * a * c;
    if (!(a > 0.0) || !(disc >= 0.0))
        return false;
    const double root = std::sqrt(disc);
    for (const double t : {(-b - root) / (2.0 * a), (-b + root) / (2.0 * a)}) {
        if (!(t > 0.0 && t < double(tmax)))
            continue;
        const LWVector3 p = lo + ld * float(t);
        if (!sphere && std::fabs(p.z) > 1.0f)
            continue;
        const LWVector3 n = sphere ? p : LWVector3{p.x, p.y, 0.0f};
        if (!facing(n))
            continue;
        LWVector3 color = l.color;
        if (l.texture || l.tiles) {
            const float phi = std::atan2(p.y, p.x);
            const float u = sphere ? 0.5f * (1.0f - std::clamp(p.z, -1.0f, 1.0f)) : 0.5f * (p.z + 1.0f);
            const float v = (phi < 0.0f ? phi + 2.0f * kPi : phi) / (2.0f * kPi);
            const LWVector4 t4 = l.texture ? l.texture->Sample(u, 1.0f - v) : l.tiles.Sample(u, v);
            color = Mul(color, {t4.x, t4.y, t4.z});
        }
        distance = float(t), radiance = color;
        if (localNormal)
            *localNormal = n;
        return true;
    }
    return false;
}

bool MeetLight(const DirectLights::Light& l, const LWVector3& origin, const LWVector3& direction, float tmax,
               float time, float& distance, LWVector3& radiance, float& cosLight, float* samplePdf = nullptr)
{
    using Light = DirectLights::Light;
    std::optional<Placement> moving;
    if (l.motion)
        moving.emplace(l.kind == Light::Mesh ? l.At(time) : Sized(l.At(time), l.size));
    const Placement& place = moving ? *moving : l.still;
    // Seen from its lit side within its spread only, as it shines.
    auto facing = [&](LWVector3 localNormal) {
        float c = -Dot(direction, Normalized(place.Normal(localNormal)));
        if (l.twoSided)
            c = std::fabs(c);
        cosLight = c;
        return c > 0.0f && c >= l.spreadCos;
    };
    bool found = false;
    if (l.kind == Light::Mesh) {
        for (const Light::Triangle& tri : l.triangles) {
            // Moller-Trumbore against the placed triangle.
            const LWVector3 p0 = TransformPoint(place.m, tri.p[0]);
            const LWVector3 e1 = TransformPoint(place.m, tri.p[1]) - p0, e2 = TransformPoint(place.m, tri.p[2]) - p0;
            const LWVector3 q = Cross(direction, e2);
            const float det = Dot(e1, q);
            if (std::fabs(det) < 1e-12f)
                continue;
            const LWVector3 s = origin - p0;
            const float u = Dot(s, q) / det;
            const LWVector3 r = Cross(s, e1);
            const float v = Dot(direction, r) / det;
            const float t = Dot(e2, r) / det;
            const float keep = cosLight;
            if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f && t > 0.0f && t < tmax) || !facing(tri.n)) {
                cosLight = keep;
                continue;
            }
            LWVector3 c = l.color;
            if (l.texture || l.tiles) {
                const float w0 = 1.0f - u - v;
                const LWVector2 uv = l.uvs ? LWVector2{tri.uv[0].x * w0 + tri.uv[1].x * u + tri.uv[2].x * v,
                                                       tri.uv[0].y * w0 + tri.uv[1].y * u + tri.uv[2].y * v}
                                           : LWVector2{0.5f, 0.5f};
                const LWVector4 t4 = l.texture ? l.texture->Sample(uv.x, 1.0f - uv.y) : l.tiles.Sample(uv.x, uv.y);
                c = Mul(c, {t4.x, t4.y, t4.z});
            }
            tmax = t, distance = t, radiance = c, found = true;
        }
        return found;
    }
    // The ray in the unit shape's frame (p = (w - offset) x M^-1): the shape lies at z 0.
    const LWVector3 o = origin - Row(place.m, 3);
    auto local = [&](LWVector3 w) {
        return LWVector3{w.x * place.inv[0][0] + w.y * place.inv[1][0] + w.z * place.inv[2][0],
                         w.x * place.inv[0][1] + w.y * place.inv[1][1] + w.z * place.inv[2][1],
                         w.x * place.inv[0][2] + w.y * place.inv[1][2] + w.z * place.inv[2][2]};
    };
    const LWVector3 lo = local(o), ld = local(direction);
    if (l.shape == Light::Sphere || l.shape == Light::Cylinder) {
        LWVector3 n;
        if (!MeetRound(l, lo, ld, tmax, facing, distance, radiance, &n))
            return false;
        // Sampled evenly over the unit shape (area 4 pi), so by world area as its stretch there.
        if (samplePdf) {
            const float scale = 4.0f * kPi * Length(place.Normal(n));
            *samplePdf = scale > 0.0f && cosLight > 0.0f ? distance * distance / (cosLight * scale) : 0.0f;
        }
        return true;
    }
    if (!(std::fabs(ld.z) > 0.0f))
        return false;
    const float t = -lo.z / ld.z;
    if (!(t > 0.0f && t < tmax) || !facing({0, 0, 1}))
        return false;
    const float x = lo.x + ld.x * t, y = lo.y + ld.y * t;
    const bool inside = l.shape == Light::Disc ? x * x + y * y <= 1.0f : std::fabs(x) <= 0.5f && std::fabs(y) <= 0.5f;
    if (!inside)
        return false;
    LWVector3 c = l.color;
    if (l.texture || l.tiles) {
        // At the coordinates its samples read (ShapePoint's a, b).
        float a = x + 0.5f, b = y + 0.5f;
        if (l.shape == Light::Disc) {
            const float phi = std::atan2(y, x);
            a = x * x + y * y, b = (phi < 0.0f ? phi + 2.0f * kPi : phi) / (2.0f * kPi);
        }
        const LWVector4 t4 = l.texture ? l.texture->Sample(a, 1.0f - b) : l.tiles.Sample(a, b);
        c = Mul(c, {t4.x, t4.y, t4.z});
    }
    distance = t, radiance = c;
    return true;
}

} // namespace

namespace {

// Where the ray from origin along the unit direction passes a portal's rectangle (from either
// side) nearer than tmax: the distance and the cosine at the portal, positive on its lit side.
bool CrossPortal(const DirectLights::Light& l, const LWVector3& origin, const LWVector3& direction, float tmax,
                 float time, float& distance, float& cosLight)
{
    std::optional<Placement> moving;
    if (l.motion)
        moving.emplace(Sized(l.At(time), l.size));
    const Placement& place = moving ? *moving : l.still;
    const LWVector3 o = origin - Row(place.m, 3);
    auto local = [&](LWVector3 w) {
        return LWVector3{w.x * place.inv[0][0] + w.y * place.inv[1][0] + w.z * place.inv[2][0],
                         w.x * place.inv[0][1] + w.y * place.inv[1][1] + w.z * place.inv[2][1],
                         w.x * place.inv[0][2] + w.y * place.inv[1][2] + w.z * place.inv[2][2]};
    };
    const LWVector3 lo = local(o), ld = local(direction);
    if (!(std::fabs(ld.z) > 0.0f))
        return false;
    const float t = -lo.z / ld.z;
    if (!(t > 0.0f && t < tmax))
        return false;
    const float x = lo.x + ld.x * t, y = lo.y + ld.y * t;
    if (!(std::fabs(x) <= 0.5f && std::fabs(y) <= 0.5f))
        return false;
    const LWVector3 n = moving ? place.Normal({0, 0, 1}) : l.flatNormal;
    const float stretch = moving ? Length(n) : l.flatStretch;
    if (!(stretch > 0.0f))
        return false;
    distance = t;
    cosLight = -Dot(direction, n) / stretch;
    return true;
}

} // namespace

const DirectLights::Light* DirectLights::NearestPortal(const LWVector3& origin, const LWVector3& direction, float tmax,
                                                      float time, float& distance, float& cosLight) const
{
    const Light* nearest = nullptr;
    for (const Light* l : m_portals) {
        float t = 0.0f, c = 0.0f;
        if (!CrossPortal(*l, origin, direction, tmax, time, t, c) || !(c > 0.0f) || c < l->spreadCos)
            continue;
        nearest = l, tmax = t, distance = t, cosLight = c;
    }
    return nearest;
}

LWVector3 DirectLights::PortalRadiance(const Light& portal, const LWVector3& direction, float time) const
{
    LWVector3 seen{0, 0, 0};
    if (portal.ownEnvironment)
        seen = portal.ownEnvironment->Seen(direction, RayKind::Diffuse);
    else if (portal.domes)
        DomeRadiance(direction, time, seen);
    else if (portal.environment)
        seen = portal.environment->Seen(direction, RayKind::Diffuse);
    return Mul(portal.color, seen);
}

bool DirectLights::PortalTint(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                              LWVector3& tint) const
{
    if (!m_tinting)
        return false;
    bool any = false;
    tint = {1, 1, 1};
    for (const Light* l : m_portals) {
        float t = 0.0f, c = 0.0f;
        if (CrossPortal(*l, origin, direction, tmax, time, t, c)) {
            tint = Mul(tint, l->transparency);
            any = true;
        }
    }
    return any;
}

bool DirectLights::Emitter(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                           LWVector3& radiance) const
{
    bool found = false;
    for (const auto& light : m_lights) {
        const Light& l = *light;
        if (!l.visible)
            continue;
        float t = 0.0f, cosLight = 0.0f;
        LWVector3 c;
        if (MeetLight(l, origin, direction, tmax, time, t, c, cosLight))
            tmax = t, radiance = c, found = true;
    }
    return found;
}

bool DirectLights::BounceEmitter(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                                 const char* receiver, float pdf, LWVector3& radiance, float& distance) const
{
    bool found = false;
    for (const auto& light : m_lights) {
        const Light& l = *light;
        if (!l.mis || (l.kind != Light::Area && l.kind != Light::Mesh) || !l.Links(receiver))
            continue;
        float t = 0.0f, cosLight = 0.0f, roundPdf = -1.0f;
        LWVector3 c;
        if (!MeetLight(l, origin, direction, tmax, time, t, c, cosLight, &roundPdf))
            continue;
        // The density with which the light's own sampling (by area) picks this direction.
        const float lightPdf = roundPdf >= 0.0f                    ? roundPdf
                               : l.area > 0.0f && cosLight > 0.0f ? t * t / (cosLight * l.area)
                                                                  : 0.0f;
        tmax = t, distance = t, found = true;
        radiance = c * PowerWeight(pdf, lightPdf);
    }
    return found;
}

LWVector3 DirectLights::BounceEscape(const LWVector3& origin, const LWVector3& direction, float time,
                                     const char* receiver, float pdf) const
{
    LWVector3 sum{0, 0, 0};
    if (!m_portals.empty()) {
        float t = 0.0f, cosLight = 0.0f;
        if (const Light* portal = NearestPortal(origin, direction, FLT_MAX, time, t, cosLight)) {
            // Its samples alone bring the light of a portal that casts no full shadow.
            if (!portal->mis || !portal->Links(receiver))
                return sum;
            const float lightPdf = t * t / (cosLight * portal->area);
            return PortalRadiance(*portal, direction, time) * PowerWeight(pdf, lightPdf);
        }
    }
    for (const auto& light : m_lights) {
        const Light& l = *light;
        if (!l.mis || (l.kind != Light::Dome && l.kind != Light::Surround) || !l.Links(receiver))
            continue;
        if (l.kind == Light::Dome) {
            // Without an image the dome is sampled by the cosine, as this ray was.
            const float lightPdf = l.texture ? l.DomePdf(direction, time) : pdf;
            sum = sum + l.DomeRadiance(direction, time) * PowerWeight(pdf, lightPdf);
        } else {
            const GlobalEnvironment& e = *l.environment;
            const float lightPdf = e.SampledLight() ? e.LightPdf(direction) : pdf;
            sum = sum + e.Seen(direction, RayKind::Diffuse) * PowerWeight(pdf, lightPdf);
        }
    }
    return sum;
}

} // namespace lwcore

struct LWTestDirectLight {
    lwcore::RenderWarnings warnings;
    std::vector<LWTestRenderMesh> records;
    std::unique_ptr<lwcore::GlobalEnvironment> environment;
    std::unique_ptr<lwcore::TracedScene> traced;
    std::unique_ptr<lwcore::DirectLights> lights;
};

LWTestDirectLight* LWTest_DirectLightBegin(const LWCamera& camera, const LWScene& scene)
{
    auto state = std::make_unique<LWTestDirectLight>();
    state->traced = std::make_unique<lwcore::TracedScene>(camera, scene, state->warnings, state->records);
    if (!state->traced->CanHit())
        return nullptr;
    state->environment = std::make_unique<lwcore::GlobalEnvironment>(state->warnings);
    state->lights = std::make_unique<lwcore::DirectLights>(scene, state->warnings, state->environment.get());
    return state.release();
}

void LWTest_DirectLight(const LWTestDirectLight* state, size_t n, const LWVector3* positions,
                        const LWVector3* normals, uint64_t seed, LWVector3* light, std::vector<float>* rays)
{
    using namespace lwcore;
    std::vector<ShadowRay> traced;
    // As a render's row of hits: a run of points shaded together.
    constexpr size_t kRun = 64;
    LWVector3 starts[kRun];
    uint64_t seeds[kRun];
    for (size_t first = 0; first < n; first += kRun) {
        const size_t count = std::min(kRun, n - first);
        for (size_t i = 0; i < count; ++i) {
            const LWVector3& p = positions[first + i];
            // Off the surface as the shading starts its shadow rays.
            const float magnitude = std::max({1.0f, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
            starts[i] = p + normals[first + i] * (1e-4f * magnitude);
            seeds[i] = Mix(seed ^ SampleSeed(p, 0.5f));
        }
        state->lights->Gather(*state->traced, count, starts, normals + first, 0.5f, nullptr, seeds, light + first,
                              rays ? &traced : nullptr);
    }
    if (rays)
        for (const ShadowRay& r : traced)
            rays->insert(rays->end(), {r.origin.x, r.origin.y, r.origin.z, r.direction.x, r.direction.y,
                                       r.direction.z, r.tnear, r.tfar});
}

void LWTest_DirectLightEnd(LWTestDirectLight* state)
{
    delete state;
}

LWVector3 LWTest_DirectLightMean(const LWCamera& camera, const LWScene& scene, const LWVector3& position,
                                 const LWVector3& normal, unsigned samples)
{
    LWTestDirectLight* state = LWTest_DirectLightBegin(camera, scene);
    if (!state)
        return {};
    double sum[3] = {0, 0, 0};
    for (unsigned s = 0; s < samples; ++s) {
        LWVector3 light;
        LWTest_DirectLight(state, 1, &position, &normal, s, &light);
        sum[0] += light.x, sum[1] += light.y, sum[2] += light.z;
    }
    LWTest_DirectLightEnd(state);
    const double n = samples ? double(samples) : 1.0;
    return {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)};
}

int LWTest_LiveTextureCount()
{
    return lwcore::LiveTextureCount();
}
