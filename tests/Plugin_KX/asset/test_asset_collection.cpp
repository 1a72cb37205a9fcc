// The Asset Manager's collection: which parameters of a document become asset references, in
// which order, under which owner, and the tile and suffix helpers.
#include "Asset/AssetCollection.h"
#include "GraphNodes.h"
#include "RenderSettings.h"
#include "RenderVideoPost.h"
#include "base/Files.h"
#include "base/LWFile.h"
#include "base/Registration.h"
#include "support/HostDocumentFixture.h"
#include "support/LWFileType.h"

#include <kx/description.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace kxhost;

namespace {

// Builds small documents, runs CollectSceneAssets over them through Collect and compares the
// references by element, owner, parameter id, kind and reveal mode. SetUp registers the file data
// type, the shader and the video post the documents use, while FileValue and Describe supply the
// values and parameter layouts. Collect fills a new vector on every call, so a test can change its
// document and collect again. The last test needs no document and checks the tile and suffix
// helpers on plain strings.
constexpr Int32 kGroup = 50;
// The group itself is described as hidden while parameter 45 inside it is not, which shows that a
// parameter takes on its group's hiding.
constexpr Int32 kHiddenGroup = 60;

// An object type whose parameter 21 is disabled.
constexpr Int32 kDisablingObject = 1099001;
class DisablingObject final : public ObjectData {
public:
    bool GetDEnabling(const HostElement*, const DescriptionId& id, const HostVariant&, Int32, const BaseContainer*) override
    {
        // Only the first level of the id is compared, so 20 and 22 stay enabled next to 21.
        return id[0].id != 21;
    }
};

class AssetCollectionTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        RegisterLWFileType();
        RegisterType(PluginKind::Shader, ID_XLWSHADER);
        RegisterType(PluginKind::VideoPost, ID_RENDERER_VIDEOPOST);
    }

    static HostVariant FileValue(const char* path)
    {
        LWFile file;
        file.path = HostString(path);
        // The value goes into a new shared object that the variant keeps alive, since the local
        // file ends with this function.
        return HostVariant(std::shared_ptr<const CustomDataValue>(std::make_shared<LWFile>(file)));
    }
    // A layout for the type: the parameters in the given order, each (id, data type, group, hidden).
    static void Describe(Int32 type, const std::vector<std::tuple<Int32, Int32, Int32, bool>>& params)
    {
        ParameterDescription d;
        // Parameters are added in list order, and that order, not the size of the ids, is what the
        // collection is expected to follow.
        for (const auto& [id, dtype, group, hidden] : params) {
            BaseContainer s;
            s.SetString(DESC_NAME, HostString(std::to_string(id).c_str()));
            if (hidden)
                s.SetBool(DESC_HIDE, true);
            // A group of 0 means the parameter hangs directly under the root. Any other number
            // must name a group that the same list describes.
            d.AddParameter(DescriptionId(DescLevel{id, dtype, 0}), s,
                           group ? DescriptionId(DescLevel{group, DTYPE_GROUP, 0}) : DescriptionId(DESCID_ROOT));
        }
        SetTypeDescription(type, d);
    }
    static std::vector<AssetReference> Collect(const EmptySkipTable& skip = {})
    {
        std::vector<AssetReference> out;
        CollectSceneAssets(&doc(), out, skip);
        return out;
    }
};

TEST_F(AssetCollectionTest, EmptyDocumentListsNothing)
{
    EXPECT_TRUE(Collect().empty());
}

