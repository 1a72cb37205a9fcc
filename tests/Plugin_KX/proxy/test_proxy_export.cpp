// The proxy export: the names of the frame files, the scan flags and the settings, and whole
// exports of the proxy example (shrunk to a small picture) through the host's scene saving: frame
// ranges and their questions, the placed proxy object, the renderer's arbitration, the selection,
// the pivot, the size limit and the Escape question.
#include "support/PluginFixture.h"
#include "support/RecordingClient.h"

#include "ObjectTracker.h"
#include "Proxy/Proxy.h"
#include "Proxy/ProxyExport.h"
#include "RenderContextLock.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <kx/dialog.h>
#include <kx/tracking.h>
#include <kxhost/dialogtest.h>
#include <kxhost/files.h>
#include <kxhost/scenefiles.h>
#include <lw/lwproxy.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kxhost::Object;

namespace {

// Takes the path as UTF-8 and gives the name back as UTF-8, so the cases can compare plain
// literals while ProxyFrameFileName works on the host's own path and string types.
std::string FrameFile(const std::string& path, Int32 frame)
{
    return ProxyFrameFileName(HostPath(StdToHostString(path)), frame).GetString().ToUtf8();
}

} // namespace

// The number fills four places, sign included, so -3 becomes -003. Without a token it goes before
// the suffix, and a name that already ends in a digit gets an underscore first: shot1 at frame 7
// is shot1_0007, not shot10007. With tokens, each one is replaced in place and nothing is
// appended. Blanks around the path are dropped.
TEST(ProxyExportNames, FrameFilesNumberTheNameOrItsTokens)
{
    struct Case {
        const char* path;
        Int32 frame;
        const char* file;
    };
    const Case cases[] = {
        {"/work/scene.lw", 7, "/work/scene0007.lw"},
        {"/work/shot1.lw", 7, "/work/shot1_0007.lw"},
        {"/work/scene.lw", -3, "/work/scene-003.lw"},
        {"/work/scene", 12, "/work/scene0012"},
        {"/work/take<$frame>_<$frame>.lw", 7, "/work/take0007_0007.lw"},
        {"/work/take<$frame>.v2.lw", 7, "/work/take0007.v2.lw"},
        // A dotted folder and no suffix: the file name's token is still replaced.
        {"/out.v2/take<$frame>", 7, "/out.v2/take0007"},
        {"  /work/scene.lw ", 1, "/work/scene0001.lw"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameFile(c.path, c.frame), c.file) << c.path << " " << c.frame;
}

// Scope 0 sets no flags of its own and scope 1 sets 1 and 2. Switching the lights off sets 32 in
// both scopes, and in scope 1 it also drops the 8: 11 is 8 + 2 + 1, 35 is 32 + 2 + 1.
TEST(ProxyExportNames, ScanFlagsFollowTheScopeAndTheLights)
{
    struct Case {
        Int32 scope;
        bool lights;
        Int32 flags;
    };
    const Case cases[] = {{0, true, 0}, {0, false, 32}, {1, true, 11}, {1, false, 35}};
    for (const Case& c : cases) {
        BaseContainer settings;
        settings.SetInt32(PROXYEXPORT_SCOPE, c.scope);
        settings.SetBool(PROXYEXPORT_LIGHTS, c.lights);
        EXPECT_EQ(GetProxyExportScanFlags(settings), c.flags) << c.scope << " " << c.lights;
    }
}

namespace {

// Gives each test the example scene as the active document and a work folder for the output. Tests
// change the document or its render settings directly, call Save, then look at the files, the
// recorded questions and the document.
class ProxyExportTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        const fs::path example = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/proxy_source.kxd";
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(example.string(), error)) << error;
        // The example's path climbs out of the fixtures folder with "..", so the document gets the
        // absolute path with those steps resolved.
        doc().SetFilePath(fs::absolute(example).lexically_normal().string());
        // A small picture keeps the renders short.
        BaseContainer* rd = doc().GetActiveRenderSettings()->GetDataInstance();
        // 5008 is the picture's width and 5009 its height; the beauty file of the current-frame
        // test is checked against this 16 by 12.
        rd->SetInt32(5008, 16);
        rd->SetInt32(5009, 12);
        m_work = m_profile / "export";
        fs::create_directories(m_work);
        kxhost::SetQuestionAnswer(true);
    }
    // The key state and the bucket delay are set outside the fixture object, so they would last
    // into the next test. Clearing them here also covers a test that stopped at a failed ASSERT.
    // The question answer needs no reset, since SetUp sets it to yes again.
    void TearDown() override
    {
        kxhost::ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
        LWTest_SetRenderBucketDelayMs(0);
        PluginFixture::TearDown();
    }

    static kxhost::Document& doc() { return host().ActiveDocument(); }

    // Saves under a name in the work folder and returns the export's result. The settings are a
    // JSON object keyed by the numbers of the export's entries, such as "2008" for the beauty
    // picture or "3000" for the kind of range.
    Int32 Save(const std::string& name, const std::string& settings, std::string* error = nullptr)
    {
        // Starts at a value no test expects, so a call that leaves the result unset can't pass as
        // a finished or cancelled export.
        Int32 result = -100;
        std::string reason;
        kxhost::SaveSceneFile(host(), doc(), (m_work / name).string(), settings, result, reason);
        if (error)
            *error = reason;
        return result;
    }

    // The .lw files of the work folder, by name.
    std::vector<std::string> Files(const std::string& suffix = ".lw") const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(m_work))
            if (e.path().extension() == suffix)
                out.push_back(e.path().filename().string());
        // A directory iterator gives no fixed order, and the tests compare whole lists. Four-digit
        // numbers also sort by frame this way.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The bounds along x the file's header gives.
    std::pair<float, float> BoundsX(const std::string& name) const
    {
        // The header comes from the core and has to be given back with LW_ProxyHeaderData_Delete.
        // A failed load is reported with EXPECT because ASSERT can't be used in a function that
        // returns a value.
        LWProxyHeaderData* h = LW_ProxyData_LoadHeaderDataFromFile((m_work / name).string().c_str());
        EXPECT_TRUE(h) << name;
        if (!h)
            return {0.0f, 0.0f};
        // Copied out before the header is deleted.
        const std::pair<float, float> x{h->boundsMin.x, h->boundsMax.x};
        LW_ProxyHeaderData_Delete(h);
        return x;
    }

    // Keeps the questions that hold the part anywhere in their text, in the order they were
    // recorded.
    std::vector<std::string> QuestionsWith(const std::string& part) const
    {
        std::vector<std::string> out;
        for (const std::string& q : kxhost::Questions())
            if (q.find(part) != std::string::npos)
                out.push_back(q);
        return out;
    }

    // Finds the first object of that name, or null. The walk also passes elements that aren't
    // objects, hence the cast, and it runs on after a match, so the test of found keeps a later
    // namesake from replacing the first. The document keeps ownership.
    Object* Named(const char* name)
    {
        Object* found = nullptr;
        doc().ForEach([&](kxhost::Element& e) {
            auto* o = dynamic_cast<Object*>(&e);
            if (o && !found && o->GetName().ToUtf8() == name)
                found = o;
        });
        return found;
    }

    fs::path m_work;
};

} // namespace

