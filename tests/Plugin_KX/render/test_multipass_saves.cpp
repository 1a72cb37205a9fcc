// The files of a network frame's multipass bitmap: pass names, paths and the overwrite question.
#include "../support/PluginFixture.h"

#include "MultipassSaves.h"

#include <kx/bitmap.h>
#include <kxhost/files.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(HostMultipassChannelNameTest, NamesAndIndexedTypes)
{
    // An index of -1 means none, while 0 is a real one: type 112 gives "postmul_0". Types 1 and
    // 1001 drop their index, so type 1 with index 4 stays "rgba". A type that is not known gives
    // "Unknown".
    const struct {
        Int32 type, index;
        const char* name;
    } cases[] = {{110, 3, "object_3"}, {110, -1, "object"},     {111, 2, "post_2"},         {112, 0, "postmul_0"},
                 {1, 4, "rgba"},       {100, -1, "depth"},      {1027751, 1, "positionpass_1"}, {1028399, -1, "normalpass"},
                 {1001, 2, "lights_blend"}, {4242, -1, "Unknown"}};
    for (const auto& c : cases)
        EXPECT_EQ(HostMultipassChannelName(c.type, c.index).ToUtf8(), c.name) << c.type << " " << c.index;
}

// Each test fills the bitmap with layers and the container with render settings, then has
// BuildDeferredImageSaves turn both into a list of files to write. The list holds only entries
// with path, format, flags and whether they are pending, so nothing is written and the tests
// compare names. SetUp turns the multipass save on, as EXR files beginning with "pass" in a folder
// of the test's own.
class MultipassSavesTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp(); // the plug-in's texts
        // The process id keeps test programs that run at the same time out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("lwkx-saves-" + std::to_string(::getpid()));
        // Left-over files would count as existing ones and turn entries that should be pending
        // into questions.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        bitmap = kx::AllocMultiLayerBitmap(8, 4, PIXELFORMAT_RGB_FLOAT);
        data.SetBool(RD_MULTIPASS_SAVE, true);
        data.SetString(RD_MULTIPASS_PATH, HostString((folder.string() + "/pass").c_str()));
        data.SetInt32(RD_MULTIPASS_FORMAT, IMAGEFORMAT_EXR);
    }
    void TearDown() override
    {
        kx::FreeBitmap(bitmap);
        std::filesystem::remove_all(folder);
        PluginFixture::TearDown();
    }
    // Adds to the bitmap itself unless a folder is given as parent. The names the tests expect
    // follow the order of these calls.
    HostBitmap* Layer(Int32 type, const char* name, Int32 index = -1, bool save = true, HostBitmap* parent = nullptr)
    {
        HostBitmap* layer = (parent ? parent : bitmap)->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
        layer->SetChannelType(type);
        layer->SetName(HostString(name));
        layer->SetLayerIndex(index);
        layer->SetParameter(LAYERPARAM_SAVE, save ? 1 : 0);
        return layer;
    }
    // The file names of the entries, without the folder.
    std::vector<std::string> Names(bool expectOk = true)
    {
        // Emptied first, so the names are those of this call alone; the entries stay in the list
        // for further checks.
        list.clear();
        EXPECT_EQ(BuildDeferredImageSaves(list, bitmap, data, HostString(folder.string().c_str()), RenderPathContext()),
                  expectOk);
        std::vector<std::string> names;
        for (const DeferredImageSave& e : list)
            names.push_back(std::filesystem::path(e.path.ToUtf8()).filename().string());
        // Only the last part of each path is kept, so a wrong folder does not show here and is
        // checked separately.
        return names;
    }

    std::filesystem::path folder;
    // Owned by the fixture and freed in TearDown; entries of the list point to it or to its
    // layers.
    HostBitmap* bitmap = nullptr;
    BaseContainer data;
    std::vector<DeferredImageSave> list;
};

