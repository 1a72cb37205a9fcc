// Curve geometry: host splines sampled into strands, written into core hair objects and strand
// meshes, and the curve's core object across mode switches and renames.
#include "test_polygon_mesh_support.h"

#include "ParticleLibrary.h"
#include "SceneCurve.h"
#include "SceneCamera.h"
#include "ShaderCurves.h"
#include "base/MatrixMath.h"
#include "base/StrandRandom.h"

#include <kx/curve.h>
#include <kx/spline.h>
#include <lw/lwhair.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The curves come from kx::New, so the default delete of unique_ptr would not match.
// DestroySceneGeometry is handed a pointer of the base type SceneGeometry.
struct CurveDeleter {
    void operator()(SceneCurve* curve) const
    {
        SceneGeometry* g = curve;
        DestroySceneGeometry(g);
    }
};

// Documents are written as JSON text and loaded. Half of the tests sample a spline or its line
// object straight into a CurveSample; the others run a SceneCurve through Initialize and Update
// and look at its core object.
class SceneCurves : public PolygonMeshFixture {
protected:
    void TearDown() override
    {
        // The curves go first, while the context and the document they were initialised with still
        // exist.
        curves.clear();
        // One test installs a fake particle library that lives on its own stack, so nothing cached
        // from it may reach the next test.
        ResetParticleLibCache();
        PolygonMeshFixture::TearDown();
    }
    // Takes one JSON object or several joined by commas; the wrapper around them makes the
    // document.
    void LoadText(const std::string& objects)
    {
        std::string error;
        document = kxhost::ReadDocumentText(R"({"kxd": 1, "document": {"objects": [)" + objects + "]}}",
                                            "curves.kxd", error);
        ASSERT_NE(document, nullptr) << error;
        // The fixture's lookups work on this document, which the member keeps alive for the test.
        Use(document.get());
    }
    // A spline of the segments and points (JSON), with an object tag of the curve parameters.
    static std::string Spline(const std::string& name, const std::string& segments, const std::string& points,
                              const std::string& params = R"("9000": 1)")
    {
        // The parameters go by number. In the tests below 9000 is the mode, 9003 and 9004 switch
        // resampling on and give its count, and 9005 and 9006 are the orientation and the tube
        // sides.
        return R"({"type": 5101, "name": ")" + name + R"(", "segments": )" + segments + R"(, "points": )" + points +
               R"(, "tags": [{"type": 1036222, "name": "Tag", "params": {)" + params + "}}]}";
    }
    // Point i lies at (x, i, 0), so a sampled height tells directly which source point it came
    // from.
    static std::string Column(int n, double x = 0)
    {
        std::string out = "[";
        for (int i = 0; i < n; ++i)
            out += (i ? ", [" : "[") + std::to_string(x) + ", " + std::to_string(i) + ", 0]";
        return out + "]";
    }
    // The settings are taken by value, so each call can put in its own path name, the one that
    // warnings quote. The last argument is the result expected from SampleCurve.
    CurveSample Sample(const std::string& name, CurveSampling settings = CurveSampling(), bool expect = true)
    {
        CurveSample out;
        settings.pathName = name;
        EXPECT_EQ(SampleCurve(out, FindObject(name), settings), expect) << name;
        return out;
    }
    SceneCurve& Curve(TrackedObject& tracked, bool initialised = true)
    {
        // Held by pointer, so a reference returned earlier stays valid when the vector grows.
        curves.push_back(std::unique_ptr<SceneCurve, CurveDeleter>(kx::New<SceneCurve>()));
        SceneCurve& curve = *curves.back();
        // Holds the address of the caller's tracked object, which therefore has to outlive the use
        // of the curve. A later call replaces the user of the one before.
        users = {&tracked};
        // Taken after the push, so the keys run 1, 2, 3 and no two curves of a test share one.
        const uint64_t key = curves.size();
        EXPECT_EQ(curve.Initialize(users, &key, ctx), initialised);
        return curve;
    }
    // The line object that holds the sampled points is the spline's cache. A null spline gives
    // null, so a failed lookup can be passed straight in.
    static HostObject* Line(HostObject* spline) { return spline ? spline->GetCache() : nullptr; }

    std::vector<std::unique_ptr<SceneCurve, CurveDeleter>> curves;
};

