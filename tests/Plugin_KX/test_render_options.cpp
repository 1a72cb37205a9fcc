// Render-option access by name, GI cache-file queries and the rate value map.
#include "support/FileFixture.h"
#include "support/LogCapture.h"

#include "GICache.h"
#include "RenderOptions.h"
#include "RenderSettings.h"
#include "base/RenderPath.h"
#include "base/TexturePathResolver.h"

#include <memory>

namespace {

// The options come from LW_RenderOption_New() and have to be returned to the matching delete
// function, so unique_ptr must not use plain delete.
struct OptionsDeleter {
    void operator()(LWRenderOptions* o) const { LW_RenderOption_Delete(o); }
};
using Options = std::unique_ptr<LWRenderOptions, OptionsDeleter>;

// Provides two option sets: m_options is what the setters write to, m_base supplies the value when
// a setting is absent.
class RenderOptionAccessTest : public FileFixture {
protected:
    void SetUp() override
    {
        FileFixture::SetUp();
        BringUp();
        log.Attach();
        m_options.reset(LW_RenderOption_New());
        m_base.reset(LW_RenderOption_New());
        ASSERT_NE(m_options, nullptr);
        ASSERT_NE(m_base, nullptr);
        // Drops errors recorded so far, because the tests compare the complete error list.
        LWTest_ClearOptionErrors();
    }
    bool AssertionReported() const
    {
        return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos;
    }

    LogCapture log;
    Options m_options;
    Options m_base;
};

} // namespace

TEST_F(RenderOptionAccessTest, EverySetLogsOneLine)
{
    // Each setter appends one line to this text if it is given one. Strings are written behind
    // "//" and in quotes, while enums show the entry text even when set by index, as index 3 does
    // for PrimaryGIEngine.
    std::string text;
    SetRenderOptionBool(*m_options, "MotionBlurEnabled", true, &text);
    SetRenderOptionFloat(*m_options, "UnifiedFilterSize", 2.5f, &text);
    SetRenderOptionVector3(*m_options, "MaterialOverrideColor", LWVector3{1, 0.5f, 0}, &text);
    // Above the Int32 range on purpose: the line prints it as signed, 3000000000 - 4294967296 =
    // -1294967296, while the option keeps the unsigned value.
    SetRenderOptionUInt(*m_options, "UnifiedMaxSamples", 3000000000u, &text);
    SetRenderOptionInt(*m_options, "IrradianceCacheMinRate", -4, &text);
    SetRenderOptionEnumText(*m_options, "BlockRenderingOrder", "LW_BLOCKRENDERINGORDER_HILBERT", &text);
    SetRenderOptionString(*m_options, "IrradianceCacheFilename", "D:/cache/ic.lwmap", &text);
    SetRenderOptionEnumIndex(*m_options, "PrimaryGIEngine", 3, &text);
    // Without a text the value is still set but no line is added, so MotionBlurEnabled ends as
    // false although the text says true.
    SetRenderOptionBool(*m_options, "MotionBlurEnabled", false, nullptr);
    EXPECT_EQ(text, "MotionBlurEnabled true\n"
                    "UnifiedFilterSize 2.500000\n"
                    "MaterialOverrideColor 1.000000 0.500000 0.000000\n"
                    "UnifiedMaxSamples -1294967296\n"
                    "IrradianceCacheMinRate -4\n"
                    "BlockRenderingOrder LW_BLOCKRENDERINGORDER_HILBERT\n"
                    "//IrradianceCacheFilename 'D:/cache/ic.lwmap'\n"
                    "PrimaryGIEngine LW_GIENGINE_IRRADIANCE_CACHE\n");
    EXPECT_EQ(m_options->GetUInt("UnifiedMaxSamples"), 3000000000u);
    EXPECT_EQ(m_options->GetString("PrimaryGIEngine").str(), "LW_GIENGINE_IRRADIANCE_CACHE");
    EXPECT_FALSE(m_options->GetBool("MotionBlurEnabled"));
    EXPECT_FALSE(AssertionReported());
}

