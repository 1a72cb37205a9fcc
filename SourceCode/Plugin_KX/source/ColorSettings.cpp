#include "ColorSettings.h"

#include "OCIOConfigCache.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

void ColorSettings::SetDefaults()
{
    profileMode = 0;
    linearWorkflow = true;
    renderProfile = outputProfile = nullptr;
    renderGamma = 1.0f;
    displayGamma = 2.2f;
    renderingColorSpace = HostString("ACEScg");
    ocioConfigPath.clear();
    displays.clear();
    views.clear();
    display.clear();
    view.clear();
}

void ColorSettings::Read(const BaseContainer& settings, const HostDocument* document, TexturePathResolver* resolver,
                         float renderGammaValue, float displayGammaValue, const void* renderProfileValue,
                         const void* outputProfileValue)
{
    renderGamma = renderGammaValue;
    displayGamma = displayGammaValue;
    renderProfile = renderProfileValue;
    outputProfile = outputProfileValue;
    linearWorkflow = GetParamBool(document, DOCUMENT_LINEARWORKFLOW);
    profileMode = GetParamInt(document, DOCUMENT_COLORPROFILE);
    ocioConfigPath.clear();
    renderingColorSpace = settings.GetString(RS_RENDERING_COLORSPACE, HostString("ACEScg"));
    HostPath configPath("$OCIO");
    if (const HostVariant* v = settings.Find(RS_OCIO_CONFIG); v && v->GetType() == HostVariant::Type::Path)
        configPath = v->GetPath();
    std::string resolved;
    // Displays and views keep their values when no configuration loads.
    if (!OpenOCIOConfig(configPath, document, resolver, resolved))
        return;
    ocioConfigPath = resolved;
}

uint32_t ColorSettings::Hash() const
{
    uint32_t h = 0;
    h = HashBytes(&renderGamma, sizeof(renderGamma), h);
    h = HashBytes(&displayGamma, sizeof(displayGamma), h);
    h = HashBytes(&profileMode, sizeof(profileMode), h);
    unsigned char lw = linearWorkflow ? 1 : 0;
    h = HashBytes(&lw, 1, h);
    if (renderProfile)
        h = HashBytes(&renderProfile, sizeof(renderProfile), h);
    if (outputProfile)
        h = HashBytes(&outputProfile, sizeof(outputProfile), h);
    h = HashHostString(renderingColorSpace, h);
    h = HashStdString(ocioConfigPath, h);
    h = HashStdString(display, h);
    h = HashStdString(view, h);
    return h;
}

void ColorConverter::Update(const ColorSettings& settings)
{
    uint32_t hash = settings.Hash();
    if (hash == m_settingsHash)
        return;
    m_settingsHash = hash;
    m_profileMode = settings.profileMode;
    m_linearWorkflow = settings.linearWorkflow;
    m_ocioMode = 0;
    m_rawSpace = m_srgbSpace = m_linearSrgbSpace = HostString();
    m_toRenderProcessor = m_fromRenderProcessor = nullptr;
    if (!HasOCIOConfig(settings.ocioConfigPath))
        LW_Log(LW_LOG_DEBUG, "OCIO: Could not open OCIO config at '%s'", settings.ocioConfigPath.c_str());
    // Processors come from the configuration cache; without both the converter stays gamma-only.
    if (m_toRenderProcessor && m_fromRenderProcessor)
        m_ocioMode = 1;
}
