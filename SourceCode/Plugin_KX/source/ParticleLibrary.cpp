/*
 * Calls the particle plug-in through raw function tables, so nothing here links against it. Each
 * wrapper names a library, a byte offset and a neutral result; Call turns these into a typed
 * function through Entry, ParticleLibEntry and Table, and runs it or returns the neutral result.
 * Table addresses are cached in two slots shared by all threads. The offsets and function types
 * form a binary contract: a wrong one isn't detected, it calls a function with the wrong
 * signature.
 */
#include "ParticleLibrary.h"

#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/MatrixMath.h"

#include <kx/elements.h>

#include <atomic>
#include <cstring>

namespace {

// Filled at the first call of a library's wrappers, normally on the main thread at start-up;
// threads that look it up at once all store the same address.
std::atomic<const void*> g_tables[2] = {nullptr, nullptr};

// Every id other than the version library's lands in slot 0, so a third library would need its own
// slot, or it would be served the particle library's cached table.
int SlotOf(Int32 library)
{
    return library == LIB_PARTICLE_VERSION ? 1 : 0;
}

// Looks a table up once and then answers from its slot. The acquire load pairs with the release
// store below, so a thread that sees the address also sees what the storing thread had written
// before it.
const void* Table(Int32 library)
{
    std::atomic<const void*>& slot = g_tables[SlotOf(library)];
    const void* table = slot.load(std::memory_order_acquire);
    if (table)
        return table;
    HostServices* host = kx::Host();
    // Asks for size 0 so that a shorter table is accepted too; the size is checked per entry in
    // ParticleLibEntry instead.
    table = host ? host->LookupLibrary(library, 0) : nullptr;
    // Only a hit is stored. After a miss the next call asks the host again, so a library that
    // appears later is still found.
    if (table)
        slot.store(table, std::memory_order_release);
    return table;
}

// Turns the untyped entry into a function pointer by copying its bytes, as a static_cast from
// void* to a function pointer isn't allowed. Fn must be the type the plug-in declares for that
// offset.
template <class Fn>
Fn Entry(Int32 library, Int32 offset)
{
    void* entry = ParticleLibEntry(library, offset);
    Fn fn = nullptr;
    static_assert(sizeof(fn) == sizeof(entry));
    std::memcpy(&fn, &entry, sizeof(fn));
    return fn;
}

// R is given explicitly by the callers, so that a fallback such as nullptr or 0 takes the entry's
// result type. The arguments go on by value, except that the function pointer's own parameter
// types decide how the entry receives them.
template <class R, class Fn, class... Args>
R Call(Int32 library, Int32 offset, R fallback, Args... args)
{
    Fn fn = Entry<Fn>(library, offset);
    return fn ? fn(args...) : fallback;
}

const Vector kZero{0, 0, 0};

Vector VectorEntry(Int32 offset, const void* particle)
{
    return Call<Vector, ParticleVectorFn>(LIB_PARTICLE_PLUGIN, offset, kZero, particle);
}

double DoubleEntry(Int32 offset, const void* particle)
{
    return Call<double, ParticleDoubleFn>(LIB_PARTICLE_PLUGIN, offset, 0.0, particle);
}

Int32 IntEntry(Int32 offset, const void* particle)
{
    return Call<Int32, ParticleIntFn>(LIB_PARTICLE_PLUGIN, offset, 0, particle);
}

} // namespace

const void* ParticleLibTable()
{
    return Table(LIB_PARTICLE_PLUGIN);
}

const void* ParticleLibSecondTable()
{
    return Table(LIB_PARTICLE_VERSION);
}

// Reads the table as bytes, because only its size word and the offsets are agreed on. An entry
// that exists but holds null comes back as null, just like a missing table, and callers treat both
// alike.
void* ParticleLibEntry(Int32 library, Int32 offset)
{
    const auto* table = static_cast<const unsigned char*>(Table(library));
    // The first 8 bytes are the header, with the size at byte 4, so no function can start below
    // offset 8.
    if (!table || offset < 8)
        return nullptr;
    Int32 declared = 0;
    std::memcpy(&declared, table + 4, sizeof(declared));
    if (declared < offset)
        return nullptr;
    void* entry = nullptr;
    std::memcpy(&entry, table + offset, sizeof(entry));
    return entry;
}

