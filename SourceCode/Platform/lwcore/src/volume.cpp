// Volume grids: their settings, the dense grids a translation defines and the float and vector
// grids of OpenVDB files.
#include "lw/lwvolume.h"
#include "coremath.h"
#include "vdbcheck.h"

#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <string>

namespace {

// Guards g_live, which grids made or deleted on different threads share.
std::mutex g_liveMutex;
// Addresses handed out by LW_VolumeGrid_New and not yet deleted. They are compared, not
// dereferenced, so a stale pointer can be looked up.
std::set<const LWVolumeGrid*> g_live;

void InitialiseOpenVDB()
{
    // Threads that arrive together wait here until the first has registered the grid types.
    static std::once_flag once;
    std::call_once(once, [] { openvdb::initialize(); });
}

// The file transform of a grid as a row-vector matrix; only linear maps are read.
bool IndexToWorld(const openvdb::math::Transform& transform, LWMatrix4x4& out)
{
    const openvdb::math::MapBase::ConstPtr map = transform.baseMap();
    // A frustum map, for one, is not linear and has no single 4x4 matrix. SetFile leaves such a
    // grid out.
    if (!map || !map->isLinear())
        return false;
    const openvdb::Mat4d m = map->getAffineMap()->getMat4();
    // OpenVDB's matrices also act on row vectors with the translation in row 3.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out.m[i][j] = float(m(i, j));
    return true;
}

// The dense values the grids of one file may take together: 1 GiB of floats. The whole active box
// of a grid becomes dense, so two far-apart voxels would otherwise ask for any size.
constexpr uint64_t kDenseValueBudget = uint64_t(1) << 28;

// False, with the reason in refused, when the grid's dense box is more than budget values (what
// is left of it after the grid is taken).
template <class GridT, int N>
bool DenseOf(const GridT& grid, LWVolumeGrid::Grid& out, uint64_t& budget, std::string& refused)
{
    const openvdb::CoordBBox box = grid.evalActiveVoxelBoundingBox();
    out.name = grid.getName();
    out.components = N;
    out.fromFile = true;
    if (box.empty()) {
        // One zero per component instead of no values: FindGrid passes over a grid whose values
        // are empty. An empty grid takes nothing from the budget.
        out.values.assign(N, 0.0f);
        return true;
    }
    const openvdb::Coord lo = box.min(), hi = box.max();
    for (int a = 0; a < 3; ++a) {
        out.min[a] = lo[a];
        out.max[a] = hi[a];
    }
    // Both ends are inclusive, hence the + 1: -3 to 4 is 8 voxels. The subtraction is done in 64
    // bits because the full int range spans 2^32, more than an int holds.
    const uint64_t nx = uint64_t(int64_t(hi.x()) - lo.x() + 1), ny = uint64_t(int64_t(hi.y()) - lo.y() + 1),
                   nz = uint64_t(int64_t(hi.z()) - lo.z() + 1);
    // Each factor is below 2^33 and every partial product is checked: none wraps.
    uint64_t count = nx;
    // Once the product passes the budget the remaining factors are skipped, which keeps it too
    // large for the test below. With 2^28 left, 2^20 x 2^10 gives 2^30 and stops there.
    for (const uint64_t f : {ny, nz, uint64_t(N)})
        if (count <= budget)
            count *= f;
    if (count > budget) {
        // The budget counts 4-byte floats, so shifting by 18 gives MiB: 2^28 >> 18 is 1024.
        refused = "grid '" + out.name + "' spans " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
                  std::to_string(nz) + " voxels, more than the " + std::to_string(kDenseValueBudget >> 18) +
                  " MiB a volume file may fill";
        return false;
    }
    budget -= count;
    // Voxels that are not active stay at 0, whatever background value the grid has.
    out.values.assign(count, 0.0f);
    // The iterator also stops at active tiles, where one value stands for a whole block, so each
    // value is written over its full bounding box.
    for (auto it = grid.cbeginValueOn(); it; ++it) {
        openvdb::CoordBBox span;
        it.getBoundingBox(span);
        for (auto c = span.begin(); c; ++c) {
            // x runs fastest, then y, then z, the layout Field::ValueAtIndex reads. With nx 4 and
            // ny 3, the voxel at offset (1, 2, 1) gets (1 * 3 + 2) * 4 + 1 = 21. The budget keeps
            // each side within 2^28, so the int differences fit.
            const uint64_t i = (uint64_t((*c).z() - lo.z()) * ny + uint64_t((*c).y() - lo.y())) * nx +
                               uint64_t((*c).x() - lo.x());
            if constexpr (N == 1) {
                out.values[i] = float(*it);
            } else {
                const auto v = *it;
                for (int k = 0; k < 3; ++k)
                    out.values[3 * i + k] = float(v[k]);
            }
        }
    }
    return true;
}

} // namespace

