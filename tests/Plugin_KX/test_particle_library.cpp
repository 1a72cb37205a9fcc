// The particle plug-in's library client: defaults without the plug-in, the tables' declared
// sizes, the material evaluation's radius, and the render-start hand-over.
#include "support/HostDocumentFixture.h"

#include "OutsideLibraries.h"
#include "ParticleLibrary.h"
#include "base/HostEnvironment.h"

#include <kxhost/document.h>
#include <kxhost/kxd.h>

#include <cstring>
#include <string>

namespace {

// Imitates the library's function table: an Int32 size at byte 4 and function pointers at fixed
// byte offsets. Zeroed storage makes an entry that was not put in read as null, and the alignment
// suits 8-byte pointers.
struct alignas(8) FakeTable {
    unsigned char bytes[1152] = {};
    template <class Fn>
    void Put(int offset, Fn fn)
    {
        // Copies the pointer itself, not the function. There is no bounds check, so offset plus
        // pointer size must stay within 1152.
        std::memcpy(bytes + offset, &fn, sizeof(fn));
    }
    // Changes only the declared number. Entries beyond it stay in the bytes, which lets a test
    // hide them and bring them back.
    void Declare(Int32 size) { std::memcpy(bytes + 4, &size, sizeof(size)); }
};

// What the fake entries saw. The radii start at -1 so that a recorded 0 proves that the entry was
// called with radius zero.
struct Calls {
    double radiusSeen[2] = {-1, -1};
    void* prepared = nullptr;
    int spin = 0;
};
// Global because the table entries are plain functions with no place for a context. SetUp resets
// it for each case.
Calls g_calls;

Vector Spin(const void*)
{
    ++g_calls.spin;
    return Vector(1, 2, 3);
}
double Travelled(const void*) { return 4.5; }
double Temperature(const void*) { return 300; }
void Prepare(void* videoPost) { g_calls.prepared = videoPost; }
Vector EvalPoint(const void*) { return Vector(7, 8, 9); }
Vector MaterialColor(const void*, const void*, const Vector&, const void*, const void*, double radius)
{
    g_calls.radiusSeen[0] = radius;
    return Vector(0.5, 0.5, 0.5);
}
// Returns the x of the point it was given, so the evaluation point chosen by the caller shows up
// in the result.
double MaterialTransparency(const void*, const void*, const Vector& point, const void*, const void*, double radius)
{
    g_calls.radiusSeen[1] = radius;
    return point.x;
}
const char* Probe() { return "particles"; }

class ParticleLibrary : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        // The wrappers cache the table they find. A table left from an earlier case must not
        // answer for this one.
        ResetParticleLibCache();
        g_calls = Calls();
    }
    void TearDown() override
    {
        // The FakeTable is a local of the test body and already destroyed here, so the cached
        // pointer to it has to go before anything else runs.
        ResetParticleLibCache();
        SetCapabilityFlags(0);
        HostDocumentFixture::TearDown();
    }
};

TEST_F(ParticleLibrary, WithoutThePluginEveryWrapperAnswersItsDefault)
{
    EXPECT_TRUE(ParticleLibProbe().IsEmpty());
    // Masks the two capability bits 0x2 and 0x8. Both must be clear while the plug-in is absent.
    EXPECT_EQ(ComputeCapabilityFlags() & 0xAu, 0u);
    EXPECT_EQ(ParticleLibVersion(), 0);
    // Only its address is used, as an opaque particle. Being non-null, it shows that the defaults
    // come from the missing library and not from a null argument.
    int particle = 0;
    EXPECT_EQ(ParticleLibGetVelocity(&particle), Vector(0, 0, 0));
    EXPECT_EQ(ParticleLibGetLife(&particle), 0.0);
    EXPECT_EQ(ParticleLibGetId(&particle), 0);
    EXPECT_EQ(ParticleLibGetGroup(&particle), 0);
    EXPECT_EQ(ParticleLibFirstParticle(&particle), nullptr);
    EXPECT_EQ(ParticleLibNextParticle(&particle), nullptr);
    // The default is the identity matrix and not a zeroed one, so transforming by it changes
    // nothing.
    const Matrix m = ParticleLibGetMatrix(&particle);
    EXPECT_EQ(m.v1, Vector(1, 0, 0));
    EXPECT_EQ(m.v3, Vector(0, 0, 1));
    EXPECT_EQ(ParticleLibSplineData(&particle), nullptr);
    EXPECT_EQ(ParticleLibSplineDataCount(&particle), 0);
    Int64 i[6] = {};
    double voxel = 0;
    EXPECT_EQ(ParticleLibFluidChannelData(&particle, 0, &voxel, &i[0], &i[1], &i[2], &i[3], &i[4], &i[5]), nullptr);
    const ParticleMaterialValues v = ParticleLibEvaluateMaterial(&particle, &particle, nullptr, nullptr);
    EXPECT_EQ(v.radius, 0.0);
    EXPECT_EQ(v.colour, Vector(0, 0, 0));
    ParticleLibPrepareRender(&particle); // nothing to call
}

