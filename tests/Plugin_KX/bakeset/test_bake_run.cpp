// The bake run on the bake set example: which objects of which bake sets are baked, over which
// frames, what is skipped and reported, and what a render writes or refuses.
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "BakeJob.h"
#include "BakeSet.h"
#include "Baking.h"
#include "RenderContext.h"
#include "SceneCommon.h"

#include <gtest/gtest.h>
#include <kx/scene.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/files.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The examples lie outside the fixtures folder; SetUp copies from here and the tests write only to
// their copies.
const fs::path kExamples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";

// Keeps each progress call in order for the tests to read. aborted stays false in the tests below,
// so a stop they see does not come from here.
class RecordingSink final : public BakeProgressSink {
public:
    bool IsAborted() override { return aborted; }
    void SetProgress(double fraction, const HostString& text) override
    {
        progress.push_back({fraction, text.ToUtf8()});
    }
    bool aborted = false;
    std::vector<std::pair<double, std::string>> progress;
};

// Each test starts from a copy of the example scene, changes the scene, the render settings or the
// options through the helpers, calls Run and reads the outcome from Files, the log, the recorded
// renders and the sink. Log lines and questions add up over several runs of one test, so the loops
// compare counts before and after.
class BakeRunTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        log.Attach();
        folder = m_profile / "doc";
        fs::create_directories(folder / "tex");
        // The scene is baked from a copy because the bake writes into the tex folder beside the
        // document, and some tests delete that folder.
        fs::copy_file(kExamples / "tex/checker_rw.png", folder / "tex/checker_rw.png");
        fs::copy_file(kExamples / "bake_set.kxd", folder / "bake_set.kxd");
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument((folder / "bake_set.kxd").string(), error)) << error;
        // With confirm on, a bake of several frames asks first and a held Escape is looked at, so
        // tests that need either switch it on themselves.
        options.confirm = false;
        options.statusBar = false;
    }

    kxhost::Document& Doc() { return host().ActiveDocument(); }
    HostObject* Find(const std::string& name)
    {
        for (HostObject* o : ObjectsByPosition(&Doc()))
            if (o->GetName().ToUtf8() == name)
                return o;
        return nullptr;
    }
    HostObject* BakeSetObject() { return Find("Bake Set"); }
    BaseContainer& Settings() { return *BakeSetObject()->GetDataInstance(); }
    // Replaces the set's list and keeps the order given. A link is made from the object's marker,
    // not its pointer, so the object can be destroyed while the list still names it.
    void List(HostObject* bakeSet, const std::vector<HostObject*>& objects)
    {
        std::vector<HostLink> links;
        for (HostObject* o : objects)
            links.push_back(HostLink(o->GetMarker()));
        bakeSet->GetDataInstance()->Set(BAKESET_OBJECTS, HostVariant(std::make_shared<const ObjectListData>(links)));
    }
    // The clone brings the original's tags and settings along, so a copied plane has its UVs and
    // can be baked at once.
    HostObject* CopyOf(HostObject* object, const std::string& name)
    {
        auto* copy = dynamic_cast<HostObject*>(object->GetClone());
        copy->SetName(HostString(name.c_str()));
        Doc().InsertObject(copy, nullptr, nullptr);
        return copy;
    }
    // The stored UV corner k of the plane's quad.
    void SetPlaneUV(int corner, double u, double v)
    {
        HostTag* tag = Find("Plane")->GetTag(Tuvw);
        auto* uvw = static_cast<double*>(tag->GetDataAddressW());
        uvw[3 * corner] = u;
        uvw[3 * corner + 1] = v;
    }
    BaseContainer& RendererSettings()
    {
        HostRenderSettings* rs = Doc().GetActiveRenderSettings();
        return *FindVideoPost(rs, 1036219)->GetDataInstance();
    }
    // Leaves out the scene's own texture, and sorts because directory_iterator promises no order.
    // A missing folder gives an empty list, so this also serves after remove_all. A folder inside
    // tex is listed like a file.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> out;
        if (fs::is_directory(folder / "tex"))
            for (const auto& e : fs::directory_iterator(folder / "tex"))
                if (e.path().filename() != "checker_rw.png")
                    out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    bool Logged(const std::string& text) const
    {
        const auto lines = log.Texts();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    size_t CountLogged(const std::string& prefix) const { return log.Starting(prefix).size(); }
    bool Run(bool selectedOnly = false) { return RunBakeSets(options, selectedOnly, sink); }

    LogCapture log;
    fs::path folder;
    BakeOptions options;
    RecordingSink sink;
};

