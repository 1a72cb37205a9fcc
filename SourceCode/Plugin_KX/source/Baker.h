// What one bake target remembers of its last bake, and the bake itself: a host shader or material
// rendered into a texture file the core can sample.
#pragma once
#include <kx/host.h>

#include <cstdint>

struct BitmapShaderSettings;
struct ShaderBakeSettings;
class TexturePathResolver;

class Baker {
public:
    // Fills output with the texture of the shader. The sampling is not part of the plug-in yet:
    // every bake fails and the output stays as it was.
    bool Bake(BitmapShaderSettings& output, HostShader* shader, const ShaderBakeSettings& settings,
              TexturePathResolver* resolver, void* handle);

    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerChannel = 0;
    int32_t dirtySum = -1; // -1: no valid bake
    int32_t linearWorkflow = -1;
    int32_t gammaMode = -1;
    HostPath lastOutput;
    HostTime bakeTime{0, 1};
    double scale = 1.0;
    bool reuseExisting = false;
};
