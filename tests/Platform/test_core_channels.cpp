// The core's render channels, block sinks, file and Cryptomatte sinks and denoisers.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Exercises the core through its C-style API, under a fixture that resets the library around each
// test because channels and their counts are reached through global calls. Pixels enter either
// through a channel, which hands them to its attached sinks, or directly through a file or
// Cryptomatte sink, which is saved, deleted and then read back with OpenImageIO. RecordingSink
// stands at the receiving end and keeps what arrived, under a lock because several threads may
// deliver at once. Recording sinks are locals of a test, so a test that attaches one to a channel
// detaches it before returning.
class RecordingSink final : public LWBlockSink {
public:
    const char* GetClassIdentifier() const override { return "Recording"; }
    bool IsValid() const override { return true; }
    void OutputBlock(uint32_t channel, uint32_t sub, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t,
                     const char* dataType, const char* bitDepth, bool, const float* pixels) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first float is kept, so tests can tell which buffer arrived but not whether its
        // later pixels did. A null buffer is recorded as -1. The two type strings are copied into
        // std::string and must not be null.
        blocks.push_back({channel, sub, x, y, w, h, dataType, bitDepth, pixels ? pixels[0] : -1.0f});
    }
    void NotifyWillRenderBlock(uint32_t x, uint32_t y, uint32_t, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A set folds repeated announcements of one origin together: count() tells whether a block
        // was announced, not how often.
        announced.insert({x, y});
    }
    struct Block {
        uint32_t channel, sub, x, y, w, h;
        std::string dataType, bitDepth;
        float first;
    };
    // Guards both containers while blocks arrive. Tests read them without the lock, which holds
    // only because they do so after the delivering calls have returned or the worker threads have
    // been joined.
    std::mutex mutex;
    std::vector<Block> blocks;
    std::set<std::pair<uint32_t, uint32_t>> announced;
};

class CoreChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        // The process id keeps test processes running side by side out of each other's files.
        // Tests within one process share this path, so TearDown has to empty it for the next one.
        m_dir = std::filesystem::temp_directory_path() / ("lw-channels-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        LWTest_Reset();
        std::filesystem::remove_all(m_dir);
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
};

template <class T>
LWArray<T> Array(std::initializer_list<T> items)
{
    LWArray<T> a;
    for (const T& i : items)
        a.push_back(i);
    return a;
}

// Order matters to the callers: the position of an entry is the layer or the channel that it
// describes.
LWArray<LWString> Names(std::initializer_list<const char*> items)
{
    LWArray<LWString> a;
    for (const char* i : items)
        a.push_back(LWString(i));
    return a;
}

} // namespace

TEST_F(CoreChannels, ChannelsByKindAndCount)
{
    ASSERT_NE(LW_RenderChannel_GetMain(), nullptr);
    EXPECT_STREQ(LW_RenderChannel_GetMain()->GetDataType(), "RGBA");
    EXPECT_EQ(LW_RenderChannel_GetNumWorlds(), 1u);
    EXPECT_EQ(LW_RenderChannel_GetNumDepths(), 2u);
    // Valid indices run from 0 to the count minus one; the first index past the end gives null
    // rather than the last channel.
    EXPECT_NE(LW_RenderChannel_GetDepth(1), nullptr);
    EXPECT_EQ(LW_RenderChannel_GetDepth(2), nullptr);
    EXPECT_EQ(LW_RenderChannel_GetWorld(1), nullptr);
    EXPECT_STREQ(LW_RenderChannel_GetWorld(0)->GetDataType(), "POINT");
    EXPECT_STREQ(LW_RenderChannel_GetObjectID()->GetDataType(), "SCALAR");
    EXPECT_EQ(LW_RenderChannel_GetMaterialAOV(0), nullptr) << "none until the count is set";
    EXPECT_EQ(LW_RenderChannel_GetPuzzleMatte(0), nullptr);

    LW_RenderChannel_SetNumMaterialAOVs(3);
    LW_RenderChannel_SetNumPuzzleMattes(1);
    // Kept so that the pointer can be compared after the count has gone to 0 and back to 3.
    LWRenderChannelMaterialAOV* m2 = LW_RenderChannel_GetMaterialAOV(2);
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(m2->GetIndex(), 2u);
    EXPECT_EQ(LW_RenderChannel_GetMaterialAOV(3), nullptr);
    // Lowering the count hides the channels from the getter without destroying them. Raising it
    // again must bring back the same object, not a new one at the same index.
    LW_RenderChannel_SetNumMaterialAOVs(0);
    EXPECT_EQ(LW_RenderChannel_GetMaterialAOV(0), nullptr);
    LW_RenderChannel_SetNumMaterialAOVs(3);
    EXPECT_EQ(LW_RenderChannel_GetMaterialAOV(2), m2) << "a channel a sink may still hold is kept";
    // A count beyond the limit is clamped, not refused: 1000 becomes 64.
    LW_RenderChannel_SetNumMaterialAOVs(1000);
    EXPECT_EQ(LW_RenderChannel_GetNumMaterialAOVs(), 64u);
}

