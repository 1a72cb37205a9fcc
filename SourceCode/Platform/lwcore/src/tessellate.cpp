/*
 * Splits meshes of quads and triangles into finer ones and sums smooth normals over them. Faces
 * name records, the corners' rows of values, and each record names a point, whose position is kept
 * once per sample. Positions are worked out over points and values over records, so faces that
 * meet with different values still share one surface without cracks. Subdivide makes one level by
 * hand, linear or Catmull-Clark, while SubdivideSmooth hands all its levels to OpenSubdiv through
 * the factory functions specialised here. Neither looks at the triangle cap, so a level has to go
 * through TessellationLevel or CapSubdivisionLevel beforehand.
 */
#include "tessellate.h"
#include "coremath.h"
#include "trace.h"

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace lwcore {

namespace {

// The smaller index goes in the high half, so both directions of a side give one key: (7, 3) and
// (3, 7) both become 3 << 32 | 7.
uint64_t PairKey(uint32_t a, uint32_t b) { return a < b ? uint64_t(a) << 32 | b : uint64_t(b) << 32 | a; }

// A side between two points, its ends in the order of the first face that met it. The number of
// faces tells its kind: 1 is an open border, 2 an inner edge, and more than 2 is treated as a
// border too.
struct Edge {
    uint32_t a = 0, b = 0;
    uint32_t faces = 0;
};

// The corners a face has (3 or 4).
uint32_t CornerCount(const SubdivisionMesh& m, uint32_t f) { return m.Triangle(f) ? 3u : 4u; }

// Left at its length on purpose: summed as it is, a face weighs by its area, and one without area
// adds nothing. A 2 by 3 quad gives a vector 12 long.
LWVector3 FaceNormal(const SubdivisionMesh& m, uint32_t f, uint32_t s)
{
    const uint32_t* c = &m.corners[4 * size_t(f)];
    const auto p = [&](int i) { return m.Position(s, m.recordPoint[c[i]]); };
    // Twice the area along the normal: the cross product of the diagonals (a triangle's is its edges').
    return m.Triangle(f) ? Cross(p(1) - p(0), p(2) - p(0)) : Cross(p(2) - p(0), p(3) - p(1));
}

} // namespace

// Catmull-Clark turns a quad into 4 quads and a triangle into 3; the linear split makes 4 of the
// same kind. One quad and one triangle at level 1 give 7 quads, so 14 triangles, under
// Catmull-Clark, and 4 quads and 4 triangles, so 12, when linear.
uint64_t SubdividedTriangles(uint64_t quads, uint64_t triangles, uint32_t levels, bool catmullClark)
{
    // Counted as quads and triangles level by level; above the cap the exact figure no longer matters.
    constexpr uint64_t kAbove = kMaxSubdivisionTriangles * 8;
    // Stopping early keeps the products from overflowing at high levels. The result is then lower
    // than the true count but still above the cap, which is what the comparison in
    // CapSubdivisionLevel needs.
    for (uint32_t l = 0; l < levels && 2 * quads + triangles <= kAbove; ++l) {
        // In the first branch the order matters: the quads must take in the old triangle count
        // before it is cleared.
        if (catmullClark)
            quads = 4 * quads + 3 * triangles, triangles = 0;
        else
            quads *= 4, triangles *= 4;
    }
    return 2 * quads + triangles;
}

// The highest level up to the wanted one whose count stays within the cap. Counts grow with the
// level, so the first one that is too big ends the search. With a cap of 16 million, a million
// quads stop at level 1: 8 million triangles fit, the 32 million of level 2 do not.
uint32_t CapSubdivisionLevel(uint64_t quads, uint64_t triangles, uint32_t levels, bool catmullClark)
{
    // Level 0 is not tested: a mesh already above the cap is left as it is, not refused.
    uint32_t level = 0;
    while (level < levels && SubdividedTriangles(quads, triangles, level + 1, catmullClark) <= kMaxSubdivisionTriangles)
        ++level;
    return level;
}

uint32_t TessellationLevel(const std::string& mesh, uint64_t quads, uint64_t triangles, uint32_t level,
                           bool catmullClark, RenderWarnings& warnings)
{
    const uint32_t capped = CapSubdivisionLevel(quads, triangles, level, catmullClark);
    // The warning comes only when the level was lowered, so a mesh that fits stays silent.
    if (capped < level)
        warnings.Warn("Render: mesh '" + mesh + "' at tessellation level " + std::to_string(level) +
                      " would make more than 16 million triangles; it is tessellated at level " +
                      std::to_string(capped));
    return capped;
}

// Replaces the mesh by its next level; callers repeat it for more. Old points and old records keep
// their indices and new ones are appended, so indices into the old mesh still name the same
// corners. The linear split leaves the shape alone and keeps triangles as triangles; Catmull-Clark
// moves the points and leaves only quads. keepBoundaries matters to Catmull-Clark alone, where it
// holds border points in place.
void Subdivide(SubdivisionMesh& m, bool catmullClark, bool keepBoundaries)
{
    const uint32_t faces = m.Faces(), records = m.Records(), points = m.points, S = m.samples, W = m.width;

    // Edges over points, and the edge of each face side.
    std::vector<Edge> edges;
    // Four entries a face; a triangle's fourth stays 0 and is not read, since the loops run to
    // CornerCount.
    std::vector<uint32_t> sideEdge(4 * size_t(faces), 0);
    std::unordered_map<uint64_t, uint32_t> edgeOf;
    edgeOf.reserve(size_t(faces) * 2 + 16);
    edges.reserve(size_t(faces) * 2 + 16);
    for (uint32_t f = 0; f < faces; ++f) {
        const uint32_t n = CornerCount(m, f);
        for (uint32_t i = 0; i < n; ++i) {
            // Edges join points, not records, so two faces with different values along a common
            // side still count as neighbours there.
            const uint32_t a = m.recordPoint[m.corners[4 * f + i]], b = m.recordPoint[m.corners[4 * f + (i + 1) % n]];
            // The index offered is the one the edge gets if it is new; for a known side emplace
            // ignores it and returns the existing entry.
            auto [it, made] = edgeOf.emplace(PairKey(a, b), uint32_t(edges.size()));
            if (made)
                edges.push_back(Edge{a, b, 0});
            ++edges[it->second].faces;
            sideEdge[4 * f + i] = it->second;
        }
    }
    // The look-up is finished, so its entries are freed before the larger arrays are made.
    edgeOf = {};
    const uint32_t E = uint32_t(edges.size());

    // New points: the old ones, one a face (Catmull-Clark, or a linear quad), one an edge.
    std::vector<uint32_t> facePoint(faces, UINT32_MAX);
    // Numbering: old points, then face points, then edge points. A quad and a triangle sharing a
    // side have 5 points and 6 edges: under Catmull-Clark the face points are 5 and 6 and the
    // edges start at 7, 13 points in all; in the linear split only the quad has one, the edges
    // start at 6 and there are 12.
    uint32_t next = points;
    for (uint32_t f = 0; f < faces; ++f)
        if (catmullClark || !m.Triangle(f))
            facePoint[f] = next++;
    const uint32_t firstEdgePoint = next;
    const uint32_t newPoints = next + E;

    // Sample by sample with the new point count as the stride, so this array and m.points have to
    // change together at the end.
    std::vector<LWVector3> positions(size_t(S) * newPoints, LWVector3{0, 0, 0});
    const auto at = [&](uint32_t s, uint32_t p) -> LWVector3& { return positions[size_t(s) * newPoints + p]; };
    for (uint32_t s = 0; s < S; ++s) {
        // Face points: the centroid.
        for (uint32_t f = 0; f < faces; ++f) {
            if (facePoint[f] == UINT32_MAX)
                continue;
            const uint32_t n = CornerCount(m, f);
            LWVector3 c{0, 0, 0};
            for (uint32_t i = 0; i < n; ++i)
                c = c + m.Position(s, m.recordPoint[m.corners[4 * f + i]]);
            at(s, facePoint[f]) = c * (1.0f / float(n));
        }
        // Edge points: the middle, or for a shared edge under Catmull-Clark the mean of its ends
        // and its two face points.
        for (uint32_t e = 0; e < E; ++e)
            at(s, firstEdgePoint + e) = (m.Position(s, edges[e].a) + m.Position(s, edges[e].b)) * 0.5f;
        // The linear split is done here: the old points stay put and the edge points remain plain
        // middles.
        if (!catmullClark) {
            for (uint32_t p = 0; p < points; ++p)
                at(s, p) = m.Position(s, p);
            continue;
        }
        // For each edge, the sum of the face points beside it; it is used only where exactly two
        // faces meet.
        std::vector<LWVector3> faceSum(E, LWVector3{0, 0, 0});
        for (uint32_t f = 0; f < faces; ++f)
            for (uint32_t i = 0; i < CornerCount(m, f); ++i)
                faceSum[sideEdge[4 * f + i]] = faceSum[sideEdge[4 * f + i]] + at(s, facePoint[f]);
        // Vertex points: Q (face points around), R (edge middles around), S (itself).
        std::vector<LWVector3> q(points, LWVector3{0, 0, 0}), r(points, LWVector3{0, 0, 0}),
            border(points, LWVector3{0, 0, 0});
        std::vector<uint32_t> faceCount(points, 0), edgeCount(points, 0), borderCount(points, 0);
        for (uint32_t f = 0; f < faces; ++f)
            for (uint32_t i = 0; i < CornerCount(m, f); ++i) {
                const uint32_t p = m.recordPoint[m.corners[4 * f + i]];
                q[p] = q[p] + at(s, facePoint[f]);
                ++faceCount[p];
            }
        for (uint32_t e = 0; e < E; ++e) {
            const Edge& edge = edges[e];
            // A copy of the plain middle, taken before the edge point is overwritten below: the
            // vertex rule averages middles, not the finished edge points. Each edge's middle is
            // read only in its own turn, so one loop can do both.
            const LWVector3 middle = at(s, firstEdgePoint + e);
            for (const uint32_t p : {edge.a, edge.b}) {
                r[p] = r[p] + middle;
                ++edgeCount[p];
                // An edge without exactly two faces counts as a border: its point stays the plain
                // middle, and each end gathers the other end for the border rule.
                if (edge.faces != 2) {
                    border[p] = border[p] + m.Position(s, p == edge.a ? edge.b : edge.a);
                    ++borderCount[p];
                }
            }
            if (edge.faces == 2)
                at(s, firstEdgePoint + e) = (m.Position(s, edge.a) + m.Position(s, edge.b) + faceSum[e]) * 0.25f;
        }
        for (uint32_t p = 0; p < points; ++p) {
            const LWVector3 self = m.Position(s, p);
            // With the count of edges n as valence, the inner rule is (Q + 2R + (n - 3)S) / n, Q
            // and R being means; for n = 4 the weights are 1/4, 1/2 and 1/4. The test for n < 3
            // also keeps points without edges away from the division by zero.
            const uint32_t n = edgeCount[p];
            // On a plain border the point follows the border curve alone: 3/4 of itself and 1/8 of
            // each neighbour, so a corner at (0, 0) between (8, 0) and (0, 8) moves to (1, 1).
            // Points where the border ends or branches, or whose faces and edges differ in number,
            // stay where they are.
            if (borderCount[p] == 2 && !keepBoundaries)
                at(s, p) = self * 0.75f + border[p] * 0.125f;
            else if (borderCount[p] > 0 || n < 3 || faceCount[p] != n)
                at(s, p) = self;
            else
                at(s, p) = (q[p] * (1.0f / float(n)) + r[p] * (2.0f / float(n)) + self * float(n - 3)) *
                           (1.0f / float(n));
        }
    }

    // Records: the old ones, one a face with a face point, one for each pair of records along a
    // face side (shared by the faces that share both records).
    std::vector<uint32_t> recordPoint = std::move(m.recordPoint);
    // From here on the mesh's own records and values are moved out; the steps below must read the
    // local arrays.
    std::vector<LWVector4> values = std::move(m.values);
    // Only an estimate, about two sides a face as in a large closed quad mesh; open or split
    // meshes make more and the arrays grow.
    recordPoint.reserve(size_t(records) + faces + 2 * size_t(faces));
    values.reserve(size_t(W) * recordPoint.capacity());
    std::vector<uint32_t> faceRecord(faces, UINT32_MAX);
    for (uint32_t f = 0; f < faces; ++f) {
        if (facePoint[f] == UINT32_MAX)
            continue;
        // Values are averaged evenly over the corners under both schemes: Catmull-Clark here
        // smooths positions only.
        const uint32_t n = CornerCount(m, f);
        faceRecord[f] = uint32_t(recordPoint.size());
        recordPoint.push_back(facePoint[f]);
        const size_t first = values.size();
        values.resize(first + W, LWVector4{0, 0, 0, 0});
        for (uint32_t i = 0; i < n; ++i) {
            // Taken after the resize, which may move the array; a pointer from before it would
            // dangle.
            const LWVector4* v = values.data() + size_t(m.corners[4 * f + i]) * W;
            for (uint32_t w = 0; w < W; ++w)
                values[first + w] = values[first + w] + v[w] * (1.0f / float(n));
        }
    }
    std::vector<uint32_t> sideRecord(4 * size_t(faces), 0);
    std::unordered_map<uint64_t, uint32_t> recordOf;
    recordOf.reserve(size_t(faces) * 2 + 16);
    for (uint32_t f = 0; f < faces; ++f) {
        const uint32_t n = CornerCount(m, f);
        for (uint32_t i = 0; i < n; ++i) {
            // Keyed by records, not points, so seams survive: if one face has records 1 and 2
            // along a side and its neighbour 7 and 8 at the same points, two records are made,
            // both naming the one edge point.
            const uint32_t ra = m.corners[4 * f + i], rb = m.corners[4 * f + (i + 1) % n];
            auto [it, made] = recordOf.emplace(PairKey(ra, rb), uint32_t(recordPoint.size()));
            if (made) {
                recordPoint.push_back(firstEdgePoint + sideEdge[4 * f + i]);
                const size_t first = values.size();
                values.resize(first + W);
                for (uint32_t w = 0; w < W; ++w)
                    values[first + w] = (values[size_t(ra) * W + w] + values[size_t(rb) * W + w]) * 0.5f;
            }
            sideRecord[4 * f + i] = it->second;
        }
    }
    recordOf = {};

    // Faces: a quad at each corner around the face record, or a linear triangle's four triangles.
    std::vector<uint32_t> corners;
    std::vector<uint16_t> slots;
    corners.reserve(16 * size_t(faces));
    slots.reserve(4 * size_t(faces));
    for (uint32_t f = 0; f < faces; ++f) {
        const uint32_t n = CornerCount(m, f);
        const uint32_t* c = &m.corners[4 * f];
        const uint32_t* e = &sideRecord[4 * f];
        if (faceRecord[f] == UINT32_MAX) {
            // Three corner triangles and the middle one, all wound as the parent. Side i runs from
            // corner i to the next, so e[2] lies between c[2] and c[0]. The last corner is stored
            // twice, which marks a triangle in the four-corner layout.
            const uint32_t tris[4][3] = {{c[0], e[0], e[2]}, {e[0], c[1], e[1]}, {e[2], e[1], c[2]}, {e[0], e[1], e[2]}};
            for (const auto& t : tris)
                corners.insert(corners.end(), {t[0], t[1], t[2], t[2]}), slots.push_back(m.slots[f]);
            continue;
        }
        // Each quad runs from the old corner to the middle of the side leaving it, the face's
        // centre and the middle of the side arriving, which keeps the winding. Adding n before
        // subtracting 1 keeps the unsigned index from wrapping at corner 0. Every child takes its
        // parent's slot.
        for (uint32_t i = 0; i < n; ++i)
            corners.insert(corners.end(), {c[i], e[i], faceRecord[f], e[(i + n - 1) % n]}), slots.push_back(m.slots[f]);
    }
    // The whole mesh changes over together, once nothing reads the old corners and slots any more;
    // samples and width stay as they were.
    m.points = newPoints;
    m.positions = std::move(positions);
    m.recordPoint = std::move(recordPoint);
    m.values = std::move(values);
    m.corners = std::move(corners);
    m.slots = std::move(slots);
}

// One normal a point, the area-weighted mean direction of the faces around it, whatever records
// they use: value seams do not show in the shading.
std::vector<LWVector3> PointNormals(const SubdivisionMesh& m, uint32_t sample)
{
    std::vector<LWVector3> normals(m.points, LWVector3{0, 0, 0});
    for (uint32_t f = 0; f < m.Faces(); ++f) {
        const LWVector3 n = FaceNormal(m, f, sample);
        for (uint32_t i = 0; i < CornerCount(m, f); ++i) {
            LWVector3& sum = normals[m.recordPoint[m.corners[4 * f + i]]];
            sum = sum + n;
        }
    }
    // A point without faces, or whose faces cancel out, gets a zero normal instead of a division
    // by zero.
    for (LWVector3& n : normals)
        n = Dot(n, n) > 0.0f ? Normalized(n) : LWVector3{0, 0, 0};
    return normals;
}

// Normals for each record. With a negative key all records of a point take its PointNormals
// result. Otherwise key is the index of a value in the record's row, which must be below the
// width, and a point's faces are averaged only among records that agree on that value, so a change
// in it makes a hard edge.
std::vector<LWVector3> RecordNormals(const SubdivisionMesh& m, uint32_t sample, int key)
{
    if (key < 0) {
        const std::vector<LWVector3> byPoint = PointNormals(m, sample);
        std::vector<LWVector3> normals(m.Records());
        for (uint32_t r = 0; r < m.Records(); ++r)
            normals[r] = byPoint[m.recordPoint[r]];
        return normals;
    }
    // Records of one point whose key values are the same bits share their faces.
    struct Group {
        uint32_t point;
        // Compared as bits, not as floats: 0.0 and -0.0 are different groups, while equal NaN
        // patterns fall together.
        uint32_t bits[3];
        bool operator==(const Group& o) const { return point == o.point && !std::memcmp(bits, o.bits, sizeof bits); }
    };
    struct Hash {
        size_t operator()(const Group& g) const
        {
            uint64_t h = g.point * 0x9e3779b97f4a7c15ull;
            for (uint32_t b : g.bits)
                h = (h ^ b) * 0x100000001b3ull;
            // Folds the high bits into the low ones. A collision costs only time, as the equality
            // test compares the whole group.
            return size_t(h ^ h >> 29);
        }
    };
    std::unordered_map<Group, uint32_t, Hash> groupOf;
    groupOf.reserve(m.Records());
    std::vector<uint32_t> group(m.Records());
    for (uint32_t r = 0; r < m.Records(); ++r) {
        Group g{m.recordPoint[r], {}};
        // Copies the first three floats of the value; its fourth does not take part.
        std::memcpy(g.bits, &m.values[size_t(r) * m.width + uint32_t(key)], sizeof g.bits);
        // Groups are numbered in the order they first appear; a later record with the same key
        // gets the number already given.
        group[r] = groupOf.emplace(g, uint32_t(groupOf.size())).first->second;
    }
    std::vector<LWVector3> sums(groupOf.size(), LWVector3{0, 0, 0});
    groupOf = {};
    for (uint32_t f = 0; f < m.Faces(); ++f) {
        const LWVector3 n = FaceNormal(m, f, sample);
        for (uint32_t i = 0; i < CornerCount(m, f); ++i) {
            // A face adds only to the groups of its own corners, which is what keeps the two sides
            // of a seam apart.
            LWVector3& sum = sums[group[m.corners[4 * f + i]]];
            sum = sum + n;
        }
    }
    std::vector<LWVector3> normals(m.Records());
    for (uint32_t r = 0; r < m.Records(); ++r) {
        const LWVector3& n = sums[group[r]];
        normals[r] = Dot(n, n) > 0.0f ? Normalized(n) : LWVector3{0, 0, 0};
    }
    return normals;
}

} // namespace lwcore

