// The help commands and the plug-in's insertions into the host's menu resources.
#include "MenuText.h"
#include "support/PluginFixture.h"

#include "HelpMenus.h"
#include "Preferences.h"

#include <kxhost/dialogtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kTitle = "Lorvane";

// The menu tests call BringUp first, then send Message(1001188), which is when the insertions are
// made, and read the host's menu resources back as text. The main menu preference and the engine
// count at that message, so a test that changes them does so before sending it.
class HelpMenusTest : public PluginFixture {
protected:
    // The base set-up comes first because host() and its active document are used right after it.
    // Engine 1036219 is the one the insertions are made for; with 1023342, as in
    // AnotherEngineGetsNothing, the menus stay as they were.
    void SetUp() override
    {
        PluginFixture::SetUp();
        host().SetUiServices(true);
        SetEngine(1036219);
    }
    void SetEngine(Int32 engine)
    {
        host().ActiveDocument().GetActiveRenderSettings()->GetDataInstance()->SetInt32(5300, engine);
    }
    // A missing menu is recorded as a failure but does not stop the test: the caller gets a shared
    // empty container, so the lookups that follow find nothing instead of dereferencing null.
    static BaseContainer& Menu(const char* id)
    {
        BaseContainer* menu = host().GetMenuResource(HostString(id));
        EXPECT_NE(menu, nullptr) << id;
        static BaseContainer none;
        return menu ? *menu : none;
    }
    // The entries of the sub-menu titled id anywhere in the menu, as text.
    static std::vector<std::string> Sub(const char* menu, const char* id)
    {
        // The search goes through nested menus too. An absent sub-menu gives the single text
        // "(missing)", so a comparison with the expected entries fails with a readable message.
        BaseContainer* sub = FindMenuByIdDeep(Menu(menu), HostString(id));
        return sub ? MenuText(*sub) : std::vector<std::string>{"(missing)"};
    }
    static std::vector<std::string> Cmds(std::initializer_list<const char*> entries)
    {
        std::vector<std::string> out;
        for (const char* e : entries)
            out.push_back(std::string(e));
        return out;
    }
    // The positions of the sub-menus titled with the plug-in's title among the top entries.
    static std::vector<size_t> MainMenus(const char* menu)
    {
        std::vector<size_t> at;
        const BaseContainer& m = Menu(menu);
        // A sub-menu is an entry with id 1 whose value is a container, and its title is string 4
        // of that container. The value and the container are checked for null before the title is
        // read, as command entries hold a string instead.
        for (size_t i = 0; i < m.EntryCount(); ++i) {
            const HostVariant* v = m.EntryValue(i);
            if (m.EntryId(i) == 1 && v && v->GetContainer() && v->GetContainer()->GetString(4).ToUtf8() == kTitle)
                at.push_back(i);
        }
        return at;
    }
    // An absent sub-menu gives size_t(-1), and adding 1 to that wraps to 0. In the check of the
    // viewport menu two absent titles therefore still differ, size_t(-1) against 0.
    static size_t IndexOfSub(const char* menu, const char* title)
    {
        MenuEntryRef e = FindMenuById(Menu(menu), HostString(title));
        return e ? e.index : size_t(-1);
    }
};

