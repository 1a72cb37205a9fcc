#include "base/Digests.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define LW_INLINE inline __attribute__((always_inline))

namespace {

LW_INLINE void StoreBE32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

// ---------------------------------------------------------------------------
// SHA-1

void Sha1::Init(Sha1& context) {
    context.state[0] = 0x67452301u;
    context.state[1] = 0xEFCDAB89u;
    context.state[2] = 0x98BADCFEu;
    context.state[3] = 0x10325476u;
    context.state[4] = 0xC3D2E1F0u;
    context.count[0] = 0;
    context.count[1] = 0;
}

namespace {

constexpr uint32_t kSha1K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

// The message schedule is produced four words at a time, sixteen rounds ahead
// of its use, as wk[i] = W[i] + K: each round then costs one load for its
// message term and the expansion overlaps the rounds instead of preceding them.
// LW_SHA1_SCALAR_SCHEDULE forces the portable path, so it can be tested here.
#if defined(__SSE2__) && !defined(LW_SHA1_SCALAR_SCHEDULE)

using Sha1Words = __m128i;  // one group of four schedule words

LW_INLINE __m128i Rol32x4(__m128i x, int n) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// Words 2,3 of lo and 0,1 of hi: the group starting two words into lo.
LW_INLINE __m128i Middle(__m128i lo, __m128i hi) {
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(lo), _mm_castsi128_pd(hi), 1));
}

LW_INLINE void StoreWK(const __m128i* w, uint32_t* wk, int g) {
    const __m128i k = _mm_set1_epi32(static_cast<int>(kSha1K[g / 5]));
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * g), _mm_add_epi32(w[g], k));
}

LW_INLINE void LoadGroup(__m128i* w, uint32_t* wk, const uint8_t* block, int g) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
    w[g] = _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
    StoreWK(w, wk, g);
}

template <int g>
LW_INLINE void ExpandGroup(__m128i* w, uint32_t* wk) {
    if constexpr (g < 8) {
        // W[i] = rol(W[i-3] ^ W[i-8] ^ W[i-14] ^ W[i-16], 1). The top word needs
        // W[i] of its own group: take 0 there, then fold in rol(W[i], 1), which
        // is the lowest word before rotation rotated by 2.
        const __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_srli_si128(w[g - 1], 4), w[g - 2]),
                                        _mm_xor_si128(Middle(w[g - 4], w[g - 3]), w[g - 4]));
        w[g] = _mm_xor_si128(Rol32x4(x, 1), Rol32x4(_mm_slli_si128(x, 12), 2));
    } else {
        // Equivalent form from word 32 on, with no dependency inside a group.
        const __m128i x = _mm_xor_si128(_mm_xor_si128(Middle(w[g - 2], w[g - 1]), w[g - 4]),
                                        _mm_xor_si128(w[g - 7], w[g - 8]));
        w[g] = Rol32x4(x, 2);
    }
    StoreWK(w, wk, g);
}

#else

LW_INLINE uint32_t LoadBE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

struct Sha1Words {
    uint32_t v[4];
};

LW_INLINE void StoreWK(const Sha1Words* w, uint32_t* wk, int g) {
    for (int j = 0; j < 4; ++j) wk[4 * g + j] = w[g].v[j] + kSha1K[g / 5];
}

LW_INLINE void LoadGroup(Sha1Words* w, uint32_t* wk, const uint8_t* block, int g) {
    for (int j = 0; j < 4; ++j) w[g].v[j] = LoadBE32(block + 16 * g + 4 * j);
    StoreWK(w, wk, g);
}

template <int g>
LW_INLINE void ExpandGroup(Sha1Words* w, uint32_t* wk) {
    auto at = [w](int i) -> uint32_t& { return w[i / 4].v[i % 4]; };
    for (int i = 4 * g; i < 4 * g + 4; ++i)
        at(i) = std::rotl(at(i - 3) ^ at(i - 8) ^ at(i - 14) ^ at(i - 16), 1);
    StoreWK(w, wk, g);
}

#endif

// Called before round i: on every fourth round, expands the group used 16 rounds later.
template <int i>
LW_INLINE void ScheduleAhead(Sha1Words* w, uint32_t* wk) {
    if constexpr (i % 4 == 0 && i / 4 + 4 < 20) ExpandGroup<i / 4 + 4>(w, wk);
}

}  // namespace

