// The change set of preview owners: which flag each kind of change between two detections sets,
// and that nothing is reported twice for one change.
#include "support/HostDocumentFixture.h"

#include "ColorSettings.h"
#include "MaterialOverride.h"
#include "PostEffectsVideoPost.h"
#include "PreviewChangeSet.h"
#include "Proxy/Proxy.h"
#include "RenderVideoPost.h"
#include "Tags/ObjectTagReaders.h"
#include "VolumeObject/VolumeObject.h"
#include "base/LWFile.h"

#include <kx/draw.h>
#include <kx/hair.h>
#include <kx/render.h>
#include <kx/scene.h>
#include <kx/tracking.h>
#include <kxhost/document.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Flag = PreviewChangeSet::Flag;

// Both ids are registered by the tests themselves with RegisterType, before a shader or an object
// of that type is created.
constexpr Int32 kAnimatedShader = 1018654;
constexpr Int32 kSpecialObject = 1018791;

// Plays one preview owner over several detections. The member set is both the result of the last
// detection and the memory the next one compares with, so a test usually detects once to take in
// the starting state, changes something, detects again and reads the flags.
class PreviewChangeSetTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        // The three types are registered before AddVideoPost creates nodes of them below.
        RegisterType(PluginKind::VideoPost, ID_RENDERER_VIDEOPOST);
        RegisterType(PluginKind::VideoPost, ID_POSTEFFECTS_VIDEOPOST);
        RegisterType(PluginKind::VideoPost, ID_MATERIAL_OVERRIDE);
        settings = doc().AddRenderSettings("Settings");
        doc().SetActiveRenderSettings(settings);
        renderer = settings->AddVideoPost(ID_RENDERER_VIDEOPOST);
        postEffects = settings->AddVideoPost(ID_POSTEFFECTS_VIDEOPOST);
        materialOverride = settings->AddVideoPost(ID_MATERIAL_OVERRIDE);
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use these
        // pointers without checking them.
        ASSERT_TRUE(renderer && postEffects && materialOverride);
        // Settings whose records have text and region fields, so that all their bytes are hashed.
        BaseContainer& rd = *settings->GetDataInstance();
        rd.SetInt32(5008, 640);
        rd.SetInt32(5009, 360);
        rd.SetBool(7004, true);
        // 7005 and 7007 are taken off the left and right of the output, as the record test at the
        // end shows: 640 - 20 - 10 leaves a region 610 wide.
        rd.SetInt32(7005, 10);
        rd.SetInt32(7007, 20);
        rd.SetBool(5036, true);
        material = doc().AddMaterial(Mmaterial, "Red");
        view = doc().AddView("Perspective");
        mesh = doc().AddObject(Opolygon, "Mesh");
        doc().AddObject(Onull, "Child", mesh);
        // Differs from the time 0/1 that a reset set holds.
        doc().SetTime(HostTime{1, 24});
    }

    // Compares the document with what set remembers and then overwrites set, so the returned
    // reference shows the newest detection only. With walk false the objects are not visited, and
    // the flags found by visiting them stay clear.
    const PreviewChangeSet& Detect(bool walk = true)
    {
        PreviewChangeSet::Detect(set, &doc(), colors, view, &view->EditorCamera(), viewValue, options, walk);
        return set;
    }
    // The texts of the set flags.
    std::string Flags() const
    {
        // Describe appends to the text it is given. Each name except MatC brings its own leading
        // space, which is why expected texts such as " VDep CMap Spec" start with one.
        std::string text;
        PreviewChangeSet::Describe(set, text);
        // Describe leaves the time flag out, so it is added by hand; an empty result then means
        // that the time did not change either.
        if (set.Has(Flag::TimeChanged))
            text += " Time";
        return text;
    }
    // Makes a polygon object whose texture tag carries the given projection, which is what the
    // scene kind flags are derived from.
    kxhost::Object* AddTextured(const std::string& name, Int32 projection)
    {
        kxhost::Object* o = doc().AddObject(Opolygon, name);
        o->AddTag(Ttexture)->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, projection);
        return o;
    }

    kxhost::RenderSettings* settings = nullptr;
    kxhost::VideoPost* renderer = nullptr;
    kxhost::VideoPost* postEffects = nullptr;
    kxhost::VideoPost* materialOverride = nullptr;
    kxhost::Material* material = nullptr;
    kxhost::View* view = nullptr;
    kxhost::Object* mesh = nullptr;
    ColorSettings colors;
    IprOptions options;
    // Handed to the detection by the Detect helper; a change of it is reported as CamPl.
    double viewValue = 0.0;
    PreviewChangeSet set;
};

