// The renderer video post's settings page: stored data, description, parameters, enabling and
// the messages of the page.
#include "RenderVideoPost.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "ColorSettings.h"
#include "GICache.h"
#include "OCIOConfigCache.h"
#include "RenderContext.h"
#include "RenderOptions.h"
#include "RenderSettings.h"
#include "RenderSettingsPage.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/TextureAssets.h"
#include "base/Utils.h"

#include <kx/files.h>

namespace {

// Ids of the host and plug-in messages that Renderer::Message answers.
constexpr Int32 MSG_AOV_EXCHANGE_REQUEST = 9;
constexpr Int32 MSG_ASSETS = 112004;
constexpr Int32 MSG_QUERY_ANSWER = 1055533;
constexpr Int32 MSG_SET_LAYOUT = 1056686;
constexpr Int32 MSG_LAYOUT_NAMES = 1056687;
constexpr Int32 MSG_PATHS_TO_NAMES = 200000040;
constexpr Int32 ID_LIGHT_OBJECT_TYPE = 1036751;
constexpr Int32 ID_GRAPH_MATERIAL_TYPE = 1036224;
constexpr Int32 kAddAOVKey = 1768976737;
constexpr Int32 kResLayoutBasic = 73;
constexpr Int32 kResLayoutAdvanced = 74;
constexpr Int32 kCommandFeedback = 1036756;
constexpr Int32 kCommandPreferences = 1038663;
constexpr Int32 kCommandAOVManager = 1038693;
constexpr UInt32 kDirtyVideoPost = 64;

enum : Int32 {
    BUTTON_MEMORY_DEFAULTS = 30001,
    BUTTON_FEEDBACK = 30002,
    BUTTON_PREFERENCES = 30003,
    BUTTON_AOV_MANAGER = 30009,
};

void TellHost()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

void RunCommand(Int32 id)
{
    if (HostServices* host = kx::Host())
        host->CallCommand(id, 0);
}

// Children are visited with siblings set, so the whole subtree is covered, while the caller's flag
// decides only whether the objects next to the first one are included. A null object ends the
// recursion.
void RefreshLights(HostElement* object, bool siblings)
{
    for (HostElement* o = object; o; o = siblings ? o->GetNext() : nullptr) {
        if (o->GetType() == ID_LIGHT_OBJECT_TYPE) {
            o->SetDirty(DIRTYFLAGS_ALL);
            o->Message(MSG_UPDATE);
        }
        RefreshLights(o->GetDown(), true);
        if (!siblings)
            break;
    }
}

// The cache files a setting names, with whether the settings use them.
struct CacheFile {
    Int32 id;
    bool (*used)(const BaseContainer&);
};
// Each row pairs the setting that holds a cache path with the test for whether that cache is in
// use. Asset collection and path shortening both walk this table, so a new cache file needs just
// one row.
constexpr CacheFile kCacheFiles[] = {
    {7201, &UsesIrradiancePointCloud},
    {7302, &UsesIrradianceCache},
    {9004, &UsesPhotonMap},
    {11002, &UsesSubsurfaceScatteringMap},
};

// Collects the values in a temporary container first, so the lock on the default options is
// already released when SetParameter runs on the element.
void WriteMemoryDefaults(HostElement* element, BaseContainer& settings)
{
    BaseContainer defaults;
    LockDefaultRenderOptions();
    // Without default options only the two zeros set below are written, and the other memory
    // settings keep their values.
    if (const LWRenderOptions* options = GetDefaultRenderOptions()) {
        LoadDefaultUInt(defaults, 23001, "PercentageOfGPUMemoryToUse", *options);
        LoadDefaultUInt(defaults, 23002, "MaxNumGPUMBForIrradiancePointCloudHierarchy", *options);
        LoadDefaultUInt(defaults, 23003, "MaxNumGPUMBForForICPHierarchy", *options);
        LoadDefaultUInt(defaults, 23004, "PercentageOfFreeMemoryUsedForTextureCache", *options);
        LoadDefaultUInt(defaults, 23005, "MaxNumGPUMBForTextureCache", *options);
        LoadDefaultUInt(defaults, 23006, "MaxNumCPUMBForTextureCache", *options);
        LoadDefaultUInt(defaults, 23007, "NumGPUMBToReserveForRays", *options);
        LoadDefaultBool(defaults, 23008, "AutomaticMemoryManagement", *options);
        LoadDefaultUInt(defaults, 23009, "GPUMemoryInactivityTimeout", *options);
    }
    UnlockDefaultRenderOptions();
    defaults.SetInt32(23010, 0);
    defaults.SetInt32(23011, 0);
    // With an element the values go through its SetParameter; otherwise they are put straight into
    // the container.
    for (const auto& [id, value] : defaults.Sequence()) {
        if (element)
            element->SetParameter(DescriptionId(id), value, 0);
        else
            settings.Set(id, value);
    }
}

bool AddAOV(BaseContainer& settings, const BaseContainer* message)
{
    // Only a command whose data carries this key adds an AOV; other commands from the chooser
    // change nothing.
    if (!message || !message->Has(kAddAOVKey))
        return false;
    const Int32 type = settings.GetInt32(RS_AOV_TYPE_CHOOSER, 0xffff);
    // Only the table's types; a negative one is no type.
    if (type < 0 || type > AOV_TYPE_CRYPTOMATTE)
        return false;
    AOVList list = ReadAOVList(settings);
    // The list holds at most 96 AOVs: with 95 the sum is 96 and one more fits, with 96 it is 97
    // and the request is refused.
    if (Int32(list.size()) + 1 >= 97)
        return false;
    AOVRecord record;
    record.SetType(type);
    // The output target refuses a second layer of the same name, so the name is made unique before
    // the record joins the list.
    record.MakeNameUnique(settings);
    list.push_back(record);
    if (!WriteAOVList(settings, list))
        return false;
    TellHost();
    return true;
}

// Reads the colour space, display and view with their fallbacks, lets the validators adjust them
// against the current OCIO configuration and writes the results back. Runs when the configuration
// changes, since the stored names may not exist in the new one.
void ValidateColorManagement(BaseVideoPost* node, BaseContainer& s, HostDocument* document)
{
    HostString space;
    ValidateRenderingColorSpace(space, s.GetString(RS_RENDERING_COLORSPACE, HostString("ACEScg")), false, document,
                                nullptr);
    s.SetString(RS_RENDERING_COLORSPACE, space);
    const HostVariant* config = s.Find(RS_OCIO_CONFIG);
    // A missing configuration setting is passed on as an empty path.
    const HostPath path = config ? config->GetPath() : HostPath();
    std::string display = HostToStdString(s.GetString(RS_OCIO_DISPLAY, HostString("sRGB")));
    std::string view = HostToStdString(s.GetString(RS_OCIO_VIEW, HostString("sRGB")));
    ValidateOCIODisplayView(path, display, view, document, nullptr);
    s.SetString(RS_OCIO_DISPLAY, StdToHostString(display));
    s.SetString(RS_OCIO_VIEW, StdToHostString(view));
    (void)node;
}

// Writes the values of a cache preset into the separate settings. Preset 2 takes the second row:
// rates -3 and 0, colour 0.01, distance 200, normal 200, detail 1 and radius 2. Setting 7319
// becomes 1 for each preset.
void ApplyCachePreset(HostElement* element, BaseContainer& s, Int32 preset)
{
    struct Preset {
        Int32 minRate, maxRate;
        double color;
        Int32 distance, normal;
        double detail, radius;
    };
    static constexpr Preset kPresets[] = {
        {-3, -1, 0.05, 200, 100, 4.0, 4.0},
        {-3, 0, 0.01, 200, 200, 1.0, 2.0},
        {-3, 1, 0.005, 200, 300, 0.0, 2.0},
    };
    // Presets are numbered from 1; 0 or a number above 3 leaves the separate settings as they are.
    if (preset < 1 || preset > 3)
        return;
    const Preset& p = kPresets[preset - 1];
    auto set = [&](Int32 id, const HostVariant& v) {
        if (element)
            element->SetParameter(DescriptionId(id), v, 0);
        else
            s.Set(id, v);
    };
    set(7309, HostVariant(p.minRate));
    set(7310, HostVariant(p.maxRate));
    set(7311, HostVariant(p.color));
    set(7312, HostVariant(p.distance));
    set(7313, HostVariant(p.normal));
    set(7314, HostVariant(p.detail));
    set(7315, HostVariant(p.radius));
    set(7319, HostVariant(Int32(1)));
}

bool HasActiveRenderSettings(HostDocument* document)
{
    return document && document->GetActiveRenderSettings();
}

// Carries out what has to follow an edit of one parameter, after the value is stored: the new
// values are read from s.
void ParameterChanged(BaseVideoPost* node, BaseContainer& s, HostDocument* document, Int32 id)
{
    switch (id) {
    // These settings act on the lights as well, so each light in the document is marked changed
    // before the host and the core are told.
    case RS_AUTOMATIC_SAMPLING:
    case RS_EXPORT_UNIT:
    case 25003:
    case RS_LEGACY_SCALE:
        if (document)
            RefreshLightObjects(document->GetFirstObject(), true);
        TellHost();
        SendCoreMessage();
        return;
    case RS_OCIO_CONFIG: ValidateColorManagement(node, s, document); return;
    case RS_DENOISE_ENGINE:
        // The post-effects pass is needed only if AOVs are enabled, a denoiser is chosen and there
        // are active render settings to hold the pass. The core is told of the change in either
        // case.
        if (AreAOVsEnabled(&s) && GetDenoiseEngine(&s) != DENOISE_NONE && HasActiveRenderSettings(document)) {
            EnsurePostEffectsMultiPass(document);
            TellHost();
        }
        SendCoreMessage();
        return;
    case RS_AOV_MODE:
        // Mode 0 needs no post-effects pass, so switching to it does nothing more here.
        if (s.GetInt32(RS_AOV_MODE, 0) != 0 && HasActiveRenderSettings(document)) {
            EnsurePostEffectsMultiPass(document);
            TellHost();
        }
        return;
    case 7308: ApplyCachePreset(node, s, s.GetInt32(7308, 0)); return;
    default: break;
    }
    // The view ids 60100 to 60107 are inclusive. The element is marked dirty explicitly for these.
    if (id == RS_GI_BOUNCES || id == RS_PAGE_MODE || (id >= RS_PAGE_MODE_VIEW_FIRST && id <= RS_PAGE_MODE_VIEW_LAST)) {
        if (node)
            node->SetDirty(kDirtyVideoPost);
        SendCoreMessage();
    }
}

void CacheFileAssets(const BaseContainer& s, const AssetRequest& request)
{
    for (const CacheFile& f : kCacheFiles) {
        // A cache the settings don't use is not reported, even if a path is still stored for it.
        if (!f.used(s))
            continue;
        const HostVariant* v = s.Find(f.id);
        const HostString text = v ? v->GetPath().GetString() : HostString();
        if (text.IsPopulated())
            AddFileSequenceAssets(text, request);
    }
}

// Cuts the path of each cache in use down to its file name; unused caches and empty paths are left
// alone.
void CacheFilesToNames(BaseContainer& s)
{
    for (const CacheFile& f : kCacheFiles) {
        if (!f.used(s))
            continue;
        const HostVariant* v = s.Find(f.id);
        if (!v || !v->GetPath().GetString().IsPopulated())
            continue;
        const std::string text = HostToStdString(v->GetPath().GetString());
        // Both separators are searched, so "/cache/gi.dat" and "C:\cache\gi.dat" both become
        // "gi.dat", and a bare name stays as it is.
        const size_t slash = text.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
        s.Set(f.id, HostVariant(HostPath(StdToHostString(name))));
    }
}

// Handles a material change in two ways. Without replacement data the materials linked by AOVs are
// just marked dirty; with it, AOV links and the environment link that point to the old element are
// moved to the new one.
void MaterialReplaced(BaseVideoPost* node, BaseContainer& s, HostDocument* document, const ElementReplaceData* replace)
{
    AOVList list = ReadAOVList(s);
    bool changed = false;
    for (AOVRecord& aov : list) {
        // AOVs without a linked material in this document are passed over.
        HostElement* material = aov.GetLinkedMaterial(document);
        if (!material)
            continue;
        if (!replace) {
            material->SetDirty(DIRTYFLAGS_DATA);
        } else if (material == replace->element) {
            aov.SetMaterialLink(replace->replacement);
            // The list is a copy, so the new links reach the settings only through the
            // WriteAOVList below, which this flag triggers.
            changed = true;
        }
    }
    // One undo group for everything the replacement changes, none when it changes nothing.
    const bool linkFollows = replace && node && document &&
                             s.GetLink(RS_ENVIRONMENT_MATERIAL, document) == replace->element;
    const bool undo = document && (changed || linkFollows);
    if (undo)
        document->StartUndo();
    if (changed) {
        // The undo step is added before the list is written, so that it captures the old links.
        if (document && node)
            document->AddUndo(UNDOTYPE_CHANGE, node);
        WriteAOVList(s, list);
    }
    // Runs between StartUndo and EndUndo, so undoing the replacement restores the AOV links and
    // the environment link in one step.
    if (replace && node)
        ReplaceLinkWithUndo(node, s, RS_ENVIRONMENT_MATERIAL, *replace, document, ID_GRAPH_MATERIAL_TYPE);
    if (undo)
        document->EndUndo();
}

} // namespace

