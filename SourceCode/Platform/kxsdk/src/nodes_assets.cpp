// Category assets and the data types of icon providers and asset loaders.
#include "kx/nodes/assets.h"

namespace zentor {

Result<AssetRef> NewCategoryAsset(const Id& categoryId)
{
    if (categoryId.IsEmpty())
        return Error(ErrorKind::NullPointer, __FILE__, __LINE__, "@A category asset needs an id");
    return AssetRef(std::make_shared<Asset>(Asset{Id(assettype::kCategory), categoryId, Id()}));
}

} // namespace zentor

ZENTOR_DEFINE_DATATYPE(zentor::IconProviderFunc, "zentor.IconProviderFunc", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::BuiltinAssetLoaderFunc, "zentor.BuiltinAssetLoaderFunc", nullptr)
