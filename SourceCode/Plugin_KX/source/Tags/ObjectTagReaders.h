// The settings that object tags give the objects below them, in the form the translators need,
// with the defaults where no tag applies. A tag applies to its own object and to everything below
// it: the readers search the tags of the whole path of the tracked object, nearest first, and only
// when the path flags say a tag of the kind they read is on it.
#pragma once
#include "ObjectTracker.h"
#include "SceneAttributes.h"

#include <kx/host.h>

#include <cstdint>
#include <set>
#include <string>

class ColorConverter;
class FrameInfo;
class HostDocument;
class HostObject;
class HostString;
class HostTag;
class HostVariant;
struct LWMatteInfo;
struct LWTessDispInfo;
struct MotionVectorMaps;
struct ReferenceGeometry;

constexpr Int32 ID_OBJECT_TAG = 1036222; // "Tlwobject"
constexpr Int32 ID_COMPOSITING_TAG = 5637;

// Every visibility bit whose default is on; the GI bits 0x20, 0x2000 and 0x100000 are off.
constexpr uint32_t kDefaultVisibilityFlags = 0x91adf;
uint32_t DefaultVisibilityFlags();

// The object id of the nearest object tag with its object-id group on; 0 without one.
int32_t ReadTagObjectId(TrackedObject& tracked);

// Transform blur and the deformation steps of the object: the render's values unless the nearest
// motion-blur tag says otherwise; without deformation 0 steps. Velocity channels, and curve modes
// 32..36 of the object's own tag on a mesh source, cap the steps at 2. Answers the steps.
inline uint32_t ReadTagMotionBlur(TrackedObject& tracked, bool& transformBlur, uint32_t& deformationSteps,
                           bool renderTransformBlur, bool deformationAllowed, int32_t renderDeformSteps);

// The deformation step count an object tag forces on its object (velocity channels and curves
// rendered as meshes: 2; mode 3 with steps of its own: those); false when it forces none.
bool ReadTagVelocityBlurState(const HostTag* tag, int32_t& count);

// The velocity channels of the nearest object tag: the three names (blanks trimmed), the scale and
// the mode. False without an object tag or when its channels are off; the outputs then stay.
bool ReadTagVelocityBlur(TrackedObject& tracked, HostString& x, HostString& y, HostString& z, float& scale,
                         int32_t& mode);
// The same with the names resolved to the object's vertex maps (identity placement); true only
// when some name found its map.
bool BuildTagVelocityBlur(TrackedObject& tracked, MotionVectorMaps& maps, float& scale, int32_t& mode);

// The visibility mask of the nearest visibility tag (an object tag with its visibility group on,
// or a compositing tag); the default mask without one.
inline uint32_t ReadTagVisibilityFlags(TrackedObject& tracked);

// Which of a caller's matte and tessellation records the readers last left at what an object
// without a tag gets. The caller keeps it beside the records, passes it with them, and clears it
// whenever it writes or replaces a record itself; the next read of an untagged object then
// returns at once for a record named here, without looking at the record.
struct UntaggedRecords {
    const LWMatteInfo* matte = nullptr;
    const LWTessDispInfo* tessellation = nullptr;
    bool tessellationSuppressed = false; // the edge-limit switch it was read with
    void Clear() { *this = UntaggedRecords(); }
};

// Updates the tessellation settings from the nearest tessellation tag, else from the core's
// defaults with the caller's overrides (value: displacement height when above 0, count:
// subdivisions when not negative, id: boundary rule when not -1). A setting is written only when
// it differs, and each write raises changed. suppressEdgeLimit (instanced meshes) keeps the edge
// limit off. uvSmoothing receives the texture-coordinate smoothing switch. held, when given, is
// the caller's note of its untagged records (above).
inline void ReadTagTessDispInfo(LWTessDispInfo& info, TrackedObject& tracked, bool suppressEdgeLimit, bool& uvSmoothing,
                         bool& changed, const WeightedValue& overrides, UntaggedRecords* held = nullptr);

// Updates the matte settings from the nearest matte tag, else from the core's defaults. The
// background colour is converted to the rendering colour space. Writes, changed and held as above.
inline void ReadTagMatteInfo(LWMatteInfo& info, TrackedObject& tracked, const ColorConverter& converter, bool& changed,
                      UntaggedRecords* held = nullptr);

