/*
 * Keeps one pending set of bake triangles behind a mutex and turns a taken set into a lookup from
 * image points to surface points. The setters fill the pending set in place; taking it moves it
 * out and leaves defaults behind, so a further take gives null until triangles are set again. A
 * BakeLayout owns its data and bins the triangles into a uniform grid over the UV tiles in two
 * passes, counting per cell and then filling one flat array. Find turns a pixel position into UV,
 * searches the single cell there and blends the corners of the best triangle.
 */
#include "bake.h"

#include "lw/lwrender.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace lwcore {
namespace {

// Guards g_pending and g_hasPending as a pair, so a take cannot see triangles of one call with the
// flag of another.
std::mutex g_bakeMutex;
BakeData g_pending;
// Raised by setting triangles alone. Tile info set without triangles waits in g_pending until a
// take or a reset.
bool g_hasPending = false;

LWVector3 Normalized(const LWVector3& v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // The negated comparison also catches NaN. Find reads the zero vector as "no direction" and
    // turns to the triangle's facing.
    if (!(l > 0.0f) || !std::isfinite(l))
        return {0, 0, 0};
    return {v.x / l, v.y / l, v.z / l};
}

} // namespace

std::unique_ptr<BakeData> TakeBakeData()
{
    std::lock_guard<std::mutex> lock(g_bakeMutex);
    if (!g_hasPending)
        return nullptr;
    g_hasPending = false;
    auto data = std::make_unique<BakeData>(std::move(g_pending));
    // A move leaves the integers as they were and the vectors unspecified, so the assignment
    // brings back tileMode 0 and 1 x 1 tiles for the next set.
    g_pending = BakeData();
    return data;
}

void ResetBakeData()
{
    std::lock_guard<std::mutex> lock(g_bakeMutex);
    g_pending = BakeData();
    g_hasPending = false;
}

