// The RenderView's pixel arrays. A UHD AOV is 132 MB, and zeroing it before a reader or a copy
// overwrites every pixel costs a pass over memory: growing one with resize(n) leaves the new
// pixels unset. Whoever grows it that way fills it at once or drops it; zero pixels are asked
// for by value (resize(n, LWVector4{}), assign).
#pragma once
#include <lw/lwtypes.h>

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

template <class T>
struct UnsetOnGrowAllocator : std::allocator<T> {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "only plain values may be left unset");
    template <class U>
    struct rebind {
        using other = UnsetOnGrowAllocator<U>;
    };
    UnsetOnGrowAllocator() = default;
    template <class U>
    UnsetOnGrowAllocator(const UnsetOnGrowAllocator<U>&) noexcept
    {
    }
    // No value given: the storage stays as allocated (the type's default member values are not
    // written either).
    template <class U>
    void construct(U*) noexcept
    {
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PixelStorage = std::vector<LWVector4, UnsetOnGrowAllocator<LWVector4>>;
