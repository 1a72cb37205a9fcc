// Light groups: the names in parameter 10027 of the document's light objects.
#pragma once
#include <kx/host.h>

#include <set>
#include <string>

constexpr Int32 ID_LIGHT_OBJECT = 1036751;
constexpr Int32 LIGHT_GROUP = 10027;

// The distinct non-empty light-group names of every light object of the document (UTF-8).
void CollectLightGroupNames(std::set<std::string>& names, const HostDocument* document);
