// The host's 31-bit linear congruential generator, seeded per object so that strands and points
// keep their random values from frame to frame while their order does.
#pragma once
#include <cstdint>

class StrandRandom {
public:
    void Seed(uint32_t seed) { m_state = seed; }
    double Next()
    {
        m_state = ((m_state + 1u) * 69069u) & 0x7fffffffu;
        return double(m_state) * 4.656612870908988e-10;
    }
    uint32_t State() const { return m_state; }

private:
    uint32_t m_state = 100;
};
