// A growable array of pointers, as modules pass lists to one another through host libraries. Its
// storage comes from the host allocator, so either side may grow or free it.
#pragma once
#include "kx/host.h"

#include <cstring>

class HostPointerArray {
public:
    HostPointerArray() = default;
    HostPointerArray(const HostPointerArray&) = delete;
    HostPointerArray& operator=(const HostPointerArray&) = delete;
    ~HostPointerArray() { Free(); }

    Int32 GetCount() const { return m_count; }
    void* operator[](Int32 index) const { return index >= 0 && index < m_count ? m_data[index] : nullptr; }
    // False, the array unchanged, when the host cannot give the room.
    bool Append(void* p)
    {
        if (m_count == m_capacity && !Grow())
            return false;
        m_data[m_count++] = p;
        return true;
    }
    // Forgets the entries (what they point to is the caller's) and keeps the room.
    void Clear() { m_count = 0; }
    void Free()
    {
        if (m_data)
            if (HostServices* h = kx::Host())
                h->Free(m_data);
        m_data = nullptr;
        m_count = m_capacity = 0;
    }

private:
    // The room doubles, from 8 entries.
    bool Grow()
    {
        HostServices* h = kx::Host();
        const Int32 capacity = m_capacity ? m_capacity * 2 : 8;
        auto* data = h ? static_cast<void**>(h->Alloc(sizeof(void*) * size_t(capacity))) : nullptr;
        if (!data)
            return false;
        if (m_count)
            std::memcpy(data, m_data, sizeof(void*) * size_t(m_count));
        if (m_data)
            h->Free(m_data);
        m_data = data;
        m_capacity = capacity;
        return true;
    }

    void** m_data = nullptr;
    Int32 m_count = 0;
    Int32 m_capacity = 0;
};
