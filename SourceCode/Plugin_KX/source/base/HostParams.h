// Typed parameter reads, description helpers, video-post lookups and host queries shared by the
// translators and dialogs.
#pragma once
#include <kx/host.h>

// --- typed parameter reads ---
// Each reads one parameter into a variant and converts it with the variant's typed getter; a
// missing parameter, or one of another type, reads as what that getter gives (0, false, empty).
bool GetParamBool(const HostElement* element, const DescriptionId& id);
Int32 GetParamInt(const HostElement* element, const DescriptionId& id);
Int32 GetParamEnum(const HostElement* element, const DescriptionId& id);
// The low 16 bits of the integer (light settings the core takes as 16-bit values).
UInt32 GetParamUInt16(const HostElement* element, const DescriptionId& id);
double GetParamFloat(const HostElement* element, const DescriptionId& id);
float GetParamFloat32(const HostElement* element, const DescriptionId& id);
Vector GetParamVector(const HostElement* element, const DescriptionId& id);
HostTime GetParamTime(const HostElement* element, const DescriptionId& id);
HostString GetParamString(const HostElement* element, const DescriptionId& id);
HostPath GetParamPath(const HostElement* element, const DescriptionId& id);
// What a link parameter names in the document; null for an empty link, no link or no document.
HostElement* GetParamLink(const HostElement* element, Int32 id, const HostDocument* document);

// The same by parameter number (a one-level id that matches any data type and creator).
inline bool GetParamBool(const HostElement* e, Int32 id) { return GetParamBool(e, DescriptionId(id)); }
inline Int32 GetParamInt(const HostElement* e, Int32 id) { return GetParamInt(e, DescriptionId(id)); }
inline Int32 GetParamEnum(const HostElement* e, Int32 id) { return GetParamEnum(e, DescriptionId(id)); }
inline UInt32 GetParamUInt16(const HostElement* e, Int32 id) { return GetParamUInt16(e, DescriptionId(id)); }
inline double GetParamFloat(const HostElement* e, Int32 id) { return GetParamFloat(e, DescriptionId(id)); }
inline float GetParamFloat32(const HostElement* e, Int32 id) { return GetParamFloat32(e, DescriptionId(id)); }
inline Vector GetParamVector(const HostElement* e, Int32 id) { return GetParamVector(e, DescriptionId(id)); }
inline HostTime GetParamTime(const HostElement* e, Int32 id) { return GetParamTime(e, DescriptionId(id)); }
inline HostString GetParamString(const HostElement* e, Int32 id) { return GetParamString(e, DescriptionId(id)); }
inline HostPath GetParamPath(const HostElement* e, Int32 id) { return GetParamPath(e, DescriptionId(id)); }

// --- description helpers (while the host builds an element's description) ---
// Shows or hides the parameter; false when it is not in the description.
bool ShowDescriptionParam(ParameterDescription* description, const DescriptionId& id, bool visible);
// Shows or hides every direct member of the group.
void SetDescGroupEntries(ParameterDescription* description, Int32 groupId, bool visible);
bool SetDescriptionEntryFlag(ParameterDescription* description, const DescriptionId& id, bool value);
// Takes one choice out of a drop-down list; true when the parameter had choices and that one.
bool RemoveCycleEntry(ParameterDescription* description, const DescriptionId& id, Int32 choice);
// True for a parameter that holds a value (not a button, separator, text or layout element).
bool IsValueDescElement(const BaseContainer& settings);
// True when the group and every group above it up to the root are shown; groups whose first id
// level is one of the exempt ids do not count as hidden (the group itself must be shown).
bool IsDescGroupVisible(const ParameterDescription* description, const DescriptionId& group,
                        const Int32* exempt, Int32 exemptCount);
// The first parameter whose first id level is id: its group's first id level into group.
bool FindDescriptionEntryValue(const ParameterDescription* description, Int32 id, Int32& group);

// The generated cache of an object that generates nothing: the empty null it keeps in cache,
// answered again while the host reports no change, else a new one (so whatever showed the old
// cache sees a change) that replaces it. Null without an object.
HostObject* EmptyNullCache(HostObject* object, const HierarchyHelp& help, HostObject*& cache);

// --- pressing a description button from code ---
// Host message 17 after a description command: the element looks at what the command changed.
constexpr Int32 MSG_DESCRIPTION_CHECK = 17;
struct DescriptionCheck {
    HostDocument* document = nullptr;
    DescriptionId id;
};
// Host message 31: the user's interaction with the description ended.
constexpr Int32 MSG_DESCRIPTION_INTERACTION_END = 31;
// Sends the element the description command of the button as if the user had pressed it, then
// messages 17 (with the document and the button) and 31.
void SendDescriptionCommand(Int32 buttonId, HostElement* element, HostDocument* document);

// --- video posts, Multi-Pass entries, the enable bit ---
// The first video post of the type in list order, or null.
BaseVideoPost* FindVideoPost(const HostRenderSettings* settings, Int32 type);
bool HasVideoPost(const HostRenderSettings* settings, Int32 type);
// An existing video post of the type, else a new one at the head of the list (null when the host
// cannot make one).
BaseVideoPost* FindOrAddVideoPost(HostRenderSettings* settings, Int32 type);
bool IsNodeEnabled(const HostElement* element);
void SetNodeEnabled(HostElement* element, bool enable);
// The first Multi-Pass entry whose integer entry 1000 is the pass kind, or null.
HostMultipass* FindMultipassEntry(const HostRenderSettings* settings, Int32 passKind);

// --- single-purpose queries ---
// The material a material-assignment tag links (entry 1010), when it is a material.
HostMaterial* GetAssignedMaterial(const HostTag* tag, const HostDocument* document);
// The unit scale stored at entry 2117 of the element's container, or null.
const UnitScaleData* GetUnitScale(const HostElement* element);
// True when the host runs with its user interface.
bool IsInteractiveHost();
// The element's file parameter 1001; with resolve, where the host's texture search finds it
// (from the document's folder) when it does. Empty without element or document.
HostPath GetResolvedFileParam(const HostElement* element, const HostDocument* document, bool resolve);

class HostDialog;
// A static text through the dialog's element-adding entry (settings of kind 'stat').
void AddStaticText(HostDialog* dialog, Int32 id, const HostString& text);
// Whether the screen point lies inside the gadget's rectangle; false when a host call fails.
bool IsPointInDialogItem(const HostDialog* dialog, Int32 id, Int32 x, Int32 y);

// A link of the element's container that points at the element a replace message names
// (MSG_ELEMENT_REPLACED) follows to the replacement, with an undo step (kind 42) on the element.
// Nothing happens unless both are of the required type; true when the link changed.
bool ReplaceLinkWithUndo(HostElement* element, BaseContainer& data, Int32 linkId, const ElementReplaceData& replace,
                         HostDocument* document, Int32 requiredType);
