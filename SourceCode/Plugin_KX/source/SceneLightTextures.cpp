// Texture binding and the colour texture sampler of light items.
#include "SceneItemKinds.h"

#include <lw/lwcore.h>

void SceneLight::BindTexture(const LWFile&, LWShaderNode*, const char*, bool, const std::string&, FrameInfo&)
{
    LW_Log(LW_LOG_ERROR, "Light texture binding: not built yet");
}

LWShaderNode* SceneLight::GetTextureSampler(const std::string&, const HostPath&, const HostString&,
                                            const HostString&, HostDocument*, size_t, size_t,
                                            TexturePathResolver*, bool)
{
    return nullptr;
}
