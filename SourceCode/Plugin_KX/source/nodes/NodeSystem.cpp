#include "nodes/NodeSystem.h"

#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"
#include "nodes/NAssetCategories.h"
#include "nodes/NMaterialImportMapping.h"
#include "nodes/NModule.h"
#include "nodes/NNodeDescriptions.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeSystemObserver.h"
#include "nodes/NOSLNode.h"

#include <kx/nodes.h>

namespace {

constexpr const char* kAssertFile = "source/nodes/NodeSystem";
constexpr const char* kCoreDatabaseId = "lorvane4kx.nodes.core.module";

// Everything the node system holds of its own, after the host let go of its registrations.
void FreeNodeSystemObjects()
{
    NodeModuleEnd();
    FreeNodeShaderRegistry();
    FreeCategoryAssetCache();
    FreeMaterialImportMapping();
    ReleaseIconProvider();
}

// A start that failed takes back what it made: nothing ends the node system after a failed
// start, and the host would otherwise keep templates and handlers whose code leaves with this
// module.
bool FailStart()
{
    RemoveNodeSystemObserver();
    if (zentor::NodeSystemHost* host = zentor::NodeSystem())
        (void)host->UnregisterDescriptionDatabase(zentor::Id(kCoreDatabaseId));
    FreeNodeSystemObjects();
    return false;
}

} // namespace

bool NodeSystemStart()
{
    CreateCategoryAssetCache();
    if (!GetCategoryAssetCache())
        return FailStart();
    if (RegisterIconProvider().IsError()) {
        ReportAssertion(kAssertFile, __LINE__);
        return FailStart();
    }
    if (!BuildCoreNodeDescriptions())
        return FailStart();
    if (!RegisterOSLNodeCommands())
        return FailStart();
    if (!NodeModuleStart())
        return FailStart();
    if (BuildMaterialImportMapping().IsError()) {
        ReportAssertion(kAssertFile, __LINE__);
        return FailStart();
    }
    if (!CreateNodeShaderRegistry())
        return FailStart();
    if (InstallNodeSystemObserver().IsError()) {
        ReportAssertion(kAssertFile, __LINE__);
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
    // module, which must not outlive it in the host's registries, and the registry points into a
    // catalogue that goes with the core.
    FreeNodeSystemObjects();
}
