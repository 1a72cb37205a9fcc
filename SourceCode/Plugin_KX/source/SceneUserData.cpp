// Core user-data channels: the host user data gathered from the tracked objects' paths, declaration,
// accepted channels, typed writes and attribute texts.
#include "SceneUserData.h"

#include "ColorSettings.h"
#include "ObjectTracker.h"
#include "SceneAssert.h"
#include "SceneAttributes.h"
#include "SceneMaterialScan.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/description.h>
#include <lw/lwcore.h>
#include <lw/lwpointcloud.h>

#include <algorithm>
#include <cstdlib>

// The index stays -1, meaning no channel, until Build or BuildPointData numbers the entry. Writers
// test for that value, so an initialised but undeclared entry is skipped.
void UserDataChannel::Init(const std::string& channelName, uint32_t channelType, uint64_t channelValue)
{
    type = channelType;
    value = channelValue;
    index = -1;
    name = channelName;
}

// --- host user data ---

namespace {

// The channel an entry may be written to, or -1 after a consistency report.
int32_t WritableChannel(const UserDataChannel& entry, const LWUserData* data)
{
    SCENE_ASSERT(entry.index != -1);
    SCENE_ASSERT(data);
    // Callers test the result before they touch data, so a null target or an undeclared entry ends
    // in a false return rather than a dereference, even where the assertions do not stop
    // execution.
    return entry.index >= 0 && data ? entry.index : -1;
}

enum : Int32 {
    TYPE_USER_DATA_TAG = 1041349,
    DTYPE_COLOR_ALPHA = 1036232, // the plug-in's colour with alpha
    COLORALPHA_COLOR = 1000,
    COLORALPHA_ALPHA = 1001,
};

// Channel types of UserDataAttributeTypeName.
enum : uint32_t {
    CHANNEL_FLOAT = 1,
    CHANNEL_VECTOR = 3,
    CHANNEL_INTEGER = 5,
    CHANNEL_COLOR = 6,
    CHANNEL_COLOR_ALPHA = 7,
    CHANNEL_STRING = 8,
};

// The channel type of a user-data element's host data type; 0 for a type that is not gathered.
uint32_t ChannelTypeOf(Int32 dataType, const BaseContainer& settings)
{
    // The data type alone cannot tell a colour from a plain vector; the description's element kind
    // decides. That matters later, because colours pass through the colour converter and vectors
    // are copied as they are.
    switch (dataType) {
    case DTYPE_LONG: return CHANNEL_INTEGER;
    case DTYPE_REAL: return CHANNEL_FLOAT;
    case DTYPE_VECTOR: return settings.GetInt32(DESC_ELEMENTKIND) == DESCKIND_COLOR ? CHANNEL_COLOR : CHANNEL_VECTOR;
    case DTYPE_STRING: return CHANNEL_STRING;
    case DTYPE_COLOR_ALPHA: return CHANNEL_COLOR_ALPHA;
    default: return 0;
    }
}

// The variant type a value of the channel type arrives as (the colour part for colour with alpha).
HostVariant::Type VariantTypeOf(uint32_t channelType)
{
    // Vector, colour and colour with alpha all arrive as the same variant type, so this check
    // cannot tell them apart; the channel type stored at gathering does.
    switch (channelType) {
    case CHANNEL_INTEGER: return HostVariant::Type::Int32;
    case CHANNEL_FLOAT: return HostVariant::Type::Float;
    case CHANNEL_VECTOR:
    case CHANNEL_COLOR:
    case CHANNEL_COLOR_ALPHA: return HostVariant::Type::Vector;
    case CHANNEL_STRING: return HostVariant::Type::String;
    default: return HostVariant::Type::None;
    }
}

// The element's value when it can be read as its channel type.
bool ReadHostValue(const HostElement* element, const HostUserDataEntry& entry, HostVariant& value)
{
    // The type comparison protects the typed getters that follow. An entry gathered as a float
    // whose value now arrives as a string is skipped instead of being misread.
    return element && element->GetParameter(entry.descId, value, 0) &&
           value.GetType() == VariantTypeOf(entry.channel.type);
}

// The n-th user-data tag of the object: the children whose elements flag 0x80 gathers.
const HostElement* UserDataChild(const HostObject* object, int32_t n)
{
    // n counts down only on matching tags, because the decrement sits behind the type test. With n
    // = 1 and tags other, match, match, the first is passed over, the second takes n to 0 and the
    // third is returned. Running out of tags gives null, which ends the loop in
    // GatherTrackedUserData.
    for (HostTag* tag = object ? object->GetFirstTag() : nullptr; tag; tag = tag->GetNext())
        if (tag->IsInstanceOf(TYPE_USER_DATA_TAG) && n-- == 0)
            return tag;
    return nullptr;
}

// The object of the path entry that many levels above the leaf, or null.
const HostObject* PathObject(const TrackedObject& tracked, uint32_t pathLevel)
{
    const size_t n = tracked.objectPath.size();
    // Level 0 is the last path entry. In a path of three, levels 0, 1 and 2 give positions 2, 1
    // and 0, and level 3 gives null. The comparison must come first, since the unsigned
    // subtraction would wrap for a larger level.
    return pathLevel < n ? tracked.objectPath[n - 1 - pathLevel].object : nullptr;
}

} // namespace