// An entry counts as present when its offset is not above the declared size. With 800 declared,
// offsets 456 and 800 answer, while 832, 880 and 944 are treated as missing although their
// pointers are in the table.
TEST_F(ParticleLibrary, EntriesPastTheDeclaredSizeAreMissing)
{
    FakeTable table;
    table.Put(456, &Travelled);
    table.Put(832, &Spin);
    table.Put(880, &Prepare);
    table.Put(944, &Temperature);
    table.Put(800, &Travelled);
    table.Declare(800);
    host().InstallFakeLibrary(LIB_PARTICLE_PLUGIN, 1, table.bytes, sizeof(table.bytes));
    int particle = 0;
    EXPECT_EQ(ParticleLibGetDistanceTravelled(&particle), 4.5);
    EXPECT_NE(ParticleLibEntry(LIB_PARTICLE_PLUGIN, 800), nullptr) << "an entry at the declared size is used";
    EXPECT_EQ(ParticleLibGetSpin(&particle), Vector(0, 0, 0));
    EXPECT_EQ(ParticleLibGetTemperature(&particle), 0.0);
    ParticleLibPrepareRender(&particle);
    // The recorders confirm that the hidden entries were not called at all, rather than called
    // with their results dropped.
    EXPECT_EQ(g_calls.prepared, nullptr);
    EXPECT_EQ(g_calls.spin, 0);

    // The table stays cached; its declared size is read at every call.
    table.Declare(1144);
    EXPECT_EQ(ParticleLibGetSpin(&particle), Vector(1, 2, 3));
    EXPECT_EQ(ParticleLibGetTemperature(&particle), 300.0);
    ParticleLibPrepareRender(&particle);
    EXPECT_EQ(g_calls.prepared, &particle);
    // A null entry inside the table is missing as well.
    EXPECT_EQ(ParticleLibGetFuel(&particle), 0.0);
}

// The radius entry is left out while colour and transparency are present. Evaluation must go on
// with radius 0 instead of giving up.
TEST_F(ParticleLibrary, AMissingRadiusEntryHandsRadiusZeroOn)
{
    FakeTable table;
    table.Put(80, &EvalPoint);
    table.Put(320, &MaterialColor);
    table.Put(328, &MaterialTransparency);
    table.Declare(1144);
    host().InstallFakeLibrary(LIB_PARTICLE_PLUGIN, 1, table.bytes, sizeof(table.bytes));
    int material = 0, particle = 0;
    const ParticleMaterialValues v = ParticleLibEvaluateMaterial(&material, &particle, nullptr, nullptr);
    EXPECT_EQ(v.radius, 0.0);
    EXPECT_EQ(g_calls.radiusSeen[0], 0.0);
    EXPECT_EQ(g_calls.radiusSeen[1], 0.0);
    EXPECT_EQ(v.colour, Vector(0.5, 0.5, 0.5));
    EXPECT_EQ(v.transparency, 7.0) << "the evaluation point of entry 80";
}

TEST_F(ParticleLibrary, RenderStartHandsThePluginsVideoPostOver)
{
    // The type is registered before the text is read, since the document below contains a video
    // post with this type number.
    kxhost::RegisterElementType(ID_PARTICLE_RENDER_VIDEOPOST, VPbase);
    std::string error;
    auto doc = kxhost::ReadDocumentText(
        R"({"kxd": 1, "document": {"objects": [], "renderSettings": [{"name": "R", "active": true,
            "videoPosts": [{"type": 1030488}]}]}})",
        "particles.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    FakeTable table;
    table.Put(880, &Prepare);
    table.Put(kParticleProbeOffset, &Probe);
    table.Declare(1144);
    host().InstallFakeLibrary(LIB_PARTICLE_PLUGIN, 1, table.bytes, sizeof(table.bytes));

    // Without capability bit 2 the plug-in is not asked.
    EXPECT_FALSE(PrepareParticlePlugin(doc.get()));
    EXPECT_EQ(g_calls.prepared, nullptr);
    // Computing the flags does not publish them. The call above was refused with the table already
    // installed, and the same call succeeds once they are set.
    SetCapabilityFlags(ComputeCapabilityFlags());
    ASSERT_TRUE(HasCapabilities(0x2));
    EXPECT_TRUE(PrepareParticlePlugin(doc.get()));
    // Identity, not just non-null: the entry must receive the very video post of the active render
    // settings.
    EXPECT_EQ(g_calls.prepared, static_cast<void*>(doc->GetActiveRenderSettings()->GetFirstVideoPost()));
}

} // namespace
