// Picks through one-pixel renders of a core scene: the focus distance, the object id and the
// material index under the pointer, and the host's lock around them.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewPick.h"

#include <lw/lwcore.h>
#include <lw/lwmesh.h>
#include <lw/lwoptions.h>
#include <lw/lwrender.h>
#include <lw/lwscene.h>
#include <lw/lwshader.h>
#include <lw/lwtest.h>

#include <QAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The frame is 8 by 4, so valid pick points run from 0 to 7 in x and 0 to 3 in y. The tests use
// these limits as literals: kW - 1 is the last column, kW the first point outside.
constexpr int kW = 8;
constexpr int kH = 4;

// Stands in for the application behind RenderView. Each callback appends a line to calls, so a
// test can compare the whole order of a pick at once, while grant, answer and renderForReal choose
// at which step the pick stops short.
class PickHost final : public RenderViewHost {
public:
    bool LockRendererForPick(LWScene*& s, LWCamera*& c, int32_t x, int32_t y) override
    {
        calls.push_back("lock " + std::to_string(x) + "," + std::to_string(y));
        s = scene;
        c = camera;
        return grant;
    }
    bool RenderPickFrame(LWScene* s, LWCamera* c) override
    {
        calls.push_back("render");
        // The options are sampled here because the pick changes them only around the render;
        // afterwards the old values are expected back. The object returned belongs to the caller
        // and is deleted below. Without current options both flags read false.
        LWRenderOptions* current = LWTest_CurrentRenderOptions();
        overrideDuringRender = current && current->GetBool("MaterialOverrideEnabled");
        progressiveDuringRender = current && current->GetBool("ProgressiveRenderingEnabled");
        LW_RenderOption_Delete(current);
        // The camera's region is read during the render, when the pick has narrowed it to the
        // pixel under the pointer.
        uint32_t x = 0, y = 0, w = 0, h = 0;
        c->GetRegion(x, y, w, h);
        region = {int(x), int(y), int(w), int(h)};
        if (!renderForReal)
            return answer;
        // The render is the left operand, so it runs even when answer is false: the host then
        // reports failure after a real render has taken place.
        return LW_Renderer_Render(c, s, false, false, nullptr, nullptr) && answer;
    }
    void SetFocusDistance(float d) override { calls.push_back("focus " + std::to_string(d)), focus = d; }
    void SelectObjectById(int32_t id) override { calls.push_back("object " + std::to_string(id)); }
    void SelectMaterialByIndex(int32_t i) override { calls.push_back("material " + std::to_string(i)); }
    void UnlockRendererAfterPick() override { calls.push_back("unlock"); }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    bool grant = true;
    bool answer = true;
    bool renderForReal = true;
    bool overrideDuringRender = false;
    // Starts at the opposite of what the focus test expects, as overrideDuringRender does, so a
    // pick that never reaches RenderPickFrame cannot pass by leaving the defaults alone.
    bool progressiveDuringRender = true;
    std::vector<int> region;
    float focus = -1.0f;
    std::vector<std::string> calls;
};

