// Writes the seed inputs of the stored-form and path targets into <corpus folder>/<target>/:
// the stored values that .kxd files given on the command line hold (custom data of the types the
// targets read), the plug-in's own values written through their classes, typical paths, and
// proxy files and object lists as the core and the plug-in write them.
//   fuzz_seeds CORPUS [FILE.kxd ...]
#include "FuzzInput.h"

#include "AOVOutputPath.h"
#include "AOVRecord.h"
#include "Hooks.h"
#include "base/LWFile.h"
#include "base/PFXCurve.h"
#include "Proxy/ProxyObjectList.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>

#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Every seed is a string of bytes put together by small encoders and written below g_root, which
// main sets from its first argument before any seed is made. The encoders fix the layout: integers
// go low byte first, short texts carry a length byte, and stored values are streams passed through
// fuzz::EncodeStream. Seeds from documents come first, then values built in code, then paths,
// proxy files and object lists. The host runtime is reset and attached ahead of all of them. Scene
// files are the exception to the common route, as the core writes those itself.
std::filesystem::path g_root;

// Makes the target's folder when needed and replaces a file of the same name, so names have to
// differ within a target. The stream is a temporary and is closed when the statement ends.
void Save(const char* target, const std::string& name, const std::string& bytes)
{
    const std::filesystem::path dir = g_root / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Gives the low byte first whatever the byte order of the machine. The cast to unsigned keeps the
// shift well defined for negative values: 30 gives 1e 00 00 00 and -1 gives four ff bytes.
std::string Put32(Int32 v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += char((UInt32(v) >> (8 * i)) & 0xff);
    return s;
}

// Same order as Put32 over eight bytes: 37 gives 25 in hex and seven zero bytes.
std::string Put64(Int64 v)
{
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += char((uint64_t(v) >> (8 * i)) & 0xff);
    return s;
}

// One length byte and then the characters, so s may hold at most 255 bytes. "RGBA" gives 04 and
// its four letters; an empty text gives a single zero byte.
std::string Text(const std::string& s)
{
    return std::string(1, char(s.size())) + s;
}

// Value needs a Write method that takes a kxhost::ValueStream. The result holds no level, so
// callers whose target reads one put that byte in front.
template <class Value>
std::string Stored(const Value& value)
{
    kxhost::ValueStream stream;
    value.Write(stream);
    return fuzz::EncodeStream(stream);
}

// The document part of the path targets: flags, file, name, render settings, take, frame, the
// host's pass names.
std::string PathDocument(const std::string& file, const std::string& take, Int32 frame)
{
    // The flag is 1 only when there is a take, but the take's text is written either way: without
    // a take it is one zero byte and the fields after it keep their order.
    return std::string(1, take.empty() ? '\0' : '\1') + Text(file) + Text("Untitled") + Text("My Render") +
           Text(take) + Put32(frame) + Text("RGBA") + Text("user");
}

// Visits each element's data and turns the custom data kept in stored form into seeds. A document
// that cannot be loaded prints its error and gives no seeds, and main goes on with the next one.
void StoredValues(const char* kxdFile)
{
    std::string error;
    std::unique_ptr<kxhost::Document> doc = kxhost::LoadDocumentFile(kxdFile, error);
    if (!doc) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return;
    }
    const std::string base = std::filesystem::path(kxdFile).stem().string();
    int n = 0;
    doc->ForEach([&](kxhost::Element& e) {
        for (const auto& [id, value] : e.GetDataInstance()->Entries()) {
            // Null for an entry whose value is not custom data in stored form; such an entry is
            // passed over and uses up no number.
            auto* stored = dynamic_cast<const kxhost::StoredCustomData*>(value.GetAnyCustomData());
            if (!stored)
                continue;
            const std::string bytes = std::string(1, char(stored->Level())) + fuzz::EncodeStream(stored->Stream());
            // The number goes up for stored values of other types too, so the names of one target
            // may skip numbers.
            const std::string name = base + "-" + std::to_string(n++);
            if (stored->Type() == LWAOV_DATATYPE)
                Save("aovrecord", name, bytes);
            else if (stored->Type() == LWFILE_DATATYPE)
                Save("lwfile", name, bytes.substr(0, 1) + Put64(0) + Put64(1) + Put32(30) + bytes.substr(1));
            else if (stored->Type() == LWPFXCURVE_DATATYPE)
                Save("pfxcurve", name, bytes.substr(1));
        }
    });
}