TEST_F(SceneCurves, VertexLimitShortensSegmentsOnceAndOpensClosedOnes)
{
    // Both splines have 70000 points, more than the hair limit of 65535 allows.
    LoadText(Spline("Open", R"([{"count": 70000}])", Column(70000)) + ", " +
             Spline("Closed", R"([{"count": 70000, "closed": true}])", Column(70000)));
    CurveSampling hair;
    hair.vertexLimit = kHairVertexLimit;
    const CurveSample open = Sample("Open", hair);
    ASSERT_EQ(open.strands.size(), 1u);
    EXPECT_EQ(open.strands[0].vertexCount, 65535);
    // The segment is shortened and reported once, not once per point left out.
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Curve: 'Open' Segment 0 exceeds 65535 vertices. Limiting."), 1u);
    // The sampled points resample the whole segment: the last one is its last point.
    EXPECT_FLOAT_EQ(open.points[65534].position[1], 69999.0f);

    const CurveSample closed = Sample("Closed", hair);
    ASSERT_EQ(closed.strands.size(), 1u);
    // A closed segment has a limit one lower: 65534 vertices, to which a closing vertex would add
    // up to 65535. The shortened strand is marked open all the same.
    EXPECT_EQ(closed.strands[0].vertexCount, 65534);
    EXPECT_EQ(closed.strands[0].closed, 0);
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Segment 0 exceeds 65534 vertices"), 1u);
    // Without a limit (strand meshes) the segment stays whole.
    EXPECT_EQ(Sample("Open").strands[0].vertexCount, 70000);
}

TEST_F(SceneCurves, SegmentsGiveStrandsOfTheirPoints)
{
    // Ten source points in segments of 3, 1, 4 and 2. The lone point (9, 9, 9) must be skipped in
    // the point table too, or the segments after it would read from the wrong place.
    LoadText(Spline("S", R"([{"count": 3}, {"count": 1}, {"count": 4, "closed": true}, {"count": 2}])",
                    "[[0, 0, 0], [1, 0, 0], [3, 0, 0], [9, 9, 9], [0, 0, 5], [2, 0, 5], [2, 2, 5], [0, 2, 5], "
                    "[7, 0, 0], [7, 1, 0]]"));
    CurveSampling settings;
    // A width, so the radius expected below is half of it.
    settings.width = 4.0;
    const CurveSample s = Sample("S", settings);
    // The one-vertex segment gives no strand and takes no points.
    ASSERT_EQ(s.strands.size(), 3u);
    // The closed segment of 4 points gives 5, as its first point is repeated at the end.
    ASSERT_EQ(s.points.size(), 3u + 5u + 2u);
    EXPECT_EQ(s.strands[0].vertexCount, 3);
    EXPECT_EQ(s.strands[1].vertexCount, 5);
    EXPECT_EQ(s.strands[1].closed, 1);
    EXPECT_EQ(s.strands[2].vertexCount, 2);
    const float expected[][3] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {0, 0, 5}, {2, 0, 5},
                                 {2, 2, 5}, {0, 2, 5}, {0, 0, 5}, {7, 0, 0}, {7, 1, 0}};
    for (size_t i = 0; i < s.points.size(); ++i) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(s.points[i].position[k], expected[i][k], 1e-5f) << i;
        EXPECT_FLOAT_EQ(s.points[i].radius, 2.0f) << i;
        // Without strand data from the particle plug-in the colour is opaque white.
        EXPECT_EQ(s.points[i].colour[0], 255) << i;
        EXPECT_EQ(s.points[i].colour[3], 255) << i;
        const float* a = s.points[i].axis;
        EXPECT_NEAR(a[0] * a[0] + a[1] * a[1] + a[2] * a[2], 1.0f, 1e-5f) << "axes are normalised, " << i;
    }
    // The closing point repeats the first point's position, radius and t with the fourth's axis.
    const StrandPoint& first = s.points[3];
    // The second strand starts at index 3, so its four own points are 3 to 6 and the closing one
    // is 7.
    const StrandPoint& fourth = s.points[6];
    const StrandPoint& closing = s.points[7];
    EXPECT_EQ(closing.t, first.t);
    EXPECT_EQ(closing.radius, first.radius);
    EXPECT_EQ(std::memcmp(closing.axis, fourth.axis, sizeof closing.axis), 0);
    // The parameter t counts vertices, not length: the points lie at x 0, 1 and 3, yet the middle
    // one has 0.5 and not 1/3.
    EXPECT_FLOAT_EQ(s.points[1].t, 0.5f);
    EXPECT_FLOAT_EQ(s.points[2].t, 1.0f);
}

