// SHA-1 content digests (baked file names) and CityHash 1.0.3 fingerprints
// (change tracking). No global state; every function is safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Incremental SHA-1. Plain data so callers may keep it on the stack or in a
// struct; the member functions are static to keep the C-like calling style
// the baker uses.
struct Sha1 {
    uint32_t state[5];
    uint32_t count[2];   // bits fed so far, low word first
    uint8_t buffer[64];  // bytes of the incomplete block

    static void Init(Sha1& context);
    // Never writes to bytes; whole blocks are compressed straight from them.
    static void Update(Sha1& context, const void* bytes, uint32_t length);
    // Writes the digest, then zeroes the context; Init before reusing it.
    static void Final(Sha1& context, uint8_t digest[20]);
    static void Transform(uint32_t state[5], const uint8_t block[64]);
};

// 40 lower-case hex digits, digest byte order, high nibble first.
std::string Sha1Hex(const uint8_t digest[20]);

// 128-bit CityHash value, low word first in memory and in argument order.
struct CityUint128 {
    uint64_t low;
    uint64_t high;

    friend bool operator==(const CityUint128&, const CityUint128&) = default;
};

// CityHash version 1.0.3; its results differ from those of 1.1, so do not
// swap in a newer copy. len == 0 reads nothing, so s may then be null.
uint64_t CityHash64(const char* s, size_t len);
uint64_t CityHash64WithSeed(const char* s, size_t len, uint64_t seed);
uint64_t CityHash64WithSeeds(const char* s, size_t len, uint64_t seed0, uint64_t seed1);
CityUint128 CityHash128(const char* s, size_t len);
CityUint128 CityHash128WithSeed(const char* s, size_t len, CityUint128 seed);
