// The file block sink and the Cryptomatte file sink, written through OpenImageIO (OpenEXR for EXR).
#include "lw/lwcolorspace.h"
#include "lw/lwcore.h"
#include "win/winport.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

// Collects rendered blocks in memory, four floats a pixel for each layer, and writes them as image
// files when a save is asked for. The factory functions check the settings first and return null
// after a log line, so the sinks' methods can rely on sizes, types and channel counts that fit
// together. OutputBlock copies a block into its layer under the sink's mutex; Save and SaveTiled
// turn the layers into image specs and float planes for one shared writer. The Cryptomatte sink
// takes the same path with id and coverage layers and adds a manifest of names and hashes.
constexpr uint32_t kMaxSide = 65536;

// Zero marks an unknown type. Callers use it as their test for refusing a layer or dropping a
// block, so a new type needs a count here before it can pass.
int Components(const std::string& dataType)
{
    if (dataType == "RGBA")
        return 4;
    if (dataType == "RGB" || dataType == "POINT")
        return 3;
    if (dataType == "SCALAR")
        return 1;
    return 0;
}

// Files keep a point as four channels, so it matches the R, G, B, A names a point layer is given.
int FileComponents(const std::string& dataType)
{
    return dataType == "POINT" ? 4 : Components(dataType);
}

// An unknown depth leaves out untouched and returns false, which makes the factory refuse the
// layer. The depth concerns the file alone: the sink keeps floats, and OpenImageIO converts them
// while writing.
bool PixelType(const std::string& bitDepth, OIIO::TypeDesc& out)
{
    if (bitDepth == "INTEGER8")
        out = OIIO::TypeDesc::UINT8;
    else if (bitDepth == "INTEGER16")
        out = OIIO::TypeDesc::UINT16;
    else if (bitDepth == "INTEGER32")
        out = OIIO::TypeDesc::UINT32;
    else if (bitDepth == "FLOAT16")
        out = OIIO::TypeDesc::HALF;
    else if (bitDepth == "FLOAT32")
        out = OIIO::TypeDesc::FLOAT;
    else
        return false;
    return true;
}

// "Shot.TIFF" gives "tif" and "a.jpeg" gives "jpg". A path without an extension gives an empty
// string, which KnownExtension turns down. WriteImages also uses the result to choose the
// OpenImageIO writer.
std::string Extension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // for which it is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "tiff")
        ext = "tif";
    if (ext == "jpeg")
        ext = "jpg";
    return ext;
}

bool KnownExtension(const std::string& ext)
{
    return ext == "exr" || ext == "tif" || ext == "png" || ext == "tga" || ext == "jpg" || ext == "iff";
}

// Must run before the file is opened, because the writer takes its settings from the spec at that
// point. PNG, TGA and IFF keep the writer's defaults.
void ApplyCompression(OIIO::ImageSpec& spec, const std::string& ext, const LWBlockSinkFileFormatInfo& info)
{
    if (ext == "exr") {
        std::string c = info.exrCompression.str();
        // OpenImageIO reads the DWA level as a suffix of the compression name: "dwaa" with a level
        // of 45 becomes "dwaa:45".
        if (c == "dwaa" || c == "dwab")
            c += ":" + std::to_string(int(std::lround(info.dwaCompressionLevel)));
        spec.attribute("compression", c.empty() ? std::string("zips") : c);
        // A tile size in the spec asks the writer for a tiled file. write_image still takes the
        // whole image and cuts it into tiles itself.
        if (info.exrTiled)
            spec.tile_width = spec.tile_height = 64;
    } else if (ext == "tif") {
        spec.attribute("compression", info.tiffCompression.empty() ? std::string("lzw") : info.tiffCompression.str());
        if (info.tiffTiled)
            spec.tile_width = spec.tile_height = 64;
    } else if (ext == "jpg") {
        spec.attribute("CompressionQuality", int(info.jpegQuality));
    }
}

// An EXR of rendered pixels says which space they are in: its name and its chromaticities. The
// space is read before a sink takes its lock, which calls nothing outside the sink.
struct RenderingSpace {
    bool known = false;
    std::string name;
    float chromaticities[8] = {};
};

