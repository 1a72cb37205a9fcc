// TurbulenceFD's interfaces as its module declares them: the entries of its cache library's
// table (host library 1023830) and the cache objects that its "create_instance" hands out. Each
// object's table starts with its destructor (two slots), so its first operation is at position 2.
#pragma once
#include <kx/string.h>
#include <kx/types.h>

class HostObject;

// A channel of one cached frame, sampled at cache voxel positions; one operation per sampling
// mode of the container's shader settings.
class TfdChannelAccessor {
public:
    virtual ~TfdChannelAccessor() = default;
    virtual float Sample(float x, float y, float z) = 0;       // mode 0 and any other
    virtual float SampleMode1(float x, float y, float z) = 0;  // mode 1
    virtual float SampleMode2(float x, float y, float z) = 0;  // mode 2
};

// One cached frame.
class TfdReader {
public:
    virtual ~TfdReader() = default;
    virtual TfdChannelAccessor* OpenChannel(const char* name) = 0; // null without the channel
    virtual int ResolutionX() = 0;
    virtual int ResolutionY() = 0;
    virtual int ResolutionZ() = 0;
    virtual void Origin(int out[3]) = 0; // the voxel origin of the cache box
};

// Kind 3 of "create_instance".
class TfdLoader {
public:
    virtual ~TfdLoader() = default;
    virtual TfdReader* Open(const char* path, int frame) = 0; // null when the frame has no cache
};

constexpr int TFD_KIND_LOADER = 3;
// create_instance (kind, path, frame, 0) → object.
using TfdCreateInstanceFn = void* (*)(int kind, const char* path, int frame, void* reserved);

// Entries of the cache library's table, by byte offset.
using TfdCacheMatrixFn = void (*)(HostObject* container, Matrix* cache, Vector* a, Vector* b); // 8
using TfdMakeSamplerFn = void* (*)(HostObject* container, const HostString& channel);          // 32
using TfdSampleColourFn = void (*)(float* out, void* sampler, const Vector& position);         // 40
using TfdFreeSamplerFn = void (*)(void* sampler);                                              // 56
using TfdCachePathFn = void (*)(HostString* path, HostObject* container);                      // 64
using TfdShaderSettingsFn = void (*)(HostObject* container, void* settings);                   // 72
using TfdCacheFrameFn = Int32 (*)(HostObject* container);                                      // 80

// The shader settings record that entry 72 fills: 688 bytes; only the sampling mode is read back.
constexpr int TFD_SETTINGS_SIZE = 688;
constexpr int TFD_SETTINGS_SAMPLING_MODE = 48;
