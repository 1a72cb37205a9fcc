// The host's registry of plug-in custom data types, their description resources, and the data
// stream values are stored through.
#pragma once
#include <kx/customdata.h>
#include <kx/description.h>

#include <memory>
#include <string>
#include <vector>

namespace kxhost {

// A data stream held in memory: the typed values in order. Tests let it refuse a value.
class ValueStream final : public HostDataStream {
public:
    enum class Kind { Int32, Int64, Float64, Time, String, Vector, Bool, Variant, Master };
    struct Value {
        Kind kind = Kind::Int32;
        Int64 i = 0;
        double f = 0.0;
        HostTime t;
        HostString s;
        Vector v;
        HostVariant variant; // Kind::Variant: none or a link
        // Kind::Master: a node master in its document form (JSON text, as "nodemaster" holds it)
        // in s.
        friend bool operator==(const Value&, const Value&) = default;
    };

    bool WriteInt32(Int32 v) override;
    bool WriteInt64(Int64 v) override;
    bool WriteFloat64(double v) override;
    bool WriteTime(const HostTime& v) override;
    bool WriteString(const HostString& v) override;
    bool WriteVector(const Vector& v) override;
    bool ReadInt32(Int32& v) override;
    bool ReadInt64(Int64& v) override;
    bool ReadFloat64(double& v) override;
    bool ReadTime(HostTime& v) override;
    bool ReadString(HostString& v) override;
    bool ReadVector(Vector& v) override;
    bool WriteBool(bool v) override;
    bool ReadBool(bool& v) override;
    // Only empty values and links: what documents can store of a typed value.
    bool WriteVariant(const HostVariant& v) override;
    bool ReadVariant(HostVariant& v) override;
    // A node master in its document form (NodeGraph::Write and Read).
    bool WriteMasterText(const std::string& text);
    bool ReadMasterText(std::string& text);

    // The stream refuses every value behind the first n it passed (reads and writes); -1: never.
    void RefuseAfter(Int64 n)
    {
        m_refuseAfter = n;
        m_passed = 0;
    }
    void Rewind() { m_readPos = 0; }
    size_t ReadPosition() const { return m_readPos; }
    const std::vector<Value>& Values() const { return m_values; }
    std::vector<Value>& Values() { return m_values; }

private:
    bool Pass();
    const Value* Next(Kind kind);
    bool Put(Value v);

    std::vector<Value> m_values;
    size_t m_readPos = 0;
    Int64 m_refuseAfter = -1;
    Int64 m_passed = 0;
};

struct DataTypeEntry {
    Int32 id;
    std::string name;
    Int32 info;
    Int32 diskLevel;
    CustomDataTypeClass* typeClass;
};

const DataTypeEntry* FindDataType(Int32 id);
// A description resource: {"parameters": [{"id", "kind", "name", "group"}]} with the kinds group,
// int32, float, time, string, file, bool, vector, colour, link, objectlist, curve, button and
// text (a text shown, not edited). False when the file cannot be read or holds anything else.
bool ReadDescriptionFile(const std::string& file, ParameterDescription& out);
// The description resource registered for the type, or null.
const ParameterDescription* DataTypeDescription(Int32 typeId);
std::string DataTypeDescriptionName(Int32 typeId);
// A new value of the type with its defaults; null when the type is not registered.
std::shared_ptr<const CustomDataValue> NewCustomData(Int32 type);
// The value's class, or null for a type that is not registered.
CustomDataTypeClass* ClassOf(const CustomDataValue& value);

// A stored value whose type is not registered (its plug-in is missing, or not loaded yet): kept as
// it was read so that saving the document again loses nothing, and read through the type's class
// when the type is registered. It answers no data type, so that nobody takes it for a value of
// its type.
class StoredCustomData final : public CustomDataValue {
public:
    StoredCustomData(Int32 type, Int32 level, ValueStream stream)
        : m_type(type), m_level(level), m_stream(std::move(stream))
    {
    }
    Int32 GetDataType() const override { return 0; }
    bool Equals(const CustomDataValue& other) const override;
    Int32 Type() const { return m_type; }
    Int32 Level() const { return m_level; }
    const ValueStream& Stream() const { return m_stream; }

private:
    Int32 m_type;
    Int32 m_level;
    ValueStream m_stream;
};

// The value written through its class at the type's disk level, into stream; false when the
// type is not registered or the class refused.
bool StreamCustomData(const CustomDataValue& value, ValueStream& stream, Int32& level);
// A value of the type read from the stream at the level; a type that is not registered is kept
// as StoredCustomData. Null when the class refused the stream.
std::shared_ptr<const CustomDataValue> UnstreamCustomData(Int32 type, Int32 level, ValueStream& stream);

// Part of HostRuntime::Reset and of RegisterPlugin. Registering a class reads the stored values of
// its type in the document through it.
void ResetCustomDataTypes();
void RegisterDataTypeClass(const PluginRegistration& registration, HostElement* document);

} // namespace kxhost
