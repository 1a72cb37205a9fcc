/*
 * Registers the commands that open the help web pages and adds the plug-in's entries to the host's
 * menu resources. A menu is a container of sub-menus, separators, commands and a title, and the
 * search functions locate an entry in it by title or command text. BuildHostMenus fetches the
 * resources, looks for anchor entries and inserts after them, using sub-menus built from lists of
 * command ids. Matching is by text, so the strings used here have to equal those in the host's
 * menus.
 */
#include "HelpMenus.h"

#include "Preferences.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/dialog.h>

#include <new>
#include <string>
#include <vector>

namespace {

// Menu entries: 1 sub-menu, 2 separator, 3 command, 4 the title of the containing sub-menu.
constexpr Int32 kSubMenu = 1, kSeparator = 2, kCommand = 3, kTitle = 4;
constexpr Int32 kSep = 0; // a separator in the id lists below

// The help pages: settings of the plug-in, in the registration order.
struct HelpLink {
    // Command plug-in id; HelpSubMenu uses the same number to place the command.
    Int32 id;
    // Number of a resource string, resolved to the command's title at registration.
    Int32 name;
    const char* url;
};
constexpr HelpLink kHelpLinks[] = {
    {1040194, 152, "https://docs.lorvane.example/korvix/"},
    {1040199, 153, "https://docs.lorvane.example/korvix/getting-started/"},
    {1040210, 154, "https://lorvane.example/tutorials/korvix/"},
    {1040195, 155, "https://docs.lorvane.example/korvix/meshes/"},
    {1040197, 156, "https://forum.lorvane.example/"},
    {1040196, 157, "https://lorvane.example/downloads/"},
    {1040198, 158, "https://forum.lorvane.example/c/korvix/bugs/"},
};

// Opens one help page. Execute returns true without looking at how opening the page went.
class HelpLinkCommand final : public CommandData {
public:
    explicit HelpLinkCommand(const char* address) : url(address) {}
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        kx::OpenWebPage(url);
        return true;
    }
    Int32 GetState(HostDocument* doc) override { return EngineCommandState(doc) | 0x40000000; }

    HostString url;
};

bool SameText(const HostString& a, const HostString& b)
{
    return CompareStrings(a, b) == 0;
}

// BuildHostMenus also uses this title to recognise a menu it inserted earlier, so a title that
// changed between two calls would lead to a second copy.
HostString MenuTitle()
{
    return GetResourceText(0);
}

// The entry id is tested first, so the value is read as a container only for sub-menu entries; a
// null value gives false.
bool IsSubMenuTitled(Int32 entryId, const HostVariant* value, const HostString& id)
{
    const BaseContainer* sub = entryId == kSubMenu && value ? value->GetContainer() : nullptr;
    return sub && SameText(sub->GetString(kTitle), id);
}

// A sub-menu of commands: ids as "PLUGIN_CMD_<id>", kSep a separator.
BaseContainer CommandMenu(const HostString& title, std::initializer_list<Int32> ids)
{
    BaseContainer menu;
    menu.SetString(kTitle, title);
    for (Int32 id : ids) {
        if (id == kSep)
            menu.Append(kSeparator, Int32(1));
        else
            menu.Append(kCommand, MakePluginCommandString(id));
    }
    return menu;
}

// Extends an existing menu by the same rules as CommandMenu, leaving its title alone.
void AppendCommands(BaseContainer& menu, std::initializer_list<Int32> ids)
{
    for (Int32 id : ids) {
        if (id == kSep)
            menu.Append(kSeparator, Int32(1));
        else
            menu.Append(kCommand, MakePluginCommandString(id));
    }
}

// Inserts right after the entry; without one the host's container appends at the end.
void InsertAfter(BaseContainer& menu, const MenuEntryRef& anchor, Int32 id, const HostVariant& value)
{
    // An index means something only in the container it came from, so an anchor from another menu
    // counts as no anchor.
    if (anchor && anchor.container == &menu)
        menu.InsertAfter(anchor.index, id, value);
    else
        menu.InsertAfter(menu.EntryCount(), id, value);
}

BaseContainer HelpSubMenu()
{
    return CommandMenu(MenuTitle(), {1040194, 1040199, 1040210, 1040195, kSep, 1040196, 1040197, 1040198});
}

