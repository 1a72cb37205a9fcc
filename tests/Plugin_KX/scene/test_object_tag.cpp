// The object tag: capture of its object's mesh, the stored form of that geometry (round trip,
// truncation, bad counts and indices), upgrades of older settings, Init's defaults as the readers
// see them, the info text, enabling, the description by the tag's object, the registration, and
// a stored reference reaching the mesh as rest positions and rest normals.
#include "test_polygon_mesh_support.h"

#include "support/PluginFixture.h"

#include "Tags/ObjectTag.h"
#include "Tags/ObjectTagReaders.h"

#include <kx/curve.h>
#include <kxhost/customdata.h>
#include <kxhost/kxd.h>
#include <lw/lwmesh.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Floats = std::vector<float>;

// The tag must be an object tag. The reference points at the tag's live data, so tests can read
// the geometry after a button press and also put geometry straight into it.
ObjectTag& TagData(const HostTag* tag)
{
    auto* data = dynamic_cast<ObjectTag*>(tag->GetNodeData());
    EXPECT_NE(data, nullptr);
    return *data;
}

// Sends the message the host sends when a description button is clicked. In these tests 10002
// captures the object's mesh and 10003 clears what was captured.
void Press(HostTag* tag, Int32 button)
{
    DescriptionCommand command{DescriptionId(button)};
    EXPECT_TRUE(tag->Message(MSG_DESCRIPTION_COMMAND, &command));
}

// Asks the tag through GetParameter rather than its container, because the text is worked out from
// the geometry at the time of the call.
std::string InfoText(const HostTag* tag)
{
    HostVariant value;
    EXPECT_TRUE(tag->GetParameter(DescriptionId(10004), value, 0));
    return value.GetString().ToUtf8();
}

// The tests reach the tag in two ways: on objects added to the fixture's document, by button
// presses and parameter reads, or through LoadTag(), which has the host read a small document with
// stored parameters and geometry.
class ObjectTagTest : public PolygonMeshFixture {
protected:
    void SetUp() override
    {
        PolygonMeshFixture::SetUp();
        // The tag type has to be registered before a test adds an object tag or loads a document
        // that contains one.
        ASSERT_TRUE(RegisterObjectTag());
        Use(&doc());
    }

    // A quad (0, 1, 2, 3) and a triangle (1, 4, 2) over five points at height z.
    kxhost::Object* QuadAndTriangle(const char* name, double z = 0.0)
    {
        kxhost::Object* object = doc().AddObject(Opolygon, name);
        HostPolygonObject* poly = object->ToPolygonObject();
        // The arrays are sized before their write pointers are fetched below.
        EXPECT_TRUE(poly->ResizeObject(5, 2));
        Vector* p = poly->GetPointW();
        p[0] = Vector(0, 0, z);
        p[1] = Vector(1, 0, z);
        p[2] = Vector(1, 1, z);
        p[3] = Vector(0, 1, z);
        p[4] = Vector(2, 0, z);
        poly->GetPolygonW()[0] = CPolygon{0, 1, 2, 3};
        // A triangle repeats its third index as the fourth. It winds the same way as the quad, and
        // all points lie in one plane, so computed normals come out as (0, 0, 1) for both
        // polygons.
        poly->GetPolygonW()[1] = CPolygon{1, 4, 2, 2};
        return object;
    }
    // A document holding one null with an object tag that stored these parameters and data.
    std::unique_ptr<kxhost::Document> LoadTag(const std::string& params, Int32 level, const std::string& stream,
                                              std::string& error)
    {
        // The level picks which upgrades run, and the stream is a comma-separated list of typed
        // values in the order the tag reads them. When the host refuses the document, the result
        // is null and the reason is in error.
        const std::string text = R"({"kxd": 1, "document": {"objects": [{"type": 5140, "name": "N", "tags": [{"type": 1036222, "params": )" +
                                 params + R"(, "data": {"level": )" + std::to_string(level) +
                                 R"(, "stream": [)" + stream + "]}}]}]}}";
        return kxhost::ReadDocumentText(text, "tag.kxd", error);
    }
    static HostTag* FirstTag(kxhost::Document& d) { return d.GetFirstObject()->GetFirstTag(); }
};

