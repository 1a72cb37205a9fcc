// Core textures: images read whole through OpenImageIO into RGBA floats, and photometric profiles
// of ".ies" files; shared by path and counted. And the packed colour adjustment.
#include "texture.h"
#include "lw/lwcore.h"
#include "win/winport.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

struct TextureImpl final : LWTexture {
    std::string path;
    int refs = 1;
    uint32_t width = 0, height = 0;
    std::vector<float> pixels; // RGBA
    std::unique_ptr<lwcore::IESProfile> profile;
};

std::mutex g_mutex;
std::map<std::string, TextureImpl*> g_byPath;
std::set<const LWTexture*> g_live;

const TextureImpl* Impl(const LWTexture* t) { return static_cast<const TextureImpl*>(t); }

bool EndsWithIES(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".ies";
}

// The image's first channels as RGBA: grey fills all three colours, a missing alpha is 1.
bool ReadImage(const std::string& path, TextureImpl& t, std::string& error)
{
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        error = OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    const int channels = spec.nchannels;
    if (spec.width <= 0 || spec.height <= 0 || channels <= 0 || spec.depth > 1 ||
        uint64_t(spec.width) * uint64_t(spec.height) > (uint64_t(1) << 28)) {
        error = "unsupported image size";
        return false;
    }
    std::vector<float> raw(size_t(spec.width) * size_t(spec.height) * size_t(channels));
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, raw.data())) {
        error = in->geterror();
        return false;
    }
    t.width = uint32_t(spec.width);
    t.height = uint32_t(spec.height);
    t.pixels.resize(size_t(t.width) * t.height * 4);
    for (size_t i = 0, n = size_t(t.width) * t.height; i < n; ++i) {
        const float* p = &raw[i * size_t(channels)];
        float* q = &t.pixels[i * 4];
        q[0] = p[0];
        q[1] = channels >= 3 ? p[1] : p[0];
        q[2] = channels >= 3 ? p[2] : p[0];
        q[3] = channels >= 4 ? p[3] : (channels == 2 ? p[1] : 1.0f);
    }
    return true;
}

} // namespace

const char* LWTexture::GetPath() const { return Impl(this)->path.c_str(); }

void LWTexture::AddRef()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++static_cast<TextureImpl*>(this)->refs;
}

bool LWTexture::IsImage() const { return !Impl(this)->profile; }
uint32_t LWTexture::GetWidth() const { return Impl(this)->width; }
uint32_t LWTexture::GetHeight() const { return Impl(this)->height; }
const float* LWTexture::GetPixels() const { return Impl(this)->pixels.empty() ? nullptr : Impl(this)->pixels.data(); }
bool LWTexture::IsLightProfile() const { return Impl(this)->profile != nullptr; }

