/*
 * Publishes the renderer's functions to other plug-ins as a table of function pointers, and holds
 * the client wrappers that call through such a table. InstallPluginLibrary fills the table with
 * the Library... functions and gives it to the host; the Lib... functions fetch it back through
 * Lookup, which caches its address, and pick an entry by byte offset. Table entries pass pointers
 * where the wrappers pass references, and they check them for null. Installation must come before
 * a wrapper can succeed; until then the wrappers return false, zero, null or empty values. The
 * last part reads and answers instance queries, which travel as messages in a container.
 */
#include "PluginLibrary.h"

#include "GraphMaterial.h"
#include "IPRWindow.h"
#include "RView/RViewDialog.h"
#include "RendererSession.h"
#include "AOVList.h"
#include "AOVOutputPath.h"
#include "AOVRecord.h"
#include "ObjectTracker.h"
#include "RenderVideoPost.h"
#include "Proxy/Proxy.h"
#include "ShaderCatalogue.h"
#include "base/HostParams.h"
#include "base/Names.h"

#include <lw/lwcore.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using NodeColorFn = bool (*)(double* rgb, HostGraphNode* node);
using FollowPortFn = bool (*)(HostGraphPort* port, HostGraphNode** nodeOut, HostGraphPort** portOut);
using OutputNodeFn = HostGraphNode* (*)(HostNodeMaster* master);
using NodeMasterFn = HostNodeMaster* (*)(HostElement* material);
using RegisterListenerFn = bool (*)(IprListenerCallback, void*);
using UnregisterListenerFn = void (*)(IprListenerCallback);
using BoolFn = bool (*)();
using VoidFn = void (*)();
using OpenViewFn = Int32 (*)(const BaseContainer*);
using CloseViewFn = void (*)(Int32);
using VersionFn = void (*)(Int32*, Int32*, Int32*);
using AOVListFn = bool (*)(HostElement*, HostPointerArray* array);
using NewAOVFn = AOVRecord* (*)();
using FreeAOVFn = void (*)(AOVRecord** record);
using SetAOVParamFn = bool (*)(AOVRecord* record, const DescriptionId*, const HostVariant*);
using GetAOVParamFn = HostVariant* (*)(HostVariant* out, AOVRecord* record, const DescriptionId*);
using MultiPartPathFn = HostString* (*)(HostString* out, HostDocument* doc);
using ProxyDepsFn = bool (*)(const HostPath*, BaseContainer* listOut);
using ViewFn = bool (*)(Int32);
using ViewMessageFn = bool (*)(Int32, Int32, void*);

