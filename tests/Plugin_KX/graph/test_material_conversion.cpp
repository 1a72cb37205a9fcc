// Converting standard materials into graph materials: the Material node of the default preset
// takes the channels, textures become sampler or baker nodes; the commands keep or replace the
// source, re-linking what used it, in one undo group.
#include "GraphTestSupport.h"
#include "NodeGraphTestSupport.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "support/LWFileType.h"
#include "GraphMaterial.h"
#include "GraphUtils.h"
#include "LightObject/LightGroups.h"
#include "MaterialConversion.h"
#include "PluginLibrary.h"
#include "PluginMain.h"
#include "Preferences.h"
#include "RenderVideoPost.h"
#include "ShaderGraphEditor.h"
#include "Tags/Tags.h"
#include "base/Files.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Names.h"
#include "base/Registration.h"
#include "base/Utils.h"
#include "LWAOVRef.h"
#include "LWColorAlpha.h"
#include "ColorSettings.h"
#include "nodes/NodeSystem.h"
#include "nodes/NFileBundle.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NModule.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NGraphNode.h"

#include <kx/material.h>
#include <kx/nodeview.h>
#include <kxhost/document.h>
#include <kxhost/substancetest.h>
#include <kxhost/nodestest.h>
#include <kx/curve.h>
#include <kx/gradient.h>
#include <kx/nodes.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Both directions meet on this type: Standard() makes its source materials with it, and the
// graph-to-node tests expect the converted material to have it too, since a node material is a
// standard material that carries a node graph.
constexpr Int32 kStandard = 5703;

// Base fixture for the conversions that start from a standard material. Tests build a source with
// Standard() and LinkBitmap(), run it through Convert(), then read the resulting node graph with
// MaterialNode(), Named(), Param(), Source() and OutputSource(). Those readers address ports by
// parameter name, so the tests do not depend on numeric port ids for shader parameters.
class MaterialConversion : public GraphNodeFixture {
protected:
    // Set in the constructor because it has to be in place before any SetUp() runs, the base
    // fixture's included.
    MaterialConversion() { materialAllocator = &AllocatePluginData<GraphMaterial>; }
    void SetUp() override
    {
        // The base goes first: the steps below and the test bodies use the host and document it
        // provides.
        GraphNodeFixture::SetUp();
        ASSERT_TRUE(InstallPluginLibrary());
        // File values of the samplers and AOV records are custom data.
        static LWFileClass file;
        // Registration is handed the address of a function-local static, so the object outlives
        // the single test and keeps the same address when the next test of the process registers
        // it again.
        RegisterCustomDataType(LWFILE_DATATYPE, "LWFile", &file, LWFILE_DISKLEVEL);
        static LWAOVClass aov;
        RegisterCustomDataType(LWAOV_DATATYPE, "LWAOV", &aov, LWAOV_DISKLEVEL);
        // The process id keeps test programs running side by side out of each other's files. Tests
        // within one process reuse the same path, which works because TearDown() removes the
        // folder after each of them.
        folder = std::filesystem::temp_directory_path() / ("lwkx_conversion_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        // One test leaves this preference switched on when it ends, so it is put back here for
        // whatever runs next.
        SetPrefBool(kPrefNodeMaterials, false);
        ResetPluginLibraryLookup();
        GraphNodeFixture::TearDown();
    }

    // A standard material with only the given channels switched on.
    kxhost::Material* Standard(const std::string& name, std::initializer_list<Int32> channels = {})
    {
        kxhost::Material* m = doc().AddMaterial(kStandard, name);
        EXPECT_TRUE(m);
        // All nine channel switches are written explicitly, so a test does not depend on what a
        // new material has on by default. A channel missing from the caller's list stays off even
        // if its colour or texture is set later.
        for (Int32 id : {2000, 2002, 2003, 2004, 2005, 2007, 2008, 2012, 2013})
            m->GetDataInstance()->SetBool(id, false);
        for (Int32 id : channels)
            m->GetDataInstance()->SetBool(id, true);
        return m;
    }
    // Links a real one-pixel image to the given parameter. The file must exist with readable
    // content, since the conversion looks at what a bitmap shader points to when it chooses
    // between a file value and a baker. Calling it again with the same name rewrites the same file
    // with the same bytes.
    kxhost::Element* LinkBitmap(kxhost::Material* m, Int32 parameter, const std::string& name)
    {
        const std::string path = (folder / (name + ".ppm")).string();
        // The length covers 11 header bytes and 3 pixel bytes (32, 64, 96) and leaves out the
        // terminator. The stream is a temporary, so it is closed and flushed at the end of this
        // statement, before the shader gets the path.
        std::ofstream(path, std::ios::binary) << std::string("P6\n1 1\n255\n\x20\x40\x60", 14);
        kxhost::Element* shader = m->AddShader(Xbitmap, name);
        shader->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(path.c_str())));
        m->GetDataInstance()->SetLink(parameter, shader);
        return shader;
    }
    // Runs the converter inside an undo group, as the commands do. With replace set the converter
    // still leaves the source in the document and just changes how the result is named; the
    // removal is the work of ConvertMaterialInDocument. That is why a test can convert the same
    // source several times.
    HostMaterial* Convert(HostMaterial* m, bool replace = false)
    {
        doc().StartUndo();
        HostMaterial* out = StandardMaterialToGraph(m, true, replace);
        doc().EndUndo();
        return out;
    }
    // Null when the material has no node master, so that a failed lookup shows up in the caller's
    // check.
    static HostGraphNode* Root(HostMaterial* m)
    {
        HostNodeMaster* master = GetGraphMaterialNodeMaster(m);
        return master ? master->GetRoot() : nullptr;
    }
    static HostGraphNode* MaterialNode(HostMaterial* m) { return FindFirstGraphObject(Root(m), HostString("Material")); }
    // Searches the whole graph depth first and returns a node only if exactly one has the name. A
    // null result therefore means either none or several, and a test that asserts on the result
    // also checks that the conversion did not create the node twice.
    static HostGraphNode* Named(HostMaterial* m, const std::string& name)
    {
        std::vector<HostGraphNode*> found;
        // A std::function rather than a plain lambda, because the walk calls itself: the loop
        // covers the siblings and the recursion the children.
        std::function<void(HostGraphNode*)> walk = [&](HostGraphNode* n) {
            for (; n; n = n->GetNext()) {
                if (n->GetName().ToUtf8() == name)
                    found.push_back(n);
                walk(n->GetDown());
            }
        };
        walk(Root(m));
        return found.size() == 1 ? found[0] : nullptr;
    }
    static HostVariant Param(HostGraphNode* node, const char* parameter)
    {
        HostVariant v;
        // The id is looked up through the node's own class, so the same parameter name can be used
        // on different node types. An unknown name gives a negative id and fails the test with the
        // name in the message.
        const Int32 id = GetShaderNodePortId(GetShaderNodeClass(node), parameter);
        EXPECT_GE(id, 0) << parameter;
        if (node)
            node->GetParameter(DescriptionId(id), v, 0);
        return v;
    }
    // The node feeding the input of the parameter, and the output of it that does.
    static HostGraphNode* Source(HostGraphNode* node, const char* parameter, Int32* output = nullptr)
    {
        // A null node and a name the class does not have both end as -1 and thus as a null source.
        // Checks that expect no source should therefore use a name that is also known to work in a
        // positive check.
        const Int32 id = node ? GetShaderNodePortId(GetShaderNodeClass(node), parameter) : -1;
        HostGraphPort* in = id >= 0 ? node->GetInPortById(id) : nullptr;
        HostGraphNode* source = nullptr;
        HostGraphPort* port = nullptr;
        // The connection is followed from the input back to the node that feeds it. The output id
        // is written only on success, so callers that pass a variable must initialise it
        // themselves.
        if (!in || !LibFollowPortConnection(in, &source, &port))
            return nullptr;
        if (output)
            *output = port ? port->GetMainId() : 0;
        return source;
    }
    // Reads what feeds the graph's output node. The tests use slot 1 for displacement and slot 2
    // for the environment; the surface input is reached through MaterialNode() instead.
    static HostGraphNode* OutputSource(HostMaterial* m, Int32 slot)
    {
        ShaderGraphEditor editor(GetGraphMaterialNodeMaster(m), m->GetDocument(), nullptr, false);
        return GetOutputInputSource(editor, slot);
    }
    // Uses EXPECT rather than ASSERT so that one run reports every component that is off, labelled
    // with the caller's text.
    static void ExpectVector(const HostVariant& v, const Vector& want, const char* what)
    {
        const Vector got = v.GetVector();
        EXPECT_NEAR(got.x, want.x, 1e-6) << what;
        EXPECT_NEAR(got.y, want.y, 1e-6) << what;
        EXPECT_NEAR(got.z, want.z, 1e-6) << what;
    }
    // Names in document order. Comparing the whole list checks the position of a new material and
    // the removal of an old one at the same time.
    std::vector<std::string> MaterialNames()
    {
        std::vector<std::string> out;
        for (HostMaterial* m = doc().GetFirstMaterial(); m; m = m->GetNext())
            out.push_back(m->GetName().ToUtf8());
        return out;
    }

    // Scratch folder of the running test; image files and the paths expected in file values are
    // built from it.
    std::filesystem::path folder;
};

// With no channel on, the result must be inert: weights of zero, black diffuse and emission, white
// opacity and refraction, and nothing wired to bump, displacement or environment. The compared
// floats such as 0, 1 and 1.5 have exact binary forms, so EXPECT_EQ is enough.
TEST_F(MaterialConversion, EveryChannelOffGivesTheNeutralMaterial)
{
    HostMaterial* out = Convert(Standard("Plain"));
    ASSERT_TRUE(out) << host().ConsoleText();
    EXPECT_EQ(out->GetType(), ID_GRAPH_MATERIAL);
    EXPECT_TRUE(GetGraphMaterialFlag(out));
    HostGraphNode* mat = MaterialNode(out);
    ASSERT_TRUE(mat);
    ExpectVector(Param(mat, "diffuse_color"), Vector(0, 0, 0), "diffuse");
    EXPECT_EQ(Param(mat, "diffuse_weight").GetFloat(), 0.0);
    ExpectVector(Param(mat, "emission_color"), Vector(0, 0, 0), "emission");
    EXPECT_EQ(Param(mat, "emission_weight").GetFloat(), 0.0);
    ExpectVector(Param(mat, "opacity_color"), Vector(1, 1, 1), "opacity");
    ExpectVector(Param(mat, "refr_color"), Vector(1, 1, 1), "refraction");
    EXPECT_EQ(Param(mat, "refr_weight").GetFloat(), 0.0);
    EXPECT_EQ(Param(mat, "refr_ior").GetFloat(), 1.5);
    EXPECT_EQ(Param(mat, "refr_roughness").GetFloat(), 1.0);
    EXPECT_EQ(Param(mat, "refr_samples").GetInt32(), 8);
    EXPECT_EQ(Param(mat, "refl_weight").GetFloat(), 0.0);
    EXPECT_FALSE(Source(mat, "bump_input"));
    EXPECT_FALSE(OutputSource(out, 1));
    EXPECT_FALSE(OutputSource(out, 2));
}

