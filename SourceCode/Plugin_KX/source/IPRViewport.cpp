#include "IPRViewport.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
// Drawing state of the viewport IPR; the drawing itself arrives with the IPR link.
struct ViewportIprState {
    int index;
    Int32 lastHostMessage = 0;
    bool running = false;
};
ViewportIprState* g_viewportIpr[2] = {nullptr, nullptr};
} // namespace

bool RegisterViewportIpr()
{
    if (!g_viewportIpr[0])
        g_viewportIpr[0] = new ViewportIprState{0};
    if (!IsInteractiveHost())
        return true;
    if (!RegisterCommandRange(1040239, 1040247, "Lorvane Viewport IPR") ||
        !RegisterPluginSpec({PluginKind::Command, 1040252, "Lorvane Viewport IPR Options"}))
        return false;
    if (!g_viewportIpr[1])
        g_viewportIpr[1] = new ViewportIprState{1};
    return true;
}

void FreeViewportIprGlobals()
{
    for (auto*& v : g_viewportIpr) {
        delete v;
        v = nullptr;
    }
}

bool HasViewportIprObject(int index)
{
    return index >= 0 && index < 2 && g_viewportIpr[index] != nullptr;
}

namespace ViewportIpr {

void OnHostMessage(Int32 id, const BaseContainer& data)
{
    (void)data;
    // Re-synchronising with the document arrives with the IPR link; until then the objects only
    // remember what the host told them.
    for (auto* v : g_viewportIpr)
        if (v)
            v->lastHostMessage = id;
}

void Refresh() {}

bool IsRunning()
{
    return g_viewportIpr[0] && g_viewportIpr[0]->running;
}

Int32 LastHostMessage()
{
    return g_viewportIpr[0] ? g_viewportIpr[0]->lastHostMessage : 0;
}

} // namespace ViewportIpr
