// The shader-graph editor: its hook, commands and message handler.
#pragma once
#include <kx/host.h>

class GraphMaterial;

bool RegisterGraphEditor();
bool RegisterGraphEditorMessage();
namespace GraphEditor {
// Reports a graph editor that outlived the plug-in.
void AssertClosed();
bool IsOpen();
// When the open editor shows the graph material, it evaluates its graph again; true then.
bool ExecuteIfShown(const GraphMaterial* material);
}
