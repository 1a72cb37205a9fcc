// The attribute names a user-data, volume or vertex-attribute node can read, offered in a pop-up,
// and the older gamma switches of texture parameters turned into input colour spaces.
#include "GraphNodes.h"

#include "UserDataMenu.h"
#include "VolumeObject/VolumeObject.h"
#include "base/HostEnvironment.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/customdata.h>
#include <kx/graph.h>
#include <lw/lwcore.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Capability bits computed at start activity.
constexpr UInt32 CAP_HOST_PARTICLES = 0x1;
// Each capability is one bit of a mask, so a new one needs a bit of its own.
constexpr UInt32 CAP_TURBULENCEFD = 0x4;
constexpr UInt32 CAP_PARTICLE_FLUIDS_742 = 0x8;
constexpr UInt32 CAP_FLUID_LIBRARY = 0x10;

// Data types of the host particle system's channels.
constexpr Int32 kChannelLong = 15;
constexpr Int32 kChannelReal = 19;
constexpr Int32 kChannelTime = 22;
constexpr Int32 kChannelVector = 23;
constexpr Int32 kChannelBool = 400006001;
constexpr Int32 kChannelNormal = 400006005;

// What a port can read, as decided by KindOf. The value selects the fixed table and, in
// ChannelFits, the particle channel types; None means that nothing is offered.
enum class SourceKind { None, Color, Scalar, Integer, Vector, Volume, VertexAttribute };

// The name is what the node stores, the label what the pop-up shows under the category. The fields
// stand in a different order from those of a UserDataSource row, which AppendFixed takes care of.
struct FixedRow {
    const char* name;
    const char* label;
    const char* category;
};

constexpr FixedRow kColorRows[] = {
    {"LWObjectColor", "Object Color", "Objects"},
    {"LWDisplayColor", "Display Color", "Objects"},
    {"LWLayerColor", "Layer Color", "Objects"},
    {"LWGeomIDColor", "Geometry ID Color", "Objects"},
    {"LWGeomIDColorAlpha", "Geometry ID Color+Alpha", "Objects"},
    {"LWKNColor", "Color", "Kinetra"},
    {"LWKNIDRatioColor", "Index Ratio", "Kinetra"},
    {"LWPColor", "Particle Color", "Particles"},
};

// The names have to differ within a table, but a label may return under another category or kind:
// "Index Ratio" is a colour here and a scalar there, with a different attribute name behind it.
constexpr FixedRow kScalarRows[] = {
    {"LWGeomIDNorm", "Geometry ID Normalized", "Objects"},
    {"LWKNIDNorm", "Object ID Normalized", "Kinetra"},
    {"LWKNIDRatio", "Index Ratio", "Kinetra"},
    {"LWKNWeight", "Weight", "Kinetra"},
    {"LWKNCloneOffset", "Clone Offset", "Kinetra"},
    {"LWKNTimeOffset", "Time Offset", "Kinetra"},
    {"LWKNFalloffWeight", "Falloff Weight", "Kinetra"},
    {"LWPAge", "Age", "Particles"},
    {"LWPLife", "Life", "Particles"},
    {"LWPAgeNormalized", "Age Normalized", "Particles"},
    {"LWPMass", "Mass (SW/XP)", "Particles"},
    {"LWPSpinSpeed", "Spin Speed (SW)", "Particles"},
    {"LWPSize", "Size (SW/XP)", "Particles"},
    {"LWPDensity", "Density (XP)", "Particles"},
    {"LWPDistanceTravelled", "Distance Travelled (XP)", "Particles"},
    {"LWPTemperature", "Temperature (XP)", "Particles"},
    {"LWPFuel", "Fuel (XP)", "Particles"},
    {"LWPFire", "Fire (XP)", "Particles"},
    {"LWPSmoke", "Smoke (XP)", "Particles"},
    {"LWPExpansion", "Expansion (XP)", "Particles"},
    {"LWPTransparency", "Transparency (XP)", "Particles"},
};

constexpr FixedRow kIntegerRows[] = {
    {"LWObjectID", "Object ID", "Objects"},
    {"LWGeomID", "Geometry ID", "Objects"},
    {"LWGeomIDAbs", "Geometry ID Absolute", "Objects"},
    {"LWKNID", "Object ID", "Kinetra"},
    {"LWKNAltID", "Alternative ID", "Kinetra"},
    {"LWPID", "ID", "Particles"},
    {"LWPRandomSeed", "Random Seed (SW)", "Particles"},
    {"LWPGroupID", "Group ID (XP)", "Particles"},
};

constexpr FixedRow kVectorRows[] = {
    {"LWKNSize", "Size", "Kinetra"},
    {"LWKNUVW", "UVW", "Kinetra"},
    {"LWPSpinAxis", "Spin Axis (SW)", "Particles"},
    {"LWPAlignmentX", "Alignment X (SW)", "Particles"},
    {"LWPAlignmentY", "Alignment Y (SW)", "Particles"},
    {"LWPAlignmentZ", "Alignment Z (SW)", "Particles"},
    {"LWPScale", "Scale (SW)", "Particles"},
    {"LWPVelocity", "Velocity (SW/XP)", "Particles"},
    {"LWPRotation", "Rotation (XP)", "Particles"},
    {"LWPSpin", "Spin (XP)", "Particles"},
    {"LWPUVW", "UVW (XP)", "Particles"},
};

