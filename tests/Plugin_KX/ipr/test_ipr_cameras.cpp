// The cameras an IPR session offers, the view it locks to, and the view preparation of a pass.
#include "IprFixture.h"

#include "AOVList.h"
#include "ColorSettings.h"
#include "PostEffectState.h"

#include <kxhost/runtime.h>

namespace {

// Adds session 0 to the base fixture's scene, whose first object is the camera "Camera" and whose
// view "Perspective" looks through it. The expected names and indices build on these two.
class IprCamerasTest : public IprFixture {
protected:
    void SetUp() override
    {
        IprFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so it has to be asked for
        // here before the document and view are used.
        if (HasFailure())
            return;
        // Owned by the fixture's sessions list and valid until TearDown clears it.
        session = &AddSession(0);
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        EXPECT_TRUE(session->GetCameraNames(names));
        return names;
    }
    // The document's render settings without their renderer video post.
    static void RemoveRendererVideoPost()
    {
        if (BaseVideoPost* vp = FindVideoPost(doc().GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST))
            vp->Destroy();
        // A failure here returns from this helper alone; the calling test carries on.
        ASSERT_EQ(FindVideoPost(doc().GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST), nullptr);
    }
    std::pair<std::string, Int32> Current()
    {
        std::string name;
        // Starts at -2 because -1 is a real answer, meaning no entry. An index that was never
        // written therefore stands out.
        Int32 index = -2;
        EXPECT_TRUE(session->GetCurrentCamera(name, index));
        return {name, index};
    }

    TestSession* session = nullptr;
};

} // namespace

TEST_F(IprCamerasTest, CamerasAreListedInTreeOrderUnderUniqueNames)
{
    // The "< Render >" entry at index 0 depends on a render view. Tests that set none find
    // "Camera" at index 0 instead.
    doc().SetRenderView(view);
    // Made first, placed last: the list follows the tree, not the order of making.
    kxhost::Object* group = doc().AddObject(Onull, "Group");
    kxhost::Object* later = doc().AddObject(Ocamera, "Shot", group);
    kxhost::Object* top = doc().AddObject(Ocamera, "Shot");
    group->Remove();
    // Reinserted behind top, so the tree reads Camera, Shot, then Group with its own Shot. That
    // later one, though made first, gets the suffix.
    doc().InsertObject(group, nullptr, top);
    kxhost::View* side = doc().AddView("Camera");
    session->BuildCameraList();
    // Object cameras come first and views after them, sharing one set of names: the view "Camera"
    // becomes "Camera.1" because the scene camera already has the name.
    EXPECT_EQ(Names(), (std::vector<std::string>{"< Render >", "Camera", "Shot", "Shot.1", "Perspective", "Camera.1"}));
    // Links and names share their indices, so a position in the name list finds its camera here.
    EXPECT_EQ(session->CameraLinks().Resolve(2, &doc()), top);
    EXPECT_EQ(session->CameraLinks().Resolve(3, &doc()), later);
    EXPECT_EQ(session->CameraLinks().Resolve(5, &doc()), side);

    // A deleted camera is not offered.
    top->Destroy();
    // The list is not rebuilt in between: "Shot.1" keeps its suffix although the plain "Shot" is
    // gone.
    EXPECT_EQ(Names(), (std::vector<std::string>{"< Render >", "Camera", "Shot.1", "Perspective", "Camera.1"}));
    // Names are not read while the session lock is held.
    session->SessionLock().Lock();
    std::vector<std::string> names{"stale"};
    // Must give up at once instead of waiting, since the lock is released only after these calls.
    // The stale entry is cleared even on failure.
    EXPECT_FALSE(session->GetCameraNames(names));
    EXPECT_TRUE(names.empty());
    std::string name;
    Int32 index = 0;
    EXPECT_FALSE(session->GetCurrentCamera(name, index));
    session->SessionLock().Unlock();
}

