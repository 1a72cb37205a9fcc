// Colour management on OpenColorIO.
#include "lw/lwcolorspace.h"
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
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace OCIO = OCIO_NAMESPACE;

// Wraps OpenColorIO configurations and CPU processors in heap handles that the caller deletes,
// answers queries about spaces, displays and views, and bakes transforms into 3D LUTs. A bake runs
// a processor over a grid of inputs spaced by a log2 shaping; lookups invert that spacing, so both
// sides must keep the same formula. A LUT can be read directly, or through a padded copy that
// PrepareLUT makes on first use and ApplyPreparedLUT reads with vector code. A mutex-guarded map
// ties a LUT's address to that copy from its bake until its deletion. OpenColorIO's exceptions end
// here as a log line or a null, false or empty result.
class LWOCIOConfig {
public:
    OCIO::ConstConfigRcPtr config;
};

class LWOCIOProcessor {
public:
    // Shared by reference count and complete in itself: the handle keeps no pointer to the
    // configuration it was made from.
    OCIO::ConstCPUProcessorRcPtr cpu;
};

namespace {

// These counters are atomic because handles may be made on several threads; ResetOCIO sets them
// back to zero.
std::atomic<int> g_configLoads{0};
std::atomic<int> g_processorCreations{0};
std::atomic<int> g_lutComputations{0};
// Tests run the display's LUT lookups on the SSE2 path on processors that offer more.
std::atomic<bool> g_sseLookUpsOnly{false};
// Goes up by one for a configuration, processor or LUT handed out and down by one at its deletion.
std::atomic<int> g_liveHandles{0};

std::string Lower(std::string s)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which the bytes of a UTF-8 name would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool Contains(const std::string& text, const char* part)
{
    // The test is case-sensitive, so callers pass text that Lower has already folded.
    return text.find(part) != std::string::npos;
}

// The lower-cased name and aliases of a colour space, each tested by the caller.
std::vector<std::string> LowerNames(const OCIO::ConstColorSpaceRcPtr& cs)
{
    // The canonical name comes first, then the aliases in the configuration's order.
    std::vector<std::string> names{Lower(cs->getName())};
    for (size_t i = 0; i < cs->getNumAliases(); ++i)
        names.push_back(Lower(cs->getAlias(i)));
    return names;
}

bool IsLinearSrgbName(const std::string& n)
{
    // Needs both a linear marker and the primaries: "Linear Rec.709 (sRGB)" and "lin_rec709" pass,
    // while "ACEScg" has neither and fails.
    return Contains(n, "lin") && (Contains(n, "srgb") || Contains(n, "rec709") || Contains(n, "rec.709"));
}

bool IsSrgbName(const std::string& n)
{
    // Excluding "lin" keeps a linear space with sRGB primaries, such as "lin_srgb", from being
    // taken for the encoded one.
    return Contains(n, "srgb") && !Contains(n, "lin");
}

// Gives the first match in configuration order, or null. The returned text belongs to the
// configuration's colour space, so callers copy it or use it while they hold the configuration.
template <class Pred>
const char* FindSceneSpace(const OCIO::ConstConfigRcPtr& config, Pred pred)
{
    for (int i = 0; i < config->getNumColorSpaces(); ++i) {
        OCIO::ConstColorSpaceRcPtr cs = config->getColorSpace(config->getColorSpaceNameByIndex(i));
        // Display-referred spaces are passed over because a name like "sRGB - Display" would
        // satisfy the sRGB test as well; data spaces carry no colour to convert.
        if (!cs || cs->isData() || cs->getReferenceSpaceType() != OCIO::REFERENCE_SPACE_SCENE)
            continue;
        auto names = LowerNames(cs);
        // One name has to satisfy the whole test by itself; "lin" in one alias and "srgb" in
        // another do not add up to a match.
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
    // The length of the range after shaping: for 0..1 it is log2(1025), about 10.0. It is used as
    // a divisor, so maxValue must be greater than minValue.
    return std::log2(1.0 + kShaperGain * (maxValue - minValue));
}

// The input at grid position i of size entries.
double GridInput(int i, int size, double minValue, double maxValue)
{
    // The inverse of Shaper. With 33 entries over 0..1, entry 0 gives 0, entry 32 gives 1 and the
    // middle entry 16 gives (sqrt(1025) - 1) / 1024, about 0.030, so half of the grid lies below
    // that value.
    return minValue + (std::exp2(ShapedSpan(minValue, maxValue) * i / (size - 1)) - 1.0) / kShaperGain;
}

// A LUT's grid position along one axis, 0 ... size - 1, of input x (a NaN reads as minValue).
struct Shaper {
    // toGrid is the number of grid steps per unit of log2: 33 entries over 0..1 give 32 / 10.0014,
    // about 3.2. The bounds are kept as doubles although the LUT stores floats.
    double minValue = 0.0, maxValue = 1.0, toGrid = 1.0;
    explicit Shaper(const LWOCIOLUT& lut)
        : minValue(lut.minValue), maxValue(lut.maxValue), toGrid((lut.size - 1) / ShapedSpan(lut.minValue, lut.maxValue))
    {
    }
    float operator()(float x) const
    {
        // The comparison is false for a NaN, which therefore takes the minValue branch; infinities
        // end at one bound or the other.
        const double v = x > minValue ? std::min(double(x), maxValue) : minValue;
        // With 33 entries over 0..1, an input of 0.18 gives log2(185.32) = 7.534, times 3.2 a
        // position of about 24.1: cell 24 with a fraction of about 0.1.
        return float(std::log2(1.0 + kShaperGain * (v - minValue)) * toGrid);
    }
};

bool UsableLUT(const LWOCIOLUT* lut)
{
    // Fewer than two entries leave no cell to interpolate in and a zero divisor in GridInput. The
    // negated comparison also refuses NaN bounds, and the finite test refuses infinite ones.
    if (!lut || lut->size < 2 || !(lut->maxValue > lut->minValue) || !std::isfinite(lut->maxValue - lut->minValue))
        return false;
    const size_t n = size_t(lut->size);
    // Counted in size_t, since the cube of the size can exceed an int; a table longer than needed
    // is accepted.
    return lut->rgb.size() >= n * n * n * 3;
}

// The lower grid index of a position and the fraction above it; the top entry is reached with
// fraction 1 from the one below.
inline int Cell(float position, int size, float& fraction)
{
    int i = int(position);
    // Keeps entry i + 1 inside the grid: on an axis of 33, position 32 becomes cell 31 with
    // fraction 1, and not cell 32, whose upper neighbour does not exist.
    i = std::clamp(i, 0, size - 2);
    fraction = position - float(i);
    return i;
}

} // namespace

namespace lwcore {

// A copy of a LUT with four floats an entry, so that an entry loads as one SSE vector. It is
// filled by Prepare and const from then on, which lets threads share it without a lock.
struct PreparedLUT {
    int size = 0;
    float minValue = 0.0f, maxValue = 0.0f;
    float toGrid = 1.0f; // grid entries per unit of log2(1 + k d)
    // Compared with the LUT's present data pointer, not read through.
    const float* rgbData = nullptr; // the LUT it was made from, to notice a LUT that was replaced
    size_t rgbSize = 0;
    struct FreeGrid {
        void operator()(float* p) const { std::free(p); }
    };
    // The memory comes from aligned_alloc and must go back through std::free; the array form of
    // unique_ptr would otherwise call delete[].
    std::unique_ptr<float[], FreeGrid> grid; // size^3 RGBA entries, red fastest
};

namespace {

// The copy is made under the slot's own once flag and not under the map's mutex, so that preparing
// a large LUT does not hold up lookups of other LUTs.
struct LUTSlot {
    std::once_flag once;
    std::shared_ptr<const PreparedLUT> prepared;
};
// Guards the map itself; the contents of a slot are guarded by its once flag.
std::mutex g_lutSlotsMutex;
// Keyed by address. LW_OCIO_DeleteLUT removes the entry before the memory is freed, because a
// later LUT may get the same address.
std::unordered_map<const LWOCIOLUT*, std::shared_ptr<LUTSlot>> g_lutSlots;

// Expects a LUT that UsableLUT accepted: the copy reads size^3 x 3 floats without another check.
// Throws std::bad_alloc when the grid cannot be allocated.
std::shared_ptr<const PreparedLUT> Prepare(const LWOCIOLUT& lut)
{
    auto p = std::make_shared<PreparedLUT>();
    p->size = lut.size;
    p->minValue = lut.minValue;
    p->maxValue = lut.maxValue;
    p->rgbData = lut.rgb.data();
    p->rgbSize = lut.rgb.size();
    // The same scale as Shaper's, narrowed to float for the vector code.
    p->toGrid = float((lut.size - 1) / ShapedSpan(lut.minValue, lut.maxValue));
    // Written once in parallel, without clearing it first: a large grid is mostly page faults.
    const size_t plane = size_t(lut.size) * size_t(lut.size);
    // On huge pages where the system offers them: the four corner pairs of a lookup lie a blue
    // plane apart, so a lookup touches pages all over a large grid.
    constexpr size_t kHugePage = size_t(2) << 20;
    // Rounded up to whole 2 MiB pages, as aligned_alloc wants a multiple of the alignment. 33
    // entries an axis need 574,992 bytes and take one page; 65 need 4,394,000 and take three.
    const size_t bytes = (plane * size_t(lut.size) * 4 * sizeof(float) + kHugePage - 1) / kHugePage * kHugePage;
    p->grid.reset(static_cast<float*>(std::aligned_alloc(kHugePage, bytes)));
    if (!p->grid)
        throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    // Has to come before the first write, since that is when pages are assigned. It is a hint
    // whose result is ignored; the grid works on ordinary pages too.
    madvise(p->grid.get(), bytes, MADV_HUGEPAGE);
#endif
    float* grid = p->grid.get();
    const float* rgb = lut.rgb.data();
    // One call fills one blue plane and writes nowhere else, so the parallel calls need no lock
    // among them.
    const auto copyPlane = [&](size_t b) {
        [[maybe_unused]] const lwcore::LoopBody body;
        for (size_t i = b * plane; i < (b + 1) * plane; ++i) {
            // Entry i moves from float 3i to float 4i. The fourth float is padding: a lookup keeps
            // the pixel's own alpha.
            grid[i * 4] = rgb[i * 3];
            grid[i * 4 + 1] = rgb[i * 3 + 1];
            grid[i * 4 + 2] = rgb[i * 3 + 2];
            grid[i * 4 + 3] = 0.0f;
        }
    };
    lwcore::ParallelFor(size_t(0), size_t(lut.size), copyPlane);
    return p;
}

} // namespace

// Gives the shared copy of a LUT baked here, making it on first use. Null means that the LUT is
// unusable, has no slot or has changed, and the caller looks it up through
// LW_OCIO_ApplyConversionUsingLUT instead. The LUT must stay alive during the call, but the
// returned copy may outlive it.
std::shared_ptr<const PreparedLUT> PrepareLUT(const LWOCIOLUT* lut)
{
    if (!UsableLUT(lut))
        return nullptr;
    std::shared_ptr<LUTSlot> slot;
    {
        std::lock_guard<std::mutex> lock(g_lutSlotsMutex);
        auto it = g_lutSlots.find(lut);
        // Slots are created by BakeLUT, so a LUT filled in by other means ends here.
        if (it == g_lutSlots.end())
            return nullptr;
        // Holding a reference keeps the slot alive after the lock is released, even if its map
        // entry is erased meanwhile.
        slot = it->second;
    }
    // Threads that arrive together wait for one preparation. If it throws, the flag stays unset
    // and the next call tries again.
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

// log2(1 + m) on 0..1 as m times a polynomial (highest power first; exact at 0, within 3e-5
// elsewhere, a thousandth of a cell after the shaping's scale).
constexpr float kLog2Poly[] = {0.04392862773625975f, -0.18983244624396153f, 0.4115614820588717f,
                               -0.7072534334825503f, 1.4415920771945512f};
constexpr int kLog2PolyTerms = int(sizeof kLog2Poly / sizeof kLog2Poly[0]);

// log2 of four values of at least 1: the exponent plus the polynomial in the mantissa, far
// cheaper than a table per channel.
inline __m128 Log2AtLeastOne(__m128 y)
{
    // For values of at least 1 the sign bit is 0, so shifting by 23 leaves the biased exponent
    // alone. For 10 = 2^3 x 1.25 the exponent is 3, m is 0.25 and the sum is 3 + 0.322 = 3.322.
    const __m128i bits = _mm_castps_si128(y);
    const __m128 exponent = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
    // Puts the exponent bits of 1.0 over the mantissa, which gives a value in 1..2, and takes 1
    // away to get m in 0..1.
    const __m128 m = _mm_sub_ps(
        _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000))),
        _mm_set1_ps(1.0f));
    // Horner's scheme from the highest power down.
    __m128 p = _mm_set1_ps(kLog2Poly[0]);
    for (int i = 1; i < kLog2PolyTerms; ++i)
        p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(kLog2Poly[i]));
    // The last factor m makes the polynomial part vanish at m = 0, so powers of two come out exact
    // and the pieces join without a step at their lower ends.
    return _mm_add_ps(exponent, _mm_mul_ps(p, m));
}

