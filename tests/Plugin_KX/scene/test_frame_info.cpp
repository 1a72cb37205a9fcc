/*
 * Checks how a frame's state is set up from a document and what is later derived from it: names,
 * path tokens, sample times and queries over tracked objects. Most tests load a stored scene, wrap
 * it in a render job, collect the set-up arguments a final render would pass, and compare the
 * resulting frame with the scene. Frames and arguments hold plain pointers into the document, so
 * the document is declared first and outlives them. Tracked objects are entered by hand after the
 * set-up, since the set-up sizes the tables and gives the name prefix.
 */
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "ProfileNodes.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "base/HostParams.h"
#include "base/Names.h"

#include <kx/render.h>
#include <kxhost/kxd.h>
#include <kxhost/render.h>

#include <memory>

namespace {

class FrameInfoTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        log.Attach();
    }
    // Searches the whole console text, so it stays true once an assertion has been reported. Tests
    // therefore check for false before the step that is meant to fail.
    bool AssertionReported() const
    {
        return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos;
    }

    // What the render video post hands to the set-up for the active camera of the document.
    static FrameSetupArgs FinalFrameArgs(kxhost::Document& doc, const kxhost::RenderJob& job)
    {
        FrameSetupArgs a;
        a.document = &doc;
        HostRenderCamera cam;
        // EXPECT and not ASSERT, because an ASSERT returns without a value and this function has
        // to return the arguments.
        EXPECT_TRUE(job.GetRenderCamera(cam));
        a.camera = cam.camera;
        a.cameraName = cam.name;
        a.cameraMatrix = cam.matrix;
        if (HostView* view = doc.GetActiveView()) {
            a.viewValue = view->GetViewValue();
            a.viewDirection = GetParamVector(view, VIEW_LIGHT_DIRECTION);
        }
        // Without a region, Make gets null and the region becomes the whole 640 by 480 output.
        Int32 region[4];
        bool hasRegion = job.GetRenderRegion(region[0], region[1], region[2], region[3]);
        a.renderData = doc.GetActiveRenderSettings();
        a.frameSize = RenderSize::Make(640, 480, GetParamInt(a.renderData, 5008), GetParamInt(a.renderData, 5009),
                                       1.0, hasRegion ? region : nullptr);
        BaseVideoPost* vp = FindVideoPost(a.renderData, ID_RENDERER_VIDEOPOST);
        // Points at the video post's live container, so later edits to it show in the arguments.
        // It is null when the settings have no renderer video post, and the scene scale then keeps
        // its defaults.
        a.renderSettings = vp ? vp->GetDataInstance() : nullptr;
        if (a.renderSettings)
            SceneScale::FromSettings(a.sceneScale, *a.renderSettings, &doc, nullptr);
        a.frameKind = FRAME_FINAL;
        return a;
    }

    // Returns null on failure after recording the error, so each caller has to assert on the
    // result before using it. The caller owns the document.
    std::unique_ptr<kxhost::Document> Load(const char* name)
    {
        std::string error;
        auto doc = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/" + name, error);
        EXPECT_NE(doc, nullptr) << error;
        return doc;
    }

    LogCapture log;
};

// The tables point into the tracker's pool; here the records live as long as the test.
std::vector<std::unique_ptr<TrackedObject>> g_records;

// Enters a record with a one-element path, a name, a world matrix and the valid-transform flag.
// Records are held by unique_ptr, so the pointers in the tables survive growth of the list. Call
// it after Setup: at() throws for a kind beyond the tables, and the name uses the prefix of the
// moment, as in "frame_setup.kxd:Cube@2" for key "2".
TrackedObject& Track(FrameInfo& frame, size_t kind, const std::string& key, HostObject* leaf)
{
    g_records.push_back(std::make_unique<TrackedObject>());
    TrackedObject& t = *g_records.back();
    frame.objectSets.at(kind)[key] = &t;
    t.objectPath.push_back(PathElement{leaf, {}});
    t.uniqueName = frame.namePrefix + HostToStdString(leaf->GetName()) + "@" + key;
    t.worldMatrix = leaf->GetMg();
    t.flags |= TRACKED_VALID_TRANSFORM;
    return t;
}

} // namespace

