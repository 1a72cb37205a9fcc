// The file GUI in a dialog and in the attribute manager: which controls the value enables, the
// rows the settings show, refused frame ranges, multi-object edits, drops, layer lists and drags
// out of the preview.
#include "GuiFixture.h"

#include "DataTypeGuisFile.h"
#include "base/Files.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <kx/customdata.h>
#include <kx/description.h>
#include <kx/dragdrop.h>
#include <kx/elements.h>

#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

// The description, the parameter access and the attribute manager's gadget lookup all use this
// number, so it has to match in all three.
constexpr Int32 kFileParam = 2000;
const DescriptionId kFileId(DescLevel{kFileParam, LWFILE_DATATYPE, 0});

LWFile File(const char* path = "", Int32 animation = 0, Int32 timing = 0)
{
    LWFile f;
    f.Reset();
    f.path = HostString(path);
    f.animation = animation;
    f.timing = timing;
    return f;
}

HostVariant Variant(const LWFile& f)
{
    // Wraps the value the way the GUI expects a custom data parameter; AsFile is the way back.
    return kx::MakeCustomDataVariant(LWFILE_DATATYPE, f);
}

const LWFile* AsFile(const HostVariant& v)
{
    // Returns a pointer to the data behind the variant and not a copy, so use it while the variant
    // still exists.
    return static_cast<const LWFile*>(v.GetCustomData(LWFILE_DATATYPE));
}

class FileGui : public GuiFixture {
protected:
    iCustomGUILWFileAM* OpenFile(const BaseContainer& settings = BaseContainer())
    {
        // The cast gives null if opening failed or another GUI came back, which is why the tests
        // assert the result before using it.
        return dynamic_cast<iCustomGUILWFileAM*>(Open(LWFILE_GUI, settings));
    }
    static BaseContainer Keywords(Int32 type, Int32 layers, Int32 colorSpace)
    {
        // Type 0 stands for images and 1 for another kind; the other two switch the layer row and
        // the colour space row.
        BaseContainer s;
        s.SetInt32(KxFourCC("lwft"), type);
        s.SetInt32(KxFourCC("lwfl"), layers);
        s.SetInt32(KxFourCC("lwfc"), colorSpace);
        return s;
    }
    // Two null objects whose description holds one LWFile parameter shown in the file GUI.
    std::vector<HostElement*> TwoObjects(const LWFile& a, const LWFile& b)
    {
        ParameterDescription layout;
        BaseContainer settings;
        settings.SetString(DESC_NAME, HostString("File"));
        settings.SetInt32(DESC_CUSTOMGUI, LWFILE_GUI);
        layout.AddParameter(kFileId, settings);
        // The description belongs to the type, not to one object, so it is set before the objects
        // are made and their parameter is written.
        kxhost::SetTypeDescription(Onull, layout);
        kxhost::Document& doc = host().ActiveDocument();
        std::vector<HostElement*> out;
        // Going through the addresses avoids copying the values and keeps the order: the first
        // object returned holds a, the second b.
        for (const LWFile* f : {&a, &b}) {
            HostElement* o = doc.AddObject(Onull, "O");
            EXPECT_TRUE(SetLWFileParameter(o, kFileId, *f));
            out.push_back(o);
        }
        return out;
    }
    // The states come back in the order of the ids, so the result can be compared directly with a
    // row of the table.
    static std::vector<bool> Enabled(const kxhost::DialogRef& gui, std::initializer_list<Int32> ids)
    {
        std::vector<bool> out;
        for (Int32 id : ids)
            out.push_back(gui.Info(id).enabled);
        return out;
    }
};

} // namespace