TEST_F(ObjectTagTest, CapturedGeometrySurvivesWriteReadSaveAndCopy)
{
    kxhost::Object* object = QuadAndTriangle("Mesh");
    // Tag normals for both polygons; the triangle's fourth slot holds a value that must not be kept.
    kxhost::Tag* normals = object->AddTag(Tnormal);
    // One entry per polygon, each with four normals of three floats: 2 * 4 * 3 = 24 floats to fill
    // below.
    ASSERT_TRUE(normals->ResizeData(2));
    const float tagNormals[24] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, //
                                  0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, -1};
    std::copy(std::begin(tagNormals), std::end(tagNormals), static_cast<float*>(normals->GetDataAddressW()));
    HostTag* tag = object->AddTag(ID_OBJECT_TAG);
    EXPECT_EQ(InfoText(tag), "") << "nothing captured yet";

    Press(tag, 10002);
    // A reference to the tag's own record, not a copy: it is empty once the clear button is
    // pressed further down.
    const ReferenceGeometry& captured = TagData(tag).geometry;
    ASSERT_EQ(captured.polygons.size(), 2u);
    EXPECT_EQ(captured.polygons[1], (CPolygon{1, 4, 2, 2})) << "a triangle keeps c == d";
    ASSERT_EQ(captured.points.size(), 5u);
    EXPECT_EQ(captured.points[4], Vector(2, 0, 0));
    // Four slots per polygon, triangles included, so corner c of polygon p is at 4 * p + c. The
    // triangle's third corner is 4 + 2 = 6, and slot 7 belongs to no corner.
    ASSERT_EQ(captured.cornerNormals.size(), 8u);
    EXPECT_EQ(captured.cornerNormals[3], Vector(0, 1, 0)) << "the quad's fourth corner";
    EXPECT_EQ(captured.cornerNormals[6], Vector(1, 0, 0)) << "the triangle's third corner";
    EXPECT_EQ(captured.cornerNormals[7], Vector(0, 0, 0)) << "the triangle's fourth slot stays zero";
    EXPECT_EQ(InfoText(tag), "Polygons:2 Vertices:5");

    // The stored form read back into a fresh record.
    kxhost::ValueStream stream;
    ASSERT_TRUE(WriteReferenceGeometry(stream, captured));
    ReferenceGeometry read;
    read.points.push_back(Vector(9, 9, 9)); // replaced, not appended to
    ASSERT_TRUE(ReadReferenceGeometry(stream, read));
    EXPECT_EQ(read.polygons, captured.polygons);
    EXPECT_EQ(read.points, captured.points);
    EXPECT_EQ(read.cornerNormals, captured.cornerNormals);

    // Saved and loaded at the tag's level: the geometry comes back and no upgrade runs.
    const std::string text = kxhost::WriteDocumentText(doc());
    ASSERT_FALSE(text.empty());
    std::string error;
    auto loaded = kxhost::ReadDocumentText(text, "saved.kxd", error);
    ASSERT_TRUE(loaded) << error;
    HostTag* loadedTag = loaded->GetFirstObject()->GetTag(ID_OBJECT_TAG);
    ASSERT_TRUE(loadedTag);
    EXPECT_EQ(TagData(loadedTag).geometry.cornerNormals, captured.cornerNormals);
    EXPECT_EQ(TagData(loadedTag).geometry.polygons, captured.polygons);
    // Loading from an older level sets 3005, so finding it off shows that no upgrade ran.
    EXPECT_FALSE(loadedTag->GetDataInstance()->GetBool(3005));

    // A copy of the object carries its own copy of the geometry; clearing the original leaves it.
    std::unique_ptr<HostElement> copy(object->GetClone());
    ASSERT_TRUE(copy);
    HostTag* copiedTag = copy->ToObject()->GetTag(ID_OBJECT_TAG);
    ASSERT_TRUE(copiedTag);
    Press(tag, 10003);
    EXPECT_TRUE(TagData(tag).geometry.Empty());
    EXPECT_EQ(InfoText(tag), "");
    // The comparison uses the record read from the stream, because captured refers to the original
    // tag's geometry, which has just been cleared.
    EXPECT_EQ(TagData(copiedTag).geometry.points, read.points);
    EXPECT_EQ(TagData(copiedTag).geometry.cornerNormals.size(), 8u);
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(ObjectTagTest, CaptureWithoutNormalTagOrMeshUsesComputedNormalsOrStoresNothing)
{
    // There is no normal tag here, so the normals have to come from the points. The height of 3
    // moves the plane but leaves its normal at (0, 0, 1).
    HostTag* tag = QuadAndTriangle("Mesh", 3.0)->AddTag(ID_OBJECT_TAG);
    Press(tag, 10002);
    const ReferenceGeometry& g = TagData(tag).geometry;
    ASSERT_EQ(g.cornerNormals.size(), 8u);
    EXPECT_EQ(g.cornerNormals[0], Vector(0, 0, 1));
    EXPECT_EQ(g.cornerNormals[6], Vector(0, 0, 1));
    EXPECT_EQ(g.cornerNormals[7], Vector(0, 0, 0));

    // A null has no mesh: a capture empties what was stored.
    HostTag* onNull = doc().AddObject(Onull, "Null")->AddTag(ID_OBJECT_TAG);
    // The tag gets geometry first; otherwise an empty record after the press would not show that
    // the capture removed something.
    TagData(onNull).geometry = g;
    Press(onNull, 10002);
    EXPECT_TRUE(TagData(onNull).geometry.Empty());
    EXPECT_EQ(InfoText(onNull), "");
}

