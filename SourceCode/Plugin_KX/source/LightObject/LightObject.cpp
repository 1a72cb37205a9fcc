/*
 * Covers the life of a light's settings: defaults for a new light, upgrades for one stored at an
 * older disk level, and copying of the instance data that lives outside the container. Init fills
 * the container from a table, while Read hands the stored container and its level to a chain of
 * upgrade steps that run oldest first. The loaded IES points sit in a cache that owns its memory
 * and is copied in full with the object. Further down, the class name at the output of the light's
 * shader graph is turned into a kind, which then corrects the light type.
 */
#include "LightObject/LightObject.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "LightObject/LightCommands.h"
#include "LightObject/LightGroups.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/customdata.h>
#include <lw/lwtypes.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr Int32 kLightInfo = 0x10004004;

// The defaults a new light gets, in group order. Ids without a default (10017, 10022, 10027) are
// left out so that readers see their own default; 10026 is never stored.
enum class Kind { Bool, Int, Float, Vector, Link, File };
// value serves every kind: a bool as zero or non-zero, an integer to be cast, a float as it is, or
// the x of a vector, with y and z used by vectors alone. Links and files ignore it.
struct Default {
    Int32 id;
    Kind kind;
    double value;
    double y = 0.0, z = 0.0;
};
constexpr double kDeg40 = 0.6981317007977318;
constexpr double kDeg5 = 0.08726646259971647;

const Default kDefaults[] = {
    // general
    {2300, Kind::Int, 0},       {10000, Kind::Int, 1},       {10004, Kind::Bool, 0},
    {10005, Kind::Float, 1.0},  {10007, Kind::Float, 1.0},   {10008, Kind::Int, 16},
    {10009, Kind::Bool, 1},     {10010, Kind::Float, 0.0},   {10011, Kind::Float, 0.0},
    {10012, Kind::Int, 8},      {10013, Kind::Bool, 0},      {10014, Kind::Bool, 0},
    {10015, Kind::Float, 1.0},  {10016, Kind::Int, 100000},  {10018, Kind::Float, 1.0},
    {10019, Kind::Int, 100000}, {10020, Kind::Link, 0},      {10021, Kind::Int, 1},
    {10023, Kind::Bool, 1},     {10024, Kind::Bool, 1},      {10025, Kind::Float, 1.0},
    {10028, Kind::Float, 1.0},  {10029, Kind::Float, 1.0},   {10030, Kind::Int, 1},
    {10031, Kind::Float, 1.0},  {10032, Kind::Int, 255},     {10033, Kind::Bool, 0},
    {10034, Kind::Float, 1.0},  {10035, Kind::Float, 1.0},   {16000, Kind::Bool, 0},
    {16001, Kind::Bool, 0},     {20001, Kind::Bool, 0},
    // light (types 0 to 3)
    {11000, Kind::Vector, 1, 1, 1}, {11001, Kind::File, 0},     {11002, Kind::Int, 0},
    {11003, Kind::Float, 6500},     {11004, Kind::Float, 1.0},  {11005, Kind::Int, 0},
    {11006, Kind::Float, 17},       {11007, Kind::Int, 0},      {11008, Kind::Float, 0},
    {11009, Kind::Float, 100},      {11010, Kind::Int, 0},      {11011, Kind::Link, 0},
    {11012, Kind::Bool, 0},         {11013, Kind::Bool, 0},     {11014, Kind::Bool, 0},
    {11015, Kind::Int, 16},         {11016, Kind::Float, 200},  {11017, Kind::Float, 200},
    {11018, Kind::Float, 200},      {11019, Kind::Float, kDeg40}, {11020, Kind::Float, kDeg5},
    {11021, Kind::Float, 0},        {11022, Kind::Float, 0},    {11023, Kind::Float, 1.0},
    // dome
    {12000, Kind::File, 0},   {12001, Kind::Int, 0},     {12002, Kind::Float, 1.0},
    {12003, Kind::Vector, 1, 1, 1},                      {12004, Kind::Bool, 1},
    {12005, Kind::Bool, 0},   {12006, Kind::Float, 0},   {12007, Kind::Bool, 0},
    {12008, Kind::File, 0},   {12009, Kind::Float, 1.0}, {12011, Kind::Int, 0},
    {12012, Kind::Bool, 0},   {12013, Kind::Bool, 0},    {12015, Kind::Float, 0},
    {12016, Kind::Float, 0},  {12017, Kind::Float, 100}, {12018, Kind::Float, 0},
    {12019, Kind::Float, 0},  {12020, Kind::Float, 100}, {12021, Kind::Int, 64},
    {12024, Kind::Float, 1.0},
    // IES
    {13000, Kind::File, 0},   {13001, Kind::Vector, 1, 1, 1}, {13002, Kind::Float, 6500},
    {13003, Kind::Int, 0},    {13004, Kind::Float, 1.0},      {13005, Kind::Float, 0},
    // portal
    {14000, Kind::Float, 100},  {14001, Kind::Float, 100},      {14002, Kind::Float, 1.0},
    {14003, Kind::Vector, 1, 1, 1},                             {14004, Kind::Vector, 1, 1, 1},
    {14005, Kind::Float, 16.0}, {14006, Kind::Link, 0},         {14007, Kind::Float, 0},
    {14008, Kind::Float, 1.0},
    // sun
    {15000, Kind::Float, 1.0},  {15001, Kind::Bool, 0},    {15002, Kind::Float, 1.0},
    {15003, Kind::Float, 2.0},  {15004, Kind::Float, 0.35}, {15005, Kind::Float, 0},
    {15006, Kind::Float, 0},    {15007, Kind::Float, 1.0},
};

