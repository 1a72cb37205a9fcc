#include "DataTypes.h"

#include "AOVRecord.h"

#include "base/BaseDataTypes.h"
#include "base/HostParams.h"
#include "base/Registration.h"

bool RegisterDataTypes()
{
    if (!RegisterBaseDataTypes())
        return false;
    if (!RegisterAOVDataType())
        return false;
    // The further data types and their GUIs arrive with their own parts.
    return true;
}

namespace {

bool HasString(const GraphValueArray& values, Int32 index)
{
    return values.strings && index >= 0 && index < values.count;
}

} // namespace

Int32 CustomDataFromStringValue(Int32 sourceType, const GraphValueArray& source, Int32 index, HostString& destination)
{
    if (sourceType != GRAPHVALUE_STRING)
        return CONVERT_DEFAULT;
    if (!HasString(source, index))
        return CONVERT_FAILED;
    destination = source.strings[index];
    return CONVERT_OK;
}

Int32 CustomDataToStringValue(Int32 destinationType, const HostString& source, GraphValueArray& destination,
                              Int32 index)
{
    if (destinationType != GRAPHVALUE_STRING)
        return CONVERT_DEFAULT;
    if (!HasString(destination, index))
        return CONVERT_FAILED;
    destination.strings[index] = source;
    return CONVERT_OK;
}
