// Registration of the plug-in's components with the host.
#pragma once
#include <kx/host.h>

#include <initializer_list>

struct PluginSpec {
    PluginKind kind;
    Int32 id;
    const char* name;
    PluginAllocator allocator = nullptr;
    Int32 info = 0;
    // Objects and tags: their description resource (res/description/<name>.json beside the
    // module) and the disk level their stored data is written at.
    const char* description = nullptr;
    Int32 diskLevel = 0;
    // Scene savers: the suffix of their files ("lw").
    const char* suffix = nullptr;
    // The icon the host copies; the caller keeps it.
    const HostBitmap* icon = nullptr;
    // Commands: the help text the host shows for them.
    const char* help = nullptr;
};

// Registers a command with its object, which the host owns from the call on; false when the host
// refused it, and for a missing object.
bool RegisterCommandPlugin(Int32 id, const HostString& name, Int32 flags, const HostBitmap* icon,
                           const HostString& help, CommandData* command);

template <class T>
PluginData* AllocatePluginData()
{
    return new T();
}

// Registers one component; false when the host refused it.
bool RegisterPluginSpec(const PluginSpec& spec);
// Registers in order and stops at the first refusal.
bool RegisterPluginSpecs(std::initializer_list<PluginSpec> specs);
// Commands first..last, each named by prefix and id; stops at the first refusal.
bool RegisterCommandRange(Int32 first, Int32 last, const char* prefix, PluginAllocator allocator = nullptr);
