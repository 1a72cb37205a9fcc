// The stored form of one AOV (AOVRecord) at any disk level with its migrations, and what the
// renderer asks of a record read.
#include "FuzzInput.h"

#include "AOVRecord.h"

#include <lw/lwaov.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    const Int32 level = int8_t(in.Byte());
    kxhost::ValueStream stream;
    fuzz::DecodeStream(in, stream);

    AOVRecord record;
    if (!record.Read(stream, level))
        return 0;
    kxhost::ValueStream saved;
    AOVRecord back;
    if (!record.Write(saved) || !back.Read(saved, LWAOV_DISKLEVEL) || record.Compare(back) != 0 ||
        saved.ReadPosition() != saved.Values().size()) {
        std::fprintf(stderr, "an AOV record does not survive its stored form\n");
        std::abort();
    }
    record.Validate();
    (void)record.GetDisplayName();
    (void)record.GetSecondaryRayVisibilityName();
    (void)record.GetOutputGamma();
    (void)record.IsDeepCompatible();
    LWBlockSinkFileFormatInfo info;
    record.GetFileFormatInfo(info);
    LWArray<LWString> names;
    record.AddChannelNames(names, true, true, HostString());
    std::set<std::string> groups;
    record.GetLightGroups(groups);
    return 0;
}
