// Core user data: named, typed values that shaders read per instance or per point. The owner
// declares the channels (count first, then each by core type name and name), hands over the
// materials that read them, asks which channels the core accepted and writes their values.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>
#include <vector>

class LWMaterial;

class LWUserData {
public:
    LWUserData(const LWUserData&) = delete;
    LWUserData& operator=(const LWUserData&) = delete;

    // Starts a new declaration of count channels; the old channels and their values are dropped.
    void SetNumChannels(uint32_t count);
    uint32_t GetNumChannels() const { return uint32_t(m_channels.size()); }
    // Type names: "LW_ATTRIBUTETYPE_FLOAT1", "_FLOAT2", "_FLOAT3", "_FLOAT4", "_INTEGER" and
    // "_STRING". False for an index out of range; an unknown or null type name is kept as
    // declared but makes the channel unusable.
    bool DeclareChannel(uint32_t index, const char* typeName, const char* name);
    // A channel is usable when it was declared with a known type and a non-empty name that no
    // channel before it has; a later channel of a repeated name is not.
    bool IsChannelUsable(uint32_t index) const;
    // The declared name and type name; empty for an index out of range or an undeclared channel.
    const char* GetChannelName(uint32_t index) const;
    const char* GetChannelTypeName(uint32_t index) const;

    // The materials whose shaders read the channels; kept for lookup only, without references.
    // Refused (and the list kept) when an entry is not a live material.
    bool SetMaterials(LWMaterial* const* materials, uint32_t count);
    uint32_t GetNumMaterials() const { return uint32_t(m_materials.size()); }
    LWMaterial* GetMaterial(uint32_t index) const;

    // Typed writes. Each is refused (false, nothing stored) for a channel that is not usable or
    // whose type is not the writer's: SetInteger INTEGER, SetFloat FLOAT1, SetVector2 FLOAT2,
    // SetVector3 FLOAT3, SetVector4 FLOAT4, SetString STRING.
    bool SetInteger(uint32_t index, int32_t value);
    bool SetFloat(uint32_t index, float value);
    bool SetVector2(uint32_t index, const LWVector2& value);
    bool SetVector3(uint32_t index, const LWVector3& value);
    bool SetVector4(uint32_t index, const LWVector4& value);
    bool SetString(uint32_t index, const LWString& value);

    // The stored value of a channel: false before its first write. Floats fill the components
    // of the channel's type, the others stay 0.
    bool GetInteger(uint32_t index, int32_t& value) const;
    bool GetFloats(uint32_t index, LWVector4& value) const;
    bool GetString(uint32_t index, LWString& value) const;

    enum class Type : uint8_t { Unknown, Float1, Float2, Float3, Float4, Integer, String };

protected:
    LWUserData() = default;
    ~LWUserData() = default;
    friend LWUserData* LW_UserData_New();
    friend void LW_UserData_Delete(LWUserData* data);

private:
    struct Channel {
        LWString name;
        LWString typeName;
        Type type = Type::Unknown;
        bool declared = false;
        bool usable = false;
        bool written = false;
        int32_t integer = 0;
        LWVector4 floats;
        LWString text;
    };
    Channel* Writable(uint32_t index, Type type);
    const Channel* Written(uint32_t index) const;
    void RefreshUsable();

    std::vector<Channel> m_channels;
    std::vector<LWMaterial*> m_materials;
};
// Null when the core cannot make one.
LWUserData* LW_UserData_New();
void LW_UserData_Delete(LWUserData* data);
