/*
 * Builds OpenVDB grids from a plain description and hands their active voxels to the host through
 * interfaces that hide the grid type. MakeVolumeGrid picks the type from the spec; VolumeGrid
 * fills the grid in its constructor and afterwards only answers queries. VoxelIterator gives one
 * coordinate and widened value per call, while BlockIterator exposes whole leaves and tiles
 * without copying the leaves' values. Both take leaves first and active tiles second, and share
 * ownership of the grid, so they can outlive the VolumeGrid that made them.
 */
#include "kxhost/volumes.h"

#include <openvdb/openvdb.h>

#include <mutex>

namespace kxhost {

namespace {

void InitialiseOpenVDB()
{
    // Grids may be requested from several threads at once; call_once makes the others wait until
    // the library's registration is complete.
    static std::once_flag once;
    std::call_once(once, [] { openvdb::initialize(); });
}

// Scalars take the first component and drop the rest, so (0.5, 2, 3) becomes 0.5 in a float grid.
// Any other T must be a three-component vector with a value_type; an integer grid would not
// compile here without a branch of its own.
template <class T>
T ValueOf(const std::array<double, 3>& v)
{
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
        return T(v[0]);
    else
        return T(typename T::value_type(v[0]), typename T::value_type(v[1]), typename T::value_type(v[2]));
}

// The reverse of ValueOf: a scalar 0.5 comes out as (0.5, 0, 0), so callers can read three
// components whatever the grid type.
template <class T>
void Widen(const T& value, double (&out)[3])
{
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        out[0] = double(value);
        out[1] = out[2] = 0.0;
    } else {
        for (int k = 0; k < 3; ++k)
            out[k] = double(value[k]);
    }
}

template <class GridT>
class VoxelIterator final : public HostVoxelIterator {
public:
    explicit VoxelIterator(typename GridT::ConstPtr grid)
        : m_grid(std::move(grid)), m_leaf(m_grid->tree().cbeginLeaf()), m_tiles(m_grid->cbeginValueOn())
    {
        // Leaf voxels come from the leaves themselves; the tree's own iterator gives the tiles.
        m_tiles.setMaxDepth(GridT::ValueOnCIter::LEAF_DEPTH - 1);
        if (m_leaf)
            m_values = m_leaf->buffer().data();
    }
    bool Next(Int32& x, Int32& y, Int32& z, double (&value)[3]) override
    {
        // Each leaf's mask and values are read in place, one offset after the other.
        while (m_leaf) {
            // The offset survives between calls, so a call resumes just after the voxel returned
            // last. Offsets run z fastest: in an 8x8x8 leaf, offset 9 is local (0, 1, 1).
            const auto& mask = m_leaf->getValueMask();
            while (m_offset < Leaf::SIZE) {
                const openvdb::Index i = m_offset++;
                if (!mask.isOn(i))
                    continue;
                const openvdb::Coord c = m_leaf->offsetToGlobalCoord(i);
                x = c.x(), y = c.y(), z = c.z();
                Widen(m_values[i], value);
                return true;
            }
            m_offset = 0;
            // The cached value pointer belongs to one leaf and has to move together with the leaf
            // iterator.
            if (++m_leaf)
                m_values = m_leaf->buffer().data();
        }
        // A tile is handed out voxel by voxel, its value widened once.
        if (m_x > m_max[0]) {
            if (++m_y > m_max[1]) {
                m_y = m_min[1];
                if (++m_z > m_max[2]) {
                    // The iterator already stands on the first tile, so it advances only from the
                    // second load on.
                    if (m_started && m_tiles)
                        ++m_tiles;
                    m_started = true;
                    if (!m_tiles)
                        return false;
                    openvdb::CoordBBox box;
                    m_tiles.getBoundingBox(box);
                    for (int a = 0; a < 3; ++a) {
                        m_min[a] = box.min()[a];
                        m_max[a] = box.max()[a];
                    }
                    m_y = m_min[1];
                    m_z = m_min[2];
                    Widen(*m_tiles, m_value);
                }
            }
            m_x = m_min[0];
        }
        x = m_x++, y = m_y, z = m_z;
        value[0] = m_value[0], value[1] = m_value[1], value[2] = m_value[2];
        return true;
    }

private:
    using Leaf = typename GridT::TreeType::LeafNodeType;
    // Must stay declared before the iterators: members are initialised in declaration order, and
    // both iterators are built from this pointer.
    typename GridT::ConstPtr m_grid;
    typename GridT::TreeType::LeafCIter m_leaf;
    const typename GridT::ValueType* m_values = nullptr;
    openvdb::Index m_offset = 0;
    typename GridT::ValueOnCIter m_tiles;
    bool m_started = false;
    // The current tile: its box, the next voxel in it and its value.
    Int32 m_min[3] = {0, 0, 0}, m_max[3] = {-1, -1, -1};
    Int32 m_x = 0, m_y = 0, m_z = 0;
    double m_value[3] = {0, 0, 0};
};

// The leaves as they lie in the tree, then the tiles above them; a block's values point into the grid.
template <class GridT>
class BlockIterator final : public HostVoxelBlockIterator {
public:
    explicit BlockIterator(typename GridT::ConstPtr grid)
        : m_grid(std::move(grid)), m_leaf(m_grid->tree().cbeginLeaf()), m_tiles(m_grid->cbeginValueOn())
    {
        // Stops above the leaf level; otherwise active leaf voxels would be handed out again as
        // one-voxel tiles.
        m_tiles.setMaxDepth(GridT::ValueOnCIter::LEAF_DEPTH - 1);
    }
    bool Next(HostVoxelBlock& block) override
    {
        for (; m_leaf; ++m_leaf) {
            const Leaf& leaf = *m_leaf;
            // A leaf without active voxels gives no block.
            if (leaf.isValueMaskOff())
                continue;
            const openvdb::Coord o = leaf.origin();
            for (int a = 0; a < 3; ++a) {
                block.origin[a] = o[a];
                block.size[a] = Int32(Leaf::DIM);
            }
            // The buffer holds inactive voxels too, so the mask decides which values count. A null
            // mask means that all are active.
            block.values = leaf.buffer().data();
            block.mask = nullptr;
            if (!leaf.isValueMaskOn()) {
                for (openvdb::Index n = 0; n < kMaskWords; ++n)
                    m_mask[n] = leaf.getValueMask().template getWord<UInt64>(n);
                block.mask = m_mask;
            }
            block.uniform = false;
            // The return skips the loop's own increment, so the leaf is advanced here; the block's
            // value pointer refers to the leaf's buffer, not to the iterator.
            ++m_leaf;
            return true;
        }
        if (m_started && m_tiles)
            ++m_tiles;
        m_started = true;
        // Once the tiles run out, further calls keep answering false.
        if (!m_tiles)
            return false;
        openvdb::CoordBBox box;
        m_tiles.getBoundingBox(box);
        const openvdb::Coord d = box.dim();
        for (int a = 0; a < 3; ++a) {
            block.origin[a] = box.min()[a];
            block.size[a] = d[a];
        }
        // Copied into the iterator so that the block can point at it. Like the mask words, it is
        // overwritten by later calls, so a block must be used before the next one is fetched.
        m_tileValue = *m_tiles;
        block.values = &m_tileValue;
        block.mask = nullptr;
        block.uniform = true;
        return true;
    }

private:
    using Leaf = typename GridT::TreeType::LeafNodeType;
    // One bit per voxel: an 8x8x8 leaf has 512 voxels and needs 8 words.
    static constexpr openvdb::Index kMaskWords = Leaf::SIZE / 64;
    static_assert(Leaf::SIZE % 64 == 0, "a leaf's mask is handed out as whole 64-bit words");
    typename GridT::ConstPtr m_grid;
    typename GridT::TreeType::LeafCIter m_leaf;
    typename GridT::ValueOnCIter m_tiles;
    bool m_started = false;
    typename GridT::ValueType m_tileValue{};
    UInt64 m_mask[kMaskWords] = {};
};

template <class GridT>
class VolumeGrid final : public HostVolumeGrid {
public:
    // The transform is only stored for GetTransform; the OpenVDB grid keeps its default one, and
    // all coordinates here are index coordinates.
    VolumeGrid(Int32 type, const VolumeGridSpec& spec) : m_type(type), m_transform(spec.transform)
    {
        using V = typename GridT::ValueType;
        m_grid = GridT::create(ValueOf<V>(spec.background));
        m_grid->setName(spec.name);
        auto accessor = m_grid->getAccessor();
        // Each box's voxels at the leaf level, as a dense fill leaves them, but made on this
        // thread: the dense fill of an empty tree voxelizes in a loop of the library's own,
        // whose hand-over to and from its workers no thread checker can see.
        for (const VolumeGridSpec::Box& b : spec.boxes) {
            m_grid->sparseFill(openvdb::CoordBBox(openvdb::Coord(b.min[0], b.min[1], b.min[2]),
                                                  openvdb::Coord(b.max[0], b.max[1], b.max[2])),
                               ValueOf<V>(b.value), true);
            m_grid->tree().voxelizeActiveTiles(/*threaded=*/false);
        }
        // Single voxels come after the boxes and so override them; among duplicates the last one
        // wins.
        for (const VolumeGridSpec::Voxel& v : spec.voxels)
            accessor.setValueOn(openvdb::Coord(v.index[0], v.index[1], v.index[2]), ValueOf<V>(v.value));
        m_background = spec.background;
        // Computed once, after the last write. Changing the grid later would leave the bounds and
        // dimensions stale.
        m_box = m_grid->evalActiveVoxelBoundingBox();
    }
    Int32 GetValueType() const override { return m_type; }
    HostString GetName() const override { return HostString(m_grid->getName().c_str()); }
    Matrix GetTransform() const override { return m_transform; }
    void GetIndexBounds(Vector& min, Vector& max) const override
    {
        // An empty grid reports max below min, which agrees with the zero dimensions below under
        // max - min + 1.
        if (m_box.empty()) {
            min = Vector(0, 0, 0);
            max = Vector(-1, -1, -1);
            return;
        }
        min = Vector(m_box.min().x(), m_box.min().y(), m_box.min().z());
        max = Vector(m_box.max().x(), m_box.max().y(), m_box.max().z());
    }
    void GetDimensions(Int32& x, Int32& y, Int32& z) const override
    {
        if (m_box.empty()) {
            x = y = z = 0;
            return;
        }
        // Both corners are inclusive: bounds 2 to 5 give a dimension of 4.
        const openvdb::Coord d = m_box.dim();
        x = d.x(), y = d.y(), z = d.z();
    }
    void GetBackground(double (&value)[3]) const override
    {
        // Returns the spec's doubles as given, not narrowed to the grid's type; for a scalar grid
        // the second and third components are passed through as well.
        for (int k = 0; k < 3; ++k)
            value[k] = m_background[size_t(k)];
    }
    bool IsUsable() const override { return bool(m_grid); }
    HostVoxelIterator* NewVoxelIterator() const override { return new VoxelIterator<GridT>(m_grid); }
    HostVoxelBlockIterator* NewBlockIterator() const override { return new BlockIterator<GridT>(m_grid); }

private:
    Int32 m_type;
    Matrix m_transform;
    std::array<double, 3> m_background;
    typename GridT::Ptr m_grid;
    openvdb::CoordBBox m_box;
};

} // namespace

// Answers null for a value type not listed here. A new type needs a case here and support in
// ValueOf and Widen.
std::shared_ptr<const HostVolumeGrid> MakeVolumeGrid(const VolumeGridSpec& spec)
{
    InitialiseOpenVDB();
    switch (spec.valueType) {
    case VOLUMEVALUE_FLOAT: return std::make_shared<VolumeGrid<openvdb::FloatGrid>>(spec.valueType, spec);
    case VOLUMEVALUE_DOUBLE: return std::make_shared<VolumeGrid<openvdb::DoubleGrid>>(spec.valueType, spec);
    case VOLUMEVALUE_VECTOR_FLOAT: return std::make_shared<VolumeGrid<openvdb::Vec3SGrid>>(spec.valueType, spec);
    case VOLUMEVALUE_VECTOR_DOUBLE: return std::make_shared<VolumeGrid<openvdb::Vec3DGrid>>(spec.valueType, spec);
    default: return nullptr;
    }
}

} // namespace kxhost