TEST_F(FileGui, ControlsAreEnabledByPathAnimationAndTiming)
{
    iCustomGUILWFileAM* gui = OpenFile();
    ASSERT_NE(gui, nullptr);
    // Columns: 1007 1008 1009 reload/open/show, 1012 detect, 1018 animation, 1019..1023 timing to
    // start offset, 1024..1026 range start, range end, loops.
    const struct {
        LWFile file;
        // The file buttons need a path, and detection needs a path and an animation mode other
        // than 0. The sequence fields need just the animation mode, and the range fields also need
        // timing 2. The last row has timing 2 but animation 0, so its range stays disabled.
        std::vector<bool> buttons, detectAndAnimation, sequence, range;
    } rows[] = {
        {File(), {false, false, false}, {false, true}, {false, false, false, false, false}, {false, false, false}},
        {File("a.png"), {true, true, true}, {false, true}, {false, false, false, false, false}, {false, false, false}},
        {File("", 1, 2), {false, false, false}, {false, true}, {true, true, true, true, true}, {true, true, true}},
        {File("a.png", 1, 0), {true, true, true}, {true, true}, {true, true, true, true, true}, {false, false, false}},
        {File("a.png", 3, 1), {true, true, true}, {true, true}, {true, true, true, true, true}, {false, false, false}},
        {File("a.png", 2, 2), {true, true, true}, {true, true}, {true, true, true, true, true}, {true, true, true}},
        {File("a.png", 0, 2), {true, true, true}, {false, true}, {false, false, false, false, false}, {false, false, false}},
    };
    for (const auto& row : rows) {
        // The rows share one dialog, so a control also has to be switched off again. The row 2/2
        // enables the range and the next one, 0/2, must disable it.
        gui->SetValue(One(Variant(row.file)));
        const std::string name = row.file.path.ToUtf8() + " " + std::to_string(row.file.animation) + "/" +
                                 std::to_string(row.file.timing);
        EXPECT_EQ(Enabled(Gui(), {1007, 1008, 1009}), row.buttons) << name;
        // 1018 is enabled in every row, even without a path, because it is the control that turns
        // the sequence on.
        EXPECT_EQ(Enabled(Gui(), {1012, 1018}), row.detectAndAnimation) << name;
        EXPECT_EQ(Enabled(Gui(), {1019, 1020, 1021, 1022, 1023}), row.sequence) << name;
        EXPECT_EQ(Enabled(Gui(), {1024, 1025, 1026}), row.range) << name;
    }
}

TEST_F(FileGui, RowsFollowTheFileTypeAndKeywords)
{
    // Without keywords the GUI behaves like an image with colour space but no layers. For the
    // other kind, the type wins: both rows stay hidden although their keywords are 1.
    const struct {
        const char* name;
        BaseContainer settings;
        bool preview, layers, colorSpace;
        Int32 titleText;
    } rows[] = {
        {"defaults", BaseContainer(), true, false, true, 225},
        {"image with layers", Keywords(0, 1, 1), true, true, true, 225},
        {"image, no colour space", Keywords(0, 0, 0), true, false, false, 225},
        {"other kind", Keywords(1, 1, 1), false, false, false, 226},
    };
    for (const auto& row : rows) {
        // The keywords are part of the settings given at opening, so each row needs a new dialog.
        iCustomGUILWFileAM* gui = OpenFile(row.settings);
        ASSERT_NE(gui, nullptr) << row.name;
        gui->SetValue(One(Variant(File("a.png"))));
        // The preview is left out of the layout for the other kind, and its group 1001 stays
        // empty. The layer and colour space rows below exist in any case and are just hidden.
        EXPECT_EQ(Gui().Has(1010), row.preview) << row.name;
        EXPECT_EQ(Gui().ChildIds(1001).empty(), !row.preview) << row.name;
        for (Int32 id : {1013, 1016})
            EXPECT_EQ(Gui().Info(id).hidden, !row.layers) << row.name << " " << id;
        for (Int32 id : {1014, 1017})
            EXPECT_EQ(Gui().Info(id).hidden, !row.colorSpace) << row.name << " " << id;
        EXPECT_EQ(gui->ShowsColorSpace(), row.colorSpace) << row.name;
        // The first tab is titled by the kind, and the sequence page waits behind the second.
        auto* tabs = dynamic_cast<TabBarGui*>(Gui().GuiObject(1006));
        ASSERT_NE(tabs, nullptr) << row.name;
        EXPECT_EQ(tabs->GetSelectedTab(), 0);
        // 1004 is the file page and 1005 the sequence page.
        EXPECT_FALSE(Gui().Info(1004).hidden) << row.name;
        EXPECT_TRUE(Gui().Info(1005).hidden) << row.name;
        // The button texts carry the kind's title.
        const std::string title = HostToStdString(GetResourceText(row.titleText));
        if (row.preview) {
            EXPECT_NE(Gui().Info(1007).name.find(title), std::string::npos) << row.name;
        }
    }
}