// Rounds are unrolled by macro; the five working variables rotate by renaming
// the arguments instead of moving values.
#define LW_SHA1_ROL(x, n) std::rotl(static_cast<uint32_t>(x), n)
#define LW_SHA1_CH(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define LW_SHA1_PAR(b, c, d) ((b) ^ (c) ^ (d))
// Majority as two disjoint terms, so it can be added in two parts.
#define LW_SHA1_MAJ(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))
#define LW_SHA1_ROUND(F, a, b, c, d, e, i)                                           \
    ScheduleAhead<i>(w, wk);                                                         \
    e += F(b, c, d) + wkIn[i] + LW_SHA1_ROL(a, 5);                                   \
    b = LW_SHA1_ROL(b, 30);
// Five rounds bring the variables back to their original naming.
#define LW_SHA1_5(F, i)                          \
    LW_SHA1_ROUND(F, a, b, c, d, e, (i) + 0)     \
    LW_SHA1_ROUND(F, e, a, b, c, d, (i) + 1)     \
    LW_SHA1_ROUND(F, d, e, a, b, c, (i) + 2)     \
    LW_SHA1_ROUND(F, c, d, e, a, b, (i) + 3)     \
    LW_SHA1_ROUND(F, b, c, d, e, a, (i) + 4)
#define LW_SHA1_20(F, i) LW_SHA1_5(F, i) LW_SHA1_5(F, (i) + 5) LW_SHA1_5(F, (i) + 10) LW_SHA1_5(F, (i) + 15)

void Sha1::Transform(uint32_t state[5], const uint8_t block[64]) {
    Sha1Words w[20];
    alignas(16) uint32_t wkBuffer[80];
    // Writing and reading through pointers the compiler cannot prove equal
    // keeps the round terms as plain loads; otherwise it forwards the stores
    // as lane extractions, which measured 10-15% slower.
    uint32_t* wk = wkBuffer;
    const uint32_t* wkIn = wkBuffer;
    asm volatile("" : "+r"(wk));
    asm volatile("" : "+r"(wkIn));
    LoadGroup(w, wk, block, 0);
    LoadGroup(w, wk, block, 1);
    LoadGroup(w, wk, block, 2);
    LoadGroup(w, wk, block, 3);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    LW_SHA1_20(LW_SHA1_CH, 0)
    LW_SHA1_20(LW_SHA1_PAR, 20)
    LW_SHA1_20(LW_SHA1_MAJ, 40)
    LW_SHA1_20(LW_SHA1_PAR, 60)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef LW_SHA1_20
#undef LW_SHA1_5
#undef LW_SHA1_ROUND
#undef LW_SHA1_MAJ
#undef LW_SHA1_PAR
#undef LW_SHA1_CH
#undef LW_SHA1_ROL

void Sha1::Update(Sha1& context, const void* bytes, uint32_t length) {
    if (length == 0) return;
    const auto* in = static_cast<const uint8_t*>(bytes);

    uint32_t used = (context.count[0] >> 3) & 63;
    const uint32_t lowBits = length << 3;
    context.count[0] += lowBits;
    if (context.count[0] < lowBits) ++context.count[1];
    context.count[1] += length >> 29;

    if (used != 0) {
        const uint32_t room = 64 - used;
        if (length < room) {
            std::memcpy(context.buffer + used, in, length);
            return;
        }
        std::memcpy(context.buffer + used, in, room);
        Transform(context.state, context.buffer);
        in += room;
        length -= room;
    }
    // Whole blocks straight from the caller: no copy, and their bytes stay untouched.
    for (; length >= 64; in += 64, length -= 64) Transform(context.state, in);
    if (length != 0) std::memcpy(context.buffer, in, length);
}

void Sha1::Final(Sha1& context, uint8_t digest[20]) {
    uint32_t used = (context.count[0] >> 3) & 63;
    context.buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(context.buffer + used, 0, 64 - used);
        Transform(context.state, context.buffer);
        used = 0;
    }
    std::memset(context.buffer + used, 0, 56 - used);
    StoreBE32(context.buffer + 56, context.count[1]);
    StoreBE32(context.buffer + 60, context.count[0]);
    Transform(context.state, context.buffer);

    for (int i = 0; i < 5; ++i) StoreBE32(digest + 4 * i, context.state[i]);
    std::memset(&context, 0, sizeof context);
}

