/*
 * Splits a frame's region into tiles, hands runs of free tiles to requesting nodes, and packs and
 * unpacks the pixels that come back. Build lays out the grid and links neighbouring tiles;
 * AssignNetworkTiles follows those links through BuildChain and marks what it hands out. On the
 * way back, TileResultWriter fills a byte buffer piece by piece and ReadTileResult walks a
 * received one in the same order. Both take the size from TileResultPayloadSize, so the two ends
 * must agree on the layout and on the order of the pieces.
 */
#include "NetworkRender.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

void NetworkTileGrid::Clear()
{
    tiles.clear();
    across = 1;
    down = 1;
    nextAssignmentId = 0;
}

bool NetworkTileGrid::Build(Int32 regionX, Int32 regionY, Int32 regionWidth, Int32 regionHeight, Int32 t)
{
    Clear();
    tileSize = t;
    if (t <= 0 || regionWidth <= 0 || regionHeight <= 0)
        return false;
    // Rounds up so that a partial tile covers the remainder: a width of 100 with t = 32 gives (100
    // + 31) / 32 = 4 columns, the last one 4 pixels wide. The 64-bit sum keeps the added t - 1
    // from overflowing.
    const Int32 cols = Int32((Int64(regionWidth) + t - 1) / t);
    const Int32 rows = Int32((Int64(regionHeight) + t - 1) / t);
    tiles.resize(size_t(cols) * size_t(rows));
    for (Int32 k = 0; k < cols * rows; ++k) {
        NetworkTile& tile = tiles[size_t(k)];
        const Int32 column = k % cols;
        const Int32 row = k / cols;
        tile.assignmentId = k;
        tile.left = regionX + column * t;
        tile.top = regionY + row * t;
        tile.right = std::min(tile.left + t, regionX + regionWidth);
        tile.bottom = std::min(tile.top + t, regionY + regionHeight);
        // These links are addresses inside the vector, which is why it gets its full size before
        // the loop; resizing it later would leave them dangling.
        tile.nextInRow = column + 1 < cols ? &tiles[size_t(k + 1)] : nullptr;
        tile.nextRow = row + 1 < rows ? &tiles[size_t(k + cols)] : nullptr;
    }
    across = cols;
    down = rows;
    return true;
}

Int32 NetworkTileGrid::DoneCount() const
{
    Int32 done = 0;
    for (const NetworkTile& tile : tiles)
        done += tile.state == NETTILE_DONE ? 1 : 0;
    return done;
}

namespace {

Int64 TilePixels(const NetworkTile& tile)
{
    return Int64(tile.right - tile.left) * Int64(tile.bottom - tile.top);
}

struct Chain {
    std::vector<NetworkTile*> tiles;
    Int64 pixels = 0;
};

// Walks from start, which the caller has found free, until the target is reached or the next tile
// is missing or taken. Pixels count, not tiles: with 64-pixel tiles and 2 GPUs the target is 8192,
// met by two full tiles or by four in a 32-pixel-wide edge column.
Chain BuildChain(NetworkTile* start, Int64 target, bool alongRow)
{
    Chain chain;
    for (NetworkTile* tile = start; tile;) {
        chain.tiles.push_back(tile);
        chain.pixels += TilePixels(*tile);
        NetworkTile* next = alongRow ? tile->nextInRow : tile->nextRow;
        if (chain.pixels >= target || !next || next->state != NETTILE_FREE)
            break;
        tile = next;
    }
    return chain;
}

} // namespace