TEST_F(ObjectTagTest, ATruncatedStreamFailsTheRead)
{
    ReferenceGeometry geometry;
    geometry.polygons = {CPolygon{0, 1, 2, 2}};
    geometry.points = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};
    geometry.cornerNormals.assign(4, Vector(0, 0, 1));
    kxhost::ValueStream full;
    ASSERT_TRUE(WriteReferenceGeometry(full, geometry));
    const Int64 values = Int64(full.Values().size());
    // In order: the leading number, the polygon count, four indices, the point count, three
    // points, the normal count and four normals. A vector counts as one value, which makes 15.
    ASSERT_EQ(values, 1 + 1 + 4 + 1 + 3 + 1 + 4);
    // Cuts the stream after 0 to 14 values, so each value is once the first one missing. The
    // target has to stay empty each time, with no half-read polygons or points left in it.
    for (Int64 n = 0; n < values; ++n) {
        kxhost::ValueStream stream = full;
        stream.Rewind();
        stream.RefuseAfter(n);
        ReferenceGeometry read;
        EXPECT_FALSE(ReadReferenceGeometry(stream, read)) << "ends after " << n << " values";
        EXPECT_TRUE(read.Empty()) << n;
    }
    // A count the stream does not hold fails too, without making room for it first.
    kxhost::ValueStream huge;
    huge.WriteInt32(1);
    // This count still fits in 32 bits, unlike the one in the test below that gets the geometry
    // dropped. Here the read fails because the polygons themselves are not in the stream.
    huge.WriteInt64(std::numeric_limits<Int32>::max());
    ReferenceGeometry read;
    EXPECT_FALSE(ReadReferenceGeometry(huge, read));

    // Through the host: the document does not load.
    std::string error;
    // The polygon count promises four indices and the stream ends after the first. Running out of
    // values refuses the whole document, whereas complete but wrong values, as in the next test,
    // cost just the geometry.
    EXPECT_FALSE(LoadTag("{}", 4, R"({"int32": 1}, {"int64": 1}, {"int32": 0})", error));
    EXPECT_NE(error.find("refused its stored data"), std::string::npos) << error;
}

