// Tags with data: data blocks, polygon selections, vertex colour modes, phong normals, the texture
// coordinates of texture-tag projections, and their .kxd keys.
#include <gtest/gtest.h>

#include <kx/host.h>
#include <kx/render.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Attaching the host in SetUp matters beyond the first test: one test below detaches it and leaves
// it so, and the next one gets it back here.
class DataTags : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
    }
    void TearDown() override { Runtime().Reset(); }
};

// The object is sized first, because the write pointers are then filled by index up to those
// counts. A triangle is given as a polygon whose last corner repeats the third, as in {6, 7, 8,
// 8}. The mesh belongs to the document.
PolygonObject* AddMesh(Document& doc, const std::vector<Vector>& points, const std::vector<CPolygon>& polygons)
{
    auto* mesh = static_cast<PolygonObject*>(doc.AddObject(Opolygon, "Mesh"));
    mesh->ResizeObject(Int32(points.size()), Int32(polygons.size()));
    for (size_t i = 0; i < points.size(); ++i)
        mesh->GetPointW()[i] = points[i];
    for (size_t i = 0; i < polygons.size(); ++i)
        mesh->GetPolygonW()[i] = polygons[i];
    return mesh;
}

// A cube of side 2 round the origin; point i has x > 0 for bit 0, y for bit 1, z for bit 2, and
// every face is wound so that its normal points out.
PolygonObject* AddCube(Document& doc)
{
    std::vector<Vector> points;
    // Point 5 is binary 101 and becomes (1, -1, 1).
    for (int i = 0; i < 8; ++i)
        points.emplace_back(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
    // The faces come in the order -z, +z, -x, +x, -y, +y. The phong test lists its expected face
    // normals in the same order, so the two must change together.
    return AddMesh(doc, points,
                   {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}});
}

Vector Normal(const float* normals, Int32 polygon, int corner)
{
    // A polygon takes 12 floats, three for each of four corners, triangles included. Corner 1 of
    // polygon 2 starts at 12 * 2 + 3 * 1 = 27.
    const float* n = normals + 12 * polygon + 3 * corner;
    return Vector(n[0], n[1], n[2]);
}

// The tolerance allows for normals that were stored as floats and are compared with doubles.
void ExpectNear(const Vector& a, const Vector& b, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, 1e-6) << what;
    EXPECT_NEAR(a.y, b.y, 1e-6) << what;
    EXPECT_NEAR(a.z, b.z, 1e-6) << what;
}

// The u and v of a UVW tag's corners, polygon by polygon.
std::vector<std::pair<double, double>> CornerUVs(const HostTag* uvw)
{
    std::vector<std::pair<double, double>> out;
    // An element is 12 doubles: u, v and w for each of four corners. Corner 2 of element 1 has its
    // u at 12 + 6 = 18 and its v at 19. A tag without elements has a null address, which the loop
    // then never reads.
    const auto* d = static_cast<const double*>(uvw->GetDataAddressR());
    for (Int32 k = 0; k < uvw->GetDataCount(); ++k)
        for (int c = 0; c < 4; ++c)
            out.emplace_back(d[12 * k + 3 * c], d[12 * k + 3 * c + 1]);
    return out;
}

// Compares corner by corner, then checks that the third coordinate is zero throughout. The ASSERTs
// leave the function before a null tag or a list of the wrong length could be read.
void ExpectUVs(const HostTag* uvw, const std::vector<std::pair<double, double>>& expected, const std::string& what)
{
    ASSERT_NE(uvw, nullptr) << what;
    const auto got = CornerUVs(uvw);
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        // The expected values are partly written with five decimals, hence this tolerance.
        EXPECT_NEAR(got[i].first, expected[i].first, 1e-5) << what << ", corner " << i;
        EXPECT_NEAR(got[i].second, expected[i].second, 1e-5) << what << ", corner " << i;
    }
    const auto* d = static_cast<const double*>(uvw->GetDataAddressR());
    for (Int32 i = 0; i < uvw->GetDataCount() * 4; ++i)
        EXPECT_EQ(d[3 * i + 2], 0.0) << what << ": w";
}

// Owns a generated UVW tag.
struct Generated {
    // May be null, as GenerateUVW answers null where it has no coordinates to give.
    HostTag* tag;
    explicit Generated(HostTag* t) : tag(t) {}
    // A generated tag hangs on no object, so nobody else destroys it.
    ~Generated()
    {
        if (tag)
            tag->Destroy();
    }
    // Two copies would destroy the same tag twice.
    Generated(const Generated&) = delete;
    Generated& operator=(const Generated&) = delete;
};

} // namespace