// A core scene of every section's records: a textured material, a mesh of a quad and a triangle
// with normals and texture coordinates, an instance of it, and a light with its shader.
void ProxyFiles()
{
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_FUZZ_PLUGIN_DIR) + "/core"));
    LWScene* scene = LW_Scene_New();
    LWCamera* camera = LW_Camera_New();
    LWShaderNode* surface = LW_ShaderNode_Get("seed.kxd:Red.Material", "Material");
    LWShaderNode* sampler = LW_ShaderNode_Get("seed.kxd:Red.Sampler", "TextureSampler");
    // Feeds the surface's colour from the sampler, so the saved scene has a link between two
    // shader nodes.
    surface->SetParameterNode(surface->GetParameterIndex("diffuse_color"), sampler, "outColor");
    LWMaterial* material = LW_Material_Get("seed.kxd:Red");
    material->SetSurfaceShader(surface, true, true, 1);

    LWMesh* mesh = LW_Mesh_New("seed.kxd:Box@1");
    LWVertexData* layout = LW_VertexData_New();
    layout->SetNumAttributes(3);
    // Indices 0 to 2 match the count set above and follow the order of Vertex's fields: position,
    // normal, texture coordinates.
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
    layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "N", true);
    layout->DeclareAttribute(2, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
    layout->Setup(true, 1, false, "seed.kxd:Box@1", &material, 1);
    mesh->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    mesh->SetMaterials(&material, 1);
    struct Vertex {
        float p[3];
        LWNormal n;
        float uv[3];
    } v[4] = {{{0, 0, 0}, {}, {0, 0, 0}}, {{1, 0, 0}, {}, {1, 0, 0}}, {{1, 1, 0}, {}, {1, 1, 0}}, {{0, 1, 0}, {}, {0, 1, 0}}};
    // The initializer leaves the normals empty. The square lies in the xy plane, so one normal
    // along z serves all four corners.
    for (Vertex& x : v)
        x.n.Set(0, 0, 1);
    mesh->BeginPrimitives(1);
    mesh->AddQuad(&v[0], &v[1], &v[2], &v[3], nullptr, 0, 1, 2, 3, 0);
    // Reuses corners 0, 2 and 3 of the quad, so the mesh has both kinds of primitive without more
    // vertices.
    mesh->AddTriangle(&v[0], &v[2], &v[3], nullptr, 0, 2, 3, 0);
    mesh->EndPrimitives(0);
    LWMeshInstance* instance = LW_MeshInstance_New();
    instance->SetMesh(mesh, -1, true);
    LWMatrix4x4 moved;
    moved.m[3][0] = 5;
    instance->SetTransform(moved, 0);
    LWLight* light = LW_Light_New("seed.kxd:Key@2", "seed.kxd:Key@2.Material");
    LWShaderNode* lightShader = LW_ShaderNode_Get("seed.kxd:Key@2.Shader", "Light");
    light->SetShader(lightShader);
    light->SetLightGroup("key");
    scene->AddMesh(mesh);
    scene->AddMeshInstance(instance);
    scene->AddLight(light);

    // SaveScene is given full paths and does not go through Save, so the folder has to be made
    // here first.
    const std::filesystem::path dir = g_root / "proxyfile";
    std::filesystem::create_directories(dir);
    LWProxy* proxy = LW_Proxy_New("seed");
    proxy->SaveScene(scene, camera, (dir / "scene.lw").string().c_str(), true);
    // Same scene and camera as the line before; only the last argument differs, so the two files
    // show what that flag changes.
    proxy->SaveScene(scene, camera, (dir / "names-only.lw").string().c_str(), false);
    LWScene* empty = LW_Scene_New();
    proxy->SaveScene(empty, camera, (dir / "empty.lw").string().c_str(), true);
    LW_Proxy_Delete(proxy);

    // The scenes go before the light, instance and mesh that were added to one of them, and
    // shaders and material go after the objects that use them. What came from a New call is
    // deleted, what came from a Get call is released.
    LW_Scene_Delete(empty);
    LW_Scene_Delete(scene);
    LW_Light_Delete(light);
    LW_MeshInstance_Delete(instance);
    LW_Mesh_Delete(mesh);
    LW_ShaderNode_Release(lightShader);
    LW_ShaderNode_Release(sampler);
    LW_ShaderNode_Release(surface);
    LW_Material_Release(material);
    LW_Camera_Delete(camera);
}