// The order of the members is the binary interface: clients compiled elsewhere reach each one by
// offset. With 8-byte pointers the two header words fill bytes 0 to 7, nodeColor sits at 8 and
// rendererVersion, the eleventh pointer, at 8 + 10 * 8 = 88. Moving or removing a member, or
// changing its signature, breaks those clients.
struct PluginLibraryTable {
    Int32 version;
    Int32 size;
    NodeColorFn nodeColor;
    FollowPortFn followPort;
    OutputNodeFn outputNode;
    NodeMasterFn graphNodeMaster;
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
// These checks stop the build when a member is inserted or dropped without the offset constants
// following. Two members of equal size swapped between the checked positions would still pass.
static_assert(sizeof(PluginLibraryTable) == PLUGIN_LIBRARY_SIZE, "library layout is fixed");
static_assert(offsetof(PluginLibraryTable, rendererVersion) == LIBENTRY_RENDERER_VERSION);
static_assert(offsetof(PluginLibraryTable, iprMessageB) == LIBENTRY_IPR_MESSAGE_B);

// The host is given this object's address, not a temporary's, so it has static lifetime and stays
// valid while other plug-ins call through it.
PluginLibraryTable g_pluginLibraryTable;
// One cached lookup shared by every wrapper.
const unsigned char* g_libraryCache = nullptr;

// --- entries ---

// Entries 1 and 2 adapt the catalogue's colour look-up and the port follower to the table's
// pointer arguments.
bool LibraryFindNodeColor(double* rgb, HostGraphNode* node)
{
    ShaderCatalogue::Color color;
    if (!rgb || !ShaderCatalogue::FindEntryForNode(color, node))
        return false;
    rgb[0] = color.r;
    rgb[1] = color.g;
    rgb[2] = color.b;
    return true;
}

bool LibraryFollowPortConnection(HostGraphPort* port, HostGraphNode** nodeOut, HostGraphPort** portOut)
{
    HostGraphNode* node = nullptr;
    HostGraphPort* connected = nullptr;
    const bool ok = port && FollowPortConnection(port, node, connected);
    // Both outputs are optional, and each one given is written even on failure, as null, so a
    // caller never reads a stale node or port.
    if (nodeOut)
        *nodeOut = ok ? node : nullptr;
    if (portOut)
        *portOut = ok ? connected : nullptr;
    return ok;
}

HostGraphNode* LibraryGetOutputNode(HostNodeMaster* master)
{
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    HostElement* found = root ? FindNodeOfType(root, ID_GRAPH_OUTPUT_NODE) : nullptr;
    return found ? found->ToGraphNode() : nullptr;
}


// View kinds of the open and close entries.
enum : Int32 { IPRVIEW_RENDERVIEW = 1, IPRVIEW_WINDOW = 2, IPRVIEW_VIEWPORT = 3 };

// Returns the kind of view that was opened, which the caller later passes to LibraryCloseIprView
// and the session entries, or 0 when none was. Option 1000 answers with the viewport kind at once
// and opens nothing.
Int32 LibraryOpenIprView(const BaseContainer* options)
{
    if (options && options->GetBool(1000))
        return IPRVIEW_VIEWPORT;
    if (!IsInteractiveHost())
        return 0;
    RViewDialog* renderView = GetRenderViewDialog();
    IPRWindow* window = GetIprWindowDialog();
    // An open view already belongs to someone else; returning 0 keeps this caller from closing it
    // later.
    if ((renderView && renderView->IsOpen()) || (window && window->IsOpen()))
        return 0;
    HostServices* host = kx::Host();
    if (!host)
        return 0;
    host->CallCommand(RVIEW_CMD_OPEN, 0);
    // The command's outcome is judged by whether the dialog now exists. Only if the render view
    // didn't appear is the IPR window tried.
    if (GetRenderViewDialog())
        return IPRVIEW_RENDERVIEW;
    host->CallCommand(IPRWINDOW_COMMAND, 0);
    return GetIprWindowDialog() ? IPRVIEW_WINDOW : 0;
}

// The viewport kind and unknown kinds fall through without effect, which matches
// LibraryOpenIprView: for the viewport it opened nothing.
void LibraryCloseIprView(Int32 kind)
{
    if (kind == IPRVIEW_RENDERVIEW) {
        if (RViewDialog* dialog = GetRenderViewDialog(); dialog && dialog->IsOpen())
            dialog->Close();
    } else if (kind == IPRVIEW_WINDOW) {
        if (IPRWindow* dialog = GetIprWindowDialog(); dialog && dialog->IsOpen())
            dialog->Close();
    }
}

void LibraryGetRendererVersion(Int32* major, Int32* minor, Int32* build)
{
    int a = 0, b = 0, c = 0;
    // Fetched into plain int locals first, as the renderer takes int references while each of the
    // caller's pointers may be null.
    LW_Renderer_GetVersion(a, b, c);
    if (major)
        *major = a;
    if (minor)
        *minor = b;
    if (build)
        *build = c;
}

// Other plug-ins may hand over at most this many records.
constexpr Int32 kMaxLibraryAOVs = 96;

// The render video post's own settings, or null for any other element.
BaseContainer* RendererSettingsOf(HostElement* element)
{
    return element && element->GetType() == ID_RENDERER_VIDEOPOST ? element->GetDataInstance() : nullptr;
}

// Replaces the video post's whole AOV list with copies of the given records; the caller keeps
// ownership of its own. Null entries are skipped and don't count towards the limit.
bool LibrarySetVideoPostAOVs(HostElement* element, HostPointerArray* array)
{
    BaseContainer* settings = RendererSettingsOf(element);
    if (!settings || !array)
        return false;
    AOVList list;
    for (Int32 i = 0; i < array->GetCount(); ++i)
        if (const auto* record = static_cast<const AOVRecord*>((*array)[i]))
            list.push_back(*record);
    // Checked before anything is written, so a list of 97 records is refused and the stored
    // settings stay as they were, while 96 pass.
    if (Int32(list.size()) > kMaxLibraryAOVs)
        return false;
    return WriteAOVList(*settings, list);
}

// Fills the array with freshly allocated copies that belong to the caller, who must release each
// one through the free entry. Changing a copy doesn't change the video post; the list has to be
// set again for that.
bool LibraryGetVideoPostAOVs(HostElement* element, HostPointerArray* array)
{
    BaseContainer* settings = RendererSettingsOf(element);
    if (!settings || !array)
        return false;
    // Only the array's pointers are cleared here, after both arguments have been checked; a failed
    // call leaves the array untouched.
    array->Clear();
    for (const AOVRecord& record : ReadAOVList(*settings))
        if (AOVRecord* copy = kx::New<AOVRecord>(record); copy && !array->Append(copy))
            kx::Delete(copy);
    return true;
}

AOVRecord* LibraryNewAOV() { return kx::New<AOVRecord>(); }

void LibraryFreeAOV(AOVRecord** record)
{
    if (record)
        kx::Delete(*record);
}

bool LibrarySetAOVParameter(AOVRecord* record, const DescriptionId* id, const HostVariant* value)
{
    Int32 flags = 0;
    return record && id && value && record->SetParameter(*id, *value, flags);
}

// The result travels through out, and the same pointer is returned, which may be null. This keeps
// the entry's signature free of a class returned by value.
HostVariant* LibraryGetAOVParameter(HostVariant* out, AOVRecord* record, const DescriptionId* id)
{
    HostVariant value;
    Int32 flags = 0;
    if (!record || !id || !record->GetParameter(*id, value, flags))
        value = HostVariant();
    if (out)
        *out = value;
    return out;
}

HostString* LibraryGetMultiPartEffectivePath(HostString* out, HostDocument* doc)
{
    if (out)
        *out = doc ? GetDirectAOVOutputPath(doc->GetActiveRenderSettings(), false) : HostString();
    return out;
}

bool LibraryGetProxyDependencies(const HostPath* path, BaseContainer* listOut)
{
    std::vector<HostString> files;
    if (!path || !listOut || !ListProxyDependencies(*path, files))
        return false;
    // Cleared only once the listing has succeeded, so a failure leaves the caller's container
    // alone. The files then get the keys 0, 1, 2 and so on, in list order.
    listOut->Clear();
    for (size_t i = 0; i < files.size(); ++i)
        listOut->SetString(Int32(i), files[i]);
    return true;
}
bool LibraryIsRendererReady() { return IsRendererReady(); }

// View kinds 1 RenderView, 2 IPR window, 3 host viewport -> session-table indices 1, 0, 4.
int SessionIndexOfView(Int32 kind)
{
    switch (kind) {
    case 1: return 1;
    case 2: return 0;
    case 3: return 4;
    // Unknown kinds, including the 0 of a failed open, become -1, and the four entries below then
    // return false without touching a session.
    default: return -1;
    }
}

bool LibraryStartIpr(Int32 kind) { int i = SessionIndexOfView(kind); return i >= 0 && StartIprSession(i); }
bool LibraryStopIpr(Int32 kind) { int i = SessionIndexOfView(kind); return i >= 0 && StopIprSession(i); }
bool LibrarySendIprMessageA(Int32 kind, Int32 type, void* data)
{
    int i = SessionIndexOfView(kind);
    return i >= 0 && SendIprSessionMessageA(i, type, data);
}
bool LibrarySendIprMessageB(Int32 kind, Int32 type, void* data)
{
    int i = SessionIndexOfView(kind);
    return i >= 0 && SendIprSessionMessageB(i, type, data);
}

// --- client side ---

const unsigned char* Lookup(Int32 minSize)
{
    // The cached table may have been fetched for a smaller request, such as the 8 bytes of
    // PrimePluginLibraryLookup, so its own size word at byte 4 is compared on each call.
    if (g_libraryCache) {
        Int32 size = 0;
        std::memcpy(&size, g_libraryCache + 4, sizeof(size));
        return size >= minSize ? g_libraryCache : nullptr;
    }
    HostServices* host = kx::Host();
    if (!host)
        return nullptr;
    auto* table = static_cast<const unsigned char*>(host->LookupLibrary(ID_PLUGIN_LIBRARY, minSize));
    // A failed lookup isn't remembered. A client that starts before the library is installed can
    // therefore succeed on a later call.
    if (table)
        g_libraryCache = table;
    return table;
}

template <class Fn>
Fn Entry(Int32 offset)
{
    // The table must reach to the end of the entry, not just to its start: with 8-byte pointers an
    // entry at 192 needs a table of 200 bytes. An older, shorter table gives null here instead of
    // a read past its end.
    const unsigned char* table = Lookup(offset + Int32(sizeof(void*)));
    if (!table)
        return nullptr;
    Fn fn = nullptr;
    std::memcpy(&fn, table + offset, sizeof(fn));
    return fn;
}

} // namespace