TEST_F(PreviewChangeSetTest, UnchangedDocumentReportsNothingTheSecondTime)
{
    // The set starts with its defaults, so the first detection has differences to report.
    EXPECT_TRUE(Detect().Any());
    Detect();
    EXPECT_EQ(Flags(), "");
    // Without the walk the content flags stay clear too.
    Detect(false);
    EXPECT_EQ(Flags(), "");
}

TEST_F(PreviewChangeSetTest, TimeChangesOnlyWhenTheFrameFractionDiffers)
{
    // Times are compared as fractions, not by their two numbers: 1/24 and 2/48 are equal because 1
    // * 48 = 2 * 24, and 0/1 equals 0/30 although the denominators differ.
    struct Case {
        HostTime from, to;
        bool changed;
    } cases[] = {
        {{1, 24}, {2, 48}, false}, // the same instant
        {{2, 48}, {1, 24}, false},
        {{1, 24}, {2, 24}, true},
        {{1, 24}, {1, 25}, true},
        {{0, 1}, {0, 30}, false},
    };
    for (const Case& c : cases) {
        doc().SetTime(c.from);
        // Takes in the jump from the previous case's time, so that the second detection measures
        // only the step from c.from to c.to.
        Detect();
        doc().SetTime(c.to);
        Detect();
        EXPECT_EQ(set.Has(Flag::TimeChanged), c.changed) << c.from.num << "/" << c.from.den << " to " << c.to.num
                                                         << "/" << c.to.den;
        // For equal instants the other flags have to stay clear as well, not just the time flag.
        if (!c.changed) {
            EXPECT_EQ(Flags(), "");
        }
    }
}

TEST_F(PreviewChangeSetTest, NewFrameFlagsAnimatedMaterialsAndContentOnly)
{
    Detect();
    doc().SetTime(HostTime{2, 24});
    Detect();
    EXPECT_EQ(Flags(), " Time") << "nothing animates yet";

    RegisterType(PluginKind::Shader, kAnimatedShader);
    // This shader is what makes the material count as animated: the frame change before it was
    // added left MatT clear.
    ASSERT_NE(material->AddShader(kAnimatedShader), nullptr);
    // Takes in the added shader while the time stays at 2/24. MatT needs a new frame as well as an
    // animated material, so it is still clear.
    Detect();
    EXPECT_FALSE(set.Has(Flag::MatT)) << "the same frame";
    doc().SetTime(HostTime{3, 24});
    Detect();
    EXPECT_TRUE(set.Has(Flag::MatT));
    EXPECT_TRUE(set.Has(Flag::TimeChanged));
}

TEST_F(PreviewChangeSetTest, MovingTheViewCameraIsACameraChangeOnly)
{
    Detect();
    Matrix m = view->EditorCamera().GetMl();
    // GetMl gave a copy, so the new offset takes effect only through SetMl below.
    m.off = Vector(10, 20, -300);
    view->EditorCamera().SetMl(m);
    Detect();
    // Either flag satisfies the test; which of the two reports the move is left open.
    EXPECT_TRUE(set.Has(Flag::BD) || set.Has(Flag::CamPrm)) << Flags();
    // Reads the flag bytes directly, which also covers the time flag that Describe leaves out.
    for (int i = 0; i < PreviewChangeSet::FlagCount; ++i)
        if (i != Flag::BD && i != Flag::CamPrm) {
            EXPECT_FALSE(set.flags[i]) << "flag " << i << " in" << Flags();
        }
}

