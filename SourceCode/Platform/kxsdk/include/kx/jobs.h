// The host's job queues and dynamic parallel loops as plug-ins see them.
#pragma once
#include "kx/host.h"

#include <type_traits>

namespace kx {

// The number of processor threads the host reports; at least 1.
inline Int32 ProcessorThreadCount()
{
    HostServices* h = Host();
    Int32 n = h ? h->GetProcessorThreadCount() : 1;
    return n > 0 ? n : 1;
}

// Calls body(i) for every i in [0, count) on the queue's workers in dynamically handed-out ranges
// of at most maxChunk indices; the calling thread waits. False when the host could not run it.
template <class Body>
bool ParallelFor(HostJobQueue* queue, Int64 count, Int64 maxChunk, Body&& body)
{
    HostServices* h = Host();
    if (!h)
        return false;
    using B = std::remove_reference_t<Body>;
    auto run = [](void* userData, Int64 begin, Int64 end) {
        B& b = *static_cast<B*>(userData);
        for (Int64 i = begin; i < end; ++i)
            b(i);
    };
    return h->ParallelFor(queue, count, maxChunk, run, const_cast<void*>(static_cast<const void*>(&body)));
}

} // namespace kx
