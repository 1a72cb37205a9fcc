/*
 * Reads the header of a proxy file and turns its material names into a lookup from base name to
 * highest index. Load fills a record, the getters answer from it, and Release empties it, so one
 * record can be loaded more than once. GetProxyHeaderInfo keeps one loaded record per path in the
 * caller's table, which holds plain pointers: erasing an entry does not free its record.
 */
#include "ProxyHeaderInfo.h"

#include "base/Names.h"

#include <kx/host.h>
#include <lw/lwcore.h>
#include <lw/lwproxy.h>

#include <algorithm>

bool ProxyHeaderInfo::Load(const std::string& file)
{
    // Dropping the former header first means that a failed load leaves an empty index, not the
    // previous file's.
    Release();
    path = file;
    header = LW_ProxyData_LoadHeaderDataFromFile(file.c_str());
    if (!header)
        return false;
    bool first = true;
    bool reported = false;
    const LWArray<LWString>& names = header->materialNames;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string p, base;
        Int32 index = 0;
        if (!ParseColonIndex(names[i].str(), p, base, index))
            continue;
        if (index < 0 || index > kMaxMaterialIndex) {
            if (!reported)
                LW_Log(LW_LOG_WARNING, "Proxy: '%s': material index out of range in '%s'", file.c_str(),
                       names[i].c_str());
            reported = true;
            continue;
        }
        // Reached only with an index in range, so a skipped name never supplies the prefix.
        if (first)
            prefix = p;
        first = false;
        auto [it, added] = highestIndex.emplace(base, index);
        // A base name met with 2 and then 5 keeps 5; a later 3 changes nothing.
        if (!added)
            it->second = std::max(it->second, index);
    }
    return true;
}

void ProxyHeaderInfo::Release()
{
    if (header) {
        LW_ProxyHeaderData_Delete(header);
        header = nullptr;
    }
    highestIndex.clear();
    prefix.clear();
}

const LWArray<LWString>& ProxyHeaderInfo::GetNames() const
{
    static const LWArray<LWString> none;
    return header ? header->materialNames : none;
}

int32_t ProxyHeaderInfo::GetIndex(const std::string& baseName) const
{
    auto it = highestIndex.find(baseName);
    return it == highestIndex.end() ? 0 : it->second;
}

int32_t ProxyHeaderInfo::GetMaxIndex() const
{
    int32_t highest = 0;
    for (const auto& [name, index] : highestIndex)
        highest = std::max(highest, index);
    return highest;
}

bool ProxyHeaderInfo::ContainsName(const std::string& name) const
{
    const LWArray<LWString>& names = GetNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].str() == name)
            return true;
    return false;
}

void DestroyProxyHeaderInfo(ProxyHeaderInfo*& info)
{
    kx::Delete(info);
}

ProxyHeaderInfo* GetProxyHeaderInfo(std::map<std::string, ProxyHeaderInfo*>& table, const std::string& path)
{
    auto it = table.find(path);
    // A null entry counts as absent and is loaded again.
    if (it != table.end() && it->second)
        return it->second;
    ProxyHeaderInfo* info = kx::New<ProxyHeaderInfo>();
    if (!info)
        return nullptr;
    if (!info->Load(path)) {
        DestroyProxyHeaderInfo(info);
        return nullptr;
    }
    table[path] = info;
    return info;
}
