// What the Scene reads and calls of the items of each built-in kind, and the factories that
// allocate them. The translators of the kinds derive from these bases and install a factory;
// a kind without one gets no items.
#pragma once
#include "SceneItem.h"
#include "SceneMesh.h"
#include "SceneObject.h"
#include "base/ObjectKey.h"
#include "base/SampleMask.h"

#include <kx/host.h>
#include <lw/lwtypes.h>

#include <cstddef>
#include <cstdint>
#include <set>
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
class LWFile;
class ObjectListData;
class TexturePathResolver;
struct MaterialTranslationContext;

// A light item (kind 4): the plug-in's light objects, host lights and, while the render settings
// ask for it, the host sky as a dome; also the frame's default light.
class SceneLight : public SceneItem {
public:
    SceneLight();
    ~SceneLight() override;

    // Binds a newly tracked light: its unique name as item name, the light state reset; always true.
    bool Attach(const TrackedObject& tracked);
    // Translates again when the light, its tint, its animated texture's time or force ask for it;
    // the light mesh and the motion-blur switch follow on every call.
    bool Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool force) override;
    // Placement of one motion sample, light linking and the portal's environment.
    void UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sample) override;
    bool Prepare(TrackedObject* tracked, SceneUpdateContext& ctx) override;
    // The default light's placement (the Scene derives the matrix from the camera).
    virtual void SetTransform(const Matrix& transform, const ColorConverter& colours) { UpdateDefault(transform, colours); }
    // The frame's default light: its core light and "Light" shader named after the frame's name
    // prefix. False (logged) when the core makes neither.
    bool CreateDefault(FrameInfo& frame);
    // Sets the default light up as an infinite light without shadow, placed by the matrix for
    // every sample; false without its core objects.
    bool UpdateDefault(const Matrix& matrix, const ColorConverter& converter);
    // Keeps or remakes the core light named itemName and, with withShader, its own shader of the
    // class; false when the core makes neither.
    bool EnsureCoreObjects(bool withShader, const std::string& itemName, const char* shaderClass);
    // Gives back everything the item holds of the core.
    void ReleaseCore();
    // Forgets the light mesh (its key and names).
    void ClearLightMesh();
    // The light object's translation with the tint applied to its colours.
    bool TranslateLightObject(TrackedObject& tracked, const Vector& tint, SceneUpdateContext& ctx);
    // A light type no translator knows: the core objects go, the type is logged; always false.
    bool RefuseLightType(const std::string& itemName, int type);
    // A host light (5102) and the host sky (5105) as a dome; neither uses the tint.
    bool TranslateHostLight(TrackedObject& tracked, SceneUpdateContext& ctx);
    bool TranslateSkyDome(TrackedObject& tracked, SceneUpdateContext& ctx);
    // Copies the linked polygon object's triangles (positions, normals, UVs) into the core light
    // when the mesh object changed or force is set; false (logged) when the object has no polygons
    // or is not a translated mesh instance.
    bool UpdateLightMesh(SceneUpdateContext& ctx, TrackedObject& tracked, HostObject* meshObject, bool force);
    // Binds a file to a texture parameter of node: resolved at the frame time and through the
    // frame's texture paths; an unresolved file is warned about and the parameter cleared. The
    // file's layer name is passed only with withLayer. Sets the animated-texture flag for a sequence.
    void BindTexture(const LWFile& file, LWShaderNode* node, const char* textureParameter, bool withLayer,
                     const std::string& itemName, FrameInfo& frame);
    // The colour texture's "TextureSampler" node at index (made when missing; samplers past keep are
    // released first) with its "tex0" set and its parameter update still open; null when the path
    // does not resolve and continueOnMissing is set, or the core makes no node.
    LWShaderNode* GetTextureSampler(const std::string& name, const HostPath& path, const HostString& layer,
                                    const HostString& colourSpace, HostDocument* document, size_t index, size_t keep,
                                    TexturePathResolver* resolver, bool continueOnMissing);
    // The default light's switch; other lights are always active.
    virtual bool IsActive() const { return true; }
    // The trace sets the core light refers to (null: none).
    virtual LWTraceSet* GetFirstTraceSet() const { return firstLinkSet; }
    virtual LWTraceSet* GetSecondTraceSet() const { return secondLinkSet; }
    size_t GetGeometryCount() const override { return 0; }
    SceneGeometry* GetGeometry(size_t) const override { return nullptr; }

    LWLight* coreLight = nullptr;
    LWShaderNode* ownShader = nullptr;      // owned, with the core light
    LWShaderNode* materialShader = nullptr; // the light shader of the object's material; not owned
    LWTraceSet* firstLinkSet = nullptr;     // owned, made on first need
    LWTraceSet* secondLinkSet = nullptr;    // owned, made on first need
    SampleMask transformSamples;
    std::vector<LWShaderNode*> textureSamplers; // owned
    ObjectKey lightKey;
    ObjectKey meshKey;
    bool materialAssigned = false; // the light object has a texture-tag material
    bool meshLight = false;        // the area shape takes its surface from a light mesh
    bool animatedTexture = false;  // translated again whenever the document time changes
    bool enabled = true;           // the tracked object's valid-transform flag at the last translation
    Int64 lastTime[2] = {0, 1};
    std::string lightMeshName;         // unique name of the mesh a mesh light uses
    std::string previousLightMeshName; // the one before a switch; emptied by each registration
    std::string lightMeshPathName;
    std::set<HostMaterial*, HostMaterialOrder> portalMaterials;
    Matrix shapeMatrix;
    Matrix orientationMatrix;
    double lastTint[3] = {1.0, 1.0, 1.0};
    bool domeLight = false;

