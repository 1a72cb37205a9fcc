// What every translator of one frame shares: the frame description (FrameInfo) with its render
// size, motion samples and scene scale, the deformation plan that sizes sub-frames and sample
// buffers, output-path tokens and the render summary.
#pragma once
#include "ColorSettings.h"
#include "IPRSessions.h"
#include "MaterialOverride.h"
#include "ObjectTracker.h"
#include "PostEffectState.h"
#include "base/RenderPath.h"
#include "base/TexturePathResolver.h"

#include <kx/host.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct ProfileNodeTable;
struct HostThreadHandle;
class ObjectListData;
class LWProgressReporter;
class LWRenderOptions;
class SceneExtension;
using SceneExtensionList = std::vector<SceneExtension*>;

// --- host times ---
// Host times ordered by value: a < b when a.num·b.den < b.num·a.den (exact, no overflow).
struct HostTimeLess {
    bool operator()(const HostTime& a, const HostTime& b) const;
};
using HostTimeSet = std::set<HostTime, HostTimeLess>;

// --- scene scale ---
// Renderer settings of the scene scale (in the renderer video post's container).
enum : Int32 {
    RS_EXPORT_UNIT = 25002, // unit-scale value
    RS_LEGACY_SCALE = 25004, // bool, true when absent
};

// The factor from document units to export units, and whether the legacy mode (no scaling) holds.
struct SceneScale {
    double scale = 1.0; // never 0
    bool changed = false;
    bool legacyMode = true;

    // From the renderer video post of the document's active render settings.
    static void FromDocument(SceneScale& s, const HostDocument* document);
    // From a settings container; overrideUnit (may be null) takes the place of the export unit.
    static void FromSettings(SceneScale& s, const BaseContainer& settings, const HostDocument* document,
                             const UnitScaleData* overrideUnit);
    static void FromSettingsAndUnit(SceneScale& s, const BaseContainer& settings, const UnitScaleData* documentUnit,
                                    const UnitScaleData* overrideUnit);
};

// --- motion samples ---
// How many sub-frames a deformation series of a requested step count takes, and so how many
// sample buffers a geometry keeps for it. Motion samples and every geometry kind size themselves
// from here, so that a sub-frame index always has a buffer.
struct DeformationPlan {
    // Geometry marks its sampled sub-frames in a 32-bit set, and the count is always odd.
    static constexpr uint32_t kMaxSubFrames = 31;

    explicit DeformationPlan(int64_t requestedSteps);
    // The requested count clamped to 0 .. kMaxSubFrames; the key of the series in the samples.
    uint32_t steps = 0;
    // 1 for 0 or 1 step, the count itself when odd, one more when even (a middle sub-frame).
    uint32_t SubFrameCount() const { return steps < 2 ? 1u : (steps | 1u); }
    uint32_t BufferCount() const { return SubFrameCount(); }
    uint32_t MiddleIndex() const { return SubFrameCount() / 2; }
    // Sub-frame j spread evenly over [first, first + span].
    double SubFrameOffset(uint32_t j, double first, double span) const;
};

// One sub-frame of a deformation series.
struct MotionDeformEntry {
    uint32_t steps = 0;  // the series (its DeformationPlan::steps)
    uint32_t index = 0;  // this sub-frame's index within the series
    bool middle = false; // the series' middle sub-frame
};

// One distinct sub-frame time of the frame's motion blur.
struct MotionSample {
    static constexpr int32_t kNoTransform = -1;

    double offset = 0.0;                  // frames from the frame time; negative before it
    int32_t transformIndex = kNoTransform; // index among the transformation samples
    std::vector<MotionDeformEntry> deformations; // ascending by series

    bool IsValid() const { return transformIndex != kNoTransform || !deformations.empty(); }
    bool IsSeriesMiddle() const;
    // This sub-frame's index in the series of that many steps; false when it is none of its steps.
    bool FindDeformIndex(uint32_t steps, uint32_t& index) const;
    // The exact host time frameTime + offset / fps.
    HostTime ToHostTime(const HostTime& frameTime, Int32 fps) const;
};

// The samples of a frame, then the motion-blur settings they were built from.
struct MotionSampleList {
    std::vector<MotionSample> samples; // ascending by offset once built