TEST_F(ProxyExportTest, SettingsHaveTheirDefaultsSwapAReversedRangeAndEnableByTheirSwitches)
{
    ProxyExporter exporter;
    BaseContainer s;
    ASSERT_TRUE(exporter.Init(s));
    // The fallbacks here and below differ from the expected defaults, so an entry Init failed to
    // store shows up as a failure.
    EXPECT_EQ(s.GetInt32(PROXYEXPORT_SCOPE, -1), 0);
    EXPECT_TRUE(s.GetBool(PROXYEXPORT_LIGHTS));
    EXPECT_TRUE(s.GetBool(PROXYEXPORT_SHADERS));
    EXPECT_TRUE(s.GetBool(PROXYEXPORT_BEAUTY));
    EXPECT_FALSE(s.GetBool(PROXYEXPORT_PLACE, true));
    EXPECT_EQ(s.GetString(PROXYEXPORT_PREFIX).ToUtf8(), "LW Proxy ");
    EXPECT_EQ(s.GetInt32(PROXYEXPORT_RANGE, -1), PROXYRANGE_CURRENT);
    EXPECT_FALSE(s.Find(PROXYEXPORT_FIRST));

    // The swap comes with the message, not with storing the values: 20 to 10 stays reversed until
    // Message is called.
    s.SetInt32(PROXYEXPORT_FIRST, 20);
    s.SetInt32(PROXYEXPORT_LAST, 10);
    exporter.Message(s, 20, nullptr);
    EXPECT_EQ(s.GetInt32(PROXYEXPORT_FIRST), 10);
    EXPECT_EQ(s.GetInt32(PROXYEXPORT_LAST), 20);

    // With nothing placed, scope 0 and the current frame only, these entries are disabled. The
    // three switches are then changed together, after which all five entries must be enabled.
    EXPECT_FALSE(exporter.GetDEnabling(s, DescriptionId(PROXYEXPORT_PREFIX), HostVariant(), 0, nullptr));
    EXPECT_FALSE(exporter.GetDEnabling(s, DescriptionId(PROXYEXPORT_DELETE), HostVariant(), 0, nullptr));
    EXPECT_FALSE(exporter.GetDEnabling(s, DescriptionId(PROXYEXPORT_STEP), HostVariant(), 0, nullptr));
    s.SetBool(PROXYEXPORT_PLACE, true);
    s.SetInt32(PROXYEXPORT_SCOPE, 1);
    s.SetInt32(PROXYEXPORT_RANGE, PROXYRANGE_CUSTOM);
    for (Int32 id : {PROXYEXPORT_PREFIX, PROXYEXPORT_DELETE, PROXYEXPORT_FIRST, PROXYEXPORT_LAST, PROXYEXPORT_STEP})
        EXPECT_TRUE(exporter.GetDEnabling(s, DescriptionId(id), HostVariant(), 0, nullptr)) << id;
}

