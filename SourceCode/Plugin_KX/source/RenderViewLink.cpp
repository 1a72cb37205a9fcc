#include "RenderViewLink.h"

#include "base/HostParams.h"
#include "base/Registration.h"

bool RegisterRenderView()
{
    if (!IsInteractiveHost())
        return true;
    if (!RegisterPluginSpec({PluginKind::Command, 1038666, "Lorvane RenderView"}))
        return false;
    if (!RegisterPluginSpec({PluginKind::Command, 1038668, "Lorvane RenderView Render"}))
        return false;
    if (!RegisterPluginSpec({PluginKind::Command, 1040205, "Lorvane RenderView Start IPR"}))
        return false;
    if (!RegisterPluginSpec({PluginKind::Command, 1040206, "Lorvane RenderView Stop IPR"}))
        return false;
    if (!RegisterPluginSpec({PluginKind::Command, 1040207, "Lorvane RenderView Snapshot"}))
        return false;
    return true;
}

void ShutdownRenderView()
{
    // Nothing to tear down until the RenderView window exists.
}

namespace RView {

// The RenderView window is not built yet, so there is never a window to tell.
void AddBucket(uint32_t, uint32_t, uint32_t, uint32_t) {}
void WriteAovBlock(const RenderViewAOV&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

} // namespace RView
