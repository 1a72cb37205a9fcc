// Where a render from the command line writes its picture: never over the document, a file it
// reads or the host's own files; in a file that follows its format; and never silently nowhere.
#include <gtest/gtest.h>

#include "support/RunKxhost.h"

#include <OpenImageIO/imageio.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// A camera and a textured cube; the render settings' picture entries are "<output>".
const char* const kDocument = R"({
  "kxd": 1,
  "document": {
    "name": "mine.kxd",
    "fps": 30,
    "time": [0, 1],
    "objects": [
      {"type": 5103, "name": "Camera", "uid": "6b78640000000000000000000000c001",
       "matrix": [0, 0, -600, 1, 0, 0, 0, 1, 0, 0, 0, 1]},
      {"type": 5100, "name": "Cube", "uid": "6b78640000000000000000000000c002",
       "points": [[-100, -100, -100], [-100, 100, -100], [100, -100, -100], [100, 100, -100],
                  [100, -100, 100], [100, 100, 100], [-100, -100, 100], [-100, 100, 100]],
       "polygons": [[0, 1, 3, 2], [2, 3, 5, 4], [4, 5, 7, 6], [6, 7, 1, 0], [1, 7, 5, 3], [6, 0, 2, 4]],
       "tags": [{"type": 5616, "name": "Material", "uid": "6b78640000000000000000000000c003",
                 "params": {"1010": {"link": "6b78640000000000000000000000d001"}}}]}
    ],
    "materials": [
      {"type": 5703, "name": "Checker", "uid": "6b78640000000000000000000000d001",
       "params": {"8000": {"link": "6b78640000000000000000000000d002"}},
       "shaders": [{"type": 5833, "name": "Checker", "uid": "6b78640000000000000000000000d002",
                    "params": {"1000": {"path": "tex/checker.png"}}}]}
    ],
    "renderSettings": [
      {"name": "Lorvane", "active": true, "uid": "6b78640000000000000000000000e001",
       "params": {"5300": 1036219, "5008": 32, "5009": 24, <output>},
       "videoPosts": [{"type": 1036219, "uid": "6b78640000000000000000000000e002"}]}
    ]
  }
})";

std::string Document(const std::string& output)
{
    std::string text = kDocument;
    text.replace(text.find("<output>"), 8, output);
    return text;
}

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

class RenderOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = E2ETempFolder("outputs");
        fs::copy(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/tex", work / "tex", fs::copy_options::recursive);
        texture = ReadAll(work / "tex" / "checker.png");
        ASSERT_FALSE(texture.empty());
    }
    void TearDown() override { fs::remove_all(work); }

    // Renders the document with these picture entries; its bytes and the texture's stay as they were.
    RunResult Render(const std::string& output)
    {
        const std::string text = Document(output);
        std::ofstream(work / "mine.kxd", std::ios::binary) << text;
        RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                (work / "mine.kxd").string() + "' --render");
        EXPECT_EQ(ReadAll(work / "mine.kxd"), text) << output;
        EXPECT_EQ(ReadAll(work / "tex" / "checker.png"), texture) << output;
        return r;
    }

    fs::path work;
    std::string texture;
};

} // namespace

