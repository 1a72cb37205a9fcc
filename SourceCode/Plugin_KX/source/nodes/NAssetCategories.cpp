/*
 * Serves the plug-in's node icons and node categories to the host's node system. The category
 * loader is declared while the module loads, whereas the icon provider is entered and released by
 * explicit calls. A category request passes the filters in LoadCategoryAssets, then
 * GetCategoryAsset finds or creates the cached entry under the cache's lock and hands a copy to
 * the receiver. The cache has to be created before the first request that names or lists a
 * category; without it such a request ends in an illegal-state error.
 */
#include "nodes/NAssetCategories.h"

#include "base/HostEnvironment.h"
#include "base/Utils.h"

#include <memory>
#include <new>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NAssetCategories";
constexpr const char* kIconPrefix = "lorvane4kx:";
constexpr const char* kIconProviderId = "lorvane4kx.iconprovider";
constexpr const char* kCategoryLoaderId = "lorvane4kx.builtinassetloader.categories";

// Holds the registry entry between RegisterIconProvider and ReleaseIconProvider.
Registration g_iconProvider;
std::unique_ptr<CategoryAssetCache> g_cache;

Result<Data> CreateCategoryLoaderEntry()
{
    return Data(BuiltinAssetLoaderFunc(&LoadCategoryAssets));
}

// Entered at load; the host takes the entry back when it unloads the module.
const bool g_declared = DeclareRegistryEntry(RegistryEntryDeclaration{
    Id(registry::kBuiltinAssetLoaders), Id(kCategoryLoaderId), &CreateCategoryLoaderEntry,
    "source/nodes/NAssetCategories", 28});

// A bare file name: no folder part, no way up, no drive.
bool IsBareFileName(const std::string& name)
{
    // The test for ".." looks anywhere in the name, so "a..b.png" is refused as well as "..".
    return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

} // namespace

// Requests without an id are answered in this order. The array size is fixed by
// kNodeCategoryCount, so change both together: too many rows do not compile, while too few leave
// null strings that the loader would read.
const NodeCategoryRow NodeCategoryTable[kNodeCategoryCount] = {
    {"", "lorvane4kx.nodecategory.volume", "Volume"},
    {"", "lorvane4kx.nodecategory.environment", "Environment"},
    {"", "lorvane4kx.nodecategory.texture", "Texture"},
    {"", "lorvane4kx.nodecategory.light", "Light"},
    {"", "lorvane4kx.nodecategory.legacy", "Legacy"},
    {"zentor.nodecategory.utility", "lorvane4kx.nodecategory.utility.userdata", "User Data"},
    {"zentor.nodecategory.utility", "lorvane4kx.nodecategory.utility.switch", "Switch"},
    {"zentor.nodecategory.utility", "lorvane4kx.nodecategory.utility.surface", "Surface"},
    {"zentor.nodecategory.utility", "lorvane4kx.nodecategory.utility.hair", "Hair"},
    {"zentor.nodecategory.utility", "lorvane4kx.nodecategory.utility.conversion", "Conversion"},
    {"zentor.nodecategory.utility", "lorvane4kx.nodecategory.utility.attribute", "Attribute"},
    {"zentor.nodecategory.utility", "lorvane4kx.nodecategory.utility.aov", "AOV"},
    {"zentor.nodecategory.math", "lorvane4kx.nodecategory.math.vector", "Vector"},
    {"zentor.nodecategory.math", "lorvane4kx.nodecategory.math.float", "Float"},
    {"zentor.nodecategory.math", "lorvane4kx.nodecategory.math.color", "Color"},
};

// --- Icons ----------------------------------------------------------------------------------------

Result<void> RegisterIconProvider()
{
    NodeSystemHost* host = NodeSystem();
    const Id registryId(registry::kIconProviders);
    if (!host || !host->HasRegistry(registryId))
        return ZENTOR_ERROR(IllegalState);
    // Replacing: a second start takes the entry over instead of failing on it.
    Result<Registration> entry =
        host->InsertRegistryEntry(registryId, Id(kIconProviderId), Data(IconProviderFunc(&ResolvePluginIcon)), true);
    if (entry.IsError())
        return entry.GetError();
    // A replaced entry's handle no longer names an entry; it is dropped unreleased.
    g_iconProvider = std::move(*entry);
    return {};
}

void ReleaseIconProvider()
{
    Registration entry = std::move(g_iconProvider);
    entry.Release();
}

Result<zentor::Url> ResolvePluginIcon(const zentor::Url& iconId)
{
    const std::string& text = iconId.text;
    const size_t prefixLength = std::char_traits<char>::length(kIconPrefix);
    // A text shorter than the prefix compares as different, so the substr below always starts
    // inside the text or at its end. "lorvane4kx:noise.png" leaves "noise.png", which is looked up
    // as "/images/noise.png" under the resource folder.
    if (text.empty() || text.compare(0, prefixLength, kIconPrefix) != 0)
        return zentor::Url{};
    const std::string name = text.substr(prefixLength);
    // The name is appended to the images folder, so it must not lead out of it.
    if (!IsBareFileName(name))
        return zentor::Url{};
    const HostPath path(GetResourceFolder().GetString() + HostString("/images/") + StdToHostString(name));
    const ::Url url = ::Url::FromSystemPath(path.GetString());
    return zentor::Url{url.IsEmpty() ? std::string() : url.GetUrlText().ToUtf8()};
}

