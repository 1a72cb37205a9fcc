// Previews of volume grid files for viewport drawing.
#pragma once
#include "lw/lwcore.h"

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
