// The proxy object: defaults and enabling, the header it loads on execution and shares with its
// copies, the computed texts, the box mesh and the preview mesh (one preview reference held
// through the document state), render notifications, viewport drawing and size; on proxy files
// the core writes.
#include "support/HostDocumentFixture.h"
#include "support/LWFileType.h"

#include "DocStates.h"
#include "Proxy/Proxy.h"
#include "Proxy/ProxyObjectList.h"
#include "RenderContextLock.h"
#include "RenderVideoPost.h"
#include "base/LWFile.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include "ProxyTestFiles.h"

#include <kx/customdata.h>
#include <kx/material.h>
#include <kx/render.h>
#include <kxhost/draw.h>
#include <lw/lwscenetest.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

using namespace kxhost;

namespace {

// The proxy object weighs this message against the engine in the render settings. It obeys the
// next one whatever the engine is.
constexpr Int32 kRenderNotification = 1001071;
constexpr Int32 kPreviewRenderNotification = 1040217;

// Registers the proxy object with a bare host document and writes two small proxy files to a
// folder of its own. The helpers drive execution, cache building and messages by hand, so a test
// decides exactly when the object reacts. TearDown then checks that no header or preview geometry
// outlives the document.
class ProxyObjectTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        RegisterLWFileType();
        // The plug-in has to be registered before the first AddProxy, which creates the object by
        // this id. The allocator is what attaches a ProxyObject to it, and Data relies on that.
        PluginRegistration proxy;
        proxy.kind = PluginKind::Object;
        proxy.id = ID_PROXY_OBJECT;
        proxy.name = HostString("Olwproxy");
        proxy.allocator = &AllocatePluginData<ProxyObject>;
        ASSERT_TRUE(host().RegisterPlugin(proxy));

        // Process id and test name together keep tests that run at the same time from sharing or
        // deleting each other's files.
        m_dir = std::filesystem::temp_directory_path() /
                ("lwkx-proxy-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        // a.lw: two meshes from (-60, -40, -40) to (100, 40, 40), 2 + 4 quads, two materials, a
        // light in a group.
        TestProxyMesh box{"doc.kxd:Box", "doc.kxd:Red", {-60, -40, -40}, {20, 40, 40}, 2};
        TestProxyMesh crate{"doc.kxd:Crate", "doc.kxd:Blue", {20, -40, -40}, {100, 40, 40}, 4};
        ASSERT_TRUE(WriteTestProxyFile(Path("a.lw"), {box, crate}, {{"doc.kxd:Key", "Warm"}}));
        // b.lw: one mesh from (0, 0, 0) to (1, 2, 3).
        ASSERT_TRUE(WriteTestProxyFile(Path("b.lw"), {{"doc.kxd:Tile", "doc.kxd:Grey", {0, 0, 0}, {1, 2, 3}, 1}}));
        // Kept as a pointer because TearDown still needs it after the base fixture has torn down
        // its part.
        m_document = &doc();
    }

