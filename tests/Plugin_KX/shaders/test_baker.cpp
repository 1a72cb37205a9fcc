// The baker: when a target is sampled again, the digest-named files, the bitmap and movie paths,
// the Substance path, and the samplers' positions, pixel encodings and serial/parallel agreement.
#include "FileSizeLimit.h"
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "Baker.h"
#include "RenderVideoPost.h"
#include "WorkerPool.h"
#include "base/Digests.h"
#include "base/Files.h"
#include "base/TexturePathResolver.h"

#include <kx/bitmap.h>
#include <kx/gradient.h>
#include <kx/material.h>
#include <kx/sampling.h>
#include <kx/substance.h>
#include <kxhost/document.h>
#include <kxhost/jobs.h>
#include <kxhost/render.h>
#include <kxhost/sampling.h>
#include <kxhost/substancetest.h>
#include <lw/lwcore.h>

#include <OpenImageIO/imageio.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

// SetUp registers the probe under this id and ProbeShader() creates shaders by it, so both must
// use the same constant.
constexpr Int32 kProbeShader = 1099301;

// A plug-in shader that answers a fixed colour, or (u, v, 0.25) without one, and records where
// it was sampled.
struct ProbeState {
    // Output holds this for each sample, so a bake that samples from several threads can append to
    // positions without a race. The tests read positions without it, once the bake has returned.
    std::mutex mutex;
    // Samples are kept in call order, so after a serial bake of w columns, index y * w + x is
    // pixel (x, y). Bakes append, and a test that bakes twice must clear the list in between to
    // index it this way.
    std::vector<Vector> positions;
    // While this is set, Output answers color for any position, which lets a test feed chosen
    // channel values through the pixel encoders. color is not read otherwise.
    bool fixed = false;
    Vector color;
};
// The host creates the plug-in data itself through AllocProbe, so a test has no pointer to the
// instance that is sampled. One static state shared by all instances gets round that; it also
// outlives a test, which is why SetUp resets it.
ProbeState& Probe()
{
    static ProbeState p;
    return p;
}

class ProbeShaderData : public HostShaderData {
public:
    // Recording and answering happen under one lock. Without a fixed colour the answer repeats the
    // position, so neighbouring pixels differ and a bake yields a picture that is not one flat
    // colour.
    Vector Output(HostShader*, const ChannelData& cd) override
    {
        ProbeState& p = Probe();
        std::lock_guard<std::mutex> lock(p.mutex);
        p.positions.push_back(cd.p);
        return p.fixed ? p.color : Vector(cd.p.x, cd.p.y, 0.25);
    }
};
// The registration in SetUp takes the address of this function, so its signature has to match the
// allocator member.
PluginData* AllocProbe()
{
    return new ProbeShaderData();
}

// Bitmaps come from kx::AllocBitmap and have to go back through kx::FreeBitmap, not delete. As a
// deleter it also covers the early return of a failed ASSERT.
struct BitmapFree {
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};
using BitmapPtr = std::unique_ptr<HostBitmap, BitmapFree>;

// bpp counts the bits of a whole pixel, unlike settings.bitsPerChannel: 24, 48 and 96 are three
// channels of 8, 16 and 32 bits, while 32, 64 and 128 have room for a fourth. A failed Init is
// reported, but the bitmap is still returned.
BitmapPtr NewBitmap(Int32 w, Int32 h, Int32 bpp)
{
    BitmapPtr b(kx::AllocBitmap());
    EXPECT_EQ(b->Init(w, h, bpp), IMAGERESULT_OK);
    return b;
}

// The row is asked for as 8-bit RGB whatever the bitmap's own layout, three bytes a pixel. That
// makes rows of 24-bit and 32-bit bitmaps directly comparable, with the fourth byte left out.
std::vector<uint8_t> Row8(const HostBitmap& b, Int32 y)
{
    std::vector<uint8_t> row(size_t(b.GetWidth()) * 3);
    EXPECT_TRUE(b.GetPixelRow(0, y, b.GetWidth(), row.data(), PIXELFORMAT_RGB_U8));
    return row;
}

