// The proxy file as a scene the host opens (the loader), as a file type, its dependency listing,
// and the registration of the proxy plug-ins with the started module.
#include "support/PluginFixture.h"

#include "Proxy/Proxy.h"
#include "Proxy/ProxyExport.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include "ProxyTestFiles.h"

#include <kx/bitmap.h>
#include <kx/documents.h>
#include <kx/plugins.h>
#include <kxhost/scenefiles.h>
#include <lw/lwshader.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kxhost::Object;

namespace {

// Starts the plug-in module afresh for the test and gives it a folder inside the profile with one
// readable proxy file, tree.lw. Tests call the loader directly, or let the host choose it, and
// then look for proxy objects in the active document.
class ProxyLoaderTest : public PluginFixture {
protected:
    void SetUp() override
    {
        // The base fixture and BringUp come first. m_work has to be set before Path is used,
        // because Path only joins names onto it. A failed ASSERT here keeps the test body from
        // running without its file.
        PluginFixture::SetUp();
        BringUp();
        m_work = m_profile / "files";
        fs::create_directories(m_work);
        ASSERT_TRUE(WriteTestProxyFile(Path("tree.lw"), {{"doc.kxd:Trunk", "doc.kxd:Bark", {0, 0, 0}, {1, 5, 1}, 1}}));
    }

    static kxhost::Document& doc() { return host().ActiveDocument(); }
    std::string Path(const std::string& name) const { return (m_work / name).string(); }
    std::string File(const std::string& name, const std::string& bytes) const
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is complete on disk before its path is returned. Binary mode keeps the bytes as
        // given.
        std::ofstream(Path(name), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return Path(name);
    }
    static std::string Read(const std::string& path)
    {
        // A file that cannot be opened gives an empty string here, not an error.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool Identify(const std::string& path)
    {
        ProxyLoader loader;
        // The loader gets at most the first 1024 bytes, so it has to decide from the start of the
        // file. A shorter file is passed whole, with its real size.
        const std::string bytes = Read(path).substr(0, 1024);
        return loader.Identify(HostPath(StdToHostString(path)), bytes.data(), Int32(bytes.size()));
    }

    // Walks the elements of the document and keeps the proxy objects. The cast drops elements that
    // are not objects before their type is asked. The pointers are borrowed from the document.
    std::vector<Object*> Proxies()
    {
        std::vector<Object*> out;
        doc().ForEach([&](kxhost::Element& e) {
            if (auto* o = dynamic_cast<Object*>(&e); o && o->GetType() == ID_PROXY_OBJECT)
                out.push_back(o);
        });
        return out;
    }

    fs::path m_work;
};

} // namespace

TEST_F(ProxyLoaderTest, RegistersTheExportTheLoaderTheFileTypeAndTheObjectInThatOrder)
{
    std::vector<Int32> order;
    // Picks the proxy plug-ins by id range, which works because the object has the lowest of the
    // four ids and the file type the highest. Another plug-in registered with an id in between
    // would show up here and fail the comparison.
    for (const kxhost::RegistryEntry& e : host().Registered())
        if (e.id >= ID_PROXY_OBJECT && e.id <= ID_PROXY_FILETYPE)
            order.push_back(e.id);
    EXPECT_EQ(order, (std::vector<Int32>{ID_PROXY_EXPORTER, ID_PROXY_LOADER, ID_PROXY_FILETYPE, ID_PROXY_OBJECT}));

    const kxhost::RegistryEntry* saver = host().FindRegistered(ID_PROXY_EXPORTER);
    ASSERT_TRUE(saver);
    EXPECT_EQ(saver->kind, PluginKind::SceneSaver);
    EXPECT_EQ(saver->suffix, "lw");
    EXPECT_EQ(saver->description, "Flwproxyexport");
    const kxhost::RegistryEntry* loader = host().FindRegistered(ID_PROXY_LOADER);
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->kind, PluginKind::SceneLoader);
    EXPECT_EQ(loader->info, 0x20000000);
    EXPECT_EQ(loader->name, saver->name);
    // " (*.lw)" is seven characters long. Without this check a shorter name would make size() - 7
    // wrap around and substr throw. Asking for more than seven also demands some text before the
    // suffix.
    ASSERT_GT(saver->name.size(), 7u);
    EXPECT_EQ(saver->name.substr(saver->name.size() - 7), " (*.lw)");
    const kxhost::RegistryEntry* type = host().FindRegistered(ID_PROXY_FILETYPE);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->kind, PluginKind::FileType);
    // The saver's and loader's name is built from the file type's name, so changing one without
    // the other fails here.
    EXPECT_EQ(saver->name, type->name + " (*.lw)");
    const kxhost::RegistryEntry* object = host().FindRegistered(ID_PROXY_OBJECT);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->kind, PluginKind::Object);
    EXPECT_EQ(object->info, 0x1000C004);
    EXPECT_EQ(object->description, "Olwproxy");
    EXPECT_EQ(object->iconWidth, 32);
    EXPECT_EQ(object->iconHeight, 32);
}