// The grid cells and fractions of n pixels, channel-wise: t[k] and cell[k] of channel k
// (red, green, blue) hold the pixels' values side by side.
template <int n>
struct Cells {
    // Aligned to 32 bytes because CellsOfEight writes whole rows with aligned stores.
    alignas(32) float t[3][n];
    alignas(32) int32_t cell[3][n];
};

// Four pixels' cells, one channel of the four pixels a vector.
inline void CellsOfFour(const PreparedLUT& lut, const float* px, float (*t)[8], int32_t (*cell)[8], int lane)
{
    const __m128 lo = _mm_set1_ps(lut.minValue), hi = _mm_set1_ps(lut.maxValue);
    // The highest usable cell is size - 2, as the blend also reads the entry above the cell.
    const __m128 topCell = _mm_set1_ps(float(lut.size - 2)), zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f), gain = _mm_set1_ps(float(kShaperGain)), toGrid = _mm_set1_ps(lut.toGrid);
    __m128 p0 = _mm_loadu_ps(px), p1 = _mm_loadu_ps(px + 4), p2 = _mm_loadu_ps(px + 8), p3 = _mm_loadu_ps(px + 12);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3); // p0: the red of the four pixels, p1 green, p2 blue
    // The fourth row, alpha, takes no part in the lookup.
    const __m128 channels[3] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k) {
        // max takes lo for a NaN input.
        const __m128 x = _mm_min_ps(_mm_max_ps(channels[k], lo), hi);
        // x - lo is not negative after the clamp, so the argument of the logarithm is at least 1,
        // as Log2AtLeastOne requires.
        const __m128 position = _mm_mul_ps(Log2AtLeastOne(_mm_add_ps(one, _mm_mul_ps(gain, _mm_sub_ps(x, lo)))), toGrid);
        // Truncation finds the cell and the clamp keeps it in 0..size - 2. At maxValue the
        // position is size - 1, which gives the top cell with a fraction of about 1.
        const __m128 lower = _mm_max_ps(_mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(position)), topCell), zero);
        _mm_storeu_ps(t[k] + lane, _mm_sub_ps(position, lower));
        // lower is already a whole number, so this conversion loses nothing.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell[k] + lane), _mm_cvttps_epi32(lower));
    }
}

