/*
 * Checks how motion blur settings become a list of time samples and how those samples map to
 * deformation sub-frames and host times. Setup fills a MotionSampleList from the shutter, the
 * transform steps and the deformation steps of settings and objects; samples that fall on the same
 * offset in both series are merged. DeformationPlan fixes the sub-frame count for a step count,
 * and each sample is asked for its index in that plan, so the two have to agree or a sub-frame
 * would lack a buffer. Build then turns the offsets into an ordered set of host times around a
 * frame.
 */
#include "SceneCommon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Marks a sample taken for deformation alone, with no transform at that offset.
constexpr int32_t X = MotionSample::kNoTransform;

// The fields up to the shutter end are inputs to Setup, the rest is the expected list. Offsets are
// in frames relative to the current one, and transformIndices runs parallel to them.
struct MotionCase {
    const char* name;
    bool blur;
    bool deform;
    double duration;
    int32_t position;
    int64_t transformSteps;
    int64_t deformSteps;
    std::set<int32_t> objectSteps;
    double start;
    double end;
    std::vector<double> offsets;
    std::vector<int32_t> transformIndices;
    // Counts transform samples, not places in the list. With deformation 4 between three
    // transforms the frame is third in the list, but its transform index is 1, and 1 is expected
    // here.
    int32_t frameSample;
    // Set when two transform steps were turned into three, which gives the centred shutter a
    // sample at the frame itself.
    bool raised;
    bool deformationBlur;
    int32_t maxDeform;
};

std::string Describe(const MotionSampleList& list)
{
    std::string s;
    for (const auto& m : list.samples)
        s += std::to_string(m.offset) + "/" + std::to_string(m.transformIndex) + " ";
    return s;
}

} // namespace

TEST(MotionSamples, SetupTable)
{
    // In the row with deformation 4, the even count becomes 5 sub-frames at −0.5, −0.25, 0, 0.25
    // and 0.5. The three transforms sit at −0.5, 0 and 0.5 and share those samples, so the list
    // has 5 entries and not 8.
    const MotionCase cases[] = {
        {"off", false, true, 1.0, 0, 5, 4, {}, 0.0, 1.0, {0.0}, {0}, 0, false, false, 0},
        {"two steps centred", true, false, 1.0, 0, 2, 0, {}, 0.0, 1.0, {-0.5, 0.0, 0.5}, {0, 1, 2}, 1, true, false, 0},
        {"opening at frame", true, false, 1.0, 1, 2, 0, {}, 0.0, 1.0, {0.0, 0.5, 1.0}, {0, 1, 2}, 0, true, false, 0},
        {"closing at frame", true, false, 1.0, 2, 2, 0, {}, 0.0, 1.0, {-1.0, -0.5, 0.0}, {0, 1, 2}, 2, true, false, 0},
        {"unknown position is centred", true, false, 1.0, 7, 3, 0, {}, 0.0, 1.0, {-0.5, 0.0, 0.5}, {0, 1, 2}, 1, false,
         false, 0},
        {"one step opening at the frame", true, false, 1.0, 1, 1, 0, {}, 0.0, 1.0, {0.0}, {0}, 0, false, false, 0},
        {"one step closing at the frame", true, false, 1.0, 2, 1, 0, {}, 0.0, 1.0, {0.0}, {0}, 0, false, false, 0},
        {"half duration", true, false, 0.5, 0, 3, 0, {}, 0.0, 1.0, {-0.25, 0.0, 0.25}, {0, 1, 2}, 1, false, false, 0},
        {"shutter end below start collapses", true, true, 1.0, 0, 3, 3, {}, 0.5, 0.25, {0.0, 0.0, 0.0}, {0, 1, 2}, 1,
         false, false, 0},
        {"zero duration: one sample, no deformation", true, true, 0.0, 0, 3, 3, {}, 0.0, 1.0, {0.0}, {0}, 0, false,
         false, 0},
        {"deformation 4 between three transforms", true, true, 1.0, 0, 3, 4, {}, 0.0, 1.0,
         {-0.5, -0.25, 0.0, 0.25, 0.5}, {0, X, 1, X, 2}, 1, false, true, 5},
        {"object asks for 3 steps, settings for none", true, true, 1.0, 0, 1, 0, {3}, 0.0, 1.0, {-0.5, 0.0, 0.5},
         {X, 0, X}, 0, false, true, 3},
        {"deformation off in the settings ignores objects", true, false, 1.0, 0, 1, 5, {3}, 0.0, 1.0, {0.0}, {0}, 0,
         false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSampleList list;
        MotionBlurSettings::Setup(list, c.blur, c.deform, c.duration, c.position, 25, c.transformSteps, c.deformSteps,
                                  c.objectSteps, c.start, c.end);
        // Has to stop the case on a mismatch, because the loop below indexes the list by the
        // expected size.
        ASSERT_EQ(list.samples.size(), c.offsets.size()) << Describe(list);
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_DOUBLE_EQ(list.samples[i].offset, c.offsets[i]) << i;
            EXPECT_EQ(list.samples[i].transformIndex, c.transformIndices[i]) << i;
            EXPECT_TRUE(list.samples[i].IsValid());
        }
        EXPECT_EQ(list.frameSampleIndex, c.frameSample);
        EXPECT_EQ(list.stepsRaisedFromTwo, c.raised);
        EXPECT_EQ(list.deformationBlur, c.deformationBlur);
        EXPECT_EQ(list.maxDeformSamples, c.maxDeform);
        EXPECT_LT(list.frameSampleIndex, list.transformSteps);
        // Holds for the row whose shutter ends at 0.25 but starts at 0.5 as well: Setup must not
        // keep the reversed range.
        EXPECT_GE(list.shutterEnd, list.shutterStart);
    }
}