TEST_F(CoreChannels, ConfigurationRefusesNamesTheCoreDoesNotKnow)
{
    LWRenderChannelDepth* depth = LW_RenderChannel_GetDepth(0);
    EXPECT_TRUE(depth->Configure("MINDEPTH", "ZNORMALIZED", false, 1.0f, 50.0f, false));
    EXPECT_EQ(depth->mode, LWString("ZNORMALIZED"));
    EXPECT_EQ(depth->rangeMax, 50.0f);
    // This call has an unknown first name and the next an unknown second one, so a check of just
    // one of the two would be noticed.
    EXPECT_FALSE(depth->Configure("BLUR", "Z", true, 0, 1, true));
    EXPECT_FALSE(depth->Configure("FULL", "W", true, 0, 1, true));
    EXPECT_FALSE(LW_RenderChannel_GetWorld(0)->Configure(nullptr, 1, 1, 1, true));
    EXPECT_TRUE(LW_RenderChannel_GetWorld(0)->Configure("CENTERSAMPLE", 0.5f, 0.5f, 0.5f, true));

    LW_RenderChannel_SetNumPuzzleMattes(1);
    EXPECT_TRUE(LW_RenderChannel_GetPuzzleMatte(0)->Configure("OBJECTID", 1, 2, 3, true));
    EXPECT_FALSE(LW_RenderChannel_GetPuzzleMatte(0)->Configure("LIGHTID", 1, 2, 3, true));

    LW_RenderChannel_SetNumMaterialAOVs(3);
    struct Case {
        const char* name;
        bool accepted;
        const char* dataType;
    };
    // The refused name comes last and expects RGBA: a failed Configure must leave the data type a
    // fresh channel has.
    const Case cases[] = {{"DIRECTLIGHTING_DIFFUSE", true, "RGBA"}, {"AO_RAW", true, "SCALAR"},
                          {"BUMPNORMALS", true, "POINT"}, {"SHININESS", false, "RGBA"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Channels survive a change of count, so without this reset the type set by one case would
        // carry into the next: SHININESS would find the POINT left by BUMPNORMALS. The reset is
        // also why the count is set again in each round.
        LWTest_Reset();
        LW_RenderChannel_SetNumMaterialAOVs(1);
        LWRenderChannelMaterialAOV* m = LW_RenderChannel_GetMaterialAOV(0);
        EXPECT_EQ(m->Configure(c.name, "Pass", true, 0, 0, "ALL", true, "Key"), c.accepted);
        EXPECT_STREQ(m->GetDataType(), c.dataType);
    }
}

TEST_F(CoreChannels, AttachedSinksReceiveEnabledChannelsBlocksAtTheirIndex)
{
    LWRenderChannelDepth* depth = LW_RenderChannel_GetDepth(1);
    RecordingSink a, b;
    // The number given here is what the sink later sees as the channel of its blocks: a gets
    // LW_BLOCKSINK_OWN and b gets 3 from the very same OutputBlock call.
    EXPECT_TRUE(depth->AttachBlockSink(&a, LW_BLOCKSINK_OWN));
    EXPECT_FALSE(depth->AttachBlockSink(&a, 3)) << "a sink is attached once";
    EXPECT_TRUE(depth->AttachBlockSink(&b, 3));
    EXPECT_EQ(a.GetParentRenderChannel(), depth);
    EXPECT_EQ(depth->GetNumBlockSinks(), 2u);

    const float px[4] = {7, 7, 7, 7};
    // The arguments are x, y, width, height and stride in pixels. Four floats suffice for 2 x 2
    // pixels because a depth channel carries one value per pixel.
    depth->OutputBlock(0, 0, 2, 2, 2, px);
    EXPECT_TRUE(a.blocks.empty()) << "a channel that is off delivers nothing";
    depth->SetEnabled(true);
    depth->SetDenoised(true);
    EXPECT_TRUE(depth->IsDenoised());
    depth->NotifyWillRenderBlock(4, 8, 2, 2);
    depth->OutputBlock(4, 8, 2, 2, 2, px);
    // Exactly one block also proves that the call made while the channel was off was dropped, not
    // held back until it was enabled.
    ASSERT_EQ(a.blocks.size(), 1u);
    EXPECT_EQ(a.blocks[0].channel, LW_BLOCKSINK_OWN);
    EXPECT_EQ(a.blocks[0].dataType, "SCALAR");
    EXPECT_EQ(a.blocks[0].bitDepth, "FLOAT32");
    EXPECT_EQ(a.blocks[0].x, 4u);
    ASSERT_EQ(b.blocks.size(), 1u);
    EXPECT_EQ(b.blocks[0].channel, 3u);
    EXPECT_EQ(a.announced.count({4, 8}), 1u);

    // Detaching clears the sink's parent, and a second detach reports that there was nothing to
    // remove.
    EXPECT_TRUE(depth->DetachBlockSink(&a));
    EXPECT_FALSE(depth->DetachBlockSink(&a));
    EXPECT_EQ(a.GetParentRenderChannel(), nullptr);
    // Must run before a and b go out of scope, as the channel outlives this function and would
    // keep a pointer to a dead sink.
    depth->DetachAllBlockSinks();
    EXPECT_EQ(depth->GetNumBlockSinks(), 0u);
    EXPECT_EQ(b.GetParentRenderChannel(), nullptr);
}

TEST_F(CoreChannels, EightWorkerThreadsLoseNoBlock)
{
    LWRenderChannelMain* main = LW_RenderChannel_GetMain();
    RecordingSink sink;
    main->AttachBlockSink(&sink, LW_BLOCKSINK_OWN);
    main->SetEnabled(true);
    // 256 / 16 gives 16 blocks a side, so 256 blocks in all and 32 for each of the eight threads.
    constexpr uint32_t kSize = 256, kBlock = 16;
    std::vector<float> pixels(kBlock * kBlock * 4, 1.0f);
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < 8; ++t)
        workers.emplace_back([&, t] {
            // Thread t takes blocks t, t + 8, t + 16 and so on, so no two threads share one. Block
            // 37, for example, is column 37 % 16 = 5 and row 37 / 16 = 2, with its origin at (80,
            // 32).
            for (uint32_t b = t; b < (kSize / kBlock) * (kSize / kBlock); b += 8)
                main->OutputBlock((b % (kSize / kBlock)) * kBlock, (b / (kSize / kBlock)) * kBlock, kBlock, kBlock,
                                  kBlock, pixels.data());
        });
    // Joining comes before the sink's blocks are read, since the loop below takes no lock.
    for (auto& w : workers)
        w.join();
    std::set<std::pair<uint32_t, uint32_t>> origins;
    for (const auto& b : sink.blocks)
        origins.insert({b.x, b.y});
    // The total catches lost blocks and the distinct origins catch a block delivered twice in
    // place of another; either check alone could miss that swap.
    EXPECT_EQ(sink.blocks.size(), 256u);
    EXPECT_EQ(origins.size(), 256u);
    main->DetachAllBlockSinks();
}