// Builds a core scene with one quad, whose distance, object id and material are known, and
// connects it to the window through the host. The renderer is set up first, since the scene
// objects come from the same core library.
class RenderViewPick : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(LW_Renderer_Init(false));
        const int device = 0;
        ASSERT_TRUE(LW_Renderer_Create(1, &device));
        host.scene = LW_Scene_New();
        host.camera = LW_Camera_New();
        // Orthographic along +z from the origin, one unit a pixel; a quad 500 units ahead covers it.
        host.camera->SetImageSizeAndRegion(kW, kH, 0, 0, kW, kH);
        ASSERT_TRUE(host.camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        // A field of view of 8 units over 8 pixels gives the one unit a pixel, and the aspect of 4
        // / 8 makes the height 4 units for 4 rows.
        host.camera->SetFieldOfView(float(kW), 0, -1);
        host.camera->SetAspect(float(kH) / float(kW), -1);
        host.camera->SetFarClip(10000.0f, -1);
        for (const char* name : {"pick.a", "pick.b", "pick.c"})
            materials.push_back(LW_Material_Get(name));
        mesh = LW_Mesh_New("quad");
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(1);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        // The mesh has a single slot, holding the third material. Its own index could only be 0,
        // so the expected answer of 2 shows that the pick reports the place in the list of all
        // material names.
        LWMaterial* slot = materials[2];
        layout->Setup(true, 1, false, "quad", &slot, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&slot, 1);
        mesh->SetTransform(LWMatrix4x4(), -1);
        ASSERT_TRUE(mesh->BeginPrimitives(1));
        // The corners reach 100 units to each side, far beyond the 8 by 4 view, and share z = 500,
        // so every pixel of the frame gives the same distance.
        float r[4][3] = {{-100, -100, 500}, {100, -100, 500}, {100, 100, 500}, {-100, 100, 500}};
        ASSERT_TRUE(mesh->AddQuad(r[0], r[1], r[2], r[3], nullptr, 0, 1, 2, 3, 0));
        ASSERT_TRUE(mesh->EndPrimitives(0));
        mesh->SetObjectId(7);
        host.scene->AddMesh(mesh);
        // Options the picks change and must give back.
        LWRenderOptions* options = LW_RenderOption_New();
        // Both values are the opposite of what a focus or object pick renders with, so the change
        // and the return to the old value can both be seen.
        options->SetBool("MaterialOverrideEnabled", false);
        options->SetBool("ProgressiveRenderingEnabled", true);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
        window.SetHost(&host);
    }
    void TearDown() override
    {
        // The host is detached before the scene and camera it points to are deleted. The mesh goes
        // after the scene that lists it, and the materials after the mesh that uses them.
        window.SetHost(nullptr);
        LW_Scene_Delete(host.scene);
        LW_Mesh_Delete(mesh);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        LW_Camera_Delete(host.camera);
        LWTest_Reset();
    }
    static bool CurrentOverride()
    {
        LWRenderOptions* current = LWTest_CurrentRenderOptions();
        const bool on = current && current->GetBool("MaterialOverrideEnabled");
        LW_RenderOption_Delete(current);
        return on;
    }

    PickHost host;
    LWMesh* mesh = nullptr;
    std::vector<LWMaterial*> materials;
    // Declared after host, so it is destroyed first and the host outlives the window that was
    // given its address.
    RenderView window;
};

} // namespace

TEST_F(RenderViewPick, PicksReadTheSceneUnderThePoint)
{
    window.on_lwFramebufferClickToFocus(kW, kH, QPoint(kW - 1, 2));
    EXPECT_NEAR(host.focus, 500.0f, 1.0f);
    EXPECT_NEAR(window.GetLastPickedFocus(), 500.0f, 1.0f);
    // The region is the picked point with a size of one by one, here {7, 2, 1, 1}.
    EXPECT_EQ(host.region, (std::vector<int>{kW - 1, 2, 1, 1}));
    EXPECT_TRUE(host.overrideDuringRender);
    EXPECT_FALSE(host.progressiveDuringRender);
    EXPECT_FALSE(CurrentOverride());

    host.calls.clear();
    window.on_lwFramebufferSelectObject(kW, kH, QPoint(3, 1));
    // The object is reported between the render and the unlock, so the host still holds its lock
    // when it handles the selection.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"lock 3,1", "render", "object 7", "unlock"}));
    EXPECT_TRUE(host.overrideDuringRender);
    EXPECT_FALSE(CurrentOverride());

    const std::vector<std::string> names = LW_Material_GetNames();
    const auto at = std::find(names.begin(), names.end(), "pick.c");
    ASSERT_NE(at, names.end());
    // Checks the premise of the literal "material 2" below: names left over from elsewhere would
    // shift the index.
    ASSERT_EQ(at - names.begin(), 2);
    host.calls.clear();
    window.on_lwFramebufferSelectMaterial(kW, kH, QPoint(0, 0));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"lock 0,0", "render", "material 2", "unlock"}));
    // The material pick renders with the scene's own materials.
    EXPECT_FALSE(host.overrideDuringRender);
}

