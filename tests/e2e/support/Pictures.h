// Reading rendered pictures and predicting where a document's geometry shows in them: the
// picture's channels, document placements and points, a pinhole camera and image boxes.
#pragma once
#include <OpenImageIO/imageio.h>
#include <json/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::string> channels;
    std::vector<float> pixels;
    std::string colorSpace;            // what the file says its colours are in ("colorspace")
    std::vector<float> chromaticities; // its primaries and white as CIE xy, when it gives them
};

inline bool ReadImage(const std::filesystem::path& file, Image& image)
{
    auto in = OIIO::ImageInput::open(file.string());
    if (!in)
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    image.width = spec.width;
    image.height = spec.height;
    image.channels = spec.channelnames;
    image.colorSpace = spec.get_string_attribute("colorspace");
    image.chromaticities.clear();
    if (const OIIO::ParamValue* c = spec.find_attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8)))
        image.chromaticities.assign(static_cast<const float*>(c->data()), static_cast<const float*>(c->data()) + 8);
    image.pixels.resize(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    return in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, image.pixels.data());
}

inline int ChannelIndex(const Image& image, const std::string& name)
{
    for (size_t i = 0; i < image.channels.size(); ++i)
        if (image.channels[i] == name)
            return int(i);
    return -1;
}

// The value of a channel at a pixel (x to the right, y down from the top).
inline float At(const Image& image, int channel, int x, int y)
{
    const size_t n = image.channels.size();
    return image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * n + size_t(channel)];
}

// The first channel of a layer (its channels are named "<layer> <n>.<component>").
inline int LayerChannel(const Image& image, const std::string& layer)
{
    for (size_t i = 0; i < image.channels.size(); ++i) {
        const std::string& c = image.channels[i];
        if (c.rfind(layer, 0) == 0 && c.find('.', layer.size()) != std::string::npos)
            return int(i);
    }
    return -1;
}

using Vec = std::array<double, 3>;

inline Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A document matrix: offset, then the x, y and z axes.
struct Placement {
    Vec off{0, 0, 0};
    Vec axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    Vec Apply(const Vec& p) const
    {
        Vec w = off;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                w[k] += p[i] * axes[i][k];
        return w;
    }
    static Placement Of(const Json::Value& object, const Placement& parent)
    {
        Placement local;
        const Json::Value& m = object["matrix"];
        if (m.size() == 12) {
            local.off = {m[0].asDouble(), m[1].asDouble(), m[2].asDouble()};
            for (int i = 0; i < 3; ++i)
                local.axes[i] = {m[3 + 3 * i].asDouble(), m[4 + 3 * i].asDouble(), m[5 + 3 * i].asDouble()};
        }
        Placement world;
        world.off = parent.Apply(local.off);
        for (int i = 0; i < 3; ++i)
            world.axes[i] = Sub(parent.Apply(local.axes[i]), parent.off);
        return world;
    }
};

// The world positions of a named object's points, found anywhere in the document's hierarchy.
inline bool FindPoints(const Json::Value& objects, const std::string& name, const Placement& parent, std::vector<Vec>& out,
                Placement* placement = nullptr)
{
    for (const Json::Value& object : objects) {
        const Placement world = Placement::Of(object, parent);
        if (object["name"].asString() == name) {
            for (const Json::Value& p : object["points"])
                out.push_back(world.Apply({p[0].asDouble(), p[1].asDouble(), p[2].asDouble()}));
            if (placement)
                *placement = world;
            return true;
        }
        if (FindPoints(object["children"], name, world, out, placement))
            return true;
    }
    return false;
}

// The document's camera as a pinhole: its placement, lens (500) on aperture (1006), image size.
struct Pinhole {
    Placement at;
    double focal = 36, aperture = 36;
    int width = 0, height = 0;

    // The image point (x right, y down, in pixels) and the depth along the view of a world point.
    std::array<double, 3> Project(const Vec& p) const
    {
        const Vec d = Sub(p, at.off);
        const double x = Dot(d, at.axes[0]), y = Dot(d, at.axes[1]), z = Dot(d, at.axes[2]);
        const double scale = focal / aperture * width / z;
        return {width / 2.0 + x * scale, height / 2.0 - y * scale, z};
    }
    // The unit direction of the ray through image point (x, y) (the inverse of Project; the
    // camera's axes are taken as orthonormal).
    Vec Ray(double x, double y) const
    {
        const double scale = focal / aperture * width;
        const double u = (x - width / 2.0) / scale, v = (height / 2.0 - y) / scale;
        Vec d;
        for (int k = 0; k < 3; ++k)
            d[k] = at.axes[2][k] + u * at.axes[0][k] + v * at.axes[1][k];
        const double n = std::sqrt(Dot(d, d));
        return {d[0] / n, d[1] / n, d[2] / n};
    }
    // The named camera object of a document (lens 500, aperture 1006) with the image size of
    // its first render settings (5008, 5009).
    static bool Of(const Json::Value& document, const std::string& name, Pinhole& camera)
    {
        const Json::Value& objects = document["document"]["objects"];
        std::vector<Vec> none;
        if (!FindPoints(objects, name, Placement(), none, &camera.at))
            return false;
        for (const Json::Value& object : objects)
            if (object["name"].asString() == name) {
                camera.focal = object["params"].get("500", 36.0).asDouble();
                camera.aperture = object["params"].get("1006", 36.0).asDouble();
            }
        const Json::Value& settings = document["document"]["renderSettings"][0]["params"];
        camera.width = settings["5008"].asInt();
        camera.height = settings["5009"].asInt();
        return camera.width > 0 && camera.height > 0;
    }
};