void RefreshLightObjects(HostElement* object, bool siblings)
{
    RefreshLights(object, siblings);
}

bool Renderer::Read(BaseVideoPost* element, HostDataStream& stream, Int32 level)
{
    // Set first, so that Settings() below resolves to this element's container.
    if (element)
        node = element;
    RendererVersionWords words;
    BaseContainer& settings = Settings();
    // The data is read and upgraded in a copy; if the stream ends early, the live settings and
    // version words stay as they were.
    BaseContainer migrated = settings;
    if (!ReadRendererStoredData(migrated, stream, level, words))
        return false;
    settings = migrated;
    // Level 12 and below store no version words, so all four become 0; from level 13 on they are
    // taken in the order Write stores them.
    if (level >= kRendererVersionWordsLevel) {
        creationCoreVersion = words.words[0];
        savedCoreVersion = words.words[1];
        reserved[0] = words.words[2];
        reserved[1] = words.words[3];
    } else {
        creationCoreVersion = savedCoreVersion = reserved[0] = reserved[1] = 0;
    }
    return true;
}

bool Renderer::GetDescription(BaseVideoPost* element, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!host || !host->LoadDescription(ID_RENDERER_VIDEOPOST, description))
        return false;
    BaseContainer* data = element ? element->GetDataInstance() : nullptr;
    // Needs the writable container, because building the description can reset the chosen AOV type
    // in the settings.
    BuildRendererDescription(data ? *data : Settings(), description);
    // Tells the host that the description has been filled in.
    flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

