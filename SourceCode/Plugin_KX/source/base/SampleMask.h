// Which motion samples of a translated item received data during a scene update.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

class SampleMask {
public:
    using CopyFn = std::function<void(int64_t dest, int64_t source)>;
    // Blends the transforms of two samples; supplied by callers, not called by FillMissing.
    using BlendFn = std::function<void(int64_t dest, int64_t first, int64_t second, float weight)>;

    void Clear();
    // Empties every bit for n samples; true when the sample count changed.
    bool Reset(int64_t n);
    void MarkValid(int64_t i);
    // Gives every sample without data a copy of the nearest one with data (the later one on a tie).
    void FillMissing(CopyFn copy, BlendFn blend, BlendFn blendDecomposed);

    int32_t ValidCount() const { return m_validCount; }
    int64_t SampleCount() const { return m_sampleCount; }
    bool IsValid(int64_t i) const;

private:
    void SetBit(int64_t i) { m_valid[size_t(i >> 5)] |= 1u << (i & 31); }

    int32_t m_validCount = 0;
    int64_t m_sampleCount = 0;
    std::vector<uint32_t> m_valid;
};
