// The bake run: every bake set's objects laid out in UV space and rendered into texture files,
// frame by frame, on a copy of the document under the render-context lock of kind Bake.
#pragma once
#include "BakeOptions.h"

#include <kx/host.h>

#include <functional>
#include <set>
#include <vector>

// Results of BakeBakeSet.
enum : Int32 { BAKE_OK = 0, BAKE_FAILED = -4, BAKE_NOT_POSSIBLE = -6, BAKE_CANCELLED = -8 };

// Bakes the bake sets of the host's active document (only the selected ones with selectedOnly).
// False without a document or bake set, or when a bake set did not end with BAKE_OK.
bool RunBakeSets(const BakeOptions& options, bool selectedOnly, BakeProgressSink& sink);

// Ordered by the element's identity.
using BakeSetCollection = std::set<HostObject*>;
void CollectBakeSets(BakeSetCollection& sets, HostDocument* document, bool selectedOnly);

Int32 BakeBakeSet(const std::vector<HostObject*>& objects, const BakeOptions& options, BakeProgressSink& sink);

// The document's objects in pre-order (an object, its children, its following siblings).
std::vector<HostObject*> ObjectsByPosition(const HostDocument* document);
// The object of the copy at the position the object has in the original; null when there is
// none or it differs in type or name.
HostObject* MapToClonedObject(const std::vector<HostObject*>& original, const std::vector<HostObject*>& clone,
                              const HostObject* object);