TEST_F(FileGui, TheSecondTabShowsTheSequencePage)
{
    ASSERT_NE(OpenFile(), nullptr);
    auto* tabs = dynamic_cast<TabBarGui*>(Gui().GuiObject(1006));
    ASSERT_NE(tabs, nullptr);
    // Selecting the tab changes the tab bar; the click on 1006 then tells the dialog, which
    // switches the pages according to the selected tab.
    ASSERT_TRUE(tabs->SelectTab(1));
    ASSERT_TRUE(Gui().Click(1006));
    EXPECT_TRUE(Gui().Info(1004).hidden);
    EXPECT_FALSE(Gui().Info(1005).hidden);
    // Changing pages is no edit, so no value may be sent.
    EXPECT_TRUE(Actions().empty());
}

TEST_F(FileGui, CompactLayoutHasOnlyThePathRow)
{
    BaseContainer settings;
    settings.SetInt32(CUSTOMGUI_LAYOUTMODE, 1);
    ASSERT_NE(OpenFile(settings), nullptr);
    // 1015 is the path field and 1011 the browse button beside it.
    EXPECT_TRUE(Gui().Has(1015));
    EXPECT_TRUE(Gui().Has(1011));
    // Has is used instead of the hidden flag, because the compact layout must not create these
    // controls at all.
    for (Int32 id : {1006, 1010, 1005, 1018, 1016})
        EXPECT_FALSE(Gui().Has(id)) << id;
}

TEST_F(FileGui, RefusedFrameRangesKeepTheValue)
{
    iCustomGUILWFileAM* gui = OpenFile();
    ASSERT_NE(gui, nullptr);
    // The tests below start from the range 5 to 10: a start of 11 and an end of 4 would each turn
    // it around.
    LWFile f = File("a.png", 1, 0);
    f.framestart = 5;
    f.frameend = 10;
    gui->SetValue(One(Variant(f)));

    ASSERT_TRUE(Gui().UserSet(1020, HostVariant(Int32(11))));
    EXPECT_EQ(gui->Value().framestart, 5);
    // UserSet returning true means that the control took the input, not that the value was
    // accepted. The control has to be set back as well, or it would show 11 while the value holds
    // 5.
    EXPECT_EQ(Gui().Info(1020).value.value.GetInt32(), 5);
    ASSERT_TRUE(Gui().UserSet(1021, HostVariant(Int32(4))));
    EXPECT_EQ(gui->Value().frameend, 10);
    EXPECT_EQ(Gui().Info(1021).value.value.GetInt32(), 10);
    // Equal ends are a one-frame sequence.
    ASSERT_TRUE(Gui().UserSet(1020, HostVariant(Int32(10))));
    EXPECT_EQ(gui->Value().framestart, 10);
    ASSERT_FALSE(Actions().empty());
    // Looks at the newest action, which belongs to the accepted edit, and checks that it carries
    // the full value and not just the start frame.
    EXPECT_EQ(AsFile(Actions().back())->framestart, 10);
    EXPECT_EQ(AsFile(Actions().back())->frameend, 10);
}

