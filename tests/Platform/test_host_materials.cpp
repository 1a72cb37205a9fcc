// The host's standard material: its defaults, its reflectance layers, the layers of a layer shader
// through the layer-shader library, the shader types of the material translation, and their .kxd keys.
#include <gtest/gtest.h>

#include <kx/host.h>
#include <kx/material.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

class HostMaterials : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
    }
    void TearDown() override { Runtime().Reset(); }

    // A failed read is reported with its error but does not stop the test, so callers assert the
    // result before they follow it.
    std::unique_ptr<Document> Read(const std::string& materials)
    {
        std::string error;
        auto doc = ReadDocumentText(Wrap(materials), "/scenes/m.kxd", error);
        EXPECT_NE(doc, nullptr) << error;
        return doc;
    }
    // Takes the inside of the "materials" array, so several materials can be passed with commas
    // between them.
    static std::string Wrap(const std::string& materials)
    {
        return R"({"kxd": 1, "document": {"materials": [)" + materials + "]}}";
    }
    // Returns a fixed word when the text loads, so that a fragment accepted by mistake fails the
    // caller's search for an error message and shows up in its output.
    static std::string ReadError(const std::string& materials)
    {
        std::string error;
        auto doc = ReadDocumentText(Wrap(materials), "/scenes/m.kxd", error);
        return doc ? std::string("(loaded)") : error;
    }
};

// Gives the material parameter id of a layer's parameter: layer 0 with offset 2 is (0 + 1024) x
// 512 + 2 = 524290. Nothing is checked here, so the id and offset have to be in range already.
Int32 LayerParam(Int32 id, Int32 offset)
{
    return Int32(ReflectionLayerBase(id) + offset);
}

TEST_F(HostMaterials, ReflectanceLayersByIndexLeaveTheTransparencyLayerOut)
{
    Document doc;
    Material* m = doc.AddMaterial(Mmaterial, "Glossy");
    // The same object seen through its host base class, so the checks below read what the Material
    // calls changed.
    const HostMaterial* host = m;
    EXPECT_EQ(host->GetReflectionLayerCount(), 0);
    EXPECT_EQ(host->GetReflectionLayerIndex(0), nullptr);
    EXPECT_EQ(host->GetReflectionLayerTrans(), nullptr);

    ASSERT_TRUE(m->AddReflectionLayer({4, REFLECTION_FLAG_ACTIVE, HostString("Specular")}));
    ASSERT_TRUE(m->AddReflectionLayer({7, REFLECTION_FLAG_ACTIVE | REFLECTION_FLAG_TRANS, HostString("Transparency")}));
    ASSERT_TRUE(m->AddReflectionLayer({2, 0, HostString("Off")}));
    // A second transparency layer and a repeated id are refused and change nothing.
    EXPECT_FALSE(m->AddReflectionLayer({9, REFLECTION_FLAG_TRANS, HostString()}));
    EXPECT_FALSE(m->AddReflectionLayer({4, REFLECTION_FLAG_ACTIVE, HostString()}));

    // Of the three layers accepted, the transparency layer with id 7 is not counted. Indexes close
    // the gap it leaves: ids 4, 7, 2 were added in that order, and index 1 is id 2.
    EXPECT_EQ(host->GetReflectionLayerCount(), 2);
    ASSERT_NE(host->GetReflectionLayerIndex(0), nullptr);
    EXPECT_EQ(host->GetReflectionLayerIndex(0)->id, 4);
    EXPECT_EQ(host->GetReflectionLayerIndex(0)->name.ToUtf8(), "Specular");
    ASSERT_NE(host->GetReflectionLayerIndex(1), nullptr);
    EXPECT_EQ(host->GetReflectionLayerIndex(1)->id, 2);
    // A layer without the active flag still counts and keeps its place.
    EXPECT_EQ(host->GetReflectionLayerIndex(1)->flags, 0);
    EXPECT_EQ(host->GetReflectionLayerIndex(2), nullptr);
    EXPECT_EQ(host->GetReflectionLayerIndex(-1), nullptr);
    ASSERT_NE(host->GetReflectionLayerTrans(), nullptr);
    EXPECT_EQ(host->GetReflectionLayerTrans()->id, 7);
    EXPECT_EQ(host->GetReflectionLayerTrans()->flags, REFLECTION_FLAG_ACTIVE | REFLECTION_FLAG_TRANS);

    // Layer parameters are material parameters at (id + 1024) x 512 + offset.
    ASSERT_TRUE(m->SetReflectionLayerParameter(7, 16, HostVariant(Int32(6))));
    EXPECT_EQ(m->GetDataInstance()->GetInt32((7 + 1024) * 512 + 16), 6);
    // Offsets run from 0 to 511. An offset of 512 on layer 7 would give the same id as offset 0 on
    // layer 8, so it is refused instead of spilling into the neighbour.
    EXPECT_FALSE(m->SetReflectionLayerParameter(7, 512, HostVariant(1.0)));
    EXPECT_FALSE(m->SetReflectionLayerParameter(7, -1, HostVariant(1.0)));

    // The last id whose parameters fit 32 bits, and the first that does not: the host keeps such
    // a layer, its parameters cannot be set.
    Int32 pid = 0;
    // (4193279 + 1024) x 512 + 511 = 2147483647, the largest Int32. The next layer id would start
    // at 2147483648.
    ASSERT_TRUE(Material::ReflectionLayerParameterId(4193279, 511, pid));
    EXPECT_EQ(pid, 2147483647);
    EXPECT_FALSE(Material::ReflectionLayerParameterId(4193280, 0, pid));
    EXPECT_TRUE(m->AddReflectionLayer({4193280, REFLECTION_FLAG_ACTIVE, HostString()}));
    EXPECT_FALSE(m->SetReflectionLayerParameter(4193280, 0, HostVariant(1.0)));
    // Added last, it follows ids 4 and 2 and so has index 2.
    EXPECT_EQ(host->GetReflectionLayerIndex(2)->id, 4193280);

    // A clone keeps its layers; a material of another type has none.
    std::unique_ptr<HostElement> clone(m->GetClone());
    ASSERT_NE(clone, nullptr);
    // Ids 4, 2 and 4193280; the transparency layer is again left out and asked for on its own
    // below.
    EXPECT_EQ(clone->ToMaterial()->GetReflectionLayerCount(), 3);
    EXPECT_EQ(clone->ToMaterial()->GetReflectionLayerTrans()->id, 7);
    Material other(Mbase);
    EXPECT_FALSE(other.AddReflectionLayer({0, REFLECTION_FLAG_ACTIVE, HostString()}));
}

