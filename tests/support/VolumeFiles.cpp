/*
 * Builds OpenVDB grids from plain test descriptions and writes them to one file. Each description
 * becomes a float or vector grid through a shared template, which takes a function that turns the
 * float into the grid's value type.
 */
#include "VolumeFiles.h"

#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>

#include <exception>
#include <mutex>

namespace {

template <class GridT>
typename GridT::Ptr MakeGrid(const TestVolumeGrid& spec, typename GridT::ValueType (*value)(float))
{
    auto grid = GridT::create();
    grid->setName(spec.name);
    // Scale comes first, then the shift, so the offset is in world units: with voxel size 0.5 and
    // offset 10, index 2 lies at 11.
    auto transform = openvdb::math::Transform::createLinearTransform(spec.voxelSize);
    transform->postTranslate(openvdb::Vec3d(spec.offset[0], spec.offset[1], spec.offset[2]));
    grid->setTransform(transform);
    for (const auto& [c, v] : spec.voxels)
        grid->tree().setValueOn(openvdb::Coord(c[0], c[1], c[2]), value(v));
    // Fills run after the single voxels and overwrite them where they overlap.
    for (const auto& f : spec.fills)
        grid->fill(openvdb::CoordBBox(openvdb::Coord(f.min[0], f.min[1], f.min[2]),
                                      openvdb::Coord(f.max[0], f.max[1], f.max[2])),
                   value(f.value), true);
    return grid;
}

} // namespace

bool WriteTestVolumeFile(const std::string& path, const std::vector<TestVolumeGrid>& grids)
{
    static std::once_flag once;
    // OpenVDB's grid types must be registered before file use; once per process is enough.
    std::call_once(once, [] { openvdb::initialize(); });
    try {
        openvdb::GridPtrVec out;
        for (const TestVolumeGrid& spec : grids) {
            if (spec.kind == TestVolumeGrid::Kind::Float)
                out.push_back(MakeGrid<openvdb::FloatGrid>(spec, [](float v) { return v; }));
            else
                out.push_back(MakeGrid<openvdb::Vec3SGrid>(spec, [](float v) { return openvdb::Vec3s(v, 0, 0); }));
        }
        openvdb::io::File file(path);
        file.write(out);
        file.close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
