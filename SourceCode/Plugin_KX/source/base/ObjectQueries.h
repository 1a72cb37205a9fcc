// Queries on host objects shared by the translators: what an object becomes in the core, whether
// it renders or shows in the editor, and the checksums that tell whether it changed.
#pragma once
#include <kx/host.h>
#include <kx/scene.h>

#include "base/Digests.h"

#include <cstdint>
#include <map>
#include <set>

// Host objects in a stable order: by the host's marker bytes, never by address.
// Order of elements by their marker bytes, stable between runs; unmarked elements (outside
// documents) come first and fall back to identity.
bool MarkerOrderLess(const HostElement* a, const HostElement* b);

struct HostObjectOrder {
    bool operator()(const HostObject* a, const HostObject* b) const;
};
using HostObjectSet = std::set<HostObject*, HostObjectOrder>;

// Element bit of objects the host keeps out of renders unless forced.
constexpr UInt32 BIT_IGNORE_FOR_RENDER = 0x200;

// Inserts the object and, recursively, its generated and deform caches (with children); withChildren
// adds the object's children the same way. Objects with BIT_IGNORE_FOR_RENDER are left out unless
// forced.
void CollectCacheObjects(HostObjectSet& set, HostObject* object, bool withChildren, bool force);

// --- classification (null objects answer false or null) ---
bool IsInstanceOfAny(const HostElement* element, const Int32* types, Int32 count);
// The object linked at entry 1001 of an instance's settings, resolved in the document; with a type,
// null unless the linked object is of that type.
HostObject* GetInstanceLink(const HostObject* instance, const HostDocument* doc, Int32 type = 0);
bool IsWrapperObject(const HostObject* object);
// A wrapper's generated cache when it has one, else the object.
HostObject* UnwrapCacheObject(HostObject* object);
bool IsLightObject(const HostObject* object);
HostObject* GetCameraObject(HostObject* object);
bool IsCameraObject(HostObject* object);
bool IsRenderInstance(const HostObject* object);
bool IsHostParticleGeometry(HostObject* object);
HostObject* GetHostParticleGeometry(HostObject* object);
bool IsExternalParticleObject(const HostObject* object);
bool IsAnyParticleGeometry(HostObject* object);
bool IsParticleObject(HostObject* object);
HostObject* ResolveExternalEmitter(HostObject* object, const HostDocument* doc);
bool IsHostVolumeObject(const HostObject* object);
bool IsExternalVolumeObject(const HostObject* object);
bool IsTurbulenceFDContainer(const HostObject* object);
bool IsVolumeObject(const HostObject* object);
bool IsSplineSource(const HostObject* object);
bool IsExcludedSplineGenerator(const HostObject* object);
bool IsGeneratorWithInput(const HostObject* object);
// The enabled switch of the first ancestor (instances passed over) that consumes its children;
// false without one. Such objects are translated through their generator only.
bool IsInputOfGenerator(const HostObject* object);
bool IsIgnoredCacheOwner(const HostObject* object);
// The polygon object at the end of the object's caches (deform cache first); follows at most one
// instance link when followInstances is set.
HostPolygonObject* GetPolygonCache(HostObject* object, const HostDocument* doc, bool followInstances);
HostPolygonObject* GetLastPolygonDeform(HostObject* object);
bool IsRenderablePolygonCache(HostObject* object);
bool IsTranslatableLight(const HostObject* object, bool include5105);
bool IsElementBit78Set(const HostElement* element);
// The info flags of the object's plug-in (registration by its type id), 0 without one.
Int32 GetObjectInfo(const HostObject* object);

// --- visibility ---
// Enabled and not switched off for rendering; instance chains are followed, a cycle of links is
// not enabled. Parents are not consulted.
bool IsRenderEnabled(const HostObject* object, const HostDocument* doc);
bool IsRenderEnabledChecked(const HostObject* object, const HostDocument* doc);
// Layer, own editor mode, then the first parent with a mode that is not default.
bool IsEditorVisible(const HostObject* object);
// The editor modes from the object upwards: the first that is not default decides (off: false);
// all default gives true, a null object false.
bool IsEditorVisibleUpwards(const HostObject* object);

// --- change checksums (32-bit sums wrap around) ---
UInt32 GetObjectDirty(const HostObject* object);
UInt32 ObjectStateHash(const HostObject* object);
// Any element's change sum (graph nodes among them): its single-kind counters plus its counter
// over every kind but extraKinds.
UInt32 ObjectDirtySum(const HostElement* element, UInt32 extraKinds = 0);
// The seed when the object is no render instance or has no instances; else CityHash64 of the
// instance matrices and then the colours.
uint64_t HashInstanceData(const HostObject* object, uint64_t seed);
// The change counter in the low word, then with arrays CityHash128 of every array the data holds.
CityUint128 CloneDataFingerprint(const HostCloneData* data, bool withArrays);

// --- geometry data ---
// The host's phong normals of the object (corner c of polygon k at 12k + 3c), or null; the caller
// frees them with HostServices::Free.
float* GetObjectNormalData(const HostPolygonObject* object);

// --- core flags ---
// The plug-in's visibility mask applied to core cached-mesh flags: each of the eighteen named
// flags follows its mask bit; other flags keep their value.
uint32_t ToCachedMeshFlags(uint32_t visibilityMask, uint32_t flags);

// --- document operations ---
// True when no light (5102, 1036751) that IsRenderEnabled accepts is in the document.
bool SceneHasNoLights(HostDocument* doc);
// The document's master of the host's rule-based particle system (its scene hook), or null.
HostElement* GetParticleMaster(const HostDocument* doc);
// Sets parameter 1113 of every object of type 5160 that has it on to 0.
void ClearType5160Switch(HostDocument* doc);