// known stays false for other formats and when the renderer has no space to report;
// ApplyRenderingSpace then adds nothing to the spec.
RenderingSpace CurrentRenderingSpace(const std::string& ext)
{
    RenderingSpace space;
    LWString name;
    if (ext == "exr" && LW_Renderer_GetRenderingColorSpace(name, space.chromaticities)) {
        space.known = true;
        space.name = name.str();
    }
    return space;
}

void ApplyRenderingSpace(OIIO::ImageSpec& spec, const RenderingSpace& space)
{
    if (!space.known)
        return;
    spec.attribute("oiio:ColorSpace", space.name);
    // OpenImageIO leaves its hint out of EXR headers: the name also goes in as "colorspace".
    spec.attribute("colorspace", space.name);
    spec.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), space.chromaticities);
}

// The part name of a layer: the prefix of its channel names ("Diffuse" of "Diffuse.R").
std::string PartName(const LWArray<LWString>& names, size_t layer)
{
    // Plain names such as R, G, B, A hold no dot, so the first layer becomes "rgba" and the third
    // "layer2". A lone channel "Z" is its own part name. Testing dot > 0 keeps ".R" from yielding
    // an empty name.
    if (!names.empty()) {
        const std::string& first = names[0].str();
        const size_t dot = first.rfind('.');
        if (dot != std::string::npos && dot > 0)
            return first.substr(0, dot);
        if (names.size() == 1)
            return first;
    }
    return layer == 0 ? std::string("rgba") : "layer" + std::to_string(layer);
}

// specs and planes run in parallel, one plane of interleaved floats for each spec. There must be
// at least one spec, since specs[0] is read without a check.
bool WriteImages(const std::string& path, const std::string& ext, std::vector<OIIO::ImageSpec>& specs,
                 const std::vector<std::vector<float>>& planes)
{
    auto out = OIIO::ImageOutput::create(ext);
    if (!out)
        return false;
    const std::string file = win::NativeFsPath(path);
    if (specs.size() > 1) {
        // A file of several parts is opened with all its specs at once, because the headers of a
        // multi-part EXR stand before any pixels.
        if (!out->supports("multiimage") || !out->open(file, int(specs.size()), specs.data()))
            return false;
    } else if (!out->open(file, specs[0])) {
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < specs.size() && ok; ++i) {
        // The first open already made part 0 current, so appending starts with part 1 and follows
        // the order of the specs declared there.
        if (i > 0)
            ok = out->open(file, specs[i], OIIO::ImageOutput::AppendSubimage);
        ok = ok && out->write_image(OIIO::TypeDesc::FLOAT, planes[i].data());
    }
    // close stands first so that it also runs after a failed write. Its own result counts too, as
    // data may still be flushed at that point.
    return out->close() && ok;
}

// Copies a block of rowLength-stride source pixels into a four-float image (null: zeros).
void StoreBlock(std::vector<float>& image, uint32_t imageWidth, uint32_t imageHeight, int components, uint32_t x,
                uint32_t y, uint32_t width, uint32_t height, uint32_t rowLength, const float* pixels)
{
    // The origin is tested before the subtractions below, which are unsigned and would wrap. A
    // stride smaller than the block's width would make its rows overlap.
    if (x >= imageWidth || y >= imageHeight || rowLength < width)
        return;
    // Clips the block to the image: at x = 64 in an image 100 wide, a block of 64 keeps 36
    // columns. The source still advances by rowLength, so the clipped pixels are stepped over.
    const uint32_t w = std::min(width, imageWidth - x), h = std::min(height, imageHeight - y);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            float* d = &image[(size_t(y + r) * imageWidth + x + c) * 4];
            const float* s = pixels ? pixels + (size_t(r) * rowLength + c) * size_t(components) : nullptr;
            // Fills the components the source lacks: a three-float colour gets alpha 1 and a
            // scalar v becomes (v, 0, 0, 1). A null block clears all four floats, alpha included.
            for (int k = 0; k < 4; ++k)
                d[k] = s && k < components ? s[k] : (k == 3 && components != 4 && s ? 1.0f : 0.0f);
        }
}

} // namespace

// One image of the sink with the way its file stores it. channelNames has exactly
// FileComponents(fileType) entries, which the factory checks.
struct LWBlockSinkFile::Layer {
    bool gamma22 = false;
    std::string sourceType;
    std::string fileType;
    OIIO::TypeDesc pixelType;
    LWArray<LWString> channelNames;
    std::vector<float> pixels; // four floats a pixel
};