// Each of four pixels' eight corners blended by Blend, from the cells at lane.
template <class Blend>
inline void BlendFour(const PreparedLUT& lut, float* px, const float (*t)[8], const int32_t (*cell)[8], int lane,
                      const __m128 s, bool mix, Blend&& blend)
{
    // Strides in floats for one step in green and one in blue: 132 and 4356 for 33 entries an
    // axis.
    const size_t sg = size_t(lut.size) * 4, sb = sg * size_t(lut.size);
    const float* grid = lut.grid.get();
    for (int i = 0; i < 4; ++i) {
        const int j = lane + i;
        const __m128 in = _mm_loadu_ps(px + 4 * i);
        // The corner with the lowest red, green and blue; the other seven lie at the strides from
        // it.
        const float* c = grid + size_t(cell[2][j]) * sb + size_t(cell[1][j]) * sg + size_t(cell[0][j]) * 4;
        __m128 out = blend(c, sg, sb, t[0][j], t[1][j], t[2][j]);
        // Full strength skips the mix instead of computing in + (out - in), which adds rounding
        // and turns an infinite input into a NaN.
        if (mix)
            out = _mm_add_ps(in, _mm_mul_ps(_mm_sub_ps(out, in), s));
        // Red, green and blue looked up, alpha kept.
        const __m128 blueAlpha = _mm_shuffle_ps(out, in, _MM_SHUFFLE(3, 3, 2, 2));
        // blueAlpha holds the looked-up blue twice and the input alpha twice; this picks red and
        // green from out, then one of each.
        _mm_storeu_ps(px + 4 * i, _mm_shuffle_ps(out, blueAlpha, _MM_SHUFFLE(2, 0, 1, 0)));
    }
}

// The eight corners from c (red, green and blue strides 4, sg and sb floats), in RGBA vectors.
struct BlendSSE {
    __m128 operator()(const float* c, size_t sg, size_t sb, float fr, float fg, float fb) const
    {
        auto lerp = [](__m128 a, __m128 b, __m128 f) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f)); };
        const __m128 tr = _mm_set1_ps(fr), tg = _mm_set1_ps(fg), tb = _mm_set1_ps(fb);
        // Red is blended first, which reduces eight corners to four. In the names the first digit
        // is the green step and the second the blue step.
        const __m128 c00 = lerp(_mm_loadu_ps(c), _mm_loadu_ps(c + 4), tr);
        const __m128 c10 = lerp(_mm_loadu_ps(c + sg), _mm_loadu_ps(c + sg + 4), tr);
        const __m128 c01 = lerp(_mm_loadu_ps(c + sb), _mm_loadu_ps(c + sb + 4), tr);
        const __m128 c11 = lerp(_mm_loadu_ps(c + sb + sg), _mm_loadu_ps(c + sb + sg + 4), tr);
        // Green reduces the four to two and blue the two to one.
        return lerp(lerp(c00, c10, tg), lerp(c01, c11, tg), tb);
    }
};