TEST_F(FrameInfoTest, FreshFrameDefaults)
{
    FrameInfo f;
    EXPECT_EQ(f.document, nullptr);
    EXPECT_EQ(f.camera, nullptr);
    EXPECT_EQ(f.profileNodes, nullptr);
    // Zero seconds written as a fraction, numerator then denominator.
    EXPECT_EQ(f.time, (HostTime{0, 1}));
    EXPECT_EQ(f.frameRate, 0);
    EXPECT_EQ(f.motion.transformSteps, 1);
    EXPECT_TRUE(f.motion.samples.empty());
    EXPECT_EQ(f.motion.frameDuration, 1.0);
    EXPECT_EQ(f.transformSample, 0u);
    EXPECT_EQ(f.updateLevel, 3);
    EXPECT_EQ(f.sceneScale.scale, 1.0);
    EXPECT_TRUE(f.sceneScale.legacyMode);
    EXPECT_FALSE(f.sceneScale.changed);
    EXPECT_EQ(f.cameraMatrix, Matrix());
    EXPECT_EQ(f.defaultObjectColor, Vector(1, 1, 1));
    EXPECT_EQ(f.frameSize, RenderSize());
    EXPECT_EQ(f.frameSize.pixelAspect, 1.0);
    EXPECT_TRUE(f.notRenderSetting20302);
    EXPECT_TRUE(f.geometryChecks);
    EXPECT_FALSE(f.defaultLight);
    EXPECT_EQ(f.frameKind, 0);
    // Minus one stands for no frame yet, as 0 is a valid frame number.
    EXPECT_EQ(f.pathContext.GetFrame(), -1);
    EXPECT_EQ(f.colorSettings.renderingColorSpace, HostString("ACEScg"));
    EXPECT_EQ(f.postEffectSources.Get(PostEffectSources::Renderer), nullptr);
    EXPECT_EQ(f.materialOverride.state, 0);
    EXPECT_TRUE(f.IsNotMaterialPreview());
}