// Returns the master that the root group itself reports, and not the one first taken from the
// material. Any other element type, a missing root or a root that isn't a group gives null.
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

// Needs the host, and returns whether it accepted the library. Every member has to be assigned
// here: one left out stays null, and its wrapper then behaves as if the library were absent.
bool InstallPluginLibrary()
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginLibraryTable& t = g_pluginLibraryTable;
    // Covers just the version and size words, 8 bytes; the pointers are all set below. The actual
    // version and size go to the host as arguments of InstallLibrary.
    std::memset(&t, 0, 8);
    t.nodeColor = &LibraryFindNodeColor;
    t.followPort = &LibraryFollowPortConnection;
    t.outputNode = &LibraryGetOutputNode;
    t.graphNodeMaster = &LibraryGetGraphMaterialNodeMaster;
    t.registerListener = &RegisterIprListener;
    t.unregisterListener = &UnregisterIprListener;
    t.startFirstIpr = &StartFirstIprSession;
    t.stopAllIpr = &StopAllIprSessions;
    t.openView = &LibraryOpenIprView;
    t.closeView = &LibraryCloseIprView;
    t.rendererVersion = &LibraryGetRendererVersion;
    t.setVideoPostAOVs = &LibrarySetVideoPostAOVs;
    t.getVideoPostAOVs = &LibraryGetVideoPostAOVs;
    t.newAOV = &LibraryNewAOV;
    t.freeAOV = &LibraryFreeAOV;
    t.setAOVParam = &LibrarySetAOVParameter;
    t.getAOVParam = &LibraryGetAOVParameter;
    t.multiPartPath = &LibraryGetMultiPartEffectivePath;
    t.proxyDependencies = &LibraryGetProxyDependencies;
    t.rendererReady = &LibraryIsRendererReady;
    t.startIpr = &LibraryStartIpr;
    t.stopIpr = &LibraryStopIpr;
    t.iprMessageA = &LibrarySendIprMessageA;
    t.iprMessageB = &LibrarySendIprMessageB;
    return host->InstallLibrary(ID_PLUGIN_LIBRARY, PLUGIN_LIBRARY_VERSION, &t, PLUGIN_LIBRARY_SIZE);
}