private:
    // A portal's "environment_shader": the linked material's environment output or the linked
    // sky's shader, else black.
    void LinkPortalEnvironment(const TrackedObject& tracked, SceneUpdateContext& ctx);
};

// The unique names of the tracked objects an object list of a light names, per array: entries
// flagged for the first and the second set (bits 1 and 4 of a host light, 1 and 2 of a light
// object), with their children when flagged (8 and 4).
void ResolveLightLinking(LWArray<LWString>& first, LWArray<LWString>& second, const ObjectListData* list,
                         bool hostLight, const FrameInfo& frame);
// An unsigned parameter of a core shader node by name; a name the class lacks is skipped.
void SetShaderNodeParameter(LWShaderNode* node, const char* name, uint32_t value);

// An environment item (kind 6): the plug-in's sky as a "PhysicalSky" node, the host's sky and
// background objects as an "Environment" or "EnvThru" node.
class SceneEnvironment : public SceneItem {
public:
    SceneEnvironment();
    ~SceneEnvironment() override;

    // Binds a newly tracked sky or background: its unique name as item name, no shader and no sun,
    // the key reset; always true.
    bool Attach(const TrackedObject& tracked);
    // Translates again when the object's key, its texture-tag material's change count or force
    // ask for it; a sky links its sun after every successful update.
    bool Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool force) override;
    void UpdateSamples(TrackedObject*, SceneUpdateContext&, uint32_t) override {}
    bool Prepare(TrackedObject*, SceneUpdateContext&) override { return true; }
    size_t GetGeometryCount() const override { return 0; }
    SceneGeometry* GetGeometry(size_t) const override { return nullptr; }

    // The plug-in's sky object; false without its node.
    bool TranslatePhysicalSky(TrackedObject& tracked, SceneUpdateContext& ctx);
    // Follows the sky's linked sun light (a light object of type 7) or its own direction.
    void LinkSun(TrackedObject& tracked, SceneUpdateContext& ctx);
    // The host's sky or background with the texture tag and its material (either may be null);
    // false without its node.
    bool TranslateEnvironment(TrackedObject& tracked, HostTag* tag, HostMaterial* material, SceneUpdateContext& ctx);
    // A "PhysicalSky" node lets go of its sun; the sun light is forgotten.
    void UnlinkSun();
    // Frees what the item made in the core; the next update translates again.
    virtual void ReleaseShader();

    LWShaderNode* shader = nullptr;
    LWLight* sunLight = nullptr; // the linked sun's core light, not owned
    ObjectKey key;
    uint64_t materialCount = 0; // the texture-tag material's change count at the last translation
    bool sunMaterial = false;   // the linked sun light has a material assigned
    bool background = false;    // its host object is of host type 5122
};

// A global-volume item (kind 5): an environment object's fog and volume lighting, which reach
// the core as render options and as the global volume shader.
class SceneGlobalVolume : public SceneItem {
public:
    SceneGlobalVolume() = default;
    ~SceneGlobalVolume() override;

