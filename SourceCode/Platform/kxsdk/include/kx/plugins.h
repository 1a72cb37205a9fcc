// Plug-in data base classes and registration records.
#pragma once
#include "kx/draw.h"
#include "kx/elements.h"

enum class PluginKind : Int32 {
    Command = 1,
    SceneHook = 2,
    MessagePlugin = 3,
    FileType = 4,
    PreferencePage = 5,
    CustomDataType = 6,
    CustomGui = 7,
    VideoPost = 8,
    Object = 9,
    Tag = 10,
    Material = 11,
    Shader = 12,
    SceneSaver = 13,
    SceneLoader = 14,
    GraphNode = 15,
    PluginMessage = 16,
    NodeGroup = 17,
    NodeClass = 18,
};

const char* PluginKindName(PluginKind kind);

class CustomDataTypeClass;
class CustomGuiData;
class HostBitmap;
struct HostThreadHandle;

class PluginData {
public:
    virtual ~PluginData() = default;
};

// Command state bits (GetState).
enum : Int32 {
    COMMANDSTATE_DISABLED = 0x20000000,
    COMMANDSTATE_ENABLED = 0x40000000,
};

class CommandData : public PluginData {
public:
    virtual bool Execute(HostDocument* doc) { (void)doc; return false; }
    // A choice of the command's sub-container (its popup entries) was picked.
    virtual bool ExecuteSubID(HostDocument* doc, Int32 subId) { (void)doc, (void)subId; return false; }
    // Fills the popup the command offers; false when it has none.
    virtual bool GetSubContainer(HostDocument* doc, BaseContainer& submenu) { (void)doc, (void)submenu; return false; }
    virtual Int32 GetState(HostDocument* doc) { (void)doc; return COMMANDSTATE_ENABLED; }
    // The host restores its window layout: a dialog of the command that was open at the layout's
    // save opens again with the host's layout data (HostAsyncDialog::RestoreLayout).
    virtual bool RestoreLayout(void* layoutData) { (void)layoutData; return false; }
    // The host's questions to the command (MSG_STANDARD_COMMAND); true for every message it took.
    virtual bool Message(Int32 id, void* data) { (void)id, (void)data; return false; }
};

// The host asks each command which of its standard commands it stands for in a manager: the
// command fills manager (the manager's command id) and standard (the host's command id).
constexpr Int32 MSG_STANDARD_COMMAND = 300001001;
struct StandardCommandQuery {
    Int32 flags = 0;
    Int32 manager = 0;
    Int32 standard = 0;
};
// The host's standard edit commands.
enum : Int32 {
    STANDARD_CUT = 12106,
    STANDARD_COPY = 12107,
    STANDARD_PASTE = 12108,
    STANDARD_DELETE = 12109,
    STANDARD_SELECTALL = 12112,
    STANDARD_DESELECTALL = 12113,
    STANDARD_INVERTSELECTION = 12374,
};

class MessageData : public PluginData {
public:
    // Core messages and posted events, on the host's main thread.
    virtual bool CoreMessage(Int32 id, const BaseContainer& msg) { (void)id; (void)msg; return true; }
    // The interval in ms at which the host sends the plug-in MSG_TIMER_TICK while it answers one
    // (0: no timer); asked on every round of the main loop.
    virtual Int32 GetTimer() { return 0; }
};
// The message a message plug-in's timer sends.
constexpr Int32 MSG_TIMER_TICK = 112008;

// The host's stream of a plug-in's stored data in a document: typed values in the order they were
// written. Every call answers false when the stream refuses the value (a write error, the end of
// the data, or a value of another type); a stream that does not carry a kind refuses it.
class HostDataStream {
public:
    virtual ~HostDataStream() = default;
    virtual bool ReadInt32(Int32& value) = 0;
    virtual bool WriteInt32(Int32 value) = 0;
    // Further kinds, used by custom data types (kx/customdata.h).
    virtual bool WriteInt64(Int64 v) { (void)v; return false; }
    virtual bool WriteFloat64(double v) { (void)v; return false; }
    virtual bool WriteTime(const HostTime& v) { (void)v; return false; }
    virtual bool WriteString(const HostString& v) { (void)v; return false; }
    virtual bool WriteVector(const Vector& v) { (void)v; return false; }
    virtual bool ReadInt64(Int64& v) { (void)v; return false; }
    virtual bool ReadFloat64(double& v) { (void)v; return false; }
    virtual bool ReadTime(HostTime& v) { (void)v; return false; }
    virtual bool ReadString(HostString& v) { (void)v; return false; }
    virtual bool ReadVector(Vector& v) { (void)v; return false; }
    // A bool, and a typed value (a stream keeps only the variant kinds it can store).
    virtual bool WriteBool(bool v) { (void)v; return false; }
    virtual bool ReadBool(bool& v) { (void)v; return false; }
    virtual bool WriteVariant(const HostVariant& v) { (void)v; return false; }
    virtual bool ReadVariant(HostVariant& v) { (void)v; return false; }
};