TEST_F(ProxyLoaderTest, TheFileTypeKnowsTheSuffixInAnyCaseAndDrawsNothing)
{
    ProxyFileType type;
    // The test creates none of these paths, so the answer has to come from the name alone.
    for (const char* name : {"/a/x.lw", "/a/X.LW", "/a/x.Lw"})
        EXPECT_TRUE(type.Identify(HostPath(name))) << name;
    // Near misses: a longer suffix that starts with lw, no suffix, a file called lw without a dot,
    // and another format.
    for (const char* name : {"/a/x.lwo", "/a/x", "/a/lw", "/a/x.exr"})
        EXPECT_FALSE(type.Identify(HostPath(name))) << name;
    // tree.lw exists and is readable, yet loading it as an image has to report an error, as there
    // is no picture to give.
    EXPECT_EQ(type.Load(HostPath(Path("tree.lw").c_str()), nullptr), IMAGERESULT_FILEERROR);
}

TEST_F(ProxyLoaderTest, IdentifiesOnlyFilesWhoseSignatureAndHeaderTheCoreReads)
{
    EXPECT_TRUE(Identify(Path("tree.lw")));
    const std::string file = Read(Path("tree.lw"));
    // The old signature with a header the core cannot read, a cut signature, another file.
    EXPECT_FALSE(Identify(File("old.lw", "SGMTMRKR" + std::string(64, '\x01'))));
    // Five bytes end inside the signature, so the check must respect the length it is given.
    EXPECT_FALSE(Identify(File("cut.lw", file.substr(0, 5))));
    EXPECT_FALSE(Identify(File("text.lw", "hello, this is no proxy file")));
    ProxyLoader loader;
    // The file itself is valid, but no bytes are handed over. The loader must refuse, not open the
    // path on its own to find out.
    EXPECT_FALSE(loader.Identify(HostPath(Path("tree.lw").c_str()), nullptr, 0));
}

TEST_F(ProxyLoaderTest, LoadingTreeMakesOneProxyObjectNamedTreeAtTheTopWithTheWholePath)
{
    ProxyLoader loader;
    const HostPath tree(Path("tree.lw").c_str());
    // Without SCENELOAD_OBJECTS the load succeeds but adds nothing, so FILERESULT_OK alone does
    // not mean that an object was made.
    EXPECT_EQ(loader.Load(tree, &doc(), 0, nullptr), FILERESULT_OK);
    EXPECT_TRUE(Proxies().empty());
    EXPECT_EQ(loader.Load(HostPath(Path("missing.lw").c_str()), &doc(), SCENELOAD_OBJECTS, nullptr),
              FILERESULT_NO_FILE);
    EXPECT_TRUE(Proxies().empty());

    // An object is already there, so finding the proxy first in the list shows that it is inserted
    // at the top and not appended.
    doc().AddObject(Onull, "First");
    EXPECT_EQ(loader.Load(tree, &doc(), SCENELOAD_OBJECTS | SCENELOAD_MATERIALS, nullptr), FILERESULT_OK);
    ASSERT_EQ(Proxies().size(), 1u);
    Object* proxy = Proxies()[0];
    EXPECT_EQ(proxy->GetName().ToUtf8(), "tree");
    EXPECT_EQ(doc().GetFirstObject(), proxy);
    const LWFile file = GetLWFileParameter(proxy, DescriptionId(PROXY_FILE));
    // The name drops folder and suffix, while the file parameter keeps the full path. Animation 0
    // makes it a still file.
    EXPECT_EQ(file.path.ToUtf8(), Path("tree.lw"));
    EXPECT_EQ(file.animation, 0);
}

TEST_F(ProxyLoaderTest, TheHostOpensAProxyFileThroughTheLoader)
{
    // Starts at a value other than the expected one, so that the result compared below has to be
    // written by the call.
    Int32 result = -100;
    std::string error;
    ASSERT_TRUE(kxhost::LoadSceneFile(host(), doc(), Path("tree.lw"), result, error)) << error;
    EXPECT_EQ(result, FILERESULT_OK);
    ASSERT_EQ(Proxies().size(), 1u);
    EXPECT_EQ(Proxies()[0]->GetName().ToUtf8(), "tree");
    // A file of the suffix that the core cannot read: the file type names it, no loader opens it.
    File("broken.lw", "SGMTMRKR");
    EXPECT_FALSE(kxhost::LoadSceneFile(host(), doc(), Path("broken.lw"), result, error));
    // The wording matters: it shows that the file was turned down while looking for a loader, not
    // by a loader that had started on it.
    EXPECT_NE(error.find("which no scene loader identifies"), std::string::npos) << error;
}

