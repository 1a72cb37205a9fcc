// The material-override video post "VPlwmatoverride" and the override it gives a frame; the bakes
// of host shaders that feed material channels, lights and environments.
#pragma once
#include "SceneItem.h"
#include "base/HostLinkArray.h"

#include <kx/host.h>

#include <cstddef>
#include <map>
#include <string>

class Baker;
struct WorkerPool;
class FrameInfo;
class LWMaterial;
struct BitmapShaderSettings;
struct ShaderBakeSettings;

constexpr Int32 ID_MATERIAL_OVERRIDE = 1040237;

bool RegisterMaterialOverride();

// The render settings' material override as a frame reads it.
struct MaterialOverride {
    MaterialOverride() = default;
    MaterialOverride(const MaterialOverride&) = delete;
    MaterialOverride& operator=(const MaterialOverride&) = delete;
    ~MaterialOverride() { Clear(); }

    // No override: the link and the list freed.
    void Clear();
    void Read(const HostRenderSettings* renderSettings, const HostDocument* document);
    // The material to render in place of material.
    HostMaterial* Resolve(HostMaterial* material, const HostDocument* document) const;

    Int32 state = 0;        // 0 no override video post, 1 present but disabled, 2 enabled
    Int32 off = 0;          // 1: the video post overrides nothing
    Int32 exceptListed = 0; // 1: every material but the listed ones is replaced; 0: only the listed ones
    HostLink overrideMaterial;
    HostLinkArray materials;
};

// The host material whose translation made the core material: the first of the map; null when
// none did.
HostMaterial* FindObjectUsingMaterial(const MaterialInfoMap& materials, const LWMaterial* material);

// The bakers of one frame's shaders by the shader's unique id (lower-case hex), so a shader used
// by several channels is baked once. Owns the bakers.
class ShaderBakeMap {
public:
    ShaderBakeMap() = default;
    ShaderBakeMap(const ShaderBakeMap&) = delete;
    ShaderBakeMap& operator=(const ShaderBakeMap&) = delete;
    ~ShaderBakeMap() { Clear(); }

    void Clear();
    Baker* Find(const std::string& id) const;
    // A new baker entered under the id (which has none); null when the host has no memory.
    Baker* Add(const std::string& id);
    size_t Size() const { return m_bakers.size(); }

private:
    std::map<std::string, Baker*> m_bakers;
};

// What a material translation hands the shader bakes: its frame, the frame's bake map and the
// worker pool the baker may sample on (none: on the calling thread).
struct MaterialTranslationContext {
    FrameInfo* frame = nullptr;
    ShaderBakeMap* bakeMap = nullptr;
    WorkerPool* pool = nullptr;
};

// The texture of a shader or material: a bitmap shader's own file when it resolves and is no
// movie, else the file a baker makes ("Could not bake '%s' shader" when it fails; the path then
// stays empty).
void BakeShader(BitmapShaderSettings& output, HostElement* element, const ShaderBakeSettings& settings,
                const HostDocument* document, ShaderBakeMap& bakeMap, FrameInfo& frame, WorkerPool* pool);
// The same with the document's bake settings (the environment ones for environment bakes).
void BakeShaderWithSettings(BitmapShaderSettings& output, HostElement* element, bool environmentBake,
                            const HostDocument* document, ShaderBakeMap& bakeMap, FrameInfo& frame,
                            WorkerPool* pool);
// The same in the element's document.
void BakeMaterialShader(BitmapShaderSettings& output, const HostElement* element, HostShader* shader,
                        bool environmentBake, MaterialTranslationContext& context);
// Bakes the shader linked at the material's parameter; the path stays empty without one.
void BakeChannelShader(BitmapShaderSettings& output, const HostMaterial* material, Int32 parameterId,
                       bool environmentBake, MaterialTranslationContext& context);

// The matrix with its three axes normalised.
void NormalizedMatrixCopy(Matrix& destination, const Matrix& matrix);
