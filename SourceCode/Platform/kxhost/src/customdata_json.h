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

class ValueStream;
// A stream's values as the .kxd array of one-key objects ({"int32": 1}, {"vector": [x, y, z]},
// ...) and back; on failure error says why and at points at the offending value.
bool StreamFromJson(const Json::Value& values, ValueStream& stream, std::string& error, const Json::Value*& at);
Json::Value StreamToJson(const ValueStream& stream);

// Markers in documents are written as hexadecimal text, two digits per byte.
constexpr int kMaxMarkerHexBytes = 64;
std::string MarkerToHex(const HostMarker& m);
// False for an odd length, more than kMaxMarkerHexBytes bytes or a non-hexadecimal digit.
bool MarkerFromHex(const std::string& s, HostMarker& out);

} // namespace kxhost
