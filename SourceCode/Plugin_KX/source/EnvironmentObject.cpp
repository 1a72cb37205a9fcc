/*
 * Sets up a scene object that carries only settings: its container is filled with defaults on
 * creation, two sliders are fitted to the document's scale, and two fog parameters are greyed out
 * while a switch makes them unused. As generated content the host gets an empty null, kept in the
 * cache member between calls and destroyed together with the object. Registration ties the class
 * to its id and its translated name.
 */
#include "EnvironmentObject.h"

#include "SceneCommon.h"
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <string>

namespace {

constexpr Int32 kEnvironmentInfo = 0x10000004;
constexpr Int32 kResEnvironmentName = 15;

} // namespace

EnvironmentObject::~EnvironmentObject()
{
    if (cache)
        cache->Destroy();
}

// False without a node or container, before anything is written. Every value written here is a
// starting value that the user can change afterwards.
bool EnvironmentObject::Init(HostElement* node)
{
    BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data)
        return false;
    // In id order; 11013 has no setting.
    data->SetInt32(ENVOBJ_ORIENTATION_MODE, 0);
    data->Set(ENVOBJ_TINT, HostVariant(Vector(1, 1, 1)));
    data->SetFloat(ENVOBJ_SCATTERING, 0.1);
    data->SetFloat(ENVOBJ_EXTINCTION, 0.0);
    data->SetFloat(ENVOBJ_PHASE, 0.0);
    data->Set(ENVOBJ_FOG_AMBIENT, HostVariant(Vector(0, 0, 0)));
    data->SetBool(ENVOBJ_EXPOSURE_COMPENSATION, true);
    data->SetFloat(ENVOBJ_FOG_HEIGHT, 0.0);
    data->SetFloat(ENVOBJ_FOG_HORIZON_BLUR, 0.1);
    data->Set(ENVOBJ_FOG_ORIGIN, HostVariant(Vector(0, 0, 0)));
    data->Set(ENVOBJ_FOG_NORMAL, HostVariant(Vector(0, 1, 0)));
    data->SetFloat(ENVOBJ_RAY_ENVIRONMENT, 1.0);
    data->SetFloat(ENVOBJ_RAY_CAMERA, 1.0);
    data->SetFloat(ENVOBJ_RAY_REFLECTION, 1.0);
    data->SetFloat(ENVOBJ_RAY_GI, 0.0);
    data->SetBool(ENVOBJ_REPLACE_ALPHA, true);
    data->SetBool(ENVOBJ_FOG_PLANE_FROM_OBJECT, true);
    return true;
}

bool EnvironmentObject::GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!node || !host || !host->LoadDescription(node->GetType(), description))
        return false;
    // Keeps its default value when the node is in no document, so the slider range is then
    // computed from that default.
    SceneScale scale;
    if (const HostDocument* doc = node->GetDocument())
        SceneScale::FromDocument(scale, doc);
    // Coefficients are per scene unit: a smaller unit needs a proportionally larger range.
    const double maximum = 0.1 / scale.scale;
    // The slider spans 10000 steps at any scale: a scale of 0.01 gives a maximum of 10 and a step
    // of 0.001.
    const double step = maximum / 10000.0;
    for (Int32 id : {ENVOBJ_SCATTERING, ENVOBJ_EXTINCTION})
        if (BaseContainer* settings = description.FindParameter(DescriptionId(id))) {
            settings->SetFloat(DESC_MAXSLIDER, maximum);
            settings->SetFloat(DESC_STEP, step);
        }
    // Set only after the description was loaded; the early return above leaves flags as they came
    // in.
    flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

bool EnvironmentObject::GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value,
                                     Int32 flags, const BaseContainer* itemDescription)
{
    (void)value, (void)flags, (void)itemDescription;
    const BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data)
        return false;
    // The depth test has to come first, because id[0] must not be read from an empty id. Origin
    // and normal can be edited only while the plane is not taken from the object.
    if (id.GetDepth() > 0 && (id[0].id == ENVOBJ_FOG_ORIGIN || id[0].id == ENVOBJ_FOG_NORMAL))
        return !data->GetBool(ENVOBJ_FOG_PLANE_FROM_OBJECT, true);
    return true;
}

HostObject* EnvironmentObject::GetVirtualObjects(HostObject* object, const HierarchyHelp& help)
{
    return EmptyNullCache(object, help, cache);
}

bool RegisterEnvironmentObject()
{
    const std::string name = HostToStdString(GetResourceText(kResEnvironmentName));
    // The name passed is a pointer into the local string above, so that string must live until the
    // registration call has returned.
    PluginSpec spec{PluginKind::Object, ID_ENVIRONMENT_OBJECT, name.c_str(), &AllocatePluginData<EnvironmentObject>,
                    kEnvironmentInfo};
    spec.description = "Olwenvironment";
    return RegisterPluginSpec(spec);
}