TEST_F(AssetCollectionTest, ObjectsAndTagsInTreeOrderWithDescriptionOrderAndVisibility)
{
    // 30 comes first in the layout though its id is larger; 40 is hidden, 45 lies in a hidden group.
    Describe(Onull, {{kGroup, DTYPE_GROUP, 0, false},
                     {kHiddenGroup, DTYPE_GROUP, 0, true},
                     {30, DTYPE_FILENAME, kGroup, false},
                     {20, LWFILE_DATATYPE, 0, false},
                     {40, LWFILE_DATATYPE, 0, true},
                     {45, DTYPE_FILENAME, kHiddenGroup, false}});
    Object* parent = doc().AddObject(Onull, "Parent");
    Object* child = doc().AddObject(Onull, "Child", parent);
    Object* second = doc().AddObject(Onull, "Second");
    for (Object* o : {parent, child, second}) {
        // The path is empty, yet a row for 20 is expected: without a skip table, empty files are
        // listed too.
        o->GetDataInstance()->Set(20, FileValue(""));
        o->GetDataInstance()->Set(30, HostVariant(HostPath("/tex/a.png")));
        // Parameters 40 and 45 get real paths, so their absence from the result can only come from
        // hiding, not from being empty.
        o->GetDataInstance()->Set(40, FileValue("/tex/hidden.png"));
        o->GetDataInstance()->Set(45, HostVariant(HostPath("/tex/grouped.png")));
    }
    HostTag* tag = parent->MakeTag(Tphong);
    // Describe is not called for Tphong in this test, and parameter 7 is still expected as a row.
    tag->GetDataInstance()->Set(7, HostVariant(HostPath("tag.png")));

    const std::vector<AssetReference> refs = Collect();
    struct Row {
        HostElement* element;
        Int32 id;
        Int32 kind;
        Int32 mode;
    };
    // Seven rows: two for each of three objects and one for the tag. The tag comes after its
    // object's own parameters and before the object's child.
    const std::vector<Row> want = {
        {parent, 30, ASSETKIND_FILENAME, ASSETSOURCE_OBJECT}, {parent, 20, ASSETKIND_LWFILE, ASSETSOURCE_OBJECT},
        {tag, 7, ASSETKIND_FILENAME, ASSETSOURCE_TAG},        {child, 30, ASSETKIND_FILENAME, ASSETSOURCE_OBJECT},
        {child, 20, ASSETKIND_LWFILE, ASSETSOURCE_OBJECT},    {second, 30, ASSETKIND_FILENAME, ASSETSOURCE_OBJECT},
        {second, 20, ASSETKIND_LWFILE, ASSETSOURCE_OBJECT},
    };
    // Fatal on a mismatch, because the loop below indexes refs by the size of want.
    ASSERT_EQ(refs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(refs[i].element, want[i].element);
        // Each parameter sits directly on the object or tag being visited, so owner and element
        // are the same here. They differ once a link or a shader tree is followed.
        EXPECT_EQ(refs[i].owner, want[i].element);
        EXPECT_EQ(refs[i].parameterId, want[i].id);
        EXPECT_EQ(refs[i].kind, want[i].kind);
        EXPECT_EQ(refs[i].revealMode, want[i].mode);
    }
}

TEST_F(AssetCollectionTest, DisabledParametersAreLeftOut)
{
    PluginRegistration reg;
    reg.kind = PluginKind::Object;
    reg.id = kDisablingObject;
    reg.name = HostString("Disabling");
    reg.allocator = &AllocatePluginData<DisablingObject>;
    // The type must be registered before AddObject can create an object of it with DisablingObject
    // behind it.
    ASSERT_TRUE(host().RegisterPlugin(reg));
    Object* o = doc().AddObject(kDisablingObject, "Switchy");
    ASSERT_TRUE(o);
    o->GetDataInstance()->Set(20, FileValue("on.png"));
    // All three parameters hold a path, so only the answer of GetDEnabling can take 21 out and
    // leave 20 and 22.
    o->GetDataInstance()->Set(21, FileValue("off.png"));
    o->GetDataInstance()->Set(22, HostVariant(HostPath("on.exr")));
    const std::vector<AssetReference> refs = Collect();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].parameterId, 20);
    EXPECT_EQ(refs[1].parameterId, 22);
}

