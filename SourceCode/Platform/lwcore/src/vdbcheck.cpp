/*
 * Walks the bytes of an OpenVDB file in the order the library's reader takes them, without
 * building a grid, and refuses a file whose sizes, masks or headers do not fit together.
 * CheckVdbFile reads the file header and all grid descriptors, then passes each grid of a known
 * tree type to a Walk, which holds the position, the first error and the current grid's
 * compression and value size. Walk::Grid follows the tree in two passes, topology and then leaf
 * buffers, and compares the second with the first. Grids of other tree types are listed but left
 * unchecked.
 */
#include "vdbcheck.h"

#include <openvdb/Metadata.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace lwcore {

namespace {

constexpr int64_t kMagic = 0x56444220;
// The stored forms walked: per-grid compression and node-mask compression (222) up to the
// newest (224). Older files keep another layout.
constexpr uint32_t kFirstVersion = 222, kLastVersion = 224;
// Bits of a grid's compression word. kActiveMask decides how many values are stored, the other two
// how their bytes are packed; Chunk treats a grid with both of those as Blosc.
constexpr uint32_t kZip = 0x1, kActiveMask = 0x2, kBlosc = 0x4;
// The value header that says every value is stored, whatever kActiveMask says.
constexpr int8_t kNoMaskAndAllValues = 6;
constexpr uint64_t kBloscHeader = 16;
// Read as raw bytes once PrepareOpenVdbForCheckedFiles has run.
const char* const kDelayedLoad = "__delayedload";

// Bytes of the map a transform type stores (OpenVDB's linear maps).
uint64_t MapBytes(const std::string& type)
{
    static const std::map<std::string, uint64_t> sizes = {
        {"AffineMap", 128},         {"UnitaryMap", 128},        {"ScaleMap", 120},
        {"UniformScaleMap", 120},   {"TranslationMap", 24},     {"ScaleTranslateMap", 144},
        {"UniformScaleTranslateMap", 144}};
    const auto it = sizes.find(type);
    return it == sizes.end() ? 0 : it->second;
}

// Bytes the reader takes for a metadata value of a fixed-size type, whatever size the file
// states; 0 for a type of no fixed size.
uint64_t FixedMetadataBytes(const std::string& type)
{
    static const std::map<std::string, uint64_t> sizes = {
        {"bool", 1},   {"float", 4},  {"double", 8}, {"int32", 4},  {"int64", 8},   {"vec2i", 8},
        {"vec2s", 8},  {"vec2d", 16}, {"vec3i", 12}, {"vec3s", 12}, {"vec3d", 24},  {"vec4i", 16},
        {"vec4s", 16}, {"vec4d", 32}, {"mat4s", 64}, {"mat4d", 128}};
    const auto it = sizes.find(type);
    return it == sizes.end() ? 0 : it->second;
}

// Bytes of one value at full width, and when the grid was saved as half floats: a vec3d takes 3 x
// 8 = 24, or 3 x 2 = 6.
struct TreeForm {
    const char* type;
    uint64_t value, half;
};
// All share the 5_4_3 shape, which Internal, InternalBuffers and the leaf's 512 values have built
// in. A tree of another shape needs more than a row here.
constexpr TreeForm kTrees[] = {{"Tree_float_5_4_3", 4, 2},
                               {"Tree_double_5_4_3", 8, 2},
                               {"Tree_vec3s_5_4_3", 12, 6},
                               {"Tree_vec3d_5_4_3", 24, 6}};

using Mask = std::vector<uint64_t>;
uint64_t CountOn(const Mask& m)
{
    uint64_t n = 0;
    for (uint64_t w : m)
        n += uint64_t(std::popcount(w));
    return n;
}
bool IsOn(const Mask& m, size_t i)
{
    // Bit i lies in word i / 64 at place i % 64: i = 70 is bit 6 of word 1.
    return (m[i >> 6] >> (i & 63)) & 1u;
}

// The topology of one node that its buffers need: the children's, or a leaf's value mask.
struct Node {
    // In the order of the set bits in the child mask, which is also the order the buffers follow
    // in.
    std::vector<Node> children;
    Mask leafMask;
};

// Keeps its own position in m_pos: Skip and Seek move only that, and the stream is moved when
// bytes are really read. A step returns false on failure, and the caller must stop there.
class Walk {
public:
    Walk(std::ifstream& in, uint64_t size) : m_in(in), m_size(size) {}

