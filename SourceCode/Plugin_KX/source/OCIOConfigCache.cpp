/*
 * Keeps the OCIO configurations loaded by the core, with the color-space lists, displays,
 * processors and LUTs drawn from them, so that a loaded one is not read again before a flush.
 * Lookups go through LoadOCIOConfig, which expects its caller to hold g_ocioConfigLock. Paths from
 * a document are resolved first, without the lock, and the resulting text is what the cache is
 * asked for. The core objects handed out stay the cache's property and end with
 * FlushOCIOConfigCache. The last functions build menus and replace a color space, display or view
 * that the configuration lacks.
 */
#include "OCIOConfigCache.h"

#include "RenderVideoPost.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"
#include "ColorSettings.h"

#include <lw/lwcore.h>

#include <algorithm>
#include <cctype>

// Guards g_ocioConfigCache and its entries. Defined before the cache, it is destroyed after it at
// exit.
CoreLock g_ocioConfigLock;

namespace {

// LUTs and processors go before the configuration they were made from. The reset leaves no freed
// pointer behind in an entry that stays in the map.
void DisposeOCIOConfigEntry(OCIOConfigEntry& e)
{
    for (auto& [key, lut] : e.luts)
        LW_OCIO_DeleteLUT(lut);
    for (auto& [key, processor] : e.processors)
        LW_OCIO_DeleteProcessor(processor);
    LW_OCIO_DeleteConfig(e.config);
    e = OCIOConfigEntry();
}

// A host that ends without the end-activity message still gets the core's objects back at exit.
struct OCIOConfigCache : std::map<std::string, OCIOConfigEntry> {
    // Copying is ruled out because the destructor frees raw core objects: a copy would free them a
    // second time.
    OCIOConfigCache() = default;
    OCIOConfigCache(const OCIOConfigCache&) = delete;
    OCIOConfigCache& operator=(const OCIOConfigCache&) = delete;
    ~OCIOConfigCache()
    {
        for (auto& [key, entry] : *this)
            DisposeOCIOConfigEntry(entry);
    }
};

OCIOConfigCache g_ocioConfigCache;

std::set<std::string> GroupsOf(const LWOCIOConfig* config, const std::string& name)
{
    LWArray<LWString> groups;
    std::set<std::string> out;
    if (LW_OCIO_GetColorSpaceGroups(config, name.c_str(), groups))
        for (const LWString& g : groups)
            out.insert(g.str());
    return out;
}

void SortByLabel(std::vector<ColorSpaceEntry>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const ColorSpaceEntry& a, const ColorSpaceEntry& b) {
        return HostToStdString(a.label) < HostToStdString(b.label);
    });
}