    void TearDown() override
    {
        // The order matters: the base teardown runs first, then the document's shared state is
        // closed. The live counts are read last, so a reference held by either of them beyond that
        // point shows up as a failure.
        HostDocumentFixture::TearDown();
        DocStateDocumentClosed(m_document);
        std::filesystem::remove_all(m_dir);
        EXPECT_EQ(LWTest_LiveProxyHeaderCount(), 0);
        EXPECT_EQ(LWTest_LiveProxyGeometryCount(), 0);
    }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    // Adds a proxy that is ready to use: file and mode are set, and one execution has loaded the
    // header if the file can be read. It returns null if the object could not be created. It uses
    // EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    Object* AddProxy(const std::string& file, Int32 mode = PROXYMESH_NONE)
    {
        Object* o = doc().AddObject(ID_PROXY_OBJECT, "Proxy");
        EXPECT_TRUE(o && Data(o));
        if (!o)
            return nullptr;
        // The file has to be set before Execute, which reads it from the container to load the
        // header.
        SetFile(o, file);
        o->GetDataInstance()->SetInt32(PROXY_MESH_MODE, mode);
        Execute(o);
        return o;
    }
    // Writes straight into the container and neither marks the object dirty nor executes it. A
    // caller has to follow with Execute to get the new header, or with SetDirty and Cache to get a
    // new mesh. The defaults describe a still file.
    static void SetFile(Object* o, const std::string& path, Int32 animation = 0, Int32 first = 0, Int32 last = 0)
    {
        LWFile f;
        f.path = HostString(path.c_str());
        f.animation = animation;
        f.framestart = first;
        f.frameend = last;
        o->GetDataInstance()->Set(PROXY_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, f));
    }
    // Gives null when the element's data is not a ProxyObject. The element itself must not be
    // null.
    static ProxyObject* Data(const HostElement* e) { return dynamic_cast<ProxyObject*>(e->GetNodeData()); }
    // Runs the object's execution directly, without a pass over the whole document. 3000 is the
    // priority that AddToExecution asks for.
    void Execute(Object* o) { Data(o)->Execute(o, m_document, nullptr, 3000, 0); }

    // Asks for the object's cache as the host would. The result can be the same object as last
    // time, either because nothing changed or because the mesh was refilled in place, so tests
    // compare pointers to tell rebuilding from reuse.
    HostObject* Cache(Object* o)
    {
        HierarchyHelp help;
        help.document = m_document;
        return BuildCache(*o, help);
    }
    static std::string Text(Object* o, Int32 id)
    {
        HostVariant v;
        // Goes through GetParameter and not the container, since these texts are computed on
        // request and not stored under their ids.
        EXPECT_TRUE(o->GetParameter(DescriptionId(id), v, 0)) << id;
        return v.GetString().ToUtf8();
    }

    // Counts the references to one file's preview in the document state, by full path.
    Int32 References(const std::string& name)
    {
        // Passing false asks for an existing state only, so looking does not create one. No state
        // counts as no references.
        DocState* state = GetDocState(m_document, false);
        if (!state)
            return 0;
        // The count is read under the document state's lock, which is held until the function
        // returns.
        CoreLockGuard guard(GetDocStateLock());
        return state->ProxyPreviewReferences(Path(name));
    }
    // Counts preview entries whatever their file. Zero therefore also rules out an entry left
    // under a path the test did not think of.
    size_t Entries()
    {
        DocState* state = GetDocState(m_document, false);
        if (!state)
            return 0;
        CoreLockGuard guard(GetDocStateLock());
        return state->ProxyPreviewCount();
    }

    static void Bounds(HostPolygonObject* mesh, Vector& lo, Vector& hi)
    {
        // Starts from the first point, so the mesh needs at least one. Each axis is then widened
        // separately, and earlier values of lo and hi are overwritten.
        lo = hi = mesh->GetPointR()[0];
        for (Int32 i = 0; i < mesh->GetPointCount(); ++i) {
            const Vector& v = mesh->GetPointR()[i];
            lo = Vector(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
            hi = Vector(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
        }
    }

    // Sends a render start or stop to the object. The applying argument travels as the external
    // field, and the object has to answer true even when the message leaves its previews as they
    // are.
    void Notify(Object* o, Int32 type, bool start, bool applying)
    {
        RenderNotification note;
        note.document = m_document;
        note.start = start;
        note.external = applying;
        EXPECT_TRUE(o->Message(type, &note));
    }

    std::filesystem::path m_dir;
    HostDocument* m_document = nullptr;
};

} // namespace

