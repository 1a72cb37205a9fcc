// The volume object: defaults and enabling, the preview of its volume file through the document
// state (one reference held), its generated box mesh, viewport drawing and size, and the volume
// channel names of a document; on small OpenVDB files the tests write.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "DocStates.h"
#include "RenderContextLock.h"
#include "VolumeObject/VolumeObject.h"
#include "base/LWFile.h"
#include "support/LWFileType.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include "VolumeFiles.h"

#include <kx/customdata.h>
#include <kx/files.h>
#include <kx/render.h>
#include <kx/scene.h>
#include <kx/tracking.h>
#include <kxhost/draw.h>
#include <kxhost/files.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kxhost;

namespace {

// Gives each test a document, the registered volume object and two small VDB files in a directory
// of its own. The helpers write settings straight into an object's container, so a change takes
// effect only with the next Refresh or Cache.
class VolumeObjectTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        // The base comes first, since host() and doc() are used below. The file data type is
        // registered before any volume object is made, because a new one already carries a value
        // of that type under VOLUME_FILE.
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        RegisterLWFileType();
        PluginRegistration volume;
        volume.kind = PluginKind::Object;
        volume.id = ID_VOLUME_OBJECT;
        volume.name = HostString("Olwvolume");
        volume.allocator = &AllocatePluginData<VolumeObject>;
        ASSERT_TRUE(host().RegisterPlugin(volume));

        // The process id and the test name keep the directories of tests that run at the same time
        // apart.
        m_dir = std::filesystem::temp_directory_path() /
                ("lwkx-volume-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        // a.vdb: "density" over index (-2..3, 0..1, 1..4) at unit voxels, so the bounds are
        // (-2.5, -0.5, 0.5)..(3.5, 1.5, 4.5); and a vector grid "vel" inside it.
        TestVolumeGrid density("density");
        // The values 0.2, 0.6 and 0.9 are chosen for the point threshold: 0.5 keeps two of them
        // and 0.1 keeps all three. The point test relies on these counts.
        density.voxels = {{{-2, 0, 1}, 0.2f}, {{3, 1, 4}, 0.9f}, {{0, 0, 2}, 0.6f}};
        TestVolumeGrid vel("vel", TestVolumeGrid::Kind::Vector);
        vel.voxels = {{{0, 0, 2}, 1.0f}};
        ASSERT_TRUE(WriteTestVolumeFile(Path("a.vdb"), {density, vel}));
        TestVolumeGrid smoke("smoke");
        // The second file needs only to load and to differ in path: it is the other end of the
        // path changes and of the rename.
        smoke.voxels = {{{10, 10, 10}, 1.0f}};
        ASSERT_TRUE(WriteTestVolumeFile(Path("b.vdb"), {smoke}));
        m_document = &doc();
    }

    void TearDown() override
    {
        // The files go last, after the base fixture is down and the document's state, which holds
        // the previews loaded from them, has been closed.
        HostDocumentFixture::TearDown();
        DocStateDocumentClosed(m_document);
        std::filesystem::remove_all(m_dir);
    }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    // Returns the object with its file and mode set but its preview not yet loaded. The check is
    // an EXPECT because ASSERT macros need a function returning void; hence the separate return of
    // null, which callers get when the host made no object.
    Object* AddVolume(const std::string& file, Int32 mode = VOLUMEPREVIEW_NONE, Object* parent = nullptr)
    {
        Object* o = doc().AddObject(ID_VOLUME_OBJECT, "Volume", parent);
        EXPECT_TRUE(o && Data(o));
        if (!o)
            return nullptr;
        SetFile(o, file);
        o->GetDataInstance()->SetInt32(VOLUME_PREVIEW_MODE, mode);
        return o;
    }
    static void SetFile(Object* o, const std::string& path)
    {
        // The whole LWFile value is replaced, so nothing of an earlier file setting stays behind.
        LWFile f;
        f.path = HostString(path.c_str());
        o->GetDataInstance()->Set(VOLUME_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, f));
    }
    // Gives null for an element whose node data is of another class, so it also serves as a type
    // check on clones.
    static VolumeObject* Data(const HostElement* e) { return dynamic_cast<VolumeObject*>(e->GetNodeData()); }
    // MSG_UPDATE makes the object compare its settings with the preview it holds and load, swap or
    // drop that preview.
    static void Refresh(Object* o) { o->Message(MSG_UPDATE); }

    // Counts the references the document state holds for one of the test's files. A document
    // without a state counts as 0, and the count is read under the state's lock.
    Int32 References(const std::string& name)
    {
        DocState* state = GetDocState(m_document, false);
        if (!state)
            return 0;
        CoreLockGuard guard(GetDocStateLock());
        return state->VolumePreviewReferences(Path(name));
    }
    // Counts the preview entries of all paths together, so an entry left behind shows up whichever
    // file it belongs to.
    size_t Entries()
    {
        DocState* state = GetDocState(m_document, false);
        if (!state)
            return 0;
        CoreLockGuard guard(GetDocStateLock());
        return state->VolumePreviewCount();
    }

    // Asks for the generated cache the way the host does, with the document in the hierarchy help.
    // The request refreshes the preview as well, so no Refresh is needed before it. The result
    // stays with the object; callers must not delete it.
    HostObject* Cache(Object* o)
    {
        HierarchyHelp help;
        help.document = m_document;
        return BuildCache(*o, help);
    }

    // Expected pens are read from the host, so the tests do not depend on particular colour
    // values.
    static Vector Colour(Int32 id) { return kx::Host()->GetApplicationColor(id); }

    std::filesystem::path m_dir;
    HostDocument* m_document = nullptr;
};

