// Every example document opened with the plug-in loaded, saved, opened again from that save and
// saved again: no element or field the file stored goes missing (the plug-in's data included), the
// second save writes the same text, and both documents render the same picture.
#include "../support/PluginFixture.h"

#include "KxdTreeCompare.h"
#include "base/HostParams.h"

#include <kx/bitmap.h>
#include <kx/plugins.h>
#include <kx/render.h>
#include <kxhost/kxd.h>
#include <kxhost/render.h>

#include <OpenImageIO/imageio.h>
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr Int32 kRendererVideoPost = 1036219;
// Small and few samples: the check is that both documents render alike, not how well.
constexpr Int32 kWidth = 40;
constexpr Int32 kMaxSamples = 2;

struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<float> pixels;
};

bool ReadPicture(const fs::path& file, Picture& out)
{
    auto in = OIIO::ImageInput::open(file.string());
    if (!in)
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    out.width = spec.width, out.height = spec.height, out.channels = spec.nchannels;
    out.pixels.resize(size_t(spec.width) * spec.height * spec.nchannels);
    const bool ok = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, out.pixels.data());
    in->close();
    return ok;
}

bool ParseJson(const std::string& text, Json::Value& out, std::string& error)
{
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    return Json::parseFromStream(builder, in, &out, &error);
}

// The first line where two texts part, with its neighbours, for a failure message.
std::string FirstDifference(const std::string& a, const std::string& b)
{
    std::istringstream sa(a), sb(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ha = bool(std::getline(sa, la)), hb = bool(std::getline(sb, lb));
        if (!ha && !hb)
            return "same text";
        if (!ha || !hb || la != lb)
            return "line " + std::to_string(line) + ":\n  first:  " + (ha ? la : "<end>") + "\n  second: " +
                   (hb ? lb : "<end>");
    }
}

class ExampleRoundTrip : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        // The documents' relative outputs (pictures, AOV files) land in the copy, never beside
        // the examples.
        m_scenes = m_profile / "scenes";
        fs::copy(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes", m_scenes, fs::copy_options::recursive);
        fs::create_directories(m_profile / "pictures");
    }

    // The text opened as the host opens a file: read with the plug-in's data, announced as loaded
    // to the scene hooks, executed once.
    static bool Open(const std::string& text, const fs::path& file, std::string& error)
    {
        std::unique_ptr<kxhost::Document> doc = kxhost::ReadDocumentText(text, file.string(), error);
        if (!doc)
            return false;
        host().SetActiveDocument(std::move(doc));
        kxhost::Document& active = host().ActiveDocument();
        active.SetFilePath(file.string());
        host().SendDocumentEvent(DOCINFO_LOADED, &active);
        host().ProcessEvents();
        kxtest::RunMainThreadJobs();
        active.Evaluate(nullptr, true, true, true, 0);
        ProcessMainThreadQueue();
        return true;
    }

    // The active document rendered small through the host's render into an EXR; false (with
    // nothing written) for a document that has no renderer settings to render with.
    bool Render(const std::string& name, Picture& picture)
    {
        kxhost::Document& doc = host().ActiveDocument();
        HostRenderSettings* rs = doc.GetActiveRenderSettings();
        if (!rs || rs->GetDataInstance()->GetInt32(RENDERSETTING_RENDERENGINE) != kRendererVideoPost)
            return false;
        BaseVideoPost* vp = FindVideoPost(rs, kRendererVideoPost);
        if (!vp)
            return false;
        BaseContainer* data = rs->GetDataInstance();
        const Int32 width = data->GetInt32(RENDERSETTING_WIDTH, 800), height = data->GetInt32(RENDERSETTING_HEIGHT, 600);
        data->SetInt32(RENDERSETTING_WIDTH, kWidth);
        data->SetInt32(RENDERSETTING_HEIGHT, std::max(1, kWidth * height / std::max(1, width)));
        const fs::path file = m_profile / "pictures" / name;
        data->SetString(RENDERSETTING_SAVE_PATH, HostString(file.string().c_str()));
        data->SetInt32(RENDERSETTING_SAVE_FORMAT, IMAGEFORMAT_EXR);
        data->SetBool(5036, true);
        vp->GetDataInstance()->SetInt32(1101, 1);
        vp->GetDataInstance()->SetInt32(1102, kMaxSamples);
        const kxhost::RenderOutcome outcome = kxhost::RenderDocument(host(), doc, kxhost::RenderRequest());
        ProcessMainThreadQueue();
        EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
        EXPECT_TRUE(ReadPicture(fs::path(file.string() + ".exr"), picture)) << file;
        return true;
    }

    fs::path m_scenes;
};

TEST_F(ExampleRoundTrip, EveryExampleKeepsItsElementsAndRendersAlikeAfterASave)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(m_scenes))
        if (entry.path().extension() == ".kxd")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 20u);
    int rendered = 0;
    for (const fs::path& file : files) {
        const std::string name = file.stem().string();
        SCOPED_TRACE(name);
        std::ifstream in(file, std::ios::binary);
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error, first, second, whole;
        ASSERT_TRUE(Open(stored, file, error)) << error;
        ASSERT_TRUE(kxhost::WriteDocumentText(host().ActiveDocument(), first, error)) << error;
        // With the values a save leaves out because the plug-in's Init sets them anyway.
        ASSERT_TRUE(kxhost::WriteDocumentText(host().ActiveDocument(), whole, error, true)) << error;
        Picture before, after;
        const bool renders = Render(name + "_first", before);

        ASSERT_TRUE(Open(first, file, error)) << error;
        ASSERT_TRUE(kxhost::WriteDocumentText(host().ActiveDocument(), second, error)) << error;
        EXPECT_TRUE(first == second) << FirstDifference(first, second);

        Json::Value storedTree, savedTree;
        ASSERT_TRUE(ParseJson(stored, storedTree, error)) << error;
        ASSERT_TRUE(ParseJson(whole, savedTree, error)) << error;
        EXPECT_EQ(kxdtree::LostElementsAndFields(storedTree, savedTree), std::vector<std::string>{});

        ASSERT_EQ(Render(name + "_second", after), renders);
        if (!renders)
            continue;
        ++rendered;
        ASSERT_EQ(after.width, before.width);
        ASSERT_EQ(after.height, before.height);
        ASSERT_EQ(after.channels, before.channels);
        ASSERT_FALSE(before.pixels.empty());
        // The render is deterministic for its seed: the same document gives the same pixels.
        size_t differing = 0;
        for (size_t i = 0; i < before.pixels.size(); ++i)
            differing += std::memcmp(&before.pixels[i], &after.pixels[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0u) << "of " << before.pixels.size() << " values";
    }
    EXPECT_GT(rendered, 20);
}

} // namespace
