// The commands that make a light object of one type: one command per type and one whose
// sub-menu offers all eight.
#pragma once
#include <kx/host.h>

constexpr Int32 ID_LIGHT_MENU_COMMAND = 1036755;
// Types 0 (infinite) to 7 (sun) in order.
constexpr Int32 ID_FIRST_LIGHT_TYPE_COMMAND = 1038669;
// A sub-menu entry's id is this plus the light type.
constexpr Int32 LIGHT_MENU_ENTRY_BASE = 1000;

// Lets the host make a light object, then gives every active light object the type, its type's
// name (made unique in the document) and the type's intensity; one undo group. False for a type
// out of range or no document.
bool SetTypedLight(Int32 type, HostDocument* document);

// The sub-menu command, then the eight type commands; stops at the first refusal.
bool RegisterLightCommands();

class LightTypeCommandBase : public CommandData {
public:
    explicit LightTypeCommandBase(Int32 type) : m_type(type) {}
    bool Execute(HostDocument* doc) override;
    Int32 GetState(HostDocument* doc) override;

private:
    Int32 m_type;
};

// One class per light type.
template <Int32 Type>
class LightTypeCommand final : public LightTypeCommandBase {
public:
    LightTypeCommand() : LightTypeCommandBase(Type) {}
};

class LightMenuCommand final : public CommandData {
public:
    // The command itself stands for entry 1, which is no light type: it makes nothing.
    bool Execute(HostDocument* doc) override;
    bool ExecuteSubID(HostDocument* doc, Int32 subId) override;
    bool GetSubContainer(HostDocument* doc, BaseContainer& submenu) override;
    Int32 GetState(HostDocument* doc) override;
};
