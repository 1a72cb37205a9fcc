// Previews of volume grid files for viewport drawing.
#pragma once
#include "lw/lwcore.h"

#include <string>
#include <vector>

// What a viewport shows of a volume file: the bounds of its grids and a sample of points inside
// them, with the names of the grids.
struct LWVolumeGridPreviewData {
    double boundsMin[3] = {0, 0, 0};
    double boundsMax[3] = {0, 0, 0};
    LWArray<LWVector3> points;
    LWArray<LWString> gridNames;
};

// Reads the preview of an OpenVDB file (".vdb"): every grid's name (in the order of the names),
// the union of the grids' world-space bounds (each active voxel spanning half a voxel about its
// centre), and the centres of the active voxels of the first float grid whose indices are
// multiples of stride (below 1 counts as 1) and whose value is at least threshold. False, with
// the reason logged and the preview emptied, for a file that cannot be read or holds no grid.
bool LW_VolumeGridPreviewData_LoadFromFile(const char* path, int stride, float threshold,
                                           LWVolumeGridPreviewData& preview);

// A renderable volume: voxel grids with their material and placement. The grids come either from
// an OpenVDB file (SetFile, its float and vector grids with the file's own transforms) or, in
// index space, from DefineGrids / SetGridData / FinishGrids, whose grids the grid transform maps
// to object space. The object-to-world transform is kept per motion sample.
class LWVolumeGrid {
public:
    // One grid as the renderer reads it: dense values, x fastest, then y, then z, over the
    // inclusive index box; components 1 (scalar) or 3; indexToObject maps voxel indices (voxel
    // centres at integers) to object space.
    struct Grid {
        std::string name;
        int components = 1;
        int min[3] = {0, 0, 0};
        int max[3] = {-1, -1, -1};
        std::vector<float> values;
        LWMatrix4x4 indexToObject;
        bool fromFile = false;
    };

    LWVolumeGrid(const LWVolumeGrid&) = delete;
    LWVolumeGrid& operator=(const LWVolumeGrid&) = delete;

    const char* GetName() const;
    void SetName(const char* name);
    void SetObjectName(const char* name);
    void SetTransformBlur(bool on);
    int GetMeshFlags() const;
    void SetMeshFlags(int flags);
    // As LWCamera's: -1 addresses every sample there is; samples between the last one and the
    // one set are added as copies of the last; an index below -1 or of LWCamera::kMaxSamples or
    // more is refused.
    void SetTransform(const LWMatrix4x4& transform, int sample);
    LWMatrix4x4 GetTransform(LWMatrix4x4& out, int sample) const;
    void SetMaterial(LWMaterial* material);
    void SetMatteInfo(const LWMatteInfo& info);
    void SetGridTransform(const LWMatrix4x4& transform);
    void GetGridTransform(LWMatrix4x4& out) const;
    void SetVelocityGrids(const LWArray<LWString>& names);
    void SetVelocityScale(float scale);
    // Reads the file's float and vector grids; false (the reason logged, no grid kept) for a file
    // OpenVDB cannot read.
    bool SetFile(const char* path);
    void DefineGrids(const LWArray<LWString>& names, const LWArray<bool>& scalar, LWMaterial* material);
    // Values of grid index: x fastest, over the inclusive box; copied.
    void SetGridData(int index, const float* data, int minX, int minY, int minZ, int maxX, int maxY, int maxZ);
    void FinishGrids();

    // What the renderer reads.
    const std::string& GetObjectName() const { return m_objectName; }
    bool GetTransformBlur() const { return m_transformBlur; }
    LWMaterial* GetMaterial() const { return m_material; }
    const std::string& GetFile() const { return m_file; }
    const LWMatteInfo& GetMatteInfo() const { return m_matte; }
    int GetMeshFlagsValue() const { return m_meshFlags; }
    const LWArray<LWString>& GetVelocityGrids() const { return m_velocity; }
    float GetVelocityScale() const { return m_velocityScale; }
    int GetTransformSampleCount() const { return int(m_transforms.size()); }
    // The grids in use (a file's, else the last finished definition's); the grid transform
    // applies to defined grids only.
    const std::vector<Grid>& GetGrids() const;
    // The names of the operations called so far, in order (tests of what a translation sends).
    const std::vector<std::string>& GetCallLog() const { return m_calls; }
    void ClearCallLog() { m_calls.clear(); }

private:
    friend LWVolumeGrid* LW_VolumeGrid_New(const char* name);
    friend void LW_VolumeGrid_Delete(LWVolumeGrid* grid);
    LWVolumeGrid() = default;
    ~LWVolumeGrid();
    void Called(const char* operation) { m_calls.emplace_back(operation); }

    std::string m_name, m_objectName, m_file;
    bool m_transformBlur = false;
    int m_meshFlags = 0;
    std::vector<LWMatrix4x4> m_transforms{LWMatrix4x4()};
    LWMaterial* m_material = nullptr; // one reference
    LWMatrix4x4 m_gridTransform;
    LWMatteInfo m_matte;
    LWArray<LWString> m_velocity;
    float m_velocityScale = 1.0f;
    std::vector<Grid> m_fileGrids, m_definedGrids, m_pending;
    bool m_defining = false;
    std::vector<std::string> m_calls;
};

// Null when the core cannot make one.
LWVolumeGrid* LW_VolumeGrid_New(const char* name);
void LW_VolumeGrid_Delete(LWVolumeGrid* grid);

// The volume channels a material's volume shader ("LW_SF_VOLUME") samples: its non-empty
// "*_channel" parameters, in parameter order, each name once; empty without a volume shader.
void LW_Material_GetRequestedVolumeChannels(const LWMaterial* material, LWArray<LWString>& channels);
