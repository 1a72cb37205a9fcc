// The icon provider of the core nodes and the built-in loader of the plug-in's node categories.
#include "ModuleHost.h"

#include <kxhost/assetstest.h>

#include "nodes/NAssetCategories.h"

#include <filesystem>
#include <thread>

using namespace zentor;

namespace {

// These tests call the plug-in's icon and category functions directly and also through the host's
// registries, to show that both ways give the same result. The module is initialised first, as the
// icon test expects files under the plug-in's own folder. Loader tests create the category cache
// themselves and gather what they are given through Collect. The cache and the icon provider are
// global to the module, so the fixture releases them after each test.
class AssetCategories : public ModuleHostTest {
protected:
    // The module's own objects go first, while the host is still attached; the base then ends the
    // module. Both calls also run after tests that never registered a provider or created a cache.
    void TearDown() override
    {
        ReleaseIconProvider();
        FreeCategoryAssetCache();
        ModuleHostTest::TearDown();
    }

    // Every asset the loader hands over, and the receiver's answer.
    struct Received {
        // Filled together with metadata, so the same index in both lists belongs to one asset.
        std::vector<AssetRef> assets;
        std::vector<DataDictionary> metadata;
    };
    // The receiver records before it answers, so the asset named by stopAt is in the list too.
    // Without stopAt it never stops the loader. It keeps a reference to the given Received, which
    // must outlive it.
    static AssetReceiver Collect(Received& into, const char* stopAt = nullptr)
    {
        return [&into, stopAt](const AssetRef& asset, const DataDictionary& metadata) -> Result<bool> {
            into.assets.push_back(asset);
            into.metadata.push_back(metadata);
            return !(stopAt && asset->id == Id(stopAt));
        };
    }
};

TEST_F(AssetCategories, PluginIconsResolveIntoTheImagesFolder)
{
    Result<zentor::Url> light = ResolvePluginIcon(zentor::Url{"lorvane4kx:icon-shader-cat-light.svg"});
    ASSERT_TRUE(light.IsOk());
    const std::filesystem::path file = FilePathOf(*light);
    EXPECT_EQ(file, std::filesystem::path(LW_TEST_PLUGIN_DIR) / "images" / "icon-shader-cat-light.svg");
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_TRUE(std::filesystem::is_regular_file(FilePathOf(*ResolvePluginIcon(zentor::Url{"lorvane4kx:lorvane.tif"}))));

    // Other providers' ids, and names that would lead out of the folder, resolve to nothing.
    for (const char* id : {"", "other:icon-shader-cat-light.svg", "icon-shader-cat-light.svg", "lorvane4kx:",
                           "lorvane4kx:../../x", "lorvane4kx:..", "lorvane4kx:sub/icon.svg", "lorvane4kx:..\\x.svg",
                           "lorvane4kx:/etc/passwd", "lorvane4kx:C:x.svg"}) {
        Result<zentor::Url> url = ResolvePluginIcon(zentor::Url{id});
        // An id that cannot be resolved is a success with an empty URL, not an error.
        ASSERT_TRUE(url.IsOk()) << id;
        EXPECT_EQ(url->text, "") << id;
    }
}

TEST_F(AssetCategories, IconProviderRegistration)
{
    ASSERT_TRUE(RegisterIconProvider().IsOk());
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kIconProviders), std::vector<std::string>{"lorvane4kx.iconprovider"});
    // The host finds the plug-in's icons through it; a second registration takes the entry over.
    EXPECT_EQ(kxtest::ResolveIcon(zentor::Url{"lorvane4kx:icon-shader-cat-math.svg"}),
              *ResolvePluginIcon(zentor::Url{"lorvane4kx:icon-shader-cat-math.svg"}));
    // One release is enough after two registrations, because the second replaced the first entry
    // instead of adding to it.
    ASSERT_TRUE(RegisterIconProvider().IsOk());
    ReleaseIconProvider();
    EXPECT_TRUE(kxtest::RegistryEntryIds(registry::kIconProviders).empty());

    // With the registry gone from the host, registering must report the failure as IllegalState.
    kxtest::RemoveRegistry(registry::kIconProviders);
    Result<void> refused = RegisterIconProvider();
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(refused.GetError().GetKind(), ErrorKind::IllegalState);
}

