// Colour management on OpenColorIO.
#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "looporder.h"
#include "state.h"
#include "win/winport.h"

#include <OpenColorIO/OpenColorIO.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace OCIO = OCIO_NAMESPACE;

class LWOCIOConfig {
public:
    OCIO::ConstConfigRcPtr config;
};

class LWOCIOProcessor {
public:
    OCIO::ConstCPUProcessorRcPtr cpu;
};

namespace {

std::atomic<int> g_configLoads{0};
std::atomic<int> g_processorCreations{0};
std::atomic<int> g_lutComputations{0};
std::atomic<int> g_liveHandles{0};

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The lower-cased name and aliases of a colour space, each tested by the caller.
std::vector<std::string> LowerNames(const OCIO::ConstColorSpaceRcPtr& cs)
{
    std::vector<std::string> names{Lower(cs->getName())};
    for (size_t i = 0; i < cs->getNumAliases(); ++i)
        names.push_back(Lower(cs->getAlias(i)));
    return names;
}

bool IsLinearSrgbName(const std::string& n)
{
    return Contains(n, "lin") && (Contains(n, "srgb") || Contains(n, "rec709") || Contains(n, "rec.709"));
}

bool IsSrgbName(const std::string& n)
{
    return Contains(n, "srgb") && !Contains(n, "lin");
}

template <class Pred>
const char* FindSceneSpace(const OCIO::ConstConfigRcPtr& config, Pred pred)
{
    for (int i = 0; i < config->getNumColorSpaces(); ++i) {
        OCIO::ConstColorSpaceRcPtr cs = config->getColorSpace(config->getColorSpaceNameByIndex(i));
        if (!cs || cs->isData() || cs->getReferenceSpaceType() != OCIO::REFERENCE_SPACE_SCENE)
            continue;
        auto names = LowerNames(cs);
        if (std::any_of(names.begin(), names.end(), pred))
            return cs->getName();
    }
    return nullptr;
}

// The shaping of a LUT's inputs (lwocio.h): log2(1 + k d) for the distance d above minValue,
// scaled so that maxValue lands on the last grid entry.
constexpr double kShaperGain = 1024.0;

double ShapedSpan(double minValue, double maxValue)
{
    return std::log2(1.0 + kShaperGain * (maxValue - minValue));
}

// The input at grid position i of size entries.
double GridInput(int i, int size, double minValue, double maxValue)
{
    return minValue + (std::exp2(ShapedSpan(minValue, maxValue) * i / (size - 1)) - 1.0) / kShaperGain;
}

// A LUT's grid position along one axis, 0 ... size - 1, of input x (a NaN reads as minValue).
struct Shaper {
    double minValue = 0.0, maxValue = 1.0, toGrid = 1.0;
    explicit Shaper(const LWOCIOLUT& lut)
        : minValue(lut.minValue), maxValue(lut.maxValue), toGrid((lut.size - 1) / ShapedSpan(lut.minValue, lut.maxValue))
    {
    }
    float operator()(float x) const
    {
        const double v = x > minValue ? std::min(double(x), maxValue) : minValue;
        return float(std::log2(1.0 + kShaperGain * (v - minValue)) * toGrid);
    }
};

bool UsableLUT(const LWOCIOLUT* lut)
{
    if (!lut || lut->size < 2 || !(lut->maxValue > lut->minValue) || !std::isfinite(lut->maxValue - lut->minValue))
        return false;
    const size_t n = size_t(lut->size);
    return lut->rgb.size() >= n * n * n * 3;
}

// The lower grid index of a position and the fraction above it; the top entry is reached with
// fraction 1 from the one below.
inline int Cell(float position, int size, float& fraction)
{
    int i = int(position);
    i = std::clamp(i, 0, size - 2);
    fraction = position - float(i);
    return i;
}

} // namespace

