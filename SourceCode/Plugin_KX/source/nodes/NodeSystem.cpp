#include "nodes/NodeSystem.h"

#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"
#include "nodes/NModule.h"
#include "nodes/NNodeDescriptions.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeSystemObserver.h"

#include <kx/nodes.h>

namespace {

constexpr const char* kCoreDatabaseId = "lorvane4kx.nodes.core.module";

// A start that failed takes back what it made: the host would otherwise keep templates and
// handlers whose code leaves with this module.
bool FailStart()
{
    RemoveNodeSystemObserver();
    if (zentor::NodeSystemHost* host = zentor::NodeSystem())
        (void)host->UnregisterDescriptionDatabase(zentor::Id(kCoreDatabaseId));
    NodeModuleEnd();
    FreeNodeShaderRegistry();
    return false;
}

} // namespace

bool NodeSystemStart()
{
    if (!BuildCoreNodeDescriptions())
        return FailStart();
    if (!NodeModuleStart())
        return FailStart();
    if (!CreateNodeShaderRegistry())
        return FailStart();
    zentor::Result<void> observer = InstallNodeSystemObserver();
    if (observer.IsError()) {
        ReportAssertion("source/nodes/NodeSystem", __LINE__);
        return FailStart();
    }
    return true;
}

void NodeSystemEnd()
{
    RemoveNodeSystemObserver();
    if (zentor::NodeSystemHost* host = zentor::NodeSystem()) {
        zentor::Result<void> r = host->UnregisterDescriptionDatabase(zentor::Id(kCoreDatabaseId));
        if (r.IsError())
            zentor::ReportError(r.GetError());
    }
    // Even when the core database would not go: the templates and the space hold code of this
    // module, which must not outlive it in the host's registries.
    NodeModuleEnd();
    FreeNodeShaderRegistry();
}