// Gives each test a fresh document, a material to hold its shaders, small bake settings and a
// temporary folder of its own. What the baker did is observed from outside: through log lines, the
// host's list of bitmap saves and the files in the cache folder.
class BakerTest : public HostDocumentFixture {
protected:
    // The base fixture has to come first, since doc() and host() are used below.
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        log.Attach();
        kxhost::ClearBitmapSaves();
        // The process id keeps two runs of the test program apart. The folder is removed before
        // use because files left by a run that stopped early would be found by their digest and
        // change the counts.
        folder = std::filesystem::temp_directory_path() / ("lwkx-baker-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        // 4 x 2 pixels at 8 bits are 24 bytes of RGB, few enough to write out the expected bytes
        // by hand.
        settings.width = 4;
        settings.height = 2;
        settings.bitsPerChannel = 8;
        // Baked files go one level below folder, so source images that tests put in folder itself
        // are not counted by FilesIn. The directory is not created here.
        settings.outputFolder = (folder / "cache").string();
        // Bakes through Baker stay off the worker pool in these tests; the parallel functions are
        // called directly, with a pool of the test's own.
        settings.useWorkerPool = false;
        material = doc().AddMaterial(Mmaterial, "Holder");
        PluginRegistration reg;
        reg.kind = PluginKind::Shader;
        reg.id = kProbeShader;
        reg.name = HostString("Probe");
        reg.allocator = &AllocProbe;
        ASSERT_TRUE(host().RegisterPlugin(reg));
        // A test that set a fixed colour would otherwise pass it on to the next one. color can
        // stay as it is, because it is only read while fixed is set.
        std::lock_guard<std::mutex> lock(Probe().mutex);
        Probe().positions.clear();
        Probe().fixed = false;
    }
    void TearDown() override
    {
        // Counted before the base fixture takes the document down, so a render left over by a bake
        // shows up here in the test that caused it.
        EXPECT_EQ(kxhost::LiveShaderRenders(), 0) << "every initialised render was freed";
        std::filesystem::remove_all(folder);
        kxhost::SetParallelForEnabled(true);
        HostDocumentFixture::TearDown();
    }
    // Each call adds a new shader to the material, so two calls with one colour give two distinct
    // shaders with equal pixels. The tests use the returned pointer without freeing it.
    HostShader* ColorShader(const Vector& c)
    {
        kxhost::Element* s = material->AddShader(Xcolor, "Colour");
        s->GetDataInstance()->Set(1000, HostVariant(c));
        return s->ToShader();
    }
    HostShader* ProbeShader() { return material->AddShader(kProbeShader, "Probe")->ToShader(); }
    // Two different colours are set so that the picture varies. With a flat colour, rows hashed in
    // the wrong order would still give the right digest.
    HostShader* NoiseShader()
    {
        kxhost::Element* s = material->AddShader(Xnoise, "Noise");
        s->GetDataInstance()->Set(1009, HostVariant(Vector(0.1, 0.2, 0.9)));
        s->GetDataInstance()->Set(1010, HostVariant(Vector(1.0, 0.6, 0.0)));
        return s->ToShader();
    }
    // The baker logs this line when it starts on a target, also when the attempt then fails, so
    // the count tells sampling apart from an answer given from the baker's record. log.Clear()
    // starts it again from zero.
    size_t BakeLines() const { return log.Starting("Baker: Baking target").size(); }
    // A folder that does not exist yet counts as no files; the check is needed because
    // directory_iterator throws on a missing path.
    size_t FilesIn(const std::string& prefix) const
    {
        size_t n = 0;
        if (!std::filesystem::exists(folder / "cache"))
            return 0;
        // rfind with position 0 can only match at the start of the name, so this is a starts-with
        // test, and the bool adds 0 or 1.
        for (const auto& e : std::filesystem::directory_iterator(folder / "cache"))
            n += e.path().filename().string().rfind(prefix, 0) == 0;
        return n;
    }
    // A TIFF of one solid image per colour (a movie's frames, as subimages).
    std::string WriteFrames(const std::string& name, const std::vector<std::array<float, 3>>& frames)
    {
        std::filesystem::create_directories(folder);
        const std::string path = (folder / name).string();
        auto out = OIIO::ImageOutput::create("tif");
        // The TIFF writer has to be told of all subimages when the file is opened, hence one spec
        // per frame. The format is chosen by "tif" and not by the file name, so the same helper
        // can write a TIFF called clip.mov.
        std::vector<OIIO::ImageSpec> specs(frames.size(), OIIO::ImageSpec(2, 2, 3, OIIO::TypeDesc::UINT8));
        EXPECT_TRUE(out->open(path, int(specs.size()), specs.data()));
        for (size_t f = 0; f < frames.size(); ++f) {
            // The first open already started subimage 0; only later frames are appended.
            if (f) {
                EXPECT_TRUE(out->open(path, specs[f], OIIO::ImageOutput::AppendSubimage));
            }
            // Four copies of the colour fill the 2 x 2 image. OpenImageIO converts the floats to
            // the 8-bit format of the spec while writing.
            std::vector<float> px;
            for (int i = 0; i < 4; ++i)
                px.insert(px.end(), frames[f].begin(), frames[f].end());
            EXPECT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
        }
        // Closing flushes the file, so it is complete before a shader is pointed at the path.
        out->close();
        return path;
    }
    HostShader* BitmapShader(const std::string& path)
    {
        kxhost::Element* s = material->AddShader(Xbitmap, "Bitmap");
        s->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(HostString(path.c_str()))));
        return s->ToShader();
    }

    LogCapture log;
    std::filesystem::path folder;
    ShaderBakeSettings settings;
    kxhost::Material* material = nullptr;
};

TEST_F(BakerTest, EqualPixelsShareOneFileAndTheDigestIsOfThePixelBytes)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 0, nullptr);
    // Without the linear workflow the colour is stored as it is, which makes the expected bytes
    // plain arithmetic: 0.5 * 255 = 127.5 becomes 127 and 0.25 * 255 = 63.75 becomes 63.
    doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, false);
    // Two bakers share no record of earlier bakes, so the second can only arrive at the same file
    // through the digest of its pixels.
    Baker a, b;
    HostPath first, second;
    ASSERT_TRUE(a.Bake(first, ColorShader(Vector(1.0, 0.5, 0.25)), settings, &resolver, nullptr));
    ASSERT_TRUE(b.Bake(second, ColorShader(Vector(1.0, 0.5, 0.25)), settings, &resolver, nullptr));
    EXPECT_EQ(first.GetString(), second.GetString());
    EXPECT_EQ(kxhost::BitmapSaves().size(), 1u) << "the second bake found the file";
    ASSERT_EQ(kxhost::BitmapSaves()[0].format, IMAGEFORMAT_TIFF);
    EXPECT_EQ(kxhost::BitmapSaves()[0].flags, 0);

    // 4 x 2 pixels of (255, 127, 63), hashed row by row.
    std::vector<uint8_t> bytes;
    // The hash covers bare RGB bytes, 8 pixels * 3 = 24, with no header, size or padding. Anything
    // added to the hashed data would change the names of existing cache files.
    for (int i = 0; i < 8; ++i)
        bytes.insert(bytes.end(), {255, 127, 63});
    Sha1 sha;
    Sha1::Init(sha);
    Sha1::Update(sha, bytes.data(), uint32_t(bytes.size()));
    uint8_t digest[20];
    Sha1::Final(sha, digest);
    const std::string expected = settings.outputFolder + "/LWKX-BakedShader-" + Sha1Hex(digest) + ".tif";
    EXPECT_EQ(HostToStdString(first.GetString()), expected);
    EXPECT_TRUE(std::regex_match(Sha1Hex(digest), std::regex("[0-9a-f]{40}")));

    auto in = OIIO::ImageInput::open(expected);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().format, OIIO::TypeDesc::UINT8);
    std::vector<uint8_t> read(24);
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, read.data()));
    // Reading the file back ties its contents to the digest in its name.
    EXPECT_EQ(read, bytes);
}

