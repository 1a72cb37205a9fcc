/*
 * Runs the graph material's menu entries: a preset picked in a submenu is made in the document,
 * while the other entries clear or purge caches, refresh previews or flip the node-material
 * preference. A preset row's id is the preset id itself, so a pick goes from ExecuteSubID straight
 * to RunShaderGraphPreset with no table in between. GetState gives each entry its enabled bit and
 * mixes in EngineCommandState. The commands hold no data of their own except the kind of a
 * MaterialCommand, set at registration, which decides what its submenu holds.
 */
#include "MaterialCommands.h"

#include "CacheFolders.h"
#include "DocStates.h"
#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "Preferences.h"

#include "base/HostEnvironment.h"
#include "base/Icons.h"
#include "base/Registration.h"
#include "base/Utils.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NMaterialReferences.h"
#include "nodes/NNodeMaterialWalks.h"

#include <new>
#include <string>

namespace {

constexpr Int32 kCommandInfo = 0x10000000;
constexpr Int32 kMenuTitle = 1;
constexpr Int32 kResMaterials = 148, kResLights = 146, kResUtilities = 149, kResTools = 142;
constexpr Int32 kResPurgeQuestion = 57;
// The host commands that refresh its material manager's previews.
constexpr Int32 kHostRefreshAllPreviews = 12253, kHostRefreshSelectedPreviews = 12252;

void PostUpdate()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

// Builds the label form in which a menu row names its icon by plug-in id: "Glass" with 1036759
// becomes "Glass&i1036759&".
HostString IconSuffix(const char* text, Int32 pluginId)
{
    return StdToHostString(std::string(text) + "&i" + std::to_string(pluginId) + "&");
}

// The rows take the ids base to base + count - 1, so base 2000 with 5 rows gives 2000 to 2004. The
// same number looks up the label and later comes back as the preset id, so both must stay in step.
// The title sits under key 1, which a base must not reach.
BaseContainer PresetSubmenu(Int32 title, Int32 base, Int32 count, Int32 iconOf)
{
    BaseContainer menu;
    menu.SetString(kMenuTitle, GetResourceText(title));
    for (Int32 row = 0; row < count; ++row)
        menu.SetString(base + row, IconSuffix(HostToStdString(ShaderGraphPresetMenuName(base + row)).c_str(), iconOf));
    return menu;
}

void AppendCommand(BaseContainer& menu, Int32 id)
{
    menu.Append(id, HostVariant(HostString("CMD")));
}

void AppendSeparator(BaseContainer& menu)
{
    menu.Append(0, HostVariant(HostString()));
}

Int32 EnabledState(HostDocument* doc)
{
    return COMMANDSTATE_ENABLED | EngineCommandState(doc);
}

// Previews switched off: the graph materials among them render once anyway. The node materials
// of the plug-in's node space are refreshed in either case.
void RefreshPreviews(HostDocument* doc, bool selectedOnly, Int32 hostCommand)
{
    // With previews on, data stays null in the first loop and no graph material is touched there.
    const bool previewsOff = !ArePreviewsEnabled();
    for (HostMaterial* m = doc->GetFirstMaterial(); m; m = m->GetNext()) {
        if (selectedOnly && !(m->GetBits() & BIT_ACTIVE))
            continue;
        if (GraphMaterial* data = previewsOff ? GetGraphMaterialData(m) : nullptr) {
            // The flag is set before the dirty mark and the update message, so that anything they
            // set off already finds it.
            data->forcePreview = true;
            m->SetDirty(DIRTYFLAGS_DATA);
            m->Message(MSG_UPDATE);
        }
    }
    for (HostMaterial* m = doc->GetFirstMaterial(); m; m = m->GetNext())
        if ((!selectedOnly || (m->GetBits() & BIT_ACTIVE)) && IsLorvaneNodeMaterial(m))
            RefreshNodeMaterial(m);
    // The host's own refresh comes last, after the forced flags are set and the node materials are
    // refreshed.
    if (HostServices* host = kx::Host())
        host->CallCommand(hostCommand, 0);
    PostUpdate();
}

class ClearPreviewCacheCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        // Without a document or its state nothing is cleared, yet the command still succeeds. The
        // lock is held for the clearing alone and is released before PostUpdate.
        if (DocState* state = doc ? GetDocState(doc, true) : nullptr) {
            CoreLockGuard guard(GetDocStateLock());
            state->ClearPreviewBitmaps();
        }
        PostUpdate();
        return true;
    }
    Int32 GetState(HostDocument* doc) override { return EnabledState(doc); }
};

class PurgeCacheCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        HostServices* host = kx::Host();
        // The question needs a user interface; without a host or in a run without one the purge
        // goes ahead unasked. Declining counts as a handled command, not as a failure, hence true.
        if (host && !host->IsNoUserInterface() && !host->QuestionDialog(GetResourceText(kResPurgeQuestion)))
            return true;
        const bool purged = PurgeCacheFolder();
        PostUpdate();
        return purged;
    }
    Int32 GetState(HostDocument* doc) override { return EnabledState(doc); }
};

class RefreshAllPreviewsCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        if (!doc)
            return false;
        RefreshPreviews(doc, false, kHostRefreshAllPreviews);
        return true;
    }
    Int32 GetState(HostDocument* doc) override
    {
        // An empty document leaves the entry disabled, though the engine's own state bits are
        // still reported.
        return (doc && doc->GetFirstMaterial() ? COMMANDSTATE_ENABLED : 0) | EngineCommandState(doc);
    }
};

class RefreshSelectedPreviewsCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        if (!doc)
            return false;
        RefreshPreviews(doc, true, kHostRefreshSelectedPreviews);
        return true;
    }
    Int32 GetState(HostDocument* doc) override
    {
        // The walk ends at the first active material, since one is enough to enable the entry.
        bool any = false;
        for (HostMaterial* m = doc ? doc->GetFirstMaterial() : nullptr; m && !any; m = m->GetNext())
            any = (m->GetBits() & BIT_ACTIVE) != 0;
        return (any ? COMMANDSTATE_ENABLED : 0) | EngineCommandState(doc);
    }
};

class NodeMaterialDefaultCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        // Flips the stored value. The fallback of false must match the one in GetState, or the
        // state shown for a preference not yet stored would disagree with what the next click
        // does.
        SetPrefBool(kPrefNodeMaterials, !GetPrefBool(kPrefNodeMaterials, false));
        return true;
    }
    Int32 GetState(HostDocument* doc) override
    {
        return COMMANDSTATE_ENABLED | (GetPrefBool(kPrefNodeMaterials, false) ? 1 : 0) | EngineCommandState(doc);
    }
};

// A null command, as a failed nothrow allocation gives, is refused before the icon is loaded. The
// icon is released here whether or not the registration succeeded; entries without an icon file
// pass null through.
bool Register(Int32 id, const HostString& name, CommandData* command, const char* iconFile)
{
    if (!command)
        return false;
    HostBitmap* icon = iconFile ? LoadPluginIcon(iconFile, 32, 32, 1.0) : nullptr;
    const bool ok = RegisterCommandPlugin(id, name, kCommandInfo, icon, HostString(), command);
    ReleaseIcon(icon);
    return ok;
}

} // namespace

bool RunShaderGraphPreset(HostDocument* document, Int32 presetId)
{
    if (!document)
        return false;
    // The update is posted even when nothing was made; the return value alone tells the two apart.
    HostMaterial* made = CreateShaderGraphPreset(document, presetId, HostString(), true, nullptr, true, true);
    PostUpdate();
    return made != nullptr;
}

// A direct click makes preset 1000, the first row of the materials submenu, whatever the kind.
bool MaterialCommand::Execute(HostDocument* doc)
{
    return RunShaderGraphPreset(doc, 1000);
}

