/*
 * Turns the host's volume objects into voxel grids of the core. A VDB object hands over a file
 * path, while builder grids, fluid library, particle plug-in and TurbulenceFD data are copied as
 * floats into one buffer per regeneration. The in-memory routes share an order: test for changes,
 * select the channels the material requests or motion blur needs, allocate, define the grids, set
 * their data, finish, free, then store the compared state. The geometry owns the core grid, and
 * the instance writes its placement and flags into that same grid: Update sizes the transform
 * samples, UpdateSamples writes them and Prepare fills the gaps.
 */
#include "SceneVolume.h"

#include "ObjectTracker.h"
#include "OutsideLibraries.h"
#include "Scene.h"
#include "SceneAssert.h"
#include "SceneCommon.h"
#include "SceneMaterial.h"
#include "SceneWalker.h"
#include "Tags/ObjectTagReaders.h"
#include "VolumeObject/VolumeObject.h"
#include "base/HostEnvironment.h"
#include "base/LWFile.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"
#include "base/TexturePathResolver.h"

#include <lw/lwvolume.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Both places that build a change key pass this same value, because the keys are compared with the
// one changeKey that the previous update stored.
constexpr UInt32 kVolumeKeyFlags = 116;
constexpr UInt32 kVdbResolveFlags = 8;
// Capability bits that decide in FillHandledTypes whether the object type of an optional plug-in
// is offered. The VDB, mesher and builder types are listed without such a test.
constexpr UInt32 CAP_TURBULENCEFD = 0x4;
constexpr UInt32 CAP_PARTICLE_FLUIDS = 0x8;
constexpr UInt32 CAP_FLUID_LIBRARY = 0x10;
constexpr Int32 kTagObject = 1036222;
// The three simulation routes read their velocity scale from the object tag by this id. A VDB
// object has its own parameter for it, VOLUME_VELOCITY_SCALE, and the builder route gets its scale
// from ReadTagVelocityBlur.
constexpr Int32 kTagVelocityScale = 6005;
constexpr Int32 kTagCacheStep = 7000;
constexpr const char* kVoxelBufferFailure =
    "Volume: '%s': Could not allocate voxel buffer. Consider using a lower grid resolution or a larger voxel size";

// A float parameter of the object's own object tag; the fallback without the tag.
float ObjectTagFloat(const HostObject* object, Int32 id, double fallback)
{
    // A missing tag and a tag without a container both end in the fallback, which is also passed
    // on as the default of GetFloat. Callers can therefore use the result without asking whether
    // the tag exists.
    const HostTag* tag = object->GetTag(kTagObject);
    const BaseContainer* data = tag ? tag->GetDataInstance() : nullptr;
    return float(data ? data->GetFloat(id, fallback) : fallback);
}

// Filled once per process by the first extension.
Int32 g_types[8];
// GetObjectTypes hands out the array and this count without a lock. That holds because the
// extension's constructor passes through call_once first, so both are complete before an extension
// can be asked for them.
Int32 g_typeCount = 0;
std::once_flag g_typesOnce;

// Collects the types in a local array and copies the used part. With none of the capabilities n
// ends at 3, with all of them at 6, so two of the eight slots are spare; going past eight needs a
// larger g_types as well as larger limits here.
void FillHandledTypes()
{
    Int32 types[8];
    Int32 n = 0;
    types[n++] = TYPE_VDB_VOLUME;
    if (HasCapabilities(CAP_TURBULENCEFD))
        types[n++] = TYPE_TFD_CONTAINER;
    if (HasCapabilities(CAP_PARTICLE_FLUIDS))
        types[n++] = TYPE_PARTICLE_FLUID_DOMAIN;
    if (HasCapabilities(CAP_FLUID_LIBRARY))
        types[n++] = TYPE_FLUID_SIMULATION;
    types[n++] = TYPE_VOLUME_MESHER;
    types[n++] = TYPE_VOLUME_BUILDER;
    SCENE_ASSERT(n <= 8);
    std::copy(types, types + n, g_types);
    g_typeCount = n;
}

// Compares two fractions by cross multiplication, so that equal times with different denominators
// match: for 1/25 and 2/50 the products 1 × 50 and 25 × 2 are both 50. The first test answers
// identical pairs without the arithmetic.
bool SameTime(const HostTime& a, const HostTime& b)
{
    if (a.num == b.num && a.den == b.den)
        return true;
    return std::floor(double(a.num) * double(b.den)) == std::floor(double(a.den) * double(b.num));
}

