// The stored form of the plug-in's file parameter (LWFile) at any disk level, and the frame of
// its sequence at a document time.
#include "FuzzInput.h"

#include "base/LWFile.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    const Int32 level = int8_t(in.Byte());
    HostTime time{in.I64(), in.I64()};
    if (time.den <= 0)
        time.den = 1;
    Int32 fps = in.I32();
    if (fps <= 0)
        fps = 1; // documents have positive frame rates
    kxhost::ValueStream stream;
    fuzz::DecodeStream(in, stream);

    LWFile file;
    if (!file.Read(stream, level))
        return 0;
    // Saved and read back at the current level, the value is the same.
    kxhost::ValueStream saved;
    LWFile back;
    if (!file.Write(saved) || !back.Read(saved, LWFILE_DISKLEVEL) || LWFile::Compare(file, back) != 0 ||
        saved.ReadPosition() != saved.Values().size()) {
        std::fprintf(stderr, "an LWFile does not survive its stored form\n");
        std::abort();
    }
    HostPath frame;
    file.ResolveFileAtTime(frame, time, fps);
    return 0;
}