const Int32 kFileParams[] = {LIGHT_TEXTURE, DOME_TEXTURE, DOME_BACKPLATE_TEXTURE, IES_FILE};

// The result can be none, which WriteDefaults checks for; file parameters are then left unset
// instead of being given an unusable value.
HostVariant EmptyFile()
{
    return kx::MakeCustomDataVariant(LWFILE_DATATYPE, LWFile());
}

void WriteDefaults(BaseContainer& data)
{
    const HostVariant emptyFile = EmptyFile();
    for (const Default& d : kDefaults) {
        switch (d.kind) {
        case Kind::Bool: data.SetBool(d.id, d.value != 0.0); break;
        case Kind::Int: data.SetInt32(d.id, Int32(d.value)); break;
        case Kind::Float: data.SetFloat(d.id, d.value); break;
        case Kind::Vector: data.Set(d.id, HostVariant(Vector(d.value, d.y, d.z))); break;
        case Kind::Link: data.SetLink(d.id, nullptr); break;
        case Kind::File:
            if (!emptyFile.IsNone())
                data.Set(d.id, emptyFile);
            break;
        }
    }
}

// Recognises the older storage form, a bare path, so that the first upgrade step leaves alone a
// file parameter that already holds something else.
bool HasPlainPath(const BaseContainer& data, Int32 id)
{
    const HostVariant* v = data.Find(id);
    return v && v->GetType() == HostVariant::Type::Path;
}

bool FileHasPath(const BaseContainer& data, Int32 id)
{
    const auto* f = static_cast<const LWFile*>(data.GetCustomData(id, LWFILE_DATATYPE));
    return f && !f->path.IsEmpty();
}

// Takes the pointer by reference so that the caller's own field becomes null and a second call
// does nothing.
void FreeOwned(HostObject*& object)
{
    if (object)
        object->Destroy();
    object = nullptr;
}

} // namespace

// ---------------------------------------------------------------- IES web

IESShapeCache::~IESShapeCache()
{
    if (points)
        LWFree(points);
}

void IESShapeCache::Reset()
{
    if (points)
        LWFree(points);
    points = nullptr;
    width = height = 0;
    capacity = count = 0;
    // The bounds start inverted, so the first finite point compared against them replaces both the
    // minimum and the maximum.
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = DBL_MAX;
        boundsMax[i] = -DBL_MAX;
    }
}

