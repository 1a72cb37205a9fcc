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

class SceneHookData : public PluginData {};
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
