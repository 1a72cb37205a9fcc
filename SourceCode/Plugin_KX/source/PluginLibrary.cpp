#include "PluginLibrary.h"

#include "GraphMaterial.h"
#include "IPRWindow.h"
#include "RView/RViewDialog.h"
#include "RendererSession.h"
#include "base/HostParams.h"

#include <lw/lwcore.h>

#include <cstddef>
#include <cstring>

namespace {

using NodeColorFn = bool (*)(double* rgb, HostElement* node);
using FollowPortFn = bool (*)(void* port, void** nodeOut, void** portOut);
using NodeLookupFn = void* (*)(void* element);
using RegisterListenerFn = bool (*)(IprListenerCallback, void*);
using UnregisterListenerFn = void (*)(IprListenerCallback);
using BoolFn = bool (*)();
using VoidFn = void (*)();
using OpenViewFn = Int32 (*)(const BaseContainer*);
using CloseViewFn = void (*)(Int32);
using VersionFn = void (*)(Int32*, Int32*, Int32*);
using AOVListFn = bool (*)(HostElement*, void* array);
using NewAOVFn = void* (*)();
using FreeAOVFn = void (*)(void** record);
using SetAOVParamFn = bool (*)(void* record, const DescriptionId*, const HostVariant*);
using GetAOVParamFn = HostVariant* (*)(HostVariant* out, void* record, const DescriptionId*);
using MultiPartPathFn = HostString* (*)(HostString* out, HostDocument* doc);
using ProxyDepsFn = bool (*)(const HostPath*, void* listOut);
using ViewFn = bool (*)(Int32);
using ViewMessageFn = bool (*)(Int32, Int32, void*);

struct PluginLibraryTable {
    Int32 version;
    Int32 size;
    NodeColorFn nodeColor;
    FollowPortFn followPort;
    NodeLookupFn outputNode;
    NodeLookupFn graphNodeMaster;
    RegisterListenerFn registerListener;
    UnregisterListenerFn unregisterListener;
    BoolFn startFirstIpr;
    VoidFn stopAllIpr;
    OpenViewFn openView;
    CloseViewFn closeView;
    VersionFn rendererVersion;
    AOVListFn setVideoPostAOVs;
    AOVListFn getVideoPostAOVs;
    NewAOVFn newAOV;
    FreeAOVFn freeAOV;
    SetAOVParamFn setAOVParam;
    GetAOVParamFn getAOVParam;
    MultiPartPathFn multiPartPath;
    ProxyDepsFn proxyDependencies;
    BoolFn rendererReady;
    ViewFn startIpr;
    ViewFn stopIpr;
    ViewMessageFn iprMessageA;
    ViewMessageFn iprMessageB;
};
static_assert(sizeof(PluginLibraryTable) == PLUGIN_LIBRARY_SIZE, "library layout is fixed");
static_assert(offsetof(PluginLibraryTable, rendererVersion) == LIBENTRY_RENDERER_VERSION);
static_assert(offsetof(PluginLibraryTable, iprMessageB) == LIBENTRY_IPR_MESSAGE_B);

PluginLibraryTable g_pluginLibraryTable;
// One cached lookup shared by every wrapper.
const unsigned char* g_libraryCache = nullptr;

// --- entries ---
// Those whose subsystems are not there yet answer what a caller gets without the library.

bool EntryNodeColor(double*, HostElement*) { return false; }
bool EntryFollowPort(void*, void**, void**) { return false; }
void* EntryNodeLookup(void*) { return nullptr; }
bool EntryStartFirstIpr() { return StartFirstIprSession(); }

// View kinds of the open and close entries.
enum : Int32 { IPRVIEW_RENDERVIEW = 1, IPRVIEW_WINDOW = 2, IPRVIEW_VIEWPORT = 3 };

Int32 EntryOpenIprView(const BaseContainer* options)
{
    if (options && options->GetBool(1000))
        return IPRVIEW_VIEWPORT;
    if (!IsInteractiveHost())
        return 0;
    RViewDialog* renderView = GetRenderViewDialog();
    IPRWindow* window = GetIprWindowDialog();
    if ((renderView && renderView->IsOpen()) || (window && window->IsOpen()))
        return 0;
    HostServices* host = kx::Host();
    if (!host)
        return 0;
    host->CallCommand(RVIEW_CMD_OPEN, 0);
    if (GetRenderViewDialog())
        return IPRVIEW_RENDERVIEW;
    host->CallCommand(IPRWINDOW_COMMAND, 0);
    return GetIprWindowDialog() ? IPRVIEW_WINDOW : 0;
}

void EntryCloseIprView(Int32 kind)
{
    if (kind == IPRVIEW_RENDERVIEW) {
        if (RViewDialog* dialog = GetRenderViewDialog(); dialog && dialog->IsOpen())
            dialog->Close();
    } else if (kind == IPRVIEW_WINDOW) {
        if (IPRWindow* dialog = GetIprWindowDialog(); dialog && dialog->IsOpen())
            dialog->Close();
    }
}

void EntryRendererVersion(Int32* major, Int32* minor, Int32* build)
{
    int a = 0, b = 0, c = 0;
    LW_Renderer_GetVersion(a, b, c);
    if (major)
        *major = a;
    if (minor)
        *minor = b;
    if (build)
        *build = c;
}

bool EntryAOVList(HostElement*, void*) { return false; }
void* EntryNewAOV() { return nullptr; }
void EntryFreeAOV(void** record)
{
    if (record)
        *record = nullptr;
}
bool EntrySetAOVParam(void*, const DescriptionId*, const HostVariant*) { return false; }
HostVariant* EntryGetAOVParam(HostVariant* out, void*, const DescriptionId*)
{
    if (out)
        *out = HostVariant();
    return out;
}
HostString* EntryMultiPartPath(HostString* out, HostDocument*)
{
    if (out)
        *out = HostString();
    return out;
}
bool EntryProxyDependencies(const HostPath*, void*) { return false; }
bool EntryRendererReady() { return IsRendererReady(); }

// View kinds 1 RenderView, 2 IPR window, 3 host viewport -> session-table indices 1, 0, 4.
int SessionIndexOfView(Int32 kind)
{
    switch (kind) {
    case 1: return 1;
    case 2: return 0;
    case 3: return 4;
    default: return -1;
    }
}

bool EntryStartIpr(Int32 kind) { int i = SessionIndexOfView(kind); return i >= 0 && StartIprSession(i); }
bool EntryStopIpr(Int32 kind) { int i = SessionIndexOfView(kind); return i >= 0 && StopIprSession(i); }
bool EntryIprMessageA(Int32 kind, Int32 type, void* data)
{
    int i = SessionIndexOfView(kind);
    return i >= 0 && SendIprSessionMessageA(i, type, data);
}
bool EntryIprMessageB(Int32 kind, Int32 type, void* data)
{
    int i = SessionIndexOfView(kind);
    return i >= 0 && SendIprSessionMessageB(i, type, data);
}

// --- client side ---

const unsigned char* Lookup(Int32 minSize)
{
    if (g_libraryCache) {
        Int32 size = 0;
        std::memcpy(&size, g_libraryCache + 4, sizeof(size));
        return size >= minSize ? g_libraryCache : nullptr;
    }
    HostServices* host = kx::Host();
    if (!host)
        return nullptr;
    auto* table = static_cast<const unsigned char*>(host->LookupLibrary(ID_PLUGIN_LIBRARY, minSize));
    if (table)
        g_libraryCache = table;
    return table;
}

template <class Fn>
Fn Entry(Int32 offset)
{
    const unsigned char* table = Lookup(offset + Int32(sizeof(void*)));
    if (!table)
        return nullptr;
    Fn fn = nullptr;
    std::memcpy(&fn, table + offset, sizeof(fn));
    return fn;
}

} // namespace

