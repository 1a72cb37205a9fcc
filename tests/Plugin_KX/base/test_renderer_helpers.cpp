/*
 * Checks the small helpers that turn plugin settings into core values: visibility bits into mesh
 * flags, equality of depth of field parameters, the choice of one float out of three to round up,
 * and the search for a GPU platform. They are plain functions, tested apart from one another with
 * tables of inputs and expected results. The flag values and the platform list come from the core,
 * the latter set through its test interface.
 */
#include "AOVList.h"
#include "base/ObjectQueries.h"
#include "base/RendererHelpers.h"

#include <gtest/gtest.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cmath>
#include <functional>
#include <limits>

// Each visibility bit is tried from both sides. Alone, on top of flags 0, it must set just its own
// core flag. With every bit but that one, on top of all flags set, it must clear just that flag.
// Bits of the incoming flags that no row names therefore pass through unchanged.
TEST(RendererHelpers, EveryVisibilityBitSwitchesItsOwnCoreFlag)
{
    const struct {
        uint32_t bit;
        const char* flag;
    } rows[] = {
        {0x1, "MESHFLAG_PRIMARYRAYVISIBLE"}, {0x4, "MESHFLAG_SHADOWCASTER"},       {0x200, "MESHFLAG_SHADOWRECEIVER"},
        {0x8000, "MESHFLAG_NOSELFSHADOW"},   {0x2, "MESHFLAG_AOCASTER"},           {0x8, "MESHFLAG_REFLECTIONVISIBLE"},
        {0x10, "MESHFLAG_REFRACTIONVISIBLE"}, {0x800, "MESHFLAG_REFLECTIONCASTER"}, {0x1000, "MESHFLAG_REFRACTIONCASTER"},
        {0x80, "MESHFLAG_FGVISIBLE"},        {0x20, "MESHFLAG_GIVISIBLE"},         {0x40, "MESHFLAG_CAUSTICVISIBLE"},
        {0x10000, "MESHFLAG_FGCASTER"},      {0x40000, "MESHFLAG_FORCEBRUTEFORCEGI"}, {0x2000, "MESHFLAG_GICASTER"},
        {0x4000, "MESHFLAG_CAUSTICCASTER"},  {0x100000, "MESHFLAG_GIRECEIVER"},    {0x80000, "MESHFLAG_CAUSTICSRECEIVER"},
    };
    uint32_t allBits = 0;
    for (const auto& r : rows)
        allBits |= r.bit;
    for (const auto& r : rows) {
        const uint32_t flag = LW_CachedMeshFlag_Get(r.flag);
        // A flag the core does not know would be 0 and make the two checks below meaningless, so
        // the test stops there.
        ASSERT_NE(flag, 0u) << r.flag;
        EXPECT_EQ(ToCachedMeshFlags(r.bit, 0), flag) << r.flag << " alone on";
        EXPECT_EQ(ToCachedMeshFlags(allBits & ~r.bit, ~0u), ~flag) << r.flag << " alone off";
    }
}

TEST(RendererHelpers, DOFParamsDifferInAnyOneValue)
{
    const LWDOFParams base = [] {
        // Every setter gets a value chosen so that a single change below can be seen.
        LWDOFParams p;
        p.SetEnabled(true);
        p.SetFocusDistance(250.0f);
        p.SetCoCRadius(2.0f);
        p.SetPower(1.5f);
        p.SetAspect(0.8f);
        p.SetBladeCount(6);
        p.SetBladeAngle(15.0f);
        return p;
    }();
    EXPECT_TRUE(DOFParamsEqual(base, base));
    EXPECT_FALSE(DOFParamsEqual(base, LWDOFParams()));

    const float nan = std::nanf("");
    const struct {
        const char* what;
        std::function<void(LWDOFParams&)> change;
    } changes[] = {
        {"enabled", [](LWDOFParams& p) { p.SetEnabled(false); }},
        {"focus distance", [](LWDOFParams& p) { p.SetFocusDistance(250.001f); }},
        {"CoC radius", [](LWDOFParams& p) { p.SetCoCRadius(2.5f); }},
        {"power", [](LWDOFParams& p) { p.SetPower(1.0f); }},
        {"aspect", [](LWDOFParams& p) { p.SetAspect(1.0f); }},
        {"blade count", [](LWDOFParams& p) { p.SetBladeCount(5); }},
        {"blade angle", [](LWDOFParams& p) { p.SetBladeAngle(-15.0f); }},
        {"NaN angle", [nan](LWDOFParams& p) { p.SetBladeAngle(nan); }},
    };
    for (const auto& c : changes) {
        LWDOFParams other = base;
        c.change(other);
        EXPECT_FALSE(DOFParamsEqual(base, other)) << c.what;
        // Both orders are tried, because a NaN or a one-sided comparison could give different
        // answers when the operands swap.
        EXPECT_FALSE(DOFParamsEqual(other, base)) << c.what;
    }
    LWDOFParams withNaN = base;
    withNaN.SetPower(nan);
    EXPECT_FALSE(DOFParamsEqual(withNaN, withNaN)) << "a NaN never equals, not even itself";
}

TEST(RendererHelpers, CeilOfTheMostFractionalValue)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const int intMax = std::numeric_limits<int>::max(), intMin = std::numeric_limits<int>::min();
    // The value farthest from its nearest integer is chosen and then rounded up. For 1.5, 2.2 and
    // 3.9 the distances are 0.5, 0.2 and 0.1, so 1.5 wins and gives 2. A chosen NaN gives 0, and a
    // result outside the int range is held at the nearer limit.
    const struct {
        float a, b, c;
        int expect;
    } cases[] = {
        {1.5f, 2.2f, 3.9f, 2},   {1.0f, 2.0f, 3.0f, 1},  // all whole: the first wins
        {0.5f, 1.5f, 2.2f, 1},   {1.1f, 2.5f, 3.5f, 3},  // ties go to the earlier value
        {1.1f, 2.2f, 3.4f, 4},   {-1.4f, 0.1f, 0.2f, -1}, {-0.5f, 0.1f, 0.2f, 0},
        {nan, 0.5f, 0.5f, 0},    {0.1f, nan, 0.2f, 0},    // a NaN is chosen unless an earlier value is
        {3e9f, 1e10f, 5e9f, intMax}, {-3e9f, 1.0f, 2.0f, intMin},
        {inf, 0.5f, 0.5f, intMax}, {0.2f, -inf, 0.3f, intMin},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CeilOfMostFractional(c.a, c.b, c.c), c.expect) << c.a << " " << c.b << " " << c.c;

    const struct {
        float x, expect;
    } distances[] = {{2.2f, 0.2f}, {3.9f, 0.1f}, {-1.25f, 0.25f}, {3.0f, 0.0f}, {0.5f, 0.5f}};
    for (const auto& d : distances)
        EXPECT_NEAR(DistanceToNearestInteger(d.x), d.expect, 1e-6f) << d.x;
}

TEST(RendererHelpers, GPUPlatformAmongTheCoresPlatforms)
{
    LWTest_SetGPUComputePlatforms({});
    EXPECT_FALSE(IsGPUComputePlatformAvailable(0)) << "an empty platform array";
    // The argument is matched against the entries and is not an index: 1 would be a valid index
    // into these two entries, yet it is not found, while 0 is found in second place.
    LWTest_SetGPUComputePlatforms({3, 0});
    EXPECT_TRUE(IsGPUComputePlatformAvailable(0));
    EXPECT_FALSE(IsGPUComputePlatformAvailable(1));
}
