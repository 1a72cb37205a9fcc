// The material override of the render settings, the material behind a core material, and the
// bakes of shaders that feed material channels.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "Baker.h"
#include "MaterialOverride.h"
#include "SceneCommon.h"
#include "SceneMaterial.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <kx/scene.h>
#include <kxhost/document.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each case builds fresh render settings, lets the override read them with Read, and compares what
// Resolve returns for materials A and B. Everything lives in the fixture's document, because the
// override finds its replacement and its material list through links and needs that document to
// resolve them.
class MaterialOverrideTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        // The type is registered before any test calls AddVideoPost, which asks the render
        // settings for a video post with this same id.
        RegisterType(PluginKind::VideoPost, ID_MATERIAL_OVERRIDE);
        a = doc().AddMaterial(Mmaterial, "A");
        b = doc().AddMaterial(Mmaterial, "B");
        replacement = doc().AddMaterial(Mmaterial, "Override");
        settings = doc().AddRenderSettings("Settings");
    }
    // The override video post linking the replacement material.
    BaseContainer& AddVideoPost()
    {
        kxhost::VideoPost* vp = settings->AddVideoPost(ID_MATERIAL_OVERRIDE);
        EXPECT_NE(vp, nullptr);
        BaseContainer& data = *vp->GetDataInstance();
        data.SetLink(1000, replacement);
        return data;
    }
    // Stores links built from the elements' markers, not pointers, under id 1002. Elements of any
    // kind are accepted, so a test can also put something in the list that is not a material.
    static void SetList(BaseContainer& data, std::initializer_list<const HostElement*> elements)
    {
        std::vector<HostLink> links;
        for (const HostElement* e : elements)
            links.emplace_back(e->GetMarker());
        data.Set(1002, HostVariant(std::make_shared<const ObjectListData>(std::move(links))));
    }

    kxhost::Material* a = nullptr;
    kxhost::Material* b = nullptr;
    kxhost::Material* replacement = nullptr;
    kxhost::RenderSettings* settings = nullptr;
    // The word override is special in C++ only at certain places in a declaration, so it is a
    // legal member name here.
    MaterialOverride override;
};

TEST_F(MaterialOverrideTest, ResolveByStateModeAndList)
{
    constexpr Int32 kDisable = 999999; // marks the case whose video post is switched off
    HostObject* notAMaterial = doc().AddObject(Onull, "Null");
    struct Case {
        const char* what;
        std::function<void(BaseContainer*)> setUp; // null container: no video post
        Int32 state;
        int32_t listed;
        HostMaterial* forA;
        HostMaterial* forB;
    };
    // State 2 alone does not mean replacement: with 1003 set to 1 the state is 2, yet A and B come
    // back unchanged. Without a value at 1001 the listed materials are exempt, so listing A
    // replaces only B; with 1001 set to 0 the list is turned round and only A is replaced. The
    // null object in the list is not counted, which gives 1 and not 2.
    const Case cases[] = {
        {"no video post", nullptr, 0, 0, a, b},
        {"disabled", [](BaseContainer* d) { d->SetBool(kDisable, true); }, 1, 0, a, b},
        {"switched off by 1003", [](BaseContainer* d) { d->SetInt32(1003, 1); }, 2, 0, a, b},
        {"except-listed, empty list", [](BaseContainer*) {}, 2, 0, replacement, replacement},
        {"except-listed", [&](BaseContainer* d) { SetList(*d, {a, notAMaterial}); }, 2, 1, a, replacement},
        {"only-listed", [&](BaseContainer* d) { d->SetInt32(1001, 0), SetList(*d, {a}); }, 2, 1, replacement, b},
    };
    for (const Case& c : cases) {
        // AddVideoPost works on the member settings, so it has to point to the new render settings
        // first. One set per case keeps an earlier video post from being found again.
        settings = doc().AddRenderSettings(c.what);
        if (c.setUp) {
            BaseContainer& data = AddVideoPost();
            c.setUp(&data);
            // The setup functions receive only the container and cannot reach the video post
            // itself. They leave a marker in it, which is taken out again here before the video
            // post is disabled and the override reads the data.
            if (data.GetBool(kDisable)) {
                data.Remove(kDisable);
                SetNodeEnabled(FindVideoPost(settings, ID_MATERIAL_OVERRIDE), false);
            }
        }
        // The same override object serves all cases, so Read has to replace what the previous case
        // left in it.
        override.Read(settings, &doc());
        EXPECT_EQ(override.state, c.state) << c.what;
        EXPECT_EQ(override.materials.GetCount(), c.listed) << c.what << ": only materials are listed";
        EXPECT_EQ(override.Resolve(a, &doc()), c.forA) << c.what;
        EXPECT_EQ(override.Resolve(b, &doc()), c.forB) << c.what;
        // A null material stays null even in the cases where A and B are both replaced.
        EXPECT_EQ(override.Resolve(nullptr, &doc()), nullptr) << c.what;
    }

    // A replacement that no longer resolves replaces by nothing.
    settings = doc().AddRenderSettings("dangling");
    AddVideoPost();
    override.Read(settings, &doc());
    // The replacement is destroyed after Read, so Resolve has to look at the link at the time of
    // the call. The list read in the last case must be gone too: A would still be exempt and come
    // back instead of null.
    replacement->Destroy();
    EXPECT_EQ(override.Resolve(a, &doc()), nullptr);

    override.Clear();
    EXPECT_EQ(override.state, 0);
    EXPECT_EQ(override.materials.GetCount(), 0);
    EXPECT_EQ(override.Resolve(a, &doc()), a);
}

