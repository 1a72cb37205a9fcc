// The window benchmarks' host: the module started through kx_main as the host does at start-up,
// UI services on, and a profile folder of the run; at the end the dialogs closed, the module
// stopped as at shut-down and the folder removed.
#pragma once
#include "BenchTiming.h"
#include "DocStates.h"
#include "Hooks.h"
#include "PluginMain.h"

#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>
#include <lw/lwtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace bench {

class ModuleSession {
public:
    // tag names the profile folder ("lw-bench-<tag>-<pid>").
    explicit ModuleSession(const std::string& tag)
    {
        QtApp();
        kxhost::HostRuntime& host = kxhost::Runtime();
        host.Reset();
        LWTest_Reset();
        kx::AttachHost(host.Table());
        profile = std::filesystem::temp_directory_path() / ("lw-bench-" + tag + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(profile);
        std::filesystem::create_directories(profile);
        host.SetProfileFolder(profile.string());
        LWTest_SetDefaultLocalDataPath((profile / "default-local").string());
        kxtest::SetModuleFolder("lorvane4kx", LW_BENCH_PLUGIN_DIR);
        modulePath = HostPath(HostString((std::string(LW_BENCH_PLUGIN_DIR) + "/lorvane4kx.so").c_str()));
        ok = kx_main(1, const_cast<HostFunctionTable*>(host.Table()), nullptr, &modulePath) == 1 &&
             kx_main(6, reinterpret_cast<void*>(intptr_t(1)), nullptr, nullptr) == 1;
        host.SetUiServices(true);
        ok = ok && kx_main(2, nullptr, nullptr, nullptr) == 1;
    }
    ~ModuleSession()
    {
        kxhost::HostRuntime& host = kxhost::Runtime();
        host.UiModel().CloseAllDialogs();
        ReleaseAllDocStates();
        if (GetModuleUseCount() > 0)
            kx_main(6, reinterpret_cast<void*>(intptr_t(1001)), nullptr, nullptr);
        host.FreePluginInstances();
        while (GetModuleUseCount() > 0)
            kx_main(3, nullptr, nullptr, nullptr);
        ProcessMainThreadQueue();
        host.Reset();
        LWTest_Reset();
        std::filesystem::remove_all(profile);
    }
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    std::filesystem::path profile;
    HostPath modulePath;
    bool ok = false;
};

} // namespace bench
