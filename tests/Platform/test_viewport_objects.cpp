// Object plug-ins in the host's viewport and scene: drawing into a recording context, handles,
// sizes, object modes, generated caches, executions and creation through commands.
#include <gtest/gtest.h>

#include <kx/host.h>
#include <kxhost/document.h>
#include <kxhost/draw.h>
#include <kxhost/runtime.h>

#include <string>
#include <vector>

using namespace kxhost;

namespace {

constexpr Int32 kMarkerObject = 1100101;

// Parameters of the marker object: its half sizes along X and Y (the two handles).
constexpr Int32 kSizeX = 1000, kSizeY = 1001;

Vector UiColor(Int32 id)
{
    return Runtime().GetApplicationColor(id);
}

// A small object plug-in: an outline in the object pass when the view shows lights, the host's
// handle drawing in the handle pass, two size handles and its size as dimension.
class MarkerObject final : public ObjectData {
public:
    bool Init(HostElement* node) override
    {
        node->GetDataInstance()->SetFloat(kSizeX, 10.0);
        node->GetDataInstance()->SetFloat(kSizeY, 5.0);
        return true;
    }
    Int32 Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc) override
    {
        if (pass != DRAWPASS_OBJECT)
            return ObjectData::Draw(object, pass, view, dc);
        if (!view || !(view->GetDrawFlags() & VIEWDRAWFLAG_LIGHTS))
            return DRAWRESULT_SKIP;
        const Vector half = Size(object);
        if (!dc->TestBoxVisible(Vector(0, 0, 0), half, object->GetMg()))
            return DRAWRESULT_SKIP;
        dc->SetMatrix(object->GetMg());
        dc->SetPen(kx::Host()->GetApplicationColor(UICOLOR_OUTLINE));
        dc->DrawLine(Vector(0, 0, 0), Vector(0, 0, half.x));
        const Vector corners[] = {{-half.x, -half.y, 0}, {half.x, -half.y, 0}, {half.x, half.y, 0}};
        dc->DrawLineStrip(corners, 3, true);
        Matrix circle;
        circle.v1 = Vector(half.x, 0, 0);
        circle.v2 = Vector(0, half.y, 0);
        dc->DrawCircle(circle);
        dc->SetPen(kx::Host()->GetApplicationColor(UICOLOR_POINTS));
        dc->DrawPoints(corners, 2);
        return DRAWRESULT_OK;
    }
    Int32 GetHandleCount(HostObject*) override { return 2; }
    void GetHandle(HostObject* object, Int32 index, HandleInfo& info) override
    {
        const Vector half = Size(object);
        info.position = index == 0 ? Vector(half.x, 0, 0) : Vector(0, half.y, 0);
        info.direction = index == 0 ? Vector(1, 0, 0) : Vector(0, 1, 0);
    }
    void SetHandle(HostObject* object, Int32 index, const Vector& p, const HandleInfo& info) override
    {
        const double d = info.direction.x * p.x + info.direction.y * p.y + info.direction.z * p.z;
        object->GetDataInstance()->SetFloat(index == 0 ? kSizeX : kSizeY, d);
    }
    void GetDimension(const HostObject* object, Vector& centre, Vector& radius) override
    {
        centre = Vector(0, 0, 1);
        radius = Size(object);
    }

private:
    static Vector Size(const HostObject* object)
    {
        const BaseContainer* data = object->GetDataInstance();
        return Vector(data->GetFloat(kSizeX), data->GetFloat(kSizeY), 0);
    }
};

template <class T>
PluginData* Allocate()
{
    return new T();
}

bool RegisterObject(Int32 id, PluginAllocator allocator, const char* name = "Marker")
{
    PluginRegistration reg;
    reg.kind = PluginKind::Object;
    reg.id = id;
    reg.name = HostString(name);
    reg.allocator = allocator;
    return Runtime().RegisterPlugin(reg);
}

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

std::vector<Kind> KindsOf(const std::vector<DrawRecord>& records)
{
    std::vector<Kind> out;
    for (const DrawRecord& r : records)
        out.push_back(r.kind);
    return out;
}

} // namespace