// The particle mode (3000) and curve mode (9000) of the object's own first object tag, never a
// parent's; a wrapper's cache stands in for the object. The particle mode falls back to the tag
// of the generator whose cache holds the object. 0 without a tag.
Int32 GetObjectTagMode3000(const HostObject* object, HostTag** tag = nullptr);
Int32 GetObjectTagMode9000(const HostObject* object);

// The curve settings of the nearest object tag when its curve mode is not 0: mode, width, the
// width profile (copied into curve when the tag holds one), option, the segment switch and count
// (segments untouched while the switch is off), the mesh option and its count (0 when the mesh
// option is 0). False, with the outputs untouched, otherwise.
bool ReadTagCurveSettings(TrackedObject& tracked, Int32& mode, float& width, HostVariant& curve, Int32& option,
                          bool& resample, Int32& segments, Int32& meshOption, Int32& count);

// The names of the objects of the nearest trace-set tag's list, split into the two sets by each
// entry's switches; inclusive is the list mode. Without such a tag the sets and the flag are left
// as they are; with one both sets are cleared first.
void ReadTagObjectLists(TrackedObject& tracked, std::set<std::string>& first, std::set<std::string>& second,
                        bool& inclusive, const FrameInfo& frame);

// The rest reference of the nearest object tag: with rest mode 2 the linked object (it may be
// none) and true; with 0 or without an object tag false. linked and record are cleared first.
bool ReadTagLinkedObject(TrackedObject& tracked, HostObject*& linked, const ReferenceGeometry*& record,
                         const HostDocument* document);

// The readers' untagged paths are inline: a translation that reads several settings of an object
// without a tag looks at its path flags once and calls nothing. The rest of each reader:
uint32_t TaggedMotionBlur(TrackedObject& tracked, bool& transformBlur, uint32_t& deformationSteps,
                          bool deformationAllowed, int32_t renderDeformSteps);
uint32_t TaggedVisibilityFlags(TrackedObject& tracked);
void ReadTessDispRecord(LWTessDispInfo& info, TrackedObject& tracked, bool suppressEdgeLimit, bool& uvSmoothing,
                        bool& changed, const WeightedValue& overrides, UntaggedRecords* held);
void ReadMatteRecord(LWMatteInfo& info, TrackedObject& tracked, const ColorConverter& converter, bool& changed,
                     UntaggedRecords* held);

inline bool HasObjectTagOnPath(const TrackedObject& tracked)
{
    return (tracked.flags & TRACKED_OBJECT_TAG) != 0;
}

inline uint32_t ReadTagMotionBlur(TrackedObject& tracked, bool& transformBlur, uint32_t& deformationSteps,
                                  bool renderTransformBlur, bool deformationAllowed, int32_t renderDeformSteps)
{
    transformBlur = renderTransformBlur;
    if (HasObjectTagOnPath(tracked)) [[unlikely]]
        return TaggedMotionBlur(tracked, transformBlur, deformationSteps, deformationAllowed, renderDeformSteps);
    deformationSteps = deformationAllowed ? uint32_t(renderDeformSteps) : 0;
    return deformationSteps;
}

inline uint32_t ReadTagVisibilityFlags(TrackedObject& tracked)
{
    if (tracked.flags & (TRACKED_OBJECT_TAG | TRACKED_COMPOSITING_TAG)) [[unlikely]]
        return TaggedVisibilityFlags(tracked);
    return kDefaultVisibilityFlags;
}

inline void ReadTagTessDispInfo(LWTessDispInfo& info, TrackedObject& tracked, bool suppressEdgeLimit,
                                bool& uvSmoothing, bool& changed, const WeightedValue& overrides,
                                UntaggedRecords* held)
{
    if (held && held->tessellation == &info && held->tessellationSuppressed == suppressEdgeLimit &&
        !HasObjectTagOnPath(tracked) && overrides.count < 0 && overrides.id == -1 && !(overrides.value > 0.0f))
        [[likely]] {
        uvSmoothing = true;
        return;
    }
    ReadTessDispRecord(info, tracked, suppressEdgeLimit, uvSmoothing, changed, overrides, held);
}

inline void ReadTagMatteInfo(LWMatteInfo& info, TrackedObject& tracked, const ColorConverter& converter,
                             bool& changed, UntaggedRecords* held)
{
    if (held && held->matte == &info && !HasObjectTagOnPath(tracked)) [[likely]]
        return;
    ReadMatteRecord(info, tracked, converter, changed, held);
}