TEST(MotionSamples, SeriesAndBuffersAgreeForEveryStepCount)
{
    for (int32_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        DeformationPlan plan(k);
        // Indexed by k, with entry 0 as filler. Even counts go up to the next odd one (2 → 3, 4 →
        // 5), so that a series has a middle sub-frame at the centre of the shutter.
        const uint32_t expected[] = {0, 1, 3, 3, 5, 5};
        EXPECT_EQ(plan.SubFrameCount(), expected[k]);
        EXPECT_EQ(plan.BufferCount(), plan.SubFrameCount());

        // The series arrives through an object tag and, for k > 1, through the settings as well.
        for (bool fromSettings : {false, true}) {
            if (fromSettings && k < 2)
                continue;
            MotionSampleList list;
            std::set<int32_t> objects;
            if (!fromSettings)
                objects.insert(k);
            // Three transform steps run beside the series. For k = 1 the transforms at −0.5 and
            // 0.5 belong to no sub-frame, and FindDeformIndex has to turn them down.
            MotionBlurSettings::Setup(list, true, true, 1.0, 0, 25, 3, fromSettings ? k : 0, objects, 0.0, 1.0);
            std::vector<int> seen(plan.BufferCount(), 0);
            int middles = 0;
            for (const MotionSample& s : list.samples) {
                uint32_t index = 0;
                if (!s.FindDeformIndex(plan.steps, index))
                    continue;
                // Stops before the increment, which would otherwise write past the end of the
                // counters.
                ASSERT_LT(index, plan.BufferCount()) << "a sub-frame without a buffer";
                ++seen[index];
                if (index == plan.MiddleIndex()) {
                    EXPECT_TRUE(s.IsSeriesMiddle());
                    ++middles;
                }
            }
            // Exactly one sample per buffer: a zero would be a sub-frame that is never filled, a
            // two one that is filled twice.
            for (uint32_t j = 0; j < plan.BufferCount(); ++j)
                EXPECT_EQ(seen[j], 1) << "sub-frame " << j;
            EXPECT_EQ(middles, 1);
            EXPECT_EQ(uint32_t(list.maxDeformSamples), plan.SubFrameCount());
        }
    }
}

TEST(MotionSamples, OutOfRangeCountsAreLimited)
{
    EXPECT_EQ(DeformationPlan(0).SubFrameCount(), 1u);
    EXPECT_EQ(DeformationPlan(-7).SubFrameCount(), 1u);
    EXPECT_EQ(DeformationPlan(32).SubFrameCount(), DeformationPlan::kMaxSubFrames);
    // The low 32 bits of 2^40 are zero, so a count narrowed before it is limited would come out as
    // 1 instead of the maximum.
    EXPECT_EQ(DeformationPlan(int64_t(1) << 40).steps, DeformationPlan::kMaxSubFrames);

    MotionSampleList list;
    // 4000000000 does not fit a signed 32-bit integer and would turn negative if narrowed first.
    MotionBlurSettings::Setup(list, true, true, 1.0, 0, 25, 4000000000ll, 4000000000ll, {}, 0.0, 1.0);
    EXPECT_EQ(list.transformSteps, kMaxTransformSteps);
    EXPECT_EQ(list.deformSteps, int32_t(DeformationPlan::kMaxSubFrames));
    // An upper bound only, since samples shared by both series are stored once.
    EXPECT_LE(list.samples.size(), size_t(kMaxTransformSteps + DeformationPlan::kMaxSubFrames));
    // The same list is used again, so the single sample also shows that Setup drops the earlier
    // ones.
    MotionBlurSettings::Setup(list, true, false, 1.0, 0, 25, -3, 0, {}, 0.0, 1.0);
    EXPECT_EQ(list.transformSteps, 1);
    EXPECT_EQ(list.samples.size(), 1u);
}