// Scene-hook answer of Execute: done.
constexpr Int32 EXECUTION_RESULT_OK = 0;

// The host's document events to every scene hook (Message id MSG_DOCUMENT_INFO, data a
// DocumentInfoData), by sub-id.
constexpr Int32 MSG_DOCUMENT_INFO = 1001078;
constexpr Int32 DOCINFO_SET = 1000;             // doc is the new active document
constexpr Int32 DOCINFO_LOADED = 1001;
constexpr Int32 DOCINFO_CLOSED = 1008;          // doc is about to be freed
constexpr Int32 DOCINFO_ELEMENT_CHANGED = 1012;

struct DocumentInfoData {
    Int32 subId = 0;
    HostDocument* doc = nullptr;
    HostElement* element = nullptr;
    uint8_t flag = 0;
};

// One per document. hookData is the container the host keeps with the hook.
class SceneHookData : public PluginData {
public:
    virtual bool Init(BaseContainer& hookData) { (void)hookData; return true; }
    virtual bool Read(BaseContainer& hookData, HostDataStream& stream, Int32 level)
    {
        (void)hookData; (void)stream; (void)level;
        return true;
    }
    virtual bool Write(HostDataStream& stream) { (void)stream; return true; }
    virtual bool CopyTo(SceneHookData& dest) { (void)dest; return true; }
    virtual bool Message(BaseContainer& hookData, Int32 id, void* data)
    {
        (void)hookData; (void)id; (void)data;
        return true;
    }
    // Priorities at which the hook takes part in a document execution.
    virtual bool AddToExecution(std::vector<Int32>& priorities) { (void)priorities; return true; }
    virtual Int32 Execute(HostDocument* doc, HostThreadHandle* thread, Int32 priority, Int32 flags)
    {
        (void)doc; (void)thread; (void)priority; (void)flags;
        return EXECUTION_RESULT_OK;
    }
    // The host draws the document's view (null for none); flags bit 2 asks for the interactive
    // sessions to catch up.
    virtual bool SyncIprSessions(HostDocument* doc, HostThreadHandle* thread, HostView* view, Int32 flags)
    {
        (void)doc; (void)thread; (void)view; (void)flags;
        return true;
    }
};

// A file type the host accepts where it expects an image.
class FileTypeData : public PluginData {
public:
    virtual bool Identify(const HostPath& file) { (void)file; return false; }
    // Loads the file into the bitmap the host supplies (null when it only asks); 1: loaded.
    virtual Int32 Load(const HostPath& file, HostBitmap* bitmap) { (void)file; (void)bitmap; return 0; }
};
class HostRender;
class HostRenderJob;
class ParameterDescription;
// Opaque records of the host's network rendering.
struct HostNetRenderJob;
struct HostNetMessage;

struct HostNetRenderContext; // kx/files.h

// Call kinds of VideoPostData::Execute in a render, in the host's order: sequence open, render
// start open, frame open and close for every frame, render start close, sequence close.
enum : Int32 {
    VIDEOPOSTCALL_SEQUENCE = 1,
    VIDEOPOSTCALL_RENDER = 4,
    VIDEOPOSTCALL_FRAME = 5,
};

// Flags of a video-post call.
enum : Int32 {
    VIDEOPOSTFLAG_EXTERNAL = 1,    // a render to the picture output, not into an editor view
    VIDEOPOSTFLAG_INTERACTIVE = 4,
    VIDEOPOSTFLAG_PREVIEW = 8,
    VIDEOPOSTFLAG_VIEWPORT = 16,
};

// Result of Execute that lets the render go on; any other value stops it and is reported.
constexpr Int32 VIDEOPOST_RESULT_OK = 0;

