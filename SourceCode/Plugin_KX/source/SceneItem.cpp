/*
 * Allocates and frees scene items and per-material records through the host's allocator.
 * Destroying a record also destroys the scene material it owns, through its destructor.
 */
#include "SceneItem.h"

#include "SceneMaterial.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <algorithm>
#include <functional>

void DestroySceneItem(SceneItem*& item)
{
    kx::Delete(item);
}

bool HostMaterialOrder::operator()(const HostMaterial* a, const HostMaterial* b) const
{
    return MarkerOrderLess(a, b);
}

MaterialInfo::~MaterialInfo()
{
    DestroySceneMaterial(sceneMaterial);
}

MaterialInfo* CreateMaterialInfo(MaterialInfoMap& map, HostMaterial* material, size_t sizeHint)
{
    MaterialInfo* info = kx::New<MaterialInfo>();
    if (!info) {
        LW_Log(LW_LOG_DEBUG, "Could not allocate material info");
        return nullptr;
    }
    // A null material is accepted: its record keeps the default link and is entered under the null
    // key.
    if (material) {
        info->link = HostLink(material->GetMarker());
        LWKX_ASSERT(!info->link.IsEmpty());
    }
    info->material = material;
    info->namesByKind.resize(sizeHint);
    auto [it, inserted] = map.emplace(material, info);
    if (!inserted) {
        // Callers only ask for materials without a record; one that is there stays, as others
        // may hold it.
        if (it->second) {
            LWKX_ASSERT(false);
            DestroyMaterialInfo(info);
            return it->second;
        }
        // The key was present with a null record, so the new one fills that slot.
        it->second = info;
    }
    return info;
}

void DestroyMaterialInfo(MaterialInfo*& info)
{
    // No map entry is erased here; one still holding this pointer would dangle.
    kx::Delete(info);
}