// The colour, the strength and the refraction values are set to distinct numbers, so a value that
// lands on the wrong parameter is noticed. For example 2101 holds 0.5 and must arrive as
// diffuse_weight, while 2401 holds 0.75 and must arrive as refr_weight.
TEST_F(MaterialConversion, ColoursAndTransparencyTakeTheChannelValues)
{
    kxhost::Material* m = Standard("Glass", {2000, 2003});
    BaseContainer& d = *m->GetDataInstance();
    d.Set(2100, HostVariant(Vector(0.2, 0.4, 0.6)));
    d.SetFloat(2101, 0.5);
    d.Set(2400, HostVariant(Vector(0.9, 0.8, 0.7)));
    d.SetFloat(2401, 0.75);
    d.SetFloat(1005, 1.33);
    d.SetFloat(8020, 0.1);
    struct Case {
        Int32 samples;
        Int32 expected;
    };
    // At least one sample, and more when asked: never capped at one.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{6, 6}}) {
        // The sample count is the one thing that changes between rounds. The same source is
        // converted each time, which works because Convert() leaves it in the document.
        d.SetInt32(1122, c.samples);
        HostMaterial* out = Convert(m, true);
        ASSERT_TRUE(out) << host().ConsoleText();
        HostGraphNode* mat = MaterialNode(out);
        ExpectVector(Param(mat, "diffuse_color"), Vector(0.2, 0.4, 0.6), "diffuse");
        EXPECT_EQ(Param(mat, "diffuse_weight").GetFloat(), 0.5);
        ExpectVector(Param(mat, "refr_color"), Vector(0.9, 0.8, 0.7), "refraction");
        EXPECT_EQ(Param(mat, "refr_weight").GetFloat(), 0.75);
        EXPECT_FALSE(Param(mat, "refr_use_base_IOR").GetBool());
        // 1.33 and 0.1 have no exact binary form, hence the comparison with a tolerance of a few
        // units in the last place, unlike the 0.5 and 0.75 above.
        EXPECT_DOUBLE_EQ(Param(mat, "refr_ior").GetFloat(), 1.33);
        EXPECT_DOUBLE_EQ(Param(mat, "refr_roughness").GetFloat(), 0.1);
        EXPECT_EQ(Param(mat, "refr_samples").GetInt32(), c.expected) << c.samples;
    }
}

// One reflection layer is given the same numbers for three layer types, so any difference in the
// result comes from the type. Type 10 passes on neither roughness nor anisotropy, type 6 passes on
// both, and type 3 passes on roughness and selects brdf 1.
TEST_F(MaterialConversion, ReflectanceLayerTypesChooseRoughnessAndAnisotropy)
{
    constexpr Int32 kLayer = 3;
    struct Case {
        Int32 type;
        bool roughness;
        bool anisotropy;
        Int32 brdf;
    };
    for (const Case& c : {Case{10, false, false, 0}, Case{6, true, true, 0}, Case{3, true, false, 1}}) {
        // The type is part of the name so that the materials of the three rounds can be told apart
        // in the document.
        kxhost::Material* m = Standard("Metal " + std::to_string(c.type), {2004});
        ReflectionLayer layer;
        layer.id = kLayer;
        layer.flags = REFLECTION_FLAG_ACTIVE;
        ASSERT_TRUE(m->AddReflectionLayer(layer));
        // Keys are offsets within the layer, not absolute ids. Offset 32 is expected back as
        // roughness, 65 as the colour, 106 as anisotropy and 107 as its rotation; 36, 37 and 48
        // are averaged into the weight.
        const std::map<Int32, HostVariant> params = {
            {16, HostVariant(c.type)},          {32, HostVariant(0.3)}, {36, HostVariant(0.4)},
            {37, HostVariant(0.8)},             {48, HostVariant(0.6)}, {65, HostVariant(Vector(1, 0.5, 0.25))},
            {66, HostVariant(0.5)},             {106, HostVariant(0.7)}, {107, HostVariant(0.5)},
        };
        for (const auto& [offset, value] : params)
            ASSERT_TRUE(m->SetReflectionLayerParameter(kLayer, offset, value)) << offset;
        m->GetDataInstance()->SetFloat(32944, 1.0);
        m->GetDataInstance()->SetFloat(32960, 0.5);
        HostMaterial* out = Convert(m);
        ASSERT_TRUE(out) << host().ConsoleText();
        HostGraphNode* mat = MaterialNode(out);
        ExpectVector(Param(mat, "refl_color"), Vector(1, 0.5, 0.25), "colour");
        // Type 10 has no layer value 36: 1 stands in for it.
        const double l36 = c.type == 10 ? 1.0 : 0.4;
        // The three layer values are averaged and then scaled. For type 10 that is 1.5 * 0.5 *
        // (0.8 + 1 + 0.6) / 3 * 0.5 = 0.3; for types 6 and 3 the middle value is 0.4, which gives
        // 0.225.
        EXPECT_NEAR(Param(mat, "refl_weight").GetFloat(), 1.5 * 0.5 * (0.8 + l36 + 0.6) / 3.0 * 0.5, 1e-12) << c.type;
        EXPECT_EQ(Param(mat, "refl_brdf").GetInt32(), c.brdf) << c.type;
        if (c.roughness)
            EXPECT_DOUBLE_EQ(Param(mat, "refl_roughness").GetFloat(), 0.3) << c.type;
        else
            EXPECT_NE(Param(mat, "refl_roughness").GetFloat(), 0.3) << c.type;
        EXPECT_DOUBLE_EQ(Param(mat, "refl_aniso").GetFloat(), c.anisotropy ? 0.7 : 0.0) << c.type;
        // The layer holds the rotation in radians and the node wants degrees: 0.5 * 180 / pi =
        // 28.6479. For types without anisotropy the rotation must stay at 0 although the layer has
        // a value.
        EXPECT_NEAR(Param(mat, "refl_aniso_rotation").GetFloat(), c.anisotropy ? 28.64788975654116 : 0.0, 1e-9)
            << c.type;
    }
}

// Two ways to feed bump_input. With bump alone the BumpMap node feeds the Material directly; with
// a normal map as well, a BumpBlender goes between, taking the normal map as its base and the bump
// as its first layer at full weight.
TEST_F(MaterialConversion, BumpWithANormalMapIsBlendedAdditively)
{
    for (bool withNormal : {true, false}) {
        kxhost::Material* m = Standard(withNormal ? "Both" : "Bump", {2007});
        LinkBitmap(m, 8006, "bump");
        m->GetDataInstance()->SetFloat(1009, 0.25);
        // The normal map has its own channel switch, 2013, apart from the bump switch 2007. Both
        // the switch and a linked texture at 8012 are supplied here.
        if (withNormal) {
            m->GetDataInstance()->SetBool(2013, true);
            m->GetDataInstance()->SetInt32(3305, 0);
            m->GetDataInstance()->SetFloat(3300, 0.8);
            LinkBitmap(m, 8012, "normal");
        }
        HostMaterial* out = Convert(m);
        ASSERT_TRUE(out) << host().ConsoleText();
        HostGraphNode* fed = Source(MaterialNode(out), "bump_input");
        // Named() compares whole names, so this does not collide with the \"Normal BumpMap\" node
        // that the blended case also has.
        HostGraphNode* bump = Named(out, "BumpMap");
        ASSERT_TRUE(bump);
        // The bump strength of 0.25 set at 1009 must arrive as a scale of 0.5, whereas the normal
        // map's 0.8 below is passed on unchanged.
        EXPECT_EQ(Param(bump, "scale").GetFloat(), 0.5);
        EXPECT_EQ(GetShaderNodeClass(Source(bump, "input")).ToUtf8(), "TextureSampler");
        if (!withNormal) {
            EXPECT_EQ(fed, bump);
            // A blender left in the graph without need would be a failure even if the Material
            // were wired correctly.
            EXPECT_FALSE(Named(out, "BumpBlender"));
            continue;
        }
        HostGraphNode* blender = Named(out, "BumpBlender");
        HostGraphNode* normal = Named(out, "Normal BumpMap");
        ASSERT_TRUE(blender && normal);
        EXPECT_EQ(fed, blender);
        EXPECT_TRUE(Param(blender, "additive").GetBool());
        EXPECT_EQ(Source(blender, "baseInput"), normal);
        EXPECT_EQ(Source(blender, "bumpInput0"), bump);
        EXPECT_EQ(Param(blender, "bumpWeight0").GetFloat(), 1.0);
        EXPECT_EQ(Param(normal, "inputType").GetInt32(), 1);
        EXPECT_DOUBLE_EQ(Param(normal, "scale").GetFloat(), 0.8);
        EXPECT_EQ(Source(normal, "input"), Named(out, "NormalTexture"));
    }
}