TEST_F(BakerTest, WhenATargetIsSampledAgain)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 0, nullptr);
    // One shader and one baker serve the whole test, since the decision to sample again rests on
    // what the baker recorded from its previous call. Each step changes one condition and then
    // checks the running count of bake lines.
    HostShader* shader = ColorShader(Vector(0.2, 0.4, 0.6));
    Baker baker;
    HostPath out;
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    const HostPath baked = out;
    EXPECT_EQ(BakeLines(), 1u);
    EXPECT_TRUE(log.Has("Baker: Baking target 'Color' Width:4 Height:2 BPP:8 ", LW_LOG_DEBUG))
        << ::testing::PrintToString(log.Texts());

    // Unchanged, at another time (the shader is not animated): the last file, no sampling.
    doc().SetTime(HostTime{5, 30});
    // Emptied first, so the comparison below shows that Bake fills in the path even when it
    // samples nothing.
    out = HostPath();
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    EXPECT_EQ(out.GetString(), baked.GetString());
    EXPECT_EQ(BakeLines(), 1u);

    // The document's linear-workflow setting alone bakes again.
    doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, false);
    // Neither the shader nor the settings changed here, so the document's setting has to be part
    // of what the baker compares.
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    EXPECT_EQ(BakeLines(), 2u);
    EXPECT_NE(out.GetString(), baked.GetString()) << "no sRGB conversion: other bytes";

    // Reuse on keeps the existing file; switching it off invalidates the record.
    settings.reuseExisting = true;
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    EXPECT_EQ(BakeLines(), 2u);
    // The new colour is marked with SetDirty, yet reuse wins over it. It is picked up by the first
    // bake after reuse is switched off, which raises the count to 3.
    shader->GetDataInstance()->Set(1000, HostVariant(Vector(0.9, 0.9, 0.9)));
    shader->SetDirty(1);
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    EXPECT_EQ(BakeLines(), 2u) << "reuse: the existing last file, though the shader changed";
    settings.reuseExisting = false;
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    EXPECT_EQ(BakeLines(), 3u);

    // A new size bakes again.
    settings.width = 8;
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    EXPECT_EQ(BakeLines(), 4u);
    // The baker's own record follows the size of the last bake.
    EXPECT_EQ(baker.width, 8);
}

TEST_F(BakerTest, FailuresLeaveTheOutputAndAreNotRetriedUnchanged)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 0, nullptr);
    HostShader* shader = ColorShader(Vector(1.0, 1.0, 1.0));
    const HostPath untouched("untouched");

    struct Case {
        const char* name;
        Int32 width, height, bits;
    };
    // 65536 x 65536 is 2^32 pixels, a count that wraps to 0 in 32 bits, so the size check has to
    // work in wider integers. At 9500 x 9500 the 8-bit RGB data is only about 258 MB; the limit
    // applies to what is held while baking.
    for (const Case& c : {Case{"depth 24", 4, 4, 24}, Case{"no width", 0, 4, 8}, Case{"too wide", 65537, 1, 8},
                          Case{"over 2 GiB", 65536, 65536, 32},
                          Case{"8-bit, but over 2 GiB as held", 9500, 9500, 8}}) {
        SCOPED_TRACE(c.name);
        // Clearing the log makes the counts below belong to this case alone.
        log.Clear();
        settings.width = c.width;
        settings.height = c.height;
        settings.bitsPerChannel = c.bits;
        // A new baker for each case, because a recorded failure would otherwise influence the next
        // one. The shader is shared and stays unchanged.
        Baker baker;
        HostPath out = untouched;
        EXPECT_FALSE(baker.Bake(out, shader, settings, &resolver, nullptr));
        EXPECT_EQ(out.GetString(), untouched.GetString());
        EXPECT_EQ(log.Starting("Baker: Could not bake target 'Color' 'Colour'").size(), 1u);
        if (c.width == 9500) {
            // 2065 MB corresponds to 24 bytes a pixel: 90,250,000 * 24 = 2,166,000,000 bytes, or
            // 2065.7 MB cut to a whole number.
            EXPECT_TRUE(log.Has("Cannot bake 'Colour' at 9500 x 9500: it needs 2065 MB, more than the 2048 MB a "
                                "bake may hold",
                                LW_LOG_ERROR))
                << ::testing::PrintToString(log.Texts());
        }
        // Unchanged: false again, without a second try.
        EXPECT_FALSE(baker.Bake(out, shader, settings, &resolver, nullptr));
        // One line for two calls: the first attempt logged it before failing, and the second
        // answered from the record.
        EXPECT_EQ(BakeLines(), 1u);
    }
    EXPECT_EQ(FilesIn("LWKX-"), 0u);
    EXPECT_TRUE(kxhost::BitmapSaves().empty());

    // Null and non-shader elements answer false.
    Baker baker;
    HostPath out;
    EXPECT_FALSE(baker.Bake(out, nullptr, settings, &resolver, nullptr));
    // Bake accepts any host element, so an object that is not a shader gets as far as the baker
    // and has to be turned down there.
    HostObject* object = doc().AddObject(Onull, "Null");
    EXPECT_FALSE(baker.Bake(out, object, settings, &resolver, nullptr));
}

// A save cut short (a full disk, a file-size limit) fails the bake and leaves no file of the
// digest's name; a digest-named file that does not read (left cut short by an older run) is baked
// again instead of being handed to the renderer.
TEST_F(BakerTest, AFileCutShortIsNeverTakenAsTheBake)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 0, nullptr);
    // 32 * 32 * 3 = 3072 bytes of pixels are well above the 256-byte limit set below. The 24 bytes
    // of the default size would not force the cut.
    settings.width = 32;
    settings.height = 32;
    HostShader* shader = ProbeShader();
    HostPath out;
    {
        Baker baker;
        bool baked = true;
        {
            // The limit has a block of its own so that it has ended before the checks run, and
            // before anything else in the process needs to write a longer file.
            FileSizeLimit limit(256);
            ASSERT_TRUE(limit.Active());
            baked = baker.Bake(out, shader, settings, &resolver, nullptr);
        }
        EXPECT_FALSE(baked);
        EXPECT_TRUE(out.IsEmpty());
        EXPECT_EQ(log.Starting("Could not write baked shader texture. Path '").size(), 1u)
            << ::testing::PrintToString(log.Texts());
        EXPECT_EQ(FilesIn("LWKX-"), 0u);
        EXPECT_EQ(FilesIn(".lwkx-"), 0u) << "the cut temporary file is gone";
    }
    // Opening alone is not enough, since a shortened file may still have a readable header; the
    // pixels have to be read too. A file that does not open ends the chain at the null pointer.
    auto reads = [](const std::string& path) {
        auto in = OIIO::ImageInput::open(path);
        std::vector<uint8_t> px(32 * 32 * 3);
        return in && in->spec().width == 32 && in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, px.data());
    };
    // The first baker has recorded its failure and would answer false for an unchanged shader, so
    // a new one is needed to try again.
    Baker second;
    ASSERT_TRUE(second.Bake(out, shader, settings, &resolver, nullptr));
    const std::string file = HostToStdString(out.GetString());
    EXPECT_TRUE(reads(file));
    EXPECT_EQ(FilesIn("LWKX-BakedShader-"), 1u);

    // Cut the file short behind the baker's back: the next bake of the same pixels writes it again.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    // The premise of the next step: if half the file still read, the bake below would rightly keep
    // it and prove nothing.
    ASSERT_FALSE(reads(file));
    const size_t saves = kxhost::BitmapSaves().size();
    // With no record of its own, this baker has to sample first and then meets the damaged file
    // under the digest's name.
    Baker third;
    ASSERT_TRUE(third.Bake(out, shader, settings, &resolver, nullptr));
    EXPECT_EQ(HostToStdString(out.GetString()), file);
    EXPECT_EQ(kxhost::BitmapSaves().size(), saves + 1);
    EXPECT_TRUE(log.Has("Baked texture '" + file + "' cannot be read; baking it again", LW_LOG_WARNING));
    EXPECT_TRUE(reads(file));

    // A whole file is used as it is.
    Baker fourth;
    ASSERT_TRUE(fourth.Bake(out, shader, settings, &resolver, nullptr));
    // The count stays where the third bake left it: this baker sampled the shader but found a
    // readable file and saved nothing.
    EXPECT_EQ(kxhost::BitmapSaves().size(), saves + 1);
    EXPECT_EQ(FilesIn(".lwkx-"), 0u);
}