std::string Lower(std::string s)
{
    // tolower is undefined for most negative values, hence the unsigned char: a UTF-8 byte may be
    // negative as a plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool Has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

bool OCIOConfigEntry::IsComplete() const
{
    return config && !allColorSpaces.empty() && !renderingColorSpaces.empty() && !displays.empty() &&
           !srgbName.empty() && !linearSrgbName.empty() && !rawName.empty() && !defaultDisplay.empty();
}

// The caller must hold g_ocioConfigLock. Returns null on failure, otherwise a pointer into the
// map, which stays good while other entries are added and ends with a flush.
OCIOConfigEntry* LoadOCIOConfig(const std::string& requested)
{
    std::string path = requested;
    if (path == "$OCIO") {
        LWString def = LW_Renderer_GetDefaultOCIOConfigPathAbsolute();
        if (!def.empty())
            path = def.str();
    }
    // The absolute path is the key, so two spellings that the core resolves to one path share an
    // entry.
    const std::string key = LW_OCIO_DetermineAbsoluteConfigPath(path.c_str()).str();
    // An entry emptied by an earlier failure is not complete, so it gives null here without the
    // file being read again.
    if (auto it = g_ocioConfigCache.find(key); it != g_ocioConfigCache.end())
        return it->second.IsComplete() ? &it->second : nullptr;

    LWOCIOConfig* config = LW_OCIO_CreateConfigFromFile(key.c_str());
    // Nothing is cached for a file that fails to load, so the next call tries it again.
    if (!config) {
        LW_Log(LW_LOG_DEBUG, "OCIO: Could not load config '%s'", key.c_str());
        return nullptr;
    }
    LW_Log(LW_LOG_DEBUG, "OCIO: Loaded Config '%s'", key.c_str());
    OCIOConfigEntry& e = g_ocioConfigCache[key];
    // Stored before the checks below so that DisposeOCIOConfigEntry can delete it if they fail.
    e.config = config;

    LWString srgb, linear, raw;
    if (!LW_OCIO_FindSRGBColorSpacesInConfig(config, srgb, linear) || !LW_OCIO_FindRawColorSpaceInConfig(config, raw)) {
        LW_Log(LW_LOG_ERROR, "OCIO: Could not determine common color-spaces for config '%s'", key.c_str());
        // The emptied entry stays, so the configuration is not tried again before a flush.
        DisposeOCIOConfigEntry(e);
        return nullptr;
    }
    e.linearSrgbName = linear.str();
    e.srgbName = srgb.str();
    e.rawName = raw.str();
    LW_Log(LW_LOG_DEBUG, "OCIO: Reference ColorSpaces: LinearSRGB:'%s' SRGB:'%s' Raw:'%s'", e.linearSrgbName.c_str(),
           e.srgbName.c_str(), e.rawName.c_str());

    for (const LWString& name : LW_OCIO_GetRenderingColorSpaceNames(config)) {
        HostString text = StdToHostString(name.str());
        e.renderingColorSpaces.push_back({text, text, GroupsOf(config, name.str())});
    }
    SortByLabel(e.renderingColorSpaces);

    for (const LWString& name : LW_OCIO_GetColorSpaceNames(config)) {
        const std::string& n = name.str();
        // The three reference spaces get a fixed value in place of the configuration's name, which
        // remains as the label. The tests run in order: a space that is both the linear and the
        // raw one gets the linear value.
        const char* value = n == e.linearSrgbName ? kInputColorSpaceSrgbLinear
                            : n == e.srgbName     ? kInputColorSpaceSrgb
                            : n == e.rawName      ? kInputColorSpaceRaw
                                                  : nullptr;
        e.allColorSpaces.push_back(
            {value ? HostString(value) : StdToHostString(n), StdToHostString(n), GroupsOf(config, n)});
    }
    SortByLabel(e.allColorSpaces);

    e.defaultDisplay = LW_OCIO_GetDefaultDisplay(config).str();
    e.displays.clear();
    for (const LWString& d : LW_OCIO_GetDisplays(config, true))
        e.displays.push_back(d.str());
    LW_Log(LW_LOG_DEBUG, "OCIO: Config Ready '%s'", key.c_str());
    return &e;
}

// The cache keeps ownership: the caller must not delete the handle, and a flush makes it invalid,
// since the lock is released on return.
LWOCIOConfig* GetOCIOConfigHandle(const std::string& path)
{
    CoreLockGuard lock(g_ocioConfigLock);
    OCIOConfigEntry* e = LoadOCIOConfig(path);
    return e ? e->config : nullptr;
}

// Tries the path as given, then its file name in the document's folder: "/old/aces/config.ocio" in
// a document stored in "/proj" becomes "/proj/config.ocio" if that exists. When neither is found
// the path comes back unchanged, and the failure shows up when it is loaded.
HostPath ResolveOCIOConfigPath(const HostPath& path, const HostDocument* document, TexturePathResolver* resolver)
{
    const std::string text = HostToStdString(path.GetString());
    if (text.empty() || text == "$OCIO")
        return path;
    HostServices* host = kx::Host();
    auto exists = [&](const HostPath& p) {
        return resolver ? resolver->FileExists(p) : (host && host->FileExists(p));
    };
    if (exists(path))
        return path;
    HostPath folder = GetParamPath(document, DOCUMENT_PATH);
    if (folder.IsEmpty())
        return path;
    HostPath candidate =
        ToNativePath(HostPath(StdToHostString(HostToStdString(folder.GetString()) + "/" +
                                              HostToStdString(path.GetFileName()))));
    if (!exists(candidate))
        return path;
    LW_Log(LW_LOG_DEBUG, "PostEffects: OCIO config '%s' not found. Using document local config at '%s'", text.c_str(),
           HostToStdString(candidate.GetString()).c_str());
    return candidate;
}

HostPath ReadOCIOConfigSetting(const BaseContainer& settings)
{
    // Older or hand-written documents may hold the path as plain text.
    const HostVariant* v = settings.Find(RS_OCIO_CONFIG);
    if (v && v->GetType() == HostVariant::Type::Path)
        return v->GetPath();
    if (v && v->GetType() == HostVariant::Type::String)
        return HostPath(v->GetString());
    return HostPath("$OCIO");
}

HostPath GetDocumentOCIOConfigPath(const HostDocument* document, TexturePathResolver* resolver)
{
    // A null at any step, from the document to the video post's data, ends in the "$OCIO" default
    // instead of a failure.
    HostRenderSettings* rs = document ? const_cast<HostDocument*>(document)->GetActiveRenderSettings() : nullptr;
    BaseVideoPost* vp = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr;
    const BaseContainer* data = vp ? vp->GetDataInstance() : nullptr;
    return ResolveOCIOConfigPath(data ? ReadOCIOConfigSetting(*data) : HostPath("$OCIO"), document, resolver);
}

// resolvedPath is set even when null is returned. Later lookups should use it rather than path, as
// it may name the copy beside the document.
LWOCIOConfig* OpenOCIOConfig(const HostPath& path, const HostDocument* document, TexturePathResolver* resolver,
                             std::string& resolvedPath)
{
    // The host's file tests run before the lock is taken.
    HostPath resolved = ResolveOCIOConfigPath(path, document, resolver);
    resolvedPath = HostToStdString(resolved.GetString());
    return GetOCIOConfigHandle(resolvedPath);
}

// Copies the lists under the lock, so the caller's copies outlive a flush. Either pointer may be
// null; on false neither list is changed.
bool GetOCIOColorSpaces(const std::string& path, std::vector<ColorSpaceEntry>* rendering,
                        std::vector<ColorSpaceEntry>* all)
{
    CoreLockGuard lock(g_ocioConfigLock);
    OCIOConfigEntry* e = LoadOCIOConfig(path);
    if (!e)
        return false;
    if (rendering)
        *rendering = e->renderingColorSpaces;
    if (all)
        *all = e->allColorSpaces;
    return true;
}

// On false, views and defaultView keep their old contents; a display without a default view gives
// an empty defaultView.
bool GetOCIOViews(const std::string& path, const std::string& display, std::vector<std::string>& views,
                  std::string& defaultView)
{
    CoreLockGuard lock(g_ocioConfigLock);
    OCIOConfigEntry* e = LoadOCIOConfig(path);
    if (!e)
        return false;
    LWArray<LWString> names, labels;
    LW_OCIO_GetViewsForDisplay(e->config, display.c_str(), names, labels, true);
    views.clear();
    for (const LWString& v : names)
        views.push_back(v.str());
    LWString view, label;
    defaultView = LW_OCIO_GetDefaultViewForDisplay(e->config, display.c_str(), view, label) ? view.str() : "";
    return true;
}

LWOCIOProcessor* GetOCIOProcessor(const std::string& path, const std::string& from, const std::string& to)
{
    CoreLockGuard lock(g_ocioConfigLock);
    OCIOConfigEntry* e = LoadOCIOConfig(path);
    if (!e)
        return nullptr;
    // The direction is part of the key, so a conversion and its reverse are separate processors.
    const std::string key = from + "->" + to;
    if (auto it = e->processors.find(key); it != e->processors.end())
        return it->second;
    LWOCIOProcessor* p = LW_OCIO_CreateProcessor(e->config, from.c_str(), to.c_str());
    // A processor the core could not make is tried again next time.
    if (p)
        e->processors[key] = p;
    return p;
}

LWOCIOLUT* GetOCIOLUT(const std::string& path, const std::string& space, const std::string& display,
                      const std::string& view)
{
    CoreLockGuard lock(g_ocioConfigLock);
    OCIOConfigEntry* e = LoadOCIOConfig(path);
    if (!e)
        return nullptr;
    const std::string key = space + ":" + display + "->" + view;
    if (auto it = e->luts.find(key); it != e->luts.end())
        return it->second;
    LW_Log(LW_LOG_DEBUG, "OCIO: Computing LUT: %s", key.c_str());
    LWOCIOLUT* lut = LW_OCIO_ComputeLUT(e->config, space.c_str(), display.c_str(), view.c_str(), 128, 0.0, 10000.0);
    // Kept even when null: a LUT that cannot be computed is not computed again.
    e->luts[key] = lut;
    return lut;
}

// The caller fills the keys with file names; the values are overwritten with the spaces the
// configuration gives them, or left alone when it cannot be loaded.
void GetColorSpacesForFiles(std::map<std::string, std::string>& files, const HostDocument* document,
                            TexturePathResolver* resolver)
{
    const std::string path = HostToStdString(GetDocumentOCIOConfigPath(document, resolver).GetString());
    CoreLockGuard lock(g_ocioConfigLock);
    OCIOConfigEntry* e = LoadOCIOConfig(path);
    if (!e)
        return;
    for (auto& [file, space] : files)
        space = LW_OCIO_GetColorSpaceNameForFile(e->config, file.c_str()).str();
}

// Handles, processors and LUTs given out earlier dangle after this, so their users must be
// finished with them. Configurations remembered as failed get another try.
void FlushOCIOConfigCache()
{
    CoreLockGuard lock(g_ocioConfigLock);
    for (auto& [key, entry] : g_ocioConfigCache)
        DisposeOCIOConfigEntry(entry);
    g_ocioConfigCache.clear();
}

void ListColorSpaces(std::vector<ColorSpaceEntry>& out, bool inputList, const HostDocument* document,
                     TexturePathResolver* resolver)
{
    out.clear();
    // The empty value stands for Auto. It is added before loading, so it is still offered when the
    // configuration fails.
    if (inputList)
        out.push_back({HostString(), HostString("Auto"), {}});
    const std::string path = HostToStdString(GetDocumentOCIOConfigPath(document, resolver).GetString());
    std::vector<ColorSpaceEntry> rendering, all;
    if (!GetOCIOColorSpaces(path, &rendering, &all))
        return;
    const std::vector<ColorSpaceEntry>& src = inputList ? all : rendering;
    out.insert(out.end(), src.begin(), src.end());
}

// Entries without a group go to the top level, the others into a submenu per group. An entry in
// two groups appears twice with the same id, kColorSpaceMenuFirstId plus its index in entries, so
// a chosen id maps back as long as the same list is used.
void BuildColorSpaceMenu(BaseContainer& out, const std::vector<ColorSpaceEntry>& entries, const HostString& current)
{
    std::map<std::string, std::vector<size_t>> groups; // name -> entry indices; "" the top level
    groups[std::string()];
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].groups.empty())
            groups[std::string()].push_back(i);
        for (const std::string& g : entries[i].groups)
            groups[g].push_back(i);
    }
    // Entries with an empty value come first, the rest by label without regard to case. Two empty
    // values compare as equal, which stable_sort needs for a valid ordering.
    const auto before = [&](size_t a, size_t b) {
        const bool emptyA = entries[a].value.IsEmpty(), emptyB = entries[b].value.IsEmpty();
        if (emptyA || emptyB)
            return emptyA && !emptyB;
        return Lower(HostToStdString(entries[a].label)) < Lower(HostToStdString(entries[b].label));
    };
    BaseContainer top;
    std::vector<BaseContainer> named;
    for (auto& [name, indices] : groups) {
        BaseContainer menu;
        if (!name.empty())
            menu.SetString(1, StdToHostString(name));
        std::stable_sort(indices.begin(), indices.end(), before);
        for (size_t i : indices) {
            const ColorSpaceEntry& e = entries[i];
            HostString text = e.label;
            if (e.value == current)
                text += HostString("&c&");
            menu.Append(kColorSpaceMenuFirstId + Int32(i), text);
            if (e.value.IsEmpty())
                menu.Append(0, HostString());
        }
        if (name.empty())
            top = std::move(menu);
        else
            named.push_back(std::move(menu));
    }
    // Submenus are held back until now so that they follow the top level's own entries, in the
    // map's name order.
    for (const BaseContainer& menu : named)
        top.Append(0, menu);
    out = top;
}

