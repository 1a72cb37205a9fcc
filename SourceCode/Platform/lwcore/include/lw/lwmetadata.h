// The core's key/value record of a block sink's metadata (snapshot settings, render options).
#pragma once
#include <lw/lwtypes.h>

#include <cstdint>
#include <string>

// Holds one named value, with type saying which of the value fields counts. The static functions
// each fill the name, the type and the one matching value field, and leave the other value fields
// at their defaults. A reader therefore has to check type before it picks a field: string, int and
// float have their own, while two to four floats share vectorValue.
struct LWBlockSinkMetadataEntry {
    // 0 string, 1 int, 2 float, 3 to 5 two to four floats; -1 the empty entry a missed lookup gives.
    enum Type : int32_t { kNone = -1, kString = 0, kInt = 1, kFloat = 2, kFloat2 = 3, kFloat3 = 4, kFloat4 = 5 };

    std::string name;
    // Starts as kNone, so a default-constructed entry already is the empty one.
    int32_t type = kNone;
    std::string stringValue;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    LWVector4 vectorValue;

    static LWBlockSinkMetadataEntry String(std::string key, std::string value)
    {
        LWBlockSinkMetadataEntry e;
        e.name = std::move(key);
        e.type = kString;
        e.stringValue = std::move(value);
        return e;
    }
    static LWBlockSinkMetadataEntry Int(std::string key, int32_t value)
    {
        LWBlockSinkMetadataEntry e;
        e.name = std::move(key);
        e.type = kInt;
        e.intValue = value;
        return e;
    }
    static LWBlockSinkMetadataEntry Float(std::string key, float value)
    {
        LWBlockSinkMetadataEntry e;
        e.name = std::move(key);
        e.type = kFloat;
        e.floatValue = value;
        return e;
    }
    static LWBlockSinkMetadataEntry Float2(std::string key, float x, float y)
    {
        LWBlockSinkMetadataEntry e;
        e.name = std::move(key);
        e.type = kFloat2;
        // Unused components are zeroed: x = 1, y = 2 gives {1, 2, 0, 0}, and only type tells this
        // from a Float4 of the same numbers.
        e.vectorValue = {x, y, 0.0f, 0.0f};
        return e;
    }
    static LWBlockSinkMetadataEntry Float3(std::string key, float x, float y, float z)
    {
        LWBlockSinkMetadataEntry e;
        e.name = std::move(key);
        e.type = kFloat3;
        e.vectorValue = {x, y, z, 0.0f};
        return e;
    }
    static LWBlockSinkMetadataEntry Float4(std::string key, const LWVector4& v)
    {
        LWBlockSinkMetadataEntry e;
        e.name = std::move(key);
        e.type = kFloat4;
        e.vectorValue = v;
        return e;
    }
};
