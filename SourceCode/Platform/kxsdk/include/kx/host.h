// The host's function table and the services behind it.
#pragma once
#include "kx/plugins.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

// Console output classes.
enum : Int32 {
    CONSOLE_OUT = 1,
    CONSOLE_WARNING = 2,
    CONSOLE_ERROR = 4,
    CONSOLE_CRITICAL = 0x40000004, // critical, with source location
};

// Host run modes of interest.
enum : Int32 {
    RUNMODE_GUI = 0,
    RUNMODE_COMMANDLINE = 4,
    RUNMODE_SERVER = 5,
    RUNMODE_NOUI = 12,
};

// Core message that answers host queries (system information and others).
constexpr Int32 COREMSG_HOSTQUERY = 1129145193;
constexpr Int32 HOSTQUERY_SYSTEMINFO = 1733248844;
// Host library with the checksum service.
constexpr Int32 LIBRARY_CHECKSUM = 1011188;

struct HostChecksumLibrary {
    Int32 version;
    Int32 size;
    UInt32 (*checksum)(const void* bytes, Int64 length, UInt32 seed);
};

class HostServices {
public:
    virtual ~HostServices() = default;

    // Memory
    virtual void* Alloc(size_t size) = 0;
    virtual void Free(void* p) = 0;

    // Output
    virtual void ConsolePrint(const HostString& text, Int32 outputClass) = 0;
    virtual void SetStatusText(const HostString& text) = 0;
    virtual bool RegisterLogger(const std::string& id, const HostString& name) = 0;
    virtual void UnregisterLogger(const std::string& id) = 0;
    virtual bool LoggerWrite(const std::string& id, const HostString& text, Int32 loggerClass) = 0;

    // Application
    virtual Int32 GetRunMode() = 0;
    virtual bool IsNoUserInterface() = 0;
    virtual HostPath GetProfileFolder() = 0;
    virtual HostPath GetApplicationPath() = 0;
    virtual HostPath GetResourceDirectory(const HostPath& modulePath) = 0;
    virtual Int32 GetCommandLineCount() = 0;
    virtual HostString GetCommandLineArg(Int32 index) = 0;
    virtual std::vector<HostPath> GetModuleSearchPaths() = 0;
    virtual bool AddModuleSearchPath(const HostPath& path) = 0;

    // Resources of a module (string tables)
    virtual bool LoadModuleResources(const HostPath& modulePath) = 0;
    virtual void FreeModuleResources(const HostPath& modulePath) = 0;
    virtual HostString GetResourceString(const HostPath& modulePath, Int32 id) = 0;

    // Messages and events
    virtual bool SendCoreMessage(Int32 id, const BaseContainer& msg, Int64 arg, BaseContainer* answer) = 0;
    virtual void PostEvent(Int32 id) = 0;

    // Registration
    virtual bool RegisterPlugin(const PluginRegistration& reg) = 0;
    virtual bool RegisterCommandState(const std::string& registry, const std::string& key,
                                      CommandStateProvider provider) = 0;

    // Libraries
    virtual bool InstallLibrary(Int32 id, Int32 version, void* table, Int32 size) = 0;
    virtual void* LookupLibrary(Int32 id, Int32 minSize) = 0;

    // Files (paths in the host's form)
    virtual bool FileExists(const HostPath& path) = 0;
    virtual bool DirectoryExists(const HostPath& path) = 0;
    virtual bool CreateDirectory(const HostPath& path) = 0;

    // Documents
    virtual HostDocument* GetActiveDocument() = 0;
};

// What the host hands to kx_main action 1. The first 32-bit integer is the host API version.
struct HostFunctionTable {
    Int32 apiVersion;
    Int32 tableSize;
    HostServices* services;
};

namespace kx {

// Module side: the table the module was initialised with, and its services.
void AttachHost(const HostFunctionTable* table);
// Hands the module's static registrations to the attached host.
void PublishStaticRegistrations();
const HostFunctionTable* Table();
HostServices* Host();

// Registrations a module makes by itself at load, handed to the host when it attaches.
bool AddStaticCommandState(const char* registry, std::string key, CommandStateProvider provider);
size_t StaticCommandStateCount();

// Host-allocated objects.
template <class T, class... Args>
T* New(Args&&... args)
{
    HostServices* h = Host();
    void* p = h ? h->Alloc(sizeof(T)) : nullptr;
    return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void Delete(T*& p)
{
    if (!p)
        return;
    p->~T();
    if (HostServices* h = Host())
        h->Free(p);
    p = nullptr;
}

void Print(const HostString& text, Int32 outputClass = CONSOLE_OUT);
void Print(const std::string& utf8, Int32 outputClass = CONSOLE_OUT);

} // namespace kx