// The next wrapper call asks the host again. Needed when the installed table changes, since a
// cached address is otherwise kept for good.
void ResetPluginLibraryLookup()
{
    g_libraryCache = nullptr;
}

bool PrimePluginLibraryLookup()
{
    // Asks only for the 8-byte header, so a table of any version will do, and leaves the address
    // cached for the wrappers.
    return Lookup(8) != nullptr;
}

Int32 LibGetLibraryVersion()
{
    const unsigned char* table = Lookup(8);
    if (!table)
        return 0;
    Int32 version = 0;
    // The version is the first word of the table; 0 is returned when there is no library.
    std::memcpy(&version, table, sizeof(version));
    return version;
}

void* LibLookup(Int32 minSize)
{
    // The const is dropped only to fit the untyped return value; the table is shared by all its
    // users and must not be written through it.
    return const_cast<unsigned char*>(Lookup(minSize));
}

bool LibGetNodeColor(double* rgb, HostGraphNode* node)
{
    auto fn = Entry<NodeColorFn>(LIBENTRY_NODE_COLOR);
    return fn && fn(rgb, node);
}

bool LibFollowPortConnection(HostGraphPort* inputPort, HostGraphNode** nodeOut, HostGraphPort** portOut)
{
    auto fn = Entry<FollowPortFn>(LIBENTRY_FOLLOW_PORT);
    return fn && fn(inputPort, nodeOut, portOut);
}

