// The material side of a Scene update: the default materials, which host materials the frame uses
// and by which items, their translation, and the materials of Custom AOVs.
#pragma once
#include "MaterialOverride.h"
#include "ObjectTracker.h"
#include "SceneItem.h"

#include <kx/host.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class AOVRecord;
class FrameInfo;
class LWShaderNode;
class Scene;
struct ProxyHeaderInfo;


// What the materials step asks of one AOV block sink of the render.
class CustomAovTarget {
public:
    virtual ~CustomAovTarget() = default;
    virtual const AOVRecord* GetAOVRecord() const = 0;
    // The custom material of the sink's render channel (shader null: none).
    virtual void SetCustomMaterial(LWShaderNode* shader, int32_t materialId) = 0;
};
using CustomAovTargetList = std::vector<CustomAovTarget*>;

// Makes and initialises the default light item of a frame; installed by the light translation.
// Without one the Scene has no default light.
using DefaultLightFactory = SceneItem* (*)(FrameInfo& frame);
DefaultLightFactory SetDefaultLightFactory(DefaultLightFactory factory);

// The materials step's fields of a MaterialInfo. The record keeps them in its packed words: the
// change count in index (low) and counterA (high), the largest proxy material index in counterB,
// the used and Custom-AOV flags in the two bytes of value.
uint64_t MaterialChangeCount(const MaterialInfo& info);
void SetMaterialChangeCount(MaterialInfo& info, uint64_t count);
uint32_t MaxProxyMaterialIndex(const MaterialInfo& info);
void SetMaxProxyMaterialIndex(MaterialInfo& info, uint32_t index);
bool IsMaterialUsed(const MaterialInfo& info);
void SetMaterialUsed(MaterialInfo& info, bool used);
bool IsCustomAovMaterial(const MaterialInfo& info);
void SetCustomAovMaterial(MaterialInfo& info, bool custom);
constexpr uint64_t kMaterialChangeCountUnset = 0xFFFFFFFFull;
// Forgets the users and flags of the last update.
void ResetMaterialUse(MaterialInfo& info);
// Marks the material used by the named item of the kind; for proxies (kind 2) the header's
// largest material index raises the record's.
void MaterialInfoAddUser(MaterialInfo& info, size_t kind, const std::string& uniqueName,
                         const ProxyHeaderInfo* header);

// The two default materials and the default light; false when a default material cannot be made.
bool CreateDefaultMaterials(Scene& scene, FrameInfo& frame);
// The materials step of a Scene update; sinks may be null.
bool UpdateMaterials(Scene& scene, FrameInfo& frame, const CustomAovTargetList* sinks);
// Registers one tracked object with the materials its tags give it.
void ScanObjectMaterials(Scene& scene, TrackedObject& tracked, const std::string& uniqueName,
                         const HostDocument* document, size_t kind, bool allTags, const ProxyHeaderInfo* header,
                         bool animatedLinks, const MaterialOverride& override,
                         const std::set<HostMaterial*, HostMaterialOrder>& customAovMaterials);
// Adds the materials that the tag's link parameter takes at the keys of its animation track.
void CollectAnimatedLinkMaterials(std::set<HostMaterial*, HostMaterialOrder>& materials, const HostTag* tag,
                                  Int32 parameterId, const MaterialOverride& override, const HostDocument* document);
// Translates one used material for the objects recorded as its users.
void UpdateMaterial(Scene& scene, HostMaterial* material, MaterialInfo& info, TrackedObjectSet& objects,
                    std::set<std::string>& names, const HostMaterial* globalEnvironmentMaterial, FrameInfo& frame);