constexpr FixedRow kVertexAttributeRows[] = {
    {"LWCurveColor", "Curve Color (Polygon Curves Only)", "Curves"},
    {"LWCurveIDColor", "Curve ID Color", "Curves"},
    {"LWCurveIDColorAlpha", "Curve ID Color with Alpha", "Curves"},
    {"LWCurveIDNorm", "Curve ID Normalized", "Curves"},
    {"LWCurvePosition", "Curve Position (Polygon Curves Only)", "Curves"},
};

// The channels of the fluid simulators a volume shader can read, each behind the capability of
// the library that delivers it.
struct FluidChannels {
    const char* category;
    UInt32 capability;
    // All five places must be filled. A shorter row would leave null pointers at its end, and the
    // loop that builds the rows turns each one into a string.
    const char* names[5];
};
constexpr FluidChannels kFluidChannels[] = {
    {"ExplosiaFX", CAP_PARTICLE_FLUIDS_742, {"color", "fire", "smoke", "temperature", "uvw"}},
    {"FumeFX", CAP_FLUID_LIBRARY, {"color", "fire", "fuel", "smoke", "temperature"}},
    {"TurbulenceFD", CAP_TURBULENCEFD, {"burn", "density", "fuel", "solid", "temperature"}},
};

std::string ChannelLabel(const std::string& name)
{
    // Upper-casing the first letter would give "Uvw", hence the special case. The other names take
    // the general way, such as "fire" to "Fire".
    if (name == "uvw")
        return "UVW";
    std::string label = name;
    // The range test limits the change to plain lower-case letters. An empty name or one that
    // starts with something else comes back as it is.
    if (!label.empty() && label[0] >= 'a' && label[0] <= 'z')
        label[0] = char(label[0] - 'a' + 'A');
    return label;
}

bool Contains(const char* text, const char* part)
{
    return std::strstr(text, part) != nullptr;
}

// Decides from the shader class and the port position what the port can read. The user-data and
// vertex-attribute classes are matched by a part of their name, so longer class names containing
// it fit too, while the volume class must match exactly.
SourceKind KindOf(const char* className, Int32 position)
{
    if (position == 0) {
        if (Contains(className, "LWUserDataColor"))
            return SourceKind::Color;
        if (Contains(className, "LWUserDataScalar"))
            return SourceKind::Scalar;
        if (Contains(className, "LWUserDataInteger"))
            return SourceKind::Integer;
        if (Contains(className, "LWUserDataVector"))
            return SourceKind::Vector;
    }
    // The volume class has several ports that take a channel name, unlike the other kinds, which
    // have theirs at position 0 alone. A new channel port of that class must be added to this
    // list.
    if (std::strcmp(className, "Volume") == 0 &&
        (position == 0 || position == 7 || position == 21 || position == 22 || position == 24))
        return SourceKind::Volume;
    if (position == 0 && Contains(className, "VertexAttributeLookup"))
        return SourceKind::VertexAttribute;
    return SourceKind::None;
}

// A vector channel is offered for colours as well as for vectors, and a bool channel counts as an
// integer. Kinds without particle channels end in the default and match nothing.
bool ChannelFits(SourceKind kind, Int32 type)
{
    switch (kind) {
    case SourceKind::Color: return type == kChannelVector;
    case SourceKind::Scalar: return type == kChannelTime || type == kChannelReal;
    case SourceKind::Integer: return type == kChannelBool || type == kChannelLong;
    case SourceKind::Vector: return type == kChannelNormal || type == kChannelVector;
    default: return false;
    }
}

// Taking the table by reference to an array lets the compiler supply its length, so rows can be
// added to a table without a count to keep in step. The last member stays empty because these rows
// carry no capability test.
template <size_t N>
void AppendFixed(std::vector<UserDataSource>& rows, const FixedRow (&table)[N])
{
    for (const FixedRow& r : table)
        rows.push_back({HostString(r.category), HostString(r.label), HostString(r.name), {}});
}

} // namespace

