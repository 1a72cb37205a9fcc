// The host node framework's icon providers and built-in asset loaders: the registries modules
// enter them in, the delegate types the host calls, and the category assets with their metadata.
#pragma once
#include "kx/nodes/core.h"

#include <functional>
#include <memory>

namespace zentor {

namespace registry {
// Entries: IconProviderFunc values; the host asks them in insertion order for an icon id.
constexpr const char* kIconProviders = "zentor.registry.iconproviders";
// Entries: BuiltinAssetLoaderFunc values; the host asks each of them for the assets it serves.
constexpr const char* kBuiltinAssetLoaders = "zentor.registry.builtinassetloaders";
} // namespace registry

namespace assettype {
constexpr const char* kCategory = "zentor.assettype.category";
} // namespace assettype

namespace assetmeta {
// The parent category id of a category asset (an Id; empty for a top-level category).
constexpr const char* kNodeCategory = "zentor.node.category";
// The description entries that name an asset (a DataArray of DataDictionary, each with an
// identifier and its translated string).
constexpr const char* kNameDescriptions = "zentor.asset.metadata.namedescriptions";
} // namespace assetmeta

// An asset of the host's asset system.
struct Asset {
    Id type;
    Id id;
    Id version;
};
using AssetRef = std::shared_ptr<const Asset>;

// A new category asset for the category id (the null-return error for an empty id).
Result<AssetRef> NewCategoryAsset(const Id& categoryId);

// Turns an icon id ("prefix:name") into the URL of the icon's file; the empty URL when the id is
// not the provider's.
using IconProviderFunc = std::function<Result<Url>(const Url& iconId)>;

// Receives one asset with its metadata; false stops the enumeration.
using AssetReceiver = std::function<Result<bool>(const AssetRef& asset, const DataDictionary& metadata)>;
// Hands the loader's assets to the receiver: only those of the asset types when a list is given,
// only the asset of that id when one is given (version likewise). Answers the receiver's false or
// error when it stopped, else true.
using BuiltinAssetLoaderFunc = std::function<Result<bool>(const IdArray* assetTypes, const Id& assetId,
                                                          const Id& version, const AssetReceiver& receiver)>;

} // namespace zentor

ZENTOR_DECLARE_DATATYPE(zentor::IconProviderFunc)
ZENTOR_DECLARE_DATATYPE(zentor::BuiltinAssetLoaderFunc)
