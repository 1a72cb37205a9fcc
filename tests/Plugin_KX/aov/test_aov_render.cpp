// A frame the way the core delivers it: eight worker threads push 8 x 8 blocks of three AOVs
// through the render channels into the plug-in's sinks, the host's multi-layer image and the
// Direct files; then the Cryptomatte manifest of a Direct Cryptomatte file.
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "AOVChannels.h"
#include "AOVOutputPath.h"
#include "DirectAOVOutput.h"
#include "RenderOutput.h"
#include "base/Utils.h"
#include "Scene.h"
#include "SceneCommon.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <kx/bitmap.h>
#include <kx/host.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The image is 8 x 8 blocks of 8 x 8 pixels. kSize has to stay a multiple of kBlock: the block
// count and the block positions come from integer division, so a remainder would leave pixels at
// the right and bottom unrendered.
constexpr uint32_t kSize = 64;
constexpr uint32_t kBlock = 8;

// The test patterns hold fractions over 64, 128 and 8 and whole numbers up to 4095. A 32-bit float
// stores these exactly, so the first test can compare pixels with != and needs no tolerance.
float MainR(uint32_t x, uint32_t) { return float(x) / 64.0f; }
float MainG(uint32_t, uint32_t y) { return float(y) / 64.0f; }
float MainA(uint32_t x, uint32_t) { return 1.0f - float(x) / 128.0f; }
// No two pixels share a depth, for example (3, 2) gives 2 * 64 + 3 = 131, so a block written to
// the wrong place or with the wrong row length shows up.
float DepthAt(uint32_t x, uint32_t y) { return float(y * kSize + x); }
// The pattern repeats after 7 pixels and the blocks are 8 wide, so neighbouring blocks differ: x =
// 0 gives 0 and x = 8 gives 1/8 in row 0. Swapped blocks would not match by chance.
float DiffuseB(uint32_t x, uint32_t y) { return float((x + y) % 7) / 8.0f; }

// The record always asks for a layer in the host image; the direct argument decides whether a
// Direct file is wanted as well. Tests change single fields on the returned copy.
AOVRecord Aov(Int32 type, bool direct)
{
    AOVRecord r;
    r.SetType(type);
    r.enabled = true;
    r.multiPassOutput = true;
    r.directOutput = direct;
    r.bitDepth = AOV_BITS_FLOAT32;
    return r;
}

