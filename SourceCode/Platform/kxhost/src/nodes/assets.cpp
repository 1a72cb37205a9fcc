// The node editor's side of icon providers and built-in asset loaders.
#include "kxhost/assetstest.h"
#include "kxhost/runtime.h"

using namespace zentor;

namespace kxtest {

// Answers questions about node icons, built-in assets and asset names from the host's registries
// and templates. NodeIcon makes a prototype from a built-in template, takes its icon attribute and
// hands it to ResolveIcon, which asks the registered providers in turn. LoadBuiltinAssets collects
// what the registered loaders pass to its receiver, and AssetName picks a name out of metadata
// such as comes with those assets. Without a node system the lookups give an empty result, not an
// error.
zentor::Url ResolveIcon(const zentor::Url& iconId)
{
    NodeSystemHost* host = kxhost::Runtime().NodeSystem();
    if (!host)
        return zentor::Url{};
    const Id registryId(registry::kIconProviders);
    for (const Id& entryId : host->GetRegistryEntryIds(registryId)) {
        const Data entry = host->FindRegistryEntry(registryId, entryId);
        const IconProviderFunc* provider = entry.GetPtr<IconProviderFunc>();
        if (!provider || !*provider)
            continue;
        // The first provider that returns a URL with text wins, so the order of the registry's
        // entries decides between two that know the same icon. An error or an empty text moves on
        // to the next provider.
        Result<zentor::Url> url = (*provider)(iconId);
        if (url.IsError()) {
            host->ReportError(url.GetError());
            continue;
        }
        if (!url->text.empty())
            return *url;
    }
    return zentor::Url{};
}

zentor::Url NodeIcon(const std::string& templateId)
{
    NodeSystemHost* host = kxhost::Runtime().NodeSystem();
    if (!host)
        return zentor::Url{};
    Result<NodeTemplateRef> nodeTemplate = host->LoadTemplate(Id(kBuiltinRepositoryId), Id(templateId));
    if (nodeTemplate.IsError() || !*nodeTemplate)
        return zentor::Url{};
    Result<NodePrototypeRef> prototype = (*nodeTemplate)->Instantiate();
    if (prototype.IsError() || !*prototype)
        return zentor::Url{};
    const Data* icon = (*prototype)->attributes.Find(Id("zentor.node.base.icon"));
    if (!icon)
        return zentor::Url{};
    // Descriptions hold the icon id as a text or as a URL.
    if (const zentor::Url* url = icon->GetPtr<zentor::Url>())
        return ResolveIcon(*url);
    if (const HostString* text = icon->GetPtr<HostString>())
        return ResolveIcon(zentor::Url{text->ToUtf8()});
    if (const std::string* text = icon->GetPtr<std::string>())
        return ResolveIcon(zentor::Url{*text});
    return zentor::Url{};
}

Result<std::vector<LoadedAsset>> LoadBuiltinAssets(const IdArray* assetTypes, const Id& assetId)
{
    std::vector<LoadedAsset> out;
    NodeSystemHost* host = kxhost::Runtime().NodeSystem();
    if (!host)
        return out;
    const Id registryId(registry::kBuiltinAssetLoaders);
    // The receiver writes to out by reference, so a loader may use it only while its own call
    // runs; a copy called after this function returned would write to a vector that is gone.
    const AssetReceiver receiver = [&out](const AssetRef& asset, const DataDictionary& metadata) -> Result<bool> {
        out.push_back(LoadedAsset{asset, metadata});
        return true;
    };
    for (const Id& entryId : host->GetRegistryEntryIds(registryId)) {
        const Data entry = host->FindRegistryEntry(registryId, entryId);
        const BuiltinAssetLoaderFunc* loader = entry.GetPtr<BuiltinAssetLoaderFunc>();
        if (!loader || !*loader)
            continue;
        Result<bool> loaded = (*loader)(assetTypes, assetId, Id(), receiver);
        // One failing loader ends the whole load and drops the assets collected before it, whereas
        // ResolveIcon goes on after a failing provider.
        if (loaded.IsError())
            return loaded.GetError();
    }
    return out;
}

std::string AssetName(const DataDictionary& metadata)
{
    const DataArray* names = metadata.Find(Id(assetmeta::kNameDescriptions))
                                 ? metadata.Find(Id(assetmeta::kNameDescriptions))->GetPtr<DataArray>()
                                 : nullptr;
    if (!names)
        return "";
    for (const Data& entry : *names) {
        const DataDictionary* description = entry.GetPtr<DataDictionary>();
        if (!description)
            continue;
        if (description->GetOr<Id>(Id(attr::kIdentifier), Id()) != Id("zentor.object.base.name"))
            continue;
        // A name description without a text, or with a value of neither string type, does not end
        // the search; a later one can still give the name.
        const Data* text = description->Find(Id(attr::kTranslatedString));
        if (!text)
            continue;
        if (const HostString* s = text->GetPtr<HostString>())
            return s->ToUtf8();
        if (const std::string* s = text->GetPtr<std::string>())
            return *s;
    }
    return "";
}

} // namespace kxtest
