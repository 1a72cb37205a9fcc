// The bake geometry of a 1000 x 1000-quad grid with a UVW tag and a normal tag (PrepareBakeObject:
// two triangles a quad, world positions, turned normals, flipped UVs), beside a plain copy of the
// same corner positions, normals and UVs into float arrays in the same order: the copy is the
// least any preparation pays for its output. prepare_ms, copy_ms per pass, and
// ratio = prepare_ms / copy_ms.
#include "BenchSmoke.h"
#include "BakeGeometry.h"

#include <benchmark/benchmark.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>

#include <chrono>
#include <vector>

namespace {

// Times PrepareBakeObject on a synthetic grid against a hand-written loop that produces the same
// kind of output. BakeGrid builds the mesh, its UVW and normal tags and an offset matrix once, and
// keeps raw pointers into the tag data for the loop to read. Each iteration runs the preparation
// and then the copy, with a clock reading between them, so both are measured under the same
// conditions. The totals become per-pass means and a ratio after the loop.
constexpr int32_t kGrid = 1000;

struct BakeGrid {
    BakeGrid()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        kxhost::Object* object = doc.AddObject(Opolygon, "Grid");
        poly = object->ToPolygonObject();
        // A row of 1000 quads needs 1001 points, so the grid has 1,002,001 points for its
        // 1,000,000 quads.
        const int32_t side = kGrid + 1;
        poly->ResizeObject(side * side, kGrid * kGrid);
        Vector* points = poly->GetPointW();
        // Heights cycle through five steps from 0 to 0.04, so the surface is slightly uneven while
        // the normal tag holds straight-up normals throughout.
        for (int32_t z = 0; z < side; ++z)
            for (int32_t x = 0; x < side; ++x)
                points[z * side + x] = Vector(x, 0.01 * ((x * 7 + z * 3) % 5), z);
        CPolygon* polygons = poly->GetPolygonW();
        for (int32_t z = 0; z < kGrid; ++z)
            for (int32_t x = 0; x < kGrid; ++x) {
                // Goes round the quad's edge: the first one uses points 0, 1, 1002 and 1001. The
                // corners table below follows the same order, which keeps UVs matched to points.
                const int32_t a = z * side + x;
                polygons[z * kGrid + x] = CPolygon{a, a + 1, a + side + 1, a + side};
            }
        uvw = object->AddTag(Tuvw);
        uvw->ResizeData(kGrid * kGrid);
        auto* uv = static_cast<double*>(uvw->GetDataAddressW());
        kxhost::Tag* normals = object->AddTag(Tnormal);
        normals->ResizeData(kGrid * kGrid);
        auto* nw = static_cast<float*>(normals->GetDataAddressW());
        n = nw;
        const int32_t corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int32_t k = 0; k < kGrid * kGrid; ++k) {
            const int32_t x = k % kGrid, z = k / kGrid;
            for (int c = 0; c < 4; ++c) {
                // Twelve values per quad, three per corner: quad 1, corner 2 starts at 12 + 6 =
                // 18. The normals use the same layout, but in floats rather than doubles.
                double* corner = uv + 12 * size_t(k) + 3 * size_t(c);
                corner[0] = double(x + corners[c][0]) / kGrid;
                corner[1] = double(z + corners[c][1]) / kGrid;
                corner[2] = 0.0;
                float* normal = nw + 12 * size_t(k) + 3 * size_t(c);
                normal[0] = 0.0f;
                normal[1] = 1.0f;
                normal[2] = 0.0f;
            }
        }
        this->uv = uv;
        // An offset leaves normals unchanged, so the copy loop can add it to positions and take
        // the normals as they are.
        matrix.off = Vector(5, 0, -3);
    }
    HostPolygonObject* poly = nullptr;
    kxhost::Tag* uvw = nullptr;
    const double* uv = nullptr;
    const float* n = nullptr;
    Matrix matrix;
};

// The corner order of a quad's two triangles.
constexpr int kOrder[6] = {0, 1, 2, 3, 0, 2};

void BM_BakeGeometry(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles on an
    // iteration count, and the grid should be built only once.
    static BakeGrid grid;
    const size_t corners = size_t(kGrid) * kGrid * 6;
    BakeGeometry geometry;
    // Sized once for 6,000,000 corners, so the copy's time includes no allocation.
    std::vector<float> positions(corners * 3), normals(corners * 3), uvs(corners * 2);
    double prepareSeconds = 0.0, copySeconds = 0.0;
    bool invalid = false, outside = false, negative = false;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        PrepareBakeObject(geometry, grid.poly, grid.matrix, grid.uvw, 1.0, invalid, outside, negative);
        benchmark::DoNotOptimize(geometry.positions.GetCount());
        auto t1 = std::chrono::steady_clock::now();
        const Vector* points = grid.poly->GetPointR();
        const CPolygon* polygons = grid.poly->GetPolygonR();
        size_t out = 0;
        for (int32_t p = 0; p < kGrid * kGrid; ++p) {
            const Int32 index[4] = {polygons[p].a, polygons[p].b, polygons[p].c, polygons[p].d};
            // Splits the quad into corners 0, 1, 2 and 3, 0, 2. The first quad gives points 0, 1,
            // 1002 and then 1001, 0, 1002. Normals and UVs are stored per quad corner, so they are
            // indexed by c and not by point.
            for (int c : kOrder) {
                const Vector& pos = points[index[c]];
                positions[3 * out] = float(pos.x + grid.matrix.off.x);
                positions[3 * out + 1] = float(pos.y + grid.matrix.off.y);
                positions[3 * out + 2] = float(pos.z + grid.matrix.off.z);
                const float* nn = grid.n + 12 * size_t(p) + 3 * size_t(c);
                normals[3 * out] = nn[0];
                normals[3 * out + 1] = nn[1];
                normals[3 * out + 2] = nn[2];
                const double* t = grid.uv + 12 * size_t(p) + 3 * size_t(c);
                uvs[2 * out] = float(t[0]);
                // V is flipped to match the prepared geometry: 0.25 becomes 0.75.
                uvs[2 * out + 1] = float(1.0 - t[1]);
                ++out;
            }
        }
        // Together with ClobberMemory this keeps the compiler from dropping stores that nothing
        // reads, and it happens before the clock is read.
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(normals.data());
        benchmark::DoNotOptimize(uvs.data());
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        prepareSeconds += std::chrono::duration<double>(t1 - t0).count();
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Tests what the last pass left behind. Six corners per quad must all be present, since a
    // skipped triangle would make the preparation look faster than it is.
    if (invalid || geometry.positions.GetCount() != corners || geometry.uvs.GetCount() != corners)
        state.SkipWithError("the bake geometry lost triangles");
    const double passes = double(state.iterations());
    state.counters["prepare_ms"] = 1000.0 * prepareSeconds / passes;
    state.counters["copy_ms"] = 1000.0 * copySeconds / passes;
    // Taken from the totals, as the pass count cancels out. A zero copy time gives 0 instead of a
    // division by zero.
    state.counters["ratio"] = copySeconds > 0.0 ? prepareSeconds / copySeconds : 0.0;
}

} // namespace

BENCHMARK(BM_BakeGeometry)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(2.0));
