// The renderer settings' defaults and their translation into the core's render options.
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "AOVList.h"
#include "ProfileNodes.h"
#include "RenderContext.h"
#include "RenderSettings.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "base/HostParams.h"

#include <kx/render.h>
#include <kxhost/kxd.h>
#include <kxhost/render.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

using OptionDump = std::map<std::string, std::string>;

// Six significant digits hide the rounding of single precision, so 0.01f reads "0.01" and expected
// values can be written as plain text.
std::string FloatText(float f)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.6g", double(f));
    return buf;
}

std::string Vec(const LWVector3& v)
{
    return FloatText(v.x) + " " + FloatText(v.y) + " " + FloatText(v.z);
}

// Every option of the catalogue as text.
OptionDump Dump(const LWRenderOptions& o)
{
    // Walks the catalogue by index rather than a fixed list, so an option added to the core takes
    // part in the comparisons by itself. The name is copied into a string first because n points
    // into it for the whole switch.
    OptionDump out;
    for (unsigned i = 0; i < LW_RenderOption_GetNumAvailableOptions(); ++i) {
        std::string name = LW_RenderOption_GetOptionName(i).str();
        const char* n = name.c_str();
        // Types without a case of their own are read as strings; enum options such as
        // UnifiedFilterType arrive there and show their symbolic name.
        switch (o.GetType(n)) {
        case LW_RENDEROPTIONTYPE_BOOL: out[name] = o.GetBool(n) ? "true" : "false"; break;
        case LW_RENDEROPTIONTYPE_UINT: out[name] = std::to_string(o.GetUInt(n)); break;
        case LW_RENDEROPTIONTYPE_INT: out[name] = std::to_string(o.GetInt(n)); break;
        case LW_RENDEROPTIONTYPE_FLOAT: out[name] = FloatText(o.GetFloat(n)); break;
        case LW_RENDEROPTIONTYPE_VECTOR3: out[name] = Vec(o.GetVector3(n)); break;
        default: out[name] = o.GetString(n).str(); break;
        }
    }
    return out;
}

// The extra cache files are held as a list beside the options and do not appear in Dump, so a
// comparison of dumps misses them and tests check them through this helper.
std::vector<std::string> AdditionalCacheFiles(const LWRenderOptions& o)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < o.GetNumIrradianceCacheAdditionalFilenames(); ++i)
        out.push_back(o.GetIrradianceCacheAdditionalFilename(i).str());
    return out;
}

std::vector<std::string> AdditionalPointCloudFiles(const LWRenderOptions& o)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < o.GetNumIrradiancePointCloudAdditionalFilenames(); ++i)
        out.push_back(o.GetIrradiancePointCloudAdditionalFilename(i).str());
    return out;
}

