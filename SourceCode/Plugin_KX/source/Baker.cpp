#include "Baker.h"

bool Baker::Bake(BitmapShaderSettings& output, HostShader* shader, const ShaderBakeSettings& settings,
                 TexturePathResolver* resolver, void* handle)
{
    (void)output, (void)shader, (void)settings, (void)resolver, (void)handle;
    return false;
}