TEST_F(ObjectTagTest, BadCountsAndIndicesDropTheGeometryButKeepTheTag)
{
    // Four normals for one triangle, with zero in the slot that has no corner. Together with three
    // points and the indices 0, 1, 2 this is the complete valid stream loaded at the end.
    const std::string normals = R"({"int64": 4}, {"vector": [0, 0, 1]}, {"vector": [0, 0, 1]}, {"vector": [0, 0, 1]}, {"vector": [0, 0, 0]})";
    const std::string points = R"({"int64": 3}, {"vector": [0, 0, 0]}, {"vector": [1, 0, 0]}, {"vector": [0, 1, 0]})";
    // Writes a polygon count of one and four indices, with c given twice to make a triangle.
    auto polygon = [](const char* a, const char* b, const char* c) {
        return std::string(R"({"int64": 1}, {"int32": )") + a + R"(}, {"int32": )" + b + R"(}, {"int32": )" + c +
               R"(}, {"int32": )" + c + "}";
    };
    // Each row spoils one thing. With three points the valid indices are 0 to 2, so 3 is one too
    // far, and a single polygon needs exactly four normals, so three are refused.
    const struct {
        const char* what;
        std::string stream;
    } cases[] = {
        {"negative polygon count", R"({"int64": -1})"},
        {"polygon count beyond 32 bits", R"({"int64": 1099511627776})"},
        {"negative point count", polygon("0", "1", "2") + R"(, {"int64": -3})"},
        {"index past the points", polygon("0", "1", "3") + ", " + points + ", " + normals},
        {"negative index", polygon("0", "-1", "2") + ", " + points + ", " + normals},
        {"three normals for a polygon", polygon("0", "1", "2") + ", " + points +
                                            R"(, {"int64": 3}, {"vector": [0, 0, 1]}, {"vector": [0, 0, 1]}, {"vector": [0, 0, 1]})"},
        {"normal count beyond the stream", polygon("0", "1", "2") + ", " + points + R"(, {"int64": 4294967296})"},
    };
    for (const auto& c : cases) {
        // The log gathers warnings over all the cases, so each case compares with the count before
        // its own load and has to add exactly one.
        const size_t before = log.Count(LW_LOG_WARNING, "Stored reference geometry dropped");
        std::string error;
        // The two parameters stand for the tag's other settings, which have to survive the loss of
        // the geometry. At level 4 no upgrade touches them.
        auto loaded = LoadTag(R"({"1000": 7, "1999": true})", 4, R"({"int32": 1}, )" + c.stream, error);
        ASSERT_TRUE(loaded) << c.what << ": " << error;
        HostTag* tag = FirstTag(*loaded);
        EXPECT_TRUE(TagData(tag).geometry.Empty()) << c.what;
        EXPECT_EQ(tag->GetDataInstance()->GetInt32(1000), 7) << c.what;
        EXPECT_TRUE(tag->GetDataInstance()->GetBool(1999)) << c.what;
        EXPECT_EQ(log.Count(LW_LOG_WARNING, "Stored reference geometry dropped"), before + 1) << c.what;
    }
    // The same layout with a good index is kept.
    std::string error;
    auto good = LoadTag("{}", 4, R"({"int32": 1}, )" + polygon("0", "1", "2") + ", " + points + ", " + normals, error);
    ASSERT_TRUE(good) << error;
    EXPECT_EQ(TagData(FirstTag(*good)).geometry.points.size(), 3u);
}