bool Renderer::GetParameter(BaseVideoPost* element, const DescriptionId& id, HostVariant& value, Int32& flags)
{
    (void)flags;
    // An empty id names no parameter and is left to the host. Otherwise only the first level of
    // the id is looked at.
    if (id.GetDepth() == 0)
        return false;
    const BaseContainer* data = element ? element->GetDataInstance() : nullptr;
    return GetRendererParameter(element, data ? *data : Settings(), id[0].id, value);
}

bool Renderer::SetParameter(BaseVideoPost* element, const DescriptionId& id, const HostVariant& value, Int32& flags)
{
    if (id.GetDepth() == 0)
        return false;
    BaseContainer* data = element ? element->GetDataInstance() : nullptr;
    bool refused = false;
    // False leaves the value to the host's default handling. A refused value counts as handled and
    // is reported through the flag, so the host does not store it itself.
    if (!SetRendererParameter(element, data ? *data : Settings(), id[0].id, value, refused))
        return false;
    if (refused)
        flags |= DESCFLAGS_SET_REFUSED;
    return true;
}

bool Renderer::GetEnabling(BaseVideoPost* element, const DescriptionId& id, const HostVariant& value, Int32 flags,
                           const BaseContainer* itemDescription)
{
    (void)value, (void)flags, (void)itemDescription;
    if (element)
        return IsRenderSettingEnabled(element, id);
    // Without an element the settings alone decide, with no document; an empty id counts as
    // enabled.
    return id.GetDepth() == 0 || IsRenderSettingEnabled(Settings(), nullptr, false, id[0].id);
}