// Appends to the rows and never clears them, so a caller that wants a fresh list must empty it
// first. The order is the fixed names, then what the scene offers. Without a document the fixed
// part is still delivered.
void BuildUserDataSourceTable(std::vector<UserDataSource>& rows, const char* className, Int32 position,
                              HostDocument* doc)
{
    LWKX_ASSERT(className != nullptr);
    if (!className)
        return;
    const SourceKind kind = KindOf(className, position);
    switch (kind) {
    case SourceKind::None: return;
    case SourceKind::Color: AppendFixed(rows, kColorRows); break;
    case SourceKind::Scalar: AppendFixed(rows, kScalarRows); break;
    case SourceKind::Integer: AppendFixed(rows, kIntegerRows); break;
    case SourceKind::Vector: AppendFixed(rows, kVectorRows); break;
    case SourceKind::VertexAttribute: AppendFixed(rows, kVertexAttributeRows); break;
    case SourceKind::Volume:
        for (const FluidChannels& fluid : kFluidChannels) {
            // The test attached to the row runs when it is called, not now, so the row is added
            // even if the library is absent at this moment. The bits are captured by value because
            // this variable ends with the loop round.
            const UInt32 capability = fluid.capability;
            for (const char* name : fluid.names)
                rows.push_back({HostString(fluid.category), CStrToHostString(ChannelLabel(name).c_str()),
                                HostString(name), [capability] { return HasCapabilities(capability); }});
        }
        break;
    }

    if (kind == SourceKind::Color || kind == SourceKind::Scalar || kind == SourceKind::Integer ||
        kind == SourceKind::Vector) {
        // The particle master is asked for only when there is a document and the capability bit is
        // set. Null in any of these cases simply leaves out the channel rows.
        HostElement* master = doc && HasCapabilities(CAP_HOST_PARTICLES) ? GetParticleMaster(doc) : nullptr;
        if (master)
            for (const ParticleDataChannel& channel : GetParticleDataChannels(master))
                if (ChannelFits(kind, channel.type))
                    rows.push_back({HostString("SW Data Channels"), channel.name, channel.name, {}});
    }

    if (kind == SourceKind::Volume && doc) {
        // The nested map and set put objects and grids in alphabetical order and drop repeated
        // grid names within an object, which keeps the pop-up the same from one opening to the
        // next.
        std::map<std::string, std::set<std::string>> channels;
        CollectVolumeChannelNames(doc, channels);
        for (const auto& [object, grids] : channels)
            for (const std::string& grid : grids)
                rows.push_back({CStrToHostString(object.c_str()), CStrToHostString(grid.c_str()),
                                CStrToHostString(grid.c_str()), {}});
    }
}

// ---------------------------------------------------------------- legacy gamma switches

void ConvertGammaToInputColorSpace(BaseContainer& data, bool overrideOn, bool useSRGB, Int32 gammaId,
                                   bool forceLinear, Int32 fileId)
{
    // Without the file parameter the texture has nowhere to keep its colour space: leave the
    // gamma as it is rather than lose it. A document can hold anything there, so this is a
    // warning about the file, not a fault of the plug-in.
    const CustomDataValue* stored = data.GetCustomData(fileId, LWFILE_DATATYPE);
    // Checked before anything is written, so on this way out both the gamma and the file parameter
    // are unchanged.
    if (!stored) {
        LW_Log(LW_LOG_WARNING, "Stored texture parameter %d holds no file: its legacy gamma %g is kept", fileId,
               data.GetFloat(gammaId, 1.0));
        return;
    }
    const double gamma = data.GetFloat(gammaId, 1.0);
    const char* space = "";
    // Stays at 1.0 unless the linear case below takes the old gamma over. With the override off, a
    // stored 2.2 is thus reset to 1.0.
    double newGamma = 1.0;
    // The sRGB switch outranks the gamma value: with both switches on, a stored gamma of 2.2 is
    // dropped and the colour space does its work.
    if (overrideOn && useSRGB) {
        space = "LW_INPUT_COLORSPACE_SRGB";
    } else if (overrideOn) {
        // The bound is the spacing of doubles just above 1.0, so this asks whether gamma is
        // practically 1. A gamma of 2.2 gives the linear space and is kept; 1.0 gives the raw
        // space, unless forceLinear asks for the linear one.
        if (std::fabs(gamma - 1.0) >= 2.220446049250313e-16 || forceLinear) {
            space = "LW_INPUT_COLORSPACE_SRGB_LINEAR";
            newGamma = gamma;
        } else {
            space = "LW_INPUT_COLORSPACE_RAW";
        }
    }
    // Works on a copy of the stored file, so the path and the other settings travel along and just
    // the colour space differs.
    LWFile file = static_cast<const LWFile&>(*stored);
    file.colorspace = HostString(space);
    HostVariant value = kx::MakeCustomDataVariant(LWFILE_DATATYPE, file);
    LWKX_ASSERT(!value.IsNone());
    // Both writes come after this test. A value that could not be made must not leave the gamma
    // reset while the file still lacks its colour space.
    if (value.IsNone())
        return;
    data.SetFloat(gammaId, newGamma);
    data.Set(fileId, value);
}

void ConvertLegacyGammaParams(BaseContainer& data, Int32 overrideId, Int32 srgbId, Int32 gammaId, bool forceLinear,
                              Int32 fileId)
{
    const bool overrideOn = data.GetBool(overrideId, false);
    // An id of -1 says the texture has no sRGB switch; the test comes first so that -1 is never
    // looked up in the container.
    const bool useSRGB = srgbId != -1 && data.GetBool(srgbId, false);
    ConvertGammaToInputColorSpace(data, overrideOn, useSRGB, gammaId, forceLinear, fileId);
}
