// Object plug-ins in the host's viewport and scene: drawing into a recording context, handles,
// sizes, object modes, generated caches, executions and creation through commands.
#include <gtest/gtest.h>

#include <kx/host.h>
#include <kxhost/document.h>
#include <kxhost/draw.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

constexpr Int32 kMarkerObject = 1100101;

// Parameters of the marker object: its half sizes along X and Y (the two handles).
constexpr Int32 kSizeX = 1000, kSizeY = 1001;

// Takes the colour straight from the runtime, while MarkerObject asks through kx::Host().
// Comparing the two therefore also covers the way through the attached host table.
Vector UiColor(Int32 id)
{
    return Runtime().GetApplicationColor(id);
}

// A small object plug-in: an outline in the object pass when the view shows lights, the host's
// handle drawing in the handle pass, two size handles and its size as dimension.
class MarkerObject final : public ObjectData {
public:
    // The sizes 10 and 5 set here are the source of the expected numbers in the tests: handles at
    // (10, 0, 0) and (0, 5, 0), a tested box of (10, 5, 0).
    bool Init(HostElement* node) override
    {
        node->GetDataInstance()->SetFloat(kSizeX, 10.0);
        node->GetDataInstance()->SetFloat(kSizeY, 5.0);
        return true;
    }
    // Checks run in the order pass, view, box, and a skip returns before the first call that
    // records, so a skipped draw leaves no records behind.
    Int32 Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc) override
    {
        // Passes other than the object pass go to the base class. In the handle pass it draws the
        // handles from GetHandleCount and GetHandle, so this class has no handle drawing of its
        // own.
        if (pass != DRAWPASS_OBJECT)
            return ObjectData::Draw(object, pass, view, dc);
        // The null test must stay on the left, because a draw may come without a view. Returning
        // here also means that the box test below is not asked for.
        if (!view || !(view->GetDrawFlags() & VIEWDRAWFLAG_LIGHTS))
            return DRAWRESULT_SKIP;
        const Vector half = Size(object);
        // The box is given in the object's own space, centred on its origin. It needs the global
        // matrix as an argument because SetMatrix has not been called yet.
        if (!dc->TestBoxVisible(Vector(0, 0, 0), half, object->GetMg()))
            return DRAWRESULT_SKIP;
        // Matrix and pen are state of the context: what is drawn after them carries the values set
        // last. Setting them later would leave the line with the wrong placement or colour.
        dc->SetMatrix(object->GetMg());
        dc->SetPen(kx::Host()->GetApplicationColor(UICOLOR_OUTLINE));
        // Size() leaves z at 0, so the line along Z borrows the X size for its length: with the
        // defaults it ends at (0, 0, 10).
        dc->DrawLine(Vector(0, 0, 0), Vector(0, 0, half.x));
        // Three corners of the rectangle, closed by the last argument of DrawLineStrip into a
        // triangle. With the defaults they are (-10, -5), (10, -5) and (10, 5).
        const Vector corners[] = {{-half.x, -half.y, 0}, {half.x, -half.y, 0}, {half.x, half.y, 0}};
        dc->DrawLineStrip(corners, 3, true);
        // The two axes of the matrix carry the radii, so unequal sizes give an ellipse: v1 is (10,
        // 0, 0) and v2 is (0, 5, 0) with the defaults.
        Matrix circle;
        circle.v1 = Vector(half.x, 0, 0);
        circle.v2 = Vector(0, half.y, 0);
        dc->DrawCircle(circle);
        // A second pen, which applies to the points alone. The records before it keep the outline
        // colour.
        dc->SetPen(kx::Host()->GetApplicationColor(UICOLOR_POINTS));
        // Passes a count of 2 for an array of three, so the third corner gets no point.
        dc->DrawPoints(corners, 2);
        return DRAWRESULT_OK;
    }
    Int32 GetHandleCount(HostObject*) override { return 2; }
    // Positions are in the object's own space, without its placement; the matrix record of the
    // handle pass carries that. Index 0 is the X size, and the other index the Y size.
    void GetHandle(HostObject* object, Int32 index, HandleInfo& info) override
    {
        const Vector half = Size(object);
        info.position = index == 0 ? Vector(half.x, 0, 0) : Vector(0, half.y, 0);
        info.direction = index == 0 ? Vector(1, 0, 0) : Vector(0, 1, 0);
    }
    // Projects the dragged point onto the handle's direction. As the direction has length 1 and
    // starts at the origin, the dot product is the new half size: (3, 7, 0) along (0, 1, 0) gives
    // 7.
    void SetHandle(HostObject* object, Int32 index, const Vector& p, const HandleInfo& info) override
    {
        const double d = info.direction.x * p.x + info.direction.y * p.y + info.direction.z * p.z;
        object->GetDataInstance()->SetFloat(index == 0 ? kSizeX : kSizeY, d);
    }
    // The centre lies off the origin, so this answer can be told from the zeros the host reports
    // for its own objects.
    void GetDimension(const HostObject* object, Vector& centre, Vector& radius) override
    {
        centre = Vector(0, 0, 1);
        radius = Size(object);
    }

