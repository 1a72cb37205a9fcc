// The AOV manager window over a renderer-settings container from the input (a count, slots with
// records of any disk level, values that are no record, gaps, slots past the last): the rebuild,
// a type dropped in, a check-box click and their writes. The written list reads back as the
// window's rows, and every unreadable slot is kept. The plug-in starts once per process.
#include "FuzzInput.h"
#include "PluginInput.h"

#include "AOVList.h"
#include "AOVManager.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"

#include <kx/customdata.h>
#include <kxhost/dialogtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using pluginfuzz::host;

void Fault(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A slot's value: a record read from a stored form at any level, or something that is none.
HostVariant SlotValue(fuzz::Bytes& in)
{
    switch (in.Byte() % 4) {
    case 0:
    case 1: {
        const Int32 level = int8_t(in.Byte());
        // The stored form comes from a chunk of its own: the stream takes all it is given.
        const std::string chunk = in.Text();
        fuzz::Bytes form(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
        kxhost::ValueStream stream;
        fuzz::DecodeStream(form, stream);
        AOVRecord record;
        if (!record.Read(stream, level))
            record.SetType(Int32(in.Byte() % 44));
        return kx::MakeCustomDataVariant(LWAOV_DATATYPE, record);
    }
    case 2: return HostVariant(Int32(in.I32()));
    default: return HostVariant(fuzz::HostText(in.Text()));
    }
}

std::vector<HostVariant> Unreadable(const BaseContainer& settings)
{
    std::vector<HostVariant> out;
    for (Int32 id = RS_AOV_FIRST; id <= RS_AOV_LAST; ++id) {
        const HostVariant* v = settings.Find(id);
        if (!v)
            break;
        if (!v->GetCustomData(LWAOV_DATATYPE))
            out.push_back(*v);
    }
    return out;
}

BaseContainer* RendererSettings()
{
    HostRenderSettings* rs = host().ActiveDocument().GetActiveRenderSettings();
    BaseVideoPost* post = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr;
    return post ? post->GetDataInstance() : nullptr;
}

void CheckRowsAreTheStoredList(const char* when)
{
    const BaseContainer* settings = RendererSettings();
    const AOVList list = settings ? ReadAOVList(*settings) : AOVList();
    size_t i = 0;
    for (AOVTreeItem* item = g_aovManagerDialog->listRoot.First(); item; item = item->Next(), ++i)
        if (i >= list.size() || !(item->record.GetDisplayName() == list[i].GetDisplayName()) ||
            item->record.type != list[i].type) {
            std::fprintf(stderr, "%s: ", when);
            Fault("the window's rows are not the stored list");
        }
    if (i != list.size()) {
        std::fprintf(stderr, "%s: ", when);
        Fault("the window shows another number of AOVs than are stored");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static pluginfuzz::StartedPlugin plugin(true);
    fuzz::Bytes in(data, size);

    auto doc = std::make_unique<kxhost::Document>();
    kxhost::RenderSettings* rs = doc->AddRenderSettings("Lorvane");
    doc->SetActiveRenderSettings(rs);
    BaseContainer* settings = rs->AddVideoPost(ID_RENDERER_VIDEOPOST)->GetDataInstance();
    settings->SetInt32(RS_AOV_MODE, 1);
    if (in.Byte() & 1)
        settings->SetInt32(RS_AOV_COUNT, in.I32());
    // Slots in order with gaps, some past the last one.
    Int32 id = RS_AOV_FIRST;
    for (int n = in.Byte() % 100; n > 0 && !in.Empty(); --n) {
        id += (in.Byte() % 8 == 0) ? 1 + in.Byte() % 3 : 0;
        if (id > RS_AOV_LAST + 4)
            break;
        settings->Set(id++, SlotValue(in));
    }
    host().SetActiveDocument(std::move(doc));
    settings = RendererSettings();
    const std::vector<HostVariant> unreadable = Unreadable(*settings);

    if (!g_aovManagerDialog || !g_aovManagerDialog->IsOpen())
        host().CallCommand(ID_AOV_MANAGER, 0);
    AOVManagerDialog* w = g_aovManagerDialog;
    if (!w || !w->IsOpen())
        Fault("the window does not open");
    host().PostUpdate();
    host().UiModel().ProcessMessages();
    CheckRowsAreTheStoredList("rebuilt");

    // A type dropped in (a double click on it), then a check box clicked on a row.
    const auto available = kxhost::TreeRows(w->availableTree);
    if (!available.empty())
        kxhost::TreeDoubleClick(w->availableTree, in.Byte() % available.size(), AOVCOL_TYPE);
    host().UiModel().ProcessMessages();
    CheckRowsAreTheStoredList("after the drop");
    const auto rows = kxhost::TreeRows(w->listTree);
    if (!rows.empty()) {
        static constexpr Int32 kBoxes[] = {AOVCOL_ENABLED, AOVCOL_DENOISE, AOVCOL_MULTIPASS, AOVCOL_DIRECT};
        w->listCallbacks.SetCheck(&w->listRoot, w, rows[in.Byte() % rows.size()].object, kBoxes[in.Byte() % 4],
                                  in.Byte() & 1);
    }
    host().UiModel().ProcessMessages();
    CheckRowsAreTheStoredList("after the click");

    const std::vector<HostVariant> after = Unreadable(*RendererSettings());
    if (after.size() != unreadable.size())
        Fault("a write lost or made an unreadable slot");
    for (size_t i = 0; i < after.size(); ++i)
        if (!(after[i] == unreadable[i]))
            Fault("a write changed an unreadable slot");
    host().SetActiveDocument(nullptr);
    host().UiModel().ProcessMessages();
    host().ClearRecords();
    return 0;
}