TEST_F(FileGui, EditingSeveralObjectsWritesOnlyTheChangedFieldInOneUndoGroup)
{
    // The frame rate is left equal in both values, so it is the one field below that shows no
    // mixed state.
    LWFile a = File("a.png", 1, 0), b = File("b.png", 1, 0);
    a.frameend = 20;
    b.frameend = 40;
    b.framestart = 3;
    std::vector<HostElement*> objects = TwoObjects(a, b);
    kxhost::DialogRef manager = kxhost::OpenAttributes(objects);
    ASSERT_TRUE(manager);
    kxhost::DialogRef gui = manager.Gui(kxhost::AttributeGadget(kFileParam));
    ASSERT_TRUE(gui);
    EXPECT_TRUE(gui.Info(1021).value.tristate);
    EXPECT_TRUE(gui.Info(1020).value.tristate);
    EXPECT_TRUE(gui.Info(1015).value.tristate);
    EXPECT_FALSE(gui.Info(1022).value.tristate);

    // Counted before the edit, so that groups already in the document do not matter.
    const size_t groups = host().ActiveDocument().UndoGroups().size();
    ASSERT_TRUE(gui.UserSet(1022, HostVariant(Int32(24))));
    const LWFile ra = GetLWFileParameter(objects[0], kFileId), rb = GetLWFileParameter(objects[1], kFileId);
    EXPECT_EQ(ra.framerate, 24);
    EXPECT_EQ(rb.framerate, 24);
    EXPECT_EQ(ra.frameend, 20);
    EXPECT_EQ(rb.frameend, 40);
    EXPECT_EQ(rb.framestart, 3);
    EXPECT_EQ(ra.path.ToUtf8(), "a.png");
    EXPECT_EQ(rb.path.ToUtf8(), "b.png");
    const auto& undo = host().ActiveDocument().UndoGroups();
    ASSERT_EQ(undo.size(), groups + 1);
    // One entry for each object in a single group, so one undo step takes back the edit on both.
    EXPECT_EQ(undo.back().size(), 2u);
    // The end frames 20 and 40 still differ after the write, so the refreshed manager has to keep
    // showing a mixed state.
    EXPECT_TRUE(gui.Info(1021).value.tristate);

    // A refused frame start writes no field.
    ASSERT_TRUE(gui.UserSet(1020, HostVariant(Int32(30))));
    // The start 30 lies past the end 20 of the first object, though not past the 40 of the second.
    // The edit is refused for both and not written to the one it would fit.
    EXPECT_EQ(LWFile::Compare(GetLWFileParameter(objects[0], kFileId), ra), 0);
    EXPECT_EQ(LWFile::Compare(GetLWFileParameter(objects[1], kFileId), rb), 0);
    kxhost::CloseAttributes();
}

TEST_F(FileGui, OneObjectTakesTheWholeValueFromTheManager)
{
    LWFile a = File("a.png", 1, 0);
    a.frameend = 20;
    // Both objects get the same value but only the first is opened, so this is a plain single edit
    // without mixed fields.
    std::vector<HostElement*> objects = TwoObjects(a, a);
    kxhost::DialogRef manager = kxhost::OpenAttributes({objects[0]});
    ASSERT_TRUE(manager);
    kxhost::DialogRef gui = manager.Gui(kxhost::AttributeGadget(kFileParam));
    ASSERT_TRUE(gui);
    EXPECT_FALSE(gui.Info(1021).value.tristate);
    // Typed text is trimmed and stored in the host's URL form, and shown as a system path.
    ASSERT_TRUE(gui.UserSet(1015, HostVariant(HostString("  D:/tex/c.png "))));
    const LWFile r = GetLWFileParameter(objects[0], kFileId);
    // The expected text comes from the same helper, so the test does not depend on how the host
    // spells a URL on this platform.
    EXPECT_EQ(r.path.ToUtf8(), UrlTextNormalized(HostString("D:/tex/c.png")).ToUtf8());
    EXPECT_EQ(r.frameend, 20);
    EXPECT_EQ(gui.Info(1015).value.value.GetString().ToUtf8(), UrlTextToSystemPath(r.path).ToUtf8());
    // A bare file name has no drive or folder and must go through the same trimming and
    // conversion.
    ASSERT_TRUE(gui.UserSet(1015, HostVariant(HostString("  c.png "))));
    EXPECT_EQ(GetLWFileParameter(objects[0], kFileId).path.ToUtf8(), UrlTextNormalized(HostString("c.png")).ToUtf8());
    kxhost::CloseAttributes();
}