TEST_F(SceneCurves, ResampleAndWidthProfile)
{
    // The first segment is 127 long, so 128 samples fall on whole heights.
    LoadText(Spline("S", R"([{"count": 2}, {"count": 5}])", "[[0, 0, 0], [0, 127, 0], [1, 0, 0], [1, 1, 0], "
                                                            "[1, 2, 0], [1, 3, 0], [1, 4, 0]]"));
    CurveSampling settings;
    settings.resample = true;
    settings.resampleCount = 128;
    // Height 1 at x 0 falling to 0 at x 1.
    CurveData profile({CurveKnot{}, CurveKnot{}});
    profile.knots[0].position = Vector(0, 1, 0);
    profile.knots[0].interpolation = CURVEINTERPOLATION_LINEAR;
    profile.knots[1].position = Vector(1, 0, 0);
    profile.knots[1].interpolation = CURVEINTERPOLATION_LINEAR;
    settings.profile = &profile;
    const CurveSample s = Sample("S", settings);
    ASSERT_EQ(s.strands.size(), 2u);
    ASSERT_EQ(s.points.size(), 256u);
    // Resampling gives 128 vertices for the segment of 2 points and for the one of 5 alike.
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(s.strands[size_t(k)].vertexCount, 128);
        for (int j = 0; j < 128; ++j)
            ASSERT_FLOAT_EQ(s.points[size_t(128 * k + j)].t, float(j) / 127.0f) << k << " " << j;
        // Compared exactly, since the strand's tip has to close fully.
        EXPECT_EQ(s.points[size_t(128 * k + 127)].radius, 0.0f) << "the profile's 0 at x 1";
        // The default width of 1 gives a radius of 0.5, multiplied by the profile's 1 at the root.
        EXPECT_FLOAT_EQ(s.points[size_t(128 * k)].radius, 0.5f);
    }
    EXPECT_FLOAT_EQ(s.points[5].position[1], 5.0f) << "the first segment runs 0 .. 127 in 127 steps";
}

