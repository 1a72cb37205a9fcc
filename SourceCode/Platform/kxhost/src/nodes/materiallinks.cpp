// Node-material links: the element references that node ports store (a link value holding the
// element's marker as hexadecimal text) and the material that owns a graph.
#include "graph_model.h"
#include "graphs.h"

#include "../customdata_json.h"
#include "kxhost/document.h"
#include "kxhost/runtime.h"

namespace kxhost::nodes {

using namespace zentor;

namespace {

HostDocument* DocumentOf(HostElement* context)
{
    if (!context)
        return nullptr;
    if (auto* document = dynamic_cast<HostDocument*>(context))
        return document;
    return context->GetDocument();
}

// In the context's document; with anyDocument the host may also answer from its active document
// (a preview copy links the elements of the document it was copied from).
HostElement* ResolveMarkerText(HostElement* context, const std::string& text, bool anyDocument)
{
    HostMarker marker;
    if (text.empty() || !MarkerFromHex(text, marker) || marker.IsEmpty())
        return nullptr;
    const HostLink link(marker);
    HostDocument* own = DocumentOf(context);
    if (HostElement* found = own ? own->ResolveLink(link) : nullptr)
        return found;
    if (!anyDocument)
        return nullptr;
    HostDocument* active = Runtime().GetActiveDocument();
    return active && active != own ? active->ResolveLink(link) : nullptr;
}

} // namespace

HostElement* ResolveNodeSpaceObjectLink(HostElement* context, const Id& spaceId, const ObjectLink& link,
                                        bool anyDocument)
{
    (void)spaceId; // every space of this host stores links alike
    return ResolveMarkerText(context, link.elementId, anyDocument);
}

HostMaterial* ResolveNodeMaterialLink(HostElement* context, const Id& spaceId, const ObjectLink& link,
                                      bool anyDocument)
{
    HostElement* element = ResolveNodeSpaceObjectLink(context, spaceId, link, anyDocument);
    return element ? element->ToMaterial() : nullptr;
}

Result<Data> MaterialMakeElementReference(HostMaterial* material, const Id& spaceId, HostElement* element)
{
    if (!material)
        return ZENTOR_ERROR(NullPointer, "@No material");
    if (!MaterialHasNodeSpace(material, spaceId))
        return ZENTOR_ERROR(IllegalArgument, "@The material has no graph of node space " + spaceId.GetString());
    if (!element)
        return ZENTOR_ERROR(NullPointer, "@No element to reference");
    if (!element->GetDocument() || element->GetMarker().IsEmpty())
        return ZENTOR_ERROR(IllegalArgument, "@Only elements of a document can be referenced");
    return Data(ObjectLink{MarkerToHex(element->GetMarker())});
}

HostMaterial* FindNodeGraphMaterial(const GraphModelRef& graph, HostDocument* document)
{
    if (!graph || !document)
        return nullptr;
    const GraphModelRef state = graph->GetCurrentState();
    for (HostMaterial* m = document->GetFirstMaterial(); m; m = m->GetNext()) {
        auto* material = dynamic_cast<Material*>(m);
        if (!material || !material->NodeSpaceState())
            continue;
        for (const MaterialNodeSpace& s : material->NodeSpaceState()->spaces)
            if (s.graph && (s.graph == graph || s.graph == state))
                return m;
    }
    return nullptr;
}

} // namespace kxhost::nodes
