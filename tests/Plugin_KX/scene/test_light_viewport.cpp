// The light object in the host viewport: its outlines and IES web as the host records them, the
// drag handles with what a drag writes, the web's size, and the host light built as its cache.
#include "support/HostDocumentFixture.h"

#include "ColorSettings.h"
#include "Hooks.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "base/LWFile.h"
#include "support/LWFileType.h"
#include "base/Registration.h"

#include <kx/customdata.h>
#include <kx/render.h>
#include <kx/scene.h>
#include <kx/tracking.h>
#include <kxhost/customdata.h>
#include <kxhost/draw.h>
#include <kxhost/plugindata.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

using Kind = DrawRecord::Kind;

// Common ground for the tests: a document whose active view is a perspective one, the light
// plug-in registered under its real id, and a scratch directory for IES files. Lights are made
// with AddLight, then drawn through one shared recording context, asked for handles or size, or
// built into a host light. The tests set parameters by writing the light's container directly, so
// anything that depends on a message has to be sent one explicitly, as SetIesFile does.
class LightViewportTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes up first because doc() is used further down. TearDown mirrors
        // this and leaves the base until last.
        HostDocumentFixture::SetUp();
        RegisterLWFileType();
        RegisterModuleType(PluginKind::Object, ID_LIGHT_OBJECT, &AllocatePluginData<LightObject>, "Olwlight",
                           LIGHT_OBJECT_DISK_LEVEL);
        view = doc().AddView("Perspective");
        doc().SetActiveView(view);
        // The process id keeps test programs running side by side out of each other's files. Tests
        // within one process reuse the same name, which works because TearDown removes the
        // directory each time.
        dir = std::filesystem::temp_directory_path() / ("lw-light-viewport-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        HostDocumentFixture::TearDown();
    }

    // Writes the type first and then lets the callback change the container, so a test states just
    // the parameters it cares about and the rest stay at the light's own defaults. No change
    // message is sent. The check is an EXPECT because gtest's ASSERT macros need a function
    // returning void.
    Object* AddLight(Int32 type, const std::function<void(BaseContainer&)>& set = {})
    {
        Object* o = doc().AddObject(ID_LIGHT_OBJECT, "Light");
        EXPECT_TRUE(o && Data(o));
        o->GetDataInstance()->SetInt32(LIGHT_TYPE, type);
        if (set)
            set(*o->GetDataInstance());
        return o;
    }
    // Gives null when the element's node data is not a LightObject, which is what the check in
    // AddLight relies on.
    static LightObject* Data(const HostElement* e) { return dynamic_cast<LightObject*>(e->GetNodeData()); }

    // Axially symmetric, lit straight down and up to 20 degrees from the nadir, dark from 30.
    std::string WriteNarrowIes()
    {
        // The header's counts, 4 and 1, must match the rows below it: four vertical angles (0 20
        // 30 90), one horizontal angle (0) and four intensities (500 500 0 0). The web tests rest
        // on these numbers: scaled to the peak, the radii are 1, 1, 0 and 0. The stream is a
        // temporary, so the file is closed and complete before the path is returned.
        const std::string path = (dir / "narrow.ies").string();
        std::ofstream(path, std::ios::binary) << "IESNA:LM-63-2002\n[TEST] narrow\nTILT=NONE\n"
                                                 "1 1000 1 4 1 1 2 0 0 0\n1 1 100\n0 20 30 90\n0\n500 500 0 0\n";
        return path;
    }
    // The IES file of the light set as the user would: the parameter, then its change message.
    static void SetIesFile(Object* light, const std::string& path)
    {
        // Storing the parameter does not load the profile; the message carrying IES_FILE as its id
        // does. The test of a profile set without its message depends on that difference.
        LWFile f;
        f.path = HostString(path.c_str());
        light->GetDataInstance()->Set(IES_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, f));
        DescriptionId id(IES_FILE);
        light->Message(MSG_DESCRIPTION_VALUE_SET, &id);
    }

    // Draws one pass and returns what that call alone recorded. The context is shared by all draws
    // of a test and keeps its earlier calls, hence the last one is picked. A pass that the light
    // should decline is tested by passing DRAWRESULT_SKIP; otherwise an empty result still has to
    // come with DRAWRESULT_OK.
    std::vector<DrawRecord> Draw(Object* light, Int32 pass, Int32 expectedResult = DRAWRESULT_OK)
    {
        EXPECT_EQ(DrawObject(*light, pass, view, dc), expectedResult);
        return dc.RecordsOf(dc.Calls().back());
    }
    // Keeps the records in drawing order, since the tests address lines, strips and handles by
    // index.
    static std::vector<DrawRecord> Only(const std::vector<DrawRecord>& records, Kind kind)
    {
        std::vector<DrawRecord> out;
        for (const DrawRecord& r : records)
            if (r.kind == kind)
                out.push_back(r);
        return out;
    }
    // Expected interface colours are asked of the host and not written as numbers, so the tests
    // hold whatever its palette is.
    static Vector Ui(Int32 id) { return host().GetApplicationColor(id); }

    View* view = nullptr;
    RecordingDrawContext dc;
    std::filesystem::path dir;
};

// Compares component by component, so a failure names the axis by its values. The default
// tolerance suits double arithmetic; points that come from the IES web are held as floats and need
// a wider one.
void ExpectNear(const Vector& a, const Vector& b, const std::string& what, double eps = 1e-9)
{
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

} // namespace

// ---------------------------------------------------------------- handles