TEST_F(SceneCurves, NothingToSampleIsAnEmptySuccess)
{
    // The object P is of another type than the splines. Sampling it counts as a success without
    // strands, not as an error.
    LoadText(Spline("S", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]") + R"(, {"type": 5100, "name": "P"})");
    EXPECT_TRUE(Sample("P").strands.empty());
    // A line object alone, without the spline above it.
    CurveSample out;
    // One strand is put in beforehand to show that the output is cleared even when there is
    // nothing to sample.
    out.strands.resize(1);
    EXPECT_TRUE(SampleCurve(out, Line(FindObject("S")), CurveSampling()));
    EXPECT_TRUE(out.strands.empty() && out.points.empty());
}

// Line objects as documents cannot hold them: tables that disagree and segments without points.
TEST_F(SceneCurves, TablesThatDisagreeAreReadOnlyInside)
{
    LoadText(Spline("S", R"([{"count": 2}, {"count": 3}])", "[[0, 0, 0], [0, 1, 0], [1, 0, 0], [1, 1, 0], [1, 2, 0]]"));
    HostObject* spline = FindObject("S");
    // The segment table is changed in place on the line object, because a document read from text
    // would come out consistent.
    HostTag* segments = Line(spline)->GetTag(Tsegment, 0);
    ASSERT_NE(segments, nullptr);
    auto* table = static_cast<SplineSegment*>(segments->GetDataAddressW());
    CurveSampling settings;
    settings.pathName = "S";
    CurveSample out;

    // A segment of no vertex, resampled, takes nothing of the next one's points.
    table[0].count = 0;
    settings.resample = true;
    settings.resampleCount = 4;
    ASSERT_TRUE(SampleLinePoints(out, Line(spline), spline, IdentityMatrix(), settings));
    ASSERT_EQ(out.strands.size(), 1u);
    EXPECT_EQ(out.points.size(), 4u);

    // Counts past the point table: the segments that reach past it give no strand, one warning.
    table[0].count = 2;
    // Together 2 + 40 = 42 vertices are claimed over a table of 5 points. The first segment still
    // fits and is kept.
    table[1].count = 40;
    settings.resample = false;
    ASSERT_TRUE(SampleLinePoints(out, Line(spline), spline, IdentityMatrix(), settings));
    ASSERT_EQ(out.strands.size(), 1u);
    EXPECT_EQ(out.strands[0].vertexCount, 2);
    // The check on the table has to hold on the resampling path as well, which looks up points in
    // its own way.
    settings.resample = true;
    ASSERT_TRUE(SampleLinePoints(out, Line(spline), spline, IdentityMatrix(), settings));
    EXPECT_EQ(out.strands.size(), 1u);
    // One warning for each of the two calls with the oversized count.
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Curve: 'S' Segments reach past the point table"), 2u);
}

TEST_F(SceneCurves, NonFinitePointsDropOutOfTheirStrand)
{
    LoadText(Spline("S", R"([{"count": 3}, {"count": 2}])", "[[0, 0, 0], [0, 1, 0], [0, 2, 0], [1, 0, 0], [1, 1, 0]]"));
    HostObject* spline = FindObject("S");
    // Written straight into the line object's point table, which SampleLinePoints reads below.
    auto* points = static_cast<Vector*>(Line(spline)->GetTag(Tpoint, 0)->GetDataAddressW());
    CurveSampling settings;
    settings.pathName = "S";
    // Asks for the warning that is counted at the end.
    settings.reportInvalid = true;
    CurveSample out;
    // A point of the line object that is not finite: the host's frames along its segment are not
    // either, so the whole strand goes; the next strand takes its place, the rest are defaults.
    points[1].x = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(SampleLinePoints(out, Line(spline), spline, IdentityMatrix(), settings));
    // The arrays keep the size planned for two strands and five points. The surviving strand moves
    // to the front, and the freed slot stays as a strand of 0 vertices that later code has to
    // skip.
    ASSERT_EQ(out.strands.size(), 2u);
    EXPECT_EQ(out.strands[0].vertexCount, 2);
    EXPECT_EQ(out.strands[1].vertexCount, 0);
    EXPECT_FLOAT_EQ(out.points[0].position[0], 1.0f);
    EXPECT_FLOAT_EQ(out.points[1].position[1], 1.0f);
    ASSERT_EQ(out.points.size(), 5u);
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(out.points[i].axis[1], 1.0f) << i;
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Curve: 'S' Contains some invalid points."), 1u);
}

// The particle plug-in's strand data on the line object: one run per segment, else none.
struct alignas(8) FakeSecondLibrary {
    unsigned char bytes[48] = {};
    // Static because Count and Data are plain functions without an instance to read from. The
    // values therefore outlive the object, and a test has to set the entries and the count it
    // relies on.
    static inline unsigned char entries[4][16] = {};
    static inline Int32 count = 0;
    static Int32 Count(const void*) { return count; }
    static const void* Data(const void*) { return entries; }
    FakeSecondLibrary()
    {
        const Int32 size = 40;
        // The fields are copied in as bytes, so no struct has to be laid over the array.
        std::memcpy(bytes + 4, &size, 4);
        auto countFn = &Count;
        auto dataFn = &Data;
        std::memcpy(bytes + 16, &countFn, sizeof countFn);
        std::memcpy(bytes + 40, &dataFn, sizeof dataFn);
    }
    // An entry takes 16 bytes: the segment at 0, the width at 8, then red, green and blue at 12,
    // 13 and 14. The other bytes are left alone.
    static void Entry(int i, Int32 segment, float width, uint8_t r, uint8_t g, uint8_t b)
    {
        std::memcpy(entries[i], &segment, 4);
        std::memcpy(entries[i] + 8, &width, 4);
        entries[i][12] = r, entries[i][13] = g, entries[i][14] = b;
    }
};

TEST_F(SceneCurves, StrandColourRunsColourAndWidenEachSegment)
{
    LoadText(Spline("S", R"([{"count": 3}, {"count": 2}])", "[[0, 0, 0], [0, 1, 0], [0, 2, 0], [1, 0, 0], [1, 1, 0]]"));
    HostObject* line = Line(FindObject("S"));
    // The tag type has to be known to the host before a tag of it can be added.
    kxhost::RegisterElementType(ID_PARTICLE_LINE_TAG, Tbase);
    dynamic_cast<kxhost::Object*>(line)->AddTag(ID_PARTICLE_LINE_TAG);
    FakeSecondLibrary library;
    // Only a pointer to the local table is handed over, so it must stay in scope while the curve
    // is sampled.
    host().InstallFakeLibrary(LIB_PARTICLE_VERSION, 1, library.bytes, 48);
    // Two entries belong to segment 0 and one to segment 1. Neighbouring entries of the same
    // segment form one run, which gives the counts 2 and 1 below.
    FakeSecondLibrary::Entry(0, 0, 1.0f, 255, 0, 0);
    FakeSecondLibrary::Entry(1, 0, 3.0f, 0, 0, 255);
    FakeSecondLibrary::Entry(2, 1, 2.0f, 0, 255, 0);
    FakeSecondLibrary::count = 3;
    std::vector<StrandColorRun> runs;
    ASSERT_TRUE(ReadStrandColorRuns(runs, line));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].count, 2);
    EXPECT_EQ(runs[1].count, 1);

    const CurveSample s = Sample("S");
    // The middle of the first strand lies halfway between its run's two entries.
    EXPECT_EQ(s.points[0].colour[0], 255);
    // Halfway between 255 and 0 is 127.5, cut down to 127.
    EXPECT_EQ(s.points[1].colour[0], 127);
    EXPECT_EQ(s.points[1].colour[2], 127);
    // The width runs from 1 to 3 along the strand and multiplies the default radius of 0.5: 2 *
    // 0.5 = 1 in the middle and 3 * 0.5 = 1.5 at the end.
    EXPECT_FLOAT_EQ(s.points[1].radius, 1.0f);
    EXPECT_FLOAT_EQ(s.points[2].radius, 1.5f);
    // The second run has a single entry, so its colour holds from the start of the strand.
    EXPECT_EQ(s.points[3].colour[1], 255);
    EXPECT_EQ(s.points[3].colour[0], 0);

    // Runs of another count than the segments': white, factor 1.
    FakeSecondLibrary::Entry(1, 1, 3.0f, 0, 0, 255);
    FakeSecondLibrary::Entry(2, 2, 2.0f, 0, 255, 0);
    const CurveSample plain = Sample("S");
    for (const StrandPoint& p : plain.points) {
        // The bitwise and gives 255 only if all three channels are 255.
        EXPECT_EQ(p.colour[0] & p.colour[1] & p.colour[2], 255);
        EXPECT_FLOAT_EQ(p.radius, 0.5f);
    }
}

