/*
 * Stores the AOV records of a render settings container in a run of numbered slots and answers the
 * questions a render asks of those settings. Reads go through one slot walk that tells readable
 * records from values it cannot read, and writes rebuild the whole run from a packed list,
 * carrying the unreadable values along. The exchange message handler builds on the same read and
 * write. Further functions derive rendering mode, denoiser and frame numbering, and the last
 * groups prepare the host's Multi-Pass and rename, expand or collect records.
 */
#include "AOVList.h"

#include "AOVOutputPath.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <lw/lwaov.h>
#include <lw/lwcore.h>
#include <lw/lwtypes.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Asking for LWAOV_DATATYPE is what makes the cast valid. The pointer refers to data held by the
// container, so copy the record before changing the slot.
const AOVRecord* RecordAt(const BaseContainer& settings, Int32 id)
{
    return static_cast<const AOVRecord*>(settings.GetCustomData(id, LWAOV_DATATYPE));
}

// Every filled slot, in order. An empty slot (a gap left by another writer) is passed over, so
// that the records behind it are read and a write, which packs the list, does not drop them. A
// slot that holds a value the plug-in cannot read as a record (the host keeps a refused or
// foreign record as stored data) is passed over too; writes keep such a value.
template <class F>
void ForEachSlot(const BaseContainer& settings, F&& visit)
{
    // The visitor gets a null record for a filled but unreadable slot and has to test for it.
    for (Int32 id = RS_AOV_FIRST; id <= RS_AOV_LAST; ++id)
        if (const HostVariant* value = settings.Find(id))
            visit(id, *value, RecordAt(settings, id));
}

// The result is packed, so a list index is not a slot index: records in slots 0 and 2 come back as
// entries 0 and 1. Callers that run often pass false to keep the log quiet.
AOVList ReadRecords(const BaseContainer& settings, bool logUnreadable)
{
    AOVList list;
    ForEachSlot(settings, [&](Int32 id, const HostVariant&, const AOVRecord* r) {
        if (r)
            list.push_back(*r);
        else if (logUnreadable)
            LW_Log(LW_LOG_WARNING, "AOV: slot %d holds no readable AOV record; it is skipped and kept", int(id));
    });
    return list;
}

// Looks the video post up without adding one, so a null document, missing render settings or an
// absent renderer all give null.
const BaseContainer* RendererContainerOf(HostDocument* document)
{
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    BaseVideoPost* vp = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr;
    return vp ? vp->GetDataInstance() : nullptr;
}

} // namespace

// ---------------------------------------------------------------- storage

AOVList ReadAOVList(const BaseContainer& settings)
{
    return ReadRecords(settings, true);
}

