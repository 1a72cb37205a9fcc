// Point clouds: particle emitters, cloner data, SW particle geometry, the outside plug-in's
// particles and instance objects as core point clouds. The item (kind 1) keeps one layer per
// instance source (one layer outside instancing); each layer is a geometry that owns one core
// point cloud and writes one point per particle.
#pragma once
#include "Scene.h"
#include "SceneItem.h"
#include "SceneMesh.h"
#include "SceneUserData.h"
#include "base/StrandRandom.h"

#include <lw/lwtypes.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

class LWMesh;
class LWPointCloud;
class LWPointData;
struct LWMatteInfo;

// One instanced geometry of a point cloud: the tracked mesh or proxy instance that shows it and
// where the source object sits in that instance's object chain. Ordered without its matrix.
struct InstanceSource {
    std::string name;
    int32_t transformIndex = -1;
    int32_t sourceIndex = -1;
    int32_t sourceCount = 0;
    Matrix offset;
    bool ownMatrix = false;

    // The record a layer outside instancing keeps.
    void Reset();
    // Copies; answers whether any field differed.
    bool Assign(const InstanceSource& other);
    // The geometry the scene translated for the source, and the offset from the source object's
    // frame into the particle's. The outputs are null when the source cannot be found.
    void Resolve(Matrix& offsetOut, SceneGeometry*& mesh, SceneGeometry*& proxy, TrackedObject*& tracked,
                 SceneUpdateContext& ctx) const;
    bool operator<(const InstanceSource& o) const;
};
using InstanceSourceSet = std::set<InstanceSource>;

// Appends a record per mesh or proxy instance that shows source (or one of its caches); false
// when none was found.
bool AppendInstanceSources(std::vector<InstanceSource>& records, HostObject* source, int32_t sourceIndex,
                           bool ownMatrix, const Matrix& offset, SceneUpdateContext& ctx);
// The collectors of a point cloud's sources: its tag's object list, the tracker entry of a
// flagged object, the reference object of a render instance. sourceCount receives the number of
// source objects that yielded records.
void CollectTagInstanceSources(InstanceSourceSet& set, const BaseContainer* tagData, int32_t& sourceCount,
                               SceneUpdateContext& ctx);
void CollectTrackerInstanceSources(InstanceSourceSet& set, TrackedObject& tracked, int32_t& sourceCount,
                                   SceneUpdateContext& ctx);
void CollectRenderInstanceSources(InstanceSourceSet& set, TrackedObject& tracked, int32_t& sourceCount,
                                  SceneUpdateContext& ctx);

// The scene's source maps (installed with SetPointCloudSourceCollectors).
void CollectPointCloudInstanceObjects(TrackedObject& cloud, PointCloudSourceMap& meshes, PointCloudSourceMap& proxies,
                                      SceneUpdateContext& ctx);
void CollectPointCloudInstanceSources(TrackedObject& cloud, PointCloudSourceMap& meshes, PointCloudSourceMap& proxies,
                                      SceneUpdateContext& ctx);
void ScanPointCloudSource(TrackedObject& cloud, PointCloudSourceMap& meshes, PointCloudSourceMap& proxies,
                          SceneUpdateContext& ctx);
// The tag of the object asks for points of a mode other than instancing (1, 2, 3 or 5).
bool ObjectTagUsesPointMode(const TrackedObject& tracked);

// A particle's rows in the sample table.
struct ParticleSlots {
    uint32_t first = 0;
    uint32_t valid = 0;
};

// The rows of the sample table. Emptying keeps the storage, and rows appended without a value
// keep whatever an earlier frame left there: a frame of one sample reads a slot only after its
// capture wrote it, so that table need not be filled with empty slots first.
template <class Row>
class SlotArray {
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear() { m_size = 0; }
    Row* data() { return m_rows.data(); }
    const Row* data() const { return m_rows.data(); }
    Row& operator[](size_t i) { return m_rows[i]; }
    const Row& operator[](size_t i) const { return m_rows[i]; }
    void assign(size_t n, const Row& value)
    {
        m_size = 0;
        Append(n, &value);
    }
    // n more rows, each a copy of *value, or left as they are when value is null.
    void Append(size_t n, const Row* value)
    {
        if (m_size + n > m_rows.size())
            m_rows.resize(std::max(m_size + n, 2 * m_rows.size()));
        if (value)
            std::fill_n(m_rows.begin() + std::ptrdiff_t(m_size), n, *value);
        m_size += n;
    }

private:
    std::vector<Row> m_rows;
    size_t m_size = 0;
};