HostNodeMaster* LibraryGetGraphMaterialNodeMaster(HostElement* material)
{
    if (!material || material->GetType() != ID_GRAPH_MATERIAL)
        return nullptr;
    // The material's graph hangs below one group node, the master's root.
    HostNodeMaster* master = GetGraphMaterialNodeMaster(material);
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    if (!root || root->GetType() != GVgroup)
        return nullptr;
    return root->GetNodeMaster();
}

bool InstallPluginLibrary()
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginLibraryTable& t = g_pluginLibraryTable;
    std::memset(&t, 0, 8);
    t.nodeColor = &EntryNodeColor;
    t.followPort = &EntryFollowPort;
    t.outputNode = &EntryNodeLookup;
    t.graphNodeMaster = &EntryNodeLookup;
    t.registerListener = &RegisterIprListener;
    t.unregisterListener = &UnregisterIprListener;
    t.startFirstIpr = &EntryStartFirstIpr;
    t.stopAllIpr = &StopAllIprSessions;
    t.openView = &EntryOpenIprView;
    t.closeView = &EntryCloseIprView;
    t.rendererVersion = &EntryRendererVersion;
    t.setVideoPostAOVs = &EntryAOVList;
    t.getVideoPostAOVs = &EntryAOVList;
    t.newAOV = &EntryNewAOV;
    t.freeAOV = &EntryFreeAOV;
    t.setAOVParam = &EntrySetAOVParam;
    t.getAOVParam = &EntryGetAOVParam;
    t.multiPartPath = &EntryMultiPartPath;
    t.proxyDependencies = &EntryProxyDependencies;
    t.rendererReady = &EntryRendererReady;
    t.startIpr = &EntryStartIpr;
    t.stopIpr = &EntryStopIpr;
    t.iprMessageA = &EntryIprMessageA;
    t.iprMessageB = &EntryIprMessageB;
    return host->InstallLibrary(ID_PLUGIN_LIBRARY, PLUGIN_LIBRARY_VERSION, &t, PLUGIN_LIBRARY_SIZE);
}