TEST_F(ObjectTagTest, OlderLevelsAreUpgraded)
{
    // What Init writes; a load lays the stored parameters over it, then upgrades.
    const BaseContainer defaults = *doc().AddObject(Onull, "Fresh")->AddTag(ID_OBJECT_TAG)->GetDataInstance();
    // A stored 3000 of 4 becomes 3 at level 0 and stays 4 from level 1 on, while 0 stays 0. Level
    // 0 also switches on 1999 and 2999. At level 1 a missing 6006 ends as 0, but a stored 2 is
    // kept. Levels 0 to 2 set 3005, and level 4 changes nothing.
    const struct {
        Int32 level;
        const char* params;
        std::vector<std::pair<Int32, HostVariant>> expected; // on top of Init's values
    } cases[] = {
        {0, R"({"3000": 4})", {{3000, Int32(3)}, {1999, true}, {2999, true}, {3005, true}}},
        {0, R"({"3000": 0})", {{3000, Int32(0)}, {1999, true}, {2999, true}, {3005, true}}},
        {1, R"({"3000": 4, "6003": "vy"})", {{3000, Int32(4)}, {6003, HostString("vy")}, {6006, Int32(0)}, {3005, true}}},
        {1, R"({"6006": 2})", {{6006, Int32(2)}, {3005, true}}},
        {2, R"({"3000": 4, "6002": "vx"})", {{3000, Int32(4)}, {6002, HostString("vx")}, {3005, true}}},
        {4, R"({"3000": 4, "6002": "vx"})", {{3000, Int32(4)}, {6002, HostString("vx")}}},
    };
    for (const auto& c : cases) {
        std::string error;
        // From level 3 on the tag also reads geometry, so these loads need a stream: the leading
        // number and three counts of zero, which is an empty record. The lower levels are loaded
        // without one.
        const std::string stream = c.level >= 3 ? R"({"int32": 1}, {"int64": 0}, {"int64": 0}, {"int64": 0})" : "";
        auto loaded = LoadTag(c.params, c.level, stream, error);
        ASSERT_TRUE(loaded) << error;
        BaseContainer expected = defaults;
        for (const auto& [id, value] : c.expected)
            expected.Set(id, value);
        const BaseContainer& got = *FirstTag(*loaded)->GetDataInstance();
        // Comparing whole containers also catches entries an upgrade should not have added. The
        // loop after it names the id that is missing or different.
        EXPECT_TRUE(got == expected) << "level " << c.level << " " << c.params;
        for (const auto& [id, value] : expected.Entries())
            EXPECT_TRUE(got.Find(id) && *got.Find(id) == value) << "level " << c.level << " " << c.params << " id " << id;
    }
}

TEST_F(ObjectTagTest, AFreshTagChangesNothingTheReadersGive)
{
    kxhost::Object* object = QuadAndTriangle("Mesh");
    // Tracked before the tag is added, so this record stands for the object without a tag. Moving
    // it below AddTag() would leave nothing to compare with.
    TrackedObject& untagged = Track("Mesh");
    HostTag* tag = object->AddTag(ID_OBJECT_TAG);
    TrackedObject& tagged = Track("Mesh");
    ASSERT_TRUE(tagged.flags & TRACKED_OBJECT_TAG);

    EXPECT_EQ(ReadTagObjectId(tagged), 0);
    EXPECT_EQ(ReadTagVisibilityFlags(tagged), DefaultVisibilityFlags());
    bool blur = false;
    uint32_t steps = 0;
    // The values passed in come back when the tag overrides nothing: 4 is returned, and blur,
    // which starts as false, becomes true.
    EXPECT_EQ(ReadTagMotionBlur(tagged, blur, steps, true, true, 4), 4u);
    EXPECT_TRUE(blur);
    HostString x, y, z;
    float scale = 0;
    int32_t mode = 0;
    EXPECT_FALSE(ReadTagVelocityBlur(tagged, x, y, z, scale, mode));
    Int32 curveMode = 0, option = 0, segments = 0, meshOption = 0, count = 0;
    float width = 0;
    bool resample = false;
    HostVariant curve;
    EXPECT_FALSE(ReadTagCurveSettings(tagged, curveMode, width, curve, option, resample, segments, meshOption, count));
    HostObject* linked = nullptr;
    const ReferenceGeometry* record = nullptr;
    EXPECT_FALSE(ReadTagLinkedObject(tagged, linked, record, &doc()));
    EXPECT_EQ(GetObjectTagMode3000(object), 0);
    EXPECT_EQ(GetObjectTagMode9000(object), 0);

    // Tessellation and matte records come out as without any tag.
    LWTessDispInfo withTag, without;
    bool uv1 = false, uv2 = false, changed1 = false, changed2 = false;
    ReadTagTessDispInfo(withTag, tagged, false, uv1, changed1, WeightedValue{});
    // The same call on the untagged object gives the reference record, so the test does not depend
    // on what the default tessellation values are.
    ReadTagTessDispInfo(without, untagged, false, uv2, changed2, WeightedValue{});
    EXPECT_TRUE(withTag == without);
    EXPECT_EQ(uv1, uv2);
    LWMatteInfo matteWithTag, matteWithout;
    ReadTagMatteInfo(matteWithTag, tagged, frame.colorConverter, changed1);
    ReadTagMatteInfo(matteWithout, untagged, frame.colorConverter, changed2);
    EXPECT_TRUE(matteWithTag == matteWithout);

    // The width profile: two flat knots at height 1 with the tangents into the curve.
    const auto* profile = static_cast<const CurveData*>(tag->GetDataInstance()->GetCustomData(9002, CUSTOMDATATYPE_CURVE));
    ASSERT_TRUE(profile);
    ASSERT_EQ(profile->GetKnotCount(), 2);
    // A plain two-knot curve supplies the x positions, so what the test fixes is the height, the
    // tangents and the interpolation, not where the host puts the knots.
    const CurveData host = CurveData::WithKnots(2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(profile->knots[size_t(k)].position, Vector(host.knots[size_t(k)].position.x, 1.0, 0.0));
        // Tests this one bit and leaves the other flags open.
        EXPECT_EQ(profile->knots[size_t(k)].flags & 0x20, 0x20);
        EXPECT_EQ(profile->knots[size_t(k)].interpolation, 0);
    }
    EXPECT_EQ(profile->knots[0].rightTangent, Vector(0.25, 0, 0));
    EXPECT_EQ(profile->knots[1].leftTangent, Vector(-0.25, 0, 0));
    // The last knot's right tangent points back as well, with the same -0.25 as its left one.
    EXPECT_EQ(profile->knots[1].rightTangent, Vector(-0.25, 0, 0));
}