TEST_F(BakerTest, BitmapsStillFilesAsTheyAreMoviesFromTheirFrame)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 0, nullptr);
    const std::string still = WriteFrames("still.tif", {{0.5f, 0.5f, 0.5f}});
    Baker baker;
    HostPath out;
    ASSERT_TRUE(baker.Bake(out, BitmapShader(still), settings, &resolver, nullptr));
    // A still image comes back as the user's own path, with no copy in the cache.
    EXPECT_EQ(HostToStdString(out.GetString()), still);
    EXPECT_TRUE(kxhost::BitmapSaves().empty());

    // A movie of two frames (a two-image TIFF under a movie's name, which the host reads by its
    // content): baked from the frame of the document time, again at a new time.
    const std::string movie = WriteFrames("clip.mov", {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
    HostShader* clip = BitmapShader(movie);
    // The mode and the range 0 to 1 cover both frames of the clip.
    clip->GetDataInstance()->SetInt32(BITMAP_MOVIEMODE, 0);
    clip->GetDataInstance()->SetInt32(BITMAP_FIRSTFRAME, 0);
    clip->GetDataInstance()->SetInt32(BITMAP_LASTFRAME, 1);
    // The rest depends on this: an unanimated shader keeps its last file when the time changes, as
    // WhenATargetIsSampledAgain shows.
    ASSERT_TRUE(IsShaderAnimated(clip));
    // At 30 frames a second, the later HostTime{1, 30} falls exactly on frame 1.
    doc().SetFps(30);
    Baker movieBaker;
    ASSERT_TRUE(movieBaker.Bake(out, clip, settings, &resolver, nullptr)) << ::testing::PrintToString(log.Texts());
    const std::string frame0 = HostToStdString(out.GetString());
    EXPECT_NE(frame0.find("/LWKX-BakedBitmap-"), std::string::npos) << frame0;
    EXPECT_TRUE(log.Has("Baker: Baking frame from video '" + movie + "'", LW_LOG_DEBUG));
    auto in = OIIO::ImageInput::open(frame0);
    ASSERT_TRUE(in);
    // The baked frame keeps the movie's own 2 x 2 size, although the settings ask for 4 x 2.
    EXPECT_EQ(in->spec().width, 2);
    std::vector<uint8_t> px(12);
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, px.data()));
    // Red is frame 0, the one for the document's starting time.
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 3), (std::vector<uint8_t>{255, 0, 0}));

    ASSERT_TRUE(movieBaker.Bake(out, clip, settings, &resolver, nullptr));
    EXPECT_EQ(HostToStdString(out.GetString()), frame0) << "same time: not baked again";
    EXPECT_EQ(log.Starting("Baker: Baking frame").size(), 1u);
    doc().SetTime(HostTime{1, 30});
    ASSERT_TRUE(movieBaker.Bake(out, clip, settings, &resolver, nullptr));
    // Frame 1 is blue, so its digest and file name differ, and the file of frame 0 stays beside
    // it.
    EXPECT_NE(HostToStdString(out.GetString()), frame0);
    EXPECT_EQ(log.Starting("Baker: Baking frame").size(), 2u);
    EXPECT_EQ(FilesIn("LWKX-BakedBitmap-"), 2u);
}

TEST_F(BakerTest, ShaderSamplesSitAtTexelCentres)
{
    // For a single pixel the centre is (0 + 0.5) / 1 = 0.5 on both axes; sampling at the corner
    // would give 0.
    BitmapPtr one = NewBitmap(1, 1, 24);
    ASSERT_TRUE(BakeShaderToBitmap(ProbeShader(), one.get(), &doc(), true, nullptr, nullptr));
    ASSERT_EQ(Probe().positions.size(), 1u);
    EXPECT_EQ(Probe().positions[0].x, 0.5);
    EXPECT_EQ(Probe().positions[0].y, 0.5);

    // The next bake would append to the sample of the first one, and the indices below would be
    // off by one.
    Probe().positions.clear();
    BitmapPtr b = NewBitmap(4, 2, 24);
    ASSERT_TRUE(BakeShaderToBitmap(ProbeShader(), b.get(), &doc(), true, nullptr, nullptr));
    ASSERT_EQ(Probe().positions.size(), 8u);
    // Positions are (x + 0.5) / width and (y + 0.5) / height: 0.5 / 4 = 0.125 and 0.5 / 2 = 0.25.
    // Index 7 is column 3 of row 1, giving 3.5 / 4 = 0.875 and 1.5 / 2 = 0.75. These values are
    // exact in binary, so plain equality holds.
    EXPECT_EQ(Probe().positions[0].x, 0.125) << "x = 0, top row";
    EXPECT_EQ(Probe().positions[0].y, 0.25);
    EXPECT_EQ(Probe().positions[7].x, 0.875);
    EXPECT_EQ(Probe().positions[7].y, 0.75);
}

