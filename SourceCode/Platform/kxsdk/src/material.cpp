// The host's handling of a material's preview parameter.
#include "kx/material.h"

#include <memory>

// Reads and writes a material's preview parameter through its data container. The getter answers
// with a copy of the stored preview that carries the caller's change count, so the stored value
// stays unchanged. Both functions return false without touching their target when the material,
// its data or a value of the preview type is absent.
bool GetMaterialPreviewParameter(const HostMaterial* material, Int32 id, HostVariant& value, Int32 changeCount)
{
    const BaseContainer* data = material ? material->GetDataInstance() : nullptr;
    const HostVariant* stored = data ? data->Find(id) : nullptr;
    const CustomDataValue* preview = stored ? stored->GetCustomData(CUSTOMDATATYPE_MATERIALPREVIEW) : nullptr;
    if (!preview)
        return false;
    auto answer = std::make_shared<MaterialPreviewData>(*static_cast<const MaterialPreviewData*>(preview));
    answer->changeCount = changeCount;
    value = HostVariant(std::shared_ptr<const CustomDataValue>(std::move(answer)));
    return true;
}

bool SetMaterialPreviewParameter(HostMaterial* material, Int32 id, const HostVariant& value)
{
    BaseContainer* data = material ? material->GetDataInstance() : nullptr;
    if (!data || !value.GetCustomData(CUSTOMDATATYPE_MATERIALPREVIEW))
        return false;
    data->Set(id, value);
    return true;
}
