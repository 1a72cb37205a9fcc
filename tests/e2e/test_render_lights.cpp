// The lights example: a floor of seven cells, each under a light of another type. The document
// is rendered once per light with every other light's render mode off, and each picture is
// checked where the camera and the document's geometry say that light must show: the floor's
// colour times the irradiance worked out from the light's settings and placement.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr int kLightObject = 1036751;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = kPi / 180.0;

Vec Plus(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec Times(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Length(const Vec& a) { return std::sqrt(Dot(a, a)); }
Vec Unit(const Vec& a) { return Times(a, 1.0 / Length(a)); }

// A rendered picture's colour and alpha with the log of its render.
struct Picture {
    Image image;
    int channels[4] = {-1, -1, -1, -1};
    std::string log;

    float Value(int x, int y, int c) const { return At(image, channels[c], x, y); }
    // The mean of a colour channel over the pixels within radius of (x, y).
    double Mean(int x, int y, int c, int radius) const
    {
        double sum = 0;
        for (int j = -radius; j <= radius; ++j)
            for (int i = -radius; i <= radius; ++i)
                sum += Value(x + i, y + j, c);
        return sum / double((2 * radius + 1) * (2 * radius + 1));
    }
    double Grey(int x, int y, int radius = 0) const
    {
        return (Mean(x, y, 0, radius) + Mean(x, y, 1, radius) + Mean(x, y, 2, radius)) / 3.0;
    }
};

// A point of a floor cell and the pixel it falls in, whose neighbours show that floor as well.
struct FloorPoint {
    Vec p;
    int x, y;
};

// Irradiance (per colour) at a floor point with the floor's normal.
using Irradiance = std::function<Vec(const Vec&)>;

class RenderLights : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = fs::temp_directory_path() / ("lwkx-e2e-lights-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
        // The lights' files lie beside the document, where it names them.
        for (const char* folder : {"ies", "tex"})
            fs::copy(Example() / folder, work / folder, fs::copy_options::recursive);
        std::ifstream in(Example() / "lights.kxd");
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
        ASSERT_TRUE(Pinhole::Of(doc, "Camera", camera));
        geometry.Add(Objects());
    }
    void TearDown() override { fs::remove_all(work); }

    static fs::path Example() { return fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes"; }
    const Json::Value& Objects() const { return doc["document"]["objects"]; }
    const Json::Value& Object(const std::string& name) const
    {
        for (const Json::Value& object : Objects())
            if (object["name"].asString() == name)
                return object;
        static const Json::Value none;
        ADD_FAILURE() << "no object " << name;
        return none;
    }
    Placement PlacementOf(const std::string& name) const
    {
        Placement at;
        std::vector<Vec> none;
        EXPECT_TRUE(FindPoints(Objects(), name, Placement(), none, &at)) << name;
        return at;
    }
    std::vector<Vec> PointsOf(const std::string& name) const
    {
        std::vector<Vec> points;
        EXPECT_TRUE(FindPoints(Objects(), name, Placement(), points)) << name;
        return points;
    }
    // A light object's setting as the document stores it.
    double Setting(const std::string& light, int id) const
    {
        const Json::Value& v = Object(light)["params"][std::to_string(id)];
        EXPECT_TRUE(v.isNumeric()) << light << " " << id;
        return v.asDouble();
    }
    // The path of a light's file parameter (an LWFile whose stream starts with the path).
    std::string FileSetting(const std::string& light, int id) const
    {
        return Object(light)["params"][std::to_string(id)]["customdata"]["stream"][0]["string"].asString();
    }
    // The floor colour of a cell: its object colour, an sRGB display colour that the default
    // material shows in linear light.
    Vec Albedo(const std::string& cell) const
    {
        const Json::Value& c = Object(cell)["params"]["881"]["vector"];
        Vec linear;
        for (Json::ArrayIndex k = 0; k < 3; ++k) {
            const double v = c[k].asDouble();
            linear[k] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return linear;
    }

    // Renders the document with only that light rendering (every other light object's render
    // mode off), through the camera placed at cameraMatrix when one is given.
    void RenderOnly(const std::string& light, Picture& out, const Json::Value* cameraMatrix = nullptr)
    {
        Json::Value copy = doc;
        bool found = false;
        for (Json::Value& object : copy["document"]["objects"]) {
            if (cameraMatrix && object["name"].asString() == "Camera")
                object["matrix"] = *cameraMatrix;
            if (object["type"].asInt() != kLightObject)
                continue;
            if (object["name"].asString() == light)
                found = true;
            else
                object["modes"]["render"] = 1;
        }
        ASSERT_TRUE(found) << light;
        { std::ofstream(work / "lights.kxd") << copy; }
        fs::remove_all(work / "profile");
        fs::create_directories(work / "profile");
        RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                (work / "lights.kxd").string() + "' --render");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(ReadImage(work / "render" / "lights.exr", out.image)) << r.output;
        ASSERT_EQ(out.image.width, camera.width);
        ASSERT_EQ(out.image.height, camera.height);
        const char* names[4] = {"R", "G", "B", "A"};
        for (int c = 0; c < 4; ++c) {
            out.channels[c] = ChannelIndex(out.image, names[c]);
            ASSERT_GE(out.channels[c], 0) << names[c];
        }
        std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
        out.log.assign((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        // The light alone lights the picture: no default light besides it.
        EXPECT_NE(out.log.find("Summary: Lights:1 "), std::string::npos) << out.log;
        EXPECT_EQ(out.log.find("Unsupported Light Type"), std::string::npos) << out.log;
        EXPECT_EQ(out.log.find("Could not"), std::string::npos) << out.log;
    }

    // Points of a cell's floor on a grid of that step whose pixel and the pixels within radius
    // of it see that floor first (through view, the scene's triangles in front).
    std::vector<FloorPoint> FloorPoints(const std::string& cell, double step, const Pinhole& view,
                                        const Triangles& scene, int radius = 0) const
    {
        const std::vector<Vec> corners = PointsOf(cell);
        Vec lo = corners[0], hi = corners[0];
        for (const Vec& c : corners)
            for (int k = 0; k < 3; ++k)
                lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
        std::vector<FloorPoint> points;
        for (double x = lo[0] + step / 2; x < hi[0]; x += step)
            for (double z = lo[2] + step / 2; z < hi[2]; z += step) {
                const Vec p{x, lo[1], z};
                const auto at = view.Project(p);
                const int px = int(std::floor(at[0])), py = int(std::floor(at[1]));
                if (px < radius || py < radius || px >= view.width - radius || py >= view.height - radius)
                    continue;
                const int first = -radius, last = radius + 1;
                bool clear = true;
                for (auto [cx, cy] : {std::pair{px + first, py + first}, std::pair{px + last, py + first},
                                      std::pair{px + first, py + last}, std::pair{px + last, py + last},
                                      std::pair{px, py}})
                    clear = clear && scene.Hit(view.at.off, view.Ray(cx, cy)) == cell;
                // Predicted where the pixel's centre sees the floor.
                const Vec d = view.Ray(px + 0.5, py + 0.5);
                const double t = (lo[1] - view.at.off[1]) / d[1];
                if (clear)
                    points.push_back({Plus(view.at.off, Times(d, t)), px, py});
            }
        return points;
    }

    // Each point's mean over the pixels within radius against the floor colour times the
    // predicted irradiance: within tolerance one by one (relative, or absolute below the floor of
    // 0.05), and within totalTolerance summed over all points, where sampling noise averages out.
    static void ExpectLit(const Picture& picture, const std::vector<FloorPoint>& points, int radius,
                          const Vec& albedo, const Irradiance& irradiance, double tolerance,
                          double totalTolerance, size_t atLeast)
    {
        ASSERT_GE(points.size(), atLeast);
        double measured = 0, predicted = 0;
        int wrong = 0;
        for (const FloorPoint& f : points) {
            const Vec e = irradiance(f.p);
            for (int c = 0; c < 3; ++c) {
                const double want = albedo[size_t(c)] * e[size_t(c)];
                const double got = picture.Mean(f.x, f.y, c, radius);
                measured += got, predicted += want;
                if (std::fabs(got - want) > tolerance * std::max(want, 0.05) && wrong++ < 5)
                    ADD_FAILURE() << "floor (" << f.p[0] << ", " << f.p[2] << ") at pixel " << f.x << ", " << f.y
                                  << " channel " << c << ": " << got << ", predicted " << want;
            }
        }
        EXPECT_NEAR(measured, predicted, totalTolerance * std::max(predicted, 1.0));
    }
    // Each point's pixel black.
    static void ExpectDark(const Picture& picture, const std::vector<FloorPoint>& points, size_t atLeast)
    {
        ASSERT_GE(points.size(), atLeast);
        int wrong = 0;
        for (const FloorPoint& f : points)
            if (picture.Grey(f.x, f.y) > 1e-4 && wrong++ < 5)
                ADD_FAILURE() << "floor (" << f.p[0] << ", " << f.p[2] << ") at pixel " << f.x << ", " << f.y
                              << " is lit: " << picture.Grey(f.x, f.y);
    }

    // A light above its cell: the distance to a floor point and the angle off the light's +Z
    // (the axis it shines along).
    struct Aim {
        double distance, angle;
    };
    static Aim AimAt(const Placement& light, const Vec& p)
    {
        const Vec d = Sub(p, light.off);
        const double c = Dot(Unit(d), Unit(light.axes[2]));
        return {Length(d), std::acos(std::clamp(c, -1.0, 1.0))};
    }
    // What a point source of that intensity brings to an upward-facing floor point, per unit of
    // its relative intensity toward it: I x cos / d^2.
    static double PointIrradiance(const Placement& light, const Vec& p, double intensity)
    {
        const Vec d = Sub(light.off, p);
        return intensity * (d[1] / Length(d)) / Dot(d, d);
    }
    // What a one-sided emitter of that radiance (a planar polygon of the corners, fanned from the
    // first) brings to an upward-facing floor point: L / pi x the integral of cos cos / d^2.
    static double EmitterIrradiance(const std::vector<Vec>& corners, const Vec& p, double radiance)
    {
        constexpr int kSteps = 24;
        double sum = 0;
        for (size_t k = 1; k + 1 < corners.size(); ++k) {
            const Vec a = corners[0], e1 = Sub(corners[k], a), e2 = Sub(corners[k + 1], a);
            const Vec cross{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const double area = Length(cross) / 2;
            // Midpoints of a regular split of the triangle into kSteps^2 equal parts.
            for (int i = 0; i < kSteps; ++i)
                for (int j = 0; j < kSteps - i; ++j)
                    for (int up = 0; up < (j + i + 1 < kSteps ? 2 : 1); ++up) {
                        const double u = (i + (up ? 2.0 : 1.0) / 3.0) / kSteps, v = (j + (up ? 2.0 : 1.0) / 3.0) / kSteps;
                        const Vec q = Plus(a, Plus(Times(e1, u), Times(e2, v)));
                        const Vec d = Sub(q, p);
                        const double d2 = Dot(d, d), cosFloor = d[1] / std::sqrt(d2);
                        const double cosEmitter = std::fabs(Dot(Unit(cross), d)) / std::sqrt(d2);
                        if (cosFloor > 0)
                            sum += cosFloor * cosEmitter / d2 * area / (kSteps * kSteps);
                    }
        }
        return radiance * sum / kPi;
    }

    Json::Value doc;
    Pinhole camera;
    Triangles geometry;
    fs::path work;
};

TEST_F(RenderLights, PointLightIsBrightestStraightBelowIt)
{
    const Placement light = PlacementOf("Point light");
    const double intensity = Setting("Point light", 11004);
    Picture picture;
    ASSERT_NO_FATAL_FAILURE(RenderOnly("Point light", picture));
    const std::vector<FloorPoint> points = FloorPoints("Point cell", 8, camera, geometry);
    ExpectLit(picture, points, 0, Albedo("Point cell"),
              [&](const Vec& p) {
                  const double e = PointIrradiance(light, p, intensity);
                  return Vec{e, e, e};
              },
              0.04, 0.01, 150);

    // Its brightest pixels (within 3% of the brightest) gather round the floor point below it.
    double brightest = 0;
    for (int y = 0; y < camera.height; ++y)
        for (int x = 0; x < camera.width; ++x)
            brightest = std::max(brightest, picture.Grey(x, y));
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < camera.height; ++y)
        for (int x = 0; x < camera.width; ++x)
            if (picture.Grey(x, y) >= 0.97 * brightest)
                sx += x + 0.5, sy += y + 0.5, n += 1;
    const auto below = camera.Project({light.off[0], PointsOf("Point cell")[0][1], light.off[2]});
    ASSERT_GT(n, 20);
    EXPECT_NEAR(sx / n, below[0], 1.0);
    EXPECT_NEAR(sy / n, below[1], 1.0);
}

TEST_F(RenderLights, SpotLightsADiscOfItsConeAndNothingOutside)
{
    const Placement light = PlacementOf("Spot light");
    const double intensity = Setting("Spot light", 11004), cone = Setting("Spot light", 11019);
    const double softBand = Setting("Spot light", 11020);
    Picture picture;
    ASSERT_NO_FATAL_FAILURE(RenderOnly("Spot light", picture));
    // The cone's half angle (radians in the document) bounds the disc of radius h tan(cone).
    const double h = light.off[1] - PointsOf("Spot cell")[0][1];
    const double radius = h * std::tan(cone), fullRadius = h * std::tan(cone - softBand);
    ASSERT_GT(fullRadius, 40.0);
    ASSERT_LT(radius, 90.0) << "the disc fits its cell";
    std::vector<FloorPoint> inside, outside;
    for (const FloorPoint& f : FloorPoints("Spot cell", 6, camera, geometry)) {
        const double r = std::hypot(f.p[0] - light.off[0], f.p[2] - light.off[2]);
        if (r < fullRadius - 4)
            inside.push_back(f);
        else if (r > radius + 4)
            outside.push_back(f);
    }
    ExpectLit(picture, inside, 0, Albedo("Spot cell"),
              [&](const Vec& p) {
                  const double e = PointIrradiance(light, p, intensity);
                  return Vec{e, e, e};
              },
              0.03, 0.01, 200);
    ExpectDark(picture, outside, 200);
}

TEST_F(RenderLights, IesLightShinesOnlyInsideItsProfilesCutOff)
{
    const Placement light = PlacementOf("IES light");
    const double multiplier = Setting("IES light", 13004);
    // The profile: its vertical angles and candela (one horizontal angle), after the 13 numbers
    // that follow the TILT line.
    std::ifstream in(work / FileSetting("IES light", 13000));
    ASSERT_TRUE(in) << FileSetting("IES light", 13000);
    std::string line;
    while (std::getline(in, line) && line.rfind("TILT=", 0) != 0) {
    }
    std::vector<double> numbers;
    for (double v; in >> v;)
        numbers.push_back(v);
    ASSERT_GE(numbers.size(), 13u);
    const size_t nv = size_t(numbers[3]), nh = size_t(numbers[4]);
    ASSERT_EQ(nh, 1u);
    ASSERT_EQ(numbers.size(), 13 + nv + nh + nv * nh);
    const double* angles = &numbers[13];
    const double* candela = &numbers[13 + nv + nh];
    // Full up to the last angle at the peak, nothing from the first angle after which all is 0.
    double full = 0, cutOff = 180;
    const double peak = *std::max_element(candela, candela + nv);
    for (size_t i = 0; i < nv && candela[i] == peak; ++i)
        full = angles[i];
    for (size_t i = nv; i-- > 0 && candela[i] == 0;)
        cutOff = angles[i];
    ASSERT_LT(full, cutOff);

    Picture picture;
    ASSERT_NO_FATAL_FAILURE(RenderOnly("IES light", picture));
    std::vector<FloorPoint> inside, outside;
    for (const FloorPoint& f : FloorPoints("IES cell", 6, camera, geometry)) {
        const double angle = AimAt(light, f.p).angle / kDegrees;
        if (angle < full - 1.5)
            inside.push_back(f);
        else if (angle > cutOff + 1.5)
            outside.push_back(f);
    }
    ExpectLit(picture, inside, 0, Albedo("IES cell"),
              [&](const Vec& p) {
                  const double e = PointIrradiance(light, p, multiplier);
                  return Vec{e, e, e};
              },
              0.03, 0.01, 100);
    ExpectDark(picture, outside, 200);
}

// An area light (a rectangle of its size in its XY plane) and a mesh light (the polygon object
// it links, placed where that object is): each emitter shows in the picture where it is and
// nowhere else, at its radiance, and lights its cell as an emitter of that shape does.
TEST_F(RenderLights, AreaAndMeshEmittersShowOnceAndLightTheirCells)
{
    struct Case {
        const char* light;
        const char* cell;
    };
    for (const Case& c : {Case{"Area light", "Area cell"}, Case{"Mesh light", "Mesh cell"}}) {
        SCOPED_TRACE(c.light);
        const double radiance = Setting(c.light, 11004);
        std::vector<Vec> emitter;
        Triangles scene = geometry;
        if (Setting(c.light, 11010) == 4) {
            // The linked object itself, as its document places it.
            const Json::Value& link = Object(c.light)["params"]["11011"]["link"];
            std::string mesh;
            for (const Json::Value& object : Objects())
                if (object["uid"] == link)
                    mesh = object["name"].asString();
            ASSERT_FALSE(mesh.empty());
            emitter = PointsOf(mesh);
        } else {
            const Placement at = PlacementOf(c.light);
            const double sx = Setting(c.light, 11016) / 2, sy = Setting(c.light, 11017) / 2;
            for (auto [x, y] : {std::pair{-sx, -sy}, std::pair{sx, -sy}, std::pair{sx, sy}, std::pair{-sx, sy}})
                emitter.push_back(at.Apply({x, y, 0}));
            // The emitter hides the floor behind it from the camera.
            Json::Value quad;
            quad["name"] = c.light;
            Json::Value polygon(Json::arrayValue);
            for (const Vec& p : emitter) {
                Json::Value point(Json::arrayValue);
                for (double v : p)
                    point.append(v);
                polygon.append(quad["points"].size());
                quad["points"].append(point);
            }
            quad["polygons"].append(polygon);
            Json::Value list(Json::arrayValue);
            list.append(quad);
            scene.Add(list);
        }
        Picture picture;
        ASSERT_NO_FATAL_FAILURE(RenderOnly(c.light, picture));
        const Footprint shown = FootprintOf(camera, emitter);
        int inside = 0, bright = 0;
        for (int y = 0; y < camera.height; ++y)
            for (int x = 0; x < camera.width; ++x) {
                if (shown.all.Inside(x, y, 1)) {
                    ++inside;
                    for (int k = 0; k < 3; ++k)
                        ASSERT_NEAR(picture.Value(x, y, k), radiance, 0.01 * radiance) << x << ", " << y;
                    ASSERT_EQ(picture.Value(x, y, 3), 1.0f) << x << ", " << y;
                } else if (shown.all.Outside(x, y, 1) && picture.Grey(x, y) > radiance / 4) {
                    ++bright;
                }
            }
        EXPECT_GT(inside, 200);
        EXPECT_EQ(bright, 0) << "emitter pixels away from where the emitter is";
        const std::vector<FloorPoint> points = FloorPoints(c.cell, 8, camera, scene, 2);
        ExpectLit(picture, points, 2, Albedo(c.cell),
                  [&](const Vec& p) {
                      const double e = EmitterIrradiance(emitter, p, radiance);
                      return Vec{e, e, e};
                  },
                  0.3, 0.03, 100);
    }
}

TEST_F(RenderLights, SunCastsThePostsHardShadowAwayFromIt)
{
    const Placement sun = PlacementOf("Sun");
    const double multiplier = Setting("Sun", 15000);
    // It shines along its +Z; the floor sees it back along -Z.
    const Vec towards = Times(Unit(sun.axes[2]), -1.0);
    ASSERT_GT(towards[1], 0.3);
    auto shadowed = [&](const Vec& p) { return geometry.Hit(Plus(p, {0, 1e-6, 0}), towards) == "Post"; };
    Picture picture;
    ASSERT_NO_FATAL_FAILURE(RenderOnly("Sun", picture));
    // Points a few units clear of the shadow's edge on either side: the sun's disk is a small
    // fraction of a degree across, so its penumbra is far narrower.
    std::vector<FloorPoint> lit, dark;
    for (const FloorPoint& f : FloorPoints("Sun cell", 5, camera, geometry)) {
        const bool in = shadowed(f.p);
        bool clear = true;
        for (auto [dx, dz] : {std::pair{6.0, 0.0}, std::pair{-6.0, 0.0}, std::pair{0.0, 6.0}, std::pair{0.0, -6.0}})
            clear = clear && shadowed(Plus(f.p, {dx, 0, dz})) == in;
        if (clear)
            (in ? dark : lit).push_back(f);
    }
    ExpectLit(picture, lit, 0, Albedo("Sun cell"),
              [&](const Vec&) {
                  const double e = multiplier * towards[1];
                  return Vec{e, e, e};
              },
              0.03, 0.01, 500);
    ExpectDark(picture, dark, 30);
    // The shadow falls from the post's foot away from the sun.
    const Vec post = PlacementOf("Post").off;
    for (const FloorPoint& f : dark)
        EXPECT_GT(Dot(Sub(f.p, post), {-towards[0], 0, -towards[2]}), 0.0) << f.p[0] << ", " << f.p[2];
}

// Seen from low over the floor, with the horizon in view: camera rays that miss everything show
// the environment image's top half (the sky) above the horizon and its bottom half below, and
// the dome's cell is lit by the sky alone (its upper hemisphere is the image's top half).
TEST_F(RenderLights, DomeShowsItsImageAsTheSkyAndLightsTheFloorWithIt)
{
    const Placement dome = PlacementOf("Dome light");
    const double multiplier = Setting("Dome light", 12024);
    // The dome's image stands upright (+Y up) and its halves are even colours.
    ASSERT_NEAR(dome.axes[1][1], 1.0, 1e-9);
    Image sky;
    ASSERT_TRUE(ReadImage(work / FileSetting("Dome light", 12000), sky));
    ASSERT_GE(sky.channels.size(), 3u);
    const Vec top{At(sky, 0, 0, 0), At(sky, 1, 0, 0), At(sky, 2, 0, 0)};
    const Vec bottom{At(sky, 0, 0, sky.height - 1), At(sky, 1, 0, sky.height - 1), At(sky, 2, 0, sky.height - 1)};
    ASSERT_GT(top[2], 2 * top[0]) << "a blue sky";
    ASSERT_LT(bottom[2], bottom[0]) << "a ground of another colour";

    // 100 units over the floor, 650 units in front of the dome's cell, looking 5 degrees down.
    Vec cell{0, 0, 0};
    for (const Vec& p : PointsOf("Dome cell"))
        cell = Plus(cell, Times(p, 0.25));
    const double pitch = 5 * kDegrees;
    Json::Value matrix(Json::arrayValue);
    for (double v : {cell[0], 100.0, cell[2] - 650, 1.0, 0.0, 0.0, 0.0, std::cos(pitch), std::sin(pitch), 0.0,
                     -std::sin(pitch), std::cos(pitch)})
        matrix.append(v);
    Json::Value placed = doc["document"]["objects"];
    for (Json::Value& object : placed)
        if (object["name"].asString() == "Camera")
            object["matrix"] = matrix;
    Pinhole low = camera;
    std::vector<Vec> none;
    ASSERT_TRUE(FindPoints(placed, "Camera", Placement(), none, &low.at));

    Picture picture;
    ASSERT_NO_FATAL_FAILURE(RenderOnly("Dome light", picture, &matrix));
    // Rows that miss, 3 degrees or more clear of the horizon (the image's texels are 5.6 degrees
    // tall, so the colours there are the halves' own).
    const double clear = std::sin(3 * kDegrees);
    int skyPixels = 0, groundPixels = 0, wrong = 0;
    for (int y = 0; y < camera.height; ++y)
        for (int x = 0; x < camera.width; ++x) {
            // The whole pixel misses (its corners and its centre), on one side of the horizon.
            const Vec d = low.Ray(x + 0.5, y + 0.5);
            bool misses = true;
            for (auto [cx, cy] : {std::pair{0.0, 0.0}, std::pair{1.0, 0.0}, std::pair{0.0, 1.0}, std::pair{1.0, 1.0},
                                  std::pair{0.5, 0.5}}) {
                const Vec corner = low.Ray(x + cx, y + cy);
                misses = misses && corner[1] * d[1] > 0 && std::fabs(corner[1]) >= clear &&
                         geometry.Hit(low.at.off, corner).empty();
            }
            if (!misses)
                continue;
            const Vec& want = d[1] > 0 ? top : bottom;
            ++(d[1] > 0 ? skyPixels : groundPixels);
            for (int c = 0; c < 3; ++c)
                if (std::fabs(picture.Value(x, y, c) - multiplier * want[size_t(c)]) > 0.01 && wrong++ < 5)
                    ADD_FAILURE() << (d[1] > 0 ? "sky" : "ground") << " at " << x << ", " << y << " channel " << c
                                  << ": " << picture.Value(x, y, c) << ", image " << multiplier * want[size_t(c)];
        }
    EXPECT_GT(skyPixels, 20 * camera.width);
    EXPECT_GT(groundPixels, 20 * camera.width);

    // Sampled by the image's luminance, about half the dome's samples fall below the floor's
    // horizon: the floor is noisy pixel by pixel, so each window is only checked to be lit by
    // the sky's colour, and the sum of all to match it.
    const std::vector<FloorPoint> points = FloorPoints("Dome cell", 4, low, geometry, 2);
    ExpectLit(picture, points, 2, Albedo("Dome cell"), [&](const Vec&) { return Times(top, multiplier); }, 0.6, 0.03,
              100);
}

} // namespace
