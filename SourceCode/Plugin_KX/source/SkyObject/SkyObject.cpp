/*
 * Sets up the sky object, pairs it with a sun light through SKY_SUN_LINK and copies the sky's sun
 * settings to that light. Button messages reach Message, which creates or deletes the light.
 * Setting the link goes through SetDParameter, which keeps the light's type and its back link in
 * step. During evaluation Execute calls CopySunSettings, so values flow from sky to light and not
 * back. The shared state is the sky's data container, whose link is resolved again at each use.
 */
#include "SkyObject/SkyObject.h"

#include "LightObject/LightGroups.h" // ID_LIGHT_OBJECT
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <cmath>
#include <string>

namespace {

constexpr Int32 kSkyInfo = 0x10008004;
constexpr Int32 kSkyCommandInfo = 0x10000000;
constexpr Int32 kResSkyName = 14;
constexpr Int32 kResSkyCommandName = 22;
constexpr Int32 kResSunName = 41;

enum class Kind { Bool, Int, Float, Vector, Link };
// One row fits several kinds: Bool reads value as non-zero, Int truncates it, Vector takes it as X
// beside y and z, and Link ignores it.
struct Default {
    Int32 id;
    Kind kind;
    double value;
    double y = 0.0, z = 0.0;
};

// In the order Init writes them: the link and the model come last.
const Default kDefaults[] = {
    {SKY_ORIENTATION_MODE, Kind::Int, 0},
    {SKY_MULTIPLIER, Kind::Float, 1.0},
    {SKY_NON_PHYSICAL_INTENSITY, Kind::Bool, 0},
    {SKY_HAZE, Kind::Float, 2.0},
    {SKY_OZONE, Kind::Float, 0.35},
    {SKY_HORIZON_HEIGHT, Kind::Float, 0.0},
    {SKY_HORIZON_BLUR, Kind::Float, 0.1},
    {SKY_GROUND_COLOR, Kind::Vector, 0.2, 0.2, 0.2},
    {SKY_NIGHT_COLOR, Kind::Vector, 0, 0, 0},
    {SKY_RED_BLUE_SHIFT, Kind::Float, 0.0},
    {SKY_SATURATION, Kind::Float, 1.0},
    {SKY_SUN_DIRECTION, Kind::Vector, 0, 1, 0},
    {SKY_SUN_DISK_INTENSITY, Kind::Float, 1.0},
    {SKY_SUN_DISK_SCALE, Kind::Float, 1.0},
    {SKY_SUN_GLOW_INTENSITY, Kind::Float, 1.0},
    {SKY_FORCE_ALPHA_ZERO, Kind::Bool, 0},
    {SKY_BACKGROUND_ENABLE, Kind::Bool, 1},
    {SKY_REFLECTION_ENABLE, Kind::Bool, 1},
    {SKY_REFLECTION_INTENSITY, Kind::Float, 1.0},
    {SKY_REFRACTION_ENABLE, Kind::Bool, 1},
    {SKY_REFRACTION_INTENSITY, Kind::Float, 1.0},
    {SKY_GI_ENABLE, Kind::Bool, 1},
    {SKY_GI_INTENSITY, Kind::Float, 1.0},
    {SKY_SUN_LINK, Kind::Link, 0},
    {SKY_MODEL, Kind::Int, 0},
};

// The sky's sun settings and the light parameters they are copied to, in copy order.
struct SunCopy {
    Int32 skyId;
    Int32 lightId;
    // Used when the sky's container has no entry. It matches the figure in kDefaults, so a sky
    // lacking the entry gives its light the same value as a new sky; change both together.
    double def;
    bool asSwitch; // a bool of the sky written as an integer 0 or 1
};
const SunCopy kSunCopies[] = {
    {SKY_MULTIPLIER, 15000, 1.0, false},
    {SKY_HAZE, 15003, 2.0, false},
    {SKY_OZONE, 15004, 0.35, false},
    {SKY_HORIZON_HEIGHT, 15005, 0.0, false},
    {SKY_RED_BLUE_SHIFT, 15006, 0.0, false},
    {SKY_SATURATION, 15007, 1.0, false},
    {SKY_SUN_DISK_SCALE, 15002, 1.0, false},
    {SKY_NON_PHYSICAL_INTENSITY, 15001, 0.0, true},
};

// A new sun looks down at 45 degrees: pitch -pi/4 about the X axis.
Matrix NewSunPlacement()
{
    const double pitch = -0.7853981633974483;
    Matrix m;
    // With this pitch v2 is about (0, 0.707, 0.707) and v3 about (0, -0.707, 0.707), so the Z axis
    // points equally forward and down. The remaining members keep what Matrix's constructor gives
    // them.
    m.v2 = Vector(0, std::cos(pitch), -std::sin(pitch));
    m.v3 = Vector(0, std::sin(pitch), std::cos(pitch));
    return m;
}

// Null for a null element, a non-object or another object type, so callers need a single test.
HostObject* AsLightObject(HostElement* e)
{
    HostObject* o = e ? e->ToObject() : nullptr;
    return o && o->IsInstanceOf(ID_LIGHT_OBJECT) ? o : nullptr;
}

// Accepts an object of any type, whereas AsLightObject insists on a light. A sky without a
// document counts as not linked.
bool IsSunLinked(const HostObject* sky)
{
    const HostDocument* doc = sky->GetDocument();
    const BaseContainer* data = sky->GetDataInstance();
    HostElement* linked = doc && data ? data->GetLink(SKY_SUN_LINK, doc) : nullptr;
    return linked && linked->ToObject();
}

void RequestRefresh()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

// Adds undo entries but opens no undo step itself; SkyCommand::Execute puts StartUndo and EndUndo
// around its request. A sky that already has a linked object is left alone, so repeated presses
// add no second sun.
void CreateSun(HostObject* sky)
{
    if (IsSunLinked(sky))
        return;
    HostDocument* doc = sky->GetDocument();
    LWKX_ASSERT(doc);
    if (!doc)
        return;
    HostObject* light = HostObject::Alloc(ID_LIGHT_OBJECT);
    LWKX_ASSERT(light);
    if (!light)
        return;
    light->SetName(GetResourceText(kResSunName));
    // The light joins the document before the link is set below, because SetDParameter resolves
    // the link through that document.
    doc->InsertObject(light, sky, nullptr);
    doc->AddUndo(UNDOTYPE_NEW, light);
    doc->AddUndo(UNDOTYPE_CHANGE_SMALL, light);
    light->SetParameter(DescriptionId(LIGHT_TYPE), HostVariant(Int32(LIGHTTYPE_SUN)), 0);
    light->SetMl(NewSunPlacement());
    // Recorded ahead of the link change, so the entry covers the sky as it was without a sun.
    doc->AddUndo(UNDOTYPE_CHANGE_SMALL, sky);
    // Through the host, so that SetDParameter marks the light as this sky's sun.
    sky->SetParameter(DescriptionId(SKY_SUN_LINK), HostVariant(HostLink(light->GetMarker())), 0);
    RequestRefresh();
}

void DeleteSun(HostObject* sky)
{
    if (!IsSunLinked(sky))
        return;
    // IsSunLinked has already established that the document and the data container exist, so
    // neither is tested again. A linked object that is not a light is not destroyed.
    HostDocument* doc = sky->GetDocument();
    // The link stays as it is and simply stops resolving.
    if (HostObject* light = AsLightObject(sky->GetDataInstance()->GetLink(SKY_SUN_LINK, doc))) {
        // Must precede Destroy, after which the pointer may no longer be used.
        doc->AddUndo(UNDOTYPE_DELETE, light);
        light->Destroy();
    }
    RequestRefresh();
}

class SkyCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        if (!doc)
            return false;
        // One step encloses both the sky and its sun, so they are undone together.
        doc->StartUndo();
        if (HostObject* sky = HostObject::Alloc(ID_SKY_OBJECT)) {
            doc->InsertObject(sky, nullptr, nullptr);
            doc->AddUndo(UNDOTYPE_NEW, sky);
            // Takes the same path as a press of the button. The sky has to be inserted first,
            // since CreateSun gives up on an object without a document.
            SendDescriptionCommand(SKY_BUTTON_CREATE_SUN, sky, doc);
        }
        doc->EndUndo();
        RequestRefresh();
        return true;
    }
};

} // namespace

