// What a Scene keeps of one proxy file's header: the core header and the index of its material
// names. Host-allocated, destroyed with DestroyProxyHeaderInfo.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class LWProxyHeaderData;

struct ProxyHeaderInfo {
    ProxyHeaderInfo() = default;
    ProxyHeaderInfo(const ProxyHeaderInfo&) = delete;
    ProxyHeaderInfo& operator=(const ProxyHeaderInfo&) = delete;
    ~ProxyHeaderInfo() { Release(); }

    // Deletes the core header and empties the index and the prefix.
    void Release();

    std::string path;
    std::string prefix;
    LWProxyHeaderData* header = nullptr; // owned
    std::map<std::string, int32_t> highestIndex;
};

void DestroyProxyHeaderInfo(ProxyHeaderInfo*& info);