// Object lists as the plug-in writes them: every kind and state, and a list whose rules sort.
void ProxyLists()
{
    ProxyObjectList list;
    list.Insert({"proxy_source.kxd:Box", 0, 1});
    list.Insert({"proxy_source.kxd:Crate", 0, 0});
    list.Insert({"Key", 1, 2});
    list.Insert({"smoke", 2, 1});
    list.Insert({"inner", 3, 0});
    list.Insert({"grass", 4, 1});
    HostString text;
    list.ToJson(text);
    Save("proxylist", "kinds", text.ToUtf8());
    // Here the two possible orders disagree: by name b comes before z, by the second field z with
    // 0 comes before b with 1. The written list therefore shows which one decides.
    ProxyObjectList one;
    one.Insert({"b", 1, 0});
    one.Insert({"z", 0, 1});
    one.ToJson(text);
    Save("proxylist", "two", text.ToUtf8());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS [FILE.kxd ...]\n");
        return 2;
    }
    g_root = argv[1];
    kxhost::Runtime().Reset();
    kx::AttachHost(kxhost::Runtime().Table());
    for (int i = 2; i < argc; ++i)
        StoredValues(argv[i]);

    // A file parameter at every level, still and as a looping sequence over a time range.
    LWFile still;
    still.path = HostString("D:\\tex\\wood.png");
    LWFile sequence;
    sequence.path = HostString("tex/frame.0001.exr");
    sequence.animation = 2;
    sequence.timing = 2;
    sequence.framestart = 1;
    sequence.frameend = 48;
    sequence.rangestart = HostTime{1, 24};
    sequence.rangeend = HostTime{2, 1};
    sequence.loops = 3;
    sequence.layerset = HostString("diffuse");
    sequence.colorspace = HostString("ACEScg");
    // Runs up to and including LWFILE_DISKLEVEL; level 5 holds the sequence and the others the
    // still image. Stored knows nothing of the level, so a lower level pairs an older number with
    // a stream as it is written now. The three numbers fill the same 20 bytes as in StoredValues.
    for (Int32 level = 0; level <= LWFILE_DISKLEVEL; ++level)
        Save("lwfile", "level" + std::to_string(level), std::string(1, char(level)) + Put64(37) + Put64(24) +
                                                            Put32(25) + Stored(level == 5 ? sequence : still));

    PFXCurvePoints curve;
    curve.points = {{0.0, 0.0, 0.0}, {0.25, 0.3, 0.0}, {1.0, 1.0, 0.5}};
    Save("pfxcurve", "three", Stored(curve));
    Save("pfxcurve", "empty", Stored(PFXCurvePoints()));

    // Every AOV type at the current level; the default record at the older ones.
    for (const AOVTypeEntry& e : AOVTypeTable()) {
        // A new record for each type, so nothing set for the previous one carries over.
        AOVRecord r;
        r.SetType(e.type);
        Save("aovrecord", "type" + std::to_string(e.type), std::string(1, char(LWAOV_DISKLEVEL)) + Stored(r));
    }
    // Stops below LWAOV_DISKLEVEL, since the loop above has written that level already.
    for (Int32 level = 0; level < LWAOV_DISKLEVEL; ++level)
        Save("aovrecord", "level" + std::to_string(level), std::string(1, char(level)) + Stored(AOVRecord()));

    SceneHook hook;
    kxhost::ValueStream hookStream;
    hook.Write(hookStream);
    // The hook was written once, and the same stream goes out under each level from 3 on.
    for (Int32 level = 3; level <= kSceneHookDiskLevel; ++level)
        Save("scenehook", "level" + std::to_string(level), std::string(1, char(level)) + fuzz::EncodeStream(hookStream));

    const std::string doc = PathDocument("C:\\proj\\shot010.kxd", "Take A", 12);
    // After the document part come a text, a byte, two texts and the template. The template has no
    // length byte because it runs to the end of the input.
    Save("renderpath", "tokens", doc + Text("beauty") + std::string(1, '\1') + Text("seq") + Text("010") +
                                     "$prj/$take/$rs_$pass_$userpass_$seq_$frame_$lwcolorworkflow_$lwcolorprofile");
    // Here the byte is 0 and the template follows at once, without the two texts. The byte is
    // built as a string of one character because appending the literal "\0" would add nothing.
    Save("renderpath", "plain", PathDocument("", "", 0) + Text("") + std::string(1, '\0') + "D:\\out\\image");
    // flags (frame number, limit), name format, folder, file name, extension, pass, bake id, template.
    Save("aovpath", "default", doc + "\3" + std::string(1, '\2') + Text("C:/out") + Text("$prj_AOV") + Text("exr") +
                                   Text("Diffuse") + Text("") + kDefaultAOVPathTemplate);
    ProxyFiles();
    ProxyLists();
    // The flag byte is 1 where the default seed has 3, so only the lower of the two bits is set.
    // The folder text is empty.
    Save("aovpath", "bake", doc + "\1" + std::string(1, '\5') + Text("") + Text("scene") + Text("tif") + Text("AO") +
                                Text("bake1") + kBakeAOVPathTemplate);
    return 0;
}