// Appends to the list and never clears it, so one list can collect several objects. A childIndex
// of -1 marks values held by the object itself; otherwise it is the position among its user-data
// tags, by which WriteEntries finds the element again.
void GatherObjectUserData(const HostElement* object, HostUserDataList& entries, int32_t source, uint32_t pathLevel,
                          int32_t childIndex)
{
    ParameterDescription description;
    if (!object || !object->GetDescription(description))
        return;
    for (Int32 i = 0; i < description.GetCount(); ++i) {
        const ParameterDescription::Entry& element = description.GetEntry(i);
        // Only ids of exactly two levels pass: the user-data root and the element below it. Deeper
        // ids, which address parts of an element, are left out, and so are elements that hold no
        // value.
        if (element.id.GetDepth() != 2 || element.id[0].id != DESCID_USERDATA || !IsValueDescElement(element.settings))
            continue;
        const uint32_t type = ChannelTypeOf(element.id[1].dtype, element.settings);
        if (type == 0)
            continue;
        HostUserDataEntry entry;
        entry.channel.Init(HostToStdString(element.settings.GetString(DESC_NAME)), type, 0);
        entry.descId = element.id;
        entry.pathLevel = pathLevel;
        entry.source = source;
        entry.childIndex = childIndex;
        HostVariant value;
        // A trial read: the value is dropped, but an element that cannot be read as its channel
        // type gets no channel. It needs descId and the channel type, so both are filled in before
        // this point.
        if (!ReadHostValue(object, entry, value))
            continue;
        entries.push_back(std::move(entry));
    }
}

void GatherTrackedUserData(TrackedObject& tracked, int32_t source, HostUserDataList& entries)
{
    const bool withChildren = (tracked.flags & TRACKED_USER_DATA_TAG) != 0;
    // Walks from the leaf up to the root, so the nearest object's entries come first in the list
    // and receive the lower channel numbers.
    for (uint32_t level = 0; level < tracked.objectPath.size(); ++level) {
        const HostObject* object = PathObject(tracked, level);
        if (!object)
            continue;
        GatherObjectUserData(object, entries, source, level, -1);
        if (!withChildren)
            continue;
        for (int32_t j = 0;; ++j) {
            const HostElement* child = UserDataChild(object, j);
            if (!child)
                break;
            GatherObjectUserData(child, entries, source, level, j);
        }
    }
}

uint64_t UserDataStampSum(const TrackedObject& tracked, const TrackedObject* second)
{
    // One number covers both objects, so a change of either shows in a single comparison. Stamps 5
    // and 7 give 12; when the second moves to 8 the sum is 13 and IsStale returns true. Without a
    // second object the sum is the first stamp alone.
    return tracked.userDataStamp + (second ? second->userDataStamp : 0);
}

