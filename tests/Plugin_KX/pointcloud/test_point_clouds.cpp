// Point clouds: the sample arithmetic of particles, the core's point data and point clouds, and
// the point-cloud item with its layers through the Scene (emitters, cloner data, instancing).
#include "scene/test_scene_update_support.h"

#include "ParticleLibrary.h"
#include "ScenePointCloud.h"
#include "Tags/ObjectTagReaders.h"
#include "base/DisplayTexts.h"
#include "base/HostEnvironment.h"

#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/scene.h>
#include <lw/lwpointcloud.h>
#include <lw/lwscene.h>
#include <lw/lwtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Three camera axis rows, here the unit axes, for calls whose result is not expected to depend on
// a camera; the disc case in mode 2 passes a turned frame of its own instead.
const LWVector4 kNoCamera[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

// A table of one particle's n empty slots: transforms, or spheres as point mode 5 keeps them.
ParticleSampleTable Table(uint32_t n, bool spheres = false)
{
    // Fills one of the two arrays and leaves the other without entries, because the later checks
    // tell the two kinds of table apart by it: a table of spheres must still have no slots after
    // extrapolation.
    ParticleSampleTable t;
    t.samplesPerParticle = n;
    // A default matrix has 1 in this corner, and the validity check demands that 1. With 0 here,
    // an unfilled slot fails IsValidParticleTransform instead of passing for a particle at the
    // origin.
    t.emptySlot.m[3][3] = 0.0f;
    t.Clear(spheres);
    if (spheres)
        t.spheres.assign(n, LWVector4{});
    else
        t.slots.assign(n, t.emptySlot);
    return t;
}

LWMatrix4x4 At(float x)
{
    // The default matrix is the identity and the translation sits in row 3, so the result has unit
    // axes, is a valid transform and has its origin at (x, 0, 0).
    LWMatrix4x4 m;
    m.m[3][0] = x;
    return m;
}

// ---------------------------------------------------------------- samples

TEST(PointCloudSamples, TransformsByPointModeAndTheirValidity)
{
    Matrix m;
    m.off = Vector(5, 6, 7);
    m.v1 = Vector(2, 0, 0);
    Matrix offset;
    offset.v1 = Vector(0, 1, 0), offset.v2 = Vector(-1, 0, 0);
    LWMatrix4x4 t;
    // Mode 5 scales the particle's own axes: v1 of length 2 times size 3 gives 6 and the unit v2
    // gives 3. The offset's quarter turn has no part in it, and the position is copied unscaled,
    // so z stays 7.
    BuildParticleTransform(t, 5, m, Vector(3, 3, 3), offset, kNoCamera);
    EXPECT_FLOAT_EQ(t.m[0][0], 6.0f);
    EXPECT_FLOAT_EQ(t.m[1][1], 3.0f);
    EXPECT_FLOAT_EQ(t.m[3][2], 7.0f);
    EXPECT_TRUE(IsValidParticleTransform(t));
    // Instances: the offset turns the particle's axes first.
    BuildParticleTransform(t, 4, m, Vector(1, 1, 1), offset, kNoCamera);
    // The offset's v1 (0, 1, 0) picks the particle's second axis, hence 1 in m[0][1]. Its v2 (-1,
    // 0, 0) picks the first axis of length 2 negated, hence -2 in m[1][0]. The other order of the
    // two matrices would give different rows.
    EXPECT_FLOAT_EQ(t.m[0][1], 1.0f);
    EXPECT_FLOAT_EQ(t.m[1][0], -2.0f);
    // Discs face the camera with the lengths of the particle's axes.
    const LWVector4 camera[3] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}};
    // Row 0 is the camera's first axis (0, 0, 1) times the length 2 of v1, row 2 is the camera's
    // third axis (-1, 0, 0) times the length 1 of v3. Just the directions come from the camera;
    // the position stays the particle's.
    BuildParticleTransform(t, 2, m, Vector(1, 1, 1), offset, camera);
    EXPECT_FLOAT_EQ(t.m[0][2], 2.0f);
    EXPECT_FLOAT_EQ(t.m[2][0], -1.0f);
    EXPECT_FLOAT_EQ(t.m[3][0], 5.0f);

    BuildParticleTransform(t, 5, m, Vector(0, 0, 0), offset, kNoCamera);
    EXPECT_FALSE(IsValidParticleTransform(t)) << "a zero size";
    LWMatrix4x4 nan;
    // The other fifteen elements keep their identity values, so this one NaN is the sole reason
    // for the refusal.
    nan.m[2][1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(IsValidParticleTransform(nan));
    LWMatrix4x4 projective;
    // A non-zero element in the last column of an axis row makes the matrix projective, which the
    // check refuses although every number is finite.
    projective.m[0][3] = 0.5f;
    EXPECT_FALSE(IsValidParticleTransform(projective));
}

TEST(PointCloudSamples, ValidityLooksAtEveryElement)
{
    // A turned, scaled frame with an offset: every element differs from its neighbours.
    Matrix m;
    // With no zeros and no repeated values among the axes, an element read from the wrong place,
    // or an axis multiplied by another axis's size, shows up in the exact comparisons below.
    m.v1 = Vector(0.1, 0.7, -0.3), m.v2 = Vector(-0.7, 0.1, 0.2), m.v3 = Vector(0.3, -0.2, 0.9);
    m.off = Vector(1.0 / 3.0, -2.5, 1e6 / 7.0);
    LWMatrix4x4 t;
    BuildParticleTransform(t, 1, m, Vector(3, 5, 7), Matrix(), kNoCamera);
    // The product is taken in doubles and rounded once.
    EXPECT_EQ(t.m[0][1], float(0.7 * 3.0));
    // Row 1 is v2 times the second size component, so z is 0.2 * 5, and row 2 takes the third, 0.3
    // * 7. The comparison is exact on purpose: factors rounded to float before multiplying could
    // differ in the last bit.
    EXPECT_EQ(t.m[1][2], float(0.2 * 5.0));
    EXPECT_EQ(t.m[2][0], float(0.3 * 7.0));
    EXPECT_EQ(t.m[3][0], float(1.0 / 3.0));
    EXPECT_EQ(t.m[3][2], float(1e6 / 7.0));
    ASSERT_TRUE(IsValidParticleTransform(t));
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Sixteen positions times three bad values make 48 matrices, each damaged in a single element
    // of a fresh copy. A check that skips one element, for instance in the last column or the
    // position, fails here and names the place.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (float bad : {inf, -inf, nan}) {
                LWMatrix4x4 u = t;
                u.m[r][c] = bad;
                EXPECT_FALSE(IsValidParticleTransform(u)) << r << ", " << c << ": " << bad;
            }
    for (int r = 0; r < 4; ++r) {
        LWMatrix4x4 u = t;
        // The last column must be 0, 0, 0, 1. Deviations as small as 0.001 are refused, in the
        // axis rows as well as in the corner, so no tolerance of that size may be introduced.
        u.m[r][3] = r < 3 ? 1e-3f : 0.999f;
        EXPECT_FALSE(IsValidParticleTransform(u)) << "last column, row " << r;
    }
    for (int r = 0; r < 3; ++r) {
        LWMatrix4x4 u = t;
        // The row is cleared first, so the two values written to its diagonal element below are
        // the whole length of that axis.
        u.m[r][0] = u.m[r][1] = u.m[r][2] = 0.0f;
        EXPECT_FALSE(IsValidParticleTransform(u)) << "axis row " << r << " of length 0";
        u.m[r][r] = -1e-30f; // its square is below the smallest float
        EXPECT_FALSE(IsValidParticleTransform(u)) << "axis row " << r << " of a squared length 0";
        // The square, 1e-40, is a subnormal float but not 0, so the axis counts as having a
        // length. Arithmetic that flushes subnormal numbers to zero would turn this result round.
        u.m[r][r] = 1e-20f;
        EXPECT_TRUE(IsValidParticleTransform(u)) << "axis row " << r << " short but not 0";
    }
    // The position may be 0; only the axes need a length.
    LWMatrix4x4 origin = t;
    origin.m[3][0] = origin.m[3][1] = origin.m[3][2] = 0.0f;
    EXPECT_TRUE(IsValidParticleTransform(origin));
}