    int32_t transformSteps = 1;   // odd while motion blur is on, 1 when off
    int32_t deformSteps = 0;      // the settings' deformation steps when deformation blur applies (> 1)
    int32_t maxDeformSamples = 0; // sub-frames of the longest deformation series
    int32_t frameSampleIndex = 0; // the transformation sample that stands for the frame
    int32_t shutterPosition = 0;  // 0 centred, 1 opening at the frame, 2 closing at the frame
    double shutterStart = 0.0;    // fractions of the frame duration
    double shutterEnd = 0.0;
    double frameDuration = 1.0;   // frames
    bool deformationBlur = false;
    bool stepsRaisedFromTwo = false; // 2 transformation steps were asked for, 3 are used

    void Reset();
    // Inserts the host time of every sample into sampleTimes; equal times are kept once.
    void Build(HostTimeSet& sampleTimes, const HostTime& frameTime, Int32 fps) const;
    // The first sample whose offset is closer than 2^-52 to the given one, or null.
    const MotionSample* FindByTime(double offset) const;
    MotionSample* FindByTime(double offset);
};

constexpr int32_t kMaxTransformSteps = 255;

// The shutter times: the transformation times and, per deformation series (keyed by its plan's
// steps), the series' times. Raises shutterEnd to shutterStart and may switch deformation blur off.
void ComputeMotionSampleTimes(bool motionBlurOn, bool& deformationBlur, double frameDuration, int32_t shutterPosition,
                              std::vector<double>& times, std::map<uint32_t, std::vector<double>>& series,
                              int32_t& frameSampleIndex, bool& stepsRaisedFromTwo, int32_t& transformSteps,
                              double shutterStart, double& shutterEnd);

namespace MotionBlurSettings {
// Builds the samples and the settings of the list. objectDeformSteps are the step counts the
// objects' tags ask for; fps is not used.
void Setup(MotionSampleList& list, bool motionBlurOn, bool deformationOn, double frameDuration,
           int32_t shutterPosition, Int32 fps, int64_t transformSteps, int64_t deformSteps,
           const std::set<int32_t>& objectDeformSteps, double shutterStart, double shutterEnd);
} // namespace MotionBlurSettings

// Per-point motion vectors from up to three vertex maps (x, y, z components), placed by a matrix.
struct MotionVectorMaps {
    HostTag* tags[3] = {nullptr, nullptr, nullptr};
    Matrix matrix; // identity
    const float* data[3] = {nullptr, nullptr, nullptr}; // filled by Lock
    int32_t count = 0;                                   // filled by Lock

    // Stores the tags; true when at least one is given (the matrix is kept only then).
    bool Set(HostTag* x, HostTag* y, HostTag* z, const Matrix& m);
    // The tracked object's first vertex map of each non-empty name, then as Set.
    bool SetFromTags(TrackedObject& tracked, const HostString& x, const HostString& y, const HostString& z,
                     const Matrix& m);
    // Some tag is set and every set tag holds the same number of elements.
    bool IsConsistent() const;
    int32_t GetPointCount() const;
    // A change key over the matrix and the maps' data.
    uint64_t Hash(uint64_t seed) const;
    void Lock();
    // The vector of a point (0 for a missing map) through the matrix; false outside the count.
    bool GetVector(int32_t index, Vector& out) const;
    // The object that carries the first set tag; null unless consistent.
    HostObject* GetOwnerObject() const;
};

// --- output-path tokens and the render summary ---
// Token text ("<frame>") -> value text; entering a token replaces its value.
using PathTokenMap = std::map<std::string, std::string>;

namespace RenderStats {
// "<exporttime>", "<rendertime>", "<frametime>" and "<posttime>" in whole milliseconds.
void FillTimeTokens(const ProfileNodeTable& stats, PathTokenMap& tokens);
// "Summary: Profile: ..." at level 5.
void PrintSummary(const ProfileNodeTable& stats);
} // namespace RenderStats

// --- the frame description ---
// Output and region sizes of a frame.
struct RenderSize {
    static constexpr uint32_t kMaxSize = 65536;

    uint32_t outputWidth = 0;
    uint32_t outputHeight = 0;
    uint32_t renderWidth = 0;  // render setting 5008
    uint32_t renderHeight = 0; // render setting 5009
    uint32_t regionX = 0;
    uint32_t regionY = 0;
    uint32_t regionWidth = 0;
    uint32_t regionHeight = 0;
    double pixelAspect = 1.0; // render setting 6008

