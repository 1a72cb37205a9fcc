// The environment items (the plug-in's sky, the host's sky and background) and the global volume
// item (the environment object's fog and volume lighting).
#include "SceneItemKinds.h"

#include "ColorSettings.h"
#include "EnvironmentObject.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "MaterialOverride.h"
#include "ObjectTracker.h"
#include "RenderOptions.h"
#include "Scene.h"
#include "SceneAssert.h"
#include "SceneCommon.h"
#include "SceneLightParams.h"
#include "SceneMaterial.h"
#include "ShaderNodeUtils.h"
#include "SkyObject/SkyObject.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/draw.h>
#include <kx/render.h>
#include <kx/tracking.h>
#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwshader.h>

#include <cmath>
#include <string>

namespace {

using namespace lightparams;

constexpr UInt32 kKeyDirtyFlags = 116;
constexpr UInt32 kKeyResetFlags = 118;
// Turns a texture offset, given as a share of the tile length, into radians.
constexpr double kTwoPi = 6.28318530717958647692;

// The compositing tag's visibility switches that decide the host sky's intensities.
enum : Int32 {
    COMP_CAMERA_VISIBLE = 1002,
    COMP_RAYS_VISIBLE = 1003,
    COMP_GI_VISIBLE = 1017,
    COMP_REFLECTION_VISIBLE = 1128,
};

enum class EnvironmentSource { None, PhysicalSky, HostSky, Background };

// Null and objects of other types give None, for which Update translates nothing and still reports
// success.
EnvironmentSource SourceOf(const HostObject* object)
{
    if (!object)
        return EnvironmentSource::None;
    if (object->IsInstanceOf(ID_SKY_OBJECT))
        return EnvironmentSource::PhysicalSky;
    if (object->IsInstanceOf(Osky))
        return EnvironmentSource::HostSky;
    if (object->IsInstanceOf(Obackground))
        return EnvironmentSource::Background;
    return EnvironmentSource::None;
}

// A null node or one without a class name counts as no match, so an empty slot can be passed in,
// as UnlinkSun does.
bool IsClass(const LWShaderNode* node, const char* shaderClass)
{
    const char* name = node ? node->GetClassName() : nullptr;
    return name && std::string(name) == shaderClass;
}

// When the shader has no parameter of this name, the index is negative and the value is dropped
// without a message. SetMatrix and SetLight work the same way.
void SetVector(LWShaderNode* node, const char* name, const LWVector3& value)
{
    if (const int index = node->GetParameterIndex(name); index >= 0)
        node->SetParameterFloat3(index, value);
}

void SetMatrix(LWShaderNode* node, const char* name, const LWMatrix4x4& value)
{
    if (const int index = node->GetParameterIndex(name); index >= 0)
        node->SetParameterMatrix(index, value);
}

void SetLight(LWShaderNode* node, const char* name, LWLight* light)
{
    if (const int index = node->GetParameterIndex(name); index >= 0)
        node->SetParameterLight(index, light);
}

LWMatrix4x4 Rows(const float (&rows)[4][4])
{
    LWMatrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = rows[r][c];
    return m;
}

// The light item the Scene made from the host object, found through the frame's records.
SceneLight* LightItemOf(const HostObject* object, const SceneUpdateContext& ctx)
{
    const FrameInfo* frame = ctx.frame;
    // Both containers are indexed by item kind, so they must reach as far as ITEM_LIGHT before
    // they are read.
    if (!object || !frame || !ctx.items || frame->objectSets.size() <= ITEM_LIGHT || ctx.items->size() <= ITEM_LIGHT)
        return nullptr;
    // The records are keyed by name and not by object, hence the search by leaf. The name found
    // then leads to the item, and an item of another class gives null through the dynamic_cast.
    for (const auto& [name, record] : frame->objectSets[ITEM_LIGHT]) {
        if (!record || record->Leaf() != object)
            continue;
        const SceneItemTable& table = (*ctx.items)[ITEM_LIGHT];
        auto it = table.find(name);
        return it != table.end() ? dynamic_cast<SceneLight*>(it->second) : nullptr;
    }
    return nullptr;
}

// The volume shader of a translated material's first instance, when its volume output is used.
LWShaderNode* VolumeShaderOf(HostMaterial* material, const SceneUpdateContext& ctx)
{
    if (!material || !ctx.materialInfos)
        return nullptr;
    auto it = ctx.materialInfos->find(material);
    const SceneMaterial* translated = it != ctx.materialInfos->end() && it->second ? it->second->sceneMaterial : nullptr;
    if (!translated || translated->GetInstanceCount() == 0)
        return nullptr;
    MaterialOutput output;
    if (!translated->GetOutput(MATERIAL_OUTPUT_VOLUME, output) || output.nodeIndex < 0)
        return nullptr;
    const SceneMaterialInstance* instance = translated->GetInstance(0);
    LWMaterial* core = instance ? instance->coreMaterial : nullptr;
    // The pointer is borrowed. SceneGlobalVolume::Update adds a reference of its own when it keeps
    // the shader.
    return core ? core->GetFlagShader("LW_SF_VOLUME") : nullptr;
}

} // namespace

