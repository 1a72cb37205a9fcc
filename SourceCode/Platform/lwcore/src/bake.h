// Bake renders: the triangles handed over as bake data, found by UV through a grid over the UV
// layout, so that each pixel of the layout knows the surface point it shows.
#pragma once
#include "lw/lwchannels.h"
#include "lw/lwtypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lwcore {

struct BakeData {
    std::vector<LWVector3> positions, normals;
    std::vector<LWVector2> uvs;
    int32_t tileMode = 0;
    int32_t uTiles = 1, vTiles = 1;
    std::vector<LWTileIndex> tiles;
};

// The bake data set since the last render, taken away (null when none was set).
std::unique_ptr<BakeData> TakeBakeData();
void ResetBakeData();

// A surface point of the baked triangles.
struct BakePoint {
    LWVector3 position, normal; // normal of unit length
};

class BakeLayout {
public:
    BakeLayout(BakeData data, uint32_t width, uint32_t height);
    // The point that the image point (x, y) (pixels, y down) shows; false where no triangle of a
    // rendered tile covers it.
    bool Find(float x, float y, BakePoint& point) const;
    size_t TriangleCount() const { return m_data.positions.size() / 3; }
    int32_t TileMode() const { return m_data.tileMode; }

private:
    bool TileRendered(int32_t u, int32_t v) const;
    BakeData m_data;
    float m_width, m_height;
    int32_t m_uTiles, m_vTiles;
    std::vector<char> m_rendered; // per tile, v outer
    uint32_t m_cellsU = 1, m_cellsV = 1;
    std::vector<uint32_t> m_cellStart; // m_cellsU x m_cellsV + 1 offsets into m_cellTriangles
    std::vector<uint32_t> m_cellTriangles;
};

} // namespace lwcore