TEST_F(MultipassSavesTest, PassNamesWithoutLayerNames)
{
    Layer(1, "Image");
    // The two layers of type 111 have the same index but are named differently: this one gives its
    // lower-case name without the index, "Glow" gives "glow_2".
    Layer(111, "HAIR glow", 2);
    Layer(111, "Glow", 2);
    // Layers of type 1000 are counted, not named: "a" and "b" become "blend_1" and "blend_2".
    Layer(1000, "a");
    Layer(1000, "b");
    Layer(110, "", 3);
    Layer(3, "unsaved", -1, false);
    HostBitmap* lights = bitmap->AddFolder(nullptr);
    lights->SetName(HostString("Lights"));
    lights->SetParameter(LAYERPARAM_SAVE, 1);
    // In the same folder type 1001 gives just the layer's name, while type 1005 puts the folder's
    // name before it, as in "Lights_fill".
    Layer(1001, "key", -1, true, lights);
    Layer(1005, "fill", -1, true, lights);
    Layer(3, "rim", -1, false, lights);
    // A folder without layers gives no file, even when it is marked to be saved.
    HostBitmap* empty = bitmap->AddFolder(nullptr);
    empty->SetParameter(LAYERPARAM_SAVE, 1);
    HostBitmap* second = bitmap->AddSecondLayer(PIXELFORMAT_RGB_FLOAT);
    second->SetChannelType(110);
    second->SetLayerIndex(4);
    second->SetParameter(LAYERPARAM_SAVE, 1);
    bitmap->AddSecondLayer(PIXELFORMAT_RGB_FLOAT)->SetParameter(LAYERPARAM_SAVE, 1); // type 0: not saved
    data.SetBool(RD_SAVE_MAIN, true);
    // A relative path, which is placed under the document folder handed to the builder.
    data.SetString(RD_SAVE_PATH, HostString("render/main"));
    data.SetInt32(RD_SAVE_FORMAT, IMAGEFORMAT_TIFF);

    // The main image comes after the passes, which is why it is read from the back of the list
    // below.
    EXPECT_EQ(Names(), (std::vector<std::string>{"pass_rgb.exr", "pass_hair glow.exr", "pass_glow_2.exr",
                                                  "pass_blend_1.exr", "pass_blend_2.exr", "pass_object_3.exr",
                                                  "pass_key.exr", "pass_Lights_fill.exr", "pass_object_4.exr",
                                                  "main.tif"}));
    // The main image is the document folder's, written whole in its own format.
    const DeferredImageSave& main = list.back();
    EXPECT_EQ(main.path.ToUtf8(), folder.string() + "/render/main.tif");
    EXPECT_EQ(main.bitmap, bitmap);
    EXPECT_EQ(main.format, IMAGEFORMAT_TIFF);
    EXPECT_EQ(list[0].saveFlags, 0);
    EXPECT_TRUE(list[0].pending);
}

TEST_F(MultipassSavesTest, LayerNamesTokensAlphaAndOneFile)
{
    Layer(1, "Image");
    Layer(110, "Obj", 3);
    Layer(3, "", 1);
    Layer(3, "Diffuse Pass");
    data.SetBool(RD_MULTIPASS_LAYER_NAMES, true);
    // The layers' own names are now used with their spelling, and type 110 keeps its index. The
    // layer without a name falls back to its type's name, and the colour layer stays "rgb".
    EXPECT_EQ(Names(), (std::vector<std::string>{"pass_rgb.exr", "pass_Obj_3.exr", "pass_diffuse.exr",
                                                  "pass_Diffuse Pass.exr"}));

    // With "$pass" in the path the colour layer gets no name; with an alpha channel and 5036 it is
    // saved with its alpha.
    bitmap->AddAlphaChannel(true, false);
    data.SetBool(5036, true);
    data.SetString(RD_MULTIPASS_PATH, HostString((folder.string() + "/$pass").c_str()));
    list.clear();
    // The document folder can be empty here because the multipass path is absolute.
    ASSERT_TRUE(BuildDeferredImageSaves(list, bitmap, data, HostString(), RenderPathContext()));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].saveFlags, 1025);
    EXPECT_EQ(list[0].path.ToUtf8().find("rgb"), std::string::npos);
    EXPECT_EQ(list[0].path.ToUtf8().find("Image"), std::string::npos);
    EXPECT_NE(list[1].path.ToUtf8().find("_Obj_3"), std::string::npos);

    // One multi-layer file: a single entry for the whole bitmap.
    data.SetBool(RD_MULTIPASS_ONE_FILE, true);
    data.SetString(RD_MULTIPASS_PATH, HostString((folder.string() + "/all").c_str()));
    EXPECT_EQ(Names(), (std::vector<std::string>{"all.exr"}));
    EXPECT_EQ(list[0].bitmap, bitmap);
    EXPECT_EQ(list[0].saveFlags, SAVEBIT_MULTILAYER);
    EXPECT_EQ(list[0].option1, 1);
}

TEST_F(MultipassSavesTest, PathsThatCannotBeWritten)
{
    Layer(3, "diffuse");
    // A format without extension for a path without suffix.
    data.SetInt32(RD_MULTIPASS_FORMAT, 424242);
    Names(false);
    // A relative path without a document folder is dropped.
    data.SetInt32(RD_MULTIPASS_FORMAT, IMAGEFORMAT_EXR);
    data.SetString(RD_MULTIPASS_PATH, HostString("out/pass"));
    list.clear();
    // Dropping a path is not a failure: the answer is true and the list is empty.
    ASSERT_TRUE(BuildDeferredImageSaves(list, bitmap, data, HostString(), RenderPathContext()));
    EXPECT_TRUE(list.empty());
}

