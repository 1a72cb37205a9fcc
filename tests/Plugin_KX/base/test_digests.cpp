/*
 * Checks SHA-1 and CityHash two ways: against digests recorded in text files, and against
 * properties such as split updates, odd alignment and null empty input. Many inputs are cut from
 * one generated 2048-byte pattern, so the reference files need to hold just lengths, offsets and
 * expected hex. ReadCases turns those files into rows of text fields, which the tests check for
 * their column count before indexing them. A SHA-1 context has to go through Init, Update and
 * Final in that order, while the CityHash functions take the whole input in one call.
 */
#include "base/Digests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef LW_SHARED_FIXTURES_DIR
#error "LW_SHARED_FIXTURES_DIR must name the shared fixtures directory"
#endif

namespace {

// The 2048-byte pattern both reference files hash prefixes of.
const std::vector<uint8_t>& PatternBytes() {
    // Built on first use and kept for the whole run, so references and iterators into it stay
    // valid. Tests that change bytes work on copies.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(2048);
        // The unsigned product wraps modulo 2^32 and the cast keeps the low byte of the shifted
        // value. For i = 1, 2654435761 >> 13 ends in byte 0xBB, and XOR with 1 gives 0xBA.
        // Changing the formula would invalidate the recorded digests of pattern data.
        for (uint32_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint8_t>((i * 2654435761u) >> 13) ^ static_cast<uint8_t>(i);
        return v;
    }();
    return bytes;
}

// Non-comment lines of a reference file, split on whitespace.
std::vector<std::vector<std::string>> ReadCases(const std::string& name) {
    const std::string path = std::string(LW_SHARED_FIXTURES_DIR) + "/hash/" + name;
    std::ifstream in(path);
    if (!in) {
        // ADD_FAILURE records the failure but does not return, and unlike ASSERT_* it may stand in
        // a function that returns a value. Callers therefore stop on an empty result themselves.
        ADD_FAILURE() << "cannot open reference file " << path;
        return {};
    }
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;) row.push_back(f);
        // A line of nothing but blanks gives no fields; dropping it means row[0] exists for the
        // callers' failure messages.
        if (!row.empty()) rows.push_back(std::move(row));
    }
    if (rows.empty()) ADD_FAILURE() << "no cases in " << path;
    return rows;
}

// Only the data kind uses length, which must not exceed the pattern's 2048 bytes. The other kinds
// have a fixed size, and the caller compares the size returned with the length column.
std::vector<uint8_t> Sha1CaseInput(const std::string& kind, size_t length) {
    if (kind == "empty") return {};
    if (kind == "abc") return {'a', 'b', 'c'};
    if (kind == "abcdbcde") {
        const std::string s = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
        return {s.begin(), s.end()};
    }
    if (kind == "million-a") return std::vector<uint8_t>(1000000, 'a');
    if (kind == "data") {
        const auto& p = PatternBytes();
        return {p.begin(), p.begin() + static_cast<ptrdiff_t>(length)};
    }
    ADD_FAILURE() << "unknown SHA-1 case kind " << kind;
    return {};
}

// chunk must be above zero, or the loop would never advance. With 2048 bytes and a chunk of 200,
// ten full updates are followed by one of 48; a zero length makes no Update call at all.
std::string Sha1HexOf(const uint8_t* bytes, size_t length, size_t chunk) {
    Sha1 ctx;
    Sha1::Init(ctx);
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(chunk, length - done);
        Sha1::Update(ctx, bytes + done, static_cast<uint32_t>(n));
        done += n;
    }
    uint8_t digest[20];
    Sha1::Final(ctx, digest);
    return Sha1Hex(digest);
}

uint64_t Hex64(const std::string& s) { return std::stoull(s, nullptr, 16); }

}  // namespace

TEST(Sha1, MatchesReferenceDigests) {
    const auto rows = ReadCases("sha1.txt");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u) << "malformed sha1.txt line starting " << row[0];
        const size_t length = std::stoul(row[1]);
        const auto input = Sha1CaseInput(row[0], length);
        ASSERT_EQ(input.size(), length) << row[0];
        // A chunk of size + 1 feeds the message in one Update and stays non-zero for the empty
        // case.
        EXPECT_EQ(Sha1HexOf(input.data(), input.size(), input.size() + 1), row[2])
            << row[0] << " length " << length;
    }
}

TEST(Sha1, SplitUpdatesMatchOneUpdate) {
    // Chunk sizes around the block size exercise every buffer fill/flush path.
    const auto& data = PatternBytes();
    const std::string whole = Sha1HexOf(data.data(), data.size(), data.size());
    for (size_t chunk : {1, 3, 55, 56, 63, 64, 65, 127, 200}) {
        EXPECT_EQ(Sha1HexOf(data.data(), data.size(), chunk), whole) << "chunk " << chunk;
    }
}