namespace lwcore {

// Keys are the top 16 bits of a non-negative float (sign, exponent and 7 mantissa bits): within a
// key the float is linear in its low bits, so the shaper interpolates linearly between the keys'
// positions. The table holds the shaping without its clamp (inputs are clamped before the
// lookup), so the cells around minValue and maxValue stay smooth. A clamped input is finite, so
// its key is below that of infinity.
constexpr uint32_t kShaperKeys = 0x7F80;

struct PreparedLUT {
    struct ShaperEntry {
        float position, slope; // at the key, and the change up to the next key
    };
    int size = 0;
    float minValue = 0.0f, maxValue = 0.0f;
    const float* rgbData = nullptr; // the LUT it was made from, to notice a LUT that was replaced
    size_t rgbSize = 0;
    std::vector<ShaperEntry> shaper;
    std::unique_ptr<float[]> grid; // size^3 RGBA entries, red fastest
};

namespace {

struct LUTSlot {
    std::once_flag once;
    std::shared_ptr<const PreparedLUT> prepared;
};
std::mutex g_lutSlotsMutex;
std::unordered_map<const LWOCIOLUT*, std::shared_ptr<LUTSlot>> g_lutSlots;

std::shared_ptr<const PreparedLUT> Prepare(const LWOCIOLUT& lut)
{
    auto p = std::make_shared<PreparedLUT>();
    p->size = lut.size;
    p->minValue = lut.minValue;
    p->maxValue = lut.maxValue;
    p->rgbData = lut.rgb.data();
    p->rgbSize = lut.rgb.size();
    const double min = lut.minValue;
    const double toGrid = (lut.size - 1) / ShapedSpan(min, lut.maxValue);
    auto at = [&](uint32_t key) {
        const uint32_t bits = key << 16;
        float x;
        std::memcpy(&x, &bits, sizeof x);
        // Keys below minValue or above maxValue only bound the cells that hold the range's ends.
        const double t = std::log2(std::max(1.0 + kShaperGain * (double(x) - min), 1e-30)) * toGrid;
        return std::clamp(t, -1e30, 1e30);
    };
    p->shaper.resize(kShaperKeys);
    double next = at(0);
    for (uint32_t key = 0; key < kShaperKeys; ++key) {
        const double here = next;
        next = at(key + 1);
        p->shaper[key] = {float(here), float(std::clamp(next - here, -1e30, 1e30))};
    }
    // Written once in parallel, without clearing it first: a large grid is mostly page faults.
    const size_t plane = size_t(lut.size) * size_t(lut.size);
    p->grid.reset(new float[plane * size_t(lut.size) * 4]);
    float* grid = p->grid.get();
    const float* rgb = lut.rgb.data();
    lwcore::LoopStart();
    tbb::parallel_for(size_t(0), size_t(lut.size), [&](size_t b) {
        [[maybe_unused]] const lwcore::LoopBody body;
        for (size_t i = b * plane; i < (b + 1) * plane; ++i) {
            grid[i * 4] = rgb[i * 3];
            grid[i * 4 + 1] = rgb[i * 3 + 1];
            grid[i * 4 + 2] = rgb[i * 3 + 2];
            grid[i * 4 + 3] = 0.0f;
        }
    });
    lwcore::LoopEnd();
    return p;
}

} // namespace

std::shared_ptr<const PreparedLUT> PrepareLUT(const LWOCIOLUT* lut)
{
    // The shaper table holds non-negative inputs only, all of which a range from 0 up clamps alike.
    if (!UsableLUT(lut) || lut->minValue < 0.0f)
        return nullptr;
    std::shared_ptr<LUTSlot> slot;
    {
        std::lock_guard<std::mutex> lock(g_lutSlotsMutex);
        auto it = g_lutSlots.find(lut);
        if (it == g_lutSlots.end())
            return nullptr;
        slot = it->second;
    }
    std::call_once(slot->once, [&] { slot->prepared = Prepare(*lut); });
    const PreparedLUT& p = *slot->prepared;
    // A LUT of the core's is not changed after it was made; one whose shape changed anyway is
    // looked up exactly.
    if (p.size != lut->size || p.minValue != lut->minValue || p.maxValue != lut->maxValue ||
        p.rgbData != lut->rgb.data() || p.rgbSize != lut->rgb.size())
        return nullptr;
    return slot->prepared;
}

#if defined(__SSE2__)
namespace {

// Four pixels at a time: their grid cells and fractions worked out channel-wise (one channel of
// the four pixels a vector), then each pixel's eight corners blended by Blend. Keeping the two
// apart keeps each pixel's chain of dependent steps short.
template <class Blend>
inline void LookUpFour(const PreparedLUT& lut, float* px, const __m128 s, bool mix, Blend&& blend)
{
    const size_t sg = size_t(lut.size) * 4, sb = sg * size_t(lut.size);
    const PreparedLUT::ShaperEntry* shaper = lut.shaper.data();
    const __m128 lo = _mm_set1_ps(lut.minValue), hi = _mm_set1_ps(lut.maxValue);
    const __m128 topCell = _mm_set1_ps(float(lut.size - 2)), zero = _mm_setzero_ps();
    const __m128 toFraction = _mm_set1_ps(1.0f / 65536.0f);
    const __m128i lowBits = _mm_set1_epi32(0xFFFF);

    __m128 p0 = _mm_loadu_ps(px), p1 = _mm_loadu_ps(px + 4), p2 = _mm_loadu_ps(px + 8), p3 = _mm_loadu_ps(px + 12);
    const __m128 in[4] = {p0, p1, p2, p3};
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3); // p0: the red of the four pixels, p1 green, p2 blue
    alignas(16) float t[3][4];
    alignas(16) int32_t cell[3][4];
    const __m128 channels[3] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k) {
        // max takes lo for a NaN input.
        const __m128i bits = _mm_castps_si128(_mm_min_ps(_mm_max_ps(channels[k], lo), hi));
        const __m128 within = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(bits, lowBits)), toFraction);
        alignas(16) int32_t key[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(key), _mm_srli_epi32(bits, 16));
        const PreparedLUT::ShaperEntry &e0 = shaper[key[0]], &e1 = shaper[key[1]], &e2 = shaper[key[2]],
                                       &e3 = shaper[key[3]];
        const __m128 position =
            _mm_add_ps(_mm_setr_ps(e0.position, e1.position, e2.position, e3.position),
                       _mm_mul_ps(_mm_setr_ps(e0.slope, e1.slope, e2.slope, e3.slope), within));
        const __m128 lower = _mm_max_ps(_mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(position)), topCell), zero);
        _mm_store_ps(t[k], _mm_sub_ps(position, lower));
        _mm_store_si128(reinterpret_cast<__m128i*>(cell[k]), _mm_cvttps_epi32(lower));
    }
    const float* grid = lut.grid.get();
    for (int i = 0; i < 4; ++i) {
        const float* c = grid + size_t(cell[2][i]) * sb + size_t(cell[1][i]) * sg + size_t(cell[0][i]) * 4;
        __m128 out = blend(c, sg, sb, t[0][i], t[1][i], t[2][i]);
        if (mix)
            out = _mm_add_ps(in[i], _mm_mul_ps(_mm_sub_ps(out, in[i]), s));
        // Red, green and blue looked up, alpha kept.
        const __m128 blueAlpha = _mm_shuffle_ps(out, in[i], _MM_SHUFFLE(3, 3, 2, 2));
        _mm_storeu_ps(px + 4 * i, _mm_shuffle_ps(out, blueAlpha, _MM_SHUFFLE(2, 0, 1, 0)));
    }
}