// No Refresh is made here: the defaults have to be in place from the creation of the object alone.
TEST_F(VolumeObjectTest, NewObjectHasItsDefaultsAndEnablesThePointSettingsOnlyInPointMode)
{
    Object* o = doc().AddObject(ID_VOLUME_OBJECT, "Volume");
    ASSERT_TRUE(o);
    const BaseContainer& c = *o->GetDataInstance();
    const auto* file = static_cast<const LWFile*>(c.GetCustomData(VOLUME_FILE, LWFILE_DATATYPE));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->path.IsEmpty());
    // The fallback is the opposite of the expected default, so a missing entry fails instead of
    // passing by accident. The -1 for the preview mode does the same.
    EXPECT_TRUE(c.GetBool(VOLUME_DRAW_BOX, false));
    EXPECT_EQ(c.GetInt32(VOLUME_PREVIEW_MODE, -1), VOLUMEPREVIEW_NONE);
    EXPECT_EQ(c.GetInt32(VOLUME_PREVIEW_COUNT), 10);
    EXPECT_DOUBLE_EQ(c.GetFloat(VOLUME_PREVIEW_VALUE), 0.1);
    EXPECT_DOUBLE_EQ(c.GetFloat(VOLUME_VELOCITY_SCALE), 1.0);
    for (Int32 id : {VOLUME_VELOCITY_X, VOLUME_VELOCITY_Y, VOLUME_VELOCITY_Z}) {
        // Find tells an entry that holds an empty string from one that is not there at all.
        ASSERT_TRUE(c.Find(id)) << id;
        EXPECT_TRUE(c.GetString(id).IsEmpty()) << id;
    }

    for (Int32 mode : {VOLUMEPREVIEW_NONE, VOLUMEPREVIEW_BOX, VOLUMEPREVIEW_POINTS}) {
        o->GetDataInstance()->SetInt32(VOLUME_PREVIEW_MODE, mode);
        // The count and the threshold matter for points alone, so they are enabled in one mode of
        // the three, while the box switch stays enabled in all of them.
        EXPECT_EQ(o->GetEnabling(DescriptionId(VOLUME_PREVIEW_COUNT)), mode == VOLUMEPREVIEW_POINTS) << mode;
        EXPECT_EQ(o->GetEnabling(DescriptionId(VOLUME_PREVIEW_VALUE)), mode == VOLUMEPREVIEW_POINTS) << mode;
        EXPECT_TRUE(o->GetEnabling(DescriptionId(VOLUME_DRAW_BOX))) << mode;
    }
}

