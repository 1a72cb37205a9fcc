// Test API of the host's node graphs and node materials.
#pragma once
#include "kxhost/document.h"

#include <kx/nodes.h>

#include <optional>
#include <string>
#include <vector>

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

// A document's asset message (112004 enumeration, 112010 rename, 200000040 relink) to its node
// materials, as the host's asset handling sends it: for every material, in document order, with a
// graph of a registered space whose data holds "zentor.nodes.nodespace.materialmessagehandlerfunc",
// that function with the graph, the id, the data and the document. The answers in that order (a
// handler's error counts as false).
std::vector<bool> SendNodeMaterialMessage(kxhost::Document& document, Int32 messageId, void* data);
// The node editor's image drop on a graph of the space: a node of the space's
// "zentor.nodes.nodespace.imagenodeassetid" template at the root, the file URL stored into its
// "IMAGENODEPORTS" file port and the frames given into its frame ports (as their default values;
// a frame not given as no value),
// then the space's "zentor.nodes.nodespace.imagenodesetup" with the node and the URL.
zentor::Result<zentor::GraphNode> DropImageNode(const zentor::GraphModelRef& graph, const std::string& spaceId,
                                                const zentor::Url& file, std::optional<Int64> frameStart,
                                                std::optional<Int64> frameEnd);
// The space's layer-set query for a port ("zentor.nodes.nodespace.layerseturl").
zentor::Result<zentor::Url> QueryLayerSetUrl(const std::string& spaceId, const zentor::GraphNode& port);

} // namespace kxtest
