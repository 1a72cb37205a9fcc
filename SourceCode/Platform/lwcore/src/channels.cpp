// Render channels, the block-sink base and the denoisers.
#include "lw/lwcore.h"
#include "state.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

// --- block sink base ---

LWBlockSink::LWBlockSink() = default;
// A sink may go while channels still list it (a Direct file deleted before the AOV sinks let
// go of their channels): it takes itself off every channel so no render reaches freed memory.
LWBlockSink::~LWBlockSink()
{
    // The alive flag, the registry lock and each channel's own lock are handled in there, so a
    // sink that dies before the registry exists or after it is gone costs nothing.
    lwcore::DetachSinkFromAllChannels(this);
}

// The base takes the callbacks it has no use for and drops them, so a derived sink overrides just
// those it needs.
void LWBlockSink::NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) {}
// Keeps the picture size for GetWidth and GetHeight. An override that does not call this one has
// to keep the size itself.
bool LWBlockSink::PreRender(uint32_t width, uint32_t height)
{
    m_width = width;
    m_height = height;
    return true;
}
bool LWBlockSink::PostRender()
{
    return true;
}
const LWArray<LWString>& LWBlockSink::GetMetadataArray() const
{
    // Keys and values alternate in one flat list: key at an even index, its value right after it.
    return m_metadata;
}
void LWBlockSink::SetMetadataArray(const LWArray<LWString>& keyValuePairs)
{
    m_metadata = keyValuePairs;
}
LWString LWBlockSink::GetMetadata(const char* key) const
{
    // The null test sits in the loop condition, so a null key falls through to the empty string.
    // The bound i + 1 < size passes over a last key that has no value: with 3 entries only the
    // pair at 0 and 1 is looked at.
    for (size_t i = 0; key && i + 1 < m_metadata.size(); i += 2)
        if (m_metadata[i].str() == key)
            return m_metadata[i + 1];
    return LWString();
}
// Overwrites the value of the first matching key or appends a new pair, so repeated calls with one
// key leave one entry. With {"a", "1"}, setting "a" to "2" gives {"a", "2"}, and setting "b" to
// "3" then gives {"a", "2", "b", "3"}.
void LWBlockSink::SetMetadata(const char* key, const char* value)
{
    if (!key)
        return;
    for (size_t i = 0; i + 1 < m_metadata.size(); i += 2)
        if (m_metadata[i].str() == key) {
            m_metadata[i + 1] = LWString(value);
            return;
        }
    m_metadata.push_back(LWString(key));
    m_metadata.push_back(LWString(value));
}
void LWBlockSink::SetPreviewPassthroughBlockSink(LWBlockSink*, uint32_t) {}
void LWBlockSink::OutputSamples(uint32_t, uint32_t, uint32_t, const float*) {}
void LWBlockSink::OutputDeepSamples(uint32_t, uint32_t, uint32_t, const float*) {}
void LWBlockSink::OutputDeepBlock(uint32_t, uint32_t, uint32_t, uint32_t, const float*) {}
// Storing and loading are refused unless a derived sink overrides them; the array is left as it
// was given.
bool LWBlockSink::SaveToStream(LWArray<uint8_t>&) const
{
    return false;
}
bool LWBlockSink::LoadFromStream(const LWArray<uint8_t>&)
{
    return false;
}
LWString LWBlockSink::GetFilename() const
{
    return m_filename;
}
void LWBlockSink::SetFilename(const LWString& path)
{
    m_filename = path;
}
uint32_t LWBlockSink::GetWidth() const
{
    return m_width;
}
uint32_t LWBlockSink::GetHeight() const
{
    return m_height;
}
// Only the stored numbers change here. A derived sink that holds pixels has to resize them in its
// override.
bool LWBlockSink::ChangeWidthHeight(uint32_t width, uint32_t height)
{
    m_width = width;
    m_height = height;
    return true;
}
bool LWBlockSink::LayerParticipatesInAutoCrop(uint32_t) const
{
    return true;
}
void LWBlockSink::Dilate(uint32_t) {}
LWRenderChannel* LWBlockSink::GetParentRenderChannel() const
{
    return m_parent;
}
void LWBlockSink::_SetParentRenderChannel(LWRenderChannel* channel)
{
    // A plain back pointer without ownership, set and cleared by the channel's attach and detach
    // methods while they hold the channel's lock.
    m_parent = channel;
}
bool LWBlockSink::Save(const LWCamera*)
{
    // False tells the caller that nothing was written; the base has no pixels to save.
    return false;
}
bool LWBlockSink::SaveTiled(const LWCamera*, int32_t, int32_t, int32_t, const LWArray<LWTileIndex>&)
{
    return false;
}