// Dispatches the page's messages. The message id determines the type behind data, so each case
// casts only to its own type and tests for null before reading. Unknown messages are answered with
// true.
bool Renderer::Message(BaseVideoPost* element, Int32 id, void* data)
{
    // A message without an element is answered for the element kept last, and failing that from
    // ownSettings.
    BaseVideoPost* vp = element ? element : node;
    HostDocument* document = vp ? vp->GetDocument() : nullptr;
    BaseContainer* own = vp ? vp->GetDataInstance() : nullptr;
    BaseContainer& s = own ? *own : Settings();
    switch (id) {
    case MSG_AOV_EXCHANGE_REQUEST: {
        auto* message = static_cast<BaseContainer*>(data);
        // The request id alone is not enough: the container must also carry the exchange id. Only
        // then does the handler's own result become the answer.
        if (message && message->GetId() == MSG_AOV_EXCHANGE)
            return HandleAOVExchangeMessage(s, *message);
        return true;
    }
    case MSG_DESCRIPTION_COMMAND: {
        const auto* command = static_cast<const DescriptionCommand*>(data);
        if (!command || command->id.GetDepth() == 0)
            return true;
        switch (command->id[0].id) {
        case BUTTON_MEMORY_DEFAULTS: WriteMemoryDefaults(vp, s); break;
        case BUTTON_FEEDBACK: RunCommand(kCommandFeedback); break;
        case BUTTON_PREFERENCES: RunCommand(kCommandPreferences); break;
        case BUTTON_AOV_MANAGER: RunCommand(kCommandAOVManager); break;
        // The command counts as handled even when no AOV is added.
        case RS_AOV_TYPE_CHOOSER: AddAOV(s, &command->data); break;
        default: break;
        }
        return true;
    }
    case MSG_DESCRIPTION_VALUE_SET:
        if (const auto* changed = static_cast<const DescriptionId*>(data); changed && changed->GetDepth() > 0)
            ParameterChanged(vp, s, document, (*changed)[0].id);
        return true;
    case MSG_DESCRIPTION_VALIDATE: ValidateRendererSettings(s); return true;
    case MSG_ASSETS:
        if (const auto* request = static_cast<const AssetRequest*>(data)) {
            // The request is copied so that the owner can be filled in without changing the
            // sender's data.
            AssetRequest own = *request;
            own.owner = vp;
            CacheFileAssets(s, own);
        }
        return true;
    case MSG_QUERY_ANSWER:
        // The answer is always false, written through the sender's pointer.
        if (data)
            *static_cast<bool*>(data) = false;
        return true;
    case MSG_SET_LAYOUT:
        // A layout that is already current is skipped, so the host is not updated for nothing.
        if (const auto* mode = static_cast<const Int32*>(data); mode && *mode != s.GetInt32(RS_PAGE_MODE, 0)) {
            s.SetInt32(RS_PAGE_MODE, *mode);
            TellHost();
        }
        return true;
    case MSG_LAYOUT_NAMES:
        if (auto* query = static_cast<SettingsLayoutQuery*>(data)) {
            // Basic is added before advanced; current is the stored page mode, 0 when none is set.
            query->names.push_back(GetResourceText(kResLayoutBasic));
            query->names.push_back(GetResourceText(kResLayoutAdvanced));
            query->current = s.GetInt32(RS_PAGE_MODE, 0);
        }
        return true;
    case MSG_PATHS_TO_NAMES: CacheFilesToNames(s); return true;
    case MSG_ELEMENT_REPLACED:
        // Null data is allowed here and selects the branch that only marks materials dirty.
        MaterialReplaced(vp, s, document, static_cast<const ElementReplaceData*>(data));
        return true;
    default: return true;
    }
}