LWVolumeGrid::~LWVolumeGrid()
{
    LW_Material_Release(m_material);
}

const char* LWVolumeGrid::GetName() const
{
    const_cast<LWVolumeGrid*>(this)->Called("GetName");
    return m_name.c_str();
}

void LWVolumeGrid::SetName(const char* name)
{
    Called("SetName");
    m_name = name ? name : "";
}

void LWVolumeGrid::SetObjectName(const char* name)
{
    Called("SetObjectName");
    m_objectName = name ? name : "";
}

void LWVolumeGrid::SetTransformBlur(bool on)
{
    Called("SetTransformBlur");
    m_transformBlur = on;
}

int LWVolumeGrid::GetMeshFlags() const
{
    const_cast<LWVolumeGrid*>(this)->Called("GetMeshFlags");
    return m_meshFlags;
}

void LWVolumeGrid::SetMeshFlags(int flags)
{
    Called("SetMeshFlags");
    m_meshFlags = flags;
}

// Samples are the object's placements over the shutter. With transform blur off, the renderer
// takes sample 0 alone.
void LWVolumeGrid::SetTransform(const LWMatrix4x4& transform, int sample)
{
    Called("SetTransform");
    if (!lwcore::SetTransformSample(m_transforms, transform, sample))
        LW_Log(LW_LOG_ERROR, "Volume '%s': motion sample %d out of range", m_name.c_str(), sample);
}

LWMatrix4x4 LWVolumeGrid::GetTransform(LWMatrix4x4& out, int sample) const
{
    const_cast<LWVolumeGrid*>(this)->Called("GetTransform");
    // Out-of-range samples are clamped: of two samples, -1 gives the first and 5 the last. The
    // list must hold at least one matrix, since size() - 1 wraps on an empty one.
    out = m_transforms[std::min(size_t(std::max(sample, 0)), m_transforms.size() - 1)];
    return out;
}

void LWVolumeGrid::SetMaterial(LWMaterial* material)
{
    Called("SetMaterial");
    if (material == m_material)
        return;
    // The grid holds one reference to its material. The new one is taken before the old one is
    // dropped, and the destructor gives back the last.
    if (material)
        material->AddRef();
    LW_Material_Release(m_material);
    m_material = material;
}

void LWVolumeGrid::SetMatteInfo(const LWMatteInfo& info)
{
    Called("SetMatteInfo");
    m_matte = info;
}

// Applied after a grid's own indexToObject and before the object's placement.
void LWVolumeGrid::SetGridTransform(const LWMatrix4x4& transform)
{
    Called("SetGridTransform");
    m_gridTransform = transform;
}

void LWVolumeGrid::GetGridTransform(LWMatrix4x4& out) const
{
    const_cast<LWVolumeGrid*>(this)->Called("GetGridTransform");
    out = m_gridTransform;
}

// Stored unchecked. VolumeScene uses them only when there are exactly three entries: three scalar
// grids, or one vector grid followed by two empty names.
void LWVolumeGrid::SetVelocityGrids(const LWArray<LWString>& names)
{
    Called("SetVelocityGrids");
    m_velocity = names;
}

// Multiplied by the shader's velocity_scale; a product of zero or one that is not finite turns
// velocity blur off.
void LWVolumeGrid::SetVelocityScale(float scale)
{
    Called("SetVelocityScale");
    m_velocityScale = scale;
}