TEST_F(HostMaterials, KxdReflectanceRoundTrip)
{
    auto doc = Read(R"({"type": 5703, "name": "Glossy", "uid": "aa01",
        "params": {"2004": true, "524290": 11},
        "reflectance": [
          {"id": 0, "name": "Default Specular", "flags": 2,
           "params": {"16": 3, "36": {"float": 0.5}, "65": {"vector": [1, 0.5, 0]}}},
          {"id": 6, "name": "Transparency", "flags": 10, "params": {"82": {"float": 1}}},
          {"id": 3, "flags": 0}
        ]})");
    // Stops here on a failed read, since the lines below follow the document's first material.
    ASSERT_NE(doc, nullptr);
    HostMaterial* m = doc->GetFirstMaterial();
    // Three layers are given and two are counted: flags 10 includes the transparency bit 8, so
    // layer 6 is reached through GetReflectionLayerTrans.
    ASSERT_EQ(m->GetReflectionLayerCount(), 2);
    EXPECT_EQ(m->GetReflectionLayerIndex(0)->name.ToUtf8(), "Default Specular");
    EXPECT_EQ(m->GetReflectionLayerIndex(1)->id, 3);
    // A layer without a "name" gets an empty one; it is not an error.
    EXPECT_FALSE(m->GetReflectionLayerIndex(1)->name.IsPopulated());
    ASSERT_NE(m->GetReflectionLayerTrans(), nullptr);
    EXPECT_EQ(m->GetReflectionLayerTrans()->id, 6);
    const BaseContainer* d = m->GetDataInstance();
    EXPECT_EQ(d->GetInt32(LayerParam(0, 16)), 3);
    EXPECT_EQ(d->GetFloat(LayerParam(0, 36)), 0.5);
    EXPECT_EQ(d->Find(LayerParam(0, 65))->GetVector(), Vector(1, 0.5, 0));
    EXPECT_EQ(d->GetInt32(LayerParam(0, 2)), 11); // given in "params" at its material id
    EXPECT_EQ(d->GetFloat(LayerParam(6, 82)), 1.0);
    EXPECT_TRUE(d->GetBool(2004));

    // Written back, the layer parameters sit in their layer by offset, not among the material's.
    std::string text = WriteDocumentText(*doc);
    // Searches for the quoted key "524304", which is (0 + 1024) x 512 + 16. Were it found, the
    // parameter would have been written with its absolute id instead of as "16" in its layer.
    EXPECT_EQ(text.find("\"" + std::to_string(LayerParam(0, 16)) + "\""), std::string::npos);
    EXPECT_NE(text.find("\"Default Specular\""), std::string::npos);
    std::string error;
    auto back = ReadDocumentText(text, "/scenes/m.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    // Writing what was just read has to give the same text again, which catches differences that
    // the single checks below do not name.
    EXPECT_EQ(WriteDocumentText(*back), text);
    HostMaterial* b = back->GetFirstMaterial();
    EXPECT_EQ(b->GetReflectionLayerCount(), 2);
    EXPECT_EQ(b->GetReflectionLayerTrans()->flags, 10);
    // This value came in among the material's own "params" and is now written inside layer 0, yet
    // it has to arrive at the same id.
    EXPECT_EQ(b->GetDataInstance()->GetInt32(LayerParam(0, 2)), 11);
    EXPECT_EQ(b->GetDataInstance()->Find(LayerParam(0, 65))->GetVector(), Vector(1, 0.5, 0));
}

