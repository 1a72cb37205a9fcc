// A fresh host and core with the core's data folder set, an empty OCIO cache, "$OCIO" unset, and
// a document whose active render settings carry the renderer video post.
#pragma once
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

#include "ColorSettings.h"
#include "OCIOConfigCache.h"
#include "RenderVideoPost.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// Prepares the host, the core and the render settings for colour tests, which then change the
// configuration through the settings container. The base SetUp runs first because it resets the
// host that receives the video post. TearDown flushes the cache before it counts the live handles,
// and only then resets the core.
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

    // Built with the fixture object, so the variable is already unset when SetUp runs.
    ScopedEnv noOcio{"OCIO", nullptr};
    LogCapture log;
    // Borrowed from the video post, null until SetUp has filled it, and not to be used after
    // TearDown resets the host.
    BaseContainer* settings = nullptr;
};
