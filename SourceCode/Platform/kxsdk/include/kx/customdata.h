// Custom data types of plug-ins: the class the host calls for every value of the type.
#pragma once
#include "kx/host.h"

#include <vector>

// Values are stored through the host's HostDataStream (kx/plugins.h).

// The host graph's string value type, the one conversion partner of the plug-in's types.
constexpr Int32 GRAPHVALUE_STRING = 400007008;

// Values of a graph port as the host hands them to a conversion.
struct GraphValueArray {
    Int32 type = 0;
    Int32 count = 0;
    HostString* strings = nullptr; // count entries when type is GRAPHVALUE_STRING
};

// Answers of the conversions.
enum : Int32 {
    CONVERT_OK = 0,
    CONVERT_FAILED = 1,
    CONVERT_DEFAULT = 2, // not converted: the host's own handling
};

// Flags of the sub-parameter calls.
enum : Int32 {
    DESCFLAGS_HANDLED = 2, // the type answered the sub-parameter itself
};

// Entries of a custom data type's default GUI settings.
enum : Int32 {
    CUSTOMGUI_SETTINGS_SHOW = 10,
    CUSTOMGUI_SETTINGS_GUI = 21,
    CUSTOMGUI_SETTINGS_ANIMATE = 25,
};

// The host's answer to sub-parameters a type leaves to it.
bool DefaultCustomDataParameter(Int32 flags);

// One class per custom data type; the host keeps it (it is not owned by the host) and calls it
// for every value of the type. Values are allocated and freed only through the class.
class CustomDataTypeClass {
public:
    virtual ~CustomDataTypeClass() = default;

    virtual Int32 GetId() const = 0;
    // A new value with the type's defaults; null when no memory is left.
    virtual CustomDataValue* AllocData() = 0;
    virtual void FreeData(CustomDataValue* data) = 0;
    virtual bool CopyData(const CustomDataValue* source, CustomDataValue* destination) = 0;
    virtual Int32 Compare(const CustomDataValue* a, const CustomDataValue* b) = 0;
    virtual bool WriteData(const CustomDataValue* data, HostDataStream& stream) = 0;
    // level is the disk level the value was stored at.
    virtual bool ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level) = 0;

    virtual const char* GetResourceSymbol() const { return ""; }
    virtual void GetDefaultProperties(BaseContainer& settings) const { (void)settings; }

    virtual std::vector<Int32> GetConversionsFrom() const { return {}; }
    virtual Int32 ConvertFromData(const GraphValueArray& source, Int32 index, CustomDataValue* destination)
    {
        (void)source, (void)index, (void)destination;
        return CONVERT_DEFAULT;
    }
    virtual std::vector<Int32> GetConversionsTo() const { return {}; }
    virtual Int32 ConvertToData(const CustomDataValue* source, GraphValueArray& destination, Int32 index)
    {
        (void)source, (void)destination, (void)index;
        return CONVERT_DEFAULT;
    }

    // Sub-parameters of a value, addressed by the first level of id.
    virtual bool GetParameter(const CustomDataValue* data, const DescriptionId& id, HostVariant& value, Int32& flags)
    {
        (void)data, (void)id, (void)value;
        return DefaultCustomDataParameter(flags);
    }
    virtual bool SetParameter(CustomDataValue* data, const DescriptionId& id, const HostVariant& value, Int32& flags)
    {
        (void)data, (void)id, (void)value;
        return DefaultCustomDataParameter(flags);
    }
    virtual bool GetEnabling(const CustomDataValue* data, const DescriptionId& id)
    {
        (void)data, (void)id;
        return true;
    }
    // Animation between two keys; the host's default takes key a.
    virtual bool Interpolate(CustomDataValue* result, const CustomDataValue* a, const CustomDataValue* b, double mix)
    {
        (void)mix, (void)b;
        return a && result && CopyData(a, result);
    }
};

namespace kx {

// A value of the registered type as a variant: the host makes it through the type's class and
// copies source into it. An empty variant when the type is not registered or memory ran out.
HostVariant MakeCustomDataVariant(Int32 type, const CustomDataValue& source);

} // namespace kx
