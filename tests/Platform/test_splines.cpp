// Splines: the .kxd form, the line object of their polyline, point keys, deformed shapes, and the
// spline evaluator that reads the line object.
#include <gtest/gtest.h>

#include <kx/spline.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Reads splines from .kxd text and checks the line object the host makes from them, then the
// evaluator that works on that line object. Load wraps object entries into a document, the
// spline's cache is the line object, and Segments and Points copy the tables out of its tags.
// Point keys refill those tables when the document is evaluated, and a deformed shape hangs off
// the line object as its deform cache. The fixture attaches the runtime's table after resetting
// it, and resets again at the end because one test removes a library.
class Splines : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
    }
    void TearDown() override { Runtime().Reset(); }

    // Puts the entries inside the objects array of a minimal document. This form hands the error
    // back, for texts that are meant to fail.
    static std::unique_ptr<Document> Load(const std::string& objects, std::string& error)
    {
        return ReadDocumentText(R"({"kxd": 1, "document": {"objects": [)" + objects + "]}}", "splines.kxd", error);
    }
    // For texts that must load: a failure is reported with the reader's message, but the caller
    // still gets null and has to check.
    static std::unique_ptr<Document> Load(const std::string& objects)
    {
        std::string error;
        std::unique_ptr<Document> doc = Load(objects, error);
        EXPECT_TRUE(doc) << error;
        return doc;
    }
    // The segment and point tables of a line object.
    static std::vector<SplineSegment> Segments(const HostObject* line)
    {
        // A null line, a missing tag or a null table all give an empty vector, so a test fails on
        // the size instead of crashing. The result is a copy and does not follow a later refill of
        // the line object.
        const HostTag* tag = line ? line->GetTag(Tsegment, 0) : nullptr;
        const auto* data = tag ? static_cast<const SplineSegment*>(tag->GetDataAddressR()) : nullptr;
        return data ? std::vector<SplineSegment>(data, data + tag->GetDataCount()) : std::vector<SplineSegment>();
    }
    static std::vector<Vector> Points(const HostObject* line)
    {
        const HostTag* tag = line ? line->GetTag(Tpoint, 0) : nullptr;
        const auto* data = tag ? static_cast<const Vector*>(tag->GetDataAddressR()) : nullptr;
        return data ? std::vector<Vector>(data, data + tag->GetDataCount()) : std::vector<Vector>();
    }
    static void ExpectNear(const Vector& a, const Vector& b, double tolerance, const std::string& what)
    {
        EXPECT_NEAR(a.x, b.x, tolerance) << what;
        EXPECT_NEAR(a.y, b.y, tolerance) << what;
        EXPECT_NEAR(a.z, b.z, tolerance) << what;
    }
};

// The segments share one run of points: 0 to 2 form the open one, with edges of length 1 and 2,
// and 3 to 6 form a closed square with sides of 2. The offsets and frames expected of the
// evaluator follow from these lengths.
constexpr const char* kTwoSegments = R"({"type": 5101, "name": "S",
    "segments": [{"count": 3}, {"count": 4, "closed": true}],
    "points": [[0, 0, 0], [1, 0, 0], [3, 0, 0], [0, 0, 5], [2, 0, 5], [2, 2, 5], [0, 2, 5]]})";

// Linear interpolation adds no points, so the line object has the same 3 + 4 = 7 points, and its
// segment counts equal those of the text.
TEST_F(Splines, LinearSplineKeepsItsPointsInTheLineObject)
{
    std::unique_ptr<Document> doc = Load(kTwoSegments);
    ASSERT_TRUE(doc);
    HostObject* spline = doc->GetFirstObject();
    ASSERT_TRUE(spline && spline->IsInstanceOf(Ospline));
    const HostObject* line = spline->GetCache();
    ASSERT_TRUE(line && line->IsInstanceOf(Oline));
    const std::vector<SplineSegment> segments = Segments(line);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].count, 3);
    EXPECT_FALSE(segments[0].closed);
    EXPECT_EQ(segments[1].count, 4);
    EXPECT_TRUE(segments[1].closed);
    const std::vector<Vector> points = Points(line);
    ASSERT_EQ(points.size(), 7u);
    EXPECT_EQ(points[2], Vector(3, 0, 0));
    EXPECT_EQ(points[5], Vector(2, 2, 5));
    // A spline is a spline maker to the scans that classify objects.
    Int32 info = 0;
    ASSERT_TRUE(Runtime().FindRegisteredPlugin(PluginKind::Object, Ospline, info));
    EXPECT_TRUE(info & OBJECTINFO_SPLINES);
}