TEST_F(HostMaterials, KxdRefusesBadLayers)
{
    // Leaves the shader array and the material open; a case that starts with it adds one shader
    // and then closes both with "]}".
    const std::string shaderHead = R"({"type": 5703, "uid": "aa01", "shaders": [)";
    struct Case {
        // A std::string and not a char pointer, because some cases are joined from shaderHead at
        // run time.
        std::string material;
        std::string message;
    } cases[] = {
        {R"({"type": 5703, "reflectance": [{"id": 1, "flags": 8}, {"id": 2, "flags": 10}]})",
         "at most one transparency layer"},
        {R"({"type": 5703, "reflectance": [{"id": 4193280}]})", "reflectance layer id 4193280 is too large"},
        {R"({"type": 5703, "reflectance": [{"id": -1}]})", "not negative"},
        {R"({"type": 5703, "reflectance": [{"id": 1}, {"id": 1}]})", "is used twice"},
        {R"({"type": 5703, "reflectance": [{"flags": 2}]})", "needs an \"id\""},
        {R"({"type": 5703, "reflectance": [{"id": 1, "params": {"512": 1}}]})", "not a layer parameter offset"},
        {R"({"type": 5703, "reflectance": [{"id": 1, "gloss": 1}]})", "unknown key \"gloss\""},
        {R"({"type": 1040000, "reflectance": [{"id": 1}]})", "only standard materials"},
        {shaderHead + R"({"type": 5832, "layers": [{"type": 2}]}]})", "only layer shaders"},
        {shaderHead + R"({"type": 1011123, "layers": [{"type": 10}]}]})", "layer types are 1 (folder) to 9"},
        {shaderHead + R"({"type": 1011123, "layers": [{"params": {}}]}]})", "has no \"type\""},
        {shaderHead + R"({"type": 1011123, "layers": [{"type": 2, "layers": []}]}]})", "only folders"},
        {shaderHead + R"({"type": 1011123, "layers": [{"type": 1, "params": {"2003": 1}}]}]})",
         "a folder's children are its \"layers\""},
    };
    for (const Case& c : cases) {
        std::string error = ReadError(c.material);
        // Looks for a part of the message only, so the text around it may change. The two
        // transparency layers of the first case have flags 8 and 10, which share the bit 8.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.material << "\n -> " << error;
    }
}

// A layer shader: a shader layer, a folder with a shader layer and an adjustment inside, an
// adjustment at the top; the shaders the layers link are the layer shader's children.
const char* const kLayerShader = R"({"type": 5703, "uid": "aa01", "params": {"2000": true},
    "shaders": [{"type": 1011123, "name": "Layers", "uid": "bb01",
      "children": [{"type": 5832, "name": "Red", "uid": "cc01"}, {"type": 5800, "name": "Checks", "uid": "cc02"}],
      "layers": [
        {"type": 2, "params": {"1000": true, "1002": 4, "2000": 3, "2001": {"float": 0.25}, "2002": {"link": "cc01"}}},
        {"type": 1, "params": {"1000": true, "2000": 1},
         "layers": [{"type": 2, "params": {"1000": false, "2002": {"link": "cc02"}}}, {"type": 5}]},
        {"type": 3, "params": {"1000": true}}
      ]}]})";