    bool Fail(const std::string& why)
    {
        // The first error stays, as it is the most exact; a caller may call Fail again on its way
        // out without hiding it.
        if (m_error.empty())
            m_error = why + " (at byte " + std::to_string(m_pos) + ")";
        return false;
    }
    const std::string& Error() const { return m_error; }
    uint64_t Size() const { return m_size; }

    bool Need(uint64_t n, const char* what)
    {
        // Compared by subtraction because m_pos + n could wrap for a huge n. In a file of 100
        // bytes at position 90, 10 bytes pass and 11 fail.
        if (m_pos > m_size || n > m_size - m_pos)
            return Fail(std::string(what) + " of " + std::to_string(n) + " bytes reaches past the file's end");
        return true;
    }
    bool Read(void* out, uint64_t n, const char* what)
    {
        if (!Need(n, what))
            return false;
        // Needed before each read, since Skip and Seek leave the stream where it was.
        m_in.seekg(std::streamoff(m_pos));
        m_in.read(static_cast<char*>(out), std::streamsize(n));
        if (!m_in)
            return Fail(std::string("cannot read ") + what);
        m_pos += n;
        return true;
    }
    bool Skip(uint64_t n, const char* what)
    {
        if (!Need(n, what))
            return false;
        m_pos += n;
        return true;
    }
    bool Seek(uint64_t at)
    {
        if (at > m_size)
            return Fail("a position past the file's end");
        m_pos = at;
        return true;
    }
    template <class T>
    bool Get(T& v, const char* what)
    {
        return Read(&v, sizeof v, what);
    }
    bool String(std::string& s, const char* what)
    {
        uint32_t n = 0;
        // The length is held against the rest of the file before the string is sized, so a damaged
        // length cannot ask for gigabytes.
        if (!Get(n, what) || !Need(n, what))
            return false;
        s.assign(n, '\0');
        return n == 0 || Read(s.data(), n, what);
    }
    // The size must be a multiple of 8; a leaf's 64 bytes make 8 words.
    bool LoadMask(Mask& m, uint64_t bytes)
    {
        m.assign(bytes / 8, 0);
        return Read(m.data(), bytes, "a node mask");
    }

    // The metadata of the file or of a grid, read as OpenVDB reads it.
    bool Metadata()
    {
        uint32_t count = 0;
        if (!Get(count, "a metadata count"))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            std::string name, type;
            uint32_t bytes = 0;
            if (!String(name, "a metadata name") || !String(type, "a metadata type") || !Get(bytes, "a metadata size"))
                return false;
            if (const uint64_t fixed = FixedMetadataBytes(type)) {
                if (!Skip(fixed, "a metadata value"))
                    return false;
            } else if (type == "string" || type == kDelayedLoad || !openvdb::Metadata::isRegisteredType(type)) {
                if (!Skip(bytes, "a metadata value"))
                    return false;
            } else {
                // A registered type outside the table reads its value in its own way, so the
                // stated size would not tell where the reader goes on.
                return Fail("metadata '" + name + "' of the unknown form '" + type + "'");
            }
        }
        return true;
    }