bool MaterialCommand::ExecuteSubID(HostDocument* doc, Int32 subId)
{
    // Kind 0 offers no submenu, so a sub id sent to it is refused.
    return kind != 0 && RunShaderGraphPreset(doc, subId);
}

Int32 MaterialCommand::GetState(HostDocument* doc)
{
    return EnabledState(doc);
}

// Kind 1 gets the three preset groups and the full tools, kind 2 the preset groups alone, kind 3
// the tools without the two preview refreshes. Kind 0 returns false and stays a plain entry.
bool MaterialCommand::GetSubContainer(HostDocument* doc, BaseContainer& submenu)
{
    (void)doc;
    if (kind == 0)
        return false;
    if (kind == 1 || kind == 2) {
        // The counts fix the preset ids on offer: 1000 to 1012, 2000 to 2004 and 3000 to 3003.
        // Light rows carry the light object's icon.
        submenu.Append(0, HostVariant(PresetSubmenu(kResMaterials, 1000, 13, ID_MATERIAL_MENU_COMMAND)));
        submenu.Append(0, HostVariant(PresetSubmenu(kResLights, 2000, 5, ID_LIGHT_OBJECT)));
        submenu.Append(0, HostVariant(PresetSubmenu(kResUtilities, 3000, 4, ID_MATERIAL_MENU_COMMAND)));
        if (kind == 2)
            return true;
    }
    BaseContainer tools;
    tools.SetString(kMenuTitle, GetResourceText(kResTools));
    AppendCommand(tools, ID_NODE_MATERIAL_DEFAULT_COMMAND);
    for (Int32 id : {1040183, 1040221, 1040225, 1040226, 1040222}) {
        AppendSeparator(tools);
        AppendCommand(tools, id);
    }
    if (kind == 1) {
        AppendSeparator(tools);
        AppendCommand(tools, ID_REFRESH_SELECTED_PREVIEWS_COMMAND);
        AppendCommand(tools, ID_REFRESH_ALL_PREVIEWS_COMMAND);
    }
    AppendSeparator(submenu);
    submenu.Append(0, HostVariant(tools));
    return true;
}

bool RegisterMaterialCommands()
{
    // The chain stops at the first false, so later commands are not even allocated. Those
    // registered before it stay registered, as nothing here takes them back.
    return Register(ID_MATERIAL_MENU_COMMAND, HostString("#$0 ") + GetResourceText(20), new (std::nothrow) MaterialCommand(1),
                    "icon-material.tif") &&
           Register(ID_MATERIAL_DEFAULT_COMMAND, GetResourceText(19), new (std::nothrow) MaterialCommand(0),
                    "icon-material.tif") &&
           Register(ID_MATERIAL_PRESETS_COMMAND, HostString("Lorvane Material Presets"),
                    new (std::nothrow) MaterialCommand(2), "icon-material.tif") &&
           Register(ID_MATERIAL_TOOLS_COMMAND, HostString("Lorvane Material Tools"), new (std::nothrow) MaterialCommand(3),
                    "icon-material.tif") &&
           Register(ID_CLEAR_PREVIEW_CACHE_COMMAND, GetResourceText(36), new (std::nothrow) ClearPreviewCacheCommand(),
                    nullptr) &&
           Register(ID_PURGE_CACHE_COMMAND, GetResourceText(37), new (std::nothrow) PurgeCacheCommand(), nullptr) &&
           Register(ID_REFRESH_ALL_PREVIEWS_COMMAND, GetResourceText(35), new (std::nothrow) RefreshAllPreviewsCommand(),
                    nullptr) &&
           Register(ID_REFRESH_SELECTED_PREVIEWS_COMMAND, GetResourceText(34),
                    new (std::nothrow) RefreshSelectedPreviewsCommand(), nullptr) &&
           Register(ID_NODE_MATERIAL_DEFAULT_COMMAND, GetResourceText(28), new (std::nothrow) NodeMaterialDefaultCommand(),
                    nullptr);
}