// True only when at least one grid was read. After a failed read m_file stays set and m_fileGrids
// empty, so GetGrids gives no grids, not the defined ones. A null or empty path brings the defined
// grids back, though it returns false.
bool LWVolumeGrid::SetFile(const char* path)
{
    Called("SetFile");
    m_file = path ? path : "";
    m_fileGrids.clear();
    if (m_file.empty())
        return false;
    InitialiseOpenVDB();
    std::vector<Grid> grids;
    // Shared by all grids of the file: a 512^3 float grid takes 2^27 values, half of it, while a
    // 512^3 vector grid needs three times that and is refused.
    uint64_t budget = kDenseValueBudget;
    std::string refused;
    // OpenVDB reads a damaged file's sizes unchecked: its structure is walked first, and only
    // the grids that walk checked are read.
    std::vector<lwcore::VdbGridCheck> checks;
    std::string damage;
    if (!lwcore::CheckVdbFile(m_file, checks, damage)) {
        LW_Log(LW_LOG_ERROR, "Volume: cannot read volume file '%s': %s", m_file.c_str(), damage.c_str());
        return false;
    }
    lwcore::PrepareOpenVdbForCheckedFiles();
    try {
        openvdb::io::File file(m_file);
        // False turns delayed loading off, so the voxel values are in memory before the file is
        // closed.
        file.open(false);
        openvdb::GridPtrVec all;
        for (const lwcore::VdbGridCheck& check : checks)
            if (check.checked)
                all.push_back(file.readGrid(check.uniqueName));
        file.close();
        for (const openvdb::GridBase::Ptr& base : all) {
            if (!base)
                continue;
            Grid g;
            bool read = false;
            // Each cast gives null unless the grid has exactly that type, so at most one branch
            // runs. The second template argument must match the components of the value type.
            if (auto f = openvdb::gridPtrCast<openvdb::FloatGrid>(base))
                read = DenseOf<openvdb::FloatGrid, 1>(*f, g, budget, refused);
            else if (auto d = openvdb::gridPtrCast<openvdb::DoubleGrid>(base))
                read = DenseOf<openvdb::DoubleGrid, 1>(*d, g, budget, refused);
            else if (auto v = openvdb::gridPtrCast<openvdb::Vec3SGrid>(base))
                read = DenseOf<openvdb::Vec3SGrid, 3>(*v, g, budget, refused);
            else if (auto w = openvdb::gridPtrCast<openvdb::Vec3DGrid>(base))
                read = DenseOf<openvdb::Vec3DGrid, 3>(*w, g, budget, refused);
            // One grid over the budget fails the whole file; the grids already converted are
            // dropped with the local vector.
            if (!refused.empty())
                break;
            if (read && IndexToWorld(base->constTransform(), g.indexToObject))
                grids.push_back(std::move(g));
        }
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_ERROR, "Volume: cannot read volume file '%s': %s", m_file.c_str(), e.what());
        return false;
    } catch (...) {
        LW_Log(LW_LOG_ERROR, "Volume: cannot read volume file '%s'", m_file.c_str());
        return false;
    }
    if (!refused.empty()) {
        LW_Log(LW_LOG_ERROR, "Volume: cannot read volume file '%s': %s", m_file.c_str(), refused.c_str());
        return false;
    }
    if (grids.empty()) {
        LW_Log(LW_LOG_ERROR, "Volume: volume file '%s' holds no float or vector grid", m_file.c_str());
        return false;
    }
    m_fileGrids = std::move(grids);
    return true;
}

// Starts a definition: DefineGrids, then SetGridData by position in names, then FinishGrids.
// Calling it again drops what was pending, and GetGrids keeps giving the earlier grids until
// FinishGrids.
void LWVolumeGrid::DefineGrids(const LWArray<LWString>& names, const LWArray<bool>& scalar, LWMaterial* material)
{
    Called("DefineGrids");
    (void)material; // the grid's own material shades it
    m_pending.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        Grid g;
        g.name = names[i].str();
        // A grid without a scalar entry counts as scalar: three names with {true, false} get 1, 3
        // and 1 components.
        g.components = i < scalar.size() && !*(scalar.begin() + ptrdiff_t(i)) ? 3 : 1; // no operator[]: a bool array is packed
        m_pending.push_back(std::move(g));
    }
    m_defining = true;
}