// The mutex guards the layers' pixels. The format info, the extension and the number of layers do
// not change after construction, so some methods read them without the lock.
struct LWBlockSinkFile::Impl {
    LWBlockSinkFileFormatInfo info;
    std::string ext;
    std::vector<Layer> layers;
    std::mutex mutex;
};

// Takes over layers whose settings are filled in and gives each a zeroed image, so an area that no
// block reached is saved as zeros. At 1920 x 1080 a layer takes 2,073,600 x 16 bytes, about 33 MB.
LWBlockSinkFile::LWBlockSinkFile(const LWString& path, uint32_t width, uint32_t height,
                                 const LWBlockSinkFileFormatInfo& info, std::vector<Layer> layers)
    : m_impl(std::make_unique<Impl>())
{
    m_filename = path;
    m_width = width;
    m_height = height;
    m_impl->info = info;
    m_impl->ext = Extension(path.str());
    m_impl->layers = std::move(layers);
    for (Layer& l : m_impl->layers)
        l.pixels.assign(size_t(width) * size_t(height) * 4, 0.0f);
}

// Defaulted here, where Impl is a complete type, as destroying the unique_ptr requires.
LWBlockSinkFile::~LWBlockSinkFile() = default;

uint32_t LWBlockSinkFile::GetLayerCount() const
{
    return uint32_t(m_impl->layers.size());
}

void LWBlockSinkFile::OutputBlock(uint32_t channelIndex, uint32_t sub, uint32_t x, uint32_t y, uint32_t width,
                                  uint32_t height, uint32_t rowLength, const char* dataType, const char*, bool,
                                  const float* pixels)
{
    // A file layer holds the channel's own pixels, not a denoiser's halves.
    if (sub != 0)
        return;
    // The block's own type sets the stride of its pixels, not the layer's sourceType. A null or
    // unknown type counts as zero components, and the block is dropped below, as is one for a
    // layer that does not exist.
    const int components = Components(dataType ? dataType : "");
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (channelIndex >= m_impl->layers.size() || !components)
        return;
    StoreBlock(m_impl->layers[channelIndex].pixels, m_width, m_height, components, x, y, width, height, rowLength,
               pixels);
}

namespace {

// One layer's pixels in its file channels, gamma applied to the colours.
std::vector<float> FilePixels(const LWBlockSinkFile::Layer& l, size_t pixelCount, uint32_t width, uint32_t height,
                              uint32_t x0, uint32_t y0, uint32_t fullWidth)
{
    (void)pixelCount;
    // The window at (x0, y0) must lie inside the stored image, since nothing is clipped here. Save
    // passes the whole image, SaveTiled one tile of it.
    const int n = FileComponents(l.fileType);
    std::vector<float> out(size_t(width) * size_t(height) * size_t(n));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const float* s = &l.pixels[(size_t(y0 + y) * fullWidth + x0 + x) * 4];
            float* d = &out[(size_t(y) * width + x) * size_t(n)];
            for (int k = 0; k < n; ++k) {
                float v = s[k];
                // Zero and negative values pass unchanged, because pow of a negative base with
                // this exponent is NaN. A colour of 0.5 becomes about 0.73; the fourth channel
                // stays linear.
                if (l.gamma22 && k < 3 && v > 0.0f)
                    v = std::pow(v, 1.0f / 2.2f);
                d[k] = v;
            }
        }
    return out;
}

} // namespace

