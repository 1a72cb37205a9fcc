/*
 * Measures the throughput of SHA-1, CityHash64 and CityHash128 at 64 bytes, 4 KiB and 1 MiB, with
 * OpenSSL's SHA-1 as the yardstick; each benchmark builds its input before the timed loop and
 * reports bytes per second.
 */
#include "base/Digests.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace {

// Repeatable bytes from a multiplicative pattern: bits 13 to 20 of the product are kept, so i = 1
// gives 324027, whose low byte is 187.
std::vector<char> Input(size_t n) {
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 2654435761u) >> 13);
    return v;
}

void BM_Sha1(benchmark::State& state) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    uint8_t digest[20];
    for (auto _ : state) {
        // A new context for each pass puts setup and padding in the figure. At 64 bytes the
        // padding fills a second block, so two blocks are hashed for one of input.
        Sha1 ctx;
        Sha1::Init(ctx);
        Sha1::Update(ctx, in.data(), static_cast<uint32_t>(in.size()));
        Sha1::Final(ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Reference point; run with OPENSSL_ia32cap=":~0x20000000" to turn off its SHA instructions.
void BM_OpenSSL_SHA1(benchmark::State& state) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const EVP_MD* md = EVP_sha1();
    for (auto _ : state) {
        if (EVP_Digest(in.data(), in.size(), digest, &size, md, nullptr) != 1) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CityHash64(benchmark::State& state) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Handing over the pointer makes the compiler assume the bytes may have changed, so the
        // hash cannot be moved out of the loop.
        benchmark::DoNotOptimize(in.data());
        uint64_t h = CityHash64(in.data(), in.size());
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CityHash128(benchmark::State& state) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.data());
        CityUint128 h = CityHash128(in.data(), in.size());
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Sha1)->Arg(64)->Arg(4096)->Arg(1048576);
BENCHMARK(BM_OpenSSL_SHA1)->Arg(64)->Arg(4096)->Arg(1048576);
BENCHMARK(BM_CityHash64)->Arg(64)->Arg(4096)->Arg(1048576);
BENCHMARK(BM_CityHash128)->Arg(64)->Arg(4096)->Arg(1048576);
