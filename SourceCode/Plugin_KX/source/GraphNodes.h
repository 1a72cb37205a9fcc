// The legacy graph-node group, its node types and the host shader.
#pragma once
#include <kx/host.h>

bool RegisterGraphNodes();
void FreeGraphNodeGlobals();
// Runs the node-material migration on the document's node materials; answers the changes.
Int32 MigrateDocumentNodeMaterials(HostDocument* doc, bool withUserFeedback);
