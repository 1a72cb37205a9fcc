// The plug-in's custom data types and GUIs, registered with the host at early initialisation.
#pragma once
#include <kx/customdata.h>

// What one custom GUI answers the host.
struct CustomGuiInfo {
    Int32 id;
    const char* name; // the registered name the host shows
    const char* symbol;
    Int32 flags;
    const Int32* dataTypes;
    Int32 dataTypeCount;
    const CustomGuiProperty* properties; // null: the GUI accepts no keywords
};

// The registration of one custom GUI; the host owns it once registered.
class CustomGuiRegistration final : public CustomGuiData {
public:
    explicit CustomGuiRegistration(const CustomGuiInfo& info) : m_info(info) {}
    Int32 GetId() const override { return m_info.id; }
    HostCustomGui* CreateGui(const BaseContainer& settings, void* hostData) override;
    void FreeGui(Int32 flag, HostCustomGui* gui) override;
    const char* GetResourceSymbol() const override { return m_info.symbol; }
    const CustomGuiProperty* GetProperties() const override { return m_info.properties; }
    Int32 GetDataTypes(const Int32*& types) const override
    {
        types = m_info.dataTypes;
        return m_info.dataTypeCount;
    }

private:
    const CustomGuiInfo& m_info;
};

// Registers the description resources, data types and GUIs in their order; stops at the first
// refusal and answers false.
bool RegisterDataTypes();

// The shared conversions between a graph string value and a type whose first field is a text
// (an LWFile's path): CONVERT_OK, CONVERT_FAILED for an index outside the values, or
// CONVERT_DEFAULT for a type they do not convert.
Int32 CustomDataFromStringValue(Int32 sourceType, const GraphValueArray& source, Int32 index, HostString& destination);
Int32 CustomDataToStringValue(Int32 destinationType, const HostString& source, GraphValueArray& destination,
                              Int32 index);
