// The object-tag readers under their former name.
#pragma once
#include "Tags/ObjectTagReaders.h"