TEST_F(CoreChannels, FileSinkRefusesWhatItCannotWrite)
{
    LWBlockSinkFileFormatInfo info;
    // Builds a sink with one entry per type and a single set of channel names. Each type serves as
    // both the source and the file type, so the calls below vary one property at a time.
    auto make = [&](const char* path, uint32_t w, std::initializer_list<const char*> types, const char* depth,
                    std::initializer_list<const char*> channels, bool deep = false) {
        LWArray<LWArray<LWString>> names;
        names.push_back(Names(channels));
        LWArray<LWString> src, file;
        for (const char* t : types) {
            src.push_back(LWString(t));
            file.push_back(LWString(t));
        }
        return LW_BlockSinkFile_New(LWString(path), w, 4, info, false, deep, Array<bool>({false}), src, file,
                                    Names({depth}), names, false, 0);
    };
    EXPECT_EQ(make("/tmp/a.bmp", 4, {"RGB"}, "FLOAT32", {"R", "G", "B"}), nullptr) << "unknown file type";
    EXPECT_EQ(make("/tmp/a.exr", 0, {"RGB"}, "FLOAT32", {"R", "G", "B"}), nullptr) << "empty image";
    EXPECT_EQ(make("/tmp/a.exr", 4, {"CMYK"}, "FLOAT32", {"R", "G", "B"}), nullptr);
    EXPECT_EQ(make("/tmp/a.exr", 4, {"RGB"}, "FLOAT64", {"R", "G", "B"}), nullptr);
    EXPECT_EQ(make("/tmp/a.exr", 4, {"RGB"}, "FLOAT32", {"R", "G"}), nullptr) << "names do not match the type";
    EXPECT_EQ(make("/tmp/a.exr", 4, {"RGB"}, "FLOAT32", {"R", "G", "B"}, true), nullptr) << "deep";
    // The refused calls above each differ from this one in a single argument. Its success shows
    // that they failed for that argument and not for something they share.
    LWBlockSinkFile* ok = make("/tmp/a.exr", 4, {"RGB"}, "FLOAT32", {"R", "G", "B"});
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->IsFileBlockSink());
    EXPECT_EQ(ok->GetLayerCount(), 1u);
    LW_BlockSinkFile_Delete(ok);
}