TEST_F(ViewportObjects, DrawCallsKeepPassViewFlagsResultAndEveryRecordWithItsMatrixAndPen)
{
    ASSERT_TRUE(RegisterObject(kMarkerObject, &Allocate<MarkerObject>));
    Object* marker = Doc().AddObject(kMarkerObject, "Marker");
    ASSERT_NE(marker, nullptr);
    Matrix placed;
    placed.off = Vector(10, 0, 0);
    marker->SetMl(placed);
    View* view = Doc().AddView("Perspective");
    RecordingDrawContext dc;

    // Object pass: every record carries the matrix and pen current at its call.
    EXPECT_EQ(DrawObject(*marker, DRAWPASS_OBJECT, view, dc), DRAWRESULT_OK);
    ASSERT_EQ(dc.Calls().size(), 1u);
    const std::vector<DrawRecord> outline = dc.RecordsOf(dc.Calls()[0]);
    EXPECT_EQ(KindsOf(outline), (std::vector<Kind>{Kind::Matrix, Kind::Pen, Kind::Line, Kind::LineStrip, Kind::Circle,
                                                   Kind::Pen, Kind::Points}));
    ASSERT_EQ(dc.BoxTests().size(), 1u);
    EXPECT_EQ(dc.BoxTests()[0].halfSize, Vector(10, 5, 0));
    EXPECT_EQ(dc.BoxTests()[0].matrix.off, Vector(10, 0, 0));
    EXPECT_EQ(outline[0].matrix.off, Vector(10, 0, 0));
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
    view->SetDrawFlags(VIEWDRAWFLAG_LIGHTS);
    dc.SetBoxVisible(false);
    EXPECT_EQ(DrawObject(*marker, DRAWPASS_OBJECT, view, dc), DRAWRESULT_SKIP);
    Object* null = Doc().AddObject(Onull, "Null");
    EXPECT_EQ(DrawObject(*null, DRAWPASS_OBJECT, view, dc), DRAWRESULT_SKIP);
    EXPECT_EQ(DrawObject(*marker, DRAWPASS_OBJECT, nullptr, dc), DRAWRESULT_SKIP);

    struct Seen {
        const HostObject* object;
        Int32 pass, flags, result;
        size_t records;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const DrawCall& c : dc.Calls())
        seen.push_back({c.object, c.pass, c.viewFlags, c.result, c.endRecord - c.firstRecord});
    const Int32 both = VIEWDRAWFLAG_LIGHTS | VIEWDRAWFLAG_VOLUMES;
    EXPECT_EQ(seen, (std::vector<Seen>{{marker, DRAWPASS_OBJECT, both, DRAWRESULT_OK, 7},
                                       {marker, DRAWPASS_HANDLES, both, DRAWRESULT_OK, 5},
                                       {marker, DRAWPASS_OBJECT, VIEWDRAWFLAG_VOLUMES, DRAWRESULT_SKIP, 0},
                                       {marker, DRAWPASS_OBJECT, VIEWDRAWFLAG_LIGHTS, DRAWRESULT_SKIP, 0},
                                       {null, DRAWPASS_OBJECT, VIEWDRAWFLAG_LIGHTS, DRAWRESULT_SKIP, 0},
                                       {marker, DRAWPASS_OBJECT, 0, DRAWRESULT_SKIP, 0}}));
    EXPECT_EQ(dc.BoxTests().size(), 2u); // the view without lights asked nothing
}

TEST_F(ViewportObjects, HandlesDragAndDimensionGoThroughThePlugin)
{
    ASSERT_TRUE(RegisterObject(kMarkerObject, &Allocate<MarkerObject>));
    Object* marker = Doc().AddObject(kMarkerObject, "Marker");
    ObjectHandles h = GetHandles(*marker);
    ASSERT_EQ(h.count, 2);
    ASSERT_EQ(h.handles.size(), 2u);
    EXPECT_EQ(h.handles[0].position, Vector(10, 0, 0));
    EXPECT_EQ(h.handles[1].position, Vector(0, 5, 0));
    EXPECT_EQ(h.handles[1].direction, Vector(0, 1, 0));

    // The drag hands SetHandle the info GetHandle gave: only the part along its direction counts.
    ASSERT_TRUE(DragHandle(*marker, 1, Vector(3, 7, 0)));
    EXPECT_EQ(marker->GetDataInstance()->GetFloat(kSizeY), 7.0);
    EXPECT_EQ(GetHandles(*marker).handles[1].position, Vector(0, 7, 0));
    EXPECT_EQ(marker->GetDataInstance()->GetFloat(kSizeX), 10.0);
    EXPECT_FALSE(DragHandle(*marker, 2, Vector(1, 1, 1)));
    EXPECT_FALSE(DragHandle(*marker, -1, Vector(1, 1, 1)));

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
