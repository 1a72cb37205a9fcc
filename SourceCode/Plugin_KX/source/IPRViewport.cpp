#include "IPRViewport.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
// Drawing state of the viewport IPR; the drawing itself arrives with the IPR link.
struct ViewportIpr {
    int index;
};
ViewportIpr* g_viewportIpr[2] = {nullptr, nullptr};
} // namespace

bool RegisterViewportIpr()
{
    if (!g_viewportIpr[0])
        g_viewportIpr[0] = new ViewportIpr{0};
    if (!IsInteractiveHost())
        return true;
    if (!RegisterCommandRange(1040239, 1040247, "Lorvane Viewport IPR") ||
        !RegisterPluginSpec({PluginKind::Command, 1040252, "Lorvane Viewport IPR Options"}))
        return false;
    if (!g_viewportIpr[1])
        g_viewportIpr[1] = new ViewportIpr{1};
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
