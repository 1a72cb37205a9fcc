// The process-wide cache of loaded OCIO configurations with their reference colour spaces,
// colour-space lists, displays, processors and display LUTs, and the colour-space choices built
// on it.
#pragma once
#include "base/CoreLock.h"

#include <kx/host.h>
#include <lw/lwocio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class TexturePathResolver;

// Tokens that colour-space parameters store for the reference spaces of any configuration.
inline constexpr const char* kInputColorSpaceRaw = "LW_INPUT_COLORSPACE_RAW";
inline constexpr const char* kInputColorSpaceSrgb = "LW_INPUT_COLORSPACE_SRGB";
inline constexpr const char* kInputColorSpaceSrgbLinear = "LW_INPUT_COLORSPACE_SRGB_LINEAR";

struct ColorSpaceEntry {
    HostString value; // what a colour-space parameter stores
    HostString label; // the configuration's name, shown to the user
    std::set<std::string> groups;
};

struct OCIOConfigEntry {
    LWOCIOConfig* config = nullptr;
    std::map<std::string, LWOCIOProcessor*> processors; // "from->to"
    std::map<std::string, LWOCIOLUT*> luts;             // "space:display->view"; null LUTs kept
    std::vector<ColorSpaceEntry> allColorSpaces;
    std::vector<ColorSpaceEntry> renderingColorSpaces;
    std::string srgbName;
    std::string linearSrgbName;
    std::string rawName;
    std::vector<std::string> displays;
    std::string defaultDisplay;

    bool IsComplete() const;
};

extern CoreLock g_ocioConfigLock;

// The caller holds g_ocioConfigLock. Null when the configuration cannot be loaded, lacks the
// reference spaces, or was found incomplete by an earlier request.
OCIOConfigEntry* LoadOCIOConfig(const std::string& path);

LWOCIOConfig* GetOCIOConfigHandle(const std::string& path);
// Resolves the path (document-local fallback) and loads it through the cache; resolvedPath is the
// text the other cache operations take.
LWOCIOConfig* OpenOCIOConfig(const HostPath& path, const HostDocument* document, TexturePathResolver* resolver,
                             std::string& resolvedPath);
bool GetOCIOColorSpaces(const std::string& path, std::vector<ColorSpaceEntry>* rendering,
                        std::vector<ColorSpaceEntry>* all);
bool GetOCIOViews(const std::string& path, const std::string& display, std::vector<std::string>& views,
                  std::string& defaultView);
// Owned by the cache until FlushOCIOConfigCache.
LWOCIOProcessor* GetOCIOProcessor(const std::string& path, const std::string& from, const std::string& to);
LWOCIOLUT* GetOCIOLUT(const std::string& path, const std::string& space, const std::string& display,
                      const std::string& view);
// Each value becomes the colour space the document's configuration gives its file name.
void GetColorSpacesForFiles(std::map<std::string, std::string>& files, const HostDocument* document,
                            TexturePathResolver* resolver);
// Deletes every configuration, processor and LUT: what was handed out is invalid afterwards.
void FlushOCIOConfigCache();

HostPath ResolveOCIOConfigPath(const HostPath& path, const HostDocument* document, TexturePathResolver* resolver);
// Render setting 1501 (a path, or text), "$OCIO" when absent.
HostPath ReadOCIOConfigSetting(const BaseContainer& settings);
HostPath GetDocumentOCIOConfigPath(const HostDocument* document, TexturePathResolver* resolver);

// With inputList: "Auto" (empty value) and every colour space; else the rendering colour spaces.
void ListColorSpaces(std::vector<ColorSpaceEntry>& out, bool inputList, const HostDocument* document,
                     TexturePathResolver* resolver);
// The host choice menu of a colour-space parameter: entry i of the list at id 900000 + i, marked
// "&c&" when its value is current; ungrouped entries at the top, one sub-menu per group (at id 0,
// its name at id 1) in byte order of the names; an entry stands in each of its groups; a separator
// (id 0, no text) follows every entry without value.
inline constexpr Int32 kColorSpaceMenuFirstId = 900000;
void BuildColorSpaceMenu(BaseContainer& out, const std::vector<ColorSpaceEntry>& entries, const HostString& current);
std::string ChooseRenderingColorSpace(const std::string& requested, const std::vector<ColorSpaceEntry>& list);
void ValidateRenderingColorSpace(HostString& out, const HostString& requested, bool inputList,
                                 const HostDocument* document, TexturePathResolver* resolver);
void ValidateOCIODisplayView(const HostPath& configPath, std::string& display, std::string& view,
                             const HostDocument* document, TexturePathResolver* resolver);