    // Grid by grid: the compression, metadata, transform and the whole tree.
    bool Grid(const TreeForm& form, bool half)
    {
        m_value = form.value;
        // 0 means full width; otherwise it is the bytes each stored value takes in the buffers.
        // The background, tiles and inactive values use m_value either way.
        m_half = half ? form.half : 0;
        if (!Get(m_compression, "the grid's compression") || !Metadata())
            return false;
        std::string map;
        if (!String(map, "a transform type"))
            return false;
        const uint64_t mapBytes = MapBytes(map);
        if (!mapBytes)
            return Fail("a transform of the unknown or non-linear type '" + map + "'");
        int32_t buffers = 0;
        if (!Skip(mapBytes, "a transform") || !Get(buffers, "the tree's buffer count"))
            return false;
        // The root: background, tiles, then children keyed by their origins; buffers follow in
        // origin order.
        uint32_t tiles = 0, children = 0;
        // A tile is a 12-byte origin, a value and a flag byte, 17 bytes for a float tree. Testing
        // all of them together, in 64 bits, refuses an absurd count before the loop starts.
        if (!Skip(m_value, "the background") || !Get(tiles, "the tile count") || !Get(children, "the child count") ||
            !Need(uint64_t(tiles) * (12 + m_value + 1), "the root's tiles"))
            return false;
        // Each tile's active flag is read as a bool: only 0 and 1 are one.
        for (uint32_t i = 0; i < tiles; ++i) {
            uint8_t active = 0;
            if (!Skip(12 + m_value, "a root tile") || !Get(active, "a root tile"))
                return false;
            if (active > 1)
                return Fail("a root tile whose active flag is neither 0 nor 1");
        }
        // The map must be an ordered one: its x, then y, then z order is the order in which the
        // children's buffers are read below, whatever order the topology came in.
        std::map<std::array<int32_t, 3>, Node> table;
        for (uint32_t i = 0; i < children; ++i) {
            std::array<int32_t, 3> origin{};
            Node node;
            if (!Read(origin.data(), sizeof origin, "a child's origin") || !Internal(node, 5))
                return false;
            // OpenVDB keeps the later of two children at one origin and loses the earlier.
            if (!table.emplace(origin, std::move(node)).second)
                return Fail("two root children at one origin");
        }
        for (const auto& [origin, node] : table)
            if (!InternalBuffers(node, 5))
                return false;
        return true;
    }

private:
    // The values a node stores, as OpenVDB's compressed-values reader takes them.
    bool Values(uint64_t count, const Mask& valueMask)
    {
        int8_t metadata = kNoMaskAndAllValues;
        if (!Get(metadata, "a value header"))
            return false;
        // Headers 2 and 4 carry one inactive value, 5 carries two, and 3, 4 and 5 a selection mask
        // as long as the value mask. For a float leaf, header 5 thus adds 4 + 4 + 64 bytes before
        // the values.
        if ((metadata == 2 || metadata == 4 || metadata == 5) && !Skip(m_value, "an inactive value"))
            return false;
        if (metadata == 5 && !Skip(m_value, "an inactive value"))
            return false;
        if ((metadata == 3 || metadata == 4 || metadata == 5) && !Skip(valueMask.size() * 8, "a selection mask"))
            return false;
        // Only the active values are stored then. A float leaf with 100 of its 512 values on holds
        // 400 bytes, or 200 as half floats.
        if ((m_compression & kActiveMask) && metadata != kNoMaskAndAllValues)
            count = CountOn(valueMask);
        // A half-float buffer without values has no chunk, not even a size. At full width the
        // chunk size is still there and must be read, so this case goes on to Chunk.
        if (m_half && count < 1)
            return true;
        return Chunk(count * (m_half ? m_half : m_value));
    }
    bool Chunk(uint64_t bytes)
    {
        if (!(m_compression & (kBlosc | kZip)))
            return Skip(bytes, "a value buffer");
        int64_t stored = 0;
        if (!Get(stored, "a chunk size"))
            return false;
        // A size of 0 or below marks bytes stored as they are, with the length negated: -2048
        // stands for 2048 plain bytes, which must be just what the values take.
        if (stored <= 0) {
            // Negated as unsigned, since the lowest int64_t has no positive counterpart.
            const uint64_t plain = 0 - uint64_t(stored);
            if (plain != bytes)
                return Fail("a stored chunk of " + std::to_string(plain) + " bytes where its values take " +
                            std::to_string(bytes));
            return Skip(plain, "a stored chunk");
        }
        const uint64_t n = uint64_t(stored);
        if (!Need(n, "a compressed chunk"))
            return false;
        // A zip chunk is checked for its extent only; its unpacked size is not compared with the
        // values.
        if (!(m_compression & kBlosc))
            return Skip(n, "a compressed chunk");
        uint8_t header[kBloscHeader];
        if (n < kBloscHeader || !Read(header, kBloscHeader, "a compressed chunk's header"))
            return Fail("a compressed chunk shorter than its header");
        // The Blosc header gives the unpacked size at byte 4 and the packed size, header included,
        // at byte 12. The first must equal what the values take, and the second must fit in the
        // chunk.
        uint32_t whole = 0, compressed = 0;
        std::memcpy(&whole, header + 4, 4);
        std::memcpy(&compressed, header + 12, 4);
        if (compressed < kBloscHeader || compressed > n || whole != bytes)
            return Fail("a compressed chunk whose header does not match its " + std::to_string(n) + " bytes and " +
                        std::to_string(bytes) + " bytes of values");
        // Read has already moved past the header.
        return Skip(n - kBloscHeader, "a compressed chunk");
    }
    // An internal node of 2^log2 values a side: masks, values, then its children.
    bool Internal(Node& node, int log2)
    {
        // log2 5 gives 32768 values and masks of 4096 bytes; log2 4 gives 4096 values and masks of
        // 512 bytes.
        const uint64_t values = uint64_t(1) << (3 * log2), maskBytes = values / 8;
        Mask children, active;
        if (!LoadMask(children, maskBytes) || !LoadMask(active, maskBytes) || !Values(values, active))
            return false;
        for (size_t i = 0; i < values; ++i) {
            if (!IsOn(children, i))
                continue;
            node.children.emplace_back();
            // The reference is good for this turn only, as the next emplace_back may move the
            // list. The recursion grows the child's own list, not this one.
            Node& child = node.children.back();
            // Below a node of log2 4 lie leaves, whose topology is just the mask of their 512
            // values; the values come in the buffer pass.
            if (log2 == 4) {
                if (!LoadMask(child.leafMask, 64))
                    return false;
            } else if (!Internal(child, 4)) {
                return false;
            }
        }
        return true;
    }
    // Visits the nodes in the order Internal stored them. Only leaves have buffers, so the upper
    // level merely descends.
    bool InternalBuffers(const Node& node, int log2)
    {
        for (const Node& child : node.children) {
            if (log2 == 5) {
                if (!InternalBuffers(child, 4))
                    return false;
                continue;
            }
            Mask mask;
            if (!LoadMask(mask, 64))
                return false;
            // Each leaf's mask is in the file twice, and the count of stored values is taken from
            // this second copy, so the two must agree.
            if (mask != child.leafMask)
                return Fail("a leaf whose buffer mask differs from its topology");
            if (!Values(512, mask))
                return false;
        }
        return true;
    }

