/*
 * Calls InitPresets on eight settings groups, so the settings panel has to be built before this
 * runs.
 */
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/RenderView.h"

void RenderView::InitPresets()
{
    const RenderViewSettingsPanel& s = m_ui->settings;
    for (LWMinimizeWidget* group : {s.colorManagement, s.lut, s.colorControls, s.photographicExposure, s.bloom, s.flare,
                                    s.streak, s.renderInfo})
        group->InitPresets();
}