// Whole runs of four pixels per call, so that the call and its constants are paid once a run.
void LookUpSSE(const PreparedLUT& lut, float* px, int quads, __m128 s, bool mix)
{
    // Rows of eight because the helpers are typed for them; four lanes are filled and read here.
    Cells<8> cells;
    for (int q = 0; q < quads; ++q, px += 16) {
        CellsOfFour(lut, px, cells.t, cells.cell, 0);
        BlendFour(lut, px, cells.t, cells.cell, 0, s, mix, BlendSSE());
    }
}

using LookUpFn = void (*)(const PreparedLUT&, float*, int, __m128, bool);

#if defined(__GNUC__) && defined(__x86_64__)
// Compiles single functions for AVX2 and FMA while the rest of the build stays at its baseline.
// Such a function may run only on a processor that has both, which ChooseLookUp establishes.
#define LW_AVX_FMA __attribute__((target("avx2,fma")))

LW_AVX_FMA inline __m256 Lerp8(__m256 a, __m256 b, __m256 f)
{
    // a + (b - a) x f, with the product and the sum rounded once together.
    return _mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a);
}

// With AVX2 and FMA a corner and its red neighbour (adjacent entries) load as one 8-float vector,
// so the blend takes four loads and four fused blends instead of eight loads and seven blends.
struct BlendAVX {
    LW_AVX_FMA __m128 operator()(const float* c, size_t sg, size_t sb, float fr, float fg, float fb) const
    {
        const __m256 tg = _mm256_set1_ps(fg), tb = _mm256_set1_ps(fb);
        // Each load spans an entry and its red neighbour. The cell's red index is at most size -
        // 2, so the eight floats stay inside the row.
        const __m256 g0 = Lerp8(_mm256_loadu_ps(c), _mm256_loadu_ps(c + sb), tb);
        const __m256 g1 = Lerp8(_mm256_loadu_ps(c + sg), _mm256_loadu_ps(c + sg + sb), tb);
        const __m256 pair = Lerp8(g0, g1, tg);
        // Blue and green are blended by now; the low half holds the lower red entry and the high
        // half the upper one. Red comes last here and first in BlendSSE, which changes the result
        // by rounding at most.
        const __m128 a = _mm256_castps256_ps128(pair), b = _mm256_extractf128_ps(pair, 1);
        return _mm_fmadd_ps(_mm_sub_ps(b, a), _mm_set1_ps(fr), a);
    }
};

// log2 of eight values of at least 1, as Log2AtLeastOne.
LW_AVX_FMA inline __m256 Log2AtLeastOne8(__m256 y)
{
    const __m256i bits = _mm256_castps_si256(y);
    const __m256 exponent = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127)));
    const __m256 m = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)),
                                                                       _mm256_set1_epi32(0x3F800000))),
                                   _mm256_set1_ps(1.0f));
    __m256 p = _mm256_set1_ps(kLog2Poly[0]);
    for (int i = 1; i < kLog2PolyTerms; ++i)
        p = _mm256_fmadd_ps(p, m, _mm256_set1_ps(kLog2Poly[i]));
    // Adds the exponent in the same fused step as the final factor m.
    return _mm256_fmadd_ps(p, m, exponent);
}

// Eight pixels' cells, one channel of the eight pixels a vector.
LW_AVX_FMA inline void CellsOfEight(const PreparedLUT& lut, const float* px, Cells<8>& cells)
{
    const __m256 lo = _mm256_set1_ps(lut.minValue), hi = _mm256_set1_ps(lut.maxValue);
    const __m256 topCell = _mm256_set1_ps(float(lut.size - 2)), zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f), gain = _mm256_set1_ps(float(kShaperGain));
    const __m256 toGrid = _mm256_set1_ps(lut.toGrid);
    __m128 a0 = _mm_loadu_ps(px), a1 = _mm_loadu_ps(px + 4), a2 = _mm_loadu_ps(px + 8), a3 = _mm_loadu_ps(px + 12);
    __m128 b0 = _mm_loadu_ps(px + 16), b1 = _mm_loadu_ps(px + 20), b2 = _mm_loadu_ps(px + 24), b3 = _mm_loadu_ps(px + 28);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    // The first four pixels fill the low lanes and the next four the high ones, which is the order
    // BlendFour expects when it is called with lanes 0 and 4.
    const __m256 channels[3] = {_mm256_set_m128(b0, a0), _mm256_set_m128(b1, a1), _mm256_set_m128(b2, a2)};
    for (int k = 0; k < 3; ++k) {
        const __m256 x = _mm256_min_ps(_mm256_max_ps(channels[k], lo), hi); // max takes lo for a NaN
        const __m256 position =
            _mm256_mul_ps(Log2AtLeastOne8(_mm256_fmadd_ps(gain, _mm256_sub_ps(x, lo), one)), toGrid);
        // Truncated in float, without a trip through integers, then held to the cells that have an
        // upper neighbour.
        const __m256 lower =
            _mm256_max_ps(_mm256_min_ps(_mm256_round_ps(position, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), topCell), zero);
        _mm256_store_ps(cells.t[k], _mm256_sub_ps(position, lower));
        _mm256_store_si256(reinterpret_cast<__m256i*>(cells.cell[k]), _mm256_cvttps_epi32(lower));
    }
}

