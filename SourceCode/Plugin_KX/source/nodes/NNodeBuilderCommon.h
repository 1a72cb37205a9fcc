// Shared by the node builder's sources.
#pragma once
#include <kx/nodes.h>

#include "base/Utils.h"

#include <string>

// Node-space id helpers (defined with the node utilities).
zentor::Id IdFromString(const std::string& text);
zentor::Id InternedIdFromCString(const char* text);

namespace NodeBuilderDetail {

// The source the builder's consistency checks and error objects name.
constexpr const char* kBuilderSource = "source/nodes/NNodeBuilder";

void BuilderAssert(int line);
zentor::Id Interned(const char* text);
zentor::Id Interned(const std::string& text);

} // namespace NodeBuilderDetail