// The eight corners from c (red, green and blue strides 4, sg and sb floats), in RGBA vectors.
struct BlendSSE {
    __m128 operator()(const float* c, size_t sg, size_t sb, float fr, float fg, float fb) const
    {
        auto lerp = [](__m128 a, __m128 b, __m128 f) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f)); };
        const __m128 tr = _mm_set1_ps(fr), tg = _mm_set1_ps(fg), tb = _mm_set1_ps(fb);
        const __m128 c00 = lerp(_mm_loadu_ps(c), _mm_loadu_ps(c + 4), tr);
        const __m128 c10 = lerp(_mm_loadu_ps(c + sg), _mm_loadu_ps(c + sg + 4), tr);
        const __m128 c01 = lerp(_mm_loadu_ps(c + sb), _mm_loadu_ps(c + sb + 4), tr);
        const __m128 c11 = lerp(_mm_loadu_ps(c + sb + sg), _mm_loadu_ps(c + sb + sg + 4), tr);
        return lerp(lerp(c00, c10, tg), lerp(c01, c11, tg), tb);
    }
};

void LookUpSSE(const PreparedLUT& lut, float* px, __m128 s, bool mix)
{
    LookUpFour(lut, px, s, mix, BlendSSE());
}

using LookUpFn = void (*)(const PreparedLUT&, float*, __m128, bool);