// In the sorted order of Files(). The default frame mode puts no frame number in the names; with
// frameMode 2 even a single frame gets one, such as 0005.
const std::vector<std::string> kPlaneFiles{"baked_Plane_Beauty.exr", "baked_Plane_Normal.exr"};

} // namespace

TEST_F(BakeRunTest, BakesTheListedPlaneWithProgress)
{
    ASSERT_TRUE(Run());
    EXPECT_EQ(Files(), kPlaneFiles);
    EXPECT_EQ(LWTest_RenderCount(), 1);
    const LWTestRenderCall call = LWTest_LastRender();
    EXPECT_TRUE(call.bake);
    EXPECT_EQ(call.bakeTriangles, 2u);
    EXPECT_EQ(call.width, 64u);
    ASSERT_EQ(sink.progress.size(), 1u);
    EXPECT_EQ(sink.progress[0].second, "Baking: 'Plane' Frame: 0 - Press Escape to abort");
    EXPECT_TRUE(Logged("Bake: Frame: 0 Object: 'Plane' BakeID: 'Plane' Path:'" + (folder / "tex").string() + "/'"));
}

TEST_F(BakeRunTest, AnObjectIsBakedOnceAcrossAndWithinBakeSets)
{
    HostObject* plane = Find("Plane");
    HostObject* second = CopyOf(plane, "Second");
    HostObject* other = CopyOf(BakeSetObject(), "Other Set");
    // A repeat within one set is dropped without a warning. The repeat in the other set is warned
    // about once, even if that is the set listing the plane twice, so one warning is right in
    // either order.
    List(BakeSetObject(), {plane, plane});
    List(other, {plane, second});
    ASSERT_TRUE(Run());
    // Whichever set comes first takes the plane; the other one warns and bakes the rest.
    EXPECT_EQ(CountLogged("Bake: Object 'Plane' in BakeSet '"), 1u);
    EXPECT_EQ(LWTest_RenderCount(), 2);
    const std::vector<std::string> expected{"baked_Plane_Beauty.exr", "baked_Plane_Normal.exr",
                                            "baked_Second_Beauty.exr", "baked_Second_Normal.exr"};
    EXPECT_EQ(Files(), expected);
}

TEST_F(BakeRunTest, EmptyBakeSetsBakeNothing)
{
    // Two kinds of empty: a list without links, and one whose only link leads to a destroyed
    // object.
    List(BakeSetObject(), {});
    HostObject* gone = CopyOf(Find("Plane"), "Gone");
    HostObject* other = CopyOf(BakeSetObject(), "Other Set");
    // Listed while it still exists, since the link needs its marker; then taken out of the
    // document before it is destroyed.
    List(other, {gone});
    gone->Remove();
    gone->Destroy();
    // Nothing to bake is a success without a message, while asking for selected sets with none
    // selected is refused below.
    EXPECT_TRUE(Run());
    EXPECT_EQ(LWTest_RenderCount(), 0);
    EXPECT_TRUE(Files().empty());
    EXPECT_TRUE(kxhost::Messages().empty());

    // Only selected bake sets, and none is: the message, and false.
    EXPECT_FALSE(Run(true));
    ASSERT_EQ(kxhost::Messages().size(), 1u);
    EXPECT_EQ(kxhost::Messages()[0], GetResourceText(48).ToUtf8());
}