// --- UserDataSet ---

UserDataSet::~UserDataSet()
{
    // The set owns both core objects. They are created by the first build that needs them and
    // reused by later builds, so they are released only with the set.
    LW_UserData_Delete(coreUserData);
    if (pointData)
        LW_PointData_Delete(pointData);
}

// Channel numbers follow the order of assembly: the caller's extra channels, then the second
// object's entries, then the tracked object's. With two extras, one entry from the second and
// three from the tracked object, the channels are 0 to 1, 2, and 3 to 5.
void UserDataSet::Collect(TrackedObject& tracked, TrackedObject* second, const std::vector<UserDataChannel*>* extra,
                          const MaterialArray& materials)
{
    HostUserDataList found;
    if (second)
        GatherTrackedUserData(*second, 1, found);
    GatherTrackedUserData(tracked, 0, found);
    const uint64_t sum = UserDataStampSum(tracked, second);

    if (found.empty() && (!extra || extra->empty())) {
        // Nothing to declare: whatever an earlier build accepted is no longer there to write.
        gathered.clear();
        empty = true;
        // The stamp is recorded for an empty result too, so an object without user data does not
        // read as stale on every check.
        stamp = sum;
        return;
    }
    // The list has to be in its final place before the channel pointers below are taken: Build
    // writes the accepted indexes through them, and the later writes read those indexes from
    // gathered.
    gathered = std::move(found);
    std::vector<UserDataChannel*> entries;
    if (extra)
        entries = *extra;
    for (HostUserDataEntry& e : gathered)
        entries.push_back(&e.channel);
    // After a failed build the old stamp stays, so a changed sum still reads as stale and
    // collecting can be tried again.
    if (Build(entries, materials))
        stamp = sum;
}

bool UserDataSet::Build(const std::vector<UserDataChannel*>& entries, const MaterialArray& materials)
{
    // Starts as true so that the failure return leaves the set marked empty; a single usable
    // channel below is enough to clear it.
    empty = true;
    if (!coreUserData)
        coreUserData = LW_UserData_New();
    if (!coreUserData) {
        SCENE_ASSERT(false);
        return false;
    }
    coreUserData->SetNumChannels(uint32_t(entries.size()));
    for (uint32_t j = 0; j < entries.size(); ++j) {
        UserDataChannel& entry = *entries[j];
        entry.index = int32_t(j);
        const char* typeName = UserDataAttributeTypeName(entry.type);
        SCENE_ASSERT(typeName);
        coreUserData->DeclareChannel(j, typeName, entry.name.c_str());
    }
    coreUserData->SetMaterials(materials.Data(), materials.GetSize());
    // Asked only once all declarations and the materials are in place. Refused channels lose their
    // index but the others keep theirs: if only the middle one of three is usable, the indexes
    // become -1, 1, -1, still matching the declared positions.
    for (uint32_t j = 0; j < entries.size(); ++j) {
        if (coreUserData->IsChannelUsable(j))
            empty = false;
        else
            entries[j]->index = -1;
    }
    // True means the declaration was carried out, not that any channel was accepted. The caller
    // then records the stamp, and a set nobody uses is not rebuilt until the user data changes.
    return true;
}

bool UserDataSet::IsStale(const TrackedObject& tracked, const TrackedObject* second) const
{
    return UserDataStampSum(tracked, second) != stamp;
}