// Flattened, so that the shared steps are compiled for these instructions too.
LW_AVX_FMA __attribute__((flatten)) void LookUpAVX(const PreparedLUT& lut, float* px, int quads, __m128 s, bool mix)
{
    Cells<8> cells;
    int q = 0;
    // Two quads, 32 floats, a turn: with 5 quads this loop does 4 and leaves the last one for the
    // step below.
    for (; q + 2 <= quads; q += 2, px += 32) {
        CellsOfEight(lut, px, cells);
        BlendFour(lut, px, cells.t, cells.cell, 0, s, mix, BlendAVX());
        BlendFour(lut, px + 16, cells.t, cells.cell, 4, s, mix, BlendAVX());
    }
    if (q < quads) {
        // The remaining quad has just 16 floats to read, so it goes through the four-pixel
        // version.
        CellsOfFour(lut, px, cells.t, cells.cell, 0);
        BlendFour(lut, px, cells.t, cells.cell, 0, s, mix, BlendAVX());
    }
}

LookUpFn ChooseLookUp()
{
    // Fills in the processor features that the next line asks about.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? LookUpAVX : LookUpSSE;
}
#else
LookUpFn ChooseLookUp()
{
    // Without GCC-style target attributes or on 32-bit x86 the SSE2 version is the one that is
    // built.
    return LookUpSSE;
}
#endif

} // namespace

// Looks up count RGBA pixels in place and blends the result over the input by strength: 0 keeps
// the input colour, 1 gives the LUT's. The LUT is one that PrepareLUT returned.
void ApplyPreparedLUT(const PreparedLUT& lut, LWVector4* pixels, int count, float strength)
{
    // Chosen on the first call and kept; the initialisation of a local static is thread-safe in
    // C++.
    static const LookUpFn best = ChooseLookUp();
    // Read again on every call, so that a test can switch paths after the choice was made.
    const LookUpFn lookUp = g_sseLookUpsOnly.load() ? LookUpSSE : best;
    const __m128 s = _mm_set1_ps(strength);
    const bool mix = strength != 1.0f;
    const int quads = count / 4;
    // Treats the pixels as one run of floats, four to a LWVector4 in the order x, y, z, w.
    lookUp(lut, &pixels[0].x, quads, s, mix);
    const int i = quads * 4;
    if (i < count) {
        // The last one to three pixels go through a buffer of four, so that the vector code
        // neither reads nor writes past the caller's array. With 10 pixels, 2 quads cover 8 and
        // the buffer takes 2; what it yields in its unused places is dropped.
        LWVector4 rest[4];
        std::copy(pixels + i, pixels + count, rest);
        lookUp(lut, &rest[0].x, 1, s, mix);
        std::copy(rest, rest + (count - i), pixels + i);
    }
}
#else
void ApplyPreparedLUT(const PreparedLUT& lut, LWVector4* pixels, int count, float strength)
{
    // The same trilinear lookup without vector code. It calls std::log2 where the SSE path uses a
    // polynomial, so the two can differ slightly.
    const int size = lut.size;
    const size_t sg = size_t(size) * 4, sb = sg * size_t(size);
    const float* grid = lut.grid.get();
    auto position = [&](float x) {
        x = x > lut.minValue ? (x < lut.maxValue ? x : lut.maxValue) : lut.minValue; // NaN reads as minValue
        return std::log2(1.0f + float(kShaperGain) * (x - lut.minValue)) * lut.toGrid;
    };
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    for (int i = 0; i < count; ++i) {
        LWVector4& px = pixels[i];
        float fr, fg, fb;
        const int ir = Cell(position(px.x), size, fr);
        const int ig = Cell(position(px.y), size, fg);
        const int ib = Cell(position(px.z), size, fb);
        // Green and blue strides are in floats of the four-float entries, hence the factor 4 on
        // red.
        const float* c = grid + size_t(ib) * sb + size_t(ig) * sg + size_t(ir) * 4;
        float v[3];
        for (size_t k = 0; k < 3; ++k) {
            auto at = [&](size_t o) { return c[o + k]; };
            const float c00 = lerp(at(0), at(4), fr), c10 = lerp(at(sg), at(sg + 4), fr);
            const float c01 = lerp(at(sb), at(sb + 4), fr), c11 = lerp(at(sb + sg), at(sb + sg + 4), fr);
            v[k] = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
        }
        // x, y and z are mixed by strength; w is left as it was.
        px.x = lerp(px.x, v[0], strength);
        px.y = lerp(px.y, v[1], strength);
        px.z = lerp(px.z, v[2], strength);
    }
}
#endif

// The count of live handles is left alone: handles made before the reset are still deleted after
// it and would take a zeroed count below zero.
void ResetOCIO()
{
    g_sseLookUpsOnly = false;
    g_configLoads = 0;
    g_processorCreations = 0;
    g_lutComputations = 0;
}

} // namespace lwcore

LWString LW_Renderer_GetDefaultOCIOConfigPathAbsolute()
{
    const char* env = std::getenv("OCIO");
    std::string path;
    // An OCIO variable that is set but empty counts as not set.
    if (env && *env) {
        path = win::NativeFsPath(env);
    } else {
        std::string data = LW_Renderer_GetCoreDataPath().str();
        if (data.empty())
            return LWString();
        // The fallback is the configuration in the core's data directory; whether the file exists
        // is not tested here.
        path = win::NativeFsPath(data) + "/Data/ocio/config.ocio";
    }
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // If the absolute path cannot be formed, the path is returned as it stands rather than
    // nothing.
    return LWString(ec ? path : abs.lexically_normal().string());
}

LWString LW_OCIO_DetermineAbsoluteConfigPath(const char* path)
{
    if (!path || !*path)
        return LWString();
    // "$OCIO" is recognised as the whole string; it is not expanded inside a longer path.
    if (std::string(path) == "$OCIO")
        return LW_Renderer_GetDefaultOCIOConfigPathAbsolute();
    std::string native = win::NativeFsPath(path);
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(native, ec);
    // A relative path is taken from the current directory and then tidied, so that "a/../b.ocio"
    // and "b.ocio" give one spelling. LW_Renderer_GetRenderingColorSpace relies on this for its
    // cache key.
    return LWString(ec ? native : abs.lexically_normal().string());
}