TEST_F(HostMaterials, LayerShaderLibraryWalksAFolderTree)
{
    auto doc = Read(kLayerShader);
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(kx::LayerShaderLibrary(), nullptr);
    // The layer shader is the material's first shader; the shaders "Red" and "Checks" are its
    // children and not its siblings.
    HostShader* shader = doc->GetFirstMaterial()->GetFirstShader();
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(shader->IsInstanceOf(Xlayer));

    // Follows the tree in the order of the text: the shader layer, then the folder with its two
    // children, then the adjustment at the top.
    HostShaderLayer* first = GetFirstShaderLayer(shader);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetShaderLayerType(first), SHADERLAYER_SHADER);
    HostVariant v;
    ASSERT_TRUE(GetShaderLayerParameter(first, LAYER_ENABLED, v));
    EXPECT_TRUE(v.GetBool());
    ASSERT_TRUE(GetShaderLayerParameter(first, LAYER_BLEND_FLAGS, v));
    // Each value is the one given under the layer's own parameter id in the text: 4 under "1002",
    // 3 under "2000" and 0.25 under "2001".
    EXPECT_EQ(v.GetInt32(), 4);
    ASSERT_TRUE(GetShaderLayerParameter(first, LAYER_BLEND_MODE, v));
    EXPECT_EQ(v.GetInt32(), 3);
    ASSERT_TRUE(GetShaderLayerParameter(first, LAYER_BLEND_STRENGTH, v));
    EXPECT_EQ(v.GetFloat(), 0.25);
    ASSERT_TRUE(GetShaderLayerParameter(first, LAYER_SHADER, v));
    // Checked before GetLink so that the lines below only run on a variant that holds a link.
    ASSERT_EQ(v.GetType(), HostVariant::Type::Link);
    // The parameter holds a link and not a pointer, so the document has to find the shader it
    // names.
    HostElement* linked = doc->ResolveLink(v.GetLink());
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->GetName().ToUtf8(), "Red");
    // The linked shader is a child of the layer shader, which keeps the two together when the
    // layer shader is copied or written.
    EXPECT_EQ(linked->GetUp(), shader);
    EXPECT_EQ(GetShaderLayerFirstChild(first), nullptr); // not a folder

    HostShaderLayer* folder = GetNextShaderLayer(first);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(GetShaderLayerType(folder), SHADERLAYER_FOLDER);
    EXPECT_FALSE(GetShaderLayerParameter(folder, LAYER_FOLDER_CHILDREN, v)); // read with firstChild
    EXPECT_FALSE(GetShaderLayerParameter(folder, LAYER_BLEND_STRENGTH, v));  // not held
    // Children are reached from the folder alone; GetNextShaderLayer stays on one level and does
    // not step into them.
    HostShaderLayer* inner = GetShaderLayerFirstChild(folder);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(GetShaderLayerType(inner), SHADERLAYER_SHADER);
    ASSERT_TRUE(GetShaderLayerParameter(inner, LAYER_ENABLED, v));
    EXPECT_FALSE(v.GetBool());
    ASSERT_TRUE(GetShaderLayerParameter(inner, LAYER_SHADER, v));
    EXPECT_EQ(doc->ResolveLink(v.GetLink())->GetName().ToUtf8(), "Checks");
    HostShaderLayer* posterize = GetNextShaderLayer(inner);
    ASSERT_NE(posterize, nullptr);
    // The child is given as {"type": 5} without any "params", which is enough for a layer.
    EXPECT_EQ(GetShaderLayerType(posterize), SHADERLAYER_POSTERIZE);
    // The end of the folder's list is null; it does not continue with the layer after the folder.
    EXPECT_EQ(GetNextShaderLayer(posterize), nullptr);

    HostShaderLayer* last = GetNextShaderLayer(folder);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(GetShaderLayerType(last), SHADERLAYER_BRIGHTNESS_CONTRAST);
    EXPECT_EQ(GetNextShaderLayer(last), nullptr);

    // Shaders of other types have no layers; a clone keeps the tree.
    EXPECT_EQ(GetFirstShaderLayer(shader->GetDown()), nullptr);
    // The clone belongs to no document, so the test owns it.
    std::unique_ptr<HostElement> clone(shader->GetClone());
    ASSERT_NE(clone, nullptr);
    HostShaderLayer* cloned = GetFirstShaderLayer(clone->ToShader());
    ASSERT_NE(cloned, nullptr);
    // Another address proves that the clone has layers of its own and does not share the source's.
    EXPECT_NE(cloned, first);
    HostShaderLayer* clonedFolder = GetNextShaderLayer(cloned);
    ASSERT_NE(clonedFolder, nullptr);
    // The folder's first child and then its next: the posterize layer, so order and nesting both
    // came along.
    EXPECT_EQ(GetShaderLayerType(GetNextShaderLayer(GetShaderLayerFirstChild(clonedFolder))), SHADERLAYER_POSTERIZE);

    // The layers are written back as they were read.
    std::string text = WriteDocumentText(*doc);
    std::string error;
    auto back = ReadDocumentText(text, "/scenes/m.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    // Equal text covers the parameters of the layers that the walk above did not read.
    EXPECT_EQ(WriteDocumentText(*back), text);
    HostShaderLayer* backFolder = GetNextShaderLayer(GetFirstShaderLayer(back->GetFirstMaterial()->GetFirstShader()));
    ASSERT_NE(backFolder, nullptr);
    ASSERT_NE(GetShaderLayerFirstChild(backFolder), nullptr);
    // The link is resolved in the document read back, so it has to name that document's "Checks"
    // and not the one in the first.
    ASSERT_TRUE(GetShaderLayerParameter(GetShaderLayerFirstChild(backFolder), LAYER_SHADER, v));
    EXPECT_EQ(back->ResolveLink(v.GetLink())->GetName().ToUtf8(), "Checks");
}