private:
    // Reads the container on each call and stores nothing, so a size changed by a drag shows at
    // once in handles, drawing and dimension.
    static Vector Size(const HostObject* object)
    {
        const BaseContainer* data = object->GetDataInstance();
        return Vector(data->GetFloat(kSizeX), data->GetFloat(kSizeY), 0);
    }
};

// Each instantiation is a plain function without captured state, so its address can be used as a
// PluginAllocator. The new plug-in data belongs to the caller.
template <class T>
PluginData* Allocate()
{
    return new T();
}

// Registers an object plug-in and passes on the registry's answer, which the tests assert before
// going on. The name is also what a newly created object is called when it is made through
// CallCommand.
bool RegisterObject(Int32 id, PluginAllocator allocator, const char* name = "Marker")
{
    PluginRegistration reg;
    reg.kind = PluginKind::Object;
    reg.id = id;
    reg.name = HostString(name);
    reg.allocator = allocator;
    return Runtime().RegisterPlugin(reg);
}

// The runtime is shared by the whole process and several tests register the same ids, so each test
// starts from a reset runtime with the host attached and leaves it reset and detached.
class ViewportObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
    }
    void TearDown() override
    {
        kx::AttachHost(nullptr);
        Runtime().Reset();
    }
    Document& Doc() { return Runtime().ActiveDocument(); }
};

using Kind = DrawRecord::Kind;

// Reduces records to their kinds, so that number and order can be compared in one step before
// single records are looked at by index.
std::vector<Kind> KindsOf(const std::vector<DrawRecord>& records)
{
    std::vector<Kind> out;
    for (const DrawRecord& r : records)
        out.push_back(r.kind);
    return out;
}

} // namespace

// One recording context serves the whole test. Its calls and box tests pile up, so the indices and
// the table at the end depend on the order of the draws; a draw added in between shifts them.
TEST_F(ViewportObjects, DrawCallsKeepPassViewFlagsResultAndEveryRecordWithItsMatrixAndPen)
{
    ASSERT_TRUE(RegisterObject(kMarkerObject, &Allocate<MarkerObject>));
    Object* marker = Doc().AddObject(kMarkerObject, "Marker");
    ASSERT_NE(marker, nullptr);
    // An offset of 10 along X keeps the two spaces apart: it must appear in the matrices, while
    // the recorded points stay in the object's own space.
    Matrix placed;
    placed.off = Vector(10, 0, 0);
    marker->SetMl(placed);
    View* view = Doc().AddView("Perspective");
    RecordingDrawContext dc;

    // Object pass: every record carries the matrix and pen current at its call.
    EXPECT_EQ(DrawObject(*marker, DRAWPASS_OBJECT, view, dc), DRAWRESULT_OK);
    ASSERT_EQ(dc.Calls().size(), 1u);
    const std::vector<DrawRecord> outline = dc.RecordsOf(dc.Calls()[0]);
    // Seven records, one for each context call that draws or sets state. The box test is not among
    // them; it is kept in a list of its own.
    EXPECT_EQ(KindsOf(outline), (std::vector<Kind>{Kind::Matrix, Kind::Pen, Kind::Line, Kind::LineStrip, Kind::Circle,
                                                   Kind::Pen, Kind::Points}));
    ASSERT_EQ(dc.BoxTests().size(), 1u);
    EXPECT_EQ(dc.BoxTests()[0].halfSize, Vector(10, 5, 0));
    EXPECT_EQ(dc.BoxTests()[0].matrix.off, Vector(10, 0, 0));
    EXPECT_EQ(outline[0].matrix.off, Vector(10, 0, 0));
    // The line still starts at the origin although the object sits at (10, 0, 0): points are
    // recorded as passed, not transformed.
    EXPECT_EQ(outline[2].points, (std::vector<Vector>{{0, 0, 0}, {0, 0, 10}}));
    EXPECT_EQ(outline[2].pen, UiColor(UICOLOR_OUTLINE));
    EXPECT_EQ(outline[2].matrix.off, Vector(10, 0, 0));
    EXPECT_TRUE(outline[3].closed);
    EXPECT_EQ(outline[3].points.size(), 3u);
    EXPECT_EQ(outline[4].circle.v2, Vector(0, 5, 0));
    EXPECT_EQ(outline[6].pen, UiColor(UICOLOR_POINTS));
    EXPECT_EQ(outline[6].points.size(), 2u);

    // Handle pass through the host's drawing: last index first, the highlighted one in its colour.
    dc.SetHighlightHandle(0);
    dc.SetHighlightHandle(marker, 1); // the object's own value wins
    EXPECT_EQ(DrawObject(*marker, DRAWPASS_HANDLES, view, dc), DRAWRESULT_OK);
    const std::vector<DrawRecord> handles = dc.RecordsOf(dc.Calls()[1]);
    // One matrix for the pass, then a pen and a handle for each index. Index 1 comes first, so
    // record 2 is the Y handle and record 4 the X handle.
    ASSERT_EQ(KindsOf(handles), (std::vector<Kind>{Kind::Matrix, Kind::Pen, Kind::Handle, Kind::Pen, Kind::Handle}));
    EXPECT_EQ(handles[0].matrix.off, Vector(10, 0, 0));
    EXPECT_EQ(handles[2].points, std::vector<Vector>{Vector(0, 5, 0)});
    EXPECT_EQ(handles[2].pen, UiColor(UICOLOR_HANDLE_HIGHLIGHT));
    EXPECT_EQ(handles[2].style, HANDLESTYLE_BIG);
    EXPECT_EQ(handles[4].points, std::vector<Vector>{Vector(10, 0, 0)});
    EXPECT_EQ(handles[4].pen, UiColor(UICOLOR_HANDLE));

    // A view without lights, a box out of sight, an object without plug-in data: skipped, kept.
    view->SetDrawFlags(VIEWDRAWFLAG_VOLUMES);
    EXPECT_EQ(DrawObject(*marker, DRAWPASS_OBJECT, view, dc), DRAWRESULT_SKIP);
    // Lights are switched back on so that the draw gets as far as the box test; otherwise the skip
    // would come from the view flags again.
    view->SetDrawFlags(VIEWDRAWFLAG_LIGHTS);
    dc.SetBoxVisible(false);
    EXPECT_EQ(DrawObject(*marker, DRAWPASS_OBJECT, view, dc), DRAWRESULT_SKIP);
    Object* null = Doc().AddObject(Onull, "Null");
    EXPECT_EQ(DrawObject(*null, DRAWPASS_OBJECT, view, dc), DRAWRESULT_SKIP);
    // Without a view the call is still recorded, with 0 as its view flags.
    EXPECT_EQ(DrawObject(*marker, DRAWPASS_OBJECT, nullptr, dc), DRAWRESULT_SKIP);

    // A comparable extract of a DrawCall. The fields are filled by position, so their order must
    // match both the push_back and the expected table below. The record count is endRecord minus
    // firstRecord, which makes 0 for a skipped call.
    struct Seen {
        const HostObject* object;
        Int32 pass, flags, result;
        size_t records;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const DrawCall& c : dc.Calls())
        seen.push_back({c.object, c.pass, c.viewFlags, c.result, c.endRecord - c.firstRecord});
    // The first two draws used the view as AddView made it, so this also pins down that a new view
    // shows lights and volumes.
    const Int32 both = VIEWDRAWFLAG_LIGHTS | VIEWDRAWFLAG_VOLUMES;
    EXPECT_EQ(seen, (std::vector<Seen>{{marker, DRAWPASS_OBJECT, both, DRAWRESULT_OK, 7},
                                       {marker, DRAWPASS_HANDLES, both, DRAWRESULT_OK, 5},
                                       {marker, DRAWPASS_OBJECT, VIEWDRAWFLAG_VOLUMES, DRAWRESULT_SKIP, 0},
                                       {marker, DRAWPASS_OBJECT, VIEWDRAWFLAG_LIGHTS, DRAWRESULT_SKIP, 0},
                                       {null, DRAWPASS_OBJECT, VIEWDRAWFLAG_LIGHTS, DRAWRESULT_SKIP, 0},
                                       {marker, DRAWPASS_OBJECT, 0, DRAWRESULT_SKIP, 0}}));
    EXPECT_EQ(dc.BoxTests().size(), 2u); // the view without lights asked nothing
}