TEST_F(PreviewChangeSetTest, RenamingASelectedObjectChangesTheSelection)
{
    // The bit is added to the existing ones so that the object's other states are kept.
    mesh->SetBits(mesh->GetBits() | BIT_ACTIVE);
    options.selectionMode = 1;
    Detect();
    EXPECT_TRUE(set.Has(Flag::Sel));
    EXPECT_EQ(set.selectionText, "Mesh");
    Detect();
    // The selection text is still "Mesh", so the same selection is not reported again.
    EXPECT_FALSE(set.Has(Flag::Sel));
    mesh->SetName(HostString("Renamed"));
    Detect();
    EXPECT_TRUE(set.Has(Flag::Sel));
    EXPECT_EQ(set.selectionText, "Renamed");

    // Without a selection mode the text is forgotten and a rename is no selection change.
    options.selectionMode = 0;
    // Takes in the change of mode itself; only the emptied text is checked here, not the flags
    // this step sets.
    Detect();
    EXPECT_TRUE(set.selectionText.empty());
    // The mesh is still selected, but with mode 0 no names are collected, so there is nothing a
    // rename could differ from.
    mesh->SetName(HostString("Again"));
    Detect();
    EXPECT_FALSE(set.Has(Flag::Sel));
}

// CMap tells that the scene contains a camera mapping, not that one was changed, so it is set
// again by every walk that meets an object with one that is enabled and not switched off for
// rendering.
TEST_F(PreviewChangeSetTest, CameraMappingCountsOnlyWhileTheObjectIsEnabled)
{
    kxhost::Object* mapped = AddTextured("Mapped", TEXTUREPROJECTION_CAMERAMAP);
    Detect();
    EXPECT_TRUE(set.Has(Flag::CMap));
    Detect();
    EXPECT_TRUE(set.Has(Flag::CMap)) << "reported at every walk";
    mapped->SetMode(OBJECT_MODE_ENABLED, 0);
    Detect();
    EXPECT_FALSE(set.Has(Flag::CMap));
    // Rendering is switched off before the object is enabled again, so that the next detection
    // sees an enabled object that only the render mode excludes.
    mapped->SetMode(OBJECT_MODE_RENDER, MODE_OFF);
    mapped->SetMode(OBJECT_MODE_ENABLED, 1);
    Detect();
    EXPECT_FALSE(set.Has(Flag::CMap)) << "switched off for rendering";
    mapped->SetMode(OBJECT_MODE_RENDER, MODE_DEFAULT);
    Detect();
    EXPECT_TRUE(set.Has(Flag::CMap));
    // The mapped object is active again here, so the flag is clear only because no object was
    // visited.
    Detect(false);
    EXPECT_FALSE(set.Has(Flag::CMap)) << "no walk";
}

TEST_F(PreviewChangeSetTest, QuietRepeatKeepsOnlyTheSceneKindFlags)
{
    AddTextured("Frontal", TEXTUREPROJECTION_FRONTAL);
    AddTextured("Mapped", TEXTUREPROJECTION_CAMERAMAP);
    RegisterType(PluginKind::Object, kSpecialObject);
    ASSERT_NE(doc().AddObject(kSpecialObject, "Special"), nullptr);
    options.selectionMode = 1;
    options.clientPriority = 2; // post effects hashed from their settings, not counted
    // Gives the selection mode something to find; Sel belongs to the first detection and must be
    // gone in the second.
    mesh->SetBits(mesh->GetBits() | BIT_ACTIVE);
    // The first detection takes in everything that was added. What the second still reports
    // describes what the scene contains rather than what changed.
    Detect();
    Detect();
    EXPECT_EQ(Flags(), " VDep CMap Spec");
}

