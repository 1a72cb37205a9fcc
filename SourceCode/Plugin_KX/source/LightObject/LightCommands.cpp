#include "LightObject/LightCommands.h"

#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "SceneCommon.h"
#include "base/HostEnvironment.h"
#include "base/Names.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/tracking.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr Int32 kCommandInfo = 0x10000000;
constexpr Int32 kResMenuCommandName = 21;
constexpr Int32 kResMenuTitle = 146;
// Display names of the light types 0..7.
constexpr Int32 kResTypeNameBase = 304;
constexpr Int32 kLightTypeCount = 8;
// The host shows entry 1 of a sub-menu container as its title.
constexpr Int32 kMenuTitleEntry = 1;
// Below this a scale is no scale.
constexpr double kScaleEpsilon = 2.220446049250313e-16;

std::string ResourceText(Int32 id)
{
    return HostToStdString(GetResourceText(id));
}

std::string TypeName(Int32 type)
{
    return ResourceText(kResTypeNameBase + type);
}

Int32 LightCommandState(HostDocument* doc)
{
    return EngineCommandState(doc) | COMMANDSTATE_ENABLED;
}

// Intensities that look alike at the document's scale: a spot's falloff range is squared into its
// intensity; the other emitters of the light shader start at 100 only in legacy scale.
void ApplyTypeIntensity(HostObject* light, Int32 type, const SceneScale& scale)
{
    double s = scale.scale;
    if (scale.changed || std::fabs(s) < kScaleEpsilon)
        s = 1.0;
    switch (type) {
    case LIGHTTYPE_SPOT: SetLightFloat(light, LIGHT_INTENSITY, (500.0 * s) * (500.0 * s)); break;
    case LIGHTTYPE_INFINITE:
    case LIGHTTYPE_POINT:
    case LIGHTTYPE_AREA:
        SetLightFloat(light, LIGHT_INTENSITY, scale.legacyMode && type != LIGHTTYPE_INFINITE ? 100.0 : 1.0);
        break;
    default: break; // dome, IES, portal and sun keep their default
    }
}

template <Int32 Type>
PluginData* AllocateLightTypeCommand()
{
    return new LightTypeCommand<Type>();
}

constexpr PluginAllocator kTypeCommandAllocators[kLightTypeCount] = {
    &AllocateLightTypeCommand<0>, &AllocateLightTypeCommand<1>, &AllocateLightTypeCommand<2>,
    &AllocateLightTypeCommand<3>, &AllocateLightTypeCommand<4>, &AllocateLightTypeCommand<5>,
    &AllocateLightTypeCommand<6>, &AllocateLightTypeCommand<7>};

bool RegisterCommand(Int32 id, const std::string& name, PluginAllocator allocator)
{
    return RegisterPluginSpec({PluginKind::Command, id, name.c_str(), allocator, kCommandInfo});
}

} // namespace

bool SetTypedLight(Int32 type, HostDocument* document)
{
    if (UInt32(type) >= UInt32(kLightTypeCount) || !document)
        return false;
    HostServices* host = kx::Host();
    document->StartUndo();
    // Inside the open group, so that one undo takes back the host's creation with the changes below;
    // the host leaves the new light as the only active object.
    if (host)
        host->CallCommand(ID_LIGHT_OBJECT, 0);
    std::vector<HostObject*> active;
    if (const HostObjectStateLibrary* state = kx::ObjectState(); state && state->getActiveObjects)
        state->getActiveObjects(document, ACTIVEOBJECTS_CHILDREN, &active);
    SceneScale scale;
    SceneScale::FromDocument(scale, document);
    const HostString name = StdToHostString("LW " + TypeName(type));
    for (HostObject* light : active) {
        if (light->GetType() != ID_LIGHT_OBJECT)
            continue;
        document->AddUndo(UNDOTYPE_CHANGE, light);
        SetLightInt(light, LIGHT_TYPE, type);
        light->SetName(name);
        ApplyTypeIntensity(light, type, scale);
        MakeNameUniqueAmongAll(light, document->GetFirstObject());
        light->Message(MSG_UPDATE);
    }
    document->EndUndo();
    if (host)
        host->PostUpdate();
    return true;
}

bool LightTypeCommandBase::Execute(HostDocument* doc)
{
    return SetTypedLight(m_type, doc);
}

Int32 LightTypeCommandBase::GetState(HostDocument* doc)
{
    return LightCommandState(doc);
}

bool LightMenuCommand::Execute(HostDocument* doc)
{
    return ExecuteSubID(doc, kMenuTitleEntry);
}

bool LightMenuCommand::ExecuteSubID(HostDocument* doc, Int32 subId)
{
    return SetTypedLight(subId - LIGHT_MENU_ENTRY_BASE, doc);
}

bool LightMenuCommand::GetSubContainer(HostDocument* doc, BaseContainer& submenu)
{
    (void)doc;
    BaseContainer menu;
    menu.SetString(kMenuTitleEntry, GetResourceText(kResMenuTitle));
    // Each entry shows the light object's icon (the host's "&i<id>&").
    const std::string icon = "&i" + std::to_string(ID_LIGHT_OBJECT) + "&";
    for (Int32 type = 0; type < kLightTypeCount; ++type)
        menu.SetString(LIGHT_MENU_ENTRY_BASE + type, StdToHostString(TypeName(type) + icon));
    submenu.SetContainer(0, menu);
    return true;
}

Int32 LightMenuCommand::GetState(HostDocument* doc)
{
    return LightCommandState(doc);
}

bool RegisterLightCommands()
{
    if (!RegisterCommand(ID_LIGHT_MENU_COMMAND, "#$0 " + ResourceText(kResMenuCommandName),
                         &AllocatePluginData<LightMenuCommand>))
        return false;
    for (Int32 type = 0; type < kLightTypeCount; ++type)
        if (!RegisterCommand(ID_FIRST_LIGHT_TYPE_COMMAND + type, TypeName(type), kTypeCommandAllocators[type]))
            return false;
    return true;
}
