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

// Markers in documents are written as hexadecimal text, two digits per byte.
constexpr int kMaxMarkerHexBytes = 64;
std::string MarkerToHex(const HostMarker& m);
// False for an odd length, more than kMaxMarkerHexBytes bytes or a non-hexadecimal digit.
bool MarkerFromHex(const std::string& s, HostMarker& out);

} // namespace kxhost