class RenderSettingsTest : public PluginFixture {
protected:
    // The option errors are cleared last, so that whatever bring-up and loading caused is not
    // blamed on the test. The post effect's container is copied, which lets tests pass the
    // settings on without changing the document.
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        log.Attach();
        std::string error;
        m_doc = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/render_settings.kxd", error);
        ASSERT_NE(m_doc, nullptr) << error;
        BaseVideoPost* vp = FindVideoPost(m_doc->GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST);
        ASSERT_NE(vp, nullptr);
        m_fixtureSettings = *vp->GetDataInstance();
        LWTest_ClearOptionErrors();
    }
    // Runs the checks shared by all tests, then releases from the inside out: the context members
    // first, then the frame, which points at the document, then the document, and the plug-in
    // environment last. The front() in the message is evaluated only when the list is not empty.
    void TearDown() override
    {
        EXPECT_TRUE(LWTest_OptionErrors().empty()) << LWTest_OptionErrors().front();
        EXPECT_FALSE(AssertionReported());
        ReleaseRenderContextMembers(m_members);
        m_frame.reset();
        m_doc.reset();
        PluginFixture::TearDown();
    }
    bool AssertionReported() const
    {
        return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos;
    }

    // The plug-in's default options: what every absent setting falls back to.
    static OptionDump DefaultDump()
    {
        // The defaults are shared, so they are turned into text under the lock; the returned map
        // is independent and can be changed freely.
        LockDefaultRenderOptions();
        OptionDump d = Dump(*GetDefaultRenderOptions());
        UnlockDefaultRenderOptions();
        return d;
    }

    static BaseContainer Defaults()
    {
        BaseContainer s;
        SetRenderSettingDefaults(s);
        return s;
    }

    // One frame of the fixture document with these settings; the options carry over between
    // calls like a render context's.
    void Translate(const BaseContainer& settings, Int32 kind = FRAME_FINAL,
                   const std::function<void(FrameInfo&)>& tweak = {}, bool feedbackAllowed = true)
    {
        // The job looks up the render camera of the document, so camera, matrix and name come from
        // the fixture file while the frame size is fixed at 320 by 240.
        kxhost::RenderJob job(*m_doc);
        HostRenderCamera cam;
        ASSERT_TRUE(job.GetRenderCamera(cam));
        FrameSetupArgs a;
        a.document = m_doc.get();
        a.camera = cam.camera;
        a.cameraName = cam.name;
        a.cameraMatrix = cam.matrix;
        a.renderData = m_doc->GetActiveRenderSettings();
        a.frameSize = RenderSize::Make(320, 240, 320, 240, 1.0, nullptr);
        a.renderSettings = &settings;
        SceneScale::FromSettings(a.sceneScale, settings, m_doc.get(), nullptr);
        a.frameKind = kind;
        // The frame is new in every call while m_members and m_flagA persist. References into the
        // previous frame, such as its motion samples or settings, are invalid after the next
        // Translate.
        m_frame = std::make_unique<FrameInfo>();
        m_frame->Setup(a);
        // Runs after Setup, so a test can replace values that Setup derived and still have the
        // translation see them.
        if (tweak)
            tweak(*m_frame);
        // Created on first use only. A test may therefore create and fill the options beforehand,
        // and a second call works on what the first one left.
        if (!m_members.options) {
            m_members.options = LW_RenderOption_New();
            ASSERT_NE(m_members.options, nullptr);
        }
        // Everything but final, proxy export and bake frames counts as interactive, so FRAME_IPR
        // and FRAME_EDITOR do.
        bool interactive = kind != FRAME_FINAL && kind != FRAME_PROXY_EXPORT && kind != FRAME_BAKE;
        // Passes the frame's own copy of the settings and not the caller's, because the
        // translation can write into it, as the motion vector test shows.
        TranslateRenderOptions(m_members, m_flagA, m_changeLog, m_frame->renderSettings,
                               FrameNumberOf(m_frame->time, m_frame->frameRate), interactive, feedbackAllowed,
                               *m_frame);
    }
    const LWRenderOptions& Options() const { return *m_members.options; }
    // Takes the name through at(), so a misspelt option throws instead of comparing as an empty
    // text.
    std::string Option(const char* name) const { return Dump(Options()).at(name); }
    // Uses the colour converter of the last frame and so needs a Translate before it.
    std::string Converted(const Vector& c) const { return Vec(m_frame->colorConverter.ToRenderRGB(c)); }
    static std::string FixtureFolder() { return std::string(LW_TEST_FIXTURES_DIR) + "/kxd"; }

    LogCapture log;
    std::unique_ptr<kxhost::Document> m_doc;
    BaseContainer m_fixtureSettings;
    std::unique_ptr<FrameInfo> m_frame;
    RenderContextMembers m_members;
    bool m_flagA = false;
    // Null means that no change log is kept.
    std::string* m_changeLog = nullptr;
};

} // namespace

TEST_F(RenderSettingsTest, DefaultSettingsTranslateToTheTableDefaults)
{
    BaseContainer s = Defaults();
    Translate(s);

    // Starts from the plug-in's defaults and names only the differences. The whole maps are
    // compared, so an option that changes without being listed fails the test as well.
    OptionDump expected = DefaultDump();
    // The fixture document stands at frame 100; the same number, padded to four digits, replaces
    // $frame in the file names below.
    expected["FrameID"] = "100";
    expected["ProgressiveRenderingEnabled"] = "false"; // bucket mode for final frames
    expected["UnifiedAdaptiveErrorThreshold"] = "0.01";
    expected["PrimaryGIEngine"] = "LW_GIENGINE_BRUTE_FORCE";
    expected["SecondaryGIEngine"] = "LW_GIENGINE_IRRADIANCE_POINT_CLOUD";
    expected["IrradiancePointCloudFilename"] = "Lorvane/irradiance_pointcloud_auto.0100.lwmap";
    expected["SubsurfaceScatteringFilename"] = "Lorvane/subsurface_scattering_map_auto.0100.lwmap";
    expected["EnableLegacyNonInverseSquareLightDecay"] = "true"; // legacy scene scale
    // The default setting is 2 steps, yet 1 is passed on while motion blur is off.
    expected["MotionBlurNumTransformationSteps"] = "1";
    expected["MotionBlurNumDeformationSteps"] = "1";
    expected["MaterialOverrideColor"] = Converted(Vector(0.5, 0.5, 0.5));
    EXPECT_EQ(Dump(Options()), expected);
    EXPECT_FALSE(m_flagA);
    EXPECT_EQ(m_frame->motion.transformSteps, 1);
    EXPECT_EQ(GetCoreLogSink()->guiThreshold.load(), 2);
    EXPECT_EQ(GetCoreLogSink()->feedbackMode.load(), 1);
}