// The preview mode is VOLUMEPREVIEW_NONE here, so bounds and grid names are loaded even when
// nothing is to be previewed.
TEST_F(VolumeObjectTest, PreviewGivesBoundsGridNamesAndTheirTextEachEndingInALineFeed)
{
    Object* o = AddVolume(Path("a.vdb"));
    Refresh(o);
    const VolumePreviewInfo& p = Data(o)->Preview();
    ASSERT_EQ(p.gridNames.size(), 2u);
    // A voxel reaches half a unit to each side of its index, so indices -2..3 in x give -2.5..3.5.
    // Halves are exact in binary, which allows EXPECT_EQ. The vector grid's voxel at (0, 0, 2)
    // lies inside and widens nothing.
    EXPECT_EQ(p.boundsMin[0], -2.5);
    EXPECT_EQ(p.boundsMin[1], -0.5);
    EXPECT_EQ(p.boundsMin[2], 0.5);
    EXPECT_EQ(p.boundsMax[0], 3.5);
    EXPECT_EQ(p.boundsMax[1], 1.5);
    EXPECT_EQ(p.boundsMax[2], 4.5);
    HostVariant text;
    ASSERT_TRUE(o->GetParameter(DescriptionId(VOLUME_GRID_NAMES), text, 0));
    EXPECT_EQ(text.GetString().ToUtf8(), "density\nvel\n");
    // Only the status of the load itself: cleared again after it.
    EXPECT_EQ(host().StatusText(), "");
}

// A file that cannot be read must leave the object usable: it still has a cache and still draws
// something that can be seen and picked.
TEST_F(VolumeObjectTest, MissingFileGivesZeroBoundsTheNullCacheAndTheUnitCube)
{
    Object* o = AddVolume(Path("missing.vdb"), VOLUMEPREVIEW_BOX);
    HostObject* cache = Cache(o);
    ASSERT_TRUE(cache);
    // Box mode is on, yet no mesh is made from the zero bounds; the cache is a null object and not
    // a null pointer.
    EXPECT_EQ(cache->GetType(), Onull);
    const VolumePreviewInfo& p = Data(o)->Preview();
    EXPECT_TRUE(p.gridNames.empty());
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_TRUE(p.boundsMin[axis] == 0.0 && p.boundsMax[axis] == 0.0) << axis;
    // A failed load leaves no entry in the document state, so there is nothing to release later.
    EXPECT_EQ(Entries(), 0u);

    RecordingDrawContext dc;
    View* view = doc().AddView("Perspective");
    ASSERT_EQ(DrawObject(*o, DRAWPASS_OBJECT, view, dc), DRAWRESULT_OK);
    const auto lines = dc.RecordsOf(DrawRecord::Kind::Line);
    // A box has 12 edges. With each end point at 1 or -1 on all three axes, they can only belong
    // to a cube of half size 1 about the origin.
    ASSERT_EQ(lines.size(), 12u);
    for (const DrawRecord& l : lines)
        for (const Vector& v : l.points)
            EXPECT_TRUE(std::fabs(v.x) == 1.0 && std::fabs(v.y) == 1.0 && std::fabs(v.z) == 1.0);
    // The visibility test is made once and with the same substitute cube, not with the zero
    // bounds.
    ASSERT_EQ(dc.BoxTests().size(), 1u);
    EXPECT_EQ(dc.BoxTests()[0].centre, Vector(0, 0, 0));
    EXPECT_EQ(dc.BoxTests()[0].halfSize, Vector(1, 1, 1));
}

