// A fresh host and core with the core's data folder set, an empty OCIO cache, "$OCIO" unset, and
// a document whose active render settings carry the renderer video post.
#pragma once
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "ColorSettings.h"
#include "OCIOConfigCache.h"
#include "RenderVideoPost.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// Sets or clears an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class ColorFixture : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        FlushOCIOConfigCache();
        LW_Renderer_SetCoreDataPath(LWString(CoreData()));
        log.Attach();
        RegisterType(PluginKind::VideoPost, ID_RENDERER_VIDEOPOST);
        kxhost::RenderSettings* rs = doc().AddRenderSettings("Lorvane");
        doc().SetActiveRenderSettings(rs);
        kxhost::VideoPost* vp = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
        ASSERT_NE(vp, nullptr);
        settings = vp->GetDataInstance();
    }
    void TearDown() override
    {
        FlushOCIOConfigCache();
        EXPECT_EQ(LWTest_OCIOLiveHandles(), 0) << "the flush deletes every configuration, processor and LUT";
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    static std::string CoreData() { return std::string(LW_TEST_PLUGIN_DIR) + "/core"; }
    static std::string DefaultConfig() { return CoreData() + "/Data/ocio/config.ocio"; }
    static std::string FixtureConfig(const char* name) { return std::string(LW_TEST_FIXTURES_DIR) + "/ocio/" + name; }
    void UseConfig(const std::string& path) { settings->Set(RS_OCIO_CONFIG, HostVariant(HostPath(path.c_str()))); }

    ScopedEnv noOcio{"OCIO", nullptr};
    LogCapture log;
    BaseContainer* settings = nullptr;
};