TEST_F(HostMaterials, ShaderTypesOfTheMaterialTranslation)
{
    struct Case {
        Int32 type;
        const char* name;
    } cases[] = {
        {Xvertexmap, "Vertex Map"}, {Xkinetracolor, "Kinetra Color"}, {Xnoise, "Noise"},
        {Xcheckerboard, "Checkerboard"}, {Xfresnel, "Fresnel"}, {Xlayer, "Layer"},
    };
    Document doc;
    Material* m = doc.AddMaterial(Mmaterial, "M");
    for (const Case& c : cases) {
        // Adds the type number to failures in this round, since the checks themselves do not name
        // the case.
        SCOPED_TRACE(c.type);
        EXPECT_TRUE(IsKnownType(c.type));
        // The base is Xbase itself. Another shader type in between would fail here although
        // IsInstanceOf(Xbase) still held.
        EXPECT_EQ(BaseTypeOf(c.type), Xbase);
        EXPECT_EQ(Runtime().GetTypeName(c.type).ToUtf8(), c.name);
        Element* shader = m->AddShader(c.type);
        ASSERT_NE(shader, nullptr);
        EXPECT_TRUE(shader->IsInstanceOf(Xbase));
        // The types are siblings of Xcolor and not kinds of it, so code that asks for colour
        // shaders does not pick them up.
        EXPECT_FALSE(shader->IsInstanceOf(Xcolor));
        // Only the layer shader holds layers.
        EXPECT_EQ(static_cast<Shader*>(shader)->AddLayer(SHADERLAYER_SHADER) != nullptr, c.type == Xlayer);
    }
    EXPECT_TRUE(IsTypeOf(Tvertexcolor, Tvariable));
    EXPECT_TRUE(IsTypeOf(Tvertexcolor, Tbaseall));
    // A vertex colour tag is a variable tag but no kind of vertex map, so a search by Tvertexmap
    // passes it over.
    EXPECT_FALSE(IsTypeOf(Tvertexcolor, Tvertexmap));
    EXPECT_EQ(Runtime().GetTypeName(Tvertexcolor).ToUtf8(), "Vertex Color");
}

TEST_F(HostMaterials, StandardMaterialStartsFromHostDefaults)
{
    Document doc;
    // The document owns the material, so the container pointer stays good after the temporary
    // expression ends.
    const BaseContainer* d = doc.AddMaterial(Mmaterial, "New")->GetDataInstance();
    // Colour on, every other channel off.
    for (Int32 id = 2000; id <= 2013; ++id) {
        // The key has to be held even where its value is false, and GetBool alone would not tell a
        // stored false from a missing key. It is also followed on the next line.
        ASSERT_NE(d->Find(id), nullptr) << id;
        EXPECT_EQ(d->Find(id)->GetType(), HostVariant::Type::Bool) << id;
        EXPECT_EQ(d->GetBool(id), id == 2000) << id;
    }
    // The values carry their variant type: Int32(0) and 0.0 make different variants, so the
    // spelling in the table matters.
    struct Value {
        Int32 id;
        HostVariant value;
    } table[] = {
        {2100, HostVariant(Vector(0.8, 0.8, 0.8))}, {2101, HostVariant(1.0)}, {2102, HostVariant(1.0)},
        {2103, HostVariant(Int32(0))},             {2300, HostVariant(Vector(1, 1, 1))},
        {2301, HostVariant(1.0)},                  {2400, HostVariant(Vector(1, 1, 1))},
        {2401, HostVariant(1.0)},                  {2403, HostVariant(Int32(0))},
        {1005, HostVariant(1.0)},                  {8020, HostVariant(0.0)},
        {1122, HostVariant(Int32(8))},             {2900, HostVariant(Vector(0, 0, 0))},
        {1012, HostVariant(true)},                 {1013, HostVariant(true)},
        {1014, HostVariant(false)},                {1009, HostVariant(0.2)},
        {1025, HostVariant(1.0)},                  {1026, HostVariant(5.0)},
        {3202, HostVariant(false)},                {3203, HostVariant(Int32(4))},
        {3210, HostVariant(Int32(0))},             {2110, HostVariant(Int32(0))},
        {1138, HostVariant(1.0)},                  {3300, HostVariant(1.0)},
        {3303, HostVariant(false)},                {3305, HostVariant(Int32(0))},
        {32944, HostVariant(1.0)},                 {32960, HostVariant(1.0)},
    };
    for (const Value& v : table) {
        const HostVariant* got = d->Find(v.id);
        ASSERT_NE(got, nullptr) << v.id;
        EXPECT_EQ(*got, v.value) << v.id;
    }
    // Links of the channels stay unset; no reflectance layer until one is added.
    EXPECT_EQ(d->Find(8000), nullptr);
    // A new material has no layers, although the table above already holds defaults at other ids.
    EXPECT_EQ(doc.GetFirstMaterial()->GetReflectionLayerCount(), 0);
    // Other material types start empty.
    EXPECT_TRUE(Material(Mbase).GetDataInstance()->Entries().empty());
    // A bitmap shader maps its file's values as they are; other shaders start empty.
    const Shader bitmapShader(Xbitmap);
    const BaseContainer* bitmap = bitmapShader.GetDataInstance();
    // The fallback of -1 differs from the expected 0 and 1, so a missing entry fails instead of
    // passing as a default.
    EXPECT_EQ(bitmap->GetFloat(2013, -1.0), 0.0);
    EXPECT_EQ(bitmap->GetFloat(2014, -1.0), 1.0);
    EXPECT_EQ(bitmap->GetFloat(2010, -1.0), 0.0);
    EXPECT_TRUE(Shader(Xcolor).GetDataInstance()->Entries().empty());

    // A document gives what differs; the rest stays the host's.
    auto read = Read(R"({"type": 5703, "params": {"2100": {"vector": [1, 0, 0]}, "2003": true}})");
    ASSERT_NE(read, nullptr);
    const BaseContainer* r = read->GetFirstMaterial()->GetDataInstance();
    // The document's value replaces the grey default (0.8, 0.8, 0.8), while the ids it does not
    // name keep theirs.
    EXPECT_EQ(r->Find(2100)->GetVector(), Vector(1, 0, 0));
    EXPECT_TRUE(r->GetBool(2003));
    // The text only names 2003, so 2000 is still on from the defaults: giving "params" does not
    // clear the rest.
    EXPECT_TRUE(r->GetBool(2000));
    EXPECT_EQ(r->GetFloat(2401), 1.0);
    EXPECT_EQ(read->GetFirstMaterial()->GetReflectionLayerCount(), 0);
}