TEST_F(IprCamerasTest, SelectingTheRenderCameraOrANamedOne)
{
    doc().SetRenderView(view);
    session->BuildCameraList();
    ASSERT_TRUE(session->SelectCamera("< Render >"));
    EXPECT_EQ(session->Source().mode, CAMERASELECT_RENDER_VIEW);
    EXPECT_EQ(session->Source().document, &doc());
    EXPECT_EQ(Current(), std::make_pair(std::string("< Render >"), 0));
    EXPECT_TRUE(session->IsViewLocked());

    // The same name again changes nothing (a running session's update clears the flag).
    ASSERT_TRUE(session->Start());
    // Clears the changed flag left by the first selection; without it the check after the repeated
    // selection could not tell the two apart.
    session->Update(false, false);
    ASSERT_FALSE(session->IsChanged());
    // The flag and the counter are both compared, as a repeated selection must neither mark the
    // session nor reach the mini renderer.
    const Int32 counter = session->GetMiniRenderer()->GetChangeCounter();
    ASSERT_TRUE(session->SelectCamera("< Render >"));
    EXPECT_FALSE(session->IsChanged());
    EXPECT_EQ(session->GetMiniRenderer()->GetChangeCounter(), counter);

    ASSERT_TRUE(session->SelectCamera("Camera"));
    EXPECT_EQ(session->Source().mode, CAMERASELECT_CAMERA);
    EXPECT_EQ(doc().ResolveLink(session->Source().link), doc().GetFirstObject());
    EXPECT_EQ(Current(), std::make_pair(std::string("Camera"), 1));
    EXPECT_TRUE(session->IsChanged());
}

TEST_F(IprCamerasTest, AViewLocksToTheCameraItLooksThrough)
{
    session->BuildCameraList();
    // With false as the last argument the view stands for the scene camera it looks through; with
    // true, below, the view itself becomes the source.
    session->LockViewCamera(view, false, false);
    EXPECT_EQ(session->Source().mode, CAMERASELECT_CAMERA);
    EXPECT_EQ(Current(), std::make_pair(std::string("Camera"), 0));
    // As a view of its own it is the view's entry.
    session->LockViewCamera(view, false, true);
    EXPECT_EQ(session->Source().mode, CAMERASELECT_VIEW);
    EXPECT_EQ(doc().ResolveLink(session->Source().link), view);
    EXPECT_EQ(Current(), std::make_pair(std::string("Perspective"), 1));
}

TEST_F(IprCamerasTest, ToggleViewLockTwiceFollowsTheActiveViewAgain)
{
    session->BuildCameraList();
    // The first toggle locks to the camera of the active view. The second goes back to following
    // that view, which has no list entry, hence the empty name and -1.
    session->ToggleViewLock();
    EXPECT_TRUE(session->IsViewLocked());
    EXPECT_EQ(Current(), std::make_pair(std::string("Camera"), 0));
    session->ToggleViewLock();
    EXPECT_FALSE(session->IsViewLocked());
    EXPECT_EQ(session->Source().mode, CAMERASELECT_ACTIVE_VIEW);
    EXPECT_EQ(Current(), std::make_pair(std::string(), -1));
}

TEST_F(IprCamerasTest, PrepareViewWithoutEditsLeavesTheDocumentAlone)
{
    // No renderer video post and nothing edited.
    kxhost::RenderSettings* rs = doc().RenderSettingsElement();
    ASSERT_NE(rs, nullptr);
    RemoveRendererVideoPost();
    // A value set by hand, to show that without a video post to read from the session's own mode
    // is kept.
    session->SetEngineModeMember(1);
    const size_t undoGroups = doc().UndoGroups().size();
    const Int64 updates = host().UpdateCount();
    // Not a real object, just a non-null start value: it shows that PrepareView writes null
    // itself. It must never be dereferenced.
    BaseVideoPost* videoPost = reinterpret_cast<BaseVideoPost*>(1);
    HostRenderSettings* renderData = nullptr;
    PostEffectSources sources;
    HostObject* camera = nullptr;
    double value = 0.0;
    session->PrepareView(&doc(), videoPost, renderData, sources, camera, value);
    EXPECT_EQ(videoPost, nullptr);
    EXPECT_EQ(renderData, doc().GetActiveRenderSettings());
    EXPECT_EQ(camera, doc().GetFirstObject()); // what the active view looks through
    // The value used when no video post supplies one.
    EXPECT_DOUBLE_EQ(value, 10000.0);
    EXPECT_EQ(session->GetEngineMode(), 1);
    EXPECT_EQ(FindVideoPost(rs, ID_RENDERER_VIDEOPOST), nullptr);
    EXPECT_EQ(doc().UndoGroups().size(), undoGroups);
    EXPECT_EQ(host().UpdateCount(), updates);
    // The render camera is set up for the session's frame.
    ASSERT_NE(session->GetRenderCamera(), nullptr);
    EXPECT_EQ(session->GetRenderCamera()->GetImageWidth(), 64u);
    EXPECT_EQ(session->GetRenderCamera()->GetImageHeight(), 48u);
}