TEST_F(BakerTest, ChannelEncodingsClampIntegersAndKeepFloats)
{
    {
        std::lock_guard<std::mutex> lock(Probe().mutex);
        Probe().fixed = true;
        // One channel for each case: above the range, below it, and a half that lands between two
        // integer steps.
        Probe().color = Vector(1.2, -0.1, 0.5);
    }
    doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, false);
    BitmapPtr b8 = NewBitmap(2, 1, 24), b16 = NewBitmap(2, 1, 48), b32 = NewBitmap(2, 1, 96);
    HostShader* probe = ProbeShader();
    for (HostBitmap* b : {b8.get(), b16.get(), b32.get()})
        ASSERT_TRUE(BakeShaderToBitmap(probe, b, &doc(), true, nullptr, nullptr));
    // 1.2 clamps to 255, -0.1 to 0, and 0.5 * 255 = 127.5 is cut to 127, not rounded to 128. The
    // 16-bit values below follow the same rule: 0.5 * 65535 = 32767.5 gives 32767.
    EXPECT_EQ(Row8(*b8, 0), (std::vector<uint8_t>{255, 0, 127, 255, 0, 127}));
    uint16_t w[6];
    ASSERT_TRUE(b16->GetPixelRow(0, 0, 2, w, PIXELFORMAT_RGB_U16));
    EXPECT_EQ(w[0], 65535);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 32767);
    float f[6];
    ASSERT_TRUE(b32->GetPixelRow(0, 0, 2, f, PIXELFORMAT_RGB_FLOAT));
    // Floats keep values outside 0 to 1, so an HDR colour survives a 32-bit bake.
    EXPECT_FLOAT_EQ(f[0], 1.2f);
    EXPECT_FLOAT_EQ(f[1], -0.1f);
    EXPECT_EQ(BakeChannel8(0.5), 127);
    EXPECT_EQ(BakeChannel16(2.0), 65535);

    // Linear workflow on: 8 and 16 bits go through the host's sRGB transform, floats do not.
    doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, true);
    ASSERT_TRUE(BakeShaderToBitmap(probe, b8.get(), &doc(), true, nullptr, nullptr));
    // For 0.5 the sRGB curve gives about 0.7354, and 0.7354 * 255 = 187.5 is cut to 187, against
    // 127 without the transform.
    EXPECT_EQ(Row8(*b8, 0)[2], BakeChannel8(1.055 * std::pow(0.5, 1.0 / 2.4) - 0.055));
    ASSERT_TRUE(BakeShaderToBitmap(probe, b32.get(), &doc(), true, nullptr, nullptr));
    ASSERT_TRUE(b32->GetPixelRow(0, 0, 2, f, PIXELFORMAT_RGB_FLOAT));
    EXPECT_FLOAT_EQ(f[2], 0.5f);
}

TEST_F(BakerTest, FourByteAndThreeBytePixelsGiveTheSameColours)
{
    // At five pixels a row holds 15 bytes in one bitmap and 20 in the other, so the two digests
    // cover 45 and 60 bytes.
    BitmapPtr b24 = NewBitmap(5, 3, 24), b32 = NewBitmap(5, 3, 32);
    HostShader* noise = NoiseShader();
    Sha1 d24, d32;
    Sha1::Init(d24);
    Sha1::Init(d32);
    ASSERT_TRUE(BakeShaderToBitmap(noise, b24.get(), &doc(), true, nullptr, &d24));
    ASSERT_TRUE(BakeShaderToBitmap(noise, b32.get(), &doc(), true, nullptr, &d32));
    for (Int32 y = 0; y < 3; ++y)
        EXPECT_EQ(Row8(*b24, y), Row8(*b32, y));
    uint8_t a[20], b[20];
    Sha1::Final(d24, a);
    Sha1::Final(d32, b);
    EXPECT_NE(Sha1Hex(a), Sha1Hex(b)) << "the fourth (zero) byte is part of the 32-bit digest";
}

TEST_F(BakerTest, SerialAndParallelBakesAgree)
{
    // Set before the pool is created and the loops run, so that the parallel path has several
    // threads to spread its rows over whatever machine runs the test.
    kxhost::SetProcessorThreadCount(4);
    WorkerPool pool("LWKX Baker");
    ASSERT_TRUE(pool.Create(0));
    HostShader* noise = NoiseShader();
    // Bakes into the given bitmap by either path and returns the digest as text. SHA-1 depends on
    // the order of its input, so equal digests mean the parallel path feeds the rows in from top
    // to bottom, in whatever order the workers finish them.
    auto digestOf = [&](bool parallel, HostBitmap* bitmap) {
        Sha1 d;
        Sha1::Init(d);
        const bool ok = parallel ? BakeShaderToBitmapParallel(noise, bitmap, &doc(), &d, &pool)
                                 : BakeShaderToBitmap(noise, bitmap, &doc(), true, nullptr, &d);
        EXPECT_TRUE(ok);
        uint8_t bytes[20];
        Sha1::Final(d, bytes);
        return Sha1Hex(bytes);
    };
    BitmapPtr serial = NewBitmap(64, 48, 24), parallel = NewBitmap(64, 48, 24);
    const std::string expected = digestOf(false, serial.get());
    // Dropping earlier records makes the loop examined below the one of this bake.
    kxhost::ResetJobRecords();
    kxhost::SetProcessorThreadCount(4);
    EXPECT_EQ(digestOf(true, parallel.get()), expected);
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(kxhost::ParallelLoops().empty());
    // One iteration for each of the 48 rows.
    EXPECT_EQ(kxhost::ParallelLoops().back().count, 48);
    EXPECT_TRUE(kxhost::ParallelLoops().back().onWorkers);
    // The rows are compared as well as the digests, since the digest could be right while a row
    // was stored in the wrong place.
    for (Int32 y = 0; y < 48; ++y)
        ASSERT_EQ(Row8(*serial, y), Row8(*parallel, y)) << y;

    // With the host's parallel loops off, one worker runs every row: the same digest.
    kxhost::SetParallelForEnabled(false);
    EXPECT_EQ(digestOf(true, parallel.get()), expected);
    EXPECT_EQ(kxhost::ParallelLoops().back().threads, 1u);

    // Pixels wider than their RGB: the parallel bake's extra bytes enter the digest as zeros too.
    kxhost::SetParallelForEnabled(true);
    // These are the four-channel layouts at 8, 16 and 32 bits.
    for (const Int32 bpp : {32, 64, 128}) {
        BitmapPtr s = NewBitmap(64, 48, bpp), p = NewBitmap(64, 48, bpp);
        EXPECT_EQ(digestOf(true, p.get()), digestOf(false, s.get())) << bpp << " bits a pixel";
    }

    // Materials too, at 16 bits.
    material->GetDataInstance()->SetBool(2002, true);
    // The material now shades from the noise shader it already holds, so its picture also varies
    // from pixel to pixel.
    material->GetDataInstance()->SetLink(8002, noise);
    BitmapPtr m1 = NewBitmap(16, 8, 48), m2 = NewBitmap(16, 8, 48);
    Sha1 s1, s2;
    Sha1::Init(s1);
    Sha1::Init(s2);
    kxhost::SetParallelForEnabled(true);
    ASSERT_TRUE(BakeMaterialToBitmap(material, m1.get(), &doc(), true, nullptr, &s1));
    ASSERT_TRUE(BakeMaterialToBitmapParallel(material, m2.get(), &doc(), &s2, &pool));
    uint8_t a[20], b[20];
    Sha1::Final(s1, a);
    Sha1::Final(s2, b);
    EXPECT_EQ(Sha1Hex(a), Sha1Hex(b));

    // No pool: false.
    WorkerPool none;
    // A pool on which Create was never called cannot run the loop; the bake reports this and does
    // not fall back to the serial path.
    EXPECT_FALSE(BakeShaderToBitmapParallel(noise, parallel.get(), &doc(), nullptr, &none));
}