TEST_F(HostMaterials, TheExampleCubeSetsItsColourNotTheChannelSwitch)
{
    std::string error;
    // Reads a real file, found by its path relative to the fixture directory, so moving either of
    // them breaks this test.
    auto doc = LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/cube.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    const BaseContainer* d = doc->GetFirstMaterial()->GetDataInstance();
    EXPECT_TRUE(d->GetBool(2000));
    // Red equals the default of 0.8; it is green and blue, 0.2 and 0.1, that show the colour came
    // from the file.
    EXPECT_EQ(d->Find(2100)->GetVector(), Vector(0.8, 0.2, 0.1));
}

} // namespace

// Materials keep their layer in .kxd by name; the selected ones come in the order they were
// selected.
TEST_F(HostMaterials, KxdLayersAndSelectionOrder)
{
    std::string error;
    // Written out in full because "layers" sits beside "materials", a place the Wrap helper cannot
    // reach.
    auto doc = ReadDocumentText(R"({"kxd": 1, "document": {"layers": [{"name": "Looks"}], "materials": [
        {"type": 5703, "name": "A", "uid": "aa01", "layer": "Looks"},
        {"type": 5703, "name": "B", "uid": "aa02"},
        {"type": 5703, "name": "C", "uid": "aa03"}]}})",
                                "/scenes/m.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    // Materials keep the order of the text, so stepping from the first gives A, B and C.
    HostMaterial* a = doc->GetFirstMaterial();
    HostMaterial* b = a->GetNext();
    HostMaterial* c = b->GetNext();
    // Layers belong to the document, so the material needs it to find its own. The result is
    // followed on the next line and has to be there.
    ASSERT_NE(a->GetLayer(doc.get()), nullptr);
    EXPECT_EQ(a->GetLayer(doc.get())->name, "Looks");
    EXPECT_EQ(b->GetLayer(doc.get()), nullptr);
    auto back = ReadDocumentText(WriteDocumentText(*doc), "/scenes/m.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(back->GetFirstMaterial()->GetLayer(back.get())->name, "Looks");
    // The wrapped document has no "layers" at all, so a name that cannot be found refuses the
    // whole text instead of being dropped.
    EXPECT_NE(ReadError(R"({"type": 5703, "uid": "aa01", "layer": "Gone"})").find("no layer \"Gone\""),
              std::string::npos);

    // C is selected before A, against their order in the document, so that the two orders can be
    // told apart below.
    c->SetBits(c->GetBits() | BIT_ACTIVE);
    a->SetBits(a->GetBits() | BIT_ACTIVE);
    // Selecting again what is selected keeps its place; deselected and selected again, it goes last.
    c->SetBits(c->GetBits() | BIT_ACTIVE);
    std::vector<HostMaterial*> selected;
    doc->GetSelectedMaterials(selected);
    // C comes first because it was selected first; in document order the list would start with A.
    EXPECT_EQ(selected, (std::vector<HostMaterial*>{c, a}));
    // Clears the one bit and keeps the others. This is what makes C lose its place, as it is
    // selected again on the next line.
    c->SetBits(c->GetBits() & ~UInt32(BIT_ACTIVE));
    c->SetBits(c->GetBits() | BIT_ACTIVE);
    // Emptied so that the second list is compared without the first one in it.
    selected.clear();
    doc->GetSelectedMaterials(selected);
    EXPECT_EQ(selected, (std::vector<HostMaterial*>{a, c}));
}

