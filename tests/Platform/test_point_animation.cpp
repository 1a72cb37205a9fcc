// Point animation of polygon objects: keys set at evaluation, count changes, .kxd form and errors.
#include <gtest/gtest.h>

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Checks that point keys drive a polygon object's point array when its document is evaluated, and
// that the keys survive being written to text and read back. Most tests build a triangle, give it
// keys and read the result through PointsAt, which sets the time, evaluates and copies the points
// out. The remaining checks load a fixture file or feed malformed text to the reader and look for
// the place named in the error. The runtime is reset before and after each test.
class PointAnimation : public ::testing::Test {
protected:
    void SetUp() override { Runtime().Reset(); }
    void TearDown() override { Runtime().Reset(); }

    static std::string Fixture(const std::string& name) { return std::string(LW_TEST_FIXTURES_DIR) + "/" + name; }

    // Evaluates the document at t seconds (num / den) and answers the object's points.
    static std::vector<Vector> PointsAt(Document& doc, PolygonObject& poly, HostTime t)
    {
        // The time has to be set first, because the evaluation takes the points for the document's
        // current time.
        doc.SetTime(t);
        EXPECT_TRUE(doc.Evaluate(nullptr, true, true, true, 0));
        // A copy is returned because the next evaluation may rewrite the array or change its
        // length, and callers compare the results of several times.
        return std::vector<Vector>(poly.GetPointR(), poly.GetPointR() + poly.GetPointCount());
    }
    // The cast is unchecked and relies on Opolygon creating a PolygonObject. The returned
    // reference points at an object held by the document, so it must not be used after the
    // document is gone.
    static PolygonObject& Triangle(Document& doc, Object* parent = nullptr)
    {
        auto& poly = static_cast<PolygonObject&>(*doc.AddObject(Opolygon, "Tri", parent));
        poly.ResizeObject(3, 1);
        // A triangle repeats its third index as the fourth, so c equals d. The sphere test counts
        // triangles by the same rule.
        poly.GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
        return poly;
    }
};

TEST_F(PointAnimation, EvaluationInterpolatesBetweenKeysAndHoldsOutside)
{
    Document doc;
    PolygonObject& poly = Triangle(doc);
    // Every point moves by 10 in x, while z changes by 0, 4 and -8. A mix-up of points or axes
    // therefore shows up: at 1/4 second the second point must be at x = 1 + 2.5 = 3.5 and z = 1.
    ASSERT_TRUE(poly.SetPointKeys({
        {HostTime{0, 1}, {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}},
        {HostTime{1, 1}, {Vector(10, 0, 0), Vector(11, 0, 4), Vector(10, 1, -8)}},
    }));
    const struct {
        HostTime t;
        double f; // share of the way from the first key to the second
    } cases[] = {{{-3, 2}, 0}, {{0, 1}, 0}, {{1, 4}, 0.25}, {{2, 3}, 2.0 / 3.0}, {{1, 1}, 1}, {{7, 2}, 1}};
    // The times -3/2 and 7/2 lie outside the keys and must give shares 0 and 1, so the points are
    // held there and not extrapolated.
    for (const auto& c : cases) {
        const std::vector<Vector> p = PointsAt(doc, poly, c.t);
        ASSERT_EQ(p.size(), 3u);
        const std::string what = std::to_string(c.t.num) + "/" + std::to_string(c.t.den);
        EXPECT_DOUBLE_EQ(p[0].x, 10 * c.f) << what;
        EXPECT_DOUBLE_EQ(p[1].x, 1 + 10 * c.f) << what;
        EXPECT_DOUBLE_EQ(p[1].z, 4 * c.f) << what;
        EXPECT_DOUBLE_EQ(p[2].z, -8 * c.f) << what;
    }

    // Only a change of the points is a change of the object's data.
    const UInt32 before = poly.GetDirty(DIRTYFLAGS_DATA);
    // The last case of the loop was already past the last key, so time 5 yields the same points
    // and the dirty count must not move. Half a second then gives different points and must raise
    // it.
    PointsAt(doc, poly, HostTime{5, 1});
    EXPECT_EQ(poly.GetDirty(DIRTYFLAGS_DATA), before) << "held at the last key: nothing written";
    PointsAt(doc, poly, HostTime{1, 2});
    EXPECT_NE(poly.GetDirty(DIRTYFLAGS_DATA), before);

    // Objects in generated caches take their points too; a failed evaluation leaves them.
    Object* generator = doc.AddObject(Onull, "Generator");
    auto cache = std::make_unique<PolygonObject>();
    cache->ResizeObject(1, 0);
    ASSERT_TRUE(cache->SetPointKeys({{HostTime{0, 1}, {Vector(0, 0, 0)}}, {HostTime{2, 1}, {Vector(0, 8, 0)}}}));
    // The plain pointer is taken before the move, since the unique_ptr is empty afterwards and the
    // generator owns the object.
    PolygonObject* cached = cache.get();
    generator->SetCache(std::move(cache));
    // Half a second is a quarter of the way between the keys at 0 and 2, so y is 8 * 0.25 = 2.
    PointsAt(doc, poly, HostTime{1, 2});
    EXPECT_EQ(cached->GetPointR()[0], Vector(0, 2, 0));
    doc.FailNextEvaluations(1);
    // At one second a successful evaluation would give y = 4. Finding 2 afterwards shows that the
    // failed one wrote nothing.
    doc.SetTime(HostTime{1, 1});
    EXPECT_FALSE(doc.Evaluate(nullptr, true, true, true, 0));
    EXPECT_EQ(cached->GetPointR()[0], Vector(0, 2, 0));

    // 1/1 and 2/2 are the same moment written differently, so the order is judged by the value of
    // the fraction and equal times are refused.
    EXPECT_FALSE(poly.SetPointKeys({{HostTime{1, 1}, {}}, {HostTime{2, 2}, {}}})) << "keys must ascend";
    EXPECT_EQ(poly.PointKeys().size(), 2u) << "a refused set keeps the keys";
}

