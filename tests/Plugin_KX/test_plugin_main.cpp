/*
 * These tests drive the plug-in's entry point against the fixture's host object and then inspect
 * what was registered, installed or answered. The order of calls matters: Initialise comes first,
 * Message(1) does the early initialisation, and Start registers the plug-in's parts in a fixed
 * sequence. Several tests leave out or break one of these steps and check how far the plug-in
 * gets. Initialise and End are counted, so shared state such as the module path lasts until the
 * final End.
 */
#include "support/PluginFixture.h"
#include "support/ScopedEnv.h"

#include <kxhost/nodeview.h>

#include "IPRViewport.h"
#include "PluginLibrary.h"
#include "SceneCurve.h"
#include "SceneHair.h"
#include "SceneMeshPolygon.h"

using PluginMainTest = PluginFixture;

TEST_F(PluginMainTest, HostApiVersionBelow26000IsRefused)
{
    // The limit is tested from both sides: 25999 is refused with -3 and 26000 is accepted with 1.
    host().SetApiVersion(25999);
    EXPECT_EQ(Initialise(), -3);
    // End answers 1 even though the Initialise before it was refused, and a later Initialise still
    // works.
    EXPECT_EQ(End(), 1);
    host().SetApiVersion(26000);
    EXPECT_EQ(Initialise(), 1);
    EXPECT_NE(GetModulePath(), nullptr);
}

TEST_F(PluginMainTest, MissingModulePathIsRefused)
{
    // The function table is valid here, so the refusal comes from the null arguments after it. The
    // answer is the same -3 as for a host that is too old.
    EXPECT_EQ(kx_main(1, const_cast<HostFunctionTable*>(host().Table()), nullptr, nullptr), -3);
    EXPECT_EQ(GetModulePath(), nullptr);
}

TEST_F(PluginMainTest, OnlyTheLastEndRequestEndsThePlugin)
{
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(Message(1), 1);
    // The second Initialise raises the use count to 2. The first End therefore leaves the path and
    // the initialised state alone, and the second clears both.
    EXPECT_EQ(Initialise(), 1);
    EXPECT_EQ(GetModuleUseCount(), 2);
    EXPECT_EQ(End(), 1);
    EXPECT_TRUE(IsPluginInitialised());
    EXPECT_NE(GetModulePath(), nullptr);
    EXPECT_EQ(End(), 1);
    EXPECT_FALSE(IsPluginInitialised());
    EXPECT_EQ(GetModulePath(), nullptr);
}

