/*
 * Takes a DirectAOVOutput through its life: file or Cryptomatte settings, layers, CreateSink with
 * the frame's path context, Save or SaveTiled, DeleteSink. The settings must come first because
 * CreateSink resolves the path from them, and without a sink both saves return false and log
 * nothing. Results are checked in the getters, in the files below the profile folder and in the
 * captured log lines. The last test fills the output from export settings through
 * SetupExportFileOutput instead of setting file and layer by hand.
 */
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "AOVOutputPath.h"
#include "DirectAOVOutput.h"
#include "SceneCommon.h"
#include "base/RenderPath.h"

#include <kx/colorprofile.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace {

class DirectAOVOutputTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        kxhost::Document& d = host().ActiveDocument();
        m_rs = d.AddRenderSettings("Lorvane");
        d.SetActiveRenderSettings(m_rs);
        // Frame 12 is what turns into ".0012" in the expected paths: the separator "." and four
        // digits, as passed to SetFile.
        m_frame.pathContext = RenderPathContext(&d, m_rs, m_rs->GetDataInstance(), 12);
        // Some tests look for the "Saving" messages, which are logged at debug level, so the
        // reporting level is lowered before the capture starts.
        LW_Log_SetReportingLevel(LW_LOG_DEBUG);
        log.Attach();
    }

    static LWArray<LWString> Channels(std::initializer_list<const char*> names)
    {
        LWArray<LWString> out;
        for (const char* n : names)
            out.push_back(n);
        return out;
    }

    // An RGBA output named "Diffuse" in dir, "$filepath$filename_$pass" with frame numbers ".0012".
    void SetRGBA(DirectAOVOutput& out, const std::string& dir, const char* extension = "exr",
                 const char* pathTemplate = kDefaultAOVPathTemplate, const char* fileName = "scene",
                 bool addFrame = true, const char* bakeId = "")
    {
        // SetFile has to come before AddLayer because it resets the output, layers included. The
        // RGBA layer added here is therefore always layer 0.
        out.SetFile(HostString(dir.c_str()), HostString(fileName), HostString(extension), HostString(pathTemplate),
                    HostString("Diffuse"), HostString(bakeId), 4, 2, addFrame, false, false, false,
                    LWBlockSinkFileFormatInfo(), HostString("."), 4);
        out.AddLayer(false, "RGBA", "RGBA", "FLOAT32", Channels({"R", "G", "B", "A"}), false);
    }

    // There is no slash at the end; the output puts one between folder and file name.
    std::string Dir() const { return m_profile.string(); }
    // Keeps the order of the log, so back() is the latest error. Debug lines are left out, which
    // lets a test expect no errors while messages about saving are present.
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> out;
        for (const auto& l : log.Lines())
            if (l.level == LW_LOG_ERROR)
                out.push_back(l.text);
        return out;
    }

    kxhost::RenderSettings* m_rs = nullptr;
    FrameInfo m_frame;
    LogCapture log;
};

} // namespace

TEST_F(DirectAOVOutputTest, CreatesSavesAndDeletesTheFileSink)
{
    DirectAOVOutput out;
    SetRGBA(out, Dir());
    // AddLayer returns the index of the new layer. SetRGBA has already added layer 0, so this one
    // is 1.
    EXPECT_EQ(out.AddLayer(true, "SCALAR", "RGB", "FLOAT16", Channels({"Z.R", "Z.G", "Z.B"}), false), 1);
    EXPECT_FALSE(out.IsBypassed());

    ASSERT_TRUE(out.CreateSink(m_frame));
    // The template gives folder, "scene", "_" and "Diffuse"; frame number and extension follow.
    const std::string path = Dir() + "/scene_Diffuse.0012.exr";
    EXPECT_EQ(out.GetResolvedPath().ToUtf8(), path);
    ASSERT_NE(out.GetSink(), nullptr);
    // The class identifier is checked ahead of the static_cast below, which does no check of its
    // own.
    EXPECT_STREQ(out.GetSink()->GetClassIdentifier(), "LWBlockSinkFile");
    EXPECT_EQ(static_cast<LWBlockSinkFile*>(out.GetSink())->GetLayerCount(), 2u);
    EXPECT_EQ(out.GetCryptomatteSink(), nullptr);

    EXPECT_TRUE(out.Save(nullptr));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(log.Has("AOV: Saving Direct AOV 'Diffuse' Path '" + path + "'", LW_LOG_DEBUG));
    EXPECT_TRUE(Errors().empty());

    // A second sink replaces the first (a leak or double delete shows under the sanitizers) and
    // follows the frame.
    m_frame.pathContext.SetFrame(13);
    // The path is resolved anew on each CreateSink, so the changed frame number appears only now:
    // ".0013" in place of ".0012".
    ASSERT_TRUE(out.CreateSink(m_frame));
    EXPECT_EQ(out.GetSink()->GetFilename().str(), Dir() + "/scene_Diffuse.0013.exr");

    out.DeleteSink();
    EXPECT_EQ(out.GetSink(), nullptr);
    // Clearing the log here means the emptiness check below covers only the two saves without a
    // sink.
    log.Clear();
    EXPECT_FALSE(out.Save(nullptr));
    EXPECT_FALSE(out.SaveTiled(nullptr, 1, 1, 1, LWArray<LWTileIndex>()));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(out.GetLayerCount(), 2u); // the settings stay
    // Since layers and file settings survive DeleteSink, a new sink can be made without another
    // SetFile or AddLayer.
    EXPECT_TRUE(out.CreateSink(m_frame));
}