TEST(PointCloudSamples, VelocitySpreadsOverTheShutterAndOneSampleStaysPut)
{
    // 24 units a second at 24 frames a second, a centred shutter from 0 to 1.
    ParticleSampleTable t = Table(3);
    // The velocity is 24 / 24 = 1 unit a frame and the shutter is open for one whole frame, so the
    // three samples have 1 unit to spread over, half a unit apart.
    t.frameRate = 24.0, t.velocityScale = 1.0, t.shutterStart = 0.0, t.shutterEnd = 1.0, t.frameDuration = 1.0;
    ParticleSlots p;
    ExtrapolateParticleSamples(p, At(10.0f), Vector(24, 0, 0), t);
    EXPECT_EQ(p.valid, 3u);
    // With the shutter centred on the frame, the samples lie at -0.5, 0 and +0.5 frames: 10 - 0.5,
    // 10 and 10 + 0.5.
    EXPECT_FLOAT_EQ(t.slots[0].m[3][0], 9.5f);
    EXPECT_FLOAT_EQ(t.slots[1].m[3][0], 10.0f);
    EXPECT_FLOAT_EQ(t.slots[2].m[3][0], 10.5f);
    // Opening at the frame, the samples lead it.
    t.shutterPosition = 1;
    // The counter starts afresh for the second extrapolation, while the table's slots are
    // overwritten in place. The offsets are now 0, 0.5 and 1 frame, so the positions run from 10
    // to 11.
    p = ParticleSlots();
    ExtrapolateParticleSamples(p, At(10.0f), Vector(24, 0, 0), t);
    EXPECT_FLOAT_EQ(t.slots[0].m[3][0], 10.0f);
    EXPECT_FLOAT_EQ(t.slots[2].m[3][0], 11.0f);

    // With a single sample there is no interval to divide the shutter by. The particle must stay
    // at 10 although it has a velocity, and the slot must be a valid transform: a 0 / 0 step would
    // leave a NaN that the last check catches.
    ParticleSampleTable one = Table(1);
    one.frameRate = 24.0, one.shutterEnd = 1.0;
    ParticleSlots q;
    ExtrapolateParticleSamples(q, At(10.0f), Vector(24, 0, 0), one);
    EXPECT_EQ(q.valid, 1u);
    EXPECT_FLOAT_EQ(one.slots[0].m[3][0], 10.0f);
    EXPECT_TRUE(IsValidParticleTransform(one.slots[0]));

    // Spheres move the same way and keep the transform's radius.
    ParticleSampleTable spheres = Table(3, true);
    spheres.frameRate = 24.0, spheres.velocityScale = 1.0, spheres.shutterEnd = 1.0, spheres.frameDuration = 1.0;
    LWMatrix4x4 big = At(10.0f);
    // A sphere keeps x, y, z as its centre and w as its radius. Three axes of length 2 give radius
    // 2, which must be the same at both ends of the shutter while the centre moves.
    big.m[0][0] = big.m[1][1] = big.m[2][2] = 2.0f;
    ParticleSlots r;
    ExtrapolateParticleSamples(r, big, Vector(24, 0, 0), spheres);
    EXPECT_EQ(r.valid, 3u);
    EXPECT_EQ(spheres.spheres[0], (LWVector4{9.5f, 0, 0, 2.0f}));
    EXPECT_EQ(spheres.spheres[2], (LWVector4{10.5f, 0, 0, 2.0f}));
    EXPECT_EQ(spheres.slots.size(), 0u) << "no transforms beside the spheres";
}

TEST(PointCloudSamples, EmptySlotsTakeTheNearestFilledOne)
{
    // One row of the table: which slots hold a sample before filling, and the x each slot must
    // show afterwards.
    struct Case {
        std::vector<int> filled; // x of each slot, -1 empty
        std::vector<float> want;
    };
    // The last row settles a tie: slot 1 is one step away from both 1 and 3 and takes the earlier
    // one, 1. The rows with one filled slot show that filling works backwards as well as forwards.
    const Case cases[] = {
        {{1, -1, -1}, {1, 1, 1}},   // seen only at the first sample
        {{-1, 2, -1}, {2, 2, 2}},   // invalid first, valid second
        {{-1, -1, 3}, {3, 3, 3}},
        {{1, -1, 3}, {1, 1, 3}},
    };
    for (bool spheres : {false, true})
        for (const Case& c : cases) {
            ParticleSampleTable t = Table(uint32_t(c.filled.size()), spheres);
            ParticleSlots p;
            for (size_t i = 0; i < c.filled.size(); ++i)
                if (c.filled[i] >= 0) {
                    if (spheres)
                        t.spheres[i] = {float(c.filled[i]), 0, 0, 0.5f};
                    else
                        t.slots[i] = At(float(c.filled[i]));
                    // The counter has to agree with the slots written by hand, since
                    // FillEmptySlots receives both and is expected to raise the counter to the
                    // full number of slots.
                    ++p.valid;
                }
            FillEmptySlots(p, t);
            EXPECT_EQ(p.valid, c.filled.size());
            for (size_t i = 0; i < c.want.size(); ++i) {
                if (spheres) {
                    EXPECT_EQ(t.spheres[i], (LWVector4{c.want[i], 0, 0, 0.5f})) << i;
                } else {
                    EXPECT_FLOAT_EQ(t.slots[i].m[3][0], c.want[i]) << i;
                    // An empty slot has 0 in this corner and a filled one 1, so this shows that
                    // the whole matrix was taken over and not just its position.
                    EXPECT_FLOAT_EQ(t.slots[i].m[3][3], 1.0f) << i;
                }
            }
        }
    ParticleSampleTable t = Table(2);
    ParticleSlots none;
    // With no filled slot there is nothing to take. The counter stays 0 and the slot keeps its 0
    // corner, so later code can still recognise the particle as absent.
    FillEmptySlots(none, t);
    EXPECT_EQ(none.valid, 0u) << "a particle never seen stays empty";
    EXPECT_FALSE(IsValidParticleTransform(t.slots[0]));
}

TEST(PointCloudSamples, SpheresKeysAndDistribution)
{
    LWMatrix4x4 s;
    // Axes of lengths 1, 2 and 3 give the radius (1 + 2 + 3) / 3 = 2. The median would be 2 as
    // well, which is why a second matrix with uneven lengths follows.
    s.m[0][0] = 1, s.m[1][1] = 2, s.m[2][2] = 3, s.m[3][0] = 4;
    const LWVector4 sphere = SlotToSphere(s);
    EXPECT_FLOAT_EQ(sphere.x, 4.0f);
    EXPECT_FLOAT_EQ(sphere.w, 2.0f);
    // Turned axes of lengths 3, 5 and 13; the fourth column and the position take no part.
    LWMatrix4x4 turned;
    const float rows[4][4] = {{0, 3, 0, 9}, {3, 0, 4, 9}, {12, 0, 5, 9}, {-1, 2, -3, 1}};
    std::memcpy(turned.m, rows, sizeof(rows));
    const LWVector4 moved = SlotToSphere(turned);
    // The first three elements of the rows have lengths 3, sqrt(9 + 16) = 5 and sqrt(144 + 25) =
    // 13, and their mean is 21 / 3 = 7. The median would be 5, and any 9 of the fourth column
    // taken in would raise the result.
    EXPECT_EQ(moved, (LWVector4{-1, 2, -3, 7}));

    // The key is the particle's id plus the emitter's index shifted left by 31 bits, so
    // non-negative 32-bit ids of different emitters cannot meet. Index 2 already needs bit 32, so
    // the key has to stay 64 bits wide.
    EXPECT_EQ(ExternalParticleKey(7, 0), 7u);
    EXPECT_EQ(ExternalParticleKey(7, 1), 7u + (uint64_t(1) << 31));
    EXPECT_EQ(ExternalParticleKey(7, 2), 7u + (uint64_t(1) << 32));

    // Mode 1: key 7 of three sources goes to source 1 only.
    for (int32_t source = 0; source < 3; ++source)
        EXPECT_EQ(KeepsParticle(1, 7, 0, source, 3), source == 1) << source;
    // Mode 3: every key to exactly one source, the same one on every call.
    for (uint64_t key = 0; key < 64; ++key) {
        // The hash is made as a caller would: the seed 5 is hashed, the key is added, the sum is
        // cut to 32 bits and hashed again. Neighbouring keys thus get unrelated numbers, yet the
        // same seed repeats the same split.
        const uint64_t h = HashUInt32(uint32_t(HashUInt32(5) + key));
        // Counts how many of the three sources accept the key and remembers which one did. A count
        // of 0 would lose the particle, and 2 would draw it twice.
        int taken = 0, first = -1;
        for (int32_t source = 0; source < 3; ++source)
            if (KeepsParticle(3, key, h, source, 3))
                ++taken, first = source;
        EXPECT_EQ(taken, 1) << key;
        EXPECT_TRUE(KeepsParticle(3, key, h, first, 3));
    }
    EXPECT_TRUE(KeepsParticle(1, 7, 0, 0, 1)) << "one source takes every particle";
}

TEST(PointCloudSamples, InstanceSourcesAreOrderedWithoutTheirMatrix)
{
    InstanceSource a, b;
    a.name = b.name = "doc:A";
    b.offset.off = Vector(1, 2, 3);
    // The set finds duplicates through operator<, which ignores the offset. Two records that
    // differ in the matrix alone therefore share one place, and the matrix has to be brought up to
    // date by Assign.
    InstanceSourceSet set{a, b};
    EXPECT_EQ(set.size(), 1u) << "records that differ in the matrix only are one";
    InstanceSource c = a;
    c.name = "doc:AB";
    EXPECT_TRUE(a < c) << "a shorter name on a common prefix first";
    InstanceSource d = a;
    d.ownMatrix = true;
    // ownMatrix does take part in the order, false before true, so the same name can stand twice
    // in a set, once for each value of the flag.
    EXPECT_TRUE(a < d);
    // Assign reports whether it changed anything: the first call takes over b's flag and offset,
    // the second finds them equal. A caller can use the result to decide whether work has to be
    // done again.
    EXPECT_TRUE(d.Assign(b));
    EXPECT_FALSE(d.Assign(b));
}

