// The first scene of docs/first-scene.md: rendered as the document gives it, each box checked where
// the camera sees it, then the mistakes a new user makes in it, each told once on the console.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <algorithm>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

fs::path Example() { return fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/first_scene.kxd"; }

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

double Linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

Vec Mean(const Image& image, int x, int y)
{
    Vec sum{0, 0, 0};
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            for (int c = 0; c < 3; ++c)
                sum[size_t(c)] += At(image, c, x + i, y + j) / 9.0;
    return sum;
}

std::string Text(const Vec& c)
{
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

// The test's folder, with a folder of its own for each document it renders.
struct Work {
    Work() : work(E2ETempFolder("firstscene")), text(ReadText(Example())) {}
    ~Work() { fs::remove_all(work); }

    // Renders the text as a document of its own folder.
    RunResult Render(const std::string& name, const std::string& document)
    {
        const fs::path folder = work / name;
        fs::create_directories(folder / "profile");
        { std::ofstream(folder / "first_scene.kxd") << document; }
        return RunKxhost("--headless --profile '" + (folder / "profile").string() + "' --document '" +
                         (folder / "first_scene.kxd").string() + "' --render");
    }
    fs::path Picture(const std::string& name) const { return work / name / "render" / "first_scene.exr"; }

    fs::path work;
    std::string text;
};

// A copy of the document with one change.
std::string Changed(const Json::Value& doc, const std::function<void(Json::Value&)>& change)
{
    Json::Value copy = doc;
    change(copy["document"]);
    return Json::writeString(Json::StreamWriterBuilder(), copy);
}

} // namespace

TEST(e2e, FirstSceneRenders)
{
    Work w;
    const std::string& text = w.text;
    Json::Value doc;
    {
        std::string errors;
        std::istringstream in(text);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
    }
    // The document is the one docs/first-scene.md shows.
    {
        const std::string page = ReadText(fs::path(LW_TEST_FIXTURES_DIR) / "../../docs/first-scene.md");
        const size_t begin = page.find("```json\n"), end = page.find("\n```", begin + 8);
        ASSERT_TRUE(begin != std::string::npos && end != std::string::npos);
        Json::Value shown;
        std::string errors;
        std::istringstream in(page.substr(begin + 8, end - begin - 8));
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &shown, &errors)) << errors;
        EXPECT_EQ(shown, doc) << "docs/first-scene.md and examples/scenes/first_scene.kxd differ";
    }
    const auto Render = [&](const std::string& name, const std::string& document) { return w.Render(name, document); };
    const auto Picture = [&](const std::string& name) { return w.Picture(name); };

    const RunResult r = Render("good", text);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Wrote " + Picture("good").string()), std::string::npos) << r.output;
    // A correct document draws no complaint: the host's only line is the count of what it wrote.
    std::string said = r.output;
    const std::string written = "kxhost: 1 file written\n";
    if (const size_t at = said.find(written); at != std::string::npos)
        said.erase(at, written.size());
    EXPECT_EQ(said.find("kxhost: "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Could not"), std::string::npos) << r.output;

    Image image;
    ASSERT_TRUE(ReadImage(Picture("good"), image));
    Pinhole camera;
    ASSERT_TRUE(Pinhole::Of(doc, "Camera", camera));
    ASSERT_EQ(image.width, camera.width);
    ASSERT_EQ(image.height, camera.height);
    EXPECT_TRUE(IsRec709Linear(image)) << image.colorSpace;
    ASSERT_EQ(ChannelIndex(image, "R"), 0);

    Triangles geometry;
    geometry.Add(doc["document"]["objects"]);
    const Json::Value& materials = doc["document"]["materials"];
    const struct {
        const char* box;
        int material;
    } boxes[] = {{"Red box", 0}, {"Blue box", 1}};
    for (const auto& b : boxes) {
        std::vector<Vec> corners;
        ASSERT_TRUE(FindPoints(doc["document"]["objects"], b.box, Placement(), corners));
        Vec centre{0, 0, 0};
        for (const Vec& p : corners)
            for (size_t k = 0; k < 3; ++k)
                centre[k] += p[k] / double(corners.size());
        // Its front face and its top, each where the camera sees the box itself.
        for (const Vec& at : {Vec{centre[0], centre[1], corners[0][2]}, Vec{centre[0], corners[1][1], centre[2]}}) {
            const auto p = camera.Project(at);
            const int x = int(p[0]), y = int(p[1]);
            ASSERT_EQ(geometry.Hit(camera.at.off, camera.Ray(x + 0.5, y + 0.5)), b.box) << x << ", " << y;
            const Vec seen = Mean(image, x, y);
            // Lit in the material's colour (a display colour, made linear): its channels in the
            // material's proportions.
            const Json::Value& display = materials[b.material]["params"]["2100"]["vector"];
            Vec colour;
            for (Json::ArrayIndex c = 0; c < 3; ++c)
                colour[c] = Linear(display[c].asDouble());
            const size_t strongest = size_t(std::max_element(colour.begin(), colour.end()) - colour.begin());
            EXPECT_GT(seen[strongest], 0.02) << b.box << " " << Text(seen);
            for (size_t c = 0; c < 3; ++c) {
                if (c != strongest) {
                    EXPECT_NEAR(seen[c] / seen[strongest], colour[c] / colour[strongest], 0.05)
                        << b.box << " channel " << c << " " << Text(seen);
                }
            }
        }
    }
    // Around them the empty environment.
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{314, 5}, std::pair{160, 5}}) {
        ASSERT_EQ(geometry.Hit(camera.at.off, camera.Ray(x + 0.5, y + 0.5)), "");
        const Vec c = Mean(image, x, y);
        EXPECT_LT(c[0] + c[1] + c[2], 1e-4) << x << ", " << y << " " << Text(c);
    }

    // The mistakes a user makes, one document each. The wrong kind of value stops the load, with the place in the file.
    {
        std::string bad = text;
        const size_t at = bad.find("\"5008\": 320");
        ASSERT_NE(at, std::string::npos);
        bad.replace(at, 11, "\"5008\": \"640\"");
        const size_t value = at + 8;
        const int line = 1 + int(std::count(bad.begin(), bad.begin() + long(value), '\n'));
        const int column = int(value - bad.rfind('\n', value));
        const RunResult r = Render("kind", bad);
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_NE(r.output.find("first_scene.kxd: line " + std::to_string(line) + ", column " + std::to_string(column) +
                                " (document.renderSettings[0].params.5008): parameter 5008 of the render settings "
                                "takes an integer"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(Picture("kind")));
    }

    const struct Case {
        const char* name;
        std::function<void(Json::Value&)> change;
        std::string line;
        int exitCode;
    } cases[] = {
        {"typo",
         [](Json::Value& d) {
             Json::Value& params = d["renderSettings"][0]["params"];
             params.removeMember("5008");
             params["5080"] = 320;
         },
         "kxhost: 'Lorvane': parameter 5080 is not a parameter of Render Settings; it is kept but not used", 0},
        {"type",
         [](Json::Value& d) {
             Json::Value object;
             object["type"] = 99999;
             object["name"] = "Mystery";
             object["uid"] = "6b78640000000000000000000000f0ff";
             d["objects"].append(object);
         },
         "kxhost: 'Mystery': unknown object type 99999, loaded as a null", 0},
        {"link",
         [](Json::Value& d) {
             d["objects"][2]["tags"][0]["params"]["1010"]["link"] = "6b78640000000000000000000000ffff";
         },
         "kxhost: 'Blue box/Material': parameter 1010 links to 6b78640000000000000000000000ffff, which the document "
         "does not hold",
         0},
        {"texture",
         [](Json::Value& d) {
             Json::Value shader;
             shader["type"] = 5833;
             shader["name"] = "Bricks";
             shader["uid"] = "6b78640000000000000000000000f1ff";
             shader["params"]["1000"]["path"] = "tex/bricks.png";
             Json::Value& red = d["materials"][0];
             red["shaders"].append(shader);
             red["params"]["8000"]["link"] = shader["uid"];
         },
         "Shader 'Bricks': Could not resolve Texture 'tex/bricks.png'", 0},
        {"camera", [](Json::Value& d) { d["objects"].removeIndex(0, nullptr); },
         "kxhost: the document has no camera: rendering through the default view camera", 0},
        // Without its video post the render cannot run; the line says what to add.
        {"engine", [](Json::Value& d) { d["renderSettings"][0].removeMember("videoPosts"); },
         "kxhost: render failed: the render settings have no video post of the render engine 1036219 (add "
         "\"videoPosts\": [{\"type\": 1036219}])",
         4},
        {"anyengine",
         [](Json::Value& d) {
             d["renderSettings"][0].removeMember("videoPosts");
             d["renderSettings"][0]["params"].removeMember("5300");
         },
         "kxhost: render failed: the render settings have no render engine video post (add the engine's, for example "
         "\"videoPosts\": [{\"type\": 1036219}])",
         4},
    };
    // The documents that still render go through one host, one after the other: each case's line
    // is its own, so it must appear once in what the host says about all of them. The document
    // without a camera has a host of its own, where no camera of a document before it can stand in
    // for the default view.
    const auto shared = [](const Case& c) { return c.exitCode == 0 && std::string(c.name) != "camera"; };
    std::string renders = "--headless --profile '" + (w.work / "profile").string() + "' --render";
    for (const Case& c : cases) {
        if (!shared(c))
            continue;
        const fs::path folder = w.work / c.name;
        fs::create_directories(folder);
        { std::ofstream(folder / "first_scene.kxd") << Changed(doc, c.change); }
        renders += std::string(renders.find("--document") == std::string::npos ? " --document '" : " --render-next '") +
                   (folder / "first_scene.kxd").string() + "'";
    }
    const RunResult rendered = RunKxhost(renders);
    EXPECT_EQ(rendered.exitCode, 0) << rendered.output;
    for (const Case& c : cases) {
        const RunResult r = shared(c) ? rendered : Render(c.name, Changed(doc, c.change));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.output;
        EXPECT_EQ(Count(r.output, c.line), 1u) << c.name << ": " << c.line << "\n" << r.output;
        // The render still runs where it can.
        Image image;
        if (c.exitCode != 0) {
            EXPECT_FALSE(fs::exists(Picture(c.name))) << c.name;
            continue;
        }
        ASSERT_TRUE(ReadImage(Picture(c.name), image)) << c.name << "\n" << r.output;
        double brightest = 0;
        for (int y = 0; y < image.height; y += 4)
            for (int x = 0; x < image.width; x += 4)
                brightest = std::max(brightest, double(At(image, 0, x, y)) + At(image, 2, x, y));
        EXPECT_GT(brightest, 0.02) << c.name << ": the boxes show";
    }
}