    std::ifstream& m_in;
    uint64_t m_size;
    uint64_t m_pos = 0;
    std::string m_error;
    uint32_t m_compression = 0;
    uint64_t m_value = 4, m_half = 0;
};

} // namespace

// True means that each grid of a known tree type was walked to its end; the others are in grids
// too, with checked not set by this function. On false, error says why, and grids may hold those
// that passed before the failure.
bool CheckVdbFile(const std::string& path, std::vector<VdbGridCheck>& grids, std::string& error)
{
    grids.clear();
    // Opened at its end so that tellg gives the length; Walk seeks before each read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    const std::streamoff end = in.tellg();
    if (end < 0) {
        error = "cannot read the file's length";
        return false;
    }
    Walk w(in, uint64_t(end));
    // For failures inside the walk, whose message is already there. The checks made in this
    // function write error themselves.
    auto fail = [&] {
        error = w.Error().empty() ? "the file is damaged" : w.Error();
        return false;
    };

    int64_t magic = 0;
    uint32_t version = 0, major = 0, minor = 0;
    char offsets = 0;
    if (!w.Get(magic, "the file's signature") || magic != kMagic) {
        error = "not an OpenVDB file";
        return false;
    }
    if (!w.Get(version, "the format version"))
        return fail();
    if (version < kFirstVersion || version > kLastVersion) {
        error = "OpenVDB file format " + std::to_string(version) + " is not read (" + std::to_string(kFirstVersion) +
                " to " + std::to_string(kLastVersion) + " are)";
        return false;
    }
    if (!w.Get(major, "the library version") || !w.Get(minor, "the library version") ||
        !w.Get(offsets, "the grid offsets flag") || !w.Skip(36, "the file's identifier") || !w.Metadata())
        return fail();
    // The loop below gets from one descriptor to the next by the stored end position, so it needs
    // the offsets.
    if (!offsets) {
        error = "a file without grid offsets is not read";
        return false;
    }
    int32_t count = 0;
    if (!w.Get(count, "the grid count"))
        return fail();
    struct Descriptor {
        VdbGridCheck grid;
        const TreeForm* form = nullptr;
        bool half = false;
        int64_t at = 0;
    };
    // All descriptors are read before a tree is walked, so a bad one refuses the file early.
    std::vector<Descriptor> found;
    for (int32_t i = 0; i < count; ++i) {
        Descriptor d;
        std::string parent;
        int64_t start = 0, blocks = 0, end = 0;
        if (!w.String(d.grid.uniqueName, "a grid name") || !w.String(d.grid.treeType, "a grid type") ||
            !w.String(parent, "a grid's parent") || !w.Get(start, "a grid position") ||
            !w.Get(blocks, "a grid position") || !w.Get(end, "a grid position"))
            return fail();
        // The order test also rules out negative positions, which the casts to uint64_t here and
        // below rely on.
        if (!(0 <= start && start <= blocks && blocks <= end && uint64_t(end) <= w.Size())) {
            error = "grid '" + d.grid.uniqueName + "' lies outside the file";
            return false;
        }
        if (!parent.empty()) {
            error = "grid '" + d.grid.uniqueName + "' is an instance of another grid, which is not read";
            return false;
        }
        static const std::string kHalf = "_HalfFloat";
        std::string& type = d.grid.treeType;
        // "Tree_float_5_4_3_HalfFloat" becomes "Tree_float_5_4_3" with half set. The caller sees
        // the shortened type as well.
        if (type.size() > kHalf.size() && type.compare(type.size() - kHalf.size(), kHalf.size(), kHalf) == 0) {
            type.resize(type.size() - kHalf.size());
            d.half = true;
        }
        for (const TreeForm& form : kTrees)
            if (type == form.type)
                d.form = &form;
        d.at = start;
        found.push_back(std::move(d));
        // The next descriptor starts where this grid's data ends.
        if (!w.Seek(uint64_t(end)))
            return fail();
    }
    for (Descriptor& d : found) {
        // Without a form the value size is unknown, so the grid is passed on unwalked.
        if (d.form) {
            if (!w.Seek(uint64_t(d.at)) || !w.Grid(*d.form, d.half)) {
                error = "grid '" + d.grid.uniqueName + "': " + w.Error();
                return false;
            }
            d.grid.checked = true;
        }
        grids.push_back(std::move(d.grid));
    }
    return true;
}

void PrepareOpenVdbForCheckedFiles()
{
    static std::once_flag once;
    // The library's type registry belongs to the whole process, so once is enough. Metadata names
    // this type itself, so the walk skips the value by its stated size whether or not this has
    // run.
    std::call_once(once, [] { openvdb::Metadata::unregisterType(kDelayedLoad); });
}

} // namespace lwcore