// The steps build on each other: the drag changes the Y size from 5 to 7, and the dimension read
// afterwards must show that 7.
TEST_F(ViewportObjects, HandlesDragAndDimensionGoThroughThePlugin)
{
    ASSERT_TRUE(RegisterObject(kMarkerObject, &Allocate<MarkerObject>));
    Object* marker = Doc().AddObject(kMarkerObject, "Marker");
    ObjectHandles h = GetHandles(*marker);
    // The size is asserted before the handles are read by index, as a shorter list would be read
    // past its end.
    ASSERT_EQ(h.count, 2);
    ASSERT_EQ(h.handles.size(), 2u);
    EXPECT_EQ(h.handles[0].position, Vector(10, 0, 0));
    EXPECT_EQ(h.handles[1].position, Vector(0, 5, 0));
    EXPECT_EQ(h.handles[1].direction, Vector(0, 1, 0));

    // The drag hands SetHandle the info GetHandle gave: only the part along its direction counts.
    ASSERT_TRUE(DragHandle(*marker, 1, Vector(3, 7, 0)));
    EXPECT_EQ(marker->GetDataInstance()->GetFloat(kSizeY), 7.0);
    // Asks for the handles again, because h holds the positions from before the drag.
    EXPECT_EQ(GetHandles(*marker).handles[1].position, Vector(0, 7, 0));
    EXPECT_EQ(marker->GetDataInstance()->GetFloat(kSizeX), 10.0);
    // Both sides of the valid range 0 to 1 are refused by the host. SetHandle itself would take an
    // index other than 0 for Y, and the radius of 7 checked below shows that it was not changed.
    EXPECT_FALSE(DragHandle(*marker, 2, Vector(1, 1, 1)));
    EXPECT_FALSE(DragHandle(*marker, -1, Vector(1, 1, 1)));

    // Starting values that are not expected as an answer, so a call that leaves its outputs alone
    // would fail the test.
    Vector centre(9, 9, 9), radius(9, 9, 9);
    GetDimension(*marker, centre, radius);
    EXPECT_EQ(centre, Vector(0, 0, 1));
    EXPECT_EQ(radius, Vector(10, 7, 0));

    // Host objects: no handles, the host's default size.
    Object* null = Doc().AddObject(Onull, "Null");
    EXPECT_EQ(GetHandles(*null).count, 0);
    EXPECT_FALSE(DragHandle(*null, 0, Vector(1, 0, 0)));
    centre = radius = Vector(9, 9, 9);
    GetDimension(*null, centre, radius);
    EXPECT_EQ(centre, Vector(0, 0, 0));
    EXPECT_EQ(radius, Vector(0, 0, 0));
}