// Null when an argument or the container is missing, the link does not resolve, or its target is
// not a light.
HostObject* GetSkySunLight(const HostObject* sky, const HostDocument* document)
{
    const BaseContainer* data = sky ? sky->GetDataInstance() : nullptr;
    return data && document ? AsLightObject(data->GetLink(SKY_SUN_LINK, document)) : nullptr;
}

void CopySunSettings(const HostObject* sky, HostDocument* document)
{
    HostObject* light = GetSkySunLight(sky, document);
    // A light with no stored type reads as -1 and is skipped, as is one switched to another type
    // after linking.
    if (!light || !light->GetDataInstance() || light->GetDataInstance()->GetInt32(LIGHT_TYPE, -1) != LIGHTTYPE_SUN)
        return;
    // Not null here: GetSkySunLight finds a light only through an existing sky and container.
    const BaseContainer& from = *sky->GetDataInstance();
    for (const SunCopy& c : kSunCopies) {
        // Looked up afresh for each setting rather than held across SetParameter, which may change
        // the container.
        const HostVariant* current = light->GetDataInstance()->Find(c.lightId);
        // Writing an equal value would still mark the light changed at every evaluation.
        if (c.asSwitch) {
            const bool on = from.GetBool(c.skyId, c.def != 0.0);
            if (!current || current->GetBool() != on)
                light->SetParameter(DescriptionId(c.lightId), HostVariant(Int32(on ? 1 : 0)), 0);
        } else {
            const double v = from.GetFloat(c.skyId, c.def);
            // A missing entry or one of another type is rewritten even if its number agrees. With
            // haze at 2.0, a light holding the Float 2.0 in 15003 is left alone, while one holding
            // the integer 2 receives 2.0 as a Float.
            if (!current || current->GetType() != HostVariant::Type::Float || current->GetFloat() != v)
                light->SetParameter(DescriptionId(c.lightId), HostVariant(v), 0);
        }
    }
}