// A base name that names its own folder (picked with a file dialog) is not put below the render's
// output folder a second time.
TEST_F(DirectAOVOutputTest, AbsoluteBaseNameKeepsItsFolder)
{
    DirectAOVOutput out;
    const std::string own = Dir() + "/own";
    // The folder must be there before Save, which does not create missing folders;
    // FailedSavesAreLogged depends on the same behaviour.
    std::filesystem::create_directories(own);
    // The folder argument is still Dir(), but the base name is an absolute path and wins. The
    // expected file is own + "/aovs_Diffuse.0012.exr", with Dir() in it once.
    SetRGBA(out, Dir(), "exr", kDefaultAOVPathTemplate, (own + "/aovs").c_str());
    ASSERT_TRUE(out.CreateSink(m_frame)) << (Errors().empty() ? "" : Errors()[0]);
    EXPECT_EQ(out.GetResolvedPath().ToUtf8(), own + "/aovs_Diffuse.0012.exr");
    EXPECT_TRUE(out.Save(nullptr));
    EXPECT_TRUE(std::filesystem::exists(own + "/aovs_Diffuse.0012.exr"));
}

TEST_F(DirectAOVOutputTest, SaveBeforeCreateSinkAnswersFalseSilently)
{
    DirectAOVOutput out;
    SetRGBA(out, Dir());
    EXPECT_FALSE(out.Save(nullptr));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/scene_Diffuse.0012.exr"));
}

