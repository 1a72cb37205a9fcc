// Hair objects' strands and the strand mesh generator, which turns strands into ribbons and tubes
// of quads on a core mesh.
#include "lw/lwhair.h"
#include "coremath.h"
#include "lw/lwcore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace lwcore;

bool LWMeshHair::AddStrand(uint32_t vertexCount, const void* vertices)
{
    const LWVertexData* layout = GetVertexData();
    const char* problem = !layout ? "without vertex data" : !vertices ? "with no vertices" : vertexCount < 2 ? "of fewer than two vertices" : nullptr;
    if (problem) {
        LW_Log(LW_LOG_ERROR, "Hair '%s': strand added %s", GetName(), problem);
        return false;
    }
    const uint32_t size = layout->GetVertexSize();
    if (!m_first.empty() && size != m_strandRecordSize) {
        LW_Log(LW_LOG_ERROR, "Hair '%s': strand added with a vertex layout of another size", GetName());
        return false;
    }
    m_strandRecordSize = size;
    m_first.push_back(uint32_t(m_records.size() / std::max(1u, size)));
    m_count.push_back(vertexCount);
    const auto* bytes = static_cast<const uint8_t*>(vertices);
    m_records.insert(m_records.end(), bytes, bytes + size_t(vertexCount) * size);
    Touch();
    return true;
}

void LWMeshHair::SetDeformationSampleCount(uint32_t count)
{
    m_first.clear();
    m_count.clear();
    m_records.clear();
    LWMesh::SetDeformationSampleCount(count);
}

uint32_t LWMeshHair::GetStrandVertexCount(uint32_t strand) const
{
    return strand < m_count.size() ? m_count[strand] : 0;
}

const uint8_t* LWMeshHair::GetStrandVertex(uint32_t strand, uint32_t vertex) const
{
    if (strand >= m_count.size() || vertex >= m_count[strand])
        return nullptr;
    return m_records.data() + (size_t(m_first[strand]) + vertex) * m_strandRecordSize;
}

namespace {

// The channel of that name, else the first of the usage; null without one in use.
const LWVertexData::Channel* ChannelOf(const LWVertexData& layout, const char* name, const char* usage,
                                       LWVertexData::Channel& storage)
{
    for (uint32_t i = 0; layout.GetChannel(i, storage); ++i)
        if (storage.used && storage.name == LWString(name))
            return &storage;
    const LWVertexData::Channel* byUsage = layout.FindChannel(usage);
    return byUsage && byUsage->used ? byUsage : nullptr;
}

// Any unit vector across t.
LWVector3 Across(LWVector3 t)
{
    const LWVector3 helper = std::fabs(t.x) < 0.9f ? LWVector3{1, 0, 0} : LWVector3{0, 1, 0};
    return Normalized(Cross(t, helper));
}

// A unit vector across t that leans towards the wanted direction; any one when it runs along t.
LWVector3 AcrossTowards(LWVector3 t, LWVector3 wanted)
{
    const LWVector3 v = wanted - t * Dot(wanted, t);
    return Dot(v, v) > 1e-12f ? Normalized(v) : Across(t);
}

// One ring of vertices around a strand vertex: positions and normals by side.
struct Ring {
    std::vector<LWVector3> positions, normals;
};

// The side directions of a shape at one strand vertex, as unit vectors across its tangent: a
// ribbon has one (its vertices lie at -w and +w), the crossed ribbons two, a tube one per side.
void SideDirections(int shape, int sides, LWVector3 tangent, LWVector3 axis, const LWVector3* toCamera,
                    std::vector<LWVector3>& out)
{
    out.clear();
    const LWVector3 a = AcrossTowards(tangent, axis);
    const LWVector3 b = Normalized(Cross(tangent, a));
    if (shape == 0) {
        // Facing the camera: the width runs across both the strand and the view.
        if (toCamera) {
            const LWVector3 w = Cross(tangent, *toCamera);
            out.push_back(Dot(w, w) > 1e-12f ? Normalized(w) : a);
        } else {
            out.push_back(a);
        }
        return;
    }
    if (shape == 1) {
        out.push_back(a);
        out.push_back(b);
        return;
    }
    for (int k = 0; k < sides; ++k) {
        const float angle = 6.283185307179586f * float(k) / float(sides);
        out.push_back(a * std::cos(angle) + b * std::sin(angle));
    }
}

LWVector3 Tangent(const LWArray<LWVector3>& p, size_t i)
{
    const size_t n = p.size();
    const LWVector3 d = i + 1 < n ? p[i + 1] - p[i > 0 ? i - 1 : i] : p[i] - p[i - 1];
    return Normalized(d);
}

} // namespace