// --- helpers ---

LWShaderNode* GetOrCreateShaderNode(LWShaderNode*& slot, const std::string& baseName, const char* shaderClass)
{
    // The class is part of the node name, so an item named Sky uses Sky.EnvThru for a plain colour
    // and Sky.Environment for an image. After a change of class or base name the test below fails,
    // and the old node is released before the new one is fetched. The slot can still be null
    // afterwards, so callers have to check it.
    const std::string nodeName = baseName + "." + shaderClass;
    if (slot) {
        const char* name = slot->GetName();
        if (!(name && nodeName == name && IsClass(slot, shaderClass))) {
            LW_ShaderNode_Release(slot);
            slot = nullptr;
        }
    }
    if (!slot)
        slot = LW_ShaderNode_Get(nodeName.c_str(), shaderClass);
    return slot;
}

// Resolves the file for the frame's time, looks the path up among the frame's textures and sets it
// on tex0 or tex1, as index says. When no path comes out or it cannot be set, the parameter is
// cleared, so that the node does not go on showing an earlier image.
void SetEnvironmentTexture(LWShaderNode* shader, const LWFile& file, int index, SceneUpdateContext& ctx)
{
    if (!shader || !ctx.frame)
        return;
    FrameInfo& frame = *ctx.frame;
    const std::string parameter = "tex" + std::to_string(index);
    HostPath framePath;
    file.ResolveFileAtTime(framePath, frame.time, frame.frameRate);
    HostPath path = ResolveTexturePath(&frame.textures, framePath, false);
    // A render that stops on missing resources must meet the file the user named.
    if (path.IsEmpty() && !framePath.IsEmpty() && !frame.notRenderSetting20302)
        path = framePath;
    if (!path.IsEmpty() &&
        SetShaderTextureParam(shader, parameter.c_str(), path.GetString(), HostString(),
                              frame.colorConverter.MapInputColorSpace(file.colorspace), &frame.textures,
                              frame.notRenderSetting20302, nullptr))
        return;
    ClearTexture(shader, parameter.c_str());
}

// Starts from the frame's default object colour, or white without a frame. The tracked colour
// replaces it only if the host reports a colour mode other than 0. The function pointer is tested
// before the call, so a host library without it leaves the default.
Vector GetBackgroundColour(const TrackedObject& tracked, const SceneUpdateContext& ctx)
{
    Vector colour = ctx.frame ? ctx.frame->defaultObjectColor : Vector(1, 1, 1);
    const HostObject* object = tracked.Leaf();
    const HostObjectStateLibrary* state = kx::ObjectState();
    ObjectColorProperties properties;
    if (object && state && state->getColorProperties && state->getColorProperties(object, &properties) &&
        properties.mode != 0)
        colour = Vector(tracked.colour[0], tracked.colour[1], tracked.colour[2]);
    return colour;
}