TEST_F(ProxyLoaderTest, DependenciesListNestedProxiesProfilesThenTextures)
{
    // The entry is there to show what a failed listing does: it returns false and leaves the
    // caller's list as it was.
    std::vector<HostString> list{HostString("kept")};
    EXPECT_FALSE(ListProxyDependencies(HostPath(Path("missing.lw").c_str()), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ToUtf8(), "kept");

    // A textured material, an IES light and a nested proxy of tree.lw.
    const std::string ppm = File("wood.ppm", "P3 1 1 255 200 100 50\n");
    // The counts 4 and 1 in the third line have to agree with what follows: four vertical angles,
    // one horizontal angle and four intensities.
    const std::string ies = File("narrow.ies", "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 4 1 1 2 0 0 0\n1 1 100\n"
                                               "0 20 30 90\n0\n500 500 0 0\n");
    LWScene* scene = LW_Scene_New();
    LWCamera* camera = LW_Camera_New();
    LWShaderNode* sampler = LW_ShaderNode_Get("doc.kxd:Wood.Sampler", "TextureSampler");
    LWTexture* texture = LW_Texture_Get(ppm.c_str());
    ASSERT_TRUE(sampler && texture);
    sampler->SetParameterTexture(sampler->GetParameterIndex("tex0"), texture);
    // The test gives back its own reference once the texture is set on the sampler. The same
    // pattern repeats up the chain from sampler to surface to material, and the chain is still in
    // use when the scene is saved.
    LW_Texture_Release(texture);
    LWShaderNode* surface = LW_ShaderNode_Get("doc.kxd:Wood.Material", "Material");
    surface->SetParameterNode(surface->GetParameterIndex("diffuse_color"), sampler, "outColor");
    LW_ShaderNode_Release(sampler);
    LWMaterial* wood = LW_Material_Get("doc.kxd:Wood");
    wood->SetSurfaceShader(surface, true, false, 7);
    LW_ShaderNode_Release(surface);
    LWLight* light = LW_Light_New("doc.kxd:Lamp@3", "doc.kxd:Lamp@3.Material");
    light->SetType("LW_LT_SPOT");
    LWShaderNode* shader = LW_ShaderNode_Get("doc.kxd:Lamp@3.Shader", "Light_IES");
    LWTexture* profile = LW_Texture_Get(ies.c_str());
    ASSERT_TRUE(shader && profile);
    shader->SetParameterTexture(shader->GetParameterIndex("profile"), profile);
    LW_Texture_Release(profile);
    light->SetShader(shader);
    LW_ShaderNode_Release(shader);
    scene->AddLight(light);
    LWProxy* nested = LW_Proxy_New("doc.kxd:Tree@9");
    // The nested proxy has to be loaded from tree.lw, since that path is what the listing should
    // report for it.
    ASSERT_TRUE(nested->LoadFile(Path("tree.lw").c_str()));
    scene->AddProxy(nested);
    // The material reaches the file through a mesh.
    LWMesh* mesh = LW_Mesh_New("doc.kxd:Board");
    LWVertexData* layout = LW_VertexData_New();
    layout->SetNumAttributes(1);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
    layout->Setup(true, 1, false, "doc.kxd:Board", &wood, 1);
    mesh->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    mesh->SetMaterials(&wood, 1);
    ASSERT_TRUE(mesh->BeginPrimitives(1));
    // One triangle is enough, as the mesh is only there to carry the material into the file.
    float v[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    ASSERT_TRUE(mesh->AddTriangle(v[0], v[1], v[2], nullptr, 0, 1, 2, 0));
    ASSERT_TRUE(mesh->EndPrimitives(0));
    scene->AddMesh(mesh);
    LWProxy* saver = LW_Proxy_New("outer");
    ASSERT_TRUE(saver->SaveScene(scene, camera, Path("outer.lw").c_str(), true));
    LW_Proxy_Delete(saver);
    // Mesh, nested proxy and light are deleted one by one besides the scene that refers to them.
    // With them gone before the listing starts, its result can only come from outer.lw on disk.
    LW_Mesh_Delete(mesh);
    LW_Scene_Delete(scene);
    LW_Proxy_Delete(nested);
    LW_Light_Delete(light);
    LW_Material_Release(wood);
    LW_Camera_Delete(camera);

    // The list still holds "kept" from the failed call. The exact comparison below therefore also
    // shows that a successful listing replaces the old content instead of adding to it.
    ASSERT_TRUE(ListProxyDependencies(HostPath(Path("outer.lw").c_str()), list));
    std::vector<std::string> names;
    for (const HostString& s : list)
        names.push_back(s.ToUtf8());
    // The test created the texture first, then the profile and the nested proxy last. The expected
    // order is the reverse, so it comes from the listing and not from the order of creation.
    EXPECT_EQ(names, (std::vector<std::string>{Path("tree.lw"), ies, ppm}));
}
