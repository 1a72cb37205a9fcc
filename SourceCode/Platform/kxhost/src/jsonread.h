#pragma once

#include <json/json.h>

#include <istream>
#include <memory>
#include <string>

namespace kxhost {

// JsonCpp throws (instead of answering false) for nesting deeper than its stack limit: a file of
// thousands of "[" is bad text like any other, never an exception through the host.
inline bool ParseJsonStream(const Json::CharReader::Factory& factory, std::istream& in, Json::Value* root,
                            std::string* errors)
{
    try {
        return Json::parseFromStream(factory, in, root, errors);
    } catch (const Json::Exception& e) {
        if (errors)
            *errors = e.what();
        *root = Json::Value();
        return false;
    }
}

inline bool ParseJsonText(const Json::CharReader::Factory& factory, const std::string& text, Json::Value* root,
                          std::string* errors)
{
    const std::unique_ptr<Json::CharReader> reader(factory.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), root, errors);
    } catch (const Json::Exception& e) {
        if (errors)
            *errors = e.what();
        *root = Json::Value();
        return false;
    }
}

} // namespace kxhost