TEST_F(LightViewportTest, HandlesFollowTypeDecayShapeAndOrientation)
{
    // One handle worth checking: its index in the light's own numbering, where it sits and which
    // way it may be dragged. A case lists a sample of its handles, while its count covers them
    // all.
    struct Handle {
        Int32 index;
        Vector position, direction;
    };
    struct Case {
        const char* name;
        Int32 type;
        std::function<void(BaseContainer&)> set;
        Int32 count;
        std::vector<Handle> handles;
    };
    const auto decay = [](Int32 d) { return [d](BaseContainer& c) { c.SetInt32(LIGHT_DECAY_TYPE, d); }; };
    // Decay type 2 is the one that gives both a start and a stop radius, so a point light shows
    // two sets of six handles: 0 to 5 at the start radius 10, and 6 to 11 at the stop radius 50. A
    // spot numbers them the other way round, with the stop at 0 and the start at 1.
    const auto ranged = [](BaseContainer& c) {
        c.SetInt32(LIGHT_DECAY_TYPE, 2);
        c.SetFloat(LIGHT_FALLOFF_START, 10);
        c.SetFloat(LIGHT_FALLOFF_STOP, 50);
    };
    // Sizes are full extents and handles sit at half of them: 200, 100 and 60 give positions at
    // 100, 50 and 30.
    const auto area = [](Int32 shape, Int32 orientation = 0) {
        return [=](BaseContainer& c) {
            c.SetInt32(LIGHT_AREA_SHAPE, shape);
            c.SetFloat(LIGHT_AREA_SIZE_X, 200);
            c.SetFloat(LIGHT_AREA_SIZE_Y, 100);
            c.SetFloat(LIGHT_AREA_SIZE_Z, 60);
            c.SetInt32(LIGHT_ORIENTATION_MODE, orientation);
        };
    };
    // Intensity 2500 is chosen for its whole root: at distance 50 it has fallen to 2500 / (50 *
    // 50) = 1, so the handle sits at 50 along the beam.
    const auto spot = [](Int32 orientation) {
        return [=](BaseContainer& c) {
            c.SetFloat(LIGHT_INTENSITY, 2500);
            c.SetInt32(LIGHT_ORIENTATION_MODE, orientation);
        };
    };
    const Vector X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1), nX(-1, 0, 0), nY(0, -1, 0), nZ(0, 0, -1);
    // Orientation turns the handles along with the light. In mode 1 the beam's +Z goes to -X and
    // the +X side to +Z, while Y stays put, so the disc's first handle moves from (100, 0, 0) to
    // (0, 0, 100). In mode 2 the beam goes to -Y. The cylinder has side handles at both caps, at z
    // = 30 and z = -30, and one more on each cap.
    const Case cases[] = {
        {"point, inverse square", LIGHTTYPE_POINT, decay(0), 0, {}},
        {"point, no decay", LIGHTTYPE_POINT, decay(1), 0, {}},
        {"point, range",
         LIGHTTYPE_POINT,
         ranged,
         12,
         {{0, {10, 0, 0}, X}, {3, {0, -10, 0}, nY}, {5, {0, 0, -10}, nZ}, {6, {50, 0, 0}, X}, {11, {0, 0, -50}, nZ}}},
        // The range of an inverse-square spot is where its intensity falls to 1.
        {"spot, inverse square", LIGHTTYPE_SPOT, spot(0), 1, {{0, {0, 0, 50}, Z}}},
        {"spot, mode 1", LIGHTTYPE_SPOT, spot(1), 1, {{0, {-50, 0, 0}, nX}}},
        {"spot, mode 2", LIGHTTYPE_SPOT, spot(2), 1, {{0, {0, -50, 0}, nY}}},
        {"spot, range", LIGHTTYPE_SPOT, ranged, 2, {{0, {0, 0, 50}, Z}, {1, {0, 0, 10}, Z}}},
        {"rectangle", LIGHTTYPE_AREA, area(0), 4, {{0, {100, 0, 0}, X}, {1, {-100, 0, 0}, nX}, {3, {0, -50, 0}, nY}}},
        {"disc, mode 1", LIGHTTYPE_AREA, area(1, 1), 4, {{0, {0, 0, 100}, Z}, {2, {0, 50, 0}, Y}}},
        {"sphere", LIGHTTYPE_AREA, area(2), 6, {{2, {0, 50, 0}, Y}, {4, {0, 0, 30}, Z}, {5, {0, 0, -30}, nZ}}},
        {"cylinder",
         LIGHTTYPE_AREA,
         area(3),
         10,
         {{0, {100, 0, 30}, X}, {3, {-100, 0, -30}, nX}, {5, {0, -50, 30}, nY}, {6, {0, 50, -30}, Y}, {9, {0, 0, -30}, nZ}}},
        {"mesh", LIGHTTYPE_AREA, area(4), 0, {}},
        {"portal",
         LIGHTTYPE_PORTAL,
         [](BaseContainer& c) { c.SetFloat(PORTAL_HEIGHT, 40); },
         4,
         {{0, {50, 0, 0}, X}, {3, {0, -20, 0}, nY}}},
        {"portal, drawing off", LIGHTTYPE_PORTAL, [](BaseContainer& c) { c.SetBool(LIGHT_VIEWPORT_DRAW, false); }, 0, {}},
        {"infinite", LIGHTTYPE_INFINITE, {}, 0, {}},
        {"dome", LIGHTTYPE_DOME, {}, 0, {}},
        {"IES", LIGHTTYPE_IES, {}, 0, {}},
        {"sun", LIGHTTYPE_SUN, {}, 0, {}},
    };
    for (const Case& c : cases) {
        Object* light = AddLight(c.type, c.set);
        const ObjectHandles h = GetHandles(*light);
        // For types without handles the count is the whole test, as their list of samples is
        // empty.
        EXPECT_EQ(h.count, c.count) << c.name;
        for (const Handle& e : c.handles) {
            // An assertion, because the vector is indexed next and a wrong count above does not
            // stop the test.
            ASSERT_LT(size_t(e.index), h.handles.size()) << c.name;
            ExpectNear(h.handles[size_t(e.index)].position, e.position, std::string(c.name) + " position");
            ExpectNear(h.handles[size_t(e.index)].direction, e.direction, std::string(c.name) + " direction");
            EXPECT_EQ(h.handles[size_t(e.index)].type, 0);
        }
    }
}