// Holds what one frame needs and frees it. The sinks and outputs lists own their objects, so a
// test that creates one by hand only has to push it into the list.
class AOVRenderTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        // The process id and the test name are part of the folder name, so tests running in
        // parallel do not write into each other's folder. Process ids are reused, hence the
        // remove_all before the folder is created.
        m_dir = std::filesystem::temp_directory_path() /
                ("lwkx-aov-render-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        kxhost::Document& d = host().ActiveDocument();
        m_rs = d.AddRenderSettings("Lorvane");
        d.SetActiveRenderSettings(m_rs);
        m_frame.pathContext = RenderPathContext(&d, m_rs, m_rs->GetDataInstance(), 1);
        log.Attach();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown after a fatal assertion too, so sinks and outputs are freed
        // here even if the test body stopped before EndFrame. The base fixture goes last because
        // it was set up first.
        DeleteAOVBlockSinks(sinks);
        for (DirectAOVOutput* o : outputs)
            DestroyDirectAOVOutput(o);
        outputs.clear();
        std::filesystem::remove_all(m_dir);
        PluginFixture::TearDown();
    }

    // Sinks, their channels and the Direct outputs of one frame, as the render session sets them up.
    void SetUpFrame(const BaseContainer& settings, RenderOutput& output, bool multiPart)
    {
        // The steps of this function depend on their order: channels and layers are allocated,
        // then the host image, then the sinks, and only then the core is told the counts, the
        // channels configured and the files attached.
        AllocateAOVChannels(state, settings, output, nullptr, AOVALLOC_MULTILAYER, nullptr);
        // Only a MultiLayerOutput has an image to allocate; with another kind of output this step
        // is skipped. An ASSERT in this helper returns from the helper alone, and the calling test
        // goes on with its own checks of the list sizes.
        if (auto* ml = dynamic_cast<MultiLayerOutput*>(&output)) {
            ASSERT_TRUE(ml->Allocate(kSize, kSize, nullptr, true, false));
        }
        CreateAOVBlockSinks(state, settings, output, nullptr, sinks, kSize, kSize, 1, AOVALLOC_MULTILAYER, nullptr);
        // The counts are read from state after the sinks have been created, and the core gets them
        // before ConfigureChannel is called on a sink.
        LW_RenderChannel_SetNumMaterialAOVs(uint32_t(state.sinkCounts[AOVCOUNT_MATERIALAOV]));
        LW_RenderChannel_SetNumPuzzleMattes(uint32_t(state.sinkCounts[AOVCOUNT_PUZZLEMATTE]));
        for (AOVBlockSink* s : sinks)
            ASSERT_TRUE(s->ConfigureChannel(&output, true)) << HostToStdString(s->GetName());
        SetupDirectAOVOutputs(outputs, sinks, HostString((m_dir.string() + "/").c_str()), HostString("scene"),
                              HostString(), false, HostString("."), 4, kSize, kSize, 1.0, multiPart, false, false,
                              LWBlockSinkFileFormatInfo(), AOV_BITS_FLOAT32, false, 0, false);
        // The core file sinks must exist before AttachToChannel below, which receives the outputs
        // list to connect them to the channels.
        for (DirectAOVOutput* o : outputs)
            ASSERT_TRUE(o->CreateSink(m_frame));
        for (AOVBlockSink* s : sinks)
            s->ResetOutput();
        for (AOVBlockSink* s : sinks)
            s->AttachToChannel(&outputs);
    }

    void EndFrame()
    {
        // Post-processing covers the full image and comes before Save, so that whatever it hands
        // to a file sink is there when the file is written.
        for (AOVBlockSink* s : sinks)
            s->PostProcess(kSize, kSize);
        // EXPECT and not ASSERT: after a failed save the loops below still have to detach the
        // channels and delete the core sinks.
        for (DirectAOVOutput* o : outputs)
            EXPECT_TRUE(o->Save(nullptr));
        // The channels still hold the core file sinks: detach them before the files go.
        for (AOVBlockSink* s : sinks)
            s->ReleaseChannel(true);
        // Deleting the core sink leaves the settings and the resolved path in the output. The
        // tests rely on that when they open the file by GetResolvedPath after EndFrame.
        for (DirectAOVOutput* o : outputs)
            o->DeleteSink();
    }

    std::filesystem::path m_dir;
    kxhost::RenderSettings* m_rs = nullptr;
    FrameInfo m_frame;
    LogCapture log;
    AOVChannelState state;
    AOVBlockSinkList sinks;
    std::vector<DirectAOVOutput*> outputs;
};

} // namespace

