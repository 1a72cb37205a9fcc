// Core user-data channels: declaration, accepted channels, typed writes and attribute texts.
#include "SceneUserData.h"

#include "ColorSettings.h"
#include "ObjectTracker.h"
#include "SceneAssert.h"
#include "SceneAttributes.h"
#include "SceneMaterialScan.h"

#include <lw/lwcore.h>

#include <algorithm>

void UserDataChannel::Init(const std::string& channelName, uint32_t channelType, uint64_t channelValue)
{
    type = channelType;
    value = channelValue;
    index = -1;
    name = channelName;
}

void GatherTrackedUserData(TrackedObject& tracked, int32_t source, HostUserDataList& entries)
{
    // Host user-data elements are read with the object attribute set; until then none are found.
    (void)tracked, (void)source, (void)entries;
}

uint64_t UserDataStampSum(const TrackedObject& tracked, const TrackedObject* second)
{
    return tracked.userDataStamp + (second ? second->userDataStamp : 0);
}

// --- UserDataSet ---

UserDataSet::~UserDataSet()
{
    LW_UserData_Delete(coreUserData);
}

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
        stamp = sum;
        return;
    }
    gathered = std::move(found);
    std::vector<UserDataChannel*> entries;
    if (extra)
        entries = *extra;
    for (HostUserDataEntry& e : gathered)
        entries.push_back(&e.channel);
    if (Build(entries, materials))
        stamp = sum;
}

bool UserDataSet::Build(const std::vector<UserDataChannel*>& entries, const MaterialArray& materials)
{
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
    for (uint32_t j = 0; j < entries.size(); ++j) {
        if (coreUserData->IsChannelUsable(j))
            empty = false;
        else
            entries[j]->index = -1;
    }
    return true;
}

// --- value writers ---

namespace {

// The channel an entry may be written to, or -1 after a consistency report.
int32_t WritableChannel(const UserDataChannel& entry, const LWUserData* data)
{
    SCENE_ASSERT(entry.index != -1);
    SCENE_ASSERT(data);
    return entry.index >= 0 && data ? entry.index : -1;
}

} // namespace

bool SetUserDataInt(const UserDataChannel& entry, LWUserData* data, int32_t value)
{
    const int32_t channel = WritableChannel(entry, data);
    return channel >= 0 && data->SetInteger(uint32_t(channel), value);
}

bool SetUserDataFloat(const UserDataChannel& entry, LWUserData* data, float value)
{
    const int32_t channel = WritableChannel(entry, data);
    return channel >= 0 && data->SetFloat(uint32_t(channel), value);
}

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
    m_texts.rehash(8);
}

AttributeTextMap::AttributeTextMap(const AttributeTextMap& other) : AttributeTextMap()
{
    CoreLockGuard guard(other.m_lock);
    m_texts = other.m_texts;
}

AttributeTextMap& AttributeTextMap::operator=(const AttributeTextMap& other)
{
    if (this == &other)
        return *this;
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
    m_texts.insert_or_assign(name, text);
}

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

std::vector<std::string> AttributeTextMap::Texts() const
{
    std::vector<std::string> out;
    {
        CoreLockGuard guard(m_lock);
        out.reserve(m_texts.size());
        for (const auto& [name, text] : m_texts)
            out.push_back(text);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}