// --- Category assets ------------------------------------------------------------------------------

void CreateCategoryAssetCache()
{
    if (g_cache)
        ReportAssertion(kAssertFile, __LINE__);
    // If the allocation fails, the cache stays null and GetCategoryAsset reports that on the first
    // request. An older cache is destroyed by the assignment below in either case.
    std::unique_ptr<CategoryAssetCache> cache(new (std::nothrow) CategoryAssetCache());
    if (cache)
        cache->entries.reserve(kNodeCategoryCount);
    g_cache = std::move(cache);
}

void FreeCategoryAssetCache()
{
    // Nothing here waits for a request in progress, and GetCategoryAsset keeps a plain pointer to
    // the cache, so requests must have ended before this call.
    g_cache.reset();
}

CategoryAssetCache* GetCategoryAssetCache()
{
    return g_cache.get();
}

// Fills the entry step by step and returns at the first error, which can leave it half filled. The
// caller must then discard it, as GetCategoryAsset does.
Result<void> CreateCategoryAsset(CategoryAssetEntry& entry, const NodeCategoryRow& row)
{
    Result<AssetRef> asset = NewCategoryAsset(Id(row.id));
    if (asset.IsError())
        return asset.GetError();
    entry.asset = *asset;
    Result<void> set = entry.metadata.Set(Id(assetmeta::kNodeCategory), Id(row.parent));
    if (set.IsError())
        return set;
    // The name is a dictionary of its own, with an identifier and the translated text. It is
    // stored as the single element of an array of name descriptions.
    DataDictionary name;
    set = name.Set(Id(attr::kIdentifier), Id("zentor.object.base.name"));
    if (set.IsError())
        return set;
    set = name.Set(Id(attr::kTranslatedString), StdToHostString(row.name));
    if (set.IsError())
        return set;
    return entry.metadata.Set(Id(assetmeta::kNameDescriptions), DataArray{Data(std::move(name))});
}

Result<bool> GetCategoryAsset(const NodeCategoryRow& row, const AssetReceiver& receiver)
{
    CategoryAssetCache* cache = g_cache.get();
    if (!cache) {
        ReportAssertion(kAssertFile, __LINE__);
        return Error::IllegalStateCondition(__FILE__, __LINE__, "g_categoryAssetCache != nullptr");
    }
    CategoryAssetEntry found;
    {
        // Held over both the search and the creation, so two threads asking for the same category
        // create it once. The mutex is not recursive: nothing called from CreateCategoryAsset may
        // come back to this loader.
        std::lock_guard<std::mutex> guard(cache->lock);
        const Id id(row.id);
        auto it = cache->entries.find(id);
        if (it == cache->entries.end()) {
            try {
                it = cache->entries.emplace(id, CategoryAssetEntry()).first;
            } catch (const std::bad_alloc&) {
                return ZENTOR_ERROR(OutOfMemory);
            }
            Result<void> created = CreateCategoryAsset(it->second, row);
            if (created.IsError()) {
                // Not cached: the next request tries again.
                cache->entries.erase(it);
                return created.GetError();
            }
        }
        // Copied while the lock is held, so the receiver works on its own entry and does not
        // depend on the map afterwards.
        found = it->second;
    }
    // Outside the lock: the receiver may ask the loader again.
    if (!receiver)
        return true;
    return receiver(found.asset, found.metadata);
}

Result<bool> LoadCategoryAssets(const IdArray* assetTypes, const Id& assetId, const Id& version,
                                const AssetReceiver& receiver)
{
    (void)g_declared;
    (void)version;
    // A null list means no filter by type. A list without the category type, an empty one
    // included, is answered with true and no asset, because true means that the search may go on.
    if (assetTypes) {
        bool served = false;
        for (const Id& type : *assetTypes)
            served = served || type == Id(assettype::kCategory);
        if (!served)
            return true;
    }
    if (assetId.IsPopulated()) {
        for (const NodeCategoryRow& row : NodeCategoryTable)
            if (assetId.GetString() == row.id)
                return GetCategoryAsset(row, receiver);
        // An id that is not in the table is no error, since it may belong to another loader.
        return true;
    }
    for (const NodeCategoryRow& row : NodeCategoryTable) {
        Result<bool> answer = GetCategoryAsset(row, receiver);
        // False from the receiver means that it wants no more assets. Both that answer and an
        // error end the loop and go back to the host unchanged.
        if (answer.IsError() || !*answer)
            return answer;
    }
    return true;
}