TEST_F(ViewportObjects, CheckModeFollowsTheNearestModeSetAndTheLayer)
{
    Document& doc = Doc();
    // The fields are given by position. As the cases show, the second flag governs the editor and
    // the third rendering: "hidden" clears the second, "unrendered" the third.
    doc.AddLayer("hidden", LayerData{false, false, true, false, {}});
    doc.AddLayer("unrendered", LayerData{false, true, false, false, {}});
    // One row of the table: modes for parent and child, the child's layer (empty for none), then
    // the answers expected for CHECKMODE_EDITOR and CHECKMODE_EDITOR_RENDER.
    struct Case {
        const char* name;
        Int32 parentEditor, childEditor, parentRender, childRender;
        const char* layer;
        bool editor, editorRender;
    };
    const Int32 D = MODE_DEFAULT, ON = MODE_ON, OFF = MODE_OFF;
    // The child's own setting is looked at first, then the parent's, and with both at default the
    // answer is yes. The combined question needs both modes: an editor "off" alone makes it false,
    // and so does a render "off" alone.
    const Case cases[] = {
        {"nothing set", D, D, D, D, "", true, true},
        {"own editor off", D, OFF, D, D, "", false, false},
        {"parent editor off", OFF, D, D, D, "", false, false},
        {"own editor on over the parent's off", OFF, ON, D, D, "", true, true},
        {"own render off", D, D, D, OFF, "", true, false},
        {"parent render off", D, D, OFF, D, "", true, false},
        {"own render on over the parent's off", D, D, OFF, ON, "", true, true},
        {"layer hidden in the editor", D, D, D, D, "hidden", false, false},
        {"layer not rendered", D, D, D, D, "unrendered", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Object* parent = doc.AddObject(Onull, "Parent");
        Object* child = parent->AddChild(Onull, "Child");
        parent->SetMode(OBJECT_MODE_EDITOR, c.parentEditor);
        child->SetMode(OBJECT_MODE_EDITOR, c.childEditor);
        parent->SetMode(OBJECT_MODE_RENDER, c.parentRender);
        child->SetMode(OBJECT_MODE_RENDER, c.childRender);
        child->SetLayer(c.layer);
        // Asks through a const pointer to the host's interface, so CheckMode has to be callable
        // without changing the object.
        const HostObject* asked = child;
        EXPECT_EQ(asked->CheckMode(CHECKMODE_EDITOR), c.editor);
        EXPECT_EQ(asked->CheckMode(CHECKMODE_EDITOR_RENDER), c.editorRender);
        // Asking for no mode at all is answered with false, whatever is set.
        EXPECT_FALSE(asked->CheckMode(0));
        // Takes the pair out of the document, so that the next case does not pile up on this one.
        parent->Destroy();
    }
}

namespace {

constexpr Int32 kGeneratorObject = 1100102;
constexpr Int32 MSG_TEST_FREE_CACHE = 1100199;

// The runtime creates the plug-in data, so the test has no pointer to it and the plug-in reports
// through this global. The fixture does not clear it; a test that uses it must assign a fresh log
// first.
struct GeneratorLog {
    std::vector<std::string> requests; // the generator's name per cache request
    Int32 builds = 0;
    std::vector<std::pair<Int32, bool>> displayOff; // message id and its flag
};
GeneratorLog g_generator;

// Keeps every null it answered until Free, builds a new one only when the host says the old one
// is out of date, and frees its current one on MSG_TEST_FREE_CACHE.
class GeneratorObject final : public ObjectData {
public:
    // Answering the current cache tells the host to keep it; answering another object replaces it.
    // Each request is logged, also when nothing is built, so requests and builds can be counted
    // apart.
    HostObject* GetVirtualObjects(HostObject* object, const HierarchyHelp& help) override
    {
        g_generator.requests.push_back(object->GetName().ToUtf8());
        EXPECT_EQ(help.document, object->GetDocument());
        // Both questions are needed: a cache can be missing although no data changed, as after
        // DropGeneratedCache, and data can change while a cache is still held.
        if (!object->CheckCache(help) && !object->IsDirty(DIRTYFLAGS_DATA))
            return object->GetCache();
        // Counted before the name is made, so the first cache is called "cache 1".
        ++g_generator.builds;
        HostElement* made = Runtime().AllocElement(Onull);
        made->SetName(HostString(("cache " + std::to_string(g_generator.builds)).c_str()));
        // The plug-in remembers each object it made, which makes it the one to destroy it, in Free
        // or on MSG_TEST_FREE_CACHE.
        kept.push_back(made->ToObject());
        return kept.back();
    }
    bool Message(HostElement* node, Int32 type, void* data) override
    {
        // The data pointer is cast only for these two types, since what it points to depends on
        // the message.
        if (type == MSG_GENERATOR_DISPLAY_OFF || type == MSG_GENERATOR_DISPLAY_OFF_LEGACY)
            g_generator.displayOff.emplace_back(type, static_cast<RenderNotification*>(data)->start);
        // The newest kept object must be the cache the host holds. It is destroyed through the
        // list and then taken off it; left there, Free would destroy it a second time.
        if (type == MSG_TEST_FREE_CACHE && !kept.empty()) {
            EXPECT_EQ(node->ToObject()->GetCache(), kept.back());
            kept.back()->Destroy();
            kept.pop_back();
        }
        return true;
    }
    void Free(HostElement*) override
    {
        for (HostObject* o : kept)
            o->Destroy();
        kept.clear();
    }

private:
    // Oldest first, so back() is the current cache and the ones before it are those already
    // replaced.
    std::vector<HostObject*> kept;
};

} // namespace

// Follows one generator through its life, with the build count as the thread: 1 for the first
// request, 2 after a data change, 3 after a drop, 4 after the plug-in freed its cache, 5 after the
// display switch.
TEST_F(ViewportObjects, GeneratedCachesAreKeptReusedAndRebuiltAfterAChange)
{
    g_generator = GeneratorLog();
    ASSERT_TRUE(RegisterObject(kGeneratorObject, &Allocate<GeneratorObject>, "Generator"));
    Document& doc = Doc();
    Object* generator = doc.AddObject(kGeneratorObject, "Generator");
    Matrix placed;
    placed.off = Vector(0, 5, 0);
    generator->SetMl(placed);
    // The plug-in compares this document with the object's own, so the help must name the document
    // the generator is in.
    const HierarchyHelp help{&doc, nullptr};
    EXPECT_TRUE(generator->CheckCache(help));
    EXPECT_TRUE(generator->IsDirty(DIRTYFLAGS_DATA)); // never asked yet

    HostObject* first = BuildCache(*generator, help);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(generator->GetCache(), first);
    EXPECT_EQ(first->GetCacheParent(), generator);
    EXPECT_EQ(first->GetMg().off, Vector(0, 5, 0)); // placed by its generator
    EXPECT_EQ(first->GetDocument(), &doc);
    EXPECT_EQ(doc.ResolveLink(HostLink(first->GetMarker())), first);
    EXPECT_FALSE(generator->CheckCache(help));
    EXPECT_FALSE(generator->IsDirty(DIRTYFLAGS_DATA));

    // Unchanged: the plug-in answers its cache again and the host keeps it as it is.
    EXPECT_EQ(BuildCache(*generator, help), first);
    // The name carries the build number, so "cache 1" shows that no second object was made.
    EXPECT_EQ(first->GetName().ToUtf8(), "cache 1");

    // A change of the generator's data: a new cache; the old one is the plug-in's again.
    generator->SetParameter(DescriptionId(2000), HostVariant(1.0), 0);
    EXPECT_TRUE(generator->IsDirty(DIRTYFLAGS_DATA));
    EXPECT_FALSE(generator->IsDirty(DIRTYFLAGS_MATRIX));
    HostObject* second = BuildCache(*generator, help);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(generator->GetCache(), second);
    // Reading the replaced cache is valid only because GeneratorObject still keeps it. It has lost
    // its generator, its document and its link target, but not its life.
    EXPECT_EQ(first->GetCacheParent(), nullptr);
    EXPECT_EQ(first->GetDocument(), nullptr);
    EXPECT_EQ(doc.ResolveLink(HostLink(first->GetMarker())), nullptr);

    // Dropped by the host: asked for again although nothing changed.
    generator->DropGeneratedCache();
    EXPECT_TRUE(generator->CheckCache(help));
    EXPECT_EQ(generator->GetCache(), nullptr);
    HostObject* third = BuildCache(*generator, help);
    EXPECT_EQ(g_generator.builds, 3);
    EXPECT_EQ(generator->GetCache(), third);

    // The plug-in frees the cache the host holds: the host lets go of it.
    generator->Message(MSG_TEST_FREE_CACHE);
    // From here on the object third pointed to is gone, and the pointer must not be used any more.
    EXPECT_EQ(generator->GetCache(), nullptr);
    EXPECT_TRUE(generator->CheckCache(help));
    EXPECT_NE(BuildCache(*generator, help), nullptr);
    EXPECT_EQ(g_generator.builds, 4);

    // Generator display switch: the flag reaches the object, and its next request rebuilds.
    BuildCache(*generator, help);
    // Taken after a request, so the generator is up to date and the difference counts only what
    // the switch causes.
    const Int32 builds = g_generator.builds;
    // The flag arrives in the notification's start field. The extra argument in the second call
    // selects the legacy message.
    EXPECT_TRUE(SetGeneratorDisplayOff(*generator, true));
    EXPECT_TRUE(SetGeneratorDisplayOff(*generator, false, true));
    EXPECT_EQ(g_generator.displayOff, (std::vector<std::pair<Int32, bool>>{
                                          {MSG_GENERATOR_DISPLAY_OFF, true}, {MSG_GENERATOR_DISPLAY_OFF_LEGACY, false}}));
    BuildCache(*generator, help);
    // Two switches, but one request after them, so exactly one more build.
    EXPECT_EQ(g_generator.builds, builds + 1);

    // A generator leaving the document takes its cache along; freeing it frees what the plug-in kept.
    HostObject* held = generator->GetCache();
    generator->Remove();
    EXPECT_EQ(doc.ResolveLink(HostLink(held->GetMarker())), nullptr);
    // Remove took the generator out of the document, so the test has to delete it. The held cache
    // lives until then and is not to be touched afterwards.
    delete generator;
}

namespace {

constexpr Int32 kForgetfulObject = 1100106;

// Answers a new null whenever its cache is out of date and keeps none of them.
class ForgetfulObject final : public ObjectData {
public:
    // Unlike GeneratorObject it remembers nothing, so after a replacement the host alone can still
    // free the old object.
    HostObject* GetVirtualObjects(HostObject* object, const HierarchyHelp& help) override
    {
        if (!object->CheckCache(help) && !object->IsDirty(DIRTYFLAGS_DATA))
            return object->GetCache();
        return HostObject::Alloc(Onull);
    }
};

} // namespace

// Two caches are made on purpose, as the replaced one has to be freed as well as the current one.
TEST_F(ViewportObjects, AnswersThePluginDoesNotKeepAreFreedWithTheGenerator)
{
    ASSERT_TRUE(RegisterObject(kForgetfulObject, &Allocate<ForgetfulObject>, "Forgetful"));
    Object* generator = Doc().AddObject(kForgetfulObject, "Forgetful");
    const HierarchyHelp help{&Doc(), nullptr};
    HostObject* first = BuildCache(*generator, help);
    ASSERT_NE(first, nullptr);
    // Marks the data as changed without setting a parameter, which is enough for the plug-in to
    // answer a new object.
    generator->SetDirty(DIRTYFLAGS_DATA);
    HostObject* second = BuildCache(*generator, help);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->GetCacheParent(), nullptr); // replaced, still alive
    EXPECT_EQ(generator->GetCache(), second);
    // Both go with the generator (the leak check of the sanitizer build sees any left).
    generator->Destroy();
    EXPECT_EQ(Doc().PluginObjects(), std::vector<Object*>{});
}

