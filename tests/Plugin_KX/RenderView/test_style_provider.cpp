// The style provider's default bodies: the icon table with its resource prefix and its empty
// answer for unknown keys, the two colours, the scale and the folders.
#include "RenderView/RenderViewStyleProvider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RenderViewStyleProvider, IconsComeFromTheTableAsResourcePaths)
{
    struct Case {
        int32_t key;
        const char* file; // empty: no entry
    };
    const std::vector<Case> cases = {
        {0, "icons/snapshot_panel.png"},
        {2, "icons/snapshot.png"},
        {13, "icons/lock.png"},
        {17, "icons/render.png"},
        {20, "icons/bucket.png"},
        {14, "icons/rendermode_none.png"},
        {16, "icons/rendermode_samples.png"},
        {21, "icons/menu_indicator.png"},
        {37, "icons/rt.png"},
        {38, ""},
        {-1, ""},
        {1000, ""},
    };
    const RenderViewStyleProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(provider.GetIconFile(c.key).str(), c.file);
        const std::string expectedPath = *c.file ? std::string(":/") + c.file : std::string();
        EXPECT_EQ(provider.GetIconPath(c.key).str(), expectedPath);
    }
}

TEST(RenderViewStyleProvider, EveryKeyOfTheRangeHasAnIcon)
{
    const RenderViewStyleProvider provider;
    for (int32_t key = 0; key <= 37; ++key)
        EXPECT_FALSE(provider.GetIconFile(key).empty()) << key;
}

TEST(RenderViewStyleProvider, ColoursScaleAndFoldersDefault)
{
    const RenderViewStyleProvider provider;
    EXPECT_EQ(provider.GetTextColor(), (LWVector3{0.95f, 0.95f, 0.95f}));
    EXPECT_EQ(provider.GetSecondaryColor(), (LWVector3{0.925f, 0.937f, 0.945f}));
    EXPECT_EQ(provider.GetUiScale(), 1.0f);
    for (int32_t index = -1; index <= 6; ++index)
        EXPECT_TRUE(provider.GetDefaultFolder(index).empty()) << index;
}

// The path is built on the file, so a provider that only changes files still gets the prefix.
TEST(RenderViewStyleProvider, PathFollowsAnOverriddenFile)
{
    class OtherIcons final : public RenderViewStyleProvider {
    public:
        LWString GetIconFile(int32_t key) const override { return key == 5 ? LWString("mine/red.png") : LWString(); }
    };
    const OtherIcons provider;
    EXPECT_EQ(provider.GetIconPath(5).str(), ":/mine/red.png");
    EXPECT_TRUE(provider.GetIconPath(2).empty());
}

} // namespace
