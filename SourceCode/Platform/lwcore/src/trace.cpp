// The traced scene of a render: one Embree geometry per core mesh, of triangles when it has
// nothing else, else of quads (a triangle repeating its last corner), built from the position
// channel of each vertex record, and the camera's rays.
// A mesh drawn by itself is built in world space; its deformation samples and, with its
// transform-motion switch on, its transformation samples become Embree time steps. A mesh that
// enabled instances place is built once in object space in a scene of its own, and each instance
// is an Embree instance of it whose transformation samples are its time steps. Geometry masks
// keep camera rays to primary-visible geometry and shadow rays to shadow casters; a hit on a
// matte mesh or instance carries its matte settings. Meshes are tessellated and
// displaced in object space before they are placed (tessellate.h).
#include "rays.h"
#include "coremath.h"
#include "trace.h"
#include "network.h"
#include "state.h"
#include "tessellate.h"
#include "texture.h"
#include "lw/lwhair.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace lwcore {

// Turns meshes, hair and instances into vertex records per time step, hands them to Embree and
// answers ray queries. The constructor prepares the meshes, refined and displaced where their
// settings ask, gathers the instances and commits both to one top scene; Update later changes that
// scene in place or returns false. A trace lets Embree find the hit and passes it to Hit, which
// decodes it through the top table. The attribute and tangent queries then work from the records
// and weights kept in that hit. A warning text is let out once per RenderWarnings object.
void RenderWarnings::Warn(const std::string& text)
{
    if (m_said.insert(text).second)
        LW_Log(LW_LOG_WARNING, "%s", text.c_str());
}

namespace {
// Guards the set that RunNotes returns, so it has to be held before RunNotes is called. The set
// lives inside a function so that it exists at its first use, whatever order the globals are set
// up in.
std::mutex g_runNotesMutex;
std::set<std::string>& RunNotes()
{
    static std::set<std::string> said;
    return said;
}
} // namespace

// The insert under the lock decides which caller logs, so the logging itself can happen outside
// it. Two threads with the same text give one line, until ResetRunNotes empties the set.
void NoteOncePerRun(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(g_runNotesMutex);
        if (!RunNotes().insert(text).second)
            return;
    }
    LW_Log(LW_LOG_INFO, "%s", text.c_str());
}

void ResetRunNotes()
{
    std::lock_guard<std::mutex> lock(g_runNotesMutex);
    RunNotes().clear();
}

void WarnNonFiniteTexels(RenderWarnings& warnings, const LWTexture& image)
{
    if (const size_t n = NonFiniteTexelCount(&image))
        warnings.Warn(std::string("Render: image '") + image.GetPath() + "' has " + std::to_string(n) +
                      (n == 1 ? " texel" : " texels") + " that are not finite; they are black and give no light");
}

// Follows the node graph down to one colour: an Environment takes its "tex0" source's colour times
// its intensity, another class gives its "color" value, else its "default". evaluated (which may
// be null) tells a real black from a node that cannot be read. The depth limit ends a chain that
// loops back on itself, with black and false.
LWVector4 ConstantColor(LWShaderNode* node, bool* evaluated, int depth)
{
    LWVector4 color{0, 0, 0, 1};
    bool ok = false;
    if (node && depth <= 8) {
        const std::string cls = node->GetClassName();
        LWVector4 value;
        if (cls == "Environment") {
            // An Environment without a source is a valid black. With one, the recursive call
            // overwrites ok, so an unreadable source makes the whole node unreadable.
            ok = true;
            LWShaderNode* source = nullptr;
            LWString output;
            if (node->GetParameterNode(node->GetParameterIndex("tex0"), source, output))
                color = ConstantColor(source, &ok, depth + 1);
            float intensity = 1.0f;
            node->GetParameterFloat(node->GetParameterIndex("background_intensity"), intensity);
            color.x *= intensity;
            color.y *= intensity;
            color.z *= intensity;
        } else if (node->GetParameterFloat4(node->GetParameterIndex("color"), value) ||
                   node->GetParameterFloat4(node->GetParameterIndex("default"), value)) {
            color = LWVector4{value.x, value.y, value.z, 1.0f};
            ok = true;
        }
    }
    if (evaluated)
        *evaluated = ok;
    return color;
}

namespace {

// Ray recording (LWTest_SetRayRecording): off, a render pays one predictable branch per ray.
std::atomic<bool> g_recording{false};
// Raised whenever g_recorded is emptied. Threads keep raw pointers to the lists in it, and a
// changed round is what tells them that their pointer is dead.
std::atomic<uint64_t> g_recordingRound{0};
std::mutex g_recordedMutex;
std::vector<std::unique_ptr<std::vector<LWTestRay>>> g_recorded;

// Appends to a list of the calling thread's own, so the lock is taken for a new list and not for
// each ray. round starts at a value the counter does not begin with, and a thread whose round is
// behind registers a new list before it writes. Kept out of line so that Record stays a single
// branch in the render's inner loops.
__attribute__((noinline)) void Keep(const RTCRay& r, bool shadow)
{
    thread_local std::vector<LWTestRay>* log = nullptr;
    thread_local uint64_t round = ~0ull;
    const uint64_t now = g_recordingRound.load();
    if (!log || round != now) {
        std::lock_guard<std::mutex> lock(g_recordedMutex);
        g_recorded.push_back(std::make_unique<std::vector<LWTestRay>>());
        log = g_recorded.back().get();
        round = now;
    }
    log->push_back({{r.org_x, r.org_y, r.org_z}, {r.dir_x, r.dir_y, r.dir_z}, r.tnear, r.tfar, r.time, r.mask, shadow});
}

inline void Record(const RTCRay& r, bool shadow)
{
    if (__builtin_expect(g_recording.load(std::memory_order_relaxed), false))
        Keep(r, shadow);
}

// Normals go with the inverse transpose: n' = n * (M^-1)^T, that is n'_j = sum_i n_i inv[j][i].
bool NormalMatrix(const LWMatrix4x4& m, float out[3][3])
{
    float inv[3][3];
    if (Invert3x3(m, inv) == 0.0f)
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = inv[j][i];
    return true;
}

// Row vector times matrix. With normalize off the length survives: Refine takes a world offset
// into object space that way, and Hit normalizes once at its end.
LWVector3 TransformNormal(const float n3[3][3], LWVector3 n, bool normalize = true)
{
    const LWVector3 t{n.x * n3[0][0] + n.y * n3[1][0] + n.z * n3[2][0], n.x * n3[0][1] + n.y * n3[1][1] + n.z * n3[2][1],
                      n.x * n3[0][2] + n.y * n3[1][2] + n.z * n3[2][2]};
    return normalize ? Normalized(t) : t;
}

LWVector3 ReadFloat3(const uint8_t* record, uint32_t offset)
{
    // The copy makes no demand on the alignment of the record's bytes.
    float f[3];
    std::memcpy(f, record + offset, sizeof f);
    return {f[0], f[1], f[2]};
}

LWVector3 XYZ(LWVector4 v) { return {v.x, v.y, v.z}; }

// Embree takes at most this many time steps a geometry.
constexpr uint32_t kMaxTimeSteps = RTC_MAX_TIME_STEP_COUNT;

// Where time t falls in a series of evenly spread samples: the sample before it and the
// weight of the one after.
void Bracket(uint32_t samples, float t, uint32_t& i, float& f)
{
    if (samples < 2) {
        i = 0, f = 0.0f;
        return;
    }
    // With 5 samples, t = 0.6 gives x = 2.4: sample 2 and weight 0.4. At t = 1, x is 4, and the
    // min holds i at 3 with weight 1, so that i + 1 is still a valid sample.
    const float x = std::clamp(t, 0.0f, 1.0f) * float(samples - 1);
    i = std::min(uint32_t(x), samples - 2);
    f = x - float(i);
}

// Values per vertex record and sample, sample-major: sample s of record r is at s * records + r.
template <class T>
struct Series {
    uint32_t samples = 0;
    uint32_t records = 0;
    std::vector<T> values;

    // Sets the shape and clears the values. What was held before is gone, so Refine fills a series
    // again from its own copy after calling this.
    void Reset(uint32_t s, uint32_t r)
    {
        samples = s, records = r;
        values.assign(size_t(s) * r, T{});
    }
    T& At(uint32_t sample, uint32_t record) { return values[size_t(sample) * records + record]; }
    const T& At(uint32_t sample, uint32_t record) const { return values[size_t(sample) * records + record]; }
    // A weight of 0 returns the stored value as it is, without the rounding of a blend and without
    // reading the next sample.
    T AtTime(uint32_t record, float t) const
    {
        if (samples == 1)
            return values[record];
        uint32_t i;
        float f;
        Bracket(samples, t, i, f);
        return f > 0.0f ? At(i, record) * (1.0f - f) + At(i + 1, record) * f : At(i, record);
    }
    // Barycentric over three records at time t.
    T Interpolate(const uint32_t k[3], const float w[3], float t) const
    {
        if (samples == 1)
            return values[k[0]] * w[0] + values[k[1]] * w[1] + values[k[2]] * w[2];
        return AtTime(k[0], t) * w[0] + AtTime(k[1], t) * w[1] + AtTime(k[2], t) * w[2];
    }
};

// How the elements of a channel are read: floats, a packed normal or a packed tangent.
enum class Element { Floats, Normal, Tangent };

// The element reader of a channel and its components; false for a type that is not interpolated.
bool ElementOf(const LWVertexData::Channel& c, Element& element, uint32_t& components)
{
    const std::string type = c.typeName.str();
    // The type decides first and the usage second: a packed normal type used as a tangent is read
    // with its fourth component, the sign. For a type that is not listed, the outputs stay as the
    // caller set them.
    const bool tangentUsage = c.usageName == LWString("LW_ATTRIBUTEUSAGETYPE_TANGENT");
    if (type == "LW_ATTRIBUTETYPE_TANGENT" || (type == "LW_ATTRIBUTETYPE_NORMAL" && tangentUsage)) {
        element = Element::Tangent, components = 4;
        return true;
    }
    if (type == "LW_ATTRIBUTETYPE_NORMAL") {
        element = Element::Normal, components = 3;
        return true;
    }
    const char* floats[] = {"LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTETYPE_FLOAT3",
                            "LW_ATTRIBUTETYPE_FLOAT4"};
    for (uint32_t n = 0; n < 4; ++n)
        if (type == floats[n]) {
            element = Element::Floats, components = n + 1;
            return true;
        }
    return false;
}

LWVector4 ReadElement(const uint8_t* record, uint32_t offset, Element element, uint32_t components)
{
    // The packed kinds hold one 32-bit word, which LWTangent and LWNormal unpack. Float channels
    // of fewer than four components leave the rest at 0.
    if (element != Element::Floats) {
        uint32_t packed;
        std::memcpy(&packed, record + offset, sizeof packed);
        if (element == Element::Tangent)
            return LWTangent{packed}.Get();
        const LWVector3 n = LWNormal{packed}.Get();
        return {n.x, n.y, n.z, 0.0f};
    }
    float f[4] = {0, 0, 0, 0};
    std::memcpy(f, record + offset, sizeof(float) * components);
    return {f[0], f[1], f[2], f[3]};
}

// The channel named "<<normal>>", else the first of normal usage; false without one in use.
bool NormalChannel(const LWVertexData& layout, LWVertexData::Channel& out)
{
    // The name wins over the usage, and a channel that is not in use is refused in both lookups,
    // so false can also mean a normal channel that exists but is switched off.
    LWVertexData::Channel c;
    for (uint32_t i = 0; layout.GetChannel(i, c); ++i)
        if (c.used && c.name == LWString("<<normal>>")) {
            out = c;
            return true;
        }
    const LWVertexData::Channel* byUsage = layout.FindChannel("LW_ATTRIBUTEUSAGETYPE_NORMAL");
    if (!byUsage || !byUsage->used)
        return false;
    out = *byUsage;
    return true;
}

// A vertex channel kept for lookups by name.
struct TracedAttribute {
    std::string name;
    bool tangent = false; // w holds a sign
    bool texcoord = false;
    bool perStrand = false; // one record per strand, indexed by the hit's strand
    uint32_t channel = 0;   // its place among the vertex data's channels
    // Indexed by record, or by strand with a single sample when perStrand is set; ValueAt makes
    // the distinction.
    Series<LWVector4> values;
};

// A box that starts inside out, so that the first point added becomes both of its ends. An empty
// box is told by lo.x > hi.x and adds nothing to another, which keeps the FLT_MAX ends out of a
// union.
struct Bounds {
    LWVector3 lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};

    bool Empty() const { return lo.x > hi.x; }
    void Add(LWVector3 p)
    {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    void Add(const Bounds& b)
    {
        if (!b.Empty())
            Add(b.lo), Add(b.hi);
    }
    // Bits 0, 1 and 2 of i choose the high side in x, y and z: corner 5 is (hi.x, lo.y, hi.z).
    LWVector3 Corner(int i) const { return {i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z}; }
};

// Embree geometry masks: which rays see a geometry.
constexpr unsigned kCameraMask = 0x1, kShadowMask = 0x2, kGIMask = 0x4;

// Turns cached-mesh flags into Embree mask bits. A result of 0 means that no ray can meet the
// geometry, and the build leaves it out. The flag values are looked up by name once and kept in
// statics.
unsigned MaskOf(uint32_t flags)
{
    static const uint32_t camera = LW_CachedMeshFlag_Get("MESHFLAG_PRIMARYRAYVISIBLE");
    static const uint32_t shadow = LW_CachedMeshFlag_Get("MESHFLAG_SHADOWCASTER");
    static const uint32_t gi = LW_CachedMeshFlag_Get("MESHFLAG_GIVISIBLE");
    return (flags & camera ? kCameraMask : 0u) | (flags & shadow ? kShadowMask : 0u) | (HasGIFlag(flags, gi) ? kGIMask : 0u);
}

// A mesh's or an instance's transformation at time t, linear between its samples (one sample
// when they are all the same, or when the owner's transform-motion switch is off).
struct TransformSeries {
    // Holds at least one matrix, which At and the callers that read samples[0] count on.
    std::vector<LWMatrix4x4> samples;