TEST_F(FrameInfoTest, SetupFillsTheFrameFromADocument)
{
    auto doc = Load("frame_setup.kxd");
    ASSERT_NE(doc, nullptr);
    kxhost::RenderJob job(*doc);
    // The corners are inclusive: 10 to 109 gives a width of 100, and 20 to 69 a height of 50.
    job.SetRegion(10, 20, 109, 69);
    FrameSetupArgs args = FinalFrameArgs(*doc, job);
    ASSERT_NE(args.camera, nullptr);
    ASSERT_NE(args.renderSettings, nullptr);
    // The frame only stores this pointer. The test made the table and frees it at the end.
    ProfileNodeTable* table = CreateProfileNodeTable();
    args.profileNodes = table;
    // Two extensions add two tables to the eight built-in kinds, hence the ten object sets
    // expected below.
    SceneExtensionList extensions(2, nullptr);
    args.sceneExtensions = &extensions;
    args.cryptomatteNames = {"id"};

    FrameInfo f;
    f.Setup(args);

    EXPECT_EQ(f.document, doc.get());
    EXPECT_EQ(HostToStdString(f.camera->GetName()), "Shot Cam");
    EXPECT_EQ(f.cameraName, "Shot Cam");
    EXPECT_EQ(f.cameraMatrix.off, Vector(10, 20, -300));
    EXPECT_EQ(f.cameraMatrix.v1, Vector(1, 0, 0));
    EXPECT_EQ(f.cameraMatrix.v2, Vector(0, 1, 0));
    EXPECT_EQ(f.cameraMatrix.v3, Vector(0, 0, 1));
    EXPECT_EQ(f.viewValue, 0.25);
    EXPECT_EQ(f.defaultLightDirection, Vector(0, -1, 0));
    EXPECT_EQ(f.frameSize.regionX, 10u);
    EXPECT_EQ(f.frameSize.regionY, 20u);
    EXPECT_EQ(f.frameSize.regionWidth, 100u);
    EXPECT_EQ(f.frameSize.regionHeight, 50u);
    EXPECT_EQ(f.renderData, doc->GetActiveRenderSettings());
    EXPECT_EQ(f.renderSettings, *args.renderSettings);
    // 3/2 is one and a half seconds; at 24 frames per second that is frame 36.
    EXPECT_EQ(f.time, (HostTime{3, 2}));
    EXPECT_EQ(f.frameRate, 24);
    EXPECT_EQ(f.pathContext.GetFrame(), 36);
    EXPECT_EQ(f.pathContext.GetDocument(), doc.get());
    // The path context points into the frame itself, so the pointer is good only while this frame
    // stays where it is.
    EXPECT_EQ(f.pathContext.settings, &f.renderSettings);
    EXPECT_EQ(f.textures.GetDocument(), doc.get());
    EXPECT_EQ(f.defaultObjectColor, Vector(0.5, 0.25, 0.125));
    EXPECT_EQ(f.namePrefix, "frame_setup.kxd:");
    EXPECT_EQ(f.profileNodes, table);
    EXPECT_EQ(f.updateLevel, 3);
    EXPECT_EQ(f.frameKind, FRAME_FINAL);
    EXPECT_TRUE(f.videoPost1017325Enabled);
    // The frame stores the opposite of the setting, so a setting that is on reads as false here.
    EXPECT_FALSE(f.notRenderSetting20302) << "Abort on Missing Resource is on";
    EXPECT_FALSE(f.geometryChecks);
    EXPECT_FALSE(f.sceneScale.legacyMode);
    EXPECT_DOUBLE_EQ(f.sceneScale.scale, 0.01) << "centimetres exported as metres";
    EXPECT_EQ(f.copiedMap, (std::set<std::string>{"id"}));
    EXPECT_EQ(f.objectSets.size(), 10u);

    // The camera tag links a plain material, which is no environment: the settings' link stays.
    ASSERT_NE(f.environmentMaterial, nullptr);
    EXPECT_EQ(HostToStdString(f.environmentMaterial->GetName()), "Sky");

    // Post effects: the camera tag supplies what it switches on, the post-effects video post the rest.
    const PostEffectSources& pe = f.postEffectSources;
    HostTag* cameraTag = f.camera->GetTag(1036760, 0);
    BaseVideoPost* postEffects = FindVideoPost(f.renderData, 1040189);
    EXPECT_EQ(pe.Get(PostEffectSources::Renderer), FindVideoPost(f.renderData, ID_RENDERER_VIDEOPOST));
    EXPECT_EQ(pe.Get(PostEffectSources::PostEffects), postEffects);
    EXPECT_EQ(pe.Get(PostEffectSources::ColorGrading), nullptr) << "switched off";
    // The loop starts at kFirstEffect because the renderer, post-effects and colour-grading slots
    // hold video posts of their own and follow other rules.
    for (int i = PostEffectSources::kFirstEffect; i < PostEffectSources::SlotCount; ++i) {
        bool fromTag = i == PostEffectSources::PhysicalCamera || i == PostEffectSources::Bloom;
        // The cast gives both branches a common type; a tag pointer and a video post pointer would
        // not convert to each other.
        EXPECT_EQ(pe.sources[i], fromTag ? static_cast<HostElement*>(cameraTag) : postEffects) << i;
    }

    // Material override: every material but the listed ones becomes Wood.
    EXPECT_EQ(f.materialOverride.state, 2);
    EXPECT_EQ(f.materialOverride.exceptListed, 1);
    // The stored materials come in the order Sky, Wood, then a node material. Sky is not on the
    // list, so it resolves to Wood.
    HostMaterial* sky = doc->GetFirstMaterial();
    HostMaterial* wood = sky->GetNext();
    EXPECT_EQ(f.materialOverride.Resolve(sky, doc.get()), wood);

    // Output-path tokens of the frame.
    PathTokenMap tokens{{"<frame>", "old"}, {"<user>", "kept"}};
    // Without a profile table the export, render and frame times read "0", while the post time is
    // not written at all.
    f.profileNodes = nullptr;
    f.FillPathTokens(tokens);
    // The scene time is in whole milliseconds: 3/2 seconds is 1500.
    EXPECT_EQ(tokens["<scenetime>"], "1500");
    EXPECT_EQ(tokens["<frame>"], "36");
    EXPECT_EQ(tokens["<scene>"], "frame_setup.kxd");
    EXPECT_EQ(tokens["<camera>"], "Shot Cam");
    EXPECT_EQ(tokens["<rendersetting>"], "Lorvane Final");
    EXPECT_EQ(tokens["<take>"], "Close-up");
    EXPECT_EQ(tokens["<exporttime>"], "0");
    EXPECT_EQ(tokens["<rendertime>"], "0");
    EXPECT_EQ(tokens["<frametime>"], "0");
    EXPECT_EQ(tokens.count("<posttime>"), 0u);
    EXPECT_EQ(tokens["<user>"], "kept");
    f.profileNodes = table;
    // The fraction is cut off and not rounded, so 7.5 becomes "7" and not "8".
    table->nodes[PROFILE_POST_RENDER].total = 7.5;
    f.FillPathTokens(tokens);
    EXPECT_EQ(tokens["<posttime>"], "7");

    DestroyProfileNodeTable(table);
}