bool AssignNetworkTiles(NetworkTileAnswer& answer, Int32 gpus, NetworkTileGrid& grid)
{
    // A claimed count outside 1 to kMaxNetworkGpus is clamped, so zero or a negative count still
    // asks for one full tile's worth of pixels.
    const Int64 target = Int64(grid.tileSize) * Int64(grid.tileSize) * Int64(std::clamp(gpus, 1, kMaxNetworkGpus));
    Chain best;
    for (NetworkTile& tile : grid.tiles) {
        if (tile.state != NETTILE_FREE)
            continue;
        Chain a = BuildChain(&tile, target, true);
        Chain b = BuildChain(&tile, target, false);
        if (a.pixels > best.pixels)
            best = std::move(a);
        if (b.pixels > best.pixels)
            best = std::move(b);
        if (best.pixels >= target)
            break;
    }
    if (best.tiles.empty())
        return false;
    answer.id = grid.nextAssignmentId++;
    // The box starts inverted so that the first tile sets its four sides. The chain is one
    // unbroken row or column, so the box covers exactly its tiles.
    answer.x1 = answer.y1 = std::numeric_limits<Int32>::max();
    answer.x2 = answer.y2 = std::numeric_limits<Int32>::min();
    for (NetworkTile* tile : best.tiles) {
        answer.x1 = std::min(answer.x1, tile->left);
        answer.y1 = std::min(answer.y1, tile->top);
        answer.x2 = std::max(answer.x2, tile->right);
        answer.y2 = std::max(answer.y2, tile->bottom);
        tile->state = NETTILE_ASSIGNED;
        tile->owner = answer.id;
    }
    return true;
}

// Two by two pixels with one AOV that has a single extra buffer take 4 × 12 + 16 + 4 × 16 = 128
// bytes; alpha would add 16.
uint64_t TileResultPayloadSize(const TileResultLayout& layout, uint32_t width, uint32_t height, bool cameraBlock)
{
    // Every factor is far below 2^32, so the products fit in 64 bits; the sum is checked.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > (uint64_t(1) << 34))
        return 0;
    uint64_t size = cameraBlock ? 4 + sizeof(CameraInfo) : 0;
    for (const TileResultLayout::Sink& sink : layout.sinks)
        size += pixels * 12 + 16 + pixels * 16 * (uint64_t(sink.extraA) + uint64_t(sink.extraB));
    if (layout.alpha)
        size += pixels * 4;
    return size;
}

TileResultWriter::TileResultWriter(Int32 assignmentId, Int32 x, Int32 y, Int32 width, Int32 height,
                                   const TileResultLayout& layout)
{
    if (width <= 0 || height <= 0)
        return;
    // The camera block is counted for assignment 0 alone, so PutCamera must be called for that
    // assignment and for no other, or Finish fails.
    const uint64_t payload = TileResultPayloadSize(layout, uint32_t(width), uint32_t(height), assignmentId == 0);
    if (payload == 0 && !layout.sinks.empty())
        return;
    TileResultHeader header;
    std::memset(&header, 0, sizeof(header));
    header.assignmentId = assignmentId;
    header.x = x;
    header.y = y;
    header.width = width;
    header.height = height;
    header.payloadSize = payload;
    m_expected = sizeof(header) + size_t(payload);
    m_bytes.reserve(m_expected);
    m_bytes.resize(sizeof(header));
    std::memcpy(m_bytes.data(), &header, sizeof(header));
    m_valid = true;
}

void TileResultWriter::PutCamera(const CameraInfo& camera)
{
    // ReadTileResult rejects a camera block whose leading four bytes are not the integer 1.
    const Int32 one = 1;
    const auto* a = reinterpret_cast<const unsigned char*>(&one);
    m_bytes.insert(m_bytes.end(), a, a + 4);
    const auto* c = reinterpret_cast<const unsigned char*>(&camera);
    m_bytes.insert(m_bytes.end(), c, c + sizeof(CameraInfo));
}

void TileResultWriter::PutSinkHeader(const TileSinkHeader& header)
{
    const auto* h = reinterpret_cast<const unsigned char*>(&header);
    m_bytes.insert(m_bytes.end(), h, h + sizeof(header));
}