    TransformSeries() : samples(1) {}
    template <class Owner>
    explicit TransformSeries(const Owner& owner)
    {
        const int n = owner.GetTransformMotion() ? std::max(1, owner.GetNumTransformSamples()) : 1;
        samples.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            samples.push_back(owner.GetTransform(i));
        // Samples that are equal byte for byte collapse into one, so a still object costs no extra
        // time steps and its normal matrix can be made once instead of per hit.
        const auto same = [&](const LWMatrix4x4& m) { return !std::memcmp(&m, &samples[0], sizeof m); };
        if (std::all_of(samples.begin(), samples.end(), same))
            samples.resize(1);
    }
    // Blends the matrices entry by entry, the way Embree interpolates an instance's transforms
    // between its time steps, so that points placed here agree with the hits it reports.
    LWMatrix4x4 At(float t) const
    {
        uint32_t i;
        float f;
        Bracket(uint32_t(samples.size()), t, i, f);
        if (f <= 0.0f)
            return samples[i];
        LWMatrix4x4 m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = samples[i].m[r][c] * (1.0f - f) + samples[i + 1].m[r][c] * f;
        return m;
    }
};

uint32_t Gcd(uint32_t a, uint32_t b) { return b ? Gcd(b, a % b) : a; }

// The Embree time steps of a mesh of that many deformation samples: every deformation and
// transformation sample falls on one. Its transformation at each step (the identity for a mesh
// that instances place).
struct StepPlan {
    uint32_t steps = 1;
    std::vector<LWMatrix4x4> transforms;
    // Step i's place in the shutter from 0 to 1: with 5 steps, step 2 is at 0.5. A single step
    // stands at 0.
    float Time(uint32_t i) const { return steps > 1 ? float(i) / float(steps - 1) : 0.0f; }
};

// Takes the least common multiple of the two interval counts, plus one. Three deformation samples
// (2 intervals) and four transformation samples (3) give 6 intervals and so 7 steps: the
// deformation falls on steps 0, 3 and 6, the transformation on 0, 2, 4 and 6.
StepPlan PlanSteps(const LWMesh& mesh, bool placed, uint32_t deformation, const std::string& name,
                   RenderWarnings& warnings)
{
    TransformSeries transform = placed ? TransformSeries() : TransformSeries(mesh);
    uint32_t transformSamples = uint32_t(transform.samples.size());
    uint32_t steps = deformation;
    if (transformSamples > 1) {
        const uint64_t a = deformation - 1, b = transformSamples - 1;
        // Divided before the multiplication to keep the product small. A still shape has a = 0 and
        // takes the transformation's intervals as they are.
        const uint64_t intervals = a ? a / Gcd(uint32_t(a), uint32_t(b)) * b : b;
        if (intervals + 1 <= kMaxTimeSteps) {
            steps = uint32_t(intervals + 1);
        } else {
            warnings.Warn("Render: mesh '" + name + "' has " + std::to_string(deformation) + " deformation and " +
                          std::to_string(transformSamples) +
                          " transformation samples, more time steps than the tracer takes; its first "
                          "transformation sample is used");
            // Giving up the transformation's motion keeps the deformation's. The step count is
            // then the deformation's alone, which the next check may still cut.
            transform.samples.resize(1);
            transformSamples = 1;
        }
    }
    if (steps > kMaxTimeSteps) {
        warnings.Warn("Render: mesh '" + name + "' has " + std::to_string(steps) + " deformation samples; they are " +
                      "traced in " + std::to_string(kMaxTimeSteps) + " time steps");
        // The samples no longer fall on steps one for one after this; Prepare reads the positions
        // at the evenly spread step times through AtTime.
        steps = kMaxTimeSteps;
    }
    const auto stepTime = [&](uint32_t i) { return steps > 1 ? float(i) / float(steps - 1) : 0.0f; };
    StepPlan plan;
    plan.steps = steps;
    for (uint32_t i = 0; i < steps; ++i)
        plan.transforms.push_back(transform.At(stepTime(i)));
    return plan;
}

// Positions, normals and channels of a mesh per time step. A mesh drawn by itself holds world
// space (its transformation applied at each step); a mesh drawn through instances holds its
// object space and lives in a scene of its own that the instances place.
struct TracedMesh {
    const LWMesh* source = nullptr;
    uint32_t objectId = 0;
    unsigned mask = 0;
    uint32_t flags = 0;                  // its cached-mesh flags
    bool matte = false;                  // its own matte switch (placed meshes: the instances')
    LWMatteInfo matteInfo;               // its own matte settings
    bool placed = false;                 // drawn through instances
    uint32_t steps = 1;                  // Embree time steps
    // The shape in the mesh's own space, kept beside the placed copy because Hit's object position
    // and the edges in SurfaceTangent are read from it.
    Series<LWVector3> objectPositions;   // per deformation sample
    // What Embree's vertex buffers are filled from and what hits interpolate afterwards, so the
    // record numbers mean the same in both.
    Series<LWVector3> worldPositions;    // per time step (object space when placed)
    Series<LWVector3> normals;           // per time step, as the positions; none: geometric normals
    std::vector<TracedAttribute> attributes;
    // Decides the Embree geometry type in MakeGeometry and how Hit reads u and v, so it must not
    // change once the geometry is made.
    bool triangles = false;              // every primitive is a triangle: traced as triangles
    // A hair object: every primitive is a strand's segment from its one corner's record to the
    // next, traced as a round linear curve of the radii. Attributes other than the positions are
    // kept once per strand.
    bool curves = false;
    Series<float> objectRadii;           // per deformation sample (curves)
    Series<float> worldRadii;            // per time step (curves)
    std::vector<uint32_t> segmentStrand; // per segment: its strand, its index in it and the
    std::vector<uint32_t> segmentIndex;  // strand's segment count (curves)
    std::vector<uint32_t> strandSegments;
    std::vector<uint32_t> corners;       // four record indices per primitive (the last repeated in a
                                         // triangle); one per segment of curves
    std::vector<uint16_t> slots;         // material slot per primitive
    std::vector<LWVector4> slotColors;
    std::vector<const LWMaterial*> slotMaterials;
    Bounds bounds;                       // of worldPositions over every step
    // Owned by this entry: the destructor releases it, or Update does once a rebuilt mesh has
    // taken over the placements.
    RTCScene child = nullptr;            // placed meshes only
    unsigned geometry = RTC_INVALID_GEOMETRY_ID; // in the top scene, meshes drawn by themselves
    // Indices into Impl::instances. Update walks them to point the instances at a new child scene
    // and to gather the bounds for the mesh's record.
    std::vector<uint32_t> placements;    // the instances placing it (placed meshes)
};

// One enabled mesh instance: its transformation samples (Embree time steps) and what it shows.
struct TracedInstance {
    int index = -1;        // in the scene
    // An index and not a pointer, because the mesh list grows while the scene is built.
    uint32_t mesh = 0;     // in TracedScene::Impl::meshes
    TransformSeries transform;
    // Stays true for a moving instance, whose matrix Hit makes at the ray's time instead.
    bool normalOk = true;  // a single sample's normal matrix below is usable
    float normalMatrix[3][3] = {};
    const LWUserData* userData = nullptr;
    int overrides = -1;    // the scene's material override table, -1 for the mesh's own
    unsigned mask = 0;
    uint32_t flags = 0;
    uint32_t objectId = 0;
    bool matte = false;
    LWMatteInfo matteInfo;
    Bounds world;          // its mesh's bounds placed over its samples (camera-visible instances)
    unsigned geometry = RTC_INVALID_GEOMETRY_ID; // in the top scene
};

// What a kept traced form remembers of a listed mesh, so that the next render finds its changes.
struct MeshSnapshot {
    const LWMesh* mesh = nullptr;
    uint64_t revision = 0;
    std::string name;
    uint32_t objectId = 0, flags = 0;
    LWMatteInfo matte;
    const LWUserData* userData = nullptr;
    bool transformMotion = false;
    LWTessDispInfo tess;
    int traced = -1; // in TracedScene::Impl::meshes
    int record = -1; // the record that shows it
    // Compares plain numbers first and the name last. A difference makes Update prepare the mesh
    // again, so whatever Prepare reads from the mesh object has to be covered by one of these
    // fields or by the revision.
    bool Same(const LWMesh& m) const
    {
        return revision == m.GetRevision() && objectId == m.GetObjectId() && flags == m.GetCachedMeshFlags() &&
               userData == m.GetUserData() && transformMotion == m.GetTransformMotion() &&
               matte == m.GetMatteInfo() && tess == m.GetTessDispInfo() && name == m.GetName();
    }
    // traced and record stay at -1 here: they are places in a scene's lists, which the caller
    // fills in.
    static MeshSnapshot Of(const LWMesh& m)
    {
        MeshSnapshot s;
        s.mesh = &m;
        s.revision = m.GetRevision();
        s.name = m.GetName();
        s.objectId = m.GetObjectId();
        s.flags = m.GetCachedMeshFlags();
        s.matte = m.GetMatteInfo();
        s.userData = m.GetUserData();
        s.transformMotion = m.GetTransformMotion();
        s.tess = m.GetTessDispInfo();
        return s;
    }
};

// The colours and materials of one material override table by slot.
struct OverrideSlots {
    // Tells a table already filled from an entry that exists because the list was resized past it.
    bool made = false;
    std::vector<LWVector4> colors;
    std::vector<const LWMaterial*> materials;
};

// Embree reports errors through this callback and not through the return of the failing call. The
// text may be null.
void RtcError(void*, RTCError code, const char* text)
{
    LW_Log(LW_LOG_ERROR, "Render: Embree error %d: %s", int(code), text ? text : "");
}

} // namespace

// What the public calls share. The build fills the meshes, the instances and their tables, and the
// tracing calls read them without a lock, so Update, which changes them, must not run beside a
// trace.
struct TracedScene::Impl {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::vector<TracedMesh> meshes;
    std::vector<TracedInstance> instances;
    std::vector<OverrideSlots> overrides; // by the scene's table index
    // What each geometry of the top scene is: >= 0 a mesh drawn by itself, else instance -1 - g.
    std::vector<int32_t> top;
    CameraRays camera;
    bool cameraMoves = false;
    LWVector3 cameraPosition; // where a camera that does not move stands
    Bounds cameraBounds; // world bounds of what camera rays can hit

    LWVector4 SlotColor(const LWMaterial* material, const char* meshName, uint32_t slot,
                        RenderWarnings& warnings) const;
    bool Prepare(const LWMesh& mesh, bool placed, TracedMesh& out, RenderWarnings& warnings);
    // The same for a hair object: its strands' records, segments and radii.
    bool PrepareHair(const LWMeshHair& hair, bool placed, TracedMesh& out, RenderWarnings& warnings);
    // Tessellation and displacement of a prepared mesh in object space (placement: its object
    // space in the world at the shutter's opening); its records, corners and normals replaced.
    void Refine(const LWMesh& mesh, const LWMatrix4x4& placement, TracedMesh& out, Series<LWVector3>& normals,
                RenderWarnings& warnings);
    // The level an adaptive mesh takes: its longest edge on screen down to edgeLimit pixels.
    uint32_t AdaptiveLevel(const SubdivisionMesh& mesh, const LWMatrix4x4& placement, const LWTessDispInfo& settings,
                           RenderWarnings& warnings);
    void Commit();
    // Set for the build: the scene being built (shaders read the meshes traced so far), the
    // render camera, and whether "TessellationDisplacementEnable" lets meshes tessellate and
    // displace.
    const TracedScene* owner = nullptr;
    // Borrowed from the caller and set by the constructor and by Update. It is read while meshes
    // are prepared, not while rays are traced.
    const LWCamera* renderCamera = nullptr;
    bool tessellation = true;
    bool freeze = false; // "FreezeTessellation"
    // Set up for the first adaptive mesh and shared by the ones after it; Update puts it back to 0
    // for its new camera.
    int viewState = 0; // 0 not set up, 1 set up, -1 cannot project
    CameraRays view;
    // The mesh's Embree geometry, committed; null when its buffers cannot be had.
    RTCGeometry MakeGeometry(const TracedMesh& m) const;
    void SetInstance(RTCGeometry geometry, const TracedInstance& t) const;
    bool SetUpCamera(const LWCamera& camera, RenderWarnings& warnings);
    void MakeOverrideSlots(const LWScene& scene, RenderWarnings& warnings);

    // What the build saw, for a later Update: the scene's lists, each listed mesh's snapshot and
    // each listed instance's revision, the deletion count, the records.
    bool updatable = true; // false: the scene lists something twice or places unlisted meshes
    std::vector<MeshSnapshot> listedMeshes;
    std::vector<const LWMeshInstance*> listedInstances;
    struct InstanceSnapshot {
        uint64_t revision = 0;
        const LWMesh* mesh = nullptr;
        int32_t overrides = -1;
        bool enabled = false;
        bool masked = false; // its flags leave it to no ray
    };
    std::vector<InstanceSnapshot> instanceSnapshots;
    std::vector<const LWInstanceMaterialOverrides*> listedOverrides;
    uint64_t deletions = 0;
    // The scene's own copy, so that Update can refresh the entries that changed and hand out the
    // full list again.
    std::vector<LWTestRenderMesh> records;
    mutable bool boundsStale = false; // cameraBounds no longer holds after an update
    // The world position at time t of the point of weights w over records k of a mesh, drawn by
    // itself (no instance) or placed by the instance.
    LWVector3 WorldAt(const TracedMesh& mesh, const TracedInstance* instance, const uint32_t k[3], const float w[3],
                      float t) const;
    // What a camera ray's hit in the tracer shows.
    void Hit(const RTCRayHit& rh, const CameraRay& ray, float x, float y, float time, unsigned needs,
             TraceHit& result) const;
    // The enabled instance that scene instance index places, null for none.
    const TracedInstance* InstanceOf(int index) const
    {
        return index >= 0 && size_t(index) < instanceByScene.size() && instanceByScene[size_t(index)] >= 0
                   ? &instances[size_t(instanceByScene[size_t(index)])]
                   : nullptr;
    }
    std::vector<int> instanceByScene; // scene instance index -> instances, -1 for none
};

// Gives the flat colour of a slot and warns where there is none to be had. A colour parameter
// joined to a node goes through ConstantColor; otherwise its own value is used with alpha 1. The
// failing cases answer black rather than nothing, so that the colour tables stay as long as the
// material lists.
LWVector4 TracedScene::Impl::SlotColor(const LWMaterial* material, const char* meshName, uint32_t slot,
                                       RenderWarnings& warnings) const
{
    const LWVector4 black{0, 0, 0, 1};
    if (!material) {
        warnings.Warn(std::string("Render: mesh '") + meshName + "' has no material in slot " + std::to_string(slot));
        return black;
    }
    LWShaderNode* shader = material->GetSurfaceShader();
    if (!shader) {
        warnings.Warn(std::string("Render: material '") + material->GetName() + "' has no surface shader");
        return black;
    }
    const int diffuse = shader->GetParameterIndex("diffuse");
    const int type = shader->GetParameterType(diffuse);
    // The shading networks shade these surfaces; the slot colour is not read for them.
    if (IsNetworkClass(shader->GetClassName()) && std::string(shader->GetClassName()) != "Architectural")
        return black;
    if (type != LW_SHADERPARAM_COLOR && type != LW_SHADERPARAM_FLOAT4) {
        warnings.Warn(std::string("Render: cannot evaluate shader class '") + shader->GetClassName() + "'");
        return black;
    }
    LWShaderNode* source = nullptr;
    LWString output;
    if (shader->GetParameterNode(diffuse, source, output)) {
        bool evaluated = false;
        const LWVector4 color = ConstantColor(source, &evaluated);
        if (!evaluated)
            warnings.Warn(std::string("Render: cannot evaluate shader class '") + source->GetClassName() + "'");
        return color;
    }
    LWVector4 value;
    shader->GetParameterFloat4(diffuse, value);
    return LWVector4{value.x, value.y, value.z, 1.0f};
}