// One call of VideoPostData::Execute; the host owns it for the call.
struct VideoPostCall {
    Int32 kind = 0;  // VIDEOPOSTCALL_*
    bool open = false;
    HostTime time;   // the frame's document time
    Int32 frameRate = 0;
    HostRenderJob* renderJob = nullptr;
    HostDocument* document = nullptr;
    // The host thread that drives the render (kx::ThreadIsRunning, kx::ThreadTestBreak).
    HostThreadHandle* thread = nullptr;
    HostRender* render = nullptr;
    Int32 flags = 0; // VIDEOPOSTFLAG_*
    HostNetRenderContext* network = nullptr;
    bool networkFlag = false;
};

// A video post of a plug-in. The host keeps the settings in the element's container and does its
// own part of reading, writing and copying it before it calls Read, Write and CopyTo, which
// handle only the plug-in's further data. Every default keeps the host's own behaviour.
class VideoPostData : public PluginData {
public:
    virtual bool Init(BaseVideoPost* node) { (void)node; return true; }
    virtual bool Read(BaseVideoPost* node, HostDataStream& stream, Int32 level)
    {
        (void)node, (void)stream, (void)level;
        return true;
    }
    virtual bool Write(const BaseVideoPost* node, HostDataStream& stream) const
    {
        (void)node, (void)stream;
        return true;
    }
    virtual bool CopyTo(VideoPostData& dest, const BaseVideoPost* node, BaseVideoPost* destNode) const
    {
        (void)dest, (void)node, (void)destNode;
        return true;
    }
    virtual bool Message(BaseVideoPost* node, Int32 id, void* data)
    {
        (void)node, (void)id, (void)data;
        return true;
    }
    // False: the host builds the description from the registered resource.
    virtual bool GetDescription(BaseVideoPost* node, ParameterDescription& description, Int32& flags)
    {
        (void)node, (void)description, (void)flags;
        return false;
    }
    // False: the host reads or writes the element's container itself.
    virtual bool GetParameter(BaseVideoPost* node, const DescriptionId& id, HostVariant& value, Int32& flags)
    {
        (void)node, (void)id, (void)value, (void)flags;
        return false;
    }
    virtual bool SetParameter(BaseVideoPost* node, const DescriptionId& id, const HostVariant& value, Int32& flags)
    {
        (void)node, (void)id, (void)value, (void)flags;
        return false;
    }
    // Whether the parameter is editable.
    virtual bool GetEnabling(BaseVideoPost* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                             const BaseContainer* itemDescription)
    {
        (void)node, (void)id, (void)value, (void)flags, (void)itemDescription;
        return true;
    }
    // Before a render: the video post makes the multipass buffers it writes (HostRender::AllocateBuffer).
    virtual void AllocateBuffers(BaseVideoPost* node, HostRender* render, HostDocument* doc)
    {
        (void)node, (void)render, (void)doc;
    }
    // Render-information bits of the video post.
    virtual Int32 GetRenderInfo(BaseVideoPost* node) { (void)node; return 0; }
    virtual Int32 Execute(BaseVideoPost* node, VideoPostCall* call)
    {
        (void)node, (void)call;
        return VIDEOPOST_RESULT_OK;
    }
    // Whether a host render feature stays available while this video post is the render engine.
    virtual bool RenderEngineCheck(const BaseVideoPost* node, Int32 featureId) const
    {
        (void)node, (void)featureId;
        return true;
    }
    // The server of a network render: before the nodes render a frame and after it is assembled.
    virtual bool AllocateMultipassBuffers(BaseVideoPost* node, HostDocument* doc, HostNetRenderJob* job, Int32 count,
                                          HostRenderJob* renderJob, HostBitmap* output)
    {
        (void)node, (void)doc, (void)job, (void)count, (void)renderJob, (void)output;
        return true;
    }
    virtual void PostProcess(BaseVideoPost* node, HostDocument* doc, HostNetRenderJob* job, HostBitmap* output)
    {
        (void)node, (void)doc, (void)job, (void)output;
    }
    // A network-render message from a node; true when handled.
    virtual bool RegisterNetworkNode(BaseVideoPost* node, const HostString& sender, const HostNetMessage* message,
                                     HostNetMessage** answer)
    {
        (void)node, (void)sender, (void)message, (void)answer;
        return false;
    }
};
// Flags of ElementData::GetDDescription: the plug-in filled the description itself.
enum : Int32 { DESCFLAGS_DESC_LOADED = 1 };
// Flags of ElementData::SetDParameter answering true: the write is refused and nothing is stored.
enum : Int32 { DESCFLAGS_SET_REFUSED = 2 };

