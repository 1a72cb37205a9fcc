// The host-environment helpers that run work on a host thread and read the keyboard.
#include "support/PluginFixture.h"

#include "base/HostEnvironment.h"

#include <kx/bitmap.h>
#include <kx/dialog.h>
#include <kxhost/dialogtest.h>

#include <filesystem>

namespace {

constexpr Int32 kKeyboard = 1801812322;
constexpr Int32 kShiftChannel = 61456;

class HostJobsTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
    }
};

} // namespace

TEST_F(HostJobsTest, WorkRunsOnAHostThreadAndIsWaitedFor)
{
    bool onHostThread = false, ran = false;
    ASSERT_TRUE(RunInHostThread([&] {
        onHostThread = kxhost::IsHostThread();
        ran = true;
    }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onHostThread);
    EXPECT_FALSE(kxhost::IsHostThread());
}

TEST_F(HostJobsTest, BitmapLoadsOnAHostThread)
{
    HostBitmap* bitmap = kx::AllocBitmap();
    ASSERT_NE(bitmap, nullptr);
    const std::string plate = std::string(LW_TEST_FIXTURES_DIR) + "/kxd/environment/plate.png";
    EXPECT_EQ(LoadBitmapInThread(bitmap, HostPath(HostString(plate.c_str()))), IMAGERESULT_OK);
    EXPECT_GT(bitmap->GetWidth(), 0);
    EXPECT_EQ(LoadBitmapInThread(bitmap, HostPath(HostString("/no/such/file.png"))), IMAGERESULT_NOTEXISTING);
    kx::FreeBitmap(bitmap);
}

TEST_F(HostJobsTest, KeysAndUniqueIds)
{
    // No key is held at first, with or without the interface services.
    EXPECT_FALSE(IsKeyDown(kShiftChannel));
    host().SetUiServices(true);
    EXPECT_FALSE(IsKeyDown(kShiftChannel));
    BaseContainer held;
    held.SetInt32(INPUT_VALUE, 1);
    kxhost::SetInputState(kKeyboard, kShiftChannel, held);
    EXPECT_TRUE(IsKeyDown(kShiftChannel));
    EXPECT_FALSE(IsKeyDown(61457));
    kxhost::ClearInputState(kKeyboard, kShiftChannel);
    EXPECT_FALSE(IsKeyDown(kShiftChannel));

    EXPECT_GT(GetThreadCount(), 0);
    EXPECT_EQ(UniqueIdHexOfNode(nullptr), "");
    HostElement* material = host().AllocElement(5703);
    ASSERT_NE(material, nullptr);
    const std::string hex = UniqueIdHexOfNode(material);
    ASSERT_GT(material->GetMarker().GetSize(), 0);
    EXPECT_EQ(hex.size(), size_t(material->GetMarker().GetSize()) * 2);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    material->Destroy();
}