TEST_F(BakeRunTest, FrameRangesAndTheQuestion)
{
    // An end before the start leaves the end frame alone: 10..5 bakes 5. Step 0 counts as 1, and
    // 0..1 by 2 stops after 0.
    struct Case {
        Int32 from, to, step;
        std::vector<std::string> beauty; // the Beauty files written
    } cases[] = {
        {10, 5, 1, {"baked_Plane_Beauty0005.exr"}},
        {0, 2, 0, {"baked_Plane_Beauty0000.exr", "baked_Plane_Beauty0001.exr", "baked_Plane_Beauty0002.exr"}},
        {0, 1, 2, {"baked_Plane_Beauty0000.exr"}},
    };
    // Mode 2 takes the frames from frameFrom, frameTo and frameStep and numbers the files with
    // four digits.
    options.frameMode = 2;
    options.confirm = true;
    for (const Case& c : cases) {
        fs::remove_all(folder / "tex");
        options.frameFrom = c.from, options.frameTo = c.to, options.frameStep = c.step;
        // The questions pile up over the cases, so only the difference tells what this run asked.
        const size_t asked = kxhost::Questions().size();
        kxhost::SetQuestionAnswer(true);
        ASSERT_TRUE(Run()) << c.from << ".." << c.to;
        std::vector<std::string> beauty;
        for (const std::string& f : Files())
            if (f.find("Beauty") != std::string::npos)
                beauty.push_back(f);
        EXPECT_EQ(beauty, c.beauty) << c.from << ".." << c.to;
        // Several frames are asked about first (count 3 for 0..2); one frame is not.
        EXPECT_EQ(kxhost::Questions().size() - asked, c.beauty.size() >= 2 ? 1u : 0u);
    }
    // 0..90 asks with the count 91; "no" bakes nothing.
    options.frameFrom = 0, options.frameTo = 90, options.frameStep = 1;
    kxhost::SetQuestionAnswer(false);
    fs::remove_all(folder / "tex");
    EXPECT_FALSE(Run());
    // Both ends count: (90 - 0) / 1 + 1 = 91.
    EXPECT_EQ(kxhost::Questions().back(), "Bake 91 frames?");
    EXPECT_TRUE(Files().empty());
}

TEST_F(BakeRunTest, ObjectsThatCannotBeBakedAreSkipped)
{
    // All cases move corner 2 and store v 1, which flips to 0 and is in range, so u alone decides.
    // At 1.2 it reaches into the second U tile, and each output gets the files 1001 and 1002.
    struct Case {
        const char* what;
        int corner;
        double u, v;
        Int32 tileMode;
        const char* warning; // null: baked
        std::vector<std::string> files;
    } cases[] = {
        {"negative u", 2, -0.01, 1, 1, "Bake: Object 'Plane' uses negative UVs. Skipping.", {}},
        {"u 1.2 untiled", 2, 1.2, 1, 0,
         "Bake: Object 'Plane' contains UVs outside the range of 0 to 1, but tiled baking is disabled. Skipping.", {}},
        {"u 1.2 tiled", 2, 1.2, 1, 1, nullptr,
         {"baked_Plane_Beauty.1001.exr", "baked_Plane_Beauty.1002.exr", "baked_Plane_Normal.1001.exr",
          "baked_Plane_Normal.1002.exr"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder / "tex");
        SetPlaneUV(c.corner, c.u, c.v);
        Settings().SetInt32(BAKESET_TILEMODE, c.tileMode);
        // The log still holds the warnings of earlier cases, so a baked case is judged by the
        // absence of new ones. The two warning texts differ, so Logged cannot be satisfied by an
        // earlier case.
        const size_t warned = CountLogged("Bake: Object");
        ASSERT_TRUE(Run()) << c.what;
        EXPECT_EQ(Files(), c.files) << c.what;
        if (c.warning)
            EXPECT_TRUE(Logged(c.warning)) << c.what;
        else
            EXPECT_EQ(CountLogged("Bake: Object"), warned) << c.what;
    }
}

TEST_F(BakeRunTest, BadPolygonIsReportedAndTheRestBaked)
{
    // A second polygon without a UV entry (the host's copy of a document refuses point indices
    // out of range, so those are the geometry tests' own).
    auto* plane = dynamic_cast<HostPolygonObject*>(Find("Plane"));
    // The polygon count grows but the UVW tag keeps its single entry, so polygon 1 is left out for
    // that reason alone.
    ASSERT_TRUE(plane->ResizeObject(4, 2));
    plane->GetPolygonW()[1] = CPolygon{0, 1, 2, 2};
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Logged("Bake: Object 'Plane' contains some invalid geometry."));
    EXPECT_EQ(LWTest_LastRender().bakeTriangles, 2u);
    EXPECT_EQ(Files(), kPlaneFiles);
}