TEST_F(ProxyObjectTest, NewObjectHasItsDefaultsAndEnablesDensityAndMappingByTheirModes)
{
    Object* o = doc().AddObject(ID_PROXY_OBJECT, "Proxy");
    ASSERT_TRUE(o);
    const BaseContainer& c = *o->GetDataInstance();
    const auto* file = static_cast<const LWFile*>(c.GetCustomData(PROXY_FILE, LWFILE_DATATYPE));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->path.IsEmpty());
    // The fallback values in these reads are the opposite of what is expected, or -1. A parameter
    // missing from the container therefore fails instead of passing by its fallback.
    EXPECT_TRUE(c.GetBool(PROXY_DRAW_BOX, false));
    EXPECT_EQ(c.GetInt32(PROXY_MESH_MODE, -1), PROXYMESH_NONE);
    EXPECT_DOUBLE_EQ(c.GetFloat(PROXY_DENSITY), 1.0);
    EXPECT_EQ(c.GetInt32(PROXY_MATERIAL_MODE, -1), 0);
    ASSERT_TRUE(c.Find(PROXY_MATERIAL_MAPPING));
    for (Int32 id = PROXY_SWITCH_FIRST; id <= PROXY_SWITCH_LAST; ++id) {
        ASSERT_TRUE(c.Find(id)) << id;
        EXPECT_FALSE(c.GetBool(id, true)) << id;
    }
    // Not written: the list mode and the stored list.
    EXPECT_FALSE(c.Find(PROXY_LIST_MODE));
    EXPECT_FALSE(c.Find(PROXY_LIST_STORED));

    for (Int32 mode : {PROXYMESH_NONE, PROXYMESH_BOX, PROXYMESH_PREVIEW}) {
        // The mode is written directly to the container, so GetEnabling has to read it afresh on
        // every call.
        o->GetDataInstance()->SetInt32(PROXY_MESH_MODE, mode);
        EXPECT_EQ(o->GetEnabling(DescriptionId(PROXY_DENSITY)), mode == PROXYMESH_PREVIEW) << mode;
    }
    for (Int32 mode : {0, 1, 2}) {
        o->GetDataInstance()->SetInt32(PROXY_MATERIAL_MODE, mode);
        EXPECT_EQ(o->GetEnabling(DescriptionId(PROXY_MATERIAL_MAPPING)), mode == 2) << mode;
    }
    EXPECT_TRUE(o->GetEnabling(DescriptionId(PROXY_DRAW_BOX)));
    std::vector<Int32> priorities;
    EXPECT_TRUE(Data(o)->AddToExecution(o, priorities));
    EXPECT_EQ(priorities, std::vector<Int32>{3000});
}

TEST_F(ProxyObjectTest, ExecutionLoadsTheHeaderWhoseNamesTheComputedTextsShow)
{
    Object* o = AddProxy(Path("a.lw"));
    ASSERT_TRUE(Data(o)->Header());
    // Each name ends with a line break, the last one included.
    EXPECT_EQ(Text(o, PROXY_MATERIAL_NAMES), "doc.kxd:Red\ndoc.kxd:Blue\n");
    EXPECT_EQ(Text(o, PROXY_FURTHER_NAMES), "Warm\n");
    // The editor's list: every object of the header, all on.
    ProxyObjectList shown;
    shown.FromJson(StdToHostString(Text(o, PROXY_LIST_VIEW)));
    std::vector<std::string> names;
    for (const ProxyObjectRule& r : shown.GetRules()) {
        names.push_back(std::to_string(r.type) + ":" + r.name);
        EXPECT_EQ(r.state, 1) << r.name;
    }
    // The number is the kind: 0 for the meshes and 1 for the light. The light written as
    // doc.kxd:Key is listed as plain Key, while the meshes keep their full names.
    EXPECT_EQ(names, (std::vector<std::string>{"0:doc.kxd:Box", "0:doc.kxd:Crate", "1:Key"}));

    // An edit through the editor is stored as its difference from the header.
    ProxyObjectList edited;
    // Crate goes in switched off before the header's rules are added. The later rule for Crate,
    // switched on, must not replace it: four inserts give three rules, and Crate stays at 0.
    edited.Insert(ProxyObjectRule{"doc.kxd:Crate", PROXYKIND_MESH, 0});
    for (const ProxyObjectRule& r : shown.GetRules())
        edited.Insert(r);
    HostString editedText;
    edited.ToJson(editedText);
    ASSERT_TRUE(o->SetParameter(DescriptionId(PROXY_LIST_VIEW), HostVariant(editedText), 0));
    ProxyObjectList stored;
    stored.FromJson(o->GetDataInstance()->GetString(PROXY_LIST_STORED));
    // One rule that differs is enough to store the list with all three rules, not just the one for
    // Crate.
    EXPECT_EQ(stored.Size(), 3u);
    const ProxyObjectRule* crate = stored.Find(PROXYKIND_MESH, "doc.kxd:Crate");
    ASSERT_TRUE(crate);
    EXPECT_EQ(crate->state, 0);
    // The editor shows the stored list; all on again stores the empty text.
    EXPECT_EQ(Text(o, PROXY_LIST_VIEW), editedText.ToUtf8());
    HostString allOn;
    shown.ToJson(allOn);
    ASSERT_TRUE(o->SetParameter(DescriptionId(PROXY_LIST_VIEW), HostVariant(allOn), 0));
    EXPECT_EQ(o->GetDataInstance()->GetString(PROXY_LIST_STORED).ToUtf8(), "");

    // The same path again loads nothing; another one does.
    EXPECT_FALSE(Data(o)->LoadHeader(HostPath(Path("a.lw").c_str())));
    SetFile(o, Path("b.lw"));
    Execute(o);
    EXPECT_EQ(Text(o, PROXY_MATERIAL_NAMES), "doc.kxd:Grey\n");
    // b.lw was written without a light, so nothing is left of the names from a.lw.
    EXPECT_EQ(Text(o, PROXY_FURTHER_NAMES), "");
}