#if defined(__GNUC__) && defined(__x86_64__)
#define LW_AVX_FMA __attribute__((target("avx2,fma")))

LW_AVX_FMA inline __m256 Lerp8(__m256 a, __m256 b, __m256 f)
{
    return _mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a);
}

// With AVX2 and FMA a corner and its red neighbour (adjacent entries) load as one 8-float vector,
// so the blend takes four loads and four fused blends instead of eight loads and seven blends.
struct BlendAVX {
    LW_AVX_FMA __m128 operator()(const float* c, size_t sg, size_t sb, float fr, float fg, float fb) const
    {
        const __m256 tg = _mm256_set1_ps(fg), tb = _mm256_set1_ps(fb);
        const __m256 g0 = Lerp8(_mm256_loadu_ps(c), _mm256_loadu_ps(c + sb), tb);
        const __m256 g1 = Lerp8(_mm256_loadu_ps(c + sg), _mm256_loadu_ps(c + sg + sb), tb);
        const __m256 pair = Lerp8(g0, g1, tg);
        const __m128 a = _mm256_castps256_ps128(pair), b = _mm256_extractf128_ps(pair, 1);
        return _mm_fmadd_ps(_mm_sub_ps(b, a), _mm_set1_ps(fr), a);
    }
};

// Flattened, so that the shared steps are compiled for these instructions too.
LW_AVX_FMA __attribute__((flatten)) void LookUpAVX(const PreparedLUT& lut, float* px, __m128 s, bool mix)
{
    LookUpFour(lut, px, s, mix, BlendAVX());
}

LookUpFn ChooseLookUp()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? LookUpAVX : LookUpSSE;
}
#else
LookUpFn ChooseLookUp()
{
    return LookUpSSE;
}
#endif

} // namespace

void ApplyPreparedLUT(const PreparedLUT& lut, LWVector4* pixels, int count, float strength)
{
    static const LookUpFn lookUp = ChooseLookUp();
    const __m128 s = _mm_set1_ps(strength);
    const bool mix = strength != 1.0f;
    int i = 0;
    for (; i + 4 <= count; i += 4)
        lookUp(lut, &pixels[i].x, s, mix);
    if (i < count) {
        LWVector4 rest[4];
        std::copy(pixels + i, pixels + count, rest);
        lookUp(lut, &rest[0].x, s, mix);
        std::copy(rest, rest + (count - i), pixels + i);
    }
}
#else
void ApplyPreparedLUT(const PreparedLUT& lut, LWVector4* pixels, int count, float strength)
{
    const int size = lut.size;
    const size_t sg = size_t(size) * 4, sb = sg * size_t(size);
    const float* grid = lut.grid.get();
    auto position = [&](float x) {
        x = x > lut.minValue ? (x < lut.maxValue ? x : lut.maxValue) : lut.minValue; // NaN reads as minValue
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const PreparedLUT::ShaperEntry& e = lut.shaper[bits >> 16];
        return e.position + e.slope * (float(bits & 0xFFFFu) * (1.0f / 65536.0f));
    };
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    for (int i = 0; i < count; ++i) {
        LWVector4& px = pixels[i];
        float fr, fg, fb;
        const int ir = Cell(position(px.x), size, fr);
        const int ig = Cell(position(px.y), size, fg);
        const int ib = Cell(position(px.z), size, fb);
        const float* c = grid + size_t(ib) * sb + size_t(ig) * sg + size_t(ir) * 4;
        float v[3];
        for (size_t k = 0; k < 3; ++k) {
            auto at = [&](size_t o) { return c[o + k]; };
            const float c00 = lerp(at(0), at(4), fr), c10 = lerp(at(sg), at(sg + 4), fr);
            const float c01 = lerp(at(sb), at(sb + 4), fr), c11 = lerp(at(sb + sg), at(sb + sg + 4), fr);
            v[k] = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
        }
        px.x = lerp(px.x, v[0], strength);
        px.y = lerp(px.y, v[1], strength);
        px.z = lerp(px.z, v[2], strength);
    }
}
#endif