TEST_F(RenderSettingsTest, DefaultsWriteEveryIdOfTheTable)
{
    BaseContainer s = Defaults();
    // The explicit defaults, and the core's where a row takes them.
    EXPECT_EQ(s.GetInt32(RS_RENDERMODE_INTERACTIVE, -1), 0);
    EXPECT_EQ(s.GetInt32(RS_RENDERMODE_FINAL, -1), 1);
    EXPECT_DOUBLE_EQ(s.GetFloat(RS_ADAPTIVE_ERROR_THRESHOLD), 0.01);
    EXPECT_EQ(s.GetInt32(RS_MB_TRANSFORM_STEPS), 2);
    // Deliberately absent after the defaults: the motion vector test uses the presence of this
    // entry to see whether motion blur was forced.
    EXPECT_FALSE(s.Has(RS_MB_DEFORMATION));
    EXPECT_EQ(s.GetInt32(RS_DENOISE_ENGINE), 3) << "GPU compute platform 0 is present";
    // GI engines are stored as numbers. Going by the translations in these tests, 0 is none, 1 the
    // photon map, 2 the irradiance point cloud, 3 the irradiance cache and 4 brute force.
    EXPECT_EQ(s.GetInt32(RS_GI_PRIMARY_ENGINE), 4);
    EXPECT_EQ(s.GetInt32(RS_GI_SECONDARY_ENGINE), 2);
    EXPECT_EQ(s.GetInt32(RS_GI_BOUNCES), 3);
    // The menu starts at rate -3, so a position is the rate plus 3: -1 is stored as 2, and
    // position 5 stands for rate 2.
    EXPECT_EQ(s.GetInt32(RS_SSS_RATE), 2) << "core -1 as its menu position";
    EXPECT_EQ(s.GetInt32(1201), 2) << "the core's filter as its entry position";
    EXPECT_EQ(s.GetInt32(RS_SHADOW_LINKING), 1);
    EXPECT_EQ(s.Find(RS_POINTCLOUD_FILE)->GetPath().GetString().ToUtf8(),
              "Lorvane/irradiance_pointcloud_auto.$frame.lwmap");
    EXPECT_EQ(s.Find(RS_AOV_DIRECT_PATH)->GetPath().GetString().ToUtf8(), "$prj_AOV");
    EXPECT_EQ(s.Find(RS_OCIO_CONFIG)->GetPath().GetString().ToUtf8(), "$OCIO");
    EXPECT_EQ(s.GetString(RS_OCIO_VIEW).ToUtf8(), "ACES 1.0 SDR-video");
    EXPECT_EQ(s.GetInt32(RS_AOV_COUNT, -1), 0);
    EXPECT_EQ(s.GetInt32(30008), 65535);
    auto* unit = static_cast<const UnitScaleData*>(s.GetCustomData(RS_EXPORT_UNIT, CUSTOMDATATYPE_UNITSCALE));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->scale, 1.0);
    EXPECT_EQ(unit->unit, UNIT_M);
    EXPECT_FALSE(s.Has(RS_RENDERING_ENGINE)) << "the alternative engine is not available";
    EXPECT_EQ(GetCoreLogSink()->guiThreshold.load(), 2);

    // The entry is written only while the core offers the engine, so the defaults have to be built
    // again after the switch.
    LWTest_SetCanUseLorvaneRT(true);
    BaseContainer rt = Defaults();
    EXPECT_EQ(rt.GetInt32(RS_RENDERING_ENGINE, -1), 0);
}

TEST_F(RenderSettingsTest, AnEmptyContainerTakesTheBaseOptions)
{
    Translate(BaseContainer());
    OptionDump d = DefaultDump();
    // The second check gives the first its meaning: the base threshold differs from the 0.01 that
    // the default settings write, so the value must have come from the base options.
    EXPECT_EQ(Option("UnifiedAdaptiveErrorThreshold"), d.at("UnifiedAdaptiveErrorThreshold"));
    EXPECT_NE(Option("UnifiedAdaptiveErrorThreshold"), "0.01");
    EXPECT_EQ(Option("PrimaryGIEngine"), "LW_GIENGINE_NONE") << "GI is off without 7005";
    EXPECT_EQ(Option("ShadowLinkingMode"), "LW_SHADOWLINKINGMODE_USESHADOWLINKS");
    EXPECT_EQ(Option("SubsurfaceScatteringRate"), d.at("SubsurfaceScatteringRate"));
}