// --- channels ---

LWRenderChannel::~LWRenderChannel() = default;

// Adds the sink with the layer index that later goes back to it as the first argument of each
// OutputBlock call. The sink is not owned. A null sink is refused, and so is one already on this
// channel, even under another index.
bool LWRenderChannel::AttachBlockSink(LWBlockSink* sink, uint32_t index)
{
    if (!sink)
        return false;
    std::unique_lock lock(m_mutex);
    for (const auto& s : m_sinks)
        if (s.first == sink)
            return false;
    m_sinks.emplace_back(sink, index);
    // A sink may be on several channels at once, but it has one parent: the channel it was
    // attached to last.
    sink->_SetParentRenderChannel(this);
    return true;
}

// Waits for the exclusive lock, so it returns only after the blocks being delivered through this
// channel are done. False means that the sink was not listed here.
bool LWRenderChannel::DetachBlockSink(LWBlockSink* sink)
{
    std::unique_lock lock(m_mutex);
    auto it = std::find_if(m_sinks.begin(), m_sinks.end(), [&](const auto& s) { return s.first == sink; });
    if (it == m_sinks.end())
        return false;
    // The parent may by now be another channel that took the sink later; that link must survive.
    // With a sink attached to A and then to B, detaching it from A leaves B as the parent.
    if (sink->GetParentRenderChannel() == this)
        sink->_SetParentRenderChannel(nullptr);
    m_sinks.erase(it);
    return true;
}

void LWRenderChannel::DetachAllBlockSinks()
{
    std::unique_lock lock(m_mutex);
    // The same parent rule as in DetachBlockSink: only links that point to this channel are
    // cleared.
    for (const auto& s : m_sinks)
        if (s.first->GetParentRenderChannel() == this)
            s.first->_SetParentRenderChannel(nullptr);
    m_sinks.clear();
}

uint32_t LWRenderChannel::GetNumBlockSinks() const
{
    std::shared_lock lock(m_mutex);
    return uint32_t(m_sinks.size());
}

LWBlockSink* LWRenderChannel::GetBlockSink(uint32_t i) const
{
    std::shared_lock lock(m_mutex);
    // An index past the end gives null. The count may change between GetNumBlockSinks and this
    // call, since each takes the lock on its own, so a loop over the sinks must expect null.
    return i < m_sinks.size() ? m_sinks[i].first : nullptr;
}

void LWRenderChannel::SetEnabled(bool on)
{
    m_enabled.store(on);
}
bool LWRenderChannel::IsEnabled() const
{
    return m_enabled.load();
}
void LWRenderChannel::SetDenoised(bool on)
{
    m_denoised.store(on);
}
bool LWRenderChannel::IsDenoised() const
{
    return m_denoised.load();
}
void LWRenderChannel::SetDenoiseSubBuffers(uint32_t count)
{
    // At most two sub-buffers exist, so a request for 5 is stored as 2.
    m_subBuffers.store(std::min(count, 2u));
}
uint32_t LWRenderChannel::GetDenoiseSubBuffers() const
{
    return m_subBuffers.load();
}