namespace lwcore {

// A subdivision mesh as OpenSubdiv's factory reads it: faces over points, the creases, and one
// face-varying channel of the records for each way of interpolating them that is asked for.
struct SmoothInput {
    // Both are borrowed and have to outlive the factory's Create call.
    const SubdivisionMesh* mesh = nullptr;
    const SmoothRules* rules = nullptr;
    // The position in this list is the number of the face-varying channel made from it.
    std::vector<OpenSubdiv::Sdc::Options::FVarLinearInterpolation> channels;
};

namespace {

// Values of a point or record as OpenSubdiv's primvar refiner adds them up: a row of floats.
struct Row {
    // A view, not an owner: the refiner clears a target row and then adds weighted source rows to
    // it. The methods are const, though they write through the pointer, so they also work on the
    // temporaries that Rows returns.
    float* data;
    uint32_t size;
    void Clear() const { std::fill(data, data + size, 0.0f); }
    void AddWithWeight(const Row& src, float weight) const
    {
        for (uint32_t i = 0; i < size; ++i)
            data[i] += weight * src.data[i];
    }
};
struct Rows {
    float* data;
    uint32_t size;
    Row operator[](int i) const { return {data + size_t(i) * size, size}; }
};

} // namespace
} // namespace lwcore

namespace OpenSubdiv {
namespace OPENSUBDIV_VERSION {
namespace Far {

// Create calls these specialisations in turn: sizes first, then the faces' points, the tags and
// the face-varying channels, each relying on the step before. They have to stand ahead of
// SubdivideSmooth, whose use of Create would otherwise instantiate the general templates. A
// triangle is declared with 3 corners, so its repeated one never reaches OpenSubdiv.
template <>
bool TopologyRefinerFactory<lwcore::SmoothInput>::resizeComponentTopology(TopologyRefiner& refiner,
                                                                         const lwcore::SmoothInput& in)
{
    const lwcore::SubdivisionMesh& m = *in.mesh;
    setNumBaseVertices(refiner, int(m.points));
    setNumBaseFaces(refiner, int(m.Faces()));
    for (uint32_t f = 0; f < m.Faces(); ++f)
        setNumBaseFaceVertices(refiner, int(f), m.Triangle(f) ? 3 : 4);
    return true;
}

// Gives the faces by point, so OpenSubdiv finds shared edges even where the records differ; the
// edges it builds from this are what the tags look up.
template <>
bool TopologyRefinerFactory<lwcore::SmoothInput>::assignComponentTopology(TopologyRefiner& refiner,
                                                                         const lwcore::SmoothInput& in)
{
    const lwcore::SubdivisionMesh& m = *in.mesh;
    for (uint32_t f = 0; f < m.Faces(); ++f) {
        IndexArray points = getBaseFaceVertices(refiner, int(f));
        for (int i = 0; i < points.size(); ++i)
            points[i] = int(m.recordPoint[m.corners[4 * f + uint32_t(i)]]);
    }
    return true;
}

template <>
bool TopologyRefinerFactory<lwcore::SmoothInput>::assignComponentTags(TopologyRefiner& refiner,
                                                                     const lwcore::SmoothInput& in)
{
    const lwcore::SmoothRules& rules = *in.rules;
    // Creases are pairs of points; a pair that is no edge of the mesh is passed over.
    if (rules.creaseSharpness > 0.0f)
        for (const auto& [a, b] : rules.creases)
            if (const Index e = findBaseEdge(refiner, int(a), int(b)); e != INDEX_INVALID)
                setBaseEdgeSharpness(refiner, e, rules.creaseSharpness);
    // Runs after the creases, so a border edge that is also a crease ends up infinitely sharp.
    if (rules.keepBoundaries)
        for (int e = 0; e < getNumBaseEdges(refiner); ++e)
            if (getBaseEdgeFaces(refiner, e).size() == 1) {
                setBaseEdgeSharpness(refiner, e, Sdc::Crease::SHARPNESS_INFINITE);
                const ConstIndexArray ends = getBaseEdgeVertices(refiner, e);
                // Sharp edges alone would still let the border smooth into a curve; sharp end
                // points hold its old points in place.
                setBaseVertexSharpness(refiner, ends[0], Sdc::Crease::SHARPNESS_INFINITE);
                setBaseVertexSharpness(refiner, ends[1], Sdc::Crease::SHARPNESS_INFINITE);
            }
    return true;
}

// Every channel has the same layout, with the record's index as the value's index; only the way of
// interpolating differs.
template <>
bool TopologyRefinerFactory<lwcore::SmoothInput>::assignFaceVaryingTopology(TopologyRefiner& refiner,
                                                                           const lwcore::SmoothInput& in)
{
    const lwcore::SubdivisionMesh& m = *in.mesh;
    for (const auto interpolation : in.channels) {
        Sdc::Options options;
        options.SetFVarLinearInterpolation(interpolation);
        const int channel = createBaseFVarChannel(refiner, int(m.Records()), options);
        for (uint32_t f = 0; f < m.Faces(); ++f) {
            IndexArray values = getBaseFaceFVarValues(refiner, int(f), channel);
            for (int i = 0; i < values.size(); ++i)
                values[i] = int(m.corners[4 * f + uint32_t(i)]);
        }
    }
    return true;
}

// Says nothing itself: SubdivideSmooth tells its caller of a failed Create by returning false.
template <>
void TopologyRefinerFactory<lwcore::SmoothInput>::reportInvalidTopology(TopologyError, const char*,
                                                                       const lwcore::SmoothInput&)
{
}

} // namespace Far
} // namespace OPENSUBDIV_VERSION
} // namespace OpenSubdiv