TEST_F(PreviewChangeSetTest, EachChangeSetsItsFlag)
{
    // The edits are not undone, so each case works on the document the earlier cases left. The
    // table also separates two similar edits: a new top object is expected as RObj, a new child of
    // the mesh as OChk.
    struct Case {
        const char* what;
        // Runs only when the loop calls it, so building the table changes nothing yet.
        std::function<void()> change;
        Flag flag;
    } cases[] = {
        {"material", [&] { material->SetName(HostString("Blue")); }, Flag::MatC},
        {"document", [&] { doc().SetDirty(DIRTYFLAGS_DATA); }, Flag::Doc},
        {"top object", [&] { doc().AddObject(Onull, "New"); }, Flag::RObj},
        {"new object below", [&] { doc().AddObject(Onull, "Deep", mesh); }, Flag::OChk},
        {"view value", [&] { viewValue = 0.5; }, Flag::CamPl},
        {"frame rate", [&] { doc().SetFps(25); }, Flag::DocP},
        {"default colour", [&] { doc().GetDataInstance()->Set(2112, HostVariant(Vector(1, 0, 0))); }, Flag::DocP},
        {"view", [&] { view->SetDirty(DIRTYFLAGS_DATA); }, Flag::BD},
        {"output size", [&] { settings->GetDataInstance()->SetInt32(5008, 800); }, Flag::RD},
        {"output path", [&] { settings->GetDataInstance()->SetString(5041, HostString("C:/out.exr")); }, Flag::RD},
        {"renderer", [&] { renderer->SetDirty(DIRTYFLAGS_DATA); }, Flag::RD},
        {"post effects off", [&] { postEffects->SetBits(postEffects->GetBits() | BIT_DISABLED); }, Flag::RD},
        {"options", [&] { options.undersampling = 2; }, Flag::ROvr},
        {"scene scale", [&] { renderer->GetDataInstance()->SetBool(RS_LEGACY_SCALE, false); }, Flag::Scl},
        {"light mode", [&] { renderer->GetDataInstance()->SetInt32(20918, 1); }, Flag::LM},
        {"linked material", [&] { renderer->GetDataInstance()->SetLink(1601, material); }, Flag::IM},
        {"override off", [&] { materialOverride->GetDataInstance()->SetInt32(1003, 1); }, Flag::MO},
    };
    Detect();
    for (const Case& c : cases) {
        // Takes in what the previous case left behind. The check that follows then proves that no
        // change is reported a second time.
        Detect();
        ASSERT_EQ(Flags(), "") << "before " << c.what;
        c.change();
        Detect();
        // Only the expected flag is required; others may be set along with it and appear in the
        // message.
        EXPECT_TRUE(set.Has(c.flag)) << c.what << ":" << Flags();
    }
}

// The tags the translators read are their object's content: an edit of any of them, however it
// is written (a parameter, a link, a data block marked changed), makes the next walk report a
// content change, so that the pass lets the tracker look.
TEST_F(PreviewChangeSetTest, EveryTagTheTranslatorsReadIsContentOfItsObject)
{
    RegisterType(PluginKind::Tag, ID_OBJECT_TAG);
    RegisterType(PluginKind::Object, ID_PROXY_OBJECT);
    // A second material, so that relinking goes from one existing material to another.
    kxhost::Material* grey = doc().AddMaterial(Mmaterial, "Grey");
    kxhost::Tag* texture = mesh->AddTag(Ttexture);
    texture->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, material);
    kxhost::Tag* uvw = mesh->AddTag(Tuvw);
    // The block has to exist before the UVW case can write its first value.
    ASSERT_TRUE(uvw->ResizeData(6));
    kxhost::Tag* objectTag = mesh->AddTag(ID_OBJECT_TAG);
    kxhost::Tag* compositing = mesh->AddTag(Tcompositing);
    kxhost::Object* hair = doc().AddObject(Ohair, "Hair");
    kxhost::Tag* hairMaterial = hair->AddTag(Thairmaterial);
    kxhost::Object* proxy = doc().AddObject(ID_PROXY_OBJECT, "Proxy");
    ASSERT_TRUE(grey && objectTag && compositing && hair && hairMaterial && proxy);
    kxhost::Tag* proxyTexture = proxy->AddTag(Ttexture);
    ASSERT_NE(proxyTexture, nullptr);
    // Writes through SetParameter and leaves marking the tag as changed to that call, unlike the
    // cases that edit the data directly. A failed assertion leaves only this lambda, but the test
    // still fails.
    const auto write = [](kxhost::Tag* tag, Int32 id, const HostVariant& value) {
        ASSERT_TRUE(tag->SetParameter(DescriptionId(id), value, 0));
    };
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"material relinked", [&] { texture->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, grey); texture->SetDirty(DIRTYFLAGS_DATA); }},
        {"projection", [&] { write(texture, TEXTURETAG_PROJECTION, HostVariant(Int32(TEXTUREPROJECTION_CUBIC))); }},
        {"UVW corners", [&] {
             // The value is written through a raw pointer, so the tag is marked changed by hand on
             // the next line.
             static_cast<double*>(uvw->GetDataAddressW())[0] = 0.5;
             uvw->SetDirty(DIRTYFLAGS_DATA);
         }},
        {"object tag visibility", [&] { write(objectTag, 2000, HostVariant(false)); }},
        {"compositing", [&] { write(compositing, 1002, HostVariant(false)); }},
        {"hair material", [&] { write(hairMaterial, 1010, HostVariant(HostLink(grey->GetMarker()))); }},
        {"proxy's texture tag", [&] { write(proxyTexture, TEXTURETAG_MATERIAL, HostVariant(HostLink(grey->GetMarker()))); }},
    };
    Detect();
    for (const Case& c : cases) {
        // Same pattern as above: the previous edit is taken in first, and the flags must be empty
        // before the next one.
        Detect();
        ASSERT_EQ(Flags(), "") << "before " << c.what;
        c.change();
        Detect();
        EXPECT_TRUE(set.Has(Flag::OChk)) << c.what << ":" << Flags();
    }
}

