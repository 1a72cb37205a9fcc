// The global-illumination example: a white room with a red left wall and a white box, lit by a
// rectangle under the ceiling that faces down. Rendered with GI on and with it off (7005), the
// pictures must show what only bounced light brings: red on the floor beside the red wall and on
// the box's face toward it, a lit ceiling, and the "GI" AOV on the floor.
#include <gtest/gtest.h>

#include "support/GIRoom.h"
#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr int kGIEnabled = 7005;
constexpr int kPatch = 20;

struct Picture {
    Image image;
    int main = -1, gi = -1;
    std::string log;

    double Mean(int first, int x0, int y0, int w, int h, int c) const
    {
        double sum = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                sum += At(image, first + c, x, y);
        return sum / double(w * h);
    }
};

// The example's document, camera and geometry, in a folder of its own while it lives.
class Room {
public:
    ~Room() { fs::remove_all(work); }
    void Check();

private:
    void Prepare()
    {
        work = fs::temp_directory_path() / ("lwkx-e2e-gi-room-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
        std::ifstream in(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/gi_room.kxd");
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
        ASSERT_TRUE(Pinhole::Of(doc, "Camera", camera));
        geometry.Add(doc["document"]["objects"]);
        // What each pixel's centre sees first, and where.
        seen.resize(size_t(camera.width) * camera.height);
        for (int y = 0; y < camera.height; ++y)
            for (int x = 0; x < camera.width; ++x) {
                Seen& s = seen[size_t(y) * camera.width + x];
                const Vec d = camera.Ray(x + 0.5, y + 0.5);
                double t = 0;
                s.object = geometry.Hit(camera.at.off, d, 1e30, &t);
                for (int k = 0; k < 3; ++k)
                    s.p[size_t(k)] = camera.at.off[size_t(k)] + d[size_t(k)] * t;
            }
    }
    struct Seen {
        std::string object;
        Vec p;
    };
    const Seen& SeenAt(int x, int y) const { return seen[size_t(y) * camera.width + x]; }
    // A corner of an object as the document gives it.
    Vec Point(const std::string& object, size_t i) const
    {
        std::vector<Vec> points;
        EXPECT_TRUE(FindPoints(doc["document"]["objects"], object, Placement(), points)) << object;
        return i < points.size() ? points[i] : Vec{0, 0, 0};
    }

    void Render(bool gi, Picture& out)
    {
        Json::Value copy = doc;
        copy["document"]["renderSettings"][0]["videoPosts"][0]["params"][std::to_string(kGIEnabled)] = gi;
        { std::ofstream(work / "gi_room.kxd") << copy; }
        fs::remove_all(work / "profile");
        fs::create_directories(work / "profile");
        RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                (work / "gi_room.kxd").string() + "' --render");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(ReadImage(work / "render" / "gi_room.exr", out.image)) << r.output;
        ASSERT_EQ(out.image.width, camera.width);
        ASSERT_EQ(out.image.height, camera.height);
        out.main = ChannelIndex(out.image, "R");
        out.gi = ChannelIndex(out.image, "GI.R");
        ASSERT_GE(out.main, 0);
        ASSERT_GE(out.gi, 0);
        std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
        out.log.assign((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        EXPECT_NE(out.log.find("Summary: Lights:1 "), std::string::npos) << out.log;
        // Nothing the room shows is left unevaluated.
        for (const char* text : {"not evaluated", "cannot evaluate portal", "cannot apply displacement",
                                 "no diffuse indirect", "Could not"})
            EXPECT_EQ(out.log.find(text), std::string::npos) << text << "\n" << out.log;
    }

    Json::Value doc;
    Pinhole camera;
    Triangles geometry;
    std::vector<Seen> seen;
    fs::path work;
};

void Room::Check()
{
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Picture on, off;
    ASSERT_NO_FATAL_FAILURE(Render(true, on));
    ASSERT_NO_FATAL_FAILURE(Render(false, off));
    const double redWall = Point("Red wall", 0)[0];

    // The 20 x 20 patch of floor pixels nearest the red wall.
    int px = -1, py = -1;
    double nearest = 1e30;
    for (int y = 0; y + kPatch <= camera.height; ++y)
        for (int x = 0; x + kPatch <= camera.width; ++x) {
            bool floor = true;
            double distance = 0;
            for (int j = 0; j < kPatch && floor; ++j)
                for (int i = 0; i < kPatch && floor; ++i) {
                    floor = SeenAt(x + i, y + j).object == "Floor";
                    distance += SeenAt(x + i, y + j).p[0] - redWall;
                }
            if (floor && distance < nearest)
                nearest = distance, px = x, py = y;
        }
    ASSERT_GE(px, 0) << "no floor patch";
    EXPECT_LT(nearest / (kPatch * kPatch), 60.0) << "the patch is not beside the red wall";
    const auto ratio = [&](const Picture& p, int first, int x, int y, int w, int h) {
        return p.Mean(first, x, y, w, h, 0) / p.Mean(first, x, y, w, h, 1);
    };
    EXPECT_GE(ratio(on, on.main, px, py, kPatch, kPatch), 1.25) << "floor at " << px << ", " << py;
    const double plain = ratio(off, off.main, px, py, kPatch, kPatch);
    EXPECT_GE(plain, 0.97);
    EXPECT_LE(plain, 1.03);
    EXPECT_GT(on.Mean(on.gi, px, py, kPatch, kPatch, 1), 0.01) << "the GI AOV on the floor";
    EXPECT_EQ(off.Mean(off.gi, px, py, kPatch, kPatch, 1), 0.0);

    // The box's face toward the red wall: pixels whose centre and neighbours see it.
    const double face = Point("Box", 0)[0];
    double r = 0, g = 0;
    int facePixels = 0;
    for (int y = 1; y + 1 < camera.height; ++y)
        for (int x = 1; x + 1 < camera.width; ++x) {
            bool inside = true;
            for (auto [i, j] : {std::pair{0, 0}, std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
                inside = inside && SeenAt(x + i, y + j).object == "Box" && std::fabs(SeenAt(x + i, y + j).p[0] - face) < 0.5;
            if (!inside)
                continue;
            r += At(on.image, on.main, x, y), g += At(on.image, on.main + 1, x, y);
            ++facePixels;
        }
    ASSERT_GE(facePixels, 50);
    EXPECT_GE(r / g, 1.1) << facePixels << " pixels of the box's face";

    // The ceiling away from the lamp (which shows to the camera): dark without GI, lit with it.
    Placement lamp;
    std::vector<Vec> none;
    ASSERT_TRUE(FindPoints(doc["document"]["objects"], "Ceiling light", Placement(), none, &lamp));
    double reach = 0;
    for (const Json::Value& object : doc["document"]["objects"])
        if (object["name"].asString() == "Ceiling light")
            reach = object["params"]["11016"].asDouble();
    ASSERT_GT(reach, 0);
    double onSum = 0, offSum = 0;
    int ceiling = 0;
    for (int y = 0; y < camera.height; ++y)
        for (int x = 0; x < camera.width; ++x) {
            const Seen& s = SeenAt(x, y);
            if (s.object != "Ceiling" || (std::fabs(s.p[0] - lamp.off[0]) < reach && std::fabs(s.p[2] - lamp.off[2]) < reach))
                continue;
            for (int c = 0; c < 3; ++c)
                onSum += At(on.image, on.main + c, x, y) / 3, offSum += At(off.image, off.main + c, x, y) / 3;
            ++ceiling;
        }
    ASSERT_GE(ceiling, 100);
    EXPECT_LT(offSum / ceiling, 0.005);
    EXPECT_GT(onSum / ceiling, 0.02);
}

} // namespace

namespace e2e {

void CheckGlobalIlluminationRoom()
{
    Room room;
    room.Check();
}

} // namespace e2e
