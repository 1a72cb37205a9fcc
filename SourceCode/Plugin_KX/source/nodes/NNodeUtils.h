// Small helpers of the node-material code: ids, node queries, the class declarations the node
// space names, and the graph services whose full form comes with the node-graph translation.
#pragma once
#include <kx/nodes.h>

#include <string>

// An id holding a copy of the text; the empty id (after a consistency report) when the host
// refuses the text.
zentor::Id IdFromString(const std::string& text);
// The interned id of the text; empty (after a consistency report) when that fails.
zentor::Id InternedIdFromCString(const char* text);

// The node's "isgroup" attribute; an error when it cannot be read.
zentor::Result<bool> IsGroupNode(const zentor::GraphNode& node);
// The handle's own id without its "@" suffix (for a port the port id); empty when the node's
// asset id cannot be read.
zentor::Id GetNodeBaseTemplateId(const zentor::GraphNode& node);
// The node's template id (the id part of its asset id); empty for a node without template.
zentor::Id GetNodeTemplateId(const zentor::GraphNode& node);
// True for nodes of the renderer's own kinds. None are recognised yet.
bool IsLorvaneNode(const zentor::GraphNode& node);

// The class "lorvane4kx.class.nodespace", resolved on first use; the null class when the host
// cannot resolve it.
zentor::ClassRef GetNodeSpaceClassDeclaration();
// The classes the node space names for its viewport-material exchange, its previews and its
// material import; the null class while the host knows none under their ids.
zentor::ClassRef GetMaterialExchangeClassDeclaration();
zentor::ClassRef GetPreviewImageProviderClassDeclaration();
zentor::ClassRef GetNodeMaterialImportClassDeclaration();

// Stores the path in the node-space context of the graph's root, so that the node editor opens
// at that node.
zentor::Result<void> SetStartNodePath(const zentor::GraphNode& root, const zentor::NodePath& path);

// Material output kinds: 0 surface, 1 displacement, 2 environment, 3 volume, 4 light.
// The output node's input port for the kind; any other kind is a consistency failure and gives
// the surface port.
zentor::Id OutputPortIdByKind(Int32 kind);

// Services the node space hands to the host whose work comes with the node-graph translation.
// Puts a file into an image node's file bundle.
zentor::Result<void> SetupImageNode(const zentor::GraphNode& imageNode, const zentor::Url& file);
// Passes host material messages to the nodes of the material's graph.
zentor::Result<void> HandleMaterialMessage(const zentor::GraphNode& root, Int32 messageId, void* data1,
                                           void* data2);
// The URL in the file bundle of an image node.
zentor::Result<zentor::Url> GetLayerSetUrl(const zentor::GraphNode& imageNode);
// Fills the gradient and spline bundles of a node description the host finalises from the
// defaults of the shader class the id stands for.
zentor::Result<void> InitNodePortBundles(zentor::NodePrototype& prototype, const zentor::Id& nodeId);