// Returns a handle to be released with LW_OCIO_DeleteConfig, or null after a warning.
LWOCIOConfig* LW_OCIO_CreateConfigFromFile(const char* path)
{
    if (!path || !*path) {
        LW_Log(LW_LOG_WARNING, "OCIO: No configuration file given");
        return nullptr;
    }
    std::string native = win::NativeFsPath(path);
    std::error_code ec;
    // Refuses directories as well as missing files; with the error code a failing test reads as
    // false and does not throw.
    if (!std::filesystem::is_regular_file(native, ec)) {
        LW_Log(LW_LOG_WARNING, "OCIO: Configuration '%s' does not exist; colours stay plain sRGB", native.c_str());
        return nullptr;
    }
    try {
        OCIO::ConstConfigRcPtr config = OCIO::Config::CreateFromFile(native.c_str());
        // Throws for a configuration that can be parsed but is inconsistent. The counters come
        // after it, so a refused file counts as neither a load nor a handle.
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

// Null is ignored. Processors and LUTs made from the configuration hold no pointer to this handle
// and may outlive it.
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
    // Both spaces or none: the outputs are written only when the two were found.
    if (!lin || !enc)
        return false;
    srgb = LWString(enc);
    linearSrgb = LWString(lin);
    return true;
}

namespace {

// The primaries and white of a colour space as CIE xy: red, green, blue and white seen through
// the configuration's linear Rec.709 space (whose primaries are known).
bool SpaceChromaticities(const OCIO::ConstConfigRcPtr& config, const char* name, float out[8])
{
    // Looks the name up as a colour space, alias or role; the conversion below then uses the
    // canonical name.
    OCIO::ConstColorSpaceRcPtr cs = name ? config->getColorSpace(name) : nullptr;
    const char* linear = FindSceneSpace(config, IsLinearSrgbName);
    if (!cs || cs->isData() || !linear)
        return false;
    // The rows are X, Y and Z. Linear red gives 0.4124 / 0.6444 = 0.64 and 0.2126 / 0.6444 = 0.33;
    // white adds up to (0.9505, 1, 1.0891), which is xy 0.3127, 0.3290.
    static const double kRec709ToXYZ[3][3] = {{0.4123908, 0.3575843, 0.1804808},
                                              {0.2126390, 0.7151687, 0.0721923},
                                              {0.0193308, 0.1191948, 0.9505322}};
    try {
        OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(cs->getName(), linear)->getDefaultCPUProcessor();
        float rgb[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
        for (int i = 0; i < 4; ++i) {
            // Converts in place: row i now holds the primary, or white in row 3, as linear
            // Rec.709. Components may be negative for a primary outside that gamut.
            cpu->applyRGB(rgb[i]);
            double xyz[3] = {0, 0, 0};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    xyz[r] += kRec709ToXYZ[r][c] * rgb[i][c];
            const double sum = xyz[0] + xyz[1] + xyz[2];
            // Written as a negation so that a NaN is refused along with a sum near zero. Earlier
            // pairs may already be in out, so callers read it only after true.
            if (!(std::fabs(sum) > 1e-9))
                return false;
            out[2 * i] = float(xyz[0] / sum);
            out[2 * i + 1] = float(xyz[1] / sum);
        }
        return true;
    } catch (const std::exception&) {
        // No conversion between the two spaces is an ordinary answer here and is not logged.
        return false;
    }
}

} // namespace

bool LW_OCIO_GetColorSpaceChromaticities(const LWOCIOConfig* config, const char* name, float chromaticities[8])
{
    return config && chromaticities && SpaceChromaticities(config->config, name, chromaticities);
}

bool LW_Renderer_GetRenderingColorSpace(LWString& name, float chromaticities[8])
{
    const LWTestOCIOState state = LWTest_RendererOCIOState();
    // An empty path in the renderer's state stands for the default configuration.
    const std::string path =
        LW_OCIO_DetermineAbsoluteConfigPath(state.configPath.empty() ? "$OCIO" : state.configPath.c_str()).str();
    if (path.empty() || !chromaticities)
        return false;
    // Asked once a frame and by every image file: the configurations are kept (their loads are not
    // the renderer's, so they are not counted).
    static std::mutex mutex;
    // Entries stay for the life of the process, so a configuration changed on disk is not picked
    // up by this query.
    static std::unordered_map<std::string, OCIO::ConstConfigRcPtr> configs;
    OCIO::ConstConfigRcPtr config;
    {
        // Held during the load too, so that threads asking for a new path together read the file
        // once.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = configs.find(path);
        if (it == configs.end()) {
            std::error_code ec;
            OCIO::ConstConfigRcPtr loaded;
            if (std::filesystem::is_regular_file(win::NativeFsPath(path), ec)) {
                try {
                    loaded = OCIO::Config::CreateFromFile(win::NativeFsPath(path).c_str());
                } catch (const std::exception&) {
                }
            }
            // A file that is missing or unreadable is stored as a null pointer, so that it is not
            // tried again at each call.
            it = configs.emplace(path, loaded).first;
        }
        config = it->second;
    }
    if (!config)
        return false;
    // No rendering space named: the core renders in linear Rec.709.
    std::string rendering = state.renderingColorSpace;
    if (rendering.empty()) {
        const char* linear = FindSceneSpace(config, IsLinearSrgbName);
        if (!linear)
            return false;
        rendering = linear;
    }
    OCIO::ConstColorSpaceRcPtr cs = config->getColorSpace(rendering.c_str());
    if (!cs || !SpaceChromaticities(config, cs->getName(), chromaticities))
        return false;
    // Written last, so name keeps its value on failure; a role or alias has become the canonical
    // name.
    name = LWString(cs->getName());
    return true;
}

// The first data space wins; failing that, the first space called "raw" in any letter case.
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
        // Remembered rather than returned, because a data space further down still takes
        // precedence.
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
        // Scene-referred, not data and marked "scene-linear": encoded and display spaces are left
        // out.
        if (cs && !cs->isData() && cs->getReferenceSpaceType() == OCIO::REFERENCE_SPACE_SCENE &&
            std::string(cs->getEncoding()) == "scene-linear")
            out.push_back(LWString(cs->getName()));
    }
    // A configuration that marks no space with that encoding still offers the one behind its
    // scene_linear role.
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
    // Cleared ahead of the checks, so a false result leaves no groups of an earlier query.
    groups.clear();
    if (!config || !name)
        return false;
    OCIO::ConstColorSpaceRcPtr cs = config->config->getColorSpace(name);
    if (!cs)
        return false;
    // The family string is one group as it stands, separators included. A space without a family
    // gives true with an empty list.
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
    // The active list and the full one are numbered separately, so the count and the names below
    // must come from the same one.
    int n = activeOnly ? c->getNumDisplays() : c->getNumDisplaysAll();
    for (int i = 0; i < n; ++i)
        out.push_back(LWString(activeOnly ? c->getDisplay(i) : c->getDisplayAll(i)));
    return out;
}

