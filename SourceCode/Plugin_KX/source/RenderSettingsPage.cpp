/*
 * Carries the settings page from stored data to screen: it upgrades old containers, builds the
 * description, answers and takes parameter values, decides which are enabled, and reports those
 * that differ from their defaults. The settings container is the shared state. Page ids without
 * storage of their own are resolved through the alias and negation tables or computed on the spot,
 * so a read and a write of such an id must stay mirror images. Enabling and the report resolve ids
 * through the same tables. The enumeration names come from the default render options, which are
 * read under their lock.
 */
#include "RenderSettingsPage.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "ColorSettings.h"
#include "GICache.h"
#include "RenderContext.h"
#include "RenderSettings.h"
#include "SceneCommon.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <lw/lwoptions.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr Int32 kUnitScaleDataType = 200000275;
constexpr Int32 kAOVEditorGui = 1036749;
constexpr Int32 kChooserGui = 200000255;
constexpr Int32 kAOVGroup = 3100;
// The chooser's neutral entry: it heads the list of types and is the value the chooser falls back
// to when its type is used up.
constexpr Int32 kNoAOVType = 0xffff;
constexpr Int32 kLastAOVType = 42;
constexpr Int32 kResAddAOV = 51;
// The page's element kinds: the top groups of its two layouts.
constexpr Int32 kFirstLayoutGroup = 40000;
constexpr Int32 kLastLayoutGroup = 40011;
// Both ends count, so 40000 to 40011 gives 12 groups.
constexpr Int32 kLayoutGroupCount = kLastLayoutGroup - kFirstLayoutGroup + 1;

// Each pair is (page id, stored id). No stored id here is itself a page id, so a single lookup
// resolves an alias; a chained entry would stop halfway.
const std::vector<std::pair<Int32, Int32>> kAliases = {
    {60002, 1103}, {60003, 5003}, {60004, 5004}, {60005, 5001}, {60006, 5002},
    {60007, 7005}, {60015, 7006}, {60010, 1401}, {60011, 1403}, {60012, 1402},
    {60013, 20917}, {60008, 2006}, {60009, 2007}, {60016, 21151}, {60017, 1003},
};

// (stored id, id that reads as its negation)
constexpr std::pair<Int32, Int32> kInverted[] = {
    {20902, 20925}, {20907, 20926}, {20916, 20927}, {3206, 3208}, {1105, 1108},
};

// Parameters disabled while the alternative engine renders.
constexpr Int32 kAlternativeEngineIds[] = {60001, 1103, 1401, 1403, 1402, 20917, 2006,
                                           2007,  1005, 1006, 1107, 1103, 1101, 1102};

// Both ends of the range belong to it. These ids have no value of their own: reading or writing
// one of them goes to RS_PAGE_MODE.
bool IsModeView(Int32 id)
{
    return id >= RS_PAGE_MODE_VIEW_FIRST && id <= RS_PAGE_MODE_VIEW_LAST;
}

// Looks a pair up by its negated id, the second one. The pointer leads into the constant table, so
// it stays valid; null means the id is no negated view.
const std::pair<Int32, Int32>* FindInvertedBySecond(Int32 id)
{
    for (const auto& pair : kInverted)
        if (pair.second == id)
            return &pair;
    return nullptr;
}

// With an element the read goes through its parameter interface and settings is ignored. Without
// one it reads the container, where a missing id gives false and leaves value as it was.
bool ReadParam(const HostElement* element, const BaseContainer& settings, Int32 id, HostVariant& value)
{
    if (element)
        return element->GetParameter(DescriptionId(id), value, 0);
    const HostVariant* v = settings.Find(id);
    if (!v)
        return false;
    value = *v;
    return true;
}

// The counterpart of ReadParam: the element takes precedence. Its result is passed on, while a
// write straight into the container counts as successful.
bool WriteParam(HostElement* element, BaseContainer& settings, Int32 id, const HostVariant& value)
{
    if (element)
        return element->SetParameter(DescriptionId(id), value, 0);
    settings.Set(id, value);
    return true;
}

// Tells whether a value can be negated as a flag. Reals, strings and other types are refused, so
// the negated views are left unanswered for them.
bool HoldsInteger(const HostVariant& v)
{
    const auto t = v.GetType();
    return t == HostVariant::Type::Bool || t == HostVariant::Type::Int32 || t == HostVariant::Type::Int64;
}

// A negative stored value turns into a large one (-1 gives 4294967295), so it matches none of the
// small mode and engine numbers it is compared with.
UInt32 ReadUInt(const BaseContainer& s, Int32 id)
{
    return UInt32(s.GetInt64(id, 0));
}

// The GI engines as the page sees them (no bounce rule).
void PageGIEngines(const BaseContainer& s, UInt32& primary, UInt32& secondary)
{
    ReadGIEngines(s, primary, secondary, false);
}