// The displacement mode at 3210 decides how the texture is read. Each round uses the same texture
// and strengths, so encoding, space, lower range bound and scale depend on the mode alone.
TEST_F(MaterialConversion, DisplacementModesSetEncodingRangeAndScale)
{
    struct Case {
        Int32 mode;
        Int32 encoding, space;
        double low, scale;
    };
    // Columns are mode, encoding, space, lower bound and scale. Mode 0 is the one whose range
    // starts at 0; the others start at -1. With 4.0 and 0.5 as strengths, modes 1 and 0 expect a
    // scale of 2.0, while 3 and 4 expect 1.0.
    const Case cases[] = {{1, 2, 0, -1, 2.0}, {3, 0, 2, -1, 1.0}, {4, 0, 1, -1, 1.0}, {0, 2, 0, 0, 2.0}};
    for (const Case& c : cases) {
        kxhost::Material* m = Standard("Disp " + std::to_string(c.mode), {2012});
        LinkBitmap(m, 8009, "height");
        m->GetDataInstance()->SetFloat(1025, 4.0);
        m->GetDataInstance()->SetFloat(1026, 0.5);
        m->GetDataInstance()->SetInt32(3210, c.mode);
        HostMaterial* out = Convert(m);
        ASSERT_TRUE(out) << host().ConsoleText();
        // A displacement is wired to the graph's output, not to the Material, so it has to be
        // looked up through the output slot.
        HostGraphNode* disp = OutputSource(out, 1);
        ASSERT_TRUE(disp) << c.mode;
        EXPECT_EQ(GetShaderNodeClass(disp).ToUtf8(), "Displacement");
        EXPECT_EQ(Param(disp, "map_encoding").GetInt32(), c.encoding) << c.mode;
        EXPECT_EQ(Param(disp, "space_type").GetInt32(), c.space) << c.mode;
        EXPECT_EQ(Param(disp, "newrange_min").GetFloat(), c.low) << c.mode;
        EXPECT_EQ(Param(disp, "newrange_max").GetFloat(), 1.0) << c.mode;
        EXPECT_EQ(Param(disp, "scale").GetFloat(), c.scale) << c.mode;
        HostGraphNode* texture = Named(out, "Disp Texture");
        // Modes other than 3 wire the sampler straight into the displacement; the split, shuffle
        // and remap chain belongs to mode 3.
        if (c.mode != 3) {
            EXPECT_EQ(Source(disp, "texMap"), texture);
            continue;
        }
        // Tangent vectors: y and z swapped, then remapped.
        HostGraphNode* remap = Named(out, "Disp Remap");
        HostGraphNode* shuffle = Named(out, "Disp Shuffle");
        HostGraphNode* split = Named(out, "Disp Split");
        ASSERT_TRUE(remap && shuffle && split);
        EXPECT_EQ(Source(disp, "texMap"), remap);
        EXPECT_EQ(Source(remap, "input"), shuffle);
        // In the third component the minimum is above the maximum, which reverses it: over an
        // input range of 0 to 1, a value of 0.25 would become 0.75. The first two components keep
        // their direction.
        ExpectVector(Param(remap, "new_min"), Vector(0, 0, 1), "min");
        ExpectVector(Param(remap, "new_max"), Vector(1, 1, 0), "max");
        EXPECT_EQ(Source(split, "input"), texture);
        // The node identity alone would not show the swap, since all three inputs come from the
        // same split node. The output id does: y reads the third output, 50002, and z the second,
        // 50001.
        for (auto [input, output] : {std::pair{"x", 50000}, {"y", 50002}, {"z", 50001}}) {
            Int32 from = 0;
            EXPECT_EQ(Source(shuffle, input, &from), split) << input;
            EXPECT_EQ(from, output) << input;
        }
    }
}

// Three textures, three outcomes to tell apart: an image file becomes a file value on the sampler,
// while a movie and a procedural shader each need a baker node in front of the sampler.
TEST_F(MaterialConversion, BitmapsBecomeFileValuesAndOtherShadersAreBaked)
{
    kxhost::Material* m = Standard("Mixed", {2000, 2002, 2003});
    LinkBitmap(m, 8000, "diffuse");
    // A movie by content, whatever its name says.
    const std::string movie = (folder / "clip.png").string();
    // The explicit length is needed because the data starts with zero bytes, at which a plain C
    // string would end. The literal is split in two because the f of ftyp would otherwise be read
    // as another hex digit of \x18.
    std::ofstream(movie, std::ios::binary) << std::string("\0\0\0\x18" "ftypisom", 12);
    kxhost::Element* clip = m->AddShader(Xbitmap, "clip");
    clip->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(movie.c_str())));
    m->GetDataInstance()->SetLink(8002, clip);
    // A colour shader has no file at all, so baking is the one way its result can reach a sampler.
    m->GetDataInstance()->SetLink(8003, m->AddShader(Xcolor, "flat"));

    HostMaterial* out = Convert(m);
    ASSERT_TRUE(out) << host().ConsoleText();
    HostGraphNode* mat = MaterialNode(out);
    HostGraphNode* diffuse = Source(mat, "diffuse_color");
    ASSERT_TRUE(diffuse);
    EXPECT_EQ(diffuse->GetName().ToUtf8(), "Diffuse");
    const Int32 tex0 = GetShaderNodePortId(HostString("TextureSampler"), "tex0");
    // The file is stored below the tex0 port as a value of its own data type, hence the second
    // description level. Reading the plain port would not give the LWFile.
    const LWFile file = GetLWFileParameter(diffuse, DescriptionId(DescLevel{tex0, LWFILE_DATATYPE, 0}));

    EXPECT_EQ(file.path.ToUtf8(), (folder / "diffuse.ppm").string());
    // With a texture linked the channel's weight is expected at 1.0, although the test sets no
    // strength of its own.
    EXPECT_EQ(Param(mat, "diffuse_weight").GetFloat(), 1.0);

    // The chain is checked from the Material backwards: parameter, then sampler, then the baker on
    // the sampler's tex0. The baker takes the sampler's name with a suffix.
    for (auto [parameter, name] : {std::pair{"emission_color", "Incandescent"}, {"refr_color", "Transparency"}}) {
        HostGraphNode* sampler = Source(mat, parameter);
        ASSERT_TRUE(sampler) << name;
        EXPECT_EQ(sampler->GetName().ToUtf8(), name);
        HostGraphNode* baker = Source(sampler, "tex0");
        ASSERT_TRUE(baker) << name;
        EXPECT_EQ(baker->GetType(), ID_GV_BAKER);
        EXPECT_EQ(baker->GetName().ToUtf8(), std::string(name) + " KX Shader");
    }
}

// Pins down name and position for both modes. The result goes directly in front of its source, is
// not selected, and has a name that depends on the mode.
TEST_F(MaterialConversion, KeepNamesTheResultAfterTheSourceAndReplaceKeepsTheName)
{
    kxhost::Material* m = Standard("Brick");
    // Takes the name the kept result would normally get, which forces the conversion to pick a
    // different one.
    doc().AddMaterial(ID_GRAPH_MATERIAL, "LW Brick");
    HostMaterial* kept = Convert(m, false);
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->GetName().ToUtf8(), "LW Brick");
    // A starts-with test: rfind limited to position 0 returns 0 when the name begins with the
    // prefix. The suffix that makes the name unique is deliberately left open.
    EXPECT_EQ(kept->GetName().ToUtf8().rfind("LW Brick", 0), 0u);
    EXPECT_EQ(kept->GetNext(), m);
    EXPECT_FALSE(kept->GetBits() & BIT_ACTIVE);
    HostMaterial* replacing = Convert(m, true);
    ASSERT_TRUE(replacing);
    EXPECT_EQ(replacing->GetName().ToUtf8(), "Brick");
    // The source is still there after a conversion in replace mode, so for now two materials are
    // named \"Brick\". Removing the old one is left to the driver that calls the converter.
    EXPECT_EQ(replacing->GetNext(), m);
}

// With the preference on, the new material must still come out as a graph material. The setting is
// the user's, so it has to be restored on the successful path and on the early exit alike.
TEST_F(MaterialConversion, NodeMaterialPreferenceIsOffWhileConvertingAndBackAfterwards)
{
    SetPrefBool(kPrefNodeMaterials, true);
    HostMaterial* out = Convert(Standard("Pref"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetType(), ID_GRAPH_MATERIAL);
    // The fallback passed here is false, so the check passes only if true is really stored.
    EXPECT_TRUE(GetPrefBool(kPrefNodeMaterials, false));
    // Not a standard material: nothing is made, the preference is back too.
    EXPECT_FALSE(Convert(material));
    EXPECT_TRUE(GetPrefBool(kPrefNodeMaterials, false));
}

// ---------------------------------------------------------------- commands

HostMaterial* g_madeBy = nullptr;
// Converters the driver runs: a fresh graph material in front of the source, or nothing.
HostMaterial* CopyConverter(HostMaterial* material, bool, bool replace)
{
    // Inserting after the predecessor puts the new material directly in front of the source, also
    // when the source is first and has no predecessor. The \"LW \" prefix shows which mode the
    // driver asked for: the tests read from the name whether replace was passed on or turned into
    // keep.
    HostMaterial* made = CreateMaterialInDocument(material->GetDocument(), ID_GRAPH_MATERIAL,
                                                  StdToHostString((replace ? "" : "LW ") + material->GetName().ToUtf8()),
                                                  false, material->GetPred(), false, !replace);
    g_madeBy = made;
    return made;
}
// Stands for a conversion that fails. The driver must then leave the source and its links alone,
// even if asked to replace.
HostMaterial* NullConverter(HostMaterial*, bool, bool)
{
    return nullptr;
}

// Adds what the commands need on top of the conversion: a loaded module with its resources, the
// plugin types the tests create, and the registered commands. Tests either call a command through
// the host or run ConvertMaterialInDocument directly with one of the converters above.
class MaterialConversionCommands : public MaterialConversion {
protected:
    void SetUp() override
    {
        MaterialConversion::SetUp();
        // The module knows its folder, so the command labels come from its resources.
        modulePath = HostPath(HostString((std::string(LW_TEST_PLUGIN_DIR) + "/lorvane4kx.so").c_str()));
        // The module has to be started and its resources loaded before the commands are
        // registered, because their labels are read from those resources.
        ASSERT_EQ(kx_main(1, const_cast<HostFunctionTable*>(host().Table()), nullptr, &modulePath), 1);
        ASSERT_TRUE(host().LoadModuleResources(modulePath));
        // The tests create a tag, an object and a video post of these types, which the host can do
        // only once the types are registered.
        RegisterType(PluginKind::Tag, ID_CAMERA_TAG);
        RegisterType(PluginKind::Object, ID_LIGHT_OBJECT);
        RegisterType(PluginKind::VideoPost, ID_RENDERER_VIDEOPOST);
        ASSERT_TRUE(RegisterMaterialConversionCommands());
        // The pointer is a global and would otherwise still hold the material of the previous
        // test.
        g_madeBy = nullptr;
    }
    void TearDown() override
    {
        // Ends the module as many times as it was started, so that the next test starts from a use
        // count of zero. This comes before the base teardown because the module works on the host
        // that the base provides.
        while (GetModuleUseCount() > 0)
            kx_main(3, nullptr, nullptr, nullptr);
        MaterialConversion::TearDown();
    }
    // A member rather than a local because its address is handed to the module at start, so it
    // should live as long as the test.
    HostPath modulePath;
    // Writes the engine into the active render settings, where the command state is expected to
    // look for it.
    static void SetRenderEngine(Int32 id)
    {
        doc().GetActiveRenderSettings()->GetDataInstance()->SetInt32(RENDERSETTING_RENDERENGINE, id);
    }
    // Adds the selection bit and keeps the others. Earlier selections stay, so calling it for a
    // second material gives a multiple selection.
    static void Select(HostMaterial* m) { m->SetBits(m->GetBits() | BIT_ACTIVE); }
    kxhost::Tag* TextureTag(kxhost::Object* object, HostMaterial* m)
    {
        kxhost::Tag* tag = object->AddTag(Ttexture);
        tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, m);
        return tag;
    }
    // Resolves the link within the document and returns the element itself, so tests can compare
    // identity. Names are not enough here, as a replacement has the same name as its source.
    static HostElement* LinkOf(HostElement* e, Int32 id) { return e->GetDataInstance()->GetLink(id, &doc()); }
};