void ResetPluginLibraryLookup()
{
    g_libraryCache = nullptr;
}

bool PrimePluginLibraryLookup()
{
    return Lookup(8) != nullptr;
}

Int32 LibGetLibraryVersion()
{
    const unsigned char* table = Lookup(8);
    if (!table)
        return 0;
    Int32 version = 0;
    std::memcpy(&version, table, sizeof(version));
    return version;
}

void* LibLookup(Int32 minSize)
{
    return const_cast<unsigned char*>(Lookup(minSize));
}

bool LibFollowPortConnection(void* inputPort, void** nodeOut, void** portOut)
{
    auto fn = Entry<FollowPortFn>(LIBENTRY_FOLLOW_PORT);
    return fn && fn(inputPort, nodeOut, portOut);
}

bool LibRegisterIprListener(IprListenerCallback callback, void* userData)
{
    auto fn = Entry<RegisterListenerFn>(LIBENTRY_REGISTER_IPR_LISTENER);
    return fn && fn(callback, userData);
}

void LibUnregisterIprListener(IprListenerCallback callback)
{
    if (auto fn = Entry<UnregisterListenerFn>(LIBENTRY_UNREGISTER_IPR_LISTENER))
        fn(callback);
}

Int32 LibOpenIprView(const BaseContainer* options)
{
    auto fn = Entry<OpenViewFn>(LIBENTRY_OPEN_IPR_VIEW);
    return fn ? fn(options) : 0;
}

void LibCloseIprView(Int32 viewKind)
{
    if (auto fn = Entry<CloseViewFn>(LIBENTRY_CLOSE_IPR_VIEW))
        fn(viewKind);
}

void LibGetRendererVersion(Int32& major, Int32& minor, Int32& build)
{
    major = minor = build = 0;
    if (auto fn = Entry<VersionFn>(LIBENTRY_RENDERER_VERSION))
        fn(&major, &minor, &build);
}

Int32 LibGetRendererVersionPacked()
{
    Int32 a, b, c;
    LibGetRendererVersion(a, b, c);
    return PackVersion(a, b, c);
}

bool LibIsRendererVersionAtLeast(Int32 major, Int32 minor, Int32 build)
{
    return LibGetRendererVersionPacked() >= PackVersion(major, minor, build);
}

bool LibIsRendererReady()
{
    auto fn = Entry<BoolFn>(LIBENTRY_RENDERER_READY);
    return fn && fn();
}

bool LibStartIpr(Int32 viewKind)
{
    auto fn = Entry<ViewFn>(LIBENTRY_START_IPR);
    return fn && fn(viewKind);
}

bool LibStopIpr(Int32 viewKind)
{
    auto fn = Entry<ViewFn>(LIBENTRY_STOP_IPR);
    return fn && fn(viewKind);
}

bool LibSendIprMessageA(Int32 viewKind, Int32 type, void* data)
{
    auto fn = Entry<ViewMessageFn>(LIBENTRY_IPR_MESSAGE_A);
    return fn && fn(viewKind, type, data);
}

bool LibSendIprMessageB(Int32 viewKind, Int32 type, void* data)
{
    auto fn = Entry<ViewMessageFn>(LIBENTRY_IPR_MESSAGE_B);
    return fn && fn(viewKind, type, data);
}
