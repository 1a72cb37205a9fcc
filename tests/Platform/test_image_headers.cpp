// Image headers that declare more than their files hold: every reader that makes a buffer from a
// header refuses such a file with a message naming it, before the buffer is made; a crop of a
// large frame, whose display window alone is large, still reads where only its pixels are held.
#include <gtest/gtest.h>

#include "support/HeaderOnlyImages.h"
#include "support/LogLines.h"

#include <kx/bitmap.h>
#include <kx/host.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwimagefile.h>
#include <lw/lwtest.h>
#include <lw/lwtexture.h>

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ImageHeaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        dir = fs::temp_directory_path() / ("lw-headers-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        LWTest_Reset();
    }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    fs::path dir;
};

struct BitmapDeleter {
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};

// Each reader, given a path: whether it read the file, and what it said on the core's log or the
// host's console.
struct Reader {
    const char* name;
    bool exrOnly; // reads only the header of other formats, so holds no pixels
    std::function<bool(const std::string&)> read;
};

std::vector<Reader> Readers()
{
    return {
        {"core texture", false,
         [](const std::string& path) {
             LWTexture* t = LW_Texture_Get(path.c_str());
             LW_Texture_Release(t);
             return t != nullptr;
         }},
        {"core image load", false,
         [](const std::string& path) {
             int32_t w = 0, h = 0;
             LWVector4* pixels = LW_Utility_ImageLoad(path.c_str(), w, h);
             LW_Utility_ImageDelete(pixels);
             return pixels != nullptr;
         }},
        {"core layer names", true,
         [](const std::string& path) {
             LWArray<LWString> names;
             return LW_Texture_GetLayerNames(path.c_str(), names);
         }},
        {"host bitmap", false,
         [](const std::string& path) {
             std::unique_ptr<HostBitmap, BitmapDeleter> b(kx::AllocBitmap());
             return b->InitWith(HostPath(path.c_str()), -1) == IMAGERESULT_OK;
         }},
        {"host loader", false,
         [](const std::string& path) {
             HostBitmap* b = nullptr;
             const bool ok = kx::LoadBitmapFile(HostPath(path.c_str()), 0, b) == IMAGERESULT_OK;
             kx::FreeBitmap(b);
             return ok;
         }},
    };
}

TEST_F(ImageHeaders, APictureLargerThanItsFileIsRefusedByEveryReaderBeforeItsBuffer)
{
    struct File {
        std::string path;
        bool exr;
        const char* says;
    } const files[] = {
        // OpenEXR would take sixteen rows of 2^25 half pixels, 1 GB, when it opens the file.
        {Write("wide.exr", coretest::HeaderOnlyExr(1 << 25, 8)), true, "33554432 x 8 pixels unpack to 1024 MB"},
        // 8192 x 8192 halves: 128 MB from a file of a few kilobytes.
        {Write("tall.exr", coretest::HeaderOnlyExr(8192, 8192)), true, "8192 x 8192 pixels unpack to 128 MB"},
        // Under a hundred bytes that declare 137 MB of pixels, and four times that as floats.
        {Write("flat.png", coretest::HeaderOnlyPng(6000, 6000)), false, "6000 x 6000 pixels unpack to 137 MB"},
    };
    for (const Reader& reader : Readers())
        for (const File& file : files) {
            if (reader.exrOnly && !file.exr)
                continue;
            SCOPED_TRACE(std::string(reader.name) + ": " + file.path);
            kxhost::Runtime().Reset();
            kx::AttachHost(kxhost::Runtime().Table());
            coretest::LogLines log(LW_LOG_ERROR, "unpack to");
            EXPECT_FALSE(reader.read(file.path));
            const std::string said = log.lines.empty() ? kxhost::Runtime().ConsoleText() : log.lines.front();
            EXPECT_NE(said.find("Cannot read '" + file.path + "'"), std::string::npos) << said;
            EXPECT_NE(said.find(file.says), std::string::npos) << said;
        }
}

TEST_F(ImageHeaders, ACropOfALargeFrameReadsWhereItsPixelsAreHeld)
{
    const std::string path = (dir / "crop.exr").string();
    {
        // 4 x 2 pixels of a frame 4,194,304 wide: 128 MB as a whole frame, 64 bytes as pixels.
        OIIO::ImageSpec spec(4, 2, 4, OIIO::TypeDesc::HALF);
        spec.full_width = 1 << 22;
        spec.full_height = 2;
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(path, spec));
        const std::vector<float> pixels(4 * 2 * 4, 0.5f);
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        out->close();
    }
    for (const Reader& reader : Readers()) {
        SCOPED_TRACE(reader.name);
        EXPECT_TRUE(reader.read(path));
    }
}

} // namespace