// Covers both directions between settings and options: reading a setting with the option as
// fallback, and filling settings with the option's current value.
TEST_F(RenderOptionAccessTest, SettingsReadWithTheOptionAsFallback)
{
    m_base->SetFloat("UnifiedFilterSize", 1.5f);
    m_base->SetString("UnifiedFilterType", "LW_FILTERTYPE_MITCHELL");
    m_base->SetString("PhotonFilename", "p.lwmap");
    BaseContainer empty;
    EXPECT_EQ(ReadSettingFloat(empty, 1202, "UnifiedFilterSize", *m_base), 1.5f);
    EXPECT_EQ(ReadSettingEnum(empty, 1201, "UnifiedFilterType", *m_base), "LW_FILTERTYPE_MITCHELL");
    EXPECT_EQ(ReadSettingPath(empty, 9004, "PhotonFilename", *m_base).GetString().ToUtf8(), "p.lwmap");
    EXPECT_EQ(ReadSettingUInt(empty, 1101, "UnifiedMinSamples", *m_base), m_base->GetUInt("UnifiedMinSamples"));

    BaseContainer s;
    s.SetFloat(1202, 3.25);
    // An enum is stored as its position and read as the entry's text; position 0 is the box filter
    // here.
    s.SetInt32(1201, 0);
    // The host's vector is read into the renderer's float vector, and 2 is represented exactly, so
    // comparing for equality is sound.
    s.Set(20402, HostVariant(Vector(0.5, 0.25, 2)));
    EXPECT_EQ(ReadSettingFloat(s, 1202, "UnifiedFilterSize", *m_base), 3.25f);
    EXPECT_EQ(ReadSettingEnum(s, 1201, "UnifiedFilterType", *m_base), "LW_FILTERTYPE_BOX");
    LWVector3 v = ReadSettingVector(s, 20402, "MaterialOverrideColor", *m_base);
    EXPECT_EQ(v.z, 2.0f);

    // Defaults go the other way: the option's current value into the settings.
    BaseContainer d;
    LoadDefaultEnum(d, 1201, "UnifiedFilterType", *m_base);
    LoadDefaultFloat(d, 1202, "UnifiedFilterSize", *m_base);
    LoadDefaultString(d, 9004, "PhotonFilename", *m_base);
    // A text passed as the last argument is what gets stored, with its $frame placeholder left
    // unexpanded.
    LoadDefaultString(d, 7201, "IrradiancePointCloudFilename", *m_base, "x.$frame.lwmap");
    LoadDefaultUInt(d, 1102, "UnifiedMaxSamples", *m_base);
    // The reverse of the enum read: LW_FILTERTYPE_MITCHELL is stored as its position, 3.
    EXPECT_EQ(d.GetInt32(1201), 3);
    EXPECT_EQ(d.GetFloat(1202), 1.5);
    EXPECT_EQ(d.Find(9004)->GetPath().GetString().ToUtf8(), "p.lwmap");
    EXPECT_EQ(d.Find(7201)->GetPath().GetString().ToUtf8(), "x.$frame.lwmap");
    // Read as Int64, whose range holds every UInt32, and narrowed only for the comparison.
    EXPECT_EQ(UInt32(d.GetInt64(1102)), m_base->GetUInt("UnifiedMaxSamples"));
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RenderOptionAccessTest, EnumsByEntryText)
{
    // A start value that is no valid position, so a failed lookup that wrote to it would show.
    UInt32 position = 77;
    EXPECT_TRUE(LookupRenderOptionEnumEntry(*m_base, position, "PhotonMode", "LW_PHOTONMODE_REBUILD_NOSAVE"));
    EXPECT_EQ(position, 2u);
    // This text is also the beginning of the entry at position 2, so the whole entry has to match,
    // not just a prefix.
    EXPECT_TRUE(LookupRenderOptionEnumEntry(*m_base, position, "PhotonMode", "LW_PHOTONMODE_REBUILD"));
    EXPECT_EQ(position, 0u) << "the first entry";
    position = 77;
    // The comparison respects case, so the lower-case spelling finds nothing.
    EXPECT_FALSE(LookupRenderOptionEnumEntry(*m_base, position, "PhotonMode", "lw_photonmode_load"));
    EXPECT_FALSE(LookupRenderOptionEnumEntry(*m_base, position, "PhotonFilename", ""));
    EXPECT_EQ(position, 77u) << "untouched without a match";

    BaseContainer s;
    s.SetInt32(9003, 1);
    ApplyEnumOption(s, 9003, "PhotonMode", *m_options, *m_base, nullptr);
    EXPECT_EQ(m_options->GetString("PhotonMode").str(), "LW_PHOTONMODE_LOAD");
    // A stored position without entry sets nothing, and says so.
    s.SetInt32(9003, 3);
    ApplyEnumOption(s, 9003, "PhotonMode", *m_options, *m_base, nullptr);
    EXPECT_EQ(m_options->GetString("PhotonMode").str(), "LW_PHOTONMODE_LOAD");
    EXPECT_EQ(log.Starting("Options: no entry of 'PhotonMode'").size(), 1u);
    EXPECT_TRUE(LWTest_OptionErrors().empty());

    // A text that is no entry reaches the core, which refuses it.
    SetRenderOptionEnumText(*m_options, "PhotonMode", "LW_PHOTONMODE_SOMETIMES", nullptr);
    EXPECT_EQ(m_options->GetString("PhotonMode").str(), "LW_PHOTONMODE_LOAD");
    EXPECT_EQ(LWTest_OptionErrors(),
              (std::vector<std::string>{"SetString 'PhotonMode': 'LW_PHOTONMODE_SOMETIMES' is no entry"}));
}