BaseContainer MainMenu()
{
    BaseContainer menu;
    menu.SetString(kTitle, MenuTitle());
    menu.Append(kSubMenu, CommandMenu(GetResourceText(145),
                                      {1040211, 1036757, 1036754, 1038653, 1038649, 1038655, kSep, 1040233}));
    menu.Append(kSubMenu, CommandMenu(GetResourceText(146), {1038669, 1038670, 1038671, 1038672, 1038673, 1038674,
                                                             1038675, 1038676}));
    menu.Append(kSubMenu, CommandMenu(GetResourceText(147), {1038677, 1038678, 1038679, 1038680, 1038681}));
    menu.Append(kSubMenu, CommandMenu(GetResourceText(148), {1036759}));
    AppendCommands(menu, {kSep});
    menu.Append(kSubMenu, CommandMenu(GetResourceText(142), {1038668, 1040212, kSep, 1040193, 1040235}));
    AppendCommands(menu, {kSep, 1038666, 1038683, 1038693, 1036756, 1036229, kSep, 1038663, kSep});
    BaseContainer help = HelpSubMenu();
    // Replaces the title set by HelpSubMenu, since this copy sits inside a menu that already bears
    // it.
    help.SetString(kTitle, GetResourceText(144));
    menu.Append(kSubMenu, help);
    return menu;
}

// Has the same title as MainMenu; BuildHostMenus looks for it in the view window's menu before
// inserting.
BaseContainer ViewportRenderMenu()
{
    BaseContainer menu;
    menu.SetString(kTitle, MenuTitle());
    AppendCommands(menu, {1040239, 1040240, 1040252, kSep});
    menu.Append(kSubMenu, CommandMenu(GetResourceText(108), {1040241}));
    AppendCommands(menu, {kSep, 1040242, 1040245, 1040243, 1040244, kSep, 1040247, kSep});
    menu.Append(kSubMenu, CommandMenu(GetResourceText(143), {1040246}));
    return menu;
}

void InsertIntoMaterialManager(BaseContainer& manager)
{
    const HostString shader("IDS_SHADER");
    // The walk ends at the first match, so one sub-menu goes in even if several carry the title.
    ForEachMenuEntry(manager, [&](Int32 id, HostVariant& value, BaseContainer& container, size_t index) {
        if (!IsSubMenuTitled(id, &value, shader))
            return false;
        container.InsertAfter(index, kSubMenu, CommandMenu(MenuTitle(), {1040254}));
        return true;
    });
    const HostString function("IDS_MATERIAL_MANAGER_FUNCTION");
    // Both commands go in right after the same anchor, so the later call ends up nearer to it:
    // IDM_RENDERALLMAT, 1040219, 1040218.
    ForEachMenuEntryWith(manager, HostString("IDM_RENDERALLMAT"), function, [](MenuEntryRef entry, BaseContainer&) {
        entry.container->InsertAfter(entry.index, kCommand, MakePluginCommandString(1040218));
        entry.container->InsertAfter(entry.index, kCommand, MakePluginCommandString(1040219));
    });
    ForEachMenuEntryWith(manager, HostString("IDM_SORTMATS"), function, [](MenuEntryRef entry, BaseContainer&) {
        entry.container->InsertAfter(entry.index, kCommand, MakePluginCommandString(1040255));
    });
}