TEST_F(FrameInfoTest, SetupAgainKeepsTrackedObjectsAndFollowsTheCaller)
{
    auto doc = Load("frame_setup.kxd");
    ASSERT_NE(doc, nullptr);
    kxhost::RenderJob job(*doc);
    FrameSetupArgs args = FinalFrameArgs(*doc, job);
    SceneExtensionList extensions(2, nullptr);
    args.sceneExtensions = &extensions;
    FrameInfo f;
    f.Setup(args);
    EXPECT_EQ(f.frameSize.regionWidth, 640u) << "no region: the whole output";

    HostObject* cube = f.camera->GetNext();
    Track(f, ITEM_MESH_INSTANCE, "7", cube);
    // Kind 9 is the last of the ten tables and belongs to the second extension, so it goes away
    // when the extensions do.
    Track(f, 9, "8", cube);
    f.deformationSampleCounts.insert(4);

    // Fewer extensions shrink the tables; the built-in kinds keep their entries.
    extensions.resize(0);
    args.frameKind = FRAME_IPR;
    args.iprFlag = true;
    args.iprOptions.freezeGeometry = 1;
    // Left at a later sample on purpose, to show that Setup returns to sample 0.
    f.transformSample = 2;
    f.Setup(args);
    EXPECT_EQ(f.objectSets.size(), 8u);
    EXPECT_EQ(f.objectSets[ITEM_MESH_INSTANCE].count("7"), 1u);
    EXPECT_EQ(f.deformationSampleCounts, (std::set<int32_t>{4}));
    EXPECT_EQ(f.namePrefix, "IPR:");
    EXPECT_TRUE(f.progressiveIpr);
    EXPECT_EQ(f.iprOptions.freezeGeometry, 1);
    EXPECT_EQ(f.transformSample, 0u);

    // The progressive flag is kept only for interactive frames.
    args.frameKind = FRAME_EDITOR;
    f.Setup(args);
    EXPECT_FALSE(f.progressiveIpr);
    EXPECT_EQ(f.namePrefix, "frame_setup.kxd:");

    // Reset drops the scene but keeps the tables' count.
    f.Reset();
    EXPECT_EQ(f.objectSets.size(), 8u);
    EXPECT_TRUE(f.objectSets[ITEM_MESH_INSTANCE].empty());
    EXPECT_TRUE(f.deformationSampleCounts.empty());
    EXPECT_EQ(f.document, nullptr);
    EXPECT_EQ(f.namePrefix, "");
}