std::string Sha1Hex(const uint8_t digest[20]) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(40, '0');
    for (int i = 0; i < 20; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------
// CityHash 1.0.3

namespace {

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ull;
constexpr uint64_t k1 = 0xb492b66fbe98f273ull;
constexpr uint64_t k2 = 0x9ae16a3b2f90404full;
constexpr uint64_t k3 = 0xc949d7c7509e6557ull;

struct Pair64 {
    uint64_t first;
    uint64_t second;
};

LW_INLINE uint64_t Fetch64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

LW_INLINE uint32_t Fetch32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

LW_INLINE uint64_t Rotate(uint64_t v, int shift) { return std::rotr(v, shift); }

LW_INLINE uint64_t ShiftMix(uint64_t v) { return v ^ (v >> 47); }

LW_INLINE uint64_t HashLen16(uint64_t u, uint64_t v) {
    constexpr uint64_t kMul = 0x9ddfea08eb382d69ull;
    uint64_t a = (u ^ v) * kMul;
    a ^= a >> 47;
    uint64_t b = (v ^ a) * kMul;
    b ^= b >> 47;
    return b * kMul;
}

LW_INLINE Pair64 WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z,
                                        uint64_t a, uint64_t b) {
    a += w;
    b = Rotate(b + a + z, 21);
    const uint64_t c = a;
    a += x;
    a += y;
    b += Rotate(a, 44);
    return {a + z, b + c};
}

LW_INLINE Pair64 WeakHashLen32WithSeeds(const char* s, uint64_t a, uint64_t b) {
    return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24),
                                  a, b);
}

uint64_t HashLen0to16(const char* s, size_t len) {
    if (len > 8) {
        const uint64_t a = Fetch64(s);
        const uint64_t b = Fetch64(s + len - 8);
        return HashLen16(a, Rotate(b + len, static_cast<int>(len))) ^ b;
    }
    if (len >= 4) {
        const uint64_t a = Fetch32(s);
        return HashLen16(len + (a << 3), Fetch32(s + len - 4));
    }
    if (len > 0) {
        const uint8_t a = static_cast<uint8_t>(s[0]);
        const uint8_t b = static_cast<uint8_t>(s[len >> 1]);
        const uint8_t c = static_cast<uint8_t>(s[len - 1]);
        const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
        const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
        return ShiftMix(y * k2 ^ z * k3) * k2;
    }
    return k2;
}

uint64_t HashLen17to32(const char* s, size_t len) {
    const uint64_t a = Fetch64(s) * k1;
    const uint64_t b = Fetch64(s + 8);
    const uint64_t c = Fetch64(s + len - 8) * k2;
    const uint64_t d = Fetch64(s + len - 16) * k0;
    return HashLen16(Rotate(a - b, 43) + Rotate(c, 30) + d, a + Rotate(b ^ k3, 20) - c + len);
}

uint64_t HashLen33to64(const char* s, size_t len) {
    uint64_t z = Fetch64(s + 24);
    uint64_t a = Fetch64(s) + (len + Fetch64(s + len - 16)) * k0;
    uint64_t b = Rotate(a + z, 52);
    uint64_t c = Rotate(a, 37);
    a += Fetch64(s + 8);
    c += Rotate(a, 7);
    a += Fetch64(s + 16);
    const uint64_t vf = a + z;
    const uint64_t vs = b + Rotate(a, 31) + c;
    a = Fetch64(s + 16) + Fetch64(s + len - 32);
    z = Fetch64(s + len - 8);
    b = Rotate(a + z, 52);
    c = Rotate(a, 37);
    a += Fetch64(s + len - 24);
    c += Rotate(a, 7);
    a += Fetch64(s + len - 16);
    const uint64_t wf = a + z;
    const uint64_t ws = b + Rotate(a, 31) + c;
    const uint64_t r = ShiftMix((vf + ws) * k2 + (wf + vs) * k0);
    return ShiftMix(r * k0 + vs) * k2;
}

// One 64-byte step of the long-input loop, shared by the 64- and 128-bit hashes.
struct LongState {
    uint64_t x, y, z;
    Pair64 v, w;
};

LW_INLINE void Step64(LongState& t, const char* s) {
    t.x = Rotate(t.x + t.y + t.v.first + Fetch64(s + 8), 37) * k1;
    t.y = Rotate(t.y + t.v.second + Fetch64(s + 48), 42) * k1;
    t.x ^= t.w.second;
    t.y += t.v.first + Fetch64(s + 40);
    t.z = Rotate(t.z + t.w.first, 33) * k1;
    t.v = WeakHashLen32WithSeeds(s, t.v.second * k1, t.x + t.w.first);
    t.w = WeakHashLen32WithSeeds(s + 32, t.z + t.w.second, t.y + Fetch64(s + 16));
    const uint64_t tmp = t.z;
    t.z = t.x;
    t.x = tmp;
}

