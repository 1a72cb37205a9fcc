// The material-override video post "VPlwmatoverride".
#pragma once
#include <kx/host.h>

bool RegisterMaterialOverride();
