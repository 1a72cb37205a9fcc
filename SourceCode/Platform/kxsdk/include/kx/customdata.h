// Custom data types of plug-ins: the class the host calls for every value of the type.
#pragma once
#include "kx/host.h"

#include <vector>

class ParameterDescription;

// Values are stored through the host's HostDataStream (kx/plugins.h).

// The host graph's value types that plug-in types convert from and to.
constexpr Int32 GRAPHVALUE_REAL = 400007003;
constexpr Int32 GRAPHVALUE_VECTOR = 400007004;
constexpr Int32 GRAPHVALUE_STRING = 400007008;
constexpr Int32 GRAPHVALUE_COLORALPHA = 400007013; // red, green, blue, alpha

// Values of a graph port as the host hands them to a conversion: the table of the type's kind
// holds count entries, the others are null.
struct GraphValueArray {
    Int32 type = 0;
    Int32 count = 0;
    HostString* strings = nullptr; // GRAPHVALUE_STRING
    double* reals = nullptr;       // GRAPHVALUE_REAL
    Vector* vectors = nullptr;     // GRAPHVALUE_VECTOR
    Vector4* colors = nullptr;     // GRAPHVALUE_COLORALPHA: x, y, z, w are red, green, blue, alpha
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
    // The sub-parameters' description: the type adds them to description and sets
    // DESCFLAGS_HANDLED in flags when it did; the host's default adds none.
    virtual bool LoadSubDescription(ParameterDescription& description, Int32& flags)
    {
        (void)description;
        return DefaultCustomDataParameter(flags);
    }
    // Animation between two keys; the host's default takes key a.
    virtual bool Interpolate(CustomDataValue* result, const CustomDataValue* a, const CustomDataValue* b, double mix)
    {
        (void)mix, (void)b;
        return a && result && CopyData(a, result);
    }
};

// ---------------------------------------------------------------- custom GUIs

// The function library the host needs under the id of every custom GUI, installed with version
// CUSTOMGUI_LIBRARY_VERSION and its size: version, size, then the forwarding entries to the GUI
// object's operations (none yet: the host has no GUI objects to forward to).
constexpr Int32 CUSTOMGUI_LIBRARY_VERSION = 1000;
struct CustomGuiLibrary {
    Int32 version;
    Int32 size;
    void* entries[32];
};
static_assert(sizeof(CustomGuiLibrary) == 264, "the host's GUI library is 264 bytes");

// One description keyword a GUI accepts: kind, a four-character id and the keyword's text. A
// kind of 0 ends a table.
struct CustomGuiProperty {
    Int32 kind;
    Int32 id;
    const char* keyword;
};

// The GUI object the host embeds for one parameter (a gadget of the dialog).
class HostCustomGui;

// The registration of one custom GUI (kind CustomGui, PluginRegistration::customGui). The host
// asks it for the GUI's id and owns it from the registration call on, whether it accepts it or
// not, so it must be made with kx::New.
class CustomGuiData : public PluginData {
public:
    virtual Int32 GetId() const = 0;
    // A new GUI for a parameter whose description has these settings; null when none was made.
    virtual HostCustomGui* CreateGui(const BaseContainer& settings, void* hostData) = 0;
    virtual void FreeGui(Int32 flag, HostCustomGui* gui) = 0;
    virtual const char* GetResourceSymbol() const = 0;
    // The keywords the GUI accepts, ended by kind 0; null when it accepts none.
    virtual const CustomGuiProperty* GetProperties() const { return nullptr; }
    // The data types the GUI edits: their count, the table in types.
    virtual Int32 GetDataTypes(const Int32*& types) const = 0;
};

namespace kx {

// A value of the registered type as a variant: the host makes it through the type's class and
// copies source into it. An empty variant when the type is not registered or memory ran out.
HostVariant MakeCustomDataVariant(Int32 type, const CustomDataValue& source);

} // namespace kx
