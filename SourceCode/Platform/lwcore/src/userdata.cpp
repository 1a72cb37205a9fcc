// Core user data: declared channels, the materials that read them and their typed values.
#include "lw/lwcore.h"
#include "lw/lwuserdatatest.h"
#include "state.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// Guards g_live and g_newFails only. The channel and material methods below take no lock, so it
// does not order two threads' calls on one object.
std::mutex g_mutex;
std::set<const LWUserData*> g_live;
bool g_newFails = false;

struct TypeName {
    const char* name;
    LWUserData::Type type;
};
constexpr TypeName kTypes[] = {
    {"LW_ATTRIBUTETYPE_FLOAT1", LWUserData::Type::Float1},   {"LW_ATTRIBUTETYPE_FLOAT2", LWUserData::Type::Float2},
    {"LW_ATTRIBUTETYPE_FLOAT3", LWUserData::Type::Float3},   {"LW_ATTRIBUTETYPE_FLOAT4", LWUserData::Type::Float4},
    {"LW_ATTRIBUTETYPE_INTEGER", LWUserData::Type::Integer}, {"LW_ATTRIBUTETYPE_STRING", LWUserData::Type::String},
};

// A null or unlisted name gives Unknown, and RefreshUsable then keeps that channel from being
// written.
LWUserData::Type TypeOf(const char* name)
{
    if (name)
        for (const TypeName& t : kTypes)
            if (std::strcmp(t.name, name) == 0)
                return t.type;
    return LWUserData::Type::Unknown;
}

} // namespace

void LWUserData::SetNumChannels(uint32_t count)
{
    // Replaces the whole list even when the count stays the same: earlier declarations and values
    // are gone, and each channel must be declared again before a setter accepts it.
    m_channels.assign(count, Channel());
}

// False only for an index out of range. An unknown type or a name already taken still returns
// true, so ask IsChannelUsable whether the channel can be written.
bool LWUserData::DeclareChannel(uint32_t index, const char* typeName, const char* name)
{
    if (index >= m_channels.size())
        return false;
    Channel& c = m_channels[index];
    // Starting from a fresh channel drops the old value and its written mark, so a redeclared
    // channel reads as unset.
    c = Channel();
    c.name = LWString(name);
    c.typeName = LWString(typeName);
    c.type = TypeOf(typeName);
    c.declared = true;
    RefreshUsable();
    return true;
}

// A redeclaration may free or take a name, so usability is decided over the whole list.
void LWUserData::RefreshUsable()
{
    std::set<std::string> seen;
    for (Channel& c : m_channels) {
        c.usable = false;
        if (!c.declared || c.type == Type::Unknown || c.name.empty())
            continue;
        // The lowest index wins a shared name. With channels 0 and 2 both named "a", only 0 is
        // usable; redeclaring 0 as "b" makes 2 usable. Channels skipped above claim no name.
        c.usable = seen.insert(c.name.str()).second;
    }
}

bool LWUserData::IsChannelUsable(uint32_t index) const
{
    return index < m_channels.size() && m_channels[index].usable;
}

const char* LWUserData::GetChannelName(uint32_t index) const
{
    return index < m_channels.size() ? m_channels[index].name.c_str() : "";
}

const char* LWUserData::GetChannelTypeName(uint32_t index) const
{
    return index < m_channels.size() ? m_channels[index].typeName.c_str() : "";
}

bool LWUserData::SetMaterials(LWMaterial* const* materials, uint32_t count)
{
    if (count && !materials)
        return false;
    // The whole list is checked before anything is stored, so a refused call leaves the previous
    // materials in place. A count of 0 clears them, and the pointer may then be null.
    for (uint32_t i = 0; i < count; ++i)
        if (!materials[i] || !lwcore::IsLiveMaterial(materials[i])) {
            LW_Log(LW_LOG_ERROR, "UserData: material %u is not a live material", i);
            return false;
        }
    m_materials.assign(materials, materials + count);
    return true;
}

LWMaterial* LWUserData::GetMaterial(uint32_t index) const
{
    return index < m_materials.size() ? m_materials[index] : nullptr;
}

// The gate every setter goes through: the type must match exactly, with no conversion. The channel
// is marked written here already, so a caller that gets a pointer must store its value.
LWUserData::Channel* LWUserData::Writable(uint32_t index, Type type)
{
    if (index >= m_channels.size() || !m_channels[index].usable || m_channels[index].type != type)
        return nullptr;
    Channel& c = m_channels[index];
    c.written = true;
    // SetFloat stores x alone, so the clearing keeps y, z and w at 0.
    c.floats = LWVector4{};
    return &c;
}

bool LWUserData::SetInteger(uint32_t index, int32_t value)
{
    Channel* c = Writable(index, Type::Integer);
    if (c)
        c->integer = value;
    return c != nullptr;
}

bool LWUserData::SetFloat(uint32_t index, float value)
{
    Channel* c = Writable(index, Type::Float1);
    if (c)
        c->floats.x = value;
    return c != nullptr;
}

bool LWUserData::SetVector2(uint32_t index, const LWVector2& value)
{
    Channel* c = Writable(index, Type::Float2);
    if (c)
        c->floats = LWVector4{value.x, value.y, 0, 0};
    return c != nullptr;
}

bool LWUserData::SetVector3(uint32_t index, const LWVector3& value)
{
    Channel* c = Writable(index, Type::Float3);
    if (c)
        c->floats = LWVector4{value.x, value.y, value.z, 0};
    return c != nullptr;
}

bool LWUserData::SetVector4(uint32_t index, const LWVector4& value)
{
    Channel* c = Writable(index, Type::Float4);
    if (c)
        c->floats = value;
    return c != nullptr;
}

bool LWUserData::SetString(uint32_t index, const LWString& value)
{
    Channel* c = Writable(index, Type::String);
    if (c)
        c->text = value;
    return c != nullptr;
}

// A declared channel that was never set counts as absent: the getters return false and leave the
// caller's value untouched.
const LWUserData::Channel* LWUserData::Written(uint32_t index) const
{
    return index < m_channels.size() && m_channels[index].written ? &m_channels[index] : nullptr;
}

bool LWUserData::GetInteger(uint32_t index, int32_t& value) const
{
    const Channel* c = Written(index);
    if (!c || c->type != Type::Integer)
        return false;
    value = c->integer;
    return true;
}

bool LWUserData::GetFloats(uint32_t index, LWVector4& value) const
{
    const Channel* c = Written(index);
    // What passes is one of the four float types, widened with zeros: a Float2 of (1, 2) reads as
    // {1, 2, 0, 0}.
    if (!c || c->type == Type::Integer || c->type == Type::String)
        return false;
    value = c->floats;
    return true;
}

bool LWUserData::GetString(uint32_t index, LWString& value) const
{
    const Channel* c = Written(index);
    if (!c || c->type != Type::String)
        return false;
    value = c->text;
    return true;
}

LWUserData* LW_UserData_New()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tested before allocating, so a forced failure leaves the live count as it was.
    if (g_newFails)
        return nullptr;
    auto* data = new LWUserData;
    g_live.insert(data);
    return data;
}

void LW_UserData_Delete(LWUserData* data)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The set decides whether to delete: null, or a pointer no longer in it, does nothing.
    if (data && g_live.erase(data))
        delete data;
}

int LWTest_LiveUserDataCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_live.size());
}

void LWTest_SetUserDataNewFails(bool fails)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_newFails = fails;
}

namespace lwcore {

// Live user data stays alive, as meshes do; only the switch starts again.
void ResetUserData()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_newFails = false;
}

} // namespace lwcore