bool IESShapeCache::CopyFrom(const IESShapeCache& source)
{
    // Without this check Reset would free the very points that are about to be copied.
    if (&source == this)
        return true;
    Reset();
    width = source.width;
    height = source.height;
    std::memcpy(boundsMin, source.boundsMin, sizeof(boundsMin));
    std::memcpy(boundsMax, source.boundsMax, sizeof(boundsMax));
    // A source without a block still passes on its ring sizes and bounds; points stays null.
    if (source.capacity <= 0)
        return true;
    // A triple is three floats of 4 bytes, hence 12 bytes each. If the allocation fails, capacity
    // and count are still 0 from Reset, though the sizes and bounds have already been taken over.
    points = static_cast<float*>(LWAlloc(size_t(source.capacity) * 12));
    if (!points)
        return false;
    capacity = source.capacity;
    // Limits the count to the new block: a source with capacity 100 and count 120 would yield 100,
    // so the copy below cannot run past the end.
    count = source.count < capacity ? source.count : capacity;
    if (count > 0 && source.points)
        std::memcpy(points, source.points, size_t(count) * 12);
    return true;
}

// ---------------------------------------------------------------- the object

LightObject::~LightObject()
{
    FreeOwned(viewportLight);
    FreeOwned(viewportNull);
}

bool LightObject::Init(HostElement* node)
{
    if (!node)
        return false;
    WriteDefaults(*node->GetDataInstance());
    // The viewport state goes back to empty along with the container, so nothing loaded earlier
    // outlives the new defaults.
    converterFingerprint = 0;
    iesShape.Reset();
    iesPath = HostPath();
    return true;
}

// level is the one the light was stored with, and each step applies to that level and those below.
// A light from level 3 skips the first three steps and runs the last three; one from level 6 runs
// none. The order matters: plain paths become LWFile values first, because the texture test in the
// level 4 step recognises only that form. A new step goes at the end, together with a higher
// LIGHT_OBJECT_DISK_LEVEL.
void UpgradeLightSettings(BaseContainer& data, Int32 level)
{
    if (level <= 0)
        for (Int32 id : kFileParams)
            if (HasPlainPath(data, id))
                UpgradeFileParamToLWFile(data, id);
    // Sets the override flags that the level 3 step below passes to the gamma conversion in the
    // same run, so this has to come first.
    if (level <= 1) {
        data.SetBool(DOME_LEGACY_GAMMA_OVERRIDE, true);
        data.SetBool(DOME_LEGACY_BACKPLATE_GAMMA_OVERRIDE, true);
    }
    // Older lights get 0 here, while a new light starts with 1 from the defaults table.
    if (level <= 2)
        data.SetInt32(LIGHT_REFRACTION_MODE, 0);
    if (level <= 3) {
        ConvertLegacyGammaParams(data, DOME_LEGACY_GAMMA_OVERRIDE, -1, DOME_TEXTURE_GAMMA, false, DOME_TEXTURE);
        ConvertLegacyGammaParams(data, DOME_LEGACY_BACKPLATE_GAMMA_OVERRIDE, -1, DOME_BACKPLATE_GAMMA, false,
                                 DOME_BACKPLATE_TEXTURE);
    }
    if (level <= 4) {
        // A textured colour used to be tinted only on request.
        if (FileHasPath(data, LIGHT_TEXTURE) && !data.GetBool(LIGHT_LEGACY_TEXTURE_TINT, false))
            data.Set(LIGHT_COLOR, HostVariant(Vector(1, 1, 1)));
        // Folds two switches and one value into three scales. With A on, B off and a value of 0.5,
        // scale 10005 stays as it is, 10035 becomes 0.5 and 10034 becomes 0. When none of the
        // three is stored, both written scales come out as 1, the same as for a new light.
        const bool a = data.GetBool(LIGHT_LEGACY_SWITCH_A, true);
        const bool b = data.GetBool(LIGHT_LEGACY_SWITCH_B, true);
        const double v = data.GetFloat(LIGHT_LEGACY_VALUE, 1.0);
        if (!a)
            data.SetFloat(LIGHT_SCALE_10005, 0.0);
        data.SetFloat(LIGHT_SCALE_10035, v);
        data.SetFloat(LIGHT_SCALE_10034, b ? v : 0.0);
    }
    if (level <= 5) {
        // Derives both switches from the type: infinite, point and spot turn on both, IES and sun
        // turn on 16001 alone, and area, dome and portal turn on neither. A new light has both
        // off.
        const Int32 type = data.GetInt32(LIGHT_TYPE, LIGHTTYPE_POINT);
        data.SetBool(LIGHT_SWITCH_16000, type < LIGHTTYPE_AREA);
        data.SetBool(LIGHT_SWITCH_16001, type == LIGHTTYPE_INFINITE || type == LIGHTTYPE_POINT ||
                                             type == LIGHTTYPE_SPOT || type == LIGHTTYPE_IES || type == LIGHTTYPE_SUN);
    }
}