namespace lwcore {

// Refines by all the levels at once with creases, border rules and a choice of smoothing for each
// value. The result is built aside and moved in at the end, so a return of false leaves the mesh
// as it was; with no levels or no faces it is left alone and the call succeeds.
bool SubdivideSmooth(SubdivisionMesh& m, uint32_t levels, const SmoothRules& rules)
{
    using namespace OpenSubdiv;
    if (levels == 0 || m.Faces() == 0)
        return true;
    const uint32_t W = m.width;
    // Each way of interpolating the records that some value asks for is one channel.
    static constexpr Sdc::Options::FVarLinearInterpolation kWays[3] = {
        Sdc::Options::FVAR_LINEAR_ALL, Sdc::Options::FVAR_LINEAR_CORNERS_ONLY, Sdc::Options::FVAR_LINEAR_NONE};
    SmoothInput in{&m, &rules, {}};
    int channelOf[3] = {-1, -1, -1};
    std::vector<uint8_t> way(W, 0);
    // 0 is linear throughout, 1 keeps only corners linear, 2 and anything above is smooth
    // throughout; values beyond the end of the list stay linear.
    for (uint32_t c = 0; c < W && c < rules.smoothing.size(); ++c)
        way[c] = std::min<uint8_t>(rules.smoothing[c], 2);
    channelOf[0] = 0;
    in.channels.push_back(kWays[0]); // channel 0 numbers the records even when all are smooth
    // Channels are shared by values of the same way: ways 2, 0, 2 make two channels and leave
    // channelOf at 0, -1, 1.
    for (uint8_t w : way)
        if (channelOf[w] < 0)
            channelOf[w] = int(in.channels.size()), in.channels.push_back(kWays[w]);

    Sdc::Options options;
    // Border edges stay on the border curve while corners are rounded, matching what Subdivide
    // does when boundaries are not kept.
    options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    std::unique_ptr<Far::TopologyRefiner> refiner(Far::TopologyRefinerFactory<SmoothInput>::Create(
        in, Far::TopologyRefinerFactory<SmoothInput>::Options(Sdc::SCHEME_CATMARK, options)));
    if (!refiner)
        return false;
    refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(int(levels)));
    const Far::PrimvarRefiner primvar(*refiner);

