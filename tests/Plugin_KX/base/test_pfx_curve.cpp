/*
 * Exercises a curve made of three-number points: its ordering, copying, conversion to the core's
 * two-number array, stored stream form, interpolation and life inside a host variant. The first
 * four tests call the curve or its data type class directly. The last one starts the plugin first,
 * because it finds the data type in the host by its id. Each test judges results with
 * PFXCurvePoints::Compare, so the ordering test at the top supports all the others.
 */
#include "support/PluginFixture.h"

#include "base/PFXCurve.h"

#include <kxhost/customdata.h>

using PFXCurveTest = PluginFixture;

namespace {

PFXCurvePoints Curve(std::vector<PFXCurvePoint> points)
{
    PFXCurvePoints c;
    c.points = std::move(points);
    return c;
}

} // namespace

TEST(PFXCurve, CompareByCountThenPointByPoint)
{
    PFXCurvePoints identity = Curve({{0, 0, 0}, {1, 1, 0}});
    PFXCurvePoints lower = Curve({{0, 0, 0}, {1, 0.5, 0}});
    // Every number here is below those of the two-point curves, yet the curve must rank higher:
    // the point count is compared before any point.
    PFXCurvePoints three = Curve({{-5, -5, -5}, {-4, -4, -4}, {-3, -3, -3}});
    // Differs from identity in the last member of the last point only, so the third member has to
    // take part in the ordering.
    PFXCurvePoints third = Curve({{0, 0, 0}, {1, 1, 2}});
    EXPECT_EQ(PFXCurvePoints::Compare(lower, identity), -1);
    EXPECT_EQ(PFXCurvePoints::Compare(three, identity), 1);
    EXPECT_EQ(PFXCurvePoints::Compare(identity, third), -1);
    EXPECT_EQ(PFXCurvePoints::Compare(identity, Curve({{0, 0, 0}, {1, 1, 0}})), 0);
    EXPECT_EQ(PFXCurvePoints::Compare(PFXCurvePoints(), PFXCurvePoints()), 0);

    PFXCurvePoints copy = Curve({{9, 9, 9}});
    EXPECT_TRUE(three.CopyTo(copy));
    EXPECT_EQ(PFXCurvePoints::Compare(copy, three), 0);
    // Copying a curve onto itself must succeed and keep its three points, so the target may not be
    // emptied before the source is read.
    EXPECT_TRUE(copy.CopyTo(copy));
    EXPECT_EQ(copy.points.size(), 3u);
    copy.Reset();
    EXPECT_TRUE(copy.points.empty());
}

TEST(PFXCurve, CoreArraysDropAndZeroTheThirdMember)
{
    PFXCurvePoints c = Curve({{0.25, 0.5, 5}, {1, 1, 5}});
    LWArray<LWVector2> core;
    // An entry put in beforehand shows that the conversion replaces the array: two entries are
    // expected afterwards, not three.
    core.push_back({7, 7});
    c.ToLWVector2Array(core);
    ASSERT_EQ(core.size(), 2u);
    EXPECT_FLOAT_EQ(core[0].x, 0.25f);
    EXPECT_FLOAT_EQ(core[0].y, 0.5f);
    PFXCurvePoints back = Curve({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}});
    back.Assign(core);
    EXPECT_EQ(PFXCurvePoints::Compare(back, Curve({{0.25, 0.5, 0}, {1, 1, 0}})), 0);
}