// A handle moves along its own axis, so the other components of the target are ignored: the inner
// sphere's +Z handle dragged to (3, 3, 20) writes 20, not the distance from the centre. Area and
// portal handles stand at half the size and write twice their position, so dragging to 80 gives
// 160. The expected lists also name values that must stay as they were.
TEST_F(LightViewportTest, DraggingAHandleWritesTheValueItShows)
{
    struct Case {
        const char* name;
        Int32 type;
        std::function<void(BaseContainer&)> set;
        Int32 index;
        Vector to;
        std::vector<std::pair<Int32, double>> expected;
    };
    // The same 10 and 50 as in the handle test. With a range the spot's intensity must stay at 1
    // when a radius is dragged, unlike the inverse-square spot, where a range of 20 writes 20 * 20
    // = 400.
    const auto ranged = [](BaseContainer& c) {
        c.SetInt32(LIGHT_DECAY_TYPE, 2);
        c.SetFloat(LIGHT_FALLOFF_START, 10);
        c.SetFloat(LIGHT_FALLOFF_STOP, 50);
    };
    // Handle 0 is the +X side at 100. Dragged to -5 it has crossed the centre, and the size stops
    // at 2e-4, a half size of 1e-4, instead of going negative or growing again on the other side.
    const auto rectangle = [](BaseContainer& c) {
        c.SetFloat(LIGHT_AREA_SIZE_X, 200);
        c.SetFloat(LIGHT_AREA_SIZE_Y, 100);
    };
    const Case cases[] = {
        // The outer sphere pulled inside the inner one: the two trade places.
        {"point, outer inside inner", LIGHTTYPE_POINT, ranged, 9, {0, -4, 0}, {{LIGHT_FALLOFF_START, 4}, {LIGHT_FALLOFF_STOP, 10}}},
        {"point, inner", LIGHTTYPE_POINT, ranged, 4, {3, 3, 20}, {{LIGHT_FALLOFF_START, 20}, {LIGHT_FALLOFF_STOP, 50}}},
        // An inverse-square spot's range sets its intensity as well.
        {"spot, range",
         LIGHTTYPE_SPOT,
         [](BaseContainer& c) { c.SetFloat(LIGHT_INTENSITY, 2500); },
         0,
         {0, 0, 20},
         {{LIGHT_FALLOFF_STOP, 20}, {LIGHT_INTENSITY, 400}}},
        {"spot, mode 1",
         LIGHTTYPE_SPOT,
         [](BaseContainer& c) { c.SetInt32(LIGHT_ORIENTATION_MODE, 1); },
         0,
         {-30, 0, 5},
         {{LIGHT_FALLOFF_STOP, 30}, {LIGHT_INTENSITY, 900}}},
        {"spot, ranged inner", LIGHTTYPE_SPOT, ranged, 1, {0, 0, 25}, {{LIGHT_FALLOFF_START, 25}, {LIGHT_INTENSITY, 1}}},
        {"rectangle, Y", LIGHTTYPE_AREA, rectangle, 2, {0, 80, 0}, {{LIGHT_AREA_SIZE_X, 200}, {LIGHT_AREA_SIZE_Y, 160}}},
        // Through the centre: the smallest size there is.
        {"rectangle, through the centre", LIGHTTYPE_AREA, rectangle, 0, {-5, 0, 0}, {{LIGHT_AREA_SIZE_X, 2e-4}}},
        {"sphere, Z",
         LIGHTTYPE_AREA,
         [](BaseContainer& c) { c.SetInt32(LIGHT_AREA_SHAPE, 2); },
         5,
         {0, 0, -70},
         {{LIGHT_AREA_SIZE_Z, 140}}},
        {"cylinder, Y at the bottom",
         LIGHTTYPE_AREA,
         [](BaseContainer& c) { c.SetInt32(LIGHT_AREA_SHAPE, 3); },
         7,
         {0, -45, -100},
         {{LIGHT_AREA_SIZE_X, 200}, {LIGHT_AREA_SIZE_Y, 90}, {LIGHT_AREA_SIZE_Z, 200}}},
        {"portal, height", LIGHTTYPE_PORTAL, {}, 3, {0, -30, 0}, {{PORTAL_WIDTH, 100}, {PORTAL_HEIGHT, 60}}},
    };
    for (const Case& c : cases) {
        Object* light = AddLight(c.type, c.set);
        // Each case has a light of its own, so a value written by one drag can't reach the next.
        ASSERT_TRUE(DragHandle(*light, c.index, c.to)) << c.name;
        // The fallback of 1.0 stands in for a parameter with no stored value. The tolerance has to
        // stay far below 2e-4, or the smallest-size case would accept zero.
        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR(light->GetDataInstance()->GetFloat(id, 1.0), value, 1e-9) << c.name << " " << id;
    }
}

// ---------------------------------------------------------------- drawing

