// Picks through one-pixel renders (focus distance, object, material) and the pick-mode toggles.
#include "RenderView/RenderView.h"

#include "RenderView/FrameBuffer.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderViewPick.h"
#include "RenderView/ShortcutRegistry.h"

#include <lw/lwoptions.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>

#include <QAction>
#include <QShortcut>
#include <QSignalBlocker>

#include <cmath>
#include <limits>

PickBlockSink::PickBlockSink(std::string expected, std::vector<std::string> channelNames)
    : m_expected(std::move(expected)), m_channelNames(std::move(channelNames))
{
}

void PickBlockSink::OutputBlock(uint32_t channelIndex, uint32_t, uint32_t, uint32_t, uint32_t width, uint32_t height,
                                uint32_t, const char*, const char*, bool, const float* pixels)
{
    // The index selects a name in the list given to the constructor, and blocks of other channels
    // are dropped. A pick passes a single name, so only index 0 can match, and only if the channel
    // really bears the expected name.
    if (channelIndex >= m_channelNames.size() || m_channelNames[channelIndex] != m_expected || !pixels ||
        width == 0 || height == 0)
        return;
    // The first value is enough, since the pick renders a region of one pixel.
    const float v = pixels[0];
    if (m_expected == "ClickToFocus") {
        m_depth.store(v);
        return;
    }
    // Truncated; values no int32 holds count as 0.
    const bool fits = std::isfinite(v) && v > float(std::numeric_limits<int32_t>::min()) &&
                      v < float(std::numeric_limits<int32_t>::max());
    // The largest int32 becomes 2147483648 as a float, one too many, so the upper comparison has
    // to be strict. 7.9 is stored as 7; NaN and infinity become 0.
    m_id.store(fits ? int32_t(v) : 0);
}

namespace {

struct OptionsDeleter {
    // Lets unique_ptr free the options through the library's own function on every way out.
    void operator()(LWRenderOptions* o) const { LW_RenderOption_Delete(o); }
};

} // namespace