TEST(PFXCurve, StoredForm)
{
    kxhost::ValueStream empty;
    ASSERT_TRUE(PFXCurvePoints().Write(empty));
    // An empty curve is stored as a lone Int64 count of 0. In general the form is the count
    // followed by one vector per point, so the three-point curve below takes 4 values.
    ASSERT_EQ(empty.Values().size(), 1u);
    EXPECT_EQ(empty.Values()[0].kind, kxhost::ValueStream::Kind::Int64);
    EXPECT_EQ(empty.Values()[0].i, 0);
    PFXCurvePoints read = Curve({{3, 3, 3}});
    ASSERT_TRUE(read.Read(empty));
    EXPECT_EQ(PFXCurvePoints::Compare(read, PFXCurvePoints()), 0);

    PFXCurvePoints c = Curve({{0, 0, 1}, {0.5, 0.7, 2}, {1, 1, 3}});
    kxhost::ValueStream s;
    ASSERT_TRUE(c.Write(s));
    EXPECT_EQ(s.Values().size(), 4u);
    PFXCurvePoints back;
    ASSERT_TRUE(back.Read(s));
    EXPECT_EQ(PFXCurvePoints::Compare(back, c), 0);

    // A damaged count is refused before any point is read or made.
    for (Int64 count : {Int64(-1), Int64(1) << 40}) {
        kxhost::ValueStream bad;
        bad.WriteInt64(count);
        bad.WriteVector(Vector(1, 1, 1));
        PFXCurvePoints r;
        EXPECT_FALSE(r.Read(bad)) << count;
        // Position 1 means that only the count was consumed; the vector behind it stays unread.
        EXPECT_EQ(bad.ReadPosition(), 1u);
        EXPECT_TRUE(r.points.empty());
    }
    // More points announced than stored: the read stops at the end of the data.
    kxhost::ValueStream shortStream;
    shortStream.WriteInt64(3);
    shortStream.WriteVector(Vector(1, 2, 3));
    PFXCurvePoints r;
    EXPECT_FALSE(r.Read(shortStream));
}

TEST(PFXCurve, Interpolation)
{
    LWPFXCurveClass cls;
    PFXCurvePoints a = Curve({{0, 0, 0}, {1, 1, 0}});
    PFXCurvePoints b = Curve({{0, 0, 0}, {1, 0, 4}});
    PFXCurvePoints three = Curve({{0, 0, 0}, {0.5, 0.5, 0}, {1, 1, 0}});
    PFXCurvePoints result;
    // At 0.25 the second point moves from (1, 1, 0) towards (1, 0, 4): 1 - 0.25 = 0.75 and 0.25 *
    // 4 = 1. These values are exact in binary, so Compare can demand equality.
    ASSERT_TRUE(cls.Interpolate(&result, &a, &b, 0.25));
    EXPECT_EQ(PFXCurvePoints::Compare(result, Curve({{0, 0, 0}, {1, 0.75, 1}})), 0);
    // Two points cannot be paired with three, so no blending happens and the result at 0.25 is a
    // whole copy of a.
    ASSERT_TRUE(cls.Interpolate(&result, &a, &three, 0.25));
    EXPECT_EQ(PFXCurvePoints::Compare(result, a), 0);
    // A missing operand fails the call and leaves the result as the previous call set it.
    EXPECT_FALSE(cls.Interpolate(&result, &a, nullptr, 0.5));
    EXPECT_EQ(PFXCurvePoints::Compare(result, a), 0);
    EXPECT_EQ(cls.Compare(&a, nullptr), 0);
    EXPECT_FALSE(cls.CopyData(nullptr, &result));
}

TEST_F(PFXCurveTest, ValuesThroughTheHost)
{
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(Message(1), 1) << host().ConsoleText();
    PFXCurvePoints c = Curve({{0, 0, 0}, {1, 0.5, 0}});
    HostVariant v = kx::MakeCustomDataVariant(LWPFXCURVE_DATATYPE, c);
    const auto* held = static_cast<const PFXCurvePoints*>(v.GetCustomData(LWPFXCURVE_DATATYPE));
    ASSERT_NE(held, nullptr);
    // The variant holds a curve of its own, not the caller's object, and two variants made
    // separately from equal curves compare equal by content.
    EXPECT_NE(held, &c);
    EXPECT_EQ(PFXCurvePoints::Compare(*held, c), 0);
    EXPECT_TRUE(v == HostVariant(kx::MakeCustomDataVariant(LWPFXCURVE_DATATYPE, c)));

    BaseContainer gui;
    kxhost::FindDataType(LWPFXCURVE_DATATYPE)->typeClass->GetDefaultProperties(gui);
    EXPECT_EQ(gui.GetInt32(21), LWPFXCURVE_GUI);
    const HostVariant* colour = gui.Find(0x6c776363); // 'lwcc'
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->GetVector(), host().GetApplicationColor(1339));
}
