// The graph material "Mlwgraph".
#pragma once
#include <kx/host.h>

constexpr Int32 ID_GRAPH_MATERIAL = 1036224;

bool RegisterGraphMaterial();
// Reports materials of the document that reach themselves through their references.
void CheckMaterialReferenceCycles(HostDocument* doc, HostThreadHandle* thread);
// Brings graph materials of older documents up to date; answers the number of changes.
Int32 MigrateDocumentGraphMaterials(HostDocument* doc);
// A graph material element changed: its translation is rebuilt.
void GraphMaterialMarkDirty(HostElement* material);