TEST_F(PreviewChangeSetTest, AnimatedFilesCountOnNewFramesOfEnabledObjects)
{
    RegisterType(PluginKind::Object, ID_VOLUME_OBJECT);
    // Content counts as animated only with both a path and an animation mode: mode 0 fails with a
    // path, and an empty path fails with mode 1.
    struct Case {
        const char* path;
        Int32 animation;
        bool animated;
    } cases[] = {{"C:/cache/smoke_0001.vdb", 1, true}, {"C:/cache/smoke.vdb", 0, false}, {"", 1, false}};
    for (const Case& c : cases) {
        kxhost::Object* volume = doc().AddObject(ID_VOLUME_OBJECT, "Volume");
        LWFile file;
        file.path = HostString(c.path);
        file.SetAnimation(c.animation);
        // make_shared copies the local file, so the container holds a value of its own that
        // outlives this loop pass.
        volume->GetDataInstance()->Set(10000, HostVariant(std::make_shared<const LWFile>(file)));
        EXPECT_EQ(IsAnimatedContent(volume), c.animated) << c.path;
        // Taken out of the document before it is destroyed, so that no volume of the table is left
        // for the detections below.
        volume->Remove();
        volume->Destroy();
    }

    kxhost::Object* volume = doc().AddObject(ID_VOLUME_OBJECT, "Volume");
    LWFile file;
    file.path = HostString("C:/cache/smoke_0001.vdb");
    file.SetAnimation(1);
    volume->GetDataInstance()->Set(10000, HostVariant(std::make_shared<const LWFile>(file)));
    // The first detection takes in the new volume, the second sees it unchanged at the same time.
    // The animated file alone does not set IAni; a new frame is needed too.
    Detect();
    Detect();
    EXPECT_FALSE(set.Has(Flag::IAni)) << "the same frame";
    doc().SetTime(HostTime{2, 24});
    Detect();
    EXPECT_TRUE(set.Has(Flag::IAni));
    volume->SetMode(OBJECT_MODE_ENABLED, 0);
    doc().SetTime(HostTime{3, 24});
    Detect();
    EXPECT_FALSE(set.Has(Flag::IAni)) << "disabled";
    // Shows that the new frame was noticed, so IAni is clear because of the disabled object and
    // not for want of a time change.
    EXPECT_TRUE(set.Has(Flag::TimeChanged));
}

TEST_F(PreviewChangeSetTest, AnotherCameraIsACameraChange)
{
    Detect();
    kxhost::Object* camera = doc().AddObject(Ocamera, "Shot");
    // Called directly because the helper passes the view's editor camera. The walk is off, since
    // only the camera matters here.
    PreviewChangeSet::Detect(set, &doc(), colors, view, camera, viewValue, options, false);
    EXPECT_TRUE(set.Has(Flag::Cam));
    EXPECT_EQ(set.camera, camera);
    // A null view and a null camera are valid input: the camera changes from "Shot" to none, which
    // is a camera change again.
    PreviewChangeSet::Detect(set, &doc(), colors, nullptr, nullptr, viewValue, options, false);
    EXPECT_TRUE(set.Has(Flag::Cam));
    EXPECT_TRUE(set.Has(Flag::BD)) << "no view counts 0";
}

