// The host's registries a test can take away, database registrations it can refuse, and the node
// editor's side of icon providers and built-in asset loaders.
#include <gtest/gtest.h>

#include <kxhost/assetstest.h>

#include "node_host_fixture.h"

namespace {

using namespace zentor;
using nodehost::Nodes;

// Exercises what a caller sees when parts of the node system are removed or made to fail, then
// drives icon providers and asset loaders through their registries. The kxtest calls set up a
// failure or play the consumer's part, while Nodes() is the interface being checked. An entry goes
// in through InsertRegistryEntry, is called back by ResolveIcon or LoadBuiltinAssets, and leaves
// through its Registration. Removals and refusals last until ResetNodeSystem, so a new refusal has
// to be set after the reset.
constexpr const char* kDb = "test.db.refused";

// Shortens registration for the tests that need working entries. The value is moved into the
// registry and the handle is moved out to the caller, who releases the entry through it.
Registration Insert(const char* registryId, const char* entryId, Data value)
{
    Result<Registration> r = Nodes().InsertRegistryEntry(Id(registryId), Id(entryId), std::move(value), false);
    EXPECT_TRUE(r.IsOk()) << entryId;
    return std::move(*r);
}

TEST(NodeHostRegistries, RemovedRegistryIsGoneUntilReset)
{
    const Id providers(registry::kIconProviders);
    // Inserted before the removal, so that the lookup and the release further down deal with an
    // entry that really existed.
    Result<Registration> kept = Nodes().InsertRegistryEntry(providers, Id("test.before"), Data(Int64(1)), false);
    ASSERT_TRUE(kept.IsOk());
    EXPECT_TRUE(Nodes().HasRegistry(providers));

    kxtest::RemoveRegistry(registry::kIconProviders);
    EXPECT_FALSE(Nodes().HasRegistry(providers));
    // Looking up an entry in a missing registry yields empty Data, not an error. Inserting into
    // one is an error of kind IllegalState.
    EXPECT_TRUE(Nodes().FindRegistryEntry(providers, Id("test.before")).IsEmpty());
    Result<Registration> refused = Nodes().InsertRegistryEntry(providers, Id("test.after"), Data(Int64(2)), true);
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(refused.GetError().GetKind(), ErrorKind::IllegalState);
    // The handle of the entry that went with the registry releases nothing.
    kept->Release();
    // Other registries are untouched.
    EXPECT_TRUE(Nodes().HasRegistry(Id(registry::kBuiltinAssetLoaders)));

    // The reset builds the registry again, which undoes the removal for whatever runs next.
    kxtest::ResetNodeSystem();
    EXPECT_TRUE(Nodes().HasRegistry(providers));
}

TEST(NodeHostRegistries, RefusedDatabaseRegistrationAndUnregistration)
{
    nodehost::DescriptionFolder folder;
    // The refusal is keyed by database id and must be in place before the registration it is meant
    // to stop.
    kxtest::RefuseDescriptionDatabaseRegistration(kDb);
    Result<void> registered = Nodes().RegisterDescriptionDatabaseFolder(Id(kDb), folder.GetUrl());
    ASSERT_TRUE(registered.IsError());
    EXPECT_EQ(registered.GetError().GetKind(), ErrorKind::IllegalState);
    EXPECT_TRUE(Nodes().UnregisterDescriptionDatabase(Id(kDb)).IsError()) << "never registered";

    // Clears the first refusal. Without this the registration two lines down, which uses the same
    // id, would still fail.
    kxtest::ResetNodeSystem();
    kxtest::RefuseDescriptionDatabaseUnregistration(kDb);
    ASSERT_TRUE(Nodes().RegisterDescriptionDatabaseFolder(Id(kDb), folder.GetUrl()).IsOk());
    Result<void> gone = Nodes().UnregisterDescriptionDatabase(Id(kDb));
    ASSERT_TRUE(gone.IsError());
    EXPECT_EQ(gone.GetError().GetKind(), ErrorKind::IllegalState);
    // Still registered: the leftovers name it.
    EXPECT_NE(kxtest::NodeSystemLeftovers().find(kDb), std::string::npos);
    // The refused unregistration left the database in place, so the reset has to remove it.
    kxtest::ResetNodeSystem();
}

TEST(NodeHostIcons, ProvidersAskedInOrderFirstAnswerWins)
{
    std::vector<std::string> asked;
    // Builds a provider that notes its name in asked before looking at the id, so providers that
    // decline are recorded too. The answer is captured by value, but asked by reference, so asked
    // must outlive the calls.
    auto provider = [&asked](const char* name, const char* prefix, Result<zentor::Url> answer) {
        return IconProviderFunc([&asked, name, prefix, answer](const zentor::Url& id) -> Result<zentor::Url> {
            asked.push_back(name);
            // rfind with position 0 can match at the start only, which makes this a prefix test.
            // An empty Url means "not mine" and lets the next provider be asked.
            if (id.text.rfind(prefix, 0) != 0)
                return zentor::Url{};
            return answer;
        });
    };
    std::vector<Registration> entries;
    entries.push_back(
        Insert(registry::kIconProviders, "test.failing", Data(provider("failing", "", ZENTOR_ERROR(IllegalState)))));
    entries.push_back(
        Insert(registry::kIconProviders, "test.a", Data(provider("a", "a:", zentor::Url{"file:///icons/a.svg"}))));
    entries.push_back(
        Insert(registry::kIconProviders, "test.b", Data(provider("b", "b:", zentor::Url{"file:///icons/b.svg"}))));

    EXPECT_EQ(kxtest::ResolveIcon(zentor::Url{"b:x"}).text, "file:///icons/b.svg");
    // For "b:x" the first provider fails, a declines and b answers, so three names are recorded.
    // For "a:x" below, b is not reached and the list stops at two.
    EXPECT_EQ(asked, (std::vector<std::string>{"failing", "a", "b"}));
    // The failing provider's error is reported; the others still answer.
    ASSERT_EQ(kxtest::ReportedErrors().size(), 1u);
    asked.clear();
    EXPECT_EQ(kxtest::ResolveIcon(zentor::Url{"a:x"}).text, "file:///icons/a.svg");
    EXPECT_EQ(asked, (std::vector<std::string>{"failing", "a"}));
    EXPECT_TRUE(kxtest::ResolveIcon(zentor::Url{"c:x"}).text.empty());
    // Released while asked is still alive, because the providers write to it.
    for (Registration& r : entries)
        r.Release();
}

TEST(NodeHostAssets, LoadersHandOverAssetsWithMetadata)
{
    Result<AssetRef> made = NewCategoryAsset(Id("test.category"));
    ASSERT_TRUE(made.IsOk());
    EXPECT_EQ((*made)->type, Id(assettype::kCategory));
    EXPECT_EQ((*made)->id, Id("test.category"));
    // An asset needs a populated id; the default one is refused.
    EXPECT_TRUE(NewCategoryAsset(Id()).IsError());

    // A loader of two assets that honours the id filter; a second loader that fails.
    const BuiltinAssetLoaderFunc two = [](const IdArray*, const Id& assetId, const Id&,
                                         const AssetReceiver& receiver) -> Result<bool> {
        for (const char* id : {"test.one", "test.two"}) {
            // An unpopulated id means no filter, so both assets pass. With "test.one" the second
            // round of the loop is skipped and one asset is delivered.
            if (assetId.IsPopulated() && assetId != Id(id))
                continue;
            // The name is one dictionary inside an array, which is the shape AssetName reads back
            // below.
            DataDictionary name;
            (void)name.Set(Id(attr::kIdentifier), Id("zentor.object.base.name"));
            (void)name.Set(Id(attr::kTranslatedString), HostString(id));
            DataDictionary metadata;
            (void)metadata.Set(Id(assetmeta::kNameDescriptions), DataArray{Data(name)});
            Result<bool> more = receiver(*NewCategoryAsset(Id(id)), metadata);
            // The receiver's error or its false becomes the loader's own result, and the remaining
            // assets are not offered.
            if (more.IsError() || !*more)
                return more;
        }
        return true;
    };
    // "test.two" is the id of the registry entry here. It is independent of the asset of the same
    // name.
    Registration first = Insert(registry::kBuiltinAssetLoaders, "test.two", Data(two));

    Result<std::vector<kxtest::LoadedAsset>> all = kxtest::LoadBuiltinAssets(nullptr);
    ASSERT_TRUE(all.IsOk());
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(kxtest::AssetName((*all)[1].metadata), "test.two");
    Result<std::vector<kxtest::LoadedAsset>> one = kxtest::LoadBuiltinAssets(nullptr, Id("test.one"));
    ASSERT_TRUE(one.IsOk());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].asset->id, Id("test.one"));

    Registration second = Insert(
        registry::kBuiltinAssetLoaders, "test.failing",
        Data(BuiltinAssetLoaderFunc([](const IdArray*, const Id&, const Id&, const AssetReceiver&) -> Result<bool> {
            return ZENTOR_ERROR(OutOfMemory);
        })));
    // One failing loader fails the whole load, even though the first loader has two assets to
    // give. Icon providers differ: there the error is reported and the search goes on.
    EXPECT_EQ(kxtest::LoadBuiltinAssets(nullptr).GetError().GetKind(), ErrorKind::OutOfMemory);
    first.Release();
    second.Release();
}

} // namespace
