#include "ShaderCatalogue.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace ShaderCatalogue {

bool Create()
{
    // Nothing to load until the core offers shader classes.
    return true;
}

void Destroy()
{
}

} // namespace ShaderCatalogue
