// The layer names the core reads from image files: named parts of a multi-part file, channel
// groups of a single part, none for plain images, and a failure for a file it cannot read.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwtest.h>
#include <lw/lwtexture.h>

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Writes small EXR files into a scratch directory and checks which layer names the core reports
// for them. The naming test builds image specs with Spec, saves them through Write and hands the
// path to Names, which returns the core's list along with its success flag; the failure test gives
// Names paths that lead to no file. SetUp and TearDown reset the core's test state and create and
// delete the directory around each test.
class TextureLayers : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        dir = std::filesystem::temp_directory_path() / ("lw-layers-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        LWTest_Reset();
    }

    // One 2 x 2 subimage per ImageSpec, each with the channels it names.
    std::string Write(const std::string& name, std::vector<OIIO::ImageSpec> specs)
    {
        const std::string path = (dir / name).string();
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out);
        if (!out)
            return path;
        // OpenImageIO needs the specs of all parts before the first one's pixels to write a
        // multi-part EXR; the later parts are then opened in turn with AppendSubimage.
        EXPECT_TRUE(out->open(path, int(specs.size()), specs.data()));
        for (size_t i = 0; i < specs.size(); ++i) {
            if (i > 0) {
                EXPECT_TRUE(out->open(path, specs[i], OIIO::ImageOutput::AppendSubimage));
            }
            std::vector<float> pixels(size_t(4 * specs[i].nchannels), 0.5f);
            EXPECT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        }
        out->close();
        return path;
    }
    static OIIO::ImageSpec Spec(std::vector<std::string> channels, const std::string& part = "")
    {
        OIIO::ImageSpec spec(2, 2, int(channels.size()), OIIO::TypeDesc::HALF);
        spec.channelnames = std::move(channels);
        // The ImageSpec constructor marks channel 3 as alpha when there are four or more channels;
        // once the names are replaced, that index can be a colour such as diffuse.R.
        spec.alpha_channel = -1;
        if (!part.empty())
            spec.attribute("oiio:subimagename", part);
        return spec;
    }
    static std::vector<std::string> Names(const std::string& path, bool& ok)
    {
        LWArray<LWString> names;
        // An entry placed beforehand shows that the call empties the list, on failure as well as
        // on success.
        names.push_back(LWString("stale"));
        ok = LW_Texture_GetLayerNames(path.c_str(), names);
        std::vector<std::string> out;
        for (const LWString& n : names)
            out.push_back(n.str());
        return out;
    }

    std::filesystem::path dir;
};

TEST_F(TextureLayers, NamesComeFromPartsAndChannelGroups)
{
    // A group is the name up to its last dot, so spec.ular.R gives spec.ular. The late diffuse.A
    // does not list diffuse twice, and the bare R, G and B give no name.
    const struct {
        const char* name;
        std::vector<OIIO::ImageSpec> specs;
        std::vector<std::string> expected;
    } rows[] = {
        {"plain.exr", {Spec({"R", "G", "B"})}, {}},
        {"grouped.exr",
         {Spec({"R", "G", "B", "diffuse.R", "diffuse.G", "diffuse.B", "spec.ular.R", "diffuse.A"})},
         {"diffuse", "spec.ular"}},
        {"parts.exr", {Spec({"R", "G", "B"}, "beauty"), Spec({"Z"}, "depth")}, {"beauty", "depth"}},
    };
    for (const auto& row : rows) {
        bool ok = false;
        EXPECT_EQ(Names(Write(row.name, row.specs), ok), row.expected) << row.name;
        EXPECT_TRUE(ok) << row.name;
    }
}

TEST_F(TextureLayers, UnreadableFileFailsWithNoNames)
{
    for (const std::string& path : {(dir / "missing.exr").string(), std::string()}) {
        bool ok = true;
        EXPECT_TRUE(Names(path, ok).empty()) << path;
        EXPECT_FALSE(ok) << path;
    }
}

} // namespace