TEST_F(PointAnimation, AKeyOfAnotherCountChangesTheObjectsPointCountWhenReached)
{
    Document doc;
    PolygonObject& poly = Triangle(doc);
    const std::vector<Vector> three = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};
    // The z values 2 here and 6 in the later key make the blend at 3/2 seconds come out at 4, a
    // value that neither key holds.
    const std::vector<Vector> four = {Vector(0, 0, 2), Vector(1, 0, 2), Vector(0, 1, 2), Vector(5, 5, 2)};
    std::vector<Vector> fourLater = four;
    for (Vector& p : fourLater)
        p.z = 6;
    ASSERT_TRUE(poly.SetPointKeys({{HostTime{0, 1}, three}, {HostTime{1, 1}, four}, {HostTime{2, 1}, fourLater}}));

    EXPECT_EQ(PointsAt(doc, poly, HostTime{1, 2}), three) << "before the new count: the earlier key, not a blend";
    EXPECT_EQ(PointsAt(doc, poly, HostTime{1, 1}), four);
    const std::vector<Vector> between = PointsAt(doc, poly, HostTime{3, 2});
    ASSERT_EQ(between.size(), 4u);
    EXPECT_DOUBLE_EQ(between[3].z, 4.0) << "keys of one count interpolate again";
    // Going back in time must also shrink the array from four points to three, so the count
    // follows the time and not the highest key reached so far.
    EXPECT_EQ(PointsAt(doc, poly, HostTime{-1, 1}), three);
    EXPECT_EQ(poly.GetPolygonCount(), 1);
    EXPECT_EQ(poly.GetPolygonR()[0], (CPolygon{0, 1, 2, 2})) << "the polygons stay";
}

TEST_F(PointAnimation, KxdRoundTripKeepsTheKeys)
{
    Document doc;
    PolygonObject& poly = Triangle(doc);
    poly.GetPointW()[1] = Vector(1, 0, 0);
    // A negative time, fractions such as 0.1 and the tiny 1e-30 are compared for exact equality
    // below, so the text has to carry enough digits to restore each double. The keys also differ
    // in count, three points against four.
    ASSERT_TRUE(poly.SetPointKeys({
        {HostTime{-1, 60}, {Vector(0.1, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}},
        {HostTime{1, 60}, {Vector(0.3, 0, 0), Vector(1, 0, 1e-30), Vector(0, 1, 0), Vector(7, 7, 7)}},
    }));
    const std::string text = WriteDocumentText(doc);
    std::string error;
    auto back = ReadDocumentText(text, "keys.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    // Writing the document that was read must reproduce the text exactly, which also covers
    // whatever the checks below don't look at.
    EXPECT_EQ(WriteDocumentText(*back), text);
    auto* read = dynamic_cast<PolygonObject*>(back->GetFirstObject());
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->PointKeys().size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(read->PointKeys()[k].time, poly.PointKeys()[k].time);
        EXPECT_EQ(read->PointKeys()[k].points, poly.PointKeys()[k].points);
    }
    EXPECT_EQ(read->GetPointR()[1], Vector(1, 0, 0)) << "the points themselves are kept beside the keys";

    // Without keys the object is written as before.
    Document plain;
    Triangle(plain);
    EXPECT_EQ(WriteDocumentText(plain).find("pointKeys"), std::string::npos);
}

TEST_F(PointAnimation, TheSphereFixtureMovesAlongXOverTheShutter)
{
    std::string error;
    auto doc = LoadDocumentFile(Fixture("kxd/meshes/sphere.kxd"), error);
    ASSERT_NE(doc, nullptr) << error;
    PolygonObject* sphere = nullptr;
    // The loop doesn't stop at the first match, so with several polygon objects at the top level
    // the last one would be used.
    for (HostObject* o = doc->GetFirstObject(); o; o = o->GetNext())
        if (o->IsInstanceOf(Opolygon))
            sphere = dynamic_cast<PolygonObject*>(o);
    ASSERT_NE(sphere, nullptr);
    ASSERT_EQ(sphere->GetPolygonCount(), 96);
    int triangles = 0;
    // The comparison adds 1 for each triangle. With 24 of them, the other 72 of the 96 polygons
    // have four distinct corner slots.
    for (Int32 i = 0; i < 96; ++i)
        triangles += sphere->GetPolygonR()[i].c == sphere->GetPolygonR()[i].d;
    EXPECT_EQ(triangles, 24);
    ASSERT_EQ(sphere->PointKeys().size(), 2u);
    // The stored points are copied before any evaluation overwrites them, and serve as the
    // reference position for time 0.
    const std::vector<Vector> frame(sphere->GetPointR(), sphere->GetPointR() + sphere->GetPointCount());
    const struct {
        HostTime t;
        double dx;
    } cases[] = {{{-1, 60}, -5}, {{0, 1}, 0}, {{1, 60}, 5}};
    // The two keys carry the sphere from -5 to 5 in x, so time 0 lies midway and must land on the
    // stored points. Only x gets a tolerance, as y must come through unchanged.
    for (const auto& c : cases) {
        const std::vector<Vector> p = PointsAt(*doc, *sphere, c.t);
        ASSERT_EQ(p.size(), frame.size());
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_NEAR(p[i].x, frame[i].x + c.dx, 1e-9) << i;
            EXPECT_EQ(p[i].y, frame[i].y) << i;
        }
    }
    // The tags hold one entry per polygon, and their count must still match after the points were
    // rewritten.
    EXPECT_EQ(sphere->GetTag(Tuvw, 0)->GetDataCount(), 96);
    EXPECT_EQ(sphere->GetTag(Tnormal, 0)->GetDataCount(), 96);
}

