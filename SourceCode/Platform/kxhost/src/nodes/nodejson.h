// Typed JSON of node-system values: how description files and stored node graphs write a Data.
#pragma once
#include <kx/nodes/core.h>

#include <json/json.h>

#include <string>
#include <vector>

namespace kxhost::nodes {

// What a plain JSON string stands for: an Id in description files, a HostString in documents.
enum class JsonStrings { Ids, Text };

// true/false = bool, integer = "int", real = "float", a plain string by mode, one-key objects for
// every other type ({"id": …}, {"string": …}, {"color": [r, g, b]}, {"dict": {…}}, …). Empty data
// is null. A type without a JSON form is an unsupported-operation error.
zentor::Result<Json::Value> DataToJsonChecked(const zentor::Data& data, JsonStrings mode);
// The same, with null for a value that has no JSON form.
Json::Value DataToJson(const zentor::Data& data, JsonStrings mode);
// Null is empty data; a malformed value is an illegal-argument error naming what is wrong.
zentor::Result<zentor::Data> DataFromJson(const Json::Value& json, JsonStrings mode);

// The member names of a parsed object in the order they stand in the text (jsoncpp keeps its
// members sorted; the order of the file matters for dictionaries and entries). Values built in
// memory have no text position and come sorted.
std::vector<std::string> OrderedMemberNames(const Json::Value& object);

// Strict parse of a whole text (duplicate keys refused, any value as root); false with a message
// on error.
bool ParseJson(const std::string& text, Json::Value& root, std::string& error);
// Indented text of a value (two blanks, members sorted).
std::string WriteJson(const Json::Value& root);

} // namespace kxhost::nodes