TEST_F(LightViewportTest, PortalDrawsItsRectangleInItsTintAndHandlesLastFirst)
{
    Object* portal = AddLight(LIGHTTYPE_PORTAL, [](BaseContainer& c) {
        c.SetFloat(PORTAL_WIDTH, 100);
        c.SetFloat(PORTAL_HEIGHT, 50);
        c.Set(PORTAL_TINT, HostVariant(Vector(0.2, 0.4, 0.6)));
    });
    // The portal is moved so that the test can tell local points from world ones: the offset must
    // show up in the recorded matrix and not in the points.
    Matrix placed;
    placed.off = Vector(0, 300, 0);
    portal->SetMl(placed);

    const std::vector<DrawRecord> outline = Draw(portal, DRAWPASS_OBJECT);
    ASSERT_FALSE(outline.empty());
    // The matrix has to be recorded before the lines, as it is what places their local points.
    EXPECT_EQ(outline[0].kind, Kind::Matrix);
    EXPECT_EQ(outline[0].matrix.off, Vector(0, 300, 0));
    const std::vector<DrawRecord> lines = Only(outline, Kind::Line);
    ASSERT_EQ(lines.size(), 4u);
    for (const DrawRecord& l : lines) {
        EXPECT_EQ(l.pen, Vector(0.2, 0.4, 0.6));
        for (const Vector& p : l.points) {
            // Absolute values check that each end is a corner of the 100 by 50 rectangle without
            // fixing which edge is drawn first or in which direction.
            EXPECT_EQ(std::fabs(p.x), 50.0);
            EXPECT_EQ(std::fabs(p.y), 25.0);
            EXPECT_EQ(p.z, 0.0);
        }
    }
    // Handles belong to their own pass; drawing them here too would show them twice.
    EXPECT_EQ(Only(outline, Kind::Handle).size(), 0u);

    // Handle 2 is the +Y one. The four are drawn in the order 3, 2, 1, 0, so it is the second
    // record, and i == 1 is the one expected in the highlight colour.
    dc.SetHighlightHandle(portal, 2);
    const std::vector<DrawRecord> handles = Only(Draw(portal, DRAWPASS_HANDLES), Kind::Handle);
    ASSERT_EQ(handles.size(), 4u);
    const Vector order[] = {{0, -25, 0}, {0, 25, 0}, {-50, 0, 0}, {50, 0, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(handles[i].points, std::vector<Vector>{order[i]}) << i;
        EXPECT_EQ(handles[i].style, HANDLESTYLE_BIG);
        EXPECT_EQ(handles[i].pen, Ui(i == 1 ? UICOLOR_HANDLE_HIGHLIGHT : UICOLOR_HANDLE)) << i;
        EXPECT_EQ(handles[i].matrix.off, Vector(0, 300, 0));
    }
}

TEST_F(LightViewportTest, AreaShapesDrawTheirOutlines)
{
    // Sizes 40, 20 and 10 give half sizes 20, 10 and 5, all different, so a mixed-up axis shows.
    const auto sized = [](Int32 shape, bool twoSided = false) {
        return [=](BaseContainer& c) {
            c.SetInt32(LIGHT_AREA_SHAPE, shape);
            c.SetFloat(LIGHT_AREA_SIZE_X, 40);
            c.SetFloat(LIGHT_AREA_SIZE_Y, 20);
            c.SetFloat(LIGHT_AREA_SIZE_Z, 10);
            c.SetBool(LIGHT_AREA_TWO_SIDED, twoSided);
        };
    };

    // Disc: 32 segments of the unit circle scaled to the half sizes, and its normal.
    const std::vector<DrawRecord> disc = Draw(AddLight(LIGHTTYPE_AREA, sized(1)), DRAWPASS_OBJECT);
    const std::vector<DrawRecord> discLines = Only(disc, Kind::Line);
    // 32 segments and the normal, which comes last.
    ASSERT_EQ(discLines.size(), 33u);
    for (size_t i = 0; i < 32; ++i) {
        const double a = 2.0 * M_PI * double(i) / 32.0;
        ExpectNear(discLines[i].points[0], Vector(std::cos(a), std::sin(a), 0), "disc segment");
        // The modulo joins the last segment's end to the first one's start; without it index 32
        // would be the normal.
        ExpectNear(discLines[i].points[1], discLines[(i + 1) % 32].points[0], "disc closes");
        // The points stay on the unit circle and the matrix carries the half sizes 20 and 10. Its
        // third axis keeps length 1, since a disc has no depth to scale.
        EXPECT_EQ(discLines[i].matrix.v1, Vector(20, 0, 0));
        EXPECT_EQ(discLines[i].matrix.v2, Vector(0, 10, 0));
        EXPECT_EQ(discLines[i].matrix.v3, Vector(0, 0, 1));
    }
    // The normal is 0.4 times the mean half size, (20 + 10) / 2 = 15, so about 6 units. The long
    // literal is 0.4 as single precision holds it: a plain 0.4 would be off by about 9e-8 here,
    // more than the tolerance of 1e-9.
    ExpectNear(discLines[32].points[1], Vector(0, 0, 15 * 0.4000000059604645), "disc normal");

    // Sphere: three principal circles in the outline colour.
    const std::vector<DrawRecord> sphere = Draw(AddLight(LIGHTTYPE_AREA, sized(2)), DRAWPASS_OBJECT);
    const std::vector<DrawRecord> circles = Only(sphere, Kind::Circle);
    ASSERT_EQ(circles.size(), 3u);
    std::vector<Vector> normals;
    for (const DrawRecord& c : circles) {
        EXPECT_EQ(c.pen, Ui(UICOLOR_OUTLINE));
        EXPECT_EQ(c.matrix.v3, Vector(0, 0, 5));
        normals.push_back(c.circle.v3);
    }
    // One circle facing each axis, compared in drawing order and with sign, so the middle one
    // faces -Y.
    EXPECT_EQ(normals, (std::vector<Vector>{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}));
    EXPECT_TRUE(Only(sphere, Kind::Line).empty());

    // Cylinder: the two caps and four side lines.
    const std::vector<DrawRecord> cylinder = Draw(AddLight(LIGHTTYPE_AREA, sized(3)), DRAWPASS_OBJECT);
    ASSERT_EQ(Only(cylinder, Kind::Circle).size(), 2u);
    // The caps sit at -1 and 1 though the half height is 5: these are unit coordinates, as with
    // the disc.
    EXPECT_EQ(Only(cylinder, Kind::Circle)[0].circle.off, Vector(0, 0, -1));
    EXPECT_EQ(Only(cylinder, Kind::Circle)[1].circle.off, Vector(0, 0, 1));
    EXPECT_EQ(Only(cylinder, Kind::Line).size(), 4u);

    // Rectangle: outline, a normal when one-sided, a corner stroke per corner and face, away from
    // the centre and off the emitting face.
    const std::vector<DrawRecord> oneSided = Only(Draw(AddLight(LIGHTTYPE_AREA, sized(0)), DRAWPASS_OBJECT), Kind::Line);
    // Four edges, one normal and four corner strokes, in that order; the indexes below depend on
    // it.
    ASSERT_EQ(oneSided.size(), 9u);
    // A quarter of the mean half size: 15 * 0.25 = 3.75. The normal is one and a half times that,
    // 5.625.
    const double L = (20.0 + 10.0) / 2.0 * 0.25;
    EXPECT_EQ(oneSided[4].points, (std::vector<Vector>{{0, 0, 0}, {0, 0, 1.5 * L}}));
    const DrawRecord& stroke = oneSided[5]; // corner (-1, 1)
    EXPECT_EQ(stroke.points[0], Vector(-20, 10, 0));
    // The stroke's direction, its end minus the corner (-20, 10, 0). Its length must be L, and the
    // three signs say it points outwards in x and y and forwards in z.
    const Vector along(stroke.points[1].x + 20, stroke.points[1].y - 10, stroke.points[1].z);
    EXPECT_NEAR(std::sqrt(along.x * along.x + along.y * along.y + along.z * along.z), L, 1e-9);
    EXPECT_LT(along.x, 0.0);
    EXPECT_GT(along.y, 0.0);
    EXPECT_GT(along.z, 0.0);
    const std::vector<DrawRecord> twoSided =
        Only(Draw(AddLight(LIGHTTYPE_AREA, sized(0, true)), DRAWPASS_OBJECT), Kind::Line);
    // Four edges and eight strokes: light leaves both faces, so there is no single normal to draw,
    // and the back face's strokes follow the front's.
    ASSERT_EQ(twoSided.size(), 12u);
    EXPECT_LT(twoSided[11].points[1].z, 0.0); // the back face's strokes
    EXPECT_GT(twoSided[11].points[1].x, 20.0);

    // A mesh shows itself.
    EXPECT_TRUE(Only(Draw(AddLight(LIGHTTYPE_AREA, sized(4)), DRAWPASS_OBJECT), Kind::Line).empty());
}

TEST_F(LightViewportTest, DisplayColourTintsTheOutlineOnlyWhenAsked)
{
    // Light colour (0.5, 1, 1) times display colour (1, 0.5, 0.25) is (0.5, 0.5, 0.25). These
    // fractions are exact in binary, which lets the test compare for equality.
    const auto tinted = [](bool on, Int32 mode) {
        return [=](BaseContainer& c) {
            c.Set(LIGHT_COLOR, HostVariant(Vector(0.5, 1, 1)));
            c.SetBool(LIGHT_TINT_WITH_DISPLAY_COLOR, on);
            c.SetInt32(OBJECT_COLORMODE, mode);
            c.Set(OBJECT_COLOR, HostVariant(Vector(1, 0.5, 0.25)));
        };
    };
    struct Case {
        bool on;
        Int32 mode;
        Vector pen;
    };
    // The switch and the colour mode must both agree: modes 1 and 2 tint, mode 3 leaves the
    // light's own colour even with the switch on, and with the switch off mode 1 does nothing.
    for (const Case& c : {Case{true, 1, {0.5, 0.5, 0.25}}, Case{true, 2, {0.5, 0.5, 0.25}},
                          Case{true, 3, {0.5, 1, 1}}, Case{false, 1, {0.5, 1, 1}}}) {
        const std::vector<DrawRecord> lines =
            Only(Draw(AddLight(LIGHTTYPE_AREA, tinted(c.on, c.mode)), DRAWPASS_OBJECT), Kind::Line);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].pen, c.pen) << c.on << " " << c.mode;
    }
}

