// The function library the plug-in publishes for other plug-ins (id 1038660), and its client side.
#pragma once
#include <kx/array.h>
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
bool LibGetNodeColor(double* rgb, HostGraphNode* node);
bool LibFollowPortConnection(HostGraphPort* inputPort, HostGraphNode** nodeOut, HostGraphPort** portOut);
HostGraphNode* LibGetOutputNode(HostNodeMaster* master);
HostNodeMaster* LibGetGraphMaterialNodeMaster(HostElement* material);

// Walks a graph material's nodes: Enter on a group (its children follow only when it answers
// true), then each child: groups the same way, generic shader nodes with their class name, every
// other node as it is.
class GraphMaterialNodeVisitor {
public:
    virtual ~GraphMaterialNodeVisitor() = default;
    virtual bool Enter(HostGraphNode* node) = 0;
    virtual void ShaderNode(HostGraphNode* node, const HostString& shaderClass) = 0;
    virtual void OtherNode(HostGraphNode* node) = 0;
};
// False without a node master.
bool LibVisitGraphMaterialNodes(GraphMaterialNodeVisitor& visitor, HostElement* material);
bool LibRegisterIprListener(IprListenerCallback callback, void* userData);
void LibUnregisterIprListener(IprListenerCallback callback);
Int32 LibOpenIprView(const BaseContainer* options);
void LibCloseIprView(Int32 viewKind);
void LibGetRendererVersion(Int32& major, Int32& minor, Int32& build);
Int32 LibGetRendererVersionPacked();
bool LibIsRendererVersionAtLeast(Int32 major, Int32 minor, Int32 build);
// (major, minor, build) compared in order with the wanted triple.
bool IsVersionAtLeast(Int32 major, Int32 minor, Int32 build, Int32 wantMajor, Int32 wantMinor, Int32 wantBuild);
class AOVRecord;
// The arrays hold AOVRecord pointers; the records read are new copies the caller frees with
// LibFreeAOV.
bool LibSetVideoPostAOVs(HostElement* videoPost, HostPointerArray& records);
bool LibGetVideoPostAOVs(HostElement* videoPost, HostPointerArray& records);
AOVRecord* LibNewAOV();
void LibFreeAOV(AOVRecord*& record);
bool LibSetAOVParameter(AOVRecord* record, const DescriptionId& id, const HostVariant& value);
HostVariant LibGetAOVParameter(AOVRecord* record, const DescriptionId& id);
// A null string without the library or a document.
HostString LibGetMultiPartEffectivePath(HostDocument* document);
// The proxy's files as texts at ids 0, 1, 2, ...
bool LibGetProxyDependencies(const HostPath& path, BaseContainer& files);
bool LibIsRendererReady();
bool LibStartIpr(Int32 viewKind);
bool LibStopIpr(Int32 viewKind);
bool LibSendIprMessageA(Int32 viewKind, Int32 type, void* data);
bool LibSendIprMessageB(Int32 viewKind, Int32 type, void* data);

// The answering side of the instance queries (host element message 9 with a container 1040185);
// each answers false, 0 or null for another message or container.
enum : Int32 {
    INSTANCEQUERY_KIND = 1001,
    INSTANCEQUERY_ANSWERED = 1002,
    INSTANCEREQUEST_OBJECT_LIST = 2,
    INSTANCEREQUEST_INSTANCES = 3,
};
BaseContainer* GetInstanceQueryContainer(Int32 messageType, void* data);
// Entry 1001 when it is below 4, else 0.
Int32 GetInstanceRequestKind(Int32 messageType, void* data);
bool AnswerObjectListRequest(Int32 messageType, void* data, Int32 kind, Int32 count, void* objects, void* extra);
// matrices: 96 bytes an instance, values 24 bytes, indices one 32-bit integer.
bool AnswerInstanceRequest(Int32 messageType, void* data, Int64 count, void* objects, void* indices, void* matrices,
                           void* values, bool flag);
// Marks (or unmarks) an object as a particle source for the renderer; false without the library.
constexpr Int32 PARTICLE_SOURCE_FLAG_ID = 641040186;
bool SetParticleSourceFlag(HostElement* object, bool on);

constexpr Int32 PackVersion(Int32 major, Int32 minor, Int32 build)
{
    return major * 10000 + minor * 1000 + build;
}