// A core enumeration entry as the page names it: the enumeration's common prefix dropped, its
// words capitalised ("LW_IRRADIANCECACHEMODE_REBUILD_NOSAVE" becomes "Rebuild No Save").
std::string EnumEntryLabel(const std::string& entry, size_t prefix)
{
    static const std::map<std::string, std::string> kWords = {
        {"NOSAVE", "No Save"},           {"OPTIX", "OptiX"},
        {"SINGLEPASS", "Single Pass"},   {"DUALPASS", "Dual Pass"},
        {"LORVANERT", "Lorvane RT"},     {"IGNORESHADOWLINKS", "Ignore Shadow Links"},
        {"USESHADOWLINKS", "Use Shadow Links"},
    };
    std::string label;
    // The start is capped at the entry's length, so a prefix as long as the entry yields no words
    // instead of reading past the end.
    size_t at = std::min(prefix, entry.size());
    while (at < entry.size()) {
        size_t end = entry.find('_', at);
        if (end == std::string::npos)
            end = entry.size();
        // Words run from one underscore to the next. Stepping to end + 1 passes the separator, and
        // after the last word it passes the string's end, which finishes the loop. Doubled
        // underscores give empty words, which are skipped.
        std::string word = entry.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (auto it = kWords.find(word); it != kWords.end())
            word = it->second;
        else
            for (size_t i = 1; i < word.size(); ++i)
                word[i] = char(std::tolower(static_cast<unsigned char>(word[i])));
        label += (label.empty() ? "" : " ") + word;
    }
    // An entry with nothing left after its prefix keeps its full core name, so no choice is blank.
    return label.empty() ? entry : label;
}

// The entries of a core enumeration, named for the page; empty when the core has none.
BaseContainer EnumChoices(const LWRenderOptions& options, const char* option)
{
    BaseContainer cycle;
    // An option the core does not know as an enumeration counts zero entries and leads to the
    // empty result.
    const unsigned n = options.IsEnum(option) ? options.GetNumEntriesForEnum(option) : 0;
    std::vector<std::string> entries;
    for (unsigned i = 0; i < n; ++i)
        entries.push_back(options.GetEntryForEnum(option, i).str());
    if (entries.empty())
        return cycle;
    // The prefix all entries share, up to its last separator.
    std::string common = entries.front();
    for (const std::string& e : entries) {
        size_t k = 0;
        while (k < common.size() && k < e.size() && common[k] == e[k])
            ++k;
        common.resize(k);
    }
    // The shared text is cut back to a whole word. For LW_X_ALL and LW_X_ALPHA it is "LW_X_AL";
    // cutting there would leave "L" and "PHA", while the last underscore gives the prefix "LW_X_".
    // A sole entry shares all of itself and so keeps its last word.
    const size_t separator = common.rfind('_');
    const size_t prefix = separator == std::string::npos ? 0 : separator + 1;
    for (unsigned i = 0; i < n; ++i)
        cycle.SetString(Int32(i), StdToHostString(EnumEntryLabel(entries[i], prefix)));
    return cycle;
}

} // namespace

// ---------------------------------------------------------------- stored data

bool ReadRendererStoredData(BaseContainer& settings, HostDataStream& stream, Int32 level, RendererVersionWords& words)
{
    // The words are read into a local copy first, so a stream that ends early leaves both words
    // and the settings unchanged. Data older than the words' level reads nothing and gets the
    // default words.
    RendererVersionWords read;
    if (level >= kRendererVersionWordsLevel)
        for (Int32& w : read.words)
            if (!stream.ReadInt32(w))
                return false;
    words = read;
    MigrateRendererSettings(settings, level);
    return true;
}

