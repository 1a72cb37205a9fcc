// What a translated host element was, and how far its changes had got, when it was translated.
#pragma once
#include <kx/host.h>

#include <map>
#include <set>
#include <string>

class ObjectKey {
public:
    void Reset(UInt32 dirtyFlags);
    // dirtyFlags 0 keeps the previous flags.
    void Set(HostElement* node, const std::string& name, UInt32 dirtyFlags);
    bool operator==(const ObjectKey& other) const;

    HostElement* node = nullptr;
    std::string name;
    UInt32 dirtySum = 0;
    std::string uniqueId;
    UInt32 dirtyFlags = 0;
};

// The change sum of a shader: its tagged change counters of the kinds 1 << 0 .. 1 << 10 plus its
// checksum of every kind but 0x700008, added with wrap-around.
Int32 ShaderChangeSum(const HostElement* shader);

// The document's shaders that are new or changed since the last update.
class ShaderChangeTracker {
public:
    void Update(std::set<HostShader*>& changed, HostDocument* document);
    size_t TrackedCount() const { return m_sums.size(); }

private:
    std::map<HostShader*, Int32> m_sums;
};