    // Sizes clamped to kMaxSize (a negative one counts as too large); without a region the whole
    // output. A region comes with inclusive corners and is kept inside the output.
    static RenderSize Make(Int64 outputWidth, Int64 outputHeight, Int64 renderWidth, Int64 renderHeight,
                           double pixelAspect, const Int32* regionCorners /* x1, y1, x2, y2 or null */);
    friend bool operator==(const RenderSize&, const RenderSize&) = default;
};

// Frame kinds.
enum : Int32 {
    FRAME_IPR = 1,
    FRAME_EDITOR = 2,
    FRAME_FINAL = 3,
    FRAME_PROXY_EXPORT = 4,
    FRAME_BAKE = 5,
    FRAME_MATERIAL_PREVIEW = 6,
};

// Item kinds that the built-in translators own; scene extension i owns kind 8 + i.
constexpr size_t kBuiltInItemKinds = 8;
enum : Int32 {
    ITEM_MESH_INSTANCE = 0,
    ITEM_POINT_CLOUD = 1,
    ITEM_PROXY_INSTANCE = 2,
    ITEM_LIGHT = 4,
    ITEM_ENVIRONMENT = 5,
    ITEM_SKY = 6,
};

// Renderer settings the frame set-up reads.
enum : Int32 {
    RS_ENVIRONMENT_MATERIAL = 1601,
    RS_GEOMETRY_CHECKS = 20104,
    RS_ABORT_ON_MISSING_RESOURCE = 20302,
    RS_DEFAULT_LIGHT = 25001,
};
constexpr Int32 DOCUMENT_DEFAULTOBJECTCOLOR = 2112;
constexpr Int32 CAMERATAG_ENVIRONMENT_MATERIAL = 2000;
constexpr Int32 ID_VIDEOPOST_1017325 = 1017325;

// Tracked objects of one item kind, by path key; the records belong to the tracker's pool.
using TrackedObjectMap = std::map<std::string, TrackedObject*>;

// What the caller of FrameInfo::Setup knows of the frame.
struct FrameSetupArgs {
    HostDocument* document = nullptr;
    HostObject* camera = nullptr;
    HostString cameraName;
    Matrix cameraMatrix;
    double viewValue = 0.0;        // roll angle of the host's fixed parallel views
    Vector viewDirection;          // the active view's parameter 1016
    RenderSize frameSize;
    HostRenderSettings* renderData = nullptr; // the active render settings
    const BaseContainer* renderSettings = nullptr; // the renderer video post's settings
    LWProgressReporter* reporter = nullptr;
    ProfileNodeTable* profileNodes = nullptr;
    const SceneExtensionList* sceneExtensions = nullptr;
    HostNetRenderContext* remoteFetchContext = nullptr;
    HostThreadHandle* evaluationThread = nullptr;
    Int32 frameKind = FRAME_FINAL;
    IprOptions iprOptions;
    bool parallelGeometry = false;
    bool materialPreview = false;
    bool kind6Flag = false;
    float renderGamma = 1.0f;
    float displayGamma = 2.2f;
    SceneScale sceneScale;
    const HostColorProfile* renderProfile = nullptr;
    const HostColorProfile* outputProfile = nullptr;
    bool iprFlag = false;
    std::set<std::string> cryptomatteNames;
};

// The frame being translated and rendered. Filled once per frame by Setup and read by every
// translator of the frame; pointers are borrowed.
class SceneItem;
class FrameInfo {
public:
    FrameInfo();
    FrameInfo(const FrameInfo&) = delete;
    FrameInfo& operator=(const FrameInfo&) = delete;

    void Reset();
    void Setup(const FrameSetupArgs& args);

    // Index of the transformation sample being translated.
    void SetTransformSample(uint32_t index);
    void RebuildMotionSamples();
    void ClearObjectSets();
    void SetHostThread(HostThreadHandle* thread);
    void SetOutputFolder(const HostString& folder);
    // The folder for files made during the frame: the output folder when it exists, else the
    // plug-in's cache folder.
    HostString GetOutputFolder() const;
    void FillPathTokens(PathTokenMap& tokens) const;