// Reads a mesh into out: checks the layout, plans the time steps, copies the vertex bytes into
// records, turns ribbons to the camera, refines, then places the records at each step. False means
// the mesh is left out: with a warning where its data is at fault, silently where it is masked or
// empty. The order matters, as Refine can replace the records, so the world positions and normals
// are made after it.
bool TracedScene::Impl::Prepare(const LWMesh& mesh, bool placed, TracedMesh& out, RenderWarnings& warnings)
{
    const std::string name = mesh.GetName();
    // A placed mesh is seen as its instances' flags say.
    out.mask = placed ? kCameraMask | kShadowMask : MaskOf(mesh.GetCachedMeshFlags());
    if (!out.mask)
        return false;
    if (mesh.IsBuilding()) {
        warnings.Warn("Render: mesh '" + name + "' is still being built and is left out");
        return false;
    }
    // Hair branches off before the vertex checks below, because PrepareHair looks for a different
    // position channel and measures strands instead of vertices.
    if (mesh.IsHair())
        return PrepareHair(static_cast<const LWMeshHair&>(mesh), placed, out, warnings);
    const LWVertexData* layout = mesh.GetVertexData();
    if (!mesh.GetNumPrimitives() || !layout)
        return false;
    const LWVertexData::Channel* position = layout->FindChannel("LW_ATTRIBUTEUSAGETYPE_POSITION");
    if (!position || !position->used ||
        (position->typeName != LWString("LW_ATTRIBUTETYPE_FLOAT3") &&
         position->typeName != LWString("LW_ATTRIBUTETYPE_FLOAT4"))) {
        warnings.Warn("Render: mesh '" + name + "' has no position channel of three floats and is left out");
        return false;
    }
    // The offsets used below come from the layout and are applied to raw vertex bytes, so the two
    // sizes have to agree before a byte is read.
    if (layout->GetVertexSize() != mesh.GetVertexRecordSize()) {
        warnings.Warn("Render: mesh '" + name + "' has a vertex layout of another size than its vertices");
        return false;
    }
    // The records carry what the build said; the layout has room for what it holds.
    const uint32_t built = std::max(1u, mesh.GetPrimitiveSampleCount());
    if (built != position->sampleCount)
        warnings.Warn("Render: mesh '" + name + "' was built with a sample count of " + std::to_string(built) +
                      " but its layout holds " + std::to_string(position->sampleCount) + "; the fewer are traced");
    // Takes the fewer of the layout's and the build's samples, and at least one: a channel with 3
    // samples on a mesh built with 2 reads 2.
    const auto samplesOf = [&](const LWVertexData::Channel& c) {
        return std::max(1u, std::min(c.sampleCount, built));
    };
    const uint32_t deformation = samplesOf(*position);

    bool hasNormals = false;
    LWVertexData::Channel normal;
    Element normalElement = Element::Floats;
    if (NormalChannel(*layout, normal)) {
        uint32_t components = 0;
        // A tangent or a normal of another component count is refused here. Without usable normals
        // Hit falls back to Embree's geometric one.
        hasNormals = ElementOf(normal, normalElement, components) && normalElement != Element::Tangent &&
                     components == 3;
        if (!hasNormals)
            warnings.Warn("Render: mesh '" + name + "' has normals of type '" + normal.typeName.str() +
                          "'; geometric normals are used");
    }

    // Time steps: every deformation and transformation sample falls on one.
    const StepPlan plan = PlanSteps(mesh, placed, deformation, name, warnings);
    const uint32_t steps = plan.steps;
    const auto stepTime = [&](uint32_t i) { return plan.Time(i); };
    struct Step {
        LWMatrix4x4 transform;
        float normalMatrix[3][3] = {};
    };
    std::vector<Step> stepTransforms(steps);
    for (uint32_t i = 0; i < steps; ++i) {
        stepTransforms[i].transform = plan.transforms[i];
        // One singular step turns the normals off for the whole mesh, since a normal is blended
        // between steps. The loop still goes on to fill the remaining transforms.
        if (hasNormals && !NormalMatrix(stepTransforms[i].transform, stepTransforms[i].normalMatrix)) {
            warnings.Warn("Render: mesh '" + name + "' has a singular transform; geometric normals are used");
            hasNormals = false;
        }
    }

    // The channels kept for lookups: every used one of a type that interpolates.
    struct Kept {
        LWVertexData::Channel channel;
        Element element;
        uint32_t components;
        uint32_t index;
    };
    std::vector<Kept> kept;
    LWVertexData::Channel c;
    for (uint32_t i = 0; layout->GetChannel(i, c); ++i) {
        // index is the channel's place in the layout and not in kept, because Refine asks the
        // smoothing settings by that place.
        Kept k{c, Element::Floats, 0, i};
        if (c.used && ElementOf(c, k.element, k.components))
            kept.push_back(std::move(k));
    }

    const uint32_t primitives = mesh.GetNumPrimitives();
    uint32_t records = 0;
    // A record is made for each corner of each primitive: two triangles side by side have six,
    // even where they share points. Refine joins them into points again, where the topology
    // matters.
    for (uint32_t p = 0; p < primitives; ++p)
        records += mesh.GetPrimitive(p).corners;
    out.source = &mesh;
    out.placed = placed;
    out.objectId = mesh.GetObjectId();
    out.flags = mesh.GetCachedMeshFlags();
    out.matte = mesh.GetMatteInfo().matte;
    out.matteInfo = mesh.GetMatteInfo();
    out.steps = steps;
    out.objectPositions.Reset(deformation, records);
    Series<LWVector3> objectNormals;
    if (hasNormals)
        objectNormals.Reset(samplesOf(normal), records);
    // attributes is filled in the order of kept; the copy loop below relies on that when it uses
    // one index for both.
    for (const Kept& k : kept) {
        TracedAttribute a;
        a.name = k.channel.name.str();
        a.tangent = k.element == Element::Tangent;
        a.texcoord = k.channel.usageName == LWString("LW_ATTRIBUTEUSAGETYPE_TEXCOORD");
        a.channel = k.index;
        a.values.Reset(samplesOf(k.channel), records);
        out.attributes.push_back(std::move(a));
    }
    out.corners.reserve(size_t(primitives) * 4);
    out.triangles = true;
    out.slots.reserve(primitives);
    uint32_t r = 0;
    for (uint32_t p = 0; p < primitives; ++p) {
        const LWMesh::Primitive& prim = mesh.GetPrimitive(p);
        // A single quad is enough to have the whole mesh traced as quads.
        out.triangles = out.triangles && prim.corners == 3;
        const uint32_t first = r;
        for (uint32_t corner = 0; corner < prim.corners; ++corner, ++r) {
            const uint8_t* v = mesh.GetVertex(p, corner);
            // The samples of a channel lie inside one vertex, sampleStride bytes apart: sample 2
            // starts at offset + 2 * sampleStride.
            for (uint32_t s = 0; s < deformation; ++s)
                out.objectPositions.At(s, r) = ReadFloat3(v, position->offset + s * position->sampleStride);
            for (uint32_t s = 0; s < objectNormals.samples; ++s)
                objectNormals.At(s, r) =
                    XYZ(ReadElement(v, normal.offset + s * normal.sampleStride, normalElement, 3));
            for (size_t a = 0; a < kept.size(); ++a) {
                const Kept& k = kept[a];
                for (uint32_t s = 0; s < out.attributes[a].values.samples; ++s)
                    out.attributes[a].values.At(s, r) =
                        ReadElement(v, k.channel.offset + s * k.channel.sampleStride, k.element, k.components);
            }
        }
        const uint32_t last = r - 1;
        // The min repeats a triangle's last record: with first = 9 the corners are 9, 10, 11, 11,
        // which is the form Triangle() tests for.
        for (uint32_t corner = 0; corner < 4; ++corner)
            out.corners.push_back(std::min(first + corner, last));
        out.slots.push_back(prim.material);
    }
    // Ribbons built to face a camera lie across this render's view, seen in the mesh's own space.
    if (renderCamera && renderCamera->GetNumSamples() > 0) {
        const LWMatrix4x4& placement = stepTransforms[0].transform;
        float toObject[3][3];
        // The camera's row 2, reversed, is taken into object space by the inverse of the first
        // step's placement. A singular placement has no inverse and leaves the ribbons as they
        // were built.
        if (Invert3x3(placement, toObject) != 0.0f) {
            const LWVector3 d = Row(renderCamera->GetSample(0).transform, 2) * -1.0f;
            const LWVector3 toCamera = Normalized(LWVector3{d.x * toObject[0][0] + d.y * toObject[1][0] + d.z * toObject[2][0],
                                                            d.x * toObject[0][1] + d.y * toObject[1][1] + d.z * toObject[2][1],
                                                            d.x * toObject[0][2] + d.y * toObject[1][2] + d.z * toObject[2][2]});
            for (uint32_t s = 0; s < deformation; ++s) {
                const std::vector<LWMesh::FacingVertex>& facing = mesh.GetFacingVertices(s);
                if (facing.empty())
                    continue;
                // Counts the records in the order they were filled above, so it has to advance on
                // the corners that are skipped as well; that is why it sits in the loop header.
                uint32_t k = 0;
                for (uint32_t p = 0; p < primitives; ++p) {
                    const LWMesh::Primitive& prim = mesh.GetPrimitive(p);
                    for (uint32_t corner = 0; corner < prim.corners; ++corner, ++k) {
                        const uint32_t point = prim.pointIndices[corner];
                        if (point >= facing.size())
                            continue;
                        const LWMesh::FacingVertex& f = facing[point];
                        const LWVector3 w = Cross(f.tangent, toCamera);
                        // A ribbon seen along its own length has no width direction; its vertices
                        // keep their stored places.
                        if (Dot(w, w) <= 1e-12f)
                            continue;
                        const LWVector3 across = Normalized(w);
                        // The vertex goes from the centre line sideways, perpendicular to both the
                        // tangent and the view, by its offset.
                        out.objectPositions.At(s, k) = f.centre + across * f.offset;
                        if (s < objectNormals.samples) {
                            const LWVector3 n = Normalized(Cross(across, f.tangent));
                            // Perpendicular to the ribbon's width and length, and turned to the
                            // side of toCamera.
                            objectNormals.At(s, k) = Dot(n, toCamera) < 0.0f ? n * -1.0f : n;
                        }
                    }
                }
            }
        }
    }
    Refine(mesh, stepTransforms[0].transform, out, objectNormals, warnings);
    // Refine may have replaced the records, so the count is taken again before the world arrays
    // are sized.
    records = out.objectPositions.records;
    if (hasNormals)
        out.normals.Reset(steps, records);
    out.worldPositions.Reset(steps, records);
    for (uint32_t i = 0; i < steps; ++i) {
        const float t = stepTime(i);
        const Step& step = stepTransforms[i];
        for (uint32_t k = 0; k < records; ++k) {
            const LWVector3 world = TransformPoint(step.transform, out.objectPositions.AtTime(k, t));
            out.worldPositions.At(i, k) = world;
            // Vertices move in straight lines between steps, so a box over the steps holds the
            // times between them too.
            out.bounds.Add(world);
            if (hasNormals)
                out.normals.At(i, k) = TransformNormal(step.normalMatrix, objectNormals.AtTime(k, t));
        }
    }
    // Both lists grow together, one entry per slot, because Hit and Update index them with the
    // same number.
    for (uint32_t slot = 0; slot < mesh.GetNumMaterialSlots(); ++slot) {
        out.slotMaterials.push_back(mesh.GetMaterial(slot));
        out.slotColors.push_back(SlotColor(out.slotMaterials.back(), mesh.GetName(), slot, warnings));
    }
    return true;
}

// The hair form of Prepare: a vertex becomes a record, and a pair of neighbouring vertices a
// segment. Strands of 3 and 2 vertices give records 0 to 4, corners 0, 1, 3, segmentStrand 0, 0,
// 1, segmentIndex 0, 1, 0 and strandSegments 2, 1. There is no refinement and there are no stored
// normals; Hit derives a curve's normal from the strand's axis.
bool TracedScene::Impl::PrepareHair(const LWMeshHair& hair, bool placed, TracedMesh& out, RenderWarnings& warnings)
{
    const std::string name = hair.GetName();
    const LWVertexData* layout = hair.GetVertexData();
    if (!hair.GetNumStrands() || !layout)
        return false;
    const LWVertexData::Channel* position = layout->FindChannel("LW_ATTRIBUTEUSAGETYPE_POSITION_AND_RADIUS");
    if (!position || !position->used || position->typeName != LWString("LW_ATTRIBUTETYPE_FLOAT4")) {
        warnings.Warn("Render: hair '" + name + "' has no position-and-radius channel of four floats and is left out");
        return false;
    }
    if (layout->GetVertexSize() != hair.GetStrandRecordSize()) {
        warnings.Warn("Render: hair '" + name + "' has a vertex layout of another size than its strands");
        return false;
    }
    const uint32_t deformation =
        std::max(1u, std::min(position->sampleCount, hair.GetDeformationSampleCount()));
    const StepPlan plan = PlanSteps(hair, placed, deformation, name, warnings);

    // Every channel but the positions holds a strand's values on its first vertex.
    struct Kept {
        LWVertexData::Channel channel;
        Element element;
        uint32_t components;
        bool perVertex;
    };
    std::vector<Kept> kept;
    LWVertexData::Channel c;
    for (uint32_t i = 0; layout->GetChannel(i, c); ++i) {
        // The position channel is told by its offset, and it is the one kept for each vertex and
        // deformation sample.
        Kept k{c, Element::Floats, 0, c.offset == position->offset};
        if (c.used && ElementOf(c, k.element, k.components))
            kept.push_back(std::move(k));
    }
    uint32_t records = 0, segments = 0;
    for (uint32_t s = 0; s < hair.GetNumStrands(); ++s) {
        records += hair.GetStrandVertexCount(s);
        segments += hair.GetStrandVertexCount(s) - 1;
    }
    out.source = &hair;
    out.placed = placed;
    out.curves = true;
    out.objectId = hair.GetObjectId();
    out.flags = hair.GetCachedMeshFlags();
    out.matte = hair.GetMatteInfo().matte;
    out.matteInfo = hair.GetMatteInfo();
    out.steps = plan.steps;
    out.objectPositions.Reset(deformation, records);
    out.objectRadii.Reset(deformation, records);
    for (const Kept& k : kept) {
        TracedAttribute a;
        a.name = k.channel.name.str();
        a.texcoord = k.channel.usageName == LWString("LW_ATTRIBUTEUSAGETYPE_TEXCOORD");
        a.perStrand = !k.perVertex;
        // Per-strand values get one sample whatever the deformation, because ValueAt reads sample
        // 0 of the strand.
        a.values.Reset(k.perVertex ? deformation : 1, k.perVertex ? records : hair.GetNumStrands());
        out.attributes.push_back(std::move(a));
    }
    out.corners.reserve(segments);
    // The segments take material slot 0 whatever the strand.
    out.slots.assign(segments, 0);
    out.segmentStrand.reserve(segments);
    out.segmentIndex.reserve(segments);
    out.strandSegments.reserve(hair.GetNumStrands());
    uint32_t r = 0;
    for (uint32_t s = 0; s < hair.GetNumStrands(); ++s) {
        const uint32_t n = hair.GetStrandVertexCount(s);
        const uint8_t* first = hair.GetStrandVertex(s, 0);
        out.strandSegments.push_back(n - 1);
        for (size_t a = 0; a < kept.size(); ++a)
            if (!kept[a].perVertex)
                out.attributes[a].values.At(0, s) =
                    ReadElement(first, kept[a].channel.offset, kept[a].element, kept[a].components);
        for (uint32_t j = 0; j < n; ++j, ++r) {
            const uint8_t* v = hair.GetStrandVertex(s, j);
            for (uint32_t k = 0; k < deformation; ++k) {
                float p[4];
                std::memcpy(p, v + position->offset + k * position->sampleStride, sizeof p);
                out.objectPositions.At(k, r) = {p[0], p[1], p[2]};
                out.objectRadii.At(k, r) = p[3];
            }
            for (size_t a = 0; a < kept.size(); ++a) {
                const Kept& k = kept[a];
                if (!k.perVertex)
                    continue;
                for (uint32_t t = 0; t < out.attributes[a].values.samples; ++t)
                    out.attributes[a].values.At(t, r) =
                        ReadElement(v, k.channel.offset + t * k.channel.sampleStride, k.element, k.components);
            }
            // The last vertex starts no segment: a corner stands for the curve from its record to
            // the next, and the next one would belong to another strand.
            if (j + 1 < n) {
                out.corners.push_back(r);
                out.segmentStrand.push_back(s);
                out.segmentIndex.push_back(j);
            }
        }
    }
    out.worldPositions.Reset(plan.steps, records);
    out.worldRadii.Reset(plan.steps, records);
    for (uint32_t i = 0; i < plan.steps; ++i) {
        const float t = plan.Time(i);
        const LWMatrix4x4& m = plan.transforms[i];
        // Radii scale with the transformation's volume.
        float inv[3][3];
        // The cube root of the volume change: a uniform scale of 2 has determinant 8 and doubles
        // the radius, and a stretch by 8 along one axis does the same. The sign is dropped for
        // mirrored placements, and a singular one gives radius 0.
        const float det = Invert3x3(m, inv);
        const float scale = det != 0.0f ? std::cbrt(std::fabs(det)) : 0.0f;
        for (uint32_t k = 0; k < records; ++k) {
            const LWVector3 world = TransformPoint(m, out.objectPositions.AtTime(k, t));
            const float radius = out.objectRadii.AtTime(k, t) * scale;
            out.worldPositions.At(i, k) = world;
            out.worldRadii.At(i, k) = radius;
            const LWVector3 extent{radius, radius, radius};
            // Widened by the radius on each axis, as the tube reaches that far around its centre
            // line.
            out.bounds.Add(world - extent);
            out.bounds.Add(world + extent);
        }
    }
    for (uint32_t slot = 0; slot < hair.GetNumMaterialSlots(); ++slot) {
        out.slotMaterials.push_back(hair.GetMaterial(slot));
        out.slotColors.push_back(SlotColor(out.slotMaterials.back(), hair.GetName(), slot, warnings));
    }
    return true;
}

uint32_t TracedScene::Impl::AdaptiveLevel(const SubdivisionMesh& m, const LWMatrix4x4& placement,
                                          const LWTessDispInfo& settings, RenderWarnings& warnings)
{
    // The view is made at the first call and kept for the meshes that follow. A camera that is
    // missing or cannot be set up is remembered as -1, and the level is then 0.
    if (viewState == 0)
        viewState = renderCamera && view.SetUp(*renderCamera, warnings) ? 1 : -1;
    float longest = 0.0f;
    for (uint32_t f = 0; viewState > 0 && f < m.Faces(); ++f) {
        const uint32_t n = m.Triangle(f) ? 3 : 4;
        for (uint32_t i = 0; i < n; ++i) {
            LWVector2 a, b;
            const uint32_t pa = m.recordPoint[m.corners[4 * f + i]], pb = m.recordPoint[m.corners[4 * f + (i + 1) % n]];
            if (view.Project(TransformPoint(placement, m.Position(0, pa)), 0.0f, a) &&
                view.Project(TransformPoint(placement, m.Position(0, pb)), 0.0f, b))
                longest = std::max(longest, std::hypot(a.x - b.x, a.y - b.y));
        }
    }
    // Each level halves the edges; what the camera does not see takes none.
    uint32_t level = 0;
    // Halving does not shrink an infinite length, so the last test stops it at level 0 rather than
    // letting it run to the maximum.
    while (level < settings.maxLevel && longest > settings.edgeLimit && std::isfinite(longest))
        longest *= 0.5f, ++level;
    return level;
}

