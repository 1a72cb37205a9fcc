// A fresh host and core per test, and the module driven through kx_main as the host drives it.
#pragma once
#include <gtest/gtest.h>

#include <kxhost/document.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include "CommandLine.h"
#include "CoreLogSink.h"
#include "Hooks.h"
#include "base/Utils.h"
#include "PluginMain.h"
#include "PostEffectsVideoPost.h"
#include "RenderContext.h"
#include "RendererSession.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>

// The module's settings as a new process has them (the shared test main also runs this before
// every test).
inline void ResetPluginSettings()
{
    // A test whose core threw leaves the renderer disabled, which would refuse every later
    // render-context lock of the process.
    ResetRendererSession();
    SetConsoleLogLevel(0);
    SetFastVRAMUpdates(true);
    SetPostEffectsCommandLineFlag(true);
    ClearExplicitGPUOrdinals();
    GetCoreLogSink()->SetInteractive(true);
    GetCoreLogSink()->SetGuiThreshold(2);
    GetCoreLogSink()->SetFeedbackMode(1);
}

class PluginFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        host().Reset();
        LWTest_Reset();
        kx::AttachHost(host().Table());
        // Parameterised tests have a '/' in their name; one folder per test keeps TearDown's removal whole.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        m_profile = std::filesystem::temp_directory_path() / ("lwkx-test-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(m_profile);
        std::filesystem::create_directories(m_profile);
        host().SetProfileFolder(m_profile.string());
        LWTest_SetDefaultLocalDataPath((m_profile / "default-local").string());
        m_modulePath = HostPath(HostString((std::string(LW_TEST_PLUGIN_DIR) + "/lorvane4kx.so").c_str()));
        // What the host records when it loads the module from that folder.
        kxtest::SetModuleFolder("lorvane4kx", LW_TEST_PLUGIN_DIR);
        ResetSettings();
    }

    void TearDown() override
    {
        // The host ends the activity before it frees the instances and ends the module;
        // skipping it would leave the viewport IPR objects to the next test.
        if (GetModuleUseCount() > 0)
            Message(1001);
        host().FreePluginInstances();
        while (GetModuleUseCount() > 0)
            kx_main(3, nullptr, nullptr, nullptr);
        ProcessMainThreadQueue();
        host().Reset();
        LWTest_Reset();
        ResetSettings();
        std::filesystem::remove_all(m_profile);
    }

    static void ResetSettings() { ResetPluginSettings(); }

    static kxhost::HostRuntime& host() { return kxhost::Runtime(); }

    Int32 Initialise(const HostPath* module = nullptr)
    {
        return kx_main(1, const_cast<HostFunctionTable*>(host().Table()), nullptr,
                       const_cast<HostPath*>(module ? module : &m_modulePath));
    }
    static Int32 Message(Int32 id, void* data = nullptr)
    {
        return kx_main(6, reinterpret_cast<void*>(intptr_t(id)), data, nullptr);
    }
    static Int32 Start() { return kx_main(2, nullptr, nullptr, nullptr); }
    static Int32 End() { return kx_main(3, nullptr, nullptr, nullptr); }

    // Action 1, message 1 and action 2, as the host runs them at start-up.
    void BringUp()
    {
        ASSERT_EQ(Initialise(), 1);
        ASSERT_EQ(Message(1), 1) << host().ConsoleText();
        ASSERT_EQ(Start(), 1);
    }

    std::vector<std::string> ConsoleTexts() const
    {
        std::vector<std::string> out;
        for (const auto& l : host().Console())
            out.push_back(l.text);
        return out;
    }

    std::filesystem::path m_profile;
    HostPath m_modulePath;
};