TEST_F(ProxyObjectTest, MissingFileGivesEmptyTextsTheStoredListAndDropsListEdits)
{
    // Box mode is chosen on purpose: the empty cache further down must come from the missing
    // header and not from a mode that builds no mesh.
    Object* o = AddProxy(Path("missing.lw"), PROXYMESH_BOX);
    o->GetDataInstance()->SetString(PROXY_LIST_STORED, HostString("{\"format\":1,\"objects\":[]}\n"));
    EXPECT_EQ(Data(o)->Header(), nullptr);
    HostPath path;
    // Starts at five seconds, so the zero checked below has to be written by ResolveProxyFile.
    HostTime time{5, 1};
    ResolveProxyFile(o->GetDataInstance(), m_document, path, time);
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(time.num, 0);
    EXPECT_EQ(Text(o, PROXY_MATERIAL_NAMES), "");
    EXPECT_EQ(Text(o, PROXY_FURTHER_NAMES), "");
    EXPECT_EQ(Text(o, PROXY_LIST_VIEW), "{\"format\":1,\"objects\":[]}\n");
    // The return value is left unchecked. What counts is that the stored text stays the same,
    // because without a header there is nothing to compare the edit with.
    o->SetParameter(DescriptionId(PROXY_LIST_VIEW),
                    HostVariant(HostString("{\"format\":1,\"objects\":[{\"type\":0,\"name\":\"x\",\"state\":0}]}")), 0);
    EXPECT_EQ(o->GetDataInstance()->GetString(PROXY_LIST_STORED).ToUtf8(), "{\"format\":1,\"objects\":[]}\n");
    // Without a header nothing is drawn and no mesh is built: the cache is the empty null object.
    HostObject* cache = Cache(o);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->GetType(), Onull);
    RecordingDrawContext dc;
    View* view = doc().AddView("Perspective");
    EXPECT_EQ(DrawObject(*o, DRAWPASS_OBJECT, view, dc), DRAWRESULT_SKIP);
    // These start values must survive the call: GetDimension leaves both arguments alone when
    // there is no header.
    Vector centre(7, 7, 7), radius(0, 0, 0);
    Data(o)->GetDimension(o, centre, radius);
    EXPECT_EQ(centre, Vector(7, 7, 7));
    EXPECT_EQ(radius, Vector(0, 0, 0));
}

TEST_F(ProxyObjectTest, ModeZeroCachesTheNullObjectAndBuildsNoMesh)
{
    Object* o = AddProxy(Path("a.lw"), PROXYMESH_NONE);
    // The second round comes after the object was marked dirty, so the rebuild is covered as well
    // as the first build.
    for (int i = 0; i < 2; ++i) {
        HostObject* cache = Cache(o);
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->GetType(), Onull);
        EXPECT_EQ(Data(o)->PreviewMesh(), nullptr);
        o->SetDirty(DIRTYFLAGS_DATA);
    }
    EXPECT_EQ(Entries(), 0u);
}