// Compares by position, so the same materials in another order count as a change. The order
// matters because Update gives the first entry to the core grid.
bool SameMaterials(const MaterialArray& a, const MaterialArray& b)
{
    if (a.GetSize() != b.GetSize())
        return false;
    for (uint32_t i = 0; i < a.GetSize(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Exact match of the whole name, case included: a channel that the material spells differently
// from the source's name is not selected.
bool Contains(const LWArray<LWString>& names, const std::string& name)
{
    return std::any_of(names.begin(), names.end(), [&](const LWString& n) { return n.str() == name; });
}

// The core material of the host material's first translated instance.
LWMaterial* CoreMaterialOf(HostMaterial* material, const SceneUpdateContext& ctx)
{
    // Every missing link in the chain (no material, not translated yet, no instance) gives null.
    // Update then works with an empty material list, and the routes clear GEOMETRY_HAS_PRIMITIVES
    // for it, since without a material there are no requested channels.
    if (!material || !ctx.materialInfos)
        return nullptr;
    auto it = ctx.materialInfos->find(material);
    const SceneMaterial* translated = it != ctx.materialInfos->end() && it->second ? it->second->sceneMaterial : nullptr;
    if (!translated || translated->GetInstanceCount() == 0)
        return nullptr;
    const SceneMaterialInstance* instance = translated->GetInstance(0);
    return instance ? instance->coreMaterial : nullptr;
}

// Divides a velocity scale by the frame rate: 1.0 at 25 frames per second becomes 0.04. A frame
// rate of 0 leaves the scale as it is instead of dividing by zero.
float PerFrame(float scale, const FrameInfo& frame)
{
    return frame.frameRate != 0 ? scale / float(frame.frameRate) : scale;
}

// x × y × z × k voxels, or the largest count when the product does not fit in 64 bits: the
// allocator then refuses it and the update reports it.
int64_t VoxelTotal(int64_t x, int64_t y, int64_t z, int64_t k = 1)
{
    // The product is checked after every factor. Counts do leave the 32-bit range in practice: a
    // vector grid of 1024 × 1024 × 1024 voxels needs 3221225472 floats, which is why they are kept
    // in int64_t throughout.
    int64_t r = 0;
    if (__builtin_mul_overflow(x, y, &r) || __builtin_mul_overflow(r, z, &r) || __builtin_mul_overflow(r, k, &r))
        return std::numeric_limits<int64_t>::max();
    return r;
}

// Saturates like VoxelTotal. A total that has reached the maximum stays there when further counts
// are added, so one oversized channel is enough to make AllocateVoxels refuse the whole buffer.
int64_t AddVoxels(int64_t total, int64_t n)
{
    int64_t r = 0;
    return __builtin_add_overflow(total, n, &r) ? std::numeric_limits<int64_t>::max() : r;
}

// One host allocation for a regeneration's voxels; null when the allocator cannot take it.
float* AllocateVoxels(int64_t count)
{
    // Dividing the limit avoids an overflow in count × sizeof(float). On a 64-bit platform the
    // limit is about 4.6 × 10^18 floats, below the saturated count of about 9.2 × 10^18, so a
    // saturated count gets null here without reaching the allocator.
    if (count < 1 || uint64_t(count) > std::numeric_limits<size_t>::max() / sizeof(float))
        return nullptr;
    HostServices* host = kx::Host();
    return host ? static_cast<float*>(host->Alloc(size_t(count) * sizeof(float))) : nullptr;
}

// Counterpart of AllocateVoxels. The memory comes from the host's allocator and has to go back to
// it, so free or delete[] must not be used on the buffer. Null is accepted and ignored.
void FreeVoxels(float* voxels)
{
    if (HostServices* host = kx::Host(); host && voxels)
        host->Free(voxels);
}

// --- the conversion pattern ---

bool Finite(const double (&v)[3], int components)
{
    // Looks at the first components alone: Convert passes 1 for a scalar grid, whose other two
    // entries carry no value, and 3 for the vector forms.
    for (int k = 0; k < components; ++k)
        if (!std::isfinite(v[k]))
            return false;
    return true;
}

// What a conversion writes per voxel.
enum class Writes { Scalar, Vector, Component };

// One stored voxel written at its place: a float at out[i], or three at out[3i] for a whole
// vector. A value that is no number gives way to the background, which is written as stored.
template <class E, Writes writes>
struct VoxelWriter {
    const float* background;
    // Read for Writes::Component alone. The record of a whole vector holds -1 here, which Convert
    // replaces with 0 before it builds the writer.
    int component;
    void operator()(float* out, int64_t i, const E* v) const
    {
        // The choice has to be made at compile time: a scalar block stores one value per voxel, so
        // v[1] and v[2] would belong to the following voxels, or lie past the end of the block for
        // the last ones.
        if constexpr (writes == Writes::Scalar) {
            out[i] = std::isfinite(v[0]) ? float(v[0]) : background[0];
        } else {
            // One bad component discards the whole vector, even when a single component is
            // written. The .x, .y and .z grids of one vector thus fall back at the same voxels:
            // for a stored (1, NaN, 2) all three take their background.
            const bool finite = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
            if constexpr (writes == Writes::Vector) {
                out[3 * i] = finite ? float(v[0]) : background[0];
                out[3 * i + 1] = finite ? float(v[1]) : background[1];
                out[3 * i + 2] = finite ? float(-v[2]) : background[2];
            } else {
                // The z axis changes its sign between host and core, as in the whole-vector
                // branch. A stored (1, 2, 3) gives 1, 2 and -3 for the components 0, 1 and 2.
                const E c = component == 2 ? -v[2] : v[component];
                out[i] = finite ? float(c) : background[component];
            }
        }
    }
};

// The stored voxels of one block at their places in the index box mn..mx of dx × dy × dz voxels.
// A block that lies inside the box is written without a test per voxel; any other has each
// stored voxel's place tested, and one outside the destination ends the conversion.
template <class E, Writes writes>
ConvertResult WriteBlock(const HostVoxelBlock& b, const VoxelWriter<E, writes>& write, float* out,
                         const Int32 (&mn)[3], const Int32 (&mx)[3], int64_t dx, int64_t dy, int64_t count,
                         bool boxMatches)
{
    // Values read per voxel, and floats written per voxel.
    constexpr int components = writes == Writes::Scalar ? 1 : 3;
    constexpr int written = writes == Writes::Vector ? 3 : 1;
    const E* values = static_cast<const E*>(b.values);
    // An empty block is no error and is skipped before its values are looked at, so it may come
    // without an array. A block that has a size but no values ends the conversion.
    if (b.size[0] <= 0 || b.size[1] <= 0 || b.size[2] <= 0)
        return nullptr;
    if (!values)
        return "a block without values";
    const int64_t sx = b.size[0], sy = b.size[1], sz = b.size[2];
    // Without boxMatches the strides dx and dy do not describe mn..mx, so no block may take the
    // untested paths. The last voxel of a block is origin + size - 1, taken in 64 bits: a block at
    // 8 with size 8 ends at 15 and still fits a box that ends at 15.
    bool inside = boxMatches;
    for (int a = 0; a < 3 && inside; ++a)
        inside = b.origin[a] >= mn[a] && int64_t(b.origin[a]) + b.size[a] - 1 <= mx[a];
    // Destination index of the block's first voxel, x fastest. With origin (2, 1, 0), a box
    // starting at 0, dx 10 and dy 5 it is 2 + (1 + 0 × 5) × 10 = 12. For a block that starts
    // before the box it can be negative, which the tested loop at the end allows for.
    const int64_t base = (int64_t(b.origin[0]) - mn[0]) +
                         ((int64_t(b.origin[1]) - mn[1]) + (int64_t(b.origin[2]) - mn[2]) * dy) * dx;
    if (inside && b.uniform) {
        // One value for the whole box: written once, then copied along each row.
        float first[written];
        // The single value goes through the writer too, so that the sign change of z and the
        // replacement of a value that is not finite also apply to uniform blocks.
        write(first, 0, values);
        for (int64_t z = 0; z < sz; ++z)
            for (int64_t y = 0; y < sy; ++y) {
                float* row = out + written * (base + (y + z * dy) * dx);
                for (int64_t x = 0; x < sx; ++x)
                    for (int k = 0; k < written; ++k)
                        row[written * x + k] = first[k];
            }
        return nullptr;
    }
    if (inside && !b.mask) {
        // The block's values in their order, each written at its place in the destination.
        const int64_t plane = dx * dy;
        // Within a block z runs fastest, then y, then x, the reverse of the destination. In an 8 ×
        // 8 × 8 block, voxel (1, 2, 3) is value (1 × 8 + 2) × 8 + 3 = 83, and one step in z moves
        // the destination by a whole plane of dx × dy voxels.
        for (int64_t x = 0; x < sx; ++x)
            for (int64_t y = 0; y < sy; ++y) {
                const int64_t at = base + x + y * dx;
                const E* column = values + components * (x * sy + y) * sz;
                for (int64_t z = 0; z < sz; ++z)
                    write(out, at + z * plane, column + components * z);
            }
        return nullptr;
    }
    for (int64_t x = 0; x < sx; ++x)
        for (int64_t y = 0; y < sy; ++y)
            for (int64_t z = 0; z < sz; ++z) {
                const int64_t offset = (x * sy + y) * sz + z;
                // The mask has one bit per voxel in words of 64, in the order of the values: voxel
                // 83 is bit 19 of word 1. A clear bit means that nothing is stored there, and the
                // voxel keeps what FillBackground wrote before.
                if (b.mask && !((b.mask[offset >> 6] >> (offset & 63)) & 1u))
                    continue;
                const int64_t i = base + x + (y + z * dy) * dx;
                SCENE_ASSERT(i >= 0 && i < count);
                if (i < 0 || i >= count)
                    return "voxel outside the index box";
                // A uniform block holds a single value, so its first entry is read for every voxel
                // instead of one at the voxel's offset.
                write(out, i, values + (b.uniform ? 0 : components * offset));
            }
    return nullptr;
}

// The background over the destination, but not over the leaves of the grid's 8^3 lattice that
// a block with every voxel stored will write whole: those are written once, not twice. The
// blocks are looked at through scan, which is used up.
template <Writes writes>
void FillBackground(const HostGridRecord& r, HostVoxelBlockIterator& scan, const float (&b)[3], float* out,
                    const Int32 (&mn)[3], const Int32 (&mx)[3], bool boxMatches)
{
    constexpr int written = writes == Writes::Vector ? 3 : 1;
    // A component grid is filled with the background of its own axis and a scalar grid with entry
    // 0. The whole-vector form does not use this value; it writes all three entries of b per
    // voxel.
    const float value = b[writes == Writes::Component ? r.component : 0];
    auto fill = [&](float* from, int64_t voxels) {
        if constexpr (written == 3) {
            for (int64_t i = 0; i < voxels; ++i)
                for (int k = 0; k < 3; ++k)
                    from[3 * i + k] = b[k];
        } else {
            std::fill(from, from + voxels, value);
        }
    };
    // Leaf cells of the lattice from the one holding the box's first voxel.
    constexpr int64_t kCell = 8;
    int64_t c0[3], cells[3];
    for (int a = 0; a < 3; ++a) {
        // The shift rounds down for negative indices as well: -1 >> 3 is -1, where -1 / 8 would
        // give 0 and merge the cells on both sides of the origin. For a box from -3 to 12 the
        // first cell is -1 and there are 1 + 1 + 1 = 3 cells.
        c0[a] = int64_t(mn[a]) >> 3;
        cells[a] = (int64_t(mx[a]) >> 3) - c0[a] + 1;
    }
    const int64_t cellCount = boxMatches ? VoxelTotal(cells[0], cells[1], cells[2]) : 0;
    // One flag per lattice cell, cleared by the trailing parentheses. When the box does not match
    // or this allocation fails, the pointer stays null and the background is written everywhere,
    // which costs time but gives the same voxels.
    std::unique_ptr<bool[]> whole(cellCount > 0 ? new (std::nothrow) bool[size_t(cellCount)]() : nullptr);
    bool any = false;
    if (whole) {
        HostVoxelBlock k;
        while (scan.Next(k)) {
            // A cell may be marked just when WriteBlock will write each of its 512 voxels: no
            // mask, size 8 on every axis, origin on a multiple of 8 (16 & 7 is 0, 18 & 7 is 2) and
            // wholly inside the box. Marking a cell too generously would leave voxels of the
            // buffer unset, since the fill below skips it.
            bool full = !k.mask && !k.uniform && k.values;
            for (int a = 0; a < 3 && full; ++a)
                full = k.size[a] == kCell && (k.origin[a] & (kCell - 1)) == 0 && k.origin[a] >= mn[a] &&
                       int64_t(k.origin[a]) + kCell - 1 <= mx[a];
            if (!full)
                continue;
            const int64_t cx = (k.origin[0] >> 3) - c0[0], cy = (k.origin[1] >> 3) - c0[1],
                          cz = (k.origin[2] >> 3) - c0[2];
            whole[size_t((cz * cells[1] + cy) * cells[0] + cx)] = true;
            any = true;
        }
    }
    const int64_t dx = r.dimensions[0], dy = r.dimensions[1], dz = r.dimensions[2];
    if (!any) {
        fill(out, r.voxelCount);
        return;
    }
    for (int64_t z = 0; z < dz; ++z)
        for (int64_t y = 0; y < dy; ++y) {
            // y and z are fixed along a destination row, so the whole row crosses a single line of
            // cells; row points at the first of them and the x loop has to look up the cell in x
            // alone.
            const int64_t cy = ((mn[1] + y) >> 3) - c0[1], cz = ((mn[2] + z) >> 3) - c0[2];
            const bool* row = &whole[size_t((cz * cells[1] + cy) * cells[0])];
            float* line = out + written * (y + z * dy) * dx;
            // Runs of voxels between the lattice's planes, skipped where a whole leaf lands.
            for (int64_t x = 0; x < dx;) {
                const int64_t cell = ((mn[0] + x) >> 3) - c0[0];
                // The run ends at the next multiple of 8 or at the end of the row. With mn[0] = -3
                // and x = 0 the next plane is at index 0, so end is 3 and the run covers the
                // indices -3 to -1.
                const int64_t end = std::min(dx, (((mn[0] + x) >> 3) + 1) * kCell - mn[0]);
                if (!row[cell])
                    fill(line + written * x, end - x);
                x = end;
            }
        }
}

// Shared body of the six typed converters further down. The background goes in first because
// voxels that are not stored are never visited; then the blocks overwrite their places and the
// finished array is set as grid number index. Double has to match the grid's stored type, since
// WriteBlock casts the values without a test. Null means success; a text names the reason for
// stopping, and SetGridData is then not reached.
template <bool Double, Writes writes>
ConvertResult Convert(const HostGridRecord& r, const double (&fallback)[3], float* out, LWVolumeGrid& grid, int index)
{
    if (!r.grid || !out)
        return "no grid";
    using E = std::conditional_t<Double, double, float>;
    constexpr int components = writes == Writes::Scalar ? 1 : 3;
    double background[3];
    r.grid->GetBackground(background);
    if (!Finite(background, components)) {
        for (int k = 0; k < 3; ++k)
            background[k] = fallback[k];
        // A fallback is given in the host's orientation, so its z takes the same sign change as
        // stored voxels: a fallback of (0, 0, 1) is written as (0, 0, -1).
        if (components == 3)
            background[2] = -background[2];
    }
    // Values are held as the grid's type: a float grid's widened background narrows back exactly.
    const float b[3] = {float(background[0]), float(background[1]), float(background[2])};
    const int64_t count = r.voxelCount;
    std::unique_ptr<HostVoxelBlockIterator> blocks(r.grid->NewBlockIterator());
    if (!blocks)
        return "no voxel iterator";
    Vector lo, hi;
    r.grid->GetIndexBounds(lo, hi);
    Int32 mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    // With an inverted range on some axis the bounds are not converted, and the box stays at the
    // single voxel 0..0 on every axis.
    if (!(hi.x < lo.x || hi.y < lo.y || hi.z < lo.z)) {
        const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
        for (int a = 0; a < 3; ++a) {
            // Rounds to the nearest index in the same way on both sides of zero: -2.9999 becomes
            // floor(-2.4999) = -3, where a plain conversion to an integer would cut it to -2.
            mn[a] = Int32(std::floor(l[a] + 0.5));
            mx[a] = Int32(std::floor(h[a] + 0.5));
        }
    }
    // Both bounds are inclusive, hence the + 1: -3..12 is 16 voxels. The buffer was sized from the
    // dimensions, so the box may steer the fast paths just when the two agree.
    const bool boxMatches = r.dimensions[0] == mx[0] - mn[0] + 1 && r.dimensions[1] == mx[1] - mn[1] + 1 &&
                            r.dimensions[2] == mx[2] - mn[2] + 1;
    FillBackground<writes>(r, *blocks, b, out, mn, mx, boxMatches);
    // Second walk over the same blocks. The first one merely looked for whole leaves, this one
    // writes the voxels, so it has to start again from the first block.
    blocks.reset(r.grid->NewBlockIterator());
    if (!blocks)
        return "no voxel iterator";
    const VoxelWriter<E, writes> write{b, r.component < 0 ? 0 : r.component};
    HostVoxelBlock block;
    while (blocks->Next(block)) {
        const ConvertResult failed =
            WriteBlock(block, write, out, mn, mx, r.dimensions[0], r.dimensions[1], count, boxMatches);
        if (failed)
            return failed;
    }
    SCENE_ASSERT(boxMatches);
    grid.SetGridData(index, out, mn[0], mn[1], mn[2], mx[0], mx[1], mx[2]);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- extension

SceneVolumeExtension::SceneVolumeExtension()
{
    std::call_once(g_typesOnce, &FillHandledTypes);
}

// Refuses a null object and one that serves as input of a generator, leaving options as they were.
// For an accepted object it clears one bit of options and keeps the others.
bool SceneVolumeExtension::AcceptObject(HostObject* object, Int32& options)
{
    if (!object || IsInputOfGenerator(object))
        return false;
    // The volume is read from the object itself, never from what its cache builds.
    options &= ~Int32(SceneWalker::VisitCache);
    return true;
}

bool SceneVolumeExtension::GetObjectTypes(const Int32** types, Int32* count)
{
    *types = g_types;
    *count = g_typeCount;
    return true;
}

// Returns a geometry that already has its core grid, or null after logging. A geometry whose
// Initialize fails is destroyed here, so the caller has nothing to clean up; GEOMETRY_IN_USE is
// set on success alone.
SceneGeometry* SceneVolumeExtension::CreateGeometry(const TrackedObjectSet& users, uint64_t key, SceneUpdateContext& ctx)
{
    SceneVolumeGeometry* geometry = kx::New<SceneVolumeGeometry>();
    if (!geometry) {
        LW_Log(LW_LOG_ERROR, "Could not create volume");
        return nullptr;
    }
    if (!geometry->Initialize(users, &key, ctx)) {
        LW_Log(LW_LOG_ERROR, "Could not initialize volume");
        SceneGeometry* g = geometry;
        DestroySceneGeometry(g);
        return nullptr;
    }
    geometry->flags |= GEOMETRY_IN_USE;
    return geometry;
}

// The instance counts itself in at the geometry here and out again in its destructor, and
// SceneVolumeGeometry::Update uses that count to notice shared placements. If the geometry is not
// a volume, the instance is still returned but without a geometry, and its later calls return
// early.
SceneItem* SceneVolumeExtension::CreateInstance(TrackedObject& tracked, SceneGeometry* geometry, SceneUpdateContext&)
{
    SceneVolumeInstance* instance = kx::New<SceneVolumeInstance>();
    if (!instance)
        return nullptr;
    instance->name = tracked.pathKey;
    auto* volume = dynamic_cast<SceneVolumeGeometry*>(geometry);
    SCENE_ASSERT(volume);
    if (volume) {
        instance->geometry = volume;
        ++volume->instanceCount;
    }
    SCENE_ASSERT(!instance->matte);
    instance->matte = LW_MatteInfo_New();
    SCENE_ASSERT(instance->matte);
    if (instance->matte)
        *instance->matte = LW_MatteInfo_GetDefaults();
    instance->transformSamples.Clear();
    return instance;
}

// Makes the grid known to the core scene while the geometry keeps the pointer: Release or the
// destructor deletes the grid later. The answer is true even when there is no grid to add.
bool SceneVolumeExtension::PrepareGeometry(SceneGeometry* geometry, LWScene* coreScene)
{
    auto* volume = dynamic_cast<SceneVolumeGeometry*>(geometry);
    SCENE_ASSERT(volume && volume->grid);
    if (volume && volume->grid && coreScene)
        coreScene->AddVolume(volume->grid);
    return true;
}

// Nothing is added per instance, because the placement is written into the geometry's grid, which
// PrepareGeometry adds to the scene.
bool SceneVolumeExtension::PrepareInstance(SceneItem*, LWScene*)
{
    return true;
}

SceneExtension* CreateSceneVolumeExtension()
{
    return kx::New<SceneVolumeExtension>();
}

// ---------------------------------------------------------------- geometry

SceneVolumeGeometry::~SceneVolumeGeometry()
{
    LW_VolumeGrid_Delete(grid);
    grid = nullptr;
    for (TfdChannel& c : tfdChannels) {
        c.accessor.reset();
        c.sampler.reset();
    }
}

// Deletes the grid before the base class releases its own part. The pointer is cleared at once
// because the destructor deletes the grid as well and must not be left with the old address.
void SceneVolumeGeometry::Release()
{
    LW_VolumeGrid_Delete(grid);
    grid = nullptr;
    SceneGeometry::Release();
}

std::string SceneVolumeGeometry::GetCoreName() const
{
    return grid ? std::string(grid->GetName()) : std::string();
}

// Clears the state that later updates compare with, fills the three channel tables and creates the
// core grid. It fails when BeginUpdate refuses the key or when the grid cannot be made. The voxels
// themselves come with Update.
bool SceneVolumeGeometry::Initialize(const GeometryUserSet& users, const uint64_t* newKey, SceneUpdateContext&)
{
    const TrackedObject* tracked = FirstUser(users);
    SCENE_ASSERT(tracked && tracked->Leaf());
    if (!BeginUpdate(newKey))
        return false;
    flags |= GEOMETRY_DEFERRED;
    cacheDirtyCount = 0;
    vdbPath.clear();
    // The denominator must not be 0: with 0/0 both products in SameTime would be 0, and every time
    // would pass for the one already generated.
    generatedTime = HostTime{0, 1};
    requestedChannels.clear();
    // cacheName is the name under which the cache is asked for a channel; name is the one compared
    // with the material's requests and given to the core, so velocity.u of the cache appears as
    // velocity.x. The table's order is also the order of the grids and of their data in the
    // buffer.
    static const struct {
        const char* cacheName;
        const char* name;
        bool velocity, colour;
    } kTfdChannels[10] = {
        {"density", "density", false, false},      {"temperature", "temperature", false, false},
        {"fuel", "fuel", false, false},            {"burn", "burn", false, false},
        {"solid", "solid", false, false},          {"velocity.u", "velocity.x", true, false},
        {"velocity.v", "velocity.y", true, false}, {"velocity.w", "velocity.z", true, false},
        {"smoke", "smoke", false, true},           {"fire", "fire", false, true},
    };
    for (int i = 0; i < 10; ++i) {
        tfdChannels[i] = TfdChannel();
        tfdChannels[i].cacheName = kTfdChannels[i].cacheName;
        tfdChannels[i].name = kTfdChannels[i].name;
        tfdChannels[i].velocity = kTfdChannels[i].velocity;
        tfdChannels[i].colour = kTfdChannels[i].colour;
    }
    // The ids steer the later code: 4 to 6 are treated as velocity, and 1001 and 1002 are not
    // passed on to the plug-in's data call but replaced by three consecutive ids in
    // ReadParticleFluidChannel.
    static const int kParticleIds[8] = {1, 2, 3, 4, 5, 6, 1001, 1002};
    static const char* const kParticleNames[8] = {"smoke",      "temperature", "fire", "velocity.x",
                                                  "velocity.y", "velocity.z",  "uvw",  "color"};
    for (int i = 0; i < 8; ++i) {
        particleChannels[i] = ParticleFluidChannel();
        particleChannels[i].id = kParticleIds[i];
        particleChannels[i].name = kParticleNames[i];
    }
    // The position in this list is the id that ReadFluidLibChannel and UpdateFromFluidLibrary
    // switch on, so entries cannot be reordered on their own: 0 is the three-array colour, 1 to 3
    // are the velocity, and 5 and 6 are taken from one shared array.
    static const char* const kFluidNames[8] = {"color", "velocity.x", "velocity.y", "velocity.z",
                                               "temperature", "fuel", "fire", "smoke"};
    for (int i = 0; i < 8; ++i) {
        fluidChannels[i] = FluidLibChannel();
        fluidChannels[i].id = i;
        fluidChannels[i].name = kFluidNames[i];
    }
    SCENE_ASSERT(!grid);
    return CreateOrRenameGrid(users);
}

// The grid carries the path key of the geometry's first user. When another user becomes the first,
// the existing grid is renamed rather than replaced, so its voxels need no regeneration for that.
// Both Initialize and Update call this, and it fails without a user or a grid.
bool SceneVolumeGeometry::CreateOrRenameGrid(const GeometryUserSet& users)
{
    const TrackedObject* tracked = FirstUser(users);
    if (!tracked)
        return false;
    if (!grid) {
        grid = LW_VolumeGrid_New(tracked->pathKey.c_str());
        if (grid)
            grid->SetObjectName(tracked->GetName().c_str());
    } else if (tracked->pathKey != grid->GetName()) {
        grid->SetName(tracked->pathKey.c_str());
        grid->SetObjectName(tracked->GetName().c_str());
    }
    if (!grid)
        return false;
    flags &= ~GEOMETRY_REBUILD;
    return true;
}

// Does what the sources have in common (name, shared visibility, material) and then passes on to
// one route by object type. The material has to come first: the routes read the requested channels
// from it, and most need to know whether it changed. A type without a route gives false.
bool SceneVolumeGeometry::Update(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    TrackedObject* tracked = FirstUser(users);
    SCENE_ASSERT(tracked && tracked->Leaf() && ctx.frame);
    if (!tracked || !tracked->Leaf() || !ctx.frame)
        return false;
    HostObject* object = tracked->Leaf();
    if (!CreateOrRenameGrid(users))
        return false;

    if (instanceCount > 1) {
        const int32_t mask = int32_t(DefaultVisibilityFlags());
        const int current = grid->GetMeshFlags();
        // The flags are converted again when the core's flags are not the ones last written, or
        // when the wanted mask is another one. SetMeshFlags is then called just for a converted
        // value that differs from the current one.
        if (current != coreMeshFlags || mask != visibilityMask) {
            const uint32_t converted = ToCachedMeshFlags(uint32_t(mask), uint32_t(current));
            if (int(converted) != current) {
                visibilityMask = mask;
                coreMeshFlags = int32_t(converted);
                grid->SetMeshFlags(int(converted));
            }
        }
        // One grid holds one placement: the instance updated last decides it.
        LW_Log(LW_LOG_WARNING, "Volume: '%s': %llu placements share one grid; only the last one is rendered",
               tracked->longName.c_str(), static_cast<unsigned long long>(instanceCount));
    }

    // Holds one material or none, since the core grid takes a single one. The routes therefore
    // test GetSize before they use list[0].
    MaterialArray list;
    if (LWMaterial* core = CoreMaterialOf(tracked->FindMatchingTag(), ctx))
        list.Append(core);
    bool materialsChanged = false;
    // A new material forces the in-memory routes to regenerate, because it decides which channels
    // are copied at all. The VDB route does not receive the flag: it hands over a path, and no
    // channel is selected there.
    if (!SameMaterials(list, materials)) {
        SetMaterials(list, list);
        grid->SetMaterial(list.GetSize() ? list[0] : nullptr);
        materialsChanged = true;
    }

    const Int32 type = object->GetType();
    if (type == TYPE_VDB_VOLUME)
        return UpdateFromVdbFile(*tracked, users, list, ctx);
    if (type == TYPE_TFD_CONTAINER)
        return UpdateFromTurbulenceFD(*tracked, users, list, materialsChanged, ctx);
    if (type == TYPE_PARTICLE_FLUID_DOMAIN)
        return UpdateFromParticleFluid(*tracked, users, list, materialsChanged, ctx);
    if (type == TYPE_VOLUME_MESHER || type == TYPE_VOLUME_BUILDER)
        return UpdateFromHostVolumes(*tracked, users, list, materialsChanged, ctx);
    if (type == TYPE_FLUID_SIMULATION)
        return UpdateFromFluidLibrary(*tracked, users, list, materialsChanged, ctx);
    return false;
}

// Gathers the current state into r and compares it with what the last StoreRegeneration kept; a
// single difference is enough. The kept values are not replaced here, so a route that returns
// before storing finds a difference in key, time or channel names again at the next update.
SceneVolumeGeometry::Regeneration SceneVolumeGeometry::TestRegeneration(TrackedObject& tracked,
                                                                        const GeometryUserSet& users,
                                                                        const MaterialArray& list, bool materialsChanged,
                                                                        SceneUpdateContext& ctx, bool otherReason)
{
    Regeneration r;
    HostObject* object = tracked.Leaf();
    r.key.Set(object, tracked.pathKey, kVolumeKeyFlags);
    RefreshAttributeRequests(tracked, users, ctx.frame->document, r.attributes);
    r.dirtyCount = GetCacheDirtyCount(object);
    r.time = ctx.frame->time;
    // Without a material the channel list stays empty. It then differs from a list kept earlier,
    // so that losing the material is noticed as a change.
    if (list.GetSize())
        LW_Material_GetRequestedVolumeChannels(list[0], r.channels);
    const bool sameNames = r.channels == requestedChannels;
    r.needed = (flags & GEOMETRY_SOURCE_CHANGED) || !(r.key == changeKey) || r.dirtyCount != cacheDirtyCount ||
               r.attributes || !SameTime(r.time, generatedTime) || materialsChanged || !sameNames || otherReason;
    return r;
}

// Called once a route has dealt with the change. The VDB path is dropped because the grid now
// holds generated voxels: if a file is used afterwards, its path differs from the empty one and
// SetFile is called again.
void SceneVolumeGeometry::StoreRegeneration(Regeneration& r)
{
    changeKey = r.key;
    cacheDirtyCount = r.dirtyCount;
    generatedTime = r.time;
    vdbPath.clear();
    requestedChannels = r.channels;
    flags &= ~GEOMETRY_SOURCE_CHANGED;
}

// ---------------------------------------------------------------- host volumes

HostGridRecord HostGridRecord::Read(HostObject* builder)
{
    // Takes a snapshot of a builder's grid for one update; the grid itself stays the host's. A
    // null builder, or a builder without a grid, gives a record that Usable rejects, so callers
    // need no test of their own.
    HostGridRecord r;
    r.builder = builder;
    r.grid = builder ? builder->GetVolumeGrid() : nullptr;
    if (r.grid) {
        r.name = r.grid->GetName().ToUtf8();
        r.valueType = r.grid->GetValueType();
        r.transform = r.grid->GetTransform();
        r.grid->GetDimensions(r.dimensions[0], r.dimensions[1], r.dimensions[2]);
        // Counts from the host's dimensions are taken in 64 bits, saturated.
        r.voxelCount = VoxelTotal(r.dimensions[0], r.dimensions[1], r.dimensions[2]);
        // Types 6 and 7 hold vectors as floats and doubles, 1 and 2 the matching scalars; the
        // converters are chosen by the same codes.
        r.components = r.valueType == 6 || r.valueType == 7 ? 3 : 1;
    }
    // An unnamed grid takes the name of its builder object. baseName keeps this name unchanged
    // when the caller later appends .x, .y or .z, so that a split vector can still be recognised
    // by its whole name.
    if (r.name.empty() && builder)
        r.name = builder->GetName().ToUtf8();
    r.baseName = r.name;
    return r;
}

// Admits just the four value types that have a converter. An empty name is refused because
// materials select grids by name.
bool HostGridRecord::Usable() const
{
    return grid && grid->IsUsable() && !name.empty() &&
           (valueType == 1 || valueType == 2 || valueType == 6 || valueType == 7);
}

// The scalar forms put the fallback in the first entry alone, since that is the one a scalar
// conversion reads. It takes effect when the grid's own background is not finite.
ConvertResult ConvertFloatGrid(const HostGridRecord& r, float fallback, float* out, LWVolumeGrid& grid, int index)
{
    const double f[3] = {fallback, 0, 0};
    return Convert<false, Writes::Scalar>(r, f, out, grid, index);
}
ConvertResult ConvertDoubleGrid(const HostGridRecord& r, float fallback, float* out, LWVolumeGrid& grid, int index)
{
    const double f[3] = {fallback, 0, 0};
    return Convert<true, Writes::Scalar>(r, f, out, grid, index);
}
// The fallback is passed in the host's orientation; Convert turns its z, so a caller must not
// negate it beforehand.
ConvertResult ConvertFloatVectorGrid(const HostGridRecord& r, const LWVector3& fallback, float* out,
                                     LWVolumeGrid& grid, int index)
{
    const double f[3] = {fallback.x, fallback.y, fallback.z};
    return Convert<false, Writes::Vector>(r, f, out, grid, index);
}
ConvertResult ConvertDoubleVectorGrid(const HostGridRecord& r, const LWVector3& fallback, float* out,
                                      LWVolumeGrid& grid, int index)
{
    const double f[3] = {fallback.x, fallback.y, fallback.z};
    return Convert<true, Writes::Vector>(r, f, out, grid, index);
}
// The fallback fills all three entries because r.component decides in Convert which one is used.
// For component 2 it arrives negated, like the stored values.
ConvertResult ConvertFloatVectorComponent(const HostGridRecord& r, float fallback, float* out, LWVolumeGrid& grid,
                                          int index)
{
    const double f[3] = {fallback, fallback, fallback};
    return Convert<false, Writes::Component>(r, f, out, grid, index);
}
ConvertResult ConvertDoubleVectorComponent(const HostGridRecord& r, float fallback, float* out, LWVolumeGrid& grid,
                                           int index)
{
    const double f[3] = {fallback, fallback, fallback};
    return Convert<true, Writes::Component>(r, f, out, grid, index);
}

// A builder is its own source, while a mesher contributes the builders found for it. Usable grids
// become records, which are matched with velocity names and requested channels, given places in
// one buffer and converted. The answer is false when there is no usable grid or no memory for the
// voxels; having no material or no voxels to show is answered with true and a cleared
// GEOMETRY_HAS_PRIMITIVES.
bool SceneVolumeGeometry::UpdateFromHostVolumes(TrackedObject& tracked, const GeometryUserSet& users,
                                                const MaterialArray& list, bool materialsChanged,
                                                SceneUpdateContext& ctx)
{
    FrameInfo& frame = *ctx.frame;
    HostObject* object = tracked.Leaf();
    std::vector<HostObject*> builders;
    if (object->GetType() == TYPE_VOLUME_BUILDER)
        builders.push_back(object);
    else
        CollectVolumeBuilders(object, builders);

    std::vector<HostGridRecord> records;
    for (HostObject* builder : builders) {
        SCENE_ASSERT(builder && builder->GetType() == TYPE_VOLUME_BUILDER);
        HostGridRecord r = HostGridRecord::Read(builder);
        if (!r.Usable())
            continue;
        // Component 0 marks a plain scalar, because the later code takes -1 for a whole vector
        // that needs three floats per voxel.
        if (r.components == 1) {
            r.component = 0;
            records.push_back(r);
            continue;
        }
        // A vector grid named v is offered as v.x, v.y, v.z and as v itself, four records over one
        // host grid, so that a material can ask for either form. A record costs no voxel memory
        // until it is selected.
        for (int c = 0; c < 3; ++c) {
            HostGridRecord part = r;
            part.name = r.name + (c == 0 ? ".x" : c == 1 ? ".y" : ".z");
            part.component = c;
            records.push_back(part);
        }
        records.push_back(r);
    }
    if (records.empty()) {
        LW_Log(LW_LOG_ERROR, "Volume: '%s': No grids available", tracked.longName.c_str());
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return false;
    }

    // A builder's voxels are units of its space; inside a mesher's cache they are placed by the
    // first grid's builder relative to the mesher.
    LWMatrix4x4 gridTransform;
    // Expresses the first grid's transform in the mesher's own space. If neither is rotated or
    // scaled, a mesher at x = 100 and a grid at x = 130 leave an offset of 30.
    if (object->GetType() == TYPE_VOLUME_MESHER)
        gridTransform = HostMatrixToLW(MultiplyMatrix(InvertMatrix(tracked.worldMatrix), records.front().transform));
    bool transformChanged = false;
    {
        LWMatrix4x4 current;
        // The grid's current matrix is compared exactly: the same inputs produce the same floats,
        // so no tolerance is needed. A difference has to force a regeneration, because the new
        // matrix is set at the end of one and nowhere else in this route.
        grid->GetGridTransform(current);
        for (int i = 0; i < 4 && !transformChanged; ++i)
            for (int j = 0; j < 4; ++j)
                if (current.m[i][j] != gridTransform.m[i][j])
                    transformChanged = true;
    }

    Regeneration regen = TestRegeneration(tracked, users, list, materialsChanged, ctx, transformChanged);
    if (!regen.needed)
        return true;
    if (!list.GetSize()) {
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return true;
    }

    // Velocity grids, only with transform samples to blur between.
    HostString hx, hy, hz;
    float velocityScale = 1.0f;
    int32_t velocityMode = 1;
    ReadTagVelocityBlur(tracked, hx, hy, hz, velocityScale, velocityMode);
    LWArray<LWString> velocityNames;
    if (frame.motion.transformSteps > 1) {
        const std::string X = hx.ToUtf8(), Y = hy.ToUtf8(), Z = hz.ToUtf8();
        int found[3] = {-1, -1, -1};
        for (size_t i = 0; i < records.size(); ++i) {
            HostGridRecord& r = records[i];
            // A record counts as velocity when its full name is one of the three names from the
            // tag, or when the first name is that of the vector grid it was split from.
            const bool ofX = r.components == 3 && r.baseName == X;
            const bool mx = r.name == X || (ofX && r.component == 0);
            const bool my = r.name == Y || (ofX && r.component == 1);
            const bool mz = r.name == Z || (ofX && r.component == 2);
            if (mx)
                found[0] = int(i);
            if (my)
                found[1] = int(i);
            if (mz)
                found[2] = int(i);
            r.velocity = mx || my || mz;
        }
        // The three axes must be found in three different records. Otherwise velocityNames stays
        // empty, and a record is then no longer selected for being velocity but just for being
        // requested by the material.
        if (found[0] >= 0 && found[1] >= 0 && found[2] >= 0 && found[0] != found[1] && found[1] != found[2] &&
            found[0] != found[2]) {
            velocityNames.push_back(LWString(X));
            velocityNames.push_back(LWString(Y));
            velocityNames.push_back(LWString(Z));
        }
    }

    LW_Material_GetRequestedVolumeChannels(list[0], regen.channels);
    LWArray<LWString> names;
    LWArray<bool> scalar;
    int64_t total = 0;
    int selected = 0;
    for (HostGridRecord& r : records) {
        r.selected = Contains(regen.channels, r.name) || (r.velocity && !velocityNames.empty());
        if (!r.selected)
            continue;
        ++selected;
        names.push_back(LWString(r.name));
        scalar.push_back(r.component != -1);
        // Offsets count floats, not voxels. A whole vector of 10 × 10 × 10 voxels takes 3000
        // floats, so the record selected after it starts at 3000; selected as one component it
        // would take 1000.
        r.bufferOffset = total;
        total = AddVoxels(total, VoxelTotal(r.voxelCount, 1, 1, r.component == -1 ? 3 : 1));
    }
    if (total < 1) {
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        // Only grids without voxels: nothing to draw, tried again next time. Answering false
        // would have the Scene drop the volume every frame.
        if (selected == 0)
            StoreRegeneration(regen);
        return true;
    }
    float* voxels = AllocateVoxels(total);
    {
        if (!voxels) {
            LW_Log(LW_LOG_ERROR, kVoxelBufferFailure, tracked.longName.c_str());
            flags &= ~GEOMETRY_HAS_PRIMITIVES;
            return false;
        }
    }

    // The list of names fixes the grid numbers: SetGridData refers to a position in it. The loop
    // below must therefore walk the records in the order in which the names were collected and
    // count the selected ones alone.
    grid->DefineGrids(names, scalar, list[0]);
    int index = 0;
    for (const HostGridRecord& r : records) {
        if (!r.selected)
            continue;
        const int i = index++;
        if (r.voxelCount == 0) {
            const float zero = 0.0f;
            grid->SetGridData(i, &zero, 0, 0, 0, 0, 0, 0);
            continue;
        }
        float* out = voxels + r.bufferOffset;
        if (r.component == -1) {
            if (r.valueType == 6)
                ConvertFloatVectorGrid(r, LWVector3{0, 0, 0}, out, *grid, i);
            else
                ConvertDoubleVectorGrid(r, LWVector3{0, 0, 0}, out, *grid, i);
            continue;
        }
        // The type code picks the converter that reads the matching element size. Types 6 and 7
        // occur here as single components; their whole-vector form was dealt with above.
        switch (r.valueType) {
        case 1: ConvertFloatGrid(r, 0.0f, out, *grid, i); break;
        case 2: ConvertDoubleGrid(r, 0.0f, out, *grid, i); break;
        case 6: ConvertFloatVectorComponent(r, 0.0f, out, *grid, i); break;
        case 7: ConvertDoubleVectorComponent(r, 0.0f, out, *grid, i); break;
        default: break;
        }
    }
    grid->SetVelocityGrids(velocityNames);
    grid->SetVelocityScale(PerFrame(velocityScale, frame));
    grid->SetGridTransform(gridTransform);
    grid->FinishGrids();
    FreeVoxels(voxels);
    flags |= GEOMETRY_HAS_PRIMITIVES;
    // Kept just after the voxels were delivered. An update that failed for lack of memory has
    // returned before this, so its changed key, time or channels are found again at the next
    // update.
    StoreRegeneration(regen);
    return true;
}

// ---------------------------------------------------------------- the fluid library

namespace {

using FluidBoxFn = void (*)(HostObject*, Int32*, Int32*, Int32*);
using FluidSizeFn = void (*)(double*, double*, double*, HostObject*);
using FluidVoxelFn = double (*)(HostObject*);
using FluidFloatsFn = const float* (*)(HostObject*);
using FluidColourFn = const uint16_t* (*)(HostObject*);

// Visits every voxel of a box held y fastest, then z, then x, as its index x fastest (d) and its
// index in the library's array (q). Blocks of x and y keep both sides of the transpose in cache.
template <class Visit>
void ReorderYFastest(int64_t nx, int64_t ny, int64_t nz, int64_t count, Visit visit)
{
    // Works in tiles of 16 × 16 voxels in x and y; std::min cuts the last tile when the size is
    // not a multiple of 16, so a width of 20 gives tiles of 16 and 4.
    constexpr int64_t kBlock = 16;
    for (int64_t z = 0; z < nz; ++z)
        for (int64_t x0 = 0; x0 < nx; x0 += kBlock)
            for (int64_t y0 = 0; y0 < ny; y0 += kBlock) {
                const int64_t x1 = std::min(nx, x0 + kBlock), y1 = std::min(ny, y0 + kBlock);
                for (int64_t x = x0; x < x1; ++x) {
                    // Both indices are computed at the start of a run in y. In a box of 2 × 3 × 4
                    // voxels, (1, 0, 0) is q = 1 × 12 = 12 in the library's array and d = 1 in the
                    // core's. One step in y then moves q by 1 and d by a row of nx.
                    int64_t q = x * (ny * nz) + z * ny + y0;
                    int64_t d = (z * ny + y0) * nx + x;
                    SCENE_ASSERT(q + (y1 - y0) - 1 < count && d + (y1 - y0 - 1) * nx < count);
                    for (int64_t y = y0; y < y1; ++y, ++q, d += nx)
                        visit(d, q);
                }
            }
}

const float* FluidFloats(Int32 offset, HostObject* object)
{
    // A missing library entry gives null, just like a channel without data, so the caller has a
    // single case to skip.
    auto fn = HostLibraryEntry<FluidFloatsFn>(LIB_FLUID_LIBRARY, offset);
    return fn ? fn(object) : nullptr;
}

} // namespace

void ReadFluidLibChannel(FluidLibChannel& c, HostObject* object)
{
    // The channel records live in the geometry from one update to the next. Clearing them first
    // keeps an array or a size of the previous frame from being used when a library entry is
    // missing this time.
    c.data = nullptr;
    c.colour[0] = c.colour[1] = c.colour[2] = nullptr;
    c.dim[0] = c.dim[1] = c.dim[2] = 0;
    c.min[0] = c.min[1] = c.min[2] = 0;
    if (auto dims = HostLibraryEntry<FluidBoxFn>(LIB_FLUID_LIBRARY, 24))
        dims(object, &c.dim[0], &c.dim[1], &c.dim[2]);
    if (auto mins = HostLibraryEntry<FluidBoxFn>(LIB_FLUID_LIBRARY, 16))
        mins(object, &c.min[0], &c.min[1], &c.min[2]);
    switch (c.id) {
    case 0:
        for (int k = 0; k < 3; ++k) {
            // The three colour entries lie 8 apart, at the offsets 72, 80 and 88 for k = 0, 1 and
            // 2.
            auto fn = HostLibraryEntry<FluidColourFn>(LIB_FLUID_LIBRARY, 72 + 8 * k);
            c.colour[k] = fn ? fn(object) : nullptr;
        }
        break;
    case 1: c.data = FluidFloats(48, object); break;
    case 2: c.data = FluidFloats(56, object); break;
    case 3: c.data = FluidFloats(64, object); break;
    case 4: c.data = FluidFloats(96, object); break;
    case 5:
    // Two channels share this array; UpdateFromFluidLibrary separates them by the sign of the
    // values.
    case 6: c.data = FluidFloats(104, object); break;
    case 7: c.data = FluidFloats(112, object); break;
    default: SCENE_ASSERT(false); break;
    }
}

// Returns true on every path; whether there is something to draw is told by
// GEOMETRY_HAS_PRIMITIVES. The compared state is stored only after the voxels were delivered, so
// leaving early for lack of material, channels or memory does not record the update as done.
bool SceneVolumeGeometry::UpdateFromFluidLibrary(TrackedObject& tracked, const GeometryUserSet& users,
                                                 const MaterialArray& list, bool materialsChanged,
                                                 SceneUpdateContext& ctx)
{
    FrameInfo& frame = *ctx.frame;
    HostObject* object = tracked.Leaf();
    Regeneration regen = TestRegeneration(tracked, users, list, materialsChanged, ctx, false);
    if (!regen.needed)
        return true;
    SCENE_ASSERT(grid);
    if (!list.GetSize()) {
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return true;
    }
    flags |= GEOMETRY_OWN_TRANSFORM; // the simulation box moves with its object
    const float velocityScale = ObjectTagFloat(object, kTagVelocityScale, 1.0);
    const bool blur = frame.motion.transformSteps >= 2;

    LWArray<LWString> names, velocityNames;
    LWArray<bool> scalar;
    int64_t total = 0;
    for (FluidLibChannel& c : fluidChannels) {
        c.selected = false;
        ReadFluidLibChannel(c, object);
        const bool vector = c.id == 0;
        // Channels without voxels or data drop out before their names are collected, so that no
        // grid is defined which the second loop could not fill. The colour counts as present just
        // when all three of its arrays are.
        if (c.dim[0] <= 0 || c.dim[1] <= 0 || c.dim[2] <= 0)
            continue;
        if (vector ? !(c.colour[0] && c.colour[1] && c.colour[2]) : !c.data)
            continue;
        const bool velocity = c.id >= 1 && c.id <= 3;
        // Velocity is also taken when the material does not ask for it, because the core needs it
        // for motion blur; that requires at least two transform steps.
        if (!Contains(regen.channels, c.name) && !(velocity && blur))
            continue;
        names.push_back(LWString(c.name));
        scalar.push_back(!vector);
        if (velocity)
            velocityNames.push_back(LWString(c.name));
        c.selected = true;
        // Counts from the library's dimensions are taken in 64 bits, saturated.
        c.length = VoxelTotal(c.dim[0], c.dim[1], c.dim[2], vector ? 3 : 1);
        total = AddVoxels(total, c.length);
    }
    if (total == 0) {
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return true;
    }
    float* voxels = AllocateVoxels(total);
    if (!voxels) {
        LW_Log(LW_LOG_ERROR, "Volume: '%s': Could not allocate voxel buffer.", tracked.longName.c_str());
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return true;
    }
    SCENE_ASSERT(!names.empty());
    grid->DefineGrids(names, scalar, list[0]);
    int index = 0;
    int64_t offset = 0;
    for (const FluidLibChannel& c : fluidChannels) {
        if (!c.selected)
            continue;
        SCENE_ASSERT(offset + c.length <= total);
        float* out = voxels + offset;
        const int64_t nx = c.dim[0], ny = c.dim[1], nz = c.dim[2];
        // Maps the library's 16-bit colours to 0..1, with 65535 becoming 1.
        constexpr float kColourScale = 1.0f / 65535.0f;
        const int64_t count = nx * ny * nz;
        const float* v = c.data;
        switch (c.id) {
        case 0: {
            const uint16_t *red = c.colour[0], *green = c.colour[1], *blue = c.colour[2];
            ReorderYFastest(nx, ny, nz, count, [&](int64_t d, int64_t q) {
                out[3 * d] = float(red[q]) * kColourScale;
                out[3 * d + 1] = float(green[q]) * kColourScale;
                out[3 * d + 2] = float(blue[q]) * kColourScale;
            });
            break;
        }
        // Fuel and fire are the two signs of one array. A value of -0.4 gives fuel 0.4 and fire 0,
        // and 0.7 gives fuel 0 and fire 0.7. A value that is not a number fails both comparisons
        // and becomes 0 in either channel.
        case 5: ReorderYFastest(nx, ny, nz, count, [&](int64_t d, int64_t q) { out[d] = v[q] <= 0.0f ? -v[q] : 0.0f; }); break;
        case 6: ReorderYFastest(nx, ny, nz, count, [&](int64_t d, int64_t q) { out[d] = v[q] >= 0.0f ? v[q] : 0.0f; }); break;
        default: ReorderYFastest(nx, ny, nz, count, [&](int64_t d, int64_t q) { out[d] = v[q]; }); break;
        }
        // The library gives a first index and a size, the core wants inclusive ends: from -8 with
        // 16 voxels the last index is 7.
        grid->SetGridData(index++, out, c.min[0], c.min[1], c.min[2], c.min[0] + c.dim[0] - 1,
                          c.min[1] + c.dim[1] - 1, c.min[2] + c.dim[2] - 1);
        offset += c.length;
    }
    grid->SetVelocityGrids(velocityNames);
    grid->SetVelocityScale(PerFrame(velocityScale, frame));
    // Centred on the object in x and z, starting at its origin in y.
    const auto voxelSize = HostLibraryEntry<FluidVoxelFn>(LIB_FLUID_LIBRARY, 40);
    const float s = voxelSize ? float(voxelSize(object)) : 1.0f;
    double bx = 0, by = 0, bz = 0;
    if (auto size = HostLibraryEntry<FluidSizeFn>(LIB_FLUID_LIBRARY, 32))
        size(&bx, &by, &bz, object);
    LWMatrix4x4 g;
    g.m[0][0] = g.m[1][1] = g.m[2][2] = s;
    // Half the box size is taken off in x and z and nothing in y: a box of 200 × 300 × 100 is
    // moved by -100 in x and -50 in z.
    g.m[3][0] = float(-bx * 0.5);
    g.m[3][2] = float(-bz * 0.5);
    grid->SetGridTransform(g);
    grid->FinishGrids();
    FreeVoxels(voxels);
    StoreRegeneration(regen);
    flags |= GEOMETRY_HAS_PRIMITIVES;
    return true;
}

// ---------------------------------------------------------------- the particle plug-in's fluids

void ReadParticleFluidChannel(ParticleFluidChannel& c, HostObject* object)
{
    SCENE_ASSERT(object && c.id != 0);
    // The outputs are cleared before the early return, so that a refused call leaves an empty
    // channel which the caller skips.
    c.data[0] = c.data[1] = c.data[2] = nullptr;
    c.voxelSize = 0.0;
    for (int a = 0; a < 3; ++a)
        c.min[a] = c.dim[a] = 0;
    if (!object || c.id == 0)
        return;
    ParticleLibFluidChannelInfo(object, c.id, c.info[0], c.info[1]);
    // A vector channel is kept by the plug-in as three consecutive scalar ones: 1001 is read from
    // 7, 8 and 9, and 1002 from 10, 11 and 12. Other ids are passed on unchanged.
    const int first = c.id == 1001 ? 7 : c.id == 1002 ? 10 : c.id;
    c.data[0] = ParticleLibFluidChannelData(object, first, &c.voxelSize, &c.min[0], &c.min[1], &c.min[2], &c.dim[0],
                                            &c.dim[1], &c.dim[2]);
    if (!c.IsVector())
        return;
    for (int k = 1; k < 3; ++k) {
        double voxelSize = 0.0;
        int64_t min[3] = {0, 0, 0}, dim[3] = {0, 0, 0};
        c.data[k] = ParticleLibFluidChannelData(object, first + k, &voxelSize, &min[0], &min[1], &min[2], &dim[0],
                                                &dim[1], &dim[2]);
        // The box of the first component stands for all three. The copy in UpdateFromParticleFluid
        // reads the three arrays with one common index, which is valid just when their boxes are
        // the same.
        SCENE_ASSERT(min[0] == c.min[0] && min[1] == c.min[1] && min[2] == c.min[2]);
        SCENE_ASSERT(dim[0] == c.dim[0] && dim[1] == c.dim[1] && dim[2] == c.dim[2]);
    }
}

// Follows the same two loops as the fluid library route, one to select and measure, one to copy,
// and answers true on every path as well. The differences are the placement in world space, the
// array order and the voxel size, which comes with the channels.
bool SceneVolumeGeometry::UpdateFromParticleFluid(TrackedObject& tracked, const GeometryUserSet& users,
                                                  const MaterialArray& list, bool materialsChanged,
                                                  SceneUpdateContext& ctx)
{
    FrameInfo& frame = *ctx.frame;
    HostObject* object = tracked.Leaf();
    Regeneration regen = TestRegeneration(tracked, users, list, materialsChanged, ctx, false);
    if (!regen.needed)
        return true;
    SCENE_ASSERT(grid);
    if (!list.GetSize()) {
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return true;
    }
    flags &= ~GEOMETRY_OWN_TRANSFORM; // the domain's voxels are placed in world space
    const float velocityScale = ObjectTagFloat(object, kTagVelocityScale, 1.0);
    const bool blur = frame.motion.transformSteps >= 2;

    LWArray<LWString> names, velocityNames;
    LWArray<bool> scalar;
    int64_t total = 0;
    for (ParticleFluidChannel& c : particleChannels) {
        c.selected = false;
        ReadParticleFluidChannel(c, object);
        const bool vector = c.IsVector();
        if (c.dim[0] <= 0 || c.dim[1] <= 0 || c.dim[2] <= 0)
            continue;
        if (!c.data[0] || (vector && !(c.data[1] && c.data[2])))
            continue;
        const bool velocity = c.id >= 4 && c.id <= 6;
        if (!Contains(regen.channels, c.name) && !(velocity && blur))
            continue;
        names.push_back(LWString(c.name));
        scalar.push_back(!vector);
        if (velocity)
            velocityNames.push_back(LWString(c.name));
        c.selected = true;
        c.length = VoxelTotal(c.dim[0], c.dim[1], c.dim[2], vector ? 3 : 1);
        total = AddVoxels(total, c.length);
    }
    if (total == 0) {
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return true;
    }
    float* voxels = AllocateVoxels(total);
    if (!voxels) {
        LW_Log(LW_LOG_ERROR, "Volume: '%s': Could not allocate voxel buffer.", tracked.longName.c_str());
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return true;
    }
    SCENE_ASSERT(!names.empty());
    grid->DefineGrids(names, scalar, list[0]);
    int index = 0;
    int64_t offset = 0;
    double voxelSize = 0.0;
    for (const ParticleFluidChannel& c : particleChannels) {
        if (!c.selected)
            continue;
        // The core grid has one transform for all its channels, so the voxel size of the first
        // selected channel stands for the others too.
        if (index == 0)
            voxelSize = c.voxelSize;
        SCENE_ASSERT(offset + c.length <= total);
        float* out = voxels + offset;
        const int64_t nx = c.dim[0], ny = c.dim[1], nz = c.dim[2];
        const int64_t count = nx * ny * nz;
        // The plug-in's arrays already run x fastest.
        if (!c.IsVector()) {
            // A scalar channel can be copied in one piece, because source and destination have the
            // same order. The vector channels need the loop below to interleave three arrays into
            // triples.
            std::copy(c.data[0], c.data[0] + count, out);
        } else {
            for (int64_t z = 0; z < nz; ++z)
                for (int64_t y = 0; y < ny; ++y)
                    for (int64_t x = 0; x < nx; ++x) {
                        const int64_t i = (z * ny + y) * nx + x;
                        SCENE_ASSERT(i < count);
                        out[3 * i] = c.data[0][i];
                        out[3 * i + 1] = c.data[1][i];
                        out[3 * i + 2] = c.data[2][i];
                    }
        }
        grid->SetGridData(index++, out, int(c.min[0]), int(c.min[1]), int(c.min[2]), int(c.min[0] + nx - 1),
                          int(c.min[1] + ny - 1), int(c.min[2] + nz - 1));
        offset += c.length;
    }
    grid->SetVelocityGrids(velocityNames);
    grid->SetVelocityScale(PerFrame(velocityScale, frame));
    LWMatrix4x4 g;
    g.m[0][0] = g.m[1][1] = g.m[2][2] = float(voxelSize);
    grid->SetGridTransform(g);
    grid->FinishGrids();
    FreeVoxels(voxels);
    StoreRegeneration(regen);
    flags |= GEOMETRY_HAS_PRIMITIVES;
    return true;
}

// ---------------------------------------------------------------- TurbulenceFD caches

namespace {

template <class Fn>
Fn TfdEntry(Int32 offset)
{
    return HostLibraryEntry<Fn>(LIB_TFD_CACHE, offset);
}

// The shader settings record as the cache library expects it before filling it. Its ten text
// members are empty texts; nothing of ours is kept in them.
struct alignas(8) TfdShaderSettings {
    // Plain bytes, since the record is addressed by offsets alone. The alignment of 8 lets the
    // library read the doubles and pointers in it at their natural places.
    unsigned char bytes[TFD_SETTINGS_SIZE] = {};

    template <class T>
    void Put(int offset, T value) { std::memcpy(bytes + offset, &value, sizeof(value)); }
    void Init()
    {
        std::memset(bytes, 0, sizeof(bytes));
        Put<double>(24, 24.0);
        Put<double>(32, 0.5);
        Put<double>(40, 0.5);
        for (int offset : {104, 180, 216})
            Put<float>(offset, 1.0f);
        for (int offset : {136, 144, 248, 256})
            Put<double>(offset, 0.01);
        for (int offset : {152, 264})
            Put<double>(offset, 0.56);
        for (int offset : {160, 272, 280})
            Put<double>(offset, 1.0);
        static const int kTextPointers[10] = {56, 72, 80, 96, 112, 168, 184, 192, 208, 224};
        for (int k = 0; k < 10; ++k) {
            // Text k starts at 288 + 40 × k, so text 2 is at 368. The stored pointers lead into
            // this same record, which therefore must not be copied or moved after Init: a copy
            // would still point at the texts of the original.
            unsigned char* text = bytes + kTextStart + kTextSize * k;
            Put<void*>(kTextPointers[k], text);
            ResetText(k);
        }
    }
    // An empty text: no data, length 0, the capacity of the inline buffer.
    void ResetText(int k)
    {
        const int at = kTextStart + kTextSize * k;
        std::memset(bytes + at, 0, kTextSize);
        Put<uint64_t>(at + 32, 15);
    }
    void Release()
    {
        for (int k = 0; k < 10; ++k)
            ResetText(k);
    }
    // Meant to be read after the library has filled the record. The caller tells apart 1 and 2;
    // any other value means plain sampling.
    Int32 SamplingMode() const
    {
        Int32 mode = 0;
        std::memcpy(&mode, bytes + TFD_SETTINGS_SAMPLING_MODE, sizeof(mode));
        return mode;
    }

    static constexpr int kTextStart = 288;
    static constexpr int kTextSize = 40;
};

// The length of a matrix axis is the scale along it, whatever the rotation.
double AxisLength(const Vector& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

// Resamples the simulation cache of the current frame into grids of its own, at a distance of step
// cache voxels. A cache that cannot be opened is logged and answered with true and a cleared
// GEOMETRY_HAS_PRIMITIVES; nothing is stored then, so a cache that appears later is still picked
// up.
bool SceneVolumeGeometry::UpdateFromTurbulenceFD(TrackedObject& tracked, const GeometryUserSet& users,
                                                 const MaterialArray& list, bool materialsChanged,
                                                 SceneUpdateContext& ctx)
{
    FrameInfo& frame = *ctx.frame;
    HostObject* object = tracked.Leaf();
    Regeneration regen = TestRegeneration(tracked, users, list, materialsChanged, ctx, false);
    if (!regen.needed)
        return true;
    SCENE_ASSERT(grid);
    if (!list.GetSize()) {
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return true;
    }
    // Accessors and samplers of the cache live only for this update, whichever way it ends.
    struct DropChannels {
        TfdChannel* channels;
        ~DropChannels()
        {
            // The count has to follow the size of tfdChannels, which Initialize fills with the
            // same ten entries.
            for (int i = 0; i < 10; ++i) {
                channels[i].accessor.reset();
                channels[i].sampler.reset();
            }
        }
    } drop{tfdChannels};

    const float step = ObjectTagFloat(object, kTagCacheStep, 1.0);
    const float velocityScale = ObjectTagFloat(object, kTagVelocityScale, 1.0);
    HostString hostPath;
    if (auto cachePath = TfdEntry<TfdCachePathFn>(64))
        cachePath(&hostPath, object);
    const std::string path = hostPath.ToUtf8();
    const auto cacheFrame = TfdEntry<TfdCacheFrameFn>(80);
    const Int32 cacheFrameNumber = cacheFrame ? cacheFrame(object) : 0;
    std::shared_ptr<TfdReader> reader = OpenTurbulenceFDCache(path.c_str(), cacheFrameNumber);
    if (!reader) {
        LW_Log(LW_LOG_ERROR, "Volume: '%s': TurbulenceFD simulation cache not found. Path:'%s' Frame:%d",
               tracked.longName.c_str(), path.c_str(), int(cacheFrameNumber));
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
        return true;
    }
    TfdShaderSettings settings;
    settings.Init();
    if (auto fill = TfdEntry<TfdShaderSettingsFn>(72))
        fill(object, settings.bytes);
    const Int32 mode = settings.SamplingMode();

    // The cache box in the object's space, mirrored in z, one grid voxel every step cache voxels.
    Matrix cache = IdentityMatrix();
    Vector unusedA, unusedB;
    if (auto cacheMatrix = TfdEntry<TfdCacheMatrixFn>(8))
        cacheMatrix(object, &cache, &unusedA, &unusedB);
    // Just the lengths of the three axes are used below, so neither a rotation nor an offset in
    // this matrix reaches the grid; the offset is taken from the reader's origin instead.
    const Matrix m = MultiplyMatrix(InvertMatrix(object->GetMg()), InvertMatrix(cache));
    const double a = AxisLength(m.v1), b = AxisLength(m.v2), c = AxisLength(m.v3);
    int64_t nx = reader->ResolutionX(), ny = reader->ResolutionY(), nz = reader->ResolutionZ();
    int origin[3] = {0, 0, 0};
    reader->Origin(origin);
    LWMatrix4x4 gridTransform;
    // The voxel size grows with step, while the origin is counted in cache voxels and takes the
    // plain scale. With a scale of 2, a step of 2 and an origin of 10, voxels are 4 wide and the
    // grid starts at 20. In z both terms are negated.
    gridTransform.m[0][0] = float(a * step);
    gridTransform.m[1][1] = float(b * step);
    gridTransform.m[2][2] = float(-c * step);
    gridTransform.m[3][0] = float(origin[0] * a);
    gridTransform.m[3][1] = float(origin[1] * b);
    gridTransform.m[3][2] = float(-origin[2] * c);
    if (step > 0) {
        // The division cuts off the rest: 101 cache voxels at a step of 2 give 50. A step larger
        // than the resolution gives 0, and the block below is then skipped, so the object shows
        // nothing.
        nx = int64_t(double(nx) / step);
        ny = int64_t(double(ny) / step);
        nz = int64_t(double(nz) / step);
    }

    bool delivered = false;
    float* voxels = nullptr;
    if (nx >= 1 && ny >= 1 && nz >= 1) {
        LW_Material_GetRequestedVolumeChannels(list[0], regen.channels);
        const int64_t count = VoxelTotal(nx, ny, nz);
        const bool blur = frame.motion.transformSteps > 1;
        LWArray<LWString> names, velocityNames;
        LWArray<bool> scalar;
        int64_t total = 0;
        const auto makeSampler = TfdEntry<TfdMakeSamplerFn>(32);
        const auto freeSampler = TfdEntry<TfdFreeSamplerFn>(56);
        for (TfdChannel& e : tfdChannels) {
            e.selected = false;
            int components = 1;
            if (e.colour) {
                // The colour channels are computed by a sampler of the cache library, the others
                // are read through an accessor of the open cache. A channel that offers neither is
                // passed over without a message, since a cache need not hold all ten.
                void* sampler = makeSampler ? makeSampler(object, HostString(e.cacheName)) : nullptr;
                if (!sampler)
                    continue;
                // The deleter keeps its own copy of the library's release function, so the sampler
                // is returned to the library that made it whenever the last reference goes.
                e.sampler = std::shared_ptr<void>(sampler, [freeSampler](void* s) {
                    if (freeSampler)
                        freeSampler(s);
                });
                components = 3;
            } else {
                e.accessor = std::shared_ptr<TfdChannelAccessor>(reader->OpenChannel(e.cacheName));
                if (!e.accessor)
                    continue;
            }
            if (!Contains(regen.channels, e.name) && !(e.velocity && blur))
                continue;
            names.push_back(LWString(e.name));
            scalar.push_back(components == 1);
            if (e.velocity)
                velocityNames.push_back(LWString(e.name));
            e.selected = true;
            e.length = VoxelTotal(count, 1, 1, components);
            total = AddVoxels(total, e.length);
        }
        if (total >= 1) {
            voxels = AllocateVoxels(total);
            if (!voxels)
                LW_Log(LW_LOG_ERROR, kVoxelBufferFailure, tracked.longName.c_str());
        }
        if (voxels) {
            SCENE_ASSERT(!names.empty());
            grid->DefineGrids(names, scalar, list[0]);
            const auto sampleColour = TfdEntry<TfdSampleColourFn>(40);
            int index = 0;
            int64_t offset = 0;
            for (TfdChannel& e : tfdChannels) {
                if (!e.selected)
                    continue;
                float* out = voxels + offset;
                // Offset and grid number move on before the tests below, so that a channel passed
                // over there would not shift the data of the channels after it.
                offset += e.length;
                const int i = index++;
                if (e.colour) {
                    SCENE_ASSERT(e.sampler);
                    if (!e.sampler)
                        continue;
                } else if (!e.accessor) {
                    continue;
                }
                TfdChannelAccessor* accessor = e.accessor.get();
                for (int64_t z = 0; z < nz; ++z)
                    for (int64_t y = 0; y < ny; ++y)
                        for (int64_t x = 0; x < nx; ++x) {
                            const int64_t d = (z * ny + y) * nx + x;
                            // Positions are in cache voxels and may lie between them: at a step of
                            // 2.5, grid voxel 10 is sampled at 25.
                            const float px = float(x) * step, py = float(y) * step, pz = float(z) * step;
                            if (e.colour) {
                                const Vector p(px, py, pz);
                                if (sampleColour)
                                    sampleColour(out + 3 * d, e.sampler.get(), p);
                                else
                                    out[3 * d] = out[3 * d + 1] = out[3 * d + 2] = 0.0f;
                            } else if (mode == 1) {
                                out[d] = accessor->SampleMode1(px, py, pz);
                            } else if (mode == 2) {
                                out[d] = accessor->SampleMode2(px, py, pz);
                            } else {
                                out[d] = accessor->Sample(px, py, pz);
                            }
                        }
                // The box starts at 0 on each axis because the cache's origin is already part of
                // gridTransform; adding it here would move the volume twice.
                grid->SetGridData(i, out, 0, 0, 0, int(nx - 1), int(ny - 1), int(nz - 1));
            }
            grid->SetVelocityGrids(velocityNames);
            grid->SetVelocityScale(PerFrame(velocityScale, frame));
            grid->SetGridTransform(gridTransform);
            grid->FinishGrids();
            FreeVoxels(voxels);
            delivered = true;
        }
    }
    StoreRegeneration(regen);
    if (delivered)
        flags |= GEOMETRY_HAS_PRIMITIVES;
    else
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
    settings.Release();
    reader.reset();
    return true;
}

// ---------------------------------------------------------------- VDB files

std::string ResolveVdbPath(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    // The file is resolved for the current time and frame rate, so a numbered sequence can give
    // another path on every frame. An unset file returns an empty path silently, while a file that
    // is set but not found is logged.
    FrameInfo& frame = *ctx.frame;
    const LWFile file = GetLWFileParameter(tracked.Leaf(), DescriptionId(VOLUME_FILE));
    HostPath candidate;
    file.ResolveFileAtTime(candidate, frame.time, frame.frameRate);
    if (candidate.IsEmpty())
        return std::string();
    std::string path = ResolveTexturePathWithFlags(&frame.textures, candidate, kVdbResolveFlags).GetString().ToUtf8();
    if (path.empty()) {
        const std::string named = candidate.GetString().ToUtf8();
        LW_Log(LW_LOG_WARNING, "Volume: '%s': Could not resolve VDB file '%s'", tracked.longName.c_str(),
               named.c_str());
        // With "Abort Rendering on Missing Resource" the core meets the missing file itself.
        if (!frame.notRenderSetting20302)
            path = named;
    }
    return path;
}

// Has its own change test instead of TestRegeneration: no voxels are copied, and the time counts
// just as far as it changes the resolved path. A still file is therefore not set again on every
// frame.
bool SceneVolumeGeometry::UpdateFromVdbFile(TrackedObject& tracked, const GeometryUserSet& users,
                                            const MaterialArray& list, SceneUpdateContext& ctx)
{
    FrameInfo& frame = *ctx.frame;
    HostObject* object = tracked.Leaf();
    ObjectKey key;
    key.Set(object, tracked.pathKey, kVolumeKeyFlags);
    bool attributes = false;
    RefreshAttributeRequests(tracked, users, frame.document, attributes);
    const uint32_t dirtyCount = GetCacheDirtyCount(object);
    const std::string path = ResolveVdbPath(tracked, ctx);

    // Settled before the test for changes, because a material that comes or goes alters whether
    // there is something to draw even when the file and the object stay the same.
    if (list.GetSize() && !path.empty() && grid)
        flags |= GEOMETRY_HAS_PRIMITIVES;
    else
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
    if (!(flags & GEOMETRY_SOURCE_CHANGED) && key == changeKey && dirtyCount == cacheDirtyCount && !attributes &&
        path == vdbPath)
        return true;
    SCENE_ASSERT(grid);
    if (!grid)
        return false;
    if (path != vdbPath && !path.empty()) {
        // The existence of a file is checked just when its path is new. A missing file returns
        // before the new path is stored, so the next update tries it again and finds it once it
        // has been written.
        if (frame.notRenderSetting20302 && !frame.textures.FileExists(HostPath(HostString(path.c_str())))) {
            LW_Log(LW_LOG_ERROR, "Volume: '%s': Could not load volume file '%s'", tracked.longName.c_str(),
                   path.c_str());
            return false;
        }
        grid->SetFile(path.c_str());
    }
    const BaseContainer* data = object->GetDataInstance();
    LWArray<LWString> velocity;
    HostString names[3];
    for (int i = 0; i < 3; ++i) {
        names[i] = data ? data->GetString(VOLUME_VELOCITY_X + i) : HostString();
        TrimString(names[i], U' ');
    }
    // Velocity needs a name for each axis. With one or two names, or names of blanks alone, which
    // are empty after trimming, the list stays empty and clears whatever was set before.
    if (!names[0].IsEmpty() && !names[1].IsEmpty() && !names[2].IsEmpty())
        for (const HostString& n : names)
            velocity.push_back(LWString(n.ToUtf8()));
    grid->SetVelocityGrids(velocity);
    grid->SetVelocityScale(PerFrame(data ? float(data->GetFloat(VOLUME_VELOCITY_SCALE, 1.0)) : 1.0f, frame));
    grid->SetGridTransform(LWMatrix4x4());
    changeKey = key;
    cacheDirtyCount = dirtyCount;
    vdbPath = path;
    flags &= ~GEOMETRY_SOURCE_CHANGED;
    return true;
}

// ---------------------------------------------------------------- instances

SceneVolumeInstance::~SceneVolumeInstance()
{
    // Undoes the count taken in CreateInstance. The geometry is accessed here, so it has to
    // outlive its instances.
    if (geometry && geometry->instanceCount > 0)
        --geometry->instanceCount;
    geometry = nullptr;
    LW_MatteInfo_Delete(matte);
    matte = nullptr;
    transformSamples.Clear();
}

// Sizes the transform samples and writes visibility and matte data into the shared grid. It has to
// run before UpdateSamples, which learns from the sample count whether the motion is blurred.
// Without blur there is a single sample.
bool SceneVolumeInstance::Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool)
{
    SCENE_ASSERT(geometry && tracked && ctx.frame);
    if (!geometry || !tracked || !ctx.frame)
        return true;
    FrameInfo& frame = *ctx.frame;
    bool transformBlur = false;
    uint32_t deformationSteps = 0;
    ReadTagMotionBlur(*tracked, transformBlur, deformationSteps, frame.motion.transformSteps > 1,
                      frame.motion.deformationBlur, frame.motion.deformSteps);
    int64_t n = 1;
    if (transformBlur) {
        SCENE_ASSERT(frame.motion.transformSteps != 0);
        if (frame.motion.transformSteps > 0)
            n = frame.motion.transformSteps;
    }
    LWVolumeGrid* grid = geometry->grid;
    SCENE_ASSERT(grid);
    if (!grid)
        return true;
    if (transformSamples.Reset(n))
        grid->SetTransformBlur(n > 1);
    SCENE_ASSERT(matte);
    const int32_t mask = int32_t(ReadTagVisibilityFlags(*tracked));
    const int current = grid->GetMeshFlags();
    bool changed = false;
    // The same test as in SceneVolumeGeometry::Update, but with the visibility from the object's
    // own tag in place of the defaults.
    if (current != geometry->coreMeshFlags || mask != geometry->visibilityMask) {
        const uint32_t converted = ToCachedMeshFlags(uint32_t(mask), uint32_t(current));
        if (int(converted) != current) {
            geometry->visibilityMask = mask;
            geometry->coreMeshFlags = int32_t(converted);
            grid->SetMeshFlags(int(converted));
            changed = true;
        }
    }
    if (matte) {
        ReadTagMatteInfo(*matte, *tracked, frame.colorConverter, changed);
        grid->SetMatteInfo(*matte);
    }
    return true;
}

// Writes the placement for one time step into the core grid. The object's matrix, where it counts,
// is combined with the scene scale, which reaches the position as well as the size.
void SceneVolumeInstance::UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sampleIndex)
{
    if (!geometry || !geometry->grid || !tracked || !ctx.frame)
        return;
    const FrameInfo& frame = *ctx.frame;
    const bool blurred = transformSamples.SampleCount() > 1;
    // Without blur just the frame's own step is used, and it goes to sample 0. If that step is 1,
    // calls for 0 and 2 return here; with blur each step has the sample of its own number.
    if (!blurred && int64_t(sampleIndex) != frame.motion.frameSampleIndex)
        return;
    SCENE_ASSERT(tracked->Leaf());
    LWMatrix4x4 placement;
    // Tells apart voxels that move with their object from those already in world space, for which
    // the object's matrix would be applied a second time. The fluid library route sets the flag,
    // the particle route clears it.
    if (geometry->flags & GEOMETRY_OWN_TRANSFORM)
        placement = HostMatrixToLW(tracked->worldMatrix);
    LWMatrix4x4 scale;
    const float e = float(frame.sceneScale.scale);
    scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = e;
    LWMatrix4x4 t;
    placement.Multiply(t, scale);
    const int64_t i = blurred ? int64_t(sampleIndex) : 0;
    geometry->grid->SetTransform(t, int(i));
    // A sample that is not marked counts as missing, and Prepare computes it from the marked ones.
    if (frame.updateLevel > 2)
        transformSamples.MarkValid(i);
}

// Completes the samples after UpdateSamples has run. FillMissing decides which are missing; the
// three functions copy one sample, interpolate between two or extrapolate from two, and read and
// write the matrices held by the core grid, so the host object is not needed here.
bool SceneVolumeInstance::Prepare(TrackedObject*, SceneUpdateContext& ctx)
{
    if (!ctx.frame || !geometry || !geometry->grid)
        return true;
    LWVolumeGrid* grid = geometry->grid;
    transformSamples.FillMissing(
        [grid](int64_t target, int64_t source) {
            LWMatrix4x4 m;
            grid->SetTransform(grid->GetTransform(m, int(source)), int(target));
        },
        [grid](int64_t target, int64_t first, int64_t second, float w) {
            LWMatrix4x4 a, b, m;
            InterpolateMatrix(m, grid->GetTransform(a, int(first)), grid->GetTransform(b, int(second)), w);
            grid->SetTransform(m, int(target));
        },
        [grid](int64_t target, int64_t first, int64_t second, float w) {
            LWMatrix4x4 a, b, m;
            ExtrapolateMatrix(m, grid->GetTransform(a, int(first)), grid->GetTransform(b, int(second)), w);
            grid->SetTransform(m, int(target));
        });
    // Has to follow FillMissing, since it reads the samples 0 to 2 from the grid and writes all
    // three back; before that step some of them might not have been set.
    if (ctx.frame->motion.stepsRaisedFromTwo && transformSamples.SampleCount() > 1) {
        LWMatrix4x4 samples[3];
        for (int k = 0; k < 3; ++k)
            grid->GetTransform(samples[k], k);
        SymmetrizeMotionSamples(samples);
        for (int k = 0; k < 3; ++k)
            grid->SetTransform(samples[k], k);
    }
    return true;
}
