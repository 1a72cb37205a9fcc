// Viewport previews of OpenVDB files: grid names, the grids' world bounds and a thinned set of
// points inside the first float grid.
#include "lw/lwvolume.h"

#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>

#include "vdbcheck.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Registering the grid types is process-wide and slow enough to do only when a file is read.
void InitialiseOpenVDB()
{
    static std::once_flag once;
    std::call_once(once, [] { openvdb::initialize(); });
}

// Grows bounds by the world box of the index box's voxels (each voxel spans +-0.5 about its
// index), through all eight corners so rotated transforms stay enclosed.
void AddWorldBounds(const openvdb::math::Transform& transform, const openvdb::CoordBBox& box, double (&lo)[3],
                    double (&hi)[3])
{
    const openvdb::Vec3d a = box.min().asVec3d() - openvdb::Vec3d(0.5);
    const openvdb::Vec3d b = box.max().asVec3d() + openvdb::Vec3d(0.5);
    for (int corner = 0; corner < 8; ++corner) {
        const openvdb::Vec3d index((corner & 1) ? b.x() : a.x(), (corner & 2) ? b.y() : a.y(),
                                   (corner & 4) ? b.z() : a.z());
        const openvdb::Vec3d world = transform.indexToWorld(index);
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis], world[axis]);
            hi[axis] = std::max(hi[axis], world[axis]);
        }
    }
}

// The active-voxel box recorded in the file's grid metadata; false when the writer left none.
bool FileBoundingBox(const openvdb::GridBase& grid, openvdb::CoordBBox& box)
{
    const auto lo = grid.getMetadata<openvdb::Vec3IMetadata>(openvdb::GridBase::META_FILE_BBOX_MIN);
    const auto hi = grid.getMetadata<openvdb::Vec3IMetadata>(openvdb::GridBase::META_FILE_BBOX_MAX);
    if (!lo || !hi)
        return false;
    box = openvdb::CoordBBox(openvdb::Coord(lo->value()), openvdb::Coord(hi->value()));
    return true;
}

bool OnStride(int v, int stride)
{
    return ((v % stride) + stride) % stride == 0;
}

// Active voxels (tiles voxel by voxel) whose every index is a multiple of stride and whose
// value reaches threshold, at their centres in world space.
void CollectPoints(const openvdb::FloatGrid& grid, int stride, float threshold, LWArray<LWVector3>& points)
{
    const openvdb::math::Transform& transform = grid.transform();
    auto add = [&](const openvdb::Coord& c) {
        const openvdb::Vec3d p = transform.indexToWorld(c);
        points.push_back(LWVector3{float(p.x()), float(p.y()), float(p.z())});
    };
    for (auto it = grid.cbeginValueOn(); it; ++it) {
        if (!(*it >= threshold))
            continue;
        if (it.isVoxelValue()) {
            const openvdb::Coord c = it.getCoord();
            if (OnStride(c.x(), stride) && OnStride(c.y(), stride) && OnStride(c.z(), stride))
                add(c);
            continue;
        }
        openvdb::CoordBBox box;
        it.getBoundingBox(box);
        for (int x = box.min().x(); x <= box.max().x(); ++x) {
            if (!OnStride(x, stride))
                continue;
            for (int y = box.min().y(); y <= box.max().y(); ++y) {
                if (!OnStride(y, stride))
                    continue;
                for (int z = box.min().z(); z <= box.max().z(); ++z)
                    if (OnStride(z, stride))
                        add(openvdb::Coord(x, y, z));
            }
        }
    }
}

} // namespace

bool LW_VolumeGridPreviewData_LoadFromFile(const char* path, int stride, float threshold,
                                           LWVolumeGridPreviewData& preview)
{
    preview = LWVolumeGridPreviewData();
    if (!path || !*path) {
        LW_Log(LW_LOG_ERROR, "Volume: no file to preview");
        return false;
    }
    InitialiseOpenVDB();
    stride = std::max(stride, 1);

    double lo[3], hi[3];
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::numeric_limits<double>::infinity();
        hi[axis] = -std::numeric_limits<double>::infinity();
    }
    // Damaged files are refused before OpenVDB reads their sizes; only checked grids are read whole.
    std::vector<lwcore::VdbGridCheck> checks;
    std::string damage;
    if (!lwcore::CheckVdbFile(path, checks, damage)) {
        LW_Log(LW_LOG_ERROR, "Volume: cannot read '%s': %s", path, damage.c_str());
        return false;
    }
    lwcore::PrepareOpenVdbForCheckedFiles();
    std::set<std::string> checked;
    for (const lwcore::VdbGridCheck& c : checks)
        if (c.checked)
            checked.insert(c.uniqueName);
    try {
        openvdb::io::File file(path);
        file.open(false);
        // Names and bounds come from the grids' metadata; only grids without recorded bounds and
        // the one grid the points come from are read whole.
        openvdb::GridPtrVecPtr grids = file.readAllGridMetadata();
        bool pointsTaken = false;
        for (const openvdb::GridBase::Ptr& meta : *grids) {
            if (!meta)
                continue;
            const std::string name = meta->getName();
            preview.gridNames.push_back(LWString(name));
            openvdb::GridBase::Ptr whole;
            const bool wantPoints = !pointsTaken && meta->isType<openvdb::FloatGrid>();
            openvdb::CoordBBox box;
            if ((!FileBoundingBox(*meta, box) || wantPoints) && checked.count(name)) {
                whole = file.readGrid(name);
                box = whole->evalActiveVoxelBoundingBox();
            }
            if (!box.empty())
                AddWorldBounds(meta->transform(), box, lo, hi);
            if (wantPoints && whole) {
                pointsTaken = true;
                CollectPoints(*openvdb::gridPtrCast<openvdb::FloatGrid>(whole), stride, threshold, preview.points);
            }
        }
        file.close();
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_ERROR, "Volume: cannot read '%s': %s", path, e.what());
        preview = LWVolumeGridPreviewData();
        return false;
    }
    if (preview.gridNames.empty()) {
        LW_Log(LW_LOG_ERROR, "Volume: '%s' holds no grid", path);
        preview = LWVolumeGridPreviewData();
        return false;
    }
    // Grids without active voxels leave the bounds at zero.
    if (lo[0] <= hi[0])
        for (int axis = 0; axis < 3; ++axis) {
            preview.boundsMin[axis] = lo[axis];
            preview.boundsMax[axis] = hi[axis];
        }
    return true;
}