TEST_F(BakeRunTest, RefusedBakesCreateNothing)
{
    // No folder of its own and no output folder: never "/tex/" at the root.
    Doc().GetDataInstance()->Remove(DOCUMENT_PATH);
    fs::remove_all(folder / "tex");
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("Bake: The document has no folder. Please choose an output folder."));
    EXPECT_FALSE(fs::exists(folder / "tex"));
    EXPECT_EQ(LWTest_RenderCount(), 0);

    // AOV mode 0: no Direct file would be written.
    options.outputFolder = HostString((folder / "out").string().c_str());
    // The output folder is set from here on, so the missing document folder no longer stops the
    // run first.
    RendererSettings().SetInt32(3001, 0);
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("Bake: No Direct AOV output. Please enable AOV output in the Lorvane Render Settings."));
    EXPECT_EQ(LWTest_RenderCount(), 0);

    // No AOV at all and no Beauty.
    RendererSettings().SetInt32(3001, 1);
    RendererSettings().SetInt32(3101, 0);
    RendererSettings().Remove(3102);
    // Beauty counts as an output of its own, so it has to be off together with the AOVs to reach
    // this refusal.
    options.includeBeauty = false;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("Bake: No active AOVs."));
    EXPECT_EQ(LWTest_RenderCount(), 0);
    // The folder itself exists by now, as is_empty throws on a missing path; what must be absent
    // is files.
    EXPECT_TRUE(fs::is_empty(folder / "out"));

    // A tile of no pixels: every object is skipped before any lock or folder.
    Settings().SetInt32(BAKESET_WIDTH, 0);
    fs::remove_all(folder / "out");
    // AOVs and Beauty are still off, yet the run answers true: the width of 0 skips the object
    // before the outputs are checked.
    EXPECT_TRUE(Run());
    EXPECT_TRUE(Logged("Bake: Object 'Plane' Invalid configuration. Skipping."));
    EXPECT_FALSE(fs::exists(folder / "out"));
}

TEST_F(BakeRunTest, TheRenderedRegionIsClampedAndTheAspectKept)
{
    // Without any AOV the render stops before the core; the frame has its size by then.
    RendererSettings().SetInt32(3101, 0);
    options.includeBeauty = false;
    // RenderBakeObject is called directly because ConfigureBakeTarget refuses sides above 65536,
    // so a width of 70000 cannot arrive through Run.
    BakeTarget target;
    target.width = 70000;
    target.height = 512;
    FrameInfo frame;
    frame.document = &Doc();
    BakeJob job;
    RenderContext context(&job);
    EXPECT_EQ(RenderBakeObject(target, HostString("/nowhere"), options, false, frame, 1.0f, context, job, sink, -1),
              -6);
    EXPECT_EQ(frame.frameSize.outputWidth, 65536u);
    EXPECT_EQ(frame.frameSize.regionWidth, 65536u);
    EXPECT_EQ(frame.frameSize.outputHeight, 512u);
    // Taken from the size before clamping: 70000 / 512 = 136.71875, where the clamped width would
    // give 128.
    EXPECT_DOUBLE_EQ(frame.frameSize.pixelAspect, 70000.0 / 512.0);
}