// Renders the single pixel under the point with one special channel and hands the value to the
// host. The order matters: lock the renderer, save the current options, set the pick's options and
// channel, render, detach the sink, restore the options, and unlock on return.
void RenderView::RunPick(PickKind kind, int resolutionX, int resolutionY, const QPoint& point)
{
    // Valid points run from 0 to the resolution minus one: at a width of 1920, x = 1919 is
    // accepted and 1920 is refused.
    if (!m_host || point.x() < 0 || point.x() >= resolutionX || point.y() < 0 || point.y() >= resolutionY)
        return;
    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    // A failed lock returns before the guard below exists, so nothing is unlocked that was not
    // locked.
    if (!m_host->LockRendererForPick(scene, camera, point.x(), point.y()))
        return;
    // From here the host's lock is released exactly once, whatever happens.
    struct Unlock {
        // Keeps its own pointer, so the host that was locked is the one unlocked even if m_host
        // changes meanwhile. Declared before the option objects, the guard is destroyed after
        // them, and they are freed while the lock is still held.
        RenderViewHost* host;
        ~Unlock() { host->UnlockRendererAfterPick(); }
    } unlock{m_host};
    if (!scene || !camera)
        return;

    std::unique_ptr<LWRenderOptions, OptionsDeleter> saved(LW_RenderOption_New());
    // Remembers whether there were current options at all; the end of the function restores either
    // the copy or none.
    const bool hadOptions = saved && LW_RenderOption_GetCurrentIntoObject(saved.get());
    std::unique_ptr<LWRenderOptions, OptionsDeleter> pick(LW_RenderOption_New());
    if (pick) {
        // Starts from the current options, so settings not changed below apply to the pick as
        // well.
        if (hadOptions)
            pick->CopyFrom(*saved);
        pick->SetBool("ProgressiveRenderingEnabled", false);
        pick->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
        pick->SetString("SecondaryGIEngine", "LW_GIENGINE_NONE");
        // Focus and object picks read depth and mesh ids, not materials. The material pick keeps
        // whatever the copied options say.
        if (kind != PickKind::Material)
            pick->SetBool("MaterialOverrideEnabled", true);
        LW_RenderOption_SetCurrentFromObject(pick.get());
    }

    LW_RenderChannel_ResetAll();
    LWRenderChannelDepth* depth = nullptr;
    LWRenderChannelRVMeshID* mesh = nullptr;
    LWRenderChannelRVMaterialID* material = nullptr;
    LWRenderChannel* channel = nullptr;
    std::string name, expected;
    switch (kind) {
    case PickKind::Focus:
        depth = LW_RenderChannel_Depth_New("ClickToFocus");
        depth->Configure("FULL", "Z", true, 0.0f, 10000.0f, false);
        LW_RenderChannel_SetDepth(0, depth);
        channel = depth;
        // Read back from the channel instead of assumed: the sink compares it with the expected
        // name and ignores the pixel if they differ.
        name = depth->GetName();
        expected = "ClickToFocus";
        break;
    case PickKind::Object:
        mesh = LW_RenderChannel_RVMeshID_New("ID");
        LW_RenderChannel_SetRVMeshID(mesh);
        channel = mesh;
        name = mesh->GetName();
        expected = "ID";
        break;
    case PickKind::Material:
        material = LW_RenderChannel_RVMaterialID_New("MatID");
        LW_RenderChannel_SetRVMaterialID(material);
        channel = material;
        name = material->GetName();
        expected = "MatID";
        break;
    }
    channel->SetEnabled(true);
    // Lives on the stack while the channel holds its address, so it must be detached before this
    // function returns.
    PickBlockSink sink(expected, {name});
    channel->AttachBlockSink(&sink, 0);
    // The distance is measured with the default depth of field parameters, not with the camera's
    // current ones.
    if (kind == PickKind::Focus)
        camera->GetDOFParams() = LW_DOFParams_GetDefaults();
    // The image keeps its full size and only the region shrinks, so the pixel shows what it shows
    // in the full picture. For (960, 540) in 1920 x 1080 the region starts there and is 1 x 1.
    camera->SetImageSizeAndRegion(uint32_t(resolutionX), uint32_t(resolutionY), uint32_t(point.x()),
                                  uint32_t(point.y()), 1, 1);

    // If the render fails, the focus and the selection stay as they were.
    if (m_host->RenderPickFrame(scene, camera)) {
        switch (kind) {
        case PickKind::Focus:
            m_lastPickedFocus = sink.Depth();
            m_host->SetFocusDistance(m_lastPickedFocus);
            break;
        case PickKind::Object: m_host->SelectObjectById(sink.Id()); break;
        case PickKind::Material: m_host->SelectMaterialByIndex(sink.Id()); break;
        }
    }
    channel->DetachBlockSink(&sink);
    channel->SetEnabled(false);
    if (depth)
        LW_RenderChannel_Depth_Delete(depth);
    if (mesh)
        LW_RenderChannel_SetRVMeshID(mesh);
    if (material)
        LW_RenderChannel_SetRVMaterialID(material);
    // Runs while the renderer is still locked, since the guard unlocks only on return.
    LW_RenderOption_SetCurrentFromObject(hadOptions ? saved.get() : nullptr);
}

void RenderView::on_lwFramebufferClickToFocus(int resolutionX, int resolutionY, const QPoint& point)
{
    RunPick(PickKind::Focus, resolutionX, resolutionY, point);
}

void RenderView::on_lwFramebufferSelectObject(int resolutionX, int resolutionY, const QPoint& point)
{
    RunPick(PickKind::Object, resolutionX, resolutionY, point);
}

void RenderView::on_lwFramebufferSelectMaterial(int resolutionX, int resolutionY, const QPoint& point)
{
    RunPick(PickKind::Material, resolutionX, resolutionY, point);
}

void RenderView::on_lwFramebufferClickToFocusCoC(float dist)
{
    if (LWSliderF* slider = m_ui->settings.cocRadius)
        slider->SetValue(dist, false);
}

namespace {

// A registry shortcut reaches a toggle slot without the action changing: it flips the action,
// whose toggled signal runs the slot again.
bool FlipIfShortcut(QObject* sender, QAction* action)
{
    // On a direct call sender() is null, the cast gives null, and the slot goes on with the
    // action's present state.
    if (!qobject_cast<QShortcut*>(sender) || !action)
        return false;
    // The slot runs again inside this call, now with the action as its sender, and does the work
    // there. The outer call must then return without doing it twice.
    action->toggle();
    return true;
}

void Uncheck(QAction* action)
{
    // Unchecking emits toggled, which runs that tool's own slot and takes the view out of its
    // mode.
    if (action && action->isChecked())
        action->setChecked(false);
}

} // namespace

