#include "GraphEditor.h"

#include "base/HostParams.h"
#include "base/Registration.h"

#include "base/Utils.h"

#include <lw/lwcore.h>

namespace {
bool g_editorOpen = false;
bool GraphEditorMessage(Int32, void*)
{
    return false;
}
} // namespace

bool RegisterGraphEditor()
{
    if (!RegisterPluginSpec({PluginKind::SceneHook, 1036228, "Lorvane Graph Editor Hook"})) {
        LW_Log(LW_LOG_ERROR, "Cannot Register hook");
        return false;
    }
    // The editor's twelve commands arrive with the editor itself.
    return true;
}

bool RegisterGraphEditorMessage()
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginRegistration reg;
    reg.kind = PluginKind::PluginMessage;
    reg.id = 1038654;
    reg.name = HostString("Lorvane Graph Editor Messages");
    reg.messageHandler = &GraphEditorMessage;
    return host->RegisterPlugin(reg);
}

namespace GraphEditor {
void AssertClosed()
{
    LWKX_ASSERT(!g_editorOpen);
}
bool IsOpen()
{
    return g_editorOpen;
}
} // namespace GraphEditor