LWVector4 LWTexture::Sample(float u, float v) const
{
    const TextureImpl& t = *Impl(this);
    if (t.pixels.empty() || !std::isfinite(u) || !std::isfinite(v))
        return {0, 0, 0, 1};
    const float x = (u - std::floor(u)) * float(t.width) - 0.5f;
    const float y = std::clamp(v, 0.0f, 1.0f) * float(t.height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float wx = x - fx, wy = y - fy;
    const int w = int(t.width), h = int(t.height);
    const int x0 = ((int(fx) % w) + w) % w, x1 = (x0 + 1) % w;
    const int y0 = std::clamp(int(fy), 0, h - 1), y1 = std::clamp(int(fy) + 1, 0, h - 1);
    auto p = [&](int px, int py) { return &t.pixels[(size_t(py) * t.width + size_t(px)) * 4]; };
    LWVector4 out;
    float* o = &out.x;
    for (int c = 0; c < 4; ++c)
        o[c] = (p(x0, y0)[c] * (1 - wx) + p(x1, y0)[c] * wx) * (1 - wy) + (p(x0, y1)[c] * (1 - wx) + p(x1, y1)[c] * wx) * wy;
    return out;
}

LWTexture* LW_Texture_Get(const char* path)
{
    if (!path || !*path) {
        LW_Log(LW_LOG_ERROR, "Texture: no path");
        return nullptr;
    }
    const std::string native = win::NativeFsPath(path);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_byPath.find(native);
        if (it != g_byPath.end()) {
            ++it->second->refs;
            return it->second;
        }
    }
    // Read outside the lock: a large image takes a while.
    auto t = std::make_unique<TextureImpl>();
    t->path = path;
    std::string error;
    bool ok = false;
    if (EndsWithIES(native)) {
        t->profile = std::make_unique<lwcore::IESProfile>();
        ok = lwcore::ReadIES(native, *t->profile, error);
    } else {
        ok = ReadImage(native, *t, error);
    }
    if (!ok) {
        LW_Log(LW_LOG_ERROR, "Texture '%s': %s", path, error.c_str());
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_byPath.find(native);
    if (it != g_byPath.end()) { // read by another thread meanwhile
        ++it->second->refs;
        return it->second;
    }
    TextureImpl* raw = t.release();
    g_byPath.emplace(native, raw);
    g_live.insert(raw);
    return raw;
}

void LW_Texture_Release(LWTexture* texture)
{
    if (!texture)
        return;
    TextureImpl* dead = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_live.count(texture)) {
            LW_Log(LW_LOG_ERROR, "LW_Texture_Release: not a live texture");
            return;
        }
        auto* t = static_cast<TextureImpl*>(texture);
        if (--t->refs > 0)
            return;
        g_live.erase(t);
        for (auto it = g_byPath.begin(); it != g_byPath.end(); ++it)
            if (it->second == t) {
                g_byPath.erase(it);
                break;
            }
        dead = t;
    }
    delete dead;
}

namespace lwcore {

const IESProfile* TextureProfile(const LWTexture* texture)
{
    return texture ? Impl(texture)->profile.get() : nullptr;
}

int LiveTextureCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_live.size());
}

} // namespace lwcore

// The adjustment keeps grey grey: the hue turns colours about the grey axis and the saturation
// scales their distance from it, so the matrix is exposure x (G + s (cos h (I - G) + sin h K)),
// with G the projection on grey and K the turn by 90 degrees about it. Three numbers hold it:
// the exposure's factor, s cos h and s sin h, packed as float bits (the fourth word is 0).
LWUInt4 LW_ComputeColorAdjustMatrix(float hue, float saturation, float saturationScale, float exposure)
{
    const double h = double(hue) * 0.017453292519943295;
    const double s = saturationScale != 0.0f ? double(saturation) / double(saturationScale) : 1.0;
    const float words[3] = {float(std::exp2(double(exposure))), float(s * std::cos(h)), float(s * std::sin(h))};
    LWUInt4 packed;
    std::memcpy(&packed.x, &words[0], 4);
    std::memcpy(&packed.y, &words[1], 4);
    std::memcpy(&packed.z, &words[2], 4);
    // An exact turn of 0 keeps the identity exact.
    if (hue == 0.0f)
        packed.z = 0;
    return packed;
}

LWMatrix4x4 LW_ColorAdjustMatrix_Unpack(const LWUInt4& packed)
{
    float e, c, s;
    std::memcpy(&e, &packed.x, 4);
    std::memcpy(&c, &packed.y, 4);
    std::memcpy(&s, &packed.z, 4);
    LWMatrix4x4 m;
    const float third = 1.0f / 3.0f;
    const float k = 0.57735026918962576f; // 1 / sqrt(3)
    // Row-vector form: rgb' = rgb x M, so M is the transpose of the column form.
    const float K[3][3] = {{0, k, -k}, {-k, 0, k}, {k, -k, 0}};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) {
            const float id = r == col ? 1.0f : 0.0f;
            m.m[r][col] = e * (c * id + (1.0f - c) * third + s * K[r][col]);
        }
    return m;
}

void LW_ComputeColorAdjustMatrix(LWMatrix4x4& matrix, float hue, float saturation, float saturationScale,
                                 float exposure)
{
    matrix = LW_ColorAdjustMatrix_Unpack(LW_ComputeColorAdjustMatrix(hue, saturation, saturationScale, exposure));
}