// Returns the first entry that equals the request, or shares "acescg" with it, or shares both
// "srgb" and "linear". A request for "ACEScg" thus finds "ACES - ACEScg" in a configuration that
// names it that way. An empty list, as after a failed load, leaves the request untouched.
std::string ChooseRenderingColorSpace(const std::string& requested, const std::vector<ColorSpaceEntry>& list)
{
    if (list.empty())
        return requested;
    const std::string req = Lower(requested);
    const ColorSpaceEntry* firstAces = nullptr;
    const ColorSpaceEntry* firstLinear = nullptr;
    for (const ColorSpaceEntry& entry : list) {
        const std::string value = HostToStdString(entry.value);
        if (value == requested)
            return requested;
        const std::string v = Lower(value);
        if (Has(v, "acescg") && Has(req, "acescg"))
            return value;
        if (Has(v, "srgb") && Has(v, "linear") && Has(req, "srgb") && Has(req, "linear"))
            return value;
        if (!firstAces && Has(v, "acescg"))
            firstAces = &entry;
        if (!firstLinear && Has(v, "linear"))
            firstLinear = &entry;
    }
    // Without a match, a list of "Linear Rec.709" and "ACES - ACEScg" gives the second: the first
    // ACEScg entry outranks the first linear one, and the front of the list is the last resort.
    const ColorSpaceEntry* pick = firstAces ? firstAces : firstLinear ? firstLinear : &list.front();
    return HostToStdString(pick->value);
}

