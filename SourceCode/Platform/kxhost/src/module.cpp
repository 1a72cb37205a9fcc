#include "kxhost/runtime.h"
#include "nodes/nodesystem.h"

#include <dlfcn.h>

namespace kxhost {

Module::~Module()
{
    Unload();
}

bool Module::Load(const std::string& path, std::string& error)
{
    Unload();
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* e = dlerror();
        error = e ? e : "cannot load module";
        return false;
    }
    m_entry = reinterpret_cast<EntryPoint>(dlsym(m_handle, "kx_main"));
    if (!m_entry) {
        error = "module has no kx_main: " + path;
        Unload();
        return false;
    }
    m_path = path;
    return true;
}

Int32 Module::Call(Int32 action, void* p1, void* p2, void* p3)
{
    if (!m_entry)
        return -1;
    if (action != 1)
        return m_entry(action, p1, p2, p3);
    // The node declarations the module publishes while it initialises are recorded as its own.
    nodes::SetLoadingModule(m_path);
    const Int32 result = m_entry(action, p1, p2, p3);
    nodes::SetLoadingModule({});
    return result;
}

Int32 Module::Message(Int32 id, void* data)
{
    return Call(6, reinterpret_cast<void*>(static_cast<intptr_t>(id)), data, nullptr);
}

void Module::Unload()
{
    if (m_handle) {
        // Its declarations point into its code: they go before the code does.
        nodes::RevokeModulesLoadedFrom(m_path);
        dlclose(m_handle);
    }
    m_handle = nullptr;
    m_entry = nullptr;
}

} // namespace kxhost