// Below 128 bytes the 128-bit hash is this Murmur-style mix.
CityUint128 CityMurmur(const char* s, size_t len, CityUint128 seed) {
    uint64_t a = seed.low;
    uint64_t b = seed.high;
    uint64_t c = 0;
    uint64_t d = 0;
    if (len <= 16) {
        a = ShiftMix(a * k1) * k1;
        c = b * k1 + HashLen0to16(s, len);
        d = ShiftMix(a + (len >= 8 ? Fetch64(s) : c));
    } else {
        c = HashLen16(Fetch64(s + len - 8) + k1, a);
        d = HashLen16(b + len, c + Fetch64(s + len - 16));
        a += d;
        // 16-byte steps from the start; the last 16 bytes went into c and d above.
        ptrdiff_t left = static_cast<ptrdiff_t>(len) - 16;
        do {
            a ^= ShiftMix(Fetch64(s) * k1) * k1;
            a *= k1;
            b ^= a;
            c ^= ShiftMix(Fetch64(s + 8) * k1) * k1;
            c *= k1;
            d ^= c;
            s += 16;
            left -= 16;
        } while (left > 0);
    }
    a = HashLen16(a, c);
    b = HashLen16(d, b);
    return {a ^ b, HashLen16(b, a)};
}

}  // namespace

uint64_t CityHash64(const char* s, size_t len) {
    if (len <= 32) return len <= 16 ? HashLen0to16(s, len) : HashLen17to32(s, len);
    if (len <= 64) return HashLen33to64(s, len);

    // Hash the end first, then walk 64-byte chunks from the start.
    LongState t;
    t.x = Fetch64(s + len - 40);
    t.y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
    t.z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
    t.v = WeakHashLen32WithSeeds(s + len - 64, len, t.z);
    t.w = WeakHashLen32WithSeeds(s + len - 32, t.y + k1, t.x);
    t.x = t.x * k1 + Fetch64(s);

    // The last, possibly partial, chunk is covered by the tail hashed above.
    size_t chunks = (len - 1) / 64;
    do {
        Step64(t, s);
        s += 64;
    } while (--chunks != 0);

    return HashLen16(HashLen16(t.v.first, t.w.first) + ShiftMix(t.y) * k1 + t.z,
                     HashLen16(t.v.second, t.w.second) + t.x);
}

uint64_t CityHash64WithSeed(const char* s, size_t len, uint64_t seed) {
    return CityHash64WithSeeds(s, len, k2, seed);
}

uint64_t CityHash64WithSeeds(const char* s, size_t len, uint64_t seed0, uint64_t seed1) {
    return HashLen16(CityHash64(s, len) - seed0, seed1);
}

CityUint128 CityHash128WithSeed(const char* s, size_t len, CityUint128 seed) {
    if (len < 128) return CityMurmur(s, len, seed);

    LongState t;
    t.x = seed.low;
    t.y = seed.high;
    t.z = len * k1;
    t.v.first = Rotate(t.y ^ k1, 49) * k1 + Fetch64(s);
    t.v.second = Rotate(t.v.first, 42) * k1 + Fetch64(s + 8);
    t.w.first = Rotate(t.y + t.z, 35) * k1 + t.x;
    t.w.second = Rotate(t.x + Fetch64(s + 88), 53) * k1;

    do {
        Step64(t, s);
        Step64(t, s + 64);
        s += 128;
        len -= 128;
    } while (len >= 128);

    uint64_t& x = t.x;
    uint64_t& y = t.y;
    uint64_t& z = t.z;
    Pair64& v = t.v;
    Pair64& w = t.w;
    x += Rotate(v.first + z, 49) * k0;
    z += Rotate(w.first, 37) * k0;
    // Up to four 32-byte chunks taken backwards from the end; they may overlap
    // bytes the loop already consumed, which is always in bounds here.
    for (size_t done = 0; done < len;) {
        done += 32;
        const char* chunk = s + len - done;
        y = Rotate(x + y, 42) * k0 + v.second;
        w.first += Fetch64(chunk + 16);
        x = x * k0 + w.first;
        z += w.second + Fetch64(chunk);
        w.second += v.first;
        v = WeakHashLen32WithSeeds(chunk, v.first + z, v.second);
    }
    x = HashLen16(x, v.first);
    y = HashLen16(y + z, w.first);
    return {HashLen16(x + v.second, w.second) + y, HashLen16(x + w.second, y + v.second)};
}

CityUint128 CityHash128(const char* s, size_t len) {
    if (len >= 16) return CityHash128WithSeed(s + 16, len - 16, {Fetch64(s) ^ k3, Fetch64(s + 8)});
    if (len >= 8)
        return CityHash128WithSeed(nullptr, 0, {Fetch64(s) ^ (len * k0), Fetch64(s + len - 8) ^ k1});
    return CityHash128WithSeed(s, len, {k0, k1});
}
