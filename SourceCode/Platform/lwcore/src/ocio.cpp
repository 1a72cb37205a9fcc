// Colour management on OpenColorIO.
#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "state.h"
#include "win/winport.h"

#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace OCIO = OCIO_NAMESPACE;

class LWOCIOConfig {
public:
    OCIO::ConstConfigRcPtr config;
};

class LWOCIOProcessor {
public:
    OCIO::ConstCPUProcessorRcPtr cpu;
};

namespace {

std::atomic<int> g_configLoads{0};
std::atomic<int> g_processorCreations{0};
std::atomic<int> g_lutComputations{0};
std::atomic<int> g_liveHandles{0};

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The lower-cased name and aliases of a colour space, each tested by the caller.
std::vector<std::string> LowerNames(const OCIO::ConstColorSpaceRcPtr& cs)
{
    std::vector<std::string> names{Lower(cs->getName())};
    for (size_t i = 0; i < cs->getNumAliases(); ++i)
        names.push_back(Lower(cs->getAlias(i)));
    return names;
}

bool IsLinearSrgbName(const std::string& n)
{
    return Contains(n, "lin") && (Contains(n, "srgb") || Contains(n, "rec709") || Contains(n, "rec.709"));
}

bool IsSrgbName(const std::string& n)
{
    return Contains(n, "srgb") && !Contains(n, "lin");
}

template <class Pred>
const char* FindSceneSpace(const OCIO::ConstConfigRcPtr& config, Pred pred)
{
    for (int i = 0; i < config->getNumColorSpaces(); ++i) {
        OCIO::ConstColorSpaceRcPtr cs = config->getColorSpace(config->getColorSpaceNameByIndex(i));
        if (!cs || cs->isData() || cs->getReferenceSpaceType() != OCIO::REFERENCE_SPACE_SCENE)
            continue;
        auto names = LowerNames(cs);
        if (std::any_of(names.begin(), names.end(), pred))
            return cs->getName();
    }
    return nullptr;
}

} // namespace

namespace lwcore {

void ResetOCIO()
{
    g_configLoads = 0;
    g_processorCreations = 0;
    g_lutComputations = 0;
}

} // namespace lwcore

LWString LW_Renderer_GetDefaultOCIOConfigPathAbsolute()
{
    const char* env = std::getenv("OCIO");
    std::string path;
    if (env && *env) {
        path = win::NativeFsPath(env);
    } else {
        std::string data = LW_Renderer_GetCoreDataPath().str();
        if (data.empty())
            return LWString();
        path = win::NativeFsPath(data) + "/Data/ocio/config.ocio";
    }
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return LWString(ec ? path : abs.lexically_normal().string());
}

LWString LW_OCIO_DetermineAbsoluteConfigPath(const char* path)
{
    if (!path || !*path)
        return LWString();
    if (std::string(path) == "$OCIO")
        return LW_Renderer_GetDefaultOCIOConfigPathAbsolute();
    std::string native = win::NativeFsPath(path);
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(native, ec);
    return LWString(ec ? native : abs.lexically_normal().string());
}

LWOCIOConfig* LW_OCIO_CreateConfigFromFile(const char* path)
{
    if (!path || !*path) {
        LW_Log(LW_LOG_WARNING, "OCIO: No configuration file given");
        return nullptr;
    }
    std::string native = win::NativeFsPath(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(native, ec)) {
        LW_Log(LW_LOG_WARNING, "OCIO: Configuration '%s' does not exist; colours stay plain sRGB", native.c_str());
        return nullptr;
    }
    try {
        OCIO::ConstConfigRcPtr config = OCIO::Config::CreateFromFile(native.c_str());
        config->validate();
        ++g_configLoads;
        ++g_liveHandles;
        return new LWOCIOConfig{config};
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: Configuration '%s' could not be read (%s); colours stay plain sRGB",
               native.c_str(), e.what());
    }
    return nullptr;
}

void LW_OCIO_DeleteConfig(LWOCIOConfig* config)
{
    if (!config)
        return;
    --g_liveHandles;
    delete config;
}

bool LW_OCIO_FindSRGBColorSpacesInConfig(const LWOCIOConfig* config, LWString& srgb, LWString& linearSrgb)
{
    if (!config)
        return false;
    const char* lin = FindSceneSpace(config->config, IsLinearSrgbName);
    const char* enc = FindSceneSpace(config->config, IsSrgbName);
    if (!lin || !enc)
        return false;
    srgb = LWString(enc);
    linearSrgb = LWString(lin);
    return true;
}

