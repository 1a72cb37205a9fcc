// Extraction of a 1000 x 1000-quad grid with a UVW tag and a normal tag into its core mesh, beside
// two floors: a plain copy of the same vertex and primitive records into the same core mesh (the
// least any extraction pays for its output), and the required reads: the same records built
// straight from the host's points, polygons, stored normals and UVW tag, as the extraction must
// read and convert them, without any of its checks. per_quad of each is the figure.
#include "BenchSmoke.h"
#include "Scene.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "SceneMeshPolygon.h"

#include <benchmark/benchmark.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwmesh.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The sanitizer pass extracts a small grid.
const int32_t kGrid = bench::Size(1000, 100);

// A material whose only association asks the grid for its UVW tag.
class UvwMaterial final : public SceneMaterial {
public:
    bool BuildShaderGraph(MaterialBuildContext&) override { return true; }
    bool GetOutput(int32_t, MaterialOutput& out) const override
    {
        // There is no shader graph behind this material, so the output names no node and the call
        // still reports success.
        out.nodeIndex = -1;
        return true;
    }
    // The name passed in keys the association to one object; the grid passes the same text that it
    // gives its tracked object as unique name. Tag index 0 means the first UVW tag, and the grid
    // carries only one.
    void Build(const std::string& object)
    {
        AddInstance()->coreMaterial = LW_Material_Get("grid");
        TextureBinding binding;
        binding.kind = ATTRIBUTE_KIND_UVW;
        binding.tagIndex = 0;
        binding.attributeName = "uv";
        AddAttributeAssociationForTag(object, ATTRIBUTE_KIND_UVW, binding, nullptr);
    }
};

struct MeshDeleter {
    // The mesh comes from kx::New, so it has to go back through kx::Delete rather than the plain
    // delete of a default unique_ptr.
    void operator()(SceneMesh* mesh) const { kx::Delete(mesh); }
};

// The grid, its translated material and its mesh, extracted once.
struct Grid {
    Grid()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        material = doc.AddMaterial(Mmaterial, "Grid");
        kxhost::Object* object = doc.AddObject(Opolygon, "Grid");
        HostPolygonObject* poly = object->ToPolygonObject();
        // One more point than quads along each side: 1000 quads need 1001 points, which makes
        // 1,002,001 points for 1,000,000 polygons.
        const int32_t side = kGrid + 1;
        poly->ResizeObject(side * side, kGrid * kGrid);
        Vector* points = poly->GetPointW();
        // Points lie row by row, so point (x, z) has index z * side + x. The height cycles through
        // five steps from 0 to 0.04, for example 7 % 5 = 2 and so 0.02 at x = 1, z = 0, which
        // keeps the surface from being one flat plane.
        for (int32_t z = 0; z < side; ++z)
            for (int32_t x = 0; x < side; ++x)
                points[z * side + x] = Vector(x, 0.01 * ((x * 7 + z * 3) % 5), z);
        CPolygon* polygons = poly->GetPolygonW();
        for (int32_t z = 0; z < kGrid; ++z)
            for (int32_t x = 0; x < kGrid; ++x) {
                // The corners run around the quad. With side = 1001 the first polygon is 0, 1,
                // 1002, 1001.
                const int32_t a = z * side + x;
                polygons[z * kGrid + x] = CPolygon{a, a + 1, a + side + 1, a + side};
            }

