/*
 * Gives an instance its shader attributes in steps that share one set of channels: names are
 * assigned first, a build then offers the channels to the core, and updates write values into the
 * resulting user data. A channel whose index is -1 counts as undeclared, and the writers here skip
 * it. Cloner values come from arrays that the host keeps for the cloner, seen through views and
 * addressed by the clone's index. They are rewritten when a build has made them due or the tracked
 * object's fingerprints differ from the stored stamp. Texts for requested attribute names are
 * produced separately, straight from the host's arrays.
 */
#include "ObjectAttributeSet.h"

#include "ColorSettings.h"
#include "ObjectTracker.h"
#include "SceneAssert.h"
#include "SceneMaterialScan.h"
#include "base/Utils.h"

#include <kx/host.h>
#include <kx/scene.h>
#include <lw/lwpointcloud.h>
#include <lw/lwuserdata.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct ChannelSpec {
    const char* name;
    uint32_t type;
};

// Rows pair with ObjectChannel by position, so a new enumerator needs its row at the same place. A
// missing row would still compile and leave a null name at the end.
constexpr ChannelSpec kObjectChannels[ObjectAttributeSet::kObjectChannelCount] = {
    {"LWObjectColor", 7}, {"LWDisplayColor", 7}, {"LWLayerColor", 7},  {"LWObjectID", 5},
    {"<<opacity>>", 1},   {"LWGeomID", 5},       {"LWGeomIDAbs", 5},   {"LWGeomIDNorm", 1},
    {"LWGeomIDColor", 7}, {"LWGeomIDColorAlpha", 7},
};

// The cloner channels, in the slots' order.
enum : size_t {
    KN_ID,
    KN_ID_NORM,
    KN_ID_RATIO,
    KN_ID_RATIO_COLOR,
    KN_COLOR,
    KN_SIZE,
    KN_UVW,
    KN_WEIGHT,
    KN_CLONE_OFFSET,
    KN_TIME_OFFSET,
    KN_ALT_ID,
    KN_FALLOFF_WEIGHT,
};
// Indexed by the KN_ enumerators above; InitKinetraNames copies row k into entries[k], so
// reordering one list without the other would write values under the wrong names.
constexpr ChannelSpec kClonerChannels[UserDataSlots::kCount] = {
    {"LWKNID", 5},      {"LWKNIDNorm", 1},      {"LWKNIDRatio", 1},     {"LWKNIDRatioColor", 7},
    {"LWKNColor", 7},   {"LWKNSize", 3},        {"LWKNUVW", 3},         {"LWKNWeight", 1},
    {"LWKNCloneOffset", 1}, {"LWKNTimeOffset", 1}, {"LWKNAltID", 5},    {"LWKNFalloffWeight", 1},
};

// The comparison is strict, so among floats just 1 and its nearest neighbour below (about
// 0.99999994) pass. NaN fails, which makes Build declare the opacity channel.
bool OpacityIsOne(float opacity)
{
    return std::fabs(double(opacity) - 1.0) < double(FLT_EPSILON);
}

const HostCloneLibrary* CloneLibrary()
{
    HostServices* host = kx::Host();
    return host ? static_cast<const HostCloneLibrary*>(
                      host->LookupLibrary(LIBRARY_CLONE_DATA, Int32(sizeof(HostCloneLibrary))))
                : nullptr;
}

// The clone data of the cloner a clone comes from, with its clone index; null for an object that
// is no clone, or whose cloner has no clone data.
const HostCloneData* FindCloneData(const TrackedObject& tracked, int32_t& index)
{
    HostObject* cloner = nullptr;
    // The index may already be filled in when null is returned, so callers test the returned
    // pointer. A non-null result guarantees an index of at least 0, but not one below the clone
    // count.
    if (!tracked.GetKinetraCloneIndex(index, cloner) || !cloner || index < 0)
        return nullptr;
    HostTag* tag = cloner->GetTag(TAG_CLONE_DATA, 0);
    const HostCloneData* data = nullptr;
    if (!tag || !tag->Message(MSG_GET_CLONE_DATA, &data))
        return nullptr;
    return data;
}