// Runs the same calls on tags with and without data. The flag in each row decides what is
// expected: tags without data refuse to be resized, count 0 and have no address.
TEST_F(DataTags, TypeTestsElementSizesAndResizing)
{
    Document doc;
    Object* null = doc.AddObject(Onull, "Null");
    const struct {
        Int32 type;
        bool data;
        // Bytes per element. A UVW element is 4 corners of 3 doubles, 4 * 3 * 8 = 96; a normal
        // element is 4 corners of 3 floats, 48; a vertex colour is four floats, 16; a vertex map
        // holds one float, 4.
        Int32 size;
    } cases[] = {
        {Tuvw, true, 96},         {Tnormal, true, 48},   {Tvertexmap, true, 4},
        {Tvertexcolor, true, 16}, {Ttexture, false, 0},  {Tpolygonselection, false, 0},
        {Tphong, false, 0},       {Tpoint, true, 24},    {Tsegment, true, 8},
        {TYPE_VELOCITY_VERTEXMAP, true, 4},
    };
    for (const auto& c : cases) {
        const std::string what = "type " + std::to_string(c.type);
        Tag* tag = null->AddTag(c.type);
        ASSERT_NE(tag, nullptr) << what;
        EXPECT_TRUE(tag->IsInstanceOf(Tbaseall)) << what;
        EXPECT_TRUE(tag->IsInstanceOf(Tbase)) << what;
        EXPECT_EQ(tag->IsInstanceOf(Tvariable), c.data) << what;
        EXPECT_EQ(tag->GetDataElementSize(), c.size) << what;
        EXPECT_EQ(tag->ResizeData(3), c.data) << what;
        EXPECT_EQ(tag->GetDataCount(), c.data ? 3 : 0) << what;
        EXPECT_EQ(tag->GetDataAddressR() != nullptr, c.data) << what;
        // A negative count is refused for both sorts of tag, and the three elements made before
        // must survive it.
        EXPECT_FALSE(tag->ResizeData(-1)) << what;
        EXPECT_EQ(tag->GetDataCount(), c.data ? 3 : 0) << what;
    }
    // Objects are no tags, and the type tests make no tags of their own.
    EXPECT_FALSE(null->IsInstanceOf(Tbaseall));
    EXPECT_EQ(null->AddTag(Tvariable), nullptr);
    EXPECT_EQ(null->AddTag(Tbaseall), nullptr);
    EXPECT_EQ(Runtime().AllocElement(Tvariable), nullptr);
    EXPECT_EQ(Runtime().GetTypeName(Tvertexcolor).ToUtf8(), "Vertex Color");
    // Motion-vector maps of outside plug-ins are vertex maps to every type test.
    EXPECT_TRUE(null->AddTag(TYPE_VELOCITY_VERTEXMAP)->IsInstanceOf(Tvertexmap));
    // The relation runs one way: a plain vertex map does not pass for a velocity map.
    EXPECT_FALSE(null->AddTag(Tvertexmap)->IsInstanceOf(TYPE_VELOCITY_VERTEXMAP));
}

TEST_F(DataTags, ResizingKeepsTheElementsAndZeroesNewOnes)
{
    Document doc;
    Tag* map = doc.AddObject(Onull, "Null")->AddTag(Tvertexmap);
    ASSERT_TRUE(map->ResizeData(4));
    auto* w = static_cast<float*>(map->GetDataAddressW());
    for (int i = 0; i < 4; ++i)
        w[i] = float(i + 1);
    // Three floats leave half of the block's last double: it must not come back.
    ASSERT_TRUE(map->ResizeData(3));
    // Growing again would bring the old fourth value, 4, back at index 3 if shrinking had left it
    // in the block.
    ASSERT_TRUE(map->ResizeData(6));
    // The address is asked for again after resizing and not kept from before, since a resize may
    // move the data.
    const auto* r = static_cast<const float*>(map->GetDataAddressR());
    EXPECT_EQ(std::vector<float>(r, r + 6), (std::vector<float>{1, 2, 3, 0, 0, 0}));
    // With no elements there is no address at all, so a reader has to go by the count first.
    ASSERT_TRUE(map->ResizeData(0));
    EXPECT_EQ(map->GetDataAddressR(), nullptr);

    Tag* uvw = dynamic_cast<Object*>(doc.GetFirstObject())->AddTag(Tuvw);
    ASSERT_TRUE(uvw->ResizeData(1));
    static_cast<double*>(uvw->GetDataAddressW())[11] = 0.25;
    ASSERT_TRUE(uvw->ResizeData(2));
    const auto* d = static_cast<const double*>(uvw->GetDataAddressR());
    // Index 11 is the last double of the first element, 23 the last of the second: the old element
    // stays whole and the new one is zero to its end.
    EXPECT_EQ(d[11], 0.25);
    EXPECT_EQ(d[23], 0.0);
}

TEST_F(DataTags, ChangesShowInTheChangeCounters)
{
    // The object tracker sums kinds 0x6c of its tags; data changes are kind DIRTYFLAGS_DATA.
    constexpr UInt32 kTrackedKinds = 108;
    Document doc;
    Object* null = doc.AddObject(Onull, "Null");
    Tag* colors = null->AddTag(Tvertexcolor);
    Tag* selection = null->AddTag(Tpolygonselection);
    const SelectionRange range{1, 2};
    // The cases run in this order and build on each other: the write address exists only after the
    // ResizeData case, and "the same mode" relies on the per-point mode a new tag starts with.
    // Writing through the address cannot be noticed by the host, so whoever writes there has to
    // call SetDirty afterwards.
    const struct {
        const char* what;
        Tag* tag;
        std::function<void()> change;
        // Whether the change must move both counters, the data one and the tracked sum; otherwise
        // both must stand still.
        bool shows;
    } cases[] = {
        {"ResizeData", colors, [&] { colors->ResizeData(2); }, true},
        {"the write address alone", colors, [&] { static_cast<float*>(colors->GetDataAddressW())[0] = 1; }, false},
        {"SetDirty after writing", colors, [&] { colors->SetDirty(DIRTYFLAGS_DATA); }, true},
        {"SetPerPointColor to the same mode", colors, [&] { colors->SetPerPointColor(true); }, false},
        {"SetPerPointColor", colors, [&] { colors->SetPerPointColor(false); }, true},
        {"SetSelectionRanges", selection, [&] { selection->SetSelectionRanges(&range, 1); }, true},
        {"a refused range", selection, [&] { selection->SetSelectionRanges(nullptr, 1); }, false},
    };
    for (const auto& c : cases) {
        // Both counters are read just before the change and compared for being different, not for
        // a certain step.
        const UInt32 data = c.tag->GetDirty(DIRTYFLAGS_DATA);
        const UInt32 tracked = c.tag->GetDirty(kTrackedKinds);
        c.change();
        EXPECT_EQ(c.tag->GetDirty(DIRTYFLAGS_DATA) != data, c.shows) << c.what;
        EXPECT_EQ(c.tag->GetDirty(kTrackedKinds) != tracked, c.shows) << c.what;
    }
}