TEST_F(PreviewChangeSetTest, DescribeFollowsTheFlagOrder)
{
    PreviewChangeSet::Reset(set);
    // Set in the opposite order of the expected text, to show that the order comes from the flags.
    set.flags[Flag::Scl] = 1;
    set.flags[Flag::MatC] = 1;
    std::string text;
    PreviewChangeSet::Describe(set, text);
    EXPECT_EQ(text, "MatC Scl");

    // Scl follows the content flags; the time byte has no text.
    std::memset(set.flags, 1, sizeof(set.flags));
    // The existing text must be kept, and MatC follows the bracket without a space.
    text = "QScan:[";
    PreviewChangeSet::Describe(set, text);
    EXPECT_EQ(text, "QScan:[MatC MatT Doc RObj CamPl DocP BD Cam CamPrm RD OChk Sel ROvr VDep CMap Spec IAni Scl LM IM MO");
}

TEST_F(PreviewChangeSetTest, ResetRestoresTheDefaultsAndForgetsTheWalk)
{
    // Moves the frame rate away from the default 30, so that the reset has something to restore.
    doc().SetFps(25);
    options.selectionMode = 1;
    mesh->SetBits(mesh->GetBits() | BIT_ACTIVE);
    Detect();
    // A second walk, so that the walker's previous count can differ from 0 as well as its current
    // one.
    Detect();
    // Without counted objects the checks for 0 after the reset would prove nothing.
    ASSERT_GT(set.walker.objectCount, 0);
    SessionStateBlock& block = set; // the state block of preview renderers is this record
    SessionStateBlock::Reset(block);
    EXPECT_FALSE(set.Any());
    EXPECT_EQ(set.frameRate, 30);
    EXPECT_EQ(set.timeNumerator, 0.0);
    EXPECT_EQ(set.timeDenominator, 1.0);
    EXPECT_EQ(set.documentUnit, 3);
    EXPECT_EQ(set.unitScale, 1.0);
    EXPECT_EQ(set.defaultObjectColor[0], 0.35);
    EXPECT_EQ(set.defaultObjectColor[1], 0.38);
    EXPECT_EQ(set.defaultObjectColor[2], 0.41);
    EXPECT_TRUE(set.selectionText.empty());
    EXPECT_EQ(set.camera, nullptr);
    EXPECT_EQ(set.walker.objectCount, 0);
    EXPECT_EQ(set.walker.previousObjectCount, 0);
    // The next detection sees everything as new again.
    Detect();
    EXPECT_TRUE(set.Has(Flag::OChk));
    EXPECT_TRUE(set.Has(Flag::Sel));
    // The document still runs at 25 frames per second, which differs from the restored 30.
    EXPECT_TRUE(set.Has(Flag::DocP));
}

TEST(PreviewChangeSetRecords, ZeroFilledRecordsHashTheSameForEqualSettings)
{
    // Two records read from equal settings over memory of different garbage hash the same.
    BaseContainer data;
    data.SetInt32(5008, 100000); // clamped
    data.SetBool(7004, true);
    data.SetInt32(7005, 4);
    data.SetInt32(7006, 2);
    data.SetInt32(7007, 6);
    data.SetInt32(7008, 8);
    // Raw buffers with the record's alignment let the test choose the bytes that lie in memory
    // before the record is read.
    alignas(RenderSizeSettings) unsigned char a[sizeof(RenderSizeSettings)], b[sizeof(RenderSizeSettings)];
    std::memset(a, 0xAB, sizeof(a));
    std::memset(b, 0x11, sizeof(b));
    auto* ra = reinterpret_cast<RenderSizeSettings*>(a);
    auto* rb = reinterpret_cast<RenderSizeSettings*>(b);
    ReadRenderSizeSettings(*ra, data);
    ReadRenderSizeSettings(*rb, data);
    // Compares whole records including padding. A single byte the reader left untouched would be
    // 0xAB in one and 0x11 in the other, and equal settings would then hash differently.
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
    EXPECT_EQ(ra->outputWidth, 65536u);
    // The settings give no height, and the record ends up with 32.
    EXPECT_EQ(ra->outputHeight, 32u);
    EXPECT_EQ(ra->regionX, 4);
    EXPECT_EQ(ra->regionY, 2);
    // The region is what the margins leave of the clamped size: 65536 - 6 - 4 = 65526 wide and 32
    // - 8 - 2 = 22 high.
    EXPECT_EQ(ra->regionWidth, 65536 - 6 - 4);
    EXPECT_EQ(ra->regionHeight, 32 - 8 - 2);
    EXPECT_EQ(ra->pixelAspect, 1.0);
}

} // namespace
