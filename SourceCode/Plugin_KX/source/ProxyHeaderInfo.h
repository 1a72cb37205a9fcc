// What a Scene keeps of one proxy file's header: the core header and the index of its material
// names (prefix, base name, "@[n]" index). Host-allocated, destroyed with DestroyProxyHeaderInfo.
#pragma once
#include <lw/lwtypes.h>

#include <cstdint>
#include <map>
#include <string>

class LWProxyHeaderData;

struct ProxyHeaderInfo {
    // A material index above this counts as not parsing: the materials step and the remap make
    // one pair and one material instance for every index up to the highest.
    static constexpr int32_t kMaxMaterialIndex = 65535;

    ProxyHeaderInfo() = default;
    ProxyHeaderInfo(const ProxyHeaderInfo&) = delete;
    ProxyHeaderInfo& operator=(const ProxyHeaderInfo&) = delete;
    ~ProxyHeaderInfo() { Release(); }

    // Loads the file's header and indexes its material names; false when the core reads no header.
    bool Load(const std::string& file);
    // Deletes the core header and empties the index and the prefix.
    void Release();

    // The header's material names (empty without a header).
    const LWArray<LWString>& GetNames() const;
    // The highest index of a base name, 0 when it is absent.
    int32_t GetIndex(const std::string& baseName) const;
    // The largest highest index, 0 for an empty index.
    int32_t GetMaxIndex() const;
    bool ContainsName(const std::string& name) const;

    std::string path;
    std::string prefix;
    LWProxyHeaderData* header = nullptr; // owned
    std::map<std::string, int32_t> highestIndex;
};

void DestroyProxyHeaderInfo(ProxyHeaderInfo*& info);
// The record of a path from the table, loaded and entered on first use; null (nothing entered)
// when the file's header cannot be loaded.
ProxyHeaderInfo* GetProxyHeaderInfo(std::map<std::string, ProxyHeaderInfo*>& table, const std::string& path);