void ResetOCIO()
{
    g_configLoads = 0;
    g_processorCreations = 0;
    g_lutComputations = 0;
}

} // namespace lwcore

LWString LW_Renderer_GetDefaultOCIOConfigPathAbsolute()
{
    const char* env = std::getenv("OCIO");
    std::string path;
    if (env && *env) {
        path = win::NativeFsPath(env);
    } else {
        std::string data = LW_Renderer_GetCoreDataPath().str();
        if (data.empty())
            return LWString();
        path = win::NativeFsPath(data) + "/Data/ocio/config.ocio";
    }
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return LWString(ec ? path : abs.lexically_normal().string());
}

LWString LW_OCIO_DetermineAbsoluteConfigPath(const char* path)
{
    if (!path || !*path)
        return LWString();
    if (std::string(path) == "$OCIO")
        return LW_Renderer_GetDefaultOCIOConfigPathAbsolute();
    std::string native = win::NativeFsPath(path);
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(native, ec);
    return LWString(ec ? native : abs.lexically_normal().string());
}

LWOCIOConfig* LW_OCIO_CreateConfigFromFile(const char* path)
{
    if (!path || !*path) {
        LW_Log(LW_LOG_WARNING, "OCIO: No configuration file given");
        return nullptr;
    }
    std::string native = win::NativeFsPath(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(native, ec)) {
        LW_Log(LW_LOG_WARNING, "OCIO: Configuration '%s' does not exist; colours stay plain sRGB", native.c_str());
        return nullptr;
    }
    try {
        OCIO::ConstConfigRcPtr config = OCIO::Config::CreateFromFile(native.c_str());
        config->validate();
        ++g_configLoads;
        ++g_liveHandles;
        return new LWOCIOConfig{config};
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: Configuration '%s' could not be read (%s); colours stay plain sRGB",
               native.c_str(), e.what());
    }
    return nullptr;
}

void LW_OCIO_DeleteConfig(LWOCIOConfig* config)
{
    if (!config)
        return;
    --g_liveHandles;
    delete config;
}

bool LW_OCIO_FindSRGBColorSpacesInConfig(const LWOCIOConfig* config, LWString& srgb, LWString& linearSrgb)
{
    if (!config)
        return false;
    const char* lin = FindSceneSpace(config->config, IsLinearSrgbName);
    const char* enc = FindSceneSpace(config->config, IsSrgbName);
    if (!lin || !enc)
        return false;
    srgb = LWString(enc);
    linearSrgb = LWString(lin);
    return true;
}

bool LW_OCIO_FindRawColorSpaceInConfig(const LWOCIOConfig* config, LWString& raw)
{
    if (!config)
        return false;
    const OCIO::ConstConfigRcPtr& c = config->config;
    const char* named = nullptr;
    for (int i = 0; i < c->getNumColorSpaces(); ++i) {
        OCIO::ConstColorSpaceRcPtr cs = c->getColorSpace(c->getColorSpaceNameByIndex(i));
        if (!cs)
            continue;
        if (cs->isData()) {
            raw = LWString(cs->getName());
            return true;
        }
        if (!named && Lower(cs->getName()) == "raw")
            named = cs->getName();
    }
    if (!named)
        return false;
    raw = LWString(named);
    return true;
}

LWArray<LWString> LW_OCIO_GetRenderingColorSpaceNames(const LWOCIOConfig* config)
{
    LWArray<LWString> out;
    if (!config)
        return out;
    const OCIO::ConstConfigRcPtr& c = config->config;
    for (int i = 0; i < c->getNumColorSpaces(); ++i) {
        OCIO::ConstColorSpaceRcPtr cs = c->getColorSpace(c->getColorSpaceNameByIndex(i));
        if (cs && !cs->isData() && cs->getReferenceSpaceType() == OCIO::REFERENCE_SPACE_SCENE &&
            std::string(cs->getEncoding()) == "scene-linear")
            out.push_back(LWString(cs->getName()));
    }
    if (out.empty() && c->hasRole(OCIO::ROLE_SCENE_LINEAR))
        if (OCIO::ConstColorSpaceRcPtr cs = c->getColorSpace(OCIO::ROLE_SCENE_LINEAR))
            out.push_back(LWString(cs->getName()));
    return out;
}