TEST_F(DataTags, VertexColourModeSizesTheElementsAndEmptiesTheData)
{
    Document doc;
    Tag* colors = doc.AddObject(Onull, "Null")->AddTag(Tvertexcolor);
    EXPECT_TRUE(colors->IsPerPointColor());
    ASSERT_TRUE(colors->ResizeData(5));
    // Setting the mode the tag already has keeps its five elements.
    EXPECT_TRUE(colors->SetPerPointColor(true));
    EXPECT_EQ(colors->GetDataCount(), 5);

    // A real change of mode drops the data, because an element changes its size: 16 bytes for one
    // colour per point, 64 for four corners of four floats. Code that switches the mode has to
    // resize the tag again afterwards.
    EXPECT_TRUE(colors->SetPerPointColor(false));
    EXPECT_FALSE(colors->IsPerPointColor());
    EXPECT_EQ(colors->GetDataCount(), 0);
    EXPECT_EQ(colors->GetDataElementSize(), 64);
    ASSERT_TRUE(colors->ResizeData(2));
    EXPECT_TRUE(colors->SetPerPointColor(true));
    EXPECT_EQ(colors->GetDataCount(), 0);
    EXPECT_EQ(colors->GetDataElementSize(), 16);

    Tag* map = dynamic_cast<Object*>(doc.GetFirstObject())->AddTag(Tvertexmap);
    // Other data tags have no such mode: setting it fails, and asking for it answers false.
    EXPECT_FALSE(map->SetPerPointColor(false));
    EXPECT_FALSE(map->IsPerPointColor());
}

TEST_F(DataTags, SelectionRangesAreSortedAndMerged)
{
    Document doc;
    Tag* selection = doc.AddObject(Onull, "Null")->AddTag(Tpolygonselection);
    const struct {
        std::vector<SelectionRange> given;
        std::vector<SelectionRange> kept;
        // Both ends of a range count, so {0, 2}, {4, 4} and {8, 9} select 3 + 1 + 2 = 6. The range
        // from 0 to 0x7fffffff holds one index more than an Int32 can count, which is why that row
        // expects 0x7fffffff.
        Int32 selected;
    } cases[] = {
        {{}, {}, 0},
        {{{5, 5}}, {{5, 5}}, 1},
        {{{8, 9}, {0, 2}, {4, 4}}, {{0, 2}, {4, 4}, {8, 9}}, 6},
        {{{0, 3}, {2, 6}, {1, 1}}, {{0, 6}}, 7},              // overlapping and inside
        {{{3, 4}, {0, 2}, {5, 5}, {7, 8}}, {{0, 5}, {7, 8}}, 8}, // touching ranges join
        {{{0, 0x7fffffff}, {10, 20}}, {{0, 0x7fffffff}}, 0x7fffffff}, // the count stops at the largest
    };
    for (const auto& c : cases) {
        // Each call replaces the selection of the row before. The first row passes count 0, for
        // which data() may be null; that is accepted and empties the selection.
        ASSERT_TRUE(selection->SetSelectionRanges(c.given.data(), Int32(c.given.size())));
        std::vector<SelectionRange> kept;
        SelectionRange r;
        // There is no count in this loop: the first index past the end makes GetSelectionRange
        // answer false and ends it.
        for (Int32 i = 0; selection->GetSelectionRange(i, r); ++i)
            kept.push_back(r);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(selection->GetSelectionRangeCount(), Int32(c.kept.size()));
        EXPECT_EQ(selection->GetSelectedCount(), c.selected);
        // Every index against the ranges, a step outside each end included.
        for (Int32 i = -1; i <= 12; ++i) {
            // The expected answer comes from a plain scan of the expected ranges, independent of
            // how the tag searches.
            bool inside = false;
            for (const SelectionRange& k : c.kept)
                inside = inside || (i >= k.first && i <= k.last);
            EXPECT_EQ(selection->IsSelected(i), inside) << "index " << i;
        }
    }
    SelectionRange none;
    EXPECT_FALSE(selection->GetSelectionRange(-1, none));

    // Refused ranges leave the selection as it was.
    const SelectionRange keep{2, 3};
    ASSERT_TRUE(selection->SetSelectionRanges(&keep, 1));
    // Reversed, negative, and a good range followed by a reversed one. The last shows that nothing
    // of a list is taken over when a later range in it is bad.
    const std::vector<std::vector<SelectionRange>> refused = {{{4, 3}}, {{-1, 2}}, {{0, 1}, {6, 5}}};
    for (const auto& bad : refused)
        EXPECT_FALSE(selection->SetSelectionRanges(bad.data(), Int32(bad.size())));
    EXPECT_FALSE(selection->SetSelectionRanges(&keep, -1));
    EXPECT_EQ(selection->GetSelectedCount(), 2);
    EXPECT_TRUE(selection->IsSelected(3));

    Tag* uvw = dynamic_cast<Object*>(doc.GetFirstObject())->AddTag(Tuvw);
    // A tag of another type takes no ranges and has nothing selected.
    EXPECT_FALSE(uvw->SetSelectionRanges(&keep, 1));
    EXPECT_FALSE(uvw->IsSelected(2));
}

