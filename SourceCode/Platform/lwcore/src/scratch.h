// Large buffers of whole-image passes, kept for the next pass that asks for the same size.
// A display or denoiser runs again and again on pictures of one size; new memory would have each
// of its pages faulted in and cleared by the system on every run, which cost those passes about as
// much as their own arithmetic. Blocks are handed back here instead of being freed; the pool keeps
// the most recently returned ones up to a byte budget and frees the rest.
#pragma once

#include <cstddef>
#include <utility>

namespace lwcore {

// At least bytes of uninitialised memory, aligned for any vector type.
void* TakeScratch(size_t bytes);
// Returns a block of TakeScratch(bytes).
void GiveScratch(void* block, size_t bytes) noexcept;
// Frees every kept block.
void ClearScratch() noexcept;

// n uninitialised values of T from the pool, returned to it when destroyed.
template <class T>
class ScratchArray {
public:
    ScratchArray() = default;
    explicit ScratchArray(size_t n) { resize(n); }
    ScratchArray(ScratchArray&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
    ScratchArray& operator=(ScratchArray&& o) noexcept
    {
        swap(o);
        return *this;
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ~ScratchArray() { Release(); }

    void resize(size_t n)
    {
        if (n == size_)
            return;
        Release();
        if (n) {
            data_ = static_cast<T*>(TakeScratch(n * sizeof(T)));
            size_ = n;
        }
    }
    void swap(ScratchArray& o) noexcept
    {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    void Release() noexcept
    {
        if (data_)
            GiveScratch(data_, size_ * sizeof(T));
        data_ = nullptr;
        size_ = 0;
    }
    T* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace lwcore
