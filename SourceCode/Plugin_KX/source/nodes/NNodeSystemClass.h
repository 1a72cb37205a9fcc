// The node system class of the renderer's node space: the host's base node system class with one
// component on top that refuses colour-with-alpha variants and offers plain colour instead.
#pragma once
#include <kx/nodes.h>

constexpr const char* kNodeSystemClassId = "lorvane4kx.class.nodesystemclass";

// The class, made on first use and kept; the host's null class when it cannot be made.
zentor::ClassRef GetNodeSystemClassDeclaration();

namespace NodeSystemClass {
// The declaration initialiser: base class, then the component, then finalised.
zentor::Result<zentor::ClassRef> CreateClass();
// The component's table filler (keeps a copy of the tables before it in copyPlace).
bool FillMethodTable(zentor::ClassTables& tables, const void* context, void* copyPlace);
} // namespace NodeSystemClass