// --- environment items ---

SceneEnvironment::SceneEnvironment()
{
    key.Reset(kKeyResetFlags);
}

SceneEnvironment::~SceneEnvironment()
{
    // The sun has to be unlinked while the shader still exists, because the link is a parameter of
    // that shader.
    UnlinkSun();
    if (shader)
        LW_ShaderNode_Release(shader);
    shader = nullptr;
    key.Reset(kKeyResetFlags);
}

// Starts the item empty. The pointers are set to null without a release, so an item that still
// holds a shader must go through ReleaseShader first.
bool SceneEnvironment::Attach(const TrackedObject& tracked)
{
    name = tracked.pathKey;
    shader = nullptr;
    sunLight = nullptr;
    sunMaterial = false;
    background = false;
    materialCount = 0;
    key.Reset(kKeyResetFlags);
    return true;
}

// Only the PhysicalSky class is given a sun here, so a node of another class is left alone.
// sunLight is borrowed from the light item by LinkSun without a reference, which is why it is
// dropped and not released.
void SceneEnvironment::UnlinkSun()
{
    if (IsClass(shader, "PhysicalSky"))
        SetLight(shader, "sun", nullptr);
    sunLight = nullptr;
}

// The key and the material count are cleared with the shader. Otherwise the next Update could take
// the old translation for current and leave the item without a node.
void SceneEnvironment::ReleaseShader()
{
    UnlinkSun();
    if (shader)
        LW_ShaderNode_Release(shader);
    shader = nullptr;
    key.Reset(kKeyResetFlags);
    materialCount = 0;
}