bool LW_OCIO_GetViewsForDisplay(const LWOCIOConfig* config, const char* display, LWArray<LWString>& views,
                                LWArray<LWString>& labels, bool activeOnly)
{
    // Both lists are emptied first and then grow together, so entry i of labels belongs to entry i
    // of views.
    views.clear();
    labels.clear();
    if (!config || !display)
        return false;
    const OCIO::ConstConfigRcPtr& c = config->config;
    auto add = [&](const char* view) {
        views.push_back(LWString(view));
        // A view "Film" on the display "Monitor" is labelled "Film (Monitor)".
        labels.push_back(LWString(std::string(view) + " (" + display + ")"));
    };
    if (activeOnly) {
        for (int i = 0; i < c->getNumViews(display); ++i)
            add(c->getView(display, i));
    } else {
        // The full list has two sources with their own numbering: the views defined on the display
        // come first, then the shared ones it refers to.
        for (OCIO::ViewType type : {OCIO::VIEW_DISPLAY_DEFINED, OCIO::VIEW_SHARED})
            for (int i = 0; i < c->getNumViews(type, display); ++i)
                add(c->getView(type, display, i));
    }
    // A display without views gives false, with both lists empty.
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
    // The same wording as in LW_OCIO_GetViewsForDisplay, so that the default can be matched
    // against that list.
    label = LWString(std::string(v) + " (" + display + ")");
    return true;
}

// Null arguments give null silently; a conversion that OpenColorIO cannot make gives null with a
// warning. The handle is released with LW_OCIO_DeleteProcessor.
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
    // The pixels are tightly packed floats, 3 or 4 to a pixel, and are converted in place.
    if (!processor || !pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4))
        return false;
    try {
        // Texel lookups convert one pixel at a time: an image description per call costs more than the
        // conversion itself.
        if (width == 1 && height == 1) {
            if (channels == 4)
                processor->cpu->applyRGBA(pixels);
            else
                processor->cpu->applyRGB(pixels);
            return true;
        }
        // Describes the caller's buffer without copying it, so apply writes straight into it.
        OCIO::PackedImageDesc image(pixels, width, height, channels);
        processor->cpu->apply(image);
        return true;
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: Conversion failed (%s)", e.what());
    }
    return false;
}

namespace {

// The processor applied to a size^3 grid of inputs, evenly spaced in the shaped domain so that
// dark values get most of the entries; the LUT is counted and gets its slot.
LWOCIOLUT* BakeLUT(const OCIO::CPUProcessor& cpu, int size, double minValue, double maxValue)
{
    // Owned by the unique_ptr until the end: if the processor throws, the LUT is freed and neither
    // counted nor registered.
    auto lut = std::make_unique<LWOCIOLUT>();
    lut->size = size;
    // The bounds are stored as floats, and lookups work from these rounded values.
    lut->minValue = float(minValue);
    lut->maxValue = float(maxValue);
    std::vector<float> axis(static_cast<size_t>(size));
    // The three axes share one spacing, so it is computed once rather than for each of the size^3
    // entries.
    for (int i = 0; i < size; ++i)
        axis[size_t(i)] = float(GridInput(i, size, minValue, maxValue));
    const size_t n = size_t(size) * size_t(size) * size_t(size);
    lut->rgb.resize(n * 3);
    float* p = lut->rgb.data();
    // Red runs fastest and blue slowest: entry (r, g, b) lies at r + g x size + b x size^2, which
    // the strides of the lookups depend on.
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                *p++ = axis[size_t(r)];
                *p++ = axis[size_t(g)];
                *p++ = axis[size_t(b)];
            }
    // The grid passes as an image one row high; 33 entries an axis make it 35,937 pixels wide.
    OCIO::PackedImageDesc image(lut->rgb.data(), long(n), 1, 3);
    cpu.apply(image);
    ++g_lutComputations;
    ++g_liveHandles;
    {
        std::lock_guard<std::mutex> lock(lwcore::g_lutSlotsMutex);
        // From here on PrepareLUT accepts the LUT. The slot is empty, and the padded copy is made
        // when it is first asked for.
        lwcore::g_lutSlots[lut.get()] = std::make_shared<lwcore::LUTSlot>();
    }
    return lut.release();
}

} // namespace

LWOCIOLUT* LW_OCIO_ComputeLUT(const LWOCIOConfig* config, const char* colorSpace, const char* display,
                              const char* view, int size, double minValue, double maxValue)
{
    // The upper limit bounds memory: 256 entries an axis already take 256^3 x 12 bytes, or 192
    // MiB. The negated comparison refuses NaN bounds too.
    if (!config || !colorSpace || !display || !view || size < 2 || size > 256 || !(maxValue > minValue) ||
        !std::isfinite(maxValue - minValue))
        return nullptr;
    try {
        OCIO::DisplayViewTransformRcPtr t = OCIO::DisplayViewTransform::Create();
        t->setSrc(colorSpace);
        t->setDisplay(display);
        t->setView(view);
        // Throws for an unknown colour space, display or view, which the handler below turns into
        // a warning and null.
        OCIO::ConstCPUProcessorRcPtr cpu = config->config->getProcessor(t)->getDefaultCPUProcessor();

        return BakeLUT(*cpu, size, minValue, maxValue);
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: No LUT for '%s' on '%s' / '%s' (%s)", colorSpace, display, view, e.what());
    }
    return nullptr;
}