TEST_F(PluginMainTest, OtherActionsAnswerFixedValues)
{
    // These answers need neither a function table nor data, since every pointer is null and the
    // test makes no Initialise call first.
    EXPECT_EQ(kx_main(4, nullptr, nullptr, nullptr), 5);
    EXPECT_EQ(kx_main(5, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(kx_main(7, nullptr, nullptr, nullptr), -1);
}

TEST_F(PluginMainTest, StartBeforeEarlyInitialisationRegistersNothing)
{
    ASSERT_EQ(Initialise(), 1);
    // Message(1) is left out on purpose: Start must answer 0 before it registers anything.
    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(host().Registered().empty());
}

TEST_F(PluginMainTest, FullStartRegistersEveryStepInOrderAndInstallsTheLibrary)
{
    // The RenderView commands need the host's interface and Qt inside it.
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    // A platform already set in the environment is kept; otherwise Qt's offscreen platform lets
    // the test run without a display.
    ScopedEnv platform("QT_QPA_PLATFORM", platformName ? platformName : "offscreen");
    host().SetUiServices(true);
    BringUp();
    EXPECT_TRUE(IsPluginReady());
    const auto& reg = host().Registered();
    // Gives the index of the id's first registration, or -1 if it is absent, so indices can be
    // compared as order.
    auto position = [&](Int32 id) {
        for (size_t i = 0; i < reg.size(); ++i)
            if (reg[i].id == id)
                return int(i);
        return -1;
    };
    // One id of every step, in step order.
    const Int32 stepIds[] = {1038666, 1036220, 1036219, 1036221, 1040239, 1036222, 1040191, 1036224,
                             1036229, 1036751, 1036754, 1036757, 1038649, 1038655, 1036756, 1036752,
                             1038683, 1038693, 1040183, 1040211, 1040189, 1040194, 1040237};
    // Starting at -1 lets the first step sit at index 0. Other registrations may lie between two
    // steps, because only a rising index is required.
    int last = -1;
    for (Int32 id : stepIds) {
        int p = position(id);
        ASSERT_GE(p, 0) << id;
        EXPECT_GT(p, last) << id;
        last = p;
    }
    // The RenderView's five commands first, named by their resource strings.
    const std::pair<Int32, const char*> renderView[] = {{1038666, "Lorvane RenderView"},
                                                        {1038668, "Render to RenderView"},
                                                        {1040205, "RenderView IPR Start/Stop"},
                                                        {1040206, "RenderView IPR Start"},
                                                        {1040207, "RenderView IPR Stop"}};
    const int first = position(1038666);
    ASSERT_GE(first, 0);
    // The loop reads up to index first + 4, so the list must hold at least first + 5 entries. The
    // five commands must also be adjacent, not merely in order.
    ASSERT_GE(reg.size(), size_t(first) + 5);
    for (size_t i = 0; i < 5; ++i) {
        const auto& entry = reg[size_t(first) + i];
        EXPECT_EQ(entry.id, renderView[i].first) << i;
        EXPECT_EQ(entry.kind, PluginKind::Command) << i;
        EXPECT_EQ(entry.info, 0x10000000) << i;
        EXPECT_EQ(entry.name, renderView[i].second) << i;
        EXPECT_NE(host().PluginInstance(renderView[i].first), nullptr) << i;
    }
    EXPECT_EQ(host().FindRegistered(1036219)->name, "VPlwrenderer");
    EXPECT_EQ(host().FindRegistered(1036751)->kind, PluginKind::Object);
    EXPECT_TRUE(host().IsLibraryInstalled(ID_PLUGIN_LIBRARY));
    EXPECT_EQ(SceneExtensionFactoryCount(), 1u);
    // Polygon objects get mesh geometry, hair objects hair and splines curves.
    EXPECT_EQ(GetGeometryFactory(GeometryClass::Mesh), &CreatePolygonMesh);
    EXPECT_EQ(GetGeometryFactory(GeometryClass::Hair), &CreateSceneHair);
    EXPECT_EQ(GetGeometryFactory(GeometryClass::Curve), &CreateSceneCurve);
}

TEST_F(PluginMainTest, RefusalAtStepNineStopsTheStart)
{
    // The graph editor's opening command, registered right after its hook.
    host().RefuseRegistration(1036229);
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(Message(1), 1);
    EXPECT_EQ(Start(), 0);
    // What was registered before the refusal stays registered: a failed start does not roll back.
    for (Int32 id : {1036220, 1036219, 1036221, 1040252, 1036222, 1040233, 1040191, 1036224})
        EXPECT_TRUE(host().IsRegistered(id)) << id;
    // These ids belong to steps after the refused one, up to the last step, so none of them may
    // appear.
    for (Int32 id : {1036751, 1036752, 1040237})
        EXPECT_FALSE(host().IsRegistered(id)) << id;
    EXPECT_FALSE(host().IsLibraryInstalled(ID_PLUGIN_LIBRARY));
    EXPECT_FALSE(IsPluginReady());
    EXPECT_EQ(LibGetLibraryVersion(), 0);
}

TEST_F(PluginMainTest, HeadlessStartSkipsTheUserInterface)
{
    host().SetNoUserInterface(true);
    BringUp();
    for (Int32 id : {1038666, 1036221, 1040239, 1038683, 1038693, 1040173, 1040194, 1040210})
        EXPECT_FALSE(host().IsRegistered(id)) << id;
    for (Int32 id : {1036219, 1036222, 1040189})
        EXPECT_TRUE(host().IsRegistered(id)) << id;
    // The graph editor: its hook with the node world, none of its commands.
    EXPECT_EQ(kxhost::NodeHookIds(), std::vector<Int32>{1036228});
    EXPECT_FALSE(host().IsRegistered(1036229));
    EXPECT_TRUE(HasViewportIprObject(0));
    EXPECT_FALSE(HasViewportIprObject(1));
    EXPECT_TRUE(host().IsLibraryInstalled(ID_PLUGIN_LIBRARY));
}

TEST_F(PluginMainTest, RunMode12CountsAsHeadless)
{
    // The run mode alone is enough here; SetNoUserInterface is not called.
    host().SetRunMode(RUNMODE_NOUI);
    BringUp();
    EXPECT_FALSE(host().IsRegistered(1038666));
}

TEST_F(PluginMainTest, EndAfterFailedEarlyInitialisationRunsNoShutdownStep)
{
    // With this core version Initialise still succeeds, and the failure shows only in Message(1).
    LWTest_SetAPIVersion(3499);
    ASSERT_EQ(Initialise(), 1);
    EXPECT_EQ(Message(1), -1);
    LWTest_SetShutdownThrows(true); // would be reported if the core were shut down
    EXPECT_EQ(End(), 1);
    EXPECT_EQ(GetModulePath(), nullptr);
    EXPECT_EQ(host().ConsoleText().find("Exception during renderer shutdown"), std::string::npos);
}

TEST_F(PluginMainTest, CommandStatesDependOnTheActiveRenderEngine)
{
    ASSERT_EQ(Initialise(), 1);
    const std::string registry = "zentor.hybrid.command.getstates";
    BaseContainer* rs = host().ActiveDocument().GetActiveRenderSettings()->GetDataInstance();
    // Setting 5300 holds the id of the active render engine, and 1036219 is the one registered as
    // VPlwrenderer. The state queries already work after Initialise alone, without Message(1) or
    // Start.
    rs->SetInt32(5300, 1036219);
    HostDocument* doc = host().GetActiveDocument();
    for (const char* id : {"1040211", "1036757", "1036751", "1038649", "1036754", "1038655", "1036222", "1036760"})
        EXPECT_EQ(host().QueryCommandState(registry, id, doc), 0x40000000) << id;
    // This command answers with the extra bit 0x20000000 even while the plug-in's own engine is
    // active.
    EXPECT_EQ(host().QueryCommandState(registry, "1036224", doc), 0x60000000);
    rs->SetInt32(5300, 0);
    EXPECT_EQ(host().QueryCommandState(registry, "1036751", doc), 0x60000000);
    // The engine setting is still 0, but without a document the answer falls back to 0x40000000.
    EXPECT_EQ(host().QueryCommandState(registry, "1036751", nullptr), 0x40000000);
    // The eight ids of the loop and 1036224 make nine.
    EXPECT_EQ(host().CommandStateCount(), 9u);
}