// Pass names go before an image extension of the multipass path, and every file ends in its
// format's extension, as the host names the files of a local render; without a multipass path an
// EXR picture keeps its layers, and another format has a file per layer beside it.
TEST_F(MultipassSavesTest, FilesAreNamedAsTheHostNamesThem)
{
    Layer(100, "Depth");
    // An image extension gives way to the format's: "pass.png" becomes "pass_depth.exr". ".v2" is
    // not one, so it stays and the extension is added: "main.v2.png". An extension that already
    // fits keeps its spelling, as in "main.TIFF". A final dot is kept before a pass name but not
    // doubled for the main image.
    const struct {
        const char* passPath; // relative to the folder; null: no multipass path
        const char* mainPath;
        Int32 mainFormat;
        std::vector<std::string> names;
        Int32 mainFlags;
    } cases[] = {
        {"pass.exr", "main.exr", IMAGEFORMAT_EXR, {"pass_depth.exr", "main.exr"}, 0},
        {"pass.png", "main.png", IMAGEFORMAT_EXR, {"pass_depth.exr", "main.exr"}, 0},
        {"pass.v2", "main.v2", IMAGEFORMAT_PNG, {"pass.v2_depth.exr", "main.v2.png"}, 0},
        {"pass.", "main.TIFF", IMAGEFORMAT_TIFF, {"pass._depth.exr", "main.TIFF"}, 0},
        {"dir.v1/pass", "main.", IMAGEFORMAT_EXR, {"pass_depth.exr", "main.exr"}, 0},
        {nullptr, "main", IMAGEFORMAT_EXR, {"main.exr"}, SAVEBIT_MULTILAYER},
        {nullptr, "main.v2", IMAGEFORMAT_PNG, {"main.v2.png", "main.v2_Depth.png"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passPath ? c.passPath : "no multipass path");
        // The path of the case before stays in the container when there is none; it is this switch
        // that keeps it from being used.
        data.SetBool(RD_MULTIPASS_SAVE, c.passPath != nullptr);
        if (c.passPath)
            data.SetString(RD_MULTIPASS_PATH, HostString((folder.string() + "/" + c.passPath).c_str()));
        data.SetBool(RD_SAVE_MAIN, true);
        data.SetString(RD_SAVE_PATH, HostString(c.mainPath));
        data.SetInt32(RD_SAVE_FORMAT, c.mainFormat);
        EXPECT_EQ(Names(), c.names);
        // Found by its bitmap, since its place varies: last after the passes, but first when there
        // is no multipass path.
        const auto main = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.bitmap == bitmap; });
        ASSERT_NE(main, list.end());
        EXPECT_EQ(main->saveFlags, c.mainFlags);
        if (c.passPath) {
            // Names drops the folders, so this shows that the dot in "dir.v1" is not taken for the
            // start of an extension.
            EXPECT_EQ(std::filesystem::path(list[0].path.ToUtf8()).parent_path(),
                      std::filesystem::path(folder.string() + "/" + c.passPath).parent_path());
        }
    }
}

TEST_F(MultipassSavesTest, ExistingFilesAreKeptUnlessTheUserOverwritesThem)
{
    Layer(3, "diffuse");
    Layer(4, "specular");
    // These are the names the two layers will get, so both entries meet an existing file.
    for (const char* f : {"pass_diffuse.exr", "pass_specular.exr"})
        std::ofstream(folder / f) << "x";

    // Without a user interface: kept, nobody asked.
    host().SetNoUserInterface(true);
    Names();
    ASSERT_EQ(list.size(), 2u);
    // The entries stay in the list; only the pending flag tells that they are not to be written.
    EXPECT_FALSE(list[0].pending);
    EXPECT_FALSE(list[1].pending);
    EXPECT_TRUE(kxhost::Questions().empty());

    host().SetNoUserInterface(false);
    const struct {
        Int32 answer;
        // 6 overwrites, 7 keeps the files, 2 makes the whole build fail, and 0 counts as 7.
        bool ok, pending;
    } answers[] = {{6, true, true}, {7, true, false}, {2, false, false}, {0, true, false}};
    for (const auto& a : answers) {
        kxhost::SetMessageDialogAnswer(a.answer);
        // The questions add up over the cases, so each one is compared with the count before it.
        const size_t asked = kxhost::Questions().size();
        Names(a.ok);
        // One question for both files, naming the first.
        ASSERT_EQ(kxhost::Questions().size(), asked + 1) << a.answer;
        EXPECT_NE(kxhost::Questions().back().find(folder.string() + "/pass_diffuse.exr exists"), std::string::npos)
            << kxhost::Questions().back();
        // After a failed build the content of the list is left unchecked.
        if (a.ok) {
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ(list[0].pending, a.pending) << a.answer;
            EXPECT_EQ(list[1].pending, a.pending) << a.answer;
        }
    }
}

} // namespace
