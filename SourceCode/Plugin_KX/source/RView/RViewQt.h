// Qt inside the host: one Qt application on the host's main thread, whose posted events the host's
// message dispatch delivers, and the one RenderView window with its style, parked in a hidden
// container while the RenderView dialog is not shown.
#pragma once
#include "RenderView/RenderViewStyleProvider.h"

#include <kx/types.h>

#include <cstdint>

class LWCamera;
class QDialog;
class RenderView;
class RenderViewHost;

// The look the host gives the window: its interface colours and the UI scale of the first window.
class RViewStyleProvider : public RenderViewStyleProvider {
public:
    RViewStyleProvider(const LWVector3& text, const LWVector3& secondary, float uiScale);
    LWVector3 GetTextColor() const override;
    LWVector3 GetSecondaryColor() const override;
    LWString GetIconFile(int32_t key) const override;
    LWString GetIconPath(int32_t key) const override;
    LWString GetDefaultFolder(int32_t index) const override;
    float GetUiScale() const override;
    void SetResourcePrefix(bool on) { m_resourcePrefix = on; }

private:
    LWVector3 m_text;
    LWVector3 m_secondary;
    bool m_resourcePrefix = false;
    float m_uiScale = 1.0f;
};

extern RenderView* g_renderViewWindow;
extern QDialog* g_renderViewContainer;
extern RViewStyleProvider* g_renderViewStyle;
extern bool g_renderViewStateEnabled;

// The host configuration value "g_layeredWindows" (off by default), registered at module load.
bool RViewLayeredWindows();

// Plug-in start: false when Qt already runs in the process or the host has no user interface.
bool StartQtInHost();
// Plug-in end, after the dialogs are gone.
void ShutdownRenderView();
// The window and its style provider; cameras are the IPR session's render and display camera.
bool CreateRenderViewWindow(RenderViewHost* host, float uiScale, LWCamera** renderCamera, LWCamera** displayCamera);
// The dark style sheet for a dark host theme, none for a light one.
void ApplyRenderViewStyleSheet();
// The UI scale of a window made for a user area with this native window (1.0 unless preference
// 19011 asks for the screen's).
float ComputeRenderViewUiScale(void* nativeWindow);
void ResetRenderViewStateFiles();
// The window state into "/lorvane_rv.cfg" of the preference folder (the user area goes).
void SaveRenderViewState();
