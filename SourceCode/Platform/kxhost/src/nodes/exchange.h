// The host's material exchange services that the node system forwards to (exchange.cpp).
#pragma once
#include <kx/nodes.h>

namespace kxhost::nodes {

// The default storage of "zentor.material.portbundle.lorvane"; other bundles are an error.
zentor::Result<zentor::ParameterStorage> LoadBundleDefaults(const zentor::Id& bundleId);
// An import helper for the graph; on Finalize the collected values become host value nodes in a
// group "Imported values" at the root, one outer output per parameter id, named by that id.
zentor::Result<zentor::NodeMaterialImportHelperRef> CreateImportHelper(const zentor::GraphModelRef& graph,
                                                                       const zentor::Id& bundleId);

} // namespace kxhost::nodes