// Delivers a block of one denoiser sub-buffer. Number 0 is refused because it stands for the
// picture itself, which goes through OutputBlock. With a count of 2, numbers 1 and 2 pass and 3 is
// dropped.
void LWRenderChannel::OutputSubBlock(uint32_t sub, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                     uint32_t rowLength, const float* pixels)
{
    if (!IsEnabled() || sub == 0 || sub > GetDenoiseSubBuffers())
        return;
    // The shared lock lets several threads deliver at once and keeps the list unchanged during the
    // loop. It is held while the sinks run, so a sink must not attach to or detach from this
    // channel inside its callback: that needs the exclusive lock and would wait for itself.
    std::shared_lock lock(m_mutex);
    for (const auto& s : m_sinks)
        s.first->OutputBlock(s.second, sub, x, y, width, height, rowLength, GetDataType(), "FLOAT32", false, pixels);
}

// Sends the block to each attached sink as sub-buffer 0, in the order of attachment and on the
// calling thread. A disabled channel drops it without calling a sink.
void LWRenderChannel::OutputBlock(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t rowLength,
                                  const float* pixels, bool flag)
{
    if (!IsEnabled())
        return;
    std::shared_lock lock(m_mutex);
    for (const auto& s : m_sinks)
        s.first->OutputBlock(s.second, 0, x, y, width, height, rowLength, GetDataType(), "FLOAT32", flag, pixels);
}

// Announces a coming block under the same enabled test and shared lock as OutputBlock. The sink's
// layer index is not passed, so a sink listed on two channels cannot tell from the arguments which
// one is calling.
void LWRenderChannel::NotifyWillRenderBlock(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    if (!IsEnabled())
        return;
    std::shared_lock lock(m_mutex);
    for (const auto& s : m_sinks)
        s.first->NotifyWillRenderBlock(x, y, width, height);
}