// Saving copies the pixels out under the sink's lock and writes the file without it: a sink calls
// nothing outside itself while it holds its lock, so the one order is a channel's lock (a block
// being delivered), then the sink's own lock, and a write never holds up the render's blocks.
bool LWBlockSinkFile::Save(const LWCamera*)
{
    std::vector<OIIO::ImageSpec> specs;
    std::vector<std::vector<float>> planes;
    const RenderingSpace space = CurrentRenderingSpace(m_impl->ext);
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        std::vector<std::string> partNames;
        for (size_t i = 0; i < m_impl->layers.size(); ++i) {
            const Layer& l = m_impl->layers[i];
            OIIO::ImageSpec spec(int(m_width), int(m_height), FileComponents(l.fileType), l.pixelType);
            // The ImageSpec constructor fills in default names; the layer's own names replace
            // them, one for each file channel.
            spec.channelnames.clear();
            for (const LWString& c : l.channelNames)
                spec.channelnames.push_back(c.str());
            // A point has four file channels but three components, so its fourth channel is not
            // marked as alpha.
            spec.alpha_channel = Components(l.fileType) == 4 ? 3 : -1;
            ApplyCompression(spec, m_impl->ext, m_impl->info);
            ApplyRenderingSpace(spec, space);
            // Metadata alternates key and value. Testing k + 1 ends the loop before a last key
            // without a value, and also copes with an empty array, where size() - 1 would wrap.
            for (size_t k = 0; k + 1 < GetMetadataArray().size(); k += 2)
                spec.attribute(GetMetadataArray()[k].str(), GetMetadataArray()[k + 1].str());
            if (m_impl->layers.size() > 1) {
                std::string name = PartName(l.channelNames, i);
                // Parts of one EXR need distinct names. If layers 0 and 1 both yield "Diffuse",
                // the second becomes "Diffuse_1"; the suffix is repeated until the name is free.
                while (std::find(partNames.begin(), partNames.end(), name) != partNames.end())
                    name += "_" + std::to_string(i);
                partNames.push_back(name);
                spec.attribute("oiio:subimagename", name);
            }
            specs.push_back(spec);
            planes.push_back(FilePixels(l, 0, m_width, m_height, 0, 0, m_width));
        }
    }
    if (specs.empty())
        return false;
    if (!WriteImages(m_filename.str(), m_impl->ext, specs, planes)) {
        LW_Log(LW_LOG_ERROR, "BlockSinkFile: could not write '%s'", m_filename.c_str());
        return false;
    }
    return true;
}

bool LWBlockSinkFile::SaveTiled(const LWCamera*, int32_t tileMode, int32_t uTiles, int32_t vTiles,
                                const LWArray<LWTileIndex>& tiles)
{
    // The image holds uTiles x vTiles tiles side by side; each listed tile becomes a file of its
    // own, numbered as UV tiles are (1001 + u + 10 v).
    if (tileMode == 0 || uTiles <= 0 || vTiles <= 0 || uTiles > 10 || m_width % uint32_t(uTiles) ||
        m_height % uint32_t(vTiles))
        return false;
    // The remainder tests above make the tiles cover the image exactly: 4096 pixels with uTiles =
    // 4 give tw = 1024. More than ten columns would make numbers collide, as u = 10, v = 0 and u =
    // 0, v = 1 both give 1011.
    const uint32_t tw = m_width / uint32_t(uTiles), th = m_height / uint32_t(vTiles);
    // The whole list is checked before anything is copied or written, so one index out of range
    // leaves no partial set of files.
    for (const LWTileIndex& t : tiles)
        if (t.u < 0 || t.v < 0 || t.u >= uTiles || t.v >= vTiles)
            return false;
    // One output file, complete in memory, so that the writing can wait until the lock is
    // released. All listed tiles are held at the same time.
    struct TileFile {
        std::string path;
        std::vector<OIIO::ImageSpec> specs;
        std::vector<std::vector<float>> planes;
    };
    std::vector<TileFile> files;
    const RenderingSpace space = CurrentRenderingSpace(m_impl->ext);
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        const std::filesystem::path base(m_filename.str());
        for (const LWTileIndex& t : tiles) {
            TileFile f;
            for (size_t i = 0; i < m_impl->layers.size(); ++i) {
                const Layer& l = m_impl->layers[i];
                OIIO::ImageSpec spec(int(tw), int(th), FileComponents(l.fileType), l.pixelType);
                spec.channelnames.clear();
                for (const LWString& c : l.channelNames)
                    spec.channelnames.push_back(c.str());
                ApplyCompression(spec, m_impl->ext, m_impl->info);
                ApplyRenderingSpace(spec, space);
                if (m_impl->layers.size() > 1)
                    spec.attribute("oiio:subimagename", PartName(l.channelNames, i));
                f.specs.push_back(spec);
                // Tile row 0 is the bottom row of the UV square, the image's top row is its top.
                const uint32_t y0 = uint32_t(vTiles - 1 - t.v) * th;
                // With two rows of 512 pixels, v = 0 gives y0 = (2 - 1 - 0) x 512 = 512, the lower
                // half of the image, and v = 1 gives 0.
                f.planes.push_back(FilePixels(l, 0, tw, th, uint32_t(t.u) * tw, y0, m_width));
            }
            // The number goes between stem and extension: "dir/bake.exr" with u = 1, v = 2 becomes
            // "dir/bake.1022.exr".
            f.path = (base.parent_path() / (base.stem().string() + "." + std::to_string(1001 + t.u + 10 * t.v) +
                                            base.extension().string())).string();
            files.push_back(std::move(f));
        }
    }
    // An empty tile list counts as a failure. A file that cannot be written is logged and turns
    // the result false, but the remaining tiles are still written.
    bool ok = !tiles.empty();
    for (TileFile& f : files)
        if (!WriteImages(f.path, m_impl->ext, f.specs, f.planes)) {
            LW_Log(LW_LOG_ERROR, "BlockSinkFile: could not write '%s'", f.path.c_str());
            ok = false;
        }
    return ok;
}

