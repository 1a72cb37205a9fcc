// The renderer settings page: the settings' stored-data upgrade, the page's dynamic description,
// its computed, aliased and inverted parameters, the messages the page answers, the enabling rules
// and the report of the modified advanced settings.
#pragma once
#include <kx/description.h>
#include <kx/host.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// The disk level the renderer video post writes.
constexpr Int32 kRendererDiskLevel = 15;
// The first level that stores the four version words after the host's data.
constexpr Int32 kRendererVersionWordsLevel = 13;

// Page ids of the settings.
enum : Int32 {
    RS_PAGE_ADAPTIVE_CHOICE = 60001,
    RS_PAGE_REPORT = 60014,
    RS_PAGE_MODE_VIEW_FIRST = 60100,
    RS_PAGE_MODE_VIEW_LAST = 60107,
    RS_GI_BOUNCES_SHOWN = 7006,
    RS_SCENE_SCALE_TEXT = 25005,
    RS_AOV_TYPE_CHOOSER = 30008,
};

// Message 1056687 to the renderer video post: the names of the page's layouts and the current one.
struct SettingsLayoutQuery {
    std::vector<HostString> names;
    Int32 current = 0;
};

// The stored words of a renderer video post after the host's data.
struct RendererVersionWords {
    Int32 words[4] = {0, 0, 0, 0};
};

// Reads what the video post stored at the disk level and upgrades the settings of older levels.
// False, changing nothing, when the stream ends inside the version words.
bool ReadRendererStoredData(BaseContainer& settings, HostDataStream& stream, Int32 level,
                            RendererVersionWords& words);
// Every upgrade step whose level the stored level does not exceed (none from the current level on).
void MigrateRendererSettings(BaseContainer& settings, Int32 level);

// The alias table (alias -> target), in order.
const std::vector<std::pair<Int32, Int32>>& RenderSettingAliases();
// The target of an alias, else the id itself.
Int32 RenderSettingAliasTarget(Int32 id);

// Edits the registered description of the renderer settings as the page shows them. A chosen AOV
// type that reached its maximum is set back to none in the settings.
void BuildRendererDescription(BaseContainer& settings, ParameterDescription& description);

// The computed and redirected parameters: true when handled (value set), false for the host's
// default. element may be null (the settings alone are read then).
bool GetRendererParameter(const HostElement* element, const BaseContainer& settings, Int32 id, HostVariant& value);
// True when handled; refused is set for a read-only parameter.
bool SetRendererParameter(HostElement* element, BaseContainer& settings, Int32 id, const HostVariant& value,
                          bool& refused);

// The scene scale as text: "%.08f" without trailing zeros (nor a point left alone).
std::string FormatSceneScale(double scale);

// Validation after an edit: sample counts and shutter ordered, deformation steps one of the
// core's counts.
void ValidateRendererSettings(BaseContainer& settings);

// Whether the page shows the parameter enabled.
bool IsRenderSettingEnabled(const HostElement* element, const DescriptionId& id);
// The same from a settings container; document: the element's document (null counts as legacy
// scene scale).
bool IsRenderSettingEnabled(const BaseContainer& settings, const HostDocument* document, bool inDocument, Int32 id);

// The report of parameter 60014; none when the element's description cannot be loaded.
std::optional<std::string> BuildModifiedSettingsReport(const HostElement* element);
// The names of the group and its ancestors, outermost first, joined by "/".
std::string GetSettingGroupPath(Int32 group, const std::map<Int32, Int32>& parents,
                                const ParameterDescription& description);