TEST_F(LightViewportTest, UnreadableIesDrawsAHundredUnitLineAndKeepsTheHostSize)
{
    Object* ies = AddLight(LIGHTTYPE_IES);
    const std::string path = (dir / "broken.ies").string();
    // The file exists and can be opened but holds no profile, so it is the parsing that fails and
    // not the lookup.
    std::ofstream(path) << "not a profile\n";
    SetIesFile(ies, path);
    EXPECT_EQ(Data(ies)->iesShape.count, 0);

    const std::vector<DrawRecord> drawn = Draw(ies, DRAWPASS_OBJECT);
    const std::vector<DrawRecord> lines = Only(drawn, Kind::Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].points, (std::vector<Vector>{{0, 0, 0}, {0, 0, 100}}));
    EXPECT_TRUE(Only(drawn, Kind::LineStrip).empty());
    // Started at one, so that a zero result has to have been written and can't be left over from
    // the initial value.
    Vector centre(1, 1, 1), radius(1, 1, 1);
    GetDimension(*ies, centre, radius);
    EXPECT_EQ(centre, Vector(0, 0, 0));
    EXPECT_EQ(radius, Vector(0, 0, 0));
}

TEST_F(LightViewportTest, IesWebIsDrawnAndMeasuredTenTimesItsProfile)
{
    Object* ies = AddLight(LIGHTTYPE_IES);
    SetIesFile(ies, WriteNarrowIes());
    // A reference into the light's data, not a copy.
    const IESShapeCache& web = Data(ies)->iesShape;
    // 16 directions round the axis (the profile is symmetric), one ring per vertical angle.
    ASSERT_EQ(web.width, 16u);
    ASSERT_EQ(web.height, 4u);
    // The nadir turned onto +Z.
    EXPECT_NEAR(web.points[2], 1.0f, 1e-6);
    // The dark angles, 30 and 90, have radius 0 and fall onto the origin, so z runs from 0 to the
    // lit nadir at 1. The widest lit ring is at 20 degrees with radius 1, which puts the sideways
    // bounds at sin 20, about 0.342.
    EXPECT_NEAR(web.boundsMax[2], 1.0, 1e-6);
    EXPECT_NEAR(web.boundsMin[2], 0.0, 1e-6);
    const double s20 = std::sin(20.0 * M_PI / 180.0);
    EXPECT_NEAR(web.boundsMax[0], s20, 1e-6);
    EXPECT_NEAR(web.boundsMin[1], -s20, 1e-6);

    const std::vector<DrawRecord> drawn = Draw(ies, DRAWPASS_OBJECT);
    const std::vector<DrawRecord> lines = Only(drawn, Kind::Line);
    ASSERT_EQ(lines.size(), 1u);
    // The axis line is 20 long, twice the drawn web, and is recorded under an unscaled matrix,
    // whereas the strips below carry the factor of ten in theirs.
    ExpectNear(lines[0].points[1], Vector(0, 0, 20), "axis", 1e-5);
    EXPECT_EQ(lines[0].matrix.v1, Vector(1, 0, 0));
    const std::vector<DrawRecord> strips = Only(drawn, Kind::LineStrip);
    // Four closed rings of 16 points come first, one per vertical angle, then 16 open meridians of
    // 4 points, each running through all the rings.
    ASSERT_EQ(strips.size(), 4u + 16u);
    for (size_t i = 0; i < strips.size(); ++i) {
        const bool ring = i < 4;
        EXPECT_EQ(strips[i].closed, ring) << i;
        EXPECT_EQ(strips[i].points.size(), ring ? 16u : 4u) << i;
        EXPECT_EQ(strips[i].matrix.v3, Vector(0, 0, 10)) << i;
    }
    // Ring 1 (20 degrees) point 4 is a quarter turn round; meridian 4 visits it second.
    ExpectNear(strips[1].points[4], Vector(0, s20, std::cos(20.0 * M_PI / 180.0)), "ring", 1e-6);
    // Skipping the four rings makes strip 4 + 4 the meridian of direction 4. Its second point lies
    // on ring 1, so both strips must pass through the same place.
    ExpectNear(strips[4 + 4].points[1], strips[1].points[4], "meridian", 1e-6);

    // The size is that of the web as drawn.
    Vector centre, radius;
    GetDimension(*ies, centre, radius);
    // Web bounds of 0 to 1 in z, times ten, give a centre of 5 and a radius of 5. Sideways the web
    // is symmetric, so the centre is 0 and the radius about 3.42.
    ExpectNear(centre, Vector(0, 0, 5), "centre", 1e-5);
    ExpectNear(radius, Vector(10 * s20, 10 * s20, 5), "radius", 1e-5);

    // The same file again is not read again; a type change drops the web.
    Data(ies)->iesShape.width = 99;
    UpdateIESProfile(ies);
    EXPECT_EQ(Data(ies)->iesShape.width, 99u);
    Data(ies)->iesShape.width = 16;
    ies->GetDataInstance()->SetInt32(LIGHT_TYPE, LIGHTTYPE_POINT);
    DescriptionId type(LIGHT_TYPE);
    ies->Message(MSG_DESCRIPTION_VALUE_SET, &type);
    EXPECT_EQ(Data(ies)->iesShape.count, 0);
}

// A script or another plug-in may set the file and only tell the light its data changed.
TEST_F(LightViewportTest, AProfileSetWithoutItsChangeMessageIsLoadedWhenTheLightIsUpdated)
{
    const std::string path = WriteNarrowIes();
    // The point light gets the same file and the same message, so the type alone decides whether a
    // web is loaded.
    for (const Int32 type : {LIGHTTYPE_IES, LIGHTTYPE_POINT}) {
        SCOPED_TRACE(type);
        Object* light = AddLight(type);
        LWFile f;
        f.path = HostString(path.c_str());
        light->GetDataInstance()->Set(IES_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, f));
        // Storing the file must not load it by itself, or the update below would prove nothing.
        EXPECT_EQ(Data(light)->iesShape.count, 0);
        light->Message(MSG_UPDATE, nullptr);
        if (type == LIGHTTYPE_IES) {
            EXPECT_EQ(Data(light)->iesShape.width, 16u);
            EXPECT_EQ(Data(light)->iesShape.height, 4u);
            // Compared as paths and not as text, so a difference in repeated separators does not
            // count.
            EXPECT_EQ(std::filesystem::path(Data(light)->iesPath.GetString().ToUtf8()), std::filesystem::path(path));
        } else {
            EXPECT_EQ(Data(light)->iesShape.count, 0) << "only an IES light has a web";
        }
    }
}