namespace {

// A standard material whose colour channel links its own shader, with a nested container that
// links it too and a link to an object outside the material.
struct LinkedMaterial {
    // Has to stay the first member: the ones below are initialised from it in the order they are
    // declared.
    Document doc;
    Object* outside = doc.AddObject(Onull, "Outside");
    Material* material = doc.AddMaterial(Mmaterial, "Checker");
    Element* shader = material->AddShader(Xbitmap, "Tex");
    LinkedMaterial()
    {
        BaseContainer* data = material->GetDataInstance();
        data->SetLink(8000, shader);
        // A link one level down shows whether translation also goes into containers held by the
        // material's container.
        BaseContainer nested;
        nested.SetLink(1, shader);
        data->SetContainer(8100, nested);
        // The object is not part of the material, so a copy of the material does not copy it and
        // this link has nothing new to point to.
        data->SetLink(8200, outside);
    }
};

// Gives null for a null container, a missing id, a value that is no link, or a link whose element
// this document does not hold. The last case is what the tests use: asking two documents about one
// link shows which of them holds its target.
HostElement* Linked(const BaseContainer* data, Int32 id, const HostDocument& doc)
{
    const HostVariant* v = data ? data->Find(id) : nullptr;
    return v && v->GetType() == HostVariant::Type::Link ? doc.ResolveLink(v->GetLink()) : nullptr;
}

} // namespace