// Upgrades in place, oldest step first. Each test is "stored level at most n", so data of level 5
// runs the step for 5 and all later ones, and current data returns at once. Later steps read what
// earlier ones wrote, so their order must hold, and a new step belongs at the end.
void MigrateRendererSettings(BaseContainer& s, Int32 level)
{
    const Int32 L = level;
    if (L >= kRendererDiskLevel)
        return;
    // The rate's scale moved by three: a stored -2 becomes 1, and a missing rate becomes 3.
    if (L <= 0)
        s.SetInt32(RS_SSS_RATE, s.GetInt32(RS_SSS_RATE, 0) + 3);
    // Renumbers the choice: 2 becomes 1, 3 becomes 2, and any other value becomes 0.
    if (L <= 1) {
        const Int32 t = s.GetInt32(5401, 0);
        s.SetInt32(5401, t == 2 ? 1 : t == 3 ? 2 : 0);
    }
    if (L <= 2)
        s.Remove(1602);
    if (L <= 3) {
        // Values above 3 are dropped here, before the step for level 11 reads the same id as the
        // old denoiser. A stored 5 at level 3 therefore ends with denoising off and the default
        // engine chosen.
        if (const HostVariant* v = s.Find(2001); v && v->GetType() == HostVariant::Type::Int32 && v->GetInt32() > 3)
            s.Remove(2001);
        // A stored count outside the slots never sizes the loop.
        const Int32 count = std::clamp(s.GetInt32(RS_AOV_COUNT, 0), 0, RS_AOV_LAST - RS_AOV_FIRST + 1);
        // Clears the slots beyond the count: with a count of 2, the first two stay and everything
        // from RS_AOV_FIRST + 2 is removed.
        for (Int32 id = RS_AOV_FIRST + count; id <= RS_AOV_LAST; ++id)
            s.Remove(id);
        s.SetBool(20914, true);
        s.SetBool(20915, true);
    }
    if (L <= 4) {
        s.Set(RS_EXPORT_UNIT, HostVariant(std::make_shared<const UnitScaleData>(1.0, 2)));
        s.SetBool(25003, false);
        s.SetBool(RS_LEGACY_SCALE, true);
    }
    // 5004 takes over the value of 5002, or 6 when that was not stored.
    if (L <= 5)
        s.SetInt32(5004, s.GetInt32(5002, 6));
    // Only a missing 20918 gets 1. A stored 0 survives this step and is turned into 2 by the step
    // for level 10.
    if (L <= 6) {
        if (!s.Has(20918))
            s.SetInt32(20918, 1);
        s.SetBool(RS_RAW_OVERRIDE_COLOR, true);
    }
    if (L <= 7)
        s.SetBool(20921, true);
    if (L <= 8) {
        s.SetBool(24008, false);
        s.SetBool(20922, true);
    }
    if (L <= 9)
        s.SetBool(20923, true);
    if (L <= 10) {
        s.SetBool(20924, true);
        if (s.Has(20918) && s.GetInt32(20918, 0) == 0)
            s.SetInt32(20918, 2);
    }
    if (L <= 11) {
        // The three GI values are read together and written back only after all the rules have
        // run, as each rule depends on what the one before left.
        Int32 p = s.GetInt32(RS_GI_PRIMARY_ENGINE, 0);
        Int32 sec = s.GetInt32(RS_GI_SECONDARY_ENGINE, 0);
        Int32 e = s.GetInt32(RS_GI_BOUNCES, 0);
        // Engine 1 is replaced by 4 as primary and by 2 as secondary, and 26005 records that it
        // was in use. Engines 1 and 1 with 3 bounces become 4 and 2, still with 3.
        if (p == 1 || sec == 1) {
            s.SetBool(26005, true);
            if (p == 1)
                p = 4;
            if (sec == 1)
                sec = 2;
        }
        // An enabled primary with no secondary or no bounces drops both. With primary 0, GI is
        // switched off, yet 4, 2 and 0 bounces are stored, so that turning it on later starts from
        // usable engines.
        s.SetBool(RS_GI_ENABLED, p != 0);
        if (p != 0 && (sec == 0 || e == 0))
            sec = e = 0;
        else if (p == 0)
            p = 4, sec = 2, e = 0;
        s.SetInt32(RS_GI_PRIMARY_ENGINE, p);
        s.SetInt32(RS_GI_SECONDARY_ENGINE, sec);
        s.SetInt32(RS_GI_BOUNCES, e);
        // The old flags become numbered modes with the sense reversed: true is 0 and false is 1.
        // When they are missing, interactive gets 0 and final gets 1.
        s.SetInt32(RS_RENDERMODE_INTERACTIVE, s.GetBool(1002, true) ? 0 : 1);
        s.SetInt32(RS_RENDERMODE_FINAL, s.GetBool(1001, false) ? 0 : 1);
        // One old number held both the switch and the engine. Zero becomes "off" with the default
        // engine stored; any other number becomes "on" with that engine.
        const Int32 oldDenoise = s.GetInt32(2001, 0);
        if (oldDenoise != 0) {
            s.SetBool(RS_DENOISE, true);
            s.SetInt32(RS_DENOISE_ENGINE, oldDenoise);
        } else {
            s.SetBool(RS_DENOISE, false);
            s.SetInt32(RS_DENOISE_ENGINE, GetDefaultDenoiseEngine());
        }
        s.SetBool(RS_AUTOMATIC_SAMPLING, s.GetBool(20919, false));
        s.SetInt32(RS_PAGE_MODE, 1);
    }
    // Levels 12 and 13 have no difference to bridge, so this step serves both as well as
    // everything older.
    if (L <= 13) {
        s.Set(RS_OCIO_CONFIG, HostVariant(HostPath(HostString("$OCIO"))));
        s.SetString(RS_RENDERING_COLORSPACE, HostString("scene-linear Rec.709-sRGB"));
        s.SetString(RS_OCIO_DISPLAY, HostString("sRGB"));
        s.SetString(RS_OCIO_VIEW, HostString("Un-tone-mapped"));
        s.SetBool(1505, true);
        s.SetBool(RS_OCIO_FILE_RULES, false);
    }
    if (L <= 14)
        s.SetBool(20928, true);
}

// ---------------------------------------------------------------- description

const std::vector<std::pair<Int32, Int32>>& RenderSettingAliases()
{
    return kAliases;
}

// An id outside the table comes back unchanged, so callers detect an alias by comparing the result
// with what they passed.
Int32 RenderSettingAliasTarget(Int32 id)
{
    for (const auto& [alias, target] : kAliases)
        if (alias == id)
            return target;
    return id;
}