// ---------------------------------------------------------------- the core

TEST(CorePointClouds, PointDataAcceptsKnownTypesAndFirstNames)
{
    LWPointData* data = LW_PointData_New();
    ASSERT_NE(data, nullptr);
    // The number of attributes is set before they are declared by index. A refused declaration
    // keeps its index for the caller, and just the accepted ones reach the cloud further down.
    data->SetNumAttributes(4);
    data->DeclareAttribute(0, "LW_ATTRIBUTETYPE_INTEGER", "LWPID");
    data->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT1", "LWPID");
    data->DeclareAttribute(2, "LW_ATTRIBUTETYPE_DOUBLE", "x");
    data->DeclareAttribute(3, "LW_ATTRIBUTETYPE_FLOAT3", "LWPColor");
    EXPECT_TRUE(data->IsAttributeAccepted(0));
    EXPECT_FALSE(data->IsAttributeAccepted(1)) << "a repeated name";
    EXPECT_FALSE(data->IsAttributeAccepted(2)) << "an unknown type";
    EXPECT_TRUE(data->IsAttributeAccepted(3));
    EXPECT_FALSE(data->SetFloat(0, 1.0f)) << "of another type";
    EXPECT_TRUE(data->SetInteger(0, 7));
    EXPECT_TRUE(data->SetFloat3(3, {1, 0, 0}));
    // Asking for the index closes the pending row and gives its number: row 0 holds 7 with the
    // colour, and after the next write row 1 holds 8.
    EXPECT_EQ(data->GetPendingRowIndex(), 0u);
    EXPECT_TRUE(data->SetInteger(0, 8));
    EXPECT_EQ(data->GetPendingRowIndex(), 1u);

    LWPointCloud* cloud = LW_PointCloud_New();
    ASSERT_NE(cloud, nullptr);
    EXPECT_FALSE(cloud->SetPrimitiveType("LW_POINTCLOUDPRIMITIVETYPE_CUBE"));
    ASSERT_TRUE(cloud->SetPrimitiveType("LW_POINTCLOUDPRIMITIVETYPE_SPHERE"));
    cloud->SetPointData(data);
    const LWVector4 sphere{1, 2, 3, 4};
    // The arguments are the samples, their count and the row. The point is tied to row 1, whose
    // integer is 8, and this is the value read back from the cloud later on.
    EXPECT_TRUE(cloud->AddPointSpheres(&sphere, 1, 1));
    EXPECT_FALSE(cloud->AddPointSpheres(&sphere, 1, 2)) << "no such row";
    const LWVector4 bad{std::numeric_limits<float>::infinity(), 0, 0, 1};
    // A sphere with an element that is not finite is refused each time it is offered, and a
    // refused call adds no point: the cloud still has one at the end.
    EXPECT_FALSE(cloud->AddPointSpheres(&bad, 1, 0));
    EXPECT_FALSE(cloud->AddPointSpheres(&bad, 1, 0));
    LW_PointData_Delete(data);
    // The points keep their rows after the point data is gone.
    ASSERT_EQ(cloud->GetNumPoints(), 1u);
    // Two of the four declarations were accepted, LWPID and LWPColor, so the cloud numbers them 0
    // and 1, not 0 and 3.
    ASSERT_EQ(cloud->GetAttributes().size(), 2u);
    EXPECT_FLOAT_EQ(cloud->GetPointValue(0, 0).x, 8.0f);
    EXPECT_FLOAT_EQ(cloud->GetPointSphere(0, 0).w, 4.0f);
    LW_PointCloud_Delete(cloud);
}

TEST(CorePointClouds, APointDataAfterAnotherStartsWithItsOwnRows)
{
    // The memory of a deleted point data's rows goes to the next one: none of its values may show.
    LWPointData* first = LW_PointData_New();
    first->SetNumAttributes(1);
    first->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT4", "a");
    // The nines are a marker: if the next point data is given this memory without clearing it,
    // they show up in its attribute of the same type.
    first->SetFloat4(0, {9, 9, 9, 9});
    for (int i = 0; i < 5000; ++i) // more than one block of rows
        first->GetPendingRowIndex();
    LW_PointData_Delete(first);
    LWPointData* next = LW_PointData_New();
    next->SetNumAttributes(2);
    next->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT4", "a");
    next->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT1", "b");
    // Set once before the first row is closed. A written value stays pending for the rows that
    // follow, so rows 0 to 4999 must all read 2 without another write.
    next->SetFloat(1, 2.0f);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(next->GetPendingRowIndex(), uint32_t(i));
    // Row 0, the two rows on either side of 4096 and the last row: the places where a new or
    // reused piece of memory would be missed by the clearing or by the carrying over of values.
    for (uint32_t row : {0u, 4095u, 4096u, 4999u}) {
        LWVector4 a, b;
        ASSERT_TRUE(next->GetRowValue(row, 0, a) && next->GetRowValue(row, 1, b)) << row;
        EXPECT_EQ(a, (LWVector4{0, 0, 0, 0})) << "zero before the first write, row " << row;
        EXPECT_EQ(b, (LWVector4{2, 0, 0, 0})) << row;
    }
    LWVector4 past;
    // 5000 rows have the indices 0 to 4999, so 5000 is the first one refused.
    EXPECT_FALSE(next->GetRowValue(5000, 0, past));
    LW_PointData_Delete(next);
}

TEST(CorePointClouds, TheRowsKeptForTheNextDataGoWithTheLastScene)
{
    // The metric arrives as text and is parsed on each call, so every use of spare() reads the
    // state of that moment.
    const auto spare = [] { return std::stoull(LWTest_Metric("spare point row bytes")); };
    LWScene* scene = LW_Scene_New();
    // Two scenes are needed to tell the rules apart: deleting the first must leave the spare rows
    // alone, deleting the last must free them. A scene left alive elsewhere in the process would
    // keep the final value above 0.
    LWScene* other = LW_Scene_New();
    ASSERT_TRUE(scene && other);
    LWPointData* data = LW_PointData_New();
    data->SetNumAttributes(1);
    data->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT4", "a");
    for (int i = 0; i < 5000; ++i)
        data->GetPendingRowIndex();
    LW_PointData_Delete(data);
    const unsigned long long kept = spare();
    // A lower bound and not an exact value, because 5000 rows of one vector each need not fill the
    // memory taken for them to the end.
    EXPECT_GE(kept, 5000u * sizeof(LWVector4));
    LW_Scene_Delete(scene);
    EXPECT_EQ(spare(), kept) << "a scene is left that may extract again";
    LW_Scene_Delete(other);
    EXPECT_EQ(spare(), 0u);
}

TEST(CorePointClouds, GeneratedMeshesAreTurnedAndFaceTheirSide)
{
    // A turn of minus a quarter circle about X: c is nearly 0 and s nearly -1, so Y goes to (0, 0,
    // -1) and Z to (0, 1, 0). A disc lying in the XZ plane ends up in the XY plane.
    const float c = std::cos(-1.5707964f), s = std::sin(-1.5707964f);
    LWMatrix4x4 r;
    r.m[1][1] = c, r.m[1][2] = s, r.m[2][1] = -s, r.m[2][2] = c;
    LWMesh* disc = LW_MeshGenerator_CreateDiscMesh("d", r, LWMatrix4x4(), nullptr, nullptr, true, 1.0f, 32);
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(disc->GetNumPrimitives(), 32u);
    // Turned into the XY plane: every vertex has z 0.
    for (uint32_t p = 0; p < disc->GetNumPrimitives(); ++p)
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(reinterpret_cast<const float*>(disc->GetVertex(p, k))[2], 0.0f, 1e-6f);
    LW_Mesh_Delete(disc);
    LWMesh* sphere = LW_MeshGenerator_CreateSphereMesh("s", r, LWMatrix4x4(), nullptr, nullptr, true, 1.0f, 32);
    ASSERT_NE(sphere, nullptr);
    // 32 segments around the axis and half as many from pole to pole give 32 * 16 = 512
    // primitives.
    EXPECT_EQ(sphere->GetNumPrimitives(), 32u * 16u);
    LW_Mesh_Delete(sphere);
    // Too few segments to enclose a volume, and in the next line a plane with 0 segments in one
    // direction: both generators answer with null, so callers have to check the result.
    EXPECT_EQ(LW_MeshGenerator_CreateSphereMesh("x", r, r, nullptr, nullptr, true, 1.0f, 2), nullptr);
    EXPECT_EQ(LW_MeshGenerator_CreatePlaneMesh("x", r, r, nullptr, nullptr, true, 0, 1, 1.0f, 1.0f, true), nullptr);
}

// ---------------------------------------------------------------- the item

constexpr Int32 kEmitter = 5109;
constexpr Int32 kClonerData = 1018545;

