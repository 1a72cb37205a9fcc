// What one bake target remembers of its last bake, and the bake itself: a host shader, bitmap or
// material turned into a TIFF file named by the digest of its pixels, which a core
// "TextureSampler" can read. The samplers fill a host bitmap serially or on a worker pool.
#pragma once
#include "base/Digests.h"

#include <kx/host.h>
#include <kx/substance.h>

#include <cstdint>

struct ShaderBakeSettings;
struct WorkerPool;
class TexturePathResolver;
class HostBitmap;
class HostDocument;
class HostElement;
class HostMaterial;
class HostShader;

constexpr Int32 ID_MATERIAL_ALWAYS_ANIMATED = 1011149;

class Baker {
public:
    // Fills output with a texture of the element (a shader or a material) and answers true;
    // false leaves output as it was. An unchanged target answers its last file (or, after a
    // failure, false again) without sampling. pool is used only with the settings'
    // useWorkerPool.
    bool Bake(HostPath& output, HostElement* element, const ShaderBakeSettings& settings,
              TexturePathResolver* resolver, WorkerPool* pool);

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
    bool lastFailed = false; // the last bake of this state failed
};

// Samples a shader or a material into a new bitmap and writes it as
// folder + "/LWKX-BakedShader-<digest>.tif" unless that file exists.
bool BakeTargetToFile(HostPath& output, const HostString& folder, HostElement* element, HostDocument* document,
                      bool initialiseRender, Int32 width, Int32 height, Int32 bitsPerChannel, void* context,
                      WorkerPool* pool);
// Writes a host bitmap as folder + "/LWKX-BakedBitmap-<digest>.tif" unless that file exists.
bool SaveBakedBitmap(HostPath& output, const HostString& folder, const HostBitmap* bitmap);

// The samplers: every one writes the bitmap's rows and feeds the same pixel bytes, top row first,
// into digest (which may be null). Bitmaps of 24/32, 48/64 and 96/128 bits per pixel.
bool BakeShaderToBitmap(HostShader* shader, HostBitmap* bitmap, HostDocument* document, bool initialiseRender,
                        void* context, Sha1* digest);
bool BakeShaderToBitmapParallel(HostShader* shader, HostBitmap* bitmap, HostDocument* document, Sha1* digest,
                                WorkerPool* pool);
bool BakeMaterialToBitmap(HostMaterial* material, HostBitmap* bitmap, HostDocument* document,
                          bool initialiseRender, void* context, Sha1* digest);
bool BakeMaterialToBitmapParallel(HostMaterial* material, HostBitmap* bitmap, HostDocument* document,
                                  Sha1* digest, WorkerPool* pool);

// One byte, word or float channel as the samplers store a sampled value.
uint8_t BakeChannel8(double c);
uint16_t BakeChannel16(double c);