// The object owns its cache, the member GetVirtualObjects hands to EmptyNullCache.
SkyObject::~SkyObject()
{
    if (cache)
        cache->Destroy();
}

bool SkyObject::Init(HostElement* node)
{
    BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data)
        return false;
    for (const Default& d : kDefaults) {
        switch (d.kind) {
        case Kind::Bool: data->SetBool(d.id, d.value != 0.0); break;
        case Kind::Int: data->SetInt32(d.id, Int32(d.value)); break;
        case Kind::Float: data->SetFloat(d.id, d.value); break;
        case Kind::Vector: data->Set(d.id, HostVariant(Vector(d.value, d.y, d.z))); break;
        case Kind::Link: data->SetLink(d.id, nullptr); break;
        }
    }
    return true;
}

// Takes nothing from the stream. Level 0 forces model 1, where Init gives 0; other levels leave
// the model untouched.
bool SkyObject::Read(HostElement* node, HostDataStream& stream, Int32 level)
{
    (void)stream;
    // Skies stored before the model choice existed used the older model.
    if (level == 0 && node && node->GetDataInstance())
        node->GetDataInstance()->SetInt32(SKY_MODEL, 1);
    return true;
}

bool SkyObject::Message(HostElement* node, Int32 type, void* data)
{
    HostObject* sky = node ? node->ToObject() : nullptr;
    if (!sky || !sky->GetDataInstance())
        return true;
    switch (type) {
    case MSG_MENU_CREATE:
        // For this message data is the document. If it is null, the orientation keeps its earlier
        // value.
        if (const auto* doc = static_cast<const HostDocument*>(data))
            sky->GetDataInstance()->SetInt32(SKY_ORIENTATION_MODE, doc->GetOrientation());
        break;
    case MSG_DESCRIPTION_COMMAND: {
        const auto* command = static_cast<const DescriptionCommand*>(data);
        // 0 stands for no button, when the command is null or its id is empty.
        const Int32 button = command && command->id.GetDepth() > 0 ? command->id[0].id : 0;
        if (button == SKY_BUTTON_CREATE_SUN)
            CreateSun(sky);
        else if (button == SKY_BUTTON_DELETE_SUN)
            DeleteSun(sky);
        break;
    }
    default: break;
    }
    return true;
}

bool SkyObject::GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!node || !host || !host->LoadDescription(node->GetType(), description))
        return false;
    // Set only after a successful load; on failure the caller's flags stay unchanged.
    flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

