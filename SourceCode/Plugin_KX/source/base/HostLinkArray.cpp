/*
 * Stores owned pointers to separately allocated links in a block from the host's allocator. Append
 * and Set create links, Grow enlarges the block when count reaches capacity, and Clear returns to
 * the initial state, so the array can be filled again. Capacity 0 marks the inline storage, which
 * makes the first Append allocate.
 */
#include "base/HostLinkArray.h"

#include <kx/elements.h>

#include <cstring>

// Capacities run 16, 32, 64, 112: from 32, 33 * 3 / 2 gives 49, and 49 + 15 cut to a multiple of
// 16 gives 64. Members change only after the allocation succeeded.
bool HostLinkArray::Grow()
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    // 16 entries at first, then half as many again, in whole blocks of 16.
    const int32_t newCapacity = capacity == 0 ? 16 : ((capacity + 1) * 3 / 2 + 15) / 16 * 16;
    auto** storage = static_cast<HostLink**>(host->Alloc(sizeof(HostLink*) * size_t(newCapacity)));
    if (!storage)
        return false;
    if (count > 0)
        std::memcpy(storage, items, sizeof(HostLink*) * size_t(count));
    if (items != m_inline)
        host->Free(items);
    items = storage;
    capacity = newCapacity;
    return true;
}

bool HostLinkArray::Append(const HostElement* element)
{
    if (count == capacity && !Grow())
        return false;
    HostLink* link = element ? kx::New<HostLink>(element->GetMarker()) : kx::New<HostLink>();
    if (!link)
        return false;
    items[count++] = link;
    return true;
}

bool HostLinkArray::Set(int32_t index, const HostElement* element)
{
    if (index < 0)
        return false;
    while (count <= index)
        if (!Append(nullptr))
            return false;
    HostLink* link = element ? kx::New<HostLink>(element->GetMarker()) : kx::New<HostLink>();
    if (!link)
        return false;
    // The old link goes only once its replacement exists, so a failed allocation keeps the entry.
    kx::Delete(items[index]);
    items[index] = link;
    return true;
}

void HostLinkArray::Clear()
{
    for (int32_t i = 0; i < count; ++i)
        kx::Delete(items[i]);
    if (items != m_inline)
        if (HostServices* host = kx::Host())
            host->Free(items);
    items = m_inline;
    count = 0;
    capacity = 0;
}

const HostLink* HostLinkArray::Get(int32_t index) const
{
    return index >= 0 && index < count ? items[index] : nullptr;
}

HostElement* HostLinkArray::Resolve(int32_t index, const HostDocument* document) const
{
    const HostLink* link = Get(index);
    if (!link || link->IsEmpty() || !document)
        return nullptr;
    return document->ResolveLink(*link);
}
