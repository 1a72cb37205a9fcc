// Host lights and the host sky as a dome light.
#include "SceneItemKinds.h"

#include "ColorSettings.h"
#include "LightObject/LightObject.h"
#include "MaterialOverride.h"
#include "ObjectTracker.h"
#include "SceneAssert.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneLightParams.h"
#include "ShaderNodeUtils.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/draw.h>
#include <kx/render.h>
#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwshader.h>
#include <lw/lwtexture.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Bound below which the squared scene scale counts as zero, so that the code falls back to 1
// instead of dividing by it.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kPi = 3.14159265358979323846;
constexpr float kDegreesPerRadian = 57.29578f;
// Serves twice: as the fallback handed to the settings lookup, and as the replacement when the
// looked-up factor is not above 0.
constexpr double kDefaultCandelaFactor = 10000.0;
constexpr Int32 RS_PHOTOMETRIC_CANDELA_FACTOR = 1802;

// Standard-material channels the sky reads: switch, texture link, colour, brightness.
struct SkyChannel {
    Int32 on, texture, colour, brightness;
};
constexpr SkyChannel kSkyColour{2000, 8000, 2100, 2101};
constexpr SkyChannel kSkyLuminance{2002, 8002, 2300, 2301};

// Stands for an ambient light that becomes a dome. It is never read as such from a dome entry in
// the host's list; TranslateHostLight assigns it after looking at several parameters together.
enum : Int32 { TYPE_DOME = -1 };

using namespace lightparams;

// Maps the host's falloff number to the shader's decayType: 0 gives 1, 8 gives 2 and 10 gives 0.
// Any other number logs a warning and is treated like 10, so the light is still translated.
Int32 DecayOfFalloff(Int32 falloff)
{
    switch (falloff) {
    case 0:
        return 1;
    case 8:
        return 2;
    case 10:
        return 0;
    default:
        LW_Log(LW_LOG_WARNING, "Unsupported Light Falloff type %d", int(falloff));
        return 0;
    }
}

} // namespace

bool IsNodeBasedMaterial(const HostMaterial* material)
{
    (void)material;
    return false;
}

bool BakeNodeSkyMaterial(HostMaterial* material, MaterialTranslationContext& bake, LWFile& file)
{
    BitmapShaderSettings output;
    BakeShaderWithSettings(output, material, true,
                           material->GetDocument(), *bake.bakeMap, *bake.frame, nullptr);
    if (output.file.IsEmpty())
        return false;
    HostString text = output.file.GetString();
    TrimString(text, U' ');
    file.path = text;
    return true;
}

// Yields either a texture or a flat colour, never both: true means that file was written and
// colour left alone, false means the reverse. The flat colour replaces whatever default the caller
// had put in colour.
bool ReadSkyMaterialChannels(const HostMaterial* material, MaterialTranslationContext& bake, LWFile& file,
                             Vector& colour)
{
    bool baked[2] = {false, false};
    LWFile files[2];
    Vector contribution[2];
    const SkyChannel channels[2] = {kSkyColour, kSkyLuminance};
    for (int i = 0; i < 2; ++i) {
        if (!GetParamBool(material, channels[i].on))
            continue;
        files[i].Reset();
        // A channel whose texture link gives no bake falls back to its flat colour times its
        // brightness, kept apart until both channels are known.
        baked[i] = files[i].BakeFromChannel(channels[i].texture, material, true, bake);
        if (!baked[i]) {
            const Vector c = GetParamVector(material, channels[i].colour);
            const double b = GetParamFloat(material, channels[i].brightness);
            contribution[i] = Vector(c.x * b, c.y * b, c.z * b);
        }
    }
    if (baked[0] || baked[1]) {
        // One baked texture is enough to drop all flat colours, and with two the colour channel
        // wins over luminance.
        file = baked[0] ? files[0] : files[1];
        return true;
    }
    // Clamps each component of the sum to 0..1. A colour of 0.8 at brightness 0.5 gives 0.4; with
    // 0.7 from luminance the sum is 1.1, which is stored as 1.0.
    auto sum = [](double a, double b) { return std::clamp(a + b, 0.0, 1.0); };
    colour = Vector(sum(contribution[0].x, contribution[1].x), sum(contribution[0].y, contribution[1].y),
                    sum(contribution[0].z, contribution[1].z));
    return false;
}