namespace {

// Where host values go: a core user data, or the pending row of a point data (which keeps no
// strings).
struct UserDataWriter {
    // Both writers offer the same method names, so WriteEntries is written once and bound to its
    // target at compile time. The target is borrowed, not owned.
    LWUserData* data;
    bool Valid() const { return data != nullptr; }
    void Float(uint32_t i, float v) { data->SetFloat(i, v); }
    void Integer(uint32_t i, int32_t v) { data->SetInteger(i, v); }
    void Vector3(uint32_t i, const LWVector3& v) { data->SetVector3(i, v); }
    void Vector4(uint32_t i, const LWVector4& v) { data->SetVector4(i, v); }
    void String(uint32_t i, const std::string& v) { data->SetString(i, LWString(v)); }
};
struct PointDataWriter {
    LWPointData* data;
    bool Valid() const { return data != nullptr; }
    void Float(uint32_t i, float v) { data->SetFloat(i, v); }
    void Integer(uint32_t i, int32_t v) { data->SetInteger(i, v); }
    void Vector3(uint32_t i, const LWVector3& v) { data->SetFloat3(i, v); }
    void Vector4(uint32_t i, const LWVector4& v) { data->SetFloat4(i, v); }
    void String(uint32_t, const std::string&) {}
};

// Writes the entries of one source. Elements are looked up again by path level and tag position,
// and values are read afresh, so a path or tag that has gone leaves its channel unwritten and the
// loop carries on.
template <class Writer>
void WriteEntries(const HostUserDataList& gathered, TrackedObject& tracked, int32_t source,
                  const ColorConverter& converter, Writer target)
{
    SCENE_ASSERT(tracked.Leaf());
    const bool withChildren = (tracked.flags & TRACKED_USER_DATA_TAG) != 0;
    for (const HostUserDataEntry& entry : gathered) {
        if (entry.source != source)
            continue;
        const HostObject* object = PathObject(tracked, entry.pathLevel);
        if (!object)
            continue;
        const HostElement* element = object;
        if (entry.childIndex != -1 && withChildren) {
            element = UserDataChild(object, entry.childIndex);
            if (!element)
                continue;
        }
        HostVariant value;
        if (entry.channel.index == -1 || !ReadHostValue(element, entry, value))
            continue;
        // Checked only when there is a value to write, so a null target raises no assertion if no
        // entry has an accepted channel.
        SCENE_ASSERT(target.Valid());
        if (!target.Valid())
            continue;
        const uint32_t channel = uint32_t(entry.channel.index);
        switch (entry.channel.type) {
        case CHANNEL_FLOAT: target.Float(channel, float(value.GetFloat())); break;
        case CHANNEL_INTEGER: target.Integer(channel, value.GetInt32()); break;
        case CHANNEL_VECTOR: {
            const Vector v = value.GetVector();
            target.Vector3(channel, LWVector3{float(v.x), float(v.y), float(v.z)});
            break;
        }
        case CHANNEL_COLOR: target.Vector3(channel, converter.ToRenderRGB(value.GetVector())); break;
        case CHANNEL_COLOR_ALPHA: {
            DescriptionId alphaId = entry.descId;
            // Alpha is a separate sub-parameter, reached by adding one level to a copy of the
            // element's id; the entry's own id must stay as it is for the next read. If alpha
            // cannot be read as a float, the colour counts as opaque with 1.0.
            alphaId.PushId(DescLevel{COLORALPHA_ALPHA, DTYPE_REAL, 0});
            HostVariant alpha;
            const double a = element->GetParameter(alphaId, alpha, 0) && alpha.GetType() == HostVariant::Type::Float
                                 ? alpha.GetFloat()
                                 : 1.0;
            target.Vector4(channel, converter.ToRenderRGBA(value.GetVector(), a));
            break;
        }
        case CHANNEL_STRING: target.String(channel, HostToStdString(value.GetString())); break;
        default: break;
        }
    }
}

} // namespace

void UserDataSet::WriteHostValues(TrackedObject& tracked, int32_t source, const ColorConverter& converter,
                                  LWUserData* target) const
{
    WriteEntries(gathered, tracked, source, converter, UserDataWriter{target});
}

void UserDataSet::WriteAllHostValues(TrackedObject& tracked, TrackedObject* second, const ColorConverter& converter,
                                     LWPointData* target) const
{
    if (gathered.empty())
        return;
    if (second)
        WriteEntries(gathered, *second, 1, converter, PointDataWriter{target});
    WriteEntries(gathered, tracked, 0, converter, PointDataWriter{target});
}