bool LW_MeshGenerator_FillStrandMesh(int shape, const LWArray<LWMeshGeneratorStrand>& strands, const LWCamera* camera,
                                     LWMesh* mesh, int sides)
{
    if (!mesh) {
        LW_Log(LW_LOG_ERROR, "MeshGenerator: no mesh to fill");
        return false;
    }
    const char* name = mesh->GetName();
    const LWVertexData* layout = mesh->GetVertexData();
    LWVertexData::Channel positionStorage, normalStorage;
    const LWVertexData::Channel* position =
        layout ? ChannelOf(*layout, "<<position>>", "LW_ATTRIBUTEUSAGETYPE_POSITION", positionStorage) : nullptr;
    const char* problem = !layout ? "has no vertex data"
                          : !position || position->typeName != LWString("LW_ATTRIBUTETYPE_FLOAT3")
                              ? "has no position channel of three floats"
                          : !mesh->GetNumMaterialSlots() ? "has no material slot"
                          : shape < 0 || shape > 4 ? "was given an unknown shape"
                                                   : nullptr;
    if (problem) {
        LW_Log(LW_LOG_ERROR, "MeshGenerator: mesh '%s' %s", name, problem);
        return false;
    }
    if (shape >= 3) {
        LW_Log(LW_LOG_WARNING, "MeshGenerator: mesh '%s': strand shape %d is built as a tube", name, shape);
        shape = 2;
    }
    if (shape == 2 && sides < 3)
        sides = 3;
    // A ring holds a vertex record a side: a count beyond what a tube can show only exhausts memory.
    constexpr int kMaxSides = 64;
    if (shape == 2 && sides > kMaxSides) {
        LW_Log(LW_LOG_WARNING, "MeshGenerator: mesh '%s': %d sides, built with %d", name, sides, kMaxSides);
        sides = kMaxSides;
    }
    const LWVertexData::Channel* normal =
        ChannelOf(*layout, "<<normal>>", "LW_ATTRIBUTEUSAGETYPE_NORMAL", normalStorage);
    if (normal && normal->typeName != LWString("LW_ATTRIBUTETYPE_NORMAL") &&
        normal->typeName != LWString("LW_ATTRIBUTETYPE_FLOAT3"))
        normal = nullptr;
    uint32_t samples = mesh->GetDeformationSampleCount();
    if (samples > 2) {
        LW_Log(LW_LOG_WARNING, "MeshGenerator: mesh '%s': %u deformation samples, strand meshes carry two", name,
               samples);
        samples = 2;
    }
    samples = std::min(samples, std::max(1u, position->sampleCount));
    const uint32_t size = layout->GetVertexSize();

    // Back along the camera's view at the shutter's opening: ribbons lie across it, so that
    // every ribbon of a strand set shows its full width in the picture.
    LWVector3 toCamera{0, 0, -1};
    if (camera && camera->GetNumSamples() > 0)
        toCamera = Normalized(Row(camera->GetSample(0).transform, 2)) * -1.0f;

    if (!mesh->BeginPrimitives(samples))
        return false;
    uint32_t skipped = 0;
    uint32_t vertexIndex = 0;
    std::vector<LWVector3> directions;
    std::vector<std::vector<uint8_t>> rings; // per strand vertex: one record per side
    // Camera-facing ribbons are turned again by the renderer towards its camera.
    const bool facing = camera && shape == 0;
    std::vector<LWMesh::FacingVertex> facingVertices[2], strandFacing[2];
    for (const LWMeshGeneratorStrand& s : strands) {
        const size_t n = s.positions0.size();
        const bool second = samples > 1 && !s.positions1.empty();
        if (n < 2 || s.axes0.size() != n || s.radii0.size() != n || s.vertexBytes.size() != n * size ||
            (second && (s.positions1.size() != n || s.axes1.size() != n || s.radii1.size() != n))) {
            ++skipped;
            continue;
        }
        size_t ringSize = 0;
        rings.assign(n, {});
        for (auto& f : strandFacing)
            f.assign(facing ? 2 * n : 0, LWMesh::FacingVertex());
        bool finite = true;
        for (uint32_t k = 0; k < samples && finite; ++k) {
            const bool one = k == 1 && second;
            const LWArray<LWVector3>& p = one ? s.positions1 : s.positions0;
            const LWArray<LWVector3>& axes = one ? s.axes1 : s.axes0;
            const LWArray<LWVector3>& radii = one ? s.radii1 : s.radii0;
            for (size_t i = 0; i < n && finite; ++i) {
                const LWVector3 t = Tangent(p, i);
                SideDirections(shape, sides, t, axes[i], camera ? &toCamera : nullptr, directions);
                // A ribbon has two vertices a direction (at -w and +w), a tube one.
                const size_t perRing = shape == 2 ? directions.size() : 2 * directions.size();
                if (k == 0) {
                    ringSize = perRing;
                    rings[i].resize(perRing * size);
                    for (size_t v = 0; v < perRing; ++v)
                        std::memcpy(rings[i].data() + v * size, s.vertexBytes.data() + i * size, size);
                }
                const float r = radii[i].x;
                for (size_t v = 0; v < perRing; ++v) {
                    LWVector3 pos, nrm;
                    if (shape == 2) {
                        pos = p[i] + directions[v] * r;
                        nrm = directions[v];
                    } else {
                        const LWVector3& w = directions[v / 2];
                        pos = p[i] + w * (v % 2 ? r : -r);
                        const LWVector3 facing = Normalized(Cross(w, t));
                        nrm = camera && Dot(facing, toCamera) < 0.0f ? facing * -1.0f : facing;
                    }
                    finite = finite && Finite(pos) && Finite(nrm) && std::isfinite(r);
                    if (facing)
                        strandFacing[k][i * perRing + v] = LWMesh::FacingVertex{p[i], t, v % 2 ? r : -r};
                    uint8_t* record = rings[i].data() + v * size;
                    std::memcpy(record + position->offset + k * position->sampleStride, &pos, sizeof pos);
                    if (normal && k < normal->sampleCount) {
                        uint8_t* out = record + normal->offset + k * normal->sampleStride;
                        if (normal->typeName == LWString("LW_ATTRIBUTETYPE_NORMAL")) {
                            LWNormal packed;
                            packed.Set(nrm.x, nrm.y, nrm.z);
                            std::memcpy(out, &packed.packed, sizeof packed.packed);
                        } else {
                            std::memcpy(out, &nrm, sizeof nrm);
                        }
                    }
                }
            }
        }
        if (!finite) {
            ++skipped;
            continue;
        }
        for (uint32_t k = 0; k < 2; ++k)
            facingVertices[k].insert(facingVertices[k].end(), strandFacing[k].begin(), strandFacing[k].end());
        // Quads between neighbouring rings: per side of a tube, per ribbon of the others.
        const size_t faces = shape == 2 ? ringSize : ringSize / 2;
        for (size_t i = 0; i + 1 < n; ++i) {
            const uint8_t* a = rings[i].data();
            const uint8_t* b = rings[i + 1].data();
            for (size_t f = 0; f < faces; ++f) {
                const size_t v0 = shape == 2 ? f : 2 * f, v1 = shape == 2 ? (f + 1) % ringSize : 2 * f + 1;
                const uint32_t base = vertexIndex + uint32_t(i * ringSize);
                const uint32_t next = base + uint32_t(ringSize);
                mesh->AddQuad(a + v0 * size, a + v1 * size, b + v1 * size, b + v0 * size, nullptr, base + uint32_t(v0),
                              base + uint32_t(v1), next + uint32_t(v1), next + uint32_t(v0), 0);
            }
        }
        vertexIndex += uint32_t(n * ringSize);
    }
    for (uint32_t k = 0; facing && k < samples; ++k)
        mesh->SetFacingVertices(k, std::move(facingVertices[k]));
    if (skipped)
        LW_Log(LW_LOG_WARNING, "MeshGenerator: mesh '%s': %u %s left out (fewer than two vertices, arrays of "
               "other lengths or values that are not finite)", name, skipped, skipped == 1 ? "strand" : "strands");
    return mesh->EndPrimitives(mesh->GetEndFlags());
}