TEST_F(ObjectTagTest, InfoTextNeedsPolygonsAndPoints)
{
    HostTag* tag = doc().AddObject(Onull, "Null")->AddTag(ID_OBJECT_TAG);
    // The geometry is edited in place with no capture. The text follows each change at once, since
    // it is made anew on every read.
    ReferenceGeometry& g = TagData(tag).geometry;
    g.polygons = {CPolygon{0, 1, 2, 2}};
    g.cornerNormals.assign(4, Vector());
    EXPECT_EQ(InfoText(tag), "") << "no points";
    g.points.assign(3, Vector());
    EXPECT_EQ(InfoText(tag), "Polygons:1 Vertices:3");
    g.polygons.clear();
    EXPECT_EQ(InfoText(tag), "") << "no polygons";
}

TEST_F(ObjectTagTest, EnablingFollowsTheGroupSwitches)
{
    HostTag* tag = doc().AddObject(Onull, "Null")->AddTag(ID_OBJECT_TAG);
    BaseContainer& data = *tag->GetDataInstance();
    // A copy, while data refers to the tag's live container. Assigning the copy back undoes the
    // changes of the previous row, so the rows do not influence each other.
    const BaseContainer defaults = data;
    // A parameter can depend on more than its group's switch. 2006 also needs 2001, while 2000
    // does not; 3004 is off with 3003 at 1 and on at 3; 9006 is on with 9000 at 33 and off at 31.
    // With 10000 at 2, 10001 is editable and 10004 is not.
    const struct {
        Int32 id;
        std::vector<std::pair<Int32, HostVariant>> set; // over Init's values; none removes the entry
        bool editable;
    } cases[] = {
        {1000, {}, false},
        {1000, {{1999, true}}, true},
        {2000, {{2999, true}, {2001, false}}, true},
        {2006, {{2999, true}, {2001, false}}, false},
        {2006, {{2999, true}}, true},
        {3004, {{3000, Int32(4)}, {3003, Int32(1)}}, false},
        {3004, {{3000, Int32(4)}, {3003, Int32(3)}}, true},
        {4009, {{4999, true}, {4000, true}}, false},
        {4009, {{4999, true}, {4000, true}, {4008, true}}, true},
        {5008, {{5999, true}}, false},
        {5008, {{5999, true}, {5007, HostVariant()}}, true}, // 5007 missing reads as on
        {5011, {{5999, true}, {5000, true}, {5003, false}}, false},
        {6005, {}, false},
        {6005, {{6001, true}}, true},
        {6007, {{6999, true}, {6000, Int32(3)}}, true},
        {9006, {{9000, Int32(33)}, {9005, Int32(1)}}, true},
        {9006, {{9000, Int32(31)}, {9005, Int32(1)}}, false},
        {10002, {{10000, Int32(1)}}, true},
        {10004, {{10000, Int32(2)}}, false},
        {10001, {{10000, Int32(2)}}, true},
        {7000, {}, true},
    };
    for (const auto& c : cases) {
        data = defaults;
        // The cast to void gives both arms of the conditional the same type.
        for (const auto& [id, value] : c.set)
            value.IsNone() ? void(data.Remove(id)) : data.Set(id, value);
        EXPECT_EQ(tag->GetEnabling(DescriptionId(c.id)), c.editable) << c.id;
    }
}

