// Names for the core's scene built from host names and markers, name parsing, unique names of host
// elements and searches over element lists and graph-node connections.
#pragma once
#include <kx/host.h>

#include <functional>
#include <set>
#include <string>

// --- marker text: two lower-case hex digits per byte, high nibble first ---
void AppendUniqueIdHex(std::string& text, const HostMarker& marker);
std::string UniqueIdHex(const HostMarker& marker);
void BytesToHex(std::string& text, const void* bytes, size_t count, bool append);

// --- names of translated items ---
// The document's file name followed by ":".
std::string DocumentNamePrefix(const HostDocument* document);
// prefix + the names from the top object down joined with "."; an object in a generator's cache
// continues its generator's path with ".Cache.".
std::string ObjectPathName(const HostObject* object, const std::string& prefix);
// prefix + material name, + "{" marker hex "}" unless the name is unique among the document's
// materials, + "@[" index "]" when index is not 0.
std::string MaterialUniqueName(const HostMaterial* material, Int32 index, const std::string& prefix);
// The same with the name and whether it is unique in the document's list already known.
std::string FormatMaterialUniqueName(const HostMaterial* material, const std::string& name, bool unique, Int32 index,
                                     const std::string& prefix);
// MaterialUniqueName + "." + shader part, + "{" extra "}" when extra is not empty.
std::string ComposeMaterialName(const std::string& shaderPart, const HostMaterial* material, Int32 index,
                                const std::string& extra, const std::string& prefix);
std::string JoinNameWithIndex(const std::string& first, const std::string& second, Int32 index);
// Splits prefix:name@[index] at the last ':' and the last "@["; false for a text shorter than 2 bytes
// or with bytes behind the "]".
bool ParseColonIndex(const std::string& text, std::string& prefix, std::string& name, Int32& index);

// --- unique host names ---
// The trailing number increased (Light.007 -> Light.8), or suffix appended when there is none.
std::string IncrementNameSuffix(const std::string& name, const std::string& suffix);
// Renames the element until no element before it in search order from first bears its name.
void MakeNameUnique(HostElement* element, HostElement* first, bool includeSiblings);
// Renames the element until no other element of the tree from first (first's following siblings
// and everything below them included) bears its name; gives up after 128 renamings.
void MakeNameUniqueAmongAll(HostElement* element, HostElement* first);
// Renames until the name is not in the set; false after 128 renamings.
bool MakeNameUniqueInSet(std::string& name, const std::set<std::string>& taken);

// --- searches ---
using NodePredicate = std::function<bool(HostElement*)>;
// Pre-order search of start's subtree (start tested after its children when startLast), then of
// the subtrees of start's following siblings when asked.
HostElement* FindNodeIf(HostElement* start, NodePredicate predicate, bool includeSiblings, bool startLast);
HostElement* FindNodeOfType(HostElement* start, Int32 type);
// The nearest element of the type walking back from start, else walking forward (start included).
HostElement* FindInList(HostElement* start, Int32 type);
// The tag's position among the object's tags (of its own type only when asked), -1 when absent.
Int32 TagIndexOf(const HostObject* object, const HostTag* tag, bool sameTypeOnly);
// The child's position among the parent's children (an object's tags when the child is a tag),
// counting only those of the child's type when asked; -1 when absent.
Int32 ChildIndexOf(const HostElement* parent, const HostElement* child, bool sameTypeOnly);

// --- graph-node connections ---
bool GetPortConnection(HostGraphPort* port, HostGraphNode*& node, HostGraphPort*& connected);
// As GetPortConnection, through group nodes to the node that really feeds the port.
bool FollowPortConnection(HostGraphPort* port, HostGraphNode*& node, HostGraphPort*& connected);
bool GraphNodeHasConnections(const HostGraphNode* node);
// For the generic and OSL shader nodes: whether the input port of the parameter is fed.
bool IsShaderNodePortFed(const HostGraphNode* node, const DescriptionId& id);
