// Description definitions and the UI-conversion map of the host node framework.
#include "kx/nodes.h"

#include <algorithm>

namespace zentor {

// Appends without looking at existing entries, so two entries may carry the same identifier.
// FindEntry then answers with the one added first.
Result<void> DescriptionDefinition::AddEntry(DataDictionary entry)
{
    m_entries.push_back(std::move(entry));
    return {};
}

// Linear search in insertion order. Entries whose identifier is missing or cannot be read as an Id
// are passed over. The returned pointer points into m_entries, so adding entries or calling Reset
// can leave it dangling.
const DataDictionary* DescriptionDefinition::FindEntry(const Id& id) const
{
    const Id key(attr::kIdentifier);
    for (const DataDictionary& entry : m_entries) {
        const Data* identifier = entry.Find(key);
        const Id* value = identifier ? identifier->GetPtr<Id>() : nullptr;
        if (value && *value == id)
            return &entry;
    }
    return nullptr;
}

void DescriptionDefinition::Reset()
{
    m_info.Clear();
    m_entries.clear();
}

// Values from "from" win over those in "into", while attributes that just "into" has are kept. The
// merge works in place, so an error leaves the part merged so far in "into".
Result<void> MergeDescription(DescriptionDefinition& into, const DescriptionDefinition& from)
{
    Result<void> failed;
    // The callback has no way to stop the iteration, so after the first error the remaining keys
    // are visited but not written.
    from.GetInfo().ForEach([&](const Id& key, const Data& value) {
        if (failed.IsOk())
            failed = into.GetInfoWritable().Set(key, value);
    });
    if (failed.IsError())
        return failed;
    const Id command(attr::kCommand), identifier(attr::kIdentifier);
    std::vector<DataDictionary>& entries = into.GetEntriesWritable();
    for (const DataDictionary& entry : from.GetEntries()) {
        const Data* id = entry.Find(identifier);
        // An entry without an identifier cannot be matched and is appended as a new one.
        auto same = id ? std::find_if(entries.begin(), entries.end(),
                                      [&](const DataDictionary& e) {
                                          // Identifier and command must both agree. If "into"
                                          // holds id "a" under one command and "from" holds "a"
                                          // under another, the result has two entries.
                                          const Data* other = e.Find(identifier);
                                          return other && *other == *id && e.Get(command) == entry.Get(command);
                                      })
                       : entries.end();
        if (same == entries.end()) {
            // May reallocate the vector, which is harmless to the search because "same" is looked
            // up afresh for each entry.
            entries.push_back(entry);
            continue;
        }
        entry.ForEach([&](const Id& key, const Data& value) {
            if (failed.IsOk())
                failed = same->Set(key, value);
        });
        if (failed.IsError())
            return failed;
    }
    return {};
}

// Copy on write: an empty reference gets a new definition, one held elsewhere too (use count 2 or
// more) is replaced by a private copy, and a sole owner keeps its object. Call it before changing
// a definition through the reference, or other holders see the change.
Result<void> MakeWritable(DescriptionDefinitionRef& ref)
{
    try {
        if (!ref)
            ref = std::make_shared<DescriptionDefinition>();
        else if (ref.use_count() > 1)
            ref = std::make_shared<DescriptionDefinition>(*ref);
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::NullPointer, __FILE__, __LINE__);
    }
    return {};
}

// The pointer leads into the records container, so do not keep it across a SetRecord that adds a
// record.
UiConversionRecord* UiConversionMap::FindRecord(const DescriptionId& id)
{
    for (auto& [key, record] : records)
        if (key == id)
            return &record;
    return nullptr;
}

const DescriptionId* UiConversionMap::FindGroup(const Id& groupId) const
{
    for (const auto& [key, classicId] : groups)
        if (key == groupId)
            return &classicId;
    return nullptr;
}

// Overwrites the record in place when the id is known, so the id keeps its position and gains no
// second record.
void UiConversionMap::SetRecord(const DescriptionId& id, UiConversionRecord record)
{
    if (UiConversionRecord* existing = FindRecord(id)) {
        *existing = std::move(record);
        return;
    }
    records.emplace_back(id, std::move(record));
}

} // namespace zentor
