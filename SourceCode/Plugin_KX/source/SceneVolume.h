// Volumes: the volume scene extension, the volume geometry that fills one core grid from a VDB
// file, the host's volume builders or an outside plug-in's fluid cache, and the volume instance
// that places it.
#pragma once
#include "SceneExtension.h"
#include "SceneItem.h"
#include "SceneMesh.h"
#include "TurbulenceFD.h"
#include "base/SampleMask.h"

#include <kx/host.h>
#include <kx/volume.h>

#include <lw/lwcore.h>

#include <memory>
#include <string>
#include <vector>

class LWVolumeGrid;
struct LWMatteInfo;

constexpr Int32 TYPE_VDB_VOLUME = 1038655;
constexpr Int32 TYPE_TFD_CONTAINER = 1023131;
constexpr Int32 TYPE_PARTICLE_FLUID_DOMAIN = 1039162;
constexpr Int32 TYPE_FLUID_SIMULATION = 1051530;
constexpr Int32 TYPE_VOLUME_MESHER = 1039867;
constexpr Int32 TYPE_VOLUME_BUILDER = 1039858;

class SceneVolumeExtension final : public SceneExtension {
public:
    // Fills the process-wide list of handled types on first use, from the capability flags.
    SceneVolumeExtension();

    const char* TypeName() const override { return "Volume"; }
    bool AcceptObject(HostObject* object, Int32& options) override;
    bool GetObjectTypes(const Int32** types, Int32* count) override;
    SceneGeometry* CreateGeometry(const TrackedObjectSet& users, uint64_t key, SceneUpdateContext& ctx) override;
    SceneItem* CreateInstance(TrackedObject& tracked, SceneGeometry* geometry, SceneUpdateContext& ctx) override;
    bool PrepareGeometry(SceneGeometry* geometry, LWScene* coreScene) override;
    bool PrepareInstance(SceneItem* item, LWScene* coreScene) override;
};

// One usable grid of a volume builder, or one component of a vector grid.
struct HostGridRecord {
    HostObject* builder = nullptr;
    const HostVolumeGrid* grid = nullptr;
    std::string name;
    std::string baseName;
    Int32 valueType = 0;
    Matrix transform;
    Int32 dimensions[3] = {0, 0, 0};
    int64_t bufferOffset = 0;
    int64_t voxelCount = 0;
    int components = 0;
    int component = -1;
    bool selected = false;
    bool velocity = false;

    static HostGridRecord Read(HostObject* builder);
    bool Usable() const;
};

// The six voxel conversions: null on success, else the reason (the grid's data is then not set).
using ConvertResult = const char*;
ConvertResult ConvertFloatGrid(const HostGridRecord& r, float fallback, float* out, LWVolumeGrid& grid, int index);
ConvertResult ConvertDoubleGrid(const HostGridRecord& r, float fallback, float* out, LWVolumeGrid& grid, int index);
ConvertResult ConvertFloatVectorGrid(const HostGridRecord& r, const LWVector3& fallback, float* out,
                                     LWVolumeGrid& grid, int index);
ConvertResult ConvertDoubleVectorGrid(const HostGridRecord& r, const LWVector3& fallback, float* out,
                                      LWVolumeGrid& grid, int index);
ConvertResult ConvertFloatVectorComponent(const HostGridRecord& r, float fallback, float* out, LWVolumeGrid& grid,
                                          int index);
ConvertResult ConvertDoubleVectorComponent(const HostGridRecord& r, float fallback, float* out, LWVolumeGrid& grid,
                                           int index);

// One channel of a fluid-library simulation (host library 1054622).
struct FluidLibChannel {
    int id = 255; // 0 colour, 1-3 velocity x, y, z, 4 temperature, 5 fuel, 6 fire, 7 smoke
    const char* name = "";
    bool selected = false;
    Int32 min[3] = {0, 0, 0};
    Int32 dim[3] = {0, 0, 0};
    const float* data = nullptr;
    const uint16_t* colour[3] = {nullptr, nullptr, nullptr};
    int64_t length = 0;
};

// Reads the channel's box and arrays from the library for the object.
void ReadFluidLibChannel(FluidLibChannel& channel, HostObject* object);