// The point-data counterpart of Collect. Both number the entries of the same gathered list, so the
// stored indexes belong to whichever kind was collected last, and values should be written to that
// kind.
void UserDataSet::CollectPointData(TrackedObject& tracked, TrackedObject* second,
                                   const std::vector<UserDataChannel*>& channels, const MaterialArray& materials)
{
    HostUserDataList found;
    if (second)
        GatherTrackedUserData(*second, 1, found);
    GatherTrackedUserData(tracked, 0, found);
    const uint64_t sum = UserDataStampSum(tracked, second);
    if (found.empty() && channels.empty()) {
        gathered.clear();
        stamp = sum;
        return;
    }
    gathered = std::move(found);
    // A copy of the pointer list: the caller's vector keeps its length, while the indexes still
    // reach the caller's own channel objects.
    std::vector<UserDataChannel*> attributes = channels;
    for (HostUserDataEntry& e : gathered)
        attributes.push_back(&e.channel);
    if (BuildPointData(attributes, materials))
        stamp = sum;
}

bool UserDataSet::BuildPointData(const std::vector<UserDataChannel*>& attributes, const MaterialArray& materials)
{
    empty = true;
    if (!pointData)
        pointData = LW_PointData_New();
    SCENE_ASSERT(pointData != nullptr);
    if (!pointData)
        return false;
    pointData->SetNumAttributes(uint32_t(attributes.size()));
    for (uint32_t j = 0; j < attributes.size(); ++j) {
        UserDataChannel& a = *attributes[j];
        a.index = int32_t(j);
        // Colours go as their three components.
        const char* typeName = UserDataAttributeTypeName(a.type == CHANNEL_COLOR ? CHANNEL_VECTOR : a.type);
        SCENE_ASSERT(typeName != nullptr);
        pointData->DeclareAttribute(j, typeName, a.name.c_str());
    }
    pointData->SetMaterials(const_cast<LWMaterial**>(materials.Data()), materials.GetSize());
    for (uint32_t j = 0; j < attributes.size(); ++j) {
        // As in Build, refused attributes are set to -1 without renumbering the rest.
        if (pointData->IsAttributeAccepted(j))
            empty = false;
        else
            attributes[j]->index = -1;
    }
    return true;
}

void UserDataSet::WriteAllHostValues(TrackedObject& tracked, TrackedObject* second, const ColorConverter& converter,
                                     LWUserData* target) const
{
    if (gathered.empty())
        return;
    if (second)
        WriteHostValues(*second, 1, converter, target);
    WriteHostValues(tracked, 0, converter, target);
}

// The table maps an attribute name to a text map, and each text map is keyed by instance name.
// Only names already in the table receive a text; no new name is added to it.
void UserDataSet::PublishTexts(TrackedObject& tracked, int32_t source, const std::string& instanceName,
                               int32_t geometryId, AttributeTextTable& table) const
{
    if (table.empty() || instanceName.empty())
        return;
    const auto publish = [&table, &instanceName](const std::string& name, const std::string& text) {
        const auto it = table.find(name);
        if (it != table.end())
            it->second.Set(instanceName, text);
    };
    // This name gates all three id texts: the other two are published only when it is in the table
    // as well as their own names.
    if (table.count("LWGeomID")) {
        publish("LWGeomID", FormatStdString("%d", geometryId));
        // In 64 bits: the magnitude of -2^31 is no 32-bit number.
        publish("LWGeomIDAbs", FormatStdString("%lld", std::llabs((long long)geometryId)));
        // The id is taken as unsigned and scaled to the range 0 to 1. An id of 0 gives 0.000000,
        // -1 becomes 4294967295 and gives 1.000000, and -2^31 gives 0.500000.
        publish("LWGeomIDNorm", FormatStdString("%f", double(float(uint32_t(geometryId) / 4294967295.0))));
    }
    if (gathered.empty())
        return;
    SCENE_ASSERT(tracked.Leaf());
    for (const HostUserDataEntry& entry : gathered) {
        if (entry.source != source)
            continue;
        // Texts come from the path object itself, also for the elements its children hold.
        const HostObject* object = PathObject(tracked, entry.pathLevel);
        // Looking the name up first avoids a host read whose text nobody asked for.
        if (!object || !table.count(entry.channel.name))
            continue;
        HostVariant value;
        if (!ReadHostValue(object, entry, value))
            continue;
        switch (entry.channel.type) {
        case CHANNEL_FLOAT: publish(entry.channel.name, FormatStdString("%f", value.GetFloat())); break;
        case CHANNEL_INTEGER: publish(entry.channel.name, FormatStdString("%d", value.GetInt32())); break;
        case CHANNEL_STRING: publish(entry.channel.name, HostToStdString(value.GetString())); break;
        // Vectors and colours have no text form here, so their names receive nothing.
        default: break;
        }
    }
}