TEST_F(CoreChannels, MultiPartExrFromTheFileSinkReadsBackByLayer)
{
    // Three layers as a Multi-Part Direct output declares them: Main RGBA, a Diffuse RGB layer
    // with gamma 2.2 and a Depth scalar layer stored as half floats.
    LWBlockSinkFileFormatInfo info;
    info.exrCompression = "zips";
    LWArray<LWArray<LWString>> channels;
    channels.push_back(Names({"Main.R", "Main.G", "Main.B", "Main.A"}));
    channels.push_back(Names({"Diffuse.R", "Diffuse.G", "Diffuse.B"}));
    channels.push_back(Names({"Depth"}));
    // Rendered pixels in ACEScg: every part says so.
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    LW_Renderer_SetOCIORenderingColorSpace("ACEScg");
    const std::string path = Path("multi.exr");
    // The arrays run in parallel, one entry per layer. Layer 1 takes RGBA blocks but is stored as
    // RGB, so its alpha is dropped, and its true flag is what turns on the gamma.
    LWBlockSinkFile* sink = LW_BlockSinkFile_New(
        LWString(path), 8, 4, info, false, false, Array<bool>({false, true, false}), Names({"RGBA", "RGBA", "SCALAR"}),
        Names({"RGBA", "RGB", "SCALAR"}), Names({"FLOAT32", "FLOAT32", "FLOAT16"}), channels, false, 0);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->GetLayerCount(), 3u);

    // Blocks of 4 x 2 from the channels, with a stride wider than the block.
    for (uint32_t by = 0; by < 4; by += 2)
        for (uint32_t bx = 0; bx < 8; bx += 4) {
            // Each row has room for 6 pixels of which 4 are filled; the other two stay zero. A
            // sink that took the block width for the stride would read these zeros and shift the
            // second row.
            std::vector<float> rgba(6 * 2 * 4), depth(6 * 2);
            for (uint32_t r = 0; r < 2; ++r)
                for (uint32_t c = 0; c < 4; ++c) {
                    // Red encodes the image column, green the row, and depth the running pixel
                    // index, so a misplaced pixel shows in its value. Image pixel (5, 2) lies in
                    // the block at (4, 2) with c = 1 and r = 0: red 5/8, green 2/4, depth 2 * 8 +
                    // 5 = 21.
                    float* p = &rgba[(r * 6 + c) * 4];
                    p[0] = float(bx + c) / 8.0f;
                    p[1] = float(by + r) / 4.0f;
                    p[2] = 0.25f;
                    p[3] = 1.0f;
                    depth[r * 6 + c] = float((by + r) * 8 + bx + c);
                }
            // The first argument picks the layer. Layers 0 and 1 get the same buffer, so what
            // differs between them in the file comes from the layer settings alone.
            sink->OutputBlock(0, 0, bx, by, 4, 2, 6, "RGBA", "FLOAT32", false, rgba.data());
            sink->OutputBlock(1, 0, bx, by, 4, 2, 6, "RGBA", "FLOAT32", false, rgba.data());
            sink->OutputBlock(2, 0, bx, by, 4, 2, 6, "SCALAR", "FLOAT32", false, depth.data());
        }
    sink->OutputBlock(7, 0, 0, 0, 4, 2, 4, "RGBA", "FLOAT32", false, nullptr); // no such layer: ignored
    ASSERT_TRUE(sink->Save(nullptr));
    LW_BlockSinkFile_Delete(sink);

    auto in = OIIO::ImageInput::open(path);
    ASSERT_TRUE(in);
    std::vector<std::string> parts;
    // The loop runs until a seek fails instead of counting to three, so a surplus part would also
    // show up in the comparison of names below.
    for (int s = 0; in->seek_subimage(s, 0); ++s) {
        parts.push_back(in->spec().get_string_attribute("oiio:subimagename"));
        EXPECT_EQ(in->spec().get_string_attribute("colorspace"), "ACEScg") << s;
        // The attribute holds x, y pairs for red, green, blue and white, which makes element 0 the
        // red x.
        const OIIO::ParamValue* xy =
            in->spec().find_attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8));
        ASSERT_NE(xy, nullptr) << s;
        EXPECT_NEAR(static_cast<const float*>(xy->data())[0], 0.7131f, 2e-3f) << "AP1 red x";
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"Main", "Diffuse", "Depth"}));

    ASSERT_TRUE(in->seek_subimage(0, 0));
    EXPECT_EQ(in->spec().nchannels, 4);
    EXPECT_EQ(in->spec().get_string_attribute("compression"), "zips");
    std::vector<float> main(8 * 4 * 4);
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, main.data()));
    // Pixel (5, 2) is not in the first block, nor at a block's origin, so it tests the block
    // offset too. Eighths and quarters are exact in binary, which allows an exact comparison.
    EXPECT_EQ(main[(2 * 8 + 5) * 4 + 0], 5.0f / 8.0f);
    EXPECT_EQ(main[(2 * 8 + 5) * 4 + 1], 2.0f / 4.0f);
    EXPECT_EQ(main[(2 * 8 + 5) * 4 + 3], 1.0f);

    ASSERT_TRUE(in->seek_subimage(1, 0));
    EXPECT_EQ(in->spec().nchannels, 3);
    EXPECT_EQ(in->spec().channelnames[0], "Diffuse.R");
    std::vector<float> diffuse(8 * 4 * 3);
    ASSERT_TRUE(in->read_image(1, 0, 0, 3, OIIO::TypeDesc::FLOAT, diffuse.data()));
    // The third channel was written as 0.25 everywhere, and 0.25 ^ (1 / 2.2) is about 0.5325. The
    // first layer had the same input and no gamma.
    EXPECT_NEAR(diffuse[(2 * 8 + 5) * 3 + 2], std::pow(0.25f, 1.0f / 2.2f), 1e-6) << "stored with gamma 2.2";

    ASSERT_TRUE(in->seek_subimage(2, 0));
    EXPECT_EQ(in->spec().nchannels, 1);
    // The format is that of the file, while read_image converts to float. Whole numbers from 0 to
    // 31 are exact in half floats, so the loop below can compare without a tolerance.
    EXPECT_EQ(in->spec().format, OIIO::TypeDesc::HALF);
    std::vector<float> z(8 * 4);
    ASSERT_TRUE(in->read_image(2, 0, 0, 1, OIIO::TypeDesc::FLOAT, z.data()));
    for (size_t i = 0; i < z.size(); ++i)
        ASSERT_EQ(z[i], float(i));
}