TEST_F(ObjectTagTest, AStoredReferenceGivesTheMeshItsRestGeometry)
{
    kxhost::Object* object = QuadAndTriangle("Mesh", 5.0);
    HostTag* tag = object->AddTag(ID_OBJECT_TAG);
    // The capture has to come before the points are turned: the record keeps the old shape, and
    // the difference between the two is what the checks look for.
    Press(tag, 10002);
    // Makes the tag use its stored record as the reference.
    tag->GetDataInstance()->SetInt32(10000, 1);
    // The mesh turns a quarter about y; the record keeps the captured shape.
    Vector* p = object->ToPolygonObject()->GetPointW();
    // Maps (x, y, z) to (z, y, -x), so point 3 goes from (0, 1, 5) to (5, 1, 0) and the normal
    // from (0, 0, 1) to (1, 0, 0). The new vector is complete before it is assigned, so the old
    // coordinates are used throughout.
    for (int i = 0; i < 5; ++i)
        p[i] = Vector(p[i].z, p[i].y, -p[i].x);

    SceneMesh& mesh = Extracted(Track("Mesh"));
    ASSERT_NE(mesh.coreMesh, nullptr);
    // The mesh points at the tag's own record and holds no copy, so the pointer is good for as
    // long as the tag keeps that geometry.
    EXPECT_EQ(mesh.restRecord, &TagData(tag).geometry);
    ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 2u);
    // The quad is a, d, c, b in the core: its second record is point 3.
    EXPECT_EQ(Read(*mesh.coreMesh, 0, 1, "<<position>>", 3), (Floats{5, 1, 0}));
    // The same corner as the position above, but with the coordinates it had at the time of the
    // capture.
    EXPECT_EQ(Read(*mesh.coreMesh, 0, 1, "<<rest>>", 3), (Floats{0, 1, 5}));
    EXPECT_EQ(Normal(*mesh.coreMesh, 0, 1, "<<rnml>>"), (Floats{0, 0, 1}));
    EXPECT_EQ(Normal(*mesh.coreMesh, 0, 1), (Floats{1, 0, 0})) << "the mesh's own normals";
    // The triangle is 1, 4, 2, so its third record in the order a, c, b is point 4, captured at
    // (2, 0, 5).
    EXPECT_EQ(Read(*mesh.coreMesh, 1, 2, "<<rest>>", 3), (Floats{2, 0, 5})) << "the triangle's a, c, b";

    // Another polygon count: the record is no rest geometry of this mesh.
    object->ToPolygonObject()->ResizeObject(5, 1);
    SceneMesh& other = Extracted(Track("Mesh"));
    ASSERT_NE(other.coreMesh, nullptr);
    // Both sides still have five points. The polygon counts, two in the record and one in the
    // mesh, are enough to reject it, and the channel is then not declared at all.
    EXPECT_EQ(FindChannel(*other.coreMesh, "<<rest>>"), nullptr);
    EXPECT_EQ(other.restRecord, nullptr);
    EXPECT_EQ(Assertions(), 0u);
}

// --- the registration and the description, with the module's own resources ---

class ObjectTagDescriptionTest : public PluginFixture {
protected:
    // The module is initialised before the tag is registered, since these tests read the
    // description from its resources. The extra object type is registered so that the last case
    // below can add an object of that type.
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
        ASSERT_TRUE(RegisterObjectTag());
        PluginRegistration volume;
        volume.kind = PluginKind::Object;
        volume.id = 1038655;
        volume.name = HostString("volume");
        ASSERT_TRUE(host().RegisterPlugin(volume));
    }
    static kxhost::Document& doc() { return host().ActiveDocument(); }
};

