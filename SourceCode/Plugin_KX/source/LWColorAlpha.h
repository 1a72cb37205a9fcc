// The custom data type "LWColorAlpha": a colour with alpha, and its class.
#pragma once
#include <kx/customdata.h>

constexpr Int32 LWCOLORALPHA_DATATYPE = 1036232;
constexpr Int32 LWCOLORALPHA_GUI = 1036773;
constexpr Int32 LWCOLORALPHA_DISKLEVEL = 1;
constexpr Int32 LWCOLORALPHA_TYPEINFO = 133;

// Sub-parameter ids: the colour (second level: its components) and the alpha.
enum : Int32 {
    // Ids repeat across levels: 1000 is the colour at the first level and red at the second, 1001
    // is alpha at the first and green at the second. An id therefore says nothing without its
    // depth, and code that handles a DescriptionId has to look at the level before it picks a
    // channel.
    LWCOLORALPHA_COLOR = 1000,
    LWCOLORALPHA_RED = 1000,
    LWCOLORALPHA_GREEN = 1001,
    LWCOLORALPHA_BLUE = 1002,
    LWCOLORALPHA_ALPHA = 1001,
};

class LWColorAlpha final : public CustomDataValue {
public:
    LWColorAlpha() = default;
    LWColorAlpha(double r, double g, double b, double a) : red(r), green(g), blue(b), alpha(a) {}

    Int32 GetDataType() const override { return LWCOLORALPHA_DATATYPE; }
    // other arrives as the base type, so its data type has to be known before its channels are
    // read; Compare takes an LWColorAlpha and needs no such check.
    bool Equals(const CustomDataValue& other) const override;
    // -1, 0 or 1 by red, then green, blue and alpha.
    Int32 Compare(const LWColorAlpha& other) const;

    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    // Starts at 1 while the colour channels start at 0, so a default-constructed value is black
    // with full alpha.
    double alpha = 1.0;
};

class LWColorAlphaClass final : public CustomDataTypeClass {
public:
    Int32 GetId() const override { return LWCOLORALPHA_DATATYPE; }
    // Returns a raw pointer; FreeData is the counterpart that takes it back.
    CustomDataValue* AllocData() override;
    void FreeData(CustomDataValue* data) override;
    bool CopyData(const CustomDataValue* source, CustomDataValue* destination) override;
    Int32 Compare(const CustomDataValue* a, const CustomDataValue* b) override;
    bool WriteData(const CustomDataValue* data, HostDataStream& stream) override;
    bool ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level) override;
    const char* GetResourceSymbol() const override { return "LWCOLORALPHA"; }
    void GetDefaultProperties(BaseContainer& settings) const override;
    std::vector<Int32> GetConversionsFrom() const override;
    Int32 ConvertFromData(const GraphValueArray& source, Int32 index, CustomDataValue* destination) override;
    std::vector<Int32> GetConversionsTo() const override;
    Int32 ConvertToData(const CustomDataValue* source, GraphValueArray& destination, Int32 index) override;
    bool LoadSubDescription(ParameterDescription& description, Int32& flags) override;
    bool GetParameter(const CustomDataValue* data, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetParameter(CustomDataValue* data, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
};
