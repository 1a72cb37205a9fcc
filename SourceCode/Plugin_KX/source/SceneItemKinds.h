// What the Scene reads and calls of the items of each built-in kind, and the factories that
// allocate them. The translators of the kinds derive from these bases and install a factory;
// a kind without one gets no items.
#pragma once
#include "SceneItem.h"
#include "SceneMesh.h"
#include "SceneObject.h"

#include <kx/host.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ColorConverter;
class FrameInfo;
class LWLight;
class LWMesh;
class LWPointCloud;
class LWProxy;
class LWProxyInstance;
class LWRenderOptions;
class LWShaderNode;
class LWTraceSet;

// A light item (kind 4), also the frame's default light.
class SceneLight : public SceneItem {
public:
    // Copies the path key as item name and resets the light state; always true.
    bool InitFromTracked(const TrackedObject& tracked);
    virtual void SetTransform(const Matrix& transform, const ColorConverter& colours) = 0;
    // The frame's default light: its core light and "Light" shader named after the frame's name
    // prefix. False (logged) when the core makes neither.
    bool CreateDefault(FrameInfo& frame);
    // Sets the default light up as an infinite light without shadow, placed by the matrix for
    // every sample; false without its core objects.
    bool UpdateDefault(const Matrix& matrix, const ColorConverter& converter);
    // The default light's switch; other lights are always active.
    virtual bool IsActive() const { return true; }
    // The trace sets the core light refers to (null: none).
    virtual LWTraceSet* GetFirstTraceSet() const { return nullptr; }
    virtual LWTraceSet* GetSecondTraceSet() const { return nullptr; }
    size_t GetGeometryCount() const override { return 0; }
    SceneGeometry* GetGeometry(size_t) const override { return nullptr; }

    LWLight* coreLight = nullptr;
    LWShaderNode* ownShader = nullptr; // owned, with the core light
    bool materialAssigned = false;     // its light shader may come from an assigned material
    bool domeLight = false;
    std::string lightMeshName;         // item name of the mesh a mesh light uses
    std::string previousLightMeshName; // the one before a switch; emptied by each registration

protected:
    virtual void ResetLightState();
};

// An environment item (kind 6): the sky and the host environment objects.
class SceneEnvironment : public SceneItem {
public:
    // Copies the path key as item name and clears the shader references; always true.
    bool InitFromTracked(const TrackedObject& tracked);
    // Frees what the item made in the core (an item scheduled for deletion at registration).
    virtual void ReleaseCoreObjects() = 0;
    size_t GetGeometryCount() const override { return 0; }
    SceneGeometry* GetGeometry(size_t) const override { return nullptr; }

    LWShaderNode* environmentShader = nullptr;
    bool hostEnvironmentObject = false; // its host object is of host type 5122
    bool sunMaterial = false;           // the linked sun light has a material assigned
};

// A global-volume item (kind 5): an environment object's fog and volume lighting.
class SceneGlobalVolume : public SceneItem {
public:
    // Copies the path key as item name; always true.
    bool InitFromTracked(const TrackedObject& tracked);
    // Switches volume lighting on in the options with the item's settings, stores its shader in
    // volumeShader and hands it to the core renderer.
    virtual void ApplyVolumeLighting(LWRenderOptions& options, const ColorConverter& colours,
                                     LWShaderNode*& volumeShader) = 0;
    // Volume lighting off, no global volume shader.
    static void DisableVolumeLighting(LWRenderOptions* options, LWShaderNode*& volumeShader);
    size_t GetGeometryCount() const override { return 0; }
    SceneGeometry* GetGeometry(size_t) const override { return nullptr; }
};

// A proxy-instance item (kind 2): one placement of a proxy file's geometry.
class SceneProxy : public SceneItem {
public:
    ~SceneProxy() override;
    virtual bool InitInstance(const TrackedObject& tracked, SceneGeometry* geometry);
    virtual void AttachToProxy(LWProxy* proxy) = 0;
    size_t GetGeometryCount() const override { return geometry ? 1 : 0; }
    SceneGeometry* GetGeometry(size_t index) const override { return index == 0 ? geometry : nullptr; }

    SceneGeometry* geometry = nullptr; // a SceneProxyGeometry, referenced
    LWProxyInstance* coreInstance = nullptr;
};

// One primitive of a point cloud: what it instances or generates.
struct PointCloudPrimitive {
    int32_t type = 0;                      // 1..4 instance primitives
    LWMesh* generatedMesh = nullptr;
    SceneGeometry* instancedMesh = nullptr;  // a SceneMeshBase of bucket 0
    SceneGeometry* instancedProxy = nullptr; // a SceneProxyGeometry of bucket 2
    LWPointCloud* corePointCloud = nullptr;
};

// A point-cloud item (kind 1).
class ScenePointCloud : public SceneItem {
public:
    using SceneItem::Update;
    // The creation step: builds the cloud from its tracked instances under the geometry key.
    virtual bool Update(const TrackedObjectSet& instances, uint64_t geometryKey, SceneUpdateContext& ctx) = 0;

    uint64_t geometryKey = 0;
    std::vector<PointCloudPrimitive> primitives;
};

// Allocates an item of a built-in kind through the host (constructed, not yet initialised);
// null without memory.
using SceneItemFactory = SceneItem* (*)(size_t kind);
// Installs the factory of a kind (null removes it) and answers the one it replaces.
SceneItemFactory SetSceneItemFactory(size_t kind, SceneItemFactory factory);
SceneItemFactory GetSceneItemFactory(size_t kind);