// Pushes the same frame to two destinations and compares both with the pattern functions: first
// the host image row by row, then the Multi-Part EXR read back with OpenImageIO.
TEST_F(AOVRenderTest, EightCoreThreadsFillBeautyDepthLayerAndDirectFile)
{
    BaseContainer settings;
    settings.SetInt32(RS_AOV_MODE, 1);
    settings.SetBool(RS_AOV_HOST_BUFFERS, true);
    AOVList list{Aov(AOV_TYPE_MAIN, true), Aov(AOV_TYPE_DEPTH, true), Aov(AOV_TYPE_DIFFUSELIGHTING, true)};
    list[0].dataType = AOV_DATA_RGBA; // the file keeps the alpha too
    ASSERT_TRUE(WriteAOVList(settings, list));
    MultiLayerOutput output(true);
    SetUpFrame(settings, output, true);
    ASSERT_EQ(sinks.size(), 3u);
    // All three AOVs are Direct and Multi-Part is on, so they share one output with a layer each
    // instead of getting three files.
    ASSERT_EQ(outputs.size(), 1u) << "one Multi-Part file";
    EXPECT_EQ(outputs[0]->GetLayerCount(), 3u);

    LWRenderChannelMain* main = LW_RenderChannel_GetMain();
    LWRenderChannelDepth* depth = LW_RenderChannel_GetDepth(0);
    // DiffuseLighting has no getter of its own here. It arrives on the first material AOV channel,
    // and SetUpFrame has told the core how many of those there are.
    LWRenderChannelMaterialAOV* diffuse = LW_RenderChannel_GetMaterialAOV(0);
    ASSERT_TRUE(main->IsEnabled() && depth->IsEnabled() && diffuse->IsEnabled());

    constexpr uint32_t kBlocks = (kSize / kBlock) * (kSize / kBlock);
    // Workers draw block numbers from this counter. fetch_add gives each number out once, so no
    // block is rendered twice and the bucket list can be checked for exactly 64 entries.
    std::atomic<uint32_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            // Each thread has its own buffers and reuses them from block to block; only the
            // channels and the counter are shared. Beauty and diffuse take four floats a pixel,
            // depth takes one.
            std::vector<float> rgba(kBlock * kBlock * 4), z(kBlock * kBlock), dl(kBlock * kBlock * 4);
            // A worker stops at the first number past the last block. With eight workers the
            // counter therefore ends at 64 + 8 = 72.
            for (uint32_t b; (b = next.fetch_add(1)) < kBlocks;) {
                // Column and row of the block, scaled to pixels: block 10 has column 10 % 8 = 2
                // and row 10 / 8 = 1, so it starts at (16, 8).
                const uint32_t bx = (b % (kSize / kBlock)) * kBlock, by = (b / (kSize / kBlock)) * kBlock;
                // The announcement has to come before the block's pixels. It lists the bucket and
                // draws its outline into the Beauty, and the OutputBlock call below then paints
                // over that outline.
                main->NotifyWillRenderBlock(bx, by, kBlock, kBlock);
                for (uint32_t r = 0; r < kBlock; ++r)
                    for (uint32_t c = 0; c < kBlock; ++c) {
                        const uint32_t x = bx + c, y = by + r, i = r * kBlock + c;
                        rgba[i * 4 + 0] = MainR(x, y);
                        rgba[i * 4 + 1] = MainG(x, y);
                        rgba[i * 4 + 2] = 0.5f;
                        rgba[i * 4 + 3] = MainA(x, y);
                        z[i] = DepthAt(x, y);
                        dl[i * 4 + 0] = 0.25f;
                        dl[i * 4 + 1] = 0.75f;
                        dl[i * 4 + 2] = DiffuseB(x, y);
                        dl[i * 4 + 3] = 1.0f;
                    }
                main->OutputBlock(bx, by, kBlock, kBlock, kBlock, rgba.data());
                depth->OutputBlock(bx, by, kBlock, kBlock, kBlock, z.data());
                diffuse->OutputBlock(bx, by, kBlock, kBlock, kBlock, dl.data());
            }
        });
    // Joining before EndFrame makes sure all 64 blocks have arrived before post-processing and
    // saving. It also keeps the locals that the lambda captured by reference alive for as long as
    // a thread uses them.
    for (std::thread& w : workers)
        w.join();
    EndFrame();

    // Every bucket was outlined, listed and marked done by its Beauty block.
    ASSERT_EQ(output.Buckets().Blocks().size(), size_t(kBlocks));
    for (const Block& b : output.Buckets().Blocks())
        EXPECT_TRUE(b.done) << b.x << "," << b.y;

    HostBitmap* beauty = output.GetBeautyBitmap();
    HostBitmap* alpha = output.GetBeautyAlpha();
    ASSERT_TRUE(beauty && alpha);
    // The layer map is keyed with an index, "Depth 0", while the layer itself is named "Depth".
    // at() throws on a missing key, which GoogleTest reports as a failure of this test.
    const AOVOutput::LayerEntry& depthLayer = output.Layers().at(HostString("Depth 0"));
    const AOVOutput::LayerEntry& diffuseLayer = output.Layers().at(HostString("DiffuseLighting"));
    ASSERT_TRUE(depthLayer.layer && diffuseLayer.layer);
    EXPECT_EQ(HostToStdString(depthLayer.layer->GetName()), "Depth");
    EXPECT_EQ(depthLayer.layer->GetChannelType(), HOSTCHANNEL_DEPTH);
    // Mismatches are counted and checked once at the end, so a broken image gives one failure and
    // not thousands. One pixel can add up to four: colour, alpha, depth and diffuse.
    size_t wrong = 0;
    std::vector<float> rgb(kSize * 3), a(kSize), zr(kSize), dl(kSize * 3);
    for (uint32_t y = 0; y < kSize; ++y) {
        ASSERT_TRUE(beauty->GetPixelRow(0, Int32(y), kSize, rgb.data(), PIXELFORMAT_RGB_FLOAT));
        ASSERT_TRUE(alpha->GetPixelRow(0, Int32(y), kSize, a.data(), PIXELFORMAT_FLOAT1));
        ASSERT_TRUE(depthLayer.layer->GetPixelRow(0, Int32(y), kSize, zr.data(), PIXELFORMAT_FLOAT1));
        ASSERT_TRUE(diffuseLayer.layer->GetPixelRow(0, Int32(y), kSize, dl.data(), PIXELFORMAT_RGB_FLOAT));
        for (uint32_t x = 0; x < kSize; ++x) {
            // Block outlines are drawn into the Beauty before each block overwrites them.
            wrong += rgb[x * 3] != MainR(x, y) || rgb[x * 3 + 1] != MainG(x, y) || rgb[x * 3 + 2] != 0.5f;
            wrong += a[x] != MainA(x, y);
            wrong += zr[x] != DepthAt(x, y);
            wrong += dl[x * 3] != 0.25f || dl[x * 3 + 1] != 0.75f || dl[x * 3 + 2] != DiffuseB(x, y);
        }
    }
    EXPECT_EQ(wrong, 0u);

    // The Multi-Part file: one part a layer, named by the AOV, pixels as they were rendered.
    const std::string path = HostToStdString(outputs[0]->GetResolvedPath());
    // The Multi-Part name carries neither a pass name nor a frame number, since one file holds all
    // the passes.
    EXPECT_EQ(std::filesystem::path(path).filename(), "scene.exr");
    auto in = OIIO::ImageInput::open(path);
    ASSERT_TRUE(in) << path;
    std::vector<std::string> parts;
    // seek_subimage returns false past the last part, which ends the loop without knowing the
    // number of parts beforehand.
    for (int s = 0; in->seek_subimage(s, 0); ++s)
        parts.push_back(in->spec().get_string_attribute("oiio:subimagename"));
    // The parts are in the order of the AOV list. Depth is called "Z" in the file, unlike the
    // "Depth" layer of the host image.
    EXPECT_EQ(parts, (std::vector<std::string>{"Main", "Z", "DiffuseLighting"}));
    std::vector<float> mainPx(kSize * kSize * 4), zPx(kSize * kSize), dlPx(kSize * kSize * 4);
    // spec() describes the subimage sought last, so each part is sought again before its channel
    // count is checked. read_image takes an exclusive channel end: 0, 4 reads channels 0 to 3.
    ASSERT_TRUE(in->seek_subimage(0, 0));
    ASSERT_EQ(in->spec().nchannels, 4);
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, mainPx.data()));
    ASSERT_TRUE(in->seek_subimage(1, 0));
    ASSERT_EQ(in->spec().nchannels, 1);
    ASSERT_TRUE(in->read_image(1, 0, 0, 1, OIIO::TypeDesc::FLOAT, zPx.data()));
    ASSERT_TRUE(in->seek_subimage(2, 0));
    ASSERT_GE(in->spec().nchannels, 3);
    // The diffuse part may have three channels or more. Buffer size and pixel stride follow the
    // count found in the file, so blue is at index 2 of each pixel either way.
    const int dlChannels = in->spec().nchannels;
    dlPx.resize(size_t(kSize) * kSize * dlChannels);
    ASSERT_TRUE(in->read_image(2, 0, 0, dlChannels, OIIO::TypeDesc::FLOAT, dlPx.data()));
    wrong = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            const size_t i = size_t(y) * kSize + x;
            wrong += mainPx[i * 4] != MainR(x, y) || mainPx[i * 4 + 1] != MainG(x, y) || mainPx[i * 4 + 3] != MainA(x, y);
            wrong += zPx[i] != DepthAt(x, y);
            wrong += dlPx[i * dlChannels + 2] != DiffuseB(x, y);
        }
    EXPECT_EQ(wrong, 0u);
}