TEST_F(LightViewportTest, ViewportDrawingOffOrHiddenLightsLeaveOnlyTheHostsDrawing)
{
    const auto rectangle = [](bool draw) { return [=](BaseContainer& c) { c.SetBool(LIGHT_VIEWPORT_DRAW, draw); }; };

    // Drawing off: no outline, no handles.
    Object* off = AddLight(LIGHTTYPE_AREA, rectangle(false));
    // Draw also expects DRAWRESULT_OK here: a light with its drawing off still takes part in the
    // pass and adds nothing to it, unlike the skipped cases at the end.
    EXPECT_TRUE(Draw(off, DRAWPASS_OBJECT).empty());
    EXPECT_TRUE(Only(Draw(off, DRAWPASS_HANDLES), Kind::Handle).empty());

    // Point lights have no outline of their own; their handles are the host's.
    Object* point = AddLight(LIGHTTYPE_POINT, [](BaseContainer& c) { c.SetInt32(LIGHT_DECAY_TYPE, 2); });
    EXPECT_TRUE(Draw(point, DRAWPASS_OBJECT).empty());
    EXPECT_EQ(Only(Draw(point, DRAWPASS_HANDLES), Kind::Handle).size(), 12u);

    // A view that hides lights skips them; so does any pass but the two.
    Object* on = AddLight(LIGHTTYPE_AREA, rectangle(true));
    EXPECT_TRUE(Draw(on, 1, DRAWRESULT_SKIP).empty());
    // The new flags name volumes and leave lights out. The light itself still has its drawing on,
    // so the two skips below come from the view alone.
    view->SetDrawFlags(VIEWDRAWFLAG_VOLUMES);
    EXPECT_TRUE(Draw(on, DRAWPASS_OBJECT, DRAWRESULT_SKIP).empty());
    EXPECT_TRUE(Draw(on, DRAWPASS_HANDLES, DRAWRESULT_SKIP).empty());
}

// ---------------------------------------------------------------- the viewport light

namespace {

// Asks the light for its cache directly, with a helper that names the active document. Calling it
// again on the same light is how the later tests tell a reused host light from a rebuilt one.
HostObject* Cache(Object* light)
{
    HierarchyHelp help;
    help.document = &kxhost::Runtime().ActiveDocument();
    return BuildCache(*light, help);
}

double Param(const HostObject* o, Int32 id)
{
    const HostVariant* v = o->GetDataInstance()->Find(id);
    // A missing parameter must not read as 0, since many of the expected values are 0. Switches
    // come back as 1 or 0, so one table of doubles can hold switches, choices and measures.
    if (!v)
        return -999.0;
    return v->GetType() == HostVariant::Type::Bool ? double(v->GetBool()) : v->GetFloat();
}

} // namespace