namespace {

// Compares text exactly, case included, so "full" does not match "FULL". A null name matches
// nothing, which lets the Configure methods pass their arguments on unchecked.
bool IsOneOf(const char* name, std::initializer_list<const char*> names)
{
    if (!name)
        return false;
    for (const char* n : names)
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

bool KnownFilter(const char* filter)
{
    return IsOneOf(filter, {"FULL", "MINDEPTH", "MAXDEPTH", "CENTERSAMPLE"});
}

} // namespace

// The filter is tested before the first assignment, so a refused call leaves the former settings
// whole.
bool LWRenderChannelWorld::Configure(const char* f, float sx, float sy, float sz, bool envToBlack)
{
    if (!KnownFilter(f))
        return false;
    filter = LWString(f);
    scale = {sx, sy, sz};
    environmentToBlack = envToBlack;
    return true;
}

bool LWRenderChannelDepth::Configure(const char* f, const char* m, bool autoR, float lo, float hi, bool envToBlack)
{
    // Both names have to be known before anything is stored; a good filter with a bad mode changes
    // nothing. The range is taken as given, with no test that lo lies below hi.
    if (!KnownFilter(f) || !IsOneOf(m, {"Z", "ZNORMALIZED", "ZNORMALIZEDINVERTED"}))
        return false;
    filter = LWString(f);
    mode = LWString(m);
    autoRange = autoR;
    rangeMin = lo;
    rangeMax = hi;
    environmentToBlack = envToBlack;
    return true;
}

void LWRenderChannelMotionVector::Configure(bool flagC, bool flagA, bool flagB, float samples, float rangeA,
                                            float rangeB)
{
    // The slots follow the order of the parameters: flagC, flagA, flagB here, then samples,
    // rangeA, rangeB. LW_RenderChannel_ResetAll writes the same slots by number, so a new order
    // has to be made in both places.
    flags[0] = flagC;
    flags[1] = flagA;
    flags[2] = flagB;
    values[0] = samples;
    values[1] = rangeA;
    values[2] = rangeB;
}

bool LWRenderChannelPuzzleMatte::Configure(const char* src, int32_t idR, int32_t idG, int32_t idB, bool f)
{
    // Only the source is checked; the three ids are stored whatever their values.
    if (!IsOneOf(src, {"MATERIALID", "OBJECTID"}))
        return false;
    source = LWString(src);
    ids[0] = idR;
    ids[1] = idG;
    ids[2] = idB;
    flag = f;
    return true;
}

namespace {

// The material AOVs the core produces and their data types.
const std::map<std::string, const char*>& MaterialAOVTypes()
{
    // Built once on the first call, which the language makes safe between threads, and constant
    // afterwards, so readers need no lock.
    static const std::map<std::string, const char*> types = [] {
        std::map<std::string, const char*> t;
        for (const char* n :
             {"DIRECTLIGHTING_DIFFUSE", "DIRECTLIGHTING_DIFFUSE_RAW", "DIFFUSE_TINT", "DIRECTLIGHTING_REFLECTIONS",
              "SSS", "SSS_RAW", "INDIRECTLIGHTING_REFLECTIONS", "INDIRECTLIGHTING_REFLECTIONS_RAW",
              "REFLECTIONS_TINT", "INDIRECTLIGHTING_REFRACTIONS", "INDIRECTLIGHTING_REFRACTIONS_RAW",
              "REFRACTIONS_TINT", "EMISSION", "GI", "GI_RAW", "CAUSTICS", "CAUSTICS_RAW", "SHADOWS", "MATTE",
              "VOLUMELIGHTING", "VOLUMEFOGTINT", "VOLUMEFOGEMISSION", "INDIRECTLIGHTING_TRANS_RAW", "TRANS_TINT",
              "DIRECTLIGHTING_TRANS_RAW", "LIGHTING_DIFFUSE_RAW", "LIGHTING_TRANS_RAW", "BACKGROUND", "CUSTOM",
              "BEAUTY"})
            t[n] = "RGBA";
        // These carry vectors or ids instead of colours, hence another data type for the sinks
        // that receive them.
        for (const char* n : {"NORMALS", "BUMPNORMALS", "OBJECTPOSITION", "OBJECTBUMPEDNORMAL", "IDSANDCOVERAGE"})
            t[n] = "POINT";
        t["AO_RAW"] = "SCALAR";
        return t;
    }();
    return types;
}

} // namespace

// Looks the name up in the table and takes the data type from there, so a caller cannot choose a
// type that disagrees with the AOV: "NORMALS" gives "POINT", "AO_RAW" gives "SCALAR". The two
// unnamed integers are ignored. An unknown name changes nothing.
bool LWRenderChannelMaterialAOV::Configure(const char* name, const char* display, bool opt, int32_t, int32_t,
                                           const char* vis, bool envToBlack, const char* group)
{
    // The map's find makes a std::string of the name, which must not be done with null, so null
    // goes straight to the not-found answer.
    auto it = name ? MaterialAOVTypes().find(name) : MaterialAOVTypes().end();
    if (it == MaterialAOVTypes().end())
        return false;
    aovName = LWString(name);
    displayName = LWString(display);
    dataType = LWString(it->second);
    option = opt;
    visibility = LWString(vis);
    environmentToBlack = envToBlack;
    lightGroup = LWString(group);
    return true;
}

namespace {

// Upper limit for the number of puzzle mattes and, separately, of material AOVs.
constexpr uint32_t kMaxIndexedChannels = 64;

// Owns the renderer's channels. Lock order is this mutex first, then the lock of a single channel,
// as in DetachSinkFromAllChannels; taking them the other way round could deadlock.
struct Channels {
    std::mutex mutex; // guards the vectors; the channels themselves live until the next reset
    std::unique_ptr<LWRenderChannelMain> main = std::make_unique<LWRenderChannelMain>();
    std::unique_ptr<LWRenderChannelMotionVector> motion = std::make_unique<LWRenderChannelMotionVector>();
    std::unique_ptr<LWRenderChannelObjectID> objectId = std::make_unique<LWRenderChannelObjectID>();
    std::vector<std::unique_ptr<LWRenderChannelWorld>> worlds;
    std::vector<std::unique_ptr<LWRenderChannelDepth>> depths;
    std::vector<std::unique_ptr<LWRenderChannelPuzzleMatte>> puzzles;
    std::vector<std::unique_ptr<LWRenderChannelMaterialAOV>> materials;
    // The number of channels callers may see. The vector can be longer, since lowering the count
    // does not remove channels.
    uint32_t puzzleCount = 0;
    uint32_t materialCount = 0;
    // Depth channels of callers in place of the renderer's, by index; not owned.
    std::vector<LWRenderChannelDepth*> depthOverrides = std::vector<LWRenderChannelDepth*>(2, nullptr);
    // Null until a caller hands a channel over through the matching setter; owned from then on.
    std::unique_ptr<LWRenderChannelRVMeshID> rvMesh;
    std::unique_ptr<LWRenderChannelRVMaterialID> rvMaterial;

