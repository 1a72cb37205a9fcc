// The settings that object tags give the objects below them, in the form the translators need,
// with the defaults where no tag applies.
#pragma once
#include <cstdint>
#include <set>
#include <string>

class ColorConverter;
class FrameInfo;
class HostDocument;
class HostObject;
class HostString;
struct LWMatteInfo;
struct LWTessDispInfo;
struct MotionVectorMaps;
struct ReferenceGeometry;
struct TrackedObject;
struct WeightedValue;

// Every visibility bit whose default is on; the GI bits 0x20, 0x2000 and 0x100000 are off.
constexpr uint32_t kDefaultVisibilityFlags = 0x91adf;
uint32_t DefaultVisibilityFlags();

// The visibility mask of the nearest visibility tag (an object tag with its visibility group on,
// or a compositing tag); the default mask without one.
uint32_t ReadTagVisibilityFlags(TrackedObject& tracked);

// The object id of the nearest object-id tag; 0 without one.
int32_t ReadTagObjectId(TrackedObject& tracked);

// Transform blur and the deformation steps of the object: the render's values unless the nearest
// motion-blur tag says otherwise; without deformation 0 steps. Velocity channels, and curve modes
// 32..36 of the object's own tag on a mesh source, cap the steps at 2. Answers the steps.
uint32_t ReadTagMotionBlur(TrackedObject& tracked, bool& transformBlur, uint32_t& deformationSteps,
                           bool renderTransformBlur, bool deformationAllowed, int32_t renderDeformSteps);

// The velocity channels of the nearest object tag: the three names (blanks trimmed), the scale and
// the mode. False without an object tag or when its channels are off; the outputs then stay.
bool ReadTagVelocityBlur(TrackedObject& tracked, HostString& x, HostString& y, HostString& z, float& scale,
                         int32_t& mode);
// The same with the names resolved to the object's vertex maps (identity placement); true only
// when some name found its map.
bool BuildTagVelocityBlur(TrackedObject& tracked, MotionVectorMaps& maps, float& scale, int32_t& mode);

// The rest reference of the nearest object tag: with rest mode 2 the linked object (it may be
// none) and true; with 0 or without an object tag false. linked and record are cleared first.
bool ReadTagLinkedObject(TrackedObject& tracked, HostObject*& linked, const ReferenceGeometry*& record,
                         const HostDocument* document);

// The names of the objects of the nearest trace-set tag's lists; without such a tag the sets and
// the flag are left as they are.
void ReadTagObjectLists(TrackedObject& tracked, std::set<std::string>& first, std::set<std::string>& second,
                        bool& inclusive, const FrameInfo& frame);

// Updates the tessellation settings from the nearest tessellation tag, else from the core's
// defaults with the caller's overrides (value: displacement height when above 0, count:
// subdivisions when not negative, id: boundary rule when not -1). A setting is written only when
// it differs, and each write raises changed. suppressEdgeLimit (instanced meshes) keeps the edge
// limit off. uvSmoothing receives the texture-coordinate smoothing switch.
void ReadTagTessDispInfo(LWTessDispInfo& info, TrackedObject& tracked, bool suppressEdgeLimit, bool& uvSmoothing,
                         bool& changed, const WeightedValue& overrides);

// Updates the matte settings from the nearest matte tag, else from the core's defaults. The
// background colour is converted to the rendering colour space. Writes and changed as above.
void ReadTagMatteInfo(LWMatteInfo& info, TrackedObject& tracked, const ColorConverter& converter, bool& changed);