// A translation whose instances hold the core materials given.
class InstancedMaterial final : public SceneMaterial {
public:
    bool BuildShaderGraph(MaterialBuildContext&) override { return true; }
    bool GetOutput(int32_t, MaterialOutput& out) const override
    {
        out.nodeIndex = -1;
        return true;
    }
    // Each call appends one instance, so the order of the calls gives the index that GetInstance
    // takes later.
    void Add(const char* name) { AddInstance()->coreMaterial = LW_Material_Get(name); }
};

TEST_F(MaterialOverrideTest, TheHostMaterialBehindACoreMaterial)
{
    MaterialInfoMap map;
    // Only the first element spells out std::pair; the type of the list is deduced from it, and
    // the second element is converted to that type.
    for (auto [host, names] : {std::pair{a, std::vector<const char*>{"a0", "a1"}}, {b, {"b0"}}}) {
        MaterialInfo* info = CreateMaterialInfo(map, host, 1);
        ASSERT_NE(info, nullptr);
        auto* translated = kx::New<InstancedMaterial>();
        for (const char* n : names)
            translated->Add(n);
        // From here on the info holds the only lasting pointer to the translation, and the test's
        // clean-up goes through DestroyMaterialInfo alone.
        info->sceneMaterial = translated;
    }
    CreateMaterialInfo(map, replacement, 1); // not translated (yet)
    auto core = [&](HostMaterial* m, size_t i) { return map.at(m)->sceneMaterial->GetInstance(i)->coreMaterial; };
    // This core material sits in A's second instance, so a search that compared only the first
    // instance of each material would miss it.
    EXPECT_EQ(FindObjectUsingMaterial(map, core(a, 1)), a);
    EXPECT_EQ(FindObjectUsingMaterial(map, core(b, 0)), b);
    LWMaterial* other = LW_Material_Get("other");
    // A search without a match has to get past the entry of the untranslated material as well,
    // which has no instances to compare.
    EXPECT_EQ(FindObjectUsingMaterial(map, other), nullptr);
    EXPECT_EQ(FindObjectUsingMaterial(map, nullptr), nullptr);
    LW_Material_Release(other);
    for (auto& [host, info] : map)
        DestroyMaterialInfo(info);
}

// --- shader bakes ---

class ShaderBakeTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        log.Attach();
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Tests within one process share the name, which is why TearDown removes the
        // folder with its files.
        folder = std::filesystem::temp_directory_path() / ("lwkx-bake-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        frame.document = &doc();
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        frame.SetOutputFolder(HostString(folder.string().c_str()));
        context.frame = &frame;
        context.bakeMap = &bakeMap;
        material = doc().AddMaterial(Mmaterial, "Wood");
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        HostDocumentFixture::TearDown();
    }
    // A file that exists, so the frame's resolver finds it.
    std::string File(const std::string& name)
    {
        const std::string path = (folder / name).string();
        // The temporary stream is closed at the end of this statement, so the file is on disk when
        // the path is returned. Its single byte is no image: the tests need only a file that
        // exists.
        std::ofstream(path) << "x";
        return path;
    }
    HostShader* Bitmap(const std::string& name, const std::string& path)
    {
        kxhost::Element* shader = material->AddShader(Xbitmap, name);
        shader->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(HostString(path.c_str()))));
        return shader->ToShader();
    }
    void Link(Int32 channel, HostShader* shader) { material->GetDataInstance()->SetLink(channel, shader); }

    LogCapture log;
    std::filesystem::path folder;
    FrameInfo frame;
    ShaderBakeMap bakeMap;
    MaterialTranslationContext context;
    kxhost::Material* material = nullptr;
};