// Rebuilds a mesh over shared points, subdivides it, moves the points by the displacement shaders,
// and writes records, corners, slots and normals back. The work runs in object space; placement
// serves the shaders and the adaptive level. An early return leaves out and normals as they were,
// which is why the checks come before the corners and slots are moved away.
void TracedScene::Impl::Refine(const LWMesh& mesh, const LWMatrix4x4& placement, TracedMesh& out,
                               Series<LWVector3>& normals, RenderWarnings& warnings)
{
    const LWTessDispInfo& settings = mesh.GetTessDispInfo();
    const std::string name = mesh.GetName();
    if (!tessellation || (!settings.tessellationEnabled && !settings.displacementEnabled))
        return;
    // The displacement shader of each material slot, when displacement is on.
    std::vector<LWShaderNode*> shaders(mesh.GetNumMaterialSlots(), nullptr);
    bool displaced = false;
    for (uint32_t slot = 0; settings.displacementEnabled && slot < shaders.size(); ++slot) {
        const LWMaterial* material = mesh.GetMaterial(slot);
        LWShaderNode* shader = material ? material->GetFlagShader("LW_SF_DISPLACEMENT") : nullptr;
        // A shader of another class is dropped to null like a missing one. Records of such a slot
        // still take part in the mean of a point they share, with a move of 0.
        if (shader && std::string(shader->GetClassName()) != "Displacement") {
            warnings.Warn(std::string("Render: displacement shader '") + shader->GetName() + "' of material '" +
                          material->GetName() + "' is of class '" + shader->GetClassName() +
                          "', not 'Displacement'; the surface renders undisplaced");
            shader = nullptr;
        }
        shaders[slot] = shader;
        displaced = displaced || shader;
    }
    if (!settings.tessellationEnabled && !displaced)
        return;

    // Faces over the mesh's points, the records carrying normals and channels sample by sample.
    SubdivisionMesh m;
    const uint32_t records = out.objectPositions.records;
    m.samples = out.objectPositions.samples;
    std::vector<uint32_t> attributeOffset;
    // A record's values are laid out with the normal samples first and then the samples of one
    // attribute after another: one normal, three samples of one channel and one of the next make a
    // width of 5, with offsets 1 and 4. Near the end RecordNormals is given a normal's index in
    // this layout as its key.
    m.width = normals.samples;
    for (const TracedAttribute& a : out.attributes)
        attributeOffset.push_back(m.width), m.width += a.values.samples;
    // Points by the primitives' point indices; where those give one point two places, the
    // records are joined by their positions instead.
    m.recordPoint.resize(records);
    // Numbers the points in the order they are met, and fails when one key turns up at two
    // positions of the first sample. That happens when an index is used for two places, or by
    // position when two places hash to the same key. A second try overwrites what a failed one
    // wrote.
    const auto join = [&](bool byPosition) {
        std::unordered_map<uint64_t, uint32_t> pointOf;
        pointOf.reserve(records);
        std::vector<LWVector3> first;
        uint32_t r = 0;
        for (uint32_t p = 0; p < mesh.GetNumPrimitives(); ++p) {
            const LWMesh::Primitive& prim = mesh.GetPrimitive(p);
            for (uint32_t c = 0; c < prim.corners; ++c, ++r) {
                const LWVector3 at = out.objectPositions.At(0, r);
                uint64_t key = prim.pointIndices[c];
                if (byPosition) {
                    uint32_t bits[3];
                    std::memcpy(bits, &at, sizeof bits);
                    key = (uint64_t(bits[0]) * 0x9e3779b97f4a7c15ull ^ uint64_t(bits[1]) * 0xc2b2ae3d27d4eb4full) +
                          bits[2];
                }
                // The new number is the map's size before the insertion, so points count up from 0
                // without gaps.
                const auto [it, made] = pointOf.emplace(key, uint32_t(pointOf.size()));
                if (made)
                    first.push_back(at);
                else if (std::memcmp(&first[it->second], &at, sizeof at))
                    return false;
                m.recordPoint[r] = it->second;
            }
        }
        m.points = uint32_t(pointOf.size());
        return true;
    };
    // The indices are tried first because they join what the mesh itself calls one point; joining
    // by position would also weld separate surfaces that merely touch.
    if (!join(false) && !join(true)) {
        warnings.Warn("Render: mesh '" + name + "' has points that cannot be told apart; it is not tessellated or displaced");
        return;
    }
    m.positions.assign(size_t(m.samples) * m.points, LWVector3{0, 0, 0});
    std::vector<bool> placedPoint(m.points, false);
    m.values.resize(size_t(records) * m.width);
    for (uint32_t r = 0; r < records; ++r) {
        const uint32_t point = m.recordPoint[r];
        // The first record met gives the point its position in every sample. join has compared the
        // records of a point at sample 0.
        if (!placedPoint[point]) {
            placedPoint[point] = true;
            for (uint32_t s = 0; s < m.samples; ++s)
                m.Position(s, point) = out.objectPositions.At(s, r);
        }
        LWVector4* v = &m.values[size_t(r) * m.width];
        for (uint32_t s = 0; s < normals.samples; ++s)
            v[s] = LWVector4{normals.At(s, r).x, normals.At(s, r).y, normals.At(s, r).z, 0.0f};
        for (size_t a = 0; a < out.attributes.size(); ++a)
            for (uint32_t s = 0; s < out.attributes[a].values.samples; ++s)
                v[attributeOffset[a] + s] = out.attributes[a].values.At(s, r);
    }
    placedPoint = {};
    // From here until writeRecords has run, out has no corners or slots, so nothing in between may
    // return early.
    m.corners = std::move(out.corners);
    m.slots = std::move(out.slots);

    uint32_t level = 0;
    if (settings.tessellationEnabled) {
        level = settings.level;
        if (settings.adaptive && settings.edgeLimit > 0.0f) {
            // Frozen, a mesh keeps the level an earlier render's camera gave it.
            static std::mutex mutex;
            static std::unordered_map<std::string, uint32_t> chosen;
            // The map outlives the render and is keyed by the mesh's name, so the lock is held
            // while the level is found. When not frozen, the level is worked out anew and stored
            // for a later frozen render.
            std::lock_guard<std::mutex> lock(mutex);
            auto it = chosen.find(name);
            if (freeze && it != chosen.end())
                level = it->second;
            else
                level = chosen[name] = AdaptiveLevel(m, placement, settings, warnings);
        }
        uint64_t quads = 0, triangles = 0;
        for (uint32_t f = 0; f < m.Faces(); ++f)
            ++(m.Triangle(f) ? triangles : quads);
        // The cap is given quads and triangles apart because the two split into different numbers
        // of faces.
        level = TessellationLevel(name, quads, triangles, level, settings.catmullClark, warnings);
    }
    // Catmull-Clark through OpenSubdiv: the mesh's hard edges (where its normals break at both
    // ends) crease at the crease sharpness, and texture coordinates that are smoothed follow the
    // surface.
    bool creased = false;
    if (settings.catmullClark && level > 0) {
        SmoothRules rules;
        rules.keepBoundaries = settings.keepBoundaries;
        rules.creaseSharpness = std::isfinite(settings.creaseSharpness) ? std::max(settings.creaseSharpness, 0.0f) : 0.0f;
        if (rules.creaseSharpness > 0.0f && normals.samples) {
            // The first visit to an edge stores its two records. A later visit from another face
            // compares the normals on both sides and creases the edge where they differ at both
            // ends, so an edge whose normals meet at one end stays smooth. A border edge is
            // visited once and gets no crease here.
            std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> firstSide;
            const auto normalOf = [&](uint32_t r) { return XYZ(m.values[size_t(r) * m.width]); };
            const auto same = [](const LWVector3& a, const LWVector3& b) { return !std::memcmp(&a, &b, sizeof a); };
            for (uint32_t f = 0; f < m.Faces(); ++f) {
                const uint32_t n = m.Triangle(f) ? 3 : 4;
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t ra = m.corners[4 * f + i], rb = m.corners[4 * f + (i + 1) % n];
                    const uint32_t a = m.recordPoint[ra], b = m.recordPoint[rb];
                    // The smaller point goes into the high half, so both directions of an edge
                    // make one key: points 7 and 3 give the same as 3 and 7.
                    const uint64_t key = a < b ? uint64_t(a) << 32 | b : uint64_t(b) << 32 | a;
                    const auto [it, made] = firstSide.emplace(key, std::pair{ra, rb});
                    if (made)
                        continue;
                    // The other side names the edge's ends the other way round.
                    const auto [oa, ob] = it->second;
                    // Pairs the first side's records with this side's by their points, so the
                    // comparison holds whichever way round the first face runs along the edge.
                    const uint32_t atA = m.recordPoint[oa] == a ? oa : ob, atB = atA == oa ? ob : oa;
                    if (!same(normalOf(atA), normalOf(ra)) && !same(normalOf(atB), normalOf(rb)))
                        rules.creases.emplace_back(a, b);
                }
            }
        }
        // Entries left at 0 interpolate linearly, the normals among them: orient and RecordNormals
        // use those as guides for the normals made from the faces.
        rules.smoothing.assign(m.width, 0);
        for (size_t a = 0; a < out.attributes.size(); ++a)
            if (out.attributes[a].texcoord && settings.GetUVChannelSmoothing(out.attributes[a].channel))
                for (uint32_t s = 0; s < out.attributes[a].values.samples; ++s)
                    rules.smoothing[attributeOffset[a] + s] = settings.smoothAllUVs ? 2 : 1;
        // A crease that stays sharp through every level keeps its normals apart.
        creased = !rules.creases.empty() && rules.creaseSharpness >= float(level);
        // A refusal leaves m unchanged, so the plain rules can start from the original faces.
        // creased is cleared because Subdivide knows no creases.
        if (!SubdivideSmooth(m, level, rules)) {
            warnings.Warn("Render: mesh '" + name + "' has faces that cannot be subdivided smoothly; it is subdivided without its creases");
            creased = false;
            for (uint32_t l = 0; l < level; ++l)
                Subdivide(m, true, settings.keepBoundaries);
        }
    } else {
        for (uint32_t l = 0; l < level; ++l)
            Subdivide(m, settings.catmullClark, settings.keepBoundaries);
    }

    // Copies the refined values back into out's series. This runs before the displacement, because
    // the shaders read texture coordinates from those attributes; the positions follow at the end,
    // after the points have moved.
    const auto writeRecords = [&] {
        const uint32_t n = m.Records();
        for (size_t a = 0; a < out.attributes.size(); ++a) {
            Series<LWVector4>& values = out.attributes[a].values;
            values.Reset(values.samples, n);
            for (uint32_t k = 0; k < n; ++k)
                for (uint32_t s = 0; s < values.samples; ++s)
                    values.At(s, k) = m.values[size_t(k) * m.width + attributeOffset[a] + s];
        }
        out.corners = m.corners;
        out.slots = m.slots;
        out.triangles = true;
        for (uint32_t f = 0; f < m.Faces() && out.triangles; ++f)
            out.triangles = m.Triangle(f);
    };
    writeRecords();

    // Normals made from the faces face the side the mesh's own normals give (their sample s),
    // by point or by record.
    const auto orient = [&](std::vector<LWVector3>& made, uint32_t s, bool byPoint) {
        // Without normals of the mesh's own there is no side to prefer, and the winding of the
        // faces decides.
        if (!normals.samples)
            return;
        s = std::min(s, normals.samples - 1);
        // By point, the guiding normal is the sum over the point's records; by record it is the
        // record's own, read straight from m.values.
        std::vector<LWVector3> given(byPoint ? m.points : 0, LWVector3{0, 0, 0});
        for (uint32_t k = 0; byPoint && k < m.Records(); ++k)
            given[m.recordPoint[k]] = given[m.recordPoint[k]] + XYZ(m.values[size_t(k) * m.width + s]);
        for (uint32_t i = 0; i < made.size(); ++i) {
            const LWVector3 g = byPoint ? given[i] : XYZ(m.values[size_t(i) * m.width + s]);
            if (!(Dot(made[i], made[i]) > 0.0f))
                made[i] = Normalized(g); // a point of no area keeps the normal it had
            else if (Dot(made[i], g) < 0.0f)
                made[i] = made[i] * -1.0f;
        }
    };
    // Smooth surfaces share normals at every point; the others keep the edges their normals had.
    const bool smooth = settings.catmullClark && level > 0;
    if (displaced) {
        // Each record's move by its material's shader, made one per point so that the surface stays closed.
        std::vector<LWVector3> pointNormals = PointNormals(m, 0);
        orient(pointNormals, 0, true);
        std::vector<LWVector3> move(m.points, LWVector3{0, 0, 0});
        std::vector<float> height(m.points, 0.0f);
        std::vector<uint32_t> count(m.points, 0);
        std::vector<bool> touched(m.points, false); // by a displacement shader
        std::vector<uint16_t> recordSlot(m.Records(), 0);
        for (uint32_t f = 0; f < m.Faces(); ++f)
            for (uint32_t i = 0; i < 4; ++i)
                recordSlot[m.corners[4 * f + i]] = m.slots[f];
        // The tangent frame by point, from the first texture coordinates.
        int uv = -1;
        for (size_t a = 0; a < out.attributes.size() && uv < 0; ++a)
            if (out.attributes[a].texcoord)
                uv = int(attributeOffset[a]);
        std::vector<LWVector3> dpdu(m.points, LWVector3{0, 0, 0}), dpdv(m.points, LWVector3{0, 0, 0});
        // Solves for the change of position per unit of the first and second coordinate over each
        // triangle, with a quad taken as (0, 1, 2) and (0, 2, 3), and sums the results at the
        // points. The sums are not normalized here; the shader loop first makes them perpendicular
        // to the normal.
        for (uint32_t f = 0; uv >= 0 && f < m.Faces(); ++f)
            for (int half = 0; half < (m.Triangle(f) ? 1 : 2); ++half) {
                const uint32_t c[3] = {m.corners[4 * f], m.corners[4 * f + 1 + half], m.corners[4 * f + 2 + half]};
                const LWVector3 p0 = m.Position(0, m.recordPoint[c[0]]);
                const LWVector4 t0 = m.values[size_t(c[0]) * m.width + uint32_t(uv)];
                const LWVector3 e1 = m.Position(0, m.recordPoint[c[1]]) - p0, e2 = m.Position(0, m.recordPoint[c[2]]) - p0;
                const LWVector4 t1 = m.values[size_t(c[1]) * m.width + uint32_t(uv)];
                const LWVector4 t2 = m.values[size_t(c[2]) * m.width + uint32_t(uv)];
                const float du1 = t1.x - t0.x, dv1 = t1.y - t0.y, du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
                const float det = du1 * dv2 - du2 * dv1;
                // Written as a negation so that a NaN determinant is skipped along with one close
                // to 0.
                if (!(std::fabs(det) > 1e-20f))
                    continue;
                const LWVector3 u = (e1 * dv2 - e2 * dv1) * (1.0f / det), v = (e2 * du1 - e1 * du2) * (1.0f / det);
                for (const uint32_t k : c)
                    dpdu[m.recordPoint[k]] = dpdu[m.recordPoint[k]] + u, dpdv[m.recordPoint[k]] = dpdv[m.recordPoint[k]] + v;
            }
        float toObject[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        Invert3x3(placement, toObject);
        // The identity stays in place when the placement is singular, since NormalMatrix then
        // writes nothing.
        float normalMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        NormalMatrix(placement, normalMatrix);

        // The shaders read this mesh's channels through the scene while it is briefly listed.
        std::vector<std::unique_ptr<DisplacementNetwork>> networks(shaders.size());
        // The index the mesh has while it is listed. out is moved from until the list gives it
        // back, so the loop below reads m and mesh instead. Nothing between may return, or out
        // would be lost.
        const int index = int(meshes.size());
        meshes.push_back(std::move(out));
        for (size_t slot = 0; slot < shaders.size(); ++slot)
            if (shaders[slot])
                networks[slot] = std::make_unique<DisplacementNetwork>(*owner, *shaders[slot], warnings);
        for (uint32_t k = 0; k < m.Records(); ++k) {
            const DisplacementNetwork* network = recordSlot[k] < networks.size() ? networks[recordSlot[k]].get() : nullptr;
            const uint32_t point = m.recordPoint[k];
            // Counted whether or not the record's material displaces: a point where two of four
            // records rise by 0.2 moves by 0.1.
            ++count[point];
            if (!network)
                continue;
            touched[point] = true;
            TraceHit hit;
            hit.hit = true;
            hit.mesh = index;
            // A hit made by hand: the three records are one and the same and the first has weight
            // 1, so an attribute read through this hit is that record's own value.
            hit.records[0] = hit.records[1] = hit.records[2] = k;
            hit.weights[0] = 1.0f;
            hit.objectPosition = m.Position(0, point);
            hit.world = TransformPoint(placement, hit.objectPosition);
            hit.normal = TransformNormal(normalMatrix, pointNormals[point]);
            hit.direction = hit.normal * -1.0f;
            hit.material = mesh.GetMaterial(recordSlot[k]);
            hit.userData = mesh.GetUserData();
            hit.objectId = mesh.GetObjectId();
            hit.flags = mesh.GetCachedMeshFlags();
            ShadePoint point3;
            point3.traced = owner;
            point3.hit = &hit;
            point3.start = hit.world;
            point3.normal = hit.normal;
            if (!network->Vector()) {
                const float h = network->Height(point3);
                // A height that is not finite counts as 0 but keeps its place in the mean.
                height[point] += std::isfinite(h) ? h : 0.0f;
                continue;
            }
            LWVector3 v = network->Offset(point3);
            if (!Finite(v))
                continue;
            const LWVector3 n = pointNormals[point];
            // The vector's x, y and z run along the tangent, the bitangent and the normal. The
            // bitangent is turned to the side on which the second texture coordinate grows, so
            // that mirrored coordinates keep their sense.
            if (network->Frame() == DisplacementNetwork::kTangent) {
                // Perpendicular to the normal, else the normal's own frame.
                LWVector3 t = dpdu[point] - n * Dot(dpdu[point], n);
                // Without a usable tangent an axis well away from n is crossed with it, so that
                // the product is not close to 0.
                if (!(Dot(t, t) > 0.0f))
                    t = Cross(std::fabs(n.x) < 0.9f ? LWVector3{1, 0, 0} : LWVector3{0, 1, 0}, n);
                t = Normalized(t);
                LWVector3 b = Cross(n, t);
                if (Dot(b, dpdv[point]) < 0.0f)
                    b = b * -1.0f;
                v = t * v.x + b * v.y + n * v.z;
            } else if (network->Frame() == DisplacementNetwork::kWorld) {
                // Row vector times the inverse placement, unnormalized: an offset of 2 in the
                // world becomes 1 in the space of a mesh placed at twice its size.
                v = TransformNormal(toObject, v, false);
            }
            move[point] = move[point] + v;
        }
        out = std::move(meshes.back());
        meshes.pop_back();
        networks.clear();
        // Each point's mean move; with the filter, the mean over the point and its edge
        // neighbours, so that a map sampled point by point does not step from one to the next.
        for (uint32_t p = 0; p < m.points; ++p)
            if (count[p])
                height[p] /= float(count[p]), move[p] = move[p] * (1.0f / float(count[p]));
        if (settings.displacementFilter) {
            // The sums are kept apart from the values they read, so the result does not depend on
            // the order of the edges. A point of height 1 with four neighbours at 0 becomes 1 / 5
            // = 0.2.
            std::vector<float> heightSum(height);
            std::vector<LWVector3> moveSum(move);
            std::vector<uint32_t> taken(m.points, 1);
            std::unordered_set<uint64_t> seen;
            for (uint32_t f = 0; f < m.Faces(); ++f) {
                const uint32_t n = m.Triangle(f) ? 3 : 4;
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t a = m.recordPoint[m.corners[4 * f + i]], b = m.recordPoint[m.corners[4 * f + (i + 1) % n]];
                    // Skips an edge whose ends are one point, points without records, and an edge
                    // already seen from its other face, which would otherwise count a neighbour
                    // twice.
                    if (a == b || !count[a] || !count[b] || !seen.insert(a < b ? uint64_t(a) << 32 | b : uint64_t(b) << 32 | a).second)
                        continue;
                    heightSum[a] += height[b], heightSum[b] += height[a];
                    moveSum[a] = moveSum[a] + move[b], moveSum[b] = moveSum[b] + move[a];
                    ++taken[a], ++taken[b];
                }
            }
            for (uint32_t p = 0; p < m.points; ++p)
                height[p] = heightSum[p] / float(taken[p]), move[p] = moveSum[p] * (1.0f / float(taken[p]));
        }
        // The move's length is bound by the mesh's displacement height; the offset then moves the
        // whole displaced surface along its normals.
        const float bound = std::max(0.0f, settings.displacementHeight);
        const float offset = std::isfinite(settings.displacementOffset) ? settings.displacementOffset : 0.0f;
        for (uint32_t s = 0; s < m.samples; ++s) {
            // Later samples move along their own normals by the height found at the first. These
            // normals are taken before that sample's points move. The vector part of the move is
            // the same in each sample.
            std::vector<LWVector3> along = s == 0 ? pointNormals : PointNormals(m, s);
            if (s > 0)
                orient(along, s, true);
            for (uint32_t p = 0; p < m.points; ++p) {
                if (!count[p])
                    continue;
                // With a displacement height of 0.2 and an offset of 0.1, a height of 0.5 is cut
                // to 0.2 and then becomes 0.3: the offset is not bound. A point without a shader
                // gets no offset, though the filter may still move it.
                const float h = std::clamp(height[p], -bound, bound) + (touched[p] ? offset : 0.0f);
                LWVector3 v = move[p];
                const float length = std::sqrt(Dot(v, v));
                // bound is not negative, so length is above 0 when it is divided by.
                if (length > bound)
                    v = v * (bound / length);
                m.Position(s, p) = m.Position(s, p) + along[p] * h + v;
            }
        }
    }

    // Positions by record, and normals rebuilt from the faces.
    const uint32_t n = m.Records();
    Series<LWVector3> positions;
    positions.Reset(m.samples, n);
    for (uint32_t s = 0; s < m.samples; ++s)
        for (uint32_t k = 0; k < n; ++k)
            positions.At(s, k) = m.Position(s, m.recordPoint[k]);
    out.objectPositions = std::move(positions);
    if (normals.samples) {
        const uint32_t samples = normals.samples;
        // Reset drops the old normals; orient compares the new ones with the refined copies in
        // m.values.
        normals.Reset(samples, n);
        for (uint32_t s = 0; s < samples; ++s) {
            // With the key -1 the faces at a point all share the normal. With s, a face shares it
            // where its record holds the same normal at sample s, which keeps hard edges hard. The
            // normals sit at the front of a record's values, so s is their index there.
            std::vector<LWVector3> rebuilt =
                RecordNormals(m, std::min(s, m.samples - 1), smooth && !creased ? -1 : int(s));
            orient(rebuilt, s, false);
            for (uint32_t k = 0; k < n; ++k)
                normals.At(s, k) = rebuilt[k];
        }
    }
}