// Works in three stages: it reads the host parameters and settles the final type, lets the switch
// set up the core light for that type, then writes the parameters shared by the types. The switch
// leaves its results in locals such as l, h, area and intensityName, which the last stage turns
// into shader values. False comes back when the leaf or frame is null, the core objects are
// lacking, or a type is refused with that result.
bool SceneLight::TranslateHostLight(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    HostObject* object = tracked.Leaf();
    SCENE_ASSERT(object && object->IsInstanceOf(Olight) && ctx.frame);
    if (!object || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    const std::string itemName = tracked.uniqueName; // the path name with its unique suffix
    meshLight = false;
    animatedTexture = false;
    // Stays false even for an ambient light that ends up as TYPE_DOME; only TranslateSkyDome
    // raises this flag.
    domeLight = false;

    auto couldNotCreate = [&]() {
        LW_Log(LW_LOG_ERROR, "Light '%s': Could not create objects", itemName.c_str());
        return false;
    };
    if (!EnsureCoreObjects(true, itemName, "Light"))
        return couldNotCreate();

    const float S = float(frame.sceneScale.scale);
    const float S2 = S * S;
    const bool s2Zero = std::fabs(double(S2)) < kEpsilon;
    // An invalid transform only disables the light. The translation still runs to its end and
    // returns true.
    bool enabledValue = (tracked.flags & TRACKED_VALID_TRANSFORM) != 0;
    const Int32 falloff = GetParamInt(object, HOSTLIGHT_FALLOFF);
    Int32 decay = DecayOfFalloff(falloff);
    Int32 type = GetParamInt(object, HOSTLIGHT_TYPE);
    const Int32 shadowType = GetParamInt(object, HOSTLIGHT_SHADOW_TYPE);
    const bool photometric = GetParamBool(object, HOSTLIGHT_PHOTOMETRIC_ON);
    const bool iesOn = GetParamBool(object, HOSTLIGHT_IES_ON);
    const HostPath iesFile = GetParamPath(object, HOSTLIGHT_IES_FILE);
    // Without a switched-on, named profile a photometric light is handled as an omni light. This
    // must come before the ambient test below, which can then turn such a light into a dome.
    if (type == HOSTLIGHTTYPE_PHOTOMETRIC && !(iesOn && !iesFile.IsEmpty()))
        type = HOSTLIGHTTYPE_OMNI;
    // Ambient alone is not enough: the light must also cast no shadow and have falloff 0,
    // otherwise it keeps its own type.
    if (GetParamBool(object, HOSTLIGHT_AMBIENT) && shadowType == 0 && falloff == 0 &&
        (type == HOSTLIGHTTYPE_OMNI || type == HOSTLIGHTTYPE_DISTANT))
        type = TYPE_DOME;

    // Name of the shader parameter that takes the intensity. Null means that the shader is given
    // none, and the intensity is multiplied into the colour instead.
    const char* intensityName = "intensity";
    // True while the shader class is "Light"; it gates decayType, unitsType and
    // sceneScaleIntensityCompensation, which are not written for the IES and dome classes.
    bool lightClass = true;
    bool surface = false;
    bool valueB = false;
    // Factor on the intensity itself, whereas h below goes to the shader as
    // sceneScaleIntensityCompensation.
    float l = 1.0f;
    float h = 1.0f;
    bool compensationUsed = true;
    double area = 1.0;
    const float outerRadius = GetParamFloat32(object, HOSTLIGHT_OUTER_RADIUS);

    // Requests the shader class of the chosen type and opens the update that EndUpdate closes at
    // the end of the method. When it returns false no update has been opened, so the caller can
    // leave at once.
    auto begin = [&](const char* shaderClass) {
        if (!EnsureCoreObjects(true, itemName, shaderClass))
            return false;
        ownShader->BeginUpdate();
        return true;
    };

    switch (type) {
    case HOSTLIGHTTYPE_OMNI:
    case HOSTLIGHTTYPE_SPOT:
        if (!begin("Light"))
            return couldNotCreate();
        if (type == HOSTLIGHTTYPE_SPOT) {
            const float outer = GetParamFloat32(object, HOSTLIGHT_OUTER_ANGLE);
            // With the inner angle switched off, inner equals outer and the falloff is 0. For an
            // outer angle of 30 degrees and an inner one of 20 the falloff is 10; an inner angle
            // above the outer gives 0, not a negative value.
            const float inner =
                GetParamBool(object, HOSTLIGHT_INNER_ANGLE_ON) ? GetParamFloat32(object, HOSTLIGHT_INNER_ANGLE) : outer;
            SetFloat(ownShader, "spotConeFalloffAngle", std::max(outer - inner, 0.0f) * kDegreesPerRadian);
            coreLight->SetConeAngle(outer * kDegreesPerRadian);
            coreLight->SetType("LW_LT_SPOT");
        } else {
            coreLight->SetType("LW_LT_POINT");
        }
        // Without decay the host brightness holds at the outer radius.
        if (decay == 0 && !photometric) {
            // Example: radius 100 at scale 0.01 gives l = 10000 and h = 0.0001. Their product is
            // 1, the square of the radius in scaled units.
            l = outerRadius * outerRadius;
            h = s2Zero ? 1.0f : S2;
        }
        break;
    case HOSTLIGHTTYPE_DISTANT:
    case HOSTLIGHTTYPE_PARALLEL:
        if (!begin("Light"))
            return couldNotCreate();
        coreLight->SetType("LW_LT_INFINITE");
        // Overrides the host's falloff, so the radius block after the switch is skipped for these
        // two types.
        decay = 1;
        break;
    case HOSTLIGHTTYPE_AREA: {
        if (!begin("Light"))
            return couldNotCreate();
        coreLight->SetType("LW_LT_AREA");
        surface = true;
        valueB = photometric;
        coreLight->SetValueD(uint16_t(GetParamUInt16(object, HOSTLIGHT_AREA_SAMPLES)));
        const Int32 shape = GetParamInt(object, HOSTLIGHT_AREA_SHAPE);
        const double x = GetParamFloat(object, HOSTLIGHT_AREA_SIZE_X) * S;
        const double y = GetParamFloat(object, HOSTLIGHT_AREA_SIZE_Y) * S;
        const double z = GetParamFloat(object, HOSTLIGHT_AREA_SIZE_Z) * S;
        const char* geometry = "LW_LIGHTAREAGEOM_NONE";
        LWVector3 size{1.0f, 1.0f, 1.0f};
        float spread = 1.0f;
        bool twoSided = !GetParamBool(object, HOSTLIGHT_AREA_FRONT_ONLY);
        // The host's shape order differs from the light object's: 0 is the disc here.
        switch (shape) {
        case 0:
            geometry = "LW_LIGHTAREAGEOM_DISC";
            // LightShapeArea takes the light object's shape number, hence 1 for the disc and 0 for
            // the rectangle, while sphere and cylinder pass the host's number unchanged.
            area = LightShapeArea(1, Vector(x, y, z));
            // The disc gets its size through shapeMatrix and leaves the area size at 1. The factor
            // is half the extent: a host size of 200 at scale 0.01 gives x = 2 and a factor of 1.
            ScaleAxis(shapeMatrix.v1, x / 2.0);
            ScaleAxis(shapeMatrix.v2, y / 2.0);
            break;
        case 1:
            geometry = "LW_LIGHTAREAGEOM_RECTANGLE";
            area = LightShapeArea(0, Vector(x, y, z));
            // Unlike the other shapes, the rectangle carries its extent in the area size and
            // leaves shapeMatrix alone; scaling both would apply the size twice.
            size = {float(x), float(y), 1.0f};
            // Turns the angle into a share of half a turn: pi gives 1 and pi/2 gives 0.5. The
            // other shapes keep 1.
            spread = float(GetParamFloat(object, HOSTLIGHT_AREA_ANGLE) / kPi);
            break;
        case 2:
        case 3:
            geometry = shape == 2 ? "LW_LIGHTAREAGEOM_SPHERE" : "LW_LIGHTAREAGEOM_CYLINDER";
            area = LightShapeArea(shape, Vector(x, y, z));
            ScaleAxis(shapeMatrix.v1, x / 2.0);
            ScaleAxis(shapeMatrix.v2, y / 2.0);
            ScaleAxis(shapeMatrix.v3, z / 2.0);
            // Overrides the front-only switch, which has no effect on these two shapes.
            twoSided = true;
            break;
        case 6:
            // The light mesh sets the geometry once it is built.
            meshLight = true;
            surface = false;
            break;
        default:
            // Not fatal: the light goes on with no area geometry, no surface and an area of 1.
            LW_Log(LW_LOG_ERROR, "Unsupported Area Light type %d", int(shape));
            surface = false;
            break;
        }
        coreLight->SetAreaGeometry(geometry);
        coreLight->SetAreaSize(size.x, size.y, size.z);
        coreLight->SetValueA(GetParamBool(object, HOSTLIGHT_AREA_SHADOWS));
        coreLight->SetValueE(spread);
        coreLight->SetValueC(twoSided);
        if (decay == 1 || decay == 2) {
            // At scale 0.01 the compensation h becomes 10000. Decay 1 and 2 share these factors,
            // so the later fallback from 2 to 1 needs no correction here.
            l = 0.001f;
            h = s2Zero ? 1.0f : 1.0f / S2;
        } else {
            compensationUsed = false;
        }
        break;
    }
    case HOSTLIGHTTYPE_PHOTOMETRIC: {
        if (!begin("Light_IES"))
            return couldNotCreate();
        coreLight->SetType("LW_LT_POINT");
        lightClass = false;
        intensityName = "multiplier";
        // This shader class gets no scale compensation parameter, so the squared scale goes into
        // the multiplier itself. A radius of 50 at scale 0.01 gives 50 * 0.0001 = 0.005; a scale
        // of nearly zero is left out, as it would extinguish the light.
        l = decay == 1 || photometric ? 1.0f : outerRadius;
        if (!s2Zero)
            l *= S2;
        enabledValue = enabledValue && iesOn;
        HostPath path = ResolveTexturePath(&frame.textures, iesFile, true);
        // Falls back to the path as the user typed it, unless notRenderSetting20302 is set; then
        // an unresolved profile stays empty and the slot is cleared below.
        if (path.IsEmpty() && !iesFile.IsEmpty() && !frame.notRenderSetting20302)
            path = iesFile;
        const bool set = !path.IsEmpty() &&
                         SetShaderTextureParam(ownShader, "profile", path.GetString(), HostString(), HostString(),
                                               &frame.textures, frame.notRenderSetting20302, nullptr);
        if (!set) {
            ClearTexture(ownShader, "profile");
            // Also when the render goes on without it: the user named a file that is not there.
            if (!iesFile.IsEmpty())
                LW_Log(LW_LOG_WARNING, "Light '%s': Could not resolve Texture '%s'", itemName.c_str(),
                       HostToStdString(iesFile.GetString()).c_str());
        }
        // The host's photometric lights measure their profile a quarter turn from the core's.
        orientationMatrix = Matrix();
        // The turn is about the third axis: the first axis goes to minus Y and the second to X.
        // Handedness is kept, so the profile is rotated and not mirrored.
        orientationMatrix.v1 = Vector(0.0, -1.0, 0.0);
        orientationMatrix.v2 = Vector(1.0, 0.0, 0.0);
        orientationMatrix.v3 = Vector(0.0, 0.0, 1.0);
        break;
    }
    case TYPE_DOME:
        if (!begin("Light_Dome"))
            return couldNotCreate();
        coreLight->SetType("LW_LT_DOME");
        coreLight->SetValueO(false);
        coreLight->SetAreaSize(1.0f, 1.0f, 1.0f);
        coreLight->SetValueP(false);
        coreLight->SetValueD(512);
        // Skips the decay, units and compensation parameters, and together with the null
        // intensityName sends the brightness into the colour.
        lightClass = false;
        surface = true;
        intensityName = nullptr;
        // An ambient light only illuminates; the dome built by TranslateSkyDome switches this on.
        SetBool(ownShader, "background_enable", false);
        SetBool(ownShader, "alphaReplaceEnable", false);
        SetFloat(ownShader, "alphaReplaceValue", 0.0f);
        SetBool(ownShader, "backPlateEnabled", false);
        break;
    default:
        // No update is open on this path, because begin has not run, so returning directly leaves
        // nothing to close.
        return RefuseLightType(itemName, int(type));
    }

    SCENE_ASSERT(coreLight && ownShader);
    if (!coreLight || !ownShader)
        return false;

    if (lightClass) {
        if (decay == 2) {
            const float inner = GetParamFloat32(object, HOSTLIGHT_INNER_RADIUS);
            // Falloff between two radii needs a positive gap. Radii of 50 and 100 at scale 0.01
            // give 0.5 and 1.0; with equal or swapped radii decay drops to 1, which is why
            // decayType is written only afterwards.
            if (outerRadius - inner > 0.0f) {
                SetFloat(ownShader, "falloffStart", inner * S);
                SetFloat(ownShader, "falloffStop", outerRadius * S);
            } else {
                decay = 1;
            }
        }
        SetInt(ownShader, "decayType", decay);
    }
    coreLight->SetSurface(surface);
    coreLight->SetValueB(valueB);

    float intensity = GetParamFloat32(object, HOSTLIGHT_BRIGHTNESS);
    if (lightClass) {
        if (photometric && GetParamEnum(object, HOSTLIGHT_PHOTOMETRIC_UNIT) == 1) {
            double F = frame.renderSettings.GetFloat(RS_PHOTOMETRIC_CANDELA_FACTOR, kDefaultCandelaFactor);
            // Written as a negated comparison so that a NaN is caught as well as 0 and negative
            // factors.
            if (!(F > 0.0)) {
                // A factor of 0 would make the light infinitely bright.
                LW_Log(LW_LOG_WARNING, "Light '%s': Photometric factor %g is not above 0; %g is used", itemName.c_str(),
                       F, kDefaultCandelaFactor);
                F = kDefaultCandelaFactor;
            }
            SetInt(ownShader, "unitsType", 2);
            // The scale divides twice. Brightness 1, area 1, factor 10000 and photometric
            // intensity 1000 give 0.5 at scale 1, and 2.0 at scale 0.5. For types other than area
            // lights, area is still 1.
            intensity = float(intensity * (area / (F * S)) * GetParamFloat(object, HOSTLIGHT_PHOTOMETRIC_INTENSITY) *
                              (5.0 / S));
        } else {
            SetInt(ownShader, "unitsType", 0);
        }
    }
    // Must follow the photometric conversion, which replaces the plain brightness; l then applies
    // to either result.
    intensity *= l;
    const Vector colour = GetParamVector(object, HOSTLIGHT_COLOR);
    if (intensityName) {
        SetFloat(ownShader, intensityName, intensity);
        SetColor(ownShader, "color", frame.colorConverter.ToRenderRGBA(colour, 1.0));
    } else {
        // Components may exceed 1 here: a colour of (1, 0.5, 0) at intensity 2 is passed on as (2,
        // 1, 0).
        SetColor(ownShader, "color",
                 frame.colorConverter.ToRenderRGBA(
                     Vector(colour.x * intensity, colour.y * intensity, colour.z * intensity), 1.0));
    }
    if (lightClass)
        SetFloat(ownShader, "sceneScaleIntensityCompensation", compensationUsed ? h : 1.0f);

    coreLight->SetValueGM(0, GetParamBool(object, HOSTLIGHT_SHOW_IN_REFLECTION) ? 1.0f : 0.0f); // G
    coreLight->SetValueGM(1, GetParamBool(object, HOSTLIGHT_SHOW_IN_REFRACTION) ? 1.0f : 0.0f); // H
    coreLight->SetValueGM(2, 1.0f);                                                            // I
    coreLight->SetValueGM(6, GetParamBool(object, HOSTLIGHT_SPECULAR) ? 1.0f : 0.0f);          // M
    // The setter takes three values at once, so the current first and third are handed back and
    // just the middle one changes.
    coreLight->SetValuesQRS(coreLight->valueQ, 1.0f, coreLight->valueS);                       // R
    SetFloat(ownShader, "exposure", 0.0f);
    coreLight->SetValueGM(4, 1.0f); // K
    coreLight->SetValueGM(5, 1.0f); // L
    coreLight->SetRefractionMode("LW_AFFECTEDBYREFRACTIONMODE_CANCEL");
    coreLight->SetValueW(255);
    coreLight->SetValueX(true);
    coreLight->SetValueY(true);

    enabled = enabledValue;
    SetBool(ownShader, "shadow", shadowType >= 1 && shadowType <= 3);
    SetFloat(ownShader, "shadowTransparency", 1.0f - GetParamFloat32(object, HOSTLIGHT_SHADOW_DENSITY));
    // Means different things per shadow type: for type 1 three times the sample count, so 8 gives
    // 24; for type 3 on a distant light the doubled angle in degrees, held within 0 to 90, so 0.1
    // radians gives about 11.46. Otherwise it stays 0.
    float samplesScale = 0.0f;
    if (shadowType == 1)
        samplesScale = float(GetParamInt(object, HOSTLIGHT_SHADOW_SAMPLES) * 3);
    else if (shadowType == 3 && type == HOSTLIGHTTYPE_DISTANT)
        samplesScale = std::min(
            90.0f, std::max(0.0f, GetParamFloat32(object, HOSTLIGHT_AREA_SHADOW_ANGLE) * kDegreesPerRadian * 2.0f));
    SetFloat(ownShader, "SAMPLINGOVERRIDES_shadowSamplesScale", samplesScale);
    // Closes the update opened by begin; shader parameters added to this method belong before this
    // line.
    ownShader->EndUpdate();
    return true;
}

// Finds the look of the sky first, as a baked file or a flat colour, and only then requests the
// core objects and fills them. The texture tag supplies both the material and the projection;
// without a tag or usable material the sky is a dome of the default colour.
bool SceneLight::TranslateSkyDome(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    HostObject* object = tracked.Leaf();
    SCENE_ASSERT(object && object->IsInstanceOf(Osky) && ctx.frame);
    SCENE_ASSERT(!materialShader);
    if (!object || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    const std::string itemName = tracked.uniqueName; // the path name with its unique suffix
    meshLight = false;
    animatedTexture = false;
    domeLight = true;

    int32_t position = 0, typePosition = 0;
    HostTag* tag = tracked.FindTag(Ttexture, position, typePosition);
    HostMaterial* material = tag ? GetAssignedMaterial(tag, frame.document) : nullptr;
    // Reduces the tag's projection to two cases: 0 stays 0 and leads to the environment texture,
    // while anything else, or no tag, becomes 4 and leads to the back plate.
    Int32 mapping = 4;
    if (tag)
        mapping = GetParamInt(tag, TEXTURETAG_PROJECTION) != 0 ? 4 : 0;

    Vector colour(0.35, 0.38, 0.41);
    LWFile domeFile;
    domeFile.Reset();
    // The sky's shaders are baked once per translation.
    ShaderBakeMap bakeMap;
    // Holds pointers to the local bakeMap and to the frame, so it must not be kept beyond this
    // call.
    MaterialTranslationContext bakeContext{&frame, &bakeMap, nullptr};

    if (material && material->IsInstanceOf(Mmaterial) && !IsNodeBasedMaterial(material))
        ReadSkyMaterialChannels(material, bakeContext, domeFile, colour);
    // A baked node sky is always used as an environment, whatever projection the tag asks for. If
    // the bake fails, mapping keeps its value and the file stays empty.
    if (material && material->IsInstanceOf(Mnodesky) && BakeNodeSkyMaterial(material, bakeContext, domeFile))
        mapping = 0;

    // 0 is a flat colour, 1 an environment texture in tex0 and 2 a back plate in tex1. The mode
    // depends on a non-empty path, not on the result of the readers above.
    Int32 mode = 0;
    if (!domeFile.path.IsEmpty()) {
        mode = mapping == 4 ? 2 : 1;
        // White keeps the dome colour from tinting the texture.
        colour = Vector(1.0, 1.0, 1.0);
    }

    if (!EnsureCoreObjects(true, itemName, "Light_Dome")) {
        LW_Log(LW_LOG_ERROR, "Light '%s': Could not create objects", itemName.c_str());
        return false;
    }
    coreLight->SetType("LW_LT_DOME");
    domeLight = true;
    coreLight->SetValueO(false);
    coreLight->SetAreaSize(1.0f, 1.0f, 1.0f);
    coreLight->SetValueP(false);
    coreLight->SetValueD(512);

    const LWUInt4 neutral = LW_ComputeColorAdjustMatrix(0.0f, 100.0f, 100.0f, 0.0f);
    ownShader->BeginUpdate();
    SetFloat(ownShader, "multiplier", 1.0f);
    // Exactly one of tex0 and tex1 is bound in modes 1 and 2, and none in mode 0. The unused slot
    // is cleared explicitly, so a sky that changes its mode does not keep the former texture.
    if (mode == 1)
        BindTexture(domeFile, ownShader, "tex0", false, itemName, frame);
    else
        ClearTexture(ownShader, "tex0");
    SetInt(ownShader, "envType", 0);
    SetUInt4(ownShader, "effectsMatrix0", neutral);
    SetColor(ownShader, "color", frame.colorConverter.ToRenderRGBA(colour, 1.0));
    SetBool(ownShader, "background_enable", true);
    SetBool(ownShader, "alphaReplaceEnable", false);
    SetFloat(ownShader, "alphaReplaceValue", 0.0f);
    SetBool(ownShader, "backPlateEnabled", mode == 2);
    if (mode == 2)
        BindTexture(domeFile, ownShader, "tex1", false, itemName, frame);
    else
        ClearTexture(ownShader, "tex1");
    SetUInt4(ownShader, "effectsMatrix1", neutral);
    SetInt(ownShader, "backPlateAspect", mode == 2 ? 1 : 0);
    SetBool(ownShader, "applyExposureCompensation", false);

    // A spherical mapping seen from inside runs the other way round.
    if (mode == 1) {
        orientationMatrix = Matrix();
        // Flips only the first axis, which mirrors the image; the quarter turn of the IES lights,
        // in contrast, is a pure rotation.
        orientationMatrix.v1 = Vector(-1.0, 0.0, 0.0);
        orientationMatrix.v2 = Vector(0.0, 1.0, 0.0);
        orientationMatrix.v3 = Vector(0.0, 0.0, 1.0);
    }

    SCENE_ASSERT(coreLight && ownShader);
    if (!coreLight || !ownShader)
        return false;
    SetBool(ownShader, "shadow", false);
    SetFloat(ownShader, "shadowTransparency", 0.0f);
    SetFloat(ownShader, "SAMPLINGOVERRIDES_shadowSamplesScale", 0.0f);
    SetInt(ownShader, "SAMPLINGOVERRIDES_numShadowSamples", 8);
    // The shader is complete here; what follows touches only the core light and the enabled flag.
    ownShader->EndUpdate();

    coreLight->SetValueB(false);
    coreLight->SetSurface(true);
    coreLight->SetValueGM(3, 0.0f); // J
    coreLight->SetValueN(16);
    coreLight->SetValueF(false);
    coreLight->SetValueGM(0, 1.0f); // G
    coreLight->SetValueGM(1, 1.0f); // H
    coreLight->SetValueGM(2, 1.0f); // I
    coreLight->SetRefractionMode("LW_AFFECTEDBYREFRACTIONMODE_AUTO");
    coreLight->SetValueW(255);
    coreLight->SetValueGM(4, 1.0f); // K
    coreLight->SetValueGM(5, 1.0f); // L
    coreLight->SetValueGM(6, 1.0f); // M
    coreLight->SetValuesTUV(false, 1.0f, 100000);
    coreLight->SetValuesQRS(false, 1.0f, 100000);
    coreLight->SetLightGroup("");
    // As with host lights, an invalid transform disables the dome but still counts as a successful
    // translation.
    enabled = (tracked.flags & TRACKED_VALID_TRANSFORM) != 0;
    return true;
}