// Checks how Cryptomatte outputs are split into files, how the manifest names are filled from an
// attribute table and how the preview gets into the host image. Two AOVs differ only in name and
// attribute, one of them with an attribute the table lacks.
TEST_F(AOVRenderTest, CryptomatteByAttributeTakesItsNamesFromTheScene)
{
    BaseContainer settings;
    settings.SetInt32(RS_AOV_MODE, 1);
    AOVRecord crypto = Aov(AOV_TYPE_CRYPTOMATTE, true);
    crypto.multiPassOutput = true;
    crypto.cryptomatteType = 3;
    crypto.cryptomatteAttribute = HostString("asset");
    AOVRecord other = crypto;
    other.name = HostString("Other");
    other.cryptomatteAttribute = HostString("missing");
    // Main is not Direct here. That leaves nothing for a shared Multi-Part file, because the
    // Cryptomatte AOVs go to files of their own; the log line checked below reports this.
    AOVList list{Aov(AOV_TYPE_MAIN, false), crypto, other};
    ASSERT_TRUE(WriteAOVList(settings, list));
    MultiLayerOutput output(true);
    SetUpFrame(settings, output, true);
    ASSERT_EQ(sinks.size(), 3u);
    EXPECT_TRUE(log.Has(
        "AOV: Multi-Part Direct output enabled, but no Direct AOVs detected. Disabling Multi-Part output."));
    ASSERT_EQ(outputs.size(), 2u) << "two Cryptomatte files of their own";
    // A link stores an index into outputs and not a pointer. sinks[0] is Main, so the sinks at 1
    // and 2 point to outputs 0 and 1.
    EXPECT_EQ(sinks[1]->DirectLinks()[0].output, 0u);
    EXPECT_EQ(sinks[2]->DirectLinks()[0].output, 1u);
    LWBlockSinkCryptomatte* cryptoSink = outputs[0]->GetCryptomatteSink();
    LWBlockSinkCryptomatte* otherSink = outputs[1]->GetCryptomatteSink();
    ASSERT_TRUE(cryptoSink && otherSink);
    EXPECT_EQ(sinks[1]->GetDirectFileSink(), cryptoSink);
    // An entry put in by hand makes the difference visible between a list left alone and one that
    // was cleared or rebuilt.
    otherSink->names.push_back(LWString("kept"));

    // Instances publish their attribute values; the manifest names each value once.
    AttributeTextTable names;
    // Three instances with two distinct values: "rock" occurs twice but gives one manifest entry,
    // and it comes before "tree" although tree01 was set first.
    names["asset"].Set("tree01", "tree");
    names["asset"].Set("rock01", "rock");
    names["asset"].Set("rock02", "rock");
    for (AOVBlockSink* s : sinks)
        s->SyncCryptomatteNameLists(&names, nullptr, nullptr, nullptr);
    ASSERT_EQ(cryptoSink->names.size(), 2u);
    EXPECT_EQ(cryptoSink->names[0].str(), "rock");
    EXPECT_EQ(cryptoSink->names[1].str(), "tree");
    // Hashes run parallel to the names, one for each. Eight characters are a 32-bit hash written
    // in hex, the form Cryptomatte manifests use.
    ASSERT_EQ(cryptoSink->hashes.size(), 2u);
    EXPECT_EQ(cryptoSink->hashes[0].str().size(), 8u);
    EXPECT_NE(cryptoSink->hashes[0].str(), cryptoSink->hashes[1].str());
    ASSERT_EQ(otherSink->names.size(), 1u) << "an attribute not in the map keeps its names";

    // The Cryptomatte sink is not on the Main channel itself: its file sink passes rank 0 on.
    bool onMain = false;
    const std::vector<float> px(kBlock * kBlock * 4, 0.5f);
    // The block goes straight into the file sink, not through a render channel. All its values are
    // 0.5, so finding 0.5 in the first row of the host layer shows that the sink passed it on.
    cryptoSink->OutputBlock(0, 0, 0, 0, kBlock, kBlock, kBlock, "RGBA", "FLOAT32", false, px.data());
    std::vector<float> row(kBlock * 3);
    const AOVOutput::LayerEntry& layer = output.Layers().at(HostString("Cryptomatte"));
    ASSERT_TRUE(layer.layer);
    ASSERT_TRUE(layer.layer->GetPixelRow(0, 0, Int32(kBlock), row.data(), PIXELFORMAT_RGB_FLOAT));
    EXPECT_EQ(row[0], 0.5f) << "the preview reached the Cryptomatte layer";
    for (AOVBlockSink* s : sinks)
        onMain |= s->GetKind() == CHANNEL_CRYPTOMATTE && s->GetParentRenderChannel() != nullptr;
    EXPECT_FALSE(onMain);
    // Both files must save here, although one got a single block and the other got no pixels at
    // all.
    EndFrame();
}

