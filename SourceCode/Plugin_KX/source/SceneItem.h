// The base of every scene item, the change sink of material updates and the per-material record
// of a Scene.
#pragma once
#include <kx/host.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class SceneGeometry;
class SceneMaterial;
struct SceneUpdateContext;
struct TrackedObject;

// Item flags.
enum : uint32_t {
    ITEMFLAG_INITIALISED = 0x1, // set by the item's translator once it is set up
    ITEMFLAG_SOURCE_ONLY = 0x2, // the tracked record is a source-only record (its flag 0x10)
};

// A translated item of a Scene: mesh instance, point cloud, proxy instance, light, environment,
// global volume or an extension's item. Allocated through the host and destroyed with
// DestroySceneItem.
class SceneItem {
public:
    SceneItem() = default;
    SceneItem(const SceneItem&) = delete;
    SceneItem& operator=(const SceneItem&) = delete;
    virtual ~SceneItem() = default;

    // forced asks for a full update; instance items ignore it.
    virtual bool Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool forced) = 0;
    virtual void UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sampleIndex) = 0;
    // tracked is null for items that were never initialised.
    virtual bool Prepare(TrackedObject* tracked, SceneUpdateContext& ctx) = 0;
    // 0 for lights, environment and sky; 1 for instances; a point cloud's layer count.
    virtual size_t GetGeometryCount() const = 0;
    virtual SceneGeometry* GetGeometry(size_t index) const = 0;

    std::string name; // the tracked object's path key
    uint32_t flags = 0;
};

// Host free with the item's destructor; sets item to null.
void DestroySceneItem(SceneItem*& item);

// Where material updates report what changed.
class ChangeSink {
public:
    virtual ~ChangeSink() = default;
    virtual void Notify(bool changed) = 0;
    virtual void NotifyBits(uint32_t bits) = 0;
    virtual bool HasChanged() const = 0;
    virtual void MarkChanged() = 0;
};

// The sink the Scene hands to material updates: a changed flag and the accumulated bits.
class ChangeCollector final : public ChangeSink {
public:
    void Notify(bool isChanged) override
    {
        if (isChanged)
            changed = 1;
    }
    void NotifyBits(uint32_t newBits) override
    {
        bits |= newBits;
        if (newBits)
            changed = 1;
    }
    bool HasChanged() const override { return changed != 0; }
    void MarkChanged() override { changed = 1; }

    int32_t changed = 0;
    uint32_t bits = 0;
};

// Host materials by their marker bytes, so that walks over the table keep one order from run to
// run (addresses would not).
struct HostMaterialOrder {
    bool operator()(const HostMaterial* a, const HostMaterial* b) const;
};

// What a Scene keeps of one host material used in the frame.
struct MaterialInfo {
    MaterialInfo() = default;
    MaterialInfo(const MaterialInfo&) = delete;
    MaterialInfo& operator=(const MaterialInfo&) = delete;
    ~MaterialInfo();

    HostLink link; // persistent reference to the material
    HostMaterial* material = nullptr;
    SceneMaterial* sceneMaterial = nullptr; // owned; null until the materials update sets it
    std::vector<std::set<std::string>> namesByKind; // one set of item names per item kind
    int32_t index = -1;
    int32_t counterA = 0;
    int32_t counterB = 0;
    int16_t value = 0;
    uint8_t excludedFromTags = 0;   // texture tags with this material are ignored
    uint8_t collectsAttributes = 0; // with excludedFromTags: its attribute requests are still gathered
};
using MaterialInfoMap = std::map<HostMaterial*, MaterialInfo*, HostMaterialOrder>;

// A new record for material entered into map (which must hold none for it), with sizeHint empty
// name sets. Null after "Could not allocate material info" when the host has no memory.
MaterialInfo* CreateMaterialInfo(MaterialInfoMap& map, HostMaterial* material, size_t sizeHint);
void DestroyMaterialInfo(MaterialInfo*& info);