TEST_F(FileGui, DropsAreAcceptedByKindAndWriteTheirFields)
{
    iCustomGUILWFileAM* gui = OpenFile();
    ASSERT_NE(gui, nullptr);
    // The colour space, end frame 9 and timing 2 differ from what the drags carry. A drop that
    // should change the path alone is thus told apart from one that replaces the whole value.
    LWFile base = File("old.png", 1, 2);
    base.colorspace = HostString("ACEScg");
    base.frameend = 9;

    LWFile dragged = File("dragged.exr");
    dragged.frameend = 3;
    HostPath file("/tex/dropped.png"), text("  /tex/typed.png ");
    // Both assets arrive with the same drag type, so the GUI has to look at the subtype to accept
    // the image and turn down the object.
    HostDragAsset image{ASSET_SUBTYPE_MEDIAIMAGE, HostString("asset:/images/wood.png")};
    HostDragAsset model{"zentor.asset.subtype.object", HostString("asset:/objects/chair")};
    HostElement* null = host().ActiveDocument().AddObject(Onull, "N");
    HostElementList notAShader{{null}};
    HostElement* bitmap = host().ActiveDocument().AddShader(Xbitmap, "Bitmap");
    ASSERT_NE(bitmap, nullptr);
    ASSERT_TRUE(bitmap->SetParameter(DescriptionId(BITMAP_FILE), HostVariant(HostPath("/tex/shader.png")), 0));
    HostElementList shader{{bitmap}};
    LWFile fromShader;
    // The expected value is built by the conversion itself, and the path check after it makes sure
    // that the conversion really read the shader.
    ASSERT_TRUE(fromShader.FromBitmapShader(bitmap->ToShader()));
    ASSERT_EQ(fromShader.path.ToUtf8(), "/tex/shader.png");

    // A point inside the file page, in screen coordinates.
    const kxhost::GadgetInfo page = Gui().Info(1004);
    // Gadget positions are relative to the dialog while drags come in screen coordinates, so the
    // origin is added. Two more pixels keep the point off the edge of the page.
    Int32 ox = 0, oy = 0;
    ASSERT_TRUE(kxhost::DialogRef{m_dialog->Handle()}.ScreenOrigin(ox, oy));
    const Int32 x = ox + page.x + 2, y = oy + page.y + 2;

    // Each row: the drag, the cursor, and the value after the drop (null: unchanged).
    const struct {
        const char* name;
        Int32 type;
        void* object;
        bool inside;
        // A point outside or an unknown drag type gives the refused cursor. A known type with
        // unsuitable content, such as the object asset, gives 0 instead.
        Int32 cursor;
        // Changes a copy of the base value into the expected one. The file, text and asset rows
        // replace the path and leave the rest, while a dragged file value or a bitmap shader
        // replaces everything.
        std::function<void(LWFile&)> expect;
    } rows[] = {
        {"file", DRAGTYPE_FILENAME, &file, true, DRAGCURSOR_ACCEPTED,
         [](LWFile& f) { f.path = HostString("/tex/dropped.png"); }},
        {"text", DRAGTYPE_FILENAME_TEXT, &text, true, DRAGCURSOR_ACCEPTED,
         [](LWFile& f) { f.path = HostString("/tex/typed.png"); }},
        {"file value", LWFILE_DATATYPE, &dragged, true, DRAGCURSOR_ACCEPTED, [&](LWFile& f) { f = dragged; }},
        {"image asset", DRAGTYPE_ASSET, &image, true, DRAGCURSOR_ACCEPTED,
         [](LWFile& f) { f.path = HostString("asset:/images/wood.png"); }},
        {"bitmap shader", DRAGTYPE_ELEMENTS, &shader, true, DRAGCURSOR_ACCEPTED, [&](LWFile& f) { f = fromShader; }},
        {"outside", DRAGTYPE_FILENAME, &file, false, DRAGCURSOR_REFUSED, nullptr},
        {"unknown kind", 4711, &file, true, DRAGCURSOR_REFUSED, nullptr},
        {"object asset", DRAGTYPE_ASSET, &model, true, 0, nullptr},
        {"not a bitmap shader", DRAGTYPE_ELEMENTS, &notAShader, true, 0, nullptr},
    };
    for (const auto& row : rows) {
        // Every row starts from the base value again, so an accepted drop cannot affect the rows
        // after it.
        gui->SetValue(One(Variant(base)));
        // Actions pile up over the rows, so the check compares the count before and after the
        // drop.
        const size_t actions = Actions().size();
        // The screen origin is the dialog's corner, so 50 pixels to the left and above it is
        // outside the dialog.
        const Int32 px = row.inside ? x : ox - 50, py = row.inside ? y : oy - 50;
        // Hovering shows the cursor and changes nothing.
        EXPECT_EQ(Gui().DragReceive(px, py, row.type, row.object, false), row.cursor) << row.name;
        EXPECT_EQ(LWFile::Compare(gui->Value(), base), 0) << row.name;
        // The last argument turns hovering into the drop itself. Refused rows are dropped too, to
        // show that the value survives even then.
        Gui().DragReceive(px, py, row.type, row.object, true);
        LWFile expected = base;
        if (row.expect)
            row.expect(expected);
        EXPECT_EQ(LWFile::Compare(gui->Value(), expected), 0) << row.name << ": " << gui->Value().path.ToUtf8();
        EXPECT_EQ(Actions().size(), actions + (row.expect ? 1 : 0)) << row.name;
        // Without a new action, the last entry would belong to an earlier row or not exist, so it
        // is compared only if the count has grown.
        if (row.expect && Actions().size() > actions) {
            EXPECT_EQ(LWFile::Compare(*AsFile(Actions().back()), expected), 0) << row.name;
        }
    }
}

