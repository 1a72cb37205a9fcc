/*
 * Keeps a camera's projection and post-effect settings in the tag's container and can hand the
 * post effects over to the document's render settings. Init fills in the defaults, Read brings
 * tags of older disk levels up to date, and the description methods decide which rows are shown
 * and which can be edited. Single parameters pass straight through to the shared post-effect
 * hooks. The copy button arrives in Message, which runs the copy and asks the host for an update
 * only if it succeeded.
 */
#include "Tags/CameraTag.h"

#include "CameraProjection.h"
#include "PostEffectsVideoPost.h"
#include "RenderVideoPost.h"
#include "SceneCamera.h"
#include "Tags/Tags.h"
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/render.h>

#include <numbers>
#include <string>

namespace {

constexpr Int32 kResCameraTagName = 5;
constexpr Int32 kCameraTagInfo = 1;
constexpr Int32 kCopyPostEffectsButton = 30001;

// Projection (1000) and the description group that holds its settings.
constexpr struct {
    // The value of CAMERATAG_PROJECTION that makes this group visible.
    Int32 projection;
    Int32 group;
} kProjectionGroups[] = {{3, 20002}, {4, 20003}, {5, 20004}, {6, 20005}};

// Half-open ranges of post-effect ids the copy button takes over.
constexpr struct {
    // The end is excluded: {12000, 12003} covers 12000, 12001 and 12002. An id that falls in none
    // of the ranges is not copied.
    Int32 first, end;
} kPostEffectRanges[] = {{10000, 10012}, {11000, 11012}, {12000, 12003}, {12100, 12110},
                         {12200, 12214}, {12300, 12308}, {12400, 12406}, {12500, 12509}};

// Which effects are on is the video post's own choice: the copy never touches these.
constexpr Int32 kEffectSwitches[] = {10011, 11011, 12002, 12109, 12213, 12307, 12405, 12504};

// The switches a tag stored before level 2 had on without storing them.
constexpr Int32 kSwitchesOnBeforeLevel2[] = {10011, 11011, 12002};

// Seven of the switches are the last id of their range, but 12504 lies inside {12500, 12509}, so
// shortening each range by one would not give the same result as this list.
bool IsEffectSwitch(Int32 id)
{
    for (Int32 s : kEffectSwitches)
        if (s == id)
            return true;
    return false;
}

} // namespace

bool CameraTag::Init(HostElement* node)
{
    BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data)
        return false;
    constexpr double pi = std::numbers::pi;
    data->SetBool(CAMERATAG_LENS_PER_SAMPLE, true);
    data->SetInt32(CAMERATAG_PROJECTION, 0);
    data->SetFloat(CAMERATAG_FISHEYE_ANGLE, pi);
    data->SetFloat(CAMERATAG_FISHEYE_A, 1.0);
    data->SetFloat(CAMERATAG_FISHEYE_B, 1.0);
    // With the switch off, GetDEnabling leaves CYLINDRICAL_B editable and greys out CYLINDRICAL_C;
    // both still get a default, so flipping the switch finds a usable value.
    data->SetBool(CAMERATAG_CYLINDRICAL_SWITCH, false);
    data->SetFloat(CAMERATAG_CYLINDRICAL_A, 2.0 * pi);
    data->SetFloat(CAMERATAG_CYLINDRICAL_B, pi);
    data->SetFloat(CAMERATAG_CYLINDRICAL_C, 100.0);
    data->SetInt32(CAMERATAG_STEREO_MODE, 0);
    data->SetFloat(CAMERATAG_STEREO_A, 0.0);
    data->SetBool(CAMERATAG_STEREO_DISTANCE_ON, false);
    data->SetBool(CAMERATAG_STEREO_DISTANCE_FROM_FOCUS, true);
    data->SetFloat(CAMERATAG_STEREO_DISTANCE, 100.0);
    data->SetFloat(CAMERATAG_STEREO_B, 2.0 * pi);
    data->SetFloat(CAMERATAG_STEREO_C, pi);
    SetPostEffectDefaults(node, true);
    return true;
}

bool CameraTag::Read(HostElement* node, HostDataStream& stream, Int32 level)
{
    (void)stream;
    // Runs before the upgrade below, so that step already finds the three switches in the
    // container. A level 1 tag passes through both steps, a level 2 tag only gets true for the
    // second one, and from level 3 on the argument is false.
    if (level < 2)
        if (BaseContainer* data = node ? node->GetDataInstance() : nullptr)
            for (Int32 id : kSwitchesOnBeforeLevel2)
                data->SetBool(id, true);
    UpgradePostEffectSettings(node, level < 3);
    return true;
}