TEST_F(AssetCollectionTest, SkipTableDropsOnlyEmptyFiles)
{
    Describe(Onull, {{11001, LWFILE_DATATYPE, 0, false}, {12000, DTYPE_FILENAME, 0, false}, {13000, LWFILE_DATATYPE, 0, false}});
    Object* o = doc().AddObject(Onull, "Lamp");
    o->GetDataInstance()->Set(11001, FileValue(""));
    o->GetDataInstance()->Set(12000, HostVariant(HostPath("")));
    o->GetDataInstance()->Set(13000, FileValue(""));
    // The table maps an element type to the parameters whose empty files are dropped. Of the three
    // empty files, 11001 and 12000 match the object's own type and go; 13000 is entered under
    // another type and stays.
    const EmptySkipTable skip = {{Onull, {11001, 12000}}, {Onull + 1, {13000}}};
    std::vector<AssetReference> refs = Collect(skip);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].parameterId, 13000); // the other type's set does not apply

    // The same table is used again, but 11001 and 12000 now hold paths, so they are listed. With
    // the still empty 13000 that makes three rows.
    o->GetDataInstance()->Set(11001, FileValue("ies.ies"));
    o->GetDataInstance()->Set(12000, HostVariant(HostPath("dome.hdr")));
    refs = Collect(skip);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].parameterId, 11001);
    EXPECT_EQ(refs[1].parameterId, 12000);
}

TEST_F(AssetCollectionTest, BitmapShadersLinkedAndInShaderTrees)
{
    Material* material = doc().AddMaterial(Mmaterial, "Mat");
    Element* inner = material->AddShader(Xbitmap, "Inner");
    Element* noise = material->AddShader(Xcolor, "Colour");
    Element* linked = material->AddShader(Xbitmap, "Linked");
    ASSERT_TRUE(inner && noise && linked);
    // Only the inner bitmap gets a file. The linked one stays empty and is expected all the same.
    inner->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath("inner.png")));

    Object* o = doc().AddObject(Onull, "Holder");
    o->GetDataInstance()->SetLink(70, linked);
    o->GetDataInstance()->SetLink(71, noise); // neither a bitmap nor a sub-shader: nothing

    const std::vector<AssetReference> refs = Collect();
    // One row comes from the object's link and two from the material's shaders. The linked bitmap
    // is reached both ways and appears twice, so the collection does not merge rows by element.
    ASSERT_EQ(refs.size(), 3u);
    // The linked bitmap: under the visit's owner, with the linking parameter.
    EXPECT_EQ(refs[0].element, linked);
    EXPECT_EQ(refs[0].owner, o);
    EXPECT_EQ(refs[0].parameterId, 70);
    EXPECT_EQ(refs[0].kind, ASSETKIND_BITMAP);
    EXPECT_EQ(refs[0].revealMode, ASSETSOURCE_LINKED);
    // Material shader trees depth first; their parameters are not visited.
    EXPECT_EQ(refs[1].element, inner);
    EXPECT_EQ(refs[2].element, linked);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(refs[i].owner, material);
        // In a shader tree no parameter leads to the bitmap, so the id is -1 and the element
        // itself is the bitmap to read.
        EXPECT_EQ(refs[i].parameterId, -1);
        EXPECT_EQ(refs[i].revealMode, ASSETSOURCE_SHADERTREE);
    }
}

TEST_F(AssetCollectionTest, SubShaderFilesListUnderTheVisitAndLinkLoopsEnd)
{
    Material* material = doc().AddMaterial(Mmaterial, "Holder");
    Element* sub = material->AddShader(ID_XLWSHADER, "Sub");
    Element* other = material->AddShader(ID_XLWSHADER, "Other");
    ASSERT_TRUE(sub && other);
    sub->GetDataInstance()->Set(10, FileValue("sub.exr"));
    // The two sub-shaders link each other and themselves: a stored document may hold any links.
    sub->GetDataInstance()->SetLink(11, other);
    other->GetDataInstance()->SetLink(12, sub);
    other->GetDataInstance()->SetLink(13, other);
    other->GetDataInstance()->Set(14, HostVariant(HostPath("other.png")));

    HostTag* tag = doc().AddObject(Onull, "O")->MakeTag(Tphong);
    // The visit starts at the tag and goes to sub, which lists 10, then over link 11 to other.
    // Links 12 and 13 lead back to shaders already seen and must end there, before 14 is listed.
    tag->GetDataInstance()->SetLink(5, sub);

    const std::vector<AssetReference> refs = Collect();
    std::vector<std::pair<HostElement*, Int32>> got;
    for (const AssetReference& r : refs) {
        // The material holds the same shaders, so rows may exist under other owners. Only those of
        // the tag's visit are compared.
        if (r.owner != tag)
            continue;
        // Files found inside a sub-shader keep the reveal mode of the element the visit began at,
        // while element names the shader that holds the file.
        EXPECT_EQ(r.revealMode, ASSETSOURCE_TAG);
        got.push_back({r.element, r.parameterId});
    }
    // Each file appears once although the links form a loop, and the order follows the links.
    const std::vector<std::pair<HostElement*, Int32>> want = {{sub, 10}, {other, 14}};
    EXPECT_EQ(got, want);
}