TEST_F(IprCamerasTest, PrepareViewWritesEditsBackInOneUndoStep)
{
    RemoveRendererVideoPost();
    // Marks the OCIO group as edited in the session, so PrepareView writes the names set below to
    // the document instead of leaving it alone.
    session->EditedFlags()[IPREDIT_OCIO].edited = 1;
    session->SetOcioNames("sRGB", "ACES 1.0 SDR-video");
    const Int64 updates = host().UpdateCount();
    BaseVideoPost* videoPost = nullptr;
    HostRenderSettings* renderData = nullptr;
    PostEffectSources sources;
    HostObject* camera = nullptr;
    double value = 0.0;
    session->PrepareView(&doc(), videoPost, renderData, sources, camera, value);
    // The missing renderer video post was added in an undo step, and the host refreshes.
    ASSERT_NE(videoPost, nullptr);
    EXPECT_EQ(FindVideoPost(doc().GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST), videoPost);
    ASSERT_FALSE(doc().UndoGroups().empty());
    const auto& group = doc().UndoGroups().back();
    // Adding the video post is the group's single entry; the values written into it get no record
    // of their own, so one undo takes back both.
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].kind, UNDOTYPE_NEW);
    EXPECT_FALSE(doc().IsUndoOpen());
    EXPECT_EQ(host().UpdateCount(), updates + 1);
    const BaseContainer* data = videoPost->GetDataInstance();
    EXPECT_EQ(data->GetString(RS_OCIO_DISPLAY, HostString()), HostString("sRGB"));
    EXPECT_EQ(data->GetString(RS_OCIO_VIEW, HostString()), HostString("ACES 1.0 SDR-video"));
    // The flag is cleared once written, so the next pass does not write the same edit again.
    EXPECT_EQ(session->EditedFlags()[IPREDIT_OCIO].edited, 0);

    // An edit of another group keeps the document's OCIO choice; the post-effect scale is read.
    videoPost->SetParameter(DescriptionId(1802), HostVariant(2500.0), 0);
    session->EditedFlags()[IPREDIT_BLOOM].edited = 1;
    // Emptied on purpose: if the bloom edit also wrote the OCIO names, the document's "sRGB" would
    // be lost.
    session->SetOcioNames("", "");
    session->PrepareView(&doc(), videoPost, renderData, sources, camera, value);
    // The video post exists by now, so the step records a change and not a new element.
    EXPECT_EQ(doc().UndoGroups().back().back().kind, UNDOTYPE_CHANGE);
    EXPECT_EQ(data->GetString(RS_OCIO_DISPLAY, HostString()), HostString("sRGB"));
    EXPECT_DOUBLE_EQ(value, 2500.0);
}

TEST_F(IprCamerasTest, PrepareViewOfNoDocumentIsReported)
{
    BaseVideoPost* videoPost = nullptr;
    // Starts non-null so that the null expected below must have been written by the call.
    HostRenderSettings* renderData = reinterpret_cast<HostRenderSettings*>(1);
    PostEffectSources sources;
    HostObject* camera = nullptr;
    double value = 0.0;
    session->PrepareView(nullptr, videoPost, renderData, sources, camera, value);
    EXPECT_EQ(renderData, nullptr);
    EXPECT_DOUBLE_EQ(value, 10000.0);
    // A missing document is reported on the console and the call still returns, with its outputs
    // set to defaults.
    EXPECT_NE(host().ConsoleText().find("Lorvane: Assertion failed"), std::string::npos);
}
