/*
 * Implements the host's operations on a value that holds one string, the AOV name: create, copy,
 * compare, store, convert and edit. The host passes values as base-class pointers, so the
 * operations on existing values first go through AsRef and give up, each with its own failure
 * result, when it returns null. Text conversion is left to shared helpers, and the sub-parameter
 * calls end in DefaultCustomDataParameter, which supplies their return value.
 */
#include "LWAOVRef.h"

#include "DataTypes.h"

namespace {

// The type id is compared before the static_cast, which itself checks nothing. A null pointer or a
// value of another type gives null, so callers must test the result before using it.
LWAOVRef* AsRef(CustomDataValue* v)
{
    return v && v->GetDataType() == LWAOVREF_DATATYPE ? static_cast<LWAOVRef*>(v) : nullptr;
}

const LWAOVRef* AsRef(const CustomDataValue* v)
{
    return v && v->GetDataType() == LWAOVREF_DATATYPE ? static_cast<const LWAOVRef*>(v) : nullptr;
}

// The depth test comes first because an empty id has no element 0 to read. Only the first level is
// compared, so a longer id that starts with the name also matches.
bool IsNameId(const DescriptionId& id)
{
    return id.GetDepth() > 0 && id[0].id == LWAOVREF_NAME;
}

} // namespace

bool LWAOVRef::Equals(const CustomDataValue& other) const
{
    const LWAOVRef* o = AsRef(&other);
    return o && o->name.Compare(name) == 0;
}

CustomDataValue* LWAOVRefClass::AllocData()
{
    return kx::New<LWAOVRef>();
}

void LWAOVRefClass::FreeData(CustomDataValue* data)
{
    LWAOVRef* r = AsRef(data);
    kx::Delete(r);
}

bool LWAOVRefClass::CopyData(const CustomDataValue* source, CustomDataValue* destination)
{
    const LWAOVRef* s = AsRef(source);
    LWAOVRef* d = AsRef(destination);
    if (!s || !d)
        return false;
    d->name = s->name;
    return true;
}

// A result of 0 also covers a missing value or one of another type, so it does not prove equality;
// Equals returns false for another type.
Int32 LWAOVRefClass::Compare(const CustomDataValue* a, const CustomDataValue* b)
{
    const LWAOVRef* x = AsRef(a);
    const LWAOVRef* y = AsRef(b);
    if (!x || !y)
        return 0;
    const Int32 c = x->name.Compare(y->name);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool LWAOVRefClass::WriteData(const CustomDataValue* data, HostDataStream& stream)
{
    const LWAOVRef* r = AsRef(data);
    return r && stream.WriteString(r->name);
}

bool LWAOVRefClass::ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level)
{
    LWAOVRef* r = AsRef(data);
    if (!r)
        return false;
    // At level 0 or below nothing is read from the stream and the name stays as it was, yet the
    // call succeeds.
    return level <= 0 || stream.ReadString(r->name);
}

void LWAOVRefClass::GetDefaultProperties(BaseContainer& settings) const
{
    settings.SetInt32(CUSTOMGUI_SETTINGS_SHOW, 1);
    settings.SetInt32(CUSTOMGUI_SETTINGS_GUI, LWAOVREF_GUI);
}

std::vector<Int32> LWAOVRefClass::GetConversionsFrom() const
{
    return {GRAPHVALUE_STRING, LWAOVREF_DATATYPE};
}

Int32 LWAOVRefClass::ConvertFromData(const GraphValueArray& source, Int32 index, CustomDataValue* destination)
{
    LWAOVRef* r = AsRef(destination);
    if (!r)
        return CONVERT_FAILED;
    return CustomDataFromStringValue(source.type, source, index, r->name);
}

std::vector<Int32> LWAOVRefClass::GetConversionsTo() const
{
    return {GRAPHVALUE_STRING};
}

Int32 LWAOVRefClass::ConvertToData(const CustomDataValue* source, GraphValueArray& destination, Int32 index)
{
    const LWAOVRef* r = AsRef(source);
    if (!r)
        return CONVERT_FAILED;
    return CustomDataToStringValue(destination.type, r->name, destination, index);
}

bool LWAOVRefClass::LoadSubDescription(ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (host && host->LoadDescription(LWAOVREF_DATATYPE, description))
        flags |= DESCFLAGS_HANDLED;
    return DefaultCustomDataParameter(flags);
}

bool LWAOVRefClass::GetParameter(const CustomDataValue* data, const DescriptionId& id, HostVariant& value,
                                 Int32& flags)
{
    const LWAOVRef* r = AsRef(data);
    if (r && IsNameId(id)) {
        value = HostVariant(r->name);
        // The flag is raised only once the name has been delivered. For other ids the value and
        // flags go on unchanged to the default handling.
        flags |= DESCFLAGS_HANDLED;
    }
    return DefaultCustomDataParameter(flags);
}

bool LWAOVRefClass::SetParameter(CustomDataValue* data, const DescriptionId& id, const HostVariant& value,
                                 Int32& flags)
{
    LWAOVRef* r = AsRef(data);
    if (r && IsNameId(id)) {
        r->name = value.GetString();
        flags |= DESCFLAGS_HANDLED;
    }
    return DefaultCustomDataParameter(flags);
}