TEST_F(HostMaterials, CopiesThroughATranslatorLinkTheirOwnShaders)
{
    LinkedMaterial source;
    Document preview;
    Material* target = preview.AddMaterial(Mmaterial, "Preview");
    // Gives the target a shader of its own, to show that copying replaces it and does not add to
    // it.
    target->AddShader(Xcolor, "Old");
    Object* object = preview.AddObject(Opolygon, "Object");
    HostTag* tag = object->MakeTag(Ttexture);
    // A link to the target from elsewhere in its document. It has to survive the copy, or an
    // object using the material would lose it.
    tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, target);
    // Taken before the copy: content is replaced, but the element keeps its identity, which is
    // what links go by.
    const HostMarker marker = target->GetMarker();

    // Without a translator the copy's links still name the source's shader, which the preview
    // document does not hold.
    ASSERT_TRUE(source.material->CopyTo(target, COPYFLAG_PRIVATE, nullptr));
    EXPECT_EQ(target->GetMarker(), marker);
    EXPECT_EQ(tag->GetDataInstance()->GetLink(TEXTURETAG_MATERIAL, &preview), target);
    ASSERT_NE(target->GetFirstShader(), nullptr);
    EXPECT_EQ(target->GetFirstShader()->GetName().ToUtf8(), "Tex");
    EXPECT_EQ(target->GetFirstShader()->GetNext(), nullptr) << "what the target owned before is gone";
    // The same link is asked of both documents: the preview does not hold the shader and the
    // source does, so the copied link was left as it was.
    EXPECT_EQ(Linked(target->GetDataInstance(), 8000, preview), nullptr);
    EXPECT_EQ(Linked(target->GetDataInstance(), 8000, source.doc), source.shader);

    // Through a translator: the copy links its own shader, the nested link as well; the link to
    // the object that was not copied stays.
    HostAliasTranslator* translator = HostAliasTranslator::Alloc();
    ASSERT_NE(translator, nullptr);
    EXPECT_FALSE(translator->Translate()) << "not initialised";
    // Init names the document that the elements are copied from; a translator that has not had it
    // refuses to translate.
    ASSERT_TRUE(translator->Init(&source.doc));
    ASSERT_TRUE(source.material->CopyTo(target, COPYFLAG_PRIVATE, translator));
    // Two elements were copied, the material and its one shader. The linked object was not.
    EXPECT_EQ(translator->GetCount(), 2);
    // Translating is a step of its own after the copying. It also empties the translator, as the
    // count of 0 shows.
    ASSERT_TRUE(translator->Translate());
    EXPECT_EQ(translator->GetCount(), 0);
    HostShader* own = target->GetFirstShader();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(Linked(target->GetDataInstance(), 8000, preview), own);
    EXPECT_EQ(Linked(target->GetDataInstance()->GetContainer(8100), 1, preview), own);
    // Resolved in the source document, since the preview has no copy of the object.
    EXPECT_EQ(Linked(target->GetDataInstance(), 8200, source.doc), source.outside);
    // The source is untouched, its nested container among it.
    EXPECT_EQ(Linked(source.material->GetDataInstance(), 8000, source.doc), source.shader);
    // If the copy shared its nested container with the source, translating it would have changed
    // this link too.
    EXPECT_EQ(Linked(source.material->GetDataInstance()->GetContainer(8100), 1, source.doc), source.shader);

    // A clone made without a translator and copied on through one still finds its way to the
    // shader it carries: the translator knows what the clone was copied from.
    std::unique_ptr<HostElement> clone(source.material->GetClone(COPYFLAG_PRIVATE, nullptr));
    ASSERT_NE(clone, nullptr);
    // The clone carries its own shader, but its link still names the source's, as no translator
    // was there to change it.
    EXPECT_EQ(Linked(clone->GetDataInstance(), 8000, source.doc), source.shader);
    Document other;
    Material* second = other.AddMaterial(Mmaterial, "Second");
    // The translator is set up again for the next round of copying.
    ASSERT_TRUE(translator->Init(&source.doc));
    // The link names the source's shader, while the one copied here is the clone's. The translator
    // has to follow source to clone to second for the link to end at the new shader.
    ASSERT_TRUE(clone->CopyTo(second, COPYFLAG_PRIVATE, translator));
    ASSERT_TRUE(translator->Translate());
    ASSERT_NE(second->GetFirstShader(), nullptr);
    EXPECT_EQ(Linked(second->GetDataInstance(), 8000, other), second->GetFirstShader());

    // A clone through a translator links its own shader once translated.
    std::unique_ptr<HostElement> translated(source.material->GetClone(0, translator));
    ASSERT_NE(translated, nullptr);
    // The clone was made with the same translator and no Init in between, so it can be used again
    // after a Translate.
    ASSERT_TRUE(translator->Translate());
    // The clone is in no document, so there is nothing to resolve its link with; the link is
    // compared with its shader's marker instead.
    EXPECT_EQ(translated->GetDataInstance()->Find(8000)->GetLink(), HostLink(translated->GetFirstShader()->GetMarker()));
    // Takes the pointer by reference and sets it to null, which the next line checks.
    HostAliasTranslator::Free(translator);
    EXPECT_EQ(translator, nullptr);

    // Refused, with the target unchanged: another type, the element itself, an element that
    // owns it (its old content, the element among it, would be freed).
    EXPECT_FALSE(source.material->CopyTo(source.outside, 0, nullptr));
    EXPECT_FALSE(source.material->CopyTo(source.material, 0, nullptr));
    // Placed under the outside object, so that copying the child onto its parent is a copy onto
    // its owner.
    Object* child = source.doc.AddObject(Onull, "Child", source.outside);
    EXPECT_FALSE(child->CopyTo(source.outside, 0, nullptr));
    // The child is still in place, so the refusal came before the parent's content was cleared.
    EXPECT_EQ(source.outside->GetDown(), child);
    EXPECT_EQ(Linked(source.material->GetDataInstance(), 8000, source.doc), source.shader);
}

TEST_F(HostMaterials, APrivateCopyIsNoEditOfTheTarget)
{
    LinkedMaterial source;
    Document doc;
    Material* target = doc.AddMaterial(Mmaterial, "Target");
    // Opens an undo group, so a step recorded by the copy would land in the last group and be seen
    // there.
    ASSERT_TRUE(doc.StartUndo());
    // Kept from before the copy and compared afterwards. The test relies on the value being
    // different and not on how far it moves.
    const UInt32 changes = target->GetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(source.material->CopyTo(target, COPYFLAG_PRIVATE, nullptr));
    // The group is there but empty: the private copy recorded no step for the user to undo.
    EXPECT_TRUE(doc.UndoGroups().back().empty());
    EXPECT_EQ(std::count(target->Messages().begin(), target->Messages().end(), MSG_UPDATE), 0);
    // Its content changed all the same: what caches it sees that.
    EXPECT_NE(target->GetDirty(DIRTYFLAGS_DATA), changes);

    // Without the flag the copy is the user's edit: an undo step of the target and an update.
    ASSERT_TRUE(source.material->CopyTo(target, 0, nullptr));
    // Asserted, because the next lines index into the group.
    ASSERT_EQ(doc.UndoGroups().back().size(), 1u);
    EXPECT_EQ(doc.UndoGroups().back()[0].kind, UNDOTYPE_CHANGE);
    EXPECT_EQ(doc.UndoGroups().back()[0].element, target);
    // Counted over the messages since the target was made. The private copy sent none, so the one
    // update belongs to the second copy.
    EXPECT_EQ(std::count(target->Messages().begin(), target->Messages().end(), MSG_UPDATE), 1);
}
