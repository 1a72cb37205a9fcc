// The AOV manager window and its commands.
#pragma once
#include <kx/host.h>

bool RegisterAOVManager();
// Makes sure the document's render settings write the post-effect passes the renderer needs.
void EnsurePostEffectsMultiPass(HostDocument* doc);
