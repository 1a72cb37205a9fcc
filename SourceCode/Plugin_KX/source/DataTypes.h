// The plug-in's custom data types and GUIs.
#pragma once
#include <kx/customdata.h>

bool RegisterDataTypes();

// The shared conversions between a graph string value and a type whose first field is a text
// (an LWFile's path): CONVERT_OK, CONVERT_FAILED for an index outside the values, or
// CONVERT_DEFAULT for a type they do not convert.
Int32 CustomDataFromStringValue(Int32 sourceType, const GraphValueArray& source, Int32 index, HostString& destination);
Int32 CustomDataToStringValue(Int32 destinationType, const HostString& source, GraphValueArray& destination,
                              Int32 index);