BakeLayout::BakeLayout(BakeData data, uint32_t width, uint32_t height)
    : m_data(std::move(data)), m_width(float(width)), m_height(float(height))
{
    const bool tiled = m_data.tileMode != 0;
    // Counts of at least 1 keep the divisions by m_uTiles and m_vTiles below away from zero,
    // whatever the setter was given.
    m_uTiles = tiled ? std::max(1, m_data.uTiles) : 1;
    m_vTiles = tiled ? std::max(1, m_data.vTiles) : 1;
    // Without tiling, or with an empty tile list, each tile starts as rendered; otherwise they
    // start at 0 and the list switches on those inside the range.
    m_rendered.assign(size_t(m_uTiles) * size_t(m_vTiles), char(!tiled || m_data.tiles.empty()));
    if (tiled)
        for (const LWTileIndex& t : m_data.tiles)
            if (t.u >= 0 && t.v >= 0 && t.u < m_uTiles && t.v < m_vTiles)
                m_rendered[size_t(t.v) * size_t(m_uTiles) + size_t(t.u)] = 1;

    // About one triangle a cell, at most 4096 cells a side.
    const size_t n = TriangleCount();
    // For example, 1000 triangles on 2 x 1 tiles: sqrt(500) is 22.4, rounded up to 23 cells a tile
    // side, so 46 x 23 = 1058 cells. With no triangles the lower clamp still leaves one cell.
    const double perTile = std::ceil(std::sqrt(double(n) / (double(m_uTiles) * double(m_vTiles))));
    m_cellsU = uint32_t(std::clamp(perTile * m_uTiles, 1.0, 4096.0));
    m_cellsV = uint32_t(std::clamp(perTile * m_vTiles, 1.0, 4096.0));
    const float su = float(m_cellsU) / float(m_uTiles), sv = float(m_cellsV) / float(m_vTiles);
    struct Span {
        uint32_t u0, u1, v0, v1;
        bool empty;
    };
    // Kept from the counting pass so that the filling pass visits exactly the same cells; a
    // difference would write past a cell's share.
    std::vector<Span> spans(n);
    // One entry more than there are cells: the offsets need an end for the last cell.
    std::vector<uint32_t> counts(size_t(m_cellsU) * m_cellsV + 1, 0);
    for (size_t t = 0; t < n; ++t) {
        const LWVector2* uv = &m_data.uvs[3 * t];
        float minU = std::min({uv[0].x, uv[1].x, uv[2].x}), maxU = std::max({uv[0].x, uv[1].x, uv[2].x});
        float minV = std::min({uv[0].y, uv[1].y, uv[2].y}), maxV = std::max({uv[0].y, uv[1].y, uv[2].y});
        Span& s = spans[t];
        // Negated so that a NaN bound counts as outside. Infinite bounds are dropped as well,
        // since the cell index could not be computed from them.
        s.empty = !(maxU >= 0.0f && maxV >= 0.0f && minU <= float(m_uTiles) && minV <= float(m_vTiles)) ||
                  !std::isfinite(minU + maxU + minV + maxV);
        if (s.empty)
            continue;
        // The clamp puts the upper border into the last cell: at 23 cells a tile and 2 tiles, x =
        // 2 gives 46, held to 45.
        const auto cell = [](float x, float scale, uint32_t cells) {
            return uint32_t(std::clamp(std::floor(x * scale), 0.0f, float(cells - 1)));
        };
        s.u0 = cell(minU, su, m_cellsU), s.u1 = cell(maxU, su, m_cellsU);
        s.v0 = cell(minV, sv, m_cellsV), s.v1 = cell(maxV, sv, m_cellsV);
        for (uint32_t v = s.v0; v <= s.v1; ++v)
            for (uint32_t u = s.u0; u <= s.u1; ++u)
                ++counts[size_t(v) * m_cellsU + u];
    }
    // Running sums: counts 2, 0, 3 give offsets 0, 2, 2, 5, so cell i owns the entries from
    // m_cellStart[i] up to m_cellStart[i + 1].
    m_cellStart.assign(counts.size(), 0);
    for (size_t i = 1; i < counts.size(); ++i)
        m_cellStart[i] = m_cellStart[i - 1] + counts[i - 1];
    m_cellTriangles.resize(m_cellStart.back());
    // The next free slot of each cell. Triangles are visited in order, so their indices ascend
    // within a cell.
    std::vector<uint32_t> fill(m_cellStart.begin(), m_cellStart.end() - 1);
    for (size_t t = 0; t < n; ++t) {
        const Span& s = spans[t];
        if (s.empty)
            continue;
        for (uint32_t v = s.v0; v <= s.v1; ++v)
            for (uint32_t u = s.u0; u <= s.u1; ++u)
                m_cellTriangles[fill[size_t(v) * m_cellsU + u]++] = uint32_t(t);
    }
}

bool BakeLayout::TileRendered(int32_t u, int32_t v) const
{
    return u >= 0 && v >= 0 && u < m_uTiles && v < m_vTiles && m_rendered[size_t(v) * size_t(m_uTiles) + size_t(u)];
}