    const std::string& GetNamePrefix() const { return namePrefix; }
    std::string MakeItemName(const HostElement* element, Int32 index) const;
    std::string MakeUnprefixedItemName(const HostElement* element, Int32 index) const;
    std::string MakeShaderName(const std::string& part, const HostMaterial* material, Int32 index,
                               const std::string& suffix) const;
    std::string MakeObjectPathName(const HostObject* object) const;
    // While a frame update runs the document's material names are counted once, so that a
    // material's unique name costs no walk of the material list for every node it names; outside
    // an update each name is worked out afresh.
    void BeginMaterialNames();
    void EndMaterialNames();
    std::string UniqueMaterialName(const HostMaterial* material, Int32 index) const;
    // which 0: the default material, 1: the default particle material.
    std::string DefaultMaterialName(Int32 which) const;
    // Adds the unique names of the tracked items made from object and its caches.
    void ResolveObjectListNames(std::set<std::string>& names, HostObject* object, bool withChildren) const;
    // The names of an object list's objects split by each entry's switches: into first with a bit
    // of toFirst, into second with a bit of toSecond, with children with a bit of withChildren.
    // Entries that resolve to no host object in the document are passed over.
    void SplitObjectListNames(const ObjectListData& list, const HostDocument* document, uint32_t toFirst,
                              uint32_t toSecond, uint32_t withChildren, std::set<std::string>& first,
                              std::set<std::string>& second) const;
    // The average world position of the tracked objects with a transform.
    Vector GetTrackedObjectsCentre() const;
    bool IsNotMaterialPreview() const { return !materialPreview; }

    HostDocument* document;
    HostObject* camera;
    LWProgressReporter* reporter;
    HostMaterial* environmentMaterial;
    HostNetRenderContext* remoteFetchContext;
    HostThreadHandle* evaluationThread; // the thread the frame is evaluated on
    HostRenderSettings* renderData;
    void* reserved1;           // a handle of the render call, set by its owner after Setup
    ProfileNodeTable* profileNodes;
    const Matrix* globalTransform; // multiplied in front of every tracked matrix when set
    LWRenderOptions* currentOptions;
    std::string* optionChangeLog;
    const SceneExtensionList* sceneExtensions;
    BaseContainer renderSettings; // copy of the renderer video post's settings
    Vector defaultObjectColor;
    Matrix cameraMatrix;          // axes normalised
    RenderSize frameSize;
    TexturePathResolver textures;
    std::vector<TrackedObjectMap> objectSets; // one per item kind
    // The scene's item tables by kind and item name, set by the scene while it updates.
    const std::vector<std::map<std::string, SceneItem*>>* sceneItems = nullptr;
    HostTime time;
    Int32 frameRate;
    ColorConverter colorConverter;
    RenderPathContext pathContext;
    HostTimeSet sampleTimes;
    std::set<std::string> copiedMap; // the user-data attribute names Cryptomatte passes need
    std::map<std::string, Int32> aovTypesByName;
    std::string namePrefix;
    // The document's material names with their counts, and the materials in its list, during an
    // update (BeginMaterialNames).
    struct MaterialNameTable {
        bool active = false;
        std::map<std::string, int32_t> counts;
        std::set<const HostMaterial*> listed;
    } materialNames;
    std::string cameraName;
    MotionSampleList motion;
    SceneScale sceneScale;
    std::set<int32_t> deformationSampleCounts; // asked for by the objects' tags
    uint32_t transformSample;
    double viewValue;
    Vector defaultLightDirection;
    Int32 frameKind;
    IprOptions iprOptions;
    Int32 updateLevel; // 3 full update
    PostEffectSources postEffectSources;
    MaterialOverride materialOverride;
    ColorSettings colorSettings;
    bool videoPost1017325Enabled;
    bool parallelGeometry;
    bool materialPreview;
    bool kind6Flag;
    bool coreObjectFlag;        // handed unchanged to the core objects the translators create
    bool progressiveIpr;        // progressive interactive frame
    bool notRenderSetting20302; // go on without a missing resource
    bool defaultLight;
    bool geometryChecks;        // render setting 20104: report bad geometry

private:
    void BindTextures();
};

// The item-kind index of scene extension i.
inline size_t SceneItemTypeOfExtension(const FrameInfo&, size_t i)
{
    return kBuiltInItemKinds + i;
}
// Renderer setting 25001 is on and no environment material is linked at 1601.
bool DefaultLightAllowed(const BaseContainer& settings, const HostDocument* document);
// trunc(floor(fps × numerator) ÷ floor(denominator)); 0 for a zero denominator.
Int32 FrameNumberOf(const HostTime& time, Int32 fps);