TEST_F(DataTags, PhongNormalsOfACube)
{
    Document doc;
    PolygonObject* cube = AddCube(doc);
    EXPECT_EQ(cube->CreatePhongNormals(), nullptr); // no phong tag
    Tag* phong = cube->AddTag(Tphong);
    // The fallback is the opposite of the expected value, so this shows that a new tag carries the
    // setting itself.
    EXPECT_EQ(phong->GetDataInstance()->GetBool(PHONGTAG_ANGLE_LIMIT, true), false);
    EXPECT_NEAR(phong->GetDataInstance()->GetFloat(PHONGTAG_ANGLE), 80.0 * M_PI / 180.0, 1e-12);
    const Vector faces[] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};

    // 80 degrees with the limit on: no neighbour at 90 degrees counts, every corner is flat.
    phong->GetDataInstance()->SetBool(PHONGTAG_ANGLE_LIMIT, true);
    // The array belongs to the caller, who gives it back with Runtime().Free().
    float* flat = cube->CreatePhongNormals();
    ASSERT_NE(flat, nullptr);
    for (Int32 k = 0; k < 6; ++k)
        for (int c = 0; c < 4; ++c)
            ExpectNear(Normal(flat, k, c), faces[k], "flat, polygon " + std::to_string(k));
    Runtime().Free(flat);

    // Without the limit, and with a limit above 90 degrees, every corner points away from the
    // cube's centre through its point.
    for (bool limit : {false, true}) {
        phong->GetDataInstance()->SetBool(PHONGTAG_ANGLE_LIMIT, limit);
        // In the first round the limit is off and this angle has no effect; in the second, 100
        // degrees is above the 90 between neighbouring faces, so they still count.
        phong->GetDataInstance()->SetFloat(PHONGTAG_ANGLE, 100.0 * M_PI / 180.0);
        float* smooth = cube->CreatePhongNormals();
        ASSERT_NE(smooth, nullptr);
        for (Int32 k = 0; k < 6; ++k)
            for (int c = 0; c < 4; ++c) {
                const CPolygon& f = cube->GetPolygonR()[k];
                // Maps the corner number to the point it uses, in the order a, b, c, d.
                const Vector& p = cube->GetPointR()[c == 0 ? f.a : c == 1 ? f.b : c == 2 ? f.c : f.d];
                // A corner such as (1, 1, 1) has length sqrt(3). The three face normals that meet
                // there add up to the same direction, so the scaled point is the expected normal.
                const double s = 1.0 / std::sqrt(3.0);
                ExpectNear(Normal(smooth, k, c), Vector(p.x * s, p.y * s, p.z * s),
                           "smooth, limit " + std::to_string(limit) + ", polygon " + std::to_string(k));
            }
        Runtime().Free(smooth);
    }
}

TEST_F(DataTags, PhongNormalsOfAFoldAndALoneTriangle)
{
    // Two quads folded by 30 degrees along x = 0, and a triangle apart from them.
    Document doc;
    // For 30 degrees s is 0.5 and c about 0.866, so the right quad rises along (c, s) and its
    // normal is (-s, c, 0).
    const double s = std::sin(M_PI / 6), c = std::cos(M_PI / 6);
    PolygonObject* mesh = AddMesh(doc,
                                  {{-1, 0, 0}, {-1, 0, 1}, {0, 0, 1}, {0, 0, 0}, {c, s, 1}, {c, s, 0},
                                   {5, 0, 0}, {5, 1, 0}, {6, 0, 0}},
                                  {{0, 1, 2, 3}, {3, 2, 4, 5}, {6, 7, 8, 8}});
    Tag* phong = mesh->AddTag(Tphong);
    const Vector left(0, 1, 0), right(-s, c, 0), triangle(0, 0, -1);
    // The mean of the two quad normals, brought back to length 1 below: (-0.25, 0.933) becomes
    // about (-0.259, 0.966), a normal leaning 15 degrees, half the fold.
    const Vector folded = Vector((left.x + right.x) / 2, (left.y + right.y) / 2, 0);
    const double length = std::sqrt(folded.x * folded.x + folded.y * folded.y);
    const Vector shared(folded.x / length, folded.y / length, 0);
    // The fold measures 30 degrees. A limit of 40 lets the quads smooth each other, one of 20
    // keeps them apart, and with the limit off the 80 is not looked at.
    const struct {
        bool limit;
        double degrees;
        Vector leftShared, rightShared;
    } cases[] = {
        {false, 80, shared, shared},
        {true, 40, shared, shared},
        {true, 20, left, right},
    };
    for (const auto& k : cases) {
        phong->GetDataInstance()->SetBool(PHONGTAG_ANGLE_LIMIT, k.limit);
        phong->GetDataInstance()->SetFloat(PHONGTAG_ANGLE, k.degrees * M_PI / 180.0);
        float* n = mesh->CreatePhongNormals();
        ASSERT_NE(n, nullptr);
        const std::string what = "limit " + std::to_string(k.limit) + " at " + std::to_string(k.degrees);
        ExpectNear(Normal(n, 0, 0), left, what + ": the left quad's own corner");
        // Corner 2 of the left quad and corner 1 of the right one are the same point, number 2, at
        // (0, 0, 1). Below the limit each keeps its own quad's normal there.
        ExpectNear(Normal(n, 0, 2), k.leftShared, what + ": the left quad on the fold");
        ExpectNear(Normal(n, 1, 1), k.rightShared, what + ": the right quad on the fold");
        ExpectNear(Normal(n, 1, 3), right, what + ": the right quad's own corner");
        // The fourth corner repeats the third and must carry the normal as well, since the array
        // has room for four corners in each polygon.
        for (int corner = 0; corner < 4; ++corner)
            ExpectNear(Normal(n, 2, corner), triangle, what + ": the lone triangle");
        Runtime().Free(n);
    }
}