    // Positions, sample by sample, and the records, channel by channel, level by level.
    std::vector<std::vector<float>> points(m.samples);
    // All samples go through the same topology, so a point's index means the same point in each of
    // them. Every level reads only the one before: a single quad goes from 4 points to 9, then 25.
    for (uint32_t s = 0; s < m.samples; ++s) {
        std::vector<float> src(size_t(m.points) * 3);
        for (uint32_t p = 0; p < m.points; ++p)
            std::memcpy(&src[size_t(p) * 3], &m.Position(s, p), sizeof(float) * 3);
        for (uint32_t l = 1; l <= levels; ++l) {
            std::vector<float> dst(size_t(refiner->GetLevel(int(l)).GetNumVertices()) * 3);
            Rows from{src.data(), 3}, to{dst.data(), 3};
            primvar.Interpolate(int(l), from, to);
            src = std::move(dst);
        }
        points[s] = std::move(src);
    }
    const uint32_t row = W * 4;
    std::vector<std::vector<float>> channelValues(in.channels.size());
    // Each channel refines whole rows, but only the values that asked for its way are read from it
    // later. A mesh without values skips this.
    for (size_t ch = 0; ch < in.channels.size() && row > 0; ++ch) {
        std::vector<float> src(size_t(m.Records()) * row);
        std::memcpy(src.data(), m.values.data(), src.size() * sizeof(float));
        for (uint32_t l = 1; l <= levels; ++l) {
            std::vector<float> dst(size_t(refiner->GetLevel(int(l)).GetNumFVarValues(int(ch))) * row);
            Rows from{src.data(), row}, to{dst.data(), row};
            primvar.InterpolateFaceVarying(int(l), from, to, int(ch));
            src = std::move(dst);
        }
        channelValues[ch] = std::move(src);
    }