void ValidateRenderingColorSpace(HostString& out, const HostString& requested, bool inputList,
                                 const HostDocument* document, TexturePathResolver* resolver)
{
    if (inputList) {
        out = requested;
        return;
    }
    std::vector<ColorSpaceEntry> list;
    ListColorSpaces(list, false, document, resolver);
    out = StdToHostString(ChooseRenderingColorSpace(HostToStdString(requested), list));
}

// Keeps a display and view that the configuration knows. A known display with an unknown view
// takes its own default view; an unknown display replaces both. Nothing changes when the
// configuration cannot be loaded.
void ValidateOCIODisplayView(const HostPath& configPath, std::string& display, std::string& view,
                             const HostDocument* document, TexturePathResolver* resolver)
{
    std::string path;
    if (!OpenOCIOConfig(configPath, document, resolver, path))
        return;
    // OpenOCIOConfig has released the lock again by now, so a flush may have come between: the
    // entry is looked up anew and tested for null.
    CoreLockGuard lock(g_ocioConfigLock);
    OCIOConfigEntry* e = LoadOCIOConfig(path);
    if (!e)
        return;
    auto defaultViewOf = [&](const std::string& d) {
        LWString v, label;
        return LW_OCIO_GetDefaultViewForDisplay(e->config, d.c_str(), v, label) ? v.str() : std::string();
    };
    if (std::find(e->displays.begin(), e->displays.end(), display) != e->displays.end()) {
        LWArray<LWString> views, labels;
        LW_OCIO_GetViewsForDisplay(e->config, display.c_str(), views, labels, true);
        bool known = std::any_of(views.begin(), views.end(), [&](const LWString& v) { return v.str() == view; });
        if (!known)
            view = defaultViewOf(display);
        return;
    }
    display = e->defaultDisplay;
    view = defaultViewOf(display);
}