// Builds in this order: options, the set of meshes that instances place, the listed meshes, the
// instances, the override tables, and last the Embree scene. The instances need the meshes'
// indices and bounds, and Embree needs both. records receives an entry for each listed mesh.
// Without a traced mesh or a usable camera the build stops before Embree, and CanHit is false.
TracedScene::TracedScene(const LWCamera& camera, const LWScene& scene, RenderWarnings& warnings,
                         std::vector<LWTestRenderMesh>& records)
    : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    d.owner = this;
    d.renderCamera = &camera;
    // Without options the defaults of Impl hold: tessellation on, levels not frozen.
    if (std::unique_ptr<LWRenderOptions> options = CopyCurrentRenderOptions()) {
        d.tessellation = options->GetBool("TessellationDisplacementEnable");
        d.freeze = options->GetBool("FreezeTessellation");
    }
    const int instanceCount = scene.GetMeshInstanceCount();
    std::vector<const LWMeshInstance*> instances(size_t(std::max(0, instanceCount)));
    for (int i = 0; i < instanceCount; ++i)
        instances[size_t(i)] = scene.GetMeshInstance(i);
    // Asked first because the list may hold pointers to objects that are gone; nothing is read
    // through an instance that is not live.
    const std::vector<bool> live = LiveMeshInstances(instances);

    // A mesh that an enabled instance places is drawn only through its instances.
    struct Placed {
        int traced = -1; // in d.meshes, -1 when it cannot be traced
        int record = -1; // its record, -1 for a mesh the scene does not list
    };
    // Collected before the meshes are prepared, as Prepare has to know whether to build in world
    // or in object space.
    std::unordered_map<const LWMesh*, Placed> placed;
    for (size_t i = 0; i < instances.size(); ++i)
        if (live[i] && instances[i]->IsEnabled() && instances[i]->GetMesh())
            placed.emplace(instances[i]->GetMesh(), Placed());

    d.deletions = Deletions();
    d.listedInstances = instances;
    // What Update compares with later. The entry of a dead instance stays empty, and a scene that
    // lists one is not updated.
    d.instanceSnapshots.resize(instances.size());
    for (size_t i = 0; i < instances.size(); ++i)
        if (live[i])
            d.instanceSnapshots[i] = {instances[i]->GetRevision(), instances[i]->GetMesh(),
                                      instances[i]->GetMaterialOverride(), instances[i]->IsEnabled(),
                                      MaskOf(instances[i]->GetCachedMeshFlags()) == 0};
    d.listedMeshes.resize(size_t(std::max(0, scene.GetMeshCount())));
    for (int i = 0; i < scene.GetMaterialOverrideCount(); ++i)
        d.listedOverrides.push_back(scene.GetMaterialOverride(i));
    // value goes to the low ends and its negative to the high ones: 0 gives a box without extent
    // at the origin, FLT_MAX the inside-out box that the placements' min and max start from.
    const auto clearBounds = [](LWTestRenderMesh& record, float value) {
        std::fill(std::begin(record.boundsMin), std::end(record.boundsMin), value);
        std::fill(std::begin(record.boundsMax), std::end(record.boundsMax), -value);
    };
    for (int i = 0; i < scene.GetMeshCount(); ++i) {
        LWTestRenderMesh record;
        const LWMesh* mesh = scene.GetMesh(i);
        record.live = IsLiveMesh(mesh);
        if (!record.live) {
            warnings.Warn("Render: the scene lists an object that is no live core mesh");
            records.push_back(record);
            d.updatable = false;
            continue;
        }
        record.name = mesh->GetName();
        record.objectId = mesh->GetObjectId();
        record.flags = mesh->GetCachedMeshFlags();
        for (uint32_t p = 0; p < mesh->GetNumPrimitives(); ++p)
            ++(mesh->GetPrimitive(p).corners == 4 ? record.quads : record.triangles);
        if (mesh->IsHair())
            record.strands = static_cast<const LWMeshHair*>(mesh)->GetNumStrands();
        for (uint32_t slot = 0; slot < mesh->GetNumMaterialSlots(); ++slot) {
            LWMaterial* m = mesh->GetMaterial(slot);
            record.materials.push_back(m ? m->GetName() : "");
        }
        clearBounds(record, 0.0f);
        const auto p = placed.find(mesh);
        if (p != placed.end() && p->second.record >= 0) {
            records.push_back(record); // listed twice: its instances are counted on the first entry
            d.updatable = false;
            continue;
        }
        TracedMesh traced;
        const bool built = d.Prepare(*mesh, p != placed.end(), traced, warnings);
        MeshSnapshot& snapshot = d.listedMeshes[size_t(i)];
        snapshot = MeshSnapshot::Of(*mesh);
        // The index the mesh will get when it is pushed further down; record is likewise taken
        // before its own push.
        snapshot.traced = built ? int(d.meshes.size()) : -1;
        snapshot.record = int(records.size());
        if (p != placed.end()) {
            p->second.record = int(records.size());
            p->second.traced = built ? int(d.meshes.size()) : -1;
        } else if (built) {
            // A mesh that camera rays do not see is still built, for the shadow and indirect rays,
            // but adds nothing to the depth range, and its record stays untraced.
            if (traced.mask & kCameraMask) {
                record.traced = true;
                d.cameraBounds.Add(traced.bounds);
                std::copy(&traced.bounds.lo.x, &traced.bounds.lo.x + 3, record.boundsMin);
                std::copy(&traced.bounds.hi.x, &traced.bounds.hi.x + 3, record.boundsMax);
            }
        }
        if (built)
            d.meshes.push_back(std::move(traced));
        records.push_back(std::move(record));
    }

    d.instances.reserve(instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
        const LWMeshInstance* instance = instances[i];
        if (!live[i]) {
            warnings.Warn("Render: the scene lists an instance that is no live core mesh instance");
            d.updatable = false;
            continue;
        }
        const LWMesh* mesh = instance->GetMesh();
        if (!instance->IsEnabled() || !mesh)
            continue;
        Placed& p = placed[mesh];
        if (p.record < 0 && p.traced < 0) {
            // Placed but not listed: traced all the same, once.
            p.record = -2;
            d.updatable = false;
            TracedMesh traced;
            if (!IsLiveMesh(mesh))
                warnings.Warn("Render: a mesh instance refers to no live core mesh");
            else if (d.Prepare(*mesh, true, traced, warnings))
                p.traced = int(d.meshes.size()), d.meshes.push_back(std::move(traced));
        }
        const unsigned mask = MaskOf(instance->GetCachedMeshFlags());
        if (p.traced < 0 || !mask)
            continue;
        TracedInstance t;
        t.index = int(i);
        t.mesh = uint32_t(p.traced);
        t.mask = mask;
        t.flags = instance->GetCachedMeshFlags();
        t.objectId = instance->GetObjectId();
        t.matte = instance->GetMatteInfo().matte;
        t.matteInfo = instance->GetMatteInfo();
        t.transform = TransformSeries(*instance);
        if (t.transform.samples.size() > kMaxTimeSteps) {
            warnings.Warn("Render: a mesh instance has " + std::to_string(t.transform.samples.size()) +
                          " transformation samples, more time steps than the tracer takes; its first "
                          "transformation sample is used");
            t.transform.samples.resize(1);
        }
        // Made once for a still instance; for a moving one Hit makes the matrix at the ray's time.
        if (t.transform.samples.size() == 1)
            t.normalOk = NormalMatrix(t.transform.samples[0], t.normalMatrix);
        // An instance's own user data hides its mesh's.
        t.userData = instance->GetUserData() ? instance->GetUserData() : mesh->GetUserData();
        const int table = instance->GetMaterialOverride();
        if (table >= 0) {
            const LWInstanceMaterialOverrides* slots = scene.GetMaterialOverride(table);
            if (!slots) {
                warnings.Warn("Render: a mesh instance shows material override table " + std::to_string(table) +
                              ", which the scene does not hold; it shows its mesh's materials");
            } else {
                t.overrides = table;
            }
        }
        if (mask & kCameraMask) {
            const Bounds& object = d.meshes[t.mesh].bounds;
            Bounds& world = t.world;
            // The eight corners at each sample. The matrices blend linearly between samples, so a
            // corner travels in a straight line and the box holds the times between as well.
            for (const LWMatrix4x4& m : t.transform.samples)
                for (int c = 0; c < 8; ++c)
                    world.Add(TransformPoint(m, object.Corner(c)));
            d.cameraBounds.Add(world);
            if (p.record >= 0) {
                LWTestRenderMesh& record = records[size_t(p.record)];
                // The first visible placement swaps the zero bounds for the inside-out box, and
                // later ones widen it; otherwise the origin would count as part of the mesh.
                if (!record.traced)
                    clearBounds(record, FLT_MAX);
                record.traced = true;
                for (int axis = 0; axis < 3; ++axis) {
                    record.boundsMin[axis] = std::min(record.boundsMin[axis], (&world.lo.x)[axis]);
                    record.boundsMax[axis] = std::max(record.boundsMax[axis], (&world.hi.x)[axis]);
                }
            }
        }
        // Taken before the push, so it is the index this instance is about to get.
        d.meshes[t.mesh].placements.push_back(uint32_t(d.instances.size()));
        d.instances.push_back(std::move(t));
    }
    d.instanceByScene.assign(instances.size(), -1);
    for (size_t i = 0; i < d.instances.size(); ++i)
        d.instanceByScene[size_t(d.instances[i].index)] = int(i);
    d.MakeOverrideSlots(scene, warnings);

    const std::pair<int, const char*> untraced[] = {
        {scene.GetProxyCount(), "proxies"}, {scene.GetProxyInstanceCount(), "proxy instances"},
    };
    for (const auto& [count, family] : untraced)
        if (count > 0)
            warnings.Warn(std::string("Render: cannot trace ") + family);
    d.records = records;
    // scene stays null on this path, which the tracing calls take as nothing to hit. The records
    // and warnings are already complete.
    if (d.meshes.empty() || !d.SetUpCamera(camera, warnings))
        return;

    d.device = rtcNewDevice(nullptr);
    if (!d.device) {
        LW_Log(LW_LOG_ERROR, "Render: the ray tracing device could not be created");
        return;
    }
    // Set before Commit, so that errors raised during the build reach the log.
    rtcSetDeviceErrorFunction(d.device, RtcError, nullptr);
    d.Commit();
}

// For a camera whose sample transforms are equal byte for byte one position is kept, which saves
// Hit asking for it at each ray. cameraMoves also tells Hit that a still mesh can have motion in
// the image.
bool TracedScene::Impl::SetUpCamera(const LWCamera& cam, RenderWarnings& warnings)
{
    if (!camera.SetUp(cam, warnings))
        return false;
    cameraMoves = false;
    for (int i = 1; i < cam.GetNumSamples() && !cameraMoves; ++i)
        cameraMoves = std::memcmp(&cam.GetSample(i).transform, &cam.GetSample(0).transform, sizeof(LWMatrix4x4)) != 0;
    cameraPosition = camera.Position(0.0f);
    return true;
}

// Fills the tables that traced instances use, each of them once, and leaves empty entries for the
// table indices in between. It starts over on each call, because Update uses it to read the
// materials' colours again.
void TracedScene::Impl::MakeOverrideSlots(const LWScene& scene, RenderWarnings& warnings)
{
    overrides.clear();
    for (const TracedInstance& t : instances) {
        if (t.overrides < 0)
            continue;
        const LWInstanceMaterialOverrides* slots = scene.GetMaterialOverride(t.overrides);
        if (overrides.size() <= size_t(t.overrides))
            overrides.resize(size_t(t.overrides) + 1);
        OverrideSlots& o = overrides[size_t(t.overrides)];
        if (o.made || !slots)
            continue;
        const char* meshName = meshes[t.mesh].source->GetName();
        for (uint32_t slot = 0; slot < slots->GetCount(); ++slot) {
            const LWMaterial* material = slots->GetSlot(slot);
            // A slot without a material keeps its place with a null, which Hit takes as a sign to
            // stay with the mesh's own.
            o.materials.push_back(material);
            o.colors.push_back(material ? SlotColor(material, meshName, slot, warnings) : LWVector4{0, 0, 0, 1});
        }
        o.made = true;
    }
}

// Serves new instances and changed ones. The step count goes first because Embree checks a
// transform's step against it. The geometry is committed here; the caller still has to commit the
// scene that holds it.
void TracedScene::Impl::SetInstance(RTCGeometry geometry, const TracedInstance& t) const
{
    rtcSetGeometryTimeStepCount(geometry, unsigned(t.transform.samples.size()));
    // Row vectors with the translation in row 3: the rows are Embree's columns.
    for (size_t step = 0; step < t.transform.samples.size(); ++step)
        rtcSetGeometryTransform(geometry, unsigned(step), RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR,
                                &t.transform.samples[step].m[0][0]);
    rtcSetGeometryMask(geometry, t.mask);
    rtcCommitGeometry(geometry);
}