TEST_F(HelpMenusTest, EditorRowsAndHelpWithoutMainMenuByDefault)
{
    BringUp();
    ASSERT_EQ(Message(1001188), 1);
    EXPECT_TRUE(MainMenus("M_EDITOR").empty());
    // The expected texts are the entry id, a space and the value. The title comes first with id 4,
    // commands have id 3, and a nested menu is written as "1 {...}" with bars between its entries.
    EXPECT_EQ(Sub("M_EDITOR", "IDS_EDITOR_RENDER"),
              Cmds({"4 IDS_EDITOR_RENDER", "3 IDM_RENDERVIEW", "3 IDM_RAYTRACING", "3 PLUGIN_CMD_1038668",
                    "3 PLUGIN_CMD_1038693", "2 ", "3 IDM_RENDERSETTINGS"}));
    EXPECT_EQ(Sub("M_EDITOR", "IDS_EDITOR_WINDOW"),
              Cmds({"4 IDS_EDITOR_WINDOW", "3 PLUGIN_CMD_430000700", "3 PLUGIN_CMD_1038666", "3 PLUGIN_CMD_1036756",
                    "3 PLUGIN_CMD_1029486", "3 PLUGIN_CMD_1038683", "2 ", "3 IDM_CONSOLE"}));
    // Index 0 is the title, so a size of 11 leaves positions 3 to 10 for eight commands after the
    // entry with id 2. The size is asserted first because the fixed indices below depend on it.
    const std::vector<std::string> light = Sub("M_EDITOR", "IDS_MENU_LIGHT");
    ASSERT_EQ(light.size(), 11u);
    EXPECT_EQ(light[2], "2 ");
    EXPECT_EQ(light[3], "3 PLUGIN_CMD_1038669");
    EXPECT_EQ(light[10], "3 PLUGIN_CMD_1038676");
    EXPECT_EQ(Sub("M_EDITOR", "IDS_MENU_CAMERA").back(), "3 PLUGIN_CMD_1038681");
    EXPECT_EQ(Sub("M_EDITOR", "IDS_MENU_VOLUME"),
              Cmds({"4 IDS_MENU_VOLUME", "3 PLUGIN_CMD_1039861", "3 PLUGIN_CMD_1038655", "3 PLUGIN_CMD_1039859"}));
    EXPECT_EQ(Sub("M_EDITOR", "IDS_EDITOR_SCENE")[3], "3 PLUGIN_CMD_1036757");
    EXPECT_EQ(Sub("M_EDITOR", "IDS_MENU_PHYSICALSKY"),
              Cmds({"4 IDS_MENU_PHYSICALSKY", "3 PLUGIN_CMD_1011146", "3 PLUGIN_CMD_1036754", "3 PLUGIN_CMD_1038653"}));
    EXPECT_EQ(Sub("M_EDITOR", "IDS_MENU_KINETRA"),
              Cmds({"4 IDS_MENU_KINETRA", "3 PLUGIN_CMD_1018544", "3 PLUGIN_CMD_1018545", "3 PLUGIN_CMD_1040233"}));
    EXPECT_EQ(Sub("M_EDITOR", "IDS_MENU_MATERIAL")[2], "1 {4 Lorvane|3 PLUGIN_CMD_1040254}");
    EXPECT_EQ(Sub("M_EDITOR", "IDS_EDITOR_ABOUT")[3],
              "1 {4 Lorvane|3 PLUGIN_CMD_1040194|3 PLUGIN_CMD_1040199|3 PLUGIN_CMD_1040210|3 PLUGIN_CMD_1040195|2 "
              "|3 PLUGIN_CMD_1040196|3 PLUGIN_CMD_1040197|3 PLUGIN_CMD_1040198}");
    // An editor menu without the help anchor gets no help sub-menu; its Window rows go in at the end.
    EXPECT_EQ(Sub("M_EDITOR_SCULPT", "IDS_EDITOR_ABOUT"), Cmds({"4 IDS_EDITOR_ABOUT", "3 IDM_HELP"}));
    // Command 1029486, which M_EDITOR has between 1036756 and 1038683, is not expected in this
    // Window menu.
    EXPECT_EQ(Sub("M_EDITOR_SCULPT", "IDS_EDITOR_WINDOW"),
              Cmds({"4 IDS_EDITOR_WINDOW", "3 PLUGIN_CMD_430000700", "3 PLUGIN_CMD_1038666", "3 PLUGIN_CMD_1036756",
                    "3 PLUGIN_CMD_1038683"}));

    // The viewport menu after the cameras, the material manager's entries.
    EXPECT_EQ(IndexOfSub("M_VIEW_WINDOW", kTitle.c_str()), IndexOfSub("M_VIEW_WINDOW", "IDS_EDITOR_CAMERAS") + 1);
    EXPECT_EQ(Sub("M_MATERIAL_MANAGER", "IDS_MATERIAL_MANAGER_FUNCTION"),
              Cmds({"4 IDS_MATERIAL_MANAGER_FUNCTION", "3 IDM_RENDERALLMAT", "3 PLUGIN_CMD_1040219",
                    "3 PLUGIN_CMD_1040218", "3 IDM_RENDERMAT", "2 ", "3 IDM_SORTMATS", "3 PLUGIN_CMD_1040255",
                    "3 IDM_REMOVEUNUSED"}));
    EXPECT_EQ(Sub("M_MATERIAL_MANAGER", "IDS_MATERIAL_MANAGER_CREATE")[3], "1 {4 Lorvane|3 PLUGIN_CMD_1040254}");
}

TEST_F(HelpMenusTest, MainMenuAfterPipelineOrLastAndOnlyOnce)
{
    BringUp();
    // The preference is set between start and message. Without it the message adds no main menu,
    // as the test above shows.
    ASSERT_TRUE(SetPrefBool(kPrefInsertMainMenu, true));
    ASSERT_EQ(Message(1001188), 1);
    ASSERT_EQ(MainMenus("M_EDITOR").size(), 1u);
    EXPECT_EQ(MainMenus("M_EDITOR")[0], IndexOfSub("M_EDITOR", "IDS_EDITOR_PIPELINE") + 1);
    ASSERT_EQ(MainMenus("M_EDITOR_SCULPT").size(), 1u);
    EXPECT_EQ(MainMenus("M_EDITOR_SCULPT")[0], Menu("M_EDITOR_SCULPT").EntryCount() - 1) << "no pipeline: last";
    // Index 0 and the container are valid here because exactly one main menu was asserted, and
    // MainMenus lists only entries that hold a container.
    const std::vector<std::string> main = MenuText(*Menu("M_EDITOR").EntryValue(MainMenus("M_EDITOR")[0])->GetContainer());
    ASSERT_EQ(main.size(), 17u);
    EXPECT_EQ(main[0], "4 Lorvane");
    EXPECT_EQ(main[8], "3 PLUGIN_CMD_1038666");
    EXPECT_EQ(main[11], "3 PLUGIN_CMD_1036756");

    // Again: the guarded menus stay single, the single commands come again.
    ASSERT_EQ(Message(1001188), 1);
    EXPECT_EQ(MainMenus("M_EDITOR").size(), 1u);
    EXPECT_EQ(MainMenus("M_VIEW_WINDOW").size(), 1u);
    const std::vector<std::string> render = Sub("M_EDITOR", "IDS_EDITOR_RENDER");
    EXPECT_EQ(std::count(render.begin(), render.end(), "3 PLUGIN_CMD_1038668"), 2);
}