// The generators are created in the order G3, G2, G1 but end up in the tree as G1, then G2 below
// A, then G3. A walk by creation order would give a different list.
TEST_F(ViewportObjects, CachesOfADocumentAreBuiltForItsPluginObjectsInDocumentOrder)
{
    g_generator = GeneratorLog();
    ASSERT_TRUE(RegisterObject(kGeneratorObject, &Allocate<GeneratorObject>, "Generator"));
    Document& doc = Doc();
    Object* a = doc.AddObject(Onull, "A");
    doc.AddObject(kGeneratorObject, "G3");
    a->AddChild(kGeneratorObject, "G2");
    Object* first = doc.AddObject(kGeneratorObject, "G1");
    first->Remove();
    doc.InsertObject(first, nullptr, nullptr); // moved to the top
    doc.AddSceneHook(1100150).Objects().Append(MakeElement(kGeneratorObject).release()); // not the document's tree
    // A destroyed generator must leave the document's plug-in objects, or it would be asked here
    // after its end.
    Object* gone = doc.AddObject(kGeneratorObject, "Gone");
    gone->Destroy();

    // The result counts the generators asked: the one in the scene hook, the destroyed one and the
    // null A are not among the 3.
    EXPECT_EQ(BuildCaches(doc), 3);
    EXPECT_EQ(g_generator.requests, (std::vector<std::string>{"G1", "G2", "G3"}));
    EXPECT_NE(first->GetCache(), nullptr);
    EXPECT_EQ(a->GetCache(), nullptr); // host objects are not asked
}