TEST_F(FrameInfoTest, EnvironmentMaterialFromTheCameraTag)
{
    auto doc = Load("frame_setup.kxd");
    ASSERT_NE(doc, nullptr);
    // The third material is of the kind the set-up accepts as an environment, unlike the plain one
    // that the stored tag links to.
    HostMaterial* graph = doc->GetFirstMaterial()->GetNext()->GetNext();
    ASSERT_TRUE(graph->IsInstanceOf(1036224));
    kxhost::RenderJob job(*doc);
    FrameSetupArgs args = FinalFrameArgs(*doc, job);
    HostTag* tag = args.camera->GetTag(1036760, 0);
    // The camera tag's link 2000 wins over the Sky that the settings link to.
    tag->GetDataInstance()->SetLink(2000, graph);
    FrameInfo f;
    f.Setup(args);
    EXPECT_EQ(f.environmentMaterial, graph);

    // Without a camera tag link and without a settings link there is none, and a default light may come.
    tag->GetDataInstance()->Remove(2000);
    // A copy, so that removing link 1601 leaves the document's own settings as they are. It has to
    // live until the last Setup that reads it through the arguments.
    BaseContainer settings = *args.renderSettings;
    // The settings still link an environment, which is enough to rule out a default light.
    EXPECT_FALSE(DefaultLightAllowed(settings, doc.get()));
    settings.Remove(1601);
    args.renderSettings = &settings;
    f.Setup(args);
    EXPECT_EQ(f.environmentMaterial, nullptr);
    EXPECT_TRUE(DefaultLightAllowed(settings, doc.get()));
    // With no environment left, setting 25001 alone can still forbid the default light.
    settings.SetBool(25001, false);
    EXPECT_FALSE(DefaultLightAllowed(settings, doc.get()));
}

TEST_F(FrameInfoTest, PostEffectSourcesWithoutCameraTags)
{
    auto doc = Load("frame_setup.kxd");
    ASSERT_NE(doc, nullptr);
    HostObject* cube = doc->GetFirstObject()->GetNext();
    HostRenderSettings* rs = doc->GetActiveRenderSettings();
    BaseVideoPost* postEffects = FindVideoPost(rs, 1040189);
    PostEffectSources s;
    // The cube stands in as a camera without a camera tag, so every effect falls back to the
    // post-effects video post.
    PostEffectSources::Resolve(s, cube, doc.get(), rs);
    for (int i = PostEffectSources::kFirstEffect; i < PostEffectSources::SlotCount; ++i)
        EXPECT_EQ(s.sources[i], postEffects) << i;

    // The renderer's camera-tag link (1701) supplies its switched-on effects.
    HostObject* camera = doc->GetFirstObject();
    // The linked tag supplies Bloom, which it switches on; Flare is not switched on there and
    // still comes from the video post.
    FindVideoPost(rs, ID_RENDERER_VIDEOPOST)->GetDataInstance()->SetLink(1701, camera->GetTag(1036760, 0));
    PostEffectSources::Resolve(s, cube, doc.get(), rs);
    EXPECT_EQ(s.Get(PostEffectSources::Bloom), camera->GetTag(1036760, 0));
    EXPECT_EQ(s.Get(PostEffectSources::Flare), postEffects);

    // The link goes first, otherwise the tag would go on supplying its effects and hide what
    // disabling the video post does.
    FindVideoPost(rs, ID_RENDERER_VIDEOPOST)->GetDataInstance()->Remove(1701);
    postEffects->SetBits(postEffects->GetBits() | BIT_DISABLED);
    PostEffectSources::Resolve(s, cube, doc.get(), rs);
    for (int i = PostEffectSources::kFirstEffect; i < PostEffectSources::SlotCount; ++i)
        EXPECT_EQ(s.sources[i], nullptr) << i;
    // Disabling empties the effect slots but not this one, so a pointer found here does not mean
    // the video post is enabled.
    EXPECT_EQ(s.Get(PostEffectSources::PostEffects), postEffects);
}