TEST_F(FileGui, APreviewDragStartsAfterTwoPixels)
{
    iCustomGUILWFileAM* gui = OpenFile();
    ASSERT_NE(gui, nullptr);
    gui->SetValue(One(Variant(File("a.png"))));
    // Builds the message of a left button press, move or release. The return value tells whether
    // the preview started a drag.
    auto mouse = [&](Int32 x, Int32 y, bool held) {
        BaseContainer msg(MSG_INPUTEVENT);
        msg.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
        msg.SetInt32(INPUT_CHANNEL, 1);
        msg.SetInt32(INPUT_VALUE, held ? 1 : 0);
        msg.SetInt32(INPUT_X, x);
        msg.SetInt32(INPUT_Y, y);
        return gui->OnPreviewInput(msg);
    };
    // The press just records its position, here 10, 10, and starts nothing.
    EXPECT_FALSE(mouse(10, 10, true));
    EXPECT_FALSE(mouse(11, 11, true));
    EXPECT_TRUE(kxhost::DragOuts().empty());
    // Two pixels down from the press are enough, even with no sideways movement. The distance
    // counts from the press at 10, 10; measured from the last position 11, 11 it would be one
    // pixel on both axes.
    EXPECT_TRUE(mouse(10, 12, true));
    ASSERT_EQ(kxhost::DragOuts().size(), 1u);
    EXPECT_EQ(kxhost::DragOuts().back().type, LWFILE_DATATYPE);
    const auto* dragged = static_cast<const LWFile*>(kxhost::DragOuts().back().data);
    ASSERT_NE(dragged, nullptr);
    EXPECT_EQ(dragged->path.ToUtf8(), "a.png");
    // A new press starts from its own position; other buttons are not drags.
    EXPECT_FALSE(mouse(12, 12, false));
    // This is 30 pixels away from the first press, so a start position kept after the release
    // would begin a drag here.
    EXPECT_FALSE(mouse(40, 40, true));
    BaseContainer right(MSG_INPUTEVENT);
    right.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    right.SetInt32(INPUT_CHANNEL, 2);
    right.SetInt32(INPUT_VALUE, 1);
    // 50 pixels from the last left press, far enough for a drag if the button were ignored.
    right.SetInt32(INPUT_X, 90);
    EXPECT_FALSE(gui->OnPreviewInput(right));
    EXPECT_EQ(kxhost::DragOuts().size(), 1u);
}