TEST_F(CoreChannels, SingleLayerFilesTakeTheirFormatSettings)
{
    struct Case {
        const char* file;
        const char* depth;
        bool tiled;
        const char* compression;
    };
    // A null compression skips that check. The settings object never has its compression set here,
    // so lzw and zips are what the sink chooses by default for these two files.
    const Case cases[] = {{"lzw.tif", "INTEGER16", false, "lzw"},
                          {"tiled.exr", "FLOAT16", true, "zips"},
                          {"a.png", "INTEGER8", false, nullptr},
                          {"a.tga", "INTEGER8", false, nullptr},
                          {"a.jpg", "INTEGER8", false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LWBlockSinkFileFormatInfo info;
        info.exrTiled = c.tiled;
        LWArray<LWArray<LWString>> channels;
        channels.push_back(Names({"R", "G", "B"}));
        const std::string path = Path(c.file);
        LWBlockSinkFile* sink = LW_BlockSinkFile_New(LWString(path), 4, 4, info, false, false, Array<bool>({false}),
                                                     Names({"RGBA"}), Names({"RGB"}), Names({c.depth}), channels,
                                                     false, 0);
        ASSERT_NE(sink, nullptr);
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                sink->OutputBlock(0, 0, x, y, 1, 1, 1, "RGBA", "FLOAT32", false, grey);
        ASSERT_TRUE(sink->Save(nullptr));
        LW_BlockSinkFile_Delete(sink);
        auto in = OIIO::ImageInput::open(path);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->spec().nchannels, 3);
        if (c.tiled) {
            EXPECT_GT(in->spec().tile_width, 0);
        }
        if (c.compression) {
            EXPECT_EQ(in->spec().get_string_attribute("compression"), c.compression);
        }
        std::vector<float> px(4 * 4 * 3);
        ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, px.data()));
        // Checks green of pixel (1, 1), as 5 = 1 * 4 + 1. Integer formats are read back scaled to
        // 0 to 1; the tolerance covers 8-bit rounding, about 0.002, and the loss in JPEG.
        EXPECT_NEAR(px[5 * 3 + 1], 0.5f, 0.02f);
    }
}

