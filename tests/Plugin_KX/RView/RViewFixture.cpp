#include "RViewFixture.h"

#include "RView/RViewQt.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Headless unless the caller chose a platform. Qt's runtime folder is set by the shared test main.
class QtPlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtPlatformEnvironment);

} // namespace

// The suppressions of tests/lsan.supp that this binary needs, for runs outside ctest as well: the
// offscreen platform's screen objects, which every QApplication of the process leaves behind.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\n";
}

void RViewFixture::SetUp()
{
    // The window's default presets and shortcuts go to a folder of this test.
    if (const char* old = std::getenv("LORVANE_PRESET_DIR")) {
        m_hadPresetDir = true;
        m_oldPresetDir = old;
    }
    char presetName[] = "/tmp/lwtest-rview-presets-XXXXXX";
    if (mkdtemp(presetName)) {
        m_presetDir = presetName;
        setenv("LORVANE_PRESET_DIR", presetName, 1);
    }
    PluginFixture::SetUp();
    host().SetUiServices(true);
    ui().SetMainThread();
    BringUp();
    if (HasFatalFailure())
        return;
    ASSERT_NE(QCoreApplication::instance(), nullptr) << "the module did not start Qt";
}

void RViewFixture::TearDown()
{
    PluginFixture::TearDown();
    // A session flag of the module: a new process starts with the state files enabled.
    g_renderViewStateEnabled = true;
    if (!m_presetDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_presetDir, ec);
    }
    if (m_hadPresetDir)
        setenv("LORVANE_PRESET_DIR", m_oldPresetDir.c_str(), 1);
    else
        unsetenv("LORVANE_PRESET_DIR");
}

bool RViewFixture::RunLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    return ui().RunMainLoopUntil(done, timeoutMs / 1000.0);
}