// With a single current frame the name is used as given, without a number. The box spans -100 to
// -20 and the crate 20 to 100, which makes the file's bounds -100 to 100.
TEST_F(ProxyExportTest, CurrentFrameWritesOneFileAtThePathWithItsBeautyBesideIt)
{
    ASSERT_EQ(Save("one.lw", ""), FILERESULT_OK) << host().ConsoleText();
    EXPECT_EQ(Files(), std::vector<std::string>{"one.lw"});
    EXPECT_EQ(Files(".exr"), std::vector<std::string>{"one.exr"});
    EXPECT_TRUE(QuestionsWith("").empty());
    // Frame 0: the box at -60 and the crate at 60, both 80 wide.
    EXPECT_EQ(BoundsX("one.lw"), (std::pair<float, float>{-100, 100}));
    LWProxyHeaderData* h = LW_ProxyData_LoadHeaderDataFromFile((m_work / "one.lw").string().c_str());
    ASSERT_TRUE(h);
    // The names are copied into strings of the test's own because the header, which holds the
    // originals, is deleted before they are compared.
    std::vector<std::string> meshes, lights;
    for (const LWString& n : h->objectNames[LW_PROXYOBJECT_MESH])
        meshes.push_back(n.str());
    for (const LWString& n : h->objectNames[LW_PROXYOBJECT_LIGHT])
        lights.push_back(n.str());
    LW_ProxyHeaderData_Delete(h);
    EXPECT_EQ(meshes, (std::vector<std::string>{"proxy_source.kxd:Box", "proxy_source.kxd:Crate"}));
    EXPECT_EQ(lights, std::vector<std::string>{"Key"});
    // The copy the export worked on is gone; the document is as it was.
    EXPECT_FALSE(Named("LW Proxy one"));

    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open((m_work / "one.exr").string());
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().width, 16);
    EXPECT_EQ(in->spec().height, 12);
}

TEST_F(ProxyExportTest, CustomRangeTenToTwentyByFiveAsksForThreeFrames)
{
    // 3000 at 2 picks the custom range, 3001 and 3002 are its first and last frame and 3003 its
    // step; 2008 turns the beauty picture off.
    ASSERT_EQ(Save("scene.lw", R"({"3000": 2, "3001": 10, "3002": 20, "3003": 5, "2008": false})"), FILERESULT_OK)
        << host().ConsoleText();
    EXPECT_EQ(Files(), (std::vector<std::string>{"scene0010.lw", "scene0015.lw", "scene0020.lw"}));
    ASSERT_EQ(kxhost::Questions().size(), 1u);
    // The question has to give the number of frames. None of 10, 15 and 20 contains a 3, so the
    // digit can't come from a frame number.
    EXPECT_NE(kxhost::Questions()[0].find('3'), std::string::npos) << kxhost::Questions()[0];
    EXPECT_TRUE(Files(".exr").empty());
    // The box moves 20 a frame from -60 at frame 0 and stops at 140 at frame 10.
    EXPECT_EQ(BoundsX("scene0010.lw"), (std::pair<float, float>{20, 180}));
}