HostGraphNode* LibGetOutputNode(HostNodeMaster* master)
{
    auto fn = Entry<OutputNodeFn>(LIBENTRY_OUTPUT_NODE);
    return fn ? fn(master) : nullptr;
}

HostNodeMaster* LibGetGraphMaterialNodeMaster(HostElement* material)
{
    auto fn = Entry<NodeMasterFn>(LIBENTRY_GRAPH_NODE_MASTER);
    return fn ? fn(material) : nullptr;
}

namespace {

// Walks depth first, in sibling order. Groups are announced through Enter alone, and when Enter
// returns false that group's contents are skipped while its siblings are still visited. The
// recursion goes as deep as the groups are nested.
void VisitGraphNode(GraphMaterialNodeVisitor& visitor, HostGraphNode* node)
{
    if (!visitor.Enter(node))
        return;
    for (HostGraphNode* child = node->GetDown(); child; child = child->GetNext()) {
        if (child->GetType() == GVgroup) {
            VisitGraphNode(visitor, child);
        } else if (child->GetType() == ShaderCatalogue::kShaderNodeType) {
            const BaseContainer* op = child->GetOperatorContainer();
            // A shader node without an operator container is still reported, with an empty class
            // name, so visitors must expect one.
            visitor.ShaderNode(child, op ? op->GetString(ShaderCatalogue::kClassNameParam) : HostString());
        } else {
            visitor.OtherNode(child);
        }
    }
}

} // namespace

// False means that no graph could be reached. A visitor that refuses the root group still gets
// true, as the graph was there.
bool LibVisitGraphMaterialNodes(GraphMaterialNodeVisitor& visitor, HostElement* material)
{
    HostNodeMaster* master = LibGetGraphMaterialNodeMaster(material);
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    if (!root)
        return false;
    VisitGraphNode(visitor, root);
    return true;
}

bool LibRegisterIprListener(IprListenerCallback callback, void* userData)
{
    auto fn = Entry<RegisterListenerFn>(LIBENTRY_REGISTER_IPR_LISTENER);
    return fn && fn(callback, userData);
}

void LibUnregisterIprListener(IprListenerCallback callback)
{
    // Without the library there is nothing to unregister from, so the call does nothing.
    if (auto fn = Entry<UnregisterListenerFn>(LIBENTRY_UNREGISTER_IPR_LISTENER))
        fn(callback);
}

Int32 LibOpenIprView(const BaseContainer* options)
{
    auto fn = Entry<OpenViewFn>(LIBENTRY_OPEN_IPR_VIEW);
    // The fallback 0 equals the entry's own answer for no view opened, so callers need just one
    // test.
    return fn ? fn(options) : 0;
}

