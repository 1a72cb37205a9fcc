/*
 * Keeps one bit per motion sample, 32 to a word, beside a running count of marked samples. Reset
 * sizes the mask for an update, callers mark the samples they wrote, and FillMissing then closes
 * the gaps through the copy callback. The count must agree with the bits, since FillMissing uses
 * it to tell that nothing is missing.
 */
#include "base/SampleMask.h"

#include "base/Utils.h"

#include <lw/lwcore.h>

void SampleMask::Clear()
{
    m_validCount = 0;
    m_sampleCount = 0;
    m_valid.clear();
}

bool SampleMask::Reset(int64_t n)
{
    if (n <= 0) {
        LWKX_ASSERT(false);
        bool changed = m_sampleCount != 0;
        Clear();
        return changed;
    }
    bool changed = n != m_sampleCount;
    m_sampleCount = n;
    // Rounded up to whole words: 33 samples take two.
    m_valid.assign(size_t((n + 31) / 32), 0u);
    m_validCount = 0;
    return changed;
}

bool SampleMask::IsValid(int64_t i) const
{
    return i >= 0 && i < m_sampleCount && (m_valid[size_t(i >> 5)] >> (i & 31) & 1u) != 0;
}

void SampleMask::MarkValid(int64_t i)
{
    if (i < 0 || i >= m_sampleCount) {
        LWKX_ASSERT(false);
        return;
    }
    SetBit(i);
    // The count rises without a look at the bit, so a sample is to be marked only once between
    // resets.
    ++m_validCount;
}

void SampleMask::FillMissing(CopyFn copy, BlendFn blend, BlendFn blendDecomposed)
{
    // The blend callbacks belong to the callers' own interpolation; released on return.
    (void)blend;
    (void)blendDecomposed;
    if (m_validCount == m_sampleCount)
        return;
    for (int64_t e = 0; e < m_sampleCount; ++e) {
        if (IsValid(e))
            continue;
        int64_t next = -1, previous = -1;
        for (int64_t k = e + 1; k < m_sampleCount; ++k)
            if (IsValid(k)) {
                next = k;
                break;
            }
        for (int64_t k = e - 1; k >= 0; --k)
            if (IsValid(k)) {
                previous = k;
                break;
            }
        int64_t source;
        if (previous >= 0 && next >= 0)
            source = (e - previous < next - e) ? previous : next;
        else if (previous >= 0)
            source = previous;
        else if (next >= 0)
            source = next;
        else {
            // With no marked sample at all, no bit is ever set, so this is logged once for each
            // sample and the mask stays empty.
            LW_Log(LW_LOG_DEBUG, "%s", "No valid samples available");
            continue;
        }
        if (copy)
            copy(e, source);
        // From here on the filled sample is itself a source: with data at 0 and 5 of six samples,
        // 1 copies 0, 2 copies 1, 3 copies 2, and 4 copies 5 on the tie.
        SetBit(e);
        ++m_validCount;
    }
}