TEST_F(Splines, CubicSplinePassesThroughItsPointsInSubdividedSpans)
{
    std::unique_ptr<Document> doc = Load(R"({"type": 5101, "name": "S", "interpolation": "cubic", "subdivision": 4,
        "segments": [{"count": 3}, {"count": 4, "closed": true}],
        "points": [[0, 0, 0], [1, 1, 0], [2, 0, 0], [0, 0, 5], [2, 0, 5], [2, 2, 5], [0, 2, 5]]})");
    ASSERT_TRUE(doc);
    const HostObject* line = doc->GetFirstObject()->GetCache();
    const std::vector<SplineSegment> segments = Segments(line);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].count, 2 * 4 + 1) << "open: spans times the subdivision, and the end";
    EXPECT_EQ(segments[1].count, 4 * 4) << "closed: the closing span too, no end point";
    EXPECT_TRUE(segments[1].closed);
    const std::vector<Vector> points = Points(line);
    // The open segment gives 2 * 4 + 1 = 9 points and the closed one 4 * 4 = 16, together 25.
    ASSERT_EQ(points.size(), 25u);
    EXPECT_EQ(points[0], Vector(0, 0, 0));
    // With a subdivision of 4, vertex i of a segment lies 4 * i points after its start. The second
    // segment starts at 9, so its vertex 2 is at 9 + 8 = 17.
    EXPECT_EQ(points[4], Vector(1, 1, 0));
    EXPECT_EQ(points[8], Vector(2, 0, 0));
    EXPECT_EQ(points[9 + 8], Vector(2, 2, 5));
    // Between the points the span bends: the middle of the first one lies above the chord.
    EXPECT_GT(points[2].y, 0.5);
}

TEST_F(Splines, PointKeysAndDeformedShapesReachTheLineObjects)
{
    std::unique_ptr<Document> doc = Load(R"({"type": 5101, "name": "S", "segments": [{"count": 2}],
        "points": [[0, 0, 0], [0, 10, 0]],
        "pointKeys": [{"time": [0, 1], "points": [[0, 0, 0], [0, 10, 0]]},
                      {"time": [1, 1], "points": [[4, 0, 0], [4, 10, 0]]}],
        "deformCache": {"type": 5101, "segments": [{"count": 2}], "points": [[0, 0, 1], [0, 10, 1]]}})");
    ASSERT_TRUE(doc);
    HostObject* spline = doc->GetFirstObject();
    const HostObject* line = spline->GetCache();
    ASSERT_TRUE(line);
    const HostObject* deformed = line->GetDeformCache();
    ASSERT_TRUE(deformed && deformed->IsInstanceOf(Oline));
    EXPECT_EQ(Points(deformed)[1], Vector(0, 10, 1));
    EXPECT_EQ(spline->GetDeformCache(), nullptr) << "the deformed shape hangs off the line object";

    // Taken before the evaluation, so that the comparison below shows the refill marking the cache
    // as changed. Code that watches this value would otherwise keep the old shape.
    const UInt32 before = spline->GetDirty(DIRTYFLAGS_CACHE);
    // Time 1/2 is halfway between the keys at 0 and 1. The x of the second point goes from 0 to 4,
    // so 2 is expected.
    doc->SetTime(HostTime{1, 2});
    ASSERT_TRUE(doc->Evaluate(nullptr, true, true, true, 0));
    // The pointer fetched before the evaluation stays valid because the object is reused, but its
    // points have to be read again.
    EXPECT_EQ(spline->GetCache(), line) << "the line object is kept and filled again";
    EXPECT_EQ(Points(line)[1], Vector(2, 10, 0));
    EXPECT_NE(spline->GetDirty(DIRTYFLAGS_CACHE), before);

    // Saved and read back, the shape, its keys and the deformed shape stay.
    std::string text = WriteDocumentText(*doc), error;
    std::unique_ptr<Document> again = ReadDocumentText(text, "again.kxd", error);
    ASSERT_TRUE(again) << error << "\n" << text;
    // The points and their keys are members of SplineObject, so the object has to be cast before
    // they can be compared.
    auto* copy = dynamic_cast<SplineObject*>(again->GetFirstObject());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Points(), dynamic_cast<SplineObject*>(spline)->Points());
    EXPECT_EQ(copy->PointKeys().size(), 2u);
    // After reading back, the deformed shape is again reached through the line object, not through
    // the spline.
    EXPECT_EQ(Points(copy->GetCache()->GetDeformCache())[0], Vector(0, 0, 1));
    EXPECT_EQ(WriteDocumentText(*again), text);
}

TEST_F(Splines, MalformedSplinesAreRefused)
{
    // The entries break one rule at a time. The first promises 3 points and gives 1. In the last
    // two, the deformed shape has a segment count of 0 against 1, and the key has no points for a
    // spline with one.
    const struct {
        const char* entry;
        const char* message;
    } cases[] = {
        {R"({"type": 5101, "segments": [{"count": 3}], "points": [[0, 0, 0]]})", "add up to 3"},
        {R"({"type": 5101, "segments": [{"count": -1}], "points": []})", "0 or more"},
        {R"({"type": 5101, "interpolation": "bezier"})", "\"linear\" or \"cubic\""},
        {R"({"type": 5101, "subdivision": 0})", "\"subdivision\" is 1 to"},
        {R"({"type": 5140, "segments": []})", "only splines"},
        {R"({"type": 5101, "cache": {"type": 5137}})", "the host makes"},
        {R"({"type": 5101, "segments": [{"count": 1}], "points": [[0, 0, 0]],
             "deformCache": {"type": 5101, "segments": [{"count": 0}]}})", "same segments"},
        {R"({"type": 5101, "segments": [{"count": 1}], "points": [[0, 0, 0]],
             "pointKeys": [{"time": [0, 1], "points": []}]})", "as many points"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Load(c.entry, error)) << c.entry;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.entry << ": " << error;
    }
}