TEST_F(BakerTest, MaterialRowsStartAtThePoleAndColumnsAtAQuarterTurn)
{
    material->GetDataInstance()->SetBool(2002, true);
    // With the probe linked into the material, the recorded positions show which point of the
    // sphere each pixel was shaded at.
    material->GetDataInstance()->SetLink(8002, ProbeShader());
    const Int32 w = 8, h = 4;
    BitmapPtr b = NewBitmap(w, h, 96);
    ASSERT_TRUE(BakeMaterialToBitmap(material, b.get(), &doc(), true, nullptr, nullptr));
    // A reference into the shared state, valid here because no later bake in this test changes the
    // list.
    const std::vector<Vector>& p = Probe().positions;
    ASSERT_EQ(p.size(), size_t(w * h));
    // The stand-in samples its shader at v = acos(y) / pi: 0 on the upper pole.
    for (Int32 x = 0; x < w; ++x)
        EXPECT_NEAR(p[size_t(x)].y, 0.0, 1e-9) << "row 0, column " << x;
    // Row 1, column 0: theta = pi/2 - pi/w, so u = 0.5 + theta / (2 pi).
    const double theta = M_PI / 2.0 - M_PI / w;
    // At the pole the longitude is undefined, so the column check uses row 1. With w = 8, theta =
    // pi/2 - pi/8 = 3 pi/8 and u = 0.5 + 3/16 = 0.6875.
    EXPECT_NEAR(p[size_t(w)].x, 0.5 + theta / (2.0 * M_PI), 1e-9);
    // With h = 4, phi is pi/4 and v comes to 1/4: rows step evenly from the pole by 1/h.
    EXPECT_NEAR(p[size_t(w)].y, 1.0 / h, 1e-9) << "phi = pi/2 - pi/h";
    // The last row stops one row short of the other pole.
    EXPECT_NEAR(p.back().y, double(h - 1) / h, 1e-9);
}

TEST_F(BakerTest, AFailingRowFailsTheBake)
{
    kxhost::SetProcessorThreadCount(2);
    WorkerPool pool("LWKX Baker");
    ASSERT_TRUE(pool.Create(0));
    BitmapPtr b = NewBitmap(4, 4, 24);
    // An alpha channel takes no colour rows.
    HostBitmap* alpha = b->AddAlphaChannel(true, false);
    ASSERT_NE(alpha, nullptr);
    HostShader* noise = NoiseShader();
    // The target fails while rows are being stored. Both paths have to pass that on, the parallel
    // one from inside its loop.
    EXPECT_FALSE(BakeShaderToBitmap(noise, alpha, &doc(), true, nullptr, nullptr));
    EXPECT_FALSE(BakeShaderToBitmapParallel(noise, alpha, &doc(), nullptr, &pool));
    // Allocated but never given a size by Init, so there are no rows to bake.
    BitmapPtr empty(kx::AllocBitmap());
    EXPECT_FALSE(BakeShaderToBitmap(noise, empty.get(), &doc(), true, nullptr, nullptr));
}

} // namespace

// The stand-in's gradient shader, which no translator converts: black to white along u, or v.
TEST_F(BakerTest, TheHostGradientRisesAlongItsDirection)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 0, nullptr);
    doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, false);
    // Only what differs is set: the first knot's position and the second knot's colour keep their
    // defaults, and the expected ramp needs these to be 0 and white.
    std::vector<GradientKnot> knots(2);
    knots[0].color = Vector(0.0, 0.0, 0.0);
    knots[1].position = 1.0;
    for (GradientKnot& k : knots)
        k.interpolation = GRADIENT_INTERPOLATION_LINEARKNOT;
    struct Case {
        Int32 direction;
        // The values are the texel centres times 255. Along u, 0.125, 0.375, 0.625 and 0.875 give
        // about 32, 96, 159 and 223 in both rows; along v, 0.25 and 0.75 give 64 and 191 across a
        // whole row.
        std::vector<uint8_t> row0, row1;
    } cases[] = {{0, {32, 96, 159, 223}, {32, 96, 159, 223}}, {1, {64, 64, 64, 64}, {191, 191, 191, 191}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        kxhost::Element* s = material->AddShader(XGRADIENT_STANDIN, "Gradient");
        s->GetDataInstance()->Set(GRADIENTSHADER_GRADIENT, HostVariant(std::make_shared<const Gradient>(knots)));
        s->GetDataInstance()->SetInt32(GRADIENTSHADER_DIRECTION, c.direction);
        BitmapPtr b = NewBitmap(4, 2, 24);
        ASSERT_TRUE(BakeShaderToBitmap(s->ToShader(), b.get(), &doc(), true, nullptr, nullptr));
        for (Int32 y = 0; y < 2; ++y) {
            const std::vector<uint8_t> row = Row8(*b, y);
            for (size_t x = 0; x < 4; ++x) {
                // A tolerance of one step is needed because the encoder cuts fractions: 31.875 is
                // stored as 31, while the table holds the rounded 32.
                EXPECT_NEAR(row[3 * x], (y ? c.row1 : c.row0)[x], 1) << x << "," << y;
                EXPECT_EQ(row[3 * x], row[3 * x + 2]);
            }
        }
    }
}