TEST_F(SceneCurves, StrandRandomIsTheHostGenerator)
{
    StrandRandom random;
    // The state before any seed is given.
    EXPECT_EQ(random.State(), 100u);
    random.Seed(7);
    const double first = random.Next();
    // Each step adds 1, multiplies by 69069 and keeps the low 31 bits. For seed 7 that is 8 *
    // 69069 = 552552.
    EXPECT_EQ(random.State(), ((7u + 1u) * 69069u) & 0x7fffffffu);
    // The factor is just under 1 / 2^31, so even the largest 31-bit state gives a value below 1.
    EXPECT_DOUBLE_EQ(first, double(random.State()) * 4.656612870908988e-10);
    // The largest seed: adding 1 gives 2^31, and a multiple of 2^31 has no low 31 bits, so the
    // next state is 0. Seed and product must be unsigned for the wrap to be well defined.
    random.Seed(0x7fffffffu);
    random.Next();
    EXPECT_EQ(random.State(), uint32_t((0x80000000ull * 69069ull) & 0x7fffffffull));
}

// --- the curve geometry ---

// The packed colour words of a strand's first vertex.
std::array<uint32_t, 4> PackedColours(const SceneCurve& curve, uint32_t strand)
{
    std::array<uint32_t, 4> words{};
    const VertexAttribute& a = curve.attributes[SceneCurve::ATTR_HAIR_COLOR];
    // The attribute's offset leads to its place within the vertex; the 16 bytes there are four
    // packed words of 4 bytes.
    std::memcpy(words.data(), curve.coreHair->GetStrandVertex(strand, 0) + a.offsets[0], 16);
    return words;
}

float IdNorm(const LWMeshHair& hair, const SceneCurve& curve, uint32_t strand)
{
    float v;
    // Copied out as bytes, since the vertex data is untyped and need not be aligned for a float.
    std::memcpy(&v, hair.GetStrandVertex(strand, 0) + curve.attributes[SceneCurve::ATTR_ID_NORM].offsets[0], 4);
    return v;
}

