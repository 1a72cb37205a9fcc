// The client of the outside particle plug-in's two function tables. Every wrapper finds its
// library's table (cached for the process), checks that the table declares the entry and that
// the entry is set, and calls it; without the plug-in, the table or the entry it answers a
// neutral value, so that every caller works unchanged when the plug-in is absent.
#pragma once
#include <kx/host.h>
#include <kx/types.h>

constexpr Int32 LIB_PARTICLE_PLUGIN = 1029633;
constexpr Int32 LIB_PARTICLE_VERSION = 1051633;
constexpr Int32 ID_PARTICLE_RENDER_VIDEOPOST = 1030488;

// Byte offsets of the entries the start-up calls.
constexpr Int32 kParticleProbeOffset = 424;
constexpr Int32 kVersionEntryOffset = 8;

// The library's table, or null; the table's word at byte 4 declares its size in bytes.
const void* ParticleLibTable();
const void* ParticleLibSecondTable();
// The table's entry at a byte offset: null without the table, past its declared size or unset.
void* ParticleLibEntry(Int32 library, Int32 offset);
// Forgets the cached tables (tests install other ones).
void ResetParticleLibCache();

// Particle library (1029633).
Vector ParticleLibGetVelocity(const void* particle);
Vector ParticleLibGetEvalPoint(const void* particle);
double ParticleLibGetLife(const void* particle);
double ParticleLibGetAge(const void* particle);
Vector ParticleLibGetColor(const void* particle);
double ParticleLibGetMass(const void* particle);
double ParticleLibGetSize(const void* particle);
Int32 ParticleLibGetGroup(const void* particle);
Int32 ParticleLibGetId(const void* particle);
double ParticleLibGetDensity(const void* particle);
double ParticleLibMaterialRadius(const void* material, const void* particle, const Vector& point,
                                 const void* renderCall, const void* videoPost);
Vector ParticleLibMaterialColor(const void* material, const void* particle, const Vector& point,
                                const void* renderCall, const void* videoPost, double radius);
double ParticleLibMaterialTransparency(const void* material, const void* particle, const Vector& point,
                                       const void* renderCall, const void* videoPost, double radius);
// The three material evaluations of a particle: the radius of entry 312 goes to the other two.
struct ParticleMaterialValues {
    double radius = 0;
    Vector colour{0, 0, 0};
    double transparency = 0;
};
ParticleMaterialValues ParticleLibEvaluateMaterial(const void* material, const void* particle,
                                                   const void* renderCall, const void* videoPost);
const void* ParticleLibFirstParticle(const void* emitter);
const void* ParticleLibNextParticle(const void* particle);
// The plug-in's name text; empty without the plug-in.
HostString ParticleLibProbe();
Matrix ParticleLibGetMatrix(const void* particle);
Vector ParticleLibGetRotation(const void* particle);
double ParticleLibGetDistanceTravelled(const void* particle);
Vector ParticleLibGetSpin(const void* particle);
void ParticleLibPrepareRender(void* videoPost);
double ParticleLibGetTemperature(const void* particle);
double ParticleLibGetFuel(const void* particle);
double ParticleLibGetFire(const void* particle);
double ParticleLibGetSmoke(const void* particle);
double ParticleLibGetExpansion(const void* particle);
Vector ParticleLibGetUVW(const void* particle);

// At render start: the plug-in's render video post of the document's active render settings goes
// to the plug-in when the start-up found the plug-in (capability bit 2). Answers whether it went.
bool PrepareParticlePlugin(HostDocument* document);

// Second library (1051633).
Int32 ParticleLibVersion();
Int32 ParticleLibSplineDataCount(const void* lineTag);
const void* ParticleLibSplineData(const void* lineTag);
const float* ParticleLibFluidChannelData(const void* fluid, Int32 component, double* voxelSize, Int64* minX,
                                         Int64* minY, Int64* minZ, Int64* dimX, Int64* dimY, Int64* dimZ);
void ParticleLibFluidChannelInfo(const void* fluid, Int32 channel, void* first, void* second);

// The entry types as the plug-in declares them.
using ParticleProbeFn = const char* (*)();
using ParticleVersionFn = Int32 (*)();
using ParticleVectorFn = Vector (*)(const void*);
using ParticleDoubleFn = double (*)(const void*);
using ParticleIntFn = Int32 (*)(const void*);
using ParticlePointerFn = const void* (*)(const void*);
using ParticleMatrixFn = Matrix (*)(const void*);
using ParticlePrepareFn = void (*)(void*);
using ParticleMaterialRadiusFn = double (*)(const void*, const void*, const Vector&, const void*, const void*);
using ParticleMaterialColorFn = Vector (*)(const void*, const void*, const Vector&, const void*, const void*, double);
using ParticleMaterialValueFn = double (*)(const void*, const void*, const Vector&, const void*, const void*, double);
using ParticleFluidDataFn = const float* (*)(const void*, Int32, double*, Int64*, Int64*, Int64*, Int64*, Int64*,
                                             Int64*);
using ParticleFluidInfoFn = void (*)(const void*, Int32, void*, void*);
