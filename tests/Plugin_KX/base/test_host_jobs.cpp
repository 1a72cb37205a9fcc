// The host-environment helpers that run work on a host thread and read the keyboard.
#include "support/PluginFixture.h"

#include "base/HostEnvironment.h"

#include <kx/bitmap.h>
#include <kx/dialog.h>
#include <kxhost/dialogtest.h>

#include <filesystem>

namespace {

constexpr Int32 kKeyboard = 1801812322;
constexpr Int32 kShiftChannel = 61456;

class HostJobsTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
    }
};

} // namespace

TEST_F(HostJobsTest, WorkRunsOnAHostThreadAndIsWaitedFor)
{
    bool onHostThread = false, ran = false;
    ASSERT_TRUE(RunInHostThread([&] {
        onHostThread = kxhost::IsHostThread();
        ran = true;
    }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onHostThread);
    EXPECT_FALSE(kxhost::IsHostThread());
}

TEST_F(HostJobsTest, BitmapLoadsOnAHostThread)
{
    HostBitmap* bitmap = kx::AllocBitmap();
    ASSERT_NE(bitmap, nullptr);
    const std::string plate = std::string(LW_TEST_FIXTURES_DIR) + "/kxd/environment/plate.png";
    EXPECT_EQ(LoadBitmapInThread(bitmap, HostPath(HostString(plate.c_str()))), IMAGERESULT_OK);
    EXPECT_GT(bitmap->GetWidth(), 0);
    EXPECT_EQ(LoadBitmapInThread(bitmap, HostPath(HostString("/no/such/file.png"))), IMAGERESULT_NOTEXISTING);
    kx::FreeBitmap(bitmap);
}

TEST_F(HostJobsTest, KeysAndUniqueIds)
{
    // No key is held at first, with or without the interface services.
    EXPECT_FALSE(IsKeyDown(kShiftChannel));
    host().SetUiServices(true);
    EXPECT_FALSE(IsKeyDown(kShiftChannel));
    BaseContainer held;
    held.SetInt32(INPUT_VALUE, 1);
    kxhost::SetInputState(kKeyboard, kShiftChannel, held);
    EXPECT_TRUE(IsKeyDown(kShiftChannel));
    EXPECT_FALSE(IsKeyDown(61457));
    kxhost::ClearInputState(kKeyboard, kShiftChannel);
    EXPECT_FALSE(IsKeyDown(kShiftChannel));
    // The host's dialogs press Escape on the same device the plug-in asks.
    kxhost::SetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, held);
    EXPECT_TRUE(IsKeyDown(KEY_ESCAPE));
    kxhost::ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
    EXPECT_FALSE(IsKeyDown(KEY_ESCAPE));

    EXPECT_GT(GetThreadCount(), 0);
    EXPECT_EQ(UniqueIdHexOfNode(nullptr), "");
    HostElement* material = host().AllocElement(5703);
    ASSERT_NE(material, nullptr);
    const std::string hex = UniqueIdHexOfNode(material);
    ASSERT_GT(material->GetMarker().GetSize(), 0);
    EXPECT_EQ(hex.size(), size_t(material->GetMarker().GetSize()) * 2);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    material->Destroy();
}

TEST_F(HostJobsTest, MaterialsAreMadeWithUndoOnTheActiveMaterialsLayer)
{
    kxhost::Document& doc = host().ActiveDocument();
    HostLayer* props = doc.AddLayer("Props");
    ASSERT_NE(props, nullptr);
    kxhost::Material* existing = doc.AddMaterial(5703, "Mat");
    ASSERT_NE(existing, nullptr);
    existing->SetLayer(props);
    doc.SetActiveMaterial(existing);
    const auto kinds = [&doc](size_t group) {
        std::vector<Int32> out;
        for (const kxhost::UndoStep& s : doc.UndoGroups().at(group))
            out.push_back(s.kind);
        return out;
    };

    // Selected, first, uniquely named, in a group of its own: new, then the layer change.
    HostMaterial* first = CreateMaterialInDocument(&doc, 5703, HostString("Mat"), true, nullptr, true, true);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->GetName().ToUtf8(), "Mat");
    EXPECT_EQ(doc.GetFirstMaterial(), first);
    EXPECT_EQ(dynamic_cast<kxhost::Material*>(first)->LayerName(), "Props");
    EXPECT_EQ(doc.GetActiveMaterial(), first);
    EXPECT_EQ(existing->GetBits() & BIT_ACTIVE, 0u);
    ASSERT_EQ(doc.UndoGroups().size(), 1u);
    EXPECT_EQ(kinds(0), (std::vector<Int32>{UNDOTYPE_NEW, UNDOTYPE_CHANGE}));
    EXPECT_FALSE(doc.IsUndoOpen());

    // Inside the caller's group, after a predecessor, the name kept as given and the selection
    // left alone.
    doc.StartUndo();
    HostMaterial* second = CreateMaterialInDocument(&doc, 5703, HostString("Mat"), false, existing, false, false);
    doc.EndUndo();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetName().ToUtf8(), "Mat");
    EXPECT_EQ(existing->GetNext(), second);
    EXPECT_EQ(doc.GetActiveMaterial(), first);
    ASSERT_EQ(doc.UndoGroups().size(), 2u);
    EXPECT_EQ(kinds(1), (std::vector<Int32>{UNDOTYPE_NEW, UNDOTYPE_CHANGE}));

    // Without an active material there is no layer to take: only the new step.
    doc.SetActiveMaterial(nullptr);
    HostMaterial* plain = CreateMaterialInDocument(&doc, 5703, HostString(), false, nullptr, true, true);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dynamic_cast<kxhost::Material*>(plain)->LayerName(), "");
    EXPECT_EQ(doc.GetActiveMaterial(), nullptr);
    EXPECT_EQ(kinds(2), (std::vector<Int32>{UNDOTYPE_NEW}));

    // What the host does not make as a material, and no document, give null and no undo group.
    EXPECT_EQ(CreateMaterialInDocument(&doc, Opolygon, HostString("X"), true, nullptr, true, true), nullptr);
    EXPECT_EQ(CreateMaterialInDocument(nullptr, 5703, HostString("X"), true, nullptr, true, true), nullptr);
    EXPECT_EQ(doc.UndoGroups().size(), 3u);
}