// Clears both slots, so the next wrapper call asks the host again. Function pointers obtained
// earlier aren't affected.
void ResetParticleLibCache()
{
    for (auto& table : g_tables)
        table.store(nullptr);
}

Vector ParticleLibGetVelocity(const void* particle) { return VectorEntry(72, particle); }
Vector ParticleLibGetEvalPoint(const void* particle) { return VectorEntry(80, particle); }
double ParticleLibGetLife(const void* particle) { return DoubleEntry(88, particle); }
double ParticleLibGetAge(const void* particle) { return DoubleEntry(96, particle); }
Vector ParticleLibGetColor(const void* particle) { return VectorEntry(104, particle); }
double ParticleLibGetMass(const void* particle) { return DoubleEntry(112, particle); }
double ParticleLibGetSize(const void* particle) { return DoubleEntry(120, particle); }
Int32 ParticleLibGetGroup(const void* particle) { return IntEntry(136, particle); }
Int32 ParticleLibGetId(const void* particle) { return IntEntry(144, particle); }
double ParticleLibGetDensity(const void* particle) { return DoubleEntry(160, particle); }

double ParticleLibMaterialRadius(const void* material, const void* particle, const Vector& point,
                                 const void* renderCall, const void* videoPost)
{
    return Call<double, ParticleMaterialRadiusFn>(LIB_PARTICLE_PLUGIN, 312, 0.0, material, particle, point,
                                                  renderCall, videoPost);
}

Vector ParticleLibMaterialColor(const void* material, const void* particle, const Vector& point,
                                const void* renderCall, const void* videoPost, double radius)
{
    return Call<Vector, ParticleMaterialColorFn>(LIB_PARTICLE_PLUGIN, 320, kZero, material, particle, point,
                                                 renderCall, videoPost, radius);
}

double ParticleLibMaterialTransparency(const void* material, const void* particle, const Vector& point,
                                       const void* renderCall, const void* videoPost, double radius)
{
    return Call<double, ParticleMaterialValueFn>(LIB_PARTICLE_PLUGIN, 328, 0.0, material, particle, point,
                                                 renderCall, videoPost, radius);
}

// The order matters: the evaluation point is fetched once and shared by all three calls, and the
// radius must be known before colour and transparency, which take it as an argument. If entry 312
// is absent, both receive radius 0.
ParticleMaterialValues ParticleLibEvaluateMaterial(const void* material, const void* particle,
                                                   const void* renderCall, const void* videoPost)
{
    ParticleMaterialValues values;
    const Vector point = ParticleLibGetEvalPoint(particle);
    values.radius = ParticleLibMaterialRadius(material, particle, point, renderCall, videoPost);
    values.colour = ParticleLibMaterialColor(material, particle, point, renderCall, videoPost, values.radius);
    values.transparency =
        ParticleLibMaterialTransparency(material, particle, point, renderCall, videoPost, values.radius);
    return values;
}

// Starts a walk over an emitter's particles; ParticleLibNextParticle continues it from the
// particle last returned. Null is the fallback of both, so a loop that stops on null runs zero
// times when the plug-in is absent.
const void* ParticleLibFirstParticle(const void* emitter)
{
    return Call<const void*, ParticlePointerFn>(LIB_PARTICLE_PLUGIN, 400, nullptr, emitter);
}

const void* ParticleLibNextParticle(const void* particle)
{
    return Call<const void*, ParticlePointerFn>(LIB_PARTICLE_PLUGIN, 416, nullptr, particle);
}