TEST_F(PointAnimation, MalformedKeysNameThePlace)
{
    // The text stops right after the pointKeys name, so each case supplies just that value. The
    // triangle uses indices 0 to 2, which is why a first key with two points is refused.
    const std::string head = "{\"kxd\": 1, \"document\": {\"objects\": [{\"type\": 5100, "
                             "\"points\": [[0,0,0],[1,0,0],[0,1,0]], \"polygons\": [[0,1,2]], \"pointKeys\": ";
    const std::string tail = "}]}}";
    const std::string good = "{\"time\": [0, 1], \"points\": [[0,0,0],[1,0,0],[0,1,0]]}";
    const struct {
        std::string keys;
        const char* expected;
    } cases[] = {
        {"{}", "(document.objects[0]): expected an array of {\"time\", \"points\"} keys"},
        {"[3]", "(document.objects[0].pointKeys[0]): a point key is {\"time\""},
        {"[{\"points\": []}]", "(document.objects[0].pointKeys[0]): a point key needs \"time\" and \"points\""},
        {"[{\"time\": [0, 1], \"points\": [], \"speed\": 1}]", "unknown key \"speed\""},
        {"[{\"time\": [1, 0], \"points\": [[0,0,0],[1,0,0],[0,1,0]]}]", "denominator must be positive"},
        {"[{\"time\": 0.5, \"points\": []}]", "expected a time as [numerator, denominator]"},
        {"[" + good + ", " + good + "]", "(document.objects[0].pointKeys[1]): point keys need ascending times"},
        {"[{\"time\": [0, 1], \"points\": 4}]", "expected an array of points"},
        {"[{\"time\": [0, 1], \"points\": [[0,0,0],[1,0,0],[0,1]]}]", "a point is [x, y, z]"},
        {"[{\"time\": [0, 1], \"points\": [[0,0,0],[1,0,0],[0,\"inf\",0]]}]", "a point needs finite coordinates"},
        {"[{\"time\": [0, 1], \"points\": [[0,0,0],[1,0,0]]}]", "holds 2 points; the polygons use 3"},
    };
    for (const auto& c : cases) {
        const std::string text = head + c.keys + tail;
        std::string error;
        // The reader must return null for each case, and the expected text need only occur
        // somewhere within the message.
        EXPECT_EQ(ReadDocumentText(text, "bad.kxd", error), nullptr) << text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "error: " << error << "\nwanted: " << c.expected;
    }
    std::string error;
    // Even an empty key array is refused on an object of another type, so the mere presence of the
    // name is the error.
    EXPECT_EQ(ReadDocumentText("{\"kxd\": 1, \"document\": {\"objects\": [{\"type\": 5140, \"pointKeys\": []}]}}",
                               "bad.kxd", error),
              nullptr);
    EXPECT_NE(error.find("only polygon objects"), std::string::npos) << error;
    // Later keys may hold more points than the polygons use: a key of another count.
    EXPECT_NE(ReadDocumentText(head + "[" + good + ", {\"time\": [1, 1], \"points\": [[0,0,0],[1,0,0],[0,1,0],[2,2,2]]}]" +
                                   tail,
                               "ok.kxd", error),
              nullptr)
        << error;
}

} // namespace
