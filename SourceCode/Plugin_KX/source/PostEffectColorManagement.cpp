/*
 * Lists the display and view pairs of an OCIO configuration and copies an older document's
 * colour-management choice into the renderer's settings. The migration looks for one source for
 * the whole document, the view camera's tag, and walks the tree of render settings with it; when
 * no tag qualifies, each render settings looks up its own post-effects video post.
 * UpgradeDisplayViewSetting turns an old combined label into the separate view and display that
 * the copying step reads in mode 3, so a container that has only the label must be upgraded before
 * it is copied.
 */
#include "PostEffectColorManagement.h"

#include "ColorSettings.h"
#include "PostEffectsVideoPost.h"
#include "RenderVideoPost.h"
#include "Tags/Tags.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/render.h>
#include <lw/lwcore.h>
#include <lw/lwocio.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr Int32 RS_OCIO_VIEW_TRANSFORM = 1505;

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return std::string();
    const size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// The parts of a ":"-separated list: every part that a separator ends counts, even an empty one;
// the part after the last separator only when it is not empty.
std::vector<std::string> FilterParts(const char* variable)
{
    std::vector<std::string> parts;
    const char* value = std::getenv(variable);
    if (!value)
        return parts;
    const std::string text(value);
    size_t start = 0;
    // Running one step past the text lets its end close the last part. "a: b:" gives "a" and "b";
    // ":" gives one empty part, which makes the filter non-empty, so Keeps then rejects every
    // named entry. An unset or empty variable gives no parts and so no filtering.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ':')
            continue;
        const std::string part = Trim(text.substr(start, i - start));
        if (i < text.size() || !part.empty())
            parts.push_back(part);
        start = i + 1;
    }
    return parts;
}

// An empty filter keeps everything; otherwise the match is exact and case-sensitive.
bool Keeps(const std::vector<std::string>& filter, const char* name)
{
    if (filter.empty())
        return true;
    for (const std::string& part : filter)
        if (part == name)
            return true;
    return false;
}

// A file setting stored as a path or, in older documents, as text.
HostString PathText(const BaseContainer& data, Int32 id)
{
    const HostVariant* v = data.Find(id);
    if (v && v->GetType() == HostVariant::Type::Path)
        return v->GetPath().GetString();
    if (v && v->GetType() == HostVariant::Type::String)
        return v->GetString();
    return HostString();
}

} // namespace

// Entries follow the configuration's order, display by display with the views inside each. The
// default index stays -1 when the filters drop the default pair.
DisplayViewList BuildDisplayViewList(const LWOCIOConfig* config, bool filter)
{
    DisplayViewList list;
    if (!config)
        return list;
    const std::vector<std::string> displayFilter = filter ? FilterParts("OCIO_ACTIVE_DISPLAYS")
                                                          : std::vector<std::string>();
    const std::vector<std::string> viewFilter = filter ? FilterParts("OCIO_ACTIVE_VIEWS") : std::vector<std::string>();
    const LWArray<LWString> displays = LW_OCIO_GetDisplays(config, true);
    const LWString defaultDisplay = LW_OCIO_GetDefaultDisplay(config);
    for (const LWString& display : displays) {
        if (!Keeps(displayFilter, display.c_str()))
            continue;
        LWArray<LWString> views, labels;
        LW_OCIO_GetViewsForDisplay(config, display.c_str(), views, labels, true);
        const bool isDefault = display == defaultDisplay;
        LWString defaultView, second;
        if (isDefault)
            LW_OCIO_GetDefaultViewForDisplay(config, display.c_str(), defaultView, second);
        for (size_t j = 0; j < views.size(); ++j) {
            if (!Keeps(viewFilter, views[j].c_str()))
                continue;
            // There may be fewer labels than views; a view without one gets an empty label.
            list.entries.push_back(DisplayViewEntry{j < labels.size() ? labels[j] : LWString(), views[j], display});
            if (isDefault && views[j] == defaultView)
                list.defaultIndex = int32_t(list.entries.size() - 1);
        }
    }
    return list;
}

DisplayViewList BuildDisplayViewListFromFile(const char* path)
{
    LWOCIOConfig* config = LW_OCIO_CreateConfigFromFile(path);
    if (!config)
        return DisplayViewList();
    // The list has to be complete before the configuration it reads from is deleted.
    DisplayViewList list = BuildDisplayViewList(config, true);
    LW_OCIO_DeleteConfig(config);
    return list;
}