HostString ParticleLibProbe()
{
    auto fn = Entry<ParticleProbeFn>(LIB_PARTICLE_PLUGIN, kParticleProbeOffset);
    // A null text is handled separately, so a plug-in that returns none looks the same as an
    // absent one: ComputeCapabilityFlags then leaves its bit unset.
    const char* text = fn ? fn() : nullptr;
    return text ? HostString(text) : HostString();
}

Matrix ParticleLibGetMatrix(const void* particle)
{
    // The fallback is the identity and not a zero matrix, so that transforming by it leaves points
    // where they are.
    return Call<Matrix, ParticleMatrixFn>(LIB_PARTICLE_PLUGIN, 440, IdentityMatrix(), particle);
}

Vector ParticleLibGetRotation(const void* particle) { return VectorEntry(448, particle); }
double ParticleLibGetDistanceTravelled(const void* particle) { return DoubleEntry(456, particle); }
Vector ParticleLibGetSpin(const void* particle) { return VectorEntry(832, particle); }

void ParticleLibPrepareRender(void* videoPost)
{
    if (auto fn = Entry<ParticlePrepareFn>(LIB_PARTICLE_PLUGIN, 880))
        fn(videoPost);
}

bool PrepareParticlePlugin(HostDocument* document)
{
    constexpr UInt32 kParticlePluginFound = 0x2;
    // Tests the start-up result before the document is searched, so without the plug-in this costs
    // next to nothing.
    if (!document || !HasCapabilities(kParticlePluginFound))
        return false;
    BaseVideoPost* videoPost = FindVideoPost(document->GetActiveRenderSettings(), ID_PARTICLE_RENDER_VIDEOPOST);
    if (!videoPost)
        return false;
    ParticleLibPrepareRender(videoPost);
    // True means that the video post was found and handed over; entry 880 returns nothing, so its
    // success isn't known here.
    return true;
}

double ParticleLibGetTemperature(const void* particle) { return DoubleEntry(944, particle); }
double ParticleLibGetFuel(const void* particle) { return DoubleEntry(952, particle); }
double ParticleLibGetFire(const void* particle) { return DoubleEntry(960, particle); }
double ParticleLibGetSmoke(const void* particle) { return DoubleEntry(968, particle); }
double ParticleLibGetExpansion(const void* particle) { return DoubleEntry(976, particle); }
Vector ParticleLibGetUVW(const void* particle) { return VectorEntry(992, particle); }

Int32 ParticleLibVersion()
{
    // The fallback 0 is below any minimum version a caller tests for, such as the 742 in
    // ComputeCapabilityFlags, so an absent library fails the test.
    return Call<Int32, ParticleVersionFn>(LIB_PARTICLE_VERSION, kVersionEntryOffset, 0);
}

Int32 ParticleLibSplineDataCount(const void* lineTag)
{
    // This and the wrappers below use the second library's table. Offsets are counted per table,
    // so 16 here has nothing to do with the first library's entries.
    return Call<Int32, ParticleIntFn>(LIB_PARTICLE_VERSION, 16, 0, lineTag);
}

const void* ParticleLibSplineData(const void* lineTag)
{
    return Call<const void*, ParticlePointerFn>(LIB_PARTICLE_VERSION, 40, nullptr, lineTag);
}

const float* ParticleLibFluidChannelData(const void* fluid, Int32 component, double* voxelSize, Int64* minX,
                                         Int64* minY, Int64* minZ, Int64* dimX, Int64* dimY, Int64* dimZ)
{
    // On the null fallback none of the output arguments is written, so callers must check the
    // result before they read the voxel size, minimums or dimensions.
    return Call<const float*, ParticleFluidDataFn>(LIB_PARTICLE_VERSION, 72, nullptr, fluid, component, voxelSize,
                                                   minX, minY, minZ, dimX, dimY, dimZ);
}

void ParticleLibFluidChannelInfo(const void* fluid, Int32 channel, void* first, void* second)
{
    if (auto fn = Entry<ParticleFluidInfoFn>(LIB_PARTICLE_VERSION, 80))
        fn(fluid, channel, first, second);
}