TEST(Sha1, EmptyUpdateLeavesDigestOfEmptyMessage) {
    Sha1 ctx;
    Sha1::Init(ctx);
    Sha1::Update(ctx, nullptr, 0);
    uint8_t digest[20];
    Sha1::Final(ctx, digest);
    EXPECT_EQ(Sha1Hex(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, WholeBlockIsCompressedFromCallerBytesUnchanged) {
    const auto& data = PatternBytes();
    std::array<uint8_t, 64> block;
    std::memcpy(block.data(), data.data(), block.size());
    const auto original = block;

    Sha1 ctx;
    Sha1::Init(ctx);
    Sha1::Update(ctx, block.data(), 64);
    EXPECT_EQ(block, original);
    // The count is kept in bits, low word first: 64 bytes are 512 bits.
    EXPECT_EQ(ctx.count[0], 512u);
    EXPECT_EQ(ctx.count[1], 0u);

    // Compressing the same block by hand must give the same state.
    uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    Sha1::Transform(state, original.data());
    EXPECT_EQ(0, std::memcmp(state, ctx.state, sizeof state));
}

TEST(Sha1, BitCountCarriesIntoHighWord) {
    Sha1 ctx;
    Sha1::Init(ctx);
    ctx.count[0] = 0xFFFFFE00u;  // block aligned, one block short of wrapping
    Sha1::Update(ctx, PatternBytes().data(), 65);
    // 65 bytes are 520 bits, and 0xFFFFFE00 is 512 short of 2^32, so the low word ends at 8 and
    // one carries over.
    EXPECT_EQ(ctx.count[0], 8u);
    EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Sha1, FinalZeroesWholeContext) {
    Sha1 ctx;
    Sha1::Init(ctx);
    Sha1::Update(ctx, PatternBytes().data(), 100);  // leaves a partial block buffered
    uint8_t digest[20];
    Sha1::Final(ctx, digest);
    Sha1 zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, std::memcmp(&ctx, &zero, sizeof ctx));
}

TEST(CityHash, MatchesReferenceVectors) {
    const auto rows = ReadCases("cityhash-1.0.3.txt");
    ASSERT_FALSE(rows.empty());
    const auto& data = PatternBytes();
    const uint64_t seed = 0x0123456789abcdefull;
    const uint64_t seed1 = 0xfedcba9876543210ull;
    for (const auto& row : rows) {
        // Two columns locate the input and seven hold hashes: one each for the 64-bit variants,
        // then two per 128-bit result.
        ASSERT_EQ(row.size(), 9u) << "malformed cityhash line starting " << row[0];
        const size_t offset = std::stoul(row[0]);
        const size_t length = std::stoul(row[1]);
        ASSERT_LE(offset + length, data.size());
        // An exact-size copy lets the sanitizer catch any read past the end.
        const std::vector<char> in(data.begin() + static_cast<ptrdiff_t>(offset),
                                   data.begin() + static_cast<ptrdiff_t>(offset + length));
        const char* s = in.data();
        SCOPED_TRACE("offset " + row[0] + " length " + row[1]);
        EXPECT_EQ(CityHash64(s, length), Hex64(row[2]));
        EXPECT_EQ(CityHash64WithSeed(s, length, seed), Hex64(row[3]));
        EXPECT_EQ(CityHash64WithSeeds(s, length, seed, seed1), Hex64(row[4]));
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(CityHash128(s, length), (CityUint128{Hex64(row[5]), Hex64(row[6])}));
        EXPECT_EQ(CityHash128WithSeed(s, length, {seed, seed1}),
                  (CityUint128{Hex64(row[7]), Hex64(row[8])}));
    }
}

TEST(CityHash, ZeroLengthAcceptsNullPointer) {
    EXPECT_EQ(CityHash64(nullptr, 0), 0x9ae16a3b2f90404full);
    const char byte = 'x';
    EXPECT_EQ(CityHash64WithSeed(nullptr, 0, 42), CityHash64WithSeed(&byte, 0, 42));
    EXPECT_EQ(CityHash128(nullptr, 0), CityHash128(&byte, 0));
    EXPECT_EQ(CityHash128WithSeed(nullptr, 0, {1, 2}), CityHash128WithSeed(&byte, 0, {1, 2}));
}

TEST(CityHash, DependsOnlyOnTheGivenBytesAtAnyAlignment) {
    // Beyond the reference lengths: every tail size of the 64- and 128-byte
    // loops, hashed from an exact-size buffer and from an odd address inside
    // unrelated neighbours, must agree.
    const auto& data = PatternBytes();
    std::vector<char> padded(data.size() + 16, '\x5a');
    for (size_t length = 0; length <= 600; ++length) {
        const std::vector<char> exact(data.begin(), data.begin() + static_cast<ptrdiff_t>(length));
        const size_t off = 1 + length % 7;
        std::memcpy(padded.data() + off, data.data(), length);
        // The complement differs from the byte the pattern has next, so a read one past the end
        // meets a different value than in the pattern.
        padded[off + length] = static_cast<char>(~data[length]);
        const char* a = exact.data();
        const char* b = padded.data() + off;
        SCOPED_TRACE("length " + std::to_string(length));
        ASSERT_EQ(CityHash64(a, length), CityHash64(b, length));
        ASSERT_EQ(CityHash64WithSeeds(a, length, 3, 4), CityHash64WithSeeds(b, length, 3, 4));
        ASSERT_EQ(CityHash128(a, length), CityHash128(b, length));
        ASSERT_EQ(CityHash128WithSeed(a, length, {5, 6}), CityHash128WithSeed(b, length, {5, 6}));
    }
}

TEST(CityHash, LongInputsSeeEveryByte) {
    // A flipped byte anywhere in a multi-chunk input must change both hashes.
    std::vector<char> bytes(PatternBytes().begin(), PatternBytes().end());
    const uint64_t h64 = CityHash64(bytes.data(), bytes.size());
    const CityUint128 h128 = CityHash128(bytes.data(), bytes.size());
    for (size_t at : {size_t{0}, size_t{17}, size_t{100}, size_t{1000}, size_t{2000}, size_t{2047}}) {
        bytes[at] ^= 1;
        EXPECT_NE(CityHash64(bytes.data(), bytes.size()), h64) << "byte " << at;
        EXPECT_NE(CityHash128(bytes.data(), bytes.size()), h128) << "byte " << at;
        // A second XOR restores the byte, so each round differs from the original in one bit.
        bytes[at] ^= 1;
    }
}
