// The module side of the host's node world and node-editor library.
#include "kx/nodeview.h"

#include <cmath>

namespace {

// The attribute manager's library with its node-editor entries, or null.
const HostAttributesLibrary* NodeEditorLibrary()
{
    // The host is asked again on each call and nothing is cached, so a missing host or library
    // shows up as null here and the callers turn that into false.
    HostServices* h = kx::Host();
    return h ? static_cast<const HostAttributesLibrary*>(
                   h->LookupLibrary(LIBRARY_ATTRIBUTES, Int32(sizeof(HostAttributesLibrary))))
             : nullptr;
}

} // namespace

namespace {
// A graph node keeps its rectangle in its own container, apart from its parameters.
BaseContainer* NodeViewData(HostElement& node)
{
    HostGraphNode* graphNode = node.ToGraphNode();
    return graphNode ? graphNode->GetNodeData() : node.GetDataInstance();
}
} // namespace

// Walks node data, NODERECT_CONTAINER, then NODERECT_SUB. A missing level gives the defaults of
// NodeViewRect.
NodeViewRect ReadNodeViewRect(const HostElement& node)
{
    NodeViewRect r;
    const BaseContainer* data = NodeViewData(const_cast<HostElement&>(node));
    const BaseContainer* view = data ? data->GetContainer(NODERECT_CONTAINER) : nullptr;
    const BaseContainer* rect = view ? view->GetContainer(NODERECT_SUB) : nullptr;
    if (!rect)
        return r;
    const double left = rect->GetFloat(NODERECT_LEFT), top = rect->GetFloat(NODERECT_TOP);
    const double width = rect->GetFloat(NODERECT_WIDTH), height = rect->GetFloat(NODERECT_HEIGHT);
    // Position and size are checked apart: a NaN left becomes 0 while a valid top and size are
    // still used.
    r.left = std::isfinite(left) ? left : 0.0;
    r.top = std::isfinite(top) ? top : 0.0;
    // A rectangle of no usable size is drawn and arranged at the default one.
    if (std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0) {
        r.width = width;
        r.height = height;
    }
    return r;
}

// Returns false without changing anything when the node has no data or the id already holds
// something other than a container.
bool WriteNodeViewRect(HostElement& node, const NodeViewRect& r)
{
    BaseContainer* data = NodeViewData(node);
    if (!data)
        return false;
    const HostVariant* taken = data->Find(NODERECT_CONTAINER);
    if (taken && taken->GetType() != HostVariant::Type::Container)
        return false;
    // Both levels are copied, changed and stored back from the inside out. Starting from the old
    // copies keeps the other entries that share these containers; starting from empty ones would
    // drop them.
    const BaseContainer* oldView = data->GetContainer(NODERECT_CONTAINER);
    BaseContainer view = oldView ? *oldView : BaseContainer();
    const BaseContainer* oldRect = view.GetContainer(NODERECT_SUB);
    BaseContainer rect = oldRect ? *oldRect : BaseContainer();
    rect.SetFloat(NODERECT_LEFT, r.left);
    rect.SetFloat(NODERECT_TOP, r.top);
    rect.SetFloat(NODERECT_WIDTH, r.width);
    rect.SetFloat(NODERECT_HEIGHT, r.height);
    view.SetContainer(NODERECT_SUB, rect);
    data->SetContainer(NODERECT_CONTAINER, view);
    return true;
}

namespace kx {

HostNodeWorld* NodeWorld()
{
    HostServices* h = Host();
    return h ? h->GetNodeWorld() : nullptr;
}

bool RegisterAttributeOwner(Int32 id, const HostString& name, AttributeOwnerCallback callback)
{
    const HostAttributesLibrary* lib = NodeEditorLibrary();
    // An entry of the library may be null, so the pointer is tested before the call. False covers
    // no host, no library, no entry and a refusal by the host alike.
    return lib && lib->registerOwner && lib->registerOwner(id, name, callback);
}

bool ShowInAttributeManager(Int32 ownerId, const std::vector<HostElement*>& elements, const DescriptionId& id)
{
    const HostAttributesLibrary* lib = NodeEditorLibrary();
    return lib && lib->showObjects && lib->showObjects(ownerId, &elements, &id);
}

} // namespace kx