    Channels();
    ~Channels();
    // Visits the owned channels and the callers' depth channels; the caller holds the mutex.
    // Puzzle and material channels beyond the current count are visited too, because a sink may
    // still be attached to them. A depth channel set at both indexes is visited twice, so f has to
    // bear repetition.
    template <class F> void ForEach(F&& f)
    {
        f(main.get());
        f(motion.get());
        f(objectId.get());
        for (auto& c : worlds) f(c.get());
        for (auto& c : depths) f(c.get());
        for (auto& c : puzzles) f(c.get());
        for (auto& c : materials) f(c.get());
        for (LWRenderChannelDepth* d : depthOverrides)
            if (d)
                f(d);
        if (rvMesh)
            f(rvMesh.get());
        if (rvMaterial)
            f(rvMaterial.get());
    }
    // One world channel and two depth channels exist from the start. ResetChannels builds the same
    // set, so a change here belongs there as well.
    void Init()
    {
        worlds.push_back(std::make_unique<LWRenderChannelWorld>(0));
        for (uint32_t i = 0; i < 2; ++i)
            depths.push_back(std::make_unique<LWRenderChannelDepth>(i));
    }
};

// True only while the registry object exists. It lies outside that object so that a sink destroyed
// at program exit can still ask.
std::atomic<bool> g_channelsAlive{false};

Channels::Channels()
{
    Init();
    g_channelsAlive.store(true);
}

Channels::~Channels()
{
    g_channelsAlive.store(false);
}

// Created on first use, so code that runs during static initialisation of other files can call it
// too.
Channels& TheChannels()
{
    static Channels c;
    return c;
}

// Tests the visible count as well as the list's size. After a count of 3 is lowered to 1, the list
// still holds 3 channels, but index 2 gives null.
template <class T>
T* Indexed(std::vector<std::unique_ptr<T>>& list, uint32_t count, uint32_t index)
{
    return index < count && index < list.size() ? list[index].get() : nullptr;
}

} // namespace

namespace lwcore {

// Replaces the channels by new ones, unlike LW_RenderChannel_ResetAll, which keeps the objects.
// Channel pointers fetched earlier are dead afterwards. Callers' depth channels are forgotten
// here, not deleted.
void ResetChannels()
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.main = std::make_unique<LWRenderChannelMain>();
    c.motion = std::make_unique<LWRenderChannelMotionVector>();
    c.objectId = std::make_unique<LWRenderChannelObjectID>();
    c.worlds.clear();
    c.worlds.push_back(std::make_unique<LWRenderChannelWorld>(0));
    c.depths.clear();
    for (uint32_t i = 0; i < 2; ++i)
        c.depths.push_back(std::make_unique<LWRenderChannelDepth>(i));
    c.puzzles.clear();
    c.materials.clear();
    c.puzzleCount = c.materialCount = 0;
    c.depthOverrides.assign(2, nullptr);
    c.rvMesh.reset();
    c.rvMaterial.reset();
}

void DetachSinkFromAllChannels(LWBlockSink* sink)
{
    // Asked before TheChannels so that a sink's destructor neither creates the registry just to
    // search it nor touches it after its own destruction.
    if (!g_channelsAlive.load())
        return;
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.ForEach([sink](LWRenderChannel* channel) { channel->DetachBlockSink(sink); });
}

} // namespace lwcore

// The lock covers only the reading of the pointer. The channel stays owned by the registry and
// must not be deleted by the caller.
LWRenderChannelMain* LW_RenderChannel_GetMain()
{
    std::lock_guard<std::mutex> lock(TheChannels().mutex);
    return TheChannels().main.get();
}

LWRenderChannelWorld* LW_RenderChannel_GetWorld(uint32_t index)
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    return Indexed(c.worlds, uint32_t(c.worlds.size()), index);
}