// Goes through the states of the commands: 0 when there is nothing to work on, enabled when there
// is, and enabled together with disabled when another render engine is active.
TEST_F(MaterialConversionCommands, StateFollowsTheWorkAndTheRenderEngine)
{
    const Int32 all[] = {ID_CONVERT_SELECTED_STANDARD_COMMAND, ID_CONVERT_ALL_STANDARD_COMMAND,
                         ID_CONVERT_SUBSTANCE_COMMAND, ID_CONVERT_SELECTED_GRAPH_COMMAND, ID_CONVERT_ALL_GRAPH_COMMAND};
    for (Int32 id : all) {
        BaseContainer sub;
        const bool has = host().QueryCommandSubContainer(id, &doc(), sub);
        // Four of the five commands offer a choice between keeping and replacing the source. The
        // Substance command has no such choice and must report no sub container.
        EXPECT_EQ(has, id != ID_CONVERT_SUBSTANCE_COMMAND) << id;
        if (has) {
            EXPECT_FALSE(sub.GetString(CONVERSION_KEEP).IsEmpty()) << id;
            EXPECT_FALSE(sub.GetString(CONVERSION_REPLACE).IsEmpty()) << id;
        }
    }
    SetRenderEngine(ID_RENDERER_VIDEOPOST);
    // Only the graph material of the fixture, unselected.
    EXPECT_EQ(host().QueryCommandState(ID_CONVERT_SELECTED_STANDARD_COMMAND, &doc()), 0);
    EXPECT_EQ(host().QueryCommandState(ID_CONVERT_SELECTED_GRAPH_COMMAND, &doc()), 0);
    // The command for all materials is enabled although the document has no standard material: it
    // does not look for one beforehand. The next test covers what happens when it is run like
    // that.
    EXPECT_EQ(host().QueryCommandState(ID_CONVERT_ALL_STANDARD_COMMAND, &doc()), COMMANDSTATE_ENABLED);
    Select(material);
    // A selected material of the wrong type does not enable the command; selection and type both
    // count.
    EXPECT_EQ(host().QueryCommandState(ID_CONVERT_SELECTED_STANDARD_COMMAND, &doc()), 0);
    EXPECT_EQ(host().QueryCommandState(ID_CONVERT_SELECTED_GRAPH_COMMAND, &doc()), COMMANDSTATE_ENABLED);
    Select(Standard("Std"));
    // Engine 0 is not the plugin's renderer. There is now a selected standard material, so the
    // disabled flag can come from the engine alone.
    SetRenderEngine(0);
    for (Int32 id : {ID_CONVERT_SELECTED_STANDARD_COMMAND, ID_CONVERT_ALL_STANDARD_COMMAND})
        EXPECT_EQ(host().QueryCommandState(id, &doc()), COMMANDSTATE_ENABLED | COMMANDSTATE_DISABLED) << id;
}

// Running the command for all materials without one of the right type must succeed and change
// nothing, even in replace mode.
TEST_F(MaterialConversionCommands, ConvertingAllOfAnotherTypeChangesNothing)
{
    // The fixture's material is the first in the document. It is unlinked from the list before it
    // is deleted, and the fixture's pointer is cleared so that nothing uses the deleted object.
    doc().Materials().first->Remove();
    delete material;
    material = nullptr;
    doc().AddMaterial(ID_GRAPH_MATERIAL, "Graph");
    EXPECT_EQ(host().QueryCommandState(ID_CONVERT_ALL_STANDARD_COMMAND, &doc()) & COMMANDSTATE_ENABLED,
              COMMANDSTATE_ENABLED);
    ASSERT_TRUE(host().CallCommand(ID_CONVERT_ALL_STANDARD_COMMAND, CONVERSION_REPLACE));
    EXPECT_EQ(MaterialNames(), std::vector<std::string>{"Graph"});
}

// Full run of the replace command: every standard material is swapped in place, the texture tags
// follow, and the whole run is one undo step and one update of the host. The graph material
// \"Chrome\" must be passed over.
TEST_F(MaterialConversionCommands, ReplaceRunsOverEveryStandardMaterialInOneUndoGroup)
{
    kxhost::Material* a = Standard("A", {2000});
    kxhost::Material* b = Standard("B");
    kxhost::Object* cube = doc().AddObject(Opolygon, "Cube");
    TextureTag(cube, a);
    // This tag sits on a child of the cube, so the search for links has to go down the object
    // hierarchy and not just along the top level.
    kxhost::Tag* tagB = TextureTag(doc().AddObject(Onull, "Ball", cube), b);
    const size_t groups = doc().UndoGroups().size();
    const Int64 updates = host().UpdateCount();
    ASSERT_TRUE(host().CallCommand(ID_CONVERT_ALL_STANDARD_COMMAND, CONVERSION_REPLACE));
    // The same names in the same order as before. That the materials are new shows in their type,
    // which is checked through the tags below.
    EXPECT_EQ(MaterialNames(), (std::vector<std::string>{"Chrome", "A", "B"})) << host().ConsoleText();
    EXPECT_EQ(doc().UndoGroups().size(), groups + 1);
    EXPECT_EQ(host().UpdateCount(), updates + 1);
    HostElement* linked = LinkOf(tagB, TEXTURETAG_MATERIAL);
    ASSERT_TRUE(linked);
    // The type is what tells the replacement from the source, as both are named \"B\".
    EXPECT_EQ(linked->GetType(), ID_GRAPH_MATERIAL);
    EXPECT_EQ(linked->GetName().ToUtf8(), "B");
    HostElement* cubeMaterial = LinkOf(cube->GetFirstTag(), TEXTURETAG_MATERIAL);
    ASSERT_TRUE(cubeMaterial);
    EXPECT_EQ(cubeMaterial->GetType(), ID_GRAPH_MATERIAL);
    // The run's one group holds both materials' insertions and removals.
    std::vector<std::string> lifecycle;
    for (const kxhost::UndoStep& step : doc().UndoGroups().back())
        if (step.kind == UNDOTYPE_NEW || step.kind == UNDOTYPE_DELETE)
            lifecycle.push_back(std::to_string(step.kind) + " " + step.elementName);
    // The materials are handled one after the other, and within each the insertion is recorded
    // before the removal. The two numbers are the values of the new and delete step kinds that the
    // filter above lets through.
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"44 A", "45 A", "44 B", "45 B"}));

    // One undo brings the very sources back in their places, and the tags link them again.
    ASSERT_TRUE(host().CallCommand(COMMAND_UNDO, 0));
    std::vector<HostElement*> materials;
    for (kxhost::Element* m = doc().Materials().first; m; m = m->Next())
        materials.push_back(m);
    // Compares pointers, so undo must bring back the original objects rather than copies. The
    // removed sources therefore have to stay alive for as long as the undo step exists.
    EXPECT_EQ(materials, (std::vector<HostElement*>{material, a, b}));
    EXPECT_EQ(LinkOf(tagB, TEXTURETAG_MATERIAL), static_cast<HostElement*>(b));
    EXPECT_EQ(LinkOf(cube->GetFirstTag(), TEXTURETAG_MATERIAL), static_cast<HostElement*>(a));
}