TEST_F(VolumeObjectTest, BoxMeshIsTheCacheInModeOneAndGoesWhenTheModeTurnsZero)
{
    Object* o = AddVolume(Path("a.vdb"), VOLUMEPREVIEW_BOX);
    HostObject* cache = Cache(o);
    ASSERT_TRUE(cache);
    HostPolygonObject* mesh = cache->ToPolygonObject();
    ASSERT_TRUE(mesh);
    // The cache is the object's own mesh and not a copy, which lets the pointer comparison further
    // down show that nothing was rebuilt.
    EXPECT_EQ(mesh, Data(o)->BoxMesh());
    ASSERT_EQ(mesh->GetPointCount(), 8);
    ASSERT_EQ(mesh->GetPolygonCount(), 6);
    // The corners span the bounds as read (the mesh is not mirrored).
    Vector lo = mesh->GetPointR()[0], hi = lo;
    // Running minimum and maximum over all eight corners, so the check does not depend on the
    // order in which the mesh stores them.
    for (Int32 i = 0; i < 8; ++i) {
        const Vector& v = mesh->GetPointR()[i];
        lo = Vector(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
        hi = Vector(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
    }
    EXPECT_EQ(lo, Vector(-2.5, -0.5, 0.5));
    EXPECT_EQ(hi, Vector(3.5, 1.5, 4.5));
    // Each quadrangle is one of the six faces: its corners share one coordinate at a bound.
    std::set<std::pair<int, bool>> faces;
    // A face is recorded as its axis and whether it lies at the upper bound: a quadrangle with x =
    // 3.5 at all corners gives {0, true}. Six quadrangles giving six different pairs means that no
    // face is missing or doubled.
    for (Int32 f = 0; f < 6; ++f) {
        const CPolygon& q = mesh->GetPolygonR()[f];
        const Vector* pts = mesh->GetPointR();
        const Vector c[4] = {pts[q.a], pts[q.b], pts[q.c], pts[q.d]};
        // All six pairs of the four indices are compared, so a quadrangle that collapses to a
        // triangle or a line fails.
        EXPECT_TRUE(q.a != q.b && q.b != q.c && q.c != q.d && q.d != q.a && q.a != q.c && q.b != q.d) << f;
        for (int axis = 0; axis < 3; ++axis) {
            auto at = [&](const Vector& v) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; };
            if (at(c[0]) == at(c[1]) && at(c[1]) == at(c[2]) && at(c[2]) == at(c[3]))
                faces.insert({axis, at(c[0]) == at(hi)});
        }
    }
    EXPECT_EQ(faces.size(), 6u);
    // Nothing changed: the host keeps the cache it has.
    EXPECT_EQ(Cache(o), mesh);

    // After this change the mesh is gone, so the pointer taken above must not be followed any
    // more.
    o->SetParameter(DescriptionId(VOLUME_PREVIEW_MODE), HostVariant(Int32(VOLUMEPREVIEW_NONE)), 0);
    cache = Cache(o);
    EXPECT_EQ(Data(o)->BoxMesh(), nullptr);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->GetType(), Onull);
}

// Two objects share a.vdb, so the count shows the sum of what both hold. The second one is left
// alone throughout, which makes 1 the lowest count of a.vdb while the first moves between files.
TEST_F(VolumeObjectTest, HoldsOnePreviewReferenceAcrossPathChangesAndNoneAfterFree)
{
    Object* o = AddVolume(Path("a.vdb"));
    Object* other = AddVolume(Path("a.vdb"));
    Refresh(o);
    Refresh(other);
    EXPECT_EQ(References("a.vdb"), 2);

    struct Step {
        const char* file;
        Int32 mode;
        Int32 a, b; // references of a.vdb and b.vdb after the refresh
    };
    // Each row starts from the state the row before it left, so their order matters. The missing
    // file shows that the old reference is given back even when the new load fails: a.vdb drops to
    // 1 and b.vdb stays at 0.
    const Step steps[] = {
        {"b.vdb", VOLUMEPREVIEW_NONE, 1, 1},
        {"a.vdb", VOLUMEPREVIEW_NONE, 2, 0},
        {"a.vdb", VOLUMEPREVIEW_POINTS, 2, 0}, // other settings: reloaded, still one reference
        {"missing.vdb", VOLUMEPREVIEW_POINTS, 1, 0},
        {"b.vdb", VOLUMEPREVIEW_BOX, 1, 1},
    };
    for (const Step& s : steps) {
        // File and mode are both set before the single refresh, so the object sees them as one
        // change.
        SetFile(o, Path(s.file));
        o->GetDataInstance()->SetInt32(VOLUME_PREVIEW_MODE, s.mode);
        Refresh(o);
        EXPECT_EQ(References("a.vdb"), s.a) << s.file << " mode " << s.mode;
        EXPECT_EQ(References("b.vdb"), s.b) << s.file << " mode " << s.mode;
    }
    // The cache request refreshes too, and a refresh without a change takes nothing.
    Cache(o);
    Refresh(o);
    EXPECT_EQ(References("b.vdb"), 1);

    // Destroying both objects gives back the last references: the first held b.vdb, the second
    // a.vdb. An entry that survived this would be a leak.
    o->Destroy();
    other->Destroy();
    EXPECT_EQ(Entries(), 0u);
}