// Spreads the plug-in's commands over the host's own sub-menus. The steps are independent: a
// sub-menu that is not found is skipped and the others still get their entries.
void InsertIntoEditorMenu(BaseContainer& editor)
{
    // Searches every level below the editor menu, so it does not matter how deeply the host nests
    // a sub-menu.
    auto sub = [&](const char* id) { return FindMenuByIdDeep(editor, HostString(id)); };
    if (BaseContainer* m = sub("IDS_MENU_LIGHT"))
        AppendCommands(*m, {kSep, 1038669, 1038670, 1038671, 1038672, 1038673, 1038674, 1038675, 1038676});
    if (BaseContainer* m = sub("IDS_MENU_CAMERA"))
        AppendCommands(*m, {kSep, 1038677, 1038678, 1038679, 1038680, 1038681});
    if (BaseContainer* m = sub("IDS_MENU_CREATE"))
        AppendCommands(*m, {kSep, 1040211, 1038649});
    // FindMenuById sees direct entries only, so the shader sub-menu has to sit directly in the
    // material menu to serve as anchor.
    if (BaseContainer* m = sub("IDS_MENU_MATERIAL"))
        if (MenuEntryRef anchor = FindMenuById(*m, HostString("IDS_SHADER")))
            m->InsertAfter(anchor.index, kSubMenu, CommandMenu(MenuTitle(), {1040254}));
    // One command right after a named command of a sub-menu; skipped without the anchor.
    auto after = [&](const char* menuId, const char* anchorText, Int32 id) {
        if (BaseContainer* m = sub(menuId))
            if (MenuEntryRef anchor = FindMenuCommandEntry(*m, HostString(anchorText)))
                m->InsertAfter(anchor.index, kCommand, MakePluginCommandString(id));
    };
    after("IDS_MENU_VOLUME", "PLUGIN_CMD_1039861", 1038655);
    after("IDS_EDITOR_SCENE", "PLUGIN_CMD_5106", 1036757);
    if (BaseContainer* m = sub("IDS_MENU_PHYSICALSKY"))
        AppendCommands(*m, {1036754, 1038653});
    after("IDS_MENU_KINETRA", "PLUGIN_CMD_1018545", 1040233);
    if (BaseContainer* m = sub("IDS_EDITOR_RENDER"))
        if (MenuEntryRef anchor = FindMenuCommandEntry(*m, HostString("IDM_RAYTRACING"))) {
            // Inserted in reverse at one index: IDM_RAYTRACING is followed by 1038668, then
            // 1038693.
            m->InsertAfter(anchor.index, kCommand, MakePluginCommandString(1038693));
            m->InsertAfter(anchor.index, kCommand, MakePluginCommandString(1038668));
        }
    // The Window rows go in also without their anchors (the container then appends them).
    if (BaseContainer* m = sub("IDS_EDITOR_WINDOW")) {
        MenuEntryRef anchor = FindMenuCommandEntry(*m, HostString("PLUGIN_CMD_430000700"));
        InsertAfter(*m, anchor, kCommand, MakePluginCommandString(1038666));
        // The row just inserted is looked up by its text, because its position depends on whether
        // the anchor was there. With the anchor the order is 430000700, 1038666, 1036756.
        const MenuEntryRef renderView = FindMenuCommandEntry(*m, MakePluginCommandString(1038666));
        InsertAfter(*m, renderView, kCommand, MakePluginCommandString(1036756));
        anchor = FindMenuCommandEntry(*m, HostString("PLUGIN_CMD_1029486"));
        InsertAfter(*m, anchor, kCommand, MakePluginCommandString(1038683));
    }
}

} // namespace

// Serves both to write entries and to find them again, as with 1038666 in the Window menu, so both
// uses need the same format.
HostString MakePluginCommandString(Int32 id)
{
    return HostString("PLUGIN_CMD_") + HostString::FromInt(id);
}

// Without an interactive host nothing is registered, and that counts as success. Otherwise the
// first refusal ends the loop with false, while commands registered before it stay registered.
bool RegisterHelpCommands()
{
    if (!IsInteractiveHost())
        return true;
    for (const HelpLink& link : kHelpLinks) {
        auto* command = new (std::nothrow) HelpLinkCommand(link.url);
        if (!RegisterCommandPlugin(link.id, GetResourceText(link.name), 0x10000000, nullptr, HostString(), command))
            return false;
    }
    return true;
}

// Returns the position rather than the sub-menu itself, so that callers can insert beside it.
MenuEntryRef FindMenuById(BaseContainer& menu, const HostString& id)
{
    for (size_t i = 0; i < menu.EntryCount(); ++i)
        if (IsSubMenuTitled(menu.EntryId(i), menu.EntryValue(i), id))
            return {&menu, i};
    return {};
}

bool ContainsMenuById(BaseContainer& menu, const HostString& id)
{
    return bool(FindMenuById(menu, id));
}

// A sub-menu's title is tested before its contents, and its contents before the next sibling. The
// title of the menu passed in is not tested.
BaseContainer* FindMenuByIdDeep(BaseContainer& menu, const HostString& id)
{
    for (size_t i = 0; i < menu.EntryCount(); ++i) {
        HostVariant* value = menu.EntryValue(i);
        // EditContainer rather than GetContainer, because callers add entries to the sub-menu they
        // get back.
        BaseContainer* sub = menu.EntryId(i) == kSubMenu && value ? value->EditContainer() : nullptr;
        if (!sub)
            continue;
        if (SameText(sub->GetString(kTitle), id))
            return sub;
        if (BaseContainer* inner = FindMenuByIdDeep(*sub, id))
            return inner;
    }
    return nullptr;
}