TEST_F(RenderOptionAccessTest, OptionsTheCoreLacksOrOfAnotherTypeAreReported)
{
    SetRenderOptionFloat(*m_options, "UnifiedMinSamples", 2.0f, nullptr);
    EXPECT_TRUE(AssertionReported());
    BaseContainer s;
    // Fails twice, once reading the fallback from m_base and once setting m_options. With the
    // float error above this makes three core errors, the set being the last.
    ApplyBoolOption(s, 1, "NoSuchOption", *m_options, *m_base, nullptr);
    EXPECT_EQ(log.Starting("Options: 'NoSuchOption' is no bool option").size(), 2u) << "read and set";
    std::vector<std::string> errors = LWTest_OptionErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "SetFloat 'UnifiedMinSamples': option is uint, not float");
    EXPECT_EQ(errors[2], "SetBool 'NoSuchOption': unknown option");
}

TEST_F(RenderOptionAccessTest, ValueMapsInBothDirections)
{
    const OptionValueMap& map = GetSubsurfaceScatteringRateMap();
    // Settings positions 0 to 5 stand for the core values -3 to 2, so 3 maps to 0. A position
    // outside, such as 6, gives the first value, -3, and an unknown core value, such as 7, gives
    // position 0.
    EXPECT_EQ(map.ToCore(3), 0);
    EXPECT_EQ(map.ToCore(0), -3);
    EXPECT_EQ(map.ToCore(6), -3);
    EXPECT_EQ(map.ToContainer(2), 5);
    EXPECT_EQ(map.ToContainer(-3), 0);
    EXPECT_EQ(map.ToContainer(7), 0);

    // Absent entries: the base value again when the map knows it, else the map's first value.
    BaseContainer empty;
    // Pairs of base value and expected result. -1 and 2 are in the map and come through unchanged;
    // 5 is not, so it falls back to the map's first value, -3.
    for (auto [baseValue, expected] : {std::pair{-1, -1}, {2, 2}, {5, -3}}) {
        m_base->SetInt("SubsurfaceScatteringRate", baseValue);
        ApplyIntOption(empty, 11003, "SubsurfaceScatteringRate", *m_options, *m_base, nullptr, &map);
        EXPECT_EQ(m_options->GetInt("SubsurfaceScatteringRate"), expected) << baseValue;
    }
    BaseContainer d;
    m_base->SetInt("SubsurfaceScatteringRate", 1);
    LoadDefaultInt(d, 11003, "SubsurfaceScatteringRate", *m_base, &map);
    // Core value 1 is stored as position 4.
    EXPECT_EQ(d.GetInt32(11003), 4);
}

TEST_F(RenderOptionAccessTest, OptionPathsForTheRenderer)
{
    // The context carries frame 12, which becomes 0012 where a path contains $frame.
    RenderPathContext context(&doc(), nullptr, nullptr, 12);
    TexturePathResolver resolver(&doc(), &context, nullptr, 0, nullptr);
    // Only this file is created; the other cache path below names a file that is not created here,
    // and it must still resolve against the document's folder.
    Touch("proj/cache/found.lwmap");

    // An empty path stays empty instead of turning into the document's folder.
    EXPECT_EQ(ResolveOptionPath(HostPath(), &resolver, false), "");
    // Backslashes become forward slashes, the leading dot is dropped and the frame is filled in.
    EXPECT_EQ(ResolveOptionPath(HostPath(".\\cache\\new.$frame.lwmap"), &resolver, false),
              "D:/proj/cache/new.0012.lwmap");
    EXPECT_EQ(ResolveOptionPath(HostPath("cache/found.lwmap"), &resolver, false), "D:/proj/cache/found.lwmap");

    // An unset path setting falls back to the base option's text.
    BaseContainer s;
    m_base->SetString("PhotonFilename", "./maps/p.lwmap");
    std::string text;
    // The fallback text is resolved like a stored path, and both the option and the text line get
    // the full path.
    ApplyPathOption(s, 9004, "PhotonFilename", *m_options, *m_base, &text, &resolver, false);
    EXPECT_EQ(m_options->GetString("PhotonFilename").str(), "D:/proj/maps/p.lwmap");
    EXPECT_EQ(text, "//PhotonFilename 'D:/proj/maps/p.lwmap'\n");
}

