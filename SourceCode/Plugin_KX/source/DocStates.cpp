#include "DocStates.h"

#include "RenderContextLock.h"
#include "base/HostParams.h"
#include "base/Registration.h"

void ReleaseAllDocStates()
{
    // Every holder is stopped first, so no render still uses a state that goes now.
    ExclusiveRenderContextClient client;
    Int64 token = LockRenderContext(&client, RENDERCONTEXT_HIGHEST, nullptr);
    if (token != -1)
        UnlockRenderContext(token);
    // No per-document state exists until the preview scenes arrive.
}
