// The shader-graph editor: its hook, commands and message handler.
#pragma once
#include <kx/host.h>

bool RegisterGraphEditor();
bool RegisterGraphEditorMessage();
namespace GraphEditor {
// Reports a graph editor that outlived the plug-in.
void AssertClosed();
bool IsOpen();
}
