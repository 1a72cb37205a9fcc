// PLACEHOLDER until its builder lands: refuses the build.
#include "StandardMaterial.h"

bool StandardMaterial::BuildArchitectural(MaterialBuildContext&) { return false; }
