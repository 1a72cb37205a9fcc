// The post-effects video post "VPlwposteffects" and where post effects run.
#pragma once
#include <kx/host.h>

constexpr Int32 ID_POSTEFFECTS_VIDEOPOST = 1040189;

bool RegisterPostEffectsVideoPost();
// The command line can force the post effects onto the CPU.
void SetPostEffectsCommandLineFlag(bool gpu);
bool GetPostEffectsCommandLineFlag();
