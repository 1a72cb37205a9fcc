// Channels of the core user data that shaders read per instance or per point: the channel entry,
// the block of cloner channel slots, the set that gathers the host entries and builds the core
// user data, the typed value writers, and the text map that publishes attribute values by name.
#pragma once
#include "base/CoreLock.h"

#include <kx/types.h>
#include <kx/values.h>
#include <lw/lwuserdata.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class ColorConverter;
class HostElement;
class HostObject;
class LWPointData;
class MaterialArray;
struct HostCloneData;
struct TrackedObject;

// Attribute values as texts by name (an instance's core name), written from work items under the
// map's own lock. Copying takes the source's lock.
class AttributeTextMap {
public:
    AttributeTextMap();
    AttributeTextMap(const AttributeTextMap& other);
    AttributeTextMap& operator=(const AttributeTextMap& other);

    // Inserts the name with the text, or replaces the text the name has.
    void Set(const std::string& name, const std::string& text);
    bool Get(const std::string& name, std::string& text) const;
    size_t Size() const;
    // Every distinct text, sorted, so that a manifest made from them is stable.
    std::vector<std::string> Texts() const;

private:
    mutable CoreLock m_lock;
    std::unordered_map<std::string, std::string> m_texts;
};
// Requested attribute name -> the texts collected for it.
using AttributeTextTable = std::unordered_map<std::string, AttributeTextMap>;

// One channel of a core user data. type is a code of UserDataAttributeTypeName (1 to 8); index is
// the channel's place in the core user data, -1 while undeclared or when the core refused it.
struct UserDataChannel {
    uint32_t type = 0;
    int32_t index = -1;
    uint64_t value = 0;
    std::string name;

    void Init(const std::string& channelName, uint32_t channelType, uint64_t channelValue);
};

// One array of a cloner's clone data as read for a frame: element i of clone i while
// 0 <= i < count, else the default value.
struct CloneArrayView {
    const void* data = nullptr;
    double defaultValue[3] = {0.0, 0.0, 0.0};
    int32_t count = 0;
};

// The twelve cloner channels of an instance, with the clone arrays their values come from.
struct UserDataSlots {
    static constexpr size_t kCount = 12;
    UserDataChannel entries[kCount];
    // UVW, colour, size, weight, clone offset, time offset, alternative id, falloff weight.
    CloneArrayView uvw, colour, size, weight, cloneOffset, timeOffset, altId, falloffWeight;

    // Names and types of the twelve channels, undeclared; empties the array views.
    void InitKinetraNames();
    void ClearCloneArrays();
    // Reads UVW always, colour when its channel is declared or wantColour, every other array when
    // its channel is declared.
    void ReadCloneArrays(const HostCloneData* data, bool wantColour);
    // Writes the declared channels' values of clone index into target.
    void WriteCloneValues(LWUserData* target, int32_t index, const ColorConverter& converter) const;
    // The same into a point's pending row; nothing without the UVW array.
    void WriteCloneValues(LWPointData* target, int32_t index, const ColorConverter& converter) const;
    // The colour array's value of the clone, its default past the array.
    Vector CloneColour(int32_t index) const;
};

// A user-data element of a host object on a tracked object's path.
struct HostUserDataEntry {
    UserDataChannel channel;
    DescriptionId descId;
    uint32_t pathLevel = 0;  // path entries above the leaf: 0 is the object itself
    int32_t source = 0;      // 0 the tracked object, 1 the second object
    int32_t childIndex = -1; // -1 the path object itself, else its n-th user-data child
};
using HostUserDataList = std::vector<HostUserDataEntry>;

// Appends the user-data entries of the host objects on the tracked object's path.
void GatherTrackedUserData(TrackedObject& tracked, int32_t source, HostUserDataList& entries);
// Appends the entries of one host object's user-data elements (or of a user-data tag of it).
void GatherObjectUserData(const HostElement* object, HostUserDataList& entries, int32_t source, uint32_t pathLevel,
                          int32_t childIndex);
// The tracked object's user-data stamp plus the second object's.
uint64_t UserDataStampSum(const TrackedObject& tracked, const TrackedObject* second);

// The gathered host entries of an owner and the core user data built from them.
class UserDataSet {
public:
    // The stamp before the first build: 2^32 - 1 in the 64-bit field, not all bits set.
    static constexpr uint64_t kUnsetStamp = 4294967295ull;

    UserDataSet() = default;
    UserDataSet(const UserDataSet&) = delete;
    UserDataSet& operator=(const UserDataSet&) = delete;
    // Deletes the core user data.
    ~UserDataSet();

    // Gathers the host entries of second (when given), then of tracked, and builds the core
    // user data from the extra channels followed by the gathered ones. Without any entry the
    // list is emptied, the set is empty and the stamp stored; with entries the stamp is stored
    // only when the build succeeded.
    void Collect(TrackedObject& tracked, TrackedObject* second, const std::vector<UserDataChannel*>* extra,
                 const MaterialArray& materials);
    // Declares one core channel per entry in order (creating the core user data when there is
    // none) and gives every entry its index, -1 when the core did not accept its channel. False
    // when the core cannot make user data. The set is empty when no channel was accepted.
    bool Build(const std::vector<UserDataChannel*>& entries, const MaterialArray& materials);

    // The path objects' user data changed since the last build.
    bool IsStale(const TrackedObject& tracked, const TrackedObject* second) const;
    // Writes the current host values of the gathered entries of that source into target.
    void WriteHostValues(TrackedObject& tracked, int32_t source, const ColorConverter& converter,
                         LWUserData* target) const;
    // Those of the second object (source 1, when given), then those of tracked (source 0).
    void WriteAllHostValues(TrackedObject& tracked, TrackedObject* second, const ColorConverter& converter,
                            LWUserData* target) const;
    // The point-data counterparts of Collect and Build: the channels first, then the gathered host
    // entries; the point data is kept in pointData until its owner deletes it.
    void CollectPointData(TrackedObject& tracked, TrackedObject* second, const std::vector<UserDataChannel*>& channels,
                          const MaterialArray& materials);
    bool BuildPointData(const std::vector<UserDataChannel*>& attributes, const MaterialArray& materials);
    // The gathered host values into the point data's pending row (strings it cannot keep).
    void WriteAllHostValues(TrackedObject& tracked, TrackedObject* second, const ColorConverter& converter,
                            LWPointData* target) const;
    // Publishes the geometry-id texts and the host values of that source under the instance name,
    // for the names the table holds.
    void PublishTexts(TrackedObject& tracked, int32_t source, const std::string& instanceName, int32_t geometryId,
                      AttributeTextTable& table) const;

    HostUserDataList gathered;
    uint64_t stamp = kUnsetStamp;
    LWUserData* coreUserData = nullptr;
    LWPointData* pointData = nullptr;
    bool empty = true;
};

// Write one value into the entry's channel; an entry without a channel (index -1) or without core
// user data is a consistency failure and nothing is written. False when nothing was written.
bool SetUserDataInt(const UserDataChannel& entry, LWUserData* data, int32_t value);
bool SetUserDataFloat(const UserDataChannel& entry, LWUserData* data, float value);
// The colour is written in rendering colour with the alpha as the fourth component.
bool SetUserDataColor(const UserDataChannel& entry, LWUserData* data, const ColorConverter& converter,
                      const Vector& colour, double alpha);

