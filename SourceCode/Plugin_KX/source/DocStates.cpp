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

void DocStateDocumentClosed(HostDocument* doc)
{
    // States are kept per document only once the preview scenes arrive; nothing to drop yet.
    (void)doc;
}