TEST_F(RenderViewPick, TheLockAroundAPick)
{
    // Outside the frame: no lock is taken.
    window.on_lwFramebufferSelectObject(kW, kH, QPoint(kW, 0));
    window.on_lwFramebufferSelectObject(kW, kH, QPoint(0, -1));
    EXPECT_TRUE(host.calls.empty());

    host.grant = false;
    window.on_lwFramebufferClickToFocus(kW, kH, QPoint(1, 1));
    // A refused lock ends the pick at once: no render, and no unlock either, since nothing was
    // granted.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"lock 1,1"}));

    host.grant = true;
    host.answer = false;
    host.calls.clear();
    window.on_lwFramebufferClickToFocus(kW, kH, QPoint(1, 1));
    // A failed render reports no focus, yet the unlock still follows and the options are put back.
    // Any lock that was granted has to be released on this path too.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"lock 1,1", "render", "unlock"}));
    EXPECT_FALSE(CurrentOverride());

    // A render that delivers nothing sends the depth sink's start value.
    host.answer = true;
    host.renderForReal = false;
    host.calls.clear();
    window.on_lwFramebufferClickToFocus(kW, kH, QPoint(1, 1));
    EXPECT_FLOAT_EQ(host.focus, 1.0f);
}

// The first argument of OutputBlock selects a name from the list given to the constructor, and the
// sink takes a value only if that name is its own.
TEST(PickBlockSink, KeepsTheFirstValueOfItsChannel)
{
    PickBlockSink depth("ClickToFocus", {"ClickToFocus"});
    const float block[2] = {12.5f, 99.0f};
    // Index 1 lies past the one-name list, so the block is ignored and the depth keeps its start
    // value of 1.
    depth.OutputBlock(1, 0, 0, 0, 1, 1, 1, "SCALAR", "FLOAT32", false, block);
    EXPECT_FLOAT_EQ(depth.Depth(), 1.0f);
    // The block is two pixels wide, 12.5 and 99; only the first is kept.
    depth.OutputBlock(0, 0, 0, 0, 2, 1, 2, "SCALAR", "FLOAT32", false, block);
    EXPECT_FLOAT_EQ(depth.Depth(), 12.5f);
    // Index 0 is valid here but names "MatID", not the "ID" this sink wants, so the id stays 0.
    PickBlockSink id("ID", {"MatID"});
    id.OutputBlock(0, 0, 0, 0, 1, 1, 1, "SCALAR", "FLOAT32", false, block);
    EXPECT_EQ(id.Id(), 0);
    PickBlockSink object("ID", {"ID"});
    const float big[1] = {3e10f};
    object.OutputBlock(0, 0, 0, 0, 1, 1, 1, "SCALAR", "FLOAT32", false, block);
    // The float 12.5 is cut to 12, not rounded to 13.
    EXPECT_EQ(object.Id(), 12);
    // 3e10 is above the int32_t maximum of 2147483647, where a plain cast would be undefined. The
    // sink gives 0 and does not keep the earlier 12.
    object.OutputBlock(0, 0, 0, 0, 1, 1, 1, "SCALAR", "FLOAT32", false, big);
    EXPECT_EQ(object.Id(), 0);
}

// The modes are switched through the actions, as a user would do it, and read back from the view,
// so the test covers the link between the two as well as the exclusion. No host is needed, as
// nothing is picked.
TEST(RenderViewPickModes, ModesExcludeEachOther)
{
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    ui.clickToFocus->setChecked(true);
    EXPECT_TRUE(ui.view->GetClickToFocusMode());
    ui.selectObject->setChecked(true);
    EXPECT_FALSE(ui.clickToFocus->isChecked());
    EXPECT_FALSE(ui.view->GetClickToFocusMode());
    EXPECT_TRUE(ui.view->GetSelectObjectMode());
    ui.selectMaterial->setChecked(true);
    EXPECT_FALSE(ui.selectObject->isChecked());
    EXPECT_TRUE(ui.view->GetSelectMaterialMode());
    // A right click in the view leaves the material mode, and the action has to follow so that it
    // does not stay checked for a mode that is off.
    window.on_lwFrameBuffer_rightClick_MaterialIDMode();
    EXPECT_FALSE(ui.selectMaterial->isChecked());
    // The interactive camera turns click to focus off.
    ui.clickToFocus->setChecked(true);
    window.toggleInteractiveCamera();
    EXPECT_FALSE(ui.clickToFocus->isChecked());
}