// Five links to one material are set up in four holders: a texture tag, a camera tag, a light, and
// a video post that has a direct link and a custom AOV. After a replace all of them must lead to
// the new material.
TEST_F(MaterialConversionCommands, ReplaceRelinksTagsLightRendererAndCustomAOVs)
{
    kxhost::Object* camera = doc().AddObject(Ocamera, "Cam");
    TextureTag(camera, material);
    kxhost::Tag* cameraTag = camera->AddTag(ID_CAMERA_TAG);
    cameraTag->GetDataInstance()->SetLink(2000, material);
    kxhost::Object* light = doc().AddObject(ID_LIGHT_OBJECT, "Light");
    ASSERT_TRUE(light);
    light->GetDataInstance()->SetLink(14006, material);
    BaseVideoPost* vp = FindOrAddVideoPost(doc().GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST);
    ASSERT_TRUE(vp);
    vp->GetDataInstance()->SetLink(1601, material);
    AOVRecord custom;
    custom.SetType(AOV_TYPE_CUSTOM_ID);
    custom.SetMaterialLink(material);
    // The AOV's link is stored inside a list within the video post's data, so it cannot be changed
    // like an ordinary parameter: the list has to be read, altered and written back.
    ASSERT_TRUE(WriteAOVList(*vp->GetDataInstance(), AOVList{custom}));
    // A second graph material that is not being converted, to show that the driver touches just
    // the one it was given.
    kxhost::Material* other = doc().AddMaterial(ID_GRAPH_MATERIAL, "Other");

    // The driver is called directly here, without the command around it, so the test opens the
    // undo group itself.
    doc().StartUndo();
    ConvertMaterialInDocument(&CopyConverter, ID_GRAPH_MATERIAL, material, &doc(), true);
    doc().EndUndo();
    ASSERT_TRUE(g_madeBy);
    EXPECT_EQ(MaterialNames(), (std::vector<std::string>{"Chrome", "Other"}));
    EXPECT_EQ(LinkOf(camera->GetFirstTag(), TEXTURETAG_MATERIAL), g_madeBy);
    EXPECT_EQ(LinkOf(cameraTag, 2000), g_madeBy);
    EXPECT_EQ(LinkOf(light, 14006), g_madeBy);
    EXPECT_EQ(LinkOf(vp, 1601), g_madeBy);
    const AOVList list = ReadAOVList(*vp->GetDataInstance());
    ASSERT_EQ(list.size(), 1u);
    // Resolving the stored link is the real check; a list of the right length could still point to
    // the removed material.
    EXPECT_EQ(list[0].GetLinkedMaterial(&doc()), g_madeBy);
    // One undo group: a small change on each of the four holders (the video post once for its
    // two links), then the removal.
    ASSERT_FALSE(doc().UndoGroups().empty());
    std::vector<Int32> kinds;
    for (const kxhost::UndoStep& s : doc().UndoGroups().back())
        if (s.kind == UNDOTYPE_CHANGE_SMALL || s.kind == UNDOTYPE_DELETE)
            kinds.push_back(s.kind);
    EXPECT_EQ(kinds, (std::vector<Int32>{42, 42, 42, 42, 45}));
    // The removal has to be the last step of the group, after every link has been moved away from
    // the source.
    EXPECT_EQ(doc().UndoGroups().back().back().elementName, "Chrome");
    EXPECT_EQ(LinkOf(vp, 1601), g_madeBy);
    EXPECT_EQ(other->GetNext(), nullptr);
}

// Replace falls back to keep when something still depends on the source that the driver does not
// re-link. Two such cases: an object that links the texture tag, and a reference node in another
// graph material.
TEST_F(MaterialConversionCommands, MaterialsOthersMustStillReachAreKept)
{
    // Reached through a texture tag that a 1018561 object links.
    kxhost::Object* holder = doc().AddObject(Omateriallink, "Holder");
    ASSERT_TRUE(holder);
    kxhost::Object* cube = doc().AddObject(Opolygon, "Cube");
    kxhost::Tag* tag = TextureTag(cube, material);
    holder->GetDataInstance()->SetLink(OMATERIALLINK_TAG, tag);
    doc().StartUndo();
    ConvertMaterialInDocument(&CopyConverter, ID_GRAPH_MATERIAL, material, &doc(), true);
    doc().EndUndo();
    // The \"LW \" prefix proves that the converter was called with replace off, since
    // CopyConverter adds it in that mode alone. The source keeps its place and, as checked next,
    // its tag.
    EXPECT_EQ(MaterialNames(), (std::vector<std::string>{"LW Chrome", "Chrome"}));
    EXPECT_EQ(LinkOf(tag, TEXTURETAG_MATERIAL), material);

    // Named by another graph material's reference node.
    kxhost::Material* referring = doc().AddMaterial(ID_GRAPH_MATERIAL, "Referring");
    kxhost::Material* target = doc().AddMaterial(ID_GRAPH_MATERIAL, "Target");
    HostNodeMaster* master = GetGraphMaterialNodeMaster(referring);
    ASSERT_TRUE(master);
    HostGraphNode* reference = master->CreateNode(master->GetRoot(), ID_GV_REFERENCE, 0, 0);
    ASSERT_TRUE(reference);
    BaseContainer link;
    // The container serves just to build a link value; slot 1 is local to these lines. The value
    // is then passed on to the node's own link parameter.
    link.SetLink(1, target);
    ASSERT_TRUE(reference->SetParameter(DescriptionId(REFERENCENODE_LINK), *link.Find(1), 0));
    // Clears the text of the first half, so that the message searched for below can come only from
    // the second conversion.
    host().ClearConsole();
    ConvertMaterialInDocument(&CopyConverter, ID_GRAPH_MATERIAL, target, &doc(), true);
    EXPECT_EQ(MaterialNames(), (std::vector<std::string>{"LW Chrome", "Chrome", "Referring", "LW Target", "Target"}));
    EXPECT_NE(host().ConsoleText().find("'Target' is kept: 'Referring' references it."), std::string::npos)
        << host().ConsoleText();
}

// Two rules of the driver. Without a result, whether the converter returns null or is null itself,
// nothing is removed or re-linked. With a result, the source's layer is given to the new material,
// which CopyConverter does not do.
TEST_F(MaterialConversionCommands, FailedConversionLeavesEverythingAndLayersCarryOver)
{
    kxhost::Object* cube = doc().AddObject(Opolygon, "Cube");
    kxhost::Tag* tag = TextureTag(cube, material);
    ConvertMaterialInDocument(&NullConverter, ID_GRAPH_MATERIAL, material, &doc(), true);
    ConvertMaterialInDocument(nullptr, ID_GRAPH_MATERIAL, material, &doc(), true);
    EXPECT_EQ(MaterialNames(), std::vector<std::string>{"Chrome"});
    EXPECT_EQ(LinkOf(tag, TEXTURETAG_MATERIAL), material);

    HostLayer* layer = doc().AddLayer("Looks");
    ASSERT_TRUE(layer);
    ASSERT_TRUE(material->SetLayer(layer));
    ConvertMaterialInDocument(&CopyConverter, ID_GRAPH_MATERIAL, material, &doc(), false);
    ASSERT_TRUE(g_madeBy);
    EXPECT_EQ(g_madeBy->GetLayer(&doc()), layer);
}

// ---------------------------------------------------------------- Substance assets

// The graph a Substance asset gives: per channel a baker of a Substance shader read by a sampler
// (or an Environment node), wired into the Material or the output where the channel's kind says.
TEST_F(MaterialConversionCommands, SubstanceChannelsBecomeSamplersWiredByKind)
{
    using kxtest::SubstanceChannelSpec;
    // Three graphs with channels given as id, kind and name. The kind decides the wiring. The
    // graphs are put together so that the reflection channels meet a closed gate in \"Floor\", an
    // open one in \"Wall\", and none of kind 11 in \"Trim\".
    HostElement* asset = kxtest::AddSubstanceAsset(
        &doc(), "Wood", "",
        {{"Floor",
          {{1, 0, "Albedo"}, {2, 1, "Base"}, {3, 1, "Second"}, {4, 11, "Spec"}, {5, 27, "Gloss"}, {6, 7, "Height"}}},
         {"Wall", {{7, 11, "Spec"}, {8, 14, "Rough"}, {9, 21, "Sky"}, {10, 9, "Disp"}, {11, 40, "Odd"}}},
         {"Trim", {{12, 12, "Weight"}}}});
    ASSERT_TRUE(asset);
    SetRenderEngine(ID_RENDERER_VIDEOPOST);
    // An asset in the document is not enough; the command stays off until it is selected.
    EXPECT_EQ(host().QueryCommandState(ID_CONVERT_SUBSTANCE_COMMAND, &doc()), 0);
    kxtest::SelectSubstanceAsset(asset, true);
    EXPECT_EQ(host().QueryCommandState(ID_CONVERT_SUBSTANCE_COMMAND, &doc()), COMMANDSTATE_ENABLED);
    const size_t groups = doc().UndoGroups().size();
    ASSERT_TRUE(host().CallCommand(ID_CONVERT_SUBSTANCE_COMMAND, 0));
    EXPECT_EQ(doc().UndoGroups().size(), groups + 1);
    // The new material is expected at the front of the document, under the name of the asset.
    HostMaterial* out = doc().GetFirstMaterial();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetName().ToUtf8(), "Wood");
    EXPECT_EQ(out->GetType(), ID_GRAPH_MATERIAL);
    EXPECT_TRUE(GetGraphMaterialFlag(out));
    HostGraphNode* mat = MaterialNode(out);
    ASSERT_TRUE(mat);
    EXPECT_EQ(Param(mat, "refl_brdf").GetInt32(), 1);

    struct Case {
        const char* node;
        Int32 channel;
        Int32 row;           // rows continue over the outputs
        const char* feeds;   // the Material input it feeds, or null
        bool raw;            // read as non-colour data
    };
    // \"Wall Sky\" is left out because it becomes an Environment node and is checked at the end.
    // It still takes row 8, which is why the list goes from row 7 to row 9.
    const Case cases[] = {
        {"Floor Albedo", 1, 0, nullptr, false},     // kind 0 gives way to kind 1
        {"Floor Base", 2, 1, "diffuse_color", false},
        {"Floor Second", 3, 2, nullptr, false},     // the input is fed already
        {"Floor Spec", 4, 3, nullptr, false},       // a kind-27 channel closes the gate
        {"Floor Gloss", 5, 4, nullptr, true},       // kind 27: raw input 17
        {"Floor Height", 6, 5, nullptr, true},      // through a BumpMap
        {"Wall Spec", 7, 6, "refl_color", false},
        {"Wall Rough", 8, 7, "refl_roughness", true},
        {"Wall Disp", 10, 9, nullptr, true},
        {"Wall Odd", 11, 10, nullptr, false},       // a kind outside the table
        {"Trim Weight", 12, 11, nullptr, true},     // no kind-11 channel: gated
    };
    // Every channel gets its baker and sampler whether it is wired to the Material or not, so that
    // the user can connect the rest by hand.
    for (const Case& c : cases) {
        // The cast to the test host's node class gives access to the position, which the general
        // interface used elsewhere in this file does not show.
        auto* sampler = dynamic_cast<kxhost::GraphNode*>(Named(out, c.node));
        ASSERT_TRUE(sampler) << c.node;
        EXPECT_EQ(GetShaderNodeClass(sampler).ToUtf8(), "TextureSampler") << c.node;
        EXPECT_EQ(sampler->x, 200) << c.node;
        // One row is 40 units high and the count runs on from graph to graph. \"Wall Spec\" is the
        // first channel of the second graph but sits in row 6, at y = 1 + 40 * 6 = 241.
        EXPECT_EQ(sampler->y, 1 + 40 * c.row) << c.node;
        auto* baker = dynamic_cast<kxhost::GraphNode*>(Source(sampler, "tex0"));
        ASSERT_TRUE(baker) << c.node;
        EXPECT_EQ(baker->GetType(), ID_GV_BAKER);
        EXPECT_EQ(baker->GetName().ToUtf8(), std::string(c.node) + " Shader");
        EXPECT_EQ(baker->x, 0) << c.node;
        EXPECT_EQ(baker->y, sampler->y) << c.node;
        // The baker holds its shader as a link, and the shader holds the channel id. Both are
        // followed to make sure that each baker bakes its own channel and not that of a neighbour.
        HostElement* shader = baker->GetDataInstance()->GetLink(1000, &doc());
        ASSERT_TRUE(shader) << c.node;
        EXPECT_EQ(shader->GetType(), TYPE_SUBSTANCE_SHADER);
        EXPECT_EQ(GetParamInt(shader, SUBSTANCESHADER_CHANNEL), c.channel) << c.node;
        // Compares two truth values, so it checks both sides: data channels must be raw, and
        // colour channels must not be.
        EXPECT_EQ(Param(sampler, "tex0_colorSpace").GetString().ToUtf8() == "LW_INPUT_COLORSPACE_RAW", c.raw)
            << c.node;
        if (c.feeds) {
            EXPECT_EQ(Source(mat, c.feeds), sampler) << c.node;
        }
    }
    // These inputs must stay free. \"Trim Weight\" has a sampler but its gate is closed, so the
    // weight remains a plain value, which is checked next.
    for (const char* unfed : {"emission_color", "refl_weight", "refl_aniso"})
        EXPECT_FALSE(Source(mat, unfed)) << unfed;
    // The open gate of "Wall" sets the weight and the roughness mode; kind 27 sets mode 12.
    EXPECT_EQ(Param(mat, "refl_weight").GetFloat(), 1.0);
    HostVariant v;
    ASSERT_TRUE(mat->GetParameter(DescriptionId(GRAPH_SHADER_FIRST_PORT + 76), v, 0));
    EXPECT_EQ(v.GetInt32(), 1);
    ASSERT_TRUE(mat->GetParameter(DescriptionId(GRAPH_SHADER_FIRST_PORT + 12), v, 0));
    EXPECT_EQ(v.GetInt32(), 2);

    HostGraphNode* bump = Source(mat, "bump_input");
    ASSERT_TRUE(bump);
    EXPECT_EQ(bump->GetName().ToUtf8(), "Floor Height BumpMap");
    EXPECT_EQ(Param(bump, "inputType").GetInt32(), 1);
    EXPECT_EQ(Source(bump, "input"), Named(out, "Floor Height"));
    HostGraphNode* displacement = OutputSource(out, 1);
    ASSERT_TRUE(displacement);
    EXPECT_EQ(displacement->GetName().ToUtf8(), "Wall Disp Displacement");
    EXPECT_EQ(Source(displacement, "texMap"), Named(out, "Wall Disp"));
    // The displacement of a Substance channel has a fixed scale of 5, unlike that of a standard
    // material, where the scale comes from the channel's values.
    EXPECT_EQ(Param(displacement, "scale").GetInt32(), 5);
    EXPECT_EQ(Param(displacement, "map_encoding").GetInt32(), 2);
    // The environment channel: an Environment node on the output, its baker beside it unwired.
    HostGraphNode* environment = OutputSource(out, 2);
    ASSERT_TRUE(environment);
    EXPECT_EQ(environment, Named(out, "Wall Sky"));
    EXPECT_EQ(GetShaderNodeClass(environment).ToUtf8(), "Environment");
    EXPECT_FALSE(Source(environment, "tex0"));
    HostGraphNode* skyBaker = Named(out, "Wall Sky Shader");
    ASSERT_TRUE(skyBaker);
    EXPECT_FALSE(GraphNodeHasConnections(skyBaker));
}