TEST_F(DirectAOVOutputTest, PathsThatCannotBeWritten)
{
    const std::string dir = Dir();
    // "<dir>/" + name + ".exr" of the wanted length.
    auto nameOfLength = [&](size_t total) { return std::string(total - dir.size() - 5, 'n'); };
    // The 5 taken off in nameOfLength is the slash plus ".exr". With a folder of 30 bytes and a
    // total of 260 the name gets 225 letters: 30 + 1 + 225 + 4 = 260. The total must be at least
    // the folder length plus 5, or the unsigned subtraction wraps.
    const std::string n260 = nameOfLength(260), n261 = nameOfLength(261);
    struct Case {
        const char* label;
        std::string fileName;
        const char* pathTemplate;
        const char* extension;
        bool created;
        std::string error;
    };
    // The first two cases sit on either side of the length limit: 260 bytes pass, 261 do not. A
    // template of nothing but spaces counts as invalid, and "bmp" gets as far as the core, which
    // will not create a sink for it.
    const Case cases[] = {
        {"260 bytes", n260, kMultiPartPathTemplate, "exr", true, ""},
        {"261 bytes", n261, kMultiPartPathTemplate, "exr", false,
         "AOV: Direct AOV 'Diffuse': Path '" + dir + "/" + n261 + ".exr' too long."},
        {"empty template", "scene", "  ", "exr", false, "AOV: Invalid path for Direct AOV 'Diffuse'"},
        {"refused by the core", "scene", kMultiPartPathTemplate, "bmp", false,
         "AOV: Could not create Direct AOV 'Diffuse' Path '" + dir + "/scene.bmp'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.Clear();
        DirectAOVOutput out;
        // Frame numbers are off, because ".0012" would add five bytes and spoil the exact path
        // lengths.
        SetRGBA(out, dir, c.extension, c.pathTemplate, c.fileName.c_str(), false);
        EXPECT_EQ(out.CreateSink(m_frame), c.created);
        EXPECT_EQ(out.GetSink() != nullptr, c.created);
        const std::vector<std::string> errors = Errors();
        if (c.created) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        // back() on an empty vector is undefined, hence the ASSERT. Only the last error is
        // compared, so other error lines may come before it.
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), c.error);
        // Without a sink nothing more is said.
        log.Clear();
        EXPECT_FALSE(out.Save(nullptr));
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST_F(DirectAOVOutputTest, FailedSavesAreLogged)
{
    DirectAOVOutput out;
    // The "missing" folder is never created. CreateSink succeeds all the same, as the folder is
    // needed only when the file is written, and the failure shows in Save.
    SetRGBA(out, Dir() + "/missing", "exr", kMultiPartPathTemplate, "scene", false);
    ASSERT_TRUE(out.CreateSink(m_frame));
    const std::string path = Dir() + "/missing/scene.exr";
    EXPECT_FALSE(out.Save(nullptr));
    EXPECT_TRUE(log.Has("AOV: Could not save Direct AOV 'Diffuse' Path '" + path + "'", LW_LOG_ERROR));

    // Tile mode 0 is no tiled image.
    EXPECT_FALSE(out.SaveTiled(nullptr, 0, 1, 1, LWArray<LWTileIndex>()));
    EXPECT_TRUE(log.Has("AOV: Could not save Tiled Direct AOV 'Diffuse' Path '" + path + "'", LW_LOG_ERROR));
}

TEST_F(DirectAOVOutputTest, SavesBakeTiles)
{
    DirectAOVOutput out;
    // The bake id goes between base name and pass name, which makes "scene_b7_Diffuse".
    SetRGBA(out, Dir(), "exr", kDefaultAOVPathTemplate, "scene", false, "b7");
    ASSERT_TRUE(out.CreateSink(m_frame));
    const std::string path = Dir() + "/scene_b7_Diffuse.exr";
    EXPECT_EQ(out.GetResolvedPath().ToUtf8(), path);
    LWArray<LWTileIndex> tiles;
    // Tile files follow the UDIM numbering 1001 + u + 10 * v, so {0, 0} becomes 1001 and {1, 0}
    // becomes 1002. The number goes before the extension, while GetResolvedPath and the log keep
    // the path without it.
    tiles.push_back({0, 0});
    tiles.push_back({1, 0});
    EXPECT_TRUE(out.SaveTiled(nullptr, 1, 2, 1, tiles));
    EXPECT_TRUE(log.Has("AOV: Saving Tiled Direct AOV 'Diffuse' Path '" + path + "' TileMode:1 UTiles:2 VTiles:1",
                        LW_LOG_DEBUG));
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/scene_b7_Diffuse.1001.exr"));
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/scene_b7_Diffuse.1002.exr"));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(DirectAOVOutputTest, CryptomatteOutputAndBackToAFile)
{
    DirectAOVOutput out;
    // The first two arguments are the Cryptomatte type and level, read back below. There is no
    // AddLayer call: a Cryptomatte output can create its sink and save without one.
    out.SetCryptomatte(1, 4, HostString(Dir().c_str()), HostString("scene"), HostString("exr"),
                       HostString(kDefaultAOVPathTemplate), HostString("CryptoMaterial"), 4, 2, false, true, true,
                       true, LWBlockSinkFileFormatInfo(), HostString("."), 4);
    EXPECT_TRUE(out.IsCryptomatte());
    EXPECT_EQ(out.GetCryptomatteType(), 1);
    EXPECT_EQ(out.GetCryptomatteLevel(), 4);
    ASSERT_TRUE(out.CreateSink(m_frame));
    LWBlockSinkCryptomatte* sink = out.GetCryptomatteSink();
    ASSERT_NE(sink, nullptr);
    EXPECT_STREQ(sink->GetClassIdentifier(), "LWBlockSinkCryptomatte");
    EXPECT_TRUE(sink->names.empty());
    // A manifest entry is a name and its hash at the same index, so the two arrays have to grow
    // together.
    sink->names.push_back("mat");
    sink->hashes.push_back("0000002a");
    EXPECT_TRUE(out.Save(nullptr));
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/scene_CryptoMaterial.exr"));

    // New file settings drop the Cryptomatte sink with its own delete and reset the kind.
    SetRGBA(out, Dir());
    // Changing the settings drops the sink at once, so it is null until the next CreateSink.
    EXPECT_EQ(out.GetSink(), nullptr);
    EXPECT_FALSE(out.IsCryptomatte());
    EXPECT_EQ(out.GetCryptomatteType(), 0);
    // The level goes back to the default of 6 and does not keep the 4 set above.
    EXPECT_EQ(out.GetCryptomatteLevel(), 6);
    ASSERT_TRUE(out.CreateSink(m_frame));
    EXPECT_STREQ(out.GetSink()->GetClassIdentifier(), "LWBlockSinkFile");
}

TEST_F(DirectAOVOutputTest, BypassedLayersAndSetFileReset)
{
    DirectAOVOutput out;
    SetRGBA(out, Dir());
    // The last argument marks the layer as bypassed. Such a layer still takes an index, so the
    // next one gets 2.
    EXPECT_EQ(out.AddLayer(false, "RGB", "RGB", "FLOAT16", Channels({"R", "G", "B"}), true), 1);
    EXPECT_EQ(out.AddLayer(false, "RGB", "RGB", "FLOAT16", Channels({"R", "G", "B"}), false), 2);
    // One bypassed layer out of three is enough, and adding a normal layer after it does not clear
    // the state.
    EXPECT_TRUE(out.IsBypassed());
    out.SetFile(HostString("d"), HostString("f"), HostString("exr"), HostString(kDefaultAOVPathTemplate),
                HostString("x"), HostString(), 1, 1, false, false, false, false, LWBlockSinkFileFormatInfo(),
                HostString("."), 4);
    EXPECT_FALSE(out.IsBypassed());
}

// Checks how export settings turn into an output: extension from the format, one layer with or
// without alpha, and gamma from the colour profile. Then one file is written.
TEST_F(DirectAOVOutputTest, ExportFileOutput)
{
    struct Case {
        Int32 format;
        bool alpha;
        std::optional<HostColorProfile> profile;
        const char* extension;
        bool gamma22;
    };
    // Format 0 and the unknown 4711 both fall back to "exr". Gamma 2.2 is set for an sRGB profile
    // and when the settings hold no profile; it is not set for a linear profile or for one built
    // with WithGamma(2.2f).
    const Case cases[] = {
        {0, false, std::nullopt, "exr", true},
        {EXPORT_FORMAT_EXR, true, HostColorProfile::Linear(), "exr", false},
        {EXPORT_FORMAT_TIFF, false, HostColorProfile::SRGB(), "tif", true},
        {EXPORT_FORMAT_PNG, true, HostColorProfile::WithGamma(2.2f), "png", false},
        {EXPORT_FORMAT_TGA, false, std::nullopt, "tga", true},
        {EXPORT_FORMAT_JPEG, false, std::nullopt, "jpg", true},
        {4711, false, std::nullopt, "exr", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        BaseContainer settings;
        settings.SetInt32(EXPORT_FORMAT, c.format);
        settings.SetBool(EXPORT_ALPHA, c.alpha);
        if (c.profile)
            settings.Set(EXPORT_COLORPROFILE, HostVariant(std::make_shared<const ColorProfileData>(*c.profile)));
        DirectAOVOutput out;
        // The Windows path is split with forward slashes, and only the last suffix is cut:
        // "shot.v2.png" leaves "shot.v2". The ".png" plays no part in the extension, which comes
        // from the format.
        SetupExportFileOutput(out, HostPath("C:\\renders\\shot.v2.png"), settings, HostString(kMultiPartPathTemplate),
                              HostString("Export"), 8, 4, false, false, false, false, HostString("."), 4);
        EXPECT_EQ(out.GetDirectory().ToUtf8(), "C:/renders");
        EXPECT_EQ(out.GetFileName().ToUtf8(), "shot.v2");
        EXPECT_EQ(out.GetExtension().ToUtf8(), c.extension);
        EXPECT_EQ(out.GetOutputName().ToUtf8(), "Export");
        // The layer count is asserted first because the getters below index layer 0.
        ASSERT_EQ(out.GetLayerCount(), 1u);
        EXPECT_EQ(out.GetLayerGamma22(0), c.gamma22);
        EXPECT_EQ(out.GetLayerSourceDataType(0).str(), "RGBA");
        // The source always delivers RGBA. Without alpha the file layer is narrowed to RGB and has
        // three channel names instead of four.
        EXPECT_EQ(out.GetLayerFileDataType(0).str(), c.alpha ? "RGBA" : "RGB");
        EXPECT_EQ(out.GetLayerBitDepth(0).str(), "FLOAT32");
        const LWArray<LWString>& names = out.GetLayerChannelNames(0);
        ASSERT_EQ(names.size(), c.alpha ? 4u : 3u);
        EXPECT_EQ(names[0].str() + names[1].str() + names[2].str(), "RGB");
        if (c.alpha) {
            EXPECT_EQ(names[3].str(), "A");
        }
        EXPECT_FALSE(out.IsBypassed());
    }

    // The export file is written where the export path says, with the format's extension.
    BaseContainer settings;
    settings.SetInt32(EXPORT_FORMAT, EXPORT_FORMAT_TIFF);
    DirectAOVOutput out;
    SetupExportFileOutput(out, HostPath((Dir() + "/shot.png").c_str()), settings, HostString(kMultiPartPathTemplate),
                          HostString("Export"), 8, 4, false, false, false, false, HostString("."), 4);
    // SetupExportFileOutput has already added the layer, so the sink can be created right away.
    // The path asked for "shot.png", but the TIFF format makes it "shot.tif".
    ASSERT_TRUE(out.CreateSink(m_frame));
    EXPECT_TRUE(out.Save(nullptr));
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/shot.tif"));
}