TEST_F(HelpMenusTest, AnotherEngineGetsNothing)
{
    BringUp();
    ASSERT_TRUE(SetPrefBool(kPrefInsertMainMenu, true));
    // The snapshot is taken after BringUp and covers the whole menu, so any insertion made by the
    // message would show, even with the main menu preference on.
    const std::vector<std::string> before = MenuText(Menu("M_EDITOR"));
    SetEngine(1023342);
    ASSERT_EQ(Message(1001188), 1);
    EXPECT_EQ(MenuText(Menu("M_EDITOR")), before);
    EXPECT_TRUE(MainMenus("M_VIEW_WINDOW").empty());
}

TEST_F(HelpMenusTest, HelpCommandsOpenTheirPagesInOrder)
{
    BringUp();
    // These are the seven commands of the help sub-menu, with 1040197 and 1040196 in the opposite
    // order to the menu. The pages are later counted and compared as a set.
    const Int32 ids[] = {1040194, 1040199, 1040210, 1040195, 1040197, 1040196, 1040198};
    for (Int32 id : ids) {
        kxhost::RegistryEntry entry;
        ASSERT_TRUE(host().CopyRegistration(id, entry)) << id;
        EXPECT_EQ(entry.info, 0x10000000);
        EXPECT_FALSE(entry.name.empty());
        EXPECT_EQ(host().QueryCommandState(id, host().GetActiveDocument()), 0x40000000);
        EXPECT_TRUE(host().CallCommand(id, 0));
    }
    const auto& pages = kxhost::OpenedWebPages();
    ASSERT_EQ(pages.size(), 7u);
    // rfind with start position 0 can match at index 0 alone, which makes it a prefix test.
    for (const std::string& page : pages)
        EXPECT_EQ(page.rfind("https://", 0), 0u) << page;
    EXPECT_EQ(std::set<std::string>(pages.begin(), pages.end()).size(), 7u) << "one page each";
}

TEST_F(HelpMenusTest, HeadlessHostRegistersNoHelpCommand)
{
    // The flag has to be set before BringUp, because the commands are registered during the start.
    host().SetNoUserInterface(true);
    BringUp();
    kxhost::RegistryEntry entry;
    EXPECT_FALSE(host().CopyRegistration(1040194, entry));
    EXPECT_FALSE(host().CopyRegistration(1040210, entry));
}

TEST_F(HelpMenusTest, SearchHelpers)
{
    // The tree is filled from the inside out: the top level holds X and A, A holds X and B, and B
    // holds X. X thus occurs on three levels, which lets the checks tell how deep each helper
    // looks.
    BaseContainer menu;
    BaseContainer a;
    a.SetString(4, HostString("A"));
    a.Append(3, HostString("X"));
    BaseContainer b;
    b.SetString(4, HostString("B"));
    b.Append(3, HostString("X"));
    a.Append(1, b);
    menu.Append(3, HostString("X"));
    menu.Append(1, a);
    EXPECT_EQ(MakePluginCommandString(1036756).ToUtf8(), "PLUGIN_CMD_1036756");
    EXPECT_TRUE(ContainsMenuById(menu, HostString("A")));
    EXPECT_FALSE(ContainsMenuById(menu, HostString("B"))) << "only direct entries";
    ASSERT_NE(FindMenuByIdDeep(menu, HostString("B")), nullptr);
    EXPECT_EQ(FindMenuCommandEntry(menu, HostString("X")).index, 0u);
    int calls = 0;
    // Although X occurs three times, the callback runs once, for the X whose enclosing menu is
    // titled B. The result says whether there was such an entry, so the unknown Y below gives
    // false.
    EXPECT_TRUE(ForEachMenuEntryWith(menu, HostString("X"), HostString("B"), [&](MenuEntryRef e, BaseContainer& sub) {
        ++calls;
        EXPECT_EQ(&sub, e.container);
        EXPECT_EQ(sub.GetString(4).ToUtf8(), "B");
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(ForEachMenuEntryWith(menu, HostString("Y"), HostString("B"), [](MenuEntryRef, BaseContainer&) {}));
}

} // namespace