namespace {

// Two quads of the cube of side 2: the front one (facing -z) and the one to its right (+x).
PolygonObject* AddTwoQuads(Document& doc)
{
    // The quads share the edge between points 2 and 3. The second one begins with 3, 2, so in a
    // list of eight corners the entries at index 3 and 4 belong to one point, and those at 2 and 5
    // to the other.
    return AddMesh(doc, {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {1, 1, 1}, {1, -1, 1}},
                   {{0, 1, 2, 3}, {3, 2, 4, 5}});
}

} // namespace

TEST_F(DataTags, ProjectionsInTheTagsSpace)
{
    Document doc;
    PolygonObject* mesh = AddTwoQuads(doc);
    Tag* texture = mesh->AddTag(Ttexture);
    BaseContainer* data = texture->GetDataInstance();
    EXPECT_EQ(data->GetInt32(TEXTURETAG_PROJECTION, -1), TEXTUREPROJECTION_UVW);
    EXPECT_EQ(data->GetFloat(TEXTURETAG_LENGTH_U), 1.0);
    EXPECT_EQ(data->Find(TEXTURETAG_SIZE)->GetVector(), Vector(100, 100, 100));
    // With size 2 the quads, which reach from -1 to 1, span the texture exactly once. The default
    // of 100 would squeeze them into its middle.
    data->Set(TEXTURETAG_SIZE, HostVariant(Vector(2, 2, 2)));

    // u and v of the eight corners, worked out by hand: the tag's space is the object's, and each
    // corner sits at +-0.5 of the size on every axis.
    const double lo = 0.5 - std::atan(1 / std::sqrt(2.0)) / M_PI, hi = 1 - lo; // 0.30409, 0.69591
    // Flat takes u = 0.5 + x / 2 and v = 0.5 - y / 2, so (-1, -1, -1) gives (0, 1), and the side
    // quad collapses to u = 1. Cubic spreads the side quad along its own plane instead. Spatial
    // shifts the flat values by a quarter of z: the same point gets u = 0 - 0.25 and v = 1 + 0.25.
    const struct {
        Int32 projection;
        // The round projections turn angles into u: the front quad covers a quarter turn, 0.375 to
        // 0.625. Spherical v follows the height angle of a corner, atan(1 / sqrt(2)) or 35.26
        // degrees, and 35.26 / 180 = 0.19591 either side of 0.5 gives lo and hi. Shrink wrapping
        // puts +y in the middle of the texture and moves outwards towards -y: an upper corner is
        // 54.74 degrees from +y, so its radius is 54.74 / 360 = 0.15204, or 0.10751 on each axis.
        std::vector<std::pair<double, double>> uvs;
    } cases[] = {
        {TEXTUREPROJECTION_FLAT, {{0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {1, 0}, {1, 1}}},
        {TEXTUREPROJECTION_CUBIC, {{0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {TEXTUREPROJECTION_SPATIAL,
         {{-0.25, 1.25}, {-0.25, 0.25}, {0.75, 0.25}, {0.75, 1.25}, {0.75, 1.25}, {0.75, 0.25}, {1.25, -0.25}, {1.25, 0.75}}},
        {TEXTUREPROJECTION_CYLINDRICAL,
         {{0.375, 1}, {0.375, 0}, {0.625, 0}, {0.625, 1}, {0.625, 1}, {0.625, 0}, {0.875, 0}, {0.875, 1}}},
        {TEXTUREPROJECTION_SPHERICAL,
         {{0.375, hi}, {0.375, lo}, {0.625, lo}, {0.625, hi}, {0.625, hi}, {0.625, lo}, {0.875, lo}, {0.875, hi}}},
        {TEXTUREPROJECTION_SHRINKWRAP,
         {{0.25396, 0.74604}, {0.39249, 0.60751}, {0.60751, 0.60751}, {0.74604, 0.74604}, {0.74604, 0.74604},
          {0.60751, 0.60751}, {0.60751, 0.39249}, {0.74604, 0.25396}}},
    };
    for (const auto& c : cases) {
        data->SetInt32(TEXTURETAG_PROJECTION, c.projection);
        // The wrapper destroys the tag at the end of each round.
        Generated uvw(GenerateUVW(mesh, Matrix(), texture, Matrix(), nullptr));
        ExpectUVs(uvw.tag, c.uvs, "projection " + std::to_string(c.projection));
        EXPECT_EQ(uvw.tag->GetType(), Tuvw);
        EXPECT_EQ(uvw.tag->GetObject(), nullptr);
    }
}

TEST_F(DataTags, ProjectionsFollowTheObjectTheTagAndItsPlacement)
{
    Document doc;
    PolygonObject* mesh = AddTwoQuads(doc);
    // The six points stay and the second polygon goes, so four corners are expected below.
    mesh->ResizeObject(6, 1); // the front quad alone
    Tag* texture = mesh->AddTag(Ttexture);
    BaseContainer* data = texture->GetDataInstance();
    data->SetInt32(TEXTURETAG_PROJECTION, TEXTUREPROJECTION_FLAT);
    data->Set(TEXTURETAG_SIZE, HostVariant(Vector(2, 2, 2)));
    Matrix moved;
    moved.off = Vector(10, 0, 0);
    Matrix scaled; // twice as large about the world's origin
    scaled.v1 = Vector(2, 0, 0);
    scaled.v2 = Vector(0, 2, 0);
    scaled.v3 = Vector(0, 0, 2);
    const struct {
        const char* what;
        Matrix object, tagObject;
        // Position and rotation place the tag within its object, while the two matrices place the
        // objects in the world. The rotation holds heading, pitch and bank, in radians.
        Vector position, rotation;
        // With u = 0.5 + x / 2, where x is measured in the tag's space, the corner at x = -1 moves
        // as follows. Object moved by 10: x = 9, u = 5. Tag's object scaled by 2: x = -0.5, u =
        // 0.25. Tag moved by 1: x = -2, u = -0.5. If both objects move together the two matrices
        // cancel out and u stays 0.
        std::vector<std::pair<double, double>> uvs;
    } cases[] = {
        {"the tag on the moved object", moved, moved, {}, {}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {"the object moved away from the tag's object", moved, Matrix(), {}, {}, {{5, 1}, {5, 0}, {6, 0}, {6, 1}}},
        {"the tag's object scaled", Matrix(), scaled, {}, {}, {{0.25, 0.75}, {0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}}},
        {"the tag moved", Matrix(), Matrix(), {1, 0, 0}, {}, {{-0.5, 1}, {-0.5, 0}, {0.5, 0}, {0.5, 1}}},
        // Heading 90 degrees: the tag's x axis is the object's -z, its z axis the object's x.
        {"the tag turned", Matrix(), Matrix(), {}, {M_PI / 2, 0, 0}, {{1, 1}, {1, 0}, {1, 0}, {1, 1}}},
        // Bank 90 degrees: the tag's x axis is the object's y.
        {"the tag banked", Matrix(), Matrix(), {}, {0, 0, M_PI / 2}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        // Heading, then pitch, 90 degrees each: the tag's axes are the object's -z, x and -y.
        {"the tag turned and pitched", Matrix(), Matrix(), {}, {M_PI / 2, M_PI / 2, 0}, {{1, 1}, {1, 1}, {1, 0}, {1, 0}}},
    };
    for (const auto& c : cases) {
        // Position and rotation are written in every round, zeros included, so nothing of the
        // previous case is left in the tag.
        data->Set(TEXTURETAG_POSITION, HostVariant(c.position));
        data->Set(TEXTURETAG_ROTATION, HostVariant(c.rotation));
        Generated uvw(GenerateUVW(mesh, c.object, texture, c.tagObject, nullptr));
        ExpectUVs(uvw.tag, c.uvs, c.what);
    }
}

TEST_F(DataTags, ProjectionsAroundTheTagKeepPolygonsOffTheSeam)
{
    // A quad behind the centre, across the seam at +z: its corners stay within half a turn of the
    // first one instead of spanning the texture backwards.
    Document doc;
    PolygonObject* mesh = AddMesh(doc, {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}}, {{0, 1, 2, 3}});
    Tag* texture = mesh->AddTag(Ttexture);
    texture->GetDataInstance()->Set(TEXTURETAG_SIZE, HostVariant(Vector(2, 2, 2)));
    // Both projections take u from the angle about the vertical axis, so one set of expected
    // values serves them.
    for (Int32 projection : {TEXTUREPROJECTION_CYLINDRICAL, TEXTUREPROJECTION_SPHERICAL}) {
        texture->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, projection);
        Generated uvw(GenerateUVW(mesh, Matrix(), texture, Matrix(), nullptr));
        ASSERT_NE(uvw.tag, nullptr);
        const auto uvs = CornerUVs(uvw.tag);
        EXPECT_NEAR(uvs[0].first, 0.125, 1e-9) << projection;
        EXPECT_NEAR(uvs[1].first, 0.125, 1e-9) << projection;
        // Taken by itself this corner would lie at u = 0.875, three quarters of the texture away
        // from the first one at 0.125. One whole turn less gives -0.125, a distance of 0.25.
        EXPECT_NEAR(uvs[2].first, -0.125, 1e-9) << projection;
        EXPECT_NEAR(uvs[3].first, -0.125, 1e-9) << projection;
    }
}

TEST_F(DataTags, FrontalAndCameraMapProjectionsFollowTheirCamera)
{
    Document doc;
    PolygonObject* mesh = AddTwoQuads(doc);
    // Leaves the front quad alone, at z = -1 and so 9 units from a camera at z = -10.
    mesh->ResizeObject(6, 1);
    Tag* texture = mesh->AddTag(Ttexture);
    Object* camera = doc.AddObject(Ocamera, "Camera");
    View* view = doc.AddView("Perspective");
    Matrix at;
    at.off = Vector(0, 0, -10);
    // The view's own camera and the scene camera start at the same place; moving one of them later
    // shows which is in use.
    view->EditorCamera().SetMl(at);
    camera->SetMl(at);
    // Focus 36 over aperture 36: one unit across per unit of depth; 800 x 600 pixels make it 4/3
    // units down. The quad is 9 units in front of the cameras.
    const std::vector<std::pair<double, double>> centred = {
        {0.38889, 0.64815}, {0.38889, 0.35185}, {0.61111, 0.35185}, {0.61111, 0.64815}};
    // At depth 9 a point one unit off the axis lies 1 / 9 = 0.11111 from the middle in u, and 4/3
    // of that, 0.14815, in v. With the camera moved by 1 to the right the quad reaches from -2 to
    // 0, so u runs from 0.5 - 2 / 9 = 0.27778 to 0.5 while v stays.
    const std::vector<std::pair<double, double>> shifted = {
        {0.27778, 0.64815}, {0.27778, 0.35185}, {0.5, 0.35185}, {0.5, 0.64815}};
    Matrix right = at;
    right.off.x = 1;

    texture->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, TEXTUREPROJECTION_FRONTAL);
    // The temporary wrapper lives to the end of the whole statement, so the tag still exists while
    // ExpectUVs reads it.
    ExpectUVs(Generated(GenerateUVW(mesh, Matrix(), texture, Matrix(), view)).tag, centred, "frontal");
    // Frontal mapping takes its camera from the view and gives nothing without one.
    EXPECT_EQ(GenerateUVW(mesh, Matrix(), texture, Matrix(), nullptr), nullptr);
    view->EditorCamera().SetMl(right);
    ExpectUVs(Generated(GenerateUVW(mesh, Matrix(), texture, Matrix(), view)).tag, shifted, "frontal, moved");
    // The view's scene camera, when it links one, comes before its editor camera.
    view->GetDataInstance()->SetLink(VIEW_CAMERA, camera);
    // The editor camera still stands one unit to the right, so the centred values can come only
    // from the linked camera.
    ExpectUVs(Generated(GenerateUVW(mesh, Matrix(), texture, Matrix(), view)).tag, centred, "frontal, scene camera");

    texture->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, TEXTUREPROJECTION_CAMERAMAP);
    // The view passed here has a scene camera, but camera mapping does not fall back to it: the
    // tag must link its own.
    EXPECT_EQ(GenerateUVW(mesh, Matrix(), texture, Matrix(), view), nullptr); // no camera linked
    texture->GetDataInstance()->SetLink(TEXTURETAG_CAMERA, mesh);
    EXPECT_EQ(GenerateUVW(mesh, Matrix(), texture, Matrix(), view), nullptr); // not a camera
    texture->GetDataInstance()->SetLink(TEXTURETAG_CAMERA, camera);
    // Here the camera comes from the tag, so no view is needed.
    ExpectUVs(Generated(GenerateUVW(mesh, Matrix(), texture, Matrix(), nullptr)).tag, centred, "camera map");
    camera->SetMl(right);
    ExpectUVs(Generated(GenerateUVW(mesh, Matrix(), texture, Matrix(), nullptr)).tag, shifted, "camera map, moved");
}

TEST_F(DataTags, NoCoordinatesWithoutAProjection)
{
    Document doc;
    PolygonObject* mesh = AddTwoQuads(doc);
    Tag* texture = mesh->AddTag(Ttexture); // UVW mapping
    // The tag's default is to use the object's stored coordinates, so there is no projection to
    // work out.
    EXPECT_EQ(GenerateUVW(mesh, Matrix(), texture, Matrix(), nullptr), nullptr);
    texture->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, 42);
    EXPECT_EQ(GenerateUVW(mesh, Matrix(), texture, Matrix(), nullptr), nullptr);
    // From here on the tag has a projection that works on this mesh, so each refusal below comes
    // from the one argument that is wrong.
    texture->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, TEXTUREPROJECTION_FLAT);
    EXPECT_EQ(GenerateUVW(mesh, Matrix(), mesh->AddTag(Tphong), Matrix(), nullptr), nullptr);
    EXPECT_EQ(GenerateUVW(nullptr, Matrix(), texture, Matrix(), nullptr), nullptr);
    // Without a host the module gets nothing.
    kx::AttachHost(nullptr);
    // The arguments are good and would give a tag with a host attached.
    EXPECT_EQ(GenerateUVW(mesh, Matrix(), texture, Matrix(), nullptr), nullptr);
}

