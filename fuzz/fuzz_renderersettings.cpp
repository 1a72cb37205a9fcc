// The renderer video post's stored data at any disk level over any settings, then the upgrade,
// the page's description and every parameter the page reads.
#include "FuzzInput.h"

#include "RenderSettingsPage.h"
#include "RenderVideoPost.h"

#include <kxhost/customdata.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Ids the upgrade and the page look at; an entry's id byte picks one, or with its high bit set a
// raw id follows.
constexpr Int32 kIds[] = {3101, 3102, 3150, 3198, 7001, 7002, 7003, 7005, 1103, 2001, 2006, 2007, 5002, 5401,
                          11003, 20918, 20919, 60000, 30008, 1107, 21151, 3001, 3003, 3201, 3202, 1409, 1101,
                          1102, 1405, 1406, 25002, 25004, 1001, 1002, 1602, 7102, 7301, 7308, 9001, 9002, 9003,
                          11001, 1501, 1502, 1503, 1504, 20902, 3206, 1105, 1302, 1303, 23008, 5101, 5102};

// One byte modulo 6 picks the type and the value follows it in the same input. Byte 9 gives 9 % 6
// = 3, a bool taken from the lowest bit of the next byte; a remainder of 5 makes a path from text.
HostVariant Value(fuzz::Bytes& in)
{
    switch (in.Byte() % 6) {
    case 0: return HostVariant(Int32(in.I32()));
    case 1: return HostVariant(Int64(in.I64()));
    case 2: return HostVariant(in.F64());
    case 3: return HostVariant(bool(in.Byte() & 1));
    case 4: return HostVariant(fuzz::HostText(in.Text()));
    default: return HostVariant(HostPath(fuzz::HostText(in.Text())));
    }
}

const ParameterDescription& PageDescription()
{
    // Filled on the first call and kept for the whole process, so the resource file is read once.
    // A file that does not read aborts at once, since without entries the parameter loop would
    // have nothing to ask for.
    static const ParameterDescription description = [] {
        ParameterDescription d;
        if (!kxhost::ReadDescriptionFile(LW_FUZZ_RENDERER_DESCRIPTION, d)) {
            std::fprintf(stderr, "the renderer's description resource does not read\n");
            std::abort();
        }
        return d;
    }();
    return description;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    // The cast makes the byte signed, so levels run from -128 to 127 and 0xFF is tried as level
    // -1.
    const Int32 level = int8_t(in.Byte());
    Renderer renderer;
    BaseContainer& settings = renderer.ownSettings;
    for (int n = in.Byte() % 32; n > 0; --n) {
        const uint8_t pick = in.Byte();
        // Without the high bit the pick wraps around the table of 54 ids: 60 % 54 = 6 picks 7003.
        // With it, the next four-byte integer is the id itself, which also reaches ids outside the
        // table.
        const Int32 id = (pick & 0x80) ? in.I32() : kIds[pick % (sizeof kIds / sizeof kIds[0])];
        settings.Set(id, Value(in));
    }
    kxhost::ValueStream stream;
    fuzz::DecodeStream(in, stream);

    // The settings variable is a reference into the renderer, so a real copy is needed to tell
    // whether a refused Read touched anything.
    const BaseContainer before = settings;
    if (!renderer.Read(nullptr, stream, level)) {
        if (!(settings == before)) {
            std::fprintf(stderr, "a refused stream changed the settings\n");
            std::abort();
        }
        return 0;
    }
    // A copy is built upon, so that what one run's settings do to the description does not carry
    // over into the shared one and the next run.
    ParameterDescription description = PageDescription();
    BuildRendererDescription(settings, description);
    for (Int32 i = 0; i < description.GetCount(); ++i) {
        const DescriptionId& id = description.GetEntry(i).id;
        HostVariant value;
        Int32 flags = 0;
        (void)renderer.GetParameter(nullptr, id, value, flags);
        (void)renderer.GetEnabling(nullptr, id, value, 0, nullptr);
    }
    // Runs last, so the description and the parameters above are read from the settings as Read
    // left them, before validation can change them.
    ValidateRendererSettings(settings);
    return 0;
}
