// A growable array of persistent host links, as the material binding map keeps the owners of
// its selection tags and an IPR session its cameras and post-effect sources.
#pragma once
#include <kx/host.h>

#include <cstdint>

class HostLinkArray {
public:
    HostLinkArray() = default;
    HostLinkArray(const HostLinkArray&) = delete;
    HostLinkArray& operator=(const HostLinkArray&) = delete;
    ~HostLinkArray() { Clear(); }

    // Allocates a link to the element (null gives an empty link) and appends it; false when the
    // host has no memory, the array then unchanged.
    bool Append(const HostElement* element);
    // Links entry index to the element, growing the array with empty links up to it; false when
    // the host has no memory.
    bool Set(int32_t index, const HostElement* element);
    // Frees every link and the heap storage; the array is empty and uses its inline storage.
    void Clear();

    int32_t GetCount() const { return count; }
    int32_t GetCapacity() const { return capacity; }
    // Null for an index out of range.
    const HostLink* Get(int32_t index) const;
    // The linked element resolved in the document; null for an empty link or index out of range.
    HostElement* Resolve(int32_t index, const HostDocument* document) const;

private:
    bool Grow();

    HostLink** items = m_inline;
    int32_t count = 0;
    int32_t capacity = 0;
    HostLink* m_inline[1] = {nullptr}; // never written: the storage of an empty array
};
