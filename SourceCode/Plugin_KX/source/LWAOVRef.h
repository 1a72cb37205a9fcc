// The custom data type "LWAOVRef": the name of an AOV, the value of shader parameters that name
// one, and its class.
#pragma once
#include <kx/customdata.h>

// Both LWAOVRef::GetDataType and LWAOVRefClass::GetId return this id, and the casts in the source
// file rely on it to recognise a value. All of them must keep using the same number.
constexpr Int32 LWAOVREF_DATATYPE = 1040180;
// GetDefaultProperties enters this id as the GUI of a parameter of this type.
constexpr Int32 LWAOVREF_GUI = 1040181;
constexpr Int32 LWAOVREF_DISKLEVEL = 1;
constexpr Int32 LWAOVREF_TYPEINFO = 197;
// The sub-parameter of the name.
constexpr Int32 LWAOVREF_NAME = 1000;

// The value itself. Its name is all that is compared, copied and written to a stream, so a further
// field would have to be added to each of those operations in LWAOVRefClass and to Equals.
class LWAOVRef final : public CustomDataValue {
public:
    LWAOVRef() = default;
    explicit LWAOVRef(const HostString& n) : name(n) {}
    Int32 GetDataType() const override { return LWAOVREF_DATATYPE; }
    bool Equals(const CustomDataValue& other) const override;

    HostString name;
};

// Has no fields of its own: each operation works on the value passed in. Values from AllocData
// come from kx::New and go back through FreeData, which uses kx::Delete.
class LWAOVRefClass final : public CustomDataTypeClass {
public:
    Int32 GetId() const override { return LWAOVREF_DATATYPE; }
    CustomDataValue* AllocData() override;
    void FreeData(CustomDataValue* data) override;
    bool CopyData(const CustomDataValue* source, CustomDataValue* destination) override;
    Int32 Compare(const CustomDataValue* a, const CustomDataValue* b) override;
    bool WriteData(const CustomDataValue* data, HostDataStream& stream) override;
    bool ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level) override;
    const char* GetResourceSymbol() const override { return "LWAOVREF"; }
    void GetDefaultProperties(BaseContainer& settings) const override;
    std::vector<Int32> GetConversionsFrom() const override;
    Int32 ConvertFromData(const GraphValueArray& source, Int32 index, CustomDataValue* destination) override;
    std::vector<Int32> GetConversionsTo() const override;
    Int32 ConvertToData(const CustomDataValue* source, GraphValueArray& destination, Int32 index) override;
    bool LoadSubDescription(ParameterDescription& description, Int32& flags) override;
    bool GetParameter(const CustomDataValue* data, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetParameter(CustomDataValue* data, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
};