TEST_F(FileGui, LayersOfTheImageFillTheLayerList)
{
    // The process id keeps test programs that run at the same time out of each other's folders.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lw-filegui-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "layers.exr").string();
    {
        OIIO::ImageSpec spec(2, 2, 6, OIIO::TypeDesc::HALF);
        // The part before the dot names the layer, so these six channels make two layers of three.
        spec.channelnames = {"diffuse.R", "diffuse.G", "diffuse.B", "spec.R", "spec.G", "spec.B"};
        // None of the channels is alpha, and -1 says so.
        spec.alpha_channel = -1;
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(path, spec));
        // 2 x 2 pixels with 6 channels make 24 values. They are given as float and converted to
        // half when written.
        std::vector<float> pixels(24, 0.5f);
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        // Closed before the GUI opens, so the file is complete when its layers are read.
        out->close();
    }
    iCustomGUILWFileAM* gui = OpenFile(Keywords(0, 1, 1));
    ASSERT_NE(gui, nullptr);
    LWFile f = File(path.c_str());
    f.layerset = HostString("spec");
    gui->SetValue(One(Variant(f)));
    // Layers are numbered from 0 in file order, and 65535 is the default entry, which cannot clash
    // with them here. The stored "spec" therefore selects entry 1.
    std::vector<std::pair<Int32, std::string>> expected = {
        {65535, HostToStdString(GetResourceText(131))}, {0, "diffuse"}, {1, "spec"}};
    EXPECT_EQ(Gui().Info(1016).entries, expected);
    EXPECT_EQ(Gui().Info(1016).value.value.GetInt32(), 1);
    EXPECT_TRUE(Gui().Info(1016).enabled);

    ASSERT_TRUE(Gui().UserSet(1016, HostVariant(Int32(0))));
    EXPECT_EQ(gui->Value().layerset.ToUtf8(), "diffuse");
    ASSERT_TRUE(Gui().UserSet(1016, HostVariant(Int32(65535))));
    // The default entry stands for no particular layer, so its label is not stored as a name.
    EXPECT_TRUE(gui->Value().layerset.IsEmpty());
    ASSERT_FALSE(Actions().empty());
    EXPECT_TRUE(AsFile(Actions().back())->layerset.IsEmpty());

    // A file without layers leaves only the default entry, disabled; a layer set it lacks stays.
    f = File((dir / "missing.exr").string().c_str());
    f.layerset = HostString("spec");
    gui->SetValue(One(Variant(f)));
    EXPECT_EQ(Gui().Info(1016).entries.size(), 1u);
    // The list falls back to the default entry because "spec" is not among its entries, but that
    // is display only. The value keeps the name, so an image that is missing for a while does not
    // lose its layer choice.
    EXPECT_EQ(Gui().Info(1016).value.value.GetInt32(), 65535);
    EXPECT_FALSE(Gui().Info(1016).enabled);
    EXPECT_EQ(gui->Value().layerset.ToUtf8(), "spec");
    std::filesystem::remove_all(dir);
}

TEST_F(FileGui, BrowseAndFileButtons)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lw-filegui-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string existing = (dir / "there.png").string();
    // An empty file will do, since the buttons are tested for whether the path exists and not for
    // what it contains.
    std::FILE* f = std::fopen(existing.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    iCustomGUILWFileAM* gui = OpenFile();
    ASSERT_NE(gui, nullptr);
    gui->SetValue(One(Variant(File((dir / "gone.png").string().c_str()))));
    // A cancelled selector changes nothing; a chosen file becomes the path.
    Gui().Click(1011);
    // No answer has been queued yet, so the selector acts as if it had been cancelled.
    EXPECT_EQ(gui->Value().path.ToUtf8(), (dir / "gone.png").string());
    EXPECT_TRUE(Actions().empty());
    // A file that does not exist is not handed to the system.
    Gui().Click(1008);
    Gui().Click(1009);
    EXPECT_TRUE(kxhost::OpenedPaths().empty());

    // The answer has to be queued before the click, which asks for it at once.
    kxhost::QueueFileAnswer(existing);
    Gui().Click(1011);
    EXPECT_EQ(gui->Value().path.ToUtf8(), existing);
    // One action in total, so neither the cancelled selector nor the two file buttons have
    // reported a change.
    ASSERT_EQ(Actions().size(), 1u);
    Gui().Click(1008);
    Gui().Click(1009);
    // The entries follow the order of the clicks: 1008 opens the path with the flag 1 and 1009
    // with 0.
    const std::vector<std::pair<std::string, Int32>> opened = {{existing, 1}, {existing, 0}};
    EXPECT_EQ(kxhost::OpenedPaths(), opened);
    std::filesystem::remove_all(dir);
}