// The plug-in data of an object or tag element. The host makes one per element when it makes
// the element and calls Init; a loaded element gets its stored parameters laid over Init's
// defaults and then Read with the disk level it was stored at. The host keeps the element's
// container itself: Read, Write and CopyTo handle only the plug-in's further data. Every default
// keeps the host's own behaviour.
class ElementData : public PluginData {
public:
    virtual bool Init(HostElement* node) { (void)node; return true; }
    virtual bool Read(HostElement* node, HostDataStream& stream, Int32 level)
    {
        (void)node, (void)stream, (void)level;
        return true;
    }
    virtual bool Write(const HostElement* node, HostDataStream& stream) const
    {
        (void)node, (void)stream;
        return true;
    }
    // dest is the copy's data, after its Init.
    virtual bool CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const
    {
        (void)dest, (void)node, (void)destNode;
        return true;
    }
    // Before the element is freed.
    virtual void Free(HostElement* node) { (void)node; }
    virtual bool Message(HostElement* node, Int32 type, void* data)
    {
        (void)node, (void)type, (void)data;
        return true;
    }
    // True with DESCFLAGS_DESC_LOADED in flags when the plug-in built the description (usually
    // from HostServices::LoadDescription); otherwise the host loads the registered one.
    virtual bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags)
    {
        (void)node, (void)description, (void)flags;
        return false;
    }
    // True when the plug-in answered the parameter itself; false leaves it to the container.
    virtual bool GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags)
    {
        (void)node, (void)id, (void)value, (void)flags;
        return false;
    }
    virtual bool SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags)
    {
        (void)node, (void)id, (void)value, (void)flags;
        return false;
    }
    // Whether the parameter is editable; value is its current value, itemDescription its
    // description settings (null when it has none).
    virtual bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                              const BaseContainer* itemDescription)
    {
        (void)node, (void)id, (void)value, (void)flags, (void)itemDescription;
        return true;
    }
};
// The data of an object plug-in: besides ElementData, drawing, handles, size, generated cache
// and scene executions (kx/draw.h). Every default keeps the host's own behaviour.
class ObjectData : public ElementData {
public:
    // The host's own drawing: in the handle pass the handles in the interface colour of handles.
    virtual Int32 Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc);
    virtual Int32 GetHandleCount(HostObject* object) { (void)object; return 0; }
    virtual void GetHandle(HostObject* object, Int32 index, HandleInfo& info) { (void)object, (void)index, (void)info; }
    // The handle was dragged to position (object space); info is what GetHandle gave.
    virtual void SetHandle(HostObject* object, Int32 index, const Vector& position, const HandleInfo& info)
    {
        (void)object, (void)index, (void)position, (void)info;
    }
    // centre and radius come filled with the host's default: the origin and a zero radius.
    virtual void GetDimension(const HostObject* object, Vector& centre, Vector& radius)
    {
        (void)object, (void)centre, (void)radius;
    }
    // The generated cache; the host owns what it answers only when the object does not keep it
    // (see HostObject::GetCache). The default generates nothing.
    virtual HostObject* GetVirtualObjects(HostObject* object, const HierarchyHelp& help)
    {
        (void)object, (void)help;
        return nullptr;
    }
    // Priorities at which the object takes part in a document execution (none by default).
    virtual bool AddToExecution(HostObject* object, std::vector<Int32>& priorities)
    {
        (void)object, (void)priorities;
        return false;
    }
    virtual Int32 Execute(HostObject* object, HostDocument* doc, HostThreadHandle* thread, Int32 priority, Int32 flags)
    {
        (void)object, (void)doc, (void)thread, (void)priority, (void)flags;
        return 0;
    }
};