TEST_F(LightViewportTest, ViewportLightApproximatesPointSpotAreaAndPortal)
{
    // The expected brightness of the ranged rectangle goes through the document's own gamma
    // conversion, so the test does not assume a particular colour setting.
    ColorConverter grey;
    grey.InitGammaOnly(&doc());
    // Host angles are in radians. 40 degrees is what the spot cases expect from the light's
    // default angle, as neither sets it.
    const double deg40 = 40.0 * M_PI / 180.0;
    struct Case {
        const char* name;
        Int32 type;
        std::function<void(BaseContainer&)> set;
        std::vector<std::pair<Int32, double>> expected;
    };
    const Case cases[] = {
        // Inverse square: the light reaches as far as the square root of its intensity.
        {"point",
         LIGHTTYPE_POINT,
         [](BaseContainer& c) {
             c.SetFloat(LIGHT_INTENSITY, 100);
             // Has no effect with inverse-square decay: the inner radius is still expected to be
             // 0. The outer one is the root of 100, which is 10.
             c.SetFloat(LIGHT_FALLOFF_START, 7);
         },
         {{HOSTLIGHT_TYPE, HOSTLIGHTTYPE_OMNI}, {HOSTLIGHT_FALLOFF, 10}, {HOSTLIGHT_OUTER_RADIUS, 10},
          {HOSTLIGHT_INNER_RADIUS, 0}, {HOSTLIGHT_BRIGHTNESS, 1}, {90006, 1}, {HOSTLIGHT_SHADOW_TYPE, 1},
          {HOSTLIGHT_AREA_FRONT_ONLY, 0}}},
        {"spot without a falloff angle",
         LIGHTTYPE_SPOT,
         [](BaseContainer& c) {
             // With no falloff angle the inner cone equals the outer and its switch is off. The
             // next case keeps the default and expects the inner cone 5 degrees narrower, at 35,
             // with the switch on.
             c.SetFloat(LIGHT_SPOT_FALLOFF_ANGLE, 0);
             c.SetBool(LIGHT_SHADOW, false);
             c.SetFloat(LIGHT_VIEWPORT_BRIGHTNESS, 3);
         },
         {{HOSTLIGHT_TYPE, HOSTLIGHTTYPE_SPOT}, {HOSTLIGHT_OUTER_ANGLE, deg40}, {HOSTLIGHT_INNER_ANGLE, deg40},
          {HOSTLIGHT_INNER_ANGLE_ON, 0}, {HOSTLIGHT_SHADOW_TYPE, 0}, {HOSTLIGHT_OUTER_RADIUS, 1},
          {HOSTLIGHT_BRIGHTNESS, 3}}},
        {"spot with one",
         LIGHTTYPE_SPOT,
         [](BaseContainer& c) { c.SetInt32(LIGHT_DECAY_TYPE, 1); },
         {{HOSTLIGHT_INNER_ANGLE, deg40 - 5.0 * M_PI / 180.0}, {HOSTLIGHT_INNER_ANGLE_ON, 1}, {HOSTLIGHT_FALLOFF, 0},
          {HOSTLIGHT_OUTER_RADIUS, 1}, {HOSTLIGHT_INNER_RADIUS, 0}}},
        // A ranged rectangle: its intensity times its area, range and brightness as set.
        {"area rectangle",
         LIGHTTYPE_AREA,
         [](BaseContainer& c) {
             // Area 200 * 100 = 20000 times intensity 2 gives the 40000 that is converted to the
             // expected brightness. With a range the strength goes into the brightness; in the
             // inverse-square cases it goes into the outer radius and the brightness stays at 1.
             c.SetFloat(LIGHT_AREA_SIZE_X, 200);
             c.SetFloat(LIGHT_AREA_SIZE_Y, 100);
             c.SetFloat(LIGHT_INTENSITY, 2);
             c.SetInt32(LIGHT_DECAY_TYPE, 2);
             c.SetFloat(LIGHT_FALLOFF_START, 5);
             // Half the spread gives half the sphere's full angle: pi / 2 against pi.
             c.SetFloat(LIGHT_AREA_SPREAD, 0.5);
         },
         {{HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA}, {HOSTLIGHT_AREA_SHAPE, 1}, {HOSTLIGHT_AREA_SIZE_X, 200},
          {HOSTLIGHT_AREA_SIZE_Y, 100}, {HOSTLIGHT_AREA_ANGLE, M_PI / 2}, {HOSTLIGHT_FALLOFF, 8},
          {HOSTLIGHT_BRIGHTNESS, grey.ToRender(Vector(40000, 40000, 40000)).x}, {HOSTLIGHT_OUTER_RADIUS, 100},
          {HOSTLIGHT_INNER_RADIUS, 5}, {90006, 0}, {HOSTLIGHT_AREA_FRONT_ONLY, 1}}},
        // A sphere emits all round; an inverse-square area's range is not scaled back.
        {"area sphere",
         LIGHTTYPE_AREA,
         [](BaseContainer& c) {
             c.SetInt32(LIGHT_AREA_SHAPE, 2);
             // Sizes of 2 make a unit sphere with area 4 pi. At intensity 1 the outer radius is
             // the root of that, about 3.54.
             c.SetFloat(LIGHT_AREA_SIZE_X, 2);
             c.SetFloat(LIGHT_AREA_SIZE_Y, 2);
             c.SetFloat(LIGHT_AREA_SIZE_Z, 2);
         },
         {{HOSTLIGHT_AREA_SHAPE, 2}, {HOSTLIGHT_AREA_ANGLE, M_PI}, {HOSTLIGHT_AREA_FRONT_ONLY, 0},
          {HOSTLIGHT_OUTER_RADIUS, std::sqrt(4 * M_PI)}, {HOSTLIGHT_BRIGHTNESS, 1}}},
        {"portal",
         LIGHTTYPE_PORTAL,
         [](BaseContainer& c) {
             c.SetFloat(PORTAL_WIDTH, 100);
             c.SetFloat(PORTAL_HEIGHT, 50);
             // A portal is expected to ignore the range: it gets the falloff of the inverse-square
             // point, 10, where the ranged rectangle has 8, and an outer radius of the root of its
             // area, 100 * 50, about 70.7.
             c.SetInt32(LIGHT_DECAY_TYPE, 2);
         },
         {{HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA}, {HOSTLIGHT_AREA_SHAPE, 1}, {HOSTLIGHT_AREA_SIZE_X, 100},
          {HOSTLIGHT_AREA_SIZE_Y, 50}, {HOSTLIGHT_OUTER_RADIUS, std::sqrt(5000.0)}, {HOSTLIGHT_BRIGHTNESS, 1},
          {HOSTLIGHT_FALLOFF, 10}, {90006, 0}}},
    };
    for (const Case& c : cases) {
        Object* light = AddLight(c.type, c.set);
        HostObject* vl = Cache(light);
        ASSERT_TRUE(vl && vl->IsInstanceOf(Olight)) << c.name;
        // What BuildCache returns must be the very object the light holds as its cache, not a
        // second one.
        EXPECT_EQ(vl, light->GetCache()) << c.name;
        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR(Param(vl, id), value, 1e-6) << c.name << " " << id;
        const HostTag* tag = vl->GetTag(5613, 0);
        ASSERT_TRUE(tag) << c.name;
        EXPECT_EQ(tag->GetDataInstance()->GetInt32(1013), 3);
        // The tag's switch 1007 is the opposite of the light's 90006: off for the point, on for
        // the rectangle and the portal. The two have to be changed together.
        EXPECT_EQ(tag->GetDataInstance()->GetBool(1007), Param(vl, 90006) == 0.0) << c.name;
    }
}

TEST_F(LightViewportTest, ViewportLightTakesTintListAndReflectionSwitches)
{
    Object* lit = doc().AddObject(Opolygon, "Lit");
    Object* gone = doc().AddObject(Opolygon, "Gone");
    // Both links are made while their objects exist; one of the objects is destroyed later, before
    // the cache is built.
    std::vector<HostLink> links{HostLink(lit->GetMarker()), HostLink(gone->GetMarker())};
    Object* light = AddLight(LIGHTTYPE_POINT, [&](BaseContainer& c) {
        // Tinted by the display colour below: (1, 0.5, 0.5) times (0.5, 1, 0.5) is (0.5, 0.5,
        // 0.25).
        c.Set(LIGHT_COLOR, HostVariant(Vector(1, 0.5, 0.5)));
        c.SetBool(LIGHT_TINT_WITH_DISPLAY_COLOR, true);
        c.SetInt32(OBJECT_COLORMODE, 1);
        c.Set(OBJECT_COLOR, HostVariant(Vector(0.5, 1, 0.5)));
        // Zero here is expected to turn off the host light's reflection switch and leave
        // refraction on.
        c.SetFloat(10005, 0);
        c.SetInt32(LIGHT_OBJECT_LIST_MODE, 0);
        // The flags pair up with the links by position, 0x5 with the first object and 0x6 with the
        // second. The list is moved from, which is fine because the callback runs once, inside
        // AddLight.
        c.Set(LIGHT_OBJECT_LIST, HostVariant(std::make_shared<const ObjectListData>(
                                     std::move(links), std::vector<UInt32>{0x5u, 0x6u})));
    });
    // Destroyed after the list was stored, so the light still holds a link that no longer resolves
    // when its cache is built.
    gone->Destroy();
    HostObject* vl = Cache(light);
    ASSERT_TRUE(vl);
    const BaseContainer& c = *vl->GetDataInstance();
    EXPECT_EQ(c.Find(HOSTLIGHT_COLOR)->GetVector(), Vector(0.5, 0.5, 0.25));
    // The fallbacks here and below are the opposite of what is expected, or out of range, so a
    // parameter that was not written fails the test.
    EXPECT_FALSE(c.GetBool(HOSTLIGHT_SHOW_IN_REFLECTION, true));
    EXPECT_TRUE(c.GetBool(HOSTLIGHT_SHOW_IN_REFRACTION, false));
    EXPECT_EQ(c.GetInt32(HOSTLIGHT_LINK_EXCLUDE, -1), 0);
    // Only what still resolves, each entry's switches one bit up but the first.
    const auto* list = static_cast<const ObjectListData*>(c.GetCustomData(HOSTLIGHT_LINK_LIST, CUSTOMDATATYPE_OBJECTLIST));
    ASSERT_TRUE(list);
    // The dead link is dropped and not kept as an empty entry, and its flags go with it.
    ASSERT_EQ(list->GetObjectCount(), 1);
    EXPECT_EQ(list->GetObject(0, &doc()), lit);
    // 0x5 moved up one bit is 0xA, and its lowest bit kept in place as well makes 0xB.
    EXPECT_EQ(list->GetFlags(0), 0xBu);
}