TEST(MotionSamples, HostTimes)
{
    // The offset is divided by the frame rate and added to the frame's time: 0.5 / 25 = 1/50, and
    // 75/50 + 1/50 = 76/50 = 38/25. Numerator and denominator are compared separately, so the
    // fraction has to arrive reduced.
    struct {
        double offset;
        Int32 fps;
        HostTime frame;
        HostTime expected;
    } cases[] = {
        {0.5, 25, {3, 2}, {38, 25}},   // 3/2 + 1/50
        {-0.5, 25, {3, 2}, {37, 25}},  // 3/2 - 1/50
        {0.0, 24, {7, 4}, {7, 4}},
        {0.25, 30, {0, 1}, {1, 120}},
        {0.1, 25, {1, 1}, {251, 250}}, // not a binary fraction: through seconds
        {0.5, 0, {3, 2}, {3, 2}},      // no frame rate: the frame's time
    };
    for (const auto& c : cases) {
        MotionSample s;
        s.offset = c.offset;
        s.transformIndex = 0;
        HostTime t = s.ToHostTime(c.frame, c.fps);
        EXPECT_EQ(t.num, c.expected.num) << c.offset << " @ " << c.fps;
        EXPECT_EQ(t.den, c.expected.den) << c.offset << " @ " << c.fps;
    }
}

TEST(MotionSamples, BuildKeepsDistinctTimesInOrder)
{
    MotionSampleList list;
    MotionBlurSettings::Setup(list, true, true, 1.0, 0, 25, 3, 4, {}, 0.0, 1.0);
    HostTimeSet times;
    list.Build(times, HostTime{1, 1}, 25);
    ASSERT_EQ(times.size(), 5u);
    std::vector<HostTime> v(times.begin(), times.end());
    // Half a frame at 25 frames per second is 1/50 second, so the set runs from 49/50 to 51/50
    // with the frame's own time in the middle.
    EXPECT_EQ(v.front(), (HostTime{49, 50}));
    EXPECT_EQ(v[2], (HostTime{1, 1}));
    EXPECT_EQ(v.back(), (HostTime{51, 50}));

    // A collapsed shutter gives three samples at one time: the set keeps it once.
    MotionBlurSettings::Setup(list, true, false, 1.0, 0, 25, 3, 0, {}, 0.5, 0.5);
    // Emptied so that the size below counts the second list alone.
    times.clear();
    list.Build(times, HostTime{2, 4}, 25);
    EXPECT_EQ(times.size(), 1u);
    // Times are ordered by value: 1/2 and 2/4 are equivalent although their parts differ,
    // otherwise the set could hold one moment twice.
    EXPECT_FALSE(HostTimeLess()(HostTime{1, 2}, HostTime{2, 4}));
    EXPECT_TRUE(HostTimeLess()(HostTime{1, 3}, HostTime{1, 2}));
    EXPECT_TRUE(HostTimeLess()(HostTime{-1, 2}, HostTime{0, 1}));
}

TEST(MotionSamples, FindByTimeAndReset)
{
    MotionSampleList list;
    MotionBlurSettings::Setup(list, true, false, 1.0, 0, 25, 3, 0, {}, 0.0, 1.0);
    // The argument is an offset in frames, as stored in the samples. It has to match a sample:
    // 0.4999 does not fall back to the neighbour at 0.5.
    ASSERT_NE(list.FindByTime(0.5), nullptr);
    EXPECT_EQ(list.FindByTime(0.5)->transformIndex, 2);
    EXPECT_EQ(list.FindByTime(0.4999), nullptr);
    list.Reset();
    EXPECT_TRUE(list.samples.empty());
    // After a reset the step count is 1 although the list is empty, so code must not take it as
    // the number of samples.
    EXPECT_EQ(list.transformSteps, 1);
    EXPECT_EQ(list.deformSteps, 0);
    EXPECT_EQ(list.frameDuration, 1.0);
    EXPECT_FALSE(list.deformationBlur);
    EXPECT_FALSE(list.stepsRaisedFromTwo);
}