bool CameraTag::Message(HostElement* node, Int32 type, void* data)
{
    if (type == MSG_DESCRIPTION_COMMAND && data && node) {
        const auto* command = static_cast<const DescriptionCommand*>(data);
        // The depth is tested first because an empty id has no element 0 to read.
        if (command->id.GetDepth() > 0 && command->id[0].id == kCopyPostEffectsButton &&
            CopyCameraTagPostEffects(node->ToTag()))
            if (HostServices* host = kx::Host())
                host->PostUpdate();
    }
    // Gets each message, the copy button's included, so the post-effect code can react to its own
    // buttons.
    PostEffectMessage(node, type, data);
    return true;
}

bool CameraTag::GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!node || !host || !host->LoadDescription(node->GetType(), description))
        return false;
    // The group switching works on the description loaded above, so it has to follow the load.
    // With projection 4 only group 20003 shows; with 0, the default from Init, all four are
    // hidden.
    const Int32 projection = GetParamInt(node, CAMERATAG_PROJECTION);
    for (const auto& g : kProjectionGroups)
        ShowDescriptionParam(&description, DescriptionId(g.group), g.projection == projection);
    flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

bool CameraTag::GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags)
{
    return PostEffectGetParameterHook(node, id, value, flags);
}

bool CameraTag::SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags)
{
    return PostEffectSetParameterHook(node, id, value, flags);
}

bool CameraTag::GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                             const BaseContainer* itemDescription)
{
    (void)value, (void)flags, (void)itemDescription;
    if (!node || id.GetDepth() == 0)
        return true;
    switch (id[0].id) {
    // CYLINDRICAL_B and CYLINDRICAL_C are alternatives: exactly one of them is editable, depending
    // on the switch.
    case CAMERATAG_CYLINDRICAL_B: return !GetParamBool(node, CAMERATAG_CYLINDRICAL_SWITCH);
    case CAMERATAG_CYLINDRICAL_C: return GetParamBool(node, CAMERATAG_CYLINDRICAL_SWITCH);
    case CAMERATAG_STEREO_DISTANCE_FROM_FOCUS: return GetParamBool(node, CAMERATAG_STEREO_DISTANCE_ON);
    // The distance can be typed in only when it is on and not taken from the focus. Init stores
    // off and from-focus, so a new tag has both rows greyed out.
    case CAMERATAG_STEREO_DISTANCE:
        return GetParamBool(node, CAMERATAG_STEREO_DISTANCE_ON) &&
               !GetParamBool(node, CAMERATAG_STEREO_DISTANCE_FROM_FOCUS);
    default: break;
    }
    bool answer = true;
    // Ids not handled by the switch above go to the post-effect rules; an id they don't answer for
    // stays editable.
    if (GetPostEffectEnabling(answer, true, node, id[0].id))
        return answer;
    return true;
}

bool CopyCameraTagPostEffects(HostTag* tag)
{
    HostDocument* doc = tag ? tag->GetDocument() : nullptr;
    if (!doc)
        return false;
    HostRenderSettings* settings = doc->GetActiveRenderSettings();
    if (!FindOrAddVideoPost(settings, ID_RENDERER_VIDEOPOST))
        return false;
    // The engine is switched only after its video post is known to exist in the settings.
    settings->SetParameter(DescriptionId(RENDERSETTING_RENDERENGINE), HostVariant(Int32(ID_RENDERER_VIDEOPOST)), 0);
    BaseVideoPost* postEffects = FindOrAddVideoPost(settings, ID_POSTEFFECTS_VIDEOPOST);
    if (!postEffects)
        return false;
    for (const auto& range : kPostEffectRanges)
        for (Int32 id = range.first; id < range.end; ++id) {
            if (IsEffectSwitch(id))
                continue;
            HostVariant value;
            // A parameter the tag can't deliver is skipped, so the video post keeps its own value
            // for that id.
            if (tag->GetParameter(DescriptionId(id), value, 0))
                postEffects->SetParameter(DescriptionId(id), value, 0);
        }
    return true;
}

bool RegisterCameraTag()
{
    // The spec receives a bare pointer from c_str(), so the string has to live until registration
    // returns.
    const std::string name = HostToStdString(GetResourceText(kResCameraTagName));
    return RegisterPluginSpec({PluginKind::Tag, ID_CAMERA_TAG, name.c_str(), &AllocatePluginData<CameraTag>,
                               kCameraTagInfo, "Tlwcamera", CAMERA_TAG_DISK_LEVEL});
}
