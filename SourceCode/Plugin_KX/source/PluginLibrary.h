// The function library the plug-in publishes for other plug-ins (id 1038660), and its client side.
#pragma once
#include <kx/host.h>

#include "IPRSessions.h"

constexpr Int32 ID_PLUGIN_LIBRARY = 1038660;
constexpr Int32 PLUGIN_LIBRARY_VERSION = 1003;
constexpr Int32 PLUGIN_LIBRARY_SIZE = 200;

// Byte offsets of the entries.
enum PluginLibraryEntry : Int32 {
    LIBENTRY_NODE_COLOR = 8,
    LIBENTRY_FOLLOW_PORT = 16,
    LIBENTRY_OUTPUT_NODE = 24,
    LIBENTRY_GRAPH_NODE_MASTER = 32,
    LIBENTRY_REGISTER_IPR_LISTENER = 40,
    LIBENTRY_UNREGISTER_IPR_LISTENER = 48,
    LIBENTRY_START_FIRST_IPR = 56,
    LIBENTRY_STOP_ALL_IPR = 64,
    LIBENTRY_OPEN_IPR_VIEW = 72,
    LIBENTRY_CLOSE_IPR_VIEW = 80,
    LIBENTRY_RENDERER_VERSION = 88,
    LIBENTRY_SET_VP_AOVS = 96,
    LIBENTRY_GET_VP_AOVS = 104,
    LIBENTRY_NEW_AOV = 112,
    LIBENTRY_FREE_AOV = 120,
    LIBENTRY_SET_AOV_PARAM = 128,
    LIBENTRY_GET_AOV_PARAM = 136,
    LIBENTRY_MULTIPART_PATH = 144,
    LIBENTRY_PROXY_DEPENDENCIES = 152,
    LIBENTRY_RENDERER_READY = 160,
    LIBENTRY_START_IPR = 168,
    LIBENTRY_STOP_IPR = 176,
    LIBENTRY_IPR_MESSAGE_A = 184,
    LIBENTRY_IPR_MESSAGE_B = 192,
};

bool InstallPluginLibrary();

// Entry 4, also the Python module's: the node master of a graph material, null for anything else.
HostNodeMaster* LibraryGetGraphMaterialNodeMaster(HostElement* material);
// Forgets the cached lookup (at plug-in end, when the table goes away with the module).
void ResetPluginLibraryLookup();

// Client side: each answers its fallback when the library, or the entry, is missing.
bool PrimePluginLibraryLookup();
Int32 LibGetLibraryVersion();
void* LibLookup(Int32 minSize);
bool LibFollowPortConnection(void* inputPort, void** nodeOut, void** portOut);
bool LibRegisterIprListener(IprListenerCallback callback, void* userData);
void LibUnregisterIprListener(IprListenerCallback callback);
Int32 LibOpenIprView(const BaseContainer* options);
void LibCloseIprView(Int32 viewKind);
void LibGetRendererVersion(Int32& major, Int32& minor, Int32& build);
Int32 LibGetRendererVersionPacked();
bool LibIsRendererVersionAtLeast(Int32 major, Int32 minor, Int32 build);
bool LibIsRendererReady();
bool LibStartIpr(Int32 viewKind);
bool LibStopIpr(Int32 viewKind);
bool LibSendIprMessageA(Int32 viewKind, Int32 type, void* data);
bool LibSendIprMessageB(Int32 viewKind, Int32 type, void* data);

constexpr Int32 PackVersion(Int32 major, Int32 minor, Int32 build)
{
    return major * 10000 + minor * 1000 + build;
}