TEST_F(ObjectTagDescriptionTest, RegistrationAndTheDescriptionByTheTagsObject)
{
    Int32 info = 0;
    ASSERT_TRUE(host().FindRegisteredPlugin(PluginKind::Tag, ID_OBJECT_TAG, info));
    EXPECT_EQ(info, 133);
    EXPECT_EQ(host().FindRegistered(ID_OBJECT_TAG)->diskLevel, OBJECT_TAG_DISK_LEVEL);
    EXPECT_EQ(host().FindRegistered(ID_OBJECT_TAG)->description, "Tlwobject");

    // Gives a null a spline as its cache, so the type of the object alone does not tell that it
    // makes curves. The lambda captures nothing and can therefore be stored as a plain function
    // pointer in the table.
    auto splineCache = [](kxhost::Object* o) { o->SetCache(std::make_unique<kxhost::Object>(Ospline)); };
    // The first and third rows are both nulls and differ in the cache alone: with a spline there,
    // the curve parameters appear and the layout flag is cleared.
    const struct {
        const char* what;
        Int32 type;
        void (*prepare)(kxhost::Object*);
        bool particles, curves, velocityNames, velocityScale, velocityMode, layoutCleared;
    } cases[] = {
        {"null", Onull, nullptr, false, false, true, true, true, false},
        {"emitter", 5109, nullptr, true, false, false, true, true, true},
        {"spline generator", Onull, splineCache, false, true, true, true, true, true},
        {"renderer volume", 1038655, nullptr, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        kxhost::Object* object = doc().AddObject(c.type, c.what);
        ASSERT_TRUE(object) << c.what;
        if (c.prepare)
            c.prepare(object);
        // The cache is set before the tag is added and described, so the description sees the
        // finished object.
        HostTag* tag = object->AddTag(ID_OBJECT_TAG);
        ParameterDescription d;
        ASSERT_TRUE(tag->GetDescription(d));
        // A parameter that is missing from the description fails the check and counts as not
        // shown, so a hidden parameter and an absent one are told apart.
        auto shown = [&d](Int32 id) {
            const BaseContainer* s = d.FindParameter(DescriptionId(id));
            EXPECT_TRUE(s) << id;
            return s && !s->GetBool(DESC_HIDE);
        };
        EXPECT_EQ(shown(20003), c.particles) << c.what;
        EXPECT_FALSE(shown(20011)) << c.what;
        EXPECT_EQ(shown(20013), c.curves) << c.what;
        EXPECT_EQ(shown(6001), c.velocityScale) << c.what; // both follow the renderer's volumes here
        EXPECT_EQ(shown(6003), c.velocityNames) << c.what;
        EXPECT_EQ(shown(6005), c.velocityScale) << c.what;
        EXPECT_EQ(shown(6006), c.velocityMode) << c.what;
        const BaseContainer* group = d.FindParameter(DescriptionId(21000));
        ASSERT_TRUE(group);
        // A missing flag reads as true through the default, so just a flag explicitly set to false
        // counts as cleared.
        EXPECT_EQ(!group->GetBool(DESC_LAYOUTFLAG, true), c.layoutCleared) << c.what;
        // Every parameter has its group in the resource (the host puts values it does not know
        // into the root group).
        std::vector<Int32> ids{10000, 10001, 10002, 10003, 10004, 3002, 8001, 6002, 6003, 6004};
        // Adds the id of each value the tag holds after Init to the ids listed by hand. An id that
        // appears twice is simply checked twice.
        for (const auto& [id, value] : tag->GetDataInstance()->Entries())
            ids.push_back(id);
        for (Int32 id : ids) {
            DescriptionId parent;
            EXPECT_TRUE(d.GetParameterGroup(DescriptionId(id), parent) && !(parent == DescriptionId(DESCID_ROOT)))
                << id;
        }
    }
}

} // namespace