// Builds host objects and runs them through the scene. A test makes the object, gives it the tag,
// records it with TrackAs and then calls RunFrame; Cloud and Layer find the result by the record's
// name, and give nothing useful before that frame.
class PointCloudScene : public SceneUpdateFixture {
protected:
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        RegisterType(PluginKind::Tag, ID_OBJECT_TAG);
        InstallPointCloudTranslation();
    }
    kxhost::Object* Emitter(const std::string& name, std::vector<HostParticle> particles,
                            std::vector<HostParticleState> states)
    {
        // The states run parallel to the particles, index by index, so a test passes as many of
        // one as of the other.
        auto* e = dynamic_cast<kxhost::Object*>(AddObject(kEmitter, name));
        e->SetParticles(std::move(particles), std::move(states));
        return e;
    }
    BaseContainer& Tag(HostObject* o, Int32 mode, double scale = 1.0)
    {
        // An existing tag is used again, so a test can call this repeatedly to switch the mode. A
        // call without a scale puts entry 3001 back to 1.0, and other entries, such as the object
        // list, stay as they were.
        HostTag* tag = o->GetTag(ID_OBJECT_TAG);
        if (!tag)
            tag = dynamic_cast<kxhost::Object*>(o)->AddTag(ID_OBJECT_TAG);
        BaseContainer& c = *tag->GetDataInstance();
        c.SetInt32(3000, mode);
        c.SetFloat(3001, scale);
        return c;
    }
    void List(BaseContainer& c, const std::vector<HostObject*>& objects)
    {
        // The list holds links made from the objects' markers, not pointers. An empty vector still
        // stores a list, one without links, which is a different case from a container that has no
        // list.
        std::vector<HostLink> links;
        for (HostObject* o : objects)
            links.push_back(HostLink(o->GetMarker()));
        c.Set(3002, HostVariant(std::make_shared<const ObjectListData>(std::move(links))));
    }
    HostObject* Cube(const std::string& name)
    {
        // Despite the name this is a single quad of four points in the XY plane, with point 0 left
        // at the origin. That is enough for a mesh instance that a point cloud can use as its
        // source.
        auto* o = dynamic_cast<kxhost::PolygonObject*>(AddObject(Opolygon, name));
        o->ResizeObject(4, 1);
        Vector* p = o->GetPointW();
        p[1] = Vector(1, 0, 0), p[2] = Vector(1, 1, 0), p[3] = Vector(0, 1, 0);
        o->GetPolygonW()[0] = CPolygon{0, 1, 2, 3};
        TrackAs(ITEM_MESH_INSTANCE, o, "doc:" + name);
        return o;
    }
    // A record of the object as the tracker makes it: its unique name is its key.
    TrackedObject* TrackAs(size_t kind, HostObject* o, const std::string& key)
    {
        // The name is set to the key because the items and their layers are looked up and named by
        // it; instance sources refer to the same "doc:" names.
        TrackedObject* t = Track(kind, {o}, key);
        t->uniqueName = key;
        return t;
    }
    ScenePointCloud* Cloud(const std::string& name) { return Item<ScenePointCloud>(ITEM_POINT_CLOUD, name); }
    PointCloudGeometry* Layer(const std::string& name, size_t i = 0)
    {
        // Null is a regular answer here, both for an unknown item and for an index past the last
        // layer, so tests check the result before using it.
        ScenePointCloud* cloud = Cloud(name);
        return cloud ? static_cast<PointCloudGeometry*>(cloud->GetGeometry(i)) : nullptr;
    }
    // A SW particle group among the particle master's objects (or below parent).
    kxhost::Object* SWGroup(const std::string& name, std::vector<HostSWParticle> particles,
                            kxhost::Object* parent = nullptr)
    {
        kxhost::Object* g = nullptr;
        if (parent) {
            g = parent->AddChild(TYPE_SW_PARTICLE_GROUP, name);
        } else {
            // Without a parent the group is appended to the particle master's own object list, so
            // the document must already have a particle master; the SW fixture adds one in its
            // SetUp.
            auto* hook = dynamic_cast<kxhost::SceneHookElement*>(doc().FindSceneHook(ID_PARTICLE_MASTER));
            auto e = kxhost::MakeElement(TYPE_SW_PARTICLE_GROUP);
            e->SetName(HostString(name.c_str()));
            // The plain pointer is taken while the smart pointer still owns the element. The
            // append below passes ownership to the list, and g stays usable for as long as the
            // list keeps the element.
            g = static_cast<kxhost::Object*>(e.get());
            hook->Objects().Append(e.release());
        }
        g->SetSWParticles(std::move(particles));
        return g;
    }
    static HostSWParticle SWParticle(Int64 id, double x)
    {
        HostSWParticle p;
        p.id = id;
        p.matrix.off = Vector(x, 0, 0);
        // Times are fractions: an age of 1/2 second and a life of 2/1 seconds, which make a
        // normalised age of 0.25 in the channel test.
        p.age = HostTime{1, 2};
        p.life = HostTime{2, 1};
        return p;
    }
    static HostParticle Particle(double x, Int32 bits = PARTICLEFLAG_VISIBLE | PARTICLEFLAG_ALIVE, double age = 0.5)
    {
        HostParticle p;
        p.off = Vector(x, 0, 0);
        p.bits = bits;
        p.age = age;
        return p;
    }
};

TEST_F(PointCloudScene, EmitterSpheresFromLiveParticlesAndNothingAgainWhenUnchanged)
{
    // Axis lengths 1, 2 and 3 average to a radius of 2. The life of 0 is there for the division:
    // age 0.5 over life 0 must come out as 0, not as infinity.
    HostParticleState big;
    big.v1 = Vector(1, 0, 0), big.v2 = Vector(0, 2, 0), big.v3 = Vector(0, 0, 3);
    big.life = 0.0;
    HostParticleState aged;
    aged.life = 2.0;
    // Particle 0 and particle 2 have both flags and become points 0 and 1; particle 1 lacks the
    // alive flag and is left out. Particle 2 has age 1 and life 2, hence the normalised age 0.5.
    HostObject* e = Emitter("E", {Particle(0), Particle(10, PARTICLEFLAG_VISIBLE), Particle(20, 3, 1.0)},
                            {big, aged, aged});
    Tag(e, 5);
    TrackAs(ITEM_POINT_CLOUD, e, "doc:E");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:E");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 1u);
    EXPECT_EQ(cloud->GetGeometry(1), nullptr);
    auto* layer = static_cast<PointCloudGeometry*>(cloud->GetGeometry(0));
    const LWPointCloud& core = *layer->pointCloud;
    EXPECT_STREQ(core.GetName(), "doc:E");
    EXPECT_EQ(core.GetPrimitiveType(), LWPointCloud::Primitive::Sphere);
    ASSERT_EQ(core.GetNumPoints(), 2u) << "a particle with flag 1 only is not collected";
    EXPECT_FLOAT_EQ(core.GetPointSphere(0, 0).w, 2.0f);
    EXPECT_FLOAT_EQ(core.GetPointSphere(1, 0).x, 20.0f);
    const auto& attributes = core.GetAttributes();
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[3].name, "LWPAgeNormalized");
    EXPECT_FLOAT_EQ(core.GetPointValue(0, 3).x, 0.0f) << "life 0";
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 3).x, 0.5f);
    // Point 1 reports 2, its place in the emitter's array: ids are not renumbered when particles
    // before it are skipped, so they stay attached to the same particle.
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 0).x, 2.0f) << "LWPID is the particle index";
    LWScene* coreScene = scene.coreScene;
    ASSERT_NE(coreScene, nullptr);
    EXPECT_EQ(coreScene->GetPointCloudCount(), 1);

    // Two independent witnesses: the layer's count of its calls to the core, and the core object's
    // own revision. Both must stand still over a frame in which nothing changed.
    const uint64_t calls = layer->coreCalls;
    const uint64_t revision = core.GetRevision();
    RunFrame();
    EXPECT_EQ(layer->coreCalls, calls) << "an unchanged frame calls the core for nothing";
    EXPECT_EQ(core.GetRevision(), revision);
}