// Translates again only if the object key or the material's dirty count differs from the last
// success, or if force is set. The object's type picks the translation, and for the physical sky
// LinkSun follows on each successful call. False means missing input or a failed translation.
bool SceneEnvironment::Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool force)
{
    SCENE_ASSERT(tracked && ctx.frame);
    if (!tracked || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    HostObject* object = tracked->Leaf();
    const EnvironmentSource source = SourceOf(object);

    HostTag* tag = nullptr;
    HostMaterial* material = nullptr;
    uint64_t count = 0;
    // Only these two sources take their look from a texture tag. The material's dirty count is
    // compared beside the object key, so that an edited material is noticed even when the object
    // itself did not change.
    if (source == EnvironmentSource::HostSky || source == EnvironmentSource::Background) {
        int32_t position = 0, typePosition = 0;
        tag = tracked->FindTag(Ttexture, position, typePosition);
        material = tag ? GetAssignedMaterial(tag, frame.document) : nullptr;
        count = material ? GetMaterialDirtyCount(material) : 0;
    }

    ObjectKey newKey;
    newKey.Set(object, tracked->uniqueName, kKeyDirtyFlags);
    bool ok = true;
    if (!(newKey == key && count == materialCount && !force)) {
        switch (source) {
        case EnvironmentSource::PhysicalSky:
            ok = TranslatePhysicalSky(*tracked, ctx);
            break;
        case EnvironmentSource::HostSky:
        case EnvironmentSource::Background:
            ok = TranslateEnvironment(*tracked, tag, material, ctx);
            break;
        case EnvironmentSource::None:
            break;
        }
        // After a failure the old key and count stay, so the change that led here is still pending
        // at the next Update.
        if (ok) {
            key = newKey;
            materialCount = count;
        }
    }
    // The sun may have moved or changed without the sky.
    if (ok && source == EnvironmentSource::PhysicalSky)
        LinkSun(*tracked, ctx);
    return ok;
}

// Copies the sky object's parameters onto the node. The sun link and the sun direction are left to
// LinkSun, which needs the node made here and therefore runs afterwards.
bool SceneEnvironment::TranslatePhysicalSky(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    background = false;
    GetOrCreateShaderNode(shader, tracked.longName, "PhysicalSky");
    SCENE_ASSERT(shader != nullptr);
    if (!shader)
        return false;
    const HostObject* sky = tracked.Leaf();
    const ColorConverter& colours = ctx.frame->colorConverter;
    // Each row pairs a shader parameter with the host parameter it is read from. There is one
    // table per value type, because each type has its own reader and setter in the loops below; a
    // further plain parameter needs only a row in the matching table.
    static const struct {
        const char* parameter;
        Int32 id;
    } kFloats[] = {
        {"multiplier", SKY_MULTIPLIER},
        {"haze", SKY_HAZE},
        {"ozone", SKY_OZONE},
        {"horizon_height", SKY_HORIZON_HEIGHT},
        {"horizon_blur", SKY_HORIZON_BLUR},
        {"redblueshift", SKY_RED_BLUE_SHIFT},
        {"saturation", SKY_SATURATION},
        {"sun_disk_intensity", SKY_SUN_DISK_INTENSITY},
        {"sun_disk_scale", SKY_SUN_DISK_SCALE},
        {"sun_glow_intensity", SKY_SUN_GLOW_INTENSITY},
        {"reflection_intensity", SKY_REFLECTION_INTENSITY},
        {"refraction_intensity", SKY_REFRACTION_INTENSITY},
        {"gi_intensity", SKY_GI_INTENSITY},
    },
      kBools[] = {
          {"useNonPhysicalIntensity", SKY_NON_PHYSICAL_INTENSITY},
          {"forceAlphaToZero", SKY_FORCE_ALPHA_ZERO},
          {"background_enable", SKY_BACKGROUND_ENABLE},
          {"reflection_enable", SKY_REFLECTION_ENABLE},
          {"refraction_enable", SKY_REFRACTION_ENABLE},
          {"gi_enable", SKY_GI_ENABLE},
      },
      kColours[] = {
          {"ground_color", SKY_GROUND_COLOR},
          {"night_color", SKY_NIGHT_COLOR},
      };
    // Without a valid transform the sky is switched off, but its other values are still written.
    SetBool(shader, "on", (tracked.flags & TRACKED_VALID_TRANSFORM) != 0);
    for (const auto& p : kFloats)
        SetFloat(shader, p.parameter, GetParamFloat32(sky, p.id));
    for (const auto& p : kBools)
        SetBool(shader, p.parameter, GetParamBool(sky, p.id));
    for (const auto& p : kColours)
        SetColor(shader, p.parameter, colours.ToRenderRGBA(GetParamVector(sky, p.id), 1.0));
    SetInt(shader, "model", GetParamInt(sky, SKY_MODEL));
    return true;
}

// Works out the sun anew on each call. The direction is the sky's own parameter unless the link
// leads to a light object of the sun type, whose orientation then takes over; links to anything
// else are ignored. The light is written even when it is null, which removes one linked earlier.
void SceneEnvironment::LinkSun(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    const HostObject* sky = tracked.Leaf();
    SCENE_ASSERT(sky && sky->IsInstanceOf(ID_SKY_OBJECT));
    if (!sky || !ctx.frame)
        return;
    const HostObject* sun = nullptr;
    HostVariant value;
    if (ctx.frame->document && sky->GetParameter(DescriptionId(SKY_SUN_LINK), value, 0) &&
        value.GetType() == HostVariant::Type::Link && !value.GetLink().IsEmpty()) {
        HostElement* linked = ctx.frame->document->ResolveLink(value.GetLink());
        if (linked && linked->IsInstanceOf(ID_LIGHT_OBJECT) && GetParamInt(linked, LIGHT_TYPE) == LIGHTTYPE_SUN)
            sun = linked->ToObject();
    }
    sunLight = nullptr;
    sunMaterial = false;
    const Vector own = GetParamVector(sky, SKY_SUN_DIRECTION);
    LWVector3 direction{float(own.x), float(own.y), float(own.z)};
    if (sun) {
        // A sun light shines along its +Z; the sky wants the way toward the sun.
        const Vector axis = sun->GetMg().v3;
        // A sun shining straight down has the axis (0, -1, 0), so the sky gets (0, 1, 0).
        direction = {float(-axis.x), float(-axis.y), float(-axis.z)};
        // Without a light item for the sun, the direction still follows the host object and only
        // the light link stays empty.
        if (const SceneLight* light = LightItemOf(sun, ctx)) {
            sunLight = light->coreLight;
            sunMaterial = light->materialAssigned;
        }
    }
    if (!shader)
        return;
    SetVector(shader, "sun_direction", direction);
    SetLight(shader, "sun", sunLight);
}

// Reads the projection and offsets from the tag, gets an image file or a colour from the material,
// and then fills one of two nodes: EnvThru for a plain colour or Environment for an image. False
// means that the object is neither a host sky nor a background, or that the node could not be
// made.
bool SceneEnvironment::TranslateEnvironment(TrackedObject& tracked, HostTag* tag, HostMaterial* material,
                                            SceneUpdateContext& ctx)
{
    const EnvironmentSource source = SourceOf(tracked.Leaf());
    SCENE_ASSERT(source == EnvironmentSource::HostSky || source == EnvironmentSource::Background);
    if (source != EnvironmentSource::HostSky && source != EnvironmentSource::Background)
        return false;
    FrameInfo& frame = *ctx.frame;
    const bool isBackground = source == EnvironmentSource::Background;
    background = isBackground;

    // Two values are used: 4 leads to the back plate and 0 to the lat-long placement. A missing
    // tag and each projection other than 0 count as 4.
    Int32 mapping = 4;
    float offset[2] = {0.0f, 0.0f};
    if (tag) {
        mapping = GetParamInt(tag, TEXTURETAG_PROJECTION) != 0 ? 4 : 0;
        const double lengthU = GetParamFloat(tag, TEXTURETAG_LENGTH_U);
        const double lengthV = GetParamFloat(tag, TEXTURETAG_LENGTH_V);
        // An offset of 0.5 with a length of 2 gives 0.25, which is a quarter turn in the lat-long
        // case. A length of 0 leaves the offset at 0, as it cannot be divided by.
        if (lengthU != 0.0)
            offset[0] = float(GetParamFloat(tag, TEXTURETAG_OFFSET_U) / lengthU);
        if (lengthV != 0.0)
            offset[1] = float(GetParamFloat(tag, TEXTURETAG_OFFSET_V) / lengthV);
    }

    Vector colour = frame.defaultObjectColor;
    LWFile file;
    file.Reset();
    ShaderBakeMap bakeMap;
    MaterialTranslationContext bake{&frame, &bakeMap, nullptr};
    // Without a material, a background takes its object colour and a sky keeps the default one.
    // Among node based and other non-standard materials only a node sky can give an image; the
    // rest again leave a background with its object colour. A standard material is read through
    // its channels, which may give an image or a colour.
    if (!material) {
        if (isBackground)
            colour = GetBackgroundColour(tracked, ctx);
    } else if (!material->IsInstanceOf(Mmaterial) || IsNodeBasedMaterial(material)) {
        if (material->IsInstanceOf(Mnodesky)) {
            // A baked node sky is placed as a lat-long image, whatever projection the tag has.
            if (BakeNodeSkyMaterial(material, bake, file))
                mapping = 0;
        } else if (isBackground) {
            colour = GetBackgroundColour(tracked, ctx);
        }
    } else {
        ReadSkyMaterialChannels(material, bake, file, colour);
    }

    Int32 mode = 0;
    // An image wins over a colour. Its mapping decides the mode: 4 gives mode 2, the back plate,
    // and 0 gives mode 1, the lat-long image. Without a path the mode stays 0.
    if (!file.path.IsEmpty()) {
        mode = mapping == 4 ? 2 : 1;
        colour = Vector(0.0, 0.0, 0.0);
    }

    // A plain colour needs neither textures nor a placement, so this case ends early; the
    // intensities further down are written to the Environment node only.
    if (mode == 0) {
        GetOrCreateShaderNode(shader, tracked.longName, "EnvThru");
        SCENE_ASSERT(shader != nullptr);
        if (!shader)
            return false;
        SetBool(shader, "enableRaySwitch", true);
        SetColor(shader, "color", frame.colorConverter.ToRenderRGBA(colour, 1.0));
        return true;
    }

    GetOrCreateShaderNode(shader, tracked.longName, "Environment");
    SCENE_ASSERT(shader != nullptr);
    if (!shader)
        return false;
    LWMatrix4x4 placement;
    // Both image modes share one Environment node, so each branch sets both textures and the back
    // plate switch. If a branch left one out, a value from the other mode could stay on the node.
    if (mode == 1) {
        SetEnvironmentTexture(shader, file, 0, ctx);
        SetShaderTextureParam(shader, "tex1", HostString(), HostString(), HostString(), &frame.textures,
                              frame.notRenderSetting20302, nullptr);
        SetBool(shader, "backPlateEnabled", false);
        // Lat-long images face the other way round the vertical axis; the tag's offsets turn them.
        const float phi = float(-kTwoPi) * offset[1];
        // A U offset of 0.25 gives -pi/2, a quarter turn about the vertical axis through ry. The V
        // offset tilts the image about x through phi and rx.
        const float theta = float(-kTwoPi) * offset[0];
        // Sends x to -z and z to -x and keeps y. The determinant is -1, so this mirrors the image
        // as well as turning it, and no rotation angle could replace it.
        const float a[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}};
        const float rx[4][4] = {{1, 0, 0, 0},
                                {0, std::cos(phi), std::sin(phi), 0},
                                {0, -std::sin(phi), std::cos(phi), 0},
                                {0, 0, 0, 1}};
        const float ry[4][4] = {{std::cos(theta), 0, -std::sin(theta), 0},
                                {0, 1, 0, 0},
                                {std::sin(theta), 0, std::cos(theta), 0},
                                {0, 0, 0, 1}};
        // Holds the product of a and rx before ry is applied. The order of the three factors
        // matters, as matrix products do not commute.
        LWMatrix4x4 turned;
        Rows(a).Multiply(turned, Rows(rx));
        turned.Multiply(placement, Rows(ry));
    } else {
        SetEnvironmentTexture(shader, file, 1, ctx);
        SetShaderTextureParam(shader, "tex0", HostString(), HostString(), HostString(), &frame.textures,
                              frame.notRenderSetting20302, nullptr);
        SetBool(shader, "backPlateEnabled", true);
        SetInt(shader, "backPlateAspect", 1);
    }

    float intensities[3] = {1.0f, 1.0f, 1.0f}; // background, foreground, reflection
    // A background gets no reflection intensity and ignores the compositing switches. For a sky
    // the switches count only when the tracker flagged a compositing tag; without the flag, the
    // tag or its settings, all three intensities stay at 1.
    if (isBackground) {
        intensities[2] = 0.0f;
    } else if (tracked.flags & TRACKED_COMPOSITING_TAG) {
        int32_t position = 0, typePosition = 0;
        if (HostTag* compositing = tracked.FindTag(Tcompositing, position, typePosition)) {
            const BaseContainer* settings = compositing->GetDataInstance();
            SCENE_ASSERT(settings != nullptr);
            if (settings) {
                intensities[0] = settings->GetBool(COMP_CAMERA_VISIBLE) ? 1.0f : 0.0f;
                intensities[1] = settings->GetBool(COMP_GI_VISIBLE) ? 1.0f : 0.0f;
                // Reflection needs both switches: with rays on and reflection off the result is 0.
                intensities[2] =
                    settings->GetBool(COMP_RAYS_VISIBLE) && settings->GetBool(COMP_REFLECTION_VISIBLE) ? 1.0f : 0.0f;
            }
        }
    }
    SetMatrix(shader, "placementMatrix", placement);
    SetFloat(shader, "background_intensity", intensities[0]);
    SetFloat(shader, "fg_intensity", intensities[1]);
    SetFloat(shader, "reflection_intensity", intensities[2]);
    return true;
}