TEST_F(Splines, EvaluatorGivesSegmentsOffsetsAndFramesOfTheLineObject)
{
    std::unique_ptr<Document> doc = Load(kTwoSegments);
    ASSERT_TRUE(doc);
    std::unique_ptr<SplineEvaluator> e(SplineEvaluator::Alloc());
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->Init(doc->GetFirstObject(), SPLINEEVAL_RENDER_FLAGS));
    ASSERT_EQ(e->GetSegmentCount(), 2);
    EXPECT_FALSE(e->IsClosed(0));
    EXPECT_TRUE(e->IsClosed(1));
    // There are two segments, so index 2 is out of range and counts as open.
    EXPECT_FALSE(e->IsClosed(2));
    // Arc-length fractions of each vertex in its segment (the closed one's closing edge counts).
    const double offsets[] = {0, 1.0 / 3.0, 1, 0, 0.25, 0.5, 0.75};
    for (Int32 i = 0; i < 7; ++i)
        EXPECT_NEAR(e->GetVertexOffset(i), offsets[i], 1e-12) << i;
    // An index past either end gives 0, the same value as a first vertex, so the result alone does
    // not reveal a bad index.
    EXPECT_EQ(e->GetVertexOffset(7), 0.0);
    EXPECT_EQ(e->GetVertexOffset(-1), 0.0);

    // Half of a length of 3 is x = 1.5 in both modes. Here v2 is the tangent and v1 the normal,
    // which is tested for being perpendicular and of length 1 while its direction around the line
    // is left open.
    for (Int32 mode : {0, 1}) {
        const Matrix m = e->GetFrame(0, 0.5, mode);
        ExpectNear(m.off, Vector(1.5, 0, 0), 1e-12, "halfway along the open segment");
        ExpectNear(m.v2, Vector(1, 0, 0), 1e-12, "the tangent");
        EXPECT_NEAR(m.v1.x * m.v2.x + m.v1.y * m.v2.y + m.v1.z * m.v2.z, 0.0, 1e-12) << "the normal is across it";
        EXPECT_NEAR(std::sqrt(m.v1.x * m.v1.x + m.v1.y * m.v1.y + m.v1.z * m.v1.z), 1.0, 1e-12);
    }
    // The closed segment's last quarter runs back along its closing edge.
    const Matrix closing = e->GetFrame(1, 0.875, 0);
    ExpectNear(closing.off, Vector(0, 1, 5), 1e-12, "on the closing edge");
    ExpectNear(closing.v2, Vector(0, -1, 0), 1e-12, "its tangent");
    EXPECT_EQ(e->GetFrame(5, 0.5, 0), Matrix()) << "no such segment";

    // Not a spline with a line object: no evaluation.
    Object* null = doc->AddObject(Onull, "N");
    // The evaluator was in use just before. A failed Init also drops the earlier spline, so the
    // count falls from 2 to 0.
    EXPECT_FALSE(e->Init(null, SPLINEEVAL_RENDER_FLAGS));
    EXPECT_EQ(e->GetSegmentCount(), 0);
    // The right type is not enough: this spline has no cache, so there is no line object to read.
    Object plain(Ospline);
    EXPECT_FALSE(e->Init(&plain, SPLINEEVAL_RENDER_FLAGS));
}

// The tables of a line object come from the document: the evaluator reads only inside them.
TEST_F(Splines, EvaluatorReadsOnlyInsideTheLineObjectsTables)
{
    Object spline(Ospline);
    // The segments claim 2 + 5 + 3 = 10 points where there are 3. The first takes two, the second
    // is cut down to the one left, and the third gets none.
    spline.SetCache(MakeLineObject({{2, false}, {5, false}, {3, true}}, {Vector(0, 0, 0), Vector(2, 0, 0), Vector(2, 2, 0)}));
    std::unique_ptr<SplineEvaluator> e(SplineEvaluator::Alloc());
    ASSERT_TRUE(e && e->Init(&spline, SPLINEEVAL_RENDER_FLAGS));
    // A segment without points is still counted, so the indices of the others do not shift.
    EXPECT_EQ(e->GetSegmentCount(), 3);
    EXPECT_NEAR(e->GetVertexOffset(2), 0.0, 1e-12) << "the second segment keeps the one point left";
    // With a single point there is no length to travel, so the position at 0.5 is that point.
    EXPECT_EQ(e->GetFrame(1, 0.5, 0).off, Vector(2, 2, 0));
    EXPECT_EQ(e->GetFrame(2, 0.5, 0), Matrix()) << "the third has no points at all";

    // Without the library the host has nothing to evaluate with.
    Runtime().RemoveLibrary(LIBRARY_SPLINE_EVAL);
    // Alloc can return null, so its result has to be checked before Init is called.
    EXPECT_EQ(SplineEvaluator::Alloc(), nullptr);
}

} // namespace