TEST_F(VolumeObjectTest, PointModeLoadsWithTheObjectsSettingsAndDrawsMirroredPoints)
{
    // A count of 1 takes in each voxel index, so the threshold alone decides: 0.5 leaves 0.6 and
    // 0.9, and 0.1 lets 0.2 in as well.
    Object* o = AddVolume(Path("a.vdb"), VOLUMEPREVIEW_POINTS);
    o->GetDataInstance()->SetInt32(VOLUME_PREVIEW_COUNT, 1);
    o->GetDataInstance()->SetFloat(VOLUME_PREVIEW_VALUE, 0.5);
    Refresh(o);
    EXPECT_EQ(Data(o)->Preview().points.size(), 2u); // the density voxels at 0.6 and 0.9
    o->GetDataInstance()->SetFloat(VOLUME_PREVIEW_VALUE, 0.1);
    Refresh(o);
    EXPECT_EQ(Data(o)->Preview().points.size(), 3u);
    // Outside point mode the settings are 10 and 0: no voxel of the file is on that stride.
    o->GetDataInstance()->SetInt32(VOLUME_PREVIEW_MODE, VOLUMEPREVIEW_BOX);
    Refresh(o);
    EXPECT_EQ(Data(o)->Preview().points.size(), 0u);
    // Back to two points for the drawing checks. The count is still 1 in the container, since
    // leaving point mode did not overwrite the object's own settings.
    o->GetDataInstance()->SetInt32(VOLUME_PREVIEW_MODE, VOLUMEPREVIEW_POINTS);
    o->GetDataInstance()->SetFloat(VOLUME_PREVIEW_VALUE, 0.5);
    Refresh(o);

    Matrix placement;
    placement.off = Vector(5, 0, 0);
    o->SetMl(placement);
    // Points are kept as read from the file and mirrored by the matrix they are drawn with, so the
    // third axis turns to -1. The box lines are drawn with the plain placement.
    Matrix mirrored = placement;
    mirrored.v3 = Vector(0, 0, -1);
    View* view = doc().AddView("Perspective");
    // An ASSERT in here leaves only the lambda, so a failure in one state does not stop the later
    // ones.
    auto draw = [&](const char* label, const Vector& linePen, const Vector& pointPen) {
        RecordingDrawContext dc;
        ASSERT_EQ(DrawObject(*o, DRAWPASS_OBJECT, view, dc), DRAWRESULT_OK) << label;
        const auto lines = dc.RecordsOf(DrawRecord::Kind::Line);
        const auto points = dc.RecordsOf(DrawRecord::Kind::Points);
        ASSERT_EQ(lines.size(), 12u) << label;
        ASSERT_EQ(points.size(), 1u) << label;
        EXPECT_EQ(lines[0].pen, linePen) << label;
        EXPECT_EQ(lines[0].matrix, placement) << label;
        EXPECT_EQ(points[0].pen, pointPen) << label;
        EXPECT_EQ(points[0].matrix, mirrored) << label;
        EXPECT_EQ(points[0].points.size(), 2u) << label;
    };
    // The three calls build on each other: the object's own colour is still set when it becomes
    // selected, so the last call shows that the selection colour wins for both lines and points.
    draw("no display colour", Colour(UICOLOR_WIRE), Colour(UICOLOR_POINTS));
    o->GetDataInstance()->SetInt32(OBJECT_COLORMODE, 1);
    o->GetDataInstance()->Set(OBJECT_COLOR, HostVariant(Vector(1, 0, 0)));
    draw("own colour", Vector(1, 0, 0), Vector(1, 0, 0));
    o->SetBits(o->GetBits() | BIT_ACTIVE);
    draw("selected", Colour(UICOLOR_SELECTED), Colour(UICOLOR_SELECTED));
}