namespace {

constexpr Int32 kRunnerObject = 1100103;
constexpr Int32 kRunnerHook = 1100160;
// The runner's priorities (0: none) and the priority at which it fails.
constexpr Int32 kRunFirst = 1000, kRunSecond = 1001, kRunFailAt = 1002;

// Hook and objects write to the same list, so it shows how their runs interleave. It outlives a
// test and is cleared by hand.
std::vector<std::string> g_runs;

class RunnerHook final : public SceneHookData {
public:
    // Given out of order on purpose of comparison: the runs must come as 1000, then 3000, whatever
    // the order in this list.
    bool AddToExecution(std::vector<Int32>& priorities) override
    {
        priorities = {3000, 1000};
        return true;
    }
    Int32 Execute(HostDocument*, HostThreadHandle*, Int32 priority, Int32) override
    {
        g_runs.push_back("hook@" + std::to_string(priority));
        return EXECUTION_RESULT_OK;
    }
};

class RunnerObject final : public ObjectData {
public:
    // A priority of 0 is left out, and an object with none left answers false and takes no part,
    // like "Idle" in the test.
    bool AddToExecution(HostObject* object, std::vector<Int32>& priorities) override
    {
        const BaseContainer* data = object->GetDataInstance();
        for (Int32 id : {kRunFirst, kRunSecond})
            if (Int32 p = data->GetInt32(id))
                priorities.push_back(p);
        return !priorities.empty();
    }
    // Logs before it decides, so a failing run shows in the list too. A kRunFailAt of 0 matches
    // nothing, because 0 is not handed out as a priority.
    Int32 Execute(HostObject* object, HostDocument* doc, HostThreadHandle*, Int32 priority, Int32) override
    {
        EXPECT_EQ(doc, object->GetDocument());
        g_runs.push_back(object->GetName().ToUtf8() + "@" + std::to_string(priority));
        return priority == object->GetDataInstance()->GetInt32(kRunFailAt) ? EXECUTION_RESULT_FAILED
                                                                            : EXECUTION_RESULT_OK;
    }
};

} // namespace

