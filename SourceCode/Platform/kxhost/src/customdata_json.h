// The .kxd form of a custom data value: {"type": id, "level": disk level, "stream": [typed values]}.
#pragma once
#include <kx/values.h>

#include <json/json.h>
#include <string>

namespace kxhost {

// On failure error says why and at points at the offending part of x.
bool CustomDataFromJson(const Json::Value& x, HostVariant& out, std::string& error, const Json::Value*& at);
// Null when the value cannot be stored (its class refused).
Json::Value CustomDataToJson(const CustomDataValue& value);

} // namespace kxhost