// Missing data, a missing library and a negative count from the host all come out as 0, so every
// index then falls outside the range.
int32_t CloneCount(const HostCloneData* data)
{
    const HostCloneLibrary* lib = CloneLibrary();
    return data && lib && lib->GetCount ? std::max(lib->GetCount(data), Int32(0)) : 0;
}

// The host keeps no default per array: an index past an array's end reads 0.
CloneArrayView ReadView(const HostCloneData* data, Int32 id)
{
    // The view refers to the host's array without copying it. An absent array gives a null pointer
    // and count 0, which the readers below turn into the view's default value.
    CloneArrayView view;
    const HostCloneLibrary* lib = CloneLibrary();
    if (!data || !lib || !lib->GetArray)
        return view;
    view.data = lib->GetArray(data, id);
    view.count = view.data ? CloneCount(data) : 0;
    return view;
}

bool Holds(const CloneArrayView& view, int32_t i)
{
    return view.data && i >= 0 && i < view.count;
}

// The element type is taken on trust: the view must come from an id whose array holds doubles.
// VectorAt and IntegerAt likewise rely on Vector and Int32 arrays.
double ScalarAt(const CloneArrayView& view, int32_t i)
{
    return Holds(view, i) ? static_cast<const double*>(view.data)[i] : view.defaultValue[0];
}

Vector VectorAt(const CloneArrayView& view, int32_t i)
{
    if (Holds(view, i))
        return static_cast<const Vector*>(view.data)[i];
    return Vector(view.defaultValue[0], view.defaultValue[1], view.defaultValue[2]);
}

int32_t IntegerAt(const CloneArrayView& view, int32_t i)
{
    return Holds(view, i) ? static_cast<const Int32*>(view.data)[i] : int32_t(view.defaultValue[0]);
}

bool Declared(const UserDataChannel& channel)
{
    return channel.index != -1;
}

// Components are narrowed to float. An undeclared channel or null data trips the assertion and,
// where assertions do nothing, returns false without writing.
bool SetUserDataVector(const UserDataChannel& entry, LWUserData* data, const Vector& v)
{
    SCENE_ASSERT(entry.index != -1 && data);
    return entry.index >= 0 && data &&
           data->SetVector3(uint32_t(entry.index), LWVector3{float(v.x), float(v.y), float(v.z)});
}

// The magnitude of the id taken as a signed 32-bit integer; -2^31 has none in 32 bits and gives
// the largest one.
int32_t GeometryIdMagnitude(uint32_t geometryId)
{
    // Widening to 64 bits first keeps the negation in range: 0xFFFFFFFF is read as -1 and gives 1,
    // while 0x80000000 gives 2147483648 and is cut to 2147483647.
    const int64_t magnitude = std::llabs(int64_t(int32_t(geometryId)));
    return int32_t(std::min<int64_t>(magnitude, std::numeric_limits<int32_t>::max()));
}

// The lowest byte is red, the next green, the third blue: 0x00804020 gives about (0.125, 0.251,
// 0.502). The top byte is left out; UpdateValues passes it as alpha for the channel that carries
// one.
Vector GeometryIdColour(uint32_t geometryId)
{
    return Vector((geometryId & 0xff) / 255.0, (geometryId >> 8 & 0xff) / 255.0, (geometryId >> 16 & 0xff) / 255.0);
}

// An object without a leaf or without a layer gets white.
Vector LayerColour(const TrackedObject& tracked)
{
    const HostObject* leaf = tracked.Leaf();
    const LayerData* layer = leaf ? leaf->GetLayerData(leaf->GetDocument()) : nullptr;
    return layer ? layer->color : Vector(1, 1, 1);
}

Vector ColourOf(const float (&c)[3])
{
    return Vector(c[0], c[1], c[2]);
}

} // namespace

