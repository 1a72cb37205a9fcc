// Light groups: the names in parameter 10027 of the document's light objects, listed for the AOVs
// split per light group and renamed in the lights and the AOVs together.
#pragma once
#include <kx/host.h>

#include <set>
#include <string>
#include <vector>

constexpr Int32 ID_LIGHT_OBJECT = 1036751;
constexpr Int32 LIGHT_GROUP = 10027;

// Appends the light objects among object, everything below it and, with withSiblings, its
// following siblings and everything below them, in document order. From the document's first
// object with withSiblings it gathers every light of the document.
void CollectLightObjects(HostObject* object, std::vector<HostObject*>& lights, bool withSiblings);

// The distinct non-empty light-group names of every light object of the document (UTF-8).
void CollectLightGroupNames(std::set<std::string>& names, const HostDocument* document);

// Moves every light of group oldName, and every AOV listing it, to newName (an empty newName
// takes them out of the group), in one undo group that is opened only when something changes.
// Nothing at all happens for an empty oldName; otherwise the host is asked to refresh.
void RenameLightGroup(HostDocument* document, const HostString& oldName, const HostString& newName);