TEST_F(FrameInfoTest, NamesOfItemsAndShaders)
{
    kxhost::Document doc;
    doc.SetFilePath("D:\\scenes\\doc");
    kxhost::Material* wood = doc.AddMaterial(Mmaterial, "Wood");
    FrameInfo f;
    FrameSetupArgs args;
    // A document alone is enough for Setup here; camera, render data and extensions stay at their
    // defaults.
    args.document = &doc;
    f.Setup(args);
    ASSERT_EQ(f.GetNamePrefix(), "doc:");
    // The name is prefix, material, index, shader and slot in that order. Index 0 leaves out the
    // "@[n]" part and an empty slot the braces.
    EXPECT_EQ(f.MakeShaderName("Diffuse", wood, 2, "1"), "doc:Wood@[2].Diffuse{1}");
    EXPECT_EQ(f.MakeShaderName("Diffuse", wood, 0, ""), "doc:Wood.Diffuse");
    EXPECT_EQ(f.MakeItemName(wood, 0), "doc:Wood");
    EXPECT_EQ(f.MakeUnprefixedItemName(wood, 3), "Wood@[3]");
    // A second material of the same name makes both ambiguous, so the first one's name changes
    // too: each now carries the hex of its own marker.
    kxhost::Material* other = doc.AddMaterial(Mmaterial, "Wood");
    const std::string hex1 = "{" + UniqueIdHex(wood->GetMarker()) + "}";
    const std::string hex2 = "{" + UniqueIdHex(other->GetMarker()) + "}";
    EXPECT_EQ(f.MakeShaderName("Diffuse", wood, 0, ""), "doc:Wood" + hex1 + ".Diffuse");
    EXPECT_EQ(f.MakeShaderName("Diffuse", other, 0, ""), "doc:Wood" + hex2 + ".Diffuse");

    // During an update the names come from one count of the document's materials, the same names.
    kxhost::Material* metal = doc.AddMaterial(Mmaterial, "Metal");
    // The first pass looks the names up directly, the second after BeginMaterialNames has counted
    // them. Both must agree, or a material would be named differently inside and outside an
    // update.
    for (const bool counted : {false, true}) {
        if (counted)
            f.BeginMaterialNames();
        EXPECT_EQ(f.MakeShaderName("Diffuse", wood, 1, "x"), "doc:Wood" + hex1 + "@[1].Diffuse{x}") << counted;
        EXPECT_EQ(f.MakeItemName(other, 0), "doc:Wood" + hex2) << counted;
        EXPECT_EQ(f.MakeItemName(metal, 2), "doc:Metal@[2]") << counted;
        EXPECT_EQ(f.MakeShaderName("Base", metal, 0, ""), "doc:Metal.Base") << counted;
    }
    // The count is a snapshot, so it has to be closed before the rename below can be seen.
    f.EndMaterialNames();
    // A rename after the update shows at once.
    metal->SetName(HostString("Wood"));
    EXPECT_EQ(f.MakeItemName(metal, 0), "doc:Wood{" + UniqueIdHex(metal->GetMarker()) + "}");

    kxhost::Object* group = doc.AddObject(Onull, "Group");
    kxhost::Object* lamp = doc.AddObject(Olight, "Lamp", group);
    doc.AddObject(Olight, "Lamp", group);
    // Two lamps share a name under the group. The path name stays without a marker, while the item
    // name adds one to tell them apart.
    EXPECT_EQ(f.MakeObjectPathName(lamp), "doc:Group.Lamp");
    EXPECT_EQ(f.MakeItemName(group, 0), "doc:Group");
    EXPECT_EQ(f.MakeItemName(lamp, 1), "doc:Lamp{" + UniqueIdHex(lamp->GetMarker()) + "}@[1]");

    EXPECT_EQ(f.DefaultMaterialName(0), "doc:__LWKX Default Material");
    EXPECT_EQ(f.DefaultMaterialName(1), "doc:__LWKX Default Particle Material");
    EXPECT_FALSE(AssertionReported());
    // Only 0 and 1 are known kinds. Any other reports an assertion and gives an empty name, and
    // does not stop the program.
    EXPECT_EQ(f.DefaultMaterialName(2), "");
    EXPECT_TRUE(AssertionReported());
}