// --- cloner channel block ---

void UserDataSlots::InitKinetraNames()
{
    for (size_t k = 0; k < kCount; ++k)
        entries[k].Init(kClonerChannels[k].name, kClonerChannels[k].type, 0);
    ClearCloneArrays();
}

void UserDataSlots::ClearCloneArrays()
{
    for (CloneArrayView* view : {&uvw, &colour, &size, &weight, &cloneOffset, &timeOffset, &altId, &falloffWeight})
        *view = CloneArrayView();
}

// Views are cleared first, so an array skipped this time does not keep a pointer from an earlier
// read. UVW is read regardless of declarations because its count and x component feed the id
// ratios. wantColour loads the colours for CloneColour even when the colour channel is undeclared.
void UserDataSlots::ReadCloneArrays(const HostCloneData* data, bool wantColour)
{
    ClearCloneArrays();
    uvw = ReadView(data, CLONEARRAY_VECTOR3);
    if (Declared(entries[KN_COLOR]) || wantColour)
        colour = ReadView(data, CLONEARRAY_VECTOR1);
    const struct {
        size_t channel;
        CloneArrayView* view;
        Int32 id;
    } arrays[] = {
        {KN_SIZE, &size, CLONEARRAY_VECTOR2},          {KN_WEIGHT, &weight, CLONEARRAY_FLOAT1},
        {KN_CLONE_OFFSET, &cloneOffset, CLONEARRAY_FLOAT2}, {KN_TIME_OFFSET, &timeOffset, CLONEARRAY_FLOAT3},
        {KN_ALT_ID, &altId, CLONEARRAY_INT2},          {KN_FALLOFF_WEIGHT, &falloffWeight, CLONEARRAY_FLOAT4},
    };
    for (const auto& a : arrays)
        if (Declared(entries[a.channel]))
            *a.view = ReadView(data, a.id);
}

namespace {

// This writer and ClonePointWriter offer the same four operations, which lets WriteClone serve
// both instance user data and point rows with one set of rules.
struct CloneUserDataWriter {
    LWUserData* data;
    void Integer(const UserDataChannel& e, int32_t v) { SetUserDataInt(e, data, v); }
    void Float(const UserDataChannel& e, float v) { SetUserDataFloat(e, data, v); }
    void Colour(const UserDataChannel& e, const ColorConverter& c, const Vector& v) { SetUserDataColor(e, data, c, v, 1.0); }
    void Vector3(const UserDataChannel& e, const Vector& v) { SetUserDataVector(e, data, v); }
};
// A point's pending row.
struct ClonePointWriter {
    LWPointData* data;
    // The index is converted to unsigned without a test here, so the caller must have checked that
    // the channel is declared; WriteClone does so before each call.
    void Integer(const UserDataChannel& e, int32_t v) { data->SetInteger(uint32_t(e.index), v); }
    void Float(const UserDataChannel& e, float v) { data->SetFloat(uint32_t(e.index), v); }
    void Colour(const UserDataChannel& e, const ColorConverter& c, const Vector& v)
    {
        data->SetFloat4(uint32_t(e.index), c.ToRenderRGBA(v, 1.0));
    }
    void Vector3(const UserDataChannel& e, const Vector& v)
    {
        data->SetFloat3(uint32_t(e.index), LWVector3{float(v.x), float(v.y), float(v.z)});
    }
};

// Channels backed by their own array are skipped when that array is absent, leaving the target's
// value as it was. The id, ratio and UVW channels are written whenever declared. An index past the
// end of a present array writes the view's default.
template <class Writer>
void WriteClone(const UserDataSlots& s, Writer target, int32_t i, const ColorConverter& converter)
{
    const auto& entries = s.entries;
    const Vector clone = VectorAt(s.uvw, i);
    const int32_t n = s.uvw.count;
    // The ratio runs against the UVW x component: x = 0.25 gives 0.75, and a UVW of zero gives 1.
    const double ratio = 1.0 - clone.x;
    const auto scalar = [&](size_t channel, const CloneArrayView& view) {
        if (Declared(entries[channel]) && view.data)
            target.Float(entries[channel], float(ScalarAt(view, i)));
    };

    if (Declared(entries[KN_ID]))
        target.Integer(entries[KN_ID], i);
    // Dividing by the count rather than count - 1 keeps the result below 1: with 4 clones, index 2
    // gives 0.5 and the last one 0.75. Without a UVW array n is 0, and the test avoids the
    // division.
    if (Declared(entries[KN_ID_NORM]))
        target.Float(entries[KN_ID_NORM], n > 0 && i >= 0 && i < n ? float(double(i) / n) : 0.0f);
    if (Declared(entries[KN_ID_RATIO]))
        target.Float(entries[KN_ID_RATIO], float(ratio));
    if (Declared(entries[KN_ID_RATIO_COLOR]))
        target.Colour(entries[KN_ID_RATIO_COLOR], converter, Vector(ratio, ratio, ratio));
    if (Declared(entries[KN_COLOR]) && s.colour.data)
        target.Colour(entries[KN_COLOR], converter, VectorAt(s.colour, i));
    if (Declared(entries[KN_SIZE]) && s.size.data)
        target.Vector3(entries[KN_SIZE], VectorAt(s.size, i));
    if (Declared(entries[KN_UVW]))
        target.Vector3(entries[KN_UVW], clone);
    scalar(KN_WEIGHT, s.weight);
    scalar(KN_CLONE_OFFSET, s.cloneOffset);
    scalar(KN_TIME_OFFSET, s.timeOffset);
    if (Declared(entries[KN_ALT_ID]) && s.altId.data)
        target.Integer(entries[KN_ALT_ID], IntegerAt(s.altId, i));
    scalar(KN_FALLOFF_WEIGHT, s.falloffWeight);
}

} // namespace