TEST_F(SceneCurves, HairStrandsCarryPositionsIdsAndFourColours)
{
    LoadText(Spline("H", R"([{"count": 3}, {"count": 2}])", "[[0, 0, 0], [0, 1, 0], [0, 2, 0], [1, 0, 0], [1, 1, 0]]",
                    R"("9000": 1, "9001": 2.0)"));
    TrackedObject& tracked = Track("H");
    SceneCurve& curve = Curve(tracked);
    // Initialize alone creates and names the core object; the strands come with the first Update.
    ASSERT_NE(curve.coreHair, nullptr);
    EXPECT_EQ(curve.coreObject, curve.coreHair);
    EXPECT_EQ(std::string(curve.coreHair->GetName()), "doc:H");
    ASSERT_TRUE(curve.Update(users, ctx));
    EXPECT_TRUE(curve.flags & GEOMETRY_HAS_PRIMITIVES);
    ASSERT_EQ(curve.coreHair->GetNumStrands(), 2u);

    // Colours of known bytes: point i has red i * 10.
    CurveSample sample;
    sample.points.resize(5);
    // Only red differs from point to point, which is enough to tell which point each packed word
    // was taken from.
    for (int i = 0; i < 5; ++i)
        sample.points[size_t(i)].colour[0] = uint8_t(10 * i);
    // The vertex counts 3 and 2 use up the five points in order, so the second strand starts at
    // point 3.
    sample.strands = {CurveStrand{3, 0}, CurveStrand{2, 0}};
    bool any = false;
    // Set anew before each direct FillHair call of this test. The strand counts checked afterwards
    // are those of the latest fill alone, not added to the earlier ones.
    curve.coreHair->SetDeformationSampleCount(1);
    ASSERT_TRUE(curve.FillHair(sample, nullptr, false, any, ctx));
    ASSERT_TRUE(any);
    auto red = [](uint32_t word) { return word & 0xff; };
    // The four numbers name the sample points whose colours should stand in the strand's four
    // words.
    auto expectRed = [&](uint32_t strand, std::array<int, 4> points) {
        const std::array<uint32_t, 4> words = PackedColours(curve, strand);
        for (int c = 0; c < 4; ++c) {
            LWVector4 v{points[size_t(c)] * 10 / 255.0f, 1, 1, 1};
            // The expected value takes the same way as the stored one: colour conversion, square
            // root, then a byte cut off rather than rounded.
            v = SqrtRGBA(frame.colorConverter.ApplyOCIOVector4(v));
            EXPECT_EQ(red(words[size_t(c)]), uint32_t(std::clamp(v.x, 0.0f, 1.0f) * 255.0f)) << strand << " " << c;
        }
    };
    // The first strand has the points 0 to 2; a fourth is past its end, so the last one is
    // repeated.
    expectRed(0, {0, 1, 2, 2});
    // With two points, 3 and 4, the first one fills up the front, which gives 3, 3, 3, 4.
    expectRed(1, {3, 3, 3, 4});

    // A record of one vertex takes its four draws and is not handed on.
    StrandRandom random;
    // The ID values come from a generator seeded with the geometry's ID, so the test can draw the
    // same sequence. Draws 1 to 4 go to the first strand, and the fifth is the second strand's ID.
    random.Seed(curve.geometryId);
    for (int i = 0; i < 4; ++i)
        random.Next();
    const float second = float(random.Next());
    sample.strands = {CurveStrand{1, 0}, CurveStrand{2, 0}};
    curve.coreHair->SetDeformationSampleCount(1);
    ASSERT_TRUE(curve.FillHair(sample, nullptr, false, any, ctx));
    ASSERT_EQ(curve.coreHair->GetNumStrands(), 1u);
    // If the dropped strand took no draws, the second one would get the first draw, and the IDs of
    // all later strands would shift whenever a short one appears.
    EXPECT_EQ(IdNorm(*curve.coreHair, curve, 0), second);

    // A non-finite point drops its strand only.
    sample.strands = {CurveStrand{2, 0}, CurveStrand{3, 0}};
    // Point 3 belongs to the second strand, which covers points 2 to 4, so the first strand of two
    // vertices must be the one left.
    sample.points[3].position[1] = std::numeric_limits<float>::infinity();
    curve.coreHair->SetDeformationSampleCount(1);
    ASSERT_TRUE(curve.FillHair(sample, nullptr, false, any, ctx));
    ASSERT_EQ(curve.coreHair->GetNumStrands(), 1u);
    EXPECT_EQ(curve.coreHair->GetStrandVertexCount(0), 2u);
}