TEST_F(FrameInfoTest, TransformSampleIndexIsChecked)
{
    FrameInfo f;
    f.SetTransformSample(0);
    EXPECT_FALSE(AssertionReported());
    // A fresh frame has one transform step, so 0 is the only valid index. The bad index is
    // reported but still stored.
    f.SetTransformSample(1);
    EXPECT_TRUE(AssertionReported()) << "index equal to the step count";
    EXPECT_EQ(f.transformSample, 1u);

    // Rebuilding the sample times follows the frame's time and rate.
    MotionBlurSettings::Setup(f.motion, true, false, 1.0, 0, 25, 3, 0, {}, 0.0, 1.0);
    f.time = HostTime{1, 1};
    f.frameRate = 25;
    f.RebuildMotionSamples();
    ASSERT_EQ(f.sampleTimes.size(), 3u);
    // At 25 frames per second a frame lasts 1/25 s. The first of the three samples lies half a
    // frame before the frame's time: 1 - 1/50 = 49/50.
    EXPECT_EQ(*f.sampleTimes.begin(), (HostTime{49, 50}));
}

TEST_F(FrameInfoTest, TrackedObjectQueries)
{
    auto doc = Load("frame_setup.kxd");
    ASSERT_NE(doc, nullptr);
    kxhost::RenderJob job(*doc);
    FrameSetupArgs args = FinalFrameArgs(*doc, job);
    FrameInfo f;
    f.Setup(args);
    // With nothing tracked the centre is the zero vector and not the result of a division by zero.
    EXPECT_EQ(f.GetTrackedObjectsCentre(), Vector());

    HostObject* camera = doc->GetFirstObject();
    HostObject* cube = camera->GetNext();
    Track(f, ITEM_MESH_INSTANCE, "2", cube);
    Track(f, ITEM_LIGHT, "1", camera);
    TrackedObject& stale = Track(f, ITEM_PROXY_INSTANCE, "3", camera);
    // Without the valid-transform flag the record must not count towards the centre; counted, it
    // would pull x from 55.5 down to about 40.3.
    stale.flags &= ~TRACKED_VALID_TRANSFORM;
    // The cube's box centre (1, 0, 0) placed at 100 on x, and the camera's origin.
    Vector c = f.GetTrackedObjectsCentre();
    // The mean of two points: the cube at x 101 and the camera at x 10 give 55.5. The camera's y
    // of 20 and z of -300 are halved in the same way, as the cube lies at 0 on both.
    EXPECT_DOUBLE_EQ(c.x, (101.0 + 10.0) / 2.0);
    EXPECT_DOUBLE_EQ(c.y, 10.0);
    EXPECT_DOUBLE_EQ(c.z, -150.0);

    std::set<std::string> names;
    f.ResolveObjectListNames(names, cube, false);
    EXPECT_EQ(names, (std::set<std::string>{"frame_setup.kxd:Cube@2"}));
    names.clear();
    f.ResolveObjectListNames(names, camera, false);
    // The camera is tracked twice, as light "1" and as proxy instance "3". Only the instance is
    // listed, and it is listed even though its transform is marked as not valid.
    EXPECT_EQ(names, (std::set<std::string>{"frame_setup.kxd:Shot Cam@3"})) << "lights are not listed";
}