TEST_F(CoreChannels, TiledSaveWritesOneFilePerListedTile)
{
    LWBlockSinkFileFormatInfo info;
    LWArray<LWArray<LWString>> channels;
    channels.push_back(Names({"Y"}));
    const std::string path = Path("bake.exr");
    LWBlockSinkFile* sink = LW_BlockSinkFile_New(LWString(path), 4, 2, info, false, false, Array<bool>({false}),
                                                 Names({"SCALAR"}), Names({"SCALAR"}), Names({"FLOAT32"}), channels,
                                                 false, 0);
    ASSERT_NE(sink, nullptr);
    // Two tiles side by side: u 0 on the left holds 1, u 1 on the right 2.
    const float left[4] = {1, 1, 1, 1}, right[4] = {2, 2, 2, 2};
    sink->OutputBlock(0, 0, 0, 0, 2, 2, 2, "SCALAR", "FLOAT32", false, left);
    sink->OutputBlock(0, 0, 2, 0, 2, 2, 2, "SCALAR", "FLOAT32", false, right);
    LWArray<LWTileIndex> tiles;
    // Only the right-hand tile is listed, although both halves of the image hold pixels.
    tiles.push_back({1, 0});
    // 4 pixels do not divide by 3. The refusal must leave the sink usable, because the next call
    // saves the same image as two tiles of 2 x 2.
    EXPECT_FALSE(sink->SaveTiled(nullptr, 1, 3, 1, tiles)) << "the image does not split into three tiles";
    ASSERT_TRUE(sink->SaveTiled(nullptr, 1, 2, 1, tiles));
    LW_BlockSinkFile_Delete(sink);
    // Tile numbers go before the extension and count 1001 + u + 10 * v, so {1, 0} becomes 1002.
    // The left tile would be 1001 and must not be written.
    EXPECT_FALSE(std::filesystem::exists(Path("bake.1001.exr")));
    auto in = OIIO::ImageInput::open(Path("bake.1002.exr"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().width, 2);
    float px[4];
    ASSERT_TRUE(in->read_image(0, 0, 0, 1, OIIO::TypeDesc::FLOAT, px));
    // The value 2 shows that the right half was cut out; the left half would give 1.
    EXPECT_EQ(px[0], 2.0f);
}

TEST_F(CoreChannels, CryptomatteSinkWritesRanksManifestAndPassesPreviewsOn)
{
    LWBlockSinkFileFormatInfo info;
    EXPECT_EQ(LW_BlockSinkCryptomatte_New(LWString(Path("c.png")), 4, 4, 6, {}, {}, 0, info, false), nullptr);
    EXPECT_EQ(LW_BlockSinkCryptomatte_New(LWString(Path("c.exr")), 4, 4, 6, {}, {}, 9, info, false), nullptr);
    const std::string path = Path("crypto.exr");
    // Names and hashes are parallel lists. Four levels need two RGBA ranks, since each rank holds
    // two pairs of id and coverage, hence the 8 channels expected in the file.
    LWBlockSinkCryptomatte* sink = LW_BlockSinkCryptomatte_New(LWString(path), 4, 4, 4, Names({"Cube"}),
                                                               Names({"3f800000"}), 0, info, false);
    ASSERT_NE(sink, nullptr);
    RecordingSink preview;
    sink->SetPreviewPassthroughBlockSink(&preview, LW_BLOCKSINK_OWN);
    std::vector<float> rank(4 * 4 * 4, 0.0f);
    for (size_t i = 0; i < 16; ++i) {
        rank[i * 4 + 0] = 1.0f; // the id of "Cube" as float bits
        rank[i * 4 + 1] = 0.75f;
    }
    sink->OutputBlock(0, 0, 0, 0, 4, 4, 4, "RGBA", "FLOAT32", false, rank.data());
    sink->OutputBlock(1, 0, 0, 0, 4, 4, 4, "RGBA", "FLOAT32", false, rank.data());
    ASSERT_EQ(preview.blocks.size(), 1u) << "the first rank is the preview";
    // The preview sees the number it was registered with, not the rank's own index.
    EXPECT_EQ(preview.blocks[0].channel, LW_BLOCKSINK_OWN);
    // Added after creation but before Save, so the manifest has to be put together when saving.
    // The quotes in the name make it test the JSON escaping as well.
    sink->names.push_back(LWString("Sphere \"B\""));
    sink->hashes.push_back(LWString("40000000"));
    ASSERT_TRUE(sink->Save(nullptr));
    LW_BlockSinkCryptomatte_Delete(sink);

    auto in = OIIO::ImageInput::open(path);
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& spec = in->spec();
    ASSERT_EQ(spec.nchannels, 8);
    std::vector<std::string> names(spec.channelnames.begin(), spec.channelnames.end());
    // Searched by name, so the test does not depend on the order in which the file lists its
    // channels.
    EXPECT_NE(std::find(names.begin(), names.end(), "CryptoObject00.R"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "CryptoObject01.A"), names.end());
    std::string key;
    // The key is not known in advance, so it is cut out of the attribute's name: 12 characters of
    // prefix, 7 of key and 5 of "/name". The size is tested before substr(19), which would throw
    // on a shorter name.
    for (const auto& p : spec.extra_attribs)
        if (p.name().string().rfind("cryptomatte/", 0) == 0 && p.name().string().size() == 12 + 7 + 5 &&
            p.name().string().substr(19) == "/name")
            key = p.name().string().substr(12, 7);
    ASSERT_EQ(key.size(), 7u);
    EXPECT_EQ(spec.get_string_attribute("cryptomatte/" + key + "/name"), "CryptoObject");
    EXPECT_EQ(spec.get_string_attribute("cryptomatte/" + key + "/hash"), "MurmurHash3_32");
    // Entries appear in the order of the lists, with the quotes in the second name escaped.
    EXPECT_EQ(spec.get_string_attribute("cryptomatte/" + key + "/manifest"),
              "{\"Cube\":\"3f800000\",\"Sphere \\\"B\\\"\":\"40000000\"}");
}

TEST_F(CoreChannels, DenoisersCopyTheNoisyImage)
{
    std::vector<LWVector4> noisy(6, LWVector4{0.1f, 0.2f, 0.3f, 1.0f}), out(6);
    // The image is 3 x 2, matching the six pixels, and the optional-looking inputs are passed as
    // null. Checking the last pixel shows that the copy reaches the end of the image.
    LW_Denoise_OptiX(3, 2, out.data(), noisy.data(), nullptr, nullptr);
    EXPECT_EQ(out[5].y, 0.2f);
    std::vector<LWVector4> out2(6);
    // Both noisy inputs are the same buffer, so the result does not tell which of them was copied.
    // A separate output vector for each denoiser keeps an earlier result from passing for a later
    // one.
    LW_Denoise_Altus_DualPass(3, 2, out2.data(), noisy.data(), noisy.data(), nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 0, 0, 0, 0, false);
    EXPECT_EQ(out2[0].z, 0.3f);
    std::vector<LWVector4> out3(6);
    LW_Denoise_Altus_SinglePass(3, 2, out3.data(), noisy.data(), noisy.data(), noisy.data(), nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, false);
    EXPECT_EQ(out3[3].w, 1.0f);
}
