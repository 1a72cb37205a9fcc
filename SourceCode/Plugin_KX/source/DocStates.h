// Per-document state caches and preview scenes.
#pragma once
#include <kx/host.h>

// Waits until no client holds the render context, then frees every per-document state.
void ReleaseAllDocStates();
// The document is being closed: its state is no longer needed.
void DocStateDocumentClosed(HostDocument* doc);
