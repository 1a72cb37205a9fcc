// The SW particle system of the host: groups among the particle master's objects in .kxd, and
// library 1001428 reading their particles, the master's data channels and the channel values.
#include <gtest/gtest.h>

#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <memory>
#include <string>

using namespace kxhost;

namespace {

// Looks the particle library up anew for each test, after the runtime was reset and its table
// attached.
class SWParticles : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
        // The cast is unchecked, so the library id and the struct named in sizeof have to belong
        // together.
        lib = static_cast<const HostSWParticleLibrary*>(
            kx::Host()->LookupLibrary(LIBRARY_SW_PARTICLES, Int32(sizeof(HostSWParticleLibrary))));
        ASSERT_NE(lib, nullptr);
    }
    void TearDown() override { Runtime().Reset(); }
    const HostSWParticleLibrary* lib = nullptr;
};

// A particle's "data" follows the order of the master's "channels": 7.5 belongs to "heat", [3, 2,
// 0] to "since". Group C is nested in G, and the object PG reaches G through the uid in its
// parameter 1001.
const char* const kDocument = R"({"kxd": 1, "document": {
  "hooks": [{"id": 1001428,
             "channels": [{"type": 19, "name": "heat"}, {"type": 22, "name": "since"}],
             "objects": [{"type": 1001381, "name": "G", "uid": "00000000000000000000000000000a01",
                          "particles": [{"id": 4, "position": [1, 2, 3], "age": 0.5, "life": 2, "mass": 3,
                                         "spin": [0, 1, 0, 6], "colour": [1, 0, 0], "data": [7.5, [3, 2, 0]]}],
                          "children": [{"type": 1001381, "name": "C", "particles": [{"id": 9}]}]}]}],
  "objects": [{"type": 1001414, "name": "PG", "params": {"1001": {"link": "00000000000000000000000000000a01"},
                                                          "1002": true}}]}})";

TEST_F(SWParticles, GroupsOfTheMasterHoldParticlesTheLibraryReads)
{
    std::string error;
    std::unique_ptr<Document> doc = ReadDocumentText(kDocument, "sw.kxd", error);
    ASSERT_TRUE(doc) << error;
    HostElement* master = doc->FindSceneHook(ID_PARTICLE_MASTER);
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(lib->GetChannelCount(master), 2);
    EXPECT_EQ(lib->GetChannelType(master, 1), DTYPE_TIME);
    EXPECT_EQ(lib->GetChannelName(master, 0).ToUtf8(), "heat");

    HostObject* geometry = doc->GetFirstObject();
    ASSERT_NE(geometry, nullptr);
    HostElement* linked = geometry->GetDataInstance()->GetLink(1001, doc.get());
    ASSERT_NE(linked, nullptr);
    HostObject* group = linked->ToObject();
    // The count is that of the group alone; the particle of its child C is not included.
    ASSERT_EQ(lib->GetParticleCount(master, group), 1);
    const HostSWParticle* p = lib->GetParticle(master, group, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 4);
    EXPECT_EQ(p->matrix.off, Vector(1, 2, 3));
    EXPECT_DOUBLE_EQ(p->age.Get(), 0.5);
    EXPECT_DOUBLE_EQ(p->spin[3], 6.0);
    // Index 1 is one past the single particle and gives null.
    EXPECT_EQ(lib->GetParticle(master, group, 1), nullptr);
    EXPECT_EQ(lib->GetParticleCount(master, geometry), 0) << "no group";

    // By id across every group, the child's too.
    EXPECT_EQ(lib->FindParticle(master, 4), p);
    ASSERT_NE(lib->FindParticle(master, 9), nullptr);
    EXPECT_EQ(lib->FindParticle(master, 5), nullptr);
    auto* child = dynamic_cast<Object*>(group->GetDown());
    ASSERT_NE(child, nullptr);
    HostSWParticle five;
    five.id = 5;
    // The new list replaces the child's old one, so id 9 goes as id 5 arrives. The pointer p stays
    // in use below, since it points into the parent group's particles, which are not touched.
    child->SetSWParticles({five});
    EXPECT_NE(lib->FindParticle(master, 5), nullptr) << "the index follows a change of the particles";
    EXPECT_EQ(lib->FindParticle(master, 9), nullptr);

    double heat = 0;
    EXPECT_TRUE(lib->GetChannelValue(master, p, 0, SWDATA_REAL, &heat));
    EXPECT_DOUBLE_EQ(heat, 7.5);
    HostTime since;
    EXPECT_TRUE(lib->GetChannelValue(master, p, 1, SWDATA_TIME, &since));
    // The stored [3, 2, 0] reads as 3 / 2 = 1.5.
    EXPECT_DOUBLE_EQ(since.Get(), 1.5);
    Int32 wrong = 0;
    // The type asked for must be the channel's own: a real is not converted to an integer.
    EXPECT_FALSE(lib->GetChannelValue(master, p, 0, SWDATA_INTEGER, &wrong)) << "another type";
    EXPECT_FALSE(lib->GetChannelValue(master, p, 2, SWDATA_REAL, &heat)) << "no such channel";
}

TEST_F(SWParticles, OnlyGroupsAndEmittersHaveParticlesAndOnlyTheMasterChannels)
{
    std::string error;
    // An empty list is refused too; the key itself is wrong on this type of object. The same goes
    // for "channels" on another hook below.
    EXPECT_FALSE(ReadDocumentText(R"({"kxd": 1, "document": {"objects": [{"type": 5100, "particles": []}]}})",
                                  "x.kxd", error));
    EXPECT_NE(error.find("particle groups"), std::string::npos) << error;
    EXPECT_FALSE(ReadDocumentText(R"({"kxd": 1, "document": {"hooks": [{"id": 5, "channels": []}]}})", "x.kxd", error));
    // The object is a group and may hold particles, so what is left to refuse is the spin: two
    // numbers where the first document gives four.
    EXPECT_FALSE(ReadDocumentText(
        R"({"kxd": 1, "document": {"objects": [{"type": 1001381, "particles": [{"id": 1, "spin": [1, 2]}]}]}})",
        "x.kxd", error));
}

} // namespace