TEST_F(ShaderBakeTest, ABitmapThatResolvesIsUsedAsItIsAMovieIsBaked)
{
    const std::string still = File("wood.png");
    Link(2000, Bitmap("Still", still));
    BitmapShaderSettings output;
    // A leftover value that the calls below have to clear; the check after the clip's bake finds
    // the layer empty.
    output.layer = HostString("old");
    BakeChannelShader(output, material, 2000, false, context);
    EXPECT_EQ(HostToStdString(output.file.GetString()), still);
    EXPECT_EQ(bakeMap.Size(), 0u) << "no baker for a bitmap used as it is";
    EXPECT_TRUE(log.Starting("Could not bake").empty());

    LWFile file;
    ASSERT_TRUE(file.BakeFromChannel(2000, material, false, context));
    EXPECT_EQ(HostToStdString(file.path), still);

    Link(2001, Bitmap("Clip", File("clip.mov")));
    // The file exists like the still, so it is being a movie that sends it to the baker. The
    // failed bake still leaves its entry in the bake map, which therefore grows from 0 to 1.
    BakeChannelShader(output, material, 2001, false, context);
    EXPECT_TRUE(output.file.IsEmpty()) << "the movie went to the baker, which fails";
    EXPECT_EQ(output.hostValues[1], 1.0) << "the output was reset";
    EXPECT_TRUE(output.layer.IsEmpty());
    EXPECT_EQ(bakeMap.Size(), 1u);
    EXPECT_TRUE(log.Has("Could not bake 'Clip' shader", LW_LOG_DEBUG));
    // Unlike BakeChannelShader, which resets its output first, a failed BakeFromChannel leaves the
    // old path in place and reports the failure by its return value.
    file.path = HostString("kept");
    EXPECT_FALSE(file.BakeFromChannel(2001, material, false, context));
    EXPECT_EQ(HostToStdString(file.path), "kept");

    // A bitmap whose file is not found is baked too, after a warning that names the file.
    Link(2002, Bitmap("Missing", (folder / "missing.png").string()));
    BakeChannelShader(output, material, 2002, false, context);
    EXPECT_TRUE(log.Has("Shader 'Missing': Could not resolve Texture '" + (folder / "missing.png").string() + "'",
                        LW_LOG_WARNING))
        << ::testing::PrintToString(log.Texts());
    EXPECT_TRUE(log.Has("Could not bake 'Missing' shader", LW_LOG_DEBUG));
    // One entry for the clip and one for the missing file. The clip's second bake through LWFile
    // added none.
    EXPECT_EQ(bakeMap.Size(), 2u);
}

TEST_F(ShaderBakeTest, OneShaderInTwoChannelsHasOneBaker)
{
    HostShader* noise = material->AddShader(Xcolor, "Noise")->ToShader();
    Link(2000, noise);
    Link(2001, noise);
    BitmapShaderSettings output;
    BakeChannelShader(output, material, 2000, false, context);
    const std::string baked = HostToStdString(output.file.GetString());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix:
    // the baked file lies in the frame's output folder.
    EXPECT_EQ(baked.rfind(folder.string() + "/LWKX-BakedShader-", 0), 0u) << baked;
    EXPECT_TRUE(std::filesystem::exists(baked));
    BakeChannelShader(output, material, 2001, true, context);
    EXPECT_EQ(bakeMap.Size(), 1u);
    // The map's key comes from the shader's marker and not from the channel, which is why the
    // channels 2000 and 2001 share one entry.
    EXPECT_NE(bakeMap.Find(UniqueIdHex(noise->GetMarker())), nullptr);
    EXPECT_TRUE(log.Starting("Could not bake").empty());

    // A channel without a link, or with one to nothing, bakes nothing.
    output.file = HostPath(HostString("old"));
    // Nothing was ever linked at 2005. The old file must be cleared all the same, so that a
    // removed link does not leave the previous texture behind.
    BakeChannelShader(output, material, 2005, false, context);
    EXPECT_TRUE(output.file.IsEmpty());
    LWFile file;
    EXPECT_FALSE(file.BakeFromChannel(2005, material, false, context));
    EXPECT_EQ(bakeMap.Size(), 1u);

    // A new baker starts with nothing baked.
    const Baker fresh;
    EXPECT_EQ(fresh.dirtySum, -1);
    EXPECT_TRUE(fresh.lastOutput.IsEmpty());
    EXPECT_EQ(fresh.scale, 1.0);
}

TEST(NormalizedMatrixCopy, NormalisesEachAxisAndKeepsTheOffset)
{
    Matrix m;
    m.off = Vector(1, 2, 3);
    m.v1 = Vector(2, 0, 0);
    // Its length is 5, so the axis becomes (0, 0.6, 0.8). The offset is no direction and is copied
    // without scaling.
    m.v2 = Vector(0, 3, 4);
    m.v3 = Vector(0, 0, 0); // a zero axis stays as it is
    Matrix out;
    NormalizedMatrixCopy(out, m);
    EXPECT_EQ(out.off, Vector(1, 2, 3));
    EXPECT_EQ(out.v1, Vector(1, 0, 0));
    EXPECT_EQ(out.v2, Vector(0, 0.6, 0.8));
    EXPECT_EQ(out.v3, Vector(0, 0, 0));
}

} // namespace
