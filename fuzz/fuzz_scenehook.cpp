// The scene hook's stored data at any disk level, and the migration markers it leaves.
#include "FuzzInput.h"

#include "Hooks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    // Signed on purpose of range: byte 0xFF is level -1, so levels below zero reach Read too.
    const Int32 level = int8_t(in.Byte());
    kxhost::ValueStream stream;
    fuzz::DecodeStream(in, stream);

    SceneHook hook;
    BaseContainer hookData;
    if (!hook.Read(hookData, stream, level))
        return 0;
    kxhost::ValueStream saved;
    SceneHook back;
    BaseContainer backData;
    // The written form is read at kSceneHookDiskLevel, whatever level the input named. Read runs
    // only if Write succeeded, and the two containers are not compared, only the three fields of
    // the hook.
    if (!hook.Write(saved) || !back.Read(backData, saved, kSceneHookDiskLevel) ||
        back.coreVersionAtCreation != hook.coreVersionAtCreation || back.reserved0 != hook.reserved0 ||
        back.reserved1 != hook.reserved1) {
        std::fprintf(stderr, "scene hook data does not survive its stored form\n");
        std::abort();
    }
    return 0;
}
