// The core's texture processor: the cache file it writes, its options and its failures.
#include <gtest/gtest.h>

#include "support/HeaderOnlyImages.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string Processor() { return std::string(LW_TEST_PLUGIN_DIR) + "/core/bin/lorvaneTextureProcessor"; }

struct ProcessorRun {
    int code = -1;
    std::string out, err;
};

std::string ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// asanOptions, when given, are added to the processor's ASAN_OPTIONS.
ProcessorRun RunProcessor(const std::vector<std::string>& args, const fs::path& dir, const std::string& asanOptions = "")
{
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=" + asanOptions;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0)
            asan = std::string(*e) + ":" + asanOptions;
        else
            env.push_back(*e);
    }
    if (!asanOptions.empty())
        env.push_back(asan);
    else if (const char* own = std::getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + own);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    std::string exe = Processor();
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ProcessorRun r;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

class TextureProcessor : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("lw_texproc_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A 37 x 23 RGBA gradient with a hard edge, odd sizes so tiling and MIP levels are exercised.
    fs::path WritePng(const std::string& name)
    {
        OIIO::ImageBuf img(OIIO::ImageSpec(37, 23, 4, OIIO::TypeDesc::UINT8));
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                const float px[4] = {x / 36.0f, y / 22.0f, x < 18 ? 1.0f : 0.2f, (x + y) % 3 ? 1.0f : 0.5f};
                img.setpixel(x, y, px, 4);
            }
        const fs::path p = dir / name;
        EXPECT_TRUE(img.write(p.string()));
        return p;
    }

    fs::path dir;
};

