// The host's node graphs and node materials: what the node system services forward to.
#pragma once
#include <kx/nodes.h>

#include <string>

class HostDocument;
class HostElement;
class HostMaterial;

namespace kxhost::nodes {

// The context of one instantiation of a template with template parameters: its node system is a
// graph whose root has port lists.
std::unique_ptr<zentor::InstantiationContext> MakeInstantiationContext(const zentor::Id& templateId);

// A new empty graph (root only) for graphs of that node-system class (may be null).
zentor::Result<zentor::GraphModelRef> CreateGraphModel(const zentor::ObjectRef& nodeSystemClass);

// Node materials: standard materials (5703) with one graph per node space.
bool MaterialHasNodeSpace(HostMaterial* material, const zentor::Id& spaceId);
zentor::GraphModelRef MaterialGetNodeGraph(HostMaterial* material, const zentor::Id& spaceId);
// A new graph of the space's node-system class, filled by the space's "creatematerialgraphfunc";
// it replaces a graph the material had of that space.
zentor::Result<zentor::GraphModelRef> MaterialCreateNodeGraph(HostMaterial* material, const zentor::Id& spaceId);
zentor::NodePath MaterialGetSoloNodePath(HostMaterial* material, const zentor::Id& spaceId);

// Links that node ports store (materiallinks.cpp): the element of a link, resolved in the
// context's document (context may be the document itself) and, with anyDocument, also in the
// active document; null when it names nothing. The material form answers materials only.
HostElement* ResolveNodeSpaceObjectLink(HostElement* context, const zentor::Id& spaceId,
                                        const zentor::ObjectLink& link, bool anyDocument);
HostMaterial* ResolveNodeMaterialLink(HostElement* context, const zentor::Id& spaceId,
                                      const zentor::ObjectLink& link, bool anyDocument);
// The link value a port of the material's graph stores for an element of a document.
zentor::Result<zentor::Data> MaterialMakeElementReference(HostMaterial* material, const zentor::Id& spaceId,
                                                          HostElement* element);
// The material of the document that owns the graph, or null.
HostMaterial* FindNodeGraphMaterial(const zentor::GraphModelRef& graph, HostDocument* document);
// The host's static default viewport material of a material type (material_defaults.cpp): a mid
// grey 0.5 dielectric for both viewport bundles, empty for any other type.
zentor::DataDictionary MaterialDefaults(const zentor::Id& materialType);

// A template became available: nodes of its asset that were read before it registered get the
// ports of its prototype they lack (stored values stay). With `later` they complete in a
// main-thread job (at once when none can be queued).
void OnTemplateRegistered(const zentor::Id& templateId, bool later = false);
// A description database was registered: nodes completed while a port bundle of theirs had no
// description yet get the bundle's members.
void OnDescriptionsRegistered();
// A material node space became available: materials that name it without stored nodes get
// their default graph, graphs of it without a node-system class get the space's.
void OnNodeSpaceRegistered(const zentor::Id& spaceId);

// Tests: forget what is pending; a text naming the graphs and node materials still alive.
void ResetGraphs();
// Adding a node of the template fails while refused (ClearNodeAddRefusals lifts every refusal).
void RefuseNodeAdds(const std::string& templateId, bool refuse);
void ClearNodeAddRefusals();
std::string GraphLeftovers();

} // namespace kxhost::nodes