bool LW_OCIO_FindRawColorSpaceInConfig(const LWOCIOConfig* config, LWString& raw)
{
    if (!config)
        return false;
    const OCIO::ConstConfigRcPtr& c = config->config;
    const char* named = nullptr;
    for (int i = 0; i < c->getNumColorSpaces(); ++i) {
        OCIO::ConstColorSpaceRcPtr cs = c->getColorSpace(c->getColorSpaceNameByIndex(i));
        if (!cs)
            continue;
        if (cs->isData()) {
            raw = LWString(cs->getName());
            return true;
        }
        if (!named && Lower(cs->getName()) == "raw")
            named = cs->getName();
    }
    if (!named)
        return false;
    raw = LWString(named);
    return true;
}

LWArray<LWString> LW_OCIO_GetRenderingColorSpaceNames(const LWOCIOConfig* config)
{
    LWArray<LWString> out;
    if (!config)
        return out;
    const OCIO::ConstConfigRcPtr& c = config->config;
    for (int i = 0; i < c->getNumColorSpaces(); ++i) {
        OCIO::ConstColorSpaceRcPtr cs = c->getColorSpace(c->getColorSpaceNameByIndex(i));
        if (cs && !cs->isData() && cs->getReferenceSpaceType() == OCIO::REFERENCE_SPACE_SCENE &&
            std::string(cs->getEncoding()) == "scene-linear")
            out.push_back(LWString(cs->getName()));
    }
    if (out.empty() && c->hasRole(OCIO::ROLE_SCENE_LINEAR))
        if (OCIO::ConstColorSpaceRcPtr cs = c->getColorSpace(OCIO::ROLE_SCENE_LINEAR))
            out.push_back(LWString(cs->getName()));
    return out;
}

LWArray<LWString> LW_OCIO_GetColorSpaceNames(const LWOCIOConfig* config)
{
    LWArray<LWString> out;
    if (!config)
        return out;
    for (int i = 0; i < config->config->getNumColorSpaces(); ++i)
        out.push_back(LWString(config->config->getColorSpaceNameByIndex(i)));
    return out;
}

bool LW_OCIO_GetColorSpaceGroups(const LWOCIOConfig* config, const char* name, LWArray<LWString>& groups)
{
    groups.clear();
    if (!config || !name)
        return false;
    OCIO::ConstColorSpaceRcPtr cs = config->config->getColorSpace(name);
    if (!cs)
        return false;
    if (*cs->getFamily())
        groups.push_back(LWString(cs->getFamily()));
    return true;
}

LWString LW_OCIO_GetColorSpaceNameForFile(const LWOCIOConfig* config, const char* fileName)
{
    if (!config || !fileName)
        return LWString();
    try {
        const char* name = config->config->getColorSpaceFromFilepath(fileName);
        // Rules may name a role; callers want the colour space behind it.
        OCIO::ConstColorSpaceRcPtr cs = name ? config->config->getColorSpace(name) : nullptr;
        return LWString(cs ? cs->getName() : name);
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: No file rule for '%s' (%s)", fileName, e.what());
    }
    return LWString();
}

LWString LW_OCIO_GetDefaultDisplay(const LWOCIOConfig* config)
{
    return config ? LWString(config->config->getDefaultDisplay()) : LWString();
}

LWArray<LWString> LW_OCIO_GetDisplays(const LWOCIOConfig* config, bool activeOnly)
{
    LWArray<LWString> out;
    if (!config)
        return out;
    const OCIO::ConstConfigRcPtr& c = config->config;
    int n = activeOnly ? c->getNumDisplays() : c->getNumDisplaysAll();
    for (int i = 0; i < n; ++i)
        out.push_back(LWString(activeOnly ? c->getDisplay(i) : c->getDisplayAll(i)));
    return out;
}

bool LW_OCIO_GetViewsForDisplay(const LWOCIOConfig* config, const char* display, LWArray<LWString>& views,
                                LWArray<LWString>& labels, bool activeOnly)
{
    views.clear();
    labels.clear();
    if (!config || !display)
        return false;
    const OCIO::ConstConfigRcPtr& c = config->config;
    auto add = [&](const char* view) {
        views.push_back(LWString(view));
        labels.push_back(LWString(std::string(view) + " (" + display + ")"));
    };
    if (activeOnly) {
        for (int i = 0; i < c->getNumViews(display); ++i)
            add(c->getView(display, i));
    } else {
        for (OCIO::ViewType type : {OCIO::VIEW_DISPLAY_DEFINED, OCIO::VIEW_SHARED})
            for (int i = 0; i < c->getNumViews(type, display); ++i)
                add(c->getView(type, display, i));
    }
    return !views.empty();
}