namespace {

// The sizes a .cube file declares in its header (LUT_3D_SIZE entries an axis, LUT_1D_SIZE entries),
// 0 for one it does not declare. The header ends at the first line of numbers.
struct CubeSizes {
    long size3d = 0;
    long size1d = 0;
};

// A 1D table of 16-bit input resolution; OpenColorIO reserves the declared count up front.
constexpr long kMaxCube1DSize = 65536;

CubeSizes DeclaredCubeSizes(const char* path)
{
    CubeSizes sizes;
    // A file that cannot be opened yields no lines and therefore sizes of 0; the error is then
    // reported when OpenColorIO reads it.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // A digit, a minus sign or a point starts the first row of the table, so a long file is
        // not read to its end.
        if (std::isdigit(static_cast<unsigned char>(line[start])) || line[start] == '-' || line[start] == '.')
            break;
        // Both keywords are 11 characters long, which is the 11 used in the comparison and in
        // finding the number behind it.
        for (auto [key, size] : {std::pair{"LUT_3D_SIZE", &sizes.size3d}, std::pair{"LUT_1D_SIZE", &sizes.size1d}})
            if (line.compare(start, 11, key) == 0) {
                // Reads 0 where no number follows and the largest long where it is too big, so an
                // absurd size still exceeds the limits. A repeated keyword keeps its largest
                // value.
                const long n = std::strtol(line.c_str() + start + 11, nullptr, 10);
                *size = std::max(*size, n > 0 ? n : 0L);
            }
    }
    return sizes;
}

// A LUT file baked into the display's grid: OpenColorIO reads and interpolates the file.
LWOCIOLUT* ComputeLUTFromFile(const char* path, const char* format, int size, double minValue, double maxValue)
{
    // The same limits as in LW_OCIO_ComputeLUT, on the grid being baked and not on the table in
    // the file.
    if (!path || size < 2 || size > 256 || !(maxValue > minValue) || !std::isfinite(maxValue - minValue))
        return nullptr;
    // A declared size beyond 256 an axis is refused before OpenColorIO allocates its table.
    if (std::strcmp(format, "cube") == 0) {
        const CubeSizes declared = DeclaredCubeSizes(path);
        if (declared.size3d > 256) {
            LW_Log(LW_LOG_ERROR, "OCIO: Cannot read the cube LUT '%s' (size %ld exceeds 256)", path, declared.size3d);
            return nullptr;
        }
        if (declared.size1d > kMaxCube1DSize) {
            LW_Log(LW_LOG_ERROR, "OCIO: Cannot read the cube LUT '%s' (1D size %ld exceeds %ld)", path,
                   declared.size1d, kMaxCube1DSize);
            return nullptr;
        }
    }
    try {
        // OpenColorIO keeps files by path: a file changed on disk must be read again.
        OCIO::ClearAllCaches();
        OCIO::FileTransformRcPtr t = OCIO::FileTransform::Create();
        t->setSrc(path);
        // Interpolates between the entries of the file's own table; the baked grid has its own
        // size and spacing.
        t->setInterpolation(OCIO::INTERP_LINEAR);
        // A file transform needs no colour spaces, so a raw configuration is enough. It is a
        // temporary; the processor lives on without it.
        OCIO::ConstCPUProcessorRcPtr cpu = OCIO::Config::CreateRaw()->getProcessor(t)->getDefaultCPUProcessor();

        return BakeLUT(*cpu, size, minValue, maxValue);
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_ERROR, "OCIO: Cannot read the %s LUT '%s' (%s)", format, path, e.what());
    }
    return nullptr;
}

} // namespace

LWOCIOLUT* LW_OCIO_ComputeLUTFromCubeFile(const char* path, int size, double minValue, double maxValue)
{
    return ComputeLUTFromFile(path, "cube", size, minValue, maxValue);
}

LWOCIOLUT* LW_OCIO_ComputeLUTFrom3DLFile(const char* path, int size, double minValue, double maxValue)
{
    return ComputeLUTFromFile(path, "3dl", size, minValue, maxValue);
}

void LW_OCIO_DeleteLUT(LWOCIOLUT* lut)
{
    if (!lut)
        return;
    {
        std::lock_guard<std::mutex> lock(lwcore::g_lutSlotsMutex);
        // Erased before the delete: once the memory is free, another thread may bake a LUT at the
        // same address, and a later erase would remove that LUT's slot. Copies already handed out
        // by PrepareLUT stay valid.
        lwcore::g_lutSlots.erase(lut);
    }
    --g_liveHandles;
    delete lut;
}

// Looks up from the LUT's own three-float table, so it needs no slot and also takes pixels of
// three channels. A count of 0 gives true and changes nothing.
bool LW_OCIO_ApplyConversionUsingLUT(const LWOCIOLUT* lut, float* pixels, int count, int channels)
{
    if (!UsableLUT(lut) || !pixels || count < 0 || (channels != 3 && channels != 4))
        return false;
    const Shaper shape(*lut);
    const int size = lut->size;
    // Strides in floats of three-float entries: 99 and 3267 for 33 entries an axis.
    const size_t sg = size_t(size) * 3, sb = sg * size_t(size);
    const float* grid = lut->rgb.data();
    for (int i = 0; i < count; ++i) {
        float* px = pixels + size_t(i) * size_t(channels);
        float fr, fg, fb;
        // The three cells and fractions are found before the first channel is written, because the
        // result replaces the input in px.
        const int ir = Cell(shape(px[0]), size, fr);
        const int ig = Cell(shape(px[1]), size, fg);
        const int ib = Cell(shape(px[2]), size, fb);
        const float* c = grid + size_t(ib) * sb + size_t(ig) * sg + size_t(ir) * 3;
        // Three channels are written; a fourth one keeps its value.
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
void LWTest_SetSSELookUpsOnly(bool only)
{
    // Takes effect at the next ApplyPreparedLUT; a build without SSE2 does not consult it.
    g_sseLookUpsOnly = only;
}

int LWTest_OCIOLUTComputations() { return g_lutComputations; }
// Back at its earlier value once the handles made since then are deleted, which lets a test detect
// a leak.
int LWTest_OCIOLiveHandles() { return g_liveHandles; }