TEST_F(BakeRunTest, HoldingEscapeAsksAndNoGoesOnYesStops)
{
    // A slow bucket keeps the bake (one bucket) running past the first polls.
    LWTest_SetRenderBucketDelayMs(1200);
    host().SetUiServices(true);
    BaseContainer pressed;
    pressed.SetInt32(INPUT_VALUE, 1);
    // The key stays down for all four runs below, until ClearInputState; what changes between them
    // is the answer, the options and the user interface.
    kxhost::SetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, pressed);
    options.confirm = options.statusBar = true;
    kxhost::SetQuestionAnswer(false);
    ASSERT_TRUE(Run());
    EXPECT_FALSE(host().StatusProgressHistory().empty()); // the polls showed the job's status
    options.statusBar = false;
    ASSERT_FALSE(kxhost::Questions().empty());
    EXPECT_EQ(kxhost::Questions().back(), GetResourceText(67).ToUtf8());
    EXPECT_EQ(Files(), kPlaneFiles);

    fs::remove_all(folder / "tex" / kPlaneFiles[0]);
    fs::remove_all(folder / "tex" / kPlaneFiles[1]);
    const size_t asked = kxhost::Questions().size();
    kxhost::SetQuestionAnswer(true);
    EXPECT_FALSE(Run());
    EXPECT_EQ(kxhost::Questions().size(), asked + 1); // asked once, then the bake ends
    EXPECT_TRUE(Files().empty());

    // Without confirmation the key is not looked at.
    options.confirm = false;
    // The answer is still yes, so a question asked here would end the bake and leave no files.
    ASSERT_TRUE(Run());
    EXPECT_EQ(kxhost::Questions().size(), asked + 1);
    EXPECT_EQ(Files(), kPlaneFiles);

    // Without a user interface nothing polls: no question, no status, even when asked for.
    host().SetNoUserInterface(true);
    options.confirm = options.statusBar = true;
    const size_t progressBefore = host().StatusProgressHistory().size();
    ASSERT_TRUE(Run());
    EXPECT_EQ(kxhost::Questions().size(), asked + 1);
    EXPECT_EQ(host().StatusProgressHistory().size(), progressBefore);
    host().SetNoUserInterface(false);
    kxhost::ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
}

TEST_F(BakeRunTest, AGeneratorBakesItsPolygons)
{
    // A generator listed in the set bakes the polygon object its cache holds.
    HostObject* plane = Find("Plane");
    auto* generator = dynamic_cast<kxhost::Object*>(HostObject::Alloc(Onull));
    generator->SetName(HostString("Generator"));
    Doc().InsertObject(generator, nullptr, nullptr);
    auto* made = dynamic_cast<kxhost::Object*>(plane->GetClone());
    made->SetName(HostString("Made"));
    // The generator takes ownership of the clone, which is not inserted into the document itself.
    generator->SetCache(std::unique_ptr<kxhost::Object>(made));
    List(BakeSetObject(), {generator});
    ASSERT_TRUE(Run());
    EXPECT_EQ(LWTest_RenderCount(), 1);
    EXPECT_EQ(LWTest_LastRender().bakeTriangles, 2u);
    // The file names follow the cached object's name, not the generator's.
    EXPECT_EQ(Files(), (std::vector<std::string>{"baked_Made_Beauty.exr", "baked_Made_Normal.exr"}));
}

TEST_F(BakeRunTest, AFailingFrameFailsTheRun)
{
    // One frame's Beauty file cannot be written (a folder holds its name): whichever frame it is,
    // the run answers false, also when a later frame succeeds.
    options.frameMode = 2;
    options.frameFrom = 0, options.frameTo = 1, options.frameStep = 1;
    // The later frame is blocked first, then the earlier one: the second case shows that a success
    // in frame 1 does not hide the failure of frame 0.
    for (const char* blocked : {"baked_Plane_Beauty0001.exr", "baked_Plane_Beauty0000.exr"}) {
        fs::remove_all(folder / "tex");
        fs::create_directories(folder / "tex" / blocked);
        EXPECT_FALSE(Run()) << blocked;
    }
}

TEST_F(BakeRunTest, OfTwoObjectsOfOneNameTheFirstIsBaked)
{
    HostObject* plane = Find("Plane");
    HostObject* twin = CopyOf(plane, "Plane");
    // Two objects of one name lead to the same file names, so baking both would write the second
    // over the first.
    List(BakeSetObject(), {plane, twin});
    ASSERT_TRUE(Run());
    EXPECT_EQ(LWTest_RenderCount(), 1);
    EXPECT_EQ(Files(), kPlaneFiles);
}
