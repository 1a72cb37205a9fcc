// The module's own life around the OCIO cache: the core's default configuration as the plug-in
// installs it, shared use from render threads, and the end of the host activity.
#include "support/ColorFixture.h"
#include "support/PluginFixture.h"

#include "ColorSettings.h"
#include "OCIOConfigCache.h"

#include <thread>
#include <vector>

namespace {

class OCIOEndActivityTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        FlushOCIOConfigCache();
    }
    void TearDown() override
    {
        FlushOCIOConfigCache();
        PluginFixture::TearDown();
    }
    ScopedEnv noOcio{"OCIO", nullptr};
};

} // namespace

TEST_F(OCIOEndActivityTest, EndOfActivityDeletesWhatWasHandedOut)
{
    BringUp();
    ASSERT_EQ(Message(1000), 1);
    // The plug-in's core folder holds the default configuration: "$OCIO" loads it.
    ColorConverter converter;
    converter.InitFromDocument(&host().ActiveDocument(), 0);
    ASSERT_EQ(converter.GetOCIOMode(), 1);
    ASSERT_NE(GetOCIOLUT("$OCIO", "ACEScg", "sRGB", "Un-tone-mapped"), nullptr);
    EXPECT_GT(LWTest_OCIOLiveHandles(), 3);

    EXPECT_EQ(Message(1001), 1);
    EXPECT_EQ(LWTest_OCIOLiveHandles(), 0);
    EXPECT_NE(GetOCIOConfigHandle("$OCIO"), nullptr) << "a later request loads again";
}

TEST_F(OCIOEndActivityTest, RenderThreadsShareOneEntry)
{
    BringUp();
    constexpr int kThreads = 6;
    std::vector<LWOCIOProcessor*> seen(kThreads, nullptr);
    std::vector<Vector> colours(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            seen[size_t(i)] = GetOCIOProcessor("$OCIO", "scene-linear Rec.709-sRGB", "ACEScg");
            ColorConverter c;
            ColorSettings cs;
            cs.ocioConfigPath = "$OCIO";
            c.Update(cs);
            colours[size_t(i)] = c.ApplyOCIOPoint(Vector(0.25, 0.5, 1.0));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(LWTest_OCIOConfigLoads(), 1);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[size_t(i)], seen[0]);
        EXPECT_EQ(colours[size_t(i)], colours[0]);
    }
    EXPECT_NE(colours[0], Vector(0.25, 0.5, 1.0)) << "converted into the working space";
}
