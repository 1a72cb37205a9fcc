// The plug-in started as the host starts it, once per fuzz process, and the clean-up each input
// gets: for the targets that read documents with the plug-in running.
#pragma once
#include "Hooks.h"
#include "PluginMain.h"

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>
#include <lw/lwtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace pluginfuzz {

inline kxhost::HostRuntime& host()
{
    return kxhost::Runtime();
}

inline Int32 Message(Int32 id)
{
    return kx_main(6, reinterpret_cast<void*>(intptr_t(id)), nullptr, nullptr);
}

class StartedPlugin {
public:
    // withUi: the host's interface services on (windows), with Qt on a platform without a screen.
    explicit StartedPlugin(bool withUi = false)
    {
        host().Reset();
        LWTest_Reset();
        kx::AttachHost(host().Table());
        // The host's profile and the core's local data in a folder of this process.
        std::error_code ec;
        m_profile = std::filesystem::temp_directory_path(ec) / (std::string(withUi ? "lwkx-fuzz-ui-" : "lwkx-fuzz-") + std::to_string(getpid()));
        std::filesystem::remove_all(m_profile, ec);
        std::filesystem::create_directories(m_profile, ec);
        host().SetProfileFolder(m_profile.string());
        LWTest_SetDefaultLocalDataPath((m_profile / "default-local").string());
        // The module's resources (strings, descriptions, node descriptions, core data) as the
        // build installs them; the module itself is linked in.
        kxtest::SetModuleFolder("lorvane4kx", LW_FUZZ_PLUGIN_DIR);
        m_module = HostPath(HostString(LW_FUZZ_PLUGIN_DIR "/lorvane4kx.so"));
        if (withUi) {
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
            host().SetUiServices(true);
        }
        // As the host starts a module: initialise, early message, start, then the activity.
        if (kx_main(1, const_cast<HostFunctionTable*>(host().Table()), nullptr, &m_module) != 1 || Message(1) != 1 ||
            kx_main(2, nullptr, nullptr, nullptr) != 1 || Message(1000) != 1) {
            std::fprintf(stderr, "the plug-in does not start:\n%s\n", host().ConsoleText().c_str());
            std::abort();
        }
        host().UiModel().SetMainThread();
        host().ClearRecords();
    }

    ~StartedPlugin()
    {
        // As the host ends its session: the activity, the instances it kept, the module.
        host().SetActiveDocument(nullptr);
        Message(1001);
        host().FreePluginInstances();
        while (GetModuleUseCount() > 0)
            kx_main(3, nullptr, nullptr, nullptr);
        ProcessMainThreadQueue();
        host().Reset();
        LWTest_Reset();
        std::error_code ec;
        std::filesystem::remove_all(m_profile, ec);
    }

private:
    std::filesystem::path m_profile;
    HostPath m_module;
};

inline void Fault(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// The plug-in's assertions state what its own code keeps true: one that a document's content
// reaches is a fault, though a build without a debugger goes on past it.
inline void CheckAssertions()
{
    for (const kxhost::ConsoleLine& line : host().Console())
        if (line.text.find("Lorvane: Assertion failed") != std::string::npos)
            Fault("a document reaches a plug-in assertion", line.text);
}

// The host's main loop after a change: queued messages and events to the plug-in, the node
// system's and the plug-in's main-thread work.
inline void MainLoopPass()
{
    host().UiModel().ProcessMessages();
    kxtest::RunMainThreadJobs();
    ProcessMainThreadQueue();
}

// Everything a run leaves behind goes before the next input: the documents, what the main loop
// has queued, the host's records.
inline void EndInput()
{
    MainLoopPass();
    host().SetActiveDocument(nullptr);
    MainLoopPass();
    CheckAssertions();
    host().ClearRecords();
}

} // namespace pluginfuzz