    // The last level as the mesh: its points, its faces' records (numbered by channel 0), each
    // record's values from its channel at the same face corner, and the slots of the faces' roots.
    const Far::TopologyLevel& last = refiner->GetLevel(int(levels));
    const uint32_t faces = uint32_t(last.GetNumFaces());
    // Slots follow the faces down: each level looks its parent up in the level before, so the last
    // one holds the slot of the base face.
    std::vector<uint16_t> slots = m.slots;
    for (uint32_t l = 1; l <= levels; ++l) {
        const Far::TopologyLevel& level = refiner->GetLevel(int(l));
        std::vector<uint16_t> next(size_t(level.GetNumFaces()));
        for (int f = 0; f < level.GetNumFaces(); ++f)
            next[size_t(f)] = slots[size_t(level.GetFaceParentFace(f))];
        slots = std::move(next);
    }
    SubdivisionMesh out;
    out.samples = m.samples;
    out.points = uint32_t(last.GetNumVertices());
    out.width = W;
    out.positions.resize(size_t(out.samples) * out.points);
    for (uint32_t s = 0; s < out.samples; ++s)
        for (uint32_t p = 0; p < out.points; ++p)
            out.Position(s, p) = {points[s][size_t(p) * 3], points[s][size_t(p) * 3 + 1], points[s][size_t(p) * 3 + 2]};
    const uint32_t records = uint32_t(last.GetNumFVarValues(0));
    out.recordPoint.assign(records, 0);
    out.values.assign(size_t(records) * W, LWVector4{0, 0, 0, 0});
    std::vector<bool> filled(records, false);
    out.corners.reserve(size_t(faces) * 4);
    for (uint32_t f = 0; f < faces; ++f) {
        const Far::ConstIndexArray fv = last.GetFaceVertices(int(f));
        const Far::ConstIndexArray r0 = last.GetFaceFVarValues(int(f), 0);
        for (int i = 0; i < 4; ++i) {
            // Refined Catmull-Clark faces have four corners, so k equals i; a smaller face would
            // repeat its last corner, as triangles are stored.
            const int k = std::min(i, fv.size() - 1);
            const uint32_t r = uint32_t(r0[k]);
            out.corners.push_back(r);
            // Several faces share a record; the first corner that reaches it fills it in.
            if (filled[r])
                continue;
            filled[r] = true;
            out.recordPoint[r] = uint32_t(fv[k]);
            for (uint32_t c = 0; c < W; ++c) {
                const int ch = channelOf[way[c]];
                // Looked up by face and corner, so the channels need not number their values
                // alike.
                const uint32_t v = uint32_t(last.GetFaceFVarValues(int(f), ch)[k]);
                const float* x = &channelValues[size_t(ch)][size_t(v) * row + c * 4];
                out.values[size_t(r) * W + c] = {x[0], x[1], x[2], x[3]};
            }
        }
    }
    out.slots = std::move(slots);
    m = std::move(out);
    return true;
}

} // namespace lwcore