// The cache's top level read back through OpenImageIO: its size and its pixels within one level.
TEST_F(TextureProcessor, PngRoundTripIsTiledMipMappedAndEqual)
{
    const fs::path png = WritePng("a b.png");
    ProcessorRun r = RunProcessor({png.string(), "-wx"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path cache = dir / "a b.lwtexbin";
    ASSERT_TRUE(fs::is_regular_file(cache));
    EXPECT_NE(r.out.find(cache.string()), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);

    OIIO::ImageBuf src(png.string()), tex(cache.string());
    ASSERT_TRUE(tex.read()) << tex.geterror();
    EXPECT_EQ(tex.spec().width, 37);
    EXPECT_EQ(tex.spec().height, 23);
    EXPECT_GT(tex.spec().tile_width, 0);
    EXPECT_GT(tex.nmiplevels(), 1);
    EXPECT_EQ(tex.spec().get_string_attribute("wrapmodes"), "periodic,clamp");
    auto cmp = OIIO::ImageBufAlgo::compare(src, tex, 1.0f / 255 + 1e-4f, 0.0f);
    EXPECT_EQ(cmp.nfail, 0u) << "max error " << cmp.maxerror;
    // Nothing but the cache is left beside the source (no temporary file).
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a b.lwtexbin", "a b.png", "err.txt", "out.txt"}));
}

// "-cs" converts from the named space into the rendering space of the core's configuration.
TEST_F(TextureProcessor, ColorSpaceConvertsToRenderingSpace)
{
    OIIO::ImageBuf img(OIIO::ImageSpec(4, 4, 3, OIIO::TypeDesc::FLOAT));
    const float red[3] = {1.0f, 0.0f, 0.0f};
    OIIO::ImageBufAlgo::fill(img, red);
    const fs::path exr = dir / "red.exr";
    ASSERT_TRUE(img.write(exr.string()));
    ProcessorRun r = RunProcessor({exr.string(), "-cs", "lin_srgb"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    OIIO::ImageBuf tex((dir / "red.lwtexbin").string());
    float px[3] = {};
    ASSERT_TRUE(tex.read());
    tex.getpixel(1, 1, px, 3);
    // Linear Rec.709 red in ACEScg (the first column of the configuration's matrix).
    EXPECT_NEAR(px[0], 0.6131f, 1e-3f);
    EXPECT_NEAR(px[1], 0.0701f, 1e-3f);
    EXPECT_NEAR(px[2], 0.0206f, 1e-3f);

    ProcessorRun bad = RunProcessor({exr.string(), "-noskip", "-cs", "no such space"}, dir);
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("no such space"), std::string::npos) << bad.err;
}

// Without "-noskip" a cache newer than its source is kept when it was made from that file with
// the same options; with it, or made otherwise, the file is written again.
TEST_F(TextureProcessor, NewerCacheIsKeptOnlyWhenMadeFromTheSameFileAndOptions)
{
    const fs::path png = WritePng("k.png");
    const fs::path cache = dir / "k.lwtexbin";
    ASSERT_EQ(RunProcessor({png.string()}, dir).code, 0);
    fs::last_write_time(cache, fs::last_write_time(png) + std::chrono::hours(1));
    const std::string made = ReadAll(cache);
    ProcessorRun kept = RunProcessor({png.string()}, dir);
    EXPECT_EQ(kept.code, 0);
    EXPECT_NE(kept.out.find("Kept '" + cache.string() + "'"), std::string::npos) << kept.out;
    EXPECT_EQ(ReadAll(cache), made);

    // Other options: converted again.
    ProcessorRun wrapped = RunProcessor({png.string(), "-wx"}, dir);
    EXPECT_EQ(wrapped.code, 0) << wrapped.err;
    EXPECT_NE(wrapped.out.find("Converting '" + png.string() + "' again"), std::string::npos) << wrapped.out;
    EXPECT_EQ(OIIO::ImageBuf(cache.string()).spec().get_string_attribute("wrapmodes"), "periodic,clamp");

    // A file of the cache's name that no conversion stamped is replaced.
    { std::ofstream(cache) << "marker"; }
    fs::last_write_time(cache, fs::last_write_time(png) + std::chrono::hours(1));
    EXPECT_EQ(RunProcessor({png.string()}, dir).code, 0);
    OIIO::ImageBuf tex(cache.string());
    EXPECT_TRUE(tex.read()) << tex.geterror();

    // "-noskip" writes a kept cache again; an older cache is replaced without it.
    fs::last_write_time(cache, fs::last_write_time(png) + std::chrono::hours(1));
    ProcessorRun forced = RunProcessor({png.string(), "-noskip"}, dir);
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(forced.out.find("Kept '"), std::string::npos) << forced.out;
    { std::ofstream(cache) << "stale"; }
    fs::last_write_time(cache, fs::last_write_time(png) - std::chrono::hours(1));
    EXPECT_EQ(RunProcessor({png.string()}, dir).code, 0);
    EXPECT_NE(ReadAll(cache), "stale");
}

// "wall.png" and "wall.jpg" share the cache name: each conversion leaves the cache of the file it
// converted, never the other's picture under a stamp that looks current.
TEST_F(TextureProcessor, TwoSourcesOfOneBaseNameNeverKeepTheOthersCache)
{
    auto solid = [&](const std::string& name, float r, float g) {
        OIIO::ImageBuf img(OIIO::ImageSpec(8, 8, 3, OIIO::TypeDesc::UINT8));
        const float c[3] = {r, g, 0.0f};
        OIIO::ImageBufAlgo::fill(img, c);
        EXPECT_TRUE(img.write((dir / name).string()));
        return (dir / name).string();
    };
    const std::string png = solid("wall.png", 1.0f, 0.0f), jpg = solid("wall.jpg", 0.0f, 1.0f);
    // Read straight from the file: the shared image cache would hand back an earlier read.
    auto cachedRed = [&] {
        auto in = OIIO::ImageInput::open((dir / "wall.lwtexbin").string());
        EXPECT_TRUE(in) << OIIO::geterror();
        if (!in)
            return false;
        const OIIO::ImageSpec& spec = in->spec();
        std::vector<float> pixels(size_t(spec.width) * spec.height * spec.nchannels);
        EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data())) << in->geterror();
        const float* px = &pixels[(size_t(4) * spec.width + 4) * spec.nchannels];
        return px[0] > 0.9f && px[1] < 0.1f;
    };
    ASSERT_EQ(RunProcessor({png}, dir).code, 0);
    EXPECT_TRUE(cachedRed());
    ASSERT_EQ(RunProcessor({jpg}, dir).code, 0);
    EXPECT_FALSE(cachedRed()) << "the green source's cache";
    // The cache is newer than wall.png, but made from wall.jpg.
    ASSERT_EQ(RunProcessor({png}, dir).code, 0);
    EXPECT_TRUE(cachedRed());
}

// The longest source name whose cache name fits the file system's 255 bytes is converted: the
// temporary file needs no more room than the cache.
TEST_F(TextureProcessor, ALongNameWhoseCacheFitsIsConverted)
{
    const std::string base(240, 'n');
    const fs::path png = WritePng(base + ".png");
    ASSERT_TRUE(fs::exists(png));
    ProcessorRun r = RunProcessor({png.string()}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / (base + ".lwtexbin")));
}