// The frame number is passed directly here, so the resolver needs no path context.
TEST_F(RenderOptionAccessTest, FramePathsOfCacheFiles)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 0, nullptr);
    // Every $frame is replaced, in folder names too. Four digits are a minimum width: 7 becomes
    // 0007, while 12345 keeps all five digits.
    EXPECT_EQ(ExpandFramePath(HostString("a.$frame/b.$frame.lwmap"), 7, &resolver, false).ToUtf8(),
              "a.0007/b.0007.lwmap");
    EXPECT_EQ(ExpandFramePath(HostString("c.$frame.lwmap"), 12345, &resolver, false).ToUtf8(), "c.12345.lwmap");
}

// A cache file counts as used only if its engine is really active and its mode works with a file.
// Each row sets just the ids that matter and leaves the others at their defaults.
TEST_F(RenderOptionAccessTest, WhichCacheFilesTheSettingsUse)
{
    using Ids = std::map<Int32, HostVariant>;
    struct Case {
        const char* what;
        Ids settings;
        // Expected answers of the three queries, in the order in which the loop checks them.
        bool pointCloud, cache, photons;
    } cases[] = {
        {"GI off", {{RS_GI_PRIMARY_ENGINE, Int32(3)}, {RS_GI_SECONDARY_ENGINE, Int32(2)}, {RS_GI_BOUNCES, Int32(2)}},
         false, false, false},
        {"cache and point cloud",
         {{RS_GI_ENABLED, true}, {RS_GI_PRIMARY_ENGINE, Int32(3)}, {RS_GI_SECONDARY_ENGINE, Int32(2)},
          {RS_GI_BOUNCES, Int32(2)}},
         true, true, false},
        {"modes without files",
         {{RS_GI_ENABLED, true}, {RS_GI_PRIMARY_ENGINE, Int32(3)}, {RS_GI_SECONDARY_ENGINE, Int32(2)},
          {RS_GI_BOUNCES, Int32(2)}, {RS_POINTCLOUD_MODE, Int32(3)}, {RS_IRRADIANCECACHE_MODE, Int32(3)}},
         false, false, false},
        {"primary 0 drops the secondary",
         {{RS_GI_ENABLED, true}, {RS_GI_PRIMARY_ENGINE, Int32(0)}, {RS_GI_SECONDARY_ENGINE, Int32(2)},
          {RS_GI_BOUNCES, Int32(2)}},
         false, false, false},
        {"no bounces drops the secondary",
         {{RS_GI_ENABLED, true}, {RS_GI_PRIMARY_ENGINE, Int32(1)}, {RS_GI_SECONDARY_ENGINE, Int32(2)},
          {RS_POINTCLOUD_MODE, Int32(1)}},
         false, false, false},
        {"photon GI", {{RS_GI_ENABLED, true}, {RS_GI_PRIMARY_ENGINE, Int32(1)}, {RS_PHOTON_GI, true}}, false, false,
         true},
        {"photon GI as secondary engine",
         {{RS_GI_ENABLED, true}, {RS_GI_PRIMARY_ENGINE, Int32(4)}, {RS_GI_SECONDARY_ENGINE, Int32(1)},
          {RS_GI_BOUNCES, Int32(1)}, {RS_PHOTON_GI, true}},
         false, false, true},
        {"caustics without GI", {{RS_PHOTON_CAUSTICS, true}, {RS_PHOTON_MODE, Int32(1)}}, false, false, true},
        {"caustics in the mode without file", {{RS_PHOTON_CAUSTICS, true}, {RS_PHOTON_MODE, Int32(2)}}, false,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new container for each row, so that no setting carries over from the row before.
        BaseContainer s;
        for (const auto& [id, v] : c.settings)
            s.Set(id, v);
        EXPECT_EQ(UsesIrradiancePointCloud(s), c.pointCloud);
        EXPECT_EQ(UsesIrradianceCache(s), c.cache);
        EXPECT_EQ(UsesPhotonMap(s), c.photons);
    }
    BaseContainer s;
    // With nothing set the subsurface map counts as used, unlike the GI files, which need GI
    // switched on; mode 3 turns it off.
    EXPECT_TRUE(UsesSubsurfaceScatteringMap(s));
    s.SetInt32(RS_SSS_MODE, 3);
    EXPECT_FALSE(UsesSubsurfaceScatteringMap(s));

    // 9 is none of the engine values set below, so an output left unwritten would be noticed.
    UInt32 primary = 9, secondary = 9;
    s.SetBool(RS_GI_ENABLED, true);
    s.SetInt32(RS_GI_PRIMARY_ENGINE, 1);
    s.SetInt32(RS_GI_SECONDARY_ENGINE, 2);
    ReadGIEngines(s, primary, secondary, false);
    EXPECT_EQ(secondary, 2u) << "no bounce rule unless asked";
    // The last argument switches on the bounce rule: no bounces are set, so secondary engine 2 is
    // reported as 0 while primary stays 1.
    ReadGIEngines(s, primary, secondary, true);
    EXPECT_EQ(primary, 1u);
    EXPECT_EQ(secondary, 0u);
}