TEST_F(AssetCategories, RequestsByTypeAndId)
{
    // The loader returns an error without this cache, so it has to come before the first request.
    CreateCategoryAssetCache();
    const IdArray otherTypes = {Id("zentor.assettype.material"), Id("zentor.assettype.node")};
    Received received;
    Result<bool> answer = LoadCategoryAssets(&otherTypes, Id(), Id(), Collect(received));
    ASSERT_TRUE(answer.IsOk());
    // True means that the enumeration may go on; a request for foreign types is no error and hands
    // over nothing.
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(received.assets.empty());

    // One matching type in the list is enough, whatever else it names.
    const IdArray categories = {Id("zentor.assettype.node"), Id(assettype::kCategory)};
    answer = LoadCategoryAssets(&categories, Id("lorvane4kx.nodecategory.math.float"), Id(), Collect(received));
    ASSERT_TRUE(answer.IsOk());
    EXPECT_TRUE(*answer);
    ASSERT_EQ(received.assets.size(), 1u);
    EXPECT_EQ(received.assets[0]->id, Id("lorvane4kx.nodecategory.math.float"));
    EXPECT_EQ(received.assets[0]->type, Id(assettype::kCategory));
    EXPECT_EQ(received.metadata[0].GetOr<Id>(Id(assetmeta::kNodeCategory), Id()), Id("zentor.nodecategory.math"));
    EXPECT_EQ(kxtest::AssetName(received.metadata[0]), "Float");
    // Cached: the second request hands over the same asset.
    ASSERT_TRUE(LoadCategoryAssets(nullptr, Id("lorvane4kx.nodecategory.math.float"), Id(), Collect(received)).IsOk());
    ASSERT_EQ(received.assets.size(), 2u);
    EXPECT_EQ(received.assets[1], received.assets[0]);
    // The repeated request was served from the one existing entry and added no second.
    EXPECT_EQ(GetCategoryAssetCache()->entries.size(), 1u);

    // A top-level category has an empty parent.
    ASSERT_TRUE(LoadCategoryAssets(nullptr, Id("lorvane4kx.nodecategory.volume"), Id(), Collect(received)).IsOk());
    ASSERT_EQ(received.assets.size(), 3u);
    // The fallback "unset" differs from the expected empty id, so this passes only when the
    // metadata really holds an empty parent; a missing value would fail.
    EXPECT_EQ(received.metadata[2].GetOr<Id>(Id(assetmeta::kNodeCategory), Id("unset")), Id());

    answer = LoadCategoryAssets(nullptr, Id("lorvane4kx.nodecategory.unknown"), Id(), Collect(received));
    ASSERT_TRUE(answer.IsOk());
    EXPECT_TRUE(*answer);
    // The unknown id added nothing: the count is still the two Float assets and the volume
    // category.
    EXPECT_EQ(received.assets.size(), 3u);
}

TEST_F(AssetCategories, EnumerationInTableOrderStopsWhenTheReceiverSaysSo)
{
    CreateCategoryAssetCache();
    Received stopped;
    Result<bool> answer = LoadCategoryAssets(nullptr, Id(), Id(), Collect(stopped, "lorvane4kx.nodecategory.texture"));
    ASSERT_TRUE(answer.IsOk());
    // False hands the receiver's stop on to the caller, so that it can stop as well.
    EXPECT_FALSE(*answer);
    // The texture category is third in the table: two assets before it and the one that stopped
    // the run.
    ASSERT_EQ(stopped.assets.size(), 3u);
    EXPECT_EQ(stopped.assets[2]->id, Id("lorvane4kx.nodecategory.texture"));

    // Through the host's loader registry: the static entry serves all fifteen, in table order.
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kBuiltinAssetLoaders),
              std::vector<std::string>{"lorvane4kx.builtinassetloader.categories"});
    Result<std::vector<kxtest::LoadedAsset>> all = kxtest::LoadBuiltinAssets(nullptr);
    ASSERT_TRUE(all.IsOk()) << all.GetError().ToString();
    ASSERT_EQ(all->size(), kNodeCategoryCount);
    for (size_t i = 0; i < kNodeCategoryCount; ++i) {
        EXPECT_EQ((*all)[i].asset->id, Id(NodeCategoryTable[i].id));
        EXPECT_EQ(kxtest::AssetName((*all)[i].metadata), NodeCategoryTable[i].name);
    }
    // The three handed over before the stop were cached then and are the same now.
    EXPECT_EQ((*all)[0].asset, stopped.assets[0]);
    // The three cached earlier were reused and the others added, so there is one entry for each
    // row of the table.
    EXPECT_EQ(GetCategoryAssetCache()->entries.size(), kNodeCategoryCount);
}

TEST_F(AssetCategories, WithoutCacheNothingIsServed)
{
    Received received;
    Result<bool> answer = LoadCategoryAssets(nullptr, Id("lorvane4kx.nodecategory.light"), Id(), Collect(received));
    EXPECT_TRUE(answer.IsError());
    EXPECT_TRUE(received.assets.empty());
    // The text is matched only up to the file's base name, so the check does not depend on the
    // extension or a line number.
    EXPECT_NE(Console().find("Assertion failed source/nodes/NAssetCategories"), std::string::npos) << Console();
}

TEST_F(AssetCategories, ConcurrentFirstRequestsShareOneAsset)
{
    // Created before any thread starts, so the threads compete only for the first creation of the
    // asset.
    CreateCategoryAssetCache();
    constexpr int kThreads = 8;
    // Sized in advance so that each thread writes its own slot, with no lock and no reallocation.
    std::vector<AssetRef> seen(kThreads);
    std::vector<std::thread> threads;
    // The index is captured by value; by reference, a thread could see it after the loop has moved
    // on.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            (void)LoadCategoryAssets(nullptr, Id("lorvane4kx.nodecategory.utility.aov"), Id(),
                                     [&seen, t](const AssetRef& asset, const DataDictionary&) -> Result<bool> {
                                         seen[t] = asset;
                                         return true;
                                     });
        });
    // All threads must have ended before the slots are read below.
    for (std::thread& t : threads)
        t.join();
    // A failed load leaves its slot null. Without this check, eight null slots would compare equal
    // and the test would pass.
    ASSERT_TRUE(seen[0]);
    for (const AssetRef& asset : seen)
        EXPECT_EQ(asset, seen[0]);
}

} // namespace
