// Queries on host objects shared by the translators.
#pragma once
#include <kx/host.h>

#include <set>

// Host objects in a stable order: by the host's marker bytes, never by address.
struct HostObjectOrder {
    bool operator()(const HostObject* a, const HostObject* b) const;
};
using HostObjectSet = std::set<HostObject*, HostObjectOrder>;

// Element bit of objects the host keeps out of renders unless forced.
constexpr UInt32 BIT_IGNORE_FOR_RENDER = 0x200;

// Inserts the object and, recursively, its generated cache (with children); withChildren adds the
// object's children the same way. Objects with BIT_IGNORE_FOR_RENDER are left out unless forced.
void CollectCacheObjects(HostObjectSet& set, HostObject* object, bool withChildren, bool force);
