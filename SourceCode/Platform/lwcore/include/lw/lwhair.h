// Core hair objects and the strand mesh generator. A hair object is a kind of core mesh: it is
// named, placed, laid out and instanced as a mesh is, but its geometry is a list of strands, each
// a run of vertex records, which the renderer traces as round linear curves.
#pragma once
#include "lw/lwmesh.h"

#include <cstdint>
#include <vector>

class LWCamera;

// The layout's channel of usage LW_ATTRIBUTEUSAGETYPE_POSITION_AND_RADIUS (x, y, z and the radius
// per deformation sample) places a strand's vertices; every other channel holds the strand's
// values on its first vertex only (the renderer reads them there for the whole strand).
class LWMeshHair : public LWMesh {
public:
    // Copies vertexCount records of the layout's vertex size as one more strand. False, logging
    // an error, without vertex data, for a null pointer or fewer than two vertices.
    bool AddStrand(uint32_t vertexCount, const void* vertices);
    // Starts a new, empty set of strands, then as LWMesh's.
    void SetDeformationSampleCount(uint32_t count) override;

    uint32_t GetNumStrands() const { return uint32_t(m_first.size()); }
    uint32_t GetStrandVertexCount(uint32_t strand) const;
    // The record of a strand's vertex (the record size of the layout it was added with); null out
    // of range.
    const uint8_t* GetStrandVertex(uint32_t strand, uint32_t vertex) const;
    uint32_t GetStrandRecordSize() const { return m_strandRecordSize; }

protected:
    LWMeshHair() : LWMesh(true) {}
    ~LWMeshHair() override = default;
    friend LWMeshHair* LW_MeshHair_New(const char* name);

private:
    std::vector<uint32_t> m_first; // first vertex per strand
    std::vector<uint32_t> m_count; // vertices per strand
    std::vector<uint8_t> m_records;
    uint32_t m_strandRecordSize = 0;
};

// Null when the core cannot make one.
LWMeshHair* LW_MeshHair_New(const char* name);
void LW_MeshHair_Delete(LWMeshHair* hair);

// One strand for the strand mesh generator: per vertex its position, frame axis, an integer and
// its radius (as three equal floats) for motion samples 0 and 1, and one block of the mesh's
// vertex size with the vertex's other attributes. The sample-1 arrays stay empty for a strand of
// one sample.
struct LWMeshGeneratorStrand {
    LWArray<LWVector3> positions0;
    LWArray<LWVector3> positions1;
    LWArray<LWVector3> axes0;
    LWArray<LWVector3> axes1;
    LWArray<int32_t> values0;
    LWArray<int32_t> values1;
    LWArray<LWVector3> radii0;
    LWArray<LWVector3> radii1;
    LWArray<uint8_t> vertexBytes;
};

// Fills the mesh's primitives (quads, material slot 0) from the strands: shape 0 a ribbon across
// each strand's axis, turned to face the camera when one is given (across its view direction; the
// renderer turns such ribbons again to the camera it renders with); 1 two crossed ribbons (along
// the axis and across it); 2 a tube of sides sides (at least 3) around the strand; 3 and 4 are
// built as tubes, with one warning. Each generated vertex starts as a copy of its strand
// vertex's block, then gets its position and normal (the channels named "<<position>>" and
// "<<normal>>", else the first of their usages) per motion sample: as many samples as the mesh's
// deformation sample count, at most two (sample 1 from the sample-1 arrays, or sample 0's when a
// strand has none). Strands of fewer than two vertices, or whose arrays do not match their
// vertex count, are left out and named in one warning. False, logging an error, without a mesh,
// vertex data, a position channel or a material slot, or for an unknown shape.
bool LW_MeshGenerator_FillStrandMesh(int shape, const LWArray<LWMeshGeneratorStrand>& strands, const LWCamera* camera,
                                     LWMesh* mesh, int sides);