// The placed triangles of a document's polygon objects (quads split in two), for ray casts.
struct Triangles {
    struct Triangle {
        Vec p[3];
        int object; // index into names
    };
    std::vector<Triangle> triangles;
    std::vector<std::string> names;

    void Add(const Json::Value& objects, const Placement& parent = Placement())
    {
        for (const Json::Value& object : objects) {
            const Placement world = Placement::Of(object, parent);
            std::vector<Vec> points;
            for (const Json::Value& p : object["points"])
                points.push_back(world.Apply({p[0].asDouble(), p[1].asDouble(), p[2].asDouble()}));
            if (!object["polygons"].empty())
                names.push_back(object["name"].asString());
            for (const Json::Value& polygon : object["polygons"]) {
                const Json::ArrayIndex n = polygon.size();
                for (Json::ArrayIndex k = 1; k + 1 < n; ++k)
                    triangles.push_back({{points[polygon[0u].asUInt()], points[polygon[k].asUInt()],
                                          points[polygon[k + 1].asUInt()]},
                                         int(names.size()) - 1});
            }
            Add(object["children"], world);
        }
    }
    // The name of the first object a ray from origin along d meets before tmax ("" for none).
    std::string Hit(const Vec& origin, const Vec& d, double tmax = 1e30, double* at = nullptr) const
    {
        int nearest = -1;
        for (const Triangle& t : triangles) {
            const Vec e1 = Sub(t.p[1], t.p[0]), e2 = Sub(t.p[2], t.p[0]);
            const Vec q{d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
            const double det = Dot(e1, q);
            if (std::fabs(det) < 1e-12)
                continue;
            const Vec s = Sub(origin, t.p[0]);
            const double u = Dot(s, q) / det;
            const Vec r{s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
            const double v = Dot(d, r) / det, h = Dot(e2, r) / det;
            if (u >= 0 && v >= 0 && u + v <= 1 && h > 0 && h < tmax)
                tmax = h, nearest = t.object;
        }
        if (at)
            *at = tmax;
        return nearest < 0 ? std::string() : names[size_t(nearest)];
    }
};

// An axis-aligned box of the image, in pixel coordinates.
struct Box {
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;

    void Add(double x, double y) { x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y); }
    // Pixel (x, y) covers [x, x + 1) x [y, y + 1): wholly inside the box shrunk by margin, or
    // wholly outside it grown by margin.
    bool Inside(int x, int y, double margin) const
    {
        return x >= x0 + margin && x + 1 <= x1 - margin && y >= y0 + margin && y + 1 <= y1 - margin;
    }
    bool Outside(int x, int y, double margin) const
    {
        return x + 1 <= x0 - margin || x >= x1 + margin || y + 1 <= y0 - margin || y >= y1 + margin;
    }
};

// Where a box-shaped object shows, seen from above: its top (the corners nearest the camera)
// projects to a rectangle it surely covers, all its corners to a box that holds all of it.
struct Footprint {
    Box top, all;
    double topDepth = 0;
};

inline Footprint FootprintOf(const Pinhole& camera, const std::vector<Vec>& corners)
{
    Footprint f;
    double nearest = 1e30;
    for (const Vec& c : corners)
        nearest = std::min(nearest, camera.Project(c)[2]);
    f.topDepth = nearest;
    for (const Vec& c : corners) {
        const auto p = camera.Project(c);
        f.all.Add(p[0], p[1]);
        if (p[2] <= nearest + 1e-6)
            f.top.Add(p[0], p[1]);
    }
    return f;
}

// The examples' rendering space: linear Rec.709, named in the file with its chromaticities.
constexpr const char* kRec709Linear = "scene-linear Rec.709-sRGB";
inline bool IsRec709Linear(const Image& image)
{
    const float want[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
    if (image.colorSpace != kRec709Linear || image.chromaticities.size() != 8)
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (std::fabs(image.chromaticities[i] - want[i]) > 2e-3f)
            return false;
    return true;
}

} // namespace e2e
