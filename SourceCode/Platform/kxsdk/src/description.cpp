/*
 * Keeps parameters as a flat list of ids with their settings and group, searched from the front so
 * the first match wins. Adding relies on that search to keep out an id that already matches.
 */
#include "kx/description.h"

bool ParameterDescription::AddParameter(const DescriptionId& id, const BaseContainer& settings,
                                        const DescriptionId& group)
{
    if (id.GetDepth() == 0 || FindParameter(id))
        return false;
    m_entries.push_back({id, group, settings});
    return true;
}

BaseContainer* ParameterDescription::FindParameter(const DescriptionId& id)
{
    for (auto& e : m_entries)
        if (e.id.Matches(id))
            return &e.settings;
    return nullptr;
}

const BaseContainer* ParameterDescription::FindParameter(const DescriptionId& id) const
{
    // The cast is sound because the search itself changes nothing.
    return const_cast<ParameterDescription*>(this)->FindParameter(id);
}

bool ParameterDescription::GetParameterGroup(const DescriptionId& id, DescriptionId& group) const
{
    for (const auto& e : m_entries) {
        if (e.id.Matches(id)) {
            group = e.group;
            return true;
        }
    }
    return false;
}

const BaseContainer* ParameterDescription::IterateNext(Iterator& it, DescriptionId& id, DescriptionId& group) const
{
    // The iterator is an index, started at 0 and moved past the entry just returned; outside the
    // list, id and group stay untouched.
    if (it < 0 || it >= GetCount())
        return nullptr;
    const Entry& e = m_entries[size_t(it++)];
    id = e.id;
    group = e.group;
    return &e.settings;
}