TEST_F(ViewportObjects, ExecutionsRunPluginObjectsWithTheSceneHooksByPriority)
{
    g_runs.clear();
    // Filled in by hand, since RegisterObject makes object plug-ins only.
    PluginRegistration hook;
    hook.kind = PluginKind::SceneHook;
    hook.id = kRunnerHook;
    hook.allocator = &Allocate<RunnerHook>;
    ASSERT_TRUE(Runtime().RegisterPlugin(hook));
    ASSERT_TRUE(RegisterObject(kRunnerObject, &Allocate<RunnerObject>, "Runner"));
    Document& doc = Doc();
    // The priorities are written after the object is in the document, so the test relies on them
    // being read when the passes run and not at insertion.
    auto runner = [&](const char* name, Int32 first, Int32 second, Int32 failAt, Object* parent = nullptr) {
        Object* o = doc.AddObject(kRunnerObject, name, parent);
        o->GetDataInstance()->SetInt32(kRunFirst, first);
        o->GetDataInstance()->SetInt32(kRunSecond, second);
        o->GetDataInstance()->SetInt32(kRunFailAt, failAt);
        return o;
    };
    Object* r1 = runner("R1", 3000, 0, 0);
    Object* group = doc.AddObject(Onull, "Group");
    Object* r2 = runner("R2", 3000, 500, 500, group); // fails at 500 and still runs at 3000
    runner("Idle", 0, 0, 0);
    // Would run at 1000 beside the hook if a destroyed object were still listed.
    runner("Removed", 1000, 0, 0)->Destroy();

    // The failure of R2 at 500 neither stops the passes nor turns their result to false.
    ASSERT_TRUE(doc.ExecutePasses(nullptr, 0));
    // Equal priorities: the hooks first, then the objects in document order.
    EXPECT_EQ(g_runs, (std::vector<std::string>{"R2@500", "hook@1000", "hook@3000", "R1@3000", "R2@3000"}));
    using Step = Document::ExecutionStep;
    // The last field marks a failed run, true only for R2 at 500. The hook's steps name no object
    // and leave the remaining fields at their defaults.
    EXPECT_EQ(doc.ExecutionTrace(), (std::vector<Step>{{kRunnerObject, 500, r2, true},
                                                       {kRunnerHook, 1000},
                                                       {kRunnerHook, 3000},
                                                       {kRunnerObject, 3000, r1, false},
                                                       {kRunnerObject, 3000, r2, false}}));

    // Moving an object changes its place in the order; an evaluation executes as well.
    g_runs.clear();
    // R2 moves from the group to the top of the document, ahead of R1. Only the pair at 3000
    // changes places; the runs at 500 and 1000 are ordered by priority alone.
    r2->Remove();
    doc.InsertObject(r2, nullptr, nullptr);
    ASSERT_TRUE(doc.Evaluate(nullptr, true, true, true, 0));
    EXPECT_EQ(g_runs, (std::vector<std::string>{"R2@500", "hook@1000", "hook@3000", "R2@3000", "R1@3000"}));
}

namespace {

constexpr Int32 kMenuObject = 1100105;

// The document and the active bit are noted while the message arrives. Read after the command,
// they would not show whether insertion and selection came before the message.
struct MenuMessage {
    Int32 type;
    void* data;
    HostDocument* documentThen;
    bool activeThen;
};
std::vector<MenuMessage> g_menuMessages;

class MenuObject final : public ObjectData {
public:
    bool Message(HostElement* node, Int32 type, void* data) override
    {
        if (type == MSG_MENU_CREATE)
            g_menuMessages.push_back({type, data, node->GetDocument(), (node->GetBits() & BIT_ACTIVE) != 0});
        return true;
    }
};

} // namespace

