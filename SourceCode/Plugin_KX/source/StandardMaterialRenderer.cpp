// PLACEHOLDER until its builder lands: refuses the build.
#include "StandardMaterial.h"

bool StandardMaterial::BuildRendererMaterial(MaterialBuildContext&) { return false; }
