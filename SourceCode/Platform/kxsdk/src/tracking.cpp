/*
 * Looks up the host's object-state library afresh on each call; null when there is no host.
 */
#include "kx/tracking.h"

#include "kx/host.h"

namespace kx {

const HostObjectStateLibrary* ObjectState()
{
    HostServices* host = Host();
    if (!host)
        return nullptr;
    return static_cast<const HostObjectStateLibrary*>(
        host->LookupLibrary(LIBRARY_OBJECTSTATE, Int32(sizeof(HostObjectStateLibrary))));
}

} // namespace kx
