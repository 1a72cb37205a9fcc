// The host's side of kx/scene.h: the host object types that scans classify, clone data, and the
// instance, multi-instance and clone-data libraries.
#pragma once
#include <kx/scene.h>

#include <map>
#include <vector>

// Per-clone arrays of a clone-data tag.
struct HostCloneData {
    UInt32 dirty = 0;
    Int32 count = 0;
    std::map<Int32, std::vector<unsigned char>> arrays; // id -> count elements
};

namespace kxhost {

// Host object and tag types of the scene (base type and the object plug-in's info flags).
struct SceneTypeInfo {
    Int32 base;
    Int32 info;
};
const std::map<Int32, SceneTypeInfo>& SceneTypes();

// Replaces one array of the clone data with count elements copied from values (as many bytes as
// the array id's element size); false for an unknown id or a count that does not match the data's.
bool SetCloneArray(HostCloneData& data, Int32 id, const void* values, Int32 count);

struct SceneLibrary {
    Int32 id;
    Int32 version;
    void* table;
    Int32 size;
};
// Installed with the built-in libraries: 431000180, 431000179 and 440000059.
std::vector<SceneLibrary> SceneLibraries();

} // namespace kxhost
