/*
 * Gathers what the translation of one frame shares: scene scale, motion sample times, timing
 * summary, motion-vector maps and the FrameInfo record itself. MotionBlurSettings::Setup turns the
 * blur settings into a sorted MotionSampleList of offsets around the frame; FrameInfo then
 * converts these into exact host times through MotionSampleList::Build. FrameInfo::Setup fills the
 * record from its arguments in an order that matters, because the path context, the motion samples
 * and the names rely on fields set before them. Later calls use the record to form names, path
 * tokens and output folders and to look up tracked objects.
 */
#include "SceneCommon.h"

#include "AOVList.h"
#include "CacheFolders.h"
#include "GraphMaterial.h"
#include "ProfileNodes.h"
#include "RenderVideoPost.h"
#include "Tags/Tags.h"
#include "base/DisplayTexts.h"
#include "base/HostParams.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"
#include "nodes/NMaterialGraph.h"

#include <kx/thread.h>

#include <lw/lwcore.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The spacing of doubles at 1.0, used as an absolute tolerance for scales near zero and for
// offsets that count as the same sample.
constexpr double kEpsilon = 2.220446049250313e-16;

using Int128 = __int128;

// Euclid's algorithm on absolute values. For 48 and 18 the remainders are 12, 6 and 0, so the
// result is 6. When one argument is 0 the other comes back.
Int128 Gcd128(Int128 a, Int128 b)
{
    if (a < 0)
        a = -a;
    if (b < 0)
        b = -b;
    while (b != 0) {
        Int128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// A fraction of whole numbers made into a host time: reduced exactly, and rounded by the host
// only when it still does not fit.
HostTime MakeHostTime(Int128 num, Int128 den)
{
    // A zero denominator yields time 0 as 0/1, so no invalid fraction leaves this function.
    if (den == 0)
        return HostTime{0, 1};
    // The sign moves to the numerator, so the range test below can treat the denominator as
    // positive.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    // A numerator of 0 makes the divisor equal to the denominator, which reduces the result to
    // 0/1.
    Int128 g = Gcd128(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    constexpr Int128 kMax = std::numeric_limits<Int64>::max();
    // The limits are symmetric, so the most negative 64-bit value also takes the rounding route.
    // This route goes through doubles and may lose digits, so it is kept for fractions that do not
    // fit after reduction.
    if (num > kMax || num < -kMax || den > kMax)
        return HostTime::FromFraction(double(num), double(den));
    return HostTime{Int64(num), Int64(den)};
}

// Gives a fraction with a positive denominator, and 0/1 for a zero one. Comparing by
// cross-multiplication depends on this, since a negative denominator would reverse the order.
void NormaliseTime(const HostTime& t, Int128& num, Int128& den)
{
    num = t.num;
    den = t.den;
    if (den == 0) {
        num = 0;
        den = 1;
    } else if (den < 0) {
        num = -num;
        den = -den;
    }
}

// A value counts as whole when it survives the round trip through a 32-bit integer.
bool IsWhole32(double v)
{
    // Written as a negated range test so that NaN, for which each comparison is false, is rejected
    // too. It must precede the cast, which is undefined for values out of range.
    if (!(v >= -2147483648.0 && v <= 2147483647.0))
        return false;
    return double(int32_t(v)) == v;
}

// Converts with saturation: NaN becomes 0, values beyond the range become the nearest limit, and
// the rest are cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
int ClampToInt(double v)
{
    // True just for NaN, which differs from itself.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return int(v);
}

double NodeTotal(const ProfileNodeTable& stats, int index)
{
    return stats.nodes[index].total;
}

} // namespace

// --- host times ---

bool HostTimeLess::operator()(const HostTime& a, const HostTime& b) const
{
    Int128 an, ad, bn, bd;
    NormaliseTime(a, an, ad);
    NormaliseTime(b, bn, bd);
    // Cross-multiplication compares without rounding, and the product of two 64-bit numbers fits
    // in 128 bits. 1/2 and 2/4 are not less than each other either way, so a set ordered by this
    // keeps one of them.
    return an * bd < bn * ad;
}

// --- scene scale ---

void SceneScale::FromDocument(SceneScale& s, const HostDocument* document)
{
    // Starting from a fresh value means that a document without the renderer's settings gets the
    // default scale.
    s = SceneScale();
    HostRenderSettings* rs = document ? const_cast<HostDocument*>(document)->GetActiveRenderSettings() : nullptr;
    BaseVideoPost* vp = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr;
    const BaseContainer* settings = vp ? vp->GetDataInstance() : nullptr;
    if (!settings)
        return;
    s.legacyMode = settings->GetBool(RS_LEGACY_SCALE, true);
    if (s.legacyMode) {
        s.scale = 1.0;
        return;
    }
    const auto* exportUnit =
        static_cast<const UnitScaleData*>(settings->GetCustomData(RS_EXPORT_UNIT, CUSTOMDATATYPE_UNITSCALE));
    const UnitScaleData* documentUnit = GetUnitScale(document);
    double factor = 0.0;
    // When either unit is missing or the conversion fails, the scale is 0.01.
    s.scale = (exportUnit && documentUnit && GetUnitFactor(*documentUnit, *exportUnit, factor)) ? factor : 0.01;
    // A scale of practically zero would collapse the scene to a point, so it is replaced by 1.
    if (std::fabs(s.scale) < kEpsilon)
        s.scale = 1.0;
    s.changed = false;
}

// Takes the document's unit and leaves the decision to FromSettingsAndUnit.
void SceneScale::FromSettings(SceneScale& s, const BaseContainer& settings, const HostDocument* document,
                              const UnitScaleData* overrideUnit)
{
    FromSettingsAndUnit(s, settings, GetUnitScale(document), overrideUnit);
}

void SceneScale::FromSettingsAndUnit(SceneScale& s, const BaseContainer& settings, const UnitScaleData* documentUnit,
                                     const UnitScaleData* overrideUnit)
{
    s = SceneScale();
    bool legacy = settings.GetBool(RS_LEGACY_SCALE, true);
    double factor = 0.0;
    // Legacy mode survives an override unit that equals the document's unit and converts, because
    // nothing would change. Another override needs a real scale, so it switches the mode off for
    // this result. Without an override or a document unit the legacy setting stands.
    if (legacy && overrideUnit && documentUnit &&
        !(overrideUnit->Equals(*documentUnit) && GetUnitFactor(*documentUnit, *overrideUnit, factor))) {
        LW_Log(LW_LOG_DEBUG, "SceneScale: Overriding export scale in Legacy Mode. Disabling Legacy Mode.");
        s.legacyMode = false;
        s.scale = GetUnitFactor(*documentUnit, *overrideUnit, factor) ? factor : 0.01;
    } else {
        s.legacyMode = legacy;
        if (legacy) {
            s.scale = 1.0;
            return;
        }
        // The override takes precedence over the export unit stored in the settings, which is
        // consulted just when there is none.
        const UnitScaleData* unit = overrideUnit;
        if (!unit)
            unit = static_cast<const UnitScaleData*>(settings.GetCustomData(RS_EXPORT_UNIT, CUSTOMDATATYPE_UNITSCALE));
        s.scale = (unit && documentUnit && GetUnitFactor(*documentUnit, *unit, factor)) ? factor : 0.01;
    }
    if (std::fabs(s.scale) < kEpsilon)
        s.scale = 1.0;
    s.changed = false;
}

// --- deformation plan and motion samples ---

DeformationPlan::DeformationPlan(int64_t requestedSteps)
{
    // Clamped while still 64 bits wide: a negative request becomes 0 and a huge one becomes the
    // maximum, instead of wrapping in the narrowing.
    steps = uint32_t(std::clamp<int64_t>(requestedSteps, 0, int64_t(kMaxSubFrames)));
}

double DeformationPlan::SubFrameOffset(uint32_t j, double first, double span) const
{
    // The sub-frames run from first to first + span, ends included. With three of them, first =
    // -0.25 and span = 0.5 the offsets are -0.25, 0 and 0.25. A lone sub-frame would divide by 0,
    // hence the lower limit of 1.
    uint32_t last = SubFrameCount() - 1;
    return first + double(j) * span / double(std::max<uint32_t>(last, 1));
}

// One sample can serve several deformation series; it is enough that it is the middle of one of
// them.
bool MotionSample::IsSeriesMiddle() const
{
    return std::any_of(deformations.begin(), deformations.end(), [](const MotionDeformEntry& e) { return e.middle; });
}

// Tells which sub-frame of the series with this step count falls on the sample. When the series
// has none here, the result is false and index is left untouched.
bool MotionSample::FindDeformIndex(uint32_t steps, uint32_t& index) const
{
    for (const MotionDeformEntry& e : deformations) {
        if (e.steps == steps) {
            index = e.index;
            return true;
        }
    }
    return false;
}

// Adds offset / fps seconds to the frame time as whole-number fractions, so that equal moments
// give equal times. With offset 0.25, 30 fps and a frame time of 1/1, the added part is 1/120 and
// the result 121/120.
HostTime MotionSample::ToHostTime(const HostTime& frameTime, Int32 fps) const
{
    // Without a frame rate no sub-frame can be expressed: the frame's own time.
    if (fps <= 0 || !std::isfinite(offset))
        return frameTime;
    const double a = std::fabs(offset);
    const double f = double(fps);
    Int128 r = 0, s = 1;
    bool exact = false;
    // Looks for a power of two that makes both offset and rate whole. An offset of 0.25 at 30 fps
    // succeeds at k = 2 with 1 and 120. Offsets such as one third, which have no short binary
    // form, find none.
    for (int k = 0; k < 32; ++k) {
        double scale = std::ldexp(1.0, k);
        if (IsWhole32(a * scale) && IsWhole32(f * scale)) {
            r = Int128(int32_t(a * scale));
            s = Int128(int32_t(f * scale));
            exact = true;
            break;
        }
    }
    if (!exact) {
        // Without an exact fraction the host rounds the seconds to one of its own times.
        HostTime t = HostTime::FromSeconds(a / f);
        r = t.num;
        s = t.den;
    }
    Int128 p, q;
    NormaliseTime(frameTime, p, q);
    // The size of the offset was used above, so its sign is applied here by adding or subtracting.
    Int128 num = offset > 0 ? p * s + q * r : p * s - q * r;
    return MakeHostTime(num, q * s);
}

void MotionSampleList::Reset()
{
    *this = MotionSampleList();
}

// Adds to the set without emptying it. Equal times merge, so the set can be smaller than the list:
// with a frame rate of 0 all samples fall on the frame time and share one entry.
void MotionSampleList::Build(HostTimeSet& sampleTimes, const HostTime& frameTime, Int32 fps) const
{
    for (const MotionSample& sample : samples) {
        LWKX_ASSERT(sample.IsValid());
        sampleTimes.insert(sample.ToHostTime(frameTime, fps));
    }
}

// Offsets come out of floating-point sums, so a match allows a tiny difference. Setup relies on
// this to let a deformation sub-frame share an existing sample.
const MotionSample* MotionSampleList::FindByTime(double offset) const
{
    for (const MotionSample& sample : samples)
        if (std::fabs(sample.offset - offset) < kEpsilon)
            return &sample;
    return nullptr;
}

MotionSample* MotionSampleList::FindByTime(double offset)
{
    // Dropping const is allowed because this overload runs on a list that is not const itself.
    return const_cast<MotionSample*>(static_cast<const MotionSampleList*>(this)->FindByTime(offset));
}

// Computes the offsets of the transformation samples and of each deformation series over one
// shutter interval. The reference parameters are also inputs: the step count, the deformation flag
// and the shutter end may be corrected, and the caller must go on with the corrected values.
void ComputeMotionSampleTimes(bool motionBlurOn, bool& deformationBlur, double frameDuration, int32_t shutterPosition,
                              std::vector<double>& times, std::map<uint32_t, std::vector<double>>& series,
                              int32_t& frameSampleIndex, bool& stepsRaisedFromTwo, int32_t& transformSteps,
                              double shutterStart, double& shutterEnd)
{
    times.clear();
    // The keys stay, because they are the requested step counts; just the offsets from an earlier
    // run are dropped.
    for (auto& entry : series)
        entry.second.clear();
    if (!motionBlurOn || !(std::isfinite(frameDuration) && frameDuration > 0.0)) {
        // No shutter interval: one sample at the frame, and no deformation to sample.
        transformSteps = 1;
        times.push_back(0.0);
        frameSampleIndex = 0;
        deformationBlur = false;
        return;
    }
    // A shutter that closes before it opens counts as one of zero length, which also ends
    // deformation blur below.
    if (shutterEnd < shutterStart)
        shutterEnd = shutterStart;
    if (std::fabs(shutterEnd - shutterStart) < kEpsilon)
        deformationBlur = false;
    transformSteps = std::clamp(transformSteps, 1, kMaxTransformSteps);
    // Remembers that the user asked for two steps before the count is made odd. The flag is not
    // cleared here; that is left to the caller.
    if (transformSteps == 2)
        stepsRaisedFromTwo = true;
    // An odd count has a middle sample, which centred blur needs to stand for the frame.
    if (transformSteps % 2 == 0)
        transformSteps += 1;

    // Shifts the interval relative to the frame. With shutter 0 to 1 and a duration of 0.5, three
    // steps lie at -0.25, 0, 0.25 for position 0, at 0, 0.25, 0.5 for position 1, and at -0.5,
    // -0.25, 0 for position 2.
    double g = shutterPosition == 1 ? 0.5 : shutterPosition == 2 ? -0.5 : 0.0;
    double first = (g - 0.5 + shutterStart) * frameDuration;
    double span = (shutterEnd - shutterStart) * frameDuration;
    const int32_t n = transformSteps;
    if (n == 1) {
        // A single transformation sample stands for the frame: it sits where the frame sample of
        // more steps would sit, not at the opening of the shutter.
        double at = shutterPosition == 1 ? 0.0 : shutterPosition == 2 ? 1.0 : 0.5;
        times.push_back(first + at * span);
    } else {
        for (int32_t i = 0; i < n; ++i)
            times.push_back(first + double(i) * span / double(n - 1));
    }
    if (deformationBlur) {
        // The series use the same start and span as the transformations, so their ends meet and
        // matching offsets can share a sample.
        for (auto& [steps, seriesTimes] : series) {
            DeformationPlan plan{int64_t(steps)};
            for (uint32_t j = 0; j < plan.SubFrameCount(); ++j)
                seriesTimes.push_back(plan.SubFrameOffset(j, first, span));
        }
    }
    // First sample for position 1, last for position 2, otherwise the middle one. In the
    // three-step example above this is the sample at offset 0 each time.
    frameSampleIndex = shutterPosition == 1 ? 0 : shutterPosition == 2 ? n - 1 : n / 2;
}

// Builds the complete sample list: cleaned settings first, then the transformation samples, then
// the deformation sub-frames merged into them, sorted by time at the end. An existing list can be
// passed again, as its samples and derived fields are set anew.
void MotionBlurSettings::Setup(MotionSampleList& list, bool motionBlurOn, bool deformationOn, double frameDuration,
                               int32_t shutterPosition, Int32 /*fps*/, int64_t transformSteps, int64_t deformSteps,
                               const std::set<int32_t>& objectDeformSteps, double shutterStart, double shutterEnd)
{
    list.samples.clear();
    list.stepsRaisedFromTwo = false;
    if (transformSteps > kMaxTransformSteps)
        LW_Log(LW_LOG_WARNING, "Motion Blur: %lld transformation steps limited to %d", (long long)transformSteps,
               kMaxTransformSteps);
    if (deformSteps > int64_t(DeformationPlan::kMaxSubFrames))
        LW_Log(LW_LOG_WARNING, "Motion Blur: %lld deformation steps limited to %u", (long long)deformSteps,
               DeformationPlan::kMaxSubFrames);
    // Limited before the narrowing to 32 bits, so an oversized request cannot wrap to a small or
    // negative count.
    list.transformSteps = int32_t(std::clamp<int64_t>(transformSteps, 1, kMaxTransformSteps));
    // Unreadable shutter values fall back to the settings' defaults.
    list.shutterStart = std::isfinite(shutterStart) ? shutterStart : 0.0;
    list.shutterEnd = std::isfinite(shutterEnd) ? shutterEnd : 0.0;
    list.frameDuration = frameDuration;
    // A position outside the three known ones is taken as centred.
    list.shutterPosition = (shutterPosition >= 0 && shutterPosition <= 2) ? shutterPosition : 0;
    list.deformSteps = 0;
    list.maxDeformSamples = 0;

    // Without motion blur one sample at offset 0 stands for the frame, and the step settings have
    // no effect.
    if (!motionBlurOn) {
        MotionSample frame;
        frame.offset = 0.0;
        frame.transformIndex = 0;
        list.samples.push_back(frame);
        list.transformSteps = 1;
        list.deformationBlur = false;
        list.frameSampleIndex = 0;
        return;
    }

    // Deformation needs more than the switch: either an object with a step count of its own or a
    // general count above 1.
    list.deformationBlur = deformationOn && (!objectDeformSteps.empty() || deformSteps > 1);
    std::map<uint32_t, std::vector<double>> series;
    if (list.deformationBlur) {
        for (int32_t k : objectDeformSteps)
            series[DeformationPlan(k).steps];
        if (deformSteps > 1) {
            DeformationPlan plan(deformSteps);
            series[plan.steps];
            list.deformSteps = int32_t(plan.steps);
        }
    }

    std::vector<double> times;
    // The list's own fields go in by reference, so the corrected step count, flag and shutter end
    // land directly in the list.
    ComputeMotionSampleTimes(true, list.deformationBlur, list.frameDuration, list.shutterPosition, times, series,
                             list.frameSampleIndex, list.stepsRaisedFromTwo, list.transformSteps, list.shutterStart,
                             list.shutterEnd);

    for (size_t i = 0; i < times.size(); ++i) {
        MotionSample sample;
        sample.offset = times[i];
        // The index follows the order of time within the transformations and is stored in the
        // sample, so it survives the insertions and the sort below.
        sample.transformIndex = int32_t(i);
        list.samples.push_back(sample);
    }

    // Tested again because the computation above may have turned deformation off, for example for
    // a shutter of zero length.
    if (list.deformationBlur) {
        for (const auto& [steps, seriesTimes] : series) {
            DeformationPlan plan{int64_t(steps)};
            list.maxDeformSamples = std::max(list.maxDeformSamples, int32_t(plan.SubFrameCount()));
            for (uint32_t j = 0; j < seriesTimes.size(); ++j) {
                // Three transformations at -0.25, 0, 0.25 and a series at -0.25, -0.125, 0, 0.125,
                // 0.25 give five samples and not eight; three of them carry both kinds.
                MotionSample* sample = list.FindByTime(seriesTimes[j]);
                if (!sample) {
                    MotionSample added;
                    added.offset = seriesTimes[j];
                    list.samples.push_back(added);
                    // Taken after the insertion, since growing the vector can move its elements.
                    // For the same reason the pointer must not be kept for the next round.
                    sample = &list.samples.back();
                }
                sample->deformations.push_back({steps, j, j == plan.MiddleIndex()});
            }
        }
    }

    // Added sub-frames were appended at the end, so the sort puts the list back in time order.
    std::stable_sort(list.samples.begin(), list.samples.end(),
                     [](const MotionSample& a, const MotionSample& b) { return a.offset < b.offset; });
}

// --- render summary ---

void RenderStats::FillTimeTokens(const ProfileNodeTable& stats, PathTokenMap& tokens)
{
    // The render total includes post-render time, which also has a token of its own. The frame
    // time is summed before it is cut to a whole number: update 1.6 and render 1.6 show as 1 and
    // 1, but the frame as 3.
    double update = NodeTotal(stats, PROFILE_FRAME_PREPARE) + NodeTotal(stats, PROFILE_SCENE_UPDATE) +
                    NodeTotal(stats, PROFILE_DISPOSE);
    double render = NodeTotal(stats, PROFILE_RENDER) + NodeTotal(stats, PROFILE_POST_RENDER);
    double output = NodeTotal(stats, PROFILE_OUTPUT);
    tokens["<exporttime>"] = FormatStdString("%d", ClampToInt(update));
    tokens["<rendertime>"] = FormatStdString("%d", ClampToInt(render));
    tokens["<frametime>"] = FormatStdString("%d", ClampToInt(update + render + output));
    tokens["<posttime>"] = FormatStdString("%d", ClampToInt(NodeTotal(stats, PROFILE_POST_RENDER)));
}

void RenderStats::PrintSummary(const ProfileNodeTable& stats)
{
    auto d = [](double ms) { return FormatDuration(ms, false, true); };
    double n0 = NodeTotal(stats, PROFILE_FRAME_PREPARE), n2 = NodeTotal(stats, PROFILE_SCENE_UPDATE);
    double n6 = NodeTotal(stats, PROFILE_EVALUATE), n27 = NodeTotal(stats, PROFILE_DISPOSE);
    double n24 = NodeTotal(stats, PROFILE_CORE_RENDER), n25 = NodeTotal(stats, PROFILE_POST_RENDER);
    // Evaluation time is printed as a part of the scene update, next to the remainder n2 - n6, so
    // it is not added here again. The core render time is likewise shown but not summed.
    double update = n0 + n2 + n27;
    double render = NodeTotal(stats, PROFILE_RENDER) + n25;
    double output = NodeTotal(stats, PROFILE_OUTPUT);
    LW_Log(LW_LOG_DEBUG, "Summary: Profile: Update:%s (%s/%s/%s/%s) Render:%s (%s/%s) Output:%s Total:%s",
           d(update).c_str(), d(n0).c_str(), d(n6).c_str(), d(n2 - n6).c_str(), d(n27).c_str(), d(render).c_str(),
           d(n24).c_str(), d(n25).c_str(), d(output).c_str(), d(update + render + output).c_str());
}

// --- motion-vector maps ---

bool MotionVectorMaps::Set(HostTag* x, HostTag* y, HostTag* z, const Matrix& m)
{
    tags[0] = x, tags[1] = y, tags[2] = z;
    // Pointers and count belong to the previous tags. Clearing them makes GetVector fail until
    // Lock is called for the new ones.
    data[0] = data[1] = data[2] = nullptr;
    count = 0;
    if (x || y || z) {
        matrix = m;
        return true;
    }
    matrix = Matrix();
    return false;
}

bool MotionVectorMaps::SetFromTags(TrackedObject& tracked, const HostString& x, const HostString& y,
                                   const HostString& z, const Matrix& m)
{
    HostTag* found[3] = {nullptr, nullptr, nullptr};
    const HostString* names[3] = {&x, &y, &z};
    for (int i = 0; i < 3; ++i) {
        int32_t position = 0, typePosition = 0;
        // An empty name means that no map is wanted for this axis, which leaves its slot null.
        if (names[i]->IsPopulated())
            found[i] = tracked.FindTagByName(*names[i], Tvertexmap, position, typePosition);
    }
    return Set(found[0], found[1], found[2], m);
}

// The maps can be read with one index just when the present ones have equal counts. Missing maps
// are skipped: 100, none, 100 passes, while 100 and 99 fails.
bool MotionVectorMaps::IsConsistent() const
{
    int32_t n = -1;
    for (const HostTag* tag : tags) {
        if (!tag)
            continue;
        if (n >= 0 && tag->GetDataCount() != n)
            return false;
        n = tag->GetDataCount();
    }
    // The count is still -1 when no map was present, and that does not count as consistent.
    return n >= 0;
}

int32_t MotionVectorMaps::GetPointCount() const
{
    if (!IsConsistent())
        return 0;
    for (const HostTag* tag : tags)
        if (tag)
            return tag->GetDataCount();
    return 0;
}

uint64_t MotionVectorMaps::Hash(uint64_t seed) const
{
    // The matrix is copied into plain doubles, so the hash covers its values and not the layout of
    // the structure.
    const double m[12] = {matrix.off.x, matrix.off.y, matrix.off.z, matrix.v1.x, matrix.v1.y, matrix.v1.z,
                          matrix.v2.x,  matrix.v2.y,  matrix.v2.z,  matrix.v3.x, matrix.v3.y, matrix.v3.z};
    uint64_t h = CityHash64WithSeed(reinterpret_cast<const char*>(m), sizeof(m), seed);
    for (const HostTag* tag : tags)
        if (tag && tag->GetDataAddressR() && tag->GetDataCount() > 0)
            h = CityHash64WithSeed(static_cast<const char*>(tag->GetDataAddressR()),
                                   size_t(tag->GetDataCount()) * sizeof(float), h);
    return h;
}

// Caches the data pointers for GetVector. The memory stays with the tags, so Lock must be called
// again once they change. Inconsistent maps leave the count at 0, and every lookup then fails.
void MotionVectorMaps::Lock()
{
    data[0] = data[1] = data[2] = nullptr;
    count = 0;
    if (!IsConsistent())
        return;
    for (int i = 0; i < 3; ++i)
        if (tags[i])
            data[i] = static_cast<const float*>(tags[i]->GetDataAddressR());
    count = GetPointCount();
}

// Reads one value per axis and carries the result through the matrix, offset included. With 1 in
// the first map, none in the second and 2 in the third, the result is off + v1 + 2 * v3. An index
// out of range returns false and leaves out untouched.
bool MotionVectorMaps::GetVector(int32_t index, Vector& out) const
{
    if (index < 0 || index >= count)
        return false;
    double v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = data[i] ? double(data[i][index]) : 0.0;
    out = Vector(matrix.off.x + v[0] * matrix.v1.x + v[1] * matrix.v2.x + v[2] * matrix.v3.x,
                 matrix.off.y + v[0] * matrix.v1.y + v[1] * matrix.v2.y + v[2] * matrix.v3.y,
                 matrix.off.z + v[0] * matrix.v1.z + v[1] * matrix.v2.z + v[2] * matrix.v3.z);
    return true;
}

// The first map present names the owner for the whole group.
HostObject* MotionVectorMaps::GetOwnerObject() const
{
    if (!IsConsistent())
        return nullptr;
    for (HostTag* tag : tags)
        if (tag)
            return tag->GetObject();
    return nullptr;
}

// --- the frame description ---

namespace {

uint32_t ClampSize(Int64 v)
{
    // Negative sizes count as too large, as the host's unsigned comparison has them.
    if (v < 0 || v > Int64(RenderSize::kMaxSize))
        return RenderSize::kMaxSize;
    return uint32_t(v);
}

// The unique name of an element in its host list: "{" marker "}" unless no other element of
// the list bears its name; materials follow the document's material list.
std::string UniqueElementName(const HostElement* element, Int32 index, const std::string& prefix)
{
    if (!element)
        return JoinNameWithIndex(prefix, std::string(), index);
    if (HostElement* e = const_cast<HostElement*>(element); e->ToMaterial())
        return MaterialUniqueName(e->ToMaterial(), index, prefix);
    HostString name = element->GetName();
    // Stays false for an element outside a document, so its name gets the marker as well.
    bool unique = false;
    if (element->GetDocument()) {
        // The element may sit anywhere in its list, so the walk first goes back to the head. Just
        // this one level is compared; the same name elsewhere in the hierarchy does not count.
        const HostElement* first = element;
        while (first->GetPred())
            first = first->GetPred();
        unique = true;
        for (const HostElement* other = first; other; other = other->GetNext())
            if (other != element && CompareStrings(other->GetName(), name) == 0)
                unique = false;
    }
    std::string result = prefix + HostToStdString(name);
    if (!unique) {
        result += "{";
        AppendUniqueIdHex(result, element->GetMarker());
        result += "}";
    }
    // Index 0 adds nothing. With prefix "P:" and index 2, a unique element "Cube" becomes
    // "P:Cube@[2]".
    if (index != 0)
        result += "@[" + std::to_string(index) + "]";
    return result;
}

// The centre of the object's bounding box in its own space (its origin when it has no points).
Vector BoundingBoxCentre(HostObject* object)
{
    HostPolygonObject* poly = object ? object->ToPolygonObject() : nullptr;
    const Int32 count = poly ? poly->GetPointCount() : 0;
    const Vector* points = poly ? poly->GetPointR() : nullptr;
    if (count <= 0 || !points)
        return Vector();
    Vector lo = points[0], hi = points[0];
    for (Int32 i = 1; i < count; ++i) {
        lo = Vector(std::min(lo.x, points[i].x), std::min(lo.y, points[i].y), std::min(lo.z, points[i].z));
        hi = Vector(std::max(hi.x, points[i].x), std::max(hi.y, points[i].y), std::max(hi.z, points[i].z));
    }
    return Vector((lo.x + hi.x) * 0.5, (lo.y + hi.y) * 0.5, (lo.z + hi.z) * 0.5);
}

// Treats p as a point, so the matrix offset is added to the combination of the axes.
Vector Transform(const Matrix& m, const Vector& p)
{
    return Vector(m.off.x + p.x * m.v1.x + p.y * m.v2.x + p.z * m.v3.x,
                  m.off.y + p.x * m.v1.y + p.y * m.v2.y + p.z * m.v3.y,
                  m.off.z + p.x * m.v1.z + p.y * m.v2.z + p.z * m.v3.z);
}

} // namespace

RenderSize RenderSize::Make(Int64 outputWidth, Int64 outputHeight, Int64 renderWidth, Int64 renderHeight,
                            double pixelAspect, const Int32* corners)
{
    RenderSize r;
    r.outputWidth = ClampSize(outputWidth);
    r.outputHeight = ClampSize(outputHeight);
    r.renderWidth = ClampSize(renderWidth);
    r.renderHeight = ClampSize(renderHeight);
    r.pixelAspect = pixelAspect;
    // The whole output is the starting region and remains in place when no usable corners follow.
    r.regionWidth = r.outputWidth;
    r.regionHeight = r.outputHeight;
    if (corners && r.outputWidth > 0 && r.outputHeight > 0) {
        // A region reaching outside the output is cut to it; an empty one means the whole output.
        Int64 x1 = std::clamp<Int64>(corners[0], 0, r.outputWidth - 1);
        Int64 y1 = std::clamp<Int64>(corners[1], 0, r.outputHeight - 1);
        Int64 x2 = std::clamp<Int64>(corners[2], 0, r.outputWidth - 1);
        Int64 y2 = std::clamp<Int64>(corners[3], 0, r.outputHeight - 1);
        if (x2 >= x1 && y2 >= y1) {
            r.regionX = uint32_t(x1);
            r.regionY = uint32_t(y1);
            // Both corners belong to the region, hence the added 1: corners 10 and 19 are 10
            // pixels wide. In an output 100 wide, corners 10 and 150 become 10 and 99, which is
            // 90.
            r.regionWidth = uint32_t(x2 - x1 + 1);
            r.regionHeight = uint32_t(y2 - y1 + 1);
        }
    }
    return r;
}

// Multiplies by the rate before dividing, which avoids rounding a fraction of a second first. At
// 30 fps, 121/120 gives 3630 / 120 = 30.25 and so frame 30. A zero denominator gives frame 0.
Int32 FrameNumberOf(const HostTime& time, Int32 fps)
{
    double den = std::floor(double(time.den));
    if (den == 0.0)
        return 0;
    return ClampToInt(std::trunc(std::floor(double(fps) * double(time.num)) / den));
}

bool DefaultLightAllowed(const BaseContainer& settings, const HostDocument* document)
{
    if (!settings.GetBool(RS_DEFAULT_LIGHT, true))
        return false;
    HostElement* linked = settings.GetLink(RS_ENVIRONMENT_MATERIAL, document);
    // A linked environment material rules out the default light; a link to another kind of element
    // does not.
    return !(linked && linked->IsInstanceOf(Mbase));
}

FrameInfo::FrameInfo() : textures(nullptr, nullptr, nullptr, 0, nullptr)
{
    Reset();
}

void FrameInfo::Reset()
{
    document = nullptr;
    camera = nullptr;
    reporter = nullptr;
    environmentMaterial = nullptr;
    remoteFetchContext = nullptr;
    evaluationThread = nullptr;
    renderData = nullptr;
    reserved1 = nullptr;
    profileNodes = nullptr;
    globalTransform = nullptr;
    currentOptions = nullptr;
    optionChangeLog = nullptr;
    sceneExtensions = nullptr;
    sceneItems = nullptr;
    renderSettings = BaseContainer();
    defaultObjectColor = Vector(1, 1, 1);
    cameraMatrix = Matrix();
    frameSize = RenderSize();
    textures.Clear();
    // The maps are emptied but kept, so that a translator indexing a kind never runs off the end.
    ClearObjectSets();
    time = HostTime{0, 1};
    frameRate = 0;
    pathContext = RenderPathContext();
    sampleTimes.clear();
    copiedMap.clear();
    aovTypesByName.clear();
    namePrefix.clear();
    cameraName.clear();
    motion.Reset();
    sceneScale = SceneScale();
    deformationSampleCounts.clear();
    transformSample = 0;
    viewValue = 0.0;
    defaultLightDirection = Vector();
    frameKind = 0;
    iprOptions = IprOptions();
    updateLevel = 3;
    postEffectSources = PostEffectSources();
    materialOverride.Clear();
    colorSettings.SetDefaults();
    videoPost1017325Enabled = false;
    parallelGeometry = false;
    materialPreview = false;
    kind6Flag = false;
    coreObjectFlag = false;
    progressiveIpr = false;
    notRenderSetting20302 = true;
    defaultLight = false;
    geometryChecks = true;
}

void FrameInfo::BindTextures()
{
    // The resolver takes its modes as bits: 2 for a material preview, 16 for a progressive
    // interactive render.
    UInt32 flags = (materialPreview ? 2u : 0u) | (progressiveIpr ? 16u : 0u);
    textures.Rebind(document, &pathContext, evaluationThread, flags, remoteFetchContext);
    // Rebinding replaces the cache folder too, so a folder given to SetOutputFolder before this
    // point has to be set again.
    textures.SetCacheFolder(HostString());
}

// Fills the record for a new frame. The motion list is not among the arguments: it must hold its
// samples beforehand, or RebuildMotionSamples has to be called once it does.
void FrameInfo::Setup(const FrameSetupArgs& a)
{
    document = a.document;
    camera = a.camera;
    NormalizedMatrixCopy(cameraMatrix, a.cameraMatrix);
    cameraName = HostToStdString(a.cameraName);
    frameSize = a.frameSize;
    renderData = a.renderData;
    renderSettings = a.renderSettings ? *a.renderSettings : BaseContainer();
    reporter = a.reporter;
    remoteFetchContext = a.remoteFetchContext;
    materialPreview = a.materialPreview;
    kind6Flag = a.kind6Flag;
    evaluationThread = a.evaluationThread;
    // The resolver's progressive bit is that of the frame before, as the record stands now.
    BindTextures();

    environmentMaterial = nullptr;
    if (HostElement* linked = renderSettings.GetLink(RS_ENVIRONMENT_MATERIAL, document))
        environmentMaterial = linked->ToMaterial();
    // The camera tag's material overrides the one from the settings, but just if it is of a kind
    // accepted below. Otherwise the settings' material stays in force.
    if (HostTag* tag = camera ? camera->GetTag(ID_CAMERA_TAG, 0) : nullptr) {
        const BaseContainer* data = tag->GetDataInstance();
        HostElement* linked = data ? data->GetLink(CAMERATAG_ENVIRONMENT_MATERIAL, document) : nullptr;
        HostMaterial* material = linked ? linked->ToMaterial() : nullptr;
        if (material && material->IsInstanceOf(ID_GRAPH_MATERIAL))
            environmentMaterial = material;
        else if (material && material->IsInstanceOf(Mmaterial) && IsLorvaneNodeMaterial(material))
            environmentMaterial = material;
    }

    transformSample = 0;
    defaultLightDirection = a.viewDirection;
    viewValue = a.viewValue;
    frameKind = a.frameKind;
    iprOptions = a.iprOptions;

    HostRenderSettings* active = document ? document->GetActiveRenderSettings() : nullptr;
    BaseVideoPost* aux = active ? FindVideoPost(active, ID_VIDEOPOST_1017325) : nullptr;
    videoPost1017325Enabled = aux && IsNodeEnabled(aux);

    updateLevel = 3;
    parallelGeometry = a.parallelGeometry;

    LWKX_ASSERT(document != nullptr);
    time = document ? document->GetTime() : HostTime{0, 1};
    frameRate = document ? document->GetFps() : 0;
    if (document && frameRate <= 0)
        LW_Log(LW_LOG_WARNING, "Frame: Invalid frame rate %d, motion samples are taken at the frame time",
               int(frameRate));
    // Built after the time, the rate and the settings copy, since the frame number and the
    // settings pointer come from them.
    pathContext = RenderPathContext(document, renderData, &renderSettings, FrameNumberOf(time, frameRate));

    RebuildMotionSamples();

    HostVariant color;
    // A parameter that is missing or not a vector falls back to white.
    defaultObjectColor = (document && document->GetParameter(DescriptionId(DOCUMENT_DEFAULTOBJECTCOLOR), color, 0) &&
                          color.GetType() == HostVariant::Type::Vector)
                             ? color.GetVector()
                             : Vector(1, 1, 1);

    profileNodes = a.profileNodes;
    coreObjectFlag = false;
    // Set ahead of the name functions' use, as the names they form for objects and materials start
    // with this prefix.
    namePrefix = frameKind == FRAME_IPR ? std::string("IPR:") : DocumentNamePrefix(document);
    currentOptions = nullptr;
    optionChangeLog = nullptr;

    colorSettings.Read(renderSettings, document, &textures, a.renderGamma, a.displayGamma, a.renderProfile,
                       a.outputProfile);
    // The converter works from the settings just read, so it has to follow them.
    colorConverter.Update(colorSettings);

    progressiveIpr = frameKind == FRAME_IPR ? a.iprFlag : false;
    notRenderSetting20302 = !renderSettings.GetBool(RS_ABORT_ON_MISSING_RESOURCE, false);
    sceneScale = a.sceneScale;
    copiedMap = a.cryptomatteNames;

    sceneExtensions = a.sceneExtensions;
    // One map per item kind, with the extension kinds behind the built-in ones. Resizing keeps the
    // contents of the kinds that remain.
    objectSets.resize(kBuiltInItemKinds + (sceneExtensions ? sceneExtensions->size() : 0));

    defaultLight = false;
    geometryChecks = renderSettings.GetBool(RS_GEOMETRY_CHECKS, true);

    CollectActiveAOVTypes(renderSettings, aovTypesByName);
    PostEffectSources::Resolve(postEffectSources, camera, document, renderData);
    materialOverride.Read(renderData, document);
}

void FrameInfo::SetTransformSample(uint32_t index)
{
    // The index is unsigned and the step count signed; widening both avoids a comparison in which
    // a negative count would look large.
    LWKX_ASSERT(int64_t(index) < int64_t(motion.transformSteps));
    transformSample = index;
    LWKX_ASSERT(motion.frameSampleIndex < motion.transformSteps);
}

void FrameInfo::RebuildMotionSamples()
{
    // Build just adds, so times from an earlier frame or rate must be removed first.
    sampleTimes.clear();
    motion.Build(sampleTimes, time, frameRate);
}

void FrameInfo::ClearObjectSets()
{
    for (TrackedObjectMap& map : objectSets)
        map.clear();
}

void FrameInfo::SetHostThread(HostThreadHandle* thread)
{
    evaluationThread = thread;
    // The resolver was given the old thread and has to be bound again. This also passes on the
    // current progressive flag and replaces the cache folder.
    BindTextures();
}

void FrameInfo::SetOutputFolder(const HostString& folder)
{
    textures.SetCacheFolder(folder);
}

// Gives the chosen folder just if the host confirms that it exists. Without a host, or when the
// folder is gone, the plug-in's own cache folder takes its place, so callers get a folder either
// way.
HostString FrameInfo::GetOutputFolder() const
{
    HostString folder = textures.GetCacheFolder();
    HostString pluginFolder = GetPluginCachePathCopy();
    if (folder == pluginFolder)
        return pluginFolder;
    HostServices* host = kx::Host();
    return (host && host->DirectoryExists(HostPath(folder))) ? folder : pluginFolder;
}

void FrameInfo::FillPathTokens(PathTokenMap& tokens) const
{
    if (profileNodes) {
        RenderStats::FillTimeTokens(*profileNodes, tokens);
    } else {
        tokens["<exporttime>"] = "0";
        tokens["<rendertime>"] = "0";
        tokens["<frametime>"] = "0";
    }
    Int32 frame = 0, sceneTime = 0;
    std::string scene, settingsName, take;
    if (document) {
        frame = FrameNumberOf(time, frameRate);
        // Scene time in whole milliseconds, cut toward zero: 121/120 seconds gives 1008.
        sceneTime = time.den != 0 ? ClampToInt(std::trunc(double(time.num) / double(time.den) * 1000.0)) : 0;
        scene = HostToStdString(document->GetFileName().GetString());
        if (HostRenderSettings* rs = document->GetActiveRenderSettings())
            settingsName = HostToStdString(rs->GetName());
        if (HostTakeData* takes = document->GetTakeData())
            if (HostTake* current = takes->GetCurrentTake())
                take = HostToStdString(current->GetName());
    }
    tokens["<scenetime>"] = FormatStdString("%d", sceneTime);
    tokens["<camera>"] = cameraName;
    tokens["<scene>"] = scene;
    tokens["<frame>"] = FormatStdString("%d", frame);
    tokens["<rendersetting>"] = settingsName;
    tokens["<take>"] = take;
}

std::string FrameInfo::MakeItemName(const HostElement* element, Int32 index) const
{
    const HostMaterial* material = element ? const_cast<HostElement*>(element)->ToMaterial() : nullptr;
    // Between BeginMaterialNames and EndMaterialNames, materials of this document take the counted
    // route, which looks a name up instead of walking the list for each request.
    if (materialNames.active && material && material->GetDocument() == document)
        return UniqueMaterialName(material, index);
    return UniqueElementName(element, index, namePrefix);
}

std::string FrameInfo::MakeUnprefixedItemName(const HostElement* element, Int32 index) const
{
    return UniqueElementName(element, index, std::string());
}

std::string FrameInfo::MakeShaderName(const std::string& part, const HostMaterial* material, Int32 index,
                                      const std::string& suffix) const
{
    if (!materialNames.active || !material || material->GetDocument() != document)
        return ComposeMaterialName(part, material, index, suffix, namePrefix);
    // Gives "material.part", or "material.part{suffix}" when there is a suffix.
    std::string result = UniqueMaterialName(material, index) + "." + part;
    if (!suffix.empty())
        result += "{" + suffix + "}";
    return result;
}

std::string FrameInfo::UniqueMaterialName(const HostMaterial* material, Int32 index) const
{
    const std::string name = HostToStdString(material->GetName());
    const auto count = materialNames.counts.find(name);
    // A count of 1 is not enough: the material must itself be in the document's list. Otherwise
    // the single entry belongs to a different material that bears the same name.
    const bool unique = materialNames.listed.count(material) && count != materialNames.counts.end() &&
                        count->second == 1;
    return FormatMaterialUniqueName(material, name, unique, index, namePrefix);
}

// Counts the material names in one pass for the lookups that follow. The table is a snapshot
// holding plain pointers, so materials should not be renamed, added or deleted before
// EndMaterialNames.
void FrameInfo::BeginMaterialNames()
{
    EndMaterialNames();
    if (!document)
        return;
    for (HostMaterial* m = document->GetFirstMaterial(); m; m = m->GetNext()) {
        ++materialNames.counts[HostToStdString(m->GetName())];
        materialNames.listed.insert(m);
    }
    materialNames.active = true;
}

void FrameInfo::EndMaterialNames()
{
    materialNames.active = false;
    materialNames.counts.clear();
    materialNames.listed.clear();
}

std::string FrameInfo::MakeObjectPathName(const HostObject* object) const
{
    return ObjectPathName(object, namePrefix);
}

std::string FrameInfo::DefaultMaterialName(Int32 which) const
{
    if (which == 0)
        return namePrefix + "__LWKX Default Material";
    if (which == 1)
        return namePrefix + "__LWKX Default Particle Material";
    // Just 0 and 1 are known; another value trips the assertion and gives an empty name.
    LWKX_ASSERT(false);
    return std::string();
}

// Collects the unique names of the tracked items that come from an object and, on request, its
// children. Results are added to the set, which removes duplicates.
void FrameInfo::ResolveObjectListNames(std::set<std::string>& names, HostObject* object, bool withChildren) const
{
    HostObjectSet collected;
    CollectCacheObjects(collected, object, withChildren, true);
    // Finds the first item of a kind whose leaf is the given object. This is a linear search
    // through the map, repeated for each collected object and kind.
    auto firstIn = [&](size_t kind, HostObject* leaf) -> const TrackedObject* {
        if (kind >= objectSets.size())
            return nullptr;
        for (const auto& entry : objectSets[kind])
            if (entry.second && entry.second->Leaf() == leaf)
                return entry.second;
        return nullptr;
    };
    for (HostObject* o : collected) {
        for (size_t kind : {size_t(ITEM_MESH_INSTANCE), size_t(ITEM_PROXY_INSTANCE), size_t(ITEM_POINT_CLOUD)}) {
            if (const TrackedObject* t = firstIn(kind, o)) {
                names.insert(t->uniqueName);
                break;
            }
        }
        // Extension kinds are searched apart from the built-in ones, so one object can contribute
        // a name from each group.
        for (size_t kind = kBuiltInItemKinds; kind < objectSets.size(); ++kind) {
            if (const TrackedObject* t = firstIn(kind, o)) {
                names.insert(t->uniqueName);
                break;
            }
        }
    }
}

void FrameInfo::SplitObjectListNames(const ObjectListData& list, const HostDocument* document, uint32_t toFirst,
                                     uint32_t toSecond, uint32_t withChildren, std::set<std::string>& first,
                                     std::set<std::string>& second) const
{
    for (Int32 i = 0; i < list.GetObjectCount(); ++i) {
        HostElement* element = list.GetObject(i, document);
        HostObject* object = element ? element->ToObject() : nullptr;
        if (!object)
            continue;
        const uint32_t f = list.GetFlags(i);
        // Entries meant for neither set are dropped before the costly name search.
        if (!(f & (toFirst | toSecond)))
            continue;
        std::set<std::string> names;
        ResolveObjectListNames(names, object, (f & withChildren) != 0);
        // The two flags are tested separately, so an object marked for both ends up in both sets.
        if (f & toFirst)
            first.insert(names.begin(), names.end());
        if (f & toSecond)
            second.insert(names.begin(), names.end());
    }
}

// Averages the box centres of the tracked items in world space. Each item weighs the same whatever
// its size: centres at x = 0 and x = 10 give 5. Without a usable item the result is the default
// vector.
Vector FrameInfo::GetTrackedObjectsCentre() const
{
    Vector sum;
    size_t count = 0;
    for (const TrackedObjectMap& map : objectSets) {
        for (const auto& entry : map) {
            if (!entry.second)
                continue;
            const TrackedObject& t = *entry.second;
            // Items without a valid transform are left out of both the sum and the count, as their
            // position would distort the average.
            if ((t.flags & TRACKED_VALID_TRANSFORM) == 0)
                continue;
            LWKX_ASSERT(!t.objectPath.empty());
            Vector p = Transform(t.worldMatrix, BoundingBoxCentre(t.Leaf()));
            sum = Vector(sum.x + p.x, sum.y + p.y, sum.z + p.z);
            ++count;
        }
    }
    if (count == 0)
        return Vector();
    return Vector(sum.x / double(count), sum.y / double(count), sum.z / double(count));
}