    // Binds a newly tracked environment object: its unique name as item name; always true.
    bool Attach(const TrackedObject& tracked);
    // Reads every setting and takes a reference on the volume shader of the object's material.
    bool Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool force) override;
    // The fog plane again, at every sample without transform motion blur, else at the frame's.
    void UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sample) override;
    bool Prepare(TrackedObject*, SceneUpdateContext&) override { return true; }
    size_t GetGeometryCount() const override { return 0; }
    SceneGeometry* GetGeometry(size_t) const override { return nullptr; }

    void ReadFogPlane(const HostObject& object, const FrameInfo& frame);
    // Volume lighting on in the options with the item's settings (each set appended to log, which
    // may be null); slot and the core renderer get the volume shader.
    virtual void ApplyOptions(LWRenderOptions& options, std::string* log, const ColorConverter& converter,
                              LWShaderNode*& slot);
    // Volume lighting off (options may be null), no global volume shader.
    static void DisableVolumeLighting(LWRenderOptions* options, std::string* log, LWShaderNode*& slot);
    // Drops the reference on the volume shader.
    void ReleaseShader();

    Vector tint{1, 1, 1};
    Vector fogAmbient{0, 0, 0};
    Vector fogOrigin{0, 0, 0};
    Vector fogNormal{0, 1, 0};
    bool applyExposureCompensation = false;
    float fogHeight = 0.0f;
    float horizonBlur = 0.0f;
    float scattering = 0.0f;
    float extinction = 0.0f;
    float phase = 0.0f;
    float environmentContribution = 1.0f;
    float cameraContribution = 1.0f;
    float reflectionContribution = 1.0f;
    float giContribution = 1.0f;
    bool replaceAlpha = false;
    LWShaderNode* volumeShader = nullptr; // one reference held
};

// The factories of kinds 5 and 6.
SceneItem* CreateSceneGlobalVolume(size_t kind);
SceneItem* CreateSceneEnvironment(size_t kind);

// The node in slot when it has that name (baseName "." shaderClass) and class; otherwise the slot's
// node is released and a node of the core put there (null when the core makes none).
LWShaderNode* GetOrCreateShaderNode(LWShaderNode*& slot, const std::string& baseName, const char* shaderClass);
// Sets "tex<index>" of shader from the file at the frame's time through its texture paths; a file
// that does not resolve clears the parameter (nothing logged).
void SetEnvironmentTexture(LWShaderNode* shader, const LWFile& file, int index, SceneUpdateContext& ctx);
// The document's default object colour, or the object's display colour while its colour mode is on.
Vector GetBackgroundColour(const TrackedObject& tracked, const SceneUpdateContext& ctx);

// What the host sky reads of a standard material, as a dome light and as an environment: the
// colour channel (switch 2000, texture 8000, colour 2100 x brightness 2101), then the luminance
// channel (2002, 8002, 2300 x 2301). An enabled channel's shader is baked; the colour channel's
// file wins over the luminance one's. True with the file set; without a file colour is the sum
// of the enabled channels' colours, each component clamped to 0..1.
bool ReadSkyMaterialChannels(const HostMaterial* material, MaterialTranslationContext& bake, LWFile& file,
                             Vector& colour);
// A node-sky material (Mnodesky) baked as a whole into an environment image: true with file's path
// set to the baked image, false (file unchanged) when the bake gives none.
bool BakeNodeSkyMaterial(HostMaterial* material, MaterialTranslationContext& bake, LWFile& file);
// A standard material whose shading is a node graph; the host offers none yet.
bool IsNodeBasedMaterial(const HostMaterial* material);

// The proxy-instance item (kind 2) is SceneProxyInstance (SceneProxy.h).
class SceneProxyInstance;

// The point-cloud item (kind 1) is ScenePointCloud (ScenePointCloud.h).
class ScenePointCloud;

// Allocates an item of a built-in kind through the host (constructed, not yet initialised);
// null without memory.
using SceneItemFactory = SceneItem* (*)(size_t kind);
// Installs the factory of a kind (null removes it) and answers the one it replaces.
SceneItemFactory SetSceneItemFactory(size_t kind, SceneItemFactory factory);
SceneItemFactory GetSceneItemFactory(size_t kind);