TEST_F(SceneCurves, RenamesAndModeSwitchesKeepOrReplaceTheCoreObject)
{
    LoadText(Spline("C", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]", R"("9000": 1, "9001": 2.0)"));
    TrackedObject& tracked = Track("C");
    SceneCurve& curve = Curve(tracked);
    ASSERT_TRUE(curve.Update(users, ctx));
    LWMeshHair* hair = curve.coreHair;
    LWMatrix4x4 moved;
    moved.m[3][0] = 5;
    // A transform set on the core object directly, so that it can be recognised on the mesh that
    // replaces the hair at the end.
    hair->SetTransform(moved, -1);
    const uint32_t id = curve.geometryId;
    const float ids = IdNorm(*hair, curve, 0);

    // Unchanged: nothing is sampled again, the strands stay.
    curve.samples[0].Clear();
    ASSERT_TRUE(curve.Update(users, ctx));
    EXPECT_TRUE(curve.samples[0].strands.empty());
    EXPECT_EQ(curve.coreHair->GetNumStrands(), 1u);
    // Built again from the same object: the same ID values.
    curve.flags |= GEOMETRY_SOURCE_CHANGED;
    ASSERT_TRUE(curve.Update(users, ctx));
    ASSERT_EQ(curve.coreHair->GetNumStrands(), 1u);
    EXPECT_EQ(IdNorm(*hair, curve, 0), ids);

    // A new name: the same object renamed, new ID values.
    tracked.uniqueName = "doc:C2";
    ASSERT_TRUE(curve.Update(users, ctx));
    EXPECT_EQ(curve.coreHair, hair);
    EXPECT_EQ(std::string(hair->GetName()), "doc:C2");
    EXPECT_NE(curve.geometryId, id);
    EXPECT_NE(IdNorm(*hair, curve, 0), ids);

    // Mode 1 to 32: a strand mesh of the same name and transforms.
    HostTag* tag = FindObject("C")->GetTag(kObjectTagType, 0);
    // Hair and strand mesh are different core types, so the mode switch replaces the object. The
    // local hair pointer must not be used after the next Update.
    tag->GetDataInstance()->SetInt32(9000, 32);
    ASSERT_TRUE(curve.Update(users, ctx));
    EXPECT_EQ(curve.coreHair, nullptr);
    ASSERT_NE(curve.coreMesh, nullptr);
    EXPECT_EQ(curve.coreObject, curve.coreMesh);
    EXPECT_EQ(std::string(curve.coreMesh->GetName()), "doc:C2");
    // The 5 set on the hair object further up has been carried over.
    EXPECT_EQ(curve.coreMesh->GetTransform(-1).m[3][0], 5.0f);
    EXPECT_GT(curve.coreMesh->GetNumPrimitives(), 0u);
}

TEST_F(SceneCurves, StrandMeshSidesAndCameraFollowTheOrientation)
{
    // One spline for each case, all with two points and thus one section, so the quad count equals
    // the number of sides. Mode 34 builds tubes and mode 32 flat strips.
    LoadText(Spline("None", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]", R"("9000": 34, "9006": 6)") + ", " +
             Spline("Sides", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]", R"("9000": 34, "9005": 1, "9006": 6)") +
             ", " + Spline("Facing", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]", R"("9000": 32, "9005": 2)") +
             ", " + Spline("Flat", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]", R"("9000": 32, "9005": 1)"));
    SceneCamera camera;
    ASSERT_TRUE(camera.Create());
    // The strips that face the camera need one in the context.
    ctx.camera = &camera;
    struct Case {
        const char* name;
        uint32_t quads;
        bool facing;
    } cases[] = {{"None", 3, false}, {"Sides", 6, false}, {"Facing", 1, true}, {"Flat", 1, false}};
    for (const Case& c : cases) {
        TrackedObject& tracked = Track(c.name);
        SceneCurve& curve = Curve(tracked);
        ASSERT_TRUE(curve.Update(users, ctx)) << c.name;
        ASSERT_NE(curve.coreMesh, nullptr) << c.name;
        // Orientation 0 passes no sides (the generator's least tube has three).
        EXPECT_EQ(curve.coreMesh->GetNumPrimitives(), c.quads) << c.name;
        EXPECT_EQ(!curve.coreMesh->GetFacingVertices(0).empty(), c.facing) << c.name;
    }
    // The curves go before the camera, which is local to this test and still set in the context.
    curves.clear();
    camera.Release();
}

// Counts a document may hold that would take all memory: the resample count and the tube sides
// are limited with a warning, and the strand mesh is built.
TEST_F(SceneCurves, HugeResampleCountsAndSidesAreLimited)
{
    // 2147483647 is the largest 32-bit signed value, so even adding 1 to it would overflow.
    LoadText(Spline("Resampled", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]",
                    R"("9000": 34, "9003": true, "9004": 2147483647)") +
             ", " +
             Spline("Tube", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]",
                    R"("9000": 34, "9005": 1, "9006": 100000000)"));
    struct Case {
        const char* name;
        uint32_t quads;
        const char* warning;
    } cases[] = {{"Resampled", 65534u * 3u, "Resampled' Resample count 2147483647 exceeds 65535 vertices. Limiting."},
                 {"Tube", 64, "Tube' 100000000 sides exceed 64. Limiting."}};
    for (const Case& c : cases) {
        TrackedObject& tracked = Track(c.name);
        SceneCurve& curve = Curve(tracked);
        ASSERT_TRUE(curve.Update(users, ctx)) << c.name;
        ASSERT_NE(curve.coreMesh, nullptr) << c.name;
        EXPECT_EQ(curve.coreMesh->GetNumPrimitives(), c.quads) << c.name;
        // At least one warning is asked for; how often it repeats is left open.
        EXPECT_GE(log.Count(LW_LOG_WARNING, c.warning), 1u) << c.name;
    }
}

