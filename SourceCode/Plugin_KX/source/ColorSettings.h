// The colour-management choices of one document (ColorSettings) and the converter built from them
// (ColorConverter): host colours to render colours and back, in a gamma and an OCIO stage.
#pragma once
#include <kx/host.h>
#include <lw/lwtypes.h>

#include <cstdint>
#include <string>
#include <vector>

class TexturePathResolver;
class HostColorProfile;
class LWOCIOProcessor;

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
    // Fills the record from the renderer settings and the document. Null profiles are kept as
    // given.
    void Read(const BaseContainer& settings, const HostDocument* document, TexturePathResolver* resolver,
              float renderGamma, float displayGamma, const HostColorProfile* renderProfile,
              const HostColorProfile* outputProfile);
    // Read with the renderer video post's settings of the active render settings (defaults without).
    void ReadFromDocument(HostDocument* document, TexturePathResolver* resolver);
    uint32_t Hash() const;
    bool IsUntonemappedSRGB() const;

    Int32 profileMode = 0; // 0 colours entered sRGB, 1 linear, other: no gamma stage
    bool linearWorkflow = true;
    const HostColorProfile* renderProfile = nullptr;
    const HostColorProfile* outputProfile = nullptr;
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
    void InitFromDocument(HostDocument* document, Int32 mode);
    // As InitFromDocument, then colours only pass the gamma stage; the reference names stay.
    void InitGammaOnly(HostDocument* document);
    void Setup(HostDocument* document, const BaseContainer& settings, Int32 mode);
    // Rebuilds the converter when the settings changed since the last update.
    void Update(const ColorSettings& settings);

    uint32_t GetSettingsHash() const { return m_settingsHash; }
    Int32 GetOCIOMode() const { return m_ocioMode; }
    Int32 GetProfileMode() const { return m_profileMode; }
    bool GetLinearWorkflow() const { return m_linearWorkflow; }

    // The three reference tokens become this configuration's names.
    HostString MapInputColorSpace(const HostString& name) const;

    Vector ToRender(const Vector& color) const;
    LWVector3 ToRenderRGB(const Vector& color) const;
    LWVector4 ToRenderRGBA(const Vector& color, double alpha) const;
    LWVector4 ToRenderRGBAFromComponents(double r, double g, double b, double a) const;
    Vector4 ToRenderKeepAlpha(const Vector4& color) const;
    // A grey value of the host converted as a colour; its first component.
    double ToRenderGrey(double v) const;
    Vector FromRender(const Vector& color) const;
    double FromRenderGrey(double v) const;

    // The OCIO stage alone (no gamma stage, no linear-workflow test).
    LWVector3 ApplyOCIOVector3(const LWVector3& color) const;
    LWVector4 ApplyOCIOVector4(const LWVector4& color) const;
    LWVector4 ApplyOCIORGBA(const LWVector4& color) const;
    Vector ApplyOCIOPoint(const Vector& color) const;
    // In OCIO mode: destination := source converted back from the rendering space; does nothing
    // in gamma-only mode.
    void FromRenderPixels(float* destination, const float* source, int64_t count, int channels) const;

private:
    Vector GammaStage(const Vector& color, bool toRender) const;
    Vector OCIOStage(const Vector& color, const LWOCIOProcessor* processor) const;

    Int32 m_ocioMode = 0; // 1 only while both processors are present
    const LWOCIOProcessor* m_toRenderProcessor = nullptr;
    const LWOCIOProcessor* m_fromRenderProcessor = nullptr;
    HostString m_rawSpace;
    HostString m_srgbSpace;
    HostString m_linearSrgbSpace;
    uint32_t m_settingsHash = 0;
    Int32 m_profileMode = 0;
    bool m_linearWorkflow = true;
};
