#include "OCIOConfigCache.h"

#include "base/HostParams.h"
#include "base/Registration.h"

void FlushOCIOConfigCache()
{
    // No configuration is cached until colour management arrives.
}