TEST_F(ViewportObjects, CallCommandOfAnObjectPluginMakesOneAndSendsItMenuCreate)
{
    g_menuMessages.clear();
    ASSERT_TRUE(RegisterObject(kMenuObject, &Allocate<MenuObject>, "Menu Object"));
    Document& doc = Doc();
    Object* before = doc.AddObject(Onull, "Before");
    // An object that is active beforehand, so that the command has a selection to clear.
    before->SetBits(BIT_ACTIVE);

    ASSERT_TRUE(Runtime().CallCommand(kMenuObject, 0));
    // The new object is expected at the head of the list, ahead of "Before", which was there
    // already.
    auto* made = static_cast<Object*>(doc.Objects().first);
    ASSERT_NE(made, before);
    EXPECT_EQ(made->GetType(), kMenuObject);
    EXPECT_EQ(made->GetName().ToUtf8(), "Menu Object");
    EXPECT_NE(made->GetNodeData(), nullptr);
    EXPECT_TRUE(made->GetBits() & BIT_ACTIVE);
    EXPECT_FALSE(before->GetBits() & BIT_ACTIVE); // the only active object
    // Creation makes a single undo group with a single step, so one undo takes the object back.
    ASSERT_EQ(doc.UndoGroups().size(), 1u);
    ASSERT_EQ(doc.UndoGroups()[0].size(), 1u);
    EXPECT_EQ(doc.UndoGroups()[0][0].kind, UNDOTYPE_NEW);
    EXPECT_EQ(doc.UndoGroups()[0][0].element, made);
    // Sent once it is in the document, with the document as data.
    ASSERT_EQ(g_menuMessages.size(), 1u);
    // Compared as a HostDocument pointer turned into void*, the form a plug-in casts back from.
    // With a class derived from several bases, the address of the Document itself could differ.
    EXPECT_EQ(g_menuMessages[0].data, static_cast<void*>(static_cast<HostDocument*>(&doc)));
    EXPECT_EQ(g_menuMessages[0].documentThen, &doc);
    EXPECT_TRUE(g_menuMessages[0].activeThen);
    EXPECT_EQ(doc.PluginObjects(), std::vector<Object*>{made});

    // With this setting a second creation leaves the first object active, where the first call had
    // cleared the selection.
    Runtime().SetCreationKeepsSelection(true);
    ASSERT_TRUE(Runtime().CallCommand(kMenuObject, 0));
    EXPECT_TRUE(made->GetBits() & BIT_ACTIVE);
    EXPECT_EQ(g_menuMessages.size(), 2u);
}

TEST_F(ViewportObjects, HostTypesOfSkiesBackgroundsAndVolumesAreMadeNamedAndStored)
{
    const Int32 types[] = {Obackground, Ovolumebuilder, Ovolumeloader, Mnodesky};
    for (Int32 type : types) {
        SCOPED_TRACE(type);
        // AllocElement hands over a plain pointer, so the unique_ptr takes care of freeing the
        // element, also when an assertion ends the test early.
        std::unique_ptr<HostElement> e(Runtime().AllocElement(type));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetType(), type);
        EXPECT_NE(Runtime().GetTypeName(type).ToUtf8(), std::to_string(type));
    }
    // The temporary unique_ptr frees the element at the end of the statement, so the cast pointer
    // is compared with null and not kept.
    EXPECT_NE(dynamic_cast<HostObject*>(std::unique_ptr<HostElement>(Runtime().AllocElement(Obackground)).get()), nullptr);
    EXPECT_NE(dynamic_cast<HostMaterial*>(std::unique_ptr<HostElement>(Runtime().AllocElement(Mnodesky)).get()), nullptr);

    // A host light takes the phong tag the viewport light carries.
    Object* light = Doc().AddObject(Olight, "Light");
    HostTag* phong = light->MakeTag(Tphong);
    ASSERT_NE(phong, nullptr);
    EXPECT_EQ(phong->GetType(), Tphong);
    EXPECT_EQ(light->GetTag(Tphong, 0), phong);

    std::string error;
    // The types are written as bare numbers here. Comparing with the named constants after reading
    // ties the numbers in the format to the constants.
    auto doc = ReadDocumentText(R"({"kxd": 1, "document": {
        "objects": [{"type": 5122, "name": "Background"}, {"type": 1039859, "name": "Builder"},
                    {"type": 1039866, "name": "Loader"}],
        "materials": [{"type": 1011149, "name": "Sky"}]}})",
                                "types.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    // Writes the document and reads it again, so the checks below cover both directions. A type
    // lost in either one would be missing from the list.
    auto again = ReadDocumentText(WriteDocumentText(*doc), "again.kxd", error);
    ASSERT_NE(again, nullptr) << error;
    std::vector<Int32> read;
    for (HostObject* o = again->GetFirstObject(); o; o = o->GetNext())
        read.push_back(o->GetType());
    // The whole list is compared, which checks number and order of the objects along with their
    // types.
    EXPECT_EQ(read, (std::vector<Int32>{Obackground, Ovolumebuilder, Ovolumeloader}));
    ASSERT_NE(again->GetFirstMaterial(), nullptr);
    EXPECT_EQ(again->GetFirstMaterial()->GetType(), Mnodesky);
    EXPECT_EQ(again->GetFirstMaterial()->GetName().ToUtf8(), "Sky");
}