// Settings that come in with the save get no swap message, so 20 to 10 is still reversed when the
// export reads it. It then writes frame 10 alone, and a single frame raises no question.
TEST_F(ProxyExportTest, AReversedRangeStoredAsItIsExportsItsEndOnlyAndStepZeroCountsAsOne)
{
    ASSERT_EQ(Save("rev.lw", R"({"3000": 2, "3001": 20, "3002": 10, "2008": false})"), FILERESULT_OK);
    EXPECT_EQ(Files(), std::vector<std::string>{"rev0010.lw"});
    EXPECT_TRUE(kxhost::Questions().empty());
    // Step 0 taken as 1 gives frames 1 and 2. The list below also holds the first save's file, as
    // both go to the same folder.
    ASSERT_EQ(Save("step.lw", R"({"3000": 2, "3001": 1, "3002": 2, "3003": 0, "2008": false})"), FILERESULT_OK);
    EXPECT_EQ(Files(), (std::vector<std::string>{"rev0010.lw", "step0001.lw", "step0002.lw"}));
}

TEST_F(ProxyExportTest, AnsweringNoToTheFramesOrTheOverwriteEndsWithMinusEightAndWritesNothing)
{
    kxhost::SetQuestionAnswer(false);
    EXPECT_EQ(Save("no.lw", R"({"3000": 2, "3001": 1, "3002": 3, "2008": false})"), FILERESULT_CANCELLED);
    EXPECT_TRUE(Files().empty());
    // One frame of a range that exists: the overwrite question.
    kxhost::SetQuestionAnswer(true);
    // A range of one frame raises no question about the count, so when the save is repeated, the
    // no can only answer the overwrite question.
    ASSERT_EQ(Save("once.lw", R"({"3000": 2, "3001": 1, "3002": 1, "2008": false})"), FILERESULT_OK);
    kxhost::SetQuestionAnswer(false);
    // An unchanged write time shows that the refused export left the existing file alone, which
    // the result by itself would not.
    const auto before = fs::last_write_time(m_work / "once0001.lw");
    EXPECT_EQ(Save("once.lw", R"({"3000": 2, "3001": 1, "3002": 1, "2008": false})"), FILERESULT_CANCELLED);
    EXPECT_EQ(fs::last_write_time(m_work / "once0001.lw"), before);
}

TEST_F(ProxyExportTest, PlacedObjectHoldsTheFirstFrameFileAsASequenceOfTheRange)
{
    ASSERT_EQ(Save("scene.lw", R"({"3000": 2, "3001": 1, "3002": 3, "2005": true, "2008": false})"), FILERESULT_OK)
        << host().ConsoleText();
    // The name is the default prefix followed by the saved file's name without suffix or frame
    // number.
    Object* placed = Named("LW Proxy scene");
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->GetType(), ID_PROXY_OBJECT);
    const LWFile file = GetLWFileParameter(placed, DescriptionId(PROXY_FILE));
    EXPECT_EQ(file.path.ToUtf8(), (m_work / "scene0001.lw").string());
    EXPECT_EQ(file.animation, 1);
    EXPECT_EQ(file.framestart, 1);
    EXPECT_EQ(file.frameend, 3);
    // No pivot: the object sits at the origin.
    EXPECT_EQ(placed->GetMl().off, Vector(0, 0, 0));
}

