// The host's sampling library: its own shaders (colour, checkerboard, value noise, bitmap, layer,
// the stand-in's gradient) and plug-in shaders sampled at a texture position, standard materials
// evaluated for a direction, sample records with their colour transform, and the indexed loop.
#include "kxhost/document.h"
#include "exrcheck/exrcheck.h"
#include "kxhost/files.h"
#include "kxhost/jobs.h"
#include "kxhost/render.h"
#include "kxhost/runtime.h"
#include "kxhost/sampling.h"

#include <kx/material.h>
#include <kx/sampling.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace kxhost {

namespace {

// Parameters of the host's shaders and of the standard material that sampling reads.
enum : Int32 {
    // The same ids recur with different meanings because each shader type reads its own container:
    // 1000 is a colour for the colour and checkerboard shaders, but the file for a bitmap shader.
    COLORSHADER_COLOR = 1000,
    COLORSHADER_BRIGHTNESS = 1001,
    CHECKER_COLOR1 = 1000,
    CHECKER_COLOR2 = 1001,
    CHECKER_SCALE_U = 1002,
    CHECKER_SCALE_V = 1003,
    NOISE_SCALE = 1002,
    NOISE_COLOR1 = 1009,
    NOISE_COLOR2 = 1010,
    NOISE_SEED = 1024,
    BITMAPSHADER_FILE = 1000,
    MATERIAL_LUMINANCE_ON = 2002,
    MATERIAL_LUMINANCE_COLOR = 2300,
    MATERIAL_LUMINANCE_BRIGHTNESS = 2301,
    MATERIAL_LUMINANCE_SHADER = 8002,
};

// What an initialised shader keeps for its samples.
struct ShaderRender {
    // Initialisations not yet matched by a free. The record is dropped when this reaches zero.
    Int32 users = 0;
    // Bitmap shaders: the image as floats, three a pixel, top row first.
    std::unique_ptr<HostBitmap, void (*)(HostBitmap*)> image{nullptr, [](HostBitmap* b) { delete b; }};
    // Bilinear samples these floats, while `image` is a separate 24-bit bitmap handed out by
    // ShaderImage.
    std::vector<float> pixels;
    // Both stay 0 until ReadFrame has read a whole image, and Bilinear answers black for a size of
    // 0.
    Int32 width = 0, height = 0;
    // The stand-in's gradient shader: its gradient prepared for the document.
    Gradient gradient;
};

// Keeps the shader found at initialisation, so that MaterialFreeRender releases that same shader
// even if the material's link has changed since.
struct MaterialRender {
    Int32 users = 0;
    HostShader* shader = nullptr; // the luminance shader, initialised with the material
};

// Guards both maps and the user counts in their records. Lookups take it shared, while
// initialising and freeing take it exclusively. It is not recursive, so a function holding it must
// let go before calling another one here that locks it.
std::shared_mutex g_renderMutex;
std::map<const HostShader*, std::unique_ptr<ShaderRender>> g_shaderRenders;
std::map<const HostMaterial*, std::unique_ptr<MaterialRender>> g_materialRenders;

// Looks for the entry itself first, so a parameter that was never set gives the shader's default
// instead of a converted empty value.
Vector Param(const HostElement* e, Int32 id, const Vector& fallback)
{
    const BaseContainer* data = e->GetDataInstance();
    if (!data || !data->Entries().count(id))
        return fallback;
    return data->Entries().at(id).GetVector();
}

double Param(const HostElement* e, Int32 id, double fallback)
{
    const BaseContainer* data = e->GetDataInstance();
    return data ? data->GetFloat(id, fallback) : fallback;
}

// The weight is not clamped here; callers pass a `t` from 0 to 1. At t = 0 the result is exactly
// `a`.
Vector Lerp(const Vector& a, const Vector& b, double t)
{
    return Vector(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

// A fixed value noise: a hash per lattice point, blended with smoothstep weights.
double LatticeValue(long x, long y, long seed)
{
    // Unsigned arithmetic wraps, so negative lattice coordinates and large products are well
    // defined, and the same point and seed give the same value on each run.
    UInt32 h = UInt32(x) * 374761393u + UInt32(y) * 668265263u + UInt32(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // Keeps the low 24 bits and divides by their largest value, so the result runs from 0 to 1
    // with both ends possible.
    return double(h & 0xFFFFFF) / double(0xFFFFFF);
}

double ValueNoise(double x, double y, long seed)
{
    // Floor rather than truncation keeps cells continuous across zero: x = -0.25 lies in cell -1
    // at fraction 0.75. A cast alone would put it in cell 0 with a negative fraction.
    const double fx = std::floor(x), fy = std::floor(y);
    const long ix = long(fx), iy = long(fy);
    // The weight has zero slope at 0 and 1, so neighbouring cells meet without a visible crease.
    auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
    const double tx = smooth(x - fx), ty = smooth(y - fy);
    const double a = LatticeValue(ix, iy, seed), b = LatticeValue(ix + 1, iy, seed);
    const double c = LatticeValue(ix, iy + 1, seed), d = LatticeValue(ix + 1, iy + 1, seed);
    // Blends the two lattice rows along x, then blends between those rows along y. Since the
    // weights stay within 0 and 1, so does the noise.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// The image of subimage `frame` (the last one when there are fewer).
bool ReadFrame(OIIO::ImageInput& in, const std::string& file, int frame, ShaderRender& render)
{
    // Subimages are counted by seeking until one fails. With 3 images and frame 10, the seek below
    // goes to index 2, so a short movie holds its last picture.
    int images = 1;
    while (in.seek_subimage(images, 0))
        ++images;
    if (!in.seek_subimage(std::min(frame, images - 1), 0))
        return false;
    const OIIO::ImageSpec spec = in.spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0)
        return false;
    std::string why;
    // The check comes before the buffer is allocated, because the width, height and channel count
    // come from the file's header and decide how much memory is asked for.
    if (!exrcheck::UnpackFitsFile(file, spec.width, spec.height, uint64_t(spec.image_bytes(true)), why)) {
        Runtime().ConsolePrint(HostString(("kxhost: " + why).c_str()), CONSOLE_ERROR);
        return false;
    }
    std::vector<float> all(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    if (!in.read_image(in.current_subimage(), 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, all.data()))
        return false;
    render.width = spec.width;
    render.height = spec.height;
    render.pixels.resize(size_t(spec.width) * size_t(spec.height) * 3);
    // Brings any channel count to three. One channel is repeated as grey, two channels give the
    // second one twice, and channels past the third, such as alpha, are dropped.
    for (size_t i = 0, n = size_t(spec.width) * size_t(spec.height); i < n; ++i)
        for (int c = 0; c < 3; ++c)
            render.pixels[i * 3 + size_t(c)] = all[i * size_t(spec.nchannels) + size_t(std::min(c, spec.nchannels - 1))];
    return true;
}

// The file's image, a movie's (or a multi-image file's) at the frame of the document time. A file
// whose name says movie but whose content is a multi-image still format (what tests write for
// movies) is read by its content.
bool LoadImage(const HostShader* shader, ShaderRender& render)
{
    const std::string file = ElementFilePath(*shader, BITMAPSHADER_FILE);
    if (file.empty())
        return false;
    // The frame is the document time times its rate, rounded down: 0.5 s at 30 fps gives frame 15.
    // The small addition catches products that land just under a whole number, as 0.29 * 100 does,
    // which would otherwise show the previous frame. Negative times use frame 0, as does a shader
    // without a document.
    int frame = 0;
    if (const HostDocument* doc = shader->GetDocument())
        frame = std::max(0, int(std::floor(doc->GetTime().Get() * double(doc->GetFps()) + 1e-9)));
    std::string why;
    // The pixel check runs before OpenImageIO opens the file, and a refusal is reported on the
    // console with its reason.
    if (!exrcheck::PixelsFitFile(file, why, exrcheck::Windows::Data)) {
        Runtime().ConsolePrint(HostString(("kxhost: " + why).c_str()), CONSOLE_ERROR);
        return false;
    }
    bool read = false;
    if (auto in = OIIO::ImageInput::open(file))
        read = ReadFrame(*in, file, frame, render);
    // Reached with `read` still false when the first open failed or its frame could not be read.
    // Each reader is then created by format name and asked whether the content is its own, so the
    // file's extension plays no part.
    for (const char* format : {"tif", "exr", "png"}) {
        if (read)
            break;
        auto in = OIIO::ImageInput::create(format);
        OIIO::ImageSpec spec;
        if (in && in->valid_file(file) && in->open(file, spec))
            read = ReadFrame(*in, file, frame, render);
    }
    if (!read)
        return false;
    HostBitmap* bitmap = NewHostBitmap();
    // The bitmap is an extra for ShaderImage. If it cannot be made, the function still succeeds,
    // since sampling needs just the floats; ShaderImage then answers null.
    if (bitmap && bitmap->Init(render.width, render.height, 24) == IMAGERESULT_OK) {
        // `render.pixels` packs three floats, twelve bytes, a pixel, so each row starts width * 3
        // floats after the one before it.
        for (Int32 y = 0; y < render.height; ++y)
            bitmap->SetPixelRow(0, y, render.width, &render.pixels[size_t(y) * size_t(render.width) * 3], 12,
                                PIXELFORMAT_RGB_FLOAT, 0);
        render.image.reset(bitmap);
    } else {
        delete bitmap;
    }
    return true;
}

// Bilinear between texel centres, clamped at the edges; v = 0 is the image's top row.
Vector Bilinear(const ShaderRender& r, double u, double v)
{
    if (r.width <= 0 || r.height <= 0)
        return Vector();
    // The half texel shift puts texel centres on whole numbers. With width 4, u = 0.5 gives x =
    // 1.5, an even mix of texels 1 and 2, and u = 0 gives -0.5, which is clamped to texel 0.
    const double x = std::clamp(u * r.width - 0.5, 0.0, double(r.width - 1));
    const double y = std::clamp(v * r.height - 0.5, 0.0, double(r.height - 1));
    const Int32 x0 = Int32(x), y0 = Int32(y);
    // At the last column or row the neighbour is the texel itself, which keeps the reads inside
    // `pixels`.
    const Int32 x1 = std::min(x0 + 1, r.width - 1), y1 = std::min(y0 + 1, r.height - 1);
    auto at = [&](Int32 px, Int32 py) {
        const float* p = &r.pixels[(size_t(py) * size_t(r.width) + size_t(px)) * 3];
        return Vector(p[0], p[1], p[2]);
    };
    const double tx = x - x0, ty = y - y0;
    return Lerp(Lerp(at(x0, y0), at(x1, y0), tx), Lerp(at(x0, y1), at(x1, y1), tx), ty);
}

Vector ShaderSample(HostShader* shader, const ChannelData& cd);

// The blend modes of a layer, as the core's colour layer node blends.
double BlendChannel(double a, double b, Int32 mode)
{
    // `a` is the colour so far and `b` the layer's own. Mode 1, the default in SampleLayers, and
    // unknown modes land in the last case and take the layer's colour. Results are not clamped, so
    // adding can pass 1 and subtracting can go below 0.
    switch (mode) {
    case 2: return a * b;
    case 3: return 1.0 - (1.0 - a) * (1.0 - b);
    case 4: return a + b;
    case 5: return a - b;
    case 6: return std::min(a, b);
    case 7: return std::max(a, b);
    case 8: return std::fabs(a - b);
    // Overlay chooses its branch by the colour below. With b = 0.5 both branches give back `a`: 2
    // * 0.25 * 0.5 = 0.25 and 1 - 2 * 0.25 * 0.5 = 0.75.
    case 9: return a < 0.5 ? 2.0 * a * b : 1.0 - 2.0 * (1.0 - a) * (1.0 - b);
    default: return b;
    }
}

Vector LayerVector(const HostShaderLayer& layer, Int32 id, const Vector& fallback)
{
    const HostVariant* v = layer.params.Find(id);
    return v ? v->GetVector() : fallback;
}

double Luminance(const Vector& c)
{
    return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z;
}

Vector ToHsl(const Vector& c)
{
    const double hi = std::max({c.x, c.y, c.z}), lo = std::min({c.x, c.y, c.z});
    const double l = 0.5 * (hi + lo), d = hi - lo;
    // Greys have no hue, and returning early avoids dividing by a zero difference. This also
    // covers black and white, where the saturation divisor would be zero.
    if (d <= 0.0)
        return Vector(0.0, 0.0, l);
    const double s = d / (1.0 - std::fabs(2.0 * l - 1.0));
    double h = hi == c.x ? std::fmod((c.y - c.z) / d, 6.0) : hi == c.y ? (c.z - c.x) / d + 2.0 : (c.x - c.y) / d + 4.0;
    h /= 6.0;
    // Hue is a fraction of a full turn, and subtracting its floor wraps negative values: -1/6
    // becomes 5/6. Pure blue gives (0 - 0) / 1 + 4 = 4, then 4 / 6, about 0.667.
    return Vector(h - std::floor(h), s, l);
}

Vector FromHsl(const Vector& hsl)
{
    // `c` is the spread between the largest and smallest channel, and `m` below is the smallest
    // channel, added to all three at the end. Hue 4/6, saturation 1 and lightness 0.5 give c = 1,
    // x = 0, m = 0 and sector 4, which is blue again.
    const double c = (1.0 - std::fabs(2.0 * hsl.z - 1.0)) * hsl.y;
    const double h = 6.0 * (hsl.x - std::floor(hsl.x));
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0)), m = hsl.z - 0.5 * c;
    // A tiny negative hue can round to exactly 1 after wrapping, making h = 6. The limit of 5
    // keeps the index within the six entries, and the colour is still red.
    const int sector = std::min(5, int(h));
    const double r[6] = {c, x, 0, 0, x, c}, g[6] = {x, c, c, x, 0, 0}, b[6] = {0, 0, x, c, c, x};
    return Vector(r[sector] + m, g[sector] + m, b[sector] + m);
}

// What an adjustment layer makes of the colour below it.
Vector Adjusted(const HostShaderLayer& layer, const Vector& below)
{
    const BaseContainer& p = layer.params;
    switch (layer.type) {
    case SHADERLAYER_BRIGHTNESS_CONTRAST: {
        // Contrast scales around the middle value 0.5, which it leaves unchanged, and brightness
        // is added afterwards. With contrast 0.5 and no brightness, 0.8 becomes 0.3 * 1.5 + 0.5 =
        // 0.95. The result is not clamped.
        const double b = p.GetFloat(LAYER_BRIGHTNESS, 0.0), k = 1.0 + p.GetFloat(LAYER_CONTRAST, 0.0);
        auto f = [&](double c) { return (c - 0.5) * k + 0.5 + b; };
        return Vector(f(below.x), f(below.y), f(below.z));
    }
    case SHADERLAYER_HSL: {
        Vector hsl = ToHsl(below);
        // The hue needs no clamp, because FromHsl wraps it to one turn.
        hsl.x += p.GetFloat(LAYER_HUE, 0.0);
        hsl.y = std::clamp(hsl.y * (1.0 + p.GetFloat(LAYER_SATURATION, 0.0)), 0.0, 1.0);
        hsl.z = std::clamp(hsl.z + p.GetFloat(LAYER_LIGHTNESS, 0.0), 0.0, 1.0);
        return FromHsl(hsl);
    }
    case SHADERLAYER_POSTERIZE: {
        // `steps` is the number of gaps between levels, and at least two levels keeps it from
        // being zero. With 4 levels there are 3 gaps: 0.4 gives floor(1.2 + 0.5) = 1, so the
        // channel becomes 1/3.
        const double steps = double(std::max(2, p.GetInt32(LAYER_POSTERIZE_LEVELS, 8)) - 1);
        auto f = [&](double c) { return std::floor(std::clamp(c, 0.0, 1.0) * steps + 0.5) / steps; };
        return Vector(f(below.x), f(below.y), f(below.z));
    }
    case SHADERLAYER_COLORIZE: {
        const Vector tint = LayerVector(layer, LAYER_COLORIZE_COLOR, Vector(1.0, 1.0, 1.0));
        const double l = Luminance(below);
        return Vector(l * tint.x, l * tint.y, l * tint.z);
    }
    case SHADERLAYER_CLAMP: {
        // The upper limit is raised to the lower one when they are crossed, because std::clamp
        // requires ordered limits.
        const double lo = p.GetFloat(LAYER_CLAMP_LOW, 0.0), hi = std::max(lo, p.GetFloat(LAYER_CLAMP_HIGH, 1.0));
        return Vector(std::clamp(below.x, lo, hi), std::clamp(below.y, lo, hi), std::clamp(below.z, lo, hi));
    }
    default: return below;
    }
}

// Where a distorter or transform layer looks at the layers below it.
Vector MovedPosition(const HostShaderLayer& layer, const Vector& p)
{
    if (layer.type == SHADERLAYER_DISTORTER) {
        const double strength = layer.params.GetFloat(LAYER_DISTORT_STRENGTH, 0.1);
        const double cells = layer.params.GetFloat(LAYER_DISTORT_SCALE, 4.0);
        // Subtracting 0.5 centres the noise, so a position moves by at most half the strength
        // either way: 0.05 for the default 0.1. The two fixed seeds let u and v move
        // independently.
        return Vector(p.x + strength * (ValueNoise(p.x * cells, p.y * cells, 17) - 0.5),
                      p.y + strength * (ValueNoise(p.x * cells, p.y * cells, 29) - 0.5), p.z);
    }
    const Vector offset = LayerVector(layer, LAYER_TRANSFORM_OFFSET, Vector(0.0, 0.0, 0.0));
    const Vector scale = LayerVector(layer, LAYER_TRANSFORM_SCALE, Vector(1.0, 1.0, 1.0));
    const double angle = layer.params.GetFloat(LAYER_TRANSFORM_ANGLE, 0.0);
    // The inverse of the layer's move: from where a texel shows to where the layers below hold it.
    const double x = p.x - 0.5 - offset.x, y = p.y - 0.5 - offset.y;
    // The steps undo the move in reverse order: offset first, then rotation about the centre (0.5,
    // 0.5), then scale. With only an offset of 0.25 in x, position 0.75 reads the layers below at
    // 0.5. The angle is in radians.
    const double c = std::cos(-angle), s = std::sin(-angle);
    // A scale of zero has no inverse, so that axis is left unscaled.
    const double sx = scale.x != 0.0 ? scale.x : 1.0, sy = scale.y != 0.0 ? scale.y : 1.0;
    return Vector((c * x - s * y) / sx + 0.5, (s * x + c * y) / sy + 0.5, p.z);
}

// Layer shaders inside layer shaders (or one linking itself) end here.
constexpr int kMaxLayerDepth = 16;
// One counter per thread, since threads sample layer shaders at the same time and each must count
// just its own nesting.
thread_local int t_layerDepth = 0;

// The first `end` layers of a level, the first at the bottom, over black. A disabled layer, or a
// shader layer without a shader, is passed over.
Vector SampleLayers(const std::vector<std::unique_ptr<HostShaderLayer>>& layers, size_t end, const HostShader* owner,
                    const ChannelData& cd)
{
    Vector result;
    for (size_t i = 0; i < end && i < layers.size(); ++i) {
        const HostShaderLayer& layer = *layers[i];
        // A layer whose enabled flag is missing counts as disabled. The `continue` here and the
        // one for a missing shader leave the colour so far untouched.
        if (!layer.params.GetBool(LAYER_ENABLED, false))
            continue;
        const double strength = std::clamp(layer.params.GetFloat(LAYER_BLEND_STRENGTH, 1.0), 0.0, 1.0);
        const Int32 mode = layer.params.GetInt32(LAYER_BLEND_MODE, 1);
        Vector blended;
        switch (layer.type) {
        case SHADERLAYER_SHADER: {
            HostElement* linked = layer.params.GetLink(LAYER_SHADER, owner->GetDocument());
            if (!linked || !linked->IsInstanceOf(Xbase))
                continue;
            const Vector c = ShaderSample(linked->ToShader(), cd);
            blended = Vector(BlendChannel(result.x, c.x, mode), BlendChannel(result.y, c.y, mode),
                             BlendChannel(result.z, c.z, mode));
            break;
        }
        case SHADERLAYER_FOLDER: {
            // A folder's children are composed over black by themselves, and the finished colour
            // is then blended as one layer. Distorters and adjustments inside the folder therefore
            // do not affect layers outside it.
            const Vector c = SampleLayers(layer.children, layer.children.size(), owner, cd);
            blended = Vector(BlendChannel(result.x, c.x, mode), BlendChannel(result.y, c.y, mode),
                             BlendChannel(result.z, c.z, mode));
            break;
        }
        case SHADERLAYER_DISTORTER:
        case SHADERLAYER_TRANSFORM: {
            // A colour already computed cannot be moved, so the layers below are sampled again at
            // the new position. Passing `i` as the end leaves out this layer and those above it,
            // which also makes the recursion finish. Each such layer repeats the work below it, so
            // stacking several multiplies the cost.
            ChannelData moved = cd;
            moved.p = MovedPosition(layer, cd.p);
            blended = SampleLayers(layers, i, owner, moved);
            break;
        }
        // Adjustments work on the colour so far, and unknown types return it unchanged. Like
        // distorters and transforms they ignore the blend mode; the strength still applies.
        default: blended = Adjusted(layer, result); break;
        }
        result = Lerp(result, blended, strength);
    }
    return result;
}

Vector SampleLayerShader(HostShader* shader, const ChannelData& cd)
{
    const auto* own = dynamic_cast<const Shader*>(shader);
    // At the depth limit the nested shader contributes black, so a shader that links to itself
    // ends instead of exhausting the stack.
    if (!own || t_layerDepth >= kMaxLayerDepth)
        return Vector();
    ++t_layerDepth;
    const Vector c = SampleLayers(own->Layers(), own->Layers().size(), shader, cd);
    --t_layerDepth;
    return c;
}

ShaderRender* FindRender(const HostShader* shader)
{
    // The lock covers the lookup, not the use of the result. Map entries do not move when others
    // are added, so the pointer holds until the shader's last free; callers must keep their
    // initialisation until they have finished sampling.
    std::shared_lock<std::shared_mutex> lock(g_renderMutex);
    auto it = g_shaderRenders.find(shader);
    return it == g_shaderRenders.end() ? nullptr : it->second.get();
}

Int32 ShaderInitRender(HostShader* shader, const InitRenderStruct& irs)
{
    if (!shader)
        return 1;
    std::unique_lock<std::shared_mutex> lock(g_renderMutex);
    auto& slot = g_shaderRenders[shader];
    // Later initialisations just add a user. The image, the gradient and the children are prepared
    // by the first one, and ShaderFreeRender undoes them with the last.
    if (slot) {
        ++slot->users;
        return 0;
    }
    auto render = std::make_unique<ShaderRender>();
    render->users = 1;
    if (shader->IsInstanceOf(Xbitmap)) {
        // A file that cannot be read does not fail the initialisation. The size stays 0 and the
        // shader samples as black.
        LoadImage(shader, *render);
    } else if (shader->IsInstanceOf(XGRADIENT_STANDIN)) {
        const BaseContainer* data = shader->GetDataInstance();
        if (const auto* g = data ? static_cast<const Gradient*>(data->GetCustomData(GRADIENTSHADER_GRADIENT,
                                                                                    CUSTOMDATATYPE_GRADIENT))
                                 : nullptr)
            render->gradient = *g;
        // The gradient's preparation asks the SDK's host for the gradient library; the host's own
        // copy of the SDK has none attached until then (the plug-in attaches its own).
        if (!kx::Table())
            kx::AttachHost(Runtime().Table());
        render->gradient.InitRender(irs);
    } else if (auto* own = dynamic_cast<Shader*>(shader)) {
        if (Int32 answer = own->InitRender(irs); answer != 0) {
            // The empty entry made above is removed, so a later call tries again and a free for
            // this shader finds nothing to undo.
            g_shaderRenders.erase(shader);
            return answer;
        }
    }
    for (HostShader* child = shader->GetDown(); child; child = child->GetNext()) {
        // The recursive call takes the same mutex, so holding it here would deadlock. The `slot`
        // reference outlives inserts by the children because std::map keeps its entries in place.
        lock.unlock();
        ShaderInitRender(child, irs);
        lock.lock();
    }
    slot = std::move(render);
    return 0;
}

void ShaderFreeRender(HostShader* shader)
{
    if (!shader)
        return;
    {
        std::unique_lock<std::shared_mutex> lock(g_renderMutex);
        auto it = g_shaderRenders.find(shader);
        if (it == g_shaderRenders.end())
            return;
        // Earlier frees just lower the count. Past this point the caller was the last user.
        if (--it->second->users > 0)
            return;
        it->second->gradient.FreeRender();
        g_shaderRenders.erase(it);
    }
    // Runs after the lock is released, so the plug-in's code is not called under it. Bitmap and
    // gradient shaders are left out because ShaderInitRender does not call InitRender on them.
    if (auto* own = dynamic_cast<Shader*>(shader); own && !shader->IsInstanceOf(Xbitmap) &&
                                                  !shader->IsInstanceOf(XGRADIENT_STANDIN))
        own->FreeRender();
    for (HostShader* child = shader->GetDown(); child; child = child->GetNext())
        ShaderFreeRender(child);
}

Vector ShaderSample(HostShader* shader, const ChannelData& cd)
{
    if (!shader)
        return Vector();
    const double u = cd.p.x, v = cd.p.y;
    // The types in this switch read their parameters directly and need no render record. Bitmap
    // and gradient shaders further down depend on ShaderInitRender and answer black without a
    // record.
    switch (shader->GetType()) {
    case Xcolor: {
        const Vector c = Param(shader, COLORSHADER_COLOR, Vector(1.0, 1.0, 1.0));
        const double b = Param(shader, COLORSHADER_BRIGHTNESS, 1.0);
        return Vector(c.x * b, c.y * b, c.z * b);
    }
    case Xcheckerboard: {
        // The cell numbers along u and v are added, and even sums take the first colour. With the
        // default scale of 10, (0.25, 0.05) gives 2 + 0, the first colour, and (0.35, 0.05) gives
        // 3, the second. Odd negative sums leave -1, which is also not 0, so the pattern continues
        // below zero.
        const long cell = long(std::floor(u * Param(shader, CHECKER_SCALE_U, 10.0))) +
                          long(std::floor(v * Param(shader, CHECKER_SCALE_V, 10.0)));
        return cell % 2 == 0 ? Param(shader, CHECKER_COLOR1, Vector(1.0, 1.0, 1.0))
                             : Param(shader, CHECKER_COLOR2, Vector(0.0, 0.0, 0.0));
    }
    case Xnoise: {
        const double scale = Param(shader, NOISE_SCALE, 1.0);
        const BaseContainer* data = shader->GetDataInstance();
        const long seed = data ? data->GetInt32(NOISE_SEED, 665) : 665;
        // At scale 1 the range from 0 to 1 spans eight noise cells in each direction.
        const double n = ValueNoise(u * 8.0 * scale, v * 8.0 * scale, seed);
        return Lerp(Param(shader, NOISE_COLOR1, Vector(0.0, 0.0, 0.0)), Param(shader, NOISE_COLOR2, Vector(1.0, 1.0, 1.0)), n);
    }
    case Xlayer: return SampleLayerShader(shader, cd);
    default: break;
    }
    if (shader->IsInstanceOf(Xbitmap)) {
        const ShaderRender* r = FindRender(shader);
        return r ? Bilinear(*r, u, v) : Vector();
    }
    if (shader->IsInstanceOf(XGRADIENT_STANDIN)) {
        const ShaderRender* r = FindRender(shader);
        const BaseContainer* data = shader->GetDataInstance();
        const bool alongV = data && data->GetInt32(GRADIENTSHADER_DIRECTION, 0) == 1;
        return r ? r->gradient.ColorAt(alongV ? v : u) : Vector();
    }
    if (auto* own = dynamic_cast<Shader*>(shader))
        return own->Sample(cd);
    return Vector();
}

// The bitmap still belongs to the render record, so the caller must not delete it or use it after
// the shader's last free. Null means another type, a shader not initialised, or an image that
// could not be made.
HostBitmap* ShaderImage(HostShader* shader)
{
    if (!shader || !shader->IsInstanceOf(Xbitmap))
        return nullptr;
    ShaderRender* r = FindRender(shader);
    return r ? r->image.get() : nullptr;
}

// A link to something that is not a shader counts as no shader, so the material falls back to its
// flat luminance colour.
HostShader* LuminanceShader(const HostMaterial* material)
{
    const BaseContainer* data = material->GetDataInstance();
    HostElement* linked = data ? data->GetLink(MATERIAL_LUMINANCE_SHADER, material->GetDocument()) : nullptr;
    return linked && linked->IsInstanceOf(Xbase) ? linked->ToShader() : nullptr;
}

Int32 MaterialInitRender(HostMaterial* material, const InitRenderStruct& irs)
{
    if (!material)
        return 1;
    // The lock is confined to the block below because ShaderInitRender takes the same mutex. The
    // shader gains one user for the material's first initialisation, not for each repeat, which
    // matches the single free in MaterialFreeRender.
    HostShader* shader = LuminanceShader(material);
    {
        std::unique_lock<std::shared_mutex> lock(g_renderMutex);
        auto& slot = g_materialRenders[material];
        if (slot) {
            ++slot->users;
            return 0;
        }
        slot = std::make_unique<MaterialRender>();
        slot->users = 1;
        slot->shader = shader;
    }
    return shader ? ShaderInitRender(shader, irs) : 0;
}

void MaterialFreeRender(HostMaterial* material)
{
    HostShader* shader = nullptr;
    {
        std::unique_lock<std::shared_mutex> lock(g_renderMutex);
        auto it = g_materialRenders.find(material);
        if (it == g_materialRenders.end() || --it->second->users > 0)
            return;
        shader = it->second->shader;
        // The record is erased under the lock, and its shader is freed afterwards, since
        // ShaderFreeRender locks again.
        g_materialRenders.erase(it);
    }
    if (shader)
        ShaderFreeRender(shader);
}

// Standard materials want their records prepared; the preparation is what lets them see the
// record's object.
Int32 MaterialQuery(HostMaterial* material)
{
    return material && material->IsInstanceOf(Mmaterial) ? -1 : 0;
}

void MaterialPrepare(HostMaterial* material, HostSampleRecord* record, Int32 flags)
{
    (void)material, (void)flags;
    if (record)
        record->cleared = 0;
}

// The luminance colour, or its shader at the direction's latitude-longitude position (u along
// the longitude from +z, v = 0 at the upper pole); black with luminance off.
void MaterialEvaluate(HostMaterial* material, HostSampleRecord* record)
{
    if (!material || !record)
        return;
    record->color = Vector();
    // Set before the early return, so a material with luminance off still counts as evaluated,
    // with black as its colour.
    record->evaluated = 1;
    const BaseContainer* data = material->GetDataInstance();
    if (!data || !data->GetBool(MATERIAL_LUMINANCE_ON, false))
        return;
    MaterialRender* render = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(g_renderMutex);
        auto it = g_materialRenders.find(material);
        render = it == g_materialRenders.end() ? nullptr : it->second.get();
    }
    const double b = data->GetFloat(MATERIAL_LUMINANCE_BRIGHTNESS, 1.0);
    // The shader is used when MaterialInitRender has recorded one. Without that record the flat
    // colour is used, even if the material links a shader.
    if (render && render->shader) {
        const Vector& d = record->direction;
        ChannelData cd;
        // Direction +z gives u = 0.5 and +x gives 0.5 + 0.25 = 0.75; y = 1 gives v = 0 and y = -1
        // gives v = 1. The direction is expected to have unit length. The clamp keeps rounding
        // just past 1 from making acos return NaN.
        cd.p = Vector(0.5 + std::atan2(d.x, d.z) / (2.0 * M_PI), std::acos(std::clamp(d.y, -1.0, 1.0)) / M_PI, 0.0);
        cd.t = record->time;
        const Vector c = ShaderSample(render->shader, cd);
        record->color = Vector(c.x * b, c.y * b, c.z * b);
        return;
    }
    const Vector c = Param(material, MATERIAL_LUMINANCE_COLOR, Vector(1.0, 1.0, 1.0));
    record->color = Vector(c.x * b, c.y * b, c.z * b);
}

HostSampleRecord* RecordAlloc()
{
    // The caller owns the record and gives it back through RecordFree.
    return new HostSampleRecord();
}

bool RecordInit(HostSampleRecord* record, HostObject* object, const BaseContainer* settings)
{
    if (!record || !object)
        return false;
    record->object = object;
    // Without settings the record describes worker 0 of 1, a single-threaded caller.
    record->workerIndex = settings ? settings->GetInt32(SAMPLESETTING_WORKER_INDEX, 0) : 0;
    record->workerCount = settings ? settings->GetInt32(SAMPLESETTING_WORKER_COUNT, 1) : 1;
    return true;
}

void RecordFree(HostSampleRecord* record)
{
    delete record;
}

// x^(1/2.4) for the sRGB curve, as a bake asks it three times a texel: the binary exponent from a
// table and the mantissa in [1, 2) through a quadratic about the middle of one of 1024 pieces (its
// Taylor polynomial), within 1e-11 of std::pow and several times faster.
class SrgbPower {
public:
    SrgbPower()
    {
        constexpr double a = 1.0 / 2.4;
        for (int s = 0; s < kPieces; ++s) {
            const double m = 1.0 + (s + 0.5) / kPieces;
            m_centre[s] = m;
            double binomial = 1.0;
            for (int k = 0; k < 3; ++k) {
                // Taylor coefficients of m^a at the piece's centre: m^a, a * m^(a-1) and a * (a-1)
                // / 2 * m^(a-2). `binomial` carries the factor from one term to the next.
                m_terms[s][k] = binomial * std::pow(m, a - k);
                binomial *= (a - k) / (k + 1);
            }
        }
        for (int e = 0; e <= kLowestExponent; ++e)
            m_scale[e] = std::pow(2.0, -a * e);
    }
    double operator()(double x) const
    {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        // Reads the exponent field of the IEEE double and removes its bias. The sign bit is masked
        // off, so the argument must not be negative; ToSRGB clamps before it calls.
        const int exponent = int((bits >> 52) & 0x7ff) - 1023;
        // Values outside the table go to std::pow. ToSRGB stays inside it: just above 0.0031308
        // the exponent is -9, and at 1.0 it is 0.
        if (exponent < -kLowestExponent || exponent > 0)
            return std::pow(x, 1.0 / 2.4);
        // The top ten mantissa bits number the piece. Setting the exponent field to that of 1.0
        // then leaves the mantissa as a number in [1, 2).
        const int piece = int((bits >> (52 - kPieceBits)) & (kPieces - 1));
        const uint64_t mantissaBits = (bits & 0xfffffffffffffULL) | 0x3ff0000000000000ULL;
        double m;
        std::memcpy(&m, &mantissaBits, sizeof m);
        const double d = m - m_centre[piece];
        const double* t = m_terms[piece];
        // Since x = m * 2^e, the power is m^a * 2^(a * e). For x = 0.25, m is 1 and e is -2, so
        // the result is about 1 * 2^(-2 / 2.4) = 0.561.
        return ((t[2] * d + t[1]) * d + t[0]) * m_scale[-exponent];
    }

private:
    static constexpr int kPieceBits = 10;
    static constexpr int kPieces = 1 << kPieceBits;
    static constexpr int kLowestExponent = 16;
    double m_terms[kPieces][3];
    double m_centre[kPieces];
    double m_scale[kLowestExponent + 1];
};

// The tables are filled once during static initialisation and then just read, so threads share
// them without a lock.
const SrgbPower g_srgbPower;

double ToSRGB(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    // The sRGB curve is linear near black and a power above that; 0.5 becomes about 0.735. Because
    // of the clamp, values above 1 come out as 1.
    return v <= 0.0031308 ? v * 12.92 : 1.055 * g_srgbPower(v) - 0.055;
}

Vector TransformColor(const HostSampleRecord* record, const Vector& color, bool convert)
{
    (void)record;
    if (!convert)
        return color;
    // Each channel is converted on its own. Without `convert` the colour passes through unclamped,
    // so values above 1 survive.
    return Vector(ToSRGB(color.x), ToSRGB(color.y), ToSRGB(color.z));
}

HostShaderData* ShaderPluginDataOf(HostShader* shader)
{
    auto* own = dynamic_cast<Shader*>(shader);
    return own ? own->ShaderPluginData() : nullptr;
}

// The entries are matched by position, so their order must follow the fields of
// HostSamplingLibrary; a new function goes in the same place in both.
HostSamplingLibrary g_samplingLibrary{1,
                                      Int32(sizeof(HostSamplingLibrary)),
                                      &ShaderInitRender,
                                      &ShaderFreeRender,
                                      &ShaderSample,
                                      &ShaderImage,
                                      &MaterialInitRender,
                                      &MaterialFreeRender,
                                      &MaterialQuery,
                                      &MaterialPrepare,
                                      &MaterialEvaluate,
                                      &RecordAlloc,
                                      &RecordInit,
                                      &RecordFree,
                                      &TransformColor,
                                      &JobQueueWorkerCount,
                                      &ParallelForWorkers,
                                      &ShaderPluginDataOf};

} // namespace

void HostRuntime::InstallSamplingLibrary()
{
    m_libraries[LIBRARY_SAMPLING] = {1, &g_samplingLibrary, Int32(sizeof(HostSamplingLibrary))};
}

// Counts records, not users: a shader initialised twice counts once, and a material with a
// luminance shader adds one for each. Zero means that no shader or material is still held.
Int32 LiveShaderRenders()
{
    std::shared_lock<std::shared_mutex> lock(g_renderMutex);
    return Int32(g_shaderRenders.size() + g_materialRenders.size());
}

} // namespace kxhost