TEST_F(RenderSettingsTest, DocumentSettingsTranslateOptionByOption)
{
    Translate(m_fixtureSettings);
    // Taken after Translate, since the frame with its motion samples does not exist before.
    const MotionSampleList& motion = m_frame->motion;
    const std::string folder = FixtureFolder();

    // Lists what the fixture changes; everything else must equal the defaults. Shutter times,
    // transformation steps and the override colour are read from the frame because they are
    // computed there. The cache files come out under the document's folder, while the photon file
    // keeps its absolute path.
    const std::vector<std::pair<std::string, std::string>> overrides = {
             {"FrameID", "100"},
             {"ProgressiveRenderingEnabled", "true"},
             {"ProgressiveRenderingNumPasses", "64"},
             {"UnifiedMinSamples", "4"},
             {"UnifiedMaxSamples", "512"},
             {"UnifiedAdaptiveErrorThreshold", "0.05"},
             {"UnifiedFilterType", "LW_FILTERTYPE_LANCZOS"},
             {"UnifiedFilterSize", "3.5"},
             {"AOSamplesEnabled", "true"},
             {"AOSamplesCount", "64"},
             {"MotionBlurEnabled", "true"},
             {"MotionBlurDeformationEnabled", "true"},
             {"MotionBlurFrameDuration", "0.5"},
             {"MotionBlurShutterPosition", "LW_MBSHUTTERPOSITION_START"},
             {"MotionBlurShutterStart", FloatText(float(motion.shutterStart))},
             {"MotionBlurShutterEnd", FloatText(float(motion.shutterEnd))},
             {"MotionBlurNumTransformationSteps", std::to_string(motion.transformSteps)},
             {"MotionBlurNumDeformationSteps", "3"},
             {"UseOCIOFileRules", "true"},
             {"DenoiseEngine", "LW_DENOISEENGINE_OPTIX"},
             {"DenoiseAltusKC1", "0.25"},
             {"MaxTraceDepthReflection", "12"},
             {"TextureSamplingTechnique", "LW_TEXTURESAMPLINGTECHNIQUE_BILINEAR"},
             {"SubsurfaceScatteringEnable", "false"},
             {"PrimaryGIEngine", "LW_GIENGINE_IRRADIANCE_CACHE"},
             {"SecondaryGIEngine", "LW_GIENGINE_IRRADIANCE_POINT_CLOUD"},
             {"NumGIBounces", "2"},
             {"IrradiancePointCloudFilename", folder + "/cache/pointcloud.lwmap"},
             {"IrradianceCacheMode", "LW_IRRADIANCECACHEMODE_LOAD"},
             {"IrradianceCacheFilename", folder + "/cache/ic.0100.lwmap"},
             {"IrradianceCacheMinRate", "-5"},
             {"IrradianceCacheDistanceThreshold", "0.25"},
             {"IrradianceCacheNormalThreshold", "2"},
             {"PhotonCausticsEnable", "true"},
             {"PhotonFilename", "D:\\maps\\photons.lwmap"},
             {"SubsurfaceScatteringMode", "LW_SSSMODE_REBUILD_NOSAVE"},
             {"SubsurfaceScatteringRate", "2"},
             {"MaterialOverrideEnabled", "true"},
             {"MaterialOverrideColor", Converted(Vector(1, 0.5, 0))},
             {"FreezeTessellation", "true"},
             {"EnableLegacyNonInverseSquareLightDecay", "true"},
             {"BlockSize", "64"},
             {"BlockRenderingOrder", "LW_BLOCKRENDERINGORDER_HILBERT"},
             {"PercentageOfGPUMemoryToUse", "75"},
             {"TextureReloadingEnabled", "false"},
    };
    OptionDump expected = DefaultDump();
    for (const auto& [name, value] : overrides)
        expected[name] = value;
    EXPECT_EQ(Dump(Options()), expected);

    EXPECT_EQ(motion.transformSteps % 2, 1) << "an odd step count keeps a sample at the frame";
    EXPECT_GT(motion.samples.size(), 1u);
    // One neighbour on each side of frame 100, with the frame itself in the middle of the list.
    EXPECT_EQ(AdditionalCacheFiles(Options()),
              (std::vector<std::string>{folder + "/cache/ic.0099.lwmap", folder + "/cache/ic.0100.lwmap",
                                        folder + "/cache/ic.0101.lwmap"}));
    EXPECT_TRUE(m_flagA) << "1004 = 2 sets the first render flag for every frame";
    EXPECT_EQ(GetCoreLogSink()->guiThreshold.load(), 4);
    EXPECT_EQ(GetCoreLogSink()->feedbackMode.load(), 2);
    EXPECT_EQ(LW_Log_GetReportingLevel(), LW_LOG_DEBUGVERBOSE);
    // The OCIO state lives in the renderer and not in the options, so the dump above does not
    // cover it; it has to match what the frame worked out for its colours.
    LWTestOCIOState ocio = LWTest_RendererOCIOState();
    EXPECT_EQ(ocio.renderingColorSpace, m_frame->colorSettings.renderingColorSpace.ToUtf8());
    EXPECT_EQ(ocio.display, m_frame->colorSettings.display);
    EXPECT_EQ(ocio.view, m_frame->colorSettings.view);
    EXPECT_EQ(ocio.configPath, m_frame->colorSettings.ocioConfigPath);
}