bool LightObject::Read(HostElement* node, HostDataStream& stream, Int32 level)
{
    (void)stream;
    // Works on the container alone and takes nothing from the stream, so the instance fields are
    // not restored here.
    if (node)
        UpgradeLightSettings(*node->GetDataInstance(), level);
    return true;
}

bool LightObject::CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const
{
    (void)node, (void)destNode;
    // Refuses a destination of another class. The viewport objects are left out on purpose of
    // ownership: each LightObject destroys its own, and a shared pointer would be destroyed twice.
    auto* d = dynamic_cast<LightObject*>(&dest);
    if (!d)
        return false;
    d->iesPath = iesPath;
    if (!d->iesShape.CopyFrom(iesShape))
        return false;
    d->converterFingerprint = converterFingerprint;
    return true;
}

bool RegisterLightObject()
{
    // Has to stay alive until RegisterPluginSpec returns, since spec keeps only the pointer from
    // c_str().
    const std::string name = HostToStdString(GetResourceText(13));
    PluginSpec spec{PluginKind::Object, ID_LIGHT_OBJECT, name.c_str(), &AllocatePluginData<LightObject>, kLightInfo};
    spec.description = "Olwlight";
    // One above the highest level the upgrade steps test for, so lights stored at the current
    // level pass through Read unchanged.
    spec.diskLevel = LIGHT_OBJECT_DISK_LEVEL;
    if (!RegisterPluginSpec(spec))
        return false;
    return RegisterLightCommands();
}

// ---------------------------------------------------------------- shader kind

Int32 GetLightShaderKind(const HostObject* light)
{
    HostDocument* doc = light ? light->GetDocument() : nullptr;
    HostMaterial* material = nullptr;
    if (!doc || !GetTextureTagShaderNode(light, doc, nullptr, &material) || !material)
        return LIGHTSHADER_NONE;
    HostString className;
    if (!GetGraphMaterialOutputShaderNode(material, &className))
        return LIGHTSHADER_NONE;
    // The index is returned as the kind, so the order must match the LIGHTSHADER_ constants:
    // "Light_IES" is entry 2, which is LIGHTSHADER_IES. An unlisted class gives LIGHTSHADER_NONE.
    static const char* const kClasses[] = {"Light", "Light_Dome", "Light_IES", "Light_Portal", "PhysicalSun"};
    const std::string cls = HostToStdString(className);
    for (Int32 k = 0; k < 5; ++k)
        if (cls == kClasses[k])
            return k;
    return LIGHTSHADER_NONE;
}

void SyncLightTypeWithShader(HostObject* light)
{
    if (!light || !light->GetDataInstance())
        return;
    const double start = GetLightFloat(light, LIGHT_FALLOFF_START, 0.0);
    const double stop = GetLightFloat(light, LIGHT_FALLOFF_STOP, 100.0);
    // Both ends were read before either is written, so the swap loses nothing: a start of 80 and a
    // stop of 20 become 20 and 80. Equal values stay.
    if (start > stop) {
        SetLightFloat(light, LIGHT_FALLOFF_START, stop);
        SetLightFloat(light, LIGHT_FALLOFF_STOP, start);
    }
    const Int32 kind = GetLightShaderKind(light);
    const Int32 type = GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT);
    // The plain light shader serves types 0 to 3, so a type in that range is kept and a higher one
    // falls back to point. The other kinds map to one type each by adding 3: dome 1 gives 4, sun 4
    // gives 7. LIGHTSHADER_NONE meets neither condition and leaves the type alone.
    if (kind == LIGHTSHADER_LIGHT && type > LIGHTTYPE_AREA)
        SetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT);
    else if (kind >= LIGHTSHADER_DOME && type != kind + 3)
        SetLightInt(light, LIGHT_TYPE, kind + 3);
}