// Copies one vertex buffer for each time step and an index buffer into memory that Embree owns, so
// m can be moved afterwards. The caller receives a reference and releases it once the geometry is
// attached.
RTCGeometry TracedScene::Impl::MakeGeometry(const TracedMesh& m) const
{
    if (m.curves) {
        // A round linear curve takes four floats a vertex, the last being the radius, and one
        // index a segment: the vertex it starts at, joined to the one after it.
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_ROUND_LINEAR_CURVE);
        rtcSetGeometryTimeStepCount(geometry, m.steps);
        const uint32_t records = m.worldPositions.records;
        bool ok = true;
        for (uint32_t step = 0; step < m.steps; ++step) {
            auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
                geometry, RTC_BUFFER_TYPE_VERTEX, step, RTC_FORMAT_FLOAT4, 4 * sizeof(float), records));
            // ok remembers a failed step while the loop goes on; the loop below does not write to
            // a null buffer.
            ok = ok && vertices;
            for (uint32_t v = 0; vertices && v < records; ++v) {
                const LWVector3& p = m.worldPositions.At(step, v);
                vertices[4 * v] = p.x;
                vertices[4 * v + 1] = p.y;
                vertices[4 * v + 2] = p.z;
                vertices[4 * v + 3] = m.worldRadii.At(step, v);
            }
        }
        // slots has one entry per primitive, so its size is the number of segments.
        auto* indices = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT, sizeof(unsigned), m.slots.size()));
        if (ok && indices) {
            for (size_t i = 0; i < m.slots.size(); ++i)
                indices[i] = m.corners[i];
            rtcSetGeometryMask(geometry, m.placed ? ~0u : m.mask);
            rtcCommitGeometry(geometry);
            return geometry;
        }
        rtcReleaseGeometry(geometry);
        return nullptr;
    }
    {
        // Triangles as quads cost the tracer a second, empty triangle test each.
        RTCGeometry geometry = rtcNewGeometry(device, m.triangles ? RTC_GEOMETRY_TYPE_TRIANGLE : RTC_GEOMETRY_TYPE_QUAD);
        rtcSetGeometryTimeStepCount(geometry, m.steps);
        const uint32_t records = m.worldPositions.records;
        bool ok = true;
        for (uint32_t step = 0; step < m.steps; ++step) {
            auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
                geometry, RTC_BUFFER_TYPE_VERTEX, step, RTC_FORMAT_FLOAT3, 3 * sizeof(float), records));
            ok = ok && vertices;
            for (uint32_t v = 0; vertices && v < records; ++v) {
                const LWVector3& p = m.worldPositions.At(step, v);
                vertices[3 * v] = p.x;
                vertices[3 * v + 1] = p.y;
                vertices[3 * v + 2] = p.z;
            }
        }
        const unsigned perPrimitive = m.triangles ? 3 : 4;
        auto* indices = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, m.triangles ? RTC_FORMAT_UINT3 : RTC_FORMAT_UINT4,
                                    perPrimitive * sizeof(unsigned), m.slots.size()));
        if (ok && indices) {
            // A triangle mesh copies the first three of the four stored corners; the fourth
            // repeats the third.
            for (size_t i = 0; i < m.slots.size(); ++i)
                std::copy_n(&m.corners[4 * i], perPrimitive, indices + perPrimitive * i);
            // A placed mesh answers every ray its instances let through.
            rtcSetGeometryMask(geometry, m.placed ? ~0u : m.mask);
            rtcCommitGeometry(geometry);
            return geometry;
        }
        rtcReleaseGeometry(geometry);
        return nullptr;
    }
}