// Each case changes one thing about an object that would otherwise be drawn, and must give a skip
// without a single line.
TEST_F(VolumeObjectTest, DrawSkipsOutsideTheObjectPassAndForHiddenOrConsumedObjects)
{
    constexpr Int32 kConsumingGenerator = 1999001;
    PluginRegistration generator;
    generator.kind = PluginKind::Object;
    generator.id = kConsumingGenerator;
    generator.name = HostString("generator");
    // These flags make the parent one that consumes its children as input, which the last case
    // needs.
    generator.info = OBJECTINFO_GENERATOR | OBJECTINFO_INPUT;
    ASSERT_TRUE(host().RegisterPlugin(generator));

    Object* o = AddVolume(Path("a.vdb"));
    Refresh(o);
    View* view = doc().AddView("Perspective");
    struct Case {
        const char* label;
        // The parameters are references so that a case can exchange the object, the view or the
        // pass for its own run, while the originals stay as they are.
        std::function<void(Object*&, View*&, Int32&, RecordingDrawContext&)> set;
    };
    const Case cases[] = {
        {"handle pass", [](Object*&, View*&, Int32& pass, RecordingDrawContext&) { pass = DRAWPASS_HANDLES; }},
        {"no view", [](Object*&, View*& v, Int32&, RecordingDrawContext&) { v = nullptr; }},
        {"view without volumes",
         [](Object*&, View*& v, Int32&, RecordingDrawContext&) { v->SetDrawFlags(VIEWDRAWFLAG_LIGHTS); }},
        {"editor mode off",
         [](Object*& obj, View*&, Int32&, RecordingDrawContext&) { obj->SetMode(OBJECT_MODE_EDITOR, MODE_OFF); }},
        {"render mode off",
         [](Object*& obj, View*&, Int32&, RecordingDrawContext&) { obj->SetMode(OBJECT_MODE_RENDER, MODE_OFF); }},
        {"neither box nor points",
         [](Object*& obj, View*&, Int32&, RecordingDrawContext&) {
             // The preview mode is VOLUMEPREVIEW_NONE, so with the box off there are no points to
             // draw in its place.
             obj->GetDataInstance()->SetBool(VOLUME_DRAW_BOX, false);
         }},
        {"box out of view", [](Object*&, View*&, Int32&, RecordingDrawContext& dc) { dc.SetBoxVisible(false); }},
        {"input of a generator",
         [&](Object*& obj, View*&, Int32&, RecordingDrawContext&) {
             // The volume has to stand below the generator, so this case makes a new one as its
             // child and leaves the shared object at the top level.
             Object* parent = doc().AddObject(kConsumingGenerator, "Generator");
             obj = AddVolume(Path("a.vdb"), VOLUMEPREVIEW_NONE, parent);
         }},
    };
    for (const Case& c : cases) {
        Object* subject = o;
        View* v = view;
        Int32 pass = DRAWPASS_OBJECT;
        // A new context for each case, so that a box set invisible in one cannot hide the object
        // in the next.
        RecordingDrawContext dc;
        c.set(subject, v, pass, dc);
        EXPECT_EQ(DrawObject(*subject, pass, v, dc), DRAWRESULT_SKIP) << c.label;
        EXPECT_EQ(dc.RecordsOf(DrawRecord::Kind::Line).size(), 0u) << c.label;
        // Back to a drawn object for the next case.
        view->SetDrawFlags(VIEWDRAWFLAG_LIGHTS | VIEWDRAWFLAG_VOLUMES);
        // The view and the shared object outlive a case, so whatever a case may have changed on
        // them is put back here.
        o->SetMode(OBJECT_MODE_EDITOR, MODE_DEFAULT);
        o->SetMode(OBJECT_MODE_RENDER, MODE_DEFAULT);
        o->GetDataInstance()->SetBool(VOLUME_DRAW_BOX, true);
        // Drawing once more proves that the reset worked. Without this, a leftover from one case
        // could make the next one skip for the wrong reason.
        RecordingDrawContext check;
        ASSERT_EQ(DrawObject(*o, DRAWPASS_OBJECT, view, check), DRAWRESULT_OK) << c.label;
    }
}

// The size given to the host and the box tested for visibility must agree, or an object would be
// framed in one place and culled in another.
TEST_F(VolumeObjectTest, DimensionIsTheDrawnBoxCentreAndHalfSize)
{
    Object* o = AddVolume(Path("a.vdb"));
    Refresh(o);
    Vector centre, radius;
    GetDimension(*o, centre, radius);
    // (-2.5, -0.5, 0.5)..(3.5, 1.5, 4.5), z mirrored as drawn.
    EXPECT_EQ(centre, Vector(0.5, 0.5, -2.5));
    // Half the extents: x (3.5 + 2.5) / 2 = 3, y (1.5 + 0.5) / 2 = 1, z (4.5 - 0.5) / 2 = 2.
    // Mirroring moves the centre in z from 2.5 to -2.5 but leaves these as they are.
    EXPECT_EQ(radius, Vector(3, 1, 2));
    RecordingDrawContext dc;
    ASSERT_EQ(DrawObject(*o, DRAWPASS_OBJECT, doc().AddView("Perspective"), dc), DRAWRESULT_OK);
    ASSERT_EQ(dc.BoxTests().size(), 1u);
    EXPECT_EQ(dc.BoxTests()[0].centre, centre);
    EXPECT_EQ(dc.BoxTests()[0].halfSize, radius);
}