// A layer shader is sampled as the host composites it: its layers from the bottom up over black,
// each blended by its mode and strength; folders as one layer; adjustment layers acting on what
// lies below them. Floats, so the values are the samples themselves.
TEST_F(BakerTest, LayerShadersAreSampledAsTheirLayersComposite)
{
    using Columns = std::array<Vector, 4>;
    // Most stacks give one colour for the whole picture, so the four expected columns are equal.
    const auto same = [](const Vector& c) { return Columns{c, c, c, c}; };
    struct Case {
        const char* name;
        std::function<void(kxhost::Shader&)> build;
        Columns expected;
    };
    // An enabled layer of the kind in the shader or folder; a shader layer links a new shader.
    const auto layer = [](kxhost::Shader& owner, HostShaderLayer* folder, Int32 type, Int32 mode = 1,
                          double strength = 1.0) {
        // With a folder the layer becomes its child, otherwise it goes on the shader's own stack.
        // Layers added first lie below those added later, so the build functions read from bottom
        // to top.
        HostShaderLayer* l = folder ? folder->AddChild(type) : owner.AddLayer(type);
        l->params.SetBool(LAYER_ENABLED, true);
        l->params.SetInt32(LAYER_BLEND_MODE, mode);
        l->params.SetFloat(LAYER_BLEND_STRENGTH, strength);
        return l;
    };
    const auto color = [&](kxhost::Shader& owner, HostShaderLayer* folder, const Vector& c, Int32 mode = 1,
                           double strength = 1.0) {
        HostShaderLayer* l = layer(owner, folder, SHADERLAYER_SHADER, mode, strength);
        // The colour shader is added to the layer shader and then linked. Without that link the
        // layer has nothing to show, which the second case relies on.
        kxhost::Element* s = owner.AddShader(Xcolor, "Colour");
        s->GetDataInstance()->Set(1000, HostVariant(c));
        l->params.SetLink(LAYER_SHADER, s);
        return l;
    };
    const Case cases[] = {
        {"multiply at half strength",
         [&](kxhost::Shader& s) {
             color(s, nullptr, Vector(0.2, 0.4, 0.6));
             // Mode 2 multiplies: 0.2 * 0.5 = 0.1, and half strength goes halfway from 0.2 to 0.1,
             // which is 0.15. The other channels go from 0.4 to 0.3 and from 0.6 to 0.45.
             color(s, nullptr, Vector(0.5, 0.5, 0.5), 2, 0.5);
         },
         same(Vector(0.15, 0.3, 0.45))},
        {"disabled and empty layers pass",
         [&](kxhost::Shader& s) {
             color(s, nullptr, Vector(1.0, 0.0, 0.0));
             // Neither the disabled green layer nor the enabled layer without a linked shader may
             // cover the red below.
             color(s, nullptr, Vector(0.0, 1.0, 0.0))->params.SetBool(LAYER_ENABLED, false);
             layer(s, nullptr, SHADERLAYER_SHADER);
         },
         same(Vector(1.0, 0.0, 0.0))},
        {"a folder composites on its own, then blends",
         [&](kxhost::Shader& s) {
             color(s, nullptr, Vector(0.5, 0.5, 0.5));
             // Inside the folder, mode 4 adds: (0.2, 0.4, 0) + (0.2, 0, 0.8) = (0.4, 0.4, 0.8).
             // The folder then multiplies the 0.5 grey, giving (0.2, 0.2, 0.4). Blending its
             // children straight onto the grey would give (0.3, 0.2, 0.8).
             HostShaderLayer* f = layer(s, nullptr, SHADERLAYER_FOLDER, 2);
             color(s, f, Vector(0.2, 0.4, 0.0));
             color(s, f, Vector(0.2, 0.0, 0.8), 4);
         },
         same(Vector(0.2, 0.2, 0.4))},
        {"clamp, then half a brightness step",
         [&](kxhost::Shader& s) {
             color(s, nullptr, Vector(0.25, 0.5, 0.75));
             // The clamp to 0.3 and 0.6 turns (0.25, 0.5, 0.75) into (0.3, 0.5, 0.6). A brightness
             // of 0.1 at half strength then adds 0.05 to each channel. In the reverse order blue
             // would end at 0.6, not 0.65.
             HostShaderLayer* c = layer(s, nullptr, SHADERLAYER_CLAMP);
             c->params.SetFloat(LAYER_CLAMP_LOW, 0.3);
             c->params.SetFloat(LAYER_CLAMP_HIGH, 0.6);
             layer(s, nullptr, SHADERLAYER_BRIGHTNESS_CONTRAST, 1, 0.5)->params.SetFloat(LAYER_BRIGHTNESS, 0.1);
         },
         same(Vector(0.35, 0.55, 0.65))},
        {"posterize and colorize",
         [&](kxhost::Shader& s) {
             color(s, nullptr, Vector(0.3, 0.3, 0.3));
             // Three levels are 0, 0.5 and 1, and 0.3 goes to 0.5. Colorize then scales its colour
             // by that grey: (1, 0.5, 0) * 0.5 = (0.5, 0.25, 0).
             layer(s, nullptr, SHADERLAYER_POSTERIZE)->params.SetInt32(LAYER_POSTERIZE_LEVELS, 3);
             layer(s, nullptr, SHADERLAYER_COLORIZE)->params.Set(LAYER_COLORIZE_COLOR, HostVariant(Vector(1.0, 0.5, 0.0)));
         },
         same(Vector(0.5, 0.25, 0.0))},
        {"a third of a hue turn makes red green",
         [&](kxhost::Shader& s) {
             color(s, nullptr, Vector(1.0, 0.0, 0.0));
             // Hue is given in whole turns, so a third is 120 degrees, the distance from red to
             // green.
             layer(s, nullptr, SHADERLAYER_HSL)->params.SetFloat(LAYER_HUE, 1.0 / 3.0);
         },
         same(Vector(0.0, 1.0, 0.0))},
        {"a transform moves the layers below half a square right",
         [&](kxhost::Shader& s) {
             HostShaderLayer* l = layer(s, nullptr, SHADERLAYER_SHADER);
             kxhost::Element* checker = s.AddShader(Xcheckerboard, "Checker");
             checker->GetDataInstance()->SetFloat(1002, 2.0);
             checker->GetDataInstance()->SetFloat(1003, 1.0);
             l->params.SetLink(LAYER_SHADER, checker);
             // Half a square is two of the four columns. The columns at u = 0.625 and 0.875 show
             // what lay at 0.125 and 0.375 before the move, which is white.
             layer(s, nullptr, SHADERLAYER_TRANSFORM)
                 ->params.Set(LAYER_TRANSFORM_OFFSET, HostVariant(Vector(0.5, 0.0, 0.0)));
         },
         Columns{Vector(0, 0, 0), Vector(0, 0, 0), Vector(1, 1, 1), Vector(1, 1, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AddLayer belongs to the concrete shader class, hence the cast. The ASSERT stops the test
        // before build would dereference a null pointer.
        auto* shader = dynamic_cast<kxhost::Shader*>(material->AddShader(Xlayer, "Layers"));
        ASSERT_TRUE(shader);
        c.build(*shader);
        BitmapPtr b = NewBitmap(4, 2, 96);
        ASSERT_TRUE(BakeShaderToBitmap(shader, b.get(), &doc(), true, nullptr, nullptr));
        for (Int32 y = 0; y < 2; ++y) {
            float f[12];
            ASSERT_TRUE(b->GetPixelRow(0, y, 4, f, PIXELFORMAT_RGB_FLOAT));
            for (size_t x = 0; x < 4; ++x) {
                // The tolerance covers rounding from the compositing and from storing the result
                // as 32-bit floats.
                EXPECT_NEAR(f[3 * x], c.expected[x].x, 1e-6) << x << "," << y;
                EXPECT_NEAR(f[3 * x + 1], c.expected[x].y, 1e-6) << x << "," << y;
                EXPECT_NEAR(f[3 * x + 2], c.expected[x].z, 1e-6) << x << "," << y;
            }
        }
    }
}

// A layer shader whose layer links the shader itself ends at the host's depth limit, in black.
TEST_F(BakerTest, ALayerShaderLinkingItselfEnds)
{
    auto* shader = dynamic_cast<kxhost::Shader*>(material->AddShader(Xlayer, "Loop"));
    ASSERT_TRUE(shader);
    HostShaderLayer* l = shader->AddLayer(SHADERLAYER_SHADER);
    l->params.SetBool(LAYER_ENABLED, true);
    // The shader becomes its own layer, so sampling it calls for sampling it again, and only a
    // depth limit can end that.
    l->params.SetLink(LAYER_SHADER, shader);
    BitmapPtr b = NewBitmap(2, 2, 96);
    // Reaching the limit is not an error: the bake succeeds, and the innermost level supplies
    // black.
    ASSERT_TRUE(BakeShaderToBitmap(shader, b.get(), &doc(), true, nullptr, nullptr));
    float f[6];
    ASSERT_TRUE(b->GetPixelRow(0, 1, 2, f, PIXELFORMAT_RGB_FLOAT));
    EXPECT_EQ(std::vector<float>(f, f + 6), std::vector<float>(6, 0.0f));
}

TEST_F(BakerTest, SubstanceShadersBakeTheirChannelImage)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 0, nullptr);
    std::filesystem::create_directories(folder);
    // The content is only a placeholder, but the file has to exist, because the last part of the
    // test removes it to make the render fail.
    std::ofstream((folder / "wood.sbsar").string(), std::ios::binary) << "wood graph";
    HostElement* asset = kxtest::AddSubstanceAsset(&doc(), "Wood", (folder / "wood.sbsar").string(),
                                                   {{"Wood", {{7, 1, "Base Color"}}}});
    const HostSubstanceLibrary* lib = kx::SubstanceLibrary();
    ASSERT_TRUE(asset && lib);
    HostShader* shader = lib->createShader(asset);
    // This selects output 7 of the graph declared above.
    shader->GetDataInstance()->SetInt32(SUBSTANCESHADER_CHANNEL, 7);
    material->InsertShader(shader, nullptr);

    Baker baker;
    HostPath out;
    // Renders are compared with a count taken beforehand, so the test does not depend on how many
    // the process has already made.
    const Int64 renders = kxtest::SubstanceRenderCount();
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr)) << ::testing::PrintToString(log.Texts());
    const std::string file = HostToStdString(out.GetString());
    EXPECT_NE(file.find("/LWKX-BakedBitmap-"), std::string::npos) << file;
    EXPECT_TRUE(log.Has("Baker: Baking Substance Shader", LW_LOG_DEBUG));
    EXPECT_TRUE(log.Has("Baker: Baked Substance Bitmap Width:64 Height:64", LW_LOG_DEBUG));
    EXPECT_EQ(kxtest::SubstanceRenderCount(), renders + 1);
    // The file holds the host's image of the channel, whatever size the settings ask.
    SubstanceBitmapRequest request;
    // Asks the shader directly for the image the baker should have stored. The BitmapPtr below
    // takes the returned bitmap and frees it.
    ASSERT_TRUE(shader->Message(MSG_SUBSTANCE_GETBITMAP, &request));
    BitmapPtr image(request.bitmap);
    auto in = OIIO::ImageInput::open(file);
    ASSERT_TRUE(in);
    ASSERT_EQ(in->spec().width, 64);
    ASSERT_EQ(in->spec().height, 64);
    std::vector<uint8_t> read(64 * 64 * 3);
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, read.data()));
    // Rows 0, 21, 42 and 63 are checked, which includes the first and the last; a row is 64 * 3 =
    // 192 bytes.
    for (Int32 y = 0; y < 64; y += 21)
        EXPECT_EQ(std::vector<uint8_t>(read.begin() + y * 192, read.begin() + (y + 1) * 192), Row8(*image, y)) << y;
    // Taken again because the direct request above may have rendered too. The later checks count
    // from here.
    const Int64 afterCheck = kxtest::SubstanceRenderCount();

    // Unchanged: the last file without a render; a change of the asset renders again.
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    EXPECT_EQ(kxtest::SubstanceRenderCount(), afterCheck);
    // The asset is marked and not the shader, so the baker has to look through the shader at the
    // asset it uses.
    asset->SetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    EXPECT_EQ(kxtest::SubstanceRenderCount(), afterCheck + 1);
    EXPECT_EQ(HostToStdString(out.GetString()), file) << "the same pixels: the same file";
    // An asset that keeps its images, or reuse on, keeps the file through a change.
    asset->GetDataInstance()->SetBool(SUBSTANCEASSET_REGENERATE, false);
    asset->SetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(baker.Bake(out, shader, settings, &resolver, nullptr));
    // The asset is dirty again, but with regeneration off the baker keeps its last file and the
    // count does not move.
    EXPECT_EQ(kxtest::SubstanceRenderCount(), afterCheck + 1);

    // Without its file the asset renders nothing: false, the output untouched.
    std::filesystem::remove(folder / "wood.sbsar");
    asset->GetDataInstance()->SetBool(SUBSTANCEASSET_REGENERATE, true);
    asset->SetDirty(DIRTYFLAGS_DATA);
    // A new baker has no earlier file to return, so the failed render cannot be hidden by an old
    // result.
    Baker fresh;
    HostPath untouched("untouched");
    EXPECT_FALSE(fresh.Bake(untouched, shader, settings, &resolver, nullptr));
    EXPECT_EQ(HostToStdString(untouched.GetString()), "untouched");
}