void TileResultWriter::PutFloats(const float* values, size_t count)
{
    if (!values) {
        m_bytes.resize(m_bytes.size() + count * sizeof(float), 0);
        return;
    }
    const auto* v = reinterpret_cast<const unsigned char*>(values);
    m_bytes.insert(m_bytes.end(), v, v + count * sizeof(float));
}

// Compares the total length, so the order of the pieces is up to the caller. Success moves the
// buffer out and makes the writer invalid, so a second call returns false; on failure the message
// is left as it was.
bool TileResultWriter::Finish(HostNetMessage& message)
{
    if (!m_valid || m_bytes.size() != m_expected)
        return false;
    message.id = NETMSG_TILE_RESULT;
    message.payload = std::move(m_bytes);
    m_valid = false;
    return true;
}

// Fills view with pointers into bytes, so the buffer must outlive the view. A false return may
// leave view partly filled.
bool ReadTileResult(const unsigned char* bytes, size_t size, const TileResultLayout& layout, TileResultView& view)
{
    if (!bytes || size < sizeof(TileResultHeader))
        return false;
    std::memcpy(&view.header, bytes, sizeof(TileResultHeader));
    const TileResultHeader& h = view.header;
    // Must come before the casts to unsigned, where a negative side would turn into a huge one.
    if (h.width <= 0 || h.height <= 0)
        return false;
    const bool camera = h.assignmentId == 0;
    const uint64_t expected = TileResultPayloadSize(layout, uint32_t(h.width), uint32_t(h.height), camera);
    if (expected == 0 && !layout.sinks.empty())
        return false;
    if (h.payloadSize != expected || uint64_t(size) - sizeof(TileResultHeader) != expected)
        return false;

    // Floats are read in place: the payload starts at a multiple of 4 within the message.
    const unsigned char* p = bytes + sizeof(TileResultHeader);
    const size_t pixels = size_t(h.width) * size_t(h.height);
    view.hasCamera = false;
    if (camera) {
        Int32 marker = 0;
        std::memcpy(&marker, p, 4);
        if (marker != 1 || !CameraInfo::Read(p + 4, sizeof(CameraInfo), view.camera))
            return false;
        view.hasCamera = true;
        p += 4 + sizeof(CameraInfo);
    }
    view.sinks.assign(layout.sinks.size(), TileResultSinkView());
    for (size_t i = 0; i < layout.sinks.size(); ++i) {
        TileResultSinkView& sink = view.sinks[i];
        std::memcpy(&sink.header, p, sizeof(TileSinkHeader));
        p += sizeof(TileSinkHeader);
        // The rows are three floats a pixel: only the three-component kinds, or none, fit them.
        if (sink.header.dataKind != TILE_KIND_RGB && sink.header.dataKind != TILE_KIND_POINT &&
            sink.header.dataKind != TILE_KIND_NONE)
            return false;
        sink.rgb = reinterpret_cast<const float*>(p);
        p += pixels * 12;
        for (uint32_t k = 0; k < layout.sinks[i].extraA; ++k, p += pixels * 16)
            sink.extraA.push_back(reinterpret_cast<const float*>(p));
        for (uint32_t k = 0; k < layout.sinks[i].extraB; ++k, p += pixels * 16)
            sink.extraB.push_back(reinterpret_cast<const float*>(p));
    }
    view.alpha = layout.alpha ? reinterpret_cast<const float*>(p) : nullptr;
    return true;
}

// Unknown and refused senders both give null. The pointer refers to the map's own node and stays
// good until that entry is erased.
const NetworkNodeTable::Node* NetworkNodeTable::Accepted(const std::string& sender) const
{
    auto it = nodes.find(sender);
    return it != nodes.end() && it->second.accepted ? &it->second : nullptr;
}

HostString FormatProgressPercent(double fraction)
{
    char text[64];
    // %g keeps six significant digits and drops trailing zeros: one third gives "33.3333 %", one
    // half "50 %".
    std::snprintf(text, sizeof(text), "%g %%", fraction * 100.0);
    return HostString(text);
}
