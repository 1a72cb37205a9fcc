// One QApplication for the process, made before the first test so that no test sees Qt's start-up
// as state it left behind.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

// LeakSanitizer's switch, present only in sanitizer builds.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

class PresetFolderCleaner : public ::testing::EmptyTestEventListener {
public:
    explicit PresetFolderCleaner(std::string folder) : m_folder(std::move(folder)) {}
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

private:
    std::string m_folder;
};

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Without XDG_RUNTIME_DIR Qt makes its runtime folder in TMPDIR, the process's private
        // folder, which must stay empty between tests: give Qt a folder of its own outside it.
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            char runtimeName[] = "/tmp/lwtest-qt-runtime-XXXXXX";
            if (mkdtemp(runtimeName)) {
                m_runtimeDir = runtimeName;
                setenv("XDG_RUNTIME_DIR", runtimeName, 1);
            }
        }
        // Windows write their preferences, default presets and shortcuts below the preset folder:
        // one of this process, emptied after every test, so no test reads what another wrote.
        if (!std::getenv("LORVANE_PRESET_DIR")) {
            char presetName[] = "/tmp/lwtest-presets-XXXXXX";
            if (mkdtemp(presetName)) {
                m_presetDir = presetName;
                setenv("LORVANE_PRESET_DIR", presetName, 1);
                // Tests that name folders of their own (a provider's, the core's) root them here.
                setenv("LW_TEST_SANDBOX_DIR", presetName, 1);
                ::testing::UnitTest::GetInstance()->listeners().Append(new PresetFolderCleaner(m_presetDir));
            }
        }
        // Headless unless the caller chose a platform (ctest sets offscreen too).
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "test_plugin_RenderView";
        static char* argv[] = {name, nullptr};
        // The offscreen platform plug-in never frees its screen and cursor: what Qt allocates
        // while it starts is not counted as leaked.
        if (__lsan_disable)
            __lsan_disable();
        m_app = std::make_unique<QApplication>(argc, argv);
        if (__lsan_enable)
            __lsan_enable();
    }
    void TearDown() override
    {
        m_app.reset();
        if (!m_presetDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_presetDir, ec);
            unsetenv("LORVANE_PRESET_DIR");
        }
        if (!m_runtimeDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_runtimeDir, ec);
            unsetenv("XDG_RUNTIME_DIR");
        }
        if (!m_presetDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_presetDir, ec);
            unsetenv("LORVANE_PRESET_DIR");
            unsetenv("LW_TEST_SANDBOX_DIR");
        }
    }

private:
    std::unique_ptr<QApplication> m_app;
    std::string m_runtimeDir;
    std::string m_presetDir;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