LWRenderChannelDepth* LW_RenderChannel_GetDepth(uint32_t index)
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    // A caller's channel goes before the renderer's own at the same index; with none set, the own
    // one is returned.
    if (index < c.depthOverrides.size() && index < c.depths.size() && c.depthOverrides[index])
        return c.depthOverrides[index];
    return Indexed(c.depths, uint32_t(c.depths.size()), index);
}

// The caller owns the result and gives it back through LW_RenderChannel_Depth_Delete. It has no
// effect on rendering by index until LW_RenderChannel_SetDepth puts it in a slot.
LWRenderChannelDepth* LW_RenderChannel_Depth_New(const char* name)
{
    auto* channel = new LWRenderChannelDepth(0);
    channel->name = LWString(name);
    return channel;
}

void LW_RenderChannel_Depth_Delete(LWRenderChannelDepth* channel)
{
    if (!channel)
        return;
    {
        Channels& c = TheChannels();
        std::lock_guard<std::mutex> lock(c.mutex);
        // Every slot holding the channel is emptied first, so LW_RenderChannel_GetDepth falls back
        // to the renderer's channel and never returns the deleted one. The block ends the lock
        // before the delete.
        for (LWRenderChannelDepth*& d : c.depthOverrides)
            if (d == channel)
                d = nullptr;
    }
    delete channel;
}

// Puts a caller's channel in place of the renderer's without taking ownership; null brings the
// renderer's back. With two slots, index 2 or higher is refused.
bool LW_RenderChannel_SetDepth(uint32_t index, LWRenderChannelDepth* channel)
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (index >= c.depthOverrides.size() || index >= c.depths.size())
        return false;
    c.depthOverrides[index] = channel;
    return true;
}

LWRenderChannelRVMeshID* LW_RenderChannel_RVMeshID_New(const char* name)
{
    auto* channel = new LWRenderChannelRVMeshID();
    channel->name = LWString(name);
    return channel;
}

LWRenderChannelRVMaterialID* LW_RenderChannel_RVMaterialID_New(const char* name)
{
    auto* channel = new LWRenderChannelRVMaterialID();
    channel->name = LWString(name);
    return channel;
}

// Takes ownership and destroys the channel set before; null just removes it. The caller must not
// delete the channel afterwards.
void LW_RenderChannel_SetRVMeshID(LWRenderChannelRVMeshID* channel)
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Resetting a unique_ptr to the pointer it already holds would delete the channel and keep the
    // dead pointer, so setting the same one again is skipped.
    if (c.rvMesh.get() != channel)
        c.rvMesh.reset(channel);
}

void LW_RenderChannel_SetRVMaterialID(LWRenderChannelRVMaterialID* channel)
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.rvMaterial.get() != channel)
        c.rvMaterial.reset(channel);
}

LWRenderChannelRVMeshID* LW_RenderChannel_GetRVMeshID()
{
    std::lock_guard<std::mutex> lock(TheChannels().mutex);
    return TheChannels().rvMesh.get();
}

LWRenderChannelRVMaterialID* LW_RenderChannel_GetRVMaterialID()
{
    std::lock_guard<std::mutex> lock(TheChannels().mutex);
    return TheChannels().rvMaterial.get();
}

LWRenderChannelMotionVector* LW_RenderChannel_GetMotionVector()
{
    std::lock_guard<std::mutex> lock(TheChannels().mutex);
    return TheChannels().motion.get();
}

LWRenderChannelObjectID* LW_RenderChannel_GetObjectID()
{
    std::lock_guard<std::mutex> lock(TheChannels().mutex);
    return TheChannels().objectId.get();
}

LWRenderChannelPuzzleMatte* LW_RenderChannel_GetPuzzleMatte(uint32_t index)
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    return Indexed(c.puzzles, c.puzzleCount, index);
}

LWRenderChannelMaterialAOV* LW_RenderChannel_GetMaterialAOV(uint32_t index)
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    return Indexed(c.materials, c.materialCount, index);
}