void UserDataSlots::WriteCloneValues(LWUserData* target, int32_t i, const ColorConverter& converter) const
{
    // Unlike the point overload, this one expects ReadCloneArrays to have found a UVW array
    // beforehand.
    SCENE_ASSERT(uvw.data);
    WriteClone(*this, CloneUserDataWriter{target}, i, converter);
}

void UserDataSlots::WriteCloneValues(LWPointData* target, int32_t i, const ColorConverter& converter) const
{
    // Without a UVW array the ratios read a UVW of zero.
    if (target)
        WriteClone(*this, ClonePointWriter{target}, i, converter);
}

// Meaningful after ReadCloneArrays has loaded the colours, through wantColour or a declared colour
// channel; otherwise it returns the view's default. The colour is not converted to render space.
Vector UserDataSlots::CloneColour(int32_t i) const
{
    return VectorAt(colour, i);
}

// --- ObjectAttributeSet ---

void ObjectAttributeSet::InitChannelNames()
{
    for (size_t k = 0; k < kObjectChannelCount; ++k)
        objectChannels[k].Init(kObjectChannels[k].name, kObjectChannels[k].type, 0);
    clonerChannels.InitKinetraNames();
    // Zero is also a possible fingerprint, so the stamp alone cannot mean "not written";
    // m_cloneValuesDue carries that, and Build sets it.
    cloneStamp[0] = cloneStamp[1] = 0;
    hasKinetraChannels = false;
    hasGeomIdChannels = false;
    m_cloneValuesDue = false;
}