TEST_F(ProxyObjectTest, PreviewMeshThenBoxMeshReusesOnePolygonObject)
{
    Object* o = AddProxy(Path("a.lw"), PROXYMESH_PREVIEW);
    HostObject* cache = Cache(o);
    ASSERT_TRUE(cache);
    HostPolygonObject* mesh = cache->ToPolygonObject();
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh, Data(o)->PreviewMesh());
    // Every triangle at density 1: 6 quads of two triangles, each a polygon repeating its last corner.
    ASSERT_EQ(mesh->GetPolygonCount(), 12);
    // A triangle is stored as a four-cornered polygon whose last two indices are equal.
    for (Int32 i = 0; i < mesh->GetPolygonCount(); ++i)
        EXPECT_EQ(mesh->GetPolygonR()[i].c, mesh->GetPolygonR()[i].d) << i;
    Vector lo, hi;
    Bounds(mesh, lo, hi);
    EXPECT_EQ(lo, Vector(-60, -40, -40));
    EXPECT_EQ(hi, Vector(100, 40, 40));
    EXPECT_EQ(References("a.lw"), 1);

    // Setting the mode as a parameter is enough to make the next Cache build again. Direct
    // container writes elsewhere in these tests need SetDirty for that.
    o->SetParameter(DescriptionId(PROXY_MESH_MODE), HostVariant(Int32(PROXYMESH_BOX)), 0);
    cache = Cache(o);
    // The object is refilled in place, so the pointer taken before stays valid while its points
    // and polygons change to the 8 corners and 6 sides of a box.
    EXPECT_EQ(cache, mesh);
    EXPECT_EQ(Data(o)->PreviewMesh(), mesh);
    ASSERT_EQ(mesh->GetPointCount(), 8);
    ASSERT_EQ(mesh->GetPolygonCount(), 6);
    Bounds(mesh, lo, hi);
    EXPECT_EQ(lo, Vector(-60, -40, -40));
    EXPECT_EQ(hi, Vector(100, 40, 40));
    // The box mesh holds no preview reference.
    EXPECT_EQ(References("a.lw"), 0);
    EXPECT_EQ(Entries(), 0u);
}

TEST_F(ProxyObjectTest, DensityZeroFreesThePreviewAndOtherSettingsBuildAgain)
{
    Object* o = AddProxy(Path("a.lw"), PROXYMESH_PREVIEW);
    ASSERT_TRUE(Cache(o)->ToPolygonObject());
    // At density 0 no triangle is left. The object gives up its mesh and its reference, and the
    // cache falls back to the null object.
    o->SetParameter(DescriptionId(PROXY_DENSITY), HostVariant(0.0), 0);
    HostObject* cache = Cache(o);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->GetType(), Onull);
    EXPECT_EQ(Data(o)->PreviewMesh(), nullptr);
    EXPECT_EQ(References("a.lw"), 0);
    // Nothing changed: no new try.
    o->SetDirty(DIRTYFLAGS_DATA);
    EXPECT_EQ(Cache(o)->GetType(), Onull);
    EXPECT_EQ(Entries(), 0u);

    // Half the triangles: 6 of the 12.
    o->SetParameter(DescriptionId(PROXY_DENSITY), HostVariant(0.5), 0);
    cache = Cache(o);
    ASSERT_TRUE(cache && cache->ToPolygonObject());
    EXPECT_EQ(cache->ToPolygonObject()->GetPolygonCount(), 6);
    EXPECT_EQ(References("a.lw"), 1);
}

