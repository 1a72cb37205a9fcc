// Test API of the host's node graphs and node materials.
#pragma once
#include "kxhost/document.h"

#include <kx/nodes.h>

#include <string>

namespace kxtest {

// A new standard material appended to the document and made a node material of the space (its
// graph filled by the space, as the host's "new node material" does). Null on failure, with the
// reason in error.
kxhost::Material* AddNodeMaterial(kxhost::Document& document, const std::string& name, const std::string& spaceId,
                                  std::string* error = nullptr);
// The item at a path written with "/" between the ids ("material@1/>/outcolor"); "" is the root.
// An empty handle when there is none.
zentor::GraphNode FindGraphItem(const zentor::GraphModelRef& graph, const std::string& path);
// The graph as text: one line per item below the root, indented by depth, with its kind, id and
// values (its own, then those of its template), then one line per wire in connection order.
std::string DumpGraph(const zentor::GraphModelRef& graph);
// The node the material's space shows solo; false when the material has no graph of the space.
bool SetSoloNodePath(kxhost::Material& material, const std::string& spaceId, const zentor::NodePath& path);

} // namespace kxtest