// A truncated source fails with exit code 1 and a message, writes no cache, and the next file of
// the same run is still converted.
TEST_F(TextureProcessor, UnreadableFileFailsAndTheNextIsConverted)
{
    const fs::path good = WritePng("good.png");
    const fs::path bad = dir / "bad.png";
    const std::string bytes = ReadAll(good);
    { std::ofstream(bad, std::ios::binary) << bytes.substr(0, bytes.size() / 3); }
    ProcessorRun r = RunProcessor({bad.string(), good.string()}, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(fs::exists(dir / "bad.lwtexbin"));
    EXPECT_TRUE(fs::is_regular_file(dir / "good.lwtexbin"));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// An EXR whose header attribute declares 1.75 GB in a file of a few hundred bytes: refused with a
// message naming the file and the attribute, before OpenEXR allocates that size (a larger single
// allocation ends the run under the address checks); the next file is still converted.
TEST_F(TextureProcessor, AnExrHeaderLargerThanItsFileIsRefusedFirst)
{
    OIIO::ImageSpec spec(4, 4, 3, OIIO::TypeDesc::HALF);
    spec.attribute("lwpad", std::string(16, 'x'));
    OIIO::ImageBuf img(spec);
    const fs::path exr = dir / "hostile.exr";
    ASSERT_TRUE(img.write(exr.string()));
    std::string bytes = ReadAll(exr);
    const std::string key("lwpad\0string\0", 13);
    const size_t at = bytes.find(key);
    ASSERT_NE(at, std::string::npos);
    const uint32_t huge = 1750u * 1024u * 1024u;
    for (int i = 0; i < 4; ++i)
        bytes[at + key.size() + size_t(i)] = char((huge >> (8 * i)) & 0xFF);
    { std::ofstream(exr, std::ios::binary | std::ios::trunc) << bytes; }
    const fs::path good = WritePng("good.png");

    ProcessorRun r = RunProcessor({exr.string(), good.string()}, dir,
                                  "max_allocation_size_mb=256:allocator_may_return_null=0:exitcode=86");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(exr.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lwpad"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "hostile.lwtexbin"));
    EXPECT_TRUE(fs::is_regular_file(dir / "good.lwtexbin"));
}

// Headers that declare more than such a file may unpack to, or more than a texture may hold:
// refused from the header, before the 1 GB and 2 GB their pixels would take are asked for; the
// next file is still converted.
TEST_F(TextureProcessor, AnImageLargerThanItsFileOrATextureMayHoldIsRefusedFromItsHeader)
{
    struct Case {
        const char* name;
        int32_t width, height, displayWidth;
        size_t padding; // bytes after the data, so that the file may hold more
        const char* says;
    } const cases[] = {
        {"huge.exr", 32768, 32768, 0, 0, "part 0's 32768 x 32768 pixels unpack to 2048 MB, more than a file of 16673 bytes"},
        // OpenEXR would take sixteen rows of that width when it opens the file.
        {"wide.exr", 1 << 25, 8, 0, 0, "part 0's 33554432 x 8 pixels unpack to 1024 MB, more than a file of"},
        // Sixteen pixels of data in a display window the texture would be made at.
        {"overscan.exr", 16, 16, 1 << 22, 0, "part 0's 4194304 x 16 display window unpack to 128 MB"},
        // A file large enough for its pixels that still declares more than the core reads.
        {"padded.exr", 32768, 32768, 0, size_t(3) << 20,
         "32768 x 32768 pixels, 1 channel, is more than a texture may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path exr = dir / c.name;
        {
            std::ofstream(exr, std::ios::binary | std::ios::trunc)
                << coretest::HeaderOnlyExr(c.width, c.height, c.displayWidth) << std::string(c.padding, '\0');
        }
        ASSERT_LT(fs::file_size(exr), 20000u + c.padding);
        const fs::path good = WritePng("good.png");
        fs::remove(dir / "good.lwtexbin");

        ProcessorRun r = RunProcessor({exr.string(), good.string()}, dir,
                                      "max_allocation_size_mb=256:allocator_may_return_null=0:exitcode=86");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("Cannot read image '" + exr.string() + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(fs::path(exr).replace_extension("lwtexbin")));
        EXPECT_TRUE(fs::is_regular_file(dir / "good.lwtexbin"));
    }
}

// The channel, wrap and environment options shape the result.
TEST_F(TextureProcessor, ChannelAndProjectionOptions)
{
    const fs::path png = WritePng("env.png");
    struct Case {
        std::vector<std::string> options;
        int width, height, channels;
        const char* wrap;
    } cases[] = {
        {{"-oalpha"}, 37, 23, 1, "clamp,clamp"},
        {{"-ocolor", "-wy"}, 37, 23, 3, "clamp,periodic"},
        {{"-imirrorball", "-wx", "-wy"}, 46, 23, 4, "periodic,periodic"},
        {{"-iangularmap"}, 46, 23, 4, "clamp,clamp"},
        {{"-isphere"}, 46, 23, 4, "clamp,clamp"},
        {{"-ihemisphere"}, 46, 23, 4, "clamp,clamp"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A file of its own per case: OpenImageIO's cache would answer a rewritten file's old pixels.
        const fs::path source = dir / ("env" + std::to_string(n++) + ".png");
        fs::copy_file(png, source);
        std::vector<std::string> args{source.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProcessorRun r = RunProcessor(args, dir);
        ASSERT_EQ(r.code, 0) << c.options[0] << ": " << r.err;
        OIIO::ImageBuf tex(fs::path(source).replace_extension("lwtexbin").string());
        ASSERT_TRUE(tex.read());
        EXPECT_EQ(tex.spec().width, c.width) << c.options[0];
        EXPECT_EQ(tex.spec().height, c.height) << c.options[0];
        EXPECT_EQ(tex.nchannels(), c.channels) << c.options[0];
        EXPECT_EQ(tex.spec().get_string_attribute("wrapmodes"), std::string(c.wrap)) << c.options[0];
    }
    // The alpha-only cache holds the source's alpha.
    OIIO::ImageBuf alpha((dir / "env0.lwtexbin").string());
    float a = 0;
    alpha.getpixel(1, 0, &a, 1);
    EXPECT_NEAR(a, 1.0f, 1e-3f);
    alpha.getpixel(0, 0, &a, 1);
    EXPECT_NEAR(a, 0.5f, 3e-3f);
}

// "-p" stores an IES profile's candela grid: one row per horizontal angle, one column per vertical.
TEST_F(TextureProcessor, PhotometricProfileStoresCandelaGrid)
{
    const fs::path ies = dir / "lamp.IES";
    std::ofstream(ies) << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 2 1 1 0 0 0\n1 1 100\n"
                          "0 45 90\n0 180\n100 50 10\n80 40 5\n";
    ProcessorRun r = RunProcessor({ies.string(), "-p"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    OIIO::ImageBuf tex((dir / "lamp.lwtexbin").string());
    ASSERT_TRUE(tex.read());
    EXPECT_EQ(tex.spec().width, 3);
    EXPECT_EQ(tex.spec().height, 2);
    EXPECT_EQ(tex.spec().format, OIIO::TypeDesc::FLOAT);
    float v = 0;
    tex.getpixel(0, 0, &v, 1);
    EXPECT_FLOAT_EQ(v, 100.0f);
    tex.getpixel(2, 1, &v, 1);
    EXPECT_FLOAT_EQ(v, 5.0f);
}

} // namespace
