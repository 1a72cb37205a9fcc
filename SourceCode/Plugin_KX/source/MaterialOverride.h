// The material-override video post "VPlwmatoverride" and the override it gives a frame.
#pragma once
#include <kx/host.h>

#include <vector>

constexpr Int32 ID_MATERIAL_OVERRIDE = 1040237;

bool RegisterMaterialOverride();

// The render settings' material override as a frame reads it.
struct MaterialOverride {
    Int32 state = 0;        // 0 no override video post, 1 present but disabled, 2 enabled
    Int32 off = 0;          // 1: the video post overrides nothing
    Int32 exceptListed = 0; // 1: every material but the listed ones is replaced; 0: only the listed ones
    HostLink overrideMaterial;
    std::vector<HostLink> materials;

    void Read(const HostRenderSettings* renderSettings, const HostDocument* document);
    // The material to render in place of material.
    HostMaterial* Resolve(HostMaterial* material, const HostDocument* document) const;
};