class TagData : public ElementData {};
class HostIllumination; // kx/material.h: one sample of the host's own renderer
// The data of a material plug-in. The host makes one per material when it makes the material and
// calls Init; a loaded material gets its stored parameters laid over Init's defaults and then
// Read with the disk level it was stored at. The host keeps the material's container itself:
// Read, Write and CopyTo handle only the plug-in's further data. Every default keeps the host's
// own behaviour.
class MaterialData : public PluginData {
public:
    virtual bool Init(HostMaterial* material) { (void)material; return true; }
    // Before the material is freed.
    virtual void Free(HostMaterial* material) { (void)material; }
    virtual bool Read(HostMaterial* material, HostDataStream& stream, Int32 level)
    {
        (void)material, (void)stream, (void)level;
        return true;
    }
    virtual bool Write(const HostMaterial* material, HostDataStream& stream) const
    {
        (void)material, (void)stream;
        return true;
    }
    // dest is the copy's data, after its Init.
    virtual bool CopyTo(MaterialData& dest, const HostMaterial* material, HostMaterial* destMaterial) const
    {
        (void)dest, (void)material, (void)destMaterial;
        return true;
    }
    virtual bool Message(HostMaterial* material, Int32 type, void* data)
    {
        (void)material, (void)type, (void)data;
        return true;
    }
    // True with DESCFLAGS_DESC_LOADED in flags when the plug-in built the description.
    virtual bool GetDescription(HostMaterial* material, ParameterDescription& description, Int32& flags)
    {
        (void)material, (void)description, (void)flags;
        return false;
    }
    // True when the plug-in answered the parameter itself; false leaves it to the container.
    virtual bool GetParameter(const HostMaterial* material, const DescriptionId& id, HostVariant& value, Int32& flags)
    {
        (void)material, (void)id, (void)value, (void)flags;
        return false;
    }
    virtual bool SetParameter(HostMaterial* material, const DescriptionId& id, const HostVariant& value, Int32& flags)
    {
        (void)material, (void)id, (void)value, (void)flags;
        return false;
    }
    // The render-information bits of the material (what the host's renderer must prepare).
    virtual Int32 GetRenderInfo(HostMaterial* material) { (void)material; return 0; }
    // One sample of the host's own renderer; may run on any of its render threads.
    virtual void ShadeInHostRenderer(HostMaterial* material, HostIllumination& sample) { (void)material, (void)sample; }
    // The material's texture in the viewport, drawn into bitmap; false when it draws none.
    virtual bool DrawEditorTexture(HostMaterial* material, HostDocument* doc, HostBitmap* bitmap, Int32 a, Int32 b)
    {
        (void)material, (void)doc, (void)bitmap, (void)a, (void)b;
        return false;
    }
};
class ShaderData : public PluginData {};
// Filter flags of a scene save (SceneSaverData::Save).
enum : Int32 {
    SCENESAVER_DIALOGS_ALLOWED = 8,  // the saver may ask the user
    SCENESAVER_PROGRESS_ALLOWED = 16, // the saver may report progress in the status bar
    SCENESAVER_NO_UNDO = 256,        // the saver records no undo steps
};
// Results of a scene load or save.
enum : Int32 {
    FILERESULT_OK = 0,
    FILERESULT_NO_FILE = -1,   // the file does not exist
    FILERESULT_FAILED = -4,    // reading, writing or the work failed
    FILERESULT_SETUP = -6,     // what the work needs could not be set up
    FILERESULT_MEMORY = -7,    // an allocation failed
    FILERESULT_CANCELLED = -8, // the user cancelled
};

// A scene format the host can save to. The host keeps one instance per registration and a
// container of its settings, which Init fills with the defaults; the host's save dialog shows
// them through the description (the registered resource) and asks the enabling of each.
class SceneSaverData : public PluginData {
public:
    virtual bool Init(BaseContainer& settings) { (void)settings; return true; }
    virtual bool Message(BaseContainer& settings, Int32 type, void* data)
    {
        (void)settings, (void)type, (void)data;
        return true;
    }
    // True with DESCFLAGS_DESC_LOADED in flags when the saver built the description itself.
    virtual bool GetDDescription(BaseContainer& settings, ParameterDescription& description, Int32& flags)
    {
        (void)settings, (void)description, (void)flags;
        return false;
    }
    virtual bool GetDEnabling(const BaseContainer& settings, const DescriptionId& id, const HostVariant& value,
                              Int32 flags, const BaseContainer* itemDescription)
    {
        (void)settings, (void)id, (void)value, (void)flags, (void)itemDescription;
        return true;
    }
    // Saves the document to path; flags are SCENESAVER_*. Answers a FILERESULT_*.
    virtual Int32 Save(BaseContainer& settings, const HostPath& path, HostDocument* doc, Int32 flags)
    {
        (void)settings, (void)path, (void)doc, (void)flags;
        return FILERESULT_FAILED;
    }
};

