// What tests see of the host's sampling library (kx/sampling.h).
#pragma once
#include <kx/types.h>

namespace kxhost {

class HostRuntime;

// Shaders and materials initialised for sampling and not yet freed.
Int32 LiveShaderRenders();

} // namespace kxhost