// --- value writers ---

bool SetUserDataInt(const UserDataChannel& entry, LWUserData* data, int32_t value)
{
    const int32_t channel = WritableChannel(entry, data);
    // False covers both an entry without a channel and a write the core turned down; the caller
    // cannot tell which.
    return channel >= 0 && data->SetInteger(uint32_t(channel), value);
}

bool SetUserDataFloat(const UserDataChannel& entry, LWUserData* data, float value)
{
    const int32_t channel = WritableChannel(entry, data);
    return channel >= 0 && data->SetFloat(uint32_t(channel), value);
}

// Writes four components, unlike the plain colour case of WriteEntries, which writes three.
bool SetUserDataColor(const UserDataChannel& entry, LWUserData* data, const ColorConverter& converter,
                      const Vector& colour, double alpha)
{
    const int32_t channel = WritableChannel(entry, data);
    return channel >= 0 && data->SetVector4(uint32_t(channel), converter.ToRenderRGBA(colour, alpha));
}

// --- AttributeTextMap ---

AttributeTextMap::AttributeTextMap()
{
    m_texts.max_load_factor(1.0f);
    // At a load factor of 1, eight buckets hold eight names before the table has to grow.
    m_texts.rehash(8);
}

// Only the source needs locking, since no other thread can reach an object still under
// construction.
AttributeTextMap::AttributeTextMap(const AttributeTextMap& other) : AttributeTextMap()
{
    CoreLockGuard guard(other.m_lock);
    m_texts = other.m_texts;
}

AttributeTextMap& AttributeTextMap::operator=(const AttributeTextMap& other)
{
    if (this == &other)
        return *this;
    // Copying through a local means the two locks are never held together. With both held, a = b
    // on one thread and b = a on another could each wait for the other for ever. The
    // self-assignment test above merely saves a pointless copy.
    std::unordered_map<std::string, std::string> copy;
    {
        CoreLockGuard guard(other.m_lock);
        copy = other.m_texts;
    }
    CoreLockGuard guard(m_lock);
    m_texts = std::move(copy);
    return *this;
}

void AttributeTextMap::Set(const std::string& name, const std::string& text)
{
    CoreLockGuard guard(m_lock);
    // A later text for the same name replaces the earlier one.
    m_texts.insert_or_assign(name, text);
}

// Hands out a copy made under the lock, because a reference could be changed or freed by another
// thread's Set. When the name is missing, text keeps its previous content.
bool AttributeTextMap::Get(const std::string& name, std::string& text) const
{
    CoreLockGuard guard(m_lock);
    const auto it = m_texts.find(name);
    if (it == m_texts.end())
        return false;
    text = it->second;
    return true;
}

size_t AttributeTextMap::Size() const
{
    CoreLockGuard guard(m_lock);
    return m_texts.size();
}

// Returns the distinct texts in sorted order, without their names. Entries a:x, b:y and c:x give
// x, y.
std::vector<std::string> AttributeTextMap::Texts() const
{
    std::vector<std::string> out;
    {
        CoreLockGuard guard(m_lock);
        out.reserve(m_texts.size());
        for (const auto& [name, text] : m_texts)
            out.push_back(text);
    }
    // Works on the local copy, so the lock is already free. Sorting has to come first because
    // unique drops only neighbouring duplicates; it also makes the result independent of the hash
    // order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}