void LibCloseIprView(Int32 viewKind)
{
    if (auto fn = Entry<CloseViewFn>(LIBENTRY_CLOSE_IPR_VIEW))
        fn(viewKind);
}

void LibGetRendererVersion(Int32& major, Int32& minor, Int32& build)
{
    // Zeroed before the call, so that a missing library reads as version 0.0.0 and not as leftover
    // values.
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

bool IsVersionAtLeast(Int32 major, Int32 minor, Int32 build, Int32 wantMajor, Int32 wantMinor, Int32 wantBuild)
{
    if (major != wantMajor)
        return major > wantMajor;
    if (minor != wantMinor)
        return minor > wantMinor;
    return build >= wantBuild;
}

// Packed numbers collide once a minor reaches 10 or a build 1000: the triples are compared.
bool LibIsRendererVersionAtLeast(Int32 major, Int32 minor, Int32 build)
{
    Int32 a, b, c;
    LibGetRendererVersion(a, b, c);
    // Without the library the triple is 0.0.0, so any real minimum, say 1.0.0, gives false.
    return IsVersionAtLeast(a, b, c, major, minor, build);
}

bool LibSetVideoPostAOVs(HostElement* videoPost, HostPointerArray& records)
{
    auto fn = Entry<AOVListFn>(LIBENTRY_SET_VP_AOVS);
    return fn && fn(videoPost, &records);
}

bool LibGetVideoPostAOVs(HostElement* videoPost, HostPointerArray& records)
{
    auto fn = Entry<AOVListFn>(LIBENTRY_GET_VP_AOVS);
    return fn && fn(videoPost, &records);
}

// Creation and release both go through the table, so a record is freed by the module that
// allocated it. Release it with LibFreeAOV, not with a delete of the caller's own.
AOVRecord* LibNewAOV()
{
    auto fn = Entry<NewAOVFn>(LIBENTRY_NEW_AOV);
    return fn ? fn() : nullptr;
}

void LibFreeAOV(AOVRecord*& record)
{
    if (auto fn = Entry<FreeAOVFn>(LIBENTRY_FREE_AOV))
        fn(&record);
}

bool LibSetAOVParameter(AOVRecord* record, const DescriptionId& id, const HostVariant& value)
{
    auto fn = Entry<SetAOVParamFn>(LIBENTRY_SET_AOV_PARAM);
    return fn && fn(record, &id, &value);
}

HostVariant LibGetAOVParameter(AOVRecord* record, const DescriptionId& id)
{
    // Stays empty if the entry is missing, which a caller can't tell apart from a parameter that
    // couldn't be read.
    HostVariant value;
    if (auto fn = Entry<GetAOVParamFn>(LIBENTRY_GET_AOV_PARAM))
        fn(&value, record, &id);
    return value;
}

HostString LibGetMultiPartEffectivePath(HostDocument* document)
{
    HostString path;
    if (auto fn = Entry<MultiPartPathFn>(LIBENTRY_MULTIPART_PATH))
        fn(&path, document);
    return path;
}

bool LibGetProxyDependencies(const HostPath& path, BaseContainer& files)
{
    auto fn = Entry<ProxyDepsFn>(LIBENTRY_PROXY_DEPENDENCIES);
    return fn && fn(&path, &files);
}

// --- instance queries ---

BaseContainer* GetInstanceQueryContainer(Int32 messageType, void* data)
{
    auto* bc = static_cast<BaseContainer*>(data);
    // The order of the tests matters: data has this type only for the instance query message, so
    // it must not be dereferenced before the message type matches. The container's id is then
    // checked as well.
    return messageType == MSG_INSTANCE_QUERY && bc && bc->GetId() == ID_INSTANCE_QUERY ? bc : nullptr;
}

Int32 GetInstanceRequestKind(Int32 messageType, void* data)
{
    const BaseContainer* bc = GetInstanceQueryContainer(messageType, data);
    const Int32 kind = bc ? bc->GetInt32(INSTANCEQUERY_KIND) : 0;
    // Kinds from 4 upwards are reported as 0, the same as for a message that isn't an instance
    // query: 3 stays 3, 4 becomes 0.
    return kind < 4 ? kind : 0;
}

// Answers only a query that asked for an object list, and returns false with the container
// unchanged for others. The count and the pointers are written for kind 0 alone; with another kind
// the asker gets just that kind and the answered mark.
bool AnswerObjectListRequest(Int32 messageType, void* data, Int32 kind, Int32 count, void* objects, void* extra)
{
    BaseContainer* bc = GetInstanceQueryContainer(messageType, data);
    if (!bc || bc->GetInt32(INSTANCEQUERY_KIND) != INSTANCEREQUEST_OBJECT_LIST)
        return false;
    bc->SetInt32(2001, kind);
    if (kind == 0) {
        bc->SetInt32(2002, count);
        // Only the address goes in, so the list must stay alive until the asker has read it.
        bc->SetPointer(2003, objects);
        if (extra)
            bc->SetPointer(2004, extra);
    }
    // Set last, once the data it vouches for is in place.
    bc->SetBool(INSTANCEQUERY_ANSWERED, true);
    return true;
}

// The arrays are passed on as bare pointers next to one count, so they must outlive the asker's
// use of them, and the count has to hold for each array supplied.
bool AnswerInstanceRequest(Int32 messageType, void* data, Int64 count, void* objects, void* indices, void* matrices,
                           void* values, bool flag)
{
    BaseContainer* bc = GetInstanceQueryContainer(messageType, data);
    if (!bc || bc->GetInt32(INSTANCEQUERY_KIND) != INSTANCEREQUEST_INSTANCES)
        return false;
    bc->SetInt64(2005, count);
    bc->SetPointer(2007, objects);
    // The keys don't follow the parameter order: matrices go to 2008 and indices to 2009. All
    // three pointers are untyped, so a mix-up wouldn't be caught by the compiler.
    bc->SetPointer(2008, matrices);
    bc->SetPointer(2010, values);
    bc->SetPointer(2009, indices);
    bc->SetBool(2006, flag);
    bc->SetBool(INSTANCEQUERY_ANSWERED, true);
    return true;
}

bool SetParticleSourceFlag(HostElement* object, bool on)
{
    // Without the library the object isn't marked at all; the header's 8 bytes are enough to prove
    // that it is present.
    if (!object || !LibLookup(8))
        return false;
    BaseContainer* bc = object->GetDataInstance();
    if (!bc)
        return false;
    // Switching off removes the key instead of storing false, so the object's settings go back to
    // having no such entry.
    if (on)
        bc->SetBool(PARTICLE_SOURCE_FLAG_ID, true);
    else
        bc->Remove(PARTICLE_SOURCE_FLAG_ID);
    return true;
}

bool LibIsRendererReady()
{
    auto fn = Entry<BoolFn>(LIBENTRY_RENDERER_READY);
    // A missing library counts as not ready, so a caller can poll this without checking for the
    // library first.
    return fn && fn();
}

bool LibStartIpr(Int32 viewKind)
{
    auto fn = Entry<ViewFn>(LIBENTRY_START_IPR);
    // Takes the view kinds that LibOpenIprView returns. Its 0 for no view is rejected on the other
    // side, so the result can be passed on unchecked.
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
    // The data pointer goes through untyped and unchanged; what it must point at depends on the
    // message type, and neither side of the table checks that.
    return fn && fn(viewKind, type, data);
}

bool LibSendIprMessageB(Int32 viewKind, Int32 type, void* data)
{
    auto fn = Entry<ViewMessageFn>(LIBENTRY_IPR_MESSAGE_B);
    return fn && fn(viewKind, type, data);
}