TEST_F(RenderSettingsTest, FrameKindsDecideModeMotionBlurAndEngines)
{
    // Settings are laid over the defaults, and expected names only the options a case is about.
    // The bake case stores engines 3 and 2: both turn into brute force, yet their file names are
    // still filled in, whereas a missing primary engine also empties the point cloud's file name.
    struct Case {
        const char* what;
        Int32 kind;
        std::map<Int32, HostVariant> settings;
        std::map<std::string, std::string> expected;
        bool flagA;
    } cases[] = {
        {"IPR: progressive by default, no motion blur, downrez from the IPR options", FRAME_IPR,
         {{RS_MOTION_BLUR, true}, {RS_RENDER_FLAG_MODE, Int32(1)}},
         {{"ProgressiveRenderingEnabled", "true"}, {"MotionBlurEnabled", "false"},
          {"ProgressiveRenderingDownrezRate", "3"}},
         true},
        {"IPR in bucket mode with flag mode 0", FRAME_IPR,
         {{RS_RENDERMODE_INTERACTIVE, Int32(1)}, {RS_RENDER_FLAG_MODE, Int32(0)}},
         {{"ProgressiveRenderingEnabled", "false"}},
         false},
        {"final frame: flag mode 1 is for IPR only", FRAME_FINAL, {{RS_RENDER_FLAG_MODE, Int32(1)}}, {}, false},
        {"editor render ignores 1401", FRAME_EDITOR, {{RS_MOTION_BLUR, true}}, {{"MotionBlurEnabled", "false"}},
         false},
        {"bake frame: cache engines become the bake engine, files still decided by the settings", FRAME_BAKE,
         {{RS_GI_ENABLED, true}, {RS_GI_PRIMARY_ENGINE, Int32(3)}, {RS_GI_SECONDARY_ENGINE, Int32(2)},
          {RS_GI_BOUNCES, Int32(2)}},
         {{"PrimaryGIEngine", "LW_GIENGINE_BRUTE_FORCE"}, {"SecondaryGIEngine", "LW_GIENGINE_BRUTE_FORCE"},
          {"IrradianceCacheFilename", "Lorvane/irradiance_map_auto.0100.lwmap"},
          {"IrradiancePointCloudFilename", "Lorvane/irradiance_pointcloud_auto.0100.lwmap"}},
         false},
        {"no primary engine: no secondary either", FRAME_FINAL,
         {{RS_GI_ENABLED, true}, {RS_GI_PRIMARY_ENGINE, Int32(0)}, {RS_GI_SECONDARY_ENGINE, Int32(2)}},
         {{"PrimaryGIEngine", "LW_GIENGINE_NONE"}, {"SecondaryGIEngine", "LW_GIENGINE_NONE"},
          {"IrradiancePointCloudFilename", ""}},
         false},
        {"no bounces: no secondary engine", FRAME_FINAL,
         {{RS_GI_ENABLED, true}, {RS_GI_PRIMARY_ENGINE, Int32(1)}, {RS_GI_SECONDARY_ENGINE, Int32(2)},
          {RS_GI_BOUNCES, Int32(0)}},
         {{"PrimaryGIEngine", "LW_GIENGINE_PHOTON_MAP"}, {"SecondaryGIEngine", "LW_GIENGINE_NONE"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseContainer s = Defaults();
        for (const auto& [id, v] : c.settings)
            s.Set(id, v);
        // Applied to every case, although only the first one checks the downrez rate that results
        // from it.
        Translate(s, c.kind, [](FrameInfo& f) { f.iprOptions.undersampling = 3; });
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(Option(name.c_str()), value) << name;
        // The member carries over between the cases, so the false expected right after a true also
        // shows that each translation sets the flag afresh and does not merely raise it.
        EXPECT_EQ(m_flagA, c.flagA);
    }
}

TEST_F(RenderSettingsTest, ValueRulesOfSingleRows)
{
    // Menu values are looked up, not scaled: distance 50 becomes 1 and normal 300 becomes 8, while
    // 75 and 50 have no entry and leave the preset 0.3 and 6. The rate menu differs, as position 9
    // falls back to -3. The raw colour skips the conversion to the rendering colour space, and
    // 3000000000, above the signed maximum of 2147483647, ends as 65536 rather than as a negative
    // number.
    struct Case {
        const char* what;
        std::map<Int32, HostVariant> settings;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"distance and normal menus", {{RS_IRRADIANCECACHE_DISTANCE, Int32(50)}, {RS_IRRADIANCECACHE_NORMAL, Int32(300)}},
         {{"IrradianceCacheDistanceThreshold", "1"}, {"IrradianceCacheNormalThreshold", "8"}}},
        {"unknown menu values keep the previous thresholds",
         {{RS_IRRADIANCECACHE_DISTANCE, Int32(75)}, {RS_IRRADIANCECACHE_NORMAL, Int32(50)}},
         {{"IrradianceCacheDistanceThreshold", "0.3"}, {"IrradianceCacheNormalThreshold", "6"}}},
        {"rate menu 5", {{RS_SSS_RATE, Int32(5)}}, {{"SubsurfaceScatteringRate", "2"}}},
        {"rate menu outside the map", {{RS_SSS_RATE, Int32(9)}}, {{"SubsurfaceScatteringRate", "-3"}}},
        {"raw override colour", {{RS_RAW_OVERRIDE_COLOR, true}, {RS_MATERIAL_OVERRIDE_COLOR, Vector(0.25, 0.5, 1)}},
         {{"MaterialOverrideColor", "0.25 0.5 1"}}},
        {"enum position without entry keeps the value", {{1201, Int32(99)}}, {{"UnifiedFilterType", "LW_FILTERTYPE_BOX"}}},
        {"uint above the signed range", {{1102, Int64(3000000000)}}, {{"UnifiedMaxSamples", "65536"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseContainer s = Defaults();
        for (const auto& [id, v] : c.settings)
            s.Set(id, v);
        // A partial update keeps what the previous frame set.
        if (!m_members.options)
            m_members.options = LW_RenderOption_New();
        // Set again for each case, because the options are shared and the case before may have
        // changed them. The values differ from those the menus would give, so a kept value can be
        // recognised.
        m_members.options->SetFloat("IrradianceCacheDistanceThreshold", 0.3f);
        m_members.options->SetFloat("IrradianceCacheNormalThreshold", 6.0f);
        m_members.options->SetString("UnifiedFilterType", "LW_FILTERTYPE_BOX");
        // Update level 1 makes the translation a partial one, which leaves the presets above in
        // place where a setting has no valid value.
        Translate(s, FRAME_FINAL, [](FrameInfo& f) { f.updateLevel = 1; });
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(Option(name.c_str()), value) << name;
    }
}

TEST_F(RenderSettingsTest, NeighbourFramesOfLoadedCaches)
{
    BaseContainer s = Defaults();
    s.SetInt32(RS_POINTCLOUD_MODE, 1);
    s.SetInt32(RS_POINTCLOUD_EXTRA_FRAMES, 2);
    s.Set(RS_POINTCLOUD_FILE, HostVariant(HostPath("pc.$frame.lwmap")));
    // One twenty-fifth of a second is frame 1 here. Two neighbours each way would be frames -1 to
    // 3; the negative one is raised to 0, which is why 0000 is listed twice.
    m_doc->SetTime(HostTime{1, 25});
    Translate(s);
    EXPECT_EQ(AdditionalPointCloudFiles(Options()),
              (std::vector<std::string>{"pc.0000.lwmap", "pc.0000.lwmap", "pc.0001.lwmap", "pc.0002.lwmap",
                                        "pc.0003.lwmap"}));

    // Another mode leaves the list as it was; a count below 1 empties it.
    s.SetInt32(RS_POINTCLOUD_MODE, 0);
    // A partial update again, since the point here is that the list from the call before survives.
    Translate(s, FRAME_FINAL, [](FrameInfo& f) { f.updateLevel = 1; });
    EXPECT_EQ(AdditionalPointCloudFiles(Options()).size(), 5u);
    s.SetInt32(RS_POINTCLOUD_MODE, 1);
    s.SetInt32(RS_POINTCLOUD_EXTRA_FRAMES, 0);
    Translate(s, FRAME_FINAL, [](FrameInfo& f) { f.updateLevel = 1; });
    EXPECT_TRUE(AdditionalPointCloudFiles(Options()).empty());

    // A document asking for a huge neighbourhood is capped rather than looked up file by file.
    s.SetInt32(RS_POINTCLOUD_EXTRA_FRAMES, 1 << 30);
    Translate(s);
    EXPECT_EQ(AdditionalPointCloudFiles(Options()).size(), 511u);
    EXPECT_EQ(log.Starting("Options: 1073741824 neighbouring cache frames limited to 255").size(), 1u);
}

TEST_F(RenderSettingsTest, FlyThroughLoadsThePreviousFrame)
{
    BaseContainer s = Defaults();
    // Engine 3 is the irradiance cache, which the fly-through setting belongs to. The list holds
    // the previous frame only, as the current one is already the main file name.
    s.SetInt32(RS_GI_PRIMARY_ENGINE, 3);
    s.SetBool(RS_IRRADIANCECACHE_FLYTHROUGH, true);
    s.Set(RS_IRRADIANCECACHE_FILE, HostVariant(HostPath("ic.$frame.lwmap")));
    Translate(s);
    EXPECT_EQ(Option("IrradianceCacheFilename"), "ic.0100.lwmap");
    EXPECT_EQ(AdditionalCacheFiles(Options()), (std::vector<std::string>{"ic.0099.lwmap"}));

    // At frame 0 the previous frame is the frame itself.
    m_doc->SetTime(HostTime{0, 1});
    Translate(s);
    EXPECT_TRUE(AdditionalCacheFiles(Options()).empty());
}

TEST_F(RenderSettingsTest, MotionVectorsForceOneFrameOfMotionBlur)
{
    BaseContainer s = Defaults();
    // Mode 0 is progressive, the opposite of the default for final frames; the second half of the
    // test goes back to 1.
    s.SetInt32(RS_RENDERMODE_FINAL, 0);
    AOVRecord mv;
    mv.SetType(AOV_TYPE_MOTIONVECTORS);
    mv.enabled = true;
    mv.multiPassOutput = true;
    ASSERT_TRUE(WriteAOVList(s, AOVList{mv}));
    Translate(s);
    // The forced values land in the frame's copy and leave s untouched, so the later call starts
    // without them. The reference is dead once that call has replaced the frame.
    const BaseContainer& after = m_frame->renderSettings;
    EXPECT_EQ(Option("MotionBlurEnabled"), "true");
    EXPECT_TRUE(after.GetBool(RS_MB_DEFORMATION));
    EXPECT_EQ(after.GetInt32(RS_MB_TRANSFORM_STEPS), 2);
    EXPECT_EQ(after.GetInt32(RS_MB_DEFORM_STEPS), 2);
    EXPECT_EQ(after.GetFloat(RS_MB_FRAME_DURATION), 1.0);
    EXPECT_EQ(after.GetFloat(RS_MB_SHUTTER_START), 0.0);
    EXPECT_EQ(after.GetFloat(RS_MB_SHUTTER_END), 1.0);
    EXPECT_EQ(after.GetFloat(RS_MB_SHUTTER_EFFICIENCY), 1.0);
    // The fallback of -1 makes sure that the 0 was really written.
    EXPECT_EQ(after.GetInt32(RS_MB_SHUTTER_POSITION, -1), 0);
    EXPECT_EQ(Option("MotionBlurFrameDuration"), "1");

    // Bucket mode renders no motion vectors, so nothing is forced.
    s.SetInt32(RS_RENDERMODE_FINAL, 1);
    Translate(s);
    EXPECT_EQ(Option("MotionBlurEnabled"), "false");
    EXPECT_FALSE(m_frame->renderSettings.Has(RS_MB_DEFORMATION));
}

TEST_F(RenderSettingsTest, FrameOverridesOfSingleOptions)
{
    // All three settings are given the opposite of what the IPR options ask for, so each expected
    // value can only come from the frame.
    BaseContainer s = Defaults();
    s.SetBool(RS_MATERIAL_OVERRIDE, false);
    s.SetBool(RS_FREEZE_TESSELLATION, false);
    s.SetBool(RS_TEXTURE_RELOADING, true);
    Translate(s, FRAME_IPR, [](FrameInfo& f) {
        f.iprOptions.vizMode1 = 1;
        f.iprOptions.freezeTessellation = 1;
        f.iprOptions.textureReloadOff = 1;
    });
    EXPECT_EQ(Option("MaterialOverrideEnabled"), "true");
    EXPECT_EQ(Option("FreezeTessellation"), "true");
    EXPECT_EQ(Option("TextureReloadingEnabled"), "false");

    // The override post colours every surface only when switched on and in colour mode (1); its
    // list mode does not matter, and it overrules the render setting either way.
    struct {
        // State 2 is on and 1 is off; mode 1 is the colour mode and goes into the field called
        // off. The rows vary one condition at a time, and exceptListed changes along with them
        // without affecting the result.
        Int32 state, mode, exceptListed;
        const char* expected;
    } overrides[] = {{2, 1, 0, "true"}, {2, 0, 1, "false"}, {1, 1, 1, "false"}};
    // With the setting on, the two "false" rows prove that the post overrules it.
    s.SetBool(RS_MATERIAL_OVERRIDE, true);
    for (const auto& o : overrides) {
        Translate(s, FRAME_FINAL, [&](FrameInfo& f) {
            f.materialOverride.state = o.state;
            f.materialOverride.off = o.mode;
            f.materialOverride.exceptListed = o.exceptListed;
        });
        EXPECT_EQ(Option("MaterialOverrideEnabled"), o.expected) << o.state << " " << o.mode;
    }
}

TEST_F(RenderSettingsTest, LoggingLevelsPerRender)
{
    // Gives the reporting level a known value to return to, so that INFO after the first call
    // means the render without the verbose setting fell back to this default.
    LWTest_SetDefaultReportingLevel(LW_LOG_INFO);
    BaseContainer s = Defaults();
    s.SetInt32(RS_LOG_GUI_LEVEL, 7);
    s.SetInt32(RS_FEEDBACK_MODE, 2);
    // The last argument refuses the Feedback window, which turns the stored mode 2 into 3. The
    // second call leaves it at its default of true, and 2 comes through.
    Translate(s, FRAME_FINAL, {}, false);
    EXPECT_EQ(GetCoreLogSink()->guiThreshold.load(), 6);
    EXPECT_EQ(GetCoreLogSink()->feedbackMode.load(), 3) << "no Feedback window for this render";
    EXPECT_EQ(LW_Log_GetReportingLevel(), LW_LOG_INFO);

    s.SetBool(RS_LOG_VERBOSE, true);
    Translate(s);
    EXPECT_EQ(GetCoreLogSink()->feedbackMode.load(), 2);
    EXPECT_EQ(LW_Log_GetReportingLevel(), LW_LOG_DEBUGVERBOSE);
}

TEST_F(RenderSettingsTest, AlternativeEngineOnlyWhereTheCoreHasIt)
{
    BaseContainer s = Defaults();
    // Set by hand, because the defaults leave the entry out while the engine is unavailable. The
    // request is then ignored without an option error, which TearDown would report.
    s.SetInt32(RS_RENDERING_ENGINE, 1);
    Translate(s);
    EXPECT_EQ(Option("RenderingEngine"), "LW_RENDERINGENGINE_LORVANE");

    // The same settings are translated again, so only the core's answer has changed. The
    // alternative engine also switches the denoiser off, although the default settings select one.
    LWTest_SetCanUseLorvaneRT(true);
    Translate(s);
    EXPECT_EQ(Option("RenderingEngine"), "LW_RENDERINGENGINE_LORVANERT");
    EXPECT_EQ(Option("DenoiseEngine"), "LW_DENOISEENGINE_NONE");
}

TEST_F(RenderSettingsTest, BaseOptionsComeFromTheDefaultsOnce)
{
    BaseContainer s = Defaults();
    Translate(s);
    // Remembered to compare identity later: the base options are copied on the first translation
    // and kept for the life of the members.
    LWRenderOptions* base = m_members.baseOptions;
    ASSERT_NE(base, nullptr);
    LockDefaultRenderOptions();
    GetDefaultRenderOptions()->SetUInt("UnifiedMinSamples", 77);
    UnlockDefaultRenderOptions();
    // Without its own entry the option falls back to the base options, the only way by which the
    // 77 could get through.
    s.Remove(1101);
    Translate(s);
    EXPECT_EQ(m_members.baseOptions, base);
    EXPECT_NE(Option("UnifiedMinSamples"), "77") << "later changes of the defaults do not reach a context";
}

TEST_F(RenderSettingsTest, AnAttachedChangeLogGetsALinePerSetOption)
{
    std::string changes;
    // The log is a local string that the fixture only points at, so no translation may run after
    // the test body has ended.
    m_changeLog = &changes;
    Translate(m_fixtureSettings);
    // Searching backwards from position 0 can match only at the start, which makes it a test for
    // the prefix.
    EXPECT_EQ(changes.rfind("FrameID 100\n", 0), 0u) << "the frame number comes first";
    EXPECT_NE(changes.find("\nUnifiedFilterType LW_FILTERTYPE_LANCZOS\n"), std::string::npos);
    // File names are logged in quotes behind two slashes, unlike other options, which appear as
    // plain name and value.
    EXPECT_NE(changes.find("\n//IrradianceCacheFilename '" + FixtureFolder() + "/cache/ic.0100.lwmap'\n"),
              std::string::npos);
    EXPECT_NE(changes.find("\nUseOCIOFileRules true\n"), std::string::npos);
    size_t lines = std::count(changes.begin(), changes.end(), '\n');
    EXPECT_GT(lines, 150u);
}