SceneItem* CreateSceneEnvironment(size_t)
{
    return kx::New<SceneEnvironment>();
}

// --- the global volume ---

SceneGlobalVolume::~SceneGlobalVolume()
{
    ReleaseShader();
}

bool SceneGlobalVolume::Attach(const TrackedObject& tracked)
{
    name = tracked.pathKey;
    return true;
}

// Gives back the reference that Update took with AddRef. With no shader held, nothing is released.
void SceneGlobalVolume::ReleaseShader()
{
    if (volumeShader)
        LW_ShaderNode_Release(volumeShader);
    volumeShader = nullptr;
}

// Takes the fog plane from its own parameters or, if the object asks for it, from the object's
// global position and Y axis. The origin is a position and is scaled, so with a scale of 0.01 a
// height of 200 becomes 2; the normal is a direction and is not. Update and UpdateSamples both
// call this, so origin and normal always come from the same source.
void SceneGlobalVolume::ReadFogPlane(const HostObject& object, const FrameInfo& frame)
{
    // Rounded through float first, so that the plane uses exactly the scale that Update applies to
    // the fog height.
    const double S = double(float(frame.sceneScale.scale));
    const Vector origin = GetParamVector(&object, ENVOBJ_FOG_ORIGIN);
    fogOrigin = Vector(origin.x * S, origin.y * S, origin.z * S);
    fogNormal = GetParamVector(&object, ENVOBJ_FOG_NORMAL);
    if (GetParamBool(&object, ENVOBJ_FOG_PLANE_FROM_OBJECT)) {
        const Matrix global = object.GetMg();
        fogOrigin = Vector(global.off.x * S, global.off.y * S, global.off.z * S);
        fogNormal = global.v2;
    }
}

