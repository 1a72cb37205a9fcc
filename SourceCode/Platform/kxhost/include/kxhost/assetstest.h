// What tests ask of the host's icon providers and built-in asset loaders, as its node editor
// asks them.
#pragma once
#include <kx/nodes.h>
#include <kx/nodes/assets.h>

#include <string>
#include <vector>

namespace kxtest {

// The URL of an icon id: the first non-empty answer of the providers in
// "zentor.registry.iconproviders", in insertion order (a provider's error is reported and the next
// one asked); the empty URL when none knows it.
zentor::Url ResolveIcon(const zentor::Url& iconId);
// The icon of a node template ("zentor.node.base.icon" of its prototype) resolved as above; the
// empty URL when the template has none or cannot be instantiated.
zentor::Url NodeIcon(const std::string& templateId);

struct LoadedAsset {
    zentor::AssetRef asset;
    zentor::DataDictionary metadata;
};
// Asks every loader of "zentor.registry.builtinassetloaders", in insertion order, for the assets
// of the types (all types without a list) or of that id, and collects what they hand over; the
// first loader error is the result.
zentor::Result<std::vector<LoadedAsset>> LoadBuiltinAssets(const zentor::IdArray* assetTypes,
                                                           const zentor::Id& assetId = zentor::Id());
// The English name a loaded asset's metadata gives it; "" without one.
std::string AssetName(const zentor::DataDictionary& metadata);

} // namespace kxtest
