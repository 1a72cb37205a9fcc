// The colour-management choices of one document (ColorSettings) and the converter built from them
// (ColorConverter).
#pragma once
#include <kx/host.h>

#include <cstdint>
#include <string>
#include <vector>

class TexturePathResolver;

// Renderer settings of colour management (in the renderer video post's container).
enum : Int32 {
    RS_OCIO_CONFIG = 1501,
    RS_RENDERING_COLORSPACE = 1502,
    RS_OCIO_DISPLAY = 1503,
    RS_OCIO_VIEW = 1504,
};

struct ColorSettings {
    ColorSettings() { SetDefaults(); }
    void SetDefaults();
    // Fills the record from the renderer settings and the document. The profiles are host
    // colour-profile handles (null: the host's built-in linear profile).
    void Read(const BaseContainer& settings, const HostDocument* document, TexturePathResolver* resolver,
              float renderGamma, float displayGamma, const void* renderProfile, const void* outputProfile);
    uint32_t Hash() const;

    Int32 profileMode = 0;    // 0 colours entered sRGB, 1 linear, other: no gamma stage
    bool linearWorkflow = true;
    const void* renderProfile = nullptr;
    const void* outputProfile = nullptr;
    float renderGamma = 1.0f;
    float displayGamma = 2.2f;
    HostString renderingColorSpace;
    std::string ocioConfigPath; // empty when no configuration could be loaded
    std::vector<std::string> displays;
    std::vector<std::string> views;
    std::string display;
    std::string view;
};

class ColorConverter {
public:
    // Rebuilds the converter when the settings changed since the last update.
    void Update(const ColorSettings& settings);
    uint32_t GetSettingsHash() const { return m_settingsHash; }
    Int32 GetOCIOMode() const { return m_ocioMode; }
    Int32 GetProfileMode() const { return m_profileMode; }
    bool GetLinearWorkflow() const { return m_linearWorkflow; }

private:
    Int32 m_ocioMode = 0; // 1 only while both processors are present
    const void* m_toRenderProcessor = nullptr;
    const void* m_fromRenderProcessor = nullptr;
    HostString m_rawSpace;
    HostString m_srgbSpace;
    HostString m_linearSrgbSpace;
    uint32_t m_settingsHash = 0;
    Int32 m_profileMode = 0;
    bool m_linearWorkflow = true;
};
