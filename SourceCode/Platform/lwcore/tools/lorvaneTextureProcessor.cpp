// The core's texture processor: converts image files into tiled, MIP-mapped cache files
// ("<source without suffix>.lwtexbin", TIFF inside) that the core's texture reading takes by content.
// Usage: lorvaneTextureProcessor FILE... [-wx] [-wy] [-cs NAME] [-p] [-isphere|-ihemisphere|
// -imirrorball|-iangularmap] [-ocolor|-oalpha] [-noskip]
#include "exrcheck/exrcheck.h"
#include "ies.h"
#include "texture.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace OCIO = OCIO_NAMESPACE;
namespace {

struct Options {
    bool wrapX = false, wrapY = false, photometric = false, noSkip = false;
    int projection = -1; // 0 sphere, 1 hemisphere, 2 mirror ball, 3 angular map
    int channel = -1;    // 0 colour, 1 alpha
    std::string colorSpace;
    std::vector<std::string> files;
};

constexpr double kPi = 3.14159265358979323846;

// The core's colour configuration: $OCIO, else the data folder this program lies in ("<core>/bin").
std::string ConfigPath()
{
    if (const char* env = std::getenv("OCIO"); env && *env)
        return env;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return (self.parent_path().parent_path() / "Data" / "ocio" / "config.ocio").string();
}

// The space's own name as the configuration resolves names, aliases and roles; empty when it has none.
std::string ColorSpaceName(const std::string& configPath, const std::string& name)
{
    try {
        OCIO::ConstColorSpaceRcPtr space = OCIO::Config::CreateFromFile(configPath.c_str())->getColorSpace(name.c_str());
        return space ? space->getName() : std::string();
    } catch (const OCIO::Exception&) {
        return {};
    }
}

// The profile's candela grid as a one-channel float image: a row per horizontal angle.
bool ReadProfile(const std::string& path, OIIO::ImageBuf& out, std::string& error)
{
    lwcore::IESProfile profile;
    if (!lwcore::ReadIES(path, profile, error))
        return false;
    const int w = int(profile.vertical.size()), h = int(profile.horizontal.size());
    if (w <= 0 || h <= 0 || profile.candela.size() < size_t(w) * size_t(h)) {
        error = "empty candela grid";
        return false;
    }
    OIIO::ImageSpec spec(w, h, 1, OIIO::TypeDesc::FLOAT);
    out.reset(spec);
    out.set_pixels(OIIO::ROI(0, w, 0, h, 0, 1, 0, 1), OIIO::TypeDesc::FLOAT, profile.candela.data());
    return true;
}

// Source coordinates (0..1) of a direction for an environment projection; false outside it.
bool ProjectDirection(int projection, double x, double y, double z, double& u, double& v)
{
    switch (projection) {
    case 0: { // sphere: lat-long already, kept as it is
        u = 0.5 + std::atan2(x, -z) / (2 * kPi);
        v = std::acos(std::clamp(y, -1.0, 1.0)) / kPi;
        return true;
    }
    case 1: { // hemisphere: the upper half stretched over the whole image
        if (y < 0)
            y = 0;
        u = 0.5 + std::atan2(x, -z) / (2 * kPi);
        v = std::acos(std::clamp(y, -1.0, 1.0)) / (kPi / 2);
        return true;
    }
    case 2: { // mirror ball seen along -z
        const double m = std::sqrt(2.0 * (1.0 + z));
        if (m < 1e-9) {
            u = 0.5, v = 0.5; // straight behind: the ball's rim, taken at its centre row
            return true;
        }
        u = 0.5 + 0.5 * x / m;
        v = 0.5 - 0.5 * y / m;
        return true;
    }
    case 3: { // angular map: the radius is the angle from -z
        const double angle = std::acos(std::clamp(-z, -1.0, 1.0));
        const double s = std::sqrt(x * x + y * y);
        const double r = angle / kPi;
        u = 0.5 + 0.5 * (s > 1e-9 ? x / s : 0.0) * r;
        v = 0.5 - 0.5 * (s > 1e-9 ? y / s : 0.0) * r;
        return true;
    }
    default:
        return false;
    }
}

// Resamples an environment to lat-long, twice as wide as high.
OIIO::ImageBuf ToLatLong(const OIIO::ImageBuf& src, int projection)
{
    const OIIO::ImageSpec& in = src.spec();
    const int h = std::max(1, in.height), w = 2 * h, n = in.nchannels;
    OIIO::ImageSpec spec(w, h, n, OIIO::TypeDesc::FLOAT);
    spec.channelnames = in.channelnames;
    spec.alpha_channel = in.alpha_channel;
    OIIO::ImageBuf out(spec);
    std::vector<float> pixel(static_cast<size_t>(n));
    for (int j = 0; j < h; ++j) {
        const double theta = (j + 0.5) / h * kPi;
        for (int i = 0; i < w; ++i) {
            const double phi = ((i + 0.5) / w - 0.5) * 2 * kPi;
            const double x = std::sin(theta) * std::sin(phi), y = std::cos(theta),
                         z = -std::sin(theta) * std::cos(phi);
            double u = 0, v = 0;
            ProjectDirection(projection, x, y, z, u, v);
            src.interppixel_NDC(float(u), float(v), pixel.data(), OIIO::ImageBuf::WrapClamp);
            out.setpixel(i, j, pixel.data(), n);
        }
    }
    return out;
}

// What a cache was made from: the source's file name and every option that changes its texels.
// Two sources of one base name ("wall.png", "wall.jpg") share a cache name, so a cache is kept
// only when its stamp is the one this conversion would write.
std::string Stamp(const std::string& source, const Options& o)
{
    return "lorvane:Source=" + fs::path(source).filename().string() + ";wrap=" + (o.wrapX ? "x" : "") +
           (o.wrapY ? "y" : "") + ";photometric=" + (o.photometric ? "1" : "0") +
           ";projection=" + std::to_string(o.projection) + ";channel=" + std::to_string(o.channel) +
           ";colorspace=" + (o.photometric ? std::string() : o.colorSpace);
}

std::string StampOf(const fs::path& cache)
{
    // A cache that is an EXR file with a header OpenEXR cannot read safely is not one of ours.
    std::string why;
    if (!exrcheck::PixelsFitFile(cache.string(), why, exrcheck::Windows::Data))
        return std::string();
    auto in = OIIO::ImageInput::open(cache.string());
    return in ? std::string(in->spec().get_string_attribute("ImageDescription")) : std::string();
}

bool Convert(const std::string& source, const Options& o, std::string& message)
{
    fs::path target = fs::path(source).replace_extension("lwtexbin");
    const std::string stamp = Stamp(source, o);
    std::error_code ec;
    if (!o.noSkip && fs::is_regular_file(target, ec)) {
        const auto cacheTime = fs::last_write_time(target, ec);
        const auto sourceTime = fs::last_write_time(source, ec);
        if (!ec && cacheTime > sourceTime) {
            if (StampOf(target) == stamp) {
                message = "Kept '" + target.string() + "': newer than its source";
                return true;
            }
            std::printf("Converting '%s' again: '%s' was made from another file or with other options\n",
                        source.c_str(), target.string().c_str());
        }
    }

    OIIO::ImageBuf image;
    std::string error;
    if (o.photometric) {
        if (!ReadProfile(source, image, error)) {
            message = "Cannot read light profile '" + source + "': " + error;
            return false;
        }
    } else {
        // OpenEXR allocates what a header attribute declares before reading it, and a chunk of
        // rows of the declared width when it opens the file: the header is walked first.
        if (!exrcheck::PixelsFitFile(source, error)) {
            message = "Cannot read image '" + source + "': " + error;
            return false;
        }
        image.reset(source);
        // A header of a few bytes can declare gigabytes of pixels: the size is checked before
        // they are read, against what the core reads of a texture at all.
        if (!image.init_spec(source, 0, 0)) {
            message = "Cannot read image '" + source + "': " + image.geterror();
            return false;
        }
        const OIIO::ImageSpec& header = image.spec();
        if (!lwcore::TextureSizeFits(header.width, header.height, header.depth, header.nchannels)) {
            message = "Cannot read image '" + source + "': " + std::to_string(header.width) + " x " +
                      std::to_string(header.height) + " pixels, " + std::to_string(header.nchannels) +
                      (header.nchannels == 1 ? " channel" : " channels") + ", is more than a texture may hold";
            return false;
        }
        // Any other format's pixels are bounded by the same budget once its header is read.
        const uint64_t fileBytes = fs::file_size(source, ec);
        const uint64_t unpacked = uint64_t(header.image_bytes(true));
        if (unpacked > exrcheck::UnpackBudget(ec ? 0 : fileBytes)) {
            message = "Cannot read image '" + source + "': " + std::to_string(header.width) + " x " +
                      std::to_string(header.height) + " pixels unpack to " + std::to_string(unpacked >> 20) +
                      " MB, more than a file of " + std::to_string(fileBytes) + " bytes may hold";
            return false;
        }
        // Converted colours are kept in floats: linear texels need more than 8 bits.
        const OIIO::TypeDesc format = o.colorSpace.empty() ? OIIO::TypeDesc::UNKNOWN : OIIO::TypeDesc::FLOAT;
        if (!image.read(0, 0, true, format) || image.spec().width <= 0) {
            message = "Cannot read image '" + source + "': " + image.geterror();
            return false;
        }
    }
    if (o.channel == 0 && image.nchannels() > 3)
        image = OIIO::ImageBufAlgo::channels(image, 3, {});
    else if (o.channel == 1) {
        const int alpha = image.spec().alpha_channel >= 0 ? image.spec().alpha_channel : image.nchannels() - 1;
        image = OIIO::ImageBufAlgo::channels(image, 1, {alpha});
    }
    std::string convertedTo;
    if (!o.photometric && !o.colorSpace.empty()) {
        const std::string configPath = ConfigPath();
        OIIO::ColorConfig config(configPath);
        const std::string rendering = ColorSpaceName(configPath, "rendering");
        if (config.has_error() || ColorSpaceName(configPath, o.colorSpace).empty() || rendering.empty()) {
            message = "Unknown colour space '" + o.colorSpace + "' for '" + source + "'";
            return false;
        }
        OIIO::ImageBuf converted;
        if (!OIIO::ImageBufAlgo::colorconvert(converted, image, o.colorSpace, "rendering", true, "", "", &config)) {
            message = "Colour conversion of '" + source + "' failed: " + converted.geterror();
            return false;
        }
        image = std::move(converted);
        convertedTo = rendering;
    }
    if (o.projection >= 0 && o.projection <= 3)
        image = ToLatLong(image, o.projection);

    OIIO::ImageSpec config;
    config.tile_width = config.tile_height = 64;
    config.attribute("maketx:filtername", "box");
    const std::string wx = o.wrapX ? "periodic" : "clamp", wy = o.wrapY ? "periodic" : "clamp";
    config.attribute("wrapmodes", wx + "," + wy);
    config.attribute("ImageDescription", stamp);
    if (!convertedTo.empty()) {
        // The texels are in this space now: the core converts them from it, never again from the
        // space the scene names for the source.
        config.attribute("DocumentName", std::string(lwcore::kCacheColorSpaceMark) + convertedTo);
        config.attribute("oiio:ColorSpace", convertedTo);
    }
    // A partial file must never pass for a cache: write beside it, rename when complete. The
    // temporary name is short, so that it fits wherever the cache's own name does.
    const fs::path temporary = target.parent_path() / (".lwtex-" + std::to_string(getpid()) + ".tmp.tif");
    std::stringstream log;
    if (!OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, image, temporary.string(), config,
                                          &log)) {
        fs::remove(temporary, ec);
        message = "Cannot write '" + target.string() + "': " + OIIO::geterror();
        return false;
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        message = "Cannot write '" + target.string() + "'";
        return false;
    }
    message = "Converted '" + source + "' to '" + target.string() + "'";
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-wx")
            o.wrapX = true;
        else if (a == "-wy")
            o.wrapY = true;
        else if (a == "-p")
            o.photometric = true;
        else if (a == "-noskip")
            o.noSkip = true;
        else if (a == "-isphere" || a == "-ihemisphere" || a == "-imirrorball" || a == "-iangularmap")
            o.projection = a == "-isphere" ? 0 : a == "-ihemisphere" ? 1 : a == "-imirrorball" ? 2 : 3;
        else if (a == "-ocolor" || a == "-oalpha")
            o.channel = a == "-ocolor" ? 0 : 1;
        else if (a == "-cs") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "-cs needs a colour-space name\n");
                return 2;
            }
            o.colorSpace = argv[++i];
        } else if (a == "--") {
            for (++i; i < argc; ++i)
                o.files.push_back(argv[i]);
        } else if (fs::exists(fs::path(a)) || a.empty() || a[0] != '-')
            o.files.push_back(a); // an existing file may begin with "-"
        else {
            std::fprintf(stderr, "Unknown option '%s'\n", a.c_str());
            return 2;
        }
    }
    if (o.files.empty()) {
        std::fprintf(stderr, "No file given\n");
        return 2;
    }
    int rc = 0;
    for (const std::string& file : o.files) {
        std::string message;
        if (Convert(file, o, message)) {
            std::printf("%s\n", message.c_str());
        } else {
            std::printf("Failed '%s'\n", file.c_str());
            std::fprintf(stderr, "%s\n", message.c_str());
            rc = 1;
        }
        std::fflush(stdout);
    }
    return rc;
}