TEST_F(ProxyObjectTest, HoldsOnePreviewReferenceAcrossRebuildsAndNoneAfterFree)
{
    Object* o = AddProxy(Path("a.lw"), PROXYMESH_PREVIEW);
    // Two objects with the same file and density share one entry that counts two references.
    Object* other = AddProxy(Path("a.lw"), PROXYMESH_PREVIEW);
    Cache(o);
    Cache(other);
    EXPECT_EQ(References("a.lw"), 2);
    struct Step {
        const char* file;
        double density;
        Int32 a, b; // references of a.lw and b.lw after the rebuild
    };
    // The second object stays on a.lw at density 1 throughout and accounts for one reference in
    // each row. The rest is the first object's: on b.lw it gives 1 and 1, back on a.lw 2 and 0,
    // and with the missing file it holds nothing, which leaves 1 and 0.
    const Step steps[] = {
        {"b.lw", 1.0, 1, 1},
        {"a.lw", 1.0, 2, 0},
        {"a.lw", 0.5, 2, 0}, // another density: the entry is loaded again, still one reference each
        {"missing.lw", 0.5, 1, 0},
        {"b.lw", 0.5, 1, 1},
    };
    for (const Step& s : steps) {
        SetFile(o, Path(s.file));
        o->GetDataInstance()->SetFloat(PROXY_DENSITY, s.density);
        // The two writes above go past the parameter interface, so the rebuild has to be asked
        // for.
        o->SetDirty(DIRTYFLAGS_DATA);
        Cache(o);
        EXPECT_EQ(References("a.lw"), s.a) << s.file << " density " << s.density;
        EXPECT_EQ(References("b.lw"), s.b) << s.file << " density " << s.density;
    }
    // Both objects are destroyed before counting, so the last release has to remove the entry
    // itself and not just bring its count to zero.
    o->Destroy();
    other->Destroy();
    EXPECT_EQ(Entries(), 0u);
}

TEST_F(ProxyObjectTest, AStillFileIgnoresTheTimeAndASequenceFollowsIt)
{
    // The two frames differ in size, so the upper corner of the box tells which file was loaded: 1
    // for the first and 2 for the second.
    ASSERT_TRUE(WriteTestProxyFile(Path("seq0001.lw"), {{"d:A", "d:M", {0, 0, 0}, {1, 1, 1}, 1}}));
    ASSERT_TRUE(WriteTestProxyFile(Path("seq0002.lw"), {{"d:A", "d:M", {0, 0, 0}, {2, 2, 2}, 1}}));
    doc().SetFps(30);
    Object* still = AddProxy(Path("seq0001.lw"), PROXYMESH_BOX);
    HostObject* cache = Cache(still);
    ASSERT_TRUE(cache && cache->ToPolygonObject());
    // Two frames at 30 per second. A still file that followed the time would be rebuilt or change
    // its size, so both are checked: the same cache object and an upper corner still at 1.
    doc().SetTime(HostTime{2, 30});
    HostPath path;
    HostTime time;
    ResolveProxyFile(still->GetDataInstance(), m_document, path, time);
    EXPECT_EQ(time.num, 0);
    Execute(still);
    EXPECT_EQ(Cache(still), cache);
    Vector lo, hi;
    Bounds(cache->ToPolygonObject(), lo, hi);
    EXPECT_EQ(hi, Vector(1, 1, 1));

    // A sequence of frames 1 and 2 starts its first file at time 0.
    doc().SetTime(HostTime{0, 1});
    Object* sequence = AddProxy(Path("seq0001.lw"), PROXYMESH_BOX);
    // AddProxy has already executed the object as a still file. This turns it into a sequence of
    // frames 1 to 2, which needs another execution.
    SetFile(sequence, Path("seq0001.lw"), 1, 1, 2);
    Execute(sequence);
    ASSERT_TRUE(Cache(sequence) && Cache(sequence)->ToPolygonObject());
    Bounds(Cache(sequence)->ToPolygonObject(), lo, hi);
    EXPECT_EQ(hi, Vector(1, 1, 1));
    // 1/30 of a second is one frame at 30 per second, so the sequence moves from its first frame,
    // 1, to frame 2 and thus to seq0002.lw.
    doc().SetTime(HostTime{1, 30});
    ResolveProxyFile(sequence->GetDataInstance(), m_document, path, time);
    EXPECT_EQ(path.GetString().ToUtf8(), Path("seq0002.lw"));
    // Compares by cross-multiplying, so the fraction need not be reduced: 1/30 passes as 30 == 30,
    // and 2/60 would pass as 60 == 60.
    EXPECT_TRUE(time.num * 30 == time.den) << time.num << "/" << time.den;
    Execute(sequence);
    ASSERT_TRUE(Cache(sequence) && Cache(sequence)->ToPolygonObject());
    Bounds(Cache(sequence)->ToPolygonObject(), lo, hi);
    EXPECT_EQ(hi, Vector(2, 2, 2));
}