TEST_F(PointCloudScene, LayersFollowTheTagsSourcesAndNames)
{
    // Seventeen sources, because the suffix is the layer's index in hexadecimal: index 10 becomes
    // "a", and index 16 is the first with two digits, "10". Layer 0 takes the plain name.
    std::vector<HostObject*> cubes;
    for (int i = 0; i < 17; ++i)
        cubes.push_back(Cube("C" + std::to_string(i)));
    HostObject* e = Emitter("E", {Particle(0)}, {HostParticleState()});
    BaseContainer& tag = Tag(e, 4);
    List(tag, cubes);
    TrackAs(ITEM_POINT_CLOUD, e, "doc:E");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:E");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 17u);
    const auto name = [&](size_t i) { return static_cast<PointCloudGeometry*>(cloud->GetGeometry(i))->GetCoreName(); };
    EXPECT_EQ(name(0), "doc:E");
    EXPECT_EQ(name(1), "doc:E#1");
    EXPECT_EQ(name(10), "doc:E#a");
    EXPECT_EQ(name(16), "doc:E#10");
    EXPECT_EQ(cloud->sourceCount, 17u);
    for (size_t i = 0; i < 17; ++i)
        EXPECT_NE(static_cast<PointCloudGeometry*>(cloud->GetGeometry(i))->instancedMesh, nullptr) << i;
    // The cubes are marked as sources and hidden (keep-visible off).
    EXPECT_TRUE(MeshOf(cubes[0])->flags & GEOMETRY_INSTANCE_SOURCE);
    EXPECT_TRUE(MeshOf(cubes[0])->flags & GEOMETRY_SOURCE_HIDDEN);

    // Kept to compare addresses after the mode changes: the layer object must survive and exchange
    // its instanced mesh for a generated one, while the sixteen others go away.
    SceneGeometry* first = cloud->GetGeometry(0);
    Tag(e, 1);
    RunFrame();
    ASSERT_EQ(cloud->GetGeometryCount(), 1u);
    EXPECT_EQ(cloud->GetGeometry(0), first) << "the first layer is kept and set up again";
    EXPECT_EQ(static_cast<PointCloudGeometry*>(first)->instancedMesh, nullptr);
    EXPECT_NE(static_cast<PointCloudGeometry*>(first)->generatedMesh, nullptr);

    // Back in the instancing mode but with no source: the item itself stays, which is why the
    // pointer taken at the start is still used, and merely its layers are gone.
    List(Tag(e, 4), {});
    RunFrame();
    EXPECT_EQ(cloud->GetGeometryCount(), 0u) << "an empty list";
    e->GetTag(ID_OBJECT_TAG)->Destroy();
    RunFrame();
    EXPECT_EQ(cloud->GetGeometryCount(), 0u) << "no tag";
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(PointCloudScene, DistributionSplitsParticlesAmongTheSources)
{
    std::vector<HostObject*> cubes{Cube("A"), Cube("B"), Cube("C")};
    std::vector<HostParticle> particles;
    for (int i = 0; i < 9; ++i)
        particles.push_back(Particle(i));
    HostObject* e = Emitter("E", particles, std::vector<HostParticleState>(9));
    BaseContainer& tag = Tag(e, 4);
    List(tag, cubes);
    // Entry 3003 chooses the distribution. With 1 the particle's id modulo the number of sources
    // decides: of the ids 0 to 8, source 1 takes 1, 4 and 7.
    tag.SetInt32(3003, 1);
    TrackAs(ITEM_POINT_CLOUD, e, "doc:E");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:E");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        auto* layer = static_cast<PointCloudGeometry*>(cloud->GetGeometry(i));
        const LWPointCloud& core = *layer->pointCloud;
        ASSERT_EQ(core.GetNumPoints(), 3u) << i;
        for (uint32_t p = 0; p < 3; ++p) {
            const int id = int(core.GetPointValue(p, 0).x);
            // Checked by residue: id 4 in the layer of source 1 gives (4 + 3 - 1) % 3 = 0, whereas
            // in the layer of source 2 it would give 2.
            EXPECT_EQ((id + 3 - layer->instanceSource.sourceIndex) % 3, 0) << i << ": " << id;
        }
    }
    // Mode 2 takes the split of the seeded generator, the same every run.
    tag.SetInt32(3003, 2);
    // Entry 3004 is the seed. The test does not fix which particle goes where, just that the sizes
    // of the groups add up to 9 and that a second frame repeats the same sets.
    tag.SetInt32(3004, 11);
    RunFrame();
    ASSERT_EQ(cloud->groups.size(), 3u);
    std::vector<std::set<uint64_t>> split = cloud->groups;
    size_t total = 0;
    for (const auto& g : split)
        total += g.size();
    EXPECT_EQ(total, 9u);
    RunFrame();
    EXPECT_EQ(cloud->groups, split);
}

TEST_F(PointCloudScene, ClonesWithFlagOneOnlyAreTakenInTheirColours)
{
    kxhost::Object* data = dynamic_cast<kxhost::Object*>(AddObject(kClonerData, "K"));
    auto* tag = dynamic_cast<kxhost::Tag*>(data->AddTag(TAG_CLONE_DATA));
    auto clones = std::make_shared<HostCloneData>();
    clones->count = 3;
    std::vector<Matrix> matrices(3);
    for (int i = 0; i < 3; ++i)
        matrices[size_t(i)].off = Vector(10.0 * i, 0, 0);
    const std::vector<Vector> colours{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The flags value has to be exactly 1. Clone 1 has 3, which contains the same bit, and is
    // still skipped, so testing the bit alone would take one clone too many.
    const std::vector<Int32> flags{1, 3, 1};
    kxhost::SetCloneArray(*clones, CLONEARRAY_MATRIX, matrices.data(), 3);
    kxhost::SetCloneArray(*clones, CLONEARRAY_VECTOR1, colours.data(), 3);
    kxhost::SetCloneArray(*clones, CLONEARRAY_INT1, flags.data(), 3);
    tag->SetCloneData(clones);
    Tag(data, 5, 2.0);
    TrackAs(ITEM_POINT_CLOUD, data, "doc:K");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:K");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 1u);
    const LWPointCloud& core = *static_cast<PointCloudGeometry*>(cloud->GetGeometry(0))->pointCloud;
    ASSERT_EQ(core.GetNumPoints(), 2u) << "flags 3 are skipped";
    // Point 1 is clone 2, at 10 * 2 = 20, because clone 1 was skipped. Its radius is the unit
    // axes' mean length times the tag's scale of 2.
    EXPECT_FLOAT_EQ(core.GetPointSphere(1, 0).x, 20.0f);
    EXPECT_FLOAT_EQ(core.GetPointSphere(1, 0).w, 2.0f);
    // The id, the two colours, then the twelve cloner channels.
    const auto& attributes = core.GetAttributes();
    // One id, two colours and twelve cloner channels make 15, so the cloner channels start at
    // index 3 and LWKNColor is found at 7.
    ASSERT_EQ(attributes.size(), 15u);
    EXPECT_EQ(attributes[2].name, "LWObjectColor");
    const LWVector4 blue = core.GetPointValue(1, 2);
    ExpectColour({blue.x, blue.y, blue.z, 1.0f}, Vector(0, 0, 1));
    EXPECT_EQ(attributes[3].name, "LWKNID");
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 3).x, 2.0f) << "the clone's own index";
    ASSERT_EQ(attributes[7].name, "LWKNColor");
    EXPECT_EQ(attributes[7].type, LWPointData::Type::Float4);
    const LWVector4 knColour = core.GetPointValue(1, 7);
    ExpectColour({knColour.x, knColour.y, knColour.z, 1.0f}, Vector(0, 0, 1));
    EXPECT_FLOAT_EQ(knColour.w, 1.0f);
}