// One voxel channel of the particle plug-in's fluid domain (host library 1051633).
struct ParticleFluidChannel {
    int id = 0; // 1 smoke, 2 temperature, 3 fire, 4-6 velocity x, y, z, 1001 uvw, 1002 color
    double info[2][3] = {};
    double voxelSize = 0.0;
    int64_t min[3] = {0, 0, 0};
    int64_t dim[3] = {0, 0, 0};
    const char* name = "";
    bool selected = false;
    const float* data[3] = {nullptr, nullptr, nullptr}; // only the first for scalar channels
    int64_t length = 0;

    bool IsVector() const { return id == 1001 || id == 1002; }
};

// Reads the channel's box, voxel size and component arrays from the particle plug-in.
void ReadParticleFluidChannel(ParticleFluidChannel& channel, HostObject* object);

// One channel of a TurbulenceFD cache: the cache's channel name and the grid's. The accessor and
// the colour sampler live only during one update.
struct TfdChannel {
    const char* cacheName = "";
    const char* name = "";
    bool velocity = false;
    bool colour = false;
    std::shared_ptr<TfdChannelAccessor> accessor;
    std::shared_ptr<void> sampler;
    bool selected = false;
    int64_t length = 0;
};

class SceneVolumeGeometry final : public SceneGeometry {
public:
    ~SceneVolumeGeometry() override;
    void Release() override;
    bool Initialize(const GeometryUserSet& users, const uint64_t* key, SceneUpdateContext& ctx) override;
    bool Update(const GeometryUserSet& users, SceneUpdateContext& ctx) override;
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>&, SceneUpdateContext&) override
    {
        return true;
    }
    std::string GetCoreName() const override;

    bool CreateOrRenameGrid(const GeometryUserSet& users);
    bool UpdateFromVdbFile(TrackedObject& tracked, const GeometryUserSet& users, const MaterialArray& materials,
                           SceneUpdateContext& ctx);
    bool UpdateFromHostVolumes(TrackedObject& tracked, const GeometryUserSet& users, const MaterialArray& materials,
                               bool materialsChanged, SceneUpdateContext& ctx);
    bool UpdateFromFluidLibrary(TrackedObject& tracked, const GeometryUserSet& users, const MaterialArray& materials,
                                bool materialsChanged, SceneUpdateContext& ctx);
    bool UpdateFromParticleFluid(TrackedObject& tracked, const GeometryUserSet& users, const MaterialArray& materials,
                                 bool materialsChanged, SceneUpdateContext& ctx);
    bool UpdateFromTurbulenceFD(TrackedObject& tracked, const GeometryUserSet& users, const MaterialArray& materials,
                                bool materialsChanged, SceneUpdateContext& ctx);

    LWVolumeGrid* grid = nullptr; // owned
    HostTime generatedTime{0, 1};
    std::string vdbPath;
    uint32_t cacheDirtyCount = 0;
    LWArray<LWString> requestedChannels;
    FluidLibChannel fluidChannels[8];
    ParticleFluidChannel particleChannels[8];
    TfdChannel tfdChannels[10];

private:
    // The inputs of a cache source's regeneration test.
    struct Regeneration {
        ObjectKey key;
        bool attributes = false;
        uint32_t dirtyCount = 0;
        HostTime time{0, 1};
        LWArray<LWString> channels;
        bool needed = false;
    };
    Regeneration TestRegeneration(TrackedObject& tracked, const GeometryUserSet& users, const MaterialArray& materials,
                                  bool materialsChanged, SceneUpdateContext& ctx, bool otherReason);
    void StoreRegeneration(Regeneration& r);
};

// The path of the object's VDB file at the frame's time, resolved; empty when it has none.
std::string ResolveVdbPath(TrackedObject& tracked, SceneUpdateContext& ctx);

class SceneVolumeInstance final : public SceneItem {
public:
    ~SceneVolumeInstance() override;
    bool Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool forced) override;
    void UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sampleIndex) override;
    bool Prepare(TrackedObject* tracked, SceneUpdateContext& ctx) override;
    size_t GetGeometryCount() const override { return 1; }
    SceneGeometry* GetGeometry(size_t) const override { return geometry; }

    SceneVolumeGeometry* geometry = nullptr; // not owned; counted in its instanceCount
    LWMatteInfo* matte = nullptr;             // owned
    SampleMask transformSamples;
};

SceneExtension* CreateSceneVolumeExtension();
