// The icons and node categories of the core nodes: the icon provider that turns "lorvane4kx:"
// icon ids into files of the plug-in's images folder, and the built-in asset loader that serves
// the plug-in's node categories as category assets, created on first request and cached until
// the node system ends.
#pragma once
#include <kx/nodes.h>
#include <kx/nodes/assets.h>

#include <mutex>
#include <unordered_map>
#include <utility>

struct NodeCategoryRow {
    const char* parent; // "" for a top-level category
    const char* id;
    const char* name;
};
constexpr size_t kNodeCategoryCount = 15;
extern const NodeCategoryRow NodeCategoryTable[kNodeCategoryCount];

// Enters ResolvePluginIcon in "zentor.registry.iconproviders" (an illegal-state error without
// that registry). The entry is released by ReleaseIconProvider.
zentor::Result<void> RegisterIconProvider();
// Takes the provider out of the registry again (nothing when it is not registered).
void ReleaseIconProvider();
// The file URL of "lorvane4kx:<file name>" in the resource folder's "/images/"; the empty URL for
// another provider's id, and for a name that is not a bare file name.
zentor::Result<zentor::Url> ResolvePluginIcon(const zentor::Url& iconId);

// One cached category: its asset and metadata.
struct CategoryAssetEntry {
    zentor::AssetRef asset;
    zentor::DataDictionary metadata;
};
// Category id -> entry; the host may ask for categories from several threads.
struct CategoryAssetCache {
    std::mutex lock;
    std::unordered_map<zentor::Id, CategoryAssetEntry, zentor::IdHash> entries;
};

// The process-wide cache: made by the node-system start (an existing one is reported and
// replaced), freed with its assets at the end. Null outside that span.
void CreateCategoryAssetCache();
void FreeCategoryAssetCache();
CategoryAssetCache* GetCategoryAssetCache();

// The loader of "lorvane4kx.builtinassetloader.categories".
zentor::Result<bool> LoadCategoryAssets(const zentor::IdArray* assetTypes, const zentor::Id& assetId,
                                        const zentor::Id& version, const zentor::AssetReceiver& receiver);
// The row's cached asset (created on first request) handed to the receiver; its answer, or the
// creation's error.
zentor::Result<bool> GetCategoryAsset(const NodeCategoryRow& row, const zentor::AssetReceiver& receiver);
// Fills an entry for the row: the asset, its parent category and its English name.
zentor::Result<void> CreateCategoryAsset(CategoryAssetEntry& entry, const NodeCategoryRow& row);
