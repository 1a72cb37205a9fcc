// The plug-in data of object and tag elements and the stored form a load keeps for a type that
// has not registered yet.
#pragma once
#include "kxhost/customdata.h"
#include "kxhost/runtime.h"

#include <memory>
#include <optional>

namespace kxhost {

class Element;

// An element's stored plug-in data: the disk level it was written at and its values in order
// (.kxd "data": {"level", "stream"}).
struct StoredPluginData {
    Int32 level = 0;
    ValueStream stream;
};

struct ElementPluginState {
    std::unique_ptr<PluginData> data; // an ElementData: made by a registration of kind Object or Tag
    std::optional<StoredPluginData> stored;
};

// The stored form of the element's plug-in data as a save writes it: Write's values at the
// registration's disk level, or what a load kept. False when Write failed; none when the
// element has neither.
bool WritePluginData(const Element& element, std::optional<StoredPluginData>& out, std::string& error);

} // namespace kxhost