// Reads the settings on each call, without a key to skip unchanged objects, and then takes over
// the volume shader of the matching tag's material. The values are only stored here; ApplyOptions
// passes them to the renderer. Without a host object the last values stay and the result is still
// true.
bool SceneGlobalVolume::Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool)
{
    SCENE_ASSERT(tracked && ctx.frame);
    if (!tracked || !ctx.frame)
        return false;
    const FrameInfo& frame = *ctx.frame;
    const HostObject* object = tracked->Leaf();
    SCENE_ASSERT(object != nullptr);
    if (!object)
        return true;
    const float S = float(frame.sceneScale.scale);
    tint = GetParamVector(object, ENVOBJ_TINT);
    fogAmbient = GetParamVector(object, ENVOBJ_FOG_AMBIENT);
    ReadFogPlane(*object, frame);
    applyExposureCompensation = GetParamBool(object, ENVOBJ_EXPOSURE_COMPENSATION);
    fogHeight = GetParamFloat32(object, ENVOBJ_FOG_HEIGHT) * S;
    horizonBlur = GetParamFloat32(object, ENVOBJ_FOG_HORIZON_BLUR);
    scattering = GetParamFloat32(object, ENVOBJ_SCATTERING);
    extinction = GetParamFloat32(object, ENVOBJ_EXTINCTION);
    phase = GetParamFloat32(object, ENVOBJ_PHASE);
    environmentContribution = GetParamFloat32(object, ENVOBJ_RAY_ENVIRONMENT);
    cameraContribution = GetParamFloat32(object, ENVOBJ_RAY_CAMERA);
    reflectionContribution = GetParamFloat32(object, ENVOBJ_RAY_REFLECTION);
    giContribution = GetParamFloat32(object, ENVOBJ_RAY_GI);
    replaceAlpha = GetParamBool(object, ENVOBJ_REPLACE_ALPHA);

    LWShaderNode* found = VolumeShaderOf(tracked->FindMatchingTag(), ctx);
    if (found != volumeShader) {
        // The new node gets its reference before the old one is released. A null result, for
        // instance from a material without a volume output, just drops the old node.
        if (found)
            found->AddRef();
        ReleaseShader();
        volumeShader = found;
    }
    return true;
}

