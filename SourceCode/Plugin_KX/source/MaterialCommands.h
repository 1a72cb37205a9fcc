// The graph material's commands: the preset menus, the preview and cache commands and the switch of
// the default preset's kind.
#pragma once
#include <kx/host.h>
#include <kx/plugins.h>

enum : Int32 {
    ID_MATERIAL_MENU_COMMAND = 1036759,  // kind 1: presets and tools
    ID_MATERIAL_DEFAULT_COMMAND = 1036753, // kind 0: the default material
    ID_MATERIAL_PRESETS_COMMAND = 1040254, // kind 2
    ID_MATERIAL_TOOLS_COMMAND = 1040255,   // kind 3
    ID_CLEAR_PREVIEW_CACHE_COMMAND = 1040193,
    ID_PURGE_CACHE_COMMAND = 1040235,
    ID_REFRESH_ALL_PREVIEWS_COMMAND = 1040218,
    ID_REFRESH_SELECTED_PREVIEWS_COMMAND = 1040219,
    ID_NODE_MATERIAL_DEFAULT_COMMAND = 1040228,
};

class MaterialCommand final : public CommandData {
public:
    explicit MaterialCommand(Int32 kind) : kind(kind) {}
    bool Execute(HostDocument* doc) override;
    bool ExecuteSubID(HostDocument* doc, Int32 subId) override;
    bool GetSubContainer(HostDocument* doc, BaseContainer& submenu) override;
    Int32 GetState(HostDocument* doc) override;
    Int32 kind;
};

// The preset made in the document (selected, in an undo group, with a unique name); false
// without a document or when nothing was made.
bool RunShaderGraphPreset(HostDocument* document, Int32 presetId);
// The nine commands after the graph material; false at the first refusal.
bool RegisterMaterialCommands();
