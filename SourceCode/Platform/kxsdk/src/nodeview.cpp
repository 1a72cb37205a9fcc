// The module side of the host's node world and node-editor library.
#include "kx/nodeview.h"

namespace {

const HostNodeEditorLibrary* NodeEditorLibrary()
{
    HostServices* h = kx::Host();
    return h ? static_cast<const HostNodeEditorLibrary*>(
                   h->LookupLibrary(LIBRARY_NODEEDITOR, Int32(sizeof(HostNodeEditorLibrary))))
             : nullptr;
}

} // namespace

namespace kx {

HostNodeWorld* NodeWorld()
{
    HostServices* h = Host();
    return h ? h->GetNodeWorld() : nullptr;
}

bool RegisterAttributeOwner(Int32 id, const HostString& name, AttributeOwnerCallback callback)
{
    const HostNodeEditorLibrary* lib = NodeEditorLibrary();
    return lib && lib->registerOwner && lib->registerOwner(id, name, callback);
}

bool ShowInAttributeManager(Int32 ownerId, const std::vector<HostElement*>& elements, const DescriptionId& id)
{
    const HostNodeEditorLibrary* lib = NodeEditorLibrary();
    return lib && lib->showObjects && lib->showObjects(ownerId, &elements, &id);
}

} // namespace kx
