// The material-override video post's settings: the colour mode's switch and colour live in the
// render video post beside it, and its description shows the group of its mode.
#include "support/PluginFixture.h"

#include "MaterialOverride.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"

#include <kx/description.h>
#include <kxhost/document.h>

namespace {

// Checks how two video posts on one render settings object share a colour override. Setup brings
// the module up, registers both post types and keeps the active document's render settings, to
// which each test adds the posts it needs. The tests then write parameters through the override
// post and look in both data containers to see where the values landed. A fatal failure in setup
// keeps the test body from running, so the bodies use the settings pointer unchecked.
class MaterialOverridePostTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
        ASSERT_TRUE(host().LoadModuleResources(m_modulePath));
        ASSERT_TRUE(RegisterRendererVideoPost());
        ASSERT_TRUE(RegisterMaterialOverride());
        settings = host().ActiveDocument().GetActiveRenderSettings();
        ASSERT_NE(settings, nullptr);
    }
    // Asks for a new description on each call, so the answer follows the post's current mode. A
    // missing group returns false but also records a failure, so it cannot pass for a visible one.
    static bool Hidden(BaseVideoPost* post, Int32 group)
    {
        ParameterDescription d;
        EXPECT_TRUE(post->GetDescription(d));
        const BaseContainer* s = d.FindParameter(DescriptionId(group));
        EXPECT_NE(s, nullptr) << group;
        return s && s->GetBool(DESC_HIDE);
    }
    HostRenderSettings* settings = nullptr;
};

} // namespace

TEST_F(MaterialOverridePostTest, TheModeShowsItsGroupAndSwitchesTheRenderPostsColourOverride)
{
    BaseVideoPost* render = FindOrAddVideoPost(settings, ID_RENDERER_VIDEOPOST);
    BaseVideoPost* post = FindOrAddVideoPost(settings, ID_MATERIAL_OVERRIDE);
    ASSERT_TRUE(render && post);
    // A new post overrides every material but the listed ones.
    EXPECT_EQ(post->GetDataInstance()->GetInt32(1001), 1);
    EXPECT_FALSE(Hidden(post, 2000));
    EXPECT_TRUE(Hidden(post, 2001));

    struct Step {
        Int32 mode;
        bool colourOn;
    };
    // Mode 1 comes first so that the step to 0 has a switch to turn off. With mode 1, group 2000
    // is hidden and 2001 shown; mode 0 reverses both.
    for (const Step& s : {Step{1, true}, Step{0, false}}) {
        ASSERT_TRUE(post->SetParameter(DescriptionId(1003), HostVariant(s.mode), 0));
        EXPECT_EQ(post->GetDataInstance()->GetInt32(1003), s.mode);
        EXPECT_EQ(render->GetDataInstance()->GetBool(20401), s.colourOn) << s.mode;
        EXPECT_EQ(Hidden(post, 2000), s.mode != 0) << s.mode;
        EXPECT_EQ(Hidden(post, 2001), s.mode != 1) << s.mode;
    }

    // The colour is the render post's: written there, read from there.
    ASSERT_TRUE(post->SetParameter(DescriptionId(1004), HostVariant(Vector(0.1, 0.2, 0.3)), 0));
    ASSERT_NE(render->GetDataInstance()->Find(20402), nullptr);
    EXPECT_EQ(render->GetDataInstance()->Find(20402)->GetVector(), Vector(0.1, 0.2, 0.3));
    // Written straight into the container with a different colour, so a copy kept from the earlier
    // write would give 0.1, 0.2, 0.3 and fail.
    render->GetDataInstance()->Set(20402, HostVariant(Vector(0.7, 0.6, 0.5)));
    HostVariant value;
    ASSERT_TRUE(post->GetParameter(DescriptionId(1004), value, 0));
    EXPECT_EQ(value.GetVector(), Vector(0.7, 0.6, 0.5));
}

TEST_F(MaterialOverridePostTest, WithoutARenderPostTheValuesStayInTheOverridePost)
{
    BaseVideoPost* post = FindOrAddVideoPost(settings, ID_MATERIAL_OVERRIDE);
    ASSERT_NE(post, nullptr);
    ASSERT_TRUE(post->SetParameter(DescriptionId(1003), HostVariant(Int32(1)), 0));
    ASSERT_TRUE(post->SetParameter(DescriptionId(1004), HostVariant(Vector(0.1, 0.2, 0.3)), 0));
    EXPECT_EQ(post->GetDataInstance()->GetInt32(1003), 1);
    HostVariant value;
    ASSERT_TRUE(post->GetParameter(DescriptionId(1004), value, 0));
    EXPECT_EQ(value.GetVector(), Vector(0.1, 0.2, 0.3));
    // A render post added later starts from its own values.
    BaseVideoPost* render = FindOrAddVideoPost(settings, ID_RENDERER_VIDEOPOST);
    ASSERT_NE(render, nullptr);
    // The override post was set to mode 1 above, so true here would mean its mode had been carried
    // over.
    EXPECT_FALSE(render->GetDataInstance()->GetBool(20401));
}