// Two ways to the same result: a dome gives no host light even with its viewport light switched
// on, and a point light gives none with it switched off. Either way the cache is an empty null and
// no host light is held in the light's data.
TEST_F(LightViewportTest, DomeAndSwitchedOffLightsGiveTheSameEmptyNull)
{
    for (const bool dome : {true, false}) {
        Object* light = AddLight(dome ? LIGHTTYPE_DOME : LIGHTTYPE_POINT,
                                 [&](BaseContainer& c) { c.SetBool(LIGHT_VIEWPORT_LIGHT, dome); });
        HostObject* first = Cache(light);
        ASSERT_TRUE(first && first->GetType() == Onull) << dome;
        light->GetDataInstance()->SetFloat(LIGHT_INTENSITY, 5);
        // The change gives the second call a reason to rebuild; the null must come back as the
        // same object all the same.
        light->SetDirty(DIRTYFLAGS_DATA);
        EXPECT_EQ(Cache(light), first) << dome;
        EXPECT_EQ(Data(light)->viewportLight, nullptr) << dome;
    }
}

TEST_F(LightViewportTest, ViewportLightIsReusedUntilTheViewFlagsOrTheLightChange)
{
    Object* light = AddLight(LIGHTTYPE_POINT);
    HostObject* vl = Cache(light);
    ASSERT_TRUE(vl);
    EXPECT_TRUE(vl->GetDataInstance()->GetBool(90006));
    // A value only a rebuild would write back.
    vl->GetDataInstance()->SetFloat(HOSTLIGHT_BRIGHTNESS, 123);
    EXPECT_EQ(Cache(light), vl);
    EXPECT_EQ(vl->GetDataInstance()->GetFloat(HOSTLIGHT_BRIGHTNESS), 123);

    // The view stops showing lights: the same light, rebuilt without its outline.
    view->SetDrawFlags(VIEWDRAWFLAG_VOLUMES);
    EXPECT_EQ(Cache(light), vl);
    EXPECT_EQ(vl->GetDataInstance()->GetFloat(HOSTLIGHT_BRIGHTNESS), 1);
    EXPECT_FALSE(vl->GetDataInstance()->GetBool(90006, true));
    EXPECT_TRUE(vl->GetTag(5613, 0)->GetDataInstance()->GetBool(1007));

    vl->GetDataInstance()->SetFloat(HOSTLIGHT_BRIGHTNESS, 123);
    light->GetDataInstance()->SetFloat(LIGHT_INTENSITY, 4);
    light->SetDirty(DIRTYFLAGS_DATA);
    EXPECT_EQ(Cache(light), vl);
    EXPECT_EQ(vl->GetDataInstance()->GetFloat(HOSTLIGHT_BRIGHTNESS), 1);
    // Intensity 4 reaches the outer radius as its root, 2, while the brightness stays at 1. This
    // shows the new value was used and the marker was not merely overwritten.
    EXPECT_EQ(vl->GetDataInstance()->GetFloat(HOSTLIGHT_OUTER_RADIUS), 2);
}

TEST_F(LightViewportTest, IesFileReachesTheViewportLightOnTheMainThread)
{
    ASSERT_TRUE(RegisterHooks());
    const std::string path = WriteNarrowIes();
    Object* ies = AddLight(LIGHTTYPE_IES, [](BaseContainer& c) {
        c.SetFloat(IES_MULTIPLIER, 9);
        // The photometric light is expected to take its colour from this parameter and not from
        // LIGHT_COLOR.
        c.Set(IES_COLOR, HostVariant(Vector(1, 0.5, 0)));
    });
    SetIesFile(ies, path);
    HostObject* vl = Cache(ies);
    ASSERT_TRUE(vl);
    // A live reference into the host light's parameters: the checks after the queue has run read
    // the new values through it without building the cache again.
    const BaseContainer& c = *vl->GetDataInstance();
    EXPECT_EQ(c.GetInt32(HOSTLIGHT_TYPE), HOSTLIGHTTYPE_PHOTOMETRIC);
    EXPECT_EQ(c.Find(HOSTLIGHT_COLOR)->GetVector(), Vector(1, 0.5, 0));
    EXPECT_NEAR(c.GetFloat(HOSTLIGHT_OUTER_RADIUS), 40, 1e-12);
    // The host light is turned against its parent: its local x axis must point along -Y.
    ExpectNear(vl->GetMl().v1, Vector(0, -1, 0), "turned a quarter", 1e-12);
    // Not yet: the file is set once the main thread runs its queue.
    EXPECT_FALSE(c.GetBool(HOSTLIGHT_IES_ON, true));
    EXPECT_FALSE(c.Has(HOSTLIGHT_IES_FILE));
    EXPECT_EQ(MainThreadQueueSize(), 1u);
    host().ProcessEvents();
    EXPECT_TRUE(c.GetBool(HOSTLIGHT_IES_ON, false));
    ASSERT_TRUE(c.Has(HOSTLIGHT_IES_FILE));
    EXPECT_EQ(std::filesystem::path(c.Find(HOSTLIGHT_IES_FILE)->GetPath().GetString().ToUtf8()),
              std::filesystem::path(path));

    // The light gone before the queue runs: nothing is written anywhere.
    Object* other = AddLight(LIGHTTYPE_IES);
    SetIesFile(other, path);
    ASSERT_TRUE(Cache(other));
    // One job, not two: the first light's was used up by the run above.
    EXPECT_EQ(MainThreadQueueSize(), 1u);
    // The job outlives its light here, so it has to find out for itself that the target is gone.
    // The test then checks that the queue is empty after the run.
    other->Destroy();
    host().ProcessEvents();
    EXPECT_EQ(MainThreadQueueSize(), 0u);
    host().FreePluginInstances();
}
