// A node material's graphs in documents: the material's "nodeSpaces".
#pragma once
#include <json/json.h>

#include <kx/types.h>

#include <string>

namespace kxhost {
class Material;
}

namespace kxhost::nodes {

struct GraphState;

// {"<space id>": {"solo": [ids], "nodes": [node], "wires": [[from path, to path, wire]],
//  "attributes": {root values}}}. A node: {"id", "asset", "version", "name", "group",
// "attributes", "inputs": {port id: port}, "outputs", "nodes" (a group's)}. A port: its default
// value, or {"type", "constant", "default", "attributes", "ports": {child id: port}}. Values are
// typed JSON. A space without "nodes" gets its default graph once the space is registered.
// False with the reason and the value at fault on error.
bool ReadNodeSpaces(const Json::Value& json, Material& material, std::string& error, const Json::Value*& at);
// Every registered import adapter's AdaptNode on a stored node, just before its template
// completes it (at reading, or when the template registers later).
void AdaptStoredNode(GraphState& state, UInt64 node);
// Null when the material has no node spaces.
Json::Value WriteNodeSpaces(const Material& material);

} // namespace kxhost::nodes
