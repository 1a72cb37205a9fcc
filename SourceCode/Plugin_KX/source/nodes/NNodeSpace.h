// The renderer's node space: the class "lorvane4kx.class.nodespace" over the host's base node
// space, whose Init fills the node-space data the host asks the space through.
#pragma once
#include <kx/nodes.h>

constexpr const char* kNodeSpaceClassId = "lorvane4kx.class.nodespace";

using zentor::ImageNodePorts;

// The node space component's data.
class NodeSpace {
public:
    // Makes a new node system class instance (releasing the one held), adds the space's entries
    // to the node-space data and hands it to the base node space's Init. `self` and `context` are
    // the object and the component context the host called with.
    zentor::Result<void> Init(zentor::Object& self, const void* context, zentor::DataDictionary spaceData);
    const zentor::ObjectRef& GetNodeSystemClass() const { return nodeSystemClass; }

private:
    zentor::ObjectRef nodeSystemClass;
};

// The node space component of a node-space object; null for an object of another class.
NodeSpace* FindNodeSpaceComponent(zentor::Object& space);
// Runs the component's Init on a node-space object.
zentor::Result<void> InitNodeSpaceObject(zentor::Object& space, zentor::DataDictionary spaceData);

// A new material's graph: a material node wired to the output node, the editor opening at the
// material node.
zentor::Result<void> CreateDefaultMaterialGraph(const zentor::GraphModelRef& graph);
// Chooses the provider class of a preview request by its intent.
zentor::Result<void> ConfigurePreviewImageRequest(zentor::PreviewImageRequestRef request);