struct ParticleSampleTable {
    uint32_t samplesPerParticle = 1;
    // Transforms, or in point mode 5 spheres (x, y, z, radius): the sphere the writer hands on is
    // made once, at the capture, and its slot is a quarter of a transform's.
    bool sphereSlots = false;
    SlotArray<LWMatrix4x4> slots;
    SlotArray<LWVector4> spheres; // an empty one has radius 0 (a valid transform's is above 0)
    LWMatrix4x4 emptySlot; // identity with element 15 = 0
    bool velocity = false;
    double frameRate = 0.0;
    double velocityScale = 1.0;
    double shutterStart = 0.0, shutterEnd = 0.0, frameDuration = 1.0;
    int32_t shutterPosition = 0;

    // Empties the slots and chooses their kind.
    void Clear(bool withSpheres)
    {
        slots.clear();
        spheres.clear();
        sphereSlots = withSpheres;
    }
};

// The instances an object with the particle-source flag publishes (message 9, kind 3), with the
// number of entries every array the caller reads holds: each array's own length (2107 to 2110 of
// the answer, the count where absent) bounds it.
struct FlaggedInstances {
    ObjectInstanceData data;
    const uint64_t* ids = nullptr; // the 64-bit entries of 2007
    int64_t idCount = 0, matrixCount = 0, indexCount = 0, colourCount = 0;
    // Entries that the ids, the matrices and (when asked for) the other arrays all hold.
    int64_t Usable(bool indices, bool colours) const;
};
bool QueryFlaggedInstances(HostObject* object, FlaggedInstances& out);

// The particle key of an outside particle: its id, then the emitter's index × 2^31.
inline uint64_t ExternalParticleKey(uint32_t id, uint32_t emitterIndex)
{
    return uint64_t(id) + uint64_t(emitterIndex) * (uint64_t(1) << 31);
}

// The outside emitters of the frame's point clouds and instance objects by short name.
std::map<std::string, HostObject*> ExternalEmitterMap(SceneUpdateContext& ctx);
// The particle material of an outside particle object for a render call (null outside one), and
// the plug-in's render video post it is evaluated with.
const void* FindExternalParticleMaterial(HostObject* object, const FrameInfo& frame, const void*& videoPost);

// Transform of a particle for a point mode (rows: axes, then the offset).
void BuildParticleTransform(LWMatrix4x4& out, int32_t pointMode, const Matrix& m, const Vector& scale,
                            const Matrix& instanceOffset, const LWVector4 cameraFrame[3]);
bool IsValidParticleTransform(const LWMatrix4x4& m);
void ExtrapolateParticleSamples(ParticleSlots& p, const LWMatrix4x4& t, const Vector& velocity,
                                ParticleSampleTable& table);
void FillEmptySlots(ParticleSlots& p, ParticleSampleTable& table);
// (x, y, z, mean axis length).
LWVector4 SlotToSphere(const LWMatrix4x4& slot);
// Whether distribution mode 1 or 3 gives the key to the source.
bool KeepsParticle(int32_t mode, uint64_t key, uint64_t hashBase, int32_t sourceIndex, int32_t sourceCount);

enum : uint32_t {
    POINTCLOUD_EXTRACT = 0x01,
    POINTCLOUD_SETUP = 0x02,
    POINTCLOUD_EXTRACTED = 0x400,
};

// One layer of a point cloud.
class PointCloudGeometry : public SceneGeometry {
public:
    static constexpr size_t kChannelCount = 28;