// Assembles the list of channels to offer, lets Collect declare them together with the host user
// data, then derives the two flags that let UpdateValues skip whole groups. The extra list is
// copied, so the caller's vector stays unchanged.
LWUserData* ObjectAttributeSet::Build(TrackedObject& tracked, TrackedObject* second, const MaterialArray& materials,
                                      const std::vector<UserDataChannel*>* extra)
{
    std::vector<UserDataChannel*> channels;
    if (extra)
        channels = *extra;
    SCENE_ASSERT(tracked.Leaf());
    for (size_t k = 0; k < kObjectChannelCount; ++k)
        if (k != CHANNEL_OPACITY)
            channels.push_back(&objectChannels[k]);
    // A channel kept out of the list needs its index reset by hand, or one left from an earlier
    // build would still pass Declared. An opacity that later moves off 1 is not written until
    // another build declares the channel.
    if (OpacityIsOne(tracked.visibility))
        objectChannels[CHANNEL_OPACITY].index = -1;
    else
        channels.push_back(&objectChannels[CHANNEL_OPACITY]);

    int32_t cloneIndex = -1;
    if (FindCloneData(tracked, cloneIndex)) {
        for (UserDataChannel& channel : clonerChannels.entries)
            channels.push_back(&channel);
    } else {
        for (UserDataChannel& channel : clonerChannels.entries)
            channel.index = -1;
    }

    Collect(tracked, second, &channels, materials);

    // The cloner state is reset before the empty check, so an unsuccessful build leaves no flags
    // from the previous one.
    cloneStamp[0] = cloneStamp[1] = 0;
    hasKinetraChannels = false;
    hasGeomIdChannels = false;
    m_cloneValuesDue = true;
    if (empty)
        return nullptr;
    // Relies on the geometry id channels being contiguous in ObjectChannel; one added outside this
    // range would not raise the flag.
    for (size_t k = CHANNEL_GEOM_ID; k <= CHANNEL_GEOM_ID_COLOR_ALPHA; ++k)
        hasGeomIdChannels |= Declared(objectChannels[k]);
    for (const UserDataChannel& channel : clonerChannels.entries)
        hasKinetraChannels |= Declared(channel);
    return coreUserData;
}

void ObjectAttributeSet::UpdateValues(TrackedObject& tracked, TrackedObject* second, const ColorConverter& converter,
                                      uint32_t geometryId, uint32_t objectId)
{
    // Host values go first and depend on gathered alone; the object and cloner channels below also
    // need core user data that is not empty.
    if (!gathered.empty())
        WriteAllHostValues(tracked, second, converter, coreUserData);
    if (!coreUserData || empty)
        return;
    SCENE_ASSERT(tracked.Leaf());

    LWUserData* data = coreUserData;
    const auto colour = [&](size_t k, const Vector& c, double alpha) {
        if (Declared(objectChannels[k]))
            SetUserDataColor(objectChannels[k], data, converter, c, alpha);
    };
    const auto integer = [&](size_t k, int32_t value) {
        if (Declared(objectChannels[k]))
            SetUserDataInt(objectChannels[k], data, value);
    };
    const auto real = [&](size_t k, float value) {
        if (Declared(objectChannels[k]))
            SetUserDataFloat(objectChannels[k], data, value);
    };
    colour(CHANNEL_OBJECT_COLOR, ColourOf(tracked.colour), 1.0);
    colour(CHANNEL_DISPLAY_COLOR, ColourOf(tracked.displayColour), 1.0);
    // Tested here as well as inside the lambda, so that the host's layer lookup is skipped when
    // nobody reads the result.
    if (Declared(objectChannels[CHANNEL_LAYER_COLOR]))
        colour(CHANNEL_LAYER_COLOR, LayerColour(tracked), 1.0);
    integer(CHANNEL_OBJECT_ID, int32_t(objectId));
    real(CHANNEL_OPACITY, tracked.visibility);
    if (hasGeomIdChannels) {
        integer(CHANNEL_GEOM_ID, int32_t(geometryId));
        integer(CHANNEL_GEOM_ID_ABS, GeometryIdMagnitude(geometryId));
        // The id is taken as unsigned and divided by the largest 32-bit value: 0 gives 0,
        // 0x40000000 about 0.25 and 0xFFFFFFFF exactly 1. The division is done in double because a
        // float cannot hold every 32-bit id.
        real(CHANNEL_GEOM_ID_NORM, float(double(geometryId) / 4294967295.0));
        colour(CHANNEL_GEOM_ID_COLOR, GeometryIdColour(geometryId), 1.0);
        colour(CHANNEL_GEOM_ID_COLOR_ALPHA, GeometryIdColour(geometryId), (geometryId >> 24 & 0xff) / 255.0);
    }

    if (!hasKinetraChannels)
        return;
    int32_t cloneIndex = -1;
    const HostCloneData* clones = FindCloneData(tracked, cloneIndex);
    // Returning here leaves the stamp and the due flag untouched, so values still owed are written
    // once clone data is available.
    if (!clones)
        return;
    if (!m_cloneValuesDue && cloneStamp[0] == tracked.fingerprintA && cloneStamp[1] == tracked.fingerprintB)
        return;
    // The views must be refreshed before writing, since they point into host arrays. Colours are
    // requested for the declared channel alone.
    clonerChannels.ReadCloneArrays(clones, false);
    clonerChannels.WriteCloneValues(data, cloneIndex, converter);
    cloneStamp[0] = tracked.fingerprintA;
    cloneStamp[1] = tracked.fingerprintB;
    m_cloneValuesDue = false;
}

