// The catalogue of the core's shader classes.
#pragma once
#include <kx/host.h>

namespace ShaderCatalogue {
bool Create();
void Destroy();
}
