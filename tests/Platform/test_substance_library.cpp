// The host's Substance library: a document's asset list with insertion and selection, outputs and
// channels, new Substance shaders, the channel image a Substance shader answers, and .kxd's
// "substanceAssets".
#include <gtest/gtest.h>

#include <kx/bitmap.h>
#include <kx/host.h>
#include <kx/sampling.h>
#include <kx/substance.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>
#include <kxhost/substancetest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Gives each test a reset runtime, the Substance library of the attached host and a folder with
// two asset files. The folder goes again in TearDown, so a test may write further files there.
class SubstanceLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        // The host table is attached before the library is asked for, because the kx calls work
        // through the attached host.
        kx::AttachHost(Runtime().Table());
        lib = kx::SubstanceLibrary();
        ASSERT_TRUE(lib);
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        folder = std::filesystem::temp_directory_path() / ("kxhost-substance-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        wood = WriteFile("wood.sbsar", "wood graph");
        rock = WriteFile("rock.sbsar", "rock graph");
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        Runtime().Reset();
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream((folder / name).string(), std::ios::binary) << bytes;
        return (folder / name).string();
    }
    static std::vector<kxtest::SubstanceOutputSpec> Outputs()
    {
        // A channel is given as id, kind and name, so the height channel has id 8 and kind 7. The
        // number 7 thus occurs both as an id and as a kind; Image() takes the id. Ids 7 and 8 sit
        // in the first output, 9 in the second.
        return {{"Wood", {{7, 1, "Base Color"}, {8, 7, "Height"}}}, {"Varnish", {{9, 11, "Specular"}}}};
    }
    // The channel image of a new shader of the asset, rows of RGB bytes; empty without one.
    std::vector<uint8_t> Image(Document& doc, HostElement* asset, Int32 channel, Int32* w = nullptr, Int32* h = nullptr)
    {
        HostShader* shader = lib->createShader(asset);
        EXPECT_TRUE(shader);
        if (!shader)
            return {};
        shader->GetDataInstance()->SetInt32(SUBSTANCESHADER_CHANNEL, channel);
        Material* holder = doc.AddMaterial(Mmaterial, "Holder");
        // The material takes the shader over, and both leave the document with the Destroy() at
        // the end, so repeated calls on one document do not pile up holders.
        holder->InsertShader(shader, nullptr);
        SubstanceBitmapRequest request;
        const bool answered = shader->Message(MSG_SUBSTANCE_GETBITMAP, &request);
        // For a Substance shader the answer and the bitmap must agree: true comes with a bitmap,
        // false without one.
        EXPECT_EQ(answered, request.bitmap != nullptr);
        std::vector<uint8_t> bytes;
        if (request.bitmap) {
            const Int32 width = request.bitmap->GetWidth(), height = request.bitmap->GetHeight();
            if (w)
                *w = width;
            if (h)
                *h = height;
            // Three bytes per pixel and no padding between rows, so pixel x of row y starts at (y
            // * width + x) * 3. A 40 x 24 image takes 2880 bytes. The factors are widened before
            // they are multiplied, which keeps the product out of Int32.
            bytes.resize(size_t(width) * size_t(height) * 3);
            for (Int32 y = 0; y < height; ++y)
                EXPECT_TRUE(request.bitmap->GetPixelRow(0, y, width, &bytes[size_t(y) * size_t(width) * 3],
                                                   PIXELFORMAT_RGB_U8));
            // The bitmap in the request belongs to the caller, who frees it once the pixels are
            // copied.
            kx::FreeBitmap(request.bitmap);
        }
        holder->Destroy();
        return bytes;
    }

    const HostSubstanceLibrary* lib = nullptr;
    std::filesystem::path folder;
    std::string wood, rock;
};