// Intercepts changes of the sun link alone, to keep the lights' back links matched to it. Moving
// the link from light A to light B clears A's LIGHT_SKY_LINK, then makes B a sun that points to
// this sky. An empty link only releases A.
bool SkyObject::SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags)
{
    (void)flags;
    HostObject* sky = node ? node->ToObject() : nullptr;
    if (!sky || !sky->GetDataInstance() || id.GetDepth() == 0 || id[0].id != SKY_SUN_LINK)
        return false;
    HostDocument* doc = sky->GetDocument();
    if (!doc)
        return false;
    HostObject* next = AsLightObject(doc->ResolveLink(value.GetLink()));
    // The container still holds the old link at this point because the host stores the new one
    // after this method returns, so this finds the light being replaced.
    HostObject* previous = GetSkySunLight(sky, doc);
    if (previous && previous != next)
        previous->SetParameter(DescriptionId(LIGHT_SKY_LINK), HostVariant(HostLink()), 0);
    if (next) {
        next->SetParameter(DescriptionId(LIGHT_TYPE), HostVariant(Int32(LIGHTTYPE_SUN)), 0);
        next->SetParameter(DescriptionId(LIGHT_SKY_LINK), HostVariant(HostLink(sky->GetMarker())), 0);
    }
    return false; // the host stores the link itself
}

bool SkyObject::GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                             const BaseContainer* itemDescription)
{
    (void)value, (void)flags, (void)itemDescription;
    const HostObject* sky = node ? const_cast<HostElement*>(node)->ToObject() : nullptr;
    if (!sky || !sky->GetDataInstance() || id.GetDepth() == 0)
        return true;
    const BaseContainer& data = *sky->GetDataInstance();
    switch (id[0].id) {
    // The direction and the create button are both disabled once an object is linked, and the
    // delete button is enabled in exactly that case.
    case SKY_SUN_DIRECTION:
    case SKY_BUTTON_CREATE_SUN: return !IsSunLinked(sky);
    case SKY_BUTTON_DELETE_SUN: return IsSunLinked(sky);
    // Each intensity follows its own switch. The fallback true agrees with kDefaults, so a missing
    // switch leaves the field enabled.
    case SKY_REFLECTION_INTENSITY: return data.GetBool(SKY_REFLECTION_ENABLE, true);
    case SKY_REFRACTION_INTENSITY: return data.GetBool(SKY_REFRACTION_ENABLE, true);
    case SKY_GI_INTENSITY: return data.GetBool(SKY_GI_ENABLE, true);
    default: return true;
    }
}

HostObject* SkyObject::GetVirtualObjects(HostObject* object, const HierarchyHelp& help)
{
    return EmptyNullCache(object, help, cache);
}

bool SkyObject::AddToExecution(HostObject* object, std::vector<Int32>& priorities)
{
    (void)object;
    priorities.push_back(SKY_EXECUTION_PRIORITY);
    return true;
}

Int32 SkyObject::Execute(HostObject* object, HostDocument* doc, HostThreadHandle* thread, Int32 priority, Int32 flags)
{
    (void)thread, (void)priority, (void)flags;
    if (!object || !object->GetDataInstance())
        return EXECUTION_RESULT_FAILED;
    // A sky without a sun, or a null document, makes this do nothing and still counts as success.
    CopySunSettings(object, doc);
    return EXECUTION_RESULT_OK;
}

bool RegisterSkyObject()
{
    // Kept in a named string because the spec holds only the c_str pointer, which must stay valid
    // during registration. If the command fails to register, the object type is not attempted.
    const std::string commandName = HostToStdString(GetResourceText(kResSkyCommandName));
    if (!RegisterPluginSpec({PluginKind::Command, ID_SKY_COMMAND, commandName.c_str(),
                             &AllocatePluginData<SkyCommand>, kSkyCommandInfo}))
        return false;
    const std::string name = HostToStdString(GetResourceText(kResSkyName));
    PluginSpec spec{PluginKind::Object, ID_SKY_OBJECT, name.c_str(), &AllocatePluginData<SkyObject>, kSkyInfo};
    spec.description = "Olwsky";
    // Must stay above 0, the level Read takes to mean a sky from before the model choice.
    spec.diskLevel = SKY_OBJECT_DISK_LEVEL;
    return RegisterPluginSpec(spec);
}