// Adapts the loaded description to the current settings and machine. It can also write to the
// settings: a used-up AOV type in the chooser is reset.
void BuildRendererDescription(BaseContainer& s, ParameterDescription& d)
{
    // 1, 2: the layout of the settings mode; the mode and its views are never shown.
    if (s.GetInt32(RS_PAGE_MODE, 0) != 0) {
        ShowDescriptionParam(&d, DescriptionId(40008), false);
    } else {
        for (Int32 id : {1000994, 40011, 40000, 40001, 40002, 40003, 40005, 40009, 40010})
            ShowDescriptionParam(&d, DescriptionId(id), false);
    }
    ShowDescriptionParam(&d, DescriptionId(RS_PAGE_MODE), false);
    for (Int32 id = RS_PAGE_MODE_VIEW_FIRST; id <= RS_PAGE_MODE_VIEW_LAST; ++id)
        ShowDescriptionParam(&d, DescriptionId(id), false);
    // 3: the file parameters.
    for (Int32 id : {3002, 7201, 7302, 9004, 11002})
        if (BaseContainer* settings = d.FindParameter(DescriptionId(id)))
            settings->SetBool(10005, true);
    // 4: the AOV type chooser offers the types still below their maximum.
    const DescriptionId* single = d.GetSingleId();
    // When one parameter is asked for and the chooser is not part of it, the counting of AOVs and
    // the building of the type list are skipped.
    if (!single || !DescriptionId(RS_AOV_TYPE_CHOOSER).IsPartOf(*single)) {
        if (BaseContainer* chooser = d.FindParameter(DescriptionId(RS_AOV_TYPE_CHOOSER))) {
            chooser->SetBool(DESC_ANIMATE, false);
            chooser->SetInt32(DESC_CUSTOMGUI, kChooserGui);
            chooser->SetInt32(DESC_LAYOUTFLAG, 0);
            std::map<Int32, Int32> counts;
            CollectAOVTypeIds(s, counts);
            // A type without a table entry, or with a maximum of 0, has no limit. Otherwise it is
            // used up once the settings hold that many: with a maximum of 1, the first AOV of the
            // type removes it from the list.
            auto reached = [&](Int32 type) {
                const AOVTypeEntry* entry = FindAOVTypeEntry(type);
                if (!entry || entry->maxCount == 0)
                    return false;
                auto it = counts.find(type);
                return it != counts.end() && it->second >= entry->maxCount;
            };
            BaseContainer cycle;
            cycle.SetString(kNoAOVType, GetResourceText(kResAddAOV));
            for (const auto& [type, name] : BuildAOVTypeNameList())
                if (!reached(type))
                    cycle.SetString(type, name);
            chooser->SetContainer(DESC_CYCLE, cycle);
            // The list no longer offers a used-up type, so a chooser still set to it goes back to
            // the neutral entry.
            if (reached(s.GetInt32(RS_AOV_TYPE_CHOOSER, kNoAOVType)))
                s.SetInt32(RS_AOV_TYPE_CHOOSER, kNoAOVType);
        }
    }
    // 5: the alternative engine.
    const bool alternative = LW_Renderer_CanUseLorvaneRT();
    // An alias is a separate parameter in the description, so it has to be shown or hidden along
    // with its stored id.
    for (Int32 id : {21151, 60016})
        ShowDescriptionParam(&d, DescriptionId(id), alternative);
    // 6: one parameter per AOV.
    const Int32 count = std::clamp(s.GetInt32(RS_AOV_COUNT, 0), 0, RS_AOV_LAST - RS_AOV_FIRST + 1);
    for (Int32 i = 0; i < count && i < 97; ++i) {
        BaseContainer settings;
        settings.SetInt32(DESC_CUSTOMGUI, kAOVEditorGui);
        settings.SetBool(30, true);
        settings.SetBool(DESC_ANIMATE, false);
        const HostString name = StdToHostString("AOV " + std::to_string(i + 1));
        settings.SetString(DESC_NAME, name);
        settings.SetString(DESC_SHORT_NAME, name);
        // The resource describes every slot (hidden); the page shows the ones in use.
        const DescriptionId id(DescLevel{AOVIndexToId(i), LWAOV_DATATYPE, 0});
        if (BaseContainer* slot = d.FindParameter(id))
            *slot = settings;
        else
            d.AddParameter(id, settings, DescriptionId(DescLevel{kAOVGroup, DTYPE_GROUP, 0}));
    }
    // 7: the GPU-only parameters.
    const bool gpu = IsGPUComputePlatformAvailable(0);
    for (Int32 id : {2151, 2152, 20917, 60013, 23010, 23011})
        ShowDescriptionParam(&d, DescriptionId(id), gpu);
    if (!gpu)
        for (Int32 id : {Int32(RS_DENOISE_ENGINE), Int32(60009)})
            RemoveCycleEntry(&d, DescriptionId(id), DENOISE_OPTIX);
    // 8: the GI groups.
    UInt32 primary = 0, secondary = 0;
    // With GI off both engines stay 0 and both groups are switched off. Without bounces or a
    // primary, the secondary does not count: primary 3, secondary 2 and 0 bounces opens 7300 but
    // not 7200.
    if (s.GetBool(RS_GI_ENABLED, false)) {
        primary = ReadUInt(s, RS_GI_PRIMARY_ENGINE);
        secondary = ReadUInt(s, RS_GI_SECONDARY_ENGINE);
        if (s.GetInt32(RS_GI_BOUNCES, 0) == 0)
            secondary = 0;
        if (primary == 0)
            secondary = 0;
    }
    SetDescGroupEntries(&d, 7200, primary == 2 || secondary == 2);
    SetDescGroupEntries(&d, 7300, primary == 3 || secondary == 3);
    // 9: automatic sampling.
    const bool automatic = s.GetBool(RS_AUTOMATIC_SAMPLING, false);
    SetDescGroupEntries(&d, 1300, !automatic);
    ShowDescriptionParam(&d, DescriptionId(1101), !automatic);
    ShowDescriptionParam(&d, DescriptionId(1102), !automatic);
    // 10: the denoiser's groups.
    const Int32 denoise = GetDenoiseEngine(&s);
    SetDescGroupEntries(&d, 2100, denoise == DENOISE_ALTUS_SINGLE || denoise == DENOISE_ALTUS_DUAL);
    SetDescGroupEntries(&d, 2150, denoise == DENOISE_OPTIX && gpu);
    // Settings that hold a core enumeration's position offer its entries by name.
    std::vector<std::pair<Int32, const char*>> enums;
    for (Int32 i = 0; i < d.GetCount(); ++i) {
        const ParameterDescription::Entry& entry = d.GetEntry(i);
        // Only plain parameters that have no list of choices yet qualify, so lists given by the
        // resource are kept.
        if (entry.id.GetDepth() != 1 || entry.settings.GetContainer(DESC_CYCLE))
            continue;
        // The option is looked up by the stored id but noted under the page's id, so an alias gets
        // the same choices as its target.
        if (const char* option = RenderSettingEnumOption(RenderSettingAliasTarget(entry.id[0].id)))
            enums.emplace_back(entry.id[0].id, option);
    }
    if (!enums.empty()) {
        // The default options are shared, so they are read under their lock. Nothing in between
        // may return early, or the lock would stay held.
        LockDefaultRenderOptions();
        if (const LWRenderOptions* options = GetDefaultRenderOptions())
            for (const auto& [id, option] : enums) {
                const BaseContainer cycle = EnumChoices(*options, option);
                BaseContainer* settings = d.FindParameter(DescriptionId(id));
                if (settings && !cycle.Entries().empty())
                    settings->SetContainer(DESC_CYCLE, cycle);
            }
        UnlockDefaultRenderOptions();
    }
}