// A scene format the host can open. Identify sees the file's first bytes (up to 1024).
class SceneLoaderData : public PluginData {
public:
    virtual bool Identify(const HostPath& file, const void* bytes, Int32 size)
    {
        (void)file, (void)bytes, (void)size;
        return false;
    }
    // Loads the file into doc; flags are SCENELOAD_* (kx/documents.h). Answers a FILERESULT_*.
    virtual Int32 Load(const HostPath& file, HostDocument* doc, Int32 flags, HostThreadHandle* thread)
    {
        (void)file, (void)doc, (void)flags, (void)thread;
        return FILERESULT_FAILED;
    }
};
// Flag of PreferenceData::GetDDescription's request: the page writes its defaults while it builds.
enum : Int32 { DESCFLAGS_DESC_NEEDDEFAULTS = 0x20 };
// A page of the host's preferences window. The host makes one per registered page at start and
// calls Init; the window shows the page's description and reads and writes its values through it.
class PreferenceData : public PluginData {
public:
    virtual bool Init() { return true; }
    // True with DESCFLAGS_DESC_LOADED in flags when the page built the description.
    virtual bool GetDDescription(ParameterDescription& description, Int32& flags)
    {
        (void)description, (void)flags;
        return false;
    }
    // True when the page answered the value; false leaves it to the host's default (none).
    virtual bool GetDParameter(const DescriptionId& id, HostVariant& value, Int32& flags)
    {
        (void)id, (void)value, (void)flags;
        return false;
    }
    virtual bool SetDParameter(const DescriptionId& id, const HostVariant& value, Int32& flags)
    {
        (void)id, (void)value, (void)flags;
        return false;
    }
    // The default of one parameter; with a description it goes into the description's entry.
    virtual bool InitValues(const DescriptionId& id, ParameterDescription* description)
    {
        (void)id, (void)description;
        return true;
    }
    // Host messages (MSG_DESCRIPTION_COMMAND for a pressed button); true when handled.
    virtual bool Message(Int32 type, void* data)
    {
        (void)type, (void)data;
        return false;
    }
};
class NodeData : public PluginData {};

using PluginAllocator = PluginData* (*)();
// Answers a plug-in message (a handler of kind PluginMessage).
using PluginMessageHandler = bool (*)(Int32 id, void* data);
// Answers the state bits of a command in a document.
using CommandStateProvider = Int32 (*)(HostDocument* doc);
// What the host asks of a graph-node class or group: its name (null: none) and its icon (null:
// none; the host copies what it shows).
using NodeClassNameCallback = const HostString* (*)();
using NodeClassIconCallback = HostBitmap* (*)();

struct PluginRegistration {
    PluginKind kind = PluginKind::Command;
    Int32 id = 0;
    HostString name;
    Int32 info = 0;
    PluginAllocator allocator = nullptr;
    HostString description;
    Int32 diskLevel = 0;
    Int32 priority = 0;
    PluginMessageHandler messageHandler = nullptr;
    // Kind CustomDataType: the type's class, kept (not owned) by the host.
    CustomDataTypeClass* dataType = nullptr;
    // Kind CustomGui: the registration object (kx/customdata.h), which names the GUI's id; the
    // host owns it from the call on.
    CustomGuiData* customGui = nullptr;
    // The registering module's file: kinds Object and Tag find their description resource
    // res/description/<description>.json beside it.
    HostPath module;
    // Kinds NodeClass and NodeGroup: the callbacks the host asks for the class's name and icon.
    NodeClassNameCallback className = nullptr;
    NodeClassIconCallback classIcon = nullptr;
    // Kind GraphNode: the node class (a registered NodeClass, or 0) and the host's node group it
    // is listed in, its owner id, and its icon (copied by the host; the caller keeps its bitmap).
    Int32 nodeClass = 0;
    Int32 nodeGroup = 0;
    Int32 owner = 0;
    const HostBitmap* icon = nullptr;
    // Kind SceneSaver: the suffix of the files it writes, without the dot ("lw").
    HostString suffix;
    // Kind Command: the help text the host shows for the command (empty: none).
    HostString help;
    // Kinds with one instance (commands): the instance itself instead of an allocator; the host
    // owns it from the call on, also when it refuses the registration.
    PluginData* instance = nullptr;
};