// Builds the complete new slot run in memory first and touches the settings after the last step
// that can fail. A false return therefore leaves the stored list as it was.
bool WriteAOVList(BaseContainer& settings, const AOVList& list)
{
    // Values that could not be read keep their slot, or move down to stay within the list.
    std::vector<std::pair<size_t, HostVariant>> kept;
    ForEachSlot(settings, [&](Int32 id, const HostVariant& value, const AOVRecord* r) {
        if (!r)
            kept.emplace_back(size_t(id - RS_AOV_FIRST), value);
    });
    // Unreadable values use up slots too, so a list that would fit by itself can still be refused
    // here.
    if (list.size() + kept.size() > size_t(kMaxAOVCount))
        return false;
    std::vector<HostVariant> values;
    values.reserve(list.size() + kept.size());
    size_t next = 0;
    // Appends records until the run is `until` values long or the list is used up. `next` lives
    // outside the lambda, so each call resumes where the previous one stopped.
    auto addRecords = [&](size_t until) {
        for (; next < list.size() && values.size() < until; ++next) {
            values.push_back(kx::MakeCustomDataVariant(LWAOV_DATATYPE, list[next]));
            if (values.back().IsNone())
                return false; // the type is not registered: keep what is stored
        }
        return true;
    };
    // With two records and an unreadable value in slot 1, the run becomes record, value, record.
    // Were the value in slot 5, both records would come first and the value would move down to
    // slot 2.
    for (auto& [slot, value] : kept) {
        if (!addRecords(slot))
            return false;
        values.push_back(std::move(value));
    }
    // Places the records that belong behind the last kept value; with nothing kept, this call adds
    // the whole list.
    if (!addRecords(list.size() + kept.size()))
        return false;
    // The stored count includes the kept unreadable values, so it can be higher than what
    // CountAOVs returns.
    settings.SetInt32(RS_AOV_COUNT, Int32(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        settings.Set(RS_AOV_FIRST + Int32(i), values[i]);
    // Clears the slots behind the new run, otherwise records of a longer earlier list would be
    // read again.
    for (Int32 id = RS_AOV_FIRST + Int32(values.size()); id <= RS_AOV_LAST; ++id)
        settings.Remove(id);
    return true;
}

// Unlike writing an empty list, this also removes the values that could not be read.
void ClearAOVList(BaseContainer& settings)
{
    for (Int32 id = RS_AOV_FIRST; id <= RS_AOV_LAST; ++id)
        settings.Remove(id);
    settings.SetInt32(RS_AOV_COUNT, 0);
}

// Counts the readable records by walking the slots and does not consult the stored RS_AOV_COUNT.
Int32 CountAOVs(const BaseContainer& settings)
{
    Int32 n = 0;
    ForEachSlot(settings, [&n](Int32, const HostVariant&, const AOVRecord* r) { n += r ? 1 : 0; });
    return n;
}

Int32 MaxAOVCount()
{
    return kMaxAOVCount;
}

Int32 AOVIndexToId(Int32 index)
{
    return index >= 0 && index < kMaxAOVCount ? RS_AOV_FIRST + index : -1;
}

// The list is emptied first, so a document without renderer settings yields an empty list and not
// the caller's old entries.
void GetDocumentAOVList(HostDocument* document, AOVList& list)
{
    list.clear();
    if (const BaseContainer* vp = RendererContainerOf(document))
        list = ReadAOVList(*vp);
}

// Keys in the target are plain indices from 0, not slot ids. The target is not cleared, so entries
// it already holds beyond the copied range stay.
void CopyAOVList(BaseContainer& target, const BaseContainer& settings)
{
    const AOVList list = ReadAOVList(settings);
    for (size_t i = 0; i < list.size(); ++i) {
        HostVariant v = kx::MakeCustomDataVariant(LWAOV_DATATYPE, list[i]);
        if (!v.IsNone())
            target.Set(Int32(i), v);
    }
}

bool SetAOVListFromIndexedContainer(const BaseContainer& source, BaseContainer& settings)
{
    // The map puts the records in ascending id order whatever the order of the source entries, and
    // emplace keeps the first one if an id repeats. Gaps between ids vanish: ids 2 and 7 become
    // list entries 0 and 1.
    std::map<Int32, const AOVRecord*> byId;
    for (const auto& [id, value] : source.Entries()) {
        if (id > kMaxAOVCount)
            continue;
        if (auto* r = static_cast<const AOVRecord*>(value.GetCustomData(LWAOV_DATATYPE)))
            byId.emplace(id, r);
    }
    // The records are copied out before the write, as the map holds pointers into the source. A
    // source without readable records results in an empty list being written.
    AOVList list;
    for (const auto& [id, r] : byId)
        list.push_back(*r);
    return WriteAOVList(settings, list);
}

// Adds to the counts already in the map; a caller wanting fresh totals passes an empty one.
void CollectAOVTypeIds(const BaseContainer& settings, std::map<Int32, Int32>& counts)
{
    // Asked on every refresh of the settings' description: the render's reads log.
    for (const AOVRecord& r : ReadRecords(settings, false))
        ++counts[r.type];
}

bool HandleAOVExchangeMessage(BaseContainer& settings, BaseContainer& message)
{
    switch (message.GetInt32(AOVEXCHANGE_ACTION)) {
    case AOVEXCHANGE_GET: {
        BaseContainer list;
        CopyAOVList(list, settings);
        message.SetContainer(AOVEXCHANGE_LIST, list);
        return true;
    }
    // A message without a list container returns false and leaves the settings alone, whereas an
    // empty container replaces the stored records with none.
    case AOVEXCHANGE_SET: {
        const HostVariant* v = message.Find(AOVEXCHANGE_LIST);
        const BaseContainer* list = v ? v->GetContainer() : nullptr;
        return list && SetAOVListFromIndexedContainer(*list, settings);
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- readers

bool AreAOVsEnabled(const BaseContainer* settings)
{
    return settings && settings->GetInt32(RS_AOV_MODE, 0) != 0;
}

bool IsDeepOutputEnabled(const BaseContainer* settings)
{
    return settings && settings->GetBool(RS_AOV_MULTIPART, false) && settings->GetBool(RS_DEEP_OUTPUT, false);
}

// Forcing, or having no settings, gives mode 1. The fallbacks for an unset value differ: 0 for
// interactive, 1 for final.
Int32 GetRenderingMode(const BaseContainer* settings, bool interactive, bool forced)
{
    if (forced || !settings)
        return 1;
    return interactive ? settings->GetInt32(RS_RENDERMODE_INTERACTIVE, 0) : settings->GetInt32(RS_RENDERMODE_FINAL, 1);
}

Int32 GetDocumentRenderingMode(HostDocument* document, bool interactive, bool forced)
{
    if (forced)
        return 1;
    const BaseContainer* vp = RendererContainerOf(document);
    // Handled here because GetRenderingMode answers 1 for null settings, while an interactive
    // render without a renderer entry should get 0, the same as an unset value.
    if (!vp)
        return interactive ? 0 : 1;
    return GetRenderingMode(vp, interactive, forced);
}

bool IsGPUComputePlatformAvailable(int platform)
{
    int count = 0;
    int* platforms = LW_Renderer_GetGPUComputePlatforms(count);
    bool found = false;
    for (int i = 0; platforms && i < count; ++i)
        found = found || platforms[i] == platform;
    // The array is the caller's to release, so the loop runs to its end without an early return.
    LWFree(platforms);
    return found;
}

Int32 GetDefaultDenoiseEngine()
{
    return IsGPUComputePlatformAvailable(0) ? DENOISE_OPTIX : DENOISE_ALTUS_SINGLE;
}

// Gives the engine chosen in the settings, or none when denoising is off, the rendering engine is
// not 0, or OptiX is chosen without platform 0. GetDenoiseEngineForRender adds the limits of a
// particular render.
Int32 GetDenoiseEngine(const BaseContainer* settings)
{
    if (!settings || !settings->GetBool(RS_DENOISE, false) || settings->GetInt32(RS_RENDERING_ENGINE, 0) != 0)
        return DENOISE_NONE;
    const Int32 engine = settings->GetInt32(RS_DENOISE_ENGINE, GetDefaultDenoiseEngine());
    if (engine == DENOISE_OPTIX && !IsGPUComputePlatformAvailable(0))
        return DENOISE_NONE;
    return engine;
}

Int32 GetDenoiseEngineForRender(const BaseContainer* settings, bool interactive, bool forced)
{
    // Deep output rules out denoising for final renders; interactive ones pass on to the checks
    // below.
    if (!interactive && IsDeepOutputEnabled(settings))
        return DENOISE_NONE;
    if (!settings || !settings->GetBool(RS_DENOISE, false) || settings->GetInt32(RS_RENDERING_ENGINE, 0) != 0)
        return DENOISE_NONE;
    const Int32 engine = settings->GetInt32(RS_DENOISE_ENGINE, GetDefaultDenoiseEngine());
    if (engine == DENOISE_OPTIX && !IsGPUComputePlatformAvailable(0))
        return DENOISE_NONE;
    // A stored number outside the known engines counts as no denoiser.
    if (engine < DENOISE_NONE || engine > DENOISE_OPTIX)
        return DENOISE_NONE;
    // The Altus denoisers need whole buckets.
    if ((engine == DENOISE_ALTUS_SINGLE || engine == DENOISE_ALTUS_DUAL) &&
        GetRenderingMode(settings, interactive, forced) != 1)
        return DENOISE_NONE;
    return engine;
}

// Returns false just when RDATA_FRAMESEQUENCE is 1 and the time lies before frame 1. At rate 30, a
// time of 1/60 gives 30/60, cut to frame 0, and is refused; 1/30 gives frame 1 and passes.
bool CheckOutputFrame(const BaseContainer* hostSettings, const HostTime& time)
{
    const Int32 stored = hostSettings ? hostSettings->GetInt32(RDATA_FRAMERATE, kHostDefaultFrameRate)
                                      : kHostDefaultFrameRate;
    // A stored rate of zero or less is replaced too, since it would put every positive time below
    // frame 1.
    const Int32 rate = stored > 0 ? stored : kHostDefaultFrameRate;
    // A zero denominator counts as frame 0 instead of dividing by it.
    const double den = std::floor(double(time.den));
    const double frame = den != 0.0 ? std::trunc(std::floor(double(rate) * double(time.num)) / den) : 0.0;
    return !(hostSettings && hostSettings->GetInt32(RDATA_FRAMESEQUENCE) == 1 && frame < 1.0);
}

void GetFrameNumberFormat(Int32 scheme, HostString& separator, Int32& digits)
{
    switch (scheme) {
    case 0:
    case 1: separator = HostString(""); digits = 4; break;
    case 2: separator = HostString("."); digits = 4; break;
    case 3:
    case 4: separator = HostString(""); digits = 3; break;
    case 5: separator = HostString("."); digits = 3; break;
    default: separator = HostString("."); digits = 4; break;
    }
}

// ---------------------------------------------------------------- Multi-Pass set-up

void EnsurePostEffectsMultiPass(HostDocument* document)
{
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    if (!rs)
        return;
    HostVariant enabled;
    if (!rs->GetParameter(DescriptionId(RDATA_MULTIPASS_ENABLE), enabled, 0))
        return;
    // Tracks whether anything was altered, so that settings already in order send no update
    // message.
    bool changed = false;
    if (!enabled.GetBool()) {
        rs->SetParameter(DescriptionId(RDATA_MULTIPASS_ENABLE), HostVariant(true), 0);
        changed = true;
    }
    HostMultipass* entry = FindMultipassEntry(rs, MULTIPASS_POSTEFFECTS);
    if (!entry) {
        HostServices* host = kx::Host();
        HostElement* made = host ? host->AllocElement(Multipass) : nullptr;
        entry = made ? made->ToMultipass() : nullptr;
        if (!entry) {
            if (made)
                made->Destroy();
            // The Multi-Pass switch may already have been turned on above, so the update is sent
            // even though no entry could be made.
            rs->Message(MSG_UPDATE);
            return;
        }
        // Finds the tail so that the new entry goes behind the existing ones; with no entries,
        // `last` stays null.
        HostMultipass* last = rs->GetFirstMultipass();
        while (last && last->GetNext())
            last = last->GetNext();
        rs->InsertMultipass(entry, last);
        changed = true;
    }
    BaseContainer* data = entry->GetDataInstance();
    // The default of -1 makes an entry with no stored type count as different, so a newly made one
    // gets its type here.
    if (data && data->GetInt32(1000, -1) != MULTIPASS_POSTEFFECTS) {
        data->SetInt32(1000, MULTIPASS_POSTEFFECTS);
        changed = true;
    }
    // An entry that exists but is switched off would give no output, so its disabled bit is
    // cleared and the other bits are kept.
    if (entry->GetBits() & BIT_DISABLED) {
        entry->SetBits(entry->GetBits() & ~UInt32(BIT_DISABLED));
        rs->Message(MSG_UPDATE);
    } else if (changed) {
        rs->Message(MSG_UPDATE);
    }
}

BaseVideoPost* GetRendererSettingsEnsuringMultiPass(HostDocument* document)
{
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    if (!rs)
        return nullptr;
    BaseVideoPost* vp = FindOrAddVideoPost(rs, ID_RENDERER_VIDEOPOST);
    EnsurePostEffectsMultiPass(document);
    return vp;
}

// ---------------------------------------------------------------- list transformations

void AOVRecord::MakeNameUnique(const BaseContainer& settings)
{
    // Compares display names, so call this before the record is stored in these settings;
    // otherwise its own entry counts as taken. With "Depth" and "Depth 1" taken, "Depth" ends as
    // "Depth 2".
    const std::string display = HostToStdString(GetDisplayName());
    std::vector<std::string> taken;
    for (const AOVRecord& r : ReadRecords(settings, false))
        taken.push_back(HostToStdString(r.GetDisplayName()));
    // Walk the list again after every renaming: a later entry may hold the new name too. Each
    // step raises the trailing number, so at most one step per entry is needed.
    std::string candidate = display;
    for (size_t step = 0; step <= taken.size(); ++step) {
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end())
            break;
        candidate = IncrementNameSuffix(candidate, " 1");
    }
    // `name` is left untouched when the display name was free.
    if (candidate != display)
        name = StdToHostString(candidate);
}

void AOVList::ExpandLightGroups(const HostDocument* document)
{
    AOVList expanded;
    for (const AOVRecord& r : *this) {
        if (!r.SupportsLightGroups()) {
            expanded.push_back(r);
            continue;
        }
        std::vector<AOVRecord> copies;
        // A record whose expansion returns false is left out of the result altogether.
        if (r.ExpandLightGroups(document, copies))
            for (AOVRecord& c : copies)
                expanded.push_back(std::move(c));
    }
    // Swapped in after the loop, because the loop iterates over this very list.
    swap(expanded);
}

void CollectCryptomatteAttributeNames(const BaseContainer& settings, std::set<std::string>& names)
{
    names.clear();
    if (!AreAOVsEnabled(&settings))
        return;
    // The set merges records that name the same attribute.
    for (const AOVRecord& r : ReadAOVList(settings))
        if (r.IsActive(true) && r.type == AOV_TYPE_CRYPTOMATTE && r.cryptomatteType == 3)
            names.insert(HostToStdString(r.cryptomatteAttribute));
}

void CollectActiveAOVTypes(const BaseContainer& settings, std::map<std::string, Int32>& out)
{
    out.clear();
    if (!AreAOVsEnabled(&settings))
        return;
    // Keyed by display name: if two active records share one, the later record's type replaces the
    // earlier.
    for (const AOVRecord& r : ReadAOVList(settings))
        if (r.IsActive(false))
            out[HostToStdString(r.GetDisplayName())] = r.type;
}