// Builds the list A, B, puts a copy between them and then asks the library about it. The same
// shader serves as the wrong kind of element in several calls before it moves into another
// document.
TEST_F(SubstanceLibrary, AssetListInsertionSelectionOutputsAndChannels)
{
    Document doc;
    HostElement* a = kxtest::AddSubstanceAsset(&doc, "A", wood, Outputs());
    HostElement* b = kxtest::AddSubstanceAsset(&doc, "B", rock, {});
    ASSERT_TRUE(a && b);
    // Assets are appended, so the one added first heads the list.
    EXPECT_EQ(lib->firstAsset(&doc), a);
    EXPECT_EQ(a->GetNext(), b);
    EXPECT_TRUE(a->IsInstanceOf(TYPE_SUBSTANCE_ASSET));
    EXPECT_EQ(doc.ResolveLink(HostLink(b->GetMarker())), b) << "assets are linkable in their document";

    // A copy goes in behind the predecessor; listed elements and other types are refused.
    HostElement* copy = a->GetClone();
    ASSERT_TRUE(copy);
    EXPECT_FALSE(lib->insertAsset(&doc, b, nullptr)) << "already listed";
    ASSERT_TRUE(lib->insertAsset(&doc, copy, a));
    // The list is now A, copy, B: giving a predecessor links the new asset on both sides.
    EXPECT_EQ(a->GetNext(), copy);
    EXPECT_EQ(copy->GetNext(), b);
    // The test owns the shader until release() hands it to a material further down.
    std::unique_ptr<HostShader> shader(lib->createShader(a));
    EXPECT_FALSE(lib->insertAsset(&doc, shader.get(), nullptr)) << "a shader is no asset";
    EXPECT_EQ(lib->outputCount(copy), 2) << "a copy keeps the outputs";

    // Selected in the order B, A, so that a result in list order can be told from one in order of
    // selection.
    kxtest::SelectSubstanceAsset(b, true);
    kxtest::SelectSubstanceAsset(a, true);
    HostPointerArray selected;
    lib->getSelectedAssets(&doc, selected);
    ASSERT_EQ(selected.GetCount(), 2);
    EXPECT_EQ(selected[0], a) << "list order";
    EXPECT_EQ(selected[1], b);

    ASSERT_EQ(lib->outputCount(a), 2);
    EXPECT_EQ(lib->outputName(a, 1).ToUtf8(), "Varnish");
    EXPECT_EQ(lib->channelCount(a, 0), 2);
    HostSubstanceChannel channel;
    ASSERT_TRUE(lib->getChannel(a, 0, 1, channel));
    EXPECT_EQ(channel.id, 8);
    EXPECT_EQ(channel.kind, 7);
    EXPECT_EQ(channel.name.ToUtf8(), "Height");
    // Both calls go one past the end: output 0 has channels 0 and 1, and the asset has outputs 0
    // and 1.
    EXPECT_FALSE(lib->getChannel(a, 0, 2, channel));
    EXPECT_FALSE(lib->getChannel(a, 2, 0, channel));
    EXPECT_EQ(lib->outputCount(shader.get()), 0);
    EXPECT_EQ(lib->createShader(shader.get()), nullptr);

    // The new shader links its asset; another document finds the asset through the library only.
    Document other;
    Material* m = other.AddMaterial(Mmaterial, "Elsewhere");
    m->InsertShader(shader.release(), nullptr);
    HostShader* moved = m->GetFirstShader();
    // A link is looked up in the document passed to GetLink, so the same link gives null for one
    // document and the asset for the other. resolveAsset() needs no document.
    EXPECT_EQ(moved->GetDataInstance()->GetLink(SUBSTANCESHADER_ASSET, &other), nullptr);
    EXPECT_EQ(moved->GetDataInstance()->GetLink(SUBSTANCESHADER_ASSET, &doc), a);
    EXPECT_EQ(lib->resolveAsset(moved->GetDataInstance()->Find(SUBSTANCESHADER_ASSET)->GetLink()), a);
}

TEST_F(SubstanceLibrary, ChannelImagesFollowFileAndChannelAndNeedTheFile)
{
    Document doc;
    HostElement* a = kxtest::AddSubstanceAsset(&doc, "A", wood, Outputs());
    HostElement* same = kxtest::AddSubstanceAsset(&doc, "Same", wood, Outputs());
    HostElement* other = kxtest::AddSubstanceAsset(&doc, "Other", rock, Outputs());
    // The asset itself is valid and has outputs; its file was not written, which is the one thing
    // that keeps it from rendering.
    HostElement* gone = kxtest::AddSubstanceAsset(&doc, "Gone", (folder / "gone.sbsar").string(), Outputs());
    a->GetDataInstance()->SetInt32(SUBSTANCEASSET_WIDTH, 40);
    a->GetDataInstance()->SetInt32(SUBSTANCEASSET_HEIGHT, 24);
    // Both assets need the same size, because the comparison of images below covers the number of
    // bytes as well as their values.
    same->GetDataInstance()->SetInt32(SUBSTANCEASSET_WIDTH, 40);
    same->GetDataInstance()->SetInt32(SUBSTANCEASSET_HEIGHT, 24);

    // Only the difference is checked, so the test does not rest on where the counter starts.
    const Int64 before = kxtest::SubstanceRenderCount();
    Int32 w = 0, h = 0;
    const std::vector<uint8_t> base = Image(doc, a, 7, &w, &h);
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(kxtest::SubstanceRenderCount(), before + 1);
    // A checker of two complementary colours in 8-pixel cells.
    for (int c = 0; c < 3; ++c) {
        // Pixels 0 and 7 lie in the same 8-pixel cell and match; pixel 8 opens the next cell.
        // Complementary values add up to 255, with 1 allowed for rounding, so a red of 200 asks
        // for 54 to 56 beside it.
        EXPECT_EQ(base[size_t(c)], base[size_t(7 * 3 + c)]);
        EXPECT_NEAR(int(base[size_t(c)]) + int(base[size_t(8 * 3 + c)]), 255, 1);
    }
    EXPECT_EQ(Image(doc, same, 7), base) << "the same file and channel";
    EXPECT_NE(Image(doc, a, 8), base) << "another channel";
    EXPECT_NE(Image(doc, other, 7), std::vector<uint8_t>()) << "rock renders";
    EXPECT_TRUE(Image(doc, gone, 7).empty()) << "a missing file renders nothing";
    EXPECT_TRUE(Image(doc, a, 99).empty()) << "no such channel";
    Int32 dw = 0;
    // Channel 9 belongs to the second output, so the id is looked for beyond the first one. This
    // asset was given no width.
    EXPECT_FALSE(Image(doc, other, 9, &dw).empty());
    EXPECT_EQ(dw, 64) << "the default size";

    // Unlinked shaders and other shaders answer no image.
    Material* m = doc.AddMaterial(Mmaterial, "M");
    Element* plain = m->AddShader(TYPE_SUBSTANCE_SHADER, "Unlinked");
    SubstanceBitmapRequest request;
    EXPECT_FALSE(plain->Message(MSG_SUBSTANCE_GETBITMAP, &request));
    EXPECT_EQ(request.bitmap, nullptr);
    Element* colour = m->AddShader(Xcolor, "Colour");
    // This shader answers true and still leaves the bitmap null, so a caller has to look at the
    // bitmap and not just at the answer.
    EXPECT_TRUE(colour->Message(MSG_SUBSTANCE_GETBITMAP, &request));
    EXPECT_EQ(request.bitmap, nullptr);
}