bool LW_OCIO_GetDefaultViewForDisplay(const LWOCIOConfig* config, const char* display, LWString& view,
                                      LWString& label)
{
    if (!config || !display)
        return false;
    const char* v = config->config->getDefaultView(display);
    if (!v || !*v)
        return false;
    view = LWString(v);
    label = LWString(std::string(v) + " (" + display + ")");
    return true;
}

LWOCIOProcessor* LW_OCIO_CreateProcessor(const LWOCIOConfig* config, const char* from, const char* to)
{
    if (!config || !from || !to)
        return nullptr;
    try {
        OCIO::ConstProcessorRcPtr p = config->config->getProcessor(from, to);
        ++g_processorCreations;
        ++g_liveHandles;
        return new LWOCIOProcessor{p->getDefaultCPUProcessor()};
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: No conversion from '%s' to '%s' (%s)", from, to, e.what());
    }
    return nullptr;
}

void LW_OCIO_DeleteProcessor(LWOCIOProcessor* processor)
{
    if (!processor)
        return;
    --g_liveHandles;
    delete processor;
}

bool LW_OCIO_ApplyConversion(const LWOCIOProcessor* processor, float* pixels, int width, int height, int channels)
{
    if (!processor || !pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4))
        return false;
    try {
        OCIO::PackedImageDesc image(pixels, width, height, channels);
        processor->cpu->apply(image);
        return true;
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: Conversion failed (%s)", e.what());
    }
    return false;
}

LWOCIOLUT* LW_OCIO_ComputeLUT(const LWOCIOConfig* config, const char* colorSpace, const char* display,
                              const char* view, int size, double minValue, double maxValue)
{
    if (!config || !colorSpace || !display || !view || size < 2 || size > 256 || !(maxValue > minValue) ||
        !std::isfinite(maxValue - minValue))
        return nullptr;
    try {
        OCIO::DisplayViewTransformRcPtr t = OCIO::DisplayViewTransform::Create();
        t->setSrc(colorSpace);
        t->setDisplay(display);
        t->setView(view);
        OCIO::ConstCPUProcessorRcPtr cpu = config->config->getProcessor(t)->getDefaultCPUProcessor();

        auto lut = std::make_unique<LWOCIOLUT>();
        lut->size = size;
        lut->minValue = float(minValue);
        lut->maxValue = float(maxValue);
        // Samples evenly spaced in the shaped domain, so dark values get most of the entries.
        std::vector<float> axis(static_cast<size_t>(size));
        const double span = std::log2(1.0 + (maxValue - minValue));
        for (int i = 0; i < size; ++i)
            axis[size_t(i)] = float(minValue + std::exp2(span * i / (size - 1)) - 1.0);
        const size_t n = size_t(size) * size_t(size) * size_t(size);
        lut->rgb.resize(n * 3);
        float* p = lut->rgb.data();
        for (int b = 0; b < size; ++b)
            for (int g = 0; g < size; ++g)
                for (int r = 0; r < size; ++r) {
                    *p++ = axis[size_t(r)];
                    *p++ = axis[size_t(g)];
                    *p++ = axis[size_t(b)];
                }
        OCIO::PackedImageDesc image(lut->rgb.data(), long(n), 1, 3);
        cpu->apply(image);
        ++g_lutComputations;
        ++g_liveHandles;
        return lut.release();
    } catch (const std::exception& e) {
        LW_Log(LW_LOG_WARNING, "OCIO: No LUT for '%s' on '%s' / '%s' (%s)", colorSpace, display, view, e.what());
    }
    return nullptr;
}

void LW_OCIO_DeleteLUT(LWOCIOLUT* lut)
{
    if (!lut)
        return;
    --g_liveHandles;
    delete lut;
}

int LWTest_OCIOConfigLoads() { return g_configLoads; }
int LWTest_OCIOProcessorCreations() { return g_processorCreations; }
int LWTest_OCIOLUTComputations() { return g_lutComputations; }
int LWTest_OCIOLiveHandles() { return g_liveHandles; }