TEST_F(PointCloudScene, ClonesOfADeformedCacheTakeTheFrameOfTheirQuad)
{
    kxhost::Object* data = dynamic_cast<kxhost::Object*>(AddObject(kClonerData, "K"));
    auto* tag = dynamic_cast<kxhost::Tag*>(data->AddTag(TAG_CLONE_DATA));
    auto clones = std::make_shared<HostCloneData>();
    clones->count = 2;
    std::vector<Matrix> matrices(2);
    // Positions far from the quad, so that the result tells at once whether a clone's place came
    // from its own matrix or from the cache.
    matrices[0].off = Vector(100, 0, 0), matrices[1].off = Vector(200, 0, 0);
    const std::vector<Vector> sizes{{2, 3, 4}, {1, 1, 1}};
    const std::vector<Int32> flags{1, 1};
    kxhost::SetCloneArray(*clones, CLONEARRAY_MATRIX, matrices.data(), 2);
    kxhost::SetCloneArray(*clones, CLONEARRAY_VECTOR2, sizes.data(), 2);
    kxhost::SetCloneArray(*clones, CLONEARRAY_INT1, flags.data(), 2);
    tag->SetCloneData(clones);
    // The cache holds the quad of clone 0 only: clone 1 keeps its own matrix.
    auto cache = kxhost::MakeElement(Opolygon);
    auto deformed = kxhost::MakeElement(Opolygon);
    auto* quad = static_cast<kxhost::PolygonObject*>(deformed.get());
    // Four points serve one clone. Two clones would need eight, so this cache is too short for the
    // second one, which leads to the fallback and to the one assertion expected at the end.
    quad->ResizeObject(4, 1);
    Vector* q = quad->GetPointW();
    q[0] = Vector(5, 0, 0), q[1] = Vector(6, 0, 0), q[2] = Vector(6, 1, 0), q[3] = Vector(5, 1, 0);
    // The points lie in the deform cache and not in the cache element itself. Each release hands
    // the element to a new owner, the cache and then the data object, so quad and q stay valid
    // while the scene reads them.
    static_cast<kxhost::Object*>(cache.get())
        ->SetDeformCache(std::unique_ptr<kxhost::Object>(static_cast<kxhost::Object*>(deformed.release())));
    data->SetCache(std::unique_ptr<kxhost::Object>(static_cast<kxhost::Object*>(cache.release())));
    Tag(data, 2); // sphere meshes: transform points
    TrackAs(ITEM_POINT_CLOUD, data, "doc:K");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:K");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 1u);
    const LWPointCloud& core = *static_cast<PointCloudGeometry*>(cloud->GetGeometry(0))->pointCloud;
    ASSERT_EQ(core.GetNumPoints(), 2u);
    // X along the quad's normal, Y along the first edge's cross with it, each times the size.
    const LWMatrix4x4& t = core.GetPointTransform(0, 0);
    // The quad's normal is (0, 0, 1), times size 2 gives row 0. Row 1 is (1, 0, 0) times 3 and row
    // 2 is (0, 1, 0) times 4. The origin is the quad's first corner, (5, 0, 0), not its centre
    // (5.5, 0.5, 0).
    const float want[4][3] = {{0, 0, 2}, {3, 0, 0}, {0, 4, 0}, {5, 0, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(t.m[r][c], want[r][c], 1e-5f) << r << "," << c;
    EXPECT_FLOAT_EQ(core.GetPointTransform(1, 0).m[3][0], 200.0f) << "no quad: its own matrix";
    EXPECT_EQ(Assertions(), 1u) << "a cache of fewer than four points a clone is reported";
    log.Clear();
}

TEST_F(PointCloudScene, ALayerTheCoreCannotMakeIsDroppedUntilItCan)
{
    HostObject* a = Cube("A");
    HostObject* b = Cube("B");
    HostObject* e = Emitter("E", {Particle(0)}, {HostParticleState()});
    List(Tag(e, 4), {a});
    TrackAs(ITEM_POINT_CLOUD, e, "doc:E");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:E");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 1u);
    List(Tag(e, 4), {a, b});
    // The failure is switched on after the first layer exists, so it hits the creation of the
    // second layer alone. It is a global switch and has to be turned off again before anything
    // else makes a point cloud.
    LWTest_SetPointCloudNewFails(true);
    RunFrame();
    LWTest_SetPointCloudNewFails(false);
    EXPECT_EQ(cloud->GetGeometryCount(), 1u) << "the layer without a core point cloud is not kept";
    EXPECT_TRUE(log.Has("Object 'doc:E': Update Failed."));
    // Nothing was changed since the failed frame, yet the missing layer must now be made. A failed
    // update may therefore not be remembered as done.
    RunFrame();
    ASSERT_EQ(cloud->GetGeometryCount(), 2u);
    EXPECT_NE(static_cast<PointCloudGeometry*>(cloud->GetGeometry(1))->pointCloud, nullptr);
}

TEST_F(PointCloudScene, AHeldGeometryChangeFoundOnAWorkerWaitsForTheUpdatingThread)
{
    HostObject* a = Cube("A");
    HostObject* b = Cube("B");
    HostObject* e = Emitter("E", {Particle(0)}, {HostParticleState()});
    List(Tag(e, 4), {a});
    TrackedObject* tracked = TrackAs(ITEM_POINT_CLOUD, e, "doc:E");
    RunFrame();
    PointCloudGeometry* layer = Layer("doc:E");
    ASSERT_NE(layer, nullptr);
    SceneGeometry* meshA = MeshOf(a);
    SceneGeometry* meshB = MeshOf(b);
    ASSERT_EQ(layer->instancedMesh, meshA);
    ASSERT_NE(meshB, nullptr);
    // Both counts are taken beforehand because the meshes may have other users; the test cares
    // about the difference of one, not about absolute numbers.
    const uint32_t usesA = meshA->instanceCount, usesB = meshB->instanceCount;
    // The source moved to the other cube after the item's set-up of this frame.
    InstanceSource moved = layer->instanceSource;
    moved.name = "doc:B";
    // Changes the layer's source directly, without a frame, so the layer holds A's geometry while
    // its source names B. That is the state the two SetUp calls below have to deal with.
    layer->instanceSource.Assign(moved);
    TrackedObjectSet users;
    ObjectRefSetInsert(users, tracked);
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
    TrackedObject* instance = nullptr;
    // The last argument tells whether the caller is the updating thread. With false SetUp still
    // succeeds but puts the exchange off: pointer and use counts of both meshes stay untouched,
    // since other threads may be working with them.
    ASSERT_TRUE(layer->SetUp(users, instance, ctx, false));
    EXPECT_EQ(layer->instancedMesh, meshA) << "a worker leaves the held geometry";
    EXPECT_EQ(meshA->instanceCount, usesA);
    EXPECT_EQ(meshB->instanceCount, usesB);
    // On the updating thread the exchange happens in one step: the layer lets go of A and takes B,
    // so A loses one use and B gains one. Missing either half would leave a count wrong for good.
    ASSERT_TRUE(layer->SetUp(users, instance, ctx, true));
    EXPECT_EQ(layer->instancedMesh, meshB);
    EXPECT_EQ(meshA->instanceCount, usesA - 1);
    EXPECT_EQ(meshB->instanceCount, usesB + 1);
}

TEST_F(PointCloudScene, HostUserDataReachesEveryPointAndItsTexts)
{
    HostObject* e = Emitter("E", {Particle(0), Particle(10)}, {HostParticleState(), HostParticleState()});
    auto* element = dynamic_cast<kxhost::Element*>(e);
    const auto value = [](Int32 id, const char* name, Int32 type, HostVariant v, bool colour = false) {
        kxhost::UserDataElement u;
        u.id = id, u.name = HostString(name), u.type = type, u.value = std::move(v), u.colour = colour;
        return u;
    };
    // Three entries of different kinds: a number and a colour vector, which points can carry, and
    // a string, which they cannot. Four channels plus two entries make the six attributes expected
    // below.
    ASSERT_TRUE(element->AddUserData(value(1, "weight", DTYPE_REAL, HostVariant(0.5))));
    ASSERT_TRUE(element->AddUserData(value(2, "label", DTYPE_STRING, HostVariant(HostString("x")))));
    ASSERT_TRUE(element->AddUserData(value(3, "tint", DTYPE_VECTOR, HostVariant(Vector(0, 0, 1)), true)));
    Tag(e, 5);
    TrackedObject* tracked = TrackAs(ITEM_POINT_CLOUD, e, "doc:E");
    tracked->userDataStamp = 3;
    frame.copiedMap = {"weight", "LWGeomID"}; // the attribute texts the frame asks for
    RunFrame();
    PointCloudGeometry* layer = Layer("doc:E");
    ASSERT_NE(layer, nullptr);
    const LWPointCloud& core = *layer->pointCloud;
    ASSERT_EQ(core.GetNumPoints(), 2u);
    // The channels, then the host entries the points keep: a text is not one of them.
    const auto& attributes = core.GetAttributes();
    ASSERT_EQ(attributes.size(), 6u);
    EXPECT_EQ(attributes[4].name, "weight");
    EXPECT_EQ(attributes[5].name, "tint");
    for (uint32_t p = 0; p < 2; ++p) {
        EXPECT_FLOAT_EQ(core.GetPointValue(p, 4).x, 0.5f) << p;
        const LWVector4 tint = core.GetPointValue(p, 5);
        ExpectColour({tint.x, tint.y, tint.z, 1.0f}, Vector(0, 0, 1));
    }
    EXPECT_EQ(core.GetPointValue(1, 0).x, 1.0f) << "the particle's own values stay its own";
    std::string text;
    ASSERT_TRUE(scene.cryptomatteNames["weight"].Get("doc:E", text));
    // The text of a real number has six decimals, so 0.5 is written as "0.500000".
    EXPECT_EQ(text, "0.500000");
    ASSERT_TRUE(scene.cryptomatteNames["LWGeomID"].Get("doc:E", text));
    EXPECT_EQ(text, "0");

    // A changed value with its stamp reaches the points.
    ASSERT_TRUE(e->SetParameter(DescriptionId(DescLevel{DESCID_USERDATA}, DescLevel{1}), HostVariant(0.75), 0));
    // The stamp stands for the state of the user data and moves on together with the value. The
    // reference to the core taken earlier is read again afterwards, so the layer must refill its
    // point cloud and not replace it.
    tracked->userDataStamp = 4;
    RunFrame();
    EXPECT_FLOAT_EQ(core.GetPointValue(0, 4).x, 0.75f);
    // A new stamp alone extracts again; the same one does not.
    RunFrame();
    // The count is taken after one more frame without changes, so that work left over from the new
    // value cannot be mistaken for work caused by the frame that follows.
    const uint64_t calls = layer->coreCalls;
    RunFrame();
    EXPECT_EQ(layer->coreCalls, calls);
    tracked->userDataStamp = 5;
    RunFrame();
    EXPECT_GT(layer->coreCalls, calls);
}

// ---------------------------------------------------------------- SW particles

class SWParticleScene : public PointCloudScene {
protected:
    void SetUp() override
    {
        PointCloudScene::SetUp();
        // The capability flags are set outside the fixture object, so TearDown resets them before
        // the base class cleans up; otherwise they would carry over into tests that expect none.
        SetCapabilityFlags(0x1);
        // Four data channels, whose order is the order of each particle's data values. The string
        // channel is declared to show that it is left out and that the time channel after it still
        // finds its own value.
        kxhost::AddParticleMaster(doc(), {{DTYPE_REAL, HostString("heat")},
                                          {400006001, HostString("hot")},
                                          {DTYPE_STRING, HostString("label")},
                                          {DTYPE_TIME, HostString("since")}});
    }
    void TearDown() override
    {
        SetCapabilityFlags(0);
        PointCloudScene::TearDown();
    }
    // The record notes its tag, as the tracker's do.
    HostObject* Geometry(HostObject* group, bool subgroups, double pointScale)
    {
        // Entry 1001 links the group and 1002 says whether its subgroups count too. The geometry
        // has no particles of its own, so without a linked group its layer is empty.
        HostObject* g = AddObject(TYPE_SW_PARTICLE_GEOMETRY, "PG");
        g->GetDataInstance()->SetLink(1001, group);
        g->GetDataInstance()->SetBool(1002, subgroups);
        Tag(g, 5, pointScale);
        TrackAs(ITEM_POINT_CLOUD, g, "doc:PG")->flags |= TRACKED_OBJECT_TAG;
        return g;
    }
};

TEST_F(SWParticleScene, GroupsChannelsAndInvalidValues)
{
    HostSWParticle hot = SWParticle(3, 30);
    hot.mass = 2.5;
    hot.spin[3] = 4.0;
    hot.colour = Vector(0, 1, 0);
    // One triple per declared channel: heat 7.5, hot 1, nothing for the text, and the time as the
    // fraction 3/2, read back as 1.5 seconds.
    hot.data = {{7.5, 0, 0}, {1, 0, 0}, {0, 0, 0}, {3, 2, 0}};
    HostSWParticle nanMass = SWParticle(4, 40);
    nanMass.mass = std::numeric_limits<double>::quiet_NaN();
    // The ids are given out of order, 3, 1, 4, and the child adds 9. The points come out as 1, 3,
    // 9, so point 1 is the particle prepared above and is the one checked in detail.
    kxhost::Object* group = SWGroup("G", {hot, SWParticle(1, 10), nanMass});
    SWGroup("Child", {SWParticle(9, 90)}, group);
    HostObject* geometry = Geometry(group, true, 2.0);
    RunFrame();
    PointCloudGeometry* layer = Layer("doc:PG");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->channelSet, 2);
    // The count covers what was collected, including the particle whose mass is not finite; that
    // one is dropped later, when the points are made, hence 4 here and 3 points.
    EXPECT_EQ(layer->particleCount, 4u);
    const LWPointCloud& core = *layer->pointCloud;
    ASSERT_EQ(core.GetNumPoints(), 3u) << "the particle of a mass not finite is dropped";
    // Channels 0 to 14, then the data channels of a type points keep: not the text.
    const auto& attributes = core.GetAttributes();
    ASSERT_EQ(attributes.size(), 18u);
    EXPECT_EQ(attributes[15].name, "heat");
    EXPECT_EQ(attributes[16].name, "hot");
    EXPECT_EQ(attributes[16].type, LWPointData::Type::Integer);
    EXPECT_EQ(attributes[17].name, "since");
    const std::vector<float> ids{float(core.GetPointValue(0, 0).x), float(core.GetPointValue(1, 0).x),
                                 float(core.GetPointValue(2, 0).x)};
    EXPECT_EQ(ids, (std::vector<float>{1, 3, 9})) << "in id order, the subgroup's too";
    EXPECT_FLOAT_EQ(core.GetPointSphere(1, 0).x, 30.0f);
    EXPECT_FLOAT_EQ(core.GetPointSphere(1, 0).w, 2.0f) << "unit axes times the point scale";
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 1).x, 0.5f) << "age in seconds";
    // Age over life: 0.5 / 2 = 0.25.
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 3).x, 0.25f);
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 5).x, 2.5f);
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 7).x, 4.0f) << "the spin's speed";
    const LWVector4 green = core.GetPointValue(1, 14);
    ExpectColour({green.x, green.y, green.z, 1.0f}, Vector(0, 1, 0));
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 15).x, 7.5f);
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 16).x, 1.0f);
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 17).x, 1.5f) << "a time as seconds";
    EXPECT_FLOAT_EQ(core.GetPointValue(0, 15).x, 0.0f) << "a particle without the value";
    EXPECT_EQ(log.Count(LW_LOG_DEBUGVERBOSE, "Detected 1 particles with invalid attributes"), 1u);

    // Without subgroups only the group's own particles.
    geometry->GetDataInstance()->SetBool(1002, false);
    // A value written straight into the container is followed by a dirty mark, as this is what
    // tells the update that the object's data changed.
    geometry->SetDirty(DIRTYFLAGS_DATA);
    RunFrame();
    EXPECT_EQ(layer->particleCount, 3u);
    // A geometry linking no group has no particles.
    geometry->GetDataInstance()->SetLink(1001, nullptr);
    geometry->SetDirty(DIRTYFLAGS_DATA);
    RunFrame();
    EXPECT_EQ(layer->particleCount, 0u);
}