// Meshes go first because an instance needs its mesh's committed child scene. In a new scene
// Embree hands out geometry ids from 0 upwards, and top is indexed by them: 0 and above names a
// mesh, and -1 - i names instance i, so instance 0 is stored as -1 and instance 1 as -2.
void TracedScene::Impl::Commit()
{
    scene = rtcNewScene(device);
    for (size_t id = 0; id < meshes.size(); ++id) {
        TracedMesh& m = meshes[id];
        RTCGeometry geometry = MakeGeometry(m);
        // The mesh's id stays invalid and its child null, so its instances are skipped below as
        // well.
        if (!geometry)
            continue;
        if (m.placed) {
            m.child = rtcNewScene(device);
            rtcAttachGeometry(m.child, geometry);
            rtcCommitScene(m.child);
        } else {
            m.geometry = rtcAttachGeometry(scene, geometry);
            // The new id is the highest so far, so the last entry of the resized table is this
            // mesh's.
            top.resize(m.geometry + 1, 0);
            top.back() = int32_t(id);
        }
        // The scene holds its own reference from the attach; this gives back the one from
        // MakeGeometry.
        rtcReleaseGeometry(geometry);
    }
    top.reserve(top.size() + instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
        TracedInstance& t = instances[i];
        const RTCScene child = meshes[t.mesh].child;
        if (!child)
            continue;
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(geometry, child);
        SetInstance(geometry, t);
        t.geometry = rtcAttachGeometry(scene, geometry);
        top.resize(t.geometry + 1, 0);
        top[t.geometry] = -1 - int32_t(i);
        rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(scene);
}

// The top scene goes first, then the child scenes its instances refer to, and the device last. The
// pointers are null where the build stopped early.
TracedScene::~TracedScene()
{
    if (m_impl->scene)
        rtcReleaseScene(m_impl->scene);
    for (TracedMesh& m : m_impl->meshes)
        if (m.child)
            rtcReleaseScene(m.child);
    if (m_impl->device)
        rtcReleaseDevice(m_impl->device);
}

namespace {

// Starts from an empty record, so traced and the bounds are back at their defaults until Update
// sets them.
void FillRecord(const LWMesh& mesh, LWTestRenderMesh& record)
{
    record = LWTestRenderMesh();
    record.live = true;
    record.name = mesh.GetName();
    record.objectId = mesh.GetObjectId();
    record.flags = mesh.GetCachedMeshFlags();
    for (uint32_t p = 0; p < mesh.GetNumPrimitives(); ++p)
        ++(mesh.GetPrimitive(p).corners == 4 ? record.quads : record.triangles);
    if (mesh.IsHair())
        record.strands = static_cast<const LWMeshHair&>(mesh).GetNumStrands();
    for (uint32_t slot = 0; slot < mesh.GetNumMaterialSlots(); ++slot) {
        LWMaterial* m = mesh.GetMaterial(slot);
        record.materials.push_back(m ? m->GetName() : "");
    }
}

void SetRecordBounds(LWTestRenderMesh& record, const Bounds& b)
{
    std::copy(&b.lo.x, &b.lo.x + 3, record.boundsMin);
    std::copy(&b.hi.x, &b.hi.x + 3, record.boundsMax);
}

} // namespace

// Brings the built scene to a new render without starting over, as long as the scene lists the
// same objects in the same order. Changed instances get new transforms, changed meshes new
// geometry under their old ids, and the materials are read again. False asks for a new build: it
// can come after some geometry has changed and before the scene is committed, so the object is not
// to be traced then.
bool TracedScene::Update(const LWCamera& camera, const LWScene& scene, RenderWarnings& warnings,
                         std::vector<LWTestRenderMesh>& records, TraceUpdate& update)
{
    Impl& d = *m_impl;
    update = TraceUpdate();
    if (!d.scene || !d.updatable)
        return false;
    // The lists as they were: the same objects in the same order.
    const size_t meshCount = d.listedMeshes.size(), instanceCount = d.listedInstances.size();
    if (size_t(std::max(0, scene.GetMeshCount())) != meshCount ||
        size_t(std::max(0, scene.GetMeshInstanceCount())) != instanceCount ||
        size_t(std::max(0, scene.GetMaterialOverrideCount())) != d.listedOverrides.size())
        return false;
    for (size_t i = 0; i < meshCount; ++i)
        if (scene.GetMesh(int(i)) != d.listedMeshes[i].mesh)
            return false;
    for (size_t i = 0; i < instanceCount; ++i)
        if (scene.GetMeshInstance(int(i)) != d.listedInstances[i])
            return false;
    for (size_t i = 0; i < d.listedOverrides.size(); ++i)
        if (scene.GetMaterialOverride(int(i)) != d.listedOverrides[i])
            return false;
    // Objects were deleted since: those listed must not be among them.
    if (Deletions() != d.deletions) {
        // So far pointers were compared without reading through them. The loops below do read
        // through them, so liveness is settled here first.
        d.deletions = Deletions();
        for (const MeshSnapshot& m : d.listedMeshes)
            if (!IsLiveMesh(m.mesh))
                return false;
        const std::vector<bool> live = LiveMeshInstances(d.listedInstances);
        if (std::find(live.begin(), live.end(), false) != live.end())
            return false;
    }
    // The camera is taken over even when nothing in the scene changed, since it is not part of the
    // Embree scene.
    if (!d.SetUpCamera(camera, warnings))
        return false;
    // A mesh prepared again takes its adaptive level from this render's camera.
    d.renderCamera = &camera;
    d.viewState = 0;

    // Traced meshes whose records show their placements' bounds again.
    std::vector<uint32_t> placedBounds;
    // Drops repeats that follow one another; the others go with the sort and unique at the end.
    const auto refreshBounds = [&](uint32_t traced) {
        if (placedBounds.empty() || placedBounds.back() != traced)
            placedBounds.push_back(traced);
    };
    bool changed = false;
    for (size_t i = 0; i < instanceCount; ++i) {
        Impl::InstanceSnapshot& snapshot = d.instanceSnapshots[i];
        const LWMeshInstance& instance = *d.listedInstances[i];
        // The revision stands for the whole instance: when it is equal, nothing below is looked
        // at.
        if (instance.GetRevision() == snapshot.revision)
            continue;
        const unsigned mask = MaskOf(instance.GetCachedMeshFlags());
        // What places which mesh, and whether it takes part, are the build's to decide.
        if (instance.GetMesh() != snapshot.mesh || instance.IsEnabled() != snapshot.enabled ||
            instance.GetMaterialOverride() != snapshot.overrides || (mask == 0) != snapshot.masked)
            return false;
        snapshot.revision = instance.GetRevision();
        const int traced = d.instanceByScene[i];
        // Not traced: its mesh can be traced by no one, or its ray mask is none (as before).
        if (traced < 0 || d.instances[size_t(traced)].geometry == RTC_INVALID_GEOMETRY_ID)
            continue;
        TracedInstance& t = d.instances[size_t(traced)];
        t.mask = mask;
        t.flags = instance.GetCachedMeshFlags();
        t.objectId = instance.GetObjectId();
        t.matte = instance.GetMatteInfo().matte;
        t.matteInfo = instance.GetMatteInfo();
        t.userData = instance.GetUserData() ? instance.GetUserData() : instance.GetMesh()->GetUserData();
        // The number of samples may have changed as well; SetInstance sets the step count anew.
        t.transform = TransformSeries(instance);
        if (t.transform.samples.size() > kMaxTimeSteps) {
            warnings.Warn("Render: a mesh instance has " + std::to_string(t.transform.samples.size()) +
                          " transformation samples, more time steps than the tracer takes; its first "
                          "transformation sample is used");
            t.transform.samples.resize(1);
        }
        t.normalOk = t.transform.samples.size() != 1 || NormalMatrix(t.transform.samples[0], t.normalMatrix);
        t.world = Bounds();
        if (mask & kCameraMask)
            for (const LWMatrix4x4& m : t.transform.samples)
                for (int c = 0; c < 8; ++c)
                    t.world.Add(TransformPoint(m, d.meshes[t.mesh].bounds.Corner(c)));
        // rtcGetGeometry lends the geometry without adding a reference, so there is nothing to
        // release.
        d.SetInstance(rtcGetGeometry(d.scene, t.geometry), t);
        refreshBounds(t.mesh);
        ++update.instancesUpdated;
        changed = true;
    }

    for (size_t i = 0; i < meshCount; ++i) {
        MeshSnapshot& snapshot = d.listedMeshes[i];
        const LWMesh& mesh = *snapshot.mesh;
        if (snapshot.Same(mesh))
            continue;
        const int record = snapshot.record, index = snapshot.traced;
        const bool placed = index >= 0 && d.meshes[size_t(index)].placed;
        TracedMesh fresh;
        // A mesh that could not be traced and one that no longer can change what the scene holds.
        if (index < 0 || !d.Prepare(mesh, placed, fresh, warnings))
            return false;
        // Taken after Prepare, which may push to meshes for a moment while it displaces and so
        // move the list in memory; a reference from before could dangle.
        TracedMesh& old = d.meshes[size_t(index)];
        if (placed ? !old.child : old.geometry == RTC_INVALID_GEOMETRY_ID)
            return false;
        RTCGeometry geometry = d.MakeGeometry(fresh);
        if (!geometry)
            return false;
        // Which instances place the mesh does not change with its shape, so the list moves over.
        fresh.placements = std::move(old.placements);
        if (placed) {
            fresh.child = rtcNewScene(d.device);
            rtcAttachGeometry(fresh.child, geometry);
            rtcCommitScene(fresh.child);
            // Each instance gets the new child scene, bounds from the new shape, and its user data
            // again, as that may come from the mesh.
            for (uint32_t k : fresh.placements) {
                TracedInstance& t = d.instances[k];
                const LWMeshInstance& instance = *d.listedInstances[size_t(t.index)];
                t.userData = instance.GetUserData() ? instance.GetUserData() : mesh.GetUserData();
                t.world = Bounds();
                if (t.mask & kCameraMask)
                    for (const LWMatrix4x4& m : t.transform.samples)
                        for (int c = 0; c < 8; ++c)
                            t.world.Add(TransformPoint(m, fresh.bounds.Corner(c)));
                RTCGeometry placement = rtcGetGeometry(d.scene, t.geometry);
                rtcSetGeometryInstancedScene(placement, fresh.child);
                rtcCommitGeometry(placement);
            }
            // By now the instances have been pointed at the new child scene.
            rtcReleaseScene(old.child);
            refreshBounds(uint32_t(index));
        } else {
            // The old id is kept, so that top goes on naming this mesh for it and needs no change.
            fresh.geometry = old.geometry;
            rtcDetachGeometry(d.scene, old.geometry);
            rtcAttachGeometryByID(d.scene, geometry, fresh.geometry);
        }
        rtcReleaseGeometry(geometry);
        old = std::move(fresh);
        // MeshSnapshot::Of leaves both places at -1, so they are put back from the values saved
        // above.
        snapshot = MeshSnapshot::Of(mesh);
        snapshot.traced = index;
        snapshot.record = record;
        LWTestRenderMesh& r = d.records[size_t(record)];
        FillRecord(mesh, r);
        // old holds the new mesh by now. A placed mesh gets its bounds from its placements further
        // down.
        if (!placed && (old.mask & kCameraMask)) {
            r.traced = true;
            SetRecordBounds(r, old.bounds);
        }
        ++update.meshesRebuilt;
        changed = true;
    }
    // The records of placed meshes whose placements or geometry changed.
    if (!placedBounds.empty()) {
        std::vector<int> recordOf(d.meshes.size(), -1);
        for (const MeshSnapshot& m : d.listedMeshes)
            if (m.traced >= 0)
                recordOf[size_t(m.traced)] = m.record;
        std::sort(placedBounds.begin(), placedBounds.end());
        placedBounds.erase(std::unique(placedBounds.begin(), placedBounds.end()), placedBounds.end());
        for (uint32_t traced : placedBounds) {
            if (recordOf[traced] < 0)
                continue;
            LWTestRenderMesh& r = d.records[size_t(recordOf[traced])];
            // The union over the placements that camera rays see. Without one, the record shows
            // zero bounds and counts as not traced.
            Bounds b;
            bool seen = false;
            for (uint32_t k : d.meshes[traced].placements)
                if (d.instances[k].mask & kCameraMask)
                    b.Add(d.instances[k].world), seen = true;
            r.traced = seen;
            SetRecordBounds(r, seen ? b : Bounds());
            if (!seen)
                std::fill(std::begin(r.boundsMin), std::end(r.boundsMin), 0.0f),
                    std::fill(std::begin(r.boundsMax), std::end(r.boundsMax), 0.0f);
        }
    }
    // Materials keep their objects but not always their values: their colours are read again.
    for (TracedMesh& m : d.meshes)
        for (size_t slot = 0; slot < m.slotMaterials.size(); ++slot)
            m.slotColors[slot] = d.SlotColor(m.slotMaterials[slot], m.source->GetName(), uint32_t(slot), warnings);
    // The override tables hold colours too, so they are read again whether or not the geometry
    // changed.
    d.MakeOverrideSlots(scene, warnings);
    if (changed) {
        // Without a change the commit is skipped and the Embree scene is used as it stands. The
        // depth bounds are left for the next DepthRange to make.
        rtcCommitScene(d.scene);
        d.boundsStale = true;
    }
    update.changed = changed;
    records = d.records;
    return true;
}

// The scene is made in Commit, so this is false when the build stopped before it.
bool TracedScene::CanHit() const
{
    return m_impl->scene != nullptr;
}

namespace {

// The corners of the hit triangle around the hit and their weights: a triangle's u and v weigh
// corners 1 and 2; a quad is the triangles (0, 1, 3) and (2, 3, 1), u and v running from corner 0
// over the quad.
void HitCorners(const uint32_t* c, bool triangle, float u, float v, uint32_t k[3], float w[3])
{
    if (triangle) {
        k[0] = c[0], k[1] = c[1], k[2] = c[2];
        w[0] = 1.0f - u - v, w[1] = u, w[2] = v;
    } else if (u + v <= 1.0f) {
        k[0] = c[0], k[1] = c[1], k[2] = c[3];
        w[0] = 1.0f - u - v, w[1] = u, w[2] = v;
    } else {
        // u = 0.75 and v = 0.5 lie past the diagonal: the weights are 0.25 on corner 2, 0.25 on
        // corner 3 and 0.5 on corner 1, which sum to 1.
        k[0] = c[2], k[1] = c[3], k[2] = c[1];
        w[0] = u + v - 1.0f, w[1] = 1.0f - u, w[2] = 1.0f - v;
    }
}

} // namespace

// worldPositions holds object space for a placed mesh, and the instance's matrix at t takes the
// point to the world. For a mesh drawn by itself it is there already.
LWVector3 TracedScene::Impl::WorldAt(const TracedMesh& mesh, const TracedInstance* instance, const uint32_t k[3],
                                     const float w[3], float t) const
{
    const LWVector3 p = mesh.worldPositions.Interpolate(k, w, t);
    return instance ? TransformPoint(instance->transform.At(t), p) : p;
}

TraceHit TracedScene::Trace(float x, float y, float time, unsigned needs) const
{
    TraceHit hit;
    Trace(1, &x, &y, &time, needs, &hit);
    return hit;
}

// Fills hits[0] to hits[n - 1]. A ray that the camera cannot make, or that meets nothing, leaves a
// default hit.
void TracedScene::Trace(size_t n, const float* x, const float* y, const float* time, unsigned needs,
                        TraceHit* hits) const
{
    const Impl& d = *m_impl;
    std::fill(hits, hits + n, TraceHit());
    if (!d.scene)
        return;
    // In batches: the camera rays first, then the tracer, then the hits, so that each step's
    // work (and the hits' reads of mesh records) overlaps from ray to ray.
    constexpr size_t kBatch = 64;
    float times[kBatch];
    RawArray<CameraRay, kBatch> rawRays;
    CameraRay* const rays = rawRays.data();
    RTCRayHit rh[kBatch];
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (size_t first = 0; first < n; first += kBatch) {
        const size_t count = std::min(kBatch, n - first);
        // A time that is not finite counts as the shutter's opening; the others are held to 0 to
        // 1, the range Embree's time steps span.
        for (size_t i = 0; i < count; ++i)
            times[i] = std::clamp(std::isfinite(time[first + i]) ? time[first + i] : 0.0f, 0.0f, 1.0f);
        d.camera.Rays(count, x + first, y + first, times, rays);
        for (size_t i = 0; i < count; ++i) {
            if (!rays[i].ok)
                continue;
            RTCRayHit& r = rh[i];
            r.ray.org_x = rays[i].origin.x;
            r.ray.org_y = rays[i].origin.y;
            r.ray.org_z = rays[i].origin.z;
            r.ray.dir_x = rays[i].direction.x;
            r.ray.dir_y = rays[i].direction.y;
            r.ray.dir_z = rays[i].direction.z;
            r.ray.tnear = rays[i].tnear;
            r.ray.tfar = rays[i].tfar;
            r.ray.time = times[i];
            r.ray.mask = kCameraMask;
            r.ray.id = 0;
            r.ray.flags = 0;
            // Embree leaves the id alone on a miss, so it has to be invalid beforehand for the
            // test below to work.
            r.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            r.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            Record(r.ray, false);
            rtcIntersect1(d.scene, &context, &r);
        }
        // ok is tested first, because rh is not filled for the rays that were skipped.
        for (size_t i = 0; i < count; ++i)
            if (rays[i].ok && rh[i].hit.geomID != RTC_INVALID_GEOMETRY_ID)
                d.Hit(rh[i], rays[i], x[first + i], y[first + i], times[i], needs, hits[first + i]);
    }
}

// Turns an Embree hit into a TraceHit: which mesh and instance it is, the three records and their
// weights, and then the parts that needs asks for. The records and weights are stored whatever is
// asked, since the attribute and tangent queries work from them later.
void TracedScene::Impl::Hit(const RTCRayHit& rh, const CameraRay& ray, float x, float y, float time, unsigned needs,
                            TraceHit& result) const
{
    const Impl& d = *this;
    const LWVector3& origin = ray.origin;
    const LWVector3& direction = ray.direction;
    const LWVector3& forward = ray.forward;
    const TracedInstance* instance = nullptr;
    uint32_t meshIndex = 0;
    if (rh.hit.instID[0] != RTC_INVALID_GEOMETRY_ID) {
        // top holds -1 - i for instance i, so an entry of -3 gives instance 2. Its child scene has
        // a single geometry, so the hit's geomID is not needed.
        instance = &d.instances[size_t(-1 - d.top[rh.hit.instID[0]])];
        meshIndex = instance->mesh;
        result.instance = instance->index;
    } else {
        meshIndex = uint32_t(d.top[rh.hit.geomID]);
    }
    const TracedMesh& mesh = d.meshes[meshIndex];
    uint32_t* k = result.records;
    float* w = result.weights;
    if (mesh.curves) {
        // The segment's two records, u along it.
        const uint32_t a = mesh.corners[rh.hit.primID];
        // A segment has two records. The third repeats the second with weight 0, so that code
        // written for three corners works on it unchanged.
        k[0] = a, k[1] = a + 1, k[2] = a + 1;
        w[0] = 1.0f - rh.hit.u, w[1] = rh.hit.u, w[2] = 0.0f;
        const uint32_t strand = mesh.segmentStrand[rh.hit.primID];
        result.strand = int(strand);
        result.segment = int(mesh.segmentIndex[rh.hit.primID]);
        // The place along the whole strand from 0 to 1, counted in segments and not in length:
        // segment 1 of 4 at u = 0.5 gives 1.5 / 4 = 0.375.
        result.strandParameter = (float(result.segment) + rh.hit.u) / float(std::max(1u, mesh.strandSegments[strand]));
    } else if (mesh.triangles) {
        // Every primitive has three records of its own, in order: no need to read the corners.
        const uint32_t first = 3 * rh.hit.primID;
        const uint32_t c[3] = {first, first + 1, first + 2};
        HitCorners(c, true, rh.hit.u, rh.hit.v, k, w);
    } else {
        HitCorners(&mesh.corners[size_t(rh.hit.primID) * 4], false, rh.hit.u, rh.hit.v, k, w);
    }
    result.hit = true;
    result.mesh = int(meshIndex);
    result.time = time;
    // Embree leaves the hit's place in tfar, in lengths of direction. The distance is therefore
    // scaled for a direction that is not of unit length.
    result.world = origin + direction * rh.ray.tfar;
    result.distance = rh.ray.tfar * std::sqrt(Dot(direction, direction));
    result.direction = Normalized(direction);
    // Depth runs along forward from the camera's position at the ray's time, not along the ray, so
    // points on a plane facing the camera share one z.
    result.z = Dot(result.world - (d.cameraMoves ? d.camera.Position(time) : d.cameraPosition), forward);
    result.objectId = instance ? instance->objectId : mesh.objectId;
    result.flags = instance ? instance->flags : mesh.flags;
    result.matte = instance ? instance->matte : mesh.matte;
    // Points into this scene's own lists, so it holds until the scene is updated or destroyed.
    result.matteInfo = result.matte ? (instance ? &instance->matteInfo : &mesh.matteInfo) : nullptr;
    if (needs & kTraceObjectPosition)
        result.objectPosition = mesh.objectPositions.Interpolate(k, w, time);

    if ((needs & kTraceNormal) && mesh.curves) {
        // From the strand's axis out to the hit; the tracer's own normal where they meet.
        const LWVector3 out = result.world - d.WorldAt(mesh, instance, k, w, time);
        result.normal = Normalized(Dot(out, out) > 0.0f ? out : LWVector3{rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z});
    } else if (needs & kTraceNormal) {
        // The normal as the mesh holds it (world, or object space for a placed mesh), then placed.
        // The tracer's geometric normal is the hit triangle's (p1 - p0) x (p2 - p0) in the space of
        // the hit geometry, at the ray's time.
        const Series<LWVector3>& p = mesh.worldPositions;
        LWVector3 normal = mesh.normals.samples ? mesh.normals.Interpolate(k, w, time)
                                                : LWVector3{rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z};
        // The normal is in the mesh's object space here. A still instance uses its stored matrix;
        // a moving one needs the matrix at the ray's time.
        if (instance) {
            float n3[3][3];
            const bool one = instance->transform.samples.size() == 1;
            if (one ? instance->normalOk : NormalMatrix(instance->transform.At(time), n3)) {
                normal = TransformNormal(one ? instance->normalMatrix : n3, normal, false);
            } else {
                // A singular placement has no normal matrix. The hit triangle's placed corners
                // give the normal instead, in the same order as the geometric one.
                const LWMatrix4x4 m = instance->transform.At(time);
                const LWVector3 p0 = TransformPoint(m, p.AtTime(k[0], time)),
                                p1 = TransformPoint(m, p.AtTime(k[1], time)),
                                p2 = TransformPoint(m, p.AtTime(k[2], time));
                normal = Cross(p1 - p0, p2 - p0);
            }
        }
        result.normal = Normalized(normal);
    }

    if (needs & kTraceShading) {
        const uint16_t slot = mesh.slots[rh.hit.primID];
        result.color = slot < mesh.slotColors.size() ? mesh.slotColors[slot] : LWVector4{0, 0, 0, 1};
        result.material = slot < mesh.slotMaterials.size() ? mesh.slotMaterials[slot] : nullptr;
        // The override table wins where it holds a material for the slot; an empty slot, or one
        // past the table's end, keeps the mesh's own.
        if (instance && instance->overrides >= 0) {
            const OverrideSlots& o = d.overrides[size_t(instance->overrides)];
            if (slot < o.materials.size() && o.materials[slot])
                result.material = o.materials[slot], result.color = o.colors[slot];
        }
        result.userData = instance ? instance->userData : mesh.source->GetUserData();
    }

    // Where the hit surface point is at shutter open and close, seen then.
    const bool moves = d.cameraMoves || mesh.steps > 1 || (instance && instance->transform.samples.size() > 1);
    // The same weights on the moved triangle give the surface point at both ends of the shutter,
    // and the image motion is close minus open. When an end does not project, or when nothing
    // moves, motion keeps its default.
    LWVector2 open, close;
    const LWVector2 near{x, y};
    if ((needs & kTraceMotion) && moves &&
        d.camera.Project(d.WorldAt(mesh, instance, k, w, 0.0f), 0.0f, near, open) &&
        d.camera.Project(d.WorldAt(mesh, instance, k, w, 1.0f), 1.0f, near, close))
        result.motion = {close.x - open.x, close.y - open.y};
}

// One ray from a given origin. gi picks the geometry that is visible to indirect light; otherwise
// what camera or shadow rays see counts. It shares Hit with the camera rays by posing as one that
// looks along its own direction, and z is then set to the ray parameter of the hit.
TraceHit TracedScene::TraceRay(const LWVector3& origin, const LWVector3& direction, float time, unsigned needs,
                               bool gi) const
{
    const Impl& d = *m_impl;
    TraceHit result;
    if (!d.scene)
        return result;
    const float t = std::clamp(std::isfinite(time) ? time : 0.0f, 0.0f, 1.0f);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    rh.ray.org_x = origin.x;
    rh.ray.org_y = origin.y;
    rh.ray.org_z = origin.z;
    rh.ray.dir_x = direction.x;
    rh.ray.dir_y = direction.y;
    rh.ray.dir_z = direction.z;
    // Shading starts its rays off the surface already (by 1e-4 of the coordinates' magnitude): a
    // near limit as large would let a ray that starts that close to a neighbouring face, in a
    // corner, pass through it and leave a closed room.
    rh.ray.tnear = 1e-6f * std::max({1.0f, std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)});
    rh.ray.tfar = FLT_MAX;
    rh.ray.time = t;
    rh.ray.mask = gi ? kGIMask : kCameraMask | kShadowMask;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    Record(rh.ray, false);
    rtcIntersect1(d.scene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return result;
    CameraRay ray;
    ray.origin = origin;
    ray.direction = direction;
    ray.forward = direction;
    ray.ok = true;
    // The motion in the image belongs to camera rays.
    d.Hit(rh, ray, 0.0f, 0.0f, t, needs & ~unsigned(kTraceMotion), result);
    result.z = rh.ray.tfar;
    return result;
}

namespace {

// A per-strand value is the same along the strand and needs no weights; a hit without a valid
// strand reads zeros. Other values are blended over the hit's records at its time.
LWVector4 ValueAt(const TracedAttribute& a, const TraceHit& hit)
{
    if (a.perStrand)
        return hit.strand >= 0 && uint32_t(hit.strand) < a.values.records ? a.values.At(0, uint32_t(hit.strand))
                                                                           : LWVector4{0, 0, 0, 0};
    return a.values.Interpolate(hit.records, hit.weights, hit.time);
}

} // namespace

// Finds the directions in which the first and second texture coordinate grow over the hit
// triangle, of unit length and perpendicular to each other and to the normal. A uvChannel below 0
// takes the first texture coordinate channel. On false the outputs are untouched.
bool TracedScene::TangentFrame(const TraceHit& hit, int uvChannel, LWVector3& dpdu, LWVector3& dpdv) const
{
    const Impl& d = *m_impl;
    if (!hit.hit || hit.mesh < 0 || size_t(hit.mesh) >= d.meshes.size())
        return false;
    const TracedMesh& mesh = d.meshes[size_t(hit.mesh)];
    const int channel = uvChannel >= 0 ? uvChannel : FindAttribute(hit.mesh, "");
    if (channel < 0 || size_t(channel) >= mesh.attributes.size())
        return false;
    const Series<LWVector4>& uv = mesh.attributes[size_t(channel)].values;
    const TracedInstance* instance = mesh.placed ? d.InstanceOf(hit.instance) : nullptr;
    const LWMatrix4x4 placement = instance ? instance->transform.At(hit.time) : LWMatrix4x4();
    LWVector3 p[3];
    LWVector4 st[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = mesh.worldPositions.AtTime(hit.records[i], hit.time);
        if (instance)
            p[i] = TransformPoint(placement, p[i]);
        // Per-strand coordinates are the same at the three corners, so a strand hit ends in false
        // at the check below.
        st[i] = mesh.attributes[size_t(channel)].perStrand ? ValueAt(mesh.attributes[size_t(channel)], hit)
                                                           : uv.AtTime(hit.records[i], hit.time);
    }
    const LWVector3 e1 = p[1] - p[0], e2 = p[2] - p[0];
    const float du1 = st[1].x - st[0].x, dv1 = st[1].y - st[0].y;
    const float du2 = st[2].x - st[0].x, dv2 = st[2].y - st[0].y;
    const float det = du1 * dv2 - dv1 * du2;
    // A sliver in UV space (relative to its extent) has no usable frame.
    const float scale = std::max({std::fabs(du1), std::fabs(dv1), std::fabs(du2), std::fabs(dv2)});
    // The check is relative: coordinates that span 0.01 need a determinant above 1e-6 * 0.01 *
    // 0.01 = 1e-10. The negated comparisons refuse NaN as well.
    if (!(scale > 0.0f) || !std::isfinite(det) || !(std::fabs(det) > 1e-6f * scale * scale))
        return false;
    const float r = 1.0f / det;
    LWVector3 u = (e1 * dv2 - e2 * dv1) * r;
    LWVector3 v = (e2 * du1 - e1 * du2) * r;
    LWVector3 n = hit.normal;
    // A unit normal passes this test. A hit that carries none takes the triangle's own from its
    // edges.
    if (!(Dot(n, n) > 0.5f))
        n = Normalized(Cross(e1, e2));
    // Gram-Schmidt against the shading normal, then dpdv against dpdu, keeping its side.
    u = u - n * Dot(n, u);
    const float ul = std::sqrt(Dot(u, u));
    if (!(ul > 1e-20f) || !std::isfinite(ul))
        return false;
    u = u * (1.0f / ul);
    // What is left of v after taking out n and u keeps to the side v was on, so mirrored
    // coordinates give a mirrored frame instead of a flipped dpdv.
    const LWVector3 w = v - n * Dot(n, v) - u * Dot(u, v);
    const float wl = std::sqrt(Dot(w, w));
    if (!(wl > 1e-20f) || !std::isfinite(wl))
        return false;
    dpdu = u;
    dpdv = w * (1.0f / wl);
    return true;
}

// Prefers the mesh's own tangent channel and falls back to the frame of the texture coordinates
// when there is none or when it is degenerate at the hit. The result has unit length and is
// perpendicular to hit.normal; tangent is untouched on false.
bool TracedScene::SurfaceTangent(const TraceHit& hit, LWVector3& tangent) const
{
    const Impl& d = *m_impl;
    if (!hit.hit || hit.mesh < 0 || size_t(hit.mesh) >= d.meshes.size())
        return false;
    const TracedMesh& mesh = d.meshes[size_t(hit.mesh)];
    LWVector3 n = hit.normal;
    const auto perpendicular = [&](LWVector3 t) {
        t = t - n * Dot(n, t);
        const float len = std::sqrt(Dot(t, t));
        if (!(len > 1e-12f) || !std::isfinite(len))
            return false;
        tangent = t * (1.0f / len);
        return true;
    };
    for (const TracedAttribute& a : mesh.attributes) {
        if (!a.tangent || a.perStrand || mesh.curves)
            continue;
        // The channel is in object space: its direction over the triangle's object edges is
        // carried onto the same edges where the triangle is drawn.
        const TracedInstance* instance = mesh.placed ? d.InstanceOf(hit.instance) : nullptr;
        const LWMatrix4x4 placement = instance ? instance->transform.At(hit.time) : LWMatrix4x4();
        LWVector3 o[3], w[3];
        for (int i = 0; i < 3; ++i) {
            o[i] = mesh.objectPositions.AtTime(hit.records[i], hit.time);
            w[i] = mesh.worldPositions.AtTime(hit.records[i], hit.time);
            if (instance)
                w[i] = TransformPoint(placement, w[i]);
        }
        const LWVector4 v = ValueAt(a, hit);
        const LWVector3 t{v.x, v.y, v.z};
        const LWVector3 e1 = o[1] - o[0], e2 = o[2] - o[0];
        // Solves t = x e1 + y e2 through the dot products, dropping what of t stands off the
        // triangle's plane. With e1 = (1, 0, 0), e2 = (0, 1, 0) and t = (0.6, 0.8, 0), x is 0.6
        // and y is 0.8. The same mix of the drawn edges then follows the deformation and
        // placement.
        const float a11 = Dot(e1, e1), a12 = Dot(e1, e2), a22 = Dot(e2, e2);
        const float det = a11 * a22 - a12 * a12;
        // A triangle without area has no solution; the break goes on to the texture coordinates
        // rather than to another tangent channel.
        if (!(std::fabs(det) > 1e-12f * std::max(a11 * a22, 1e-30f)))
            break;
        const float b1 = Dot(t, e1), b2 = Dot(t, e2);
        const float x = (b1 * a22 - b2 * a12) / det, y = (b2 * a11 - b1 * a12) / det;
        if (perpendicular((w[1] - w[0]) * x + (w[2] - w[0]) * y))
            return true;
        break;
    }
    LWVector3 dpdu, dpdv;
    return TangentFrame(hit, -1, dpdu, dpdv) && perpendicular(dpdu);
}

// True when a shadow caster lies between the start offset and distance, which counts in lengths of
// direction. Without a scene, or with a distance that is NaN or not above the offset, the segment
// is unblocked.
bool TracedScene::Occluded(const LWVector3& origin, const LWVector3& direction, float distance, float time) const
{
    const Impl& d = *m_impl;
    if (!d.scene || !(distance > 0.0f))
        return false;
    // The surface the segment starts on does not shadow itself.
    const float start = 1e-4f * std::max({1.0f, std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)});
    // For an origin whose largest coordinate is 20 the start is 0.002; a segment that ends before
    // it has nothing left to test.
    if (!(distance > start))
        return false;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray;
    ray.org_x = origin.x;
    ray.org_y = origin.y;
    ray.org_z = origin.z;
    ray.dir_x = direction.x;
    ray.dir_y = direction.y;
    ray.dir_z = direction.z;
    ray.tnear = start;
    // An infinite distance is handed to Embree as FLT_MAX.
    ray.tfar = std::min(distance, FLT_MAX);
    ray.time = std::clamp(std::isfinite(time) ? time : 0.0f, 0.0f, 1.0f);
    ray.mask = kShadowMask;
    ray.id = 0;
    ray.flags = 0;
    Record(ray, true);
    rtcOccluded1(d.scene, &context, &ray);
    // rtcOccluded1 fills in no hit; it reports a blocked ray by making tfar negative.
    return ray.tfar < 0.0f;
}

