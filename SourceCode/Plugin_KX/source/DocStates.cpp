#include "DocStates.h"

#include "base/HostParams.h"
#include "base/Registration.h"

void ReleaseAllDocStates()
{
    // No per-document state exists until the preview scenes arrive.
}