// Acts only in mode 3 with a file set; otherwise the container stays as it is.
void UpgradeDisplayViewSetting(BaseContainer& settings)
{
    const HostString file = PathText(settings, PFX_CM_CONFIG);
    if (settings.GetInt32(PFX_CM_MODE, 1) != 3 || file.IsEmpty())
        return;
    LWString oldLabel(settings.GetString(PFX_CM_OLD_LABEL).ToUtf8().c_str());
    const DisplayViewList list = BuildDisplayViewListFromFile(file.ToUtf8().c_str());
    // Without a stored label the first listed pair is chosen, not the one at defaultIndex.
    if (oldLabel.empty() && !list.entries.empty())
        oldLabel = list.entries[0].label;
    LWString view, display;
    // The first entry with the label wins. Without a match, as when the file yields no entries,
    // both strings stay empty and are written that way.
    for (const DisplayViewEntry& e : list.entries)
        if (e.label == oldLabel) {
            view = e.view;
            display = e.display;
            break;
        }
    settings.SetString(PFX_CM_VIEW, HostString(view.c_str()));
    settings.SetString(PFX_CM_DISPLAY, HostString(display.c_str()));
}

// A source passed in is taken as already checked for PFX_CM_SET; only the fallback video post is
// tested here.
void ApplyPostEffectColorManagement(const BaseContainer* source, Int32& counter, HostRenderSettings* renderSettings)
{
    BaseVideoPost* renderer = FindVideoPost(renderSettings, ID_RENDERER_VIDEOPOST);
    BaseContainer* target = renderer ? renderer->GetDataInstance() : nullptr;
    if (!target)
        return;
    if (!source) {
        BaseVideoPost* post = FindVideoPost(renderSettings, ID_POSTEFFECTS_VIDEOPOST);
        source = post ? post->GetDataInstance() : nullptr;
        if (!source || !source->GetBool(PFX_CM_SET))
            return;
    }
    // These values serve every mode but 0 and 3: mode 0 changes only the view, mode 3 replaces all
    // three.
    HostPath config("$OCIO");
    HostString display("sRGB"), view("Un-tone-mapped");
    switch (source->GetInt32(PFX_CM_MODE, 1)) {
    case 0: view = HostString("Raw"); break;
    case 3:
        config = HostPath(PathText(*source, PFX_CM_CONFIG));
        display = source->GetString(PFX_CM_DISPLAY);
        view = source->GetString(PFX_CM_VIEW);
        break;
    default: break;
    }
    target->Set(RS_OCIO_CONFIG, HostVariant(config));
    target->SetString(RS_RENDERING_COLORSPACE, HostString("scene-linear Rec.709-sRGB"));
    target->SetString(RS_OCIO_DISPLAY, display);
    target->SetString(RS_OCIO_VIEW, view);
    target->SetBool(RS_OCIO_VIEW_TRANSFORM, source->GetBool(PFX_CM_VIEW_TRANSFORM, true));
    ++counter;
}

namespace {

// Siblings are walked in the loop and children by recursion, so nested render settings are reached
// too.
void ApplyToTree(const BaseContainer* source, Int32& counter, HostRenderSettings* settings)
{
    for (HostRenderSettings* s = settings; s; s = s->GetNext()) {
        ApplyPostEffectColorManagement(source, counter, s);
        ApplyToTree(source, counter, s->GetDown());
    }
}

} // namespace

void MigratePostEffectColorManagement(HostDocument* document, Int32& counter)
{
    if (!document)
        return;
    const BaseContainer* source = nullptr;
    if (HostView* view = document->GetActiveView()) {
        HostObject* camera = view->GetSceneCamera();
        if (!camera)
            camera = view->GetEditorCamera();
        HostTag* tag = camera ? camera->GetTag(ID_CAMERA_TAG, 0) : nullptr;
        const BaseContainer* data = tag ? tag->GetDataInstance() : nullptr;
        // The tag counts only with both flags on; otherwise source stays null, which tells
        // ApplyPostEffectColorManagement to look in each render settings instead.
        if (data && data->GetBool(PFX_CM_FROM_TAG) && data->GetBool(PFX_CM_SET))
            source = data;
    }
    ApplyToTree(source, counter, document->GetFirstRenderSettings());
}