TEST_F(VolumeObjectTest, GeneratorDisplayOffGivesTheNullObjectAndTravelsWithCopies)
{
    Object* o = AddVolume(Path("a.vdb"), VOLUMEPREVIEW_BOX);
    ASSERT_TRUE(Cache(o) && Cache(o)->ToPolygonObject());
    // The switch can reach the object in two ways, and both must have the same effect. Each pass
    // ends with the display on, so the second starts as the first did.
    for (bool legacy : {false, true}) {
        SetGeneratorDisplayOff(*o, true, legacy);
        HostObject* cache = Cache(o);
        ASSERT_TRUE(cache) << legacy;
        EXPECT_EQ(cache->GetType(), Onull) << legacy;
        EXPECT_FALSE(Data(o)->DisplayOn());

        // The copy is made while the display is off, since only that state tells a copied switch
        // from a default one. The clone belongs to the caller.
        std::unique_ptr<HostElement> copy(o->GetClone());
        ASSERT_TRUE(copy && Data(copy.get())) << legacy;
        EXPECT_FALSE(Data(copy.get())->DisplayOn()) << legacy;

        SetGeneratorDisplayOff(*o, false, legacy);
        cache = Cache(o);
        ASSERT_TRUE(cache) << legacy;
        EXPECT_TRUE(cache->ToPolygonObject()) << legacy;
    }
}

TEST_F(VolumeObjectTest, PreviewLoadsOnlyVdbFilesAndOnlyUnderTheRenderContextLock)
{
    // The copy has the same bytes as a.vdb, so what keeps it from loading is its name and not its
    // content.
    std::filesystem::copy_file(Path("a.vdb"), Path("a.bin"));
    Object* o = AddVolume(Path("a.bin"));
    Refresh(o);
    EXPECT_TRUE(Data(o)->Preview().gridNames.empty());
    EXPECT_EQ(Entries(), 0u);

    // Attached only now, so the count of lines at the end covers just the tries with a.vdb.
    LogCapture log;
    log.Attach();
    SetFile(o, Path("a.vdb"));
    {
        // Another client holds the render context exclusively, so the refresh cannot get it. It
        // must then give up without a preview and without an entry in the document state.
        ExclusiveRenderContextClient holder;
        RenderContextLockGuard lock(&holder, RENDERCONTEXT_RENDER);
        ASSERT_TRUE(lock.Granted());
        Refresh(o);
        EXPECT_TRUE(Data(o)->Preview().gridNames.empty());
        EXPECT_EQ(Entries(), 0u);
    }
    // The mode is changed to give the refresh something new to act on, as one without a change
    // takes nothing.
    o->GetDataInstance()->SetInt32(VOLUME_PREVIEW_MODE, VOLUMEPREVIEW_BOX);
    Refresh(o);
    EXPECT_EQ(Data(o)->Preview().gridNames.size(), 2u);
    // One line for the refused try and none for the later refresh, which got the lock.
    EXPECT_EQ(log.Starting("Context: Locked:DataPreview").size(), 1u);
}