    PointCloudGeometry();
    ~PointCloudGeometry() override;
    void Release() override;
    bool Initialize(const GeometryUserSet& users, const uint64_t* key, SceneUpdateContext& ctx) override;
    bool Update(const GeometryUserSet& users, SceneUpdateContext& ctx) override;
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>&, SceneUpdateContext&) override
    {
        return true;
    }
    std::string GetCoreName() const override;

    // onUpdatingThread: a change of the held geometries is made only there (else left for the
    // next set-up on the updating thread).
    bool SetUp(const GeometryUserSet& users, TrackedObject*& instanceTracked, SceneUpdateContext& ctx,
               bool onUpdatingThread = true);
    bool PrepareFrame(TrackedObject& tracked, SceneUpdateContext& ctx);
    bool CollectParticles(TrackedObject& tracked, SceneUpdateContext& ctx);
    bool CaptureSample(TrackedObject& tracked, SceneUpdateContext& ctx, uint32_t slot, const LWVector4 camera[3]);
    void CaptureCurrentSample(TrackedObject& tracked, SceneUpdateContext& ctx, uint32_t sample);
    // The extraction proper: the point data, the primitive, matte and id, the filled slots and
    // the writer of the source kind; false when the writer failed.
    bool WritePoints(TrackedObject& tracked, TrackedObject* instanceTracked, SceneUpdateContext& ctx);
    // The point mode has what it shows: 5, or 1 to 4 with a mesh or proxy.
    bool HasPrimitive() const;
    // Channel set 2: channels 0 to 14, then the SW particle system's data channels.
    bool UseSWChannels(SceneUpdateContext& ctx);
    void AppendParticleSlots(uint64_t key);
    void SortParticles();
    ParticleSlots* FindParticle(uint64_t key);

    LWPointCloud* pointCloud = nullptr;
    LWMesh* generatedMesh = nullptr;
    SceneGeometry* instancedMesh = nullptr;
    SceneGeometry* instancedProxy = nullptr;
    LWMatteInfo* matteInfo = nullptr;
    const std::set<uint64_t>* group = nullptr;
    Matrix instanceOffset;
    // The collected particles in key order: a flat list, so a frame's collection costs the
    // same per particle at any count.
    std::vector<std::pair<uint64_t, ParticleSlots>> particles;
    ParticleSampleTable samples;
    uint64_t particleCount = 0;
    int32_t pointMode = 0;
    float pointScale = 1.0f;
    int32_t transformSampleCount = 0;
    int32_t layerIndex = 0, layerCount = 1;
    int32_t channelSet = 0;
    InstanceSource instanceSource;
    double extractionTime[2] = {0.0, 1.0};
    double preparationTime[2] = {0.0, 1.0};
    bool velocityBlur = false;
    int32_t distributionMode = 0, seed = 0;
    const void* view = nullptr;
    uint32_t viewDirty = 0, cameraHash = 0;
    uint64_t pointHash = 0;
    // The gathered host user data and the point data of an extraction.
    UserDataSet userData;
    std::vector<UserDataChannel*> channelList;
    UserDataChannel channels[kChannelCount];
    UserDataSlots kinetraChannels;
    std::vector<UserDataChannel> dataChannels;
    std::vector<Int32> dataChannelTypes; // the host data type of each data channel
    int32_t objectId = 0;
    uint64_t coreCalls = 0; // calls into the core point cloud (benchmarks and tests)

private:
    void UseChannels(int32_t set, const std::vector<int>& list, bool withKinetra = false);
    void CollectExternal(HostObject* emitter, int32_t groupFilter, uint32_t emitterIndex);
    bool CaptureExternal(HostObject* emitter, int32_t groupFilter, uint32_t emitterIndex, uint32_t slot,
                         const LWVector4 camera[3], const void* material, const void* videoPost,
                         SceneUpdateContext& ctx);
    bool WriteEmitterParticles(TrackedObject& tracked, SceneUpdateContext& ctx);
    bool WriteKinetraClones(TrackedObject& tracked, SceneUpdateContext& ctx);
    bool WriteFlaggedInstances(TrackedObject& tracked, SceneUpdateContext& ctx);
    bool WriteSWParticles(TrackedObject& tracked, SceneUpdateContext& ctx);
    bool WriteExternalParticles(TrackedObject& tracked, SceneUpdateContext& ctx);
    int32_t WriteExternalEmitter(HostObject* emitter, int32_t groupFilter, uint32_t emitterIndex,
                                 const void* material, const void* videoPost, SceneUpdateContext& ctx);
    bool WriteRenderInstances(TrackedObject& tracked, SceneUpdateContext& ctx);
    // Hands a particle's point to the core; false when it was dropped.
    bool OutputPoint(const ParticleSlots& slots, bool test);
    bool DistributesByHash() const;
    bool Distributes(uint64_t key, uint64_t hashBase) const;
    void HoldGeometries(SceneGeometry* mesh, SceneGeometry* proxy);
};

// The point-cloud item (kind 1).
class ScenePointCloud : public SceneItem {
public:
    ScenePointCloud() = default;
    ~ScenePointCloud() override;

    bool FirstUpdate(const TrackedObjectSet& instances, uint64_t geometryKey, SceneUpdateContext& ctx);
    bool Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool forced) override;
    void UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sampleIndex) override;
    bool Prepare(TrackedObject*, SceneUpdateContext&) override { return true; }
    size_t GetGeometryCount() const override { return layers.size(); }
    SceneGeometry* GetGeometry(size_t index) const override
    {
        return index < layers.size() ? layers[index] : nullptr;
    }
    bool SetUpLayers(const GeometryUserSet& users, SceneUpdateContext& ctx);
    // Whether a layer puts the core mesh at its points: the mesh it instances or the one it made.
    bool InstancesCoreMesh(const LWMesh* mesh) const;

    std::vector<PointCloudGeometry*> layers;
    InstanceSourceSet instanceSources;
    std::vector<std::set<uint64_t>> groups;
    uint64_t geometryKey = ~uint64_t(0);
    uint32_t sourceCount = 0;
    int32_t distributionMode = 0;
    int32_t seed = 0;
    StrandRandom random;
};

// The Scene's factory of kind 1 and the source collectors.
SceneItem* CreateScenePointCloud(size_t kind);
void InstallPointCloudTranslation();