// Works from the table's names rather than declared indexes, so a cloner text can be published
// even if the core data lacks that channel. The colour, size and UVW channels get no text from the
// cloner part.
void ObjectAttributeSet::PublishAttributeTexts(TrackedObject& tracked, int32_t source,
                                               const std::string& instanceName, uint32_t geometryId,
                                               AttributeTextTable& table)
{
    PublishTexts(tracked, source, instanceName, int32_t(geometryId), table);
    if (table.empty() || instanceName.empty())
        return;
    int32_t i = -1;
    const HostCloneData* clones = FindCloneData(tracked, i);
    if (!clones)
        return;
    const int32_t n = CloneCount(clones);
    const auto publish = [&](size_t channel, const std::string& text) {
        auto it = table.find(clonerChannels.entries[channel].name);
        if (it != table.end())
            it->second.Set(instanceName, text);
    };
    const auto wanted = [&](size_t channel) { return table.count(clonerChannels.entries[channel].name) != 0; };
    // Here an absent array publishes the view's default as text, whereas WriteClone skips the
    // channel. The name is checked first to avoid fetching arrays nobody asked for.
    const auto scalar = [&](size_t channel, Int32 id) {
        if (wanted(channel))
            publish(channel, FormatStdString("%f", float(ScalarAt(ReadView(clones, id), i))));
    };

    if (wanted(KN_ID))
        publish(KN_ID, FormatStdString("%d", i));
    // FindCloneData has already ruled out a negative index, so the upper bound suffices. Index 2
    // of 3 clones is published as 0.666667.
    if (wanted(KN_ID_NORM))
        publish(KN_ID_NORM, FormatStdString("%f", n > 0 && i < n ? float(double(i) / n) : 0.0f));
    if (wanted(KN_ID_RATIO))
        publish(KN_ID_RATIO, FormatStdString("%f", float(1.0 - VectorAt(ReadView(clones, CLONEARRAY_VECTOR3), i).x)));
    scalar(KN_WEIGHT, CLONEARRAY_FLOAT1);
    scalar(KN_CLONE_OFFSET, CLONEARRAY_FLOAT2);
    scalar(KN_TIME_OFFSET, CLONEARRAY_FLOAT3);
    scalar(KN_FALLOFF_WEIGHT, CLONEARRAY_FLOAT4);
    if (wanted(KN_ALT_ID))
        publish(KN_ALT_ID, FormatStdString("%d", IntegerAt(ReadView(clones, CLONEARRAY_INT2), i)));
}

// Channel indexes and the two flags keep their values; the null pointer and the emptied gathered
// list are what make a following UpdateValues do nothing until the next build.
void ObjectAttributeSet::Clear()
{
    LW_UserData_Delete(coreUserData);
    coreUserData = nullptr;
    empty = true;
    stamp = kUnsetStamp;
    gathered.clear();
}