uint32_t LW_RenderChannel_GetNumWorlds()
{
    std::lock_guard<std::mutex> lock(TheChannels().mutex);
    return uint32_t(TheChannels().worlds.size());
}

uint32_t LW_RenderChannel_GetNumDepths()
{
    std::lock_guard<std::mutex> lock(TheChannels().mutex);
    return uint32_t(TheChannels().depths.size());
}

uint32_t LW_RenderChannel_GetNumPuzzleMattes()
{
    std::lock_guard<std::mutex> lock(TheChannels().mutex);
    return TheChannels().puzzleCount;
}

uint32_t LW_RenderChannel_GetNumMaterialAOVs()
{
    std::lock_guard<std::mutex> lock(TheChannels().mutex);
    return TheChannels().materialCount;
}

void LW_RenderChannel_SetNumPuzzleMattes(uint32_t count)
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Capped, so a request for 100 yields 64, and LW_RenderChannel_GetNumPuzzleMattes reports the
    // capped number.
    c.puzzleCount = std::min(count, kMaxIndexedChannels);
    // Channels are kept when the count shrinks: a sink may still hold one until it is released.
    while (c.puzzles.size() < c.puzzleCount)
        c.puzzles.push_back(std::make_unique<LWRenderChannelPuzzleMatte>(uint32_t(c.puzzles.size())));
}

void LW_RenderChannel_SetNumMaterialAOVs(uint32_t count)
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.materialCount = std::min(count, kMaxIndexedChannels);
    // Grows only. Each new channel is given its position as its index; after going from 3 to 1 and
    // back to 3, callers get the same objects with the settings they had.
    while (c.materials.size() < c.materialCount)
        c.materials.push_back(std::make_unique<LWRenderChannelMaterialAOV>(uint32_t(c.materials.size())));
}

// Puts settings back to defaults in place, so channel pointers held by callers stay valid. The
// puzzle and material counts are not changed.
void LW_RenderChannel_ResetAll()
{
    Channels& c = TheChannels();
    std::lock_guard<std::mutex> lock(c.mutex);
    // The part common to all channel kinds. It takes each channel's own lock inside the registry
    // lock, in the usual order.
    auto base = [](LWRenderChannel& ch) {
        ch.DetachAllBlockSinks();
        ch.SetEnabled(false);
        ch.SetDenoised(false);
        ch.SetDenoiseSubBuffers(0);
    };
    base(*c.main);
    base(*c.motion);
    // The same slots as in Configure: flagC on, flagA and flagB off, then samples 8, rangeA 0 and
    // rangeB 1.
    c.motion->flags[0] = true, c.motion->flags[1] = false, c.motion->flags[2] = false;
    c.motion->values[0] = 8.0f, c.motion->values[1] = 0.0f, c.motion->values[2] = 1.0f;
    base(*c.objectId);
    c.objectId->scale = 1.0f;
    // Only the slots are emptied; the callers' channels keep their settings and stay with their
    // owners.
    c.depthOverrides.assign(2, nullptr);
    if (c.rvMesh)
        base(*c.rvMesh);
    if (c.rvMaterial)
        base(*c.rvMaterial);
    for (auto& w : c.worlds) {
        base(*w);
        w->filter = "FULL";
        w->scale = LWVector3{1, 1, 1};
        w->environmentToBlack = true;
    }
    for (auto& d : c.depths) {
        base(*d);
        d->filter = "FULL";
        d->mode = "Z";
        d->autoRange = true;
        d->rangeMin = 0.0f;
        d->rangeMax = 10000.0f;
        d->environmentToBlack = true;
    }
    // Runs over the whole list and not just the visible count, so a channel that reappears when
    // the count grows has default settings.
    for (auto& p : c.puzzles) {
        base(*p);
        p->source = "MATERIALID";
        p->ids[0] = p->ids[1] = p->ids[2] = 0;
        p->flag = false;
    }
    for (auto& m : c.materials) {
        base(*m);
        m->aovName = LWString();
        m->displayName = LWString();
        m->dataType = "RGBA";
        m->option = false;
        m->visibility = LWString();
        m->environmentToBlack = true;
        m->lightGroup = LWString();
    }
}