TEST_F(SWParticleScene, VelocityBlurSpreadsTheSamplesOverTheShutter)
{
    struct Case {
        const char* name;
        double velocityScale;
        int32_t velocityMode;
        bool velocity;
        float first, last; // x of the two spheres
    };
    // In the first two cases the motion is 1 unit a frame: 24 units a second over 24 frames with
    // scale 1, or a scale of 24 divided by the frame rate. The centred shutter puts the ends at 10
    // - 0.5 and 10 + 0.5. Scale 0 switches to sub-frame samples, which stay at 10 as the particle
    // does not move.
    const Case cases[] = {
        {"24 units a second at 24 frames", 1.0, 1, true, 9.5f, 10.5f},
        {"scale per frame", 24.0, 2, true, 9.5f, 10.5f},
        {"scale 0: sub-frame samples", 0.0, 1, false, 10.0f, 10.0f},
    };
    HostSWParticle p = SWParticle(1, 10);
    p.velocity = Vector(24, 0, 0);
    HostObject* geometry = Geometry(SWGroup("G", {p}), false, 1.0);
    frame.frameRate = 24;
    frame.motion.transformSteps = 3;
    frame.motion.frameSampleIndex = 1;
    frame.motion.shutterStart = 0.0, frame.motion.shutterEnd = 1.0, frame.motion.frameDuration = 1.0;
    for (const Case& c : cases) {
        BaseContainer& tag = Tag(geometry, 5);
        tag.SetBool(6001, true);
        tag.SetFloat(6005, c.velocityScale);
        tag.SetInt32(6006, c.velocityMode);
        geometry->SetDirty(DIRTYFLAGS_DATA);
        RunFrame();
        PointCloudGeometry* layer = Layer("doc:PG");
        ASSERT_NE(layer, nullptr) << c.name;
        EXPECT_EQ(layer->velocityBlur, c.velocity) << c.name;
        const LWPointCloud& core = *layer->pointCloud;
        ASSERT_EQ(core.GetNumPoints(), 1u) << c.name;
        // Each point holds two spheres although three transform steps are set. Samples 0 and 1 are
        // the two ends of the shutter, which is what the table's first and last values mean.
        ASSERT_EQ(core.GetNumSphereSamples(), 2u) << c.name;
        EXPECT_FLOAT_EQ(core.GetPointSphere(0, 0).x, c.first) << c.name;
        EXPECT_FLOAT_EQ(core.GetPointSphere(0, 1).x, c.last) << c.name;
    }
    // Velocity mode 2 takes the scale per frame: at 25 frames a second 1.0 is 0.04.
    frame.frameRate = 25;
    BaseContainer& tag = Tag(geometry, 5);
    tag.SetFloat(6005, 1.0);
    tag.SetInt32(6006, 2);
    geometry->SetDirty(DIRTYFLAGS_DATA);
    RunFrame();
    EXPECT_NEAR(Layer("doc:PG")->samples.velocityScale, 0.04, 1e-12);
}

// ---------------------------------------------------------------- outside particles

// The particle plug-in's library as a table of entries over particles kept per emitter.
struct FakeParticle {
    Int32 id = 0, group = 0;
    double x = 0, size = 1, mass = 1;
    // Points into the vector that holds the particles, so the links are valid just as long as that
    // vector is neither resized nor copied.
    const FakeParticle* next = nullptr;
};
// Keyed by the host object's address, because that pointer is what the library's functions
// receive. The map is global since plain function pointers cannot carry a fixture; TearDown
// empties it.
std::map<const void*, std::vector<FakeParticle>> g_emitters;

const void* First(const void* emitter)
{
    // An object that was not registered and an emitter without particles give the same null, which
    // ends the walk before it starts. Next ends it in the same way, through the null link of the
    // last particle.
    auto it = g_emitters.find(emitter);
    return it == g_emitters.end() || it->second.empty() ? nullptr : &it->second.front();
}
const void* Next(const void* p) { return static_cast<const FakeParticle*>(p)->next; }
Int32 Id(const void* p) { return static_cast<const FakeParticle*>(p)->id; }
Int32 Group(const void* p) { return static_cast<const FakeParticle*>(p)->group; }
double Size(const void* p) { return static_cast<const FakeParticle*>(p)->size; }
double Mass(const void* p) { return static_cast<const FakeParticle*>(p)->mass; }
double Life(const void*) { return 4.0; }
double Age(const void*) { return 1.0; }
Matrix ParticleMatrix(const void* p)
{
    Matrix m;
    m.off = Vector(static_cast<const FakeParticle*>(p)->x, 0, 0);
    return m;
}

