// The module started in a host with interface services, so that Qt runs inside it as in the real
// host: one QApplication made by StartQtInHost, deleted by ShutdownRenderView at module end.
#pragma once
#include "support/PluginFixture.h"

#include <kxhost/ui.h>

#include <functional>
#include <string>

class RViewFixture : public PluginFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    static kxhost::HostUi& ui() { return host().UiModel(); }
    // Runs the host's main loop until done answers true; false when timeoutMs passed first.
    static bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs);
    // The empty preset folder of this test (LORVANE_PRESET_DIR while it runs).
    const std::string& PresetDir() const { return m_presetDir; }

private:
    std::string m_presetDir;
    std::string m_oldPresetDir;
    bool m_hadPresetDir = false;
};