// The bounds are inclusive and data holds every component of every voxel, components together and
// x fastest. Setting an index again replaces its values.
void LWVolumeGrid::SetGridData(int index, const float* data, int minX, int minY, int minZ, int maxX, int maxY,
                               int maxZ)
{
    Called("SetGridData");
    if (!m_defining || index < 0 || size_t(index) >= m_pending.size() || !data || maxX < minX || maxY < minY ||
        maxZ < minZ) {
        LW_Log(LW_LOG_ERROR, "Volume '%s': grid data %d refused", m_name.c_str(), index);
        return;
    }
    Grid& g = m_pending[size_t(index)];
    const int lo[3] = {minX, minY, minZ}, hi[3] = {maxX, maxY, maxZ};
    uint64_t count = uint64_t(g.components);
    for (int a = 0; a < 3; ++a) {
        g.min[a] = lo[a];
        g.max[a] = hi[a];
        // Bounds (0, 0, 0) to (3, 1, 0) with 3 components make 3 * 4 * 2 * 1 = 24 floats to read
        // from data.
        count *= uint64_t(int64_t(hi[a]) - lo[a] + 1);
    }
    // Copies the values, so the caller's buffer is not needed after the call.
    g.values.assign(data, data + count);
}

void LWVolumeGrid::FinishGrids()
{
    Called("FinishGrids");
    if (!m_defining)
        return;
    m_definedGrids.clear();
    // Names that never received data are dropped, so positions in m_definedGrids can differ from
    // those given to SetGridData.
    for (Grid& g : m_pending)
        if (!g.values.empty())
            m_definedGrids.push_back(std::move(g));
    m_pending.clear();
    m_defining = false;
    // Defined grids take the place of a file's.
    m_file.clear();
    m_fileGrids.clear();
}

// An empty m_file is what selects the defined grids. The reference is to the member itself, so its
// contents change with the next SetFile or FinishGrids.
const std::vector<LWVolumeGrid::Grid>& LWVolumeGrid::GetGrids() const
{
    return m_file.empty() ? m_definedGrids : m_fileGrids;
}

LWVolumeGrid* LW_VolumeGrid_New(const char* name)
{
    auto* grid = new (std::nothrow) LWVolumeGrid();
    if (!grid)
        return nullptr;
    grid->m_name = name ? name : "";
    grid->m_meshFlags = int(LW_CachedMeshFlag_Defaults());
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.insert(grid);
    return grid;
}

void LW_VolumeGrid_Delete(LWVolumeGrid* grid)
{
    if (!grid)
        return;
    {
        // The lock ends with this block, so the destructor and its material release run without
        // it. Erasing first means that of two deletes of one grid, the second finds nothing and is
        // refused.
        std::lock_guard<std::mutex> lock(g_liveMutex);
        if (!g_live.erase(grid)) {
            LW_Log(LW_LOG_ERROR, "LW_VolumeGrid_Delete: not a live volume grid");
            return;
        }
    }
    delete grid;
}

// Lists the grid names that the volume shader's "_channel" parameters hold, in parameter order and
// each once. The list comes back empty without a material or volume shader.
void LW_Material_GetRequestedVolumeChannels(const LWMaterial* material, LWArray<LWString>& channels)
{
    channels.clear();
    const LWShaderNode* volume = material ? material->GetFlagShader("LW_SF_VOLUME") : nullptr;
    if (!volume)
        return;
    std::set<std::string> seen;
    const size_t suffix = std::strlen("_channel");
    for (int i = 0; i < volume->GetParameterCount(); ++i) {
        const char* name = volume->GetParameterName(i);
        const size_t n = name ? std::strlen(name) : 0;
        // Compares the tail of the name: "density_channel" has 15 characters, so the last 8 are
        // tested from position 7. A name that is only the suffix does not count.
        if (n <= suffix || std::strcmp(name + n - suffix, "_channel") != 0)
            continue;
        LWString value;
        // The insert comes last so that only values that were read and are not empty enter seen.
        // Two channels that both name "smoke" give one entry.
        if (!volume->GetParameterString(i, value) || value.empty() || !seen.insert(value.str()).second)
            continue;
        channels.push_back(value);
    }
}
