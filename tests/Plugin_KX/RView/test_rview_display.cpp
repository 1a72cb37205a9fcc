// The RenderView dialog's display transform: the window shows colour buffers through the display
// LUT of the document's OCIO display and view, from the dialog's opening on and after every
// document change, and lets go of it before the OCIO cache is flushed at the end of the activity.
#include "RViewFixture.h"

#include "ColorSettings.h"
#include "OCIOConfigCache.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"

#include <kxhost/document.h>
#include <kxhost/ui.h>
#include <lw/lwtest.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RViewDisplayTest : public RViewFixture {
protected:
    static RViewDialog& dialog() { return *GetRenderViewDialog(); }
    static bool OpenDialog()
    {
        if (!host().CallCommand(RVIEW_CMD_OPEN, 0))
            return false;
        RunLoop();
        return dialog().IsOpen();
    }
    static void RunLoop(double seconds = 0.1)
    {
        // Returns once the queue is empty; the bound is for a slow machine under ThreadSanitizer.
        ui().RunMainLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 30.0);
        ui().RunMainLoopUntil(nullptr, seconds);
    }
    // The renderer settings of the document's active render settings, made when missing.
    static BaseContainer& RendererSettings()
    {
        HostRenderSettings* rs = host().ActiveDocument().GetActiveRenderSettings();
        BaseVideoPost* vp = FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
        if (!vp)
            vp = dynamic_cast<kxhost::RenderSettings*>(rs)->AddVideoPost(ID_RENDERER_VIDEOPOST);
        return *vp->GetDataInstance();
    }
    // The LUT of the last display call of the window's live picture.
    static const void* LastDisplayedLut()
    {
        const void* lut = nullptr;
        bool found = false;
        for (const LWTestDisplayCall& call : LWTest_DisplayCalls())
            if (call.function == "GPURender") {
                lut = call.ocioLut;
                found = true;
            }
        EXPECT_TRUE(found) << "the window drew nothing";
        return lut;
    }
};

TEST_F(RViewDisplayTest, TheWindowShowsTheDocumentsDisplayAndViewFromItsOpeningOn)
{
    RendererSettings().SetString(RS_RENDERING_COLORSPACE, HostString("ACEScg"));
    ASSERT_TRUE(OpenDialog());
    ASSERT_NE(g_renderViewWindow, nullptr);
    // The core configuration's default display and view: what the first window is made with.
    const LWOCIOLUT* untonemapped = GetOCIOLUT("$OCIO", "ACEScg", "sRGB", "Un-tone-mapped");
    ASSERT_NE(untonemapped, nullptr);
    EXPECT_EQ(g_renderViewWindow->GetOcioLut(), untonemapped);
    EXPECT_EQ(LastDisplayedLut(), untonemapped) << "the window's picture goes through the LUT";

    // A document change brings the new view.
    RendererSettings().SetString(RS_OCIO_VIEW, HostString("Raw"));
    LWTest_ClearDisplayCalls();
    ui().SendDocumentChanged();
    RunLoop();
    const LWOCIOLUT* raw = GetOCIOLUT("$OCIO", "ACEScg", "sRGB", "Raw");
    ASSERT_NE(raw, nullptr);
    EXPECT_NE(raw, untonemapped);
    EXPECT_EQ(g_renderViewWindow->GetOcioLut(), raw);
    EXPECT_EQ(LastDisplayedLut(), raw);

    // Changed while the dialog is closed: the window, which outlives it, shows it at the next opening.
    ASSERT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    RendererSettings().SetString(RS_OCIO_VIEW, HostString("Un-tone-mapped"));
    RendererSettings().SetString(RS_RENDERING_COLORSPACE, HostString("scene-linear Rec.709-sRGB"));
    ASSERT_TRUE(OpenDialog());
    const LWOCIOLUT* linear = GetOCIOLUT("$OCIO", "scene-linear Rec.709-sRGB", "sRGB", "Un-tone-mapped");
    ASSERT_NE(linear, nullptr);
    EXPECT_NE(linear, untonemapped);
    EXPECT_EQ(g_renderViewWindow->GetOcioLut(), linear);
}

TEST_F(RViewDisplayTest, TheWindowLetsGoOfItsLutBeforeTheCacheIsFlushed)
{
    ASSERT_TRUE(OpenDialog());
    ASSERT_NE(g_renderViewWindow, nullptr);
    ASSERT_NE(g_renderViewWindow->GetOcioLut(), nullptr);
    // A redraw still pending when the activity ends runs after the flush: without the LUT, not
    // through the freed one.
    NewLWFrameBuffer* view = g_renderViewWindow->GetUi().view;
    view->SetUpdatePending(true);
    Message(1001);
    EXPECT_EQ(g_renderViewWindow->GetOcioLut(), nullptr);
    LWTest_ClearDisplayCalls();
    RunLoop();
    EXPECT_EQ(LastDisplayedLut(), nullptr);
}

} // namespace