namespace {

// The object has four points and two polygons. The UVW tag fills both polygons with 24 numbers,
// while the normal tag covers one of them and the vertex map two points, since fewer elements than
// the object has are accepted. JSON has no number for NaN, so it is written as a string. The value
// 1e300 is beyond the range of a float, and the selection is given unsorted.
const char* kTagDataText = R"({"kxd": 1, "document": {"objects": [
  {"type": 5100, "name": "Quad",
   "points": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], "polygons": [[0, 1, 2, 3], [0, 2, 3]],
   "tags": [
     {"type": 5671, "data": [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.1,  "nan", 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0]},
     {"type": 5711, "data": [0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1]},
     {"type": 5682, "data": [0.5, 0.25]},
     {"type": 431000045, "perPoint": false, "data": [1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1]},
     {"type": 431000045, "data": [1, 0.5, 0.25, 1e300]},
     {"type": 5673, "ranges": [[3, 4], [0, 1], [2, 2], [9, 9]]}
   ]}
]}})";

} // namespace

TEST_F(DataTags, KxdTagDataRoundTrips)
{
    std::string error;
    auto doc = ReadDocumentText(kTagDataText, "tags.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    const std::string text = WriteDocumentText(*doc);
    auto back = ReadDocumentText(text, "tags.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    // Writing what was read back must give the same text, so a second round trip loses and
    // reorders nothing. The values below are taken from that copy and have passed through both
    // reader and writer.
    EXPECT_EQ(WriteDocumentText(*back), text);

    HostObject* quad = back->GetFirstObject();
    HostTag* uvw = quad->GetTag(Tuvw);
    ASSERT_EQ(uvw->GetDataCount(), 2);
    const auto* u = static_cast<const double*>(uvw->GetDataAddressR());
    EXPECT_EQ(u[4], 0.0);
    // Passing through a float would turn 0.1 into about 0.1000000015 and fail this exact
    // comparison.
    EXPECT_EQ(u[11], 0.1); // doubles stay doubles
    // NaN equals nothing, itself included, so it needs its own test.
    EXPECT_TRUE(std::isnan(u[12]));
    HostTag* normals = quad->GetTag(Tnormal);
    ASSERT_EQ(normals->GetDataCount(), 1); // shorter than the object needs, and kept so
    EXPECT_EQ(static_cast<const float*>(normals->GetDataAddressR())[11], -1.0f);
    HostTag* map = quad->GetTag(Tvertexmap);
    ASSERT_EQ(map->GetDataCount(), 2);
    EXPECT_EQ(static_cast<const float*>(map->GetDataAddressR())[1], 0.25f);
    // The second argument picks among tags of the same type in the order of the text: 0 is the
    // per-corner tag, 1 the per-point one.
    HostTag* corners = quad->GetTag(Tvertexcolor, 0);
    EXPECT_FALSE(corners->IsPerPointColor());
    ASSERT_EQ(corners->GetDataCount(), 1);
    // Four floats per corner, so index 5 is the second component of the second corner.
    EXPECT_EQ(static_cast<const float*>(corners->GetDataAddressR())[5], 1.0f);
    HostTag* points = quad->GetTag(Tvertexcolor, 1);
    EXPECT_TRUE(points->IsPerPointColor());
    ASSERT_EQ(points->GetDataCount(), 1);
    // The overflow to infinity survives being written and read again.
    EXPECT_TRUE(std::isinf(static_cast<const float*>(points->GetDataAddressR())[3]));
    HostTag* selection = quad->GetTag(Tpolygonselection);
    EXPECT_EQ(selection->GetSelectionRangeCount(), 2);
    // The merged ranges [0, 4] and [9, 9] hold 5 + 1 indices.
    EXPECT_EQ(selection->GetSelectedCount(), 6);
    EXPECT_TRUE(selection->IsSelected(9));
    // The merged ranges are what is written.
    std::string compact;
    // White space is dropped before the search, so the check does not depend on how the writer
    // lays out its lines.
    for (char ch : text)
        if (!std::isspace(static_cast<unsigned char>(ch)))
            compact += ch;
    EXPECT_NE(compact.find(R"("ranges":[[0,4],[9,9]])"), std::string::npos) << text;
}

TEST_F(DataTags, KxdWritesNoMoreElementsThanTheObjectHas)
{
    Document doc;
    PolygonObject* mesh = AddTwoQuads(doc);
    Tag* map = mesh->AddTag(Tvertexmap);
    // In memory a tag may hold more elements than its object has; the cut to six happens on
    // writing. Without it the text could not be loaded again, as the reader refuses surplus
    // elements.
    map->ResizeData(8); // the object has six points
    Tag* stray = doc.AddObject(Onull, "Null")->AddTag(Tuvw);
    // A null object has no polygons, so this element is left out and the tag comes back empty.
    stray->ResizeData(1);
    std::string error;
    auto back = ReadDocumentText(WriteDocumentText(doc), "tags.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(back->GetFirstObject()->GetTag(Tvertexmap)->GetDataCount(), 6);
    EXPECT_EQ(back->GetFirstObject()->GetNext()->GetTag(Tuvw)->GetDataCount(), 0);
}

TEST_F(DataTags, MalformedKxdTagDataIsRefusedWithItsPlace)
{
    // Leaves the tags array open for the case to fill. The object has three points and one
    // polygon, which are the limits named in the messages below.
    const std::string head = R"({"kxd": 1, "document": {"objects": [{"type": 5100, )"
                             R"("points": [[0, 0, 0], [1, 0, 0], [1, 1, 0]], "polygons": [[0, 1, 2]], "tags": [)";
    const struct {
        const char* tag;
        // Where a place in brackets is given, it must point at the tag and key at fault: in the
        // first case tags[0] is fine and the error belongs to tags[1].
        const char* expected;
    } cases[] = {
        {R"({"type": 5682, "data": [1, 2]}, {"type": 5711, "data": [0, 0, 1]})",
         "(document.objects[0].tags[1].data): expected 12 numbers per element, not 3 in all"},
        {R"({"type": 431000045, "perPoint": false, "data": [1, 1, 1, 1]})", "expected 16 numbers per element"},
        {R"({"type": 5682, "data": [1, 2, 3, 4]})", "holds 4 elements, more than the object's 3 points"},
        {R"({"type": 5671, "data": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]})",
         "holds 2 elements, more than the object's 1 polygons"},
        {R"({"type": 5682, "data": [1, "x", 3]})", "(document.objects[0].tags[0].data): expected a number"},
        {R"({"type": 5682, "data": {"0": 1}})", "expected an array of numbers"},
        {R"({"type": 5616, "data": [1]})", "only UVW, normal, vertex map and vertex colour tags hold data"},
        {R"({"type": 5673, "ranges": [[0, 1], [3, 2]]})",
         "(document.objects[0].tags[0].ranges): a range needs 0 <= first <= last"},
        {R"({"type": 5673, "ranges": [[-1, 2]]})", "a range needs 0 <= first <= last"},
        {R"({"type": 5673, "ranges": [[1]]})", "a range is [first, last]"},
        {R"({"type": 5671, "ranges": [[0, 0]]})", "only polygon selection tags (type 5673) hold ranges"},
        {R"({"type": 5682, "perPoint": true})", "only vertex colour tags (type 431000045) have \"perPoint\""},
        {R"({"type": 431000045, "perPoint": 1})", "\"perPoint\" is true or false"},
        {R"({"type": 5695})", "type 5695 is a type test, not a tag type"},
    };
    for (const auto& c : cases) {
        const std::string text = head + c.tag + "]}]}}";
        std::string error;
        EXPECT_EQ(ReadDocumentText(text, "bad.kxd", error), nullptr) << c.tag;
        EXPECT_EQ(error.rfind("bad.kxd: line 1, column ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "error: " << error << "\nwanted: " << c.expected;
    }

    // A tag off a polygon object holds no elements.
    std::string error;
    // One element is enough to be refused here, because the limit for an object without points is
    // 0.
    EXPECT_EQ(ReadDocumentText(R"({"kxd": 1, "document": {"objects": [{"type": 5140, "tags": [{"type": 5682, "data": [1]}]}]}})",
                               "bad.kxd", error),
              nullptr);
    EXPECT_NE(error.find("more than the object's 0 points"), std::string::npos) << error;
}