// The caller owns the returned sink and gives it back through LW_BlockSinkFile_Delete. The five
// layer arrays run in parallel, with one entry for each layer.
LWBlockSinkFile* LW_BlockSinkFile_New(const LWString& path, uint32_t width, uint32_t height,
                                      const LWBlockSinkFileFormatInfo& formatInfo, bool withMetadata, bool deep,
                                      const LWArray<bool>& gamma22, const LWArray<LWString>& sourceDataTypes,
                                      const LWArray<LWString>& fileDataTypes, const LWArray<LWString>& bitDepths,
                                      const LWArray<LWArray<LWString>>& channelNames, bool autoCrop, uint32_t reserved)
{
    (void)withMetadata;
    (void)autoCrop;
    (void)reserved;
    const size_t n = gamma22.size();
    const std::string ext = Extension(path.str());
    auto refuse = [&](const char* why) -> LWBlockSinkFile* {
        LW_Log(LW_LOG_ERROR, "BlockSinkFile: '%s': %s", path.c_str(), why);
        return nullptr;
    };
    if (path.empty() || !KnownExtension(ext))
        return refuse("unsupported file type");
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return refuse("invalid size");
    if (deep)
        return refuse("deep files are not supported");
    // Must precede the loops below, which index the other arrays by the size of gamma22.
    if (n == 0 || sourceDataTypes.size() != n || fileDataTypes.size() != n || bitDepths.size() != n ||
        channelNames.size() != n)
        return refuse("layer arrays do not match");
    if (n > 1 && ext != "exr")
        return refuse("only EXR files hold several layers");
    std::vector<LWBlockSinkFile::Layer> layers(n);
    size_t g = 0;
    for (bool on : gamma22) // an array of bools has no element references
        layers[g++].gamma22 = on;
    for (size_t i = 0; i < n; ++i) {
        LWBlockSinkFile::Layer& l = layers[i];
        l.sourceType = sourceDataTypes[i].str();
        l.fileType = fileDataTypes[i].str();
        l.channelNames = channelNames[i];
        if (!Components(l.sourceType) || !FileComponents(l.fileType) || !PixelType(bitDepths[i].str(), l.pixelType))
            return refuse("unsupported data type or bit depth");
        // A POINT layer needs four names here although its data has three components. Save copies
        // the names into the spec unchecked, where they must match the channel count.
        if (channelNames[i].size() != size_t(FileComponents(l.fileType)))
            return refuse("channel names do not match the data type");
    }
    return new LWBlockSinkFile(path, width, height, formatInfo, std::move(layers));
}

// A null sink is harmless, as delete does nothing with it.
void LW_BlockSinkFile_Delete(LWBlockSinkFile* sink)
{
    delete sink;
}

// --- Cryptomatte ---