TEST_F(RenderOutputs, AnOutputOnTheDocumentAnInputOrAFolderIsRefusedBeforeAnythingRenders)
{
    const fs::path plugin = fs::path(LW_TEST_PLUGIN_DIR);
    struct Case {
        std::string what;
        std::string output;   // the picture entries of the render settings
        std::string expected; // the console line
    };
    const std::string overwrites = "' is the document or one of its inputs";
    const std::string refused = "kxhost: render failed: the output '";
    const Case cases[] = {
        {"the document", R"("5041": {"path": "mine.kxd"})", refused + (work / "mine.kxd").string() + overwrites},
        // The same file through another name: paths are compared as files, not as texts.
        {"a texture the document reads", R"("5041": {"path": "tex/../tex/checker.png"})",
         refused + (work / "tex/../tex/checker.png").string() + overwrites},
        // Only the name the format gives ("tex/checker" + ".png") is the texture.
        {"a texture, named by the format", R"("5041": {"path": "tex/checker"}, "5033": 1023671)",
         refused + (work / "tex/checker.png").string() + overwrites},
        {"the host's program", "\"5041\": " + Quoted(LW_KXHOST_EXE) + ", \"5033\": 1023671",
         refused + std::string(LW_KXHOST_EXE) + overwrites},
        {"a file of the plug-in's folder", "\"5041\": " + Quoted((plugin / "res" / "strings.json").string()),
         refused + (plugin / "res" / "strings.json").string() + overwrites},
        {"a folder by its separator", R"("5041": {"path": "render/"})",
         refused + (work / "render/").string() + "' is a folder: give it a file name"},
        {"an existing folder", R"("5041": {"path": "tex"})",
         refused + (work / "tex").string() + "' is a folder: give it a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = Render(c.output);
        EXPECT_EQ(r.exitCode, 4) << r.output;
        EXPECT_NE(r.output.find(c.expected + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Wrote "), std::string::npos) << r.output;
        // Refused before the render engine ran.
        EXPECT_EQ(r.output.find("Rendering frame"), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(work / "render" / ".exr"));
    EXPECT_FALSE(fs::exists(fs::path(std::string(LW_KXHOST_EXE) + ".png")));
    EXPECT_FALSE(fs::exists(plugin / "res" / "strings.json.exr"));
}

TEST_F(RenderOutputs, ThePictureFileFollowsItsFormatAndSavingNowhereIsSaidAloud)
{
    // "out.png" in EXR: the EXR extension replaces the other format's, and the line names it.
    RunResult r = Render(R"("5041": {"path": "render/out.png"}, "5033": 1016606)");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Wrote " + (work / "render" / "out.exr").string() + "\n"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(work / "render" / "out.png"));
    auto in = OIIO::ImageInput::open((work / "render" / "out.exr").string());
    ASSERT_TRUE(in) << r.output;
    EXPECT_STREQ(in->format_name(), "openexr");
    EXPECT_EQ(in->spec().width, 32);
    in.reset();
    // A suffix of no image format stays part of the name.
    r = Render(R"("5041": {"path": "render/take.v2"}, "5033": 1023671)");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Wrote " + (work / "render" / "take.v2.png").string() + "\n"), std::string::npos)
        << r.output;

    // Saving on (also by default) without a path: said, and a failure; saving off: nothing to say.
    const std::string line = "kxhost: the render settings have no output path (5041): nothing was saved\n";
    for (const char* output : {R"("5076": true, "5041": {"path": ""})", R"("5076": true)", R"("5041": "")"}) {
        r = Render(output);
        EXPECT_EQ(r.exitCode, 4) << output << "\n" << r.output;
        EXPECT_NE(r.output.find(line), std::string::npos) << output << "\n" << r.output;
        EXPECT_EQ(r.output.find("Wrote "), std::string::npos) << r.output;
    }
    r = Render(R"("5076": false, "5041": {"path": "render/off.exr"})");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("no output path"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Wrote "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(work / "render" / "off.exr"));
}

// The plug-in's Direct AOV files are named by their own templates: one that lands on a texture the
// document reads is not written, and says so; the rest of the render is saved.
TEST_F(RenderOutputs, ADirectAOVFileOnAnInputIsNotWritten)
{
    Json::Value doc;
    {
        std::ifstream in(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/cube.kxd");
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
    }
    // The cube's material takes its colour from the file that the Depth AOV's Direct output
    // names, a small TIFF here.
    fs::create_directories(work / "render");
    const fs::path input = work / "render" / "cube_Depth0000.tif";
    {
        const float pixels[2 * 2 * 3] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
        auto out = OIIO::ImageOutput::create(input.string());
        ASSERT_TRUE(out && out->open(input.string(), OIIO::ImageSpec(2, 2, 3, OIIO::TypeDesc::FLOAT)));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels));
        out->close();
    }
    const std::string before = ReadAll(input);
    Json::Value& material = doc["document"]["materials"][0];
    material["params"]["8000"]["link"] = "6b78640000000000000000000000d009";
    Json::Value shader;
    shader["type"] = 5833;
    shader["name"] = "Depth file";
    shader["uid"] = "6b78640000000000000000000000d009";
    shader["params"]["1000"]["path"] = "render/cube_Depth0000.tif";
    material["shaders"].append(shader);
    std::ofstream(work / "cube.kxd") << Json::writeString(Json::StreamWriterBuilder(), doc);

    const RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                  (work / "cube.kxd").string() + "' --render");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The Direct path is relative to the document's folder, where the host renders.
    EXPECT_NE(r.output.find("Lorvane Error: AOV: Direct AOV 'Depth': Path 'render/cube_Depth0000.tif' is the "
                            "document or one of its inputs; it is not written"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(ReadAll(input), before);
    // The other Direct output and the picture are written.
    EXPECT_TRUE(fs::exists(work / "render" / "cube_Position0000.exr")) << r.output;
    EXPECT_NE(r.output.find("Wrote " + (work / "render" / "cube.exr").string()), std::string::npos) << r.output;
}

TEST(KxhostCommandLine, AnUnknownOptionIsRefusedWithTheUsage)
{
    const std::string folder = E2ETempFolder("options");
    for (const char* option : {"--rendr", "-lorvane-no-such-option", "stray"}) {
        const RunResult r = RunKxhost(std::string("--headless --profile '") + folder + "' " + option);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find("kxhost: unknown option '" + std::string(option) + "'\n"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("usage: kxhost "), std::string::npos) << r.output;
    }
    // The plug-in's own options are no host options, and still known.
    const RunResult r = RunKxhost("--headless --profile '" + folder + "' -lorvane-log-console info");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("unknown option"), std::string::npos) << r.output;
    fs::remove_all(folder);
}