TEST_F(ProxyObjectTest, RendersOfThisRendererTurnThePreviewsOffOthersLeaveThemOn)
{
    Object* o = AddProxy(Path("a.lw"), PROXYMESH_BOX);
    ASSERT_TRUE(Cache(o)->ToPolygonObject());
    BaseContainer* rs = doc().RenderSettingsElement()->GetDataInstance();
    // Marks the object dirty first. Otherwise Cache could hand back the mesh from before the
    // notification and hide the change.
    auto shown = [&] {
        o->SetDirty(DIRTYFLAGS_DATA);
        return Cache(o)->ToPolygonObject() != nullptr;
    };

    rs->SetInt32(5300, 1023342); // another engine
    Notify(o, kRenderNotification, true, true);
    EXPECT_TRUE(Data(o)->PreviewsEnabled());
    EXPECT_TRUE(shown());

    rs->SetInt32(5300, ID_RENDERER_VIDEOPOST);
    Notify(o, kRenderNotification, true, true);
    EXPECT_FALSE(Data(o)->PreviewsEnabled());
    EXPECT_FALSE(shown());
    // The stop message brings the previews back, so start and stop have to arrive in pairs.
    Notify(o, kRenderNotification, false, true);
    EXPECT_TRUE(Data(o)->PreviewsEnabled());
    EXPECT_TRUE(shown());

    // Without the applying flag the previews go on whatever started.
    Notify(o, kRenderNotification, true, true);
    Notify(o, kRenderNotification, true, false);
    EXPECT_TRUE(Data(o)->PreviewsEnabled());

    // The material preview's notification, whatever the engine.
    rs->SetInt32(5300, 1023342);
    // The settings name another engine here, for which the ordinary render message left the
    // previews on.
    Notify(o, kPreviewRenderNotification, true, true);
    EXPECT_FALSE(Data(o)->PreviewsEnabled());
    // While off, execution loads no header.
    SetFile(o, Path("b.lw"));
    Execute(o);
    // The file is already b.lw, but the names are still those of a.lw, because the header was not
    // replaced.
    EXPECT_EQ(Text(o, PROXY_MATERIAL_NAMES), "doc.kxd:Red\ndoc.kxd:Blue\n");
    Notify(o, kPreviewRenderNotification, false, true);
    EXPECT_TRUE(Data(o)->PreviewsEnabled());
}

TEST_F(ProxyObjectTest, ACopySharesTheHeaderAndBuildsItsOwnMesh)
{
    Object* o = AddProxy(Path("a.lw"), PROXYMESH_PREVIEW);
    ASSERT_TRUE(Cache(o)->ToPolygonObject());
    Object* copy = dynamic_cast<Object*>(o->GetClone());
    ASSERT_TRUE(copy && Data(copy));
    ASSERT_TRUE(doc().InsertObject(copy, nullptr, nullptr));
    // Compares the pointers: the copy holds the same header and does not load its own, so its
    // texts work without an execution.
    EXPECT_EQ(Data(copy)->Header(), Data(o)->Header());
    EXPECT_EQ(Text(copy, PROXY_MATERIAL_NAMES), "doc.kxd:Red\ndoc.kxd:Blue\n");
    // The mesh is not shared. The copy starts without one and takes its own preview reference when
    // its cache is first built, which brings the count to 2.
    EXPECT_EQ(Data(copy)->PreviewMesh(), nullptr);
    HostObject* cache = Cache(copy);
    ASSERT_TRUE(cache && cache->ToPolygonObject());
    EXPECT_NE(cache, Data(o)->PreviewMesh());
    EXPECT_EQ(References("a.lw"), 2);
    // The header lives while either holds it.
    o->Destroy();
    EXPECT_EQ(LWTest_LiveProxyHeaderCount(), 1);
    EXPECT_EQ(References("a.lw"), 1);
    copy->Destroy();
    EXPECT_EQ(LWTest_LiveProxyHeaderCount(), 0);
    EXPECT_EQ(Entries(), 0u);
}