namespace {

// The 32-bit x86 form of MurmurHash3 with seed 0, the hash Cryptomatte ids are built on. Ids must
// agree between programs, so the constants, shifts and their order cannot change. Blocks are read
// in the machine's byte order, which gives the standard result on little-endian hosts.
uint32_t MurmurHash3(const std::string& key)
{
    const auto* data = reinterpret_cast<const uint8_t*>(key.data());
    const size_t len = key.size();
    uint32_t h = 0;
    const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t k;
        // memcpy instead of a pointer cast, since the key's bytes need not be aligned for a
        // uint32_t.
        std::memcpy(&k, data + i, 4);
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5 + 0xe6546b64;
    }
    uint32_t k = 0;
    // Gathers the one to three bytes left over, falling through so that case 1 mixes them in once.
    // For a key of seven bytes i is 4, and data[6], data[5] and data[4] are taken.
    switch (len & 3) {
    case 3: k ^= uint32_t(data[i + 2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(data[i + 1]) << 8; [[fallthrough]];
    case 1:
        k ^= data[i];
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
    }
    h ^= uint32_t(len);
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

// Null is the test for an invalid type, both in the factory and in Save. The name serves as the
// prefix of the channels and as the source of the metadata key.
const char* CryptoTypeName(int32_t type)
{
    switch (type) {
    case 0: return "CryptoObject";
    case 1: return "CryptoMaterial";
    case 2: return "CryptoAsset";
    case 3: return "CryptoAttribute";
    default: return nullptr;
    }
}

// Bytes from 0x80 up are copied unchanged, so UTF-8 names stay UTF-8. Reading them as unsigned
// char keeps them from passing for control characters below 0x20.
std::string JsonQuoted(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

} // namespace

// The mutex guards the layers and the passthrough pair. The passthrough sink is borrowed: nothing
// here deletes it.
struct LWBlockSinkCryptomatte::Impl {
    int32_t type = 0;
    uint32_t rankLayers = 0;
    LWBlockSinkFileFormatInfo info;
    std::vector<std::vector<float>> layers; // four floats a pixel: id, coverage, id, coverage
    LWBlockSink* passthrough = nullptr;
    uint32_t passthroughIndex = 0;
    std::mutex mutex;
};

LWBlockSinkCryptomatte::LWBlockSinkCryptomatte(const LWString& path, uint32_t width, uint32_t height, int32_t level,
                                               int32_t type, const LWBlockSinkFileFormatInfo& info)
    : m_impl(std::make_unique<Impl>())
{
    m_filename = path;
    m_width = width;
    m_height = height;
    m_impl->type = type;
    m_impl->info = info;
    // A layer holds two ranks, so an odd level is rounded up: level 6 gives 7 / 2 = 3 layers, and
    // level 5 gives 3 as well.
    m_impl->rankLayers = uint32_t(level + 1) / 2;
    m_impl->layers.assign(m_impl->rankLayers, std::vector<float>(size_t(width) * size_t(height) * 4, 0.0f));
}

LWBlockSinkCryptomatte::~LWBlockSinkCryptomatte() = default;

// Sink and index change together under the lock, so a block never sees a new sink with an old
// index. Null turns forwarding off. OutputBlock uses its copy of the pointer after unlocking, so
// the old sink must outlive any block still being forwarded.
void LWBlockSinkCryptomatte::SetPreviewPassthroughBlockSink(LWBlockSink* sink, uint32_t channelIndex)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->passthrough = sink;
    m_impl->passthroughIndex = channelIndex;
}

void LWBlockSinkCryptomatte::OutputBlock(uint32_t channelIndex, uint32_t sub, uint32_t x, uint32_t y,
                                         uint32_t width, uint32_t height, uint32_t rowLength, const char* dataType,
                                         const char* bitDepth, bool flag, const float* pixels)
{
    LWBlockSink* passthrough = nullptr;
    uint32_t passthroughIndex = 0;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        // A block of another type or for a higher layer is not stored, though one on channel 0 is
        // still forwarded below.
        if (channelIndex < m_impl->rankLayers && dataType && std::strcmp(dataType, "RGBA") == 0)
            StoreBlock(m_impl->layers[channelIndex], m_width, m_height, 4, x, y, width, height, rowLength, pixels);
        passthrough = m_impl->passthrough;
        passthroughIndex = m_impl->passthroughIndex;
    }
    // The first rank layer doubles as the preview that the passthrough sink shows.
    if (passthrough && channelIndex == 0)
        passthrough->OutputBlock(passthroughIndex, sub, x, y, width, height, rowLength, dataType, bitDepth, flag,
                                 pixels);
}

// As the file sink: the pixels are copied under the lock, the file is written without it.
bool LWBlockSinkCryptomatte::Save(const LWCamera*)
{
    // A unique_lock, because it is released by hand before the write; the early return releases it
    // as well.
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    const char* typeName = CryptoTypeName(m_impl->type);
    if (!typeName || m_impl->rankLayers == 0)
        return false;
    const uint32_t channels = m_impl->rankLayers * 4;
    // The ids are hash bits held in floats, so the channels are full 32-bit floats; half floats
    // could not hold them.
    OIIO::ImageSpec spec(int(m_width), int(m_height), int(channels), OIIO::TypeDesc::FLOAT);
    spec.channelnames.clear();
    for (uint32_t r = 0; r < m_impl->rankLayers; ++r) {
        char prefix[64];
        std::snprintf(prefix, sizeof(prefix), "%s%02u", typeName, r);
        for (const char* c : {".R", ".G", ".B", ".A"})
            spec.channelnames.push_back(std::string(prefix) + c);
    }
    ApplyCompression(spec, "exr", m_impl->info);
    // The metadata key is the first seven of the eight hex digits of the type name's hash, as the
    // Cryptomatte convention has it. Readers find the four entries below by this shared prefix.
    char key[16];
    std::snprintf(key, sizeof(key), "%08x", MurmurHash3(typeName));
    const std::string base = std::string("cryptomatte/") + std::string(key).substr(0, 7) + "/";
    std::string manifest = "{";
    // Names and hashes pair up by index, and the loop ends with the shorter array.
    for (size_t i = 0; i < names.size() && i < hashes.size(); ++i)
        manifest += (i ? "," : "") + JsonQuoted(names[i].str()) + ":" + JsonQuoted(hashes[i].str());
    manifest += "}";
    spec.attribute(base + "name", typeName);
    spec.attribute(base + "hash", "MurmurHash3_32");
    spec.attribute(base + "conversion", "uint32_to_float32");
    spec.attribute(base + "manifest", manifest);

    std::vector<float> data(size_t(m_width) * size_t(m_height) * channels);
    // Gathers the separate layer images into one interleaved plane. With three layers a pixel
    // takes 12 floats, and layer r starts at p * 12 + r * 4.
    for (size_t p = 0, n = size_t(m_width) * size_t(m_height); p < n; ++p)
        for (uint32_t r = 0; r < m_impl->rankLayers; ++r)
            std::memcpy(&data[p * channels + r * 4], &m_impl->layers[r][p * 4], 4 * sizeof(float));
    lock.unlock();
    std::vector<OIIO::ImageSpec> specs{spec};
    std::vector<std::vector<float>> planes{std::move(data)};
    if (!WriteImages(m_filename.str(), "exr", specs, planes)) {
        LW_Log(LW_LOG_ERROR, "BlockSinkCryptomatte: could not write '%s'", m_filename.c_str());
        return false;
    }
    return true;
}

LWBlockSinkCryptomatte* LW_BlockSinkCryptomatte_New(const LWString& path, uint32_t width, uint32_t height,
                                                    int32_t level, const LWArray<LWString>& names,
                                                    const LWArray<LWString>& hashes, int32_t type,
                                                    const LWBlockSinkFileFormatInfo& formatInfo, bool autoCrop)
{
    (void)autoCrop;
    // A level of at most 20 means at most ten rank layers, so the two-digit numbers in the channel
    // names suffice.
    if (path.empty() || Extension(path.str()) != "exr" || width == 0 || height == 0 || width > kMaxSide ||
        height > kMaxSide || level < 1 || level > 20 || !CryptoTypeName(type)) {
        LW_Log(LW_LOG_ERROR, "BlockSinkCryptomatte: '%s': invalid settings", path.c_str());
        return nullptr;
    }
    // The names and hashes are set before the sink is handed out; Save reads them for the
    // manifest. The caller owns the sink and returns it through LW_BlockSinkCryptomatte_Delete.
    auto* sink = new LWBlockSinkCryptomatte(path, width, height, level, type, formatInfo);
    sink->names = names;
    sink->hashes = hashes;
    return sink;
}

void LW_BlockSinkCryptomatte_Delete(LWBlockSinkCryptomatte* sink)
{
    delete sink;
}

// Gives the id as eight hex digits with leading zeros. A null name is hashed as an empty one.
LWString LW_Cryptomatte_NameHash(const char* name)
{
    uint32_t id = MurmurHash3(name ? std::string(name) : std::string());
    // Ids are stored as floats: keep them clear of denormals, infinities and NaNs.
    const uint32_t exponent = (id >> 23) & 0xffu;
    // Flipping the lowest exponent bit moves 0 to 1 and 255 to 254, both ordinary floats:
    // 0x7f800001 becomes 0x7f000001.
    if (exponent == 0 || exponent == 0xffu)
        id ^= 1u << 23;
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", id);
    return LWString(text);
}
