// Plug-in data base classes and registration records.
#pragma once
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
};

const char* PluginKindName(PluginKind kind);

class CustomDataTypeClass;
class HostBitmap;
struct HostThreadHandle;

class PluginData {
public:
    virtual ~PluginData() = default;
};

class CommandData : public PluginData {
public:
    virtual bool Execute(HostDocument* doc) { (void)doc; return false; }
};

class MessageData : public PluginData {
public:
    // Core messages and posted events, on the host's main thread.
    virtual bool CoreMessage(Int32 id, const BaseContainer& msg) { (void)id; (void)msg; return true; }
};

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
    // After an execution; flags bit 2 asks for the interactive sessions to catch up.
    virtual bool SyncIprSessions(HostDocument* doc, HostThreadHandle* thread, Int32 flags)
    {
        (void)doc; (void)thread; (void)flags;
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
class VideoPostData : public PluginData {};
class ObjectData : public PluginData {};
class TagData : public PluginData {};
class MaterialData : public PluginData {};
class ShaderData : public PluginData {};
class SceneSaverData : public PluginData {};
class SceneLoaderData : public PluginData {};
class PreferenceData : public PluginData {};
class NodeData : public PluginData {};

using PluginAllocator = PluginData* (*)();
// Answers a plug-in message (a handler of kind PluginMessage).
using PluginMessageHandler = bool (*)(Int32 id, void* data);
// Answers the state bits of a command in a document.
using CommandStateProvider = Int32 (*)(HostDocument* doc);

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
};
