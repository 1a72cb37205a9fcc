// A document and files that hold what would hang, overflow or exhaust the host: the volumes
// example with a glowing box 1e-5 thick seen from afar, VDB files that are damaged or whose two
// voxels lie far apart, and curves whose resample count and tube sides ask for all memory. The
// host renders the rest of the scene, and each gets its reason in the console.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

fs::path Source(const std::string& relative)
{
    return fs::path(LW_TEST_FIXTURES_DIR) / "../.." / relative;
}

// A VDB file whose first compressed chunk claims a megabyte of plain values.
bool WriteLongChunk(const fs::path& from, const fs::path& to)
{
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t p = 0; p + 24 <= bytes.size(); ++p) {
        int64_t n = 0;
        uint32_t stored = 0;
        std::memcpy(&n, bytes.data() + p, 8);
        std::memcpy(&stored, bytes.data() + p + 20, 4);
        if (n > 16 && n < 65536 && uint64_t(n) == stored && bytes[p + 8] == 2) {
            const int64_t plain = -(int64_t(1) << 20);
            std::memcpy(bytes.data() + p, &plain, 8);
            std::ofstream(to, std::ios::binary) << bytes;
            return true;
        }
    }
    return false;
}

Json::Value Read(const fs::path& file)
{
    std::ifstream in(file);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    return root;
}

Json::Value* Named(Json::Value& objects, const std::string& name)
{
    for (Json::Value& o : objects)
        if (o["name"].asString() == name)
            return &o;
    return nullptr;
}

TEST(HostileDocuments, EachIsRefusedWithItsReasonAndTheRestRenders)
{
    const fs::path work = E2ETempFolder("hostile");
    fs::create_directories(work / "profile");
    fs::create_directories(work / "vdb");
    ASSERT_TRUE(WriteLongChunk(Source("fuzz/corpus/vdbfile/sphere-blosc.vdb"), work / "vdb/damaged.vdb"));
    fs::copy_file(Source("fuzz/corpus/vdbfile/far-apart.vdb"), work / "vdb/far.vdb");

    Json::Value doc = Read(Source("examples/scenes/volumes.kxd"));
    Json::Value& objects = doc["document"]["objects"];
    Json::Value* glow = Named(objects, "Glow");
    Json::Value* smoke = Named(objects, "Smoke");
    ASSERT_TRUE(glow && smoke);
    (*glow)["matrix"][11] = 1e-5; // its z axis
    (*smoke)["params"]["10000"]["customdata"]["stream"][0]["string"] = "vdb/damaged.vdb";
    Json::Value far = *smoke;
    far["name"] = "Far";
    far["uid"] = "6b78640000000000000000000000c0f1";
    far["tags"][0]["uid"] = "6b78640000000000000000000000c0f2";
    far["params"]["10000"]["customdata"]["stream"][0]["string"] = "vdb/far.vdb";
    objects.append(far);

    // Two strand meshes of one segment, from the curves example's loop.
    Json::Value curves = Read(Source("examples/scenes/curves.kxd"));
    Json::Value* loop = Named(curves["document"]["objects"], "Loop");
    ASSERT_NE(loop, nullptr);
    struct Curve {
        const char* name;
        const char* uid;
        const char* tagUid;
        std::vector<std::pair<const char*, Json::Value>> params;
    };
    const Curve made[] = {
        {"Resampled", "6b78640000000000000000000000c0f3", "6b78640000000000000000000000c0f5",
         {{"9003", true}, {"9004", 2147483647}}},
        {"Tube", "6b78640000000000000000000000c0f4", "6b78640000000000000000000000c0f6",
         {{"9005", 1}, {"9006", 100000000}}},
    };
    for (const Curve& c : made) {
        Json::Value curve = *loop;
        curve["name"] = c.name;
        curve["uid"] = c.uid;
        Json::Value tag = curve["tags"][0];
        tag["uid"] = c.tagUid;
        for (const auto& [id, value] : c.params)
            tag["params"][id] = value;
        curve["tags"] = Json::Value(Json::arrayValue);
        curve["tags"].append(tag);
        objects.append(curve);
    }
    // A small picture: what is checked is that the render ends, with every reason given.
    Json::Value& settings = doc["document"]["renderSettings"][0]["params"];
    settings["5008"] = 60;
    settings["5009"] = 30;
    const fs::path document = work / "hostile.kxd";
    {
        Json::StreamWriterBuilder writer;
        std::ofstream(document) << Json::writeString(writer, doc);
    }

    const RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                  document.string() + "' --render");
    fs::remove_all(work / "profile");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    struct Case {
        const char* what;
        std::string line;
    };
    const Case cases[] = {
        {"damaged VDB", "Volume: cannot read volume file '" + (work / "vdb/damaged.vdb").string() +
                            "': grid 'density': a stored chunk of 1048576 bytes where its values take"},
        {"far-apart voxels", "Volume: cannot read volume file '" + (work / "vdb/far.vdb").string() +
                                 "': grid 'far' spans 4194304 x 4194304 x 1048576 voxels"},
        {"resample count", "Resampled' Resample count 2147483647 exceeds 65535 vertices. Limiting."},
        {"tube sides", "Tube' 100000000 sides exceed 64. Limiting."},
    };
    for (const Case& c : cases)
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.what << "\n" << r.output;
    // The flattened glow is marched to its end like the rest of the picture.
    Image image;
    EXPECT_TRUE(ReadImage(work / "render" / "volumes.exr", image)) << r.output;
    EXPECT_EQ(image.width, 60);
    fs::remove_all(work);
}

} // namespace