// ---------------------------------------------------------------- parameters

std::string FormatSceneScale(double scale)
{
    // Sized for the value: a huge scale has hundreds of digits before the point.
    const int n = std::snprintf(nullptr, 0, "%.08f", scale);
    if (n <= 0)
        return std::string();
    // One extra character makes room for the terminator snprintf writes; it is cut off again
    // below.
    std::string text(size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.08f", scale);
    text.resize(size_t(n));
    // Drops trailing zeros, and the point too when nothing follows it: "2.50000000" becomes "2.5"
    // and "1.00000000" becomes "1". Text without a point, such as "inf", is left alone.
    if (const size_t point = text.find('.'); point != std::string::npos) {
        size_t end = text.find_last_not_of('0');
        if (end == point)
            --end;
        text.resize(end + 1);
    }
    return text;
}

namespace {

// Without a document the scale keeps its default-constructed values.
SceneScale PageSceneScale(const BaseContainer& s, const HostDocument* document)
{
    SceneScale scale;
    if (document)
        SceneScale::FromSettings(scale, s, document, nullptr);
    return scale;
}

} // namespace

// Returns true when value holds the answer. False means that the id has no special reading here
// and value was not touched. Fixed ids come first, then the mode views, the aliases and the
// negated views.
bool GetRendererParameter(const HostElement* element, const BaseContainer& s, Int32 id, HostVariant& value)
{
    const HostDocument* document = element ? element->GetDocument() : nullptr;
    switch (id) {
    case RS_LEGACY_LIGHT_DECAY:
        if (PageSceneScale(s, document).legacyMode) {
            value = HostVariant(true);
            return true;
        }
        return false;
    case RS_SCENE_SCALE_TEXT:
        value = HostVariant(StdToHostString(FormatSceneScale(PageSceneScale(s, document).scale)));
        return true;
    // The page counts bounces from one: a stored 0 shows as 1, and SetRendererParameter takes the
    // one off again.
    case RS_GI_BOUNCES_SHOWN: value = HostVariant(Int32(s.GetInt32(RS_GI_BOUNCES, 0) + 1)); return true;
    case RS_PAGE_ADAPTIVE_CHOICE: {
        // Finds the preset for the stored threshold; 4 stands for no preset. 0.1 must match almost
        // exactly, while the others accept 0.0009 either way: 0.0015 gives 3, and 0 gives 4
        // because it is 0.001 away. The three bands do not overlap.
        const double x = s.GetFloat(RS_ADAPTIVE_ERROR_THRESHOLD, 0.0);
        Int32 choice = 4;
        if (std::fabs(x - 0.1) < std::ldexp(1.0, -52))
            choice = 0;
        else if (std::fabs(x - 0.01) < 0.0009)
            choice = 1;
        else if (std::fabs(x - 0.005) < 0.0009)
            choice = 2;
        else if (std::fabs(x - 0.001) < 0.0009)
            choice = 3;
        value = HostVariant(choice);
        return true;
    }
    case RS_PAGE_REPORT: {
        const std::optional<std::string> report = element ? BuildModifiedSettingsReport(element) : std::nullopt;
        value = HostVariant(StdToHostString(report.value_or(std::string())));
        return true;
    }
    default: break;
    }
    if (IsModeView(id)) {
        value = HostVariant(s.GetInt32(RS_PAGE_MODE, 0));
        return true;
    }
    // An alias counts as answered even when its target has no value; the result is then an empty
    // variant.
    if (const Int32 target = RenderSettingAliasTarget(id); target != id) {
        if (!ReadParam(element, s, target, value))
            value = HostVariant();
        return true;
    }
    if (const auto* pair = FindInvertedBySecond(id)) {
        // The negation is given only for a stored flag or integer. A missing one falls through to
        // false, so no value is made up for it.
        const HostVariant* first = s.Find(pair->first);
        if (first && HoldsInteger(*first)) {
            value = HostVariant(!first->GetBool());
            return true;
        }
    }
    return false;
}

// The return value tells whether the id was dealt with here, and refused whether the change was
// turned down. Both can be true: the scale text is computed from other settings, so it is handled
// but not accepted.
bool SetRendererParameter(HostElement* element, BaseContainer& s, Int32 id, const HostVariant& value, bool& refused)
{
    refused = false;
    switch (id) {
    case RS_SCENE_SCALE_TEXT: refused = true; return true;
    case RS_PAGE_ADAPTIVE_CHOICE: {
        static constexpr double kThresholds[] = {0.1, 0.01, 0.005, 0.001};
        const Int32 choice = value.GetInt32();
        // Choice 4 has no threshold, so picking it keeps the stored number as it is.
        if (choice >= 0 && choice < 4)
            WriteParam(element, s, RS_ADAPTIVE_ERROR_THRESHOLD, HostVariant(kThresholds[choice]));
        return true;
    }
    case RS_GI_BOUNCES_SHOWN:
        WriteParam(element, s, RS_GI_BOUNCES, HostVariant(Int32(value.GetInt32() - 1)));
        return true;
    default: break;
    }
    if (IsModeView(id)) {
        s.SetInt32(RS_PAGE_MODE, value.GetInt32());
        return true;
    }
    if (const Int32 target = RenderSettingAliasTarget(id); target != id) {
        // An alias passes its target's failure on through refused, but still counts as handled.
        refused = !WriteParam(element, s, target, value);
        return true;
    }
    if (const auto* pair = FindInvertedBySecond(id); pair && HoldsInteger(value)) {
        WriteParam(element, s, pair->first, HostVariant(!value.GetBool()));
        return true;
    }
    return false;
}

// Puts dependent settings in order after a change: reversed pairs are swapped and an unsupported
// step count is replaced.
void ValidateRendererSettings(BaseContainer& s)
{
    if (s.GetInt64(1102, 0) < s.GetInt64(1101, 0)) {
        // Both values are copied before either is written, since the second write would otherwise
        // read the result of the first. Whole variants are swapped, which keeps their stored
        // types. With 1101 at 64 and 1102 at 16, the result is 16 and 64.
        const HostVariant a = s.Find(1101) ? *s.Find(1101) : HostVariant(Int32(0));
        const HostVariant b = s.Find(1102) ? *s.Find(1102) : HostVariant(Int32(0));
        s.Set(1101, b);
        s.Set(1102, a);
    }
    if (s.GetFloat(RS_MB_SHUTTER_START, 0.0) > s.GetFloat(RS_MB_SHUTTER_END, 0.0)) {
        const HostVariant a = s.Find(RS_MB_SHUTTER_START) ? *s.Find(RS_MB_SHUTTER_START) : HostVariant(0.0);
        const HostVariant b = s.Find(RS_MB_SHUTTER_END) ? *s.Find(RS_MB_SHUTTER_END) : HostVariant(0.0);
        s.Set(RS_MB_SHUTTER_START, b);
        s.Set(RS_MB_SHUTTER_END, a);
    }
    // Besides 0, the allowed counts are a power of two plus one: 2, 3, 5, 9 and 17. A stored 4 is
    // not rounded to a neighbour but becomes 2.
    static constexpr Int64 kStepCounts[] = {0, 2, 3, 5, 9, 17};
    const Int64 steps = s.GetInt64(RS_MB_DEFORM_STEPS, 0);
    if (std::find(std::begin(kStepCounts), std::end(kStepCounts), steps) == std::end(kStepCounts))
        s.SetInt32(RS_MB_DEFORM_STEPS, 2);
}

// ---------------------------------------------------------------- enabling

bool IsRenderSettingEnabled(const HostElement* element, const DescriptionId& id)
{
    // With no settings to judge by, or an empty id, the parameter counts as enabled.
    const BaseContainer* s = element ? element->GetDataInstance() : nullptr;
    if (!s || id.GetDepth() == 0)
        return true;
    const HostDocument* document = element->GetDocument();
    return IsRenderSettingEnabled(*s, document, document != nullptr, id[0].id);
}

// Decides from the settings alone, so it also works without an element. Without inDocument the
// scale keeps its defaults, which then decide the parameters that depend on the legacy mode.
bool IsRenderSettingEnabled(const BaseContainer& s, const HostDocument* document, bool inDocument, Int32 id)
{
    auto b = [&](Int32 i) { return s.GetBool(i, false); };
    auto u = [&](Int32 i) { return ReadUInt(s, i); };
    UInt32 primary = 0, secondary = 0;
    PageGIEngines(s, primary, secondary);
    const bool aovs = AreAOVsEnabled(&s);
    const Int32 denoise = GetDenoiseEngine(&s);
    const Int32 aovCount = CountAOVs(s);
    SceneScale scale;
    if (inDocument)
        SceneScale::FromSettings(scale, s, document, nullptr);

    // The rules below name stored ids; resolving the alias first makes a page id enabled exactly
    // when its target is.
    const Int32 P = RenderSettingAliasTarget(id);
    // This comes before all other rules, so a listed parameter stays disabled whatever its own
    // switches say.
    if (LW_Renderer_CanUseLorvaneRT() && s.GetInt32(RS_RENDERING_ENGINE, 0) == 1)
        for (Int32 off : kAlternativeEngineIds)
            if (off == P)
                return false;

    // The per-ray families: Enabled at b, Mode b+1, Count b+2, Scale b+3.
    for (Int32 base : {1302, 1307, 1312, 1317, 1322, 1327, 1332}) {
        // For base 1302, 1303 needs the flag 1302, 1304 also needs mode 0 and 1305 mode 1. Any
        // other mode disables both the count and the scale.
        if (P == base + 1)
            return b(base);
        if (P == base + 2)
            return b(base) && u(base + 1) == 0;
        if (P == base + 3)
            return b(base) && u(base + 1) == 1;
    }
    // Photon GI needs engine 1 in either position as well as its own switch; the switch alone does
    // not open its settings.
    const bool photonGI = (primary == 1 || secondary == 1) && b(RS_PHOTON_GI);
    if (P >= 1402 && P <= 1408)
        return b(RS_MOTION_BLUR);
    switch (P) {
    case 1409: return b(RS_MOTION_BLUR) && b(RS_MB_DEFORMATION);
    case 2002:
    case 2003:
    case 2005: return denoise != DENOISE_NONE;
    case 2004:
    case 2101:
    case 2102:
    case 2103:
    case 2104: return denoise == DENOISE_ALTUS_SINGLE || denoise == DENOISE_ALTUS_DUAL;
    case 2007: return b(RS_DENOISE);
    case 2151:
    case 2152: return denoise == DENOISE_OPTIX;
    case 3002:
    case 3003:
    case 3009:
    case 3101:
    case 30008:
    case 30009: return aovs;
    case 3004:
    case 3005:
    case 3006:
    case 3007:
    case 3008:
    case 3201: return aovs && b(3003);
    // Conditions add up along a chain of switches: 3202 needs AOVs, 3003 and 3201, and 3203 also
    // needs 3202 to be 0.
    case 3202: return aovs && b(3003) && b(3201);
    case 3203:
    case 3209: return aovs && b(3003) && b(3201) && u(3202) == 0;
    case 3205: return b(3204);
    case 5102:
    case 5104: return b(5101);
    case 5103: return b(5101) && !b(5102);
    case 7001:
    case 7004:
    case 7006: return b(RS_GI_ENABLED);
    case 7002: return b(RS_GI_ENABLED) && s.GetInt32(RS_GI_BOUNCES, 0) != 0;
    case 7102:
    case 7203:
    case 7204:
    case 7205:
    case 7206:
    case 7207: return secondary == 2;
    case 7201: return UsesIrradiancePointCloud(s);
    case 7202: return secondary == 2 && u(7102) == 1;
    case 7301:
    case 7305:
    case 7306:
    case 7307:
    case 7308:
    case 7316:
    case 7317:
    case 7318: return primary == 3;
    case 7302: return UsesIrradianceCache(s);
    case 7303: return primary == 3 && u(7301) == 1;
    case 7304: return primary == 3 && (u(7301) == 0 || u(7301) == 2);
    case 7309:
    case 7310:
    case 7311:
    case 7312:
    case 7313:
    case 7314:
    case 7315:
    case 7319: return primary == 3 && u(7308) == 0;
    case 9001: return primary == 1 || secondary == 1;
    case 9003:
    case 9005:
    case 9006:
    case 9007:
    case 9012: return photonGI || b(RS_PHOTON_CAUSTICS);
    case 9004: return UsesPhotonMap(s);
    case 9008:
    case 9009: return photonGI;
    case 9010:
    case 9011: return b(RS_PHOTON_CAUSTICS);
    case 11002: return UsesSubsurfaceScatteringMap(s);
    case 20911:
    case 25002:
    case 25003:
    case 25005:
    case 25006: return !scale.legacyMode;
    case 21102: return b(21101);
    case 23004:
    case 23005:
    case 23007: return !b(23008);
    default: break;
    }
    // Covers the AOV slots in use. With 3 AOVs that is RS_AOV_FIRST to RS_AOV_FIRST + 2.
    if (P >= RS_AOV_FIRST && P < RS_AOV_FIRST + aovCount)
        return aovs;
    // A setting without a rule is enabled, so a new parameter needs a case above to be greyed out.
    return true;
}

// ---------------------------------------------------------------- report

std::string GetSettingGroupPath(Int32 group, const std::map<Int32, Int32>& parents,
                                const ParameterDescription& description)
{
    std::string text;
    bool first = true;
    std::set<Int32> seen;
    Int32 current = group;
    // Climbs from the group to its root, putting each name in front: "Sampling" inside "Options"
    // gives "Options/Sampling". The set of visited groups ends the climb if the parents form a
    // loop.
    while (seen.insert(current).second) {
        const BaseContainer* settings = description.FindParameter(DescriptionId(current));
        if (!settings)
            break;
        const std::string name = HostToStdString(settings->GetString(DESC_NAME));
        // The innermost name decides whether there is a path at all. If it is empty, names further
        // up are not added and the result stays empty.
        if (first)
            text = name;
        else if (!text.empty())
            text = name + "/" + text;
        first = false;
        auto it = parents.find(current);
        if (it == parents.end() || it->second == 0)
            break;
        current = it->second;
    }
    return text;
}

namespace {

// Integers, booleans and reals compare by value whatever their stored width.
bool SameSettingValue(const HostVariant& a, const HostVariant& b)
{
    using T = HostVariant::Type;
    // A flag may be stored as true on one side and as 1 or 1.0 on the other. Compared by type,
    // such a setting would be reported as modified although nothing changed.
    auto numeric = [](T t) { return t == T::Bool || t == T::Int32 || t == T::Int64 || t == T::Float; };
    auto number = [](const HostVariant& v) {
        switch (v.GetType()) {
        case T::Bool: return v.GetBool() ? 1.0 : 0.0;
        case T::Int32:
        case T::Int64: return double(v.GetInt64());
        default: return v.GetFloat();
        }
    };
    if (numeric(a.GetType()) && numeric(b.GetType()))
        return number(a) == number(b);
    return a == b;
}

bool IsReportExcluded(Int32 id)
{
    if (id == RS_PAGE_REPORT || id == RS_LEGACY_LIGHT_DECAY || id == RS_AOV_COUNT || id == RS_GI_BOUNCES ||
        id == RS_RENDERMODE_INTERACTIVE || IsModeView(id))
        return true;
    // Both sides of an alias pair are left out, so a value shown under two ids is not reported
    // under either.
    for (const auto& [alias, target] : kAliases)
        if (id == alias || id == target)
            return true;
    return false;
}

} // namespace

// Returns nothing when there is no element or description, and an empty string when no setting
// differs. It goes through the description once, in the page's order.
std::optional<std::string> BuildModifiedSettingsReport(const HostElement* element)
{
    ParameterDescription description;
    if (!element || !element->GetDescription(description))
        return std::nullopt;
    BaseContainer defaults;
    // This takes the default-options lock, so neither the report nor a read of RS_PAGE_REPORT may
    // happen while that lock is held.
    SetRenderSettingDefaults(defaults);
    // The page shows the negated view of a stored setting: its default is the negated default.
    for (const auto& [stored, shown] : kInverted)
        if (const HostVariant* standard = defaults.Find(stored); standard && HoldsInteger(*standard))
            defaults.SetBool(shown, !standard->GetBool());
    Int32 kinds[kLayoutGroupCount];
    for (Int32 i = 0; i < kLayoutGroupCount; ++i)
        kinds[i] = kFirstLayoutGroup + i;
    std::map<Int32, Int32> parents;
    std::string report, lastPath;
    for (Int32 i = 0; i < description.GetCount(); ++i) {
        const ParameterDescription::Entry& entry = description.GetEntry(i);
        if (entry.id.GetDepth() == 0)
            continue;
        const Int32 id = entry.id[0].id;
        if (entry.id[0].dtype == DTYPE_GROUP) {
            // Groups are noted as they come up, so a group must stand before its parameters for
            // their path to reach the root. An owner without a data type is taken as no parent.
            const bool typed = entry.group.GetDepth() > 0 && entry.group[0].dtype != 0;
            parents[id] = typed ? entry.group[0].id : 0;
            continue;
        }
        if (!IsValueDescElement(entry.settings) || IsReportExcluded(id) || entry.settings.GetBool(DESC_HIDE, false))
            continue;
        // A disabled setting, or one in a group that is not visible in any of the 12 layout
        // groups, is skipped even when its value was changed.
        if (!IsRenderSettingEnabled(element, entry.id) ||
            !IsDescGroupVisible(&description, entry.group, kinds, kLayoutGroupCount))
            continue;
        HostVariant current;
        if (!element->GetParameter(DescriptionId(id), current, 0))
            continue;
        // A parameter without an entry in the defaults cannot be called modified and is passed
        // over.
        const HostVariant* standard = defaults.Find(id);
        if (!standard || SameSettingValue(*standard, current))
            continue;
        const std::string path = entry.group.GetDepth() > 0 ? GetSettingGroupPath(entry.group[0].id, parents, description)
                                                             : std::string();
        // A heading is written when the path changes, so neighbours in one group share it and a
        // group met again later gets a second one. Entries without a path at the start get none.
        if (path != lastPath) {
            report += path + ":\n";
            lastPath = path;
        }
        report += "\xE2\x80\xA2 " + HostToStdString(entry.settings.GetString(DESC_NAME)) + "\n";
    }
    // The title is added last, so an unmodified page gives an empty report and not a lone title.
    if (!report.empty())
        report = "Modified Advanced Settings\n" + report;
    return report;
}
