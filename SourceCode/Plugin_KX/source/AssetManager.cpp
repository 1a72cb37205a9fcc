/*
 * Registers the asset window's own command and the commands that act on its list, and forwards
 * both to one shared AssetEditor. That editor is held in g_assetEditor: the window command creates
 * it on first use and deletes it in its destructor, while the list commands only borrow it and do
 * nothing unless the window is open. RegisterAssetManager registers the window command first, then
 * the manager id, then the list commands from a table, and stops at the first failure.
 */
#include "AssetManager.h"

#include "Asset/AssetEditor.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/Registration.h"
#include "base/Utils.h"

namespace {

class AssetManagerCommand final : public CommandData {
public:
    // The editor lives as long as this command. The pointer is set back to null so that WindowOpen
    // answers false afterwards instead of reading a deleted object.
    ~AssetManagerCommand() override
    {
        delete g_assetEditor;
        g_assetEditor = nullptr;
    }
    bool Execute(HostDocument*) override
    {
        if (!g_assetEditor)
            g_assetEditor = new AssetEditor();
        g_assetEditor->Open(DIALOG_FLOATING, ID_ASSET_MANAGER, 60, 60, 800, 600);
        return true;
    }
    bool RestoreLayout(void* layoutData) override
    {
        // A layout can be restored before Execute has ever run, so the editor is created here as
        // well.
        if (!g_assetEditor)
            g_assetEditor = new AssetEditor();
        return g_assetEditor->RestoreLayout(ID_ASSET_MANAGER, layoutData);
    }
    Int32 GetState(HostDocument* doc) override { return COMMANDSTATE_ENABLED | EngineCommandState(doc); }
};

bool WindowOpen()
{
    // The null test comes first; the list commands dereference g_assetEditor only after this has
    // returned true.
    return g_assetEditor && g_assetEditor->IsOpen();
}

// The fourteen commands on the window's list: which action, when enabled, which standard command.
class AssetListCommand final : public CommandData {
public:
    explicit AssetListCommand(Int32 id) : m_id(id) {}
    bool Execute(HostDocument*) override
    {
        if (!WindowOpen())
            return false;
        AssetEditor& w = *g_assetEditor;
        switch (m_id) {
        case ID_ASSET_SELECTALL: return w.SelectAll();
        case ID_ASSET_DESELECTALL: return w.DeselectAll();
        case ID_ASSET_INVERT: return w.InvertSelection();
        case ID_ASSET_SELECTMISSING: return w.SelectMissing();
        case ID_ASSET_REVEAL: return w.RevealFirstSelected();
        case ID_ASSET_LOCALIZE: return w.LocalizeSelection();
        case ID_ASSET_ABSOLUTE: return w.MakeSelectionAbsolute();
        case ID_ASSET_RELINKFILE: return w.RelinkSelectionToFile();
        case ID_ASSET_RELINKFOLDER: return w.LocateSelectionInFolder();
        case ID_ASSET_CLEAR: return w.ClearSelectionPaths();
        case ID_ASSET_CONVERT: return w.ConvertSelectedTextures();
        case ID_ASSET_DELETECACHED: return w.DeleteCachedTextures();
        case ID_ASSET_USECACHED: return w.UseCachedTextures();
        case ID_ASSET_COLORRULES: return w.ApplyColorSpaceFileRules();
        default: return false;
        }
    }
    Int32 GetState(HostDocument*) override
    {
        if (!WindowOpen())
            return 0;
        // These four work on the whole list and need only a file in it; the others need a selected
        // one. With 5 files listed and none selected, ID_ASSET_INVERT is enabled and
        // ID_ASSET_RELINKFILE is not.
        const bool selection = m_id == ID_ASSET_SELECTALL || m_id == ID_ASSET_DESELECTALL ||
                               m_id == ID_ASSET_INVERT || m_id == ID_ASSET_SELECTMISSING;
        const Int32 count = selection ? g_assetEditor->filesCount : g_assetEditor->selectedCount;
        return count > 0 ? COMMANDSTATE_ENABLED : 0;
    }
    bool Message(Int32 id, void* data) override
    {
        if (id == MSG_STANDARD_COMMAND && data) {
            auto* query = static_cast<StandardCommandQuery*>(data);
            query->manager = ID_ASSET_MANAGER;
            // Three commands stand for a standard one; the rest answer 0. The message still goes
            // on to the base class.
            query->standard = m_id == ID_ASSET_SELECTALL     ? STANDARD_SELECTALL
                              : m_id == ID_ASSET_DESELECTALL ? STANDARD_DESELECTALL
                              : m_id == ID_ASSET_INVERT      ? STANDARD_INVERTSELECTION
                                                             : 0;
        }
        return CommandData::Message(id, data);
    }

private:
    Int32 m_id;
};

} // namespace

bool RegisterAssetManager()
{
    // Without an interactive host there is nothing to register, and that counts as success, not
    // failure.
    if (!IsInteractiveHost())
        return true;
    const HostString title = GetResourceText(27);
    constexpr Int32 kInfo = 268435456;
    HostBitmap* icon = LoadPluginIcon("icon-assets.tif", 32, 32, 1.0);
    const bool ok = RegisterCommandPlugin(ID_ASSET_MANAGER, title, kInfo, icon, HostString(), new AssetManagerCommand());
    // Released before the result is tested, so the failure path gives the icon back too.
    ReleaseIcon(icon);
    if (!ok)
        return false;
    HostServices* host = kx::Host();
    if (!host || !host->RegisterManager(ID_ASSET_MANAGER, title))
        return false;
    struct Entry {
        Int32 id, name, icon;
    };
    // A name of 0 registers an empty name and an icon of 0 no image. The three nameless entries
    // are the ones that AssetListCommand::Message maps to standard commands.
    static const Entry kCommands[] = {
        {ID_ASSET_SELECTALL, 0, 1029813},      {ID_ASSET_DESELECTALL, 0, 1029814},
        {ID_ASSET_INVERT, 0, 0},               {ID_ASSET_SELECTMISSING, 279, 1029815},
        {ID_ASSET_REVEAL, 280, 1029818},       {ID_ASSET_LOCALIZE, 281, 1029819},
        {ID_ASSET_ABSOLUTE, 282, 1029820},     {ID_ASSET_RELINKFILE, 283, 1029822},
        {ID_ASSET_RELINKFOLDER, 284, 1029821}, {ID_ASSET_CLEAR, 285, 1034807},
        {ID_ASSET_CONVERT, 286, 0},            {ID_ASSET_DELETECACHED, 287, 0},
        {ID_ASSET_USECACHED, 288, 0},          {ID_ASSET_COLORRULES, 289, 0},
    };
    for (const Entry& e : kCommands) {
        HostBitmap* image = e.icon ? GetIconBitmap(e.icon) : nullptr;
        const bool registered = RegisterCommandPlugin(e.id, e.name ? GetResourceText(e.name) : HostString(), kInfo,
                                                      image, HostString(), new AssetListCommand(e.id));
        ReleaseIcon(image);
        if (!registered)
            return false;
    }
    return true;
}
