// Consistency checks of the scene translation; failures name the scene as their source.
#pragma once
#include "base/Utils.h"

#define SCENE_ASSERT(cond)                                                                         \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ReportAssertion("Scene", __LINE__);                                                    \
    } while (0)