        kxhost::Tag* uvw = object->AddTag(Tuvw);
        uvw->ResizeData(kGrid * kGrid);
        double* uv = static_cast<double*>(uvw->GetDataAddressW());
        kxhost::Tag* normals = object->AddTag(Tnormal);
        normals->ResizeData(kGrid * kGrid);
        float* n = static_cast<float*>(normals->GetDataAddressW());
        // Steps in x and z for corners a, b, c and d, in the order the polygons above list them; a
        // different order would pin the coordinates to the wrong points.
        const int32_t corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int32_t k = 0; k < kGrid * kGrid; ++k) {
            const int32_t x = k % kGrid, z = k / kGrid;
            for (int c = 0; c < 4; ++c) {
                // Both tags hold 12 numbers per polygon, three for each of four corners, doubles
                // for UVW and floats for normals. With 1000 quads a side, polygon 1001 is x = 1, z
                // = 1, and its corner 2 gets u = v = 2 / 1000 = 0.002.
                double* corner = uv + 12 * size_t(k) + 3 * size_t(c);
                corner[0] = double(x + corners[c][0]) / kGrid;
                corner[1] = double(z + corners[c][1]) / kGrid;
                corner[2] = 0.0;
                float* normal = n + 12 * size_t(k) + 3 * size_t(c);
                normal[0] = 0.0f;
                normal[1] = 1.0f;
                normal[2] = 0.0f;
            }
        }
        object->AddTag(Ttexture)->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, material);

        defaultMaterial = LW_Material_Get("default");
        MaterialInfo* info = CreateMaterialInfo(materials, material, 0);
        auto* translated = kx::New<UvwMaterial>();
        translated->Build("bench:Grid");
        info->sceneMaterial = translated;

        // The context keeps the addresses of this object's own frame and material map, so a Grid
        // must stay where it was built and must not be copied or moved.
        frame.document = &doc;
        frame.namePrefix = "bench:";
        ctx.frame = &frame;
        ctx.defaultMaterial = defaultMaterial;
        ctx.materialInfos = &materials;
        tracked = std::make_unique<TrackedObject>(LinkPath{}, std::vector<PathElement>{PathElement{object, {}}},
                                                  "bench:Grid");
        tracked->uniqueName = "bench:Grid";
        mesh.reset(kx::New<SceneMesh>());
        const uint64_t key = 1;
        // The && order matters: the mesh is updated only once initialised, and the core mesh is
        // read only after both succeeded. A single UVW request shows that the material's
        // association arrived, and the primitive count shows that no quad was dropped.
        ok = mesh->Initialize({tracked.get()}, &key, ctx) && mesh->Update({tracked.get()}, ctx) &&
             mesh->attributeRequests.uvw.size() == 1 && mesh->coreMesh->GetNumPrimitives() == uint32_t(kGrid * kGrid);
    }
    ~Grid()
    {
        // Done by hand because members are destroyed only after this body has run, and the mesh
        // would then outlive the materials it was extracted with.
        mesh.reset();
        for (auto& entry : materials)
            DestroyMaterialInfo(entry.second);
        LW_Material_Release(defaultMaterial);
    }

    HostMaterial* material = nullptr;
    LWMaterial* defaultMaterial = nullptr;
    MaterialInfoMap materials;
    FrameInfo frame;
    SceneUpdateContext ctx;
    std::unique_ptr<TrackedObject> tracked;
    std::unique_ptr<SceneMesh, MeshDeleter> mesh;
    bool ok = false;
};

Grid& TheGrid()
{
    // Built on the first call and shared by the three benchmarks, so the costly set-up runs once.
    // Each benchmark leaves a full set of quads in the core mesh, which the next one reads, and
    // each can also run alone because the constructor has already extracted.
    static Grid grid;
    return grid;
}