TEST_F(ProxyExportTest, AFinalRenderHoldingTheRendererEndsTheExportAnIPRIsStopped)
{
    // Declared before both clients, so it outlives them. The inner block ends the render client
    // before the IPR client asks for the renderer.
    Journal journal;
    {
        FakeClient render("render", journal);
        ASSERT_TRUE(render.Lock(RENDERCONTEXT_RENDER));
        EXPECT_EQ(Save("busy.lw", R"({"2008": false})"), FILERESULT_CANCELLED);
        EXPECT_TRUE(Files().empty());
    }
    FakeClient ipr("ipr", journal);
    ASSERT_TRUE(ipr.Lock(RENDERCONTEXT_IPR));
    EXPECT_EQ(Save("ipr.lw", R"({"2008": false})"), FILERESULT_OK) << host().ConsoleText();
    EXPECT_EQ(Files(), std::vector<std::string>{"ipr.lw"});
    // Success alone could also mean that the export ran beside the IPR; the journal entry shows
    // the IPR was told to stop.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "ipr:Stop"), journal.end());
}

TEST_F(ProxyExportTest, SelectionScopeWithoutASelectionEndsWithMinusEight)
{
    // Clears only the active bit, on every object, so a selection stored in the example can't
    // count.
    doc().ForEach([](kxhost::Element& e) {
        if (auto* o = dynamic_cast<Object*>(&e))
            o->SetBits(o->GetBits() & ~BIT_ACTIVE);
    });
    EXPECT_EQ(Save("none.lw", R"({"2000": 1, "2008": false})"), FILERESULT_CANCELLED);
    EXPECT_TRUE(Files().empty());
}

// The offset is worked out once, from the first exported frame, and used for the whole range, so
// movement within the sequence is kept.
TEST_F(ProxyExportTest, PivotMovesTheFirstFramesCentreToTheOriginAndKeepsThatOffset)
{
    Object* box = Named("Box");
    ASSERT_TRUE(box);
    // Only the box is meant to be exported: with the crate included, the centre at frame 0 would
    // be 0 and nothing would move.
    box->SetBits(box->GetBits() | BIT_ACTIVE);
    ASSERT_EQ(Save("pivot.lw", R"({"2000": 1, "2004": 1, "3000": 2, "3001": 0, "3002": 2, "3003": 2,
                                   "2005": true, "2008": false})"),
              FILERESULT_OK)
        << host().ConsoleText();
    // Frame 0: the box at -60 moved by +60; frame 2: at -20, moved by the same +60.
    EXPECT_EQ(BoundsX("pivot0000.lw"), (std::pair<float, float>{-40, 40}));
    // Centring each frame anew would give -40 to 40 here as well.
    EXPECT_EQ(BoundsX("pivot0002.lw"), (std::pair<float, float>{0, 80}));
    // The placed proxy goes back where the centre was.
    Object* placed = Named("LW Proxy pivot");
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->GetMl().off, Vector(-60, 0, 0));
}

// A height of 1 keeps the picture small in spite of its width. The beauty file shows the width
// really rendered: 100000 asked for, 65536 written.
TEST_F(ProxyExportTest, AWidthAboveTheCoresLimitExportsAtTheLimit)
{
    BaseContainer* rd = doc().GetActiveRenderSettings()->GetDataInstance();
    rd->SetInt32(5008, 100000);
    rd->SetInt32(5009, 1);
    ASSERT_EQ(Save("wide.lw", ""), FILERESULT_OK) << host().ConsoleText();
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open((m_work / "wide.exr").string());
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().width, 65536);
}

TEST_F(ProxyExportTest, HoldingEscapeAndAnsweringYesEndsWithMinusEightNoGoesOn)
{
    // A slow bucket keeps the frame (one bucket at this size) running past the first poll.
    LWTest_SetRenderBucketDelayMs(1200);
    // The key state comes through the host's interface services.
    host().SetUiServices(true);
    BaseContainer pressed;
    pressed.SetInt32(INPUT_VALUE, 1);
    kxhost::SetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, pressed);
    // Yes means stop here, unlike the frame and overwrite questions, where yes goes on. So no must
    // let the export finish.
    kxhost::SetQuestionAnswer(false);
    EXPECT_EQ(Save("goon.lw", "{}"), FILERESULT_OK) << host().ConsoleText();
    // Without this check, an export that never noticed the key would pass too, since it also ends
    // with OK.
    EXPECT_FALSE(kxhost::Questions().empty());
    kxhost::SetQuestionAnswer(true);
    // Escape is still held from the first save, as only TearDown clears it.
    EXPECT_EQ(Save("stop.lw", "{}"), FILERESULT_CANCELLED);
}