// The three pick modes exclude each other. Turning one on first unchecks the other two, whose
// slots run with their action off and uncheck nothing further, so the chain ends there.
void RenderView::toggleClickToFocus()
{
    RenderViewUi& ui = *m_ui;
    if (FlipIfShortcut(sender(), ui.clickToFocus))
        return;
    const bool on = ui.clickToFocus->isChecked();
    if (on) {
        Uncheck(ui.selectObject);
        Uncheck(ui.selectMaterial);
    }
    // Comes after the unchecking, so the old mode is off in the view before the new one goes on.
    ui.view->SetClickToFocusMode(on);
}

// Has no shortcut test of its own: the shortcut has a separate slot, shortcutSelectObjectID, which
// flips the action.
void RenderView::toggleSelectObjectID()
{
    RenderViewUi& ui = *m_ui;
    const bool on = ui.selectObject->isChecked();
    if (on) {
        Uncheck(ui.clickToFocus);
        Uncheck(ui.selectMaterial);
    }
    ui.view->SetSelectObjectMode(on);
}

void RenderView::toggleSelectMaterialID()
{
    RenderViewUi& ui = *m_ui;
    const bool on = ui.selectMaterial->isChecked();
    if (on) {
        Uncheck(ui.clickToFocus);
        Uncheck(ui.selectObject);
    }
    ui.view->SetSelectMaterialMode(on);
}

void RenderView::shortcutSelectObjectID()
{
    m_ui->selectObject->toggle();
}

void RenderView::shortcutSelectMaterialID()
{
    m_ui->selectMaterial->toggle();
}

void RenderView::on_lwFrameBuffer_rightClick_ClickToFocus()
{
    // A right click can only leave the mode; without the test, toggling would also enter it.
    if (m_ui->clickToFocus->isChecked())
        m_ui->clickToFocus->toggle();
}

void RenderView::on_lwFrameBuffer_rightClick_ObjectIDMode()
{
    if (m_ui->selectObject->isChecked())
        m_ui->selectObject->toggle();
}

void RenderView::on_lwFrameBuffer_rightClick_MaterialIDMode()
{
    if (m_ui->selectMaterial->isChecked())
        m_ui->selectMaterial->toggle();
}

void RenderView::toggleClickToFocusOverlayEnabled()
{
    // A shortcut only flips the action here; the view is told in the nested run that the flip
    // causes.
    if (!FlipIfShortcut(sender(), m_ui->clickToFocusOverlay))
        m_ui->view->SetClickToFocusOverlayEnabled(m_ui->clickToFocusOverlay->isChecked());
}

void RenderView::toggleSelObjIDOverlayEnabled()
{
    if (!FlipIfShortcut(sender(), m_ui->selObjIdOverlay))
        m_ui->view->SetSelectObjectOverlayEnabled(m_ui->selObjIdOverlay->isChecked());
}

void RenderView::toggleSelMatIDOverlayEnabled()
{
    if (!FlipIfShortcut(sender(), m_ui->selMatIdOverlay))
        m_ui->view->SetSelectMaterialOverlayEnabled(m_ui->selMatIdOverlay->isChecked());
}

void RenderView::toggleIsolateSelected()
{
    // The shortcut: the action itself flips, and its toggled signal tells the host.
    m_ui->isolateSelected->toggle();
}

void RenderView::toggleIsolateSelected(bool toggle)
{
    // When the action's own signal leads here, the states already agree. For another caller the
    // action is brought into line with its signal blocked, so this slot is not run again and the
    // host is told once.
    if (m_ui->isolateSelected->isChecked() != toggle) {
        const QSignalBlocker block(m_ui->isolateSelected);
        m_ui->isolateSelected->setChecked(toggle);
    }
    if (m_host)
        m_host->SetIsolateSelected(toggle);
}

void RenderView::toggleIsolateLock()
{
    // Does the same as a right click on the tool bar button, in the same order: flip first, then
    // signal, as the slot below passes IsOn() to the host.
    m_ui->isolateSelected->ToggleIcon();
    Q_EMIT m_ui->isolateSelected->rightClicked();
}

void RenderView::on_isolateSelectedMenuAction_rightClicked()
{
    if (m_host)
        m_host->IsolateLockChanged(m_ui->isolateSelected->IsOn());
}

void RenderView::toggleInteractiveCamera()
{
    // The state is kept in this member and not in an action, so each call flips it. Turning it on
    // ends click to focus but leaves the object and material modes alone.
    m_interactiveCamera = !m_interactiveCamera;
    if (m_interactiveCamera)
        Uncheck(m_ui->clickToFocus);
    m_ui->view->SetInteractiveCamera(m_interactiveCamera);
}