LWArray<LWString> LW_OCIO_GetColorSpaceNames(const LWOCIOConfig* config)
{
    LWArray<LWString> out;
    if (!config)
        return out;
    for (int i = 0; i < config->config->getNumColorSpaces(); ++i)
        out.push_back(LWString(config->config->getColorSpaceNameByIndex(i)));
    return out;
}

bool LW_OCIO_GetColorSpaceGroups(const LWOCIOConfig* config, const char* name, LWArray<LWString>& groups)
{
    groups.clear();
    if (!config || !name)
        return false;
    OCIO::ConstColorSpaceRcPtr cs = config->config->getColorSpace(name);
    if (!cs)
        return false;
    if (*cs->getFamily())
        groups.push_back(LWString(cs->getFamily()));
    return true;
}

LWString LW_OCIO_GetColorSpaceNameForFile(const LWOCIOConfig* config, const char* fileName)
{
    if (!config || !fileName)
        return LWString();
    try {
        const char* name = config->config->getColorSpaceFromFilepath(fileName);
        // Rules may name a role; callers want the colour space behind it.
        OCIO::ConstColorSpaceRcPtr cs = name ? config->config->getColorSpace(name) : nullptr;
        return LWString(cs ? cs->getName() : name);
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: No file rule for '%s' (%s)", fileName, e.what());
    }
    return LWString();
}

LWString LW_OCIO_GetDefaultDisplay(const LWOCIOConfig* config)
{
    return config ? LWString(config->config->getDefaultDisplay()) : LWString();
}

LWArray<LWString> LW_OCIO_GetDisplays(const LWOCIOConfig* config, bool activeOnly)
{
    LWArray<LWString> out;
    if (!config)
        return out;
    const OCIO::ConstConfigRcPtr& c = config->config;
    int n = activeOnly ? c->getNumDisplays() : c->getNumDisplaysAll();
    for (int i = 0; i < n; ++i)
        out.push_back(LWString(activeOnly ? c->getDisplay(i) : c->getDisplayAll(i)));
    return out;
}

bool LW_OCIO_GetViewsForDisplay(const LWOCIOConfig* config, const char* display, LWArray<LWString>& views,
                                LWArray<LWString>& labels, bool activeOnly)
{
    views.clear();
    labels.clear();
    if (!config || !display)
        return false;
    const OCIO::ConstConfigRcPtr& c = config->config;
    auto add = [&](const char* view) {
        views.push_back(LWString(view));
        labels.push_back(LWString(std::string(view) + " (" + display + ")"));
    };
    if (activeOnly) {
        for (int i = 0; i < c->getNumViews(display); ++i)
            add(c->getView(display, i));
    } else {
        for (OCIO::ViewType type : {OCIO::VIEW_DISPLAY_DEFINED, OCIO::VIEW_SHARED})
            for (int i = 0; i < c->getNumViews(type, display); ++i)
                add(c->getView(type, display, i));
    }
    return !views.empty();
}

bool LW_OCIO_GetDefaultViewForDisplay(const LWOCIOConfig* config, const char* display, LWString& view,
                                      LWString& label)
{
    if (!config || !display)
        return false;
    const char* v = config->config->getDefaultView(display);
    if (!v || !*v)
        return false;
    view = LWString(v);
    label = LWString(std::string(v) + " (" + display + ")");
    return true;
}

LWOCIOProcessor* LW_OCIO_CreateProcessor(const LWOCIOConfig* config, const char* from, const char* to)
{
    if (!config || !from || !to)
        return nullptr;
    try {
        OCIO::ConstProcessorRcPtr p = config->config->getProcessor(from, to);
        ++g_processorCreations;
        ++g_liveHandles;
        return new LWOCIOProcessor{p->getDefaultCPUProcessor()};
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: No conversion from '%s' to '%s' (%s)", from, to, e.what());
    }
    return nullptr;
}

void LW_OCIO_DeleteProcessor(LWOCIOProcessor* processor)
{
    if (!processor)
        return;
    --g_liveHandles;
    delete processor;
}

