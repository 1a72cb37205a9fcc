#include "support/PluginFixture.h"

#include "PluginLibrary.h"

using PluginLibraryTest = PluginFixture;

namespace {
void ListenerA(Int32, const BaseContainer*, void*) {}
void ListenerB(Int32, const BaseContainer*, void*) {}
void ListenerC(Int32, const BaseContainer*, void*) {}
void ListenerD(Int32, const BaseContainer*, void*) {}
void ListenerE(Int32, const BaseContainer*, void*) {}
} // namespace

TEST_F(PluginLibraryTest, WrappersAnswerFallbacksUntilTheLibraryIsInstalled)
{
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(Message(1), 1);
    EXPECT_FALSE(PrimePluginLibraryLookup());
    EXPECT_EQ(LibGetLibraryVersion(), 0);
    EXPECT_EQ(LibGetRendererVersionPacked(), 0);
    EXPECT_FALSE(LibRegisterIprListener(&ListenerA, nullptr));
    EXPECT_EQ(LibOpenIprView(nullptr), 0);
    EXPECT_EQ(LibLookup(8), nullptr);
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(LibGetLibraryVersion(), 1003);
    ASSERT_NE(LibLookup(200), nullptr);
    EXPECT_EQ(LibLookup(201), nullptr);
    EXPECT_EQ(static_cast<Int32*>(LibLookup(8))[1], 200);
}

TEST_F(PluginLibraryTest, RendererVersionAndReadiness)
{
    BringUp();
    Int32 major = -1, minor = -1, build = -1;
    LibGetRendererVersion(major, minor, build);
    EXPECT_EQ(major * 100 + minor * 10 + build, 350);
    EXPECT_EQ(LibGetRendererVersionPacked(), 35000);
    EXPECT_TRUE(LibIsRendererVersionAtLeast(3, 0, 61));
    EXPECT_TRUE(LibIsRendererVersionAtLeast(3, 5, 0));
    EXPECT_FALSE(LibIsRendererVersionAtLeast(3, 5, 1));
    EXPECT_FALSE(LibIsRendererReady());
    ASSERT_EQ(Message(1000), 1);
    EXPECT_TRUE(LibIsRendererReady());
}

TEST_F(PluginLibraryTest, ListenerSlots)
{
    BringUp();
    EXPECT_FALSE(LibRegisterIprListener(nullptr, nullptr));
    EXPECT_TRUE(LibRegisterIprListener(&ListenerA, nullptr));
    EXPECT_FALSE(LibRegisterIprListener(&ListenerA, nullptr));
    EXPECT_TRUE(LibRegisterIprListener(&ListenerB, nullptr));
    EXPECT_TRUE(LibRegisterIprListener(&ListenerC, nullptr));
    EXPECT_TRUE(LibRegisterIprListener(&ListenerD, nullptr));
    EXPECT_FALSE(LibRegisterIprListener(&ListenerE, nullptr));
    LibUnregisterIprListener(&ListenerE);
    EXPECT_EQ(IprListenerCount(), 4);
    LibUnregisterIprListener(&ListenerB);
    EXPECT_EQ(IprListenerCount(), 3);
    EXPECT_TRUE(LibRegisterIprListener(&ListenerE, nullptr)); // takes the freed slot
    for (auto l : {&ListenerA, &ListenerC, &ListenerD, &ListenerE})
        LibUnregisterIprListener(l);
    EXPECT_EQ(IprListenerCount(), 0);
}

TEST_F(PluginLibraryTest, ViewKindsOutsideTheTableAnswerFalse)
{
    BringUp();
    for (Int32 kind : {0, 4, -1}) {
        EXPECT_FALSE(LibStartIpr(kind));
        EXPECT_FALSE(LibStopIpr(kind));
        EXPECT_FALSE(LibSendIprMessageA(kind, 1, nullptr));
        EXPECT_FALSE(LibSendIprMessageB(kind, 1, nullptr));
    }
    BaseContainer viewport;
    viewport.SetBool(1000, true);
    EXPECT_EQ(LibOpenIprView(&viewport), 3);
}