// ---------------------------------------------------------------- graph materials into node materials

class GraphToNodeConversion : public MaterialConversion {
protected:
    void SetUp() override
    {
        MaterialConversion::SetUp();
        // The order matters: the module id and the static registrations have to be in place, and
        // the module folder known, before the node system starts and looks for its node
        // descriptions.
        zentor::SetStaticModuleId("lorvane4kx");
        kx::PublishStaticRegistrations();
        kxtest::SetModuleFolder("lorvane4kx", LW_TEST_PLUGIN_DIR);
        ASSERT_TRUE(NodeSystemStart()) << host().ConsoleText();
        // Reached only if the start succeeded, so TearDown() does not end a system that was not
        // running.
        started = true;
        graph = dynamic_cast<kxhost::NodeGraph*>(GetGraphMaterialNodeMaster(material));
        ASSERT_TRUE(graph);
    }
    void TearDown() override
    {
        // The graphs go before the node system that made their nodes.
        while (HostMaterial* m = doc().GetFirstMaterial())
            m->Destroy();
        if (started)
            NodeSystemEnd();
        NodeModuleEnd();
        // Takes back what SetUp() published under this module id, so the next test can publish it
        // again without finding the old declarations.
        if (zentor::NodeSystem())
            zentor::NodeSystem()->RevokeModuleDeclarations("lorvane4kx");
        MaterialConversion::TearDown();
    }
    // Counterpart of Convert() for this direction, also within one undo group. It returns null if
    // the graph is refused.
    HostMaterial* ConvertGraph(HostMaterial* m, bool replace = false)
    {
        doc().StartUndo();
        HostMaterial* out = GraphMaterialToNodeMaterial(m, true, replace);
        doc().EndUndo();
        return out;
    }
    // A shader node named after its class is set (the class names it after itself).
    kxhost::GraphNode* Shader(const char* className, const char* name)
    {
        kxhost::GraphNode* n = MakeShader(className, name, graph);
        if (n)
            n->SetName(HostString(name));
        return n;
    }
    // Looks up the output node that the source graph already has; a test sets its values and wires
    // into it instead of creating one.
    kxhost::GraphNode* OutputNode() { return dynamic_cast<kxhost::GraphNode*>(LibGetOutputNode(graph)); }
    // The root's node of the name.
    static GraphNode NodeNamed(const zentor::GraphModelRef& g, const std::string& name)
    {
        // Unlike Named(), this takes the first match and does not notice a second node of the same
        // name. If there is none, or the graph cannot be read, the result is an empty node.
        GraphNode found;
        zentor::Result<GraphNode> root = GraphGetRoot(g);
        if (root.IsError())
            return found;
        (void)GraphNodeGetChildren(
            *root,
            [&](const GraphNode& child) -> zentor::Result<bool> {
                zentor::Result<HostString> n = child.GetValue<HostString>(zentor::Id(zentor::graphattr::kName));
                if (n.IsOk() && n->ToUtf8() == name)
                    found = child;
                // The return value tells the walk whether to go on, so it stops at the first
                // match.
                return found.IsEmpty();
            },
            zentor::kGraphNode);
        return found;
    }
    static size_t NodeCount(const zentor::GraphModelRef& g)
    {
        size_t n = 0;
        zentor::Result<GraphNode> root = GraphGetRoot(g);
        if (root.IsOk())
            (void)GraphNodeGetChildren(
                *root, [&](const GraphNode&) -> zentor::Result<bool> { return ++n > 0; }, zentor::kGraphNode);
        return n;
    }
    // What the port holds, of whatever type (the value node's "in" takes any).
    static zentor::Data StoredPortValue(const GraphNode& node, const std::string& port)
    {
        // Reads the default value straight from the port, without asking for a type. Any failure
        // on the way gives empty data, which then fails in the caller's type check.
        zentor::Result<GraphNode> inputs = GraphNodeGetInputs(node);
        zentor::Result<GraphNode> p = inputs.IsOk() ? GraphNodeFindChild(*inputs, zentor::Id(port))
                                                    : zentor::Result<GraphNode>(GraphNode());
        zentor::Result<zentor::Data> v =
            p.IsOk() ? GraphNodeGetValue(*p, zentor::Id(zentor::graphattr::kDefault)) : zentor::Result<zentor::Data>(zentor::Data());
        return v.IsOk() ? *v : zentor::Data();
    }
    static zentor::Data EntryValue(const GraphNode& node, const std::string& port, const char* points, Int32 entry,
                                   const char* child)
    {
        // Follows the path input port, optional points group, numbered entry, child port.
        // Gradients keep their entries directly below the port and pass null for points; curves
        // have them one level further down.
        zentor::Result<GraphNode> inputs = GraphNodeGetInputs(node);
        zentor::Result<GraphNode> p = inputs.IsOk() ? GraphNodeFindChild(*inputs, zentor::Id(port))
                                                    : zentor::Result<GraphNode>(GraphNode());
        if (p.IsOk() && points)
            p = GraphNodeFindChild(*p, zentor::Id(points));
        zentor::Result<GraphNode> e =
            p.IsOk() ? GraphNodeFindChild(*p, zentor::GetNumberedId(entry)) : zentor::Result<GraphNode>(GraphNode());
        if (e.IsError() || !GraphNodeIsValid(*e))
            return zentor::Data();
        zentor::Result<zentor::Data> v = GetChildPortValue(*e, zentor::Id(child));
        return v.IsOk() ? *v : zentor::Data();
    }
    bool Warned(const std::string& text) const
    {
        for (const std::string& line : log.Texts())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Source graph of the fixture's material. It belongs to that material and is gone once
    // TearDown() has destroyed it.
    kxhost::NodeGraph* graph = nullptr;
    bool started = false;
};

// Node ids are this prefix plus the class name in lower case, and port ids repeat the node id. The
// diffuse colour of a Material is thus at lorvane4kx.nodes.core.material.diffuse_color.
const std::string kCoreNode = "lorvane4kx.nodes.core.";

// Carries one graph with every ordinary kind of content across: typed values, connections, a file,
// constants of two types, a script and a remark. Most checks compare ids and values in the new
// graph with what was set in the old one.
TEST_F(GraphToNodeConversion, NodesValuesAndWiresCarryOver)
{
    kxhost::GraphNode* output = OutputNode();
    ASSERT_TRUE(output);
    output->GetDataInstance()->SetInt32(11000, 7);
    kxhost::GraphNode* mat = Shader("Material", "Base");
    const Int32 diffuse = GetShaderNodePortId(HostString("Material"), "diffuse_color");
    const Int32 weight = GetShaderNodePortId(HostString("Material"), "diffuse_weight");
    const Int32 brdf = GetShaderNodePortId(HostString("Material"), "refl_brdf");
    const Int32 reflColour = GetShaderNodePortId(HostString("Material"), "refl_color");
    mat->GetDataInstance()->Set(diffuse, HostVariant(Vector(0.5, 0.25, 0.125)));
    mat->GetDataInstance()->SetFloat(weight, 0.75);
    mat->GetDataInstance()->SetInt32(brdf, 2);
    kxhost::GraphNode* sampler = Shader("TextureSampler", "Checker");
    kxhost::GraphNode* second = Shader("TextureSampler", "Unused");
    const Int32 tex0 = GetShaderNodePortId(HostString("TextureSampler"), "tex0");
    LWFile file;
    file.Reset();
    // The blanks around the path are intended: the conversion must trim them, as the check on the
    // bundle further down expects.
    file.path = StdToHostString(" " + (folder / "checker.png").string() + " ");
    ASSERT_TRUE(SetLWFileParameter(sampler, DescriptionId(DescLevel{tex0, LWFILE_DATATYPE, 0}), file));
    ASSERT_TRUE(Wire(mat, 50000, output, 10000));
    // This parameter now has both a value and a connection. Both must carry over, so the value is
    // there again if the connection is removed.
    ASSERT_TRUE(Wire(sampler, 50000, mat, diffuse));
    // Into a texture parameter: no connection, the file stays.
    ASSERT_TRUE(Wire(sampler, 50000, second, tex0));
    kxhost::GraphNode* tint = Make(GVconstant, "Tint", graph);
    tint->GetDataInstance()->Set(GVCONSTANT_VALUE, HostVariant(Vector(0.5, 0.5, 0.5)));
    // Selects the constant's data type. The two constants store the same kind of vector, and this
    // setting alone decides that \"Tint\" is treated as a colour and \"Offset\", with 23, as a
    // plain vector.
    tint->GetDataInstance()->SetInt32(200000001, 3);
    ASSERT_TRUE(Wire(tint, 1000, mat, reflColour));
    kxhost::GraphNode* offset = Make(GVconstant, "Offset", graph);
    offset->GetDataInstance()->Set(GVCONSTANT_VALUE, HostVariant(Vector(0.5, 2, -1)));
    offset->GetDataInstance()->SetInt32(200000001, 23);
    Make(GVremark, "Note", graph);
    kxhost::GraphNode* script = Make(ID_GV_OSLSHADER, "Script", graph);
    script->GetDataInstance()->SetString(2000, HostString("shader s() {}"));

    HostMaterial* out = ConvertGraph(material);
    ASSERT_TRUE(out) << host().ConsoleText() << ::testing::PrintToString(log.Texts());
    EXPECT_EQ(MaterialNames(), (std::vector<std::string>{"Node Chrome", "Chrome"}));
    EXPECT_EQ(out->GetType(), kStandard);
    const zentor::GraphModelRef g = GraphOf(out);
    ASSERT_TRUE(g);
    // Output, Base, Checker, Unused, Tint, Offset and Script make seven.
    EXPECT_EQ(NodeCount(g), 7u) << "the remark is left out";
    const GraphNode scriptNode = NodeNamed(g, "Script");
    EXPECT_EQ(GetNodeTemplateId(scriptNode).GetString(), "lorvane4kx.node.osl");
    EXPECT_EQ(PortValue(scriptNode, "lorvane4kx.node.osl.internal.sourcecode").GetOr<HostString>(HostString()).ToUtf8(),
              "shader s() {}");
    // Set up like the conversion's own colour handling for this document, so that the expected
    // values are computed and not written down as numbers.
    ColorConverter colours;
    colours.InitGammaOnly(&doc());

    const GraphNode base = NodeNamed(g, "Base");
    ASSERT_FALSE(base.IsEmpty());
    EXPECT_EQ(GetNodeTemplateId(base).GetString(), kCoreNode + "material");
    const std::string m = kCoreNode + "material.";
    const Vector want = colours.ToRender(Vector(0.5, 0.25, 0.125));
    // Kept in a named variable because the pointer taken from it points into the data and must not
    // outlive it.
    const zentor::Data diffuseValue = PortValue(base, m + "diffuse_color");
    const zentor::Color* got = diffuseValue.GetPtr<zentor::Color>();
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->r, want.x, 1e-9);
    EXPECT_NEAR(got->b, want.z, 1e-9);
    EXPECT_DOUBLE_EQ(PortValue(base, m + "diffuse_weight").GetOr<Float>(0), 0.75);
    EXPECT_EQ(PortValue(base, m + "refl_brdf").GetOr<Int64>(0), 2);
    // Sources() describes a connection as node id, slash, port id of the feeding side, so this
    // checks the sampler and its output in one comparison.
    EXPECT_EQ(Sources(base, m + "diffuse_color"),
              (std::vector<std::string>{kCoreNode + "texturesampler/" + kCoreNode + "texturesampler.outcolor"}));
    // A constant has no node of its own in the new graph; it becomes the node system's general
    // value node.
    EXPECT_EQ(Sources(base, m + "refl_color"), (std::vector<std::string>{"zentor.node.type/out"}));