// Volume objects appear under their own names with their grids, all builders under one common
// heading, and meshers and loaders under their names with the volumes found in their caches.
TEST_F(VolumeObjectTest, ChannelNamesGroupVolumeGridsAndTheHostsVolumes)
{
    Object* group = doc().AddObject(Onull, "Group");
    // Placed below a group, as is Builder B, so the search has to go down the hierarchy to find
    // them.
    Object* volume = AddVolume(Path("a.vdb"), VOLUMEPREVIEW_NONE, group);
    volume->SetName(HostString("Clouds"));
    Refresh(volume);
    // Without a loaded file it has no grid names, and it must be left out instead of appearing
    // with an empty set.
    Object* unloaded = AddVolume(Path("missing.vdb"));
    unloaded->SetName(HostString("Unloaded"));
    doc().AddObject(Ovolumebuilder, "Builder A");
    group->AddChild(Ovolumebuilder, "Builder B");

    Object* mesher = doc().AddObject(Ovolumemesher, "Mesher");
    // The element is released from its general pointer and owned anew as an Object, since SetCache
    // takes ownership of that type.
    auto meshed = std::unique_ptr<Object>(static_cast<Object*>(MakeElement(Ovolume).release()));
    meshed->SetName(HostString("Fog"));
    meshed->AddChild(Ovolume, "Fog Detail");
    // Sits between volumes in the cache to show that other types are passed over.
    meshed->AddChild(Onull, "Not a volume");
    mesher->SetCache(std::move(meshed));

    Object* loader = doc().AddObject(Ovolumeloader, "Loader");
    auto loaded = std::unique_ptr<Object>(static_cast<Object*>(MakeElement(Ovolume).release()));
    loaded->SetName(HostString("Loaded Grid"));
    loader->SetCache(std::move(loaded));
    doc().AddObject(Ovolumeloader, "Empty Loader");

    std::map<std::string, std::set<std::string>> channels;
    CollectVolumeChannelNames(m_document, channels);
    const std::map<std::string, std::set<std::string>> expected = {
        {"Clouds", {"density", "vel"}},
        {"Volume Builders", {"Builder A", "Builder B"}},
        {"Mesher", {"Fog", "Fog Detail"}},
        {"Loader", {"Loaded Grid"}},
    };
    EXPECT_EQ(channels, expected);

    // The vector starts with an unrelated object to show that the call replaces its content: two
    // entries come back, Fog and its child, with the cache itself first.
    std::vector<HostObject*> volumes = {group};
    CollectVolumeBuilders(mesher, volumes);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0], mesher->GetCache());
    // The group gives nothing although Builder B is its child, so the call looks at the object it
    // is given and does not search its children. The earlier result is cleared as well.
    CollectVolumeBuilders(group, volumes);
    EXPECT_TRUE(volumes.empty());
}

TEST_F(VolumeObjectTest, AssetMessagesListRenameAndRelinkTheVolumeFile)
{
    Object* o = AddVolume(Path("a.vdb"));
    // Reads the parameter anew at each call, because the messages replace the stored value and a
    // pointer kept from before could be out of date.
    auto file = [&] {
        const auto* f = static_cast<const LWFile*>(o->GetDataInstance()->GetCustomData(VOLUME_FILE, LWFILE_DATATYPE));
        return f ? f->path.ToUtf8() : std::string("<none>");
    };
    AssetList list;
    list.document = m_document;
    AssetRequest request;
    request.assetList = &list;
    request.addFiles = true;
    EXPECT_TRUE(o->Message(112004, &request));
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].owner, o);
    // Only the file name is looked for, so the check does not fix the form in which the path is
    // listed.
    EXPECT_NE(list.entries[0].path.find("a.vdb"), std::string::npos) << list.entries[0].path;

    RenameRequest rename;
    // The old path must be the one the object holds now, as that is how it knows that the rename
    // concerns its file.
    rename.oldPath = HostPath(Path("a.vdb").c_str());
    rename.newPath = HostPath(Path("b.vdb").c_str());
    rename.document = m_document;
    EXPECT_TRUE(o->Message(112010, &rename));
    EXPECT_EQ(file(), Path("b.vdb"));

    // Relinking writes back what the file parameter's own relink gives.
    PathMap map;
    map[StringToUrl(HostString(Path("b.vdb").c_str()))] = StringToUrl(HostString("D:\\moved\\c.vdb"));
    LWFile expected;
    expected.path = HostString(Path("b.vdb").c_str());
    ASSERT_TRUE(expected.ApplyPathMap(&map));
    // Without this check, a map that matched nothing would leave both paths as they were, and the
    // comparison below would pass without any relinking.
    ASSERT_NE(expected.path.ToUtf8(), Path("b.vdb"));
    EXPECT_TRUE(o->Message(200000040, &map));
    EXPECT_EQ(file(), expected.path.ToUtf8());
}

} // namespace
