/*
 * Turns the host's numbered messages into the stages of the plug-in's life: message 1 prepares
 * resources, renderer core and data types, 1000 starts the activity, and 1001 ends it. PluginStart
 * has to succeed between the first two, because StartActivity goes on only when both the
 * initialised and the started flag are set. The early stage leaves its trace in a shared text
 * buffer and a duplicate flag, which the failure report prints once message 1000 finds the plug-in
 * not ready. Along the way the phase moves from 1 to 5, and a failed start leaves it at 2.
 */
#include "PluginMessage.h"

#include "BakeSet.h"
#include "CommandLine.h"
#include "DataTypes.h"
#include "DocStates.h"
#include "GraphEditor.h"
#include "HelpMenus.h"
#include "IPRSessions.h"
#include "IPRViewport.h"
#include "OCIOConfigCache.h"
#include "OutsideLibraries.h"
#include "PluginLibrary.h"
#include "PluginMain.h"
#include "PythonModule.h"
#include "RView/RViewDialog.h"
#include "RenderContext.h"
#include "RendererCore.h"
#include "RendererSession.h"
#include "base/HostEnvironment.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <cstring>

namespace {

char g_startupMessages[kStartupMessageSize] = {};
bool g_duplicatePluginFound = false;

constexpr const char* kPluginFolderName = "lorvane4kx";

void PrintFailureReport()
{
    if (g_duplicatePluginFound)
        kx::Print(std::string("Lorvane: Error: Duplicate Plugin Detected"));
    kx::Print(std::string("Lorvane: Plugin initialization failed. Please check that Lorvane has been installed "
                          "correctly and it matches this version of the plugin. Also verify that only a single "
                          "instance of the Lorvane plugin exists in the Korvix plugin folders."));
    kx::Print(std::string("Lorvane: Plugin Location: ") + HostToStdString(GetPluginDirectory().GetString()));
    // The buffer holds paths: it is printed as data, never used as a format.
    if (g_startupMessages[0])
        kx::Print(std::string(g_startupMessages));
}

bool EarlyInitialisation()
{
    SetPluginPhase(1);
    SetPluginInitialised(false);
    g_duplicatePluginFound = false;

    BaseContainer info;
    GetSystemInfoContainer(info);
    std::string loaded = HostToStdString(info.GetString(3000));
    // A single occurrence already counts as a duplicate. Returning here keeps the initialised flag
    // down, so PluginStart refuses and message 1000 prints the report.
    if (CountOccurrences(loaded, kPluginFolderName) > 0) {
        g_duplicatePluginFound = true;
        return false;
    }

    ClearStartupMessages();
    HostServices* host = kx::Host();
    const HostPath* module = GetModulePath();
    bool resources = host && module && host->LoadModuleResources(*module);
    // The flag is already up while the core and the data types are set up, so each failure below
    // has to lower it again.
    SetPluginInitialised(resources);
    if (!resources)
        return false;

    if (!InitRendererCore(g_startupMessages, kStartupMessageSize)) {
        AppendStartupMessage("Could not initialize Renderer\n");
        SetPluginInitialised(false);
        return false;
    }
    // The core is not shut down on this failure; PluginEnd does that through its
    // IsRendererCoreInitialised branch, since the flag is down.
    if (!RegisterDataTypes()) {
        SetPluginInitialised(false);
        return false;
    }
    SetPluginInitialised(true);
    return true;
}

bool StartActivity()
{
    SetPluginPhase(2);
    if (!IsPluginReady()) {
        PrintFailureReport();
        return false;
    }
    PrimePluginLibraryLookup();
    InitBaking();
    if (!ApplyCommandLine())
        return false;
    // A failure from here on leaves the ready flags set, so message 1001 still runs the whole
    // teardown.
    if (!EnsureRendererSession()) {
        kx::Print(std::string("Lorvane: Error: Could not initialize Renderer"));
        kx::Print(std::string("Lorvane: Plugin Location: ") + HostToStdString(GetPluginDirectory().GetString()));
        return false;
    }
    SetCapabilityFlags(ComputeCapabilityFlags());
    RegisterGraphEditorMessage();

    BaseContainer info;
    GetSystemInfoContainer(info);
    std::string plugins = HostToStdString(info.GetString(3000));
    if (!plugins.empty())
        LW_Log(LW_LOG_DEBUG, "Plugins: %s", plugins.c_str());
    std::string canvas = FormatStdString("CanvasLine: Vendor: %s Renderer: %s Version: %s (%s)",
                                         HostToStdString(info.GetString(1009)).c_str(),
                                         HostToStdString(info.GetString(1006)).c_str(),
                                         HostToStdString(info.GetString(1007)).c_str(),
                                         HostToStdString(info.GetString(1030)).c_str());
    // The text goes through "%s" so that a percent sign in a driver string is not read as a
    // conversion.
    LW_Log(LW_LOG_DEBUG, "%s", canvas.c_str());
    SetPluginPhase(3);
    return true;
}

void EndActivity()
{
    // Tests initialised, not ready, so the teardown also runs when PluginStart stopped at one of
    // its steps.
    if (!IsPluginInitialised())
        return;
    SetPluginPhase(4);
    AbortRenderContextHolder();
    StopAllIprSessions();
    // A render into the RenderView may still be in its scene update, where no abort check sees
    // the stop: its thread is ended and waited for before anything it reads goes.
    if (RViewDialog* dialog = GetRenderViewDialog())
        dialog->EndFinalRender();
    FreeViewportIprGlobals();
    ReleaseAllDocStates();
    DropRenderViewOcioLut();
    FlushOCIOConfigCache();
    SetPluginPhase(5);
}

// Laid over the data pointer of message 1002, so field order and types must match what the sender
// passes.
struct CommandLineRecord {
    Int32 argc;
    char** argv;
};

} // namespace

// Hands out the live buffer, not a copy: a later append or clear changes what the caller sees.
const char* GetStartupMessages()
{
    return g_startupMessages;
}

void AppendStartupMessage(const char* text)
{
    StartupMessageBuffer{g_startupMessages, kStartupMessageSize}.Append(text ? text : "");
}

void ClearStartupMessages()
{
    std::memset(g_startupMessages, 0, sizeof(g_startupMessages));
}

bool WasDuplicatePluginFound()
{
    return g_duplicatePluginFound;
}

// kx_main turns true into 1 and false into -1, so false also stands for a message that was acted
// on but not claimed, as with 1002 and 1026662.
bool PluginMessage(Int32 id, void* data)
{
    switch (id) {
    case 0:
        if (data)
            *static_cast<Int32*>(data) = 20001;
        return true;
    case 1:
        return EarlyInitialisation();
    case 1000:
        return StartActivity();
    case 1001:
        EndActivity();
        return true;
    case 1002:
        if (IsPluginReady() && data) {
            auto* record = static_cast<CommandLineRecord*>(data);
            ParseCommandLine(record->argc, record->argv, false, true);
        }
        return false;
    case 1001188:
        if (!IsPluginReady())
            return false;
        BuildHostMenus();
        return true;
    case 1026662:
        ReleasePythonModule();
        return false;
    case 1027123:
        return IsPluginReady() && RegisterPythonModule();
    default:
        return false;
    }
}