bool LW_OCIO_ApplyConversion(const LWOCIOProcessor* processor, float* pixels, int width, int height, int channels)
{
    if (!processor || !pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4))
        return false;
    try {
        OCIO::PackedImageDesc image(pixels, width, height, channels);
        processor->cpu->apply(image);
        return true;
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: Conversion failed (%s)", e.what());
    }
    return false;
}

LWOCIOLUT* LW_OCIO_ComputeLUT(const LWOCIOConfig* config, const char* colorSpace, const char* display,
                              const char* view, int size, double minValue, double maxValue)
{
    if (!config || !colorSpace || !display || !view || size < 2 || size > 256 || !(maxValue > minValue) ||
        !std::isfinite(maxValue - minValue))
        return nullptr;
    try {
        OCIO::DisplayViewTransformRcPtr t = OCIO::DisplayViewTransform::Create();
        t->setSrc(colorSpace);
        t->setDisplay(display);
        t->setView(view);
        OCIO::ConstCPUProcessorRcPtr cpu = config->config->getProcessor(t)->getDefaultCPUProcessor();

        auto lut = std::make_unique<LWOCIOLUT>();
        lut->size = size;
        lut->minValue = float(minValue);
        lut->maxValue = float(maxValue);
        // Samples evenly spaced in the shaped domain, so dark values get most of the entries.
        std::vector<float> axis(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i)
            axis[size_t(i)] = float(GridInput(i, size, minValue, maxValue));
        const size_t n = size_t(size) * size_t(size) * size_t(size);
        lut->rgb.resize(n * 3);
        float* p = lut->rgb.data();
        for (int b = 0; b < size; ++b)
            for (int g = 0; g < size; ++g)
                for (int r = 0; r < size; ++r) {
                    *p++ = axis[size_t(r)];
                    *p++ = axis[size_t(g)];
                    *p++ = axis[size_t(b)];
                }
        OCIO::PackedImageDesc image(lut->rgb.data(), long(n), 1, 3);
        cpu->apply(image);
        ++g_lutComputations;
        ++g_liveHandles;
        {
            std::lock_guard<std::mutex> lock(lwcore::g_lutSlotsMutex);
            lwcore::g_lutSlots[lut.get()] = std::make_shared<lwcore::LUTSlot>();
        }
        return lut.release();
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: No LUT for '%s' on '%s' / '%s' (%s)", colorSpace, display, view, e.what());
    }
    return nullptr;
}

void LW_OCIO_DeleteLUT(LWOCIOLUT* lut)
{
    if (!lut)
        return;
    {
        std::lock_guard<std::mutex> lock(lwcore::g_lutSlotsMutex);
        lwcore::g_lutSlots.erase(lut);
    }
    --g_liveHandles;
    delete lut;
}

bool LW_OCIO_ApplyConversionUsingLUT(const LWOCIOLUT* lut, float* pixels, int count, int channels)
{
    if (!UsableLUT(lut) || !pixels || count < 0 || (channels != 3 && channels != 4))
        return false;
    const Shaper shape(*lut);
    const int size = lut->size;
    const size_t sg = size_t(size) * 3, sb = sg * size_t(size);
    const float* grid = lut->rgb.data();
    for (int i = 0; i < count; ++i) {
        float* px = pixels + size_t(i) * size_t(channels);
        float fr, fg, fb;
        const int ir = Cell(shape(px[0]), size, fr);
        const int ig = Cell(shape(px[1]), size, fg);
        const int ib = Cell(shape(px[2]), size, fb);
        const float* c = grid + size_t(ib) * sb + size_t(ig) * sg + size_t(ir) * 3;
        for (int k = 0; k < 3; ++k) {
            auto at = [&](size_t o) { return c[o + size_t(k)]; };
            auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
            const float c00 = lerp(at(0), at(3), fr), c10 = lerp(at(sg), at(sg + 3), fr);
            const float c01 = lerp(at(sb), at(sb + 3), fr), c11 = lerp(at(sb + sg), at(sb + sg + 3), fr);
            px[k] = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
        }
    }
    return true;
}

int LWTest_OCIOConfigLoads() { return g_configLoads; }
int LWTest_OCIOProcessorCreations() { return g_processorCreations; }
int LWTest_OCIOLUTComputations() { return g_lutComputations; }
int LWTest_OCIOLiveHandles() { return g_liveHandles; }
