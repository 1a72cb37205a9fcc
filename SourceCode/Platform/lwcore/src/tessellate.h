// Subdivision of a traced mesh at render start: faces over shared points (a mesh's point
// indices), with face-varying records that carry every other value (texture coordinates,
// normals, ...). Each level costs time and memory linear in the faces it makes.
//   Catmull-Clark: every face splits into quads at its face and edge points; points move by the
//   Catmull-Clark rules. An edge that is not shared by exactly two faces is a boundary: its edge
//   point is its middle; a point with two boundary edges follows the boundary curve
//   (3/4 itself + 1/8 each boundary neighbour), or stays where it is with keepBoundaries, as a
//   point with another number of boundary edges always does.
//   Linear: quads split into four quads, triangles into four triangles; the shape stays.
//   Records interpolate linearly in both: a face record is the mean of the face's, an edge record
//   the mean of its two; records shared before are shared after.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lwcore {

struct SubdivisionMesh {
    // Positions per sample, sample-major: sample s of point p at s * points + p.
    uint32_t samples = 1;
    uint32_t points = 0;
    std::vector<LWVector3> positions;
    // width values a record, record-major, and the point of each record.
    uint32_t width = 0;
    std::vector<LWVector4> values;
    std::vector<uint32_t> recordPoint;
    // Four records a face; a triangle repeats its last corner.
    std::vector<uint32_t> corners;
    std::vector<uint16_t> slots;

    uint32_t Records() const { return uint32_t(recordPoint.size()); }
    uint32_t Faces() const { return uint32_t(slots.size()); }
    bool Triangle(uint32_t face) const { return corners[4 * face + 2] == corners[4 * face + 3]; }
    LWVector3& Position(uint32_t sample, uint32_t point) { return positions[size_t(sample) * points + point]; }
    const LWVector3& Position(uint32_t sample, uint32_t point) const { return positions[size_t(sample) * points + point]; }
};

// The most triangles one mesh's subdivision may make.
constexpr uint64_t kMaxSubdivisionTriangles = 16000000;

// The triangles (a quad counts two) a mesh of quads and triangles has after that many levels.
uint64_t SubdividedTriangles(uint64_t quads, uint64_t triangles, uint32_t levels, bool catmullClark);

// The highest level up to levels that stays within kMaxSubdivisionTriangles.
uint32_t CapSubdivisionLevel(uint64_t quads, uint64_t triangles, uint32_t levels, bool catmullClark);

class RenderWarnings;

// The level a mesh is tessellated at: the one asked for, else, when that would make more than
// kMaxSubdivisionTriangles, the highest below it that does not, with a warning naming the mesh.
uint32_t TessellationLevel(const std::string& mesh, uint64_t quads, uint64_t triangles, uint32_t level,
                           bool catmullClark, RenderWarnings& warnings);

// One level.
void Subdivide(SubdivisionMesh& mesh, bool catmullClark, bool keepBoundaries);

// What shapes a smooth subdivision beyond Catmull-Clark's own rules.
struct SmoothRules {
    bool keepBoundaries = false; // boundary points stay, boundary edges stay straight
    // The edges between these point pairs are creased at that sharpness: a crease stays sharp
    // for that many levels (10 and above: for ever), then softens.
    float creaseSharpness = 0.0f;
    std::vector<std::pair<uint32_t, uint32_t>> creases;
    // Per value of a record (width entries, or none: all linear): 0 linear, 1 smooth with the
    // corners of its seams and borders kept, 2 smooth everywhere.
    std::vector<uint8_t> smoothing;
};

// Catmull-Clark over that many levels through OpenSubdiv, with the rules; boundaries follow
// their curve as Subdivide's do. False (the mesh unchanged) for topology it refuses.
bool SubdivideSmooth(SubdivisionMesh& mesh, uint32_t levels, const SmoothRules& rules);

// The area-weighted normal of each point at sample s (unit length, 0 for a point of no area).
std::vector<LWVector3> PointNormals(const SubdivisionMesh& mesh, uint32_t sample);

// The area-weighted normal of each record at sample s over the faces around its point whose
// records hold the same key (key: width index of a value to compare; -1 shares every face at the
// point): unit length, 0 for none.
std::vector<LWVector3> RecordNormals(const SubdivisionMesh& mesh, uint32_t sample, int key);

} // namespace lwcore