bool BakeLayout::Find(float x, float y, BakePoint& point) const
{
    // The right and bottom borders are exclusive, and NaN coordinates fail the test too.
    if (!(x >= 0.0f && y >= 0.0f && x < m_width && y < m_height))
        return false;
    const float u = x / m_width * float(m_uTiles);
    const float rows = y / m_height * float(m_vTiles); // tile rows from the top
    // Rounding can lift rows to m_vTiles just above the bottom border; the min keeps the tile
    // index from going negative.
    const int32_t row = std::min(int32_t(rows), m_vTiles - 1);
    // With height 200 and 2 tile rows, y = 50 gives rows 0.5 and row 0, hence tileV 1 and v = 1.5,
    // the middle of the upper tile.
    const int32_t tileV = m_vTiles - 1 - row;
    // v grows upwards: a tile's top row is its largest v.
    const float v = float(tileV) + 1.0f - (rows - float(row));
    if (!TileRendered(std::min(int32_t(u), m_uTiles - 1), tileV))
        return false;
    // One cell is enough to search, because the constructor entered a triangle in each cell that
    // its UV bounding box touches.
    const uint32_t cu = std::min(uint32_t(u * float(m_cellsU) / float(m_uTiles)), m_cellsU - 1);
    const uint32_t cv = std::min(uint32_t(v * float(m_cellsV) / float(m_vTiles)), m_cellsV - 1);
    const size_t cell = size_t(cv) * m_cellsU + cu;
    // The triangle that holds the point best: inside, or the least outside within a rounding
    // margin, so that a point on a shared edge is not lost between its two triangles.
    constexpr float kMargin = -1e-5f;
    float best = kMargin;
    int64_t found = -1;
    float weights[3] = {0, 0, 0};
    for (uint32_t k = m_cellStart[cell]; k < m_cellStart[cell + 1]; ++k) {
        const uint32_t t = m_cellTriangles[k];
        const LWVector2* uv = &m_data.uvs[3 * size_t(t)];
        const double e1u = uv[1].x - uv[0].x, e1v = uv[1].y - uv[0].y;
        const double e2u = uv[2].x - uv[0].x, e2v = uv[2].y - uv[0].y;
        // Twice the signed UV area. Dividing by it makes the weights independent of the winding,
        // so mirrored UVs are found too.
        const double det = e1u * e2v - e2u * e1v;
        // Skips triangles without UV area, and those with a NaN corner that the bounds in the
        // constructor can miss.
        if (det == 0.0 || !std::isfinite(det))
            continue;
        const double pu = u - uv[0].x, pv = v - uv[0].y;
        const double b1 = (pu * e2v - e2u * pv) / det;
        const double b2 = (e1u * pv - pu * e1v) / det;
        const double b0 = 1.0 - b1 - b2;
        // Negative exactly when the point lies outside an edge, so its size tells how far outside
        // in barycentric terms.
        const float least = float(std::min({b0, b1, b2}));
        if (least >= best) {
            best = least;
            found = t;
            weights[0] = float(b0), weights[1] = float(b1), weights[2] = float(b2);
            // A triangle that holds the point ends the search, so where UVs overlap the lowest
            // index wins.
            if (least >= 0.0f)
                break;
        }
    }
    if (found < 0)
        return false;
    const LWVector3* p = &m_data.positions[3 * size_t(found)];
    const LWVector3* nn = &m_data.normals[3 * size_t(found)];
    const auto mix = [&](const LWVector3* c) {
        return LWVector3{weights[0] * c[0].x + weights[1] * c[1].x + weights[2] * c[2].x,
                         weights[0] * c[0].y + weights[1] * c[1].y + weights[2] * c[2].y,
                         weights[0] * c[0].z + weights[1] * c[1].z + weights[2] * c[2].z};
    };
    point.position = mix(p);
    point.normal = Normalized(mix(nn));
    if (point.normal == LWVector3{0, 0, 0}) {
        // Corner normals that cancel out: the triangle's own facing.
        const LWVector3 a{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
        const LWVector3 b{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
        // The cross product of two edges, so the side it faces follows the order of the corners.
        point.normal = Normalized({a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
    }
    return true;
}

} // namespace lwcore

bool LW_Renderer_SetBakeData(const LWVector3* positions, const LWVector3* normals, const LWVector2* uvs,
                             uint32_t count)
{
    // The count is of corners, three to a triangle. A refused call leaves the pending set as it
    // was.
    if (!positions || !normals || !uvs || count == 0 || count % 3 != 0)
        return false;
    std::lock_guard<std::mutex> lock(lwcore::g_bakeMutex);
    // The arrays are copied, so the caller may release them after the call. Tile info already set
    // stays in place.
    lwcore::g_pending.positions.assign(positions, positions + count);
    lwcore::g_pending.normals.assign(normals, normals + count);
    lwcore::g_pending.uvs.assign(uvs, uvs + count);
    lwcore::g_hasPending = true;
    return true;
}

void LW_Renderer_SetBakeDataTileInfo(int32_t tileMode, int32_t uTiles, int32_t vTiles,
                                     const LWArray<LWTileIndex>& tiles)
{
    // Does not mark data as pending, so it may come before or after the triangles, as long as both
    // precede the take. Values are stored unchecked; BakeLayout bounds them.
    std::lock_guard<std::mutex> lock(lwcore::g_bakeMutex);
    lwcore::g_pending.tileMode = tileMode;
    lwcore::g_pending.uTiles = uTiles;
    lwcore::g_pending.vTiles = vTiles;
    lwcore::g_pending.tiles.assign(tiles.begin(), tiles.end());
}