namespace {

// The hair a segment from that origin skips so that its surface does not shadow itself.
float StartOff(const LWVector3& origin)
{
    // The same formula as in the single Occluded, and the two must stay equal: OccludedPackets
    // uses both within one call, and the answer for a segment should not depend on how the count
    // splits into packets.
    return 1e-4f * std::max({1.0f, std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)});
}

// Up to N segments in one Embree packet, from origins[i * step] (step 0: one origin for all);
// lanes past n or too short to leave the surface stay invalid and unblocked.
template <size_t N, typename Packet, typename Trace>
void OccludedPacket(RTCScene scene, Trace trace, size_t n, const LWVector3* origins, size_t step, float time,
                    const LWVector3* directions, const float* distances, bool* blocked)
{
    // Embree wants its packets and lane masks aligned, to 64 bytes for sixteen lanes.
    alignas(64) Packet packet;
    alignas(64) int valid[N];
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const float shared = step ? 0.0f : StartOff(origins[0]);
    for (size_t i = 0; i < N; ++i) {
        // Lanes past n take the first origin, and directions and distances are read behind their
        // own tests, so nothing is read beyond the caller's arrays.
        const LWVector3& origin = origins[i < n ? i * step : 0];
        const float start = step ? StartOff(origin) : shared;
        const bool live = i < n && distances[i] > start;
        // Embree takes -1 for an active lane and 0 for an idle one. The idle lanes still get a
        // direction and an empty range, so that the packet holds no unset numbers.
        valid[i] = live ? -1 : 0;
        packet.org_x[i] = origin.x;
        packet.org_y[i] = origin.y;
        packet.org_z[i] = origin.z;
        packet.dir_x[i] = live ? directions[i].x : 0.0f;
        packet.dir_y[i] = live ? directions[i].y : 0.0f;
        packet.dir_z[i] = live ? directions[i].z : 1.0f;
        packet.tnear[i] = start;
        packet.tfar[i] = live ? std::min(distances[i], FLT_MAX) : start;
        packet.time[i] = time;
        packet.mask[i] = kShadowMask;
        packet.id[i] = 0;
        packet.flags[i] = 0;
    }
    // The active lanes are recorded one by one as single rays, before the trace overwrites tfar.
    if (__builtin_expect(g_recording.load(std::memory_order_relaxed), false))
        for (size_t i = 0; i < n; ++i)
            if (valid[i]) {
                RTCRay r{};
                r.org_x = packet.org_x[i], r.org_y = packet.org_y[i], r.org_z = packet.org_z[i];
                r.dir_x = packet.dir_x[i], r.dir_y = packet.dir_y[i], r.dir_z = packet.dir_z[i];
                r.tnear = packet.tnear[i], r.tfar = packet.tfar[i], r.time = packet.time[i], r.mask = packet.mask[i];
                Keep(r, true);
            }
    trace(valid, scene, &context, &packet);
    for (size_t i = 0; i < n; ++i)
        blocked[i] = valid[i] && packet.tfar[i] < 0.0f;
}

// Segments in packets of up to 16 (4 or 8 for the last few); a lone one goes by itself.
void OccludedPackets(const TracedScene& traced, RTCScene scene, size_t n, const LWVector3* origins, size_t step,
                     const LWVector3* directions, const float* distances, float time, bool* blocked)
{
    const float t = std::clamp(std::isfinite(time) ? time : 0.0f, 0.0f, 1.0f);
    // 21 segments go as sixteen and then five in a packet of eight; 17 go as sixteen and a single
    // one. Fourteen take a packet of sixteen with two idle lanes.
    for (size_t first = 0; first < n;) {
        const size_t left = n - first;
        const LWVector3* o = origins + first * step;
        if (left == 1) {
            // Not worth a packet.
            blocked[first] = traced.Occluded(*o, directions[first], distances[first], time);
            first += 1;
        } else if (left <= 4) {
            OccludedPacket<4, RTCRay4>(scene, rtcOccluded4, left, o, step, t, directions + first, distances + first,
                                       blocked + first);
            first += left;
        } else if (left <= 8) {
            OccludedPacket<8, RTCRay8>(scene, rtcOccluded8, left, o, step, t, directions + first, distances + first,
                                       blocked + first);
            first += left;
        } else {
            const size_t take = std::min<size_t>(left, 16);
            OccludedPacket<16, RTCRay16>(scene, rtcOccluded16, take, o, step, t, directions + first,
                                         distances + first, blocked + first);
            first += take;
        }
    }
}

} // namespace

// Step 0 makes the segments start at the one origin, whose offset is then worked out once for each
// packet. blocked must have room for n answers, and without a scene they are all false.
void TracedScene::Occluded(size_t n, const LWVector3& origin, const LWVector3* directions, const float* distances,
                           float time, bool* blocked) const
{
    if (!m_impl->scene) {
        std::fill(blocked, blocked + n, false);
        return;
    }
    // As the single segment: the same start off the surface and the same time.
    OccludedPackets(*this, m_impl->scene, n, &origin, 0, directions, distances, time, blocked);
}

// Step 1 gives each segment its own origin and start offset; otherwise as above.
void TracedScene::Occluded(size_t n, const LWVector3* origins, const LWVector3* directions, const float* distances,
                           float time, bool* blocked) const
{
    if (!m_impl->scene) {
        std::fill(blocked, blocked + n, false);
        return;
    }
    OccludedPackets(*this, m_impl->scene, n, origins, 1, directions, distances, time, blocked);
}

// Searches the channels by name at each call; FindAttribute with AttributeAt needs the search
// once. A tangent's w is a sign that blending can leave between -1 and 1, so it is set back to one
// of the two.
bool TracedScene::Attribute(const TraceHit& hit, const std::string& name, LWVector4& value) const
{
    const Impl& d = *m_impl;
    if (!hit.hit || hit.mesh < 0 || size_t(hit.mesh) >= d.meshes.size())
        return false;
    for (const TracedAttribute& a : d.meshes[size_t(hit.mesh)].attributes) {
        if (a.name != name)
            continue;
        value = ValueAt(a, hit);
        if (a.tangent)
            value.w = value.w < 0.0f ? -1.0f : 1.0f;
        return true;
    }
    return false;
}

int TracedScene::MeshCount() const
{
    return int(m_impl->meshes.size());
}

// Counts the capacity of the record arrays, not their size. Embree's own memory, the slot tables
// and the instances are not in it.
size_t TracedScene::HeldBytes() const
{
    const auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    size_t n = 0;
    for (const TracedMesh& m : m_impl->meshes) {
        n += bytes(m.objectPositions.values) + bytes(m.worldPositions.values) + bytes(m.normals.values) +
             bytes(m.objectRadii.values) + bytes(m.worldRadii.values) + bytes(m.segmentStrand) +
             bytes(m.segmentIndex) + bytes(m.strandSegments) + bytes(m.corners) + bytes(m.slots);
        for (const TracedAttribute& a : m.attributes)
            n += bytes(a.values.values);
    }
    return n;
}

std::string TracedScene::MeshName(int mesh) const
{
    const Impl& d = *m_impl;
    if (mesh < 0 || size_t(mesh) >= d.meshes.size() || !d.meshes[size_t(mesh)].source)
        return std::string();
    return d.meshes[size_t(mesh)].source->GetName();
}

// An empty name asks for the first texture coordinate channel. The index is a place in the mesh's
// channel list, so it should be asked for again after the mesh has been rebuilt.
int TracedScene::FindAttribute(int mesh, const std::string& name) const
{
    const Impl& d = *m_impl;
    if (mesh < 0 || size_t(mesh) >= d.meshes.size())
        return -1;
    const std::vector<TracedAttribute>& attributes = d.meshes[size_t(mesh)].attributes;
    for (size_t i = 0; i < attributes.size(); ++i)
        if (name.empty() ? attributes[i].texcoord : attributes[i].name == name)
            return int(i);
    return -1;
}

// As Attribute, but by index and without turning a tangent's w into a sign. A miss or an index out
// of range gives zeros.
LWVector4 TracedScene::AttributeAt(const TraceHit& hit, int index) const
{
    const Impl& d = *m_impl;
    if (!hit.hit || hit.mesh < 0 || size_t(hit.mesh) >= d.meshes.size() || index < 0)
        return {0, 0, 0, 0};
    const std::vector<TracedAttribute>& attributes = d.meshes[size_t(hit.mesh)].attributes;
    if (size_t(index) >= attributes.size())
        return {0, 0, 0, 0};
    return ValueAt(attributes[size_t(index)], hit);
}

// The value held by the hit's first record at the first sample, with no blending over the triangle
// or over time. On a quad that record is corner 0 or corner 2, by the half that was hit.
LWVector4 TracedScene::AttributeStored(const TraceHit& hit, int index) const
{
    const Impl& d = *m_impl;
    if (!hit.hit || hit.mesh < 0 || size_t(hit.mesh) >= d.meshes.size() || index < 0)
        return {0, 0, 0, 0};
    const std::vector<TracedAttribute>& attributes = d.meshes[size_t(hit.mesh)].attributes;
    if (size_t(index) >= attributes.size())
        return {0, 0, 0, 0};
    const TracedAttribute& a = attributes[size_t(index)];
    if (a.perStrand)
        return ValueAt(a, hit);
    return a.values.At(0, hit.records[0]);
}

// Weights of 1 on the first and then on the second record give the segment's two ends in the
// world, so the tangent runs from the strand's first vertex towards its last. False for a segment
// without length.
bool TracedScene::StrandTangent(const TraceHit& hit, LWVector3& tangent) const
{
    const Impl& d = *m_impl;
    if (!hit.hit || hit.strand < 0 || hit.mesh < 0 || size_t(hit.mesh) >= d.meshes.size())
        return false;
    const TracedMesh& mesh = d.meshes[size_t(hit.mesh)];
    if (!mesh.curves)
        return false;
    const TracedInstance* instance = mesh.placed ? d.InstanceOf(hit.instance) : nullptr;
    const float first[3] = {1, 0, 0}, second[3] = {0, 1, 0};
    const LWVector3 along = d.WorldAt(mesh, instance, hit.records, second, hit.time) -
                            d.WorldAt(mesh, instance, hit.records, first, hit.time);
    if (!(Dot(along, along) > 0.0f))
        return false;
    tangent = Normalized(along);
    return true;
}

// The set removes repeats and orders by address, so the order can differ from run to run.
std::vector<const LWMaterial*> TracedScene::Materials() const
{
    const Impl& d = *m_impl;
    std::set<const LWMaterial*> seen;
    for (const TracedMesh& mesh : d.meshes)
        seen.insert(mesh.slotMaterials.begin(), mesh.slotMaterials.end());
    for (const OverrideSlots& o : d.overrides)
        seen.insert(o.materials.begin(), o.materials.end());
    seen.erase(nullptr);
    return {seen.begin(), seen.end()};
}

// Gives the depths between which camera rays can hit something, from the corners of the bounds:
// depth along forward is linear, so its extremes over a box lie on corners. Both ends are the near
// clip when there is nothing to hit.
void TracedScene::DepthRange(float& zmin, float& zmax) const
{
    const Impl& d = *m_impl;
    if (d.boundsStale) {
        // After an update: the union again, of what camera rays can hit.
        Impl& m = *m_impl;
        // Built up from empty, because a union cannot shrink in place when something has moved
        // away.
        m.cameraBounds = Bounds();
        for (const TracedMesh& mesh : m.meshes)
            if (!mesh.placed && (mesh.mask & kCameraMask))
                m.cameraBounds.Add(mesh.bounds);
        for (const TracedInstance& t : m.instances)
            if (t.mask & kCameraMask)
                m.cameraBounds.Add(t.world);
        m.boundsStale = false;
    }
    zmin = zmax = d.camera.NearClip();
    if (!d.scene || d.cameraBounds.Empty())
        return;
    float lo = FLT_MAX, hi = -FLT_MAX;
    // Both ends of the shutter are taken, as the camera may stand elsewhere at its close.
    for (float t : {0.0f, 1.0f}) {
        const LWVector3 position = d.camera.Position(t), forward = d.camera.Forward(t);
        for (int i = 0; i < 8; ++i) {
            const float z = Dot(d.cameraBounds.Corner(i) - position, forward);
            lo = std::min(lo, z);
            hi = std::max(hi, z);
        }
    }
    // What lies in front of the near clip or past the far clip is cut to the clip range.
    zmin = std::clamp(lo, d.camera.NearClip(), d.camera.FarClip());
    zmax = std::clamp(hi, d.camera.NearClip(), d.camera.FarClip());
}

} // namespace lwcore

// Turning it on drops what was recorded and starts a new round; turning it off keeps the lists for
// LWTest_TakeRecordedRays.
void LWTest_SetRayRecording(bool on)
{
    using namespace lwcore;
    std::lock_guard<std::mutex> lock(g_recordedMutex);
    if (on) {
        g_recorded.clear();
        ++g_recordingRound;
    }
    g_recording = on;
}

// Hands over one list for each thread that recorded, without the empty ones. Keep appends to its
// list without taking the lock, so this is to be called while no ray is being traced.
std::vector<std::vector<LWTestRay>> LWTest_TakeRecordedRays()
{
    using namespace lwcore;
    std::lock_guard<std::mutex> lock(g_recordedMutex);
    std::vector<std::vector<LWTestRay>> out;
    for (auto& log : g_recorded)
        if (!log->empty())
            out.push_back(std::move(*log));
    g_recorded.clear();
    // Threads still holding a list start a new one.
    ++g_recordingRound;
    return out;
}

// Builds a traced scene and drops it again, warnings and records included; what remains is whether
// there was a scene to trace.
bool LWTest_PrepareTrace(const LWCamera& camera, const LWScene& scene)
{
    lwcore::RenderWarnings warnings;
    std::vector<LWTestRenderMesh> records;
    const lwcore::TracedScene traced(camera, scene, warnings, records);
    return traced.CanHit();
}
