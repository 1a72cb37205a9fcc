// Views, cameras and the render information of the host's render jobs.
#include <gtest/gtest.h>

#include <kxhost/kxd.h>
#include <kxhost/render.h>
#include <kxhost/runtime.h>

using namespace kxhost;

// Checks which camera a render job picks, and that views keep their settings through the text form
// of a document. The first test changes one document step by step, so each expectation depends on
// the views, links and cameras set up before it. A camera set on the job comes first, then the
// active view's linked or own camera, and without views the first camera in the document.
TEST(RenderJob, RenderCameraFollowsTheActiveView)
{
    Document doc;
    RenderJob job(doc);
    HostRenderCamera cam;
    EXPECT_FALSE(job.GetRenderCamera(cam)) << "no camera anywhere";
    Int32 x1, y1, x2, y2;
    EXPECT_FALSE(job.GetRenderRegion(x1, y1, x2, y2));

    Object* group = doc.AddObject(Onull, "Group");
    Matrix at;
    // The offset sits on the group while the camera's own matrix is left alone, so finding z = 50
    // in the result shows that parent matrices are included.
    at.off = Vector(0, 0, 50);
    group->SetMl(at);
    Object* shot = doc.AddObject(Ocamera, "Shot", group);
    ASSERT_TRUE(job.GetRenderCamera(cam)) << "without views the first camera renders";
    EXPECT_EQ(cam.camera, shot);
    EXPECT_EQ(cam.matrix.off, Vector(0, 0, 50));
    EXPECT_EQ(cam.name.ToUtf8(), "Shot");
    EXPECT_EQ(shot->GetDataInstance()->GetFloat(CAMERAOBJECT_FOCUS), 36.0);
    EXPECT_EQ(shot->GetDataInstance()->GetInt32(CAMERAOBJECT_PROJECTION, -1), CAMERAPROJECTION_PERSPECTIVE);

    // The first view becomes the active one without a call to SetActiveView.
    View* view = doc.AddView("Perspective");
    EXPECT_EQ(doc.GetActiveView(), view);
    ASSERT_TRUE(job.GetRenderCamera(cam));
    EXPECT_EQ(cam.camera, view->GetEditorCamera()) << "a view without a link uses its own camera";
    view->GetDataInstance()->SetLink(VIEW_CAMERA, group);
    ASSERT_TRUE(job.GetRenderCamera(cam));
    EXPECT_EQ(cam.camera, view->GetEditorCamera()) << "a linked object that is no camera";
    view->GetDataInstance()->SetLink(VIEW_CAMERA, shot);
    ASSERT_TRUE(job.GetRenderCamera(cam));
    EXPECT_EQ(cam.camera, shot);

    Object* other = doc.AddObject(Ocamera, "Other");
    // The active view still links to the other camera here, so this shows that the job's own
    // setting wins.
    job.SetCamera(other);
    ASSERT_TRUE(job.GetRenderCamera(cam));
    EXPECT_EQ(cam.camera, other);

    job.SetRegion(1, 2, 3, 4);
    ASSERT_TRUE(job.GetRenderRegion(x1, y1, x2, y2));
    EXPECT_EQ(x1 + y1 + x2 + y2, 10);
    job.SetStatusText(HostString("Rendering"));
    job.SetProgress(0.5);
    EXPECT_EQ(job.StatusText(), "Rendering");
    EXPECT_EQ(job.Progress(), 0.5);
}

TEST(RenderJob, ViewsTravelThroughKxdFiles)
{
    Runtime().Reset();
    Document doc;
    Object* shot = doc.AddObject(Ocamera, "Shot");
    doc.AddView("Top");
    View* second = doc.AddView("Perspective");
    // The second of two views is made active, so a reader that simply took the first would be
    // caught.
    doc.SetActiveView(second);
    second->GetDataInstance()->SetLink(VIEW_CAMERA, shot);
    // The roll is read back below through GetViewValue.
    second->GetDataInstance()->SetFloat(VIEW_ROLL, 0.5);
    Matrix m;
    m.off = Vector(1, 2, 3);
    // This moves the view's own camera, which is stored apart from the linked one. Both must
    // survive the round trip.
    second->EditorCamera().SetMl(m);

    std::string text = WriteDocumentText(doc);
    std::string error;
    auto back = ReadDocumentText(text, "views.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    ASSERT_EQ(back->Views().size(), 2u);
    HostView* active = back->GetActiveView();
    ASSERT_EQ(active, back->Views()[1].get());
    EXPECT_EQ(active->GetName().ToUtf8(), "Perspective");
    EXPECT_EQ(active->GetViewValue(), 0.5);
    EXPECT_EQ(active->GetEditorCamera()->GetMl().off, Vector(1, 2, 3));
    ASSERT_NE(active->GetSceneCamera(), nullptr);
    EXPECT_EQ(active->GetSceneCamera()->GetName().ToUtf8(), "Shot");
    EXPECT_EQ(WriteDocumentText(*back), text);

    EXPECT_EQ(ReadDocumentText(R"({"kxd": 1, "document": {"views": [{"type": 5100}]}})", "bad.kxd", error), nullptr);
    // The message has to name the entry by its index in the list.
    EXPECT_NE(error.find("views[0]"), std::string::npos) << error;
}