void PerQuad(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * int64_t(kGrid) * kGrid);
    // The rate is quads per second, and inverting it gives seconds per quad: 10 iterations over
    // 1,000,000 quads in 0.5 s are 2e7 quads per second, shown as 50 ns.
    state.counters["per_quad"] = benchmark::Counter(double(state.iterations()) * kGrid * kGrid,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MeshExtraction(benchmark::State& state)
{
    Grid& grid = TheGrid();
    if (!grid.ok) {
        state.SkipWithError("the grid could not be extracted");
        return;
    }
    bool valid = false;
    for (auto _ : state) {
        // Raised again in each iteration so that every call finds the source marked as changed,
        // whatever the previous call did to the flags. The other flags are kept.
        grid.mesh->flags |= GEOMETRY_SOURCE_CHANGED;
        benchmark::DoNotOptimize(grid.mesh->ExtractGeometry(*grid.tracked, valid, grid.ctx));
    }
    if (!valid || grid.mesh->coreMesh->GetNumPrimitives() != uint32_t(kGrid * kGrid))
        state.SkipWithError("the extraction lost quads");
    PerQuad(state);
}

// The records the extraction made, handed to the same core mesh again as they are.
void BM_MeshPlainCopy(benchmark::State& state)
{
    Grid& grid = TheGrid();
    if (!grid.ok) {
        state.SkipWithError("the grid could not be extracted");
        return;
    }
    LWMesh& core = *grid.mesh->coreMesh;
    const uint32_t count = core.GetNumPrimitives();
    const uint32_t size = core.GetVertexRecordSize();
    // The records are copied out first because the timed loop refills the very mesh they come
    // from. Corner c of primitive p starts at (p * 4 + c) * size.
    std::vector<uint8_t> records(size_t(count) * 4 * size);
    std::vector<LWMesh::Primitive> primitives(count);
    for (uint32_t p = 0; p < count; ++p) {
        primitives[p] = core.GetPrimitive(p);
        for (uint32_t c = 0; c < 4; ++c)
            std::memcpy(records.data() + (size_t(p) * 4 + c) * size, core.GetVertex(p, c), size);
    }
    for (auto _ : state) {
        core.BeginPrimitives(1);
        for (uint32_t p = 0; p < count; ++p) {
            const uint8_t* v = records.data() + size_t(p) * 4 * size;
            const LWMesh::Primitive& q = primitives[p];
            // Corners and point indices go back in the order the core mesh gave them, already
            // turned by the extraction, so nothing is reordered here.
            core.AddQuad(v, v + size, v + 2 * size, v + 3 * size, q.values, q.pointIndices[0], q.pointIndices[1],
                         q.pointIndices[2], q.pointIndices[3], q.material);
        }
        core.EndPrimitives(0);
    }
    if (core.GetNumPrimitives() != count)
        state.SkipWithError("the copy lost quads");
    PerQuad(state);
}

// The host's arrays read and converted into the same records, handed to the same core mesh: the
// work no extraction avoids, with none of its checks (indices, finite values, coincident corners).
void BM_MeshRequiredReads(benchmark::State& state)
{
    Grid& grid = TheGrid();
    if (!grid.ok) {
        state.SkipWithError("the grid could not be extracted");
        return;
    }
    LWMesh& core = *grid.mesh->coreMesh;
    const HostPolygonObject* poly = grid.tracked->Leaf()->ToPolygonObject();
    const Vector* points = poly->GetPointR();
    const CPolygon* polygons = poly->GetPolygonR();
    const Int32 count = poly->GetPolygonCount();
    const HostTag* uvTag = grid.tracked->Leaf()->GetTag(Tuvw, 0);
    const HostTag* normalTag = grid.tracked->Leaf()->GetTag(Tnormal, 0);
    const double* uv = static_cast<const double*>(uvTag->GetDataAddressR());
    const float* normals = static_cast<const float*>(normalTag->GetDataAddressR());
    const uint32_t size = core.GetVertexRecordSize();
    // The offsets are taken from the extracted mesh, so the records built here share its layout
    // and can be compared with it byte for byte.
    const int32_t positionAt = grid.mesh->positionAttribute.offsets[0];
    const int32_t normalAt = grid.mesh->normalAttribute.offsets[0];
    const int32_t uvAt = grid.mesh->attributeRequests.uvw[0].attribute.offsets[0];
    // Room for one quad, reused for all of them. It starts zeroed, so bytes that none of the three
    // attributes cover stay zero, and the final comparison includes those bytes too.
    std::vector<uint8_t> records(size_t(4) * size);
    // The extraction's records, to check the floor makes the same ones.
    const uint32_t made = core.GetNumPrimitives();
    std::vector<uint8_t> extracted(size_t(made) * 4 * size);
    for (uint32_t p = 0; p < made; ++p)
        for (uint32_t c = 0; c < 4; ++c)
            std::memcpy(extracted.data() + (size_t(p) * 4 + c) * size, core.GetVertex(p, c), size);
    const float zeros[8] = {};
    for (auto _ : state) {
        core.BeginPrimitives(1);
        float last[3] = {0, 0, 0};
        uint32_t packed = 0;
        // Needed for the first corner: a stored normal of (0, 0, 0) would otherwise match the
        // initial value of last and be written without ever having been packed.
        bool packedValid = false;
        for (Int32 k = 0; k < count; ++k) {
            const CPolygon q = polygons[k];
            const int32_t corners[4] = {q.a, q.b, q.c, q.d};
            for (int i = 0; i < 4; ++i) {
                uint8_t* out = records.data() + size_t(i) * size;
                const Vector& p = points[corners[i]];
                const float at[3] = {float(p.x), float(p.y), float(p.z)};
                std::memcpy(out + positionAt, at, 12);
                const float* n = normals + 12 * size_t(k) + 3 * size_t(i);
                // A normal is packed only when it differs from the previous corner's. The grid
                // stores (0, 1, 0) everywhere, so each iteration packs once and otherwise pays for
                // three float comparisons.
                if (!packedValid || n[0] != last[0] || n[1] != last[1] || n[2] != last[2]) {
                    LWNormal normal;
                    normal.Set(n[0], n[1], n[2]);
                    packed = normal.packed;
                    std::memcpy(last, n, 12);
                    packedValid = true;
                }
                std::memcpy(out + normalAt, &packed, 4);
                const double* u = uv + 12 * size_t(k) + 3 * size_t(i);
                // V is flipped, so a stored 0.25 becomes 0.75. The subtraction is done in double
                // and narrowed afterwards; narrowing first could round differently and fail the
                // exact comparison below.
                const float t[3] = {float(u[0]), float(1.0 - u[1]), float(u[2])};
                std::memcpy(out + uvAt, t, 12);
            }
            const uint8_t* v = records.data();
            // The corners are handed over as a, d, c, b, which reverses the winding while keeping
            // the first corner. The first quad, 0, 1, 1002, 1001 in the host, becomes 0, 1001,
            // 1002, 1. Vertex records and point indices must be turned alike.
            core.AddQuad(v, v + 3 * size, v + 2 * size, v + size, zeros, uint32_t(q.a), uint32_t(q.d), uint32_t(q.c),
                         uint32_t(q.b), 0);
        }
        core.EndPrimitives(0);
    }
    // The counts are compared first, and same stops the loop below, so no vertex is read from a
    // mesh of another size. The comparison is bitwise, with no tolerance for rounding.
    bool same = core.GetNumPrimitives() == made && made == uint32_t(count);
    for (uint32_t p = 0; same && p < made; ++p)
        for (uint32_t c = 0; c < 4; ++c)
            same = same && std::memcmp(extracted.data() + (size_t(p) * 4 + c) * size, core.GetVertex(p, c), size) == 0;
    if (!same)
        state.SkipWithError("the reads made other records than the extraction");
    PerQuad(state);
}

BENCHMARK(BM_MeshExtraction)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_MeshPlainCopy)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_MeshRequiredReads)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));

} // namespace