TEST_F(FileGui, ThePreviewShowsTheImageScaledAndClearsWithoutOne)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lw-filegui-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "checker.png").string();
    {
        // 2 x 2 cells of 4 pixels: red at the top left and bottom right, blue elsewhere.
        std::vector<UInt8> pixels;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Integer division gives the cell, and an even sum of its indices is red. Pixel 5,
                // 1 lies in cell 1, 0 with the sum 1 and is blue; pixel 5, 5 has the sum 2 and is
                // red.
                const bool red = (x / 4 + y / 4) % 2 == 0;
                pixels.insert(pixels.end(), {UInt8(red ? 255 : 0), 0, UInt8(red ? 0 : 255)});
            }
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(path, OIIO::ImageSpec(8, 8, 3, OIIO::TypeDesc::UINT8)));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
        out->close();
    }
    iCustomGUILWFileAM* gui = OpenFile();
    ASSERT_NE(gui, nullptr);
    // Draws the preview again on each call and returns the first bitmap operation. If there is
    // none, it returns a default one, which the callers catch by checking the kind.
    auto shown = [&]() -> UserAreaDrawOp {
        for (const UserAreaDrawOp& op : kxhost::DrawUserArea(&gui->Preview()))
            if (op.kind == UserAreaDrawOp::Bitmap)
                return op;
        return UserAreaDrawOp();
    };
    auto pixel = [](const UserAreaDrawOp& op, Int32 x, Int32 y) {
        // Rows follow each other with three values per pixel. In a 64 wide image, pixel 48, 16
        // starts at (16 * 64 + 48) * 3 = 3216.
        const size_t at = size_t(y * op.width + x) * 3;
        return std::vector<Int32>{op.pixels[at], op.pixels[at + 1], op.pixels[at + 2]};
    };
    gui->SetValue(One(Variant(File(path.c_str()))));
    UserAreaDrawOp image = shown();
    ASSERT_EQ(image.kind, UserAreaDrawOp::Bitmap);
    // The 8 pixel image is enlarged to 64, so a cell of 4 pixels becomes 32 wide. The positions 16
    // and 48 used below are cell centres, away from edges where scaling may blend the colours.
    ASSERT_EQ(std::make_pair(image.width, image.height), std::make_pair(64, 64));
    ASSERT_EQ(image.pixels.size(), size_t(64 * 64 * 3));
    EXPECT_EQ(pixel(image, 16, 16), (std::vector<Int32>{255, 0, 0}));
    EXPECT_EQ(pixel(image, 48, 16), (std::vector<Int32>{0, 0, 255}));
    EXPECT_EQ(pixel(image, 16, 48), (std::vector<Int32>{0, 0, 255}));
    EXPECT_EQ(pixel(image, 48, 48), (std::vector<Int32>{255, 0, 0}));

    // A file that is not there, and no path at all, leave a black preview.
    for (const std::string& gone : {(dir / "gone.png").string(), std::string()}) {
        // The real image is shown first, so a preview that merely kept its old picture would still
        // be red at 16, 16 and fail.
        gui->SetValue(One(Variant(File(path.c_str()))));
        gui->SetValue(One(Variant(File(gone.c_str()))));
        image = shown();
        // A bitmap must still be drawn, so the preview is painted black and not just left out.
        ASSERT_EQ(image.kind, UserAreaDrawOp::Bitmap) << gone;
        EXPECT_EQ(pixel(image, 16, 16), (std::vector<Int32>{0, 0, 0})) << gone;
    }
    std::filesystem::remove_all(dir);
}