TEST_F(AssetCollectionTest, RendererCacheRowsOnlyInFileModeOne)
{
    RenderSettings* settings = doc().RenderSettingsElement();
    ASSERT_TRUE(settings);
    VideoPost* renderer = settings->AddVideoPost(ID_RENDERER_VIDEOPOST);
    ASSERT_TRUE(renderer);
    // Scattering cache used in mode 1 with no path yet: listed; in mode 2 (used, another mode): not.
    renderer->GetDataInstance()->SetInt32(RS_SSS_MODE, 1);
    std::vector<AssetReference> refs = Collect();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].element, renderer);
    EXPECT_EQ(refs[0].owner, renderer);
    EXPECT_EQ(refs[0].parameterId, 11002);
    EXPECT_EQ(refs[0].kind, ASSETKIND_FILENAME);
    EXPECT_EQ(refs[0].revealMode, ASSETSOURCE_VIDEOPOST);
    // Only the mode changes on the same element, so the missing row is due to the mode alone.
    renderer->GetDataInstance()->SetInt32(RS_SSS_MODE, 2);
    EXPECT_TRUE(Collect().empty());
}

TEST(AssetPathHelpers, TileTokensAndSuffixes)
{
    // UDIM becomes 1001 and UVTILE becomes _u1_v1 with its own underscore, which is why the first
    // case has a dot followed by an underscore. Lower case udim is accepted, and each occurrence
    // is replaced, so two tokens in a row give 10011001.
    const std::vector<std::pair<std::string, std::string>> tiles = {
        {"wood.<UDIM>.<UVTILE>.exr", "wood.1001._u1_v1.exr"},
        {"a_<udim>.png", "a_1001.png"},
        {"plain.png", "plain.png"},
        {"<UDIM><UDIM>", "10011001"},
    };
    for (const auto& [in, want] : tiles)
        EXPECT_EQ(ReplaceTileTokensWithFirstTile(HostString(in.c_str())).ToUtf8(), want) << in;
    EXPECT_TRUE(HasTileToken(HostString("a.<UDIM>.png")));
    EXPECT_TRUE(HasTileToken(HostString("a<UVTILE>.png")));
    // The angle brackets are part of the token; the bare word does not count.
    EXPECT_FALSE(HasTileToken(HostString("a.UDIM.png")));
    for (const char* s : {"bmp", "exr", "hdr", "iff", "jpeg", "jpg", "png", "psd", "tga", "tif", "tiff"})
        EXPECT_TRUE(IsImageFileSuffix(HostString(s))) << s;
    // The whole suffix must match and case matters: PNG and pn both fail. A caller with a suffix
    // from a real file name has to lower its case first.
    for (const char* s : {"", "ies", "PNG", "lwtexbin", "pn"})
        EXPECT_FALSE(IsImageFileSuffix(HostString(s))) << s;
    // ies is not an image suffix in the list above but is convertible, so the two helpers are not
    // interchangeable.
    EXPECT_TRUE(IsConvertibleFileSuffix(HostString("ies")));
    EXPECT_FALSE(IsConvertibleFileSuffix(HostString("txt")));
}

} // namespace