TEST_F(SubstanceLibrary, KxdKeepsAssetsAndTheirShadersLinks)
{
    // The first asset sets parameters, bits and outputs, the second only a name and uid, which
    // shows the defaults. The shader's link repeats the first asset's uid, and that is how the two
    // find each other after loading.
    const std::string text = R"({"kxd": 1, "document": {
        "substanceAssets": [
            {"name": "Wood", "uid": "6b786400000000000000000000005a01", "bits": 2,
             "params": {"1001": {"path": "wood.sbsar"}, "1004": false},
             "outputs": [{"name": "Wood", "channels": [{"id": 7, "kind": 1, "name": "Base Color"}]}]},
            {"name": "Bare", "uid": "6b786400000000000000000000005a02"}],
        "materials": [{"type": 5703, "name": "M", "shaders": [
            {"type": 1032171, "name": "S", "params": {"1000": {"link": "6b786400000000000000000000005a01"}, "1001": 7}}]}]}})";
    std::string error;
    auto doc = ReadDocumentText(text, "/scenes/s.kxd", error);
    ASSERT_TRUE(doc) << error;
    HostElement* wood = lib->firstAsset(doc.get());
    ASSERT_TRUE(wood && wood->GetNext());
    EXPECT_EQ(wood->GetName().ToUtf8(), "Wood");
    EXPECT_EQ(wood->GetBits(), 2u);
    // The fallback passed in is the opposite of the value expected, here and in the next check, so
    // a missing entry would fail instead of passing unnoticed.
    EXPECT_FALSE(wood->GetDataInstance()->GetBool(SUBSTANCEASSET_REGENERATE, true));
    EXPECT_TRUE(wood->GetNext()->GetDataInstance()->GetBool(SUBSTANCEASSET_REGENERATE, false)) << "default";
    const auto outputs = kxtest::SubstanceAssetOutputs(wood);
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(outputs[0].channels.size(), 1u);
    EXPECT_EQ(outputs[0].channels[0].name, "Base Color");
    HostShader* s = doc->GetFirstMaterial()->GetFirstShader();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetDataInstance()->GetLink(SUBSTANCESHADER_ASSET, doc.get()), wood);

    // Written and read back: the same assets, outputs and link.
    std::string written;
    ASSERT_TRUE(WriteDocumentText(*doc, written, error)) << error;
    auto back = ReadDocumentText(written, "/scenes/s.kxd", error);
    ASSERT_TRUE(back) << error;
    HostElement* again = lib->firstAsset(back.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetMarker(), wood->GetMarker());
    // The path comes back as it stood in the text; it is not joined with the folder of the
    // document.
    EXPECT_EQ(again->GetDataInstance()->Find(SUBSTANCEASSET_FILE)->GetPath().GetString().ToUtf8(), "wood.sbsar");
    EXPECT_EQ(kxtest::SubstanceAssetOutputs(again)[0].channels[0].id, 7);
    EXPECT_EQ(back->GetFirstMaterial()->GetFirstShader()->GetDataInstance()->GetLink(SUBSTANCESHADER_ASSET, back.get()),
              again);

    // Refused: a duplicate uid, a channel that is no object, an unknown key.
    const struct {
        const char* name;
        std::string assets;
        // A piece of the error text to look for, not the whole message.
        std::string expected;
    } bad[] = {
        {"duplicate uid", R"([{"uid": "6b786400000000000000000000005a01"}, {"uid": "6b786400000000000000000000005a01"}])",
         "is used twice"},
        {"channel", R"([{"outputs": [{"channels": [3]}]}])", "expected a channel"},
        {"key", R"([{"file": "x.sbsar"}])", "file"},
        {"type", R"([{"type": 5703}])", "Substance assets have type 1032106"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        auto d = ReadDocumentText(R"({"kxd": 1, "document": {"substanceAssets": )" + c.assets + "}}", "/s.kxd", error);
        EXPECT_FALSE(d);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

} // namespace
