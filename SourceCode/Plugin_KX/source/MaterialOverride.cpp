#include "MaterialOverride.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class MaterialOverrideData final : public VideoPostData {};

enum : Int32 {
    OVERRIDE_MATERIAL = 1000,
    OVERRIDE_EXCEPT_LISTED = 1001,
    OVERRIDE_LIST = 1002,
    OVERRIDE_OFF = 1003,
};

HostMaterial* ResolveMaterial(const HostLink& link, const HostDocument* document)
{
    if (link.IsEmpty() || !document)
        return nullptr;
    HostElement* e = document->ResolveLink(link);
    return (e && e->IsInstanceOf(Mbase)) ? e->ToMaterial() : nullptr;
}
} // namespace

bool RegisterMaterialOverride()
{
    if (!RegisterPluginSpecs({
            {PluginKind::VideoPost, ID_MATERIAL_OVERRIDE, "VPlwmatoverride", &AllocatePluginData<MaterialOverrideData>},
        }))
        return false;
    return true;
}

void MaterialOverride::Read(const HostRenderSettings* renderSettings, const HostDocument* document)
{
    state = off = exceptListed = 0;
    overrideMaterial = HostLink();
    materials.clear();
    BaseVideoPost* vp = renderSettings ? FindVideoPost(renderSettings, ID_MATERIAL_OVERRIDE) : nullptr;
    if (!vp)
        return;
    if (!IsNodeEnabled(vp)) {
        state = 1;
        return;
    }
    state = 2;
    const BaseContainer* settings = vp->GetDataInstance();
    if (!settings)
        return;
    if (settings->GetInt32(OVERRIDE_OFF) == 1) {
        off = 1;
        return;
    }
    exceptListed = settings->GetInt32(OVERRIDE_EXCEPT_LISTED, 1) == 1 ? 1 : 0;
    HostElement* material = settings->GetLink(OVERRIDE_MATERIAL, document);
    if (material && material->IsInstanceOf(Mbase))
        overrideMaterial = HostLink(material->GetMarker());
    // The material list (OVERRIDE_LIST) is host object-list data, which the host does not offer
    // yet: the list stays empty.
}

HostMaterial* MaterialOverride::Resolve(HostMaterial* material, const HostDocument* document) const
{
    if (state != 2 || off != 0)
        return material;
    if (!material)
        return nullptr;
    HostMaterial* replacement = ResolveMaterial(overrideMaterial, document);
    bool listed = false;
    for (const HostLink& link : materials)
        if (ResolveMaterial(link, document) == material)
            listed = true;
    if (exceptListed == 0)
        return listed ? replacement : material;
    return listed ? material : replacement;
}