class ExternalParticleScene : public PointCloudScene {
protected:
    void SetUp() override
    {
        PointCloudScene::SetUp();
        // Writes a function pointer as raw bytes at a byte offset, since the table is an untyped
        // block. An offset must match the place where the client looks for that function, and the
        // signature must match the client's call.
        const auto put = [this](int offset, auto fn) { std::memcpy(table + offset, &fn, sizeof(fn)); };
        put(88, &Life);
        put(96, &Age);
        put(112, &Mass);
        put(120, &Size);
        put(136, &Group);
        put(144, &Id);
        put(400, &First);
        put(416, &Next);
        put(440, &ParticleMatrix);
        // The last entry starts at 440 and a pointer takes 8 bytes, so the declared size is 448.
        const Int32 size = 448;
        std::memcpy(table + 4, &size, sizeof(size));
        host().InstallFakeLibrary(LIB_PARTICLE_PLUGIN, 1, table, size);
        // The client may hold what it found out about an earlier library, so its cache is cleared
        // after installing this table. TearDown clears it again because the table disappears with
        // the fixture.
        ResetParticleLibCache();
        SetCapabilityFlags(0x2);
    }
    void TearDown() override
    {
        SetCapabilityFlags(0);
        ResetParticleLibCache();
        g_emitters.clear();
        PointCloudScene::TearDown();
    }
    HostObject* Emitter(const std::string& name, std::vector<FakeParticle> particles)
    {
        HostObject* e = AddObject(1027133, name);
        // The vector is moved to its final place first and linked afterwards, so the next pointers
        // refer to the stored particles. Adding more emitters later does not move it, as a map
        // leaves its existing entries in place.
        auto& kept = g_emitters[e] = std::move(particles);
        // Comparing i + 1 with the size keeps the loop from running on an empty vector, where
        // size() - 1 would wrap round to a huge number.
        for (size_t i = 0; i + 1 < kept.size(); ++i)
            kept[i].next = &kept[i + 1];
        TrackAs(ITEM_POINT_CLOUD, e, "doc:" + name);
        return e;
    }
    // Room past the declared size: the client reads the entry at the declared size too.
    alignas(8) unsigned char table[1152] = {};
};

TEST_F(ExternalParticleScene, GroupsKeyTheirEmittersAndDropInvalidParticles)
{
    for (const char* name : {"E1", "E2", "E3"})
        Emitter(name, {{7, 5, 10.0 * (name[1] - '0'), 1.5}, {8, 6, 0, 1}});
    // Same id and group as the others but a mass that is not a number: it gets a key among the
    // collected particles, yet no point.
    Emitter("E4", {{7, 5, 1, 1, std::numeric_limits<double>::quiet_NaN()}});
    HostObject* group = AddObject(1029007, "G");
    // Entry 34020 is the group number that selects the particles, here 5, so the particles of
    // group 6 stay out of the layer.
    group->GetDataInstance()->SetInt32(34020, 5);
    Tag(group, 5, 2.0);
    TrackAs(ITEM_POINT_CLOUD, group, "doc:G");
    RunFrame();
    PointCloudGeometry* layer = Layer("doc:G");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->channelSet, 3);
    std::vector<uint64_t> keys;
    for (const auto& [key, slots] : layer->particles)
        keys.push_back(key);
    const uint64_t k31 = uint64_t(1) << 31;
    // The emitters share id 7 and are told apart by their index times 2^31. E4 has index 3 and its
    // key is present, which shows that the invalid particle is dropped after collecting and not
    // before.
    EXPECT_EQ(keys, (std::vector<uint64_t>{7, 7 + k31, 7 + 2 * k31, 7 + 3 * k31})) << "group 6 is filtered";
    const LWPointCloud& core = *layer->pointCloud;
    ASSERT_EQ(core.GetNumPoints(), 3u) << "the particle of a mass not finite is dropped";
    const auto& attributes = core.GetAttributes();
    ASSERT_EQ(attributes.size(), 20u);
    EXPECT_EQ(attributes[6].name, "LWPSize");
    EXPECT_EQ(attributes[8].name, "LWPGroupID");
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(core.GetPointValue(i, 0).x, 7.0f) << "LWPID is the particle's id";
        EXPECT_FLOAT_EQ(core.GetPointSphere(i, 0).x, 10.0f * float(i + 1)) << "in the emitters' name order";
        EXPECT_FLOAT_EQ(core.GetPointSphere(i, 0).w, 3.0f) << "size times the point scale";
        EXPECT_FLOAT_EQ(core.GetPointValue(i, 3).x, 0.25f);
    }
    EXPECT_EQ(log.Count(LW_LOG_DEBUGVERBOSE, "Detected 1 particles with invalid attributes"), 1u);

    // A single emitter of its own takes every group's particles.
    Tag(Emitter("Single", {{1, 5, 0, 1}, {2, 6, 0, 1}}), 5);
    RunFrame();
    ASSERT_NE(Layer("doc:Single"), nullptr);
    EXPECT_EQ(Layer("doc:Single")->pointCloud->GetNumPoints(), 2u);
}

double MaterialRadius(const void*, const void*, const Vector&, const void*, const void*) { return 4.0; }
Vector MaterialColour(const void*, const void*, const Vector&, const void*, const void*, double radius)
{
    // Blue depends on the radius handed in, 4 / 8 = 0.5, so the colour check also proves that the
    // material's radius was asked for first and passed on.
    return Vector(0.25, 0.5, radius / 8.0);
}
double MaterialTransparency(const void*, const void*, const Vector&, const void*, const void*, double) { return 0.3; }

TEST_F(ExternalParticleScene, AParticleMaterialOfARenderCallGivesSizeColourAndTransparency)
{
    constexpr Int32 kParticleMaterial = 1027417;
    // The two element types are registered before a video post and a material of these types are
    // created below.
    kxhost::RegisterElementType(ID_PARTICLE_RENDER_VIDEOPOST, VPbase);
    kxhost::RegisterElementType(kParticleMaterial, Mbase);
    const auto colour = &MaterialColour;
    // The material functions are written into the table after SetUp has installed it, so the test
    // depends on the library's memory being this very array. They are added here alone, and the
    // other tests run without them.
    std::memcpy(table + 320, &colour, sizeof(void*));
    const auto transparency = &MaterialTransparency;
    std::memcpy(table + 328, &transparency, sizeof(void*));
    const auto radius = &MaterialRadius;
    std::memcpy(table + 312, &radius, sizeof(void*));
    HostObject* e = Emitter("E", {{1, 0, 0, 1.0}});
    Tag(e, 5);
    HostTag* texture = dynamic_cast<kxhost::Object*>(e)->AddTag(Ttexture);
    texture->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, doc().AddMaterial(kParticleMaterial, "PM"));
    auto* settings = dynamic_cast<kxhost::RenderSettings*>(doc().GetActiveRenderSettings());
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(settings->AddVideoPost(ID_PARTICLE_RENDER_VIDEOPOST), nullptr);
    frame.renderData = settings;
    // Merely its address is used, as a render call that is not null.
    int renderCall = 0;
    struct Case {
        void* call;
        float radius, blue, transparency;
    };
    // With a render call the material decides: radius 4, blue 0.5, transparency 0.3. Without one
    // the particle's own size 1 is used, and blue and transparency are 0, although material,
    // texture tag and video post are all still there.
    for (const Case& c : {Case{&renderCall, 4.0f, 0.5f, 0.3f}, Case{nullptr, 1.0f, 0.0f, 0.0f}}) {
        frame.reserved1 = c.call;
        // The object itself does not change between the two cases, so it is marked dirty to have
        // its particles extracted again under the new render call.
        e->SetDirty(DIRTYFLAGS_DATA);
        RunFrame();
        PointCloudGeometry* layer = Layer("doc:E");
        ASSERT_NE(layer, nullptr);
        const LWPointCloud& core = *layer->pointCloud;
        ASSERT_EQ(core.GetNumPoints(), 1u);
        EXPECT_FLOAT_EQ(core.GetPointSphere(0, 0).w, c.radius) << "render call " << (c.call != nullptr);
        EXPECT_FLOAT_EQ(core.GetPointValue(0, 6).x, c.radius) << "LWPSize";
        EXPECT_FLOAT_EQ(core.GetPointValue(0, 7).z, c.blue) << "LWPColor, the material's unchanged";
        EXPECT_FLOAT_EQ(core.GetPointValue(0, 19).x, c.transparency) << "LWPTransparency";
    }
    // The pointer refers to a local variable of this test, while frame belongs to the fixture and
    // is still there during TearDown.
    frame.reserved1 = nullptr;
}

} // namespace