// Refreshes only the fog plane, which can follow a moving object. With several transform steps
// just one sample counts: with 3 steps and a frameSampleIndex of 1, samples 0 and 2 return early.
// With a single step the plane is read at each call.
void SceneGlobalVolume::UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sample)
{
    if (!tracked || !ctx.frame)
        return;
    const FrameInfo& frame = *ctx.frame;
    if (frame.motion.transformSteps > 1 && int64_t(sample) != int64_t(frame.motion.frameSampleIndex))
        return;
    const HostObject* object = tracked->Leaf();
    SCENE_ASSERT(object != nullptr);
    if (object)
        ReadFogPlane(*object, frame);
}

// Writes the stored values to the render options, so Update has to run first. The slot and the
// core get the same shader pointer, null when there is no volume material. No reference is added
// for the slot, so it must not be used after this item releases the shader.
void SceneGlobalVolume::ApplyOptions(LWRenderOptions& options, std::string* log, const ColorConverter& converter,
                                     LWShaderNode*& slot)
{
    auto vector = [](const Vector& v) { return LWVector3{float(v.x), float(v.y), float(v.z)}; };
    SetRenderOptionBool(options, "VolLightingEnabled", true, log);
    SetRenderOptionColor(options, "VolLightingTint", tint, log, converter);
    SetRenderOptionColor(options, "VolLightingFogAmbient", fogAmbient, log, converter);
    SetRenderOptionVector3(options, "VolLightingFogOrigin", vector(fogOrigin), log);
    SetRenderOptionVector3(options, "VolLightingFogNormal", vector(fogNormal), log);
    SetRenderOptionBool(options, "VolLightingApplyExposureCompensation", applyExposureCompensation, log);
    SetRenderOptionFloat(options, "VolLightingFogHeight", fogHeight, log);
    SetRenderOptionFloat(options, "VolLightingFogHorizonBlur", horizonBlur, log);
    SetRenderOptionFloat(options, "VolLightingScatteringCoefficient", scattering, log);
    SetRenderOptionFloat(options, "VolLightingExtinctionCoefficient", extinction, log);
    SetRenderOptionFloat(options, "VolLightingPhase", phase, log);
    SetRenderOptionFloat(options, "VolLightingRayContributionEnvironment", environmentContribution, log);
    SetRenderOptionFloat(options, "VolLightingRayContributionCamera", cameraContribution, log);
    SetRenderOptionFloat(options, "VolLightingRayContributionReflection", reflectionContribution, log);
    SetRenderOptionFloat(options, "VolLightingRayContributionGI", giContribution, log);
    SetRenderOptionBool(options, "VolLightingReplaceAlphaOnEnvironment", replaceAlpha, log);
    slot = volumeShader;
    SetCoreGlobalVolume(volumeShader);
}

// Undoes ApplyOptions. The options may be null, but the slot and the core's global volume are
// cleared in either case, so that neither keeps pointing to a shader the item may release.
void SceneGlobalVolume::DisableVolumeLighting(LWRenderOptions* options, std::string* log, LWShaderNode*& slot)
{
    if (options)
        SetRenderOptionBool(*options, "VolLightingEnabled", false, log);
    slot = nullptr;
    SetCoreGlobalVolume(nullptr);
}

SceneItem* CreateSceneGlobalVolume(size_t)
{
    return kx::New<SceneGlobalVolume>();
}
