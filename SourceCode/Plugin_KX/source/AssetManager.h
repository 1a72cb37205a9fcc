// The Asset Manager's registration.
#pragma once
#include "Asset/AssetCollection.h"

bool RegisterAssetManager();