TEST_F(SceneCurves, ModeZeroFailsInitialisation)
{
    LoadText(Spline("Z", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]", R"("9000": 0)"));
    TrackedObject& tracked = Track("Z");
    // Initialize has to return false here, which the second argument checks, and must leave no
    // core object behind. The curve is still destroyed by the fixture like the others.
    SceneCurve& curve = Curve(tracked, false);
    EXPECT_EQ(curve.coreObject, nullptr);
}

TEST_F(SceneCurves, VelocitySamplesMergeIntoTwoAndWarnOnOtherCounts)
{
    LoadText(Spline("V", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]"));
    TrackedObject& tracked = Track("V");
    SceneCurve& curve = Curve(tracked);
    // Stands for the start, middle and end of the motion. Position and radius equal the sample's
    // number, and the middle one has a single point where the others have two.
    curve.samples.assign(3, CurveSample());
    for (int k = 0; k < 3; ++k) {
        curve.samples[size_t(k)].points.resize(k == 1 ? 1 : 2);
        for (StrandPoint& p : curve.samples[size_t(k)].points)
            p.position[0] = float(k), p.radius = float(k);
    }
    // The three samples are merged in place: the results are written to the first two.
    curve.MergeVelocitySamples(tracked);
    ASSERT_EQ(curve.samples[0].points.size(), 2u);
    ASSERT_EQ(curve.samples[1].points.size(), 2u);
    // Point 0: the middle one moved back and forth by half the way.
    EXPECT_FLOAT_EQ(curve.samples[0].points[0].position[0], 0.0f);
    EXPECT_FLOAT_EQ(curve.samples[1].points[0].position[0], 2.0f);
    // Point 1 is missing in the middle: the start's and the end's values.
    EXPECT_FLOAT_EQ(curve.samples[0].points[1].position[0], 0.0f);
    EXPECT_FLOAT_EQ(curve.samples[1].points[1].position[0], 2.0f);
    // One warning for the object, however many points are affected.
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Curve: 'doc:V' Contains inconsistent topology."), 1u);

    StrandPoint a, b, c, first, second;
    // Colours are blended like positions: half of 0 to 200 is 100, so the middle's 100 becomes 0
    // and 200.
    a.colour[0] = 0, b.colour[0] = 100, c.colour[0] = 200;
    // The middle point keeps its default axis along y. Half the way from 1 to -1 is -1 in x, so
    // the two results are (1, 1) and (-1, 1), which normalised have 0.7071 and -0.7071 in x.
    a.axis[0] = 1, a.axis[1] = 0, c.axis[0] = -1, c.axis[1] = 0;
    BlendStrandPoints(a, b, c, first, second);
    EXPECT_EQ(first.colour[0], 0);
    EXPECT_EQ(second.colour[0], 200);
    EXPECT_NEAR(first.axis[0], 0.7071f, 1e-4f);
    EXPECT_NEAR(second.axis[0], -0.7071f, 1e-4f);
}

TEST_F(SceneCurves, DeformationEntriesWithoutTheCurvesCountSampleNothing)
{
    LoadText(Spline("D", R"([{"count": 2}])", "[[0, 0, 0], [0, 1, 0]]"));
    TrackedObject& tracked = Track("D");
    SceneCurve& curve = Curve(tracked);
    curve.deformationSteps = 4;
    curve.samples.assign(4, CurveSample());
    // The entry holds 9 where the curve has 4 steps, so it does not apply to this curve.
    const std::vector<MotionDeformEntry> entries{MotionDeformEntry{9, 0, false}};
    // Finding no matching entry counts as a success; the 0 sampled steps tell the caller that
    // nothing was read.
    EXPECT_TRUE(curve.SampleDeformation(users, entries, ctx));
    EXPECT_EQ(curve.sampledSteps, 0u);
    for (const CurveSample& s : curve.samples)
        EXPECT_TRUE(s.points.empty());
}

} // namespace