TEST_F(ProxyObjectTest, DrawsTheHeaderBoxAsTwentyFourLinesAndSizesItWhereItLies)
{
    Object* o = AddProxy(Path("a.lw"));
    Matrix placement;
    // The offset shows where the placement is applied: the recorded matrix carries it, while the
    // line points and the dimension stay in the object's own space, still from -60 to 100.
    placement.off = Vector(5, 0, 0);
    o->SetMl(placement);
    View* view = doc().AddView("Perspective");
    RecordingDrawContext dc;
    ASSERT_EQ(DrawObject(*o, DRAWPASS_OBJECT, view, dc), DRAWRESULT_OK);
    const auto lines = dc.RecordsOf(DrawRecord::Kind::Line);
    // A box has 12 edges, so this is two lines for every edge. The test fixes the number and the
    // extent along x, not the course of single lines.
    ASSERT_EQ(lines.size(), 24u);
    double lo = 1e9, hi = -1e9;
    for (const DrawRecord& l : lines) {
        EXPECT_EQ(l.pen, kx::Host()->GetApplicationColor(UICOLOR_WIRE));
        EXPECT_EQ(l.matrix, placement);
        for (const Vector& v : l.points)
            lo = std::min(lo, v.x), hi = std::max(hi, v.x);
    }
    // The drawn box spans the file's geometry: x -60 to 100.
    EXPECT_EQ(lo, -60.0);
    EXPECT_EQ(hi, 100.0);
    Vector centre, radius;
    GetDimension(*o, centre, radius);
    // The centre is the middle of the header's box, (-60 + 100) / 2 = 20, and the radius is half
    // its width, (100 + 60) / 2 = 80. Along y and z, -40 to 40 gives 0 and 40.
    EXPECT_EQ(centre, Vector(20, 0, 0));
    EXPECT_EQ(radius, Vector(80, 40, 40));

    // A case takes away one condition for drawing and then restores it. The pass defaults to the
    // one that draws, so only the handle case names another.
    struct Case {
        const char* label;
        std::function<void()> set, undo;
        Int32 pass = DRAWPASS_OBJECT;
    };
    // The first case changes just the pass and so has nothing to undo. The second leaves the view
    // with the lights bit alone, and its undo adds the volumes bit that the proxy needs.
    const Case cases[] = {
        {"handle pass", [] {}, [] {}, DRAWPASS_HANDLES},
        {"view without the filter bit", [&] { view->SetDrawFlags(VIEWDRAWFLAG_LIGHTS); },
         [&] { view->SetDrawFlags(VIEWDRAWFLAG_LIGHTS | VIEWDRAWFLAG_VOLUMES); }},
        {"editor mode off", [&] { o->SetMode(OBJECT_MODE_EDITOR, MODE_OFF); },
         [&] { o->SetMode(OBJECT_MODE_EDITOR, MODE_DEFAULT); }},
        {"box off", [&] { o->GetDataInstance()->SetBool(PROXY_DRAW_BOX, false); },
         [&] { o->GetDataInstance()->SetBool(PROXY_DRAW_BOX, true); }},
    };
    for (const Case& c : cases) {
        c.set();
        // Every draw gets a fresh recording, so lines from an earlier one cannot be counted here.
        RecordingDrawContext skipped;
        EXPECT_EQ(DrawObject(*o, c.pass, view, skipped), DRAWRESULT_SKIP) << c.label;
        EXPECT_TRUE(skipped.RecordsOf(DrawRecord::Kind::Line).empty()) << c.label;
        c.undo();
        RecordingDrawContext again;
        // Drawing again after the undo shows that the skip came from this one condition, and that
        // the next case starts from a state that draws.
        EXPECT_EQ(DrawObject(*o, DRAWPASS_OBJECT, view, again), DRAWRESULT_OK) << c.label;
    }
}