TEST_F(AOVRenderTest, DenoisedScalarAOVGoesToItsFileAsOneFloatAPixel)
{
    // The denoiser hands four floats a pixel back; the Depth file keeps the first of each. A flat
    // depth comes back flat from the filter, so the file holds it wherever the layout is right.
    AOVRecord z = Aov(AOV_TYPE_DEPTH, true);
    // Without a multi-pass layer, and with a NullRenderOutput in place of the host image, the
    // Direct file is the only place where the denoised depth can be checked.
    z.multiPassOutput = false;
    z.denoise = true;
    DenoiseParams altus;
    altus.engine = DENOISE_ALTUS_SINGLE;
    NullRenderOutput output;
    AOVBlockSink* sink = kx::New<AOVBlockSink>();
    // The sink and, further down, the file are put into the fixture's lists right after creation,
    // so TearDown frees them if a later assertion ends the test.
    sinks.push_back(sink);
    ASSERT_TRUE(sink->Setup(z, &output, BaseContainer(), state, kSize, kSize, 1.0f, altus, &sinks, true, false, 0));
    ASSERT_TRUE(sink->ConfigureChannel(&output, true));

    DirectAOVOutput* file = kx::New<DirectAOVOutput>();
    outputs.push_back(file);
    file->SetFile(HostString((m_dir.string() + "/").c_str()), HostString("scene"), HostString("exr"),
                  HostString(kMultiPartPathTemplate), HostString("Z"), HostString(), kSize, kSize, false, false, false,
                  false, LWBlockSinkFileFormatInfo(), HostString("."), 4);
    LWArray<LWString> names;
    names.push_back(LWString("Z"));
    // One scalar in, one scalar out, one channel name: the file has room for one float a pixel, so
    // the denoiser's four must be reduced on the way.
    file->AddLayer(false, LWString("SCALAR"), LWString("SCALAR"), LWString("FLOAT32"), names, false);
    ASSERT_TRUE(file->CreateSink(m_frame));
    // Connects the sink to the first entry of outputs. This has to be in place before
    // AttachToChannel, as does the core sink made by CreateSink.
    sink->DirectLinks().push_back({0, 0, false});
    sink->AttachToChannel(&outputs);

    LWRenderChannelDepth* depth = LW_RenderChannel_GetDepth(0);
    ASSERT_TRUE(depth->IsEnabled());
    std::vector<float> z8(kBlock * kBlock);
    for (uint32_t by = 0; by < kSize; by += kBlock)
        for (uint32_t bx = 0; bx < kSize; bx += kBlock) {
            for (uint32_t r = 0; r < kBlock; ++r)
                for (uint32_t c = 0; c < kBlock; ++c)
                    z8[r * kBlock + c] = 7.25f;
            depth->OutputBlock(bx, by, kBlock, kBlock, kBlock, z8.data());
        }
    EndFrame();

    auto in = OIIO::ImageInput::open(HostToStdString(file->GetResolvedPath()));
    ASSERT_TRUE(in);
    ASSERT_EQ(in->spec().nchannels, 1);
    std::vector<float> px(kSize * kSize);
    ASSERT_TRUE(in->read_image(0, 0, 0, 1, OIIO::TypeDesc::FLOAT, px.data()));
    // The values have passed through a filter, so they are compared with a tolerance of 0.0001 and
    // not exactly as in the first test.
    size_t wrong = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
            wrong += std::fabs(px[size_t(y) * kSize + x] - 7.25f) > 1e-4f;
    EXPECT_EQ(wrong, 0u);
}