MenuEntryRef FindMenuCommandEntry(BaseContainer& menu, const HostString& command)
{
    for (size_t i = 0; i < menu.EntryCount(); ++i) {
        const HostVariant* value = menu.EntryValue(i);
        if (menu.EntryId(i) == kCommand && value && SameText(value->GetString(), command))
            return {&menu, i};
    }
    return {};
}

// The count is read anew on each pass, so entries that fn inserts behind the current one are
// visited too if fn answers false.
bool ForEachMenuEntry(BaseContainer& menu, const MenuEntryFunction& fn)
{
    for (size_t i = 0; i < menu.EntryCount(); ++i) {
        const Int32 id = menu.EntryId(i);
        HostVariant* value = menu.EntryValue(i);
        if (!value)
            continue;
        // Noted before fn runs, because fn may change the value or insert entries, after which
        // this pointer may no longer hold.
        const bool container = value->GetType() == HostVariant::Type::Container;
        if (fn(id, *value, menu, i))
            return true;
        if (!container)
            continue;
        // fn may have inserted after the entry; the entry itself stays where it was.
        value = menu.EntryValue(i);
        BaseContainer* sub = value ? value->EditContainer() : nullptr;
        // An entry that was a container before fn ran is expected to be one still; if not, its
        // contents are skipped and the walk goes on.
        if (!sub) {
            LWKX_ASSERT(false);
            continue;
        }
        if (ForEachMenuEntry(*sub, fn))
            return true;
    }
    return false;
}

bool ForEachMenuEntryWith(BaseContainer& menu, const HostString& command, const HostString& titleId,
                          const std::function<void(MenuEntryRef entry, BaseContainer& subMenu)>& fn)
{
    // The title is compared with that of the container directly holding the command, so the same
    // command elsewhere is passed over. Answering true after fn ends the walk before it meets the
    // entries fn inserted.
    return ForEachMenuEntry(menu, [&](Int32 id, HostVariant& value, BaseContainer& container, size_t index) {
        if (id != kCommand || !SameText(value.GetString(), command) || !SameText(container.GetString(kTitle), titleId))
            return false;
        fn({&container, index}, container);
        return true;
    });
}

void BuildHostMenus()
{
    HostServices* host = kx::Host();
    if (!host)
        return;
    // A non-zero engine state for the active document leaves the menus untouched; with no active
    // document the insertion goes ahead.
    if (HostDocument* doc = host->GetActiveDocument(); doc && EngineCommandState(doc) != 0)
        return;
    if (BaseContainer* manager = host->GetMenuResource(HostString("M_MATERIAL_MANAGER")))
        InsertIntoMaterialManager(*manager);

    std::vector<BaseContainer*> editors;
    for (const char* id : {"M_EDITOR", "M_EDITOR_BK", "M_EDITOR_MODEL", "M_EDITOR_SCULPT"})
        if (BaseContainer* menu = host->GetMenuResource(HostString(id)))
            editors.push_back(menu);
    const bool mainMenu = GetInsertMainMenuPref();
    for (BaseContainer* editor : editors) {
        // The check covers direct entries only, so sub-menus with the same title deeper down, in
        // the material or About menu, do not count as the main menu.
        if (mainMenu && !ContainsMenuById(*editor, MenuTitle()))
            InsertAfter(*editor, FindMenuById(*editor, HostString("IDS_EDITOR_PIPELINE")), kSubMenu, MainMenu());
        // Not tied to the preference: the individual commands go in with or without the main menu.
        InsertIntoEditorMenu(*editor);
        ForEachMenuEntryWith(*editor, HostString("PLUGIN_CMD_1050249"), HostString("IDS_EDITOR_ABOUT"),
                             [](MenuEntryRef entry, BaseContainer&) {
                                 entry.container->InsertAfter(entry.index, kSubMenu, HelpSubMenu());
                             });
    }

    if (BaseContainer* view = host->GetMenuResource(HostString("M_VIEW_WINDOW")))
        if (!ContainsMenuById(*view, MenuTitle()))
            InsertAfter(*view, FindMenuById(*view, HostString("IDS_EDITOR_CAMERAS")), kSubMenu, ViewportRenderMenu());
}

Int32 CreationCommandState(HostDocument* doc)
{
    return EngineCommandState(doc) | 0x40000000;
}

Int32 GraphMaterialCommandState(HostDocument*)
{
    return 0x60000000;
}