    const GraphNode outputNode = NodeNamed(g, "Output");
    ASSERT_FALSE(outputNode.IsEmpty());
    EXPECT_EQ(GetNodeTemplateId(outputNode).GetString(), OutputNodeId());
    EXPECT_EQ(Sources(outputNode, "lorvane4kx.node.output.surface"),
              (std::vector<std::string>{kCoreNode + "material/" + kCoreNode + "material.outcolor"}));
    EXPECT_EQ(PortValue(outputNode, "lorvane4kx.node.output.materialid").GetOr<Int64>(0), 7);

    // The texture's file, trimmed, in the bundle; the texture input of the second sampler unwired.
    for (const char* name : {"Checker", "Unused"}) {
        const GraphNode node = NodeNamed(g, name);
        const std::string port = kCoreNode + "texturesampler.tex0";
        zentor::Result<LWFile> bundle = ReadFilePortBundle(node, zentor::Id(port));
        ASSERT_TRUE(bundle.IsOk()) << name;
        // \"Unused\" had a wire into its texture and no file, so after the conversion it has
        // neither.
        EXPECT_EQ(bundle->path.ToUtf8(), std::string(name) == "Checker" ? (folder / "checker.png").string() : "")
            << name;
        EXPECT_TRUE(Sources(node, port).empty()) << name;
    }
    // Colour constants move into rendering colour, vectors pass as they are.
    const GraphNode tintNode = NodeNamed(g, "Tint");
    const zentor::Data tintData = StoredPortValue(tintNode, "in");
    const zentor::Color* tintValue = tintData.GetPtr<zentor::Color>();
    ASSERT_TRUE(tintValue);
    EXPECT_NEAR(tintValue->g, colours.ToRender(Vector(0.5, 0.5, 0.5)).y, 1e-9);
    const zentor::Data offsetData = StoredPortValue(NodeNamed(g, "Offset"), "in");
    const zentor::Vector3* offsetValue = offsetData.GetPtr<zentor::Vector3>();
    ASSERT_TRUE(offsetValue);
    // An exact comparison, since no colour conversion may touch a plain vector; even the value 2
    // and the negative one must arrive unchanged.
    EXPECT_EQ(*offsetValue, (zentor::Vector3{0.5, 2, -1}));
}

// Knots are turned into numbered entries with child ports of their own. Checked are the order of
// the entries, the mapping of the interpolation modes to ids, the positions and the lock flags.
TEST_F(GraphToNodeConversion, GradientsAndCurvesBecomeEntries)
{
    kxhost::GraphNode* ramp = Shader("LWRamp", "Ramp");
    kxhost::GraphNode* fresnel = Shader("KXLegacyFresnel", "Fresnel");
    const Int32 gradientId = GetShaderNodePortId(HostString("LWRamp"), "gradient");
    const Int32 curveId = GetShaderNodePortId(HostString("KXLegacyFresnel"), "ramp");
    Gradient gradient;
    GradientKnot first, second;
    first.color = Vector(1, 0, 0);
    first.position = 0.25;
    first.interpolation = 0;
    second.color = Vector(0, 0, 1);
    second.position = 0.75;
    // An unknown mode must not make the conversion fail; it is expected to become smoothknot,
    // while mode 0 becomes cubicknot.
    second.interpolation = 4; // no such mode
    gradient.knots = {first, second};
    ramp->GetDataInstance()->Set(gradientId, HostVariant(std::make_shared<const Gradient>(gradient)));
    CurveKnot a, b;
    a.position = Vector(0, 0.1, 0);
    a.interpolation = CURVEINTERPOLATION_CUBIC;
    // Just one of the lock flags is set, so that the checks can tell lockx from locky.
    a.flags = CURVEKNOT_LOCKX;
    b.position = Vector(1, 0.9, 0);
    b.interpolation = CURVEINTERPOLATION_SPLINE;
    fresnel->GetDataInstance()->Set(curveId, HostVariant(std::make_shared<const CurveData>(std::vector<CurveKnot>{a, b})));

    // Converted in replace mode, where the result takes the source's name without the \"Node \"
    // prefix seen in the test before.
    HostMaterial* out = ConvertGraph(material, true);
    ASSERT_TRUE(out) << host().ConsoleText() << ::testing::PrintToString(log.Texts());
    EXPECT_EQ(out->GetName().ToUtf8(), "Chrome") << "replace keeps the name";
    const zentor::GraphModelRef g = GraphOf(out);
    const GraphNode rampNode = NodeNamed(g, "Ramp");
    const std::string gport = kCoreNode + "lwramp.gradient";
    EXPECT_EQ(EntryValue(rampNode, gport, nullptr, 0, "interpolation").GetOr<zentor::Id>(zentor::Id()),
              zentor::Id("cubicknot"));
    EXPECT_EQ(EntryValue(rampNode, gport, nullptr, 1, "interpolation").GetOr<zentor::Id>(zentor::Id()),
              zentor::Id("smoothknot"));
    EXPECT_DOUBLE_EQ(EntryValue(rampNode, gport, nullptr, 1, "position").GetOr<Float>(0), 0.75);
    const GraphNode fresnelNode = NodeNamed(g, "Fresnel");
    const std::string cport = kCoreNode + "kxlegacyfresnel.ramp";
    EXPECT_EQ(EntryValue(fresnelNode, cport, "points", 0, "interpolation").GetOr<zentor::Id>(zentor::Id()),
              zentor::Id("cubic"));
    EXPECT_TRUE(EntryValue(fresnelNode, cport, "points", 0, "lockx").GetOr<bool>(false));
    // The fallback is the opposite of the expected value, here and in the line above, so a missing
    // port fails the test instead of passing by chance.
    EXPECT_FALSE(EntryValue(fresnelNode, cport, "points", 0, "locky").GetOr<bool>(true));
    EXPECT_EQ(EntryValue(fresnelNode, cport, "points", 1, "interpolation").GetOr<zentor::Id>(zentor::Id()),
              zentor::Id("spline"));
    EXPECT_DOUBLE_EQ(EntryValue(fresnelNode, cport, "points", 1, "positiony").GetOr<Float>(0), 0.9);
}

