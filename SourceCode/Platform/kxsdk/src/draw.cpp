// Object plug-ins in the viewport: the host's own drawing of an object's handles.
#include "kx/host.h"
#include "kx/plugins.h"

// Draws an object's handles in the handle pass; for other passes, or a null object or context, it
// returns DRAWRESULT_OK without drawing.
Int32 ObjectData::Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc)
{
    (void)view;
    if (pass != DRAWPASS_HANDLES || !object || !dc)
        return DRAWRESULT_OK;
    HostServices* h = kx::Host();
    const Int32 highlighted = dc->GetHighlightHandle(object);
    dc->SetMatrix(object->GetMg());
    // Counting down draws handle 0 last, and an object without handles skips the loop.
    for (Int32 i = GetHandleCount(object) - 1; i >= 0; --i) {
        HandleInfo info;
        GetHandle(object, i, info);
        if (h)
            dc->SetPen(h->GetApplicationColor(i == highlighted ? UICOLOR_HANDLE_HIGHLIGHT : UICOLOR_HANDLE));
        dc->DrawHandle(info.position, HANDLESTYLE_BIG);
    }
    return DRAWRESULT_OK;
}
