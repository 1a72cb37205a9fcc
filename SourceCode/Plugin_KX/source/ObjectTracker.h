// The records the object tracker keeps of the host objects a frame translates.
#pragma once
#include "base/CoreLock.h"

#include <kx/host.h>

#include <cstdint>
#include <string>
#include <vector>

struct CloneEntry;

// Flags of a path element.
enum : int32_t {
    PATH_VIA_INSTANCE = 0x1,      // reached through an instance reference
    PATH_INSTANCE_INDEXED = 0x4,  // element of a multi-instance object, with an index
    PATH_VIA_GENERATOR = 0x8,     // reached through a generator cache
    PATH_VIA_DEFORM_CACHE = 0x10, // reached through a deform cache
};

// One element of a walker's path, root first.
struct PathElement {
    HostObject* object = nullptr;
    int32_t flags = 0;
    int64_t instanceIndex = 0;
    void* extra = nullptr;
};

struct LinkPathElement {
    uint64_t linkId = 0;
    CloneEntry* clone = nullptr;
    int32_t flags = 0;
    int64_t instanceIndex = 0;
    void* extra = nullptr;
};

// Flags of a tracked object.
enum : uint32_t {
    TRACKED_FILLED = 0x1,
    TRACKED_DERIVED = 0x2,
    TRACKED_VALID_TRANSFORM = 0x4,
    TRACKED_TAG_CACHE = 0x8,
    TRACKED_SOURCE_ONLY = 0x10,
    TRACKED_OBJECT_TAG = 0x20,
    TRACKED_COMPOSITING_TAG = 0x40,
    TRACKED_USER_DATA_TAG = 0x80,
};

// One rendered object instance: its path, names, world matrix, colours and change data.
struct TrackedObject {
    std::vector<LinkPathElement> linkPath;
    std::vector<PathElement> objectPath; // parallel to linkPath; the last element is the leaf
    std::string pathKey;
    std::vector<HostTag*> tagCache;
    CoreLock tagCacheLock;
    std::string longName;
    std::string uniqueName;
    Matrix worldMatrix;
    float colour[3] = {1, 1, 1};
    float ownColour[3] = {1, 1, 1};
    float displayColour[3] = {1, 1, 1};
    float visibility = 1.0f;
    uint32_t flags = 0;
    uint32_t flaggedCount = 0;
    uint64_t attributeHash = 0;
    uint64_t fingerprintA = 0;
    uint64_t fingerprintB = 0;

    // The object being translated, or null for an empty path.
    HostObject* Leaf() const { return objectPath.empty() ? nullptr : objectPath.back().object; }
};