// Covers the value types that need more than a plain copy, on a shader class made for the test.
// One node has all of them set and a second one has none, which shows what the conversion does
// with defaults.
TEST_F(GraphToNodeConversion, ColourAlphaFileLinkAndAOVValuesCarryOver)
{
    kxhost::GraphNode* output = OutputNode();
    ASSERT_TRUE(output);
    output->GetDataInstance()->SetInt32(11000, 4);
    const HostString cls("ConversionTestShader");
    const auto id = [&](const char* param) { return GetShaderNodePortId(cls, param); };
    kxhost::GraphNode* set = Shader("ConversionTestShader", "Set");
    kxhost::GraphNode* bare = Shader("ConversionTestShader", "Bare");
    ASSERT_TRUE(set && bare);
    kxhost::Object* lamp = doc().AddObject(Olight, "Lamp");
    kxhost::Object* camera = doc().AddObject(Ocamera, "Camera");
    BaseContainer* data = set->GetDataInstance();
    // The colour part has to be converted like any other colour, while the alpha of 0.4 is not a
    // colour and must arrive exactly.
    data->Set(id("tint"), HostVariant(std::make_shared<const LWColorAlpha>(0.5, 0.25, 0.125, 0.4)));
    LWFile profile;
    profile.Reset();
    profile.path = StdToHostString((folder / "lamp.ies").string());
    ASSERT_TRUE(SetLWFileParameter(set, DescriptionId(DescLevel{id("profile"), LWFILE_DATATYPE, 0}), profile));
    data->SetLink(id("lamp"), lamp);
    data->SetLink(id("camera"), camera);
    data->Set(id("aov"), HostVariant(std::make_shared<const LWAOVRef>(HostString("Specular"))));
    // Something wired into the material id input is no connection of the new graph.
    ASSERT_TRUE(Wire(set, 50000, output, 10000));
    // This input takes a plain number in the new graph, so the wire is dropped and the value 4 set
    // above is what remains.
    ASSERT_TRUE(Wire(bare, 50000, output, 10005));

    HostMaterial* out = ConvertGraph(material);
    ASSERT_TRUE(out) << host().ConsoleText() << ::testing::PrintToString(log.Texts());
    const zentor::GraphModelRef g = GraphOf(out);
    const std::string p = kCoreNode + "conversiontestshader.";
    ColorConverter colours;
    colours.InitGammaOnly(&doc());
    const Vector rgb = colours.ToRender(Vector(0.5, 0.25, 0.125));
    // Builds the expected link through the same call the node system offers for the new material,
    // because the stored form depends on the material that holds the reference.
    const auto reference = [&](HostElement* e) {
        zentor::Result<zentor::Data> r = HostMaterialMakeElementReference(out, zentor::Id(kNodeSpaceId), e);
        return r.IsOk() ? *r : zentor::Data();
    };

    const GraphNode setNode = NodeNamed(g, "Set");
    ASSERT_FALSE(setNode.IsEmpty());
    const zentor::Data tint = PortValue(setNode, p + "tint");
    ASSERT_TRUE(tint.GetPtr<zentor::ColorA>()) << tint.ToString();
    EXPECT_NEAR(tint.GetPtr<zentor::ColorA>()->r, rgb.x, 1e-9);
    EXPECT_NEAR(tint.GetPtr<zentor::ColorA>()->b, rgb.z, 1e-9);
    EXPECT_EQ(tint.GetPtr<zentor::ColorA>()->a, 0.4);
    zentor::Result<LWFile> file = ReadFilePortBundle(setNode, zentor::Id(p + "profile"));
    ASSERT_TRUE(file.IsOk());
    EXPECT_EQ(file->path.ToUtf8(), (folder / "lamp.ies").string());
    EXPECT_EQ(PortValue(setNode, p + "lamp"), reference(lamp));
    EXPECT_EQ(PortValue(setNode, p + "camera"), reference(camera));
    // Guards the two checks above: if references could not be made, both would be empty and would
    // compare equal to an empty port.
    EXPECT_NE(reference(lamp), reference(camera));
    EXPECT_EQ(PortValue(setNode, p + "aov").GetOr<HostString>(HostString()).ToUtf8(), "Specular");

    // A node left at its class's values: an opaque tint, an empty file and AOV name, and pickers
    // that name nothing keep a link to nothing (the conversion does not fail over them).
    const GraphNode bareNode = NodeNamed(g, "Bare");
    ASSERT_FALSE(bareNode.IsEmpty());
    const zentor::Data bareTint = PortValue(bareNode, p + "tint");
    ASSERT_TRUE(bareTint.GetPtr<zentor::ColorA>()) << bareTint.ToString();
    // The alpha of a tint that was not set must be 1, so that an untouched node is not made
    // transparent by the conversion.
    EXPECT_EQ(bareTint.GetPtr<zentor::ColorA>()->a, 1.0);
    EXPECT_EQ(ReadFilePortBundle(bareNode, zentor::Id(p + "profile"))->path.ToUtf8(), "");
    for (const char* picker : {"lamp", "camera"})
        EXPECT_EQ(PortValue(bareNode, p + picker).GetOr<zentor::ObjectLink>(zentor::ObjectLink{}).elementId, "")
            << picker;
    // The fallback \"x\" makes sure that an empty string was really stored and that the port was
    // not simply missing.
    EXPECT_EQ(PortValue(bareNode, p + "aov").GetOr<HostString>(HostString("x")).ToUtf8(), "");

    const GraphNode outputNode = NodeNamed(g, "Output");
    EXPECT_EQ(Sources(outputNode, "lorvane4kx.node.output.surface"),
              (std::vector<std::string>{kCoreNode + "conversiontestshader/" + p + "outcolor"}));
    EXPECT_TRUE(Sources(outputNode, "lorvane4kx.node.output.materialid").empty());
    EXPECT_EQ(PortValue(outputNode, "lorvane4kx.node.output.materialid").GetOr<Int64>(0), 4);
}

// A graph that cannot be converted leaves the document as it was, with a line that says why.
TEST_F(GraphToNodeConversion, RefusedGraphsLeaveNothing)
{
    // Each case builds a graph in a material of its own and names the message it expects; a null
    // message means that the conversion must give up without writing anything.
    struct Case {
        const char* name;
        std::function<void(kxhost::NodeGraph*)> build;
        const char* warning; // null: silent
    };
    auto shader = [this](kxhost::NodeGraph* g) { return MakeShader("Material", "Base", g); };
    const Case cases[] = {
        {"Empty", [](kxhost::NodeGraph*) {}, nullptr},
        // The unsupported check wins over the animation check.
        {"Objects",
         [&](kxhost::NodeGraph* g) {
             // Two values for one parameter stand for an animation track. In this case the track
             // is there just to show which of the two messages wins.
             shader(g)->animatedValues[GetShaderNodePortId(HostString("Material"), "diffuse_weight")] = {
                 HostVariant(0.0), HostVariant(1.0)};
             Make(GVobject, "Thing", g);
         },
         "Material 'Objects' cannot be converted. Unsupported node detected."},
        {"Animated",
         [&](kxhost::NodeGraph* g) {
             shader(g)->animatedValues[GetShaderNodePortId(HostString("Material"), "diffuse_weight")] = {
                 HostVariant(0.0), HostVariant(1.0)};
         },
         "Material 'Animated' cannot be converted. Nodes with animation tracks detected."},
        {"Wrapper", [&](kxhost::NodeGraph* g) { Make(ID_GV_KXSHADER, "Host Shader", g); },
         "Material 'Wrapper' cannot be converted. Unsupported node detected."},
        // A shader node without a class has no node id: its creation fails in the node system.
        {"Blank", [&](kxhost::NodeGraph* g) { Make(ID_GV_SHADER, "Blank", g); },
         "'Blank' cannot be converted: the node graph cannot be built."},
    };
    for (const Case& c : cases) {
        kxhost::Material* m = doc().AddMaterial(ID_GRAPH_MATERIAL, c.name);
        auto* g = dynamic_cast<kxhost::NodeGraph*>(GetGraphMaterialNodeMaster(m));
        ASSERT_TRUE(g) << c.name;
        // A new graph material comes with nodes in it, so they are removed one by one; the first
        // child is asked for again each time because the previous one is gone.
        if (std::string(c.name) == "Empty")
            while (HostGraphNode* n = g->GetRoot()->GetDown())
                n->Destroy();
        c.build(g);
        // Taken after the case's own material was added. The materials of earlier cases are still
        // in the document and belong to the list as well.
        const std::vector<std::string> before = MaterialNames();
        // Log and console are both emptied, so that a message from the previous case cannot
        // satisfy this one or break the silent case.
        log.Clear();
        host().ClearConsole();
        EXPECT_EQ(ConvertGraph(m), nullptr) << c.name;
        EXPECT_EQ(MaterialNames(), before) << c.name;
        // Messages can arrive on the console or in the log, depending on which part refuses the
        // graph, so both are searched together.
        const std::string all = host().ConsoleText() + ::testing::PrintToString(log.Texts());
        if (c.warning)
            EXPECT_NE(all.find(c.warning), std::string::npos) << c.name << all;
        else
            EXPECT_TRUE(log.Texts().empty() && host().ConsoleText().empty()) << c.name << all;
    }
}

} // namespace
