// Shader nodes, materials and global shaders of the core stand-in.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwrecordtest.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Exercises shader nodes, materials, curves, global shaders and the call record of the core, and
// reads the effects back through the LWTest_ functions. Nodes, materials and curves are fetched by
// name and counted by reference; links, materials and global slots hold references of their own,
// so many tests release what they fetched and then check that the counts fall to zero. Changes to
// a node are made between BeginUpdate and EndUpdate, which returns flags for what changed. Errors
// collect in a list shared by the whole core, so a test clears it before it provokes the error it
// looks for. The fixture resets the core on both sides of each test.
class CoreShaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        // The catalogue is read from this folder, so the classes and parameters named in the tests
        // have to exist there.
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    }
    void TearDown() override { LWTest_Reset(); }

    // Searches every error gathered since the last clear or reset. A message left over from an
    // earlier step would match as well, which is why callers clear the list first when the source
    // of the error matters.
    static bool ErrorContains(const std::string& text)
    {
        for (const std::string& e : LWTest_ShaderErrors())
            if (e.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(CoreShaders, ClassesComeFromTheCatalogueWithTheirTypesAndDefaults)
{
    struct Case {
        const char* cls;
        const char* param;
        int type;
    };
    const Case cases[] = {
        {"Architectural", "diffuse", LW_SHADERPARAM_COLOR},  {"Architectural", "reflectivity", LW_SHADERPARAM_FLOAT},
        {"LWUserDataColor", "attribute", LW_SHADERPARAM_STRING}, {"LWUserDataColor", "default", LW_SHADERPARAM_COLOR},
        {"Light", "decayType", LW_SHADERPARAM_INT},          {"Light", "shadow", LW_SHADERPARAM_BOOL},
        {"Environment", "placementMatrix", LW_SHADERPARAM_MATRIX}, {"Environment", "tex0", LW_SHADERPARAM_TEXTURE},
        {"EnvThru", "enableRaySwitch", LW_SHADERPARAM_BOOL}, {"PhysicalSky", "sun", LW_SHADERPARAM_LIGHT},
        {"PhysicalSky", "sun_direction", LW_SHADERPARAM_FLOAT3},
    };
    for (const Case& c : cases) {
        // Rows of the same class share a node name. That works because the node is released at the
        // end of each pass, so the next row starts with a new one. The temporary string behind
        // c_str() lives until the call has returned.
        LWShaderNode* node = LW_ShaderNode_Get((std::string("n.") + c.cls).c_str(), c.cls);
        ASSERT_NE(node, nullptr) << c.cls;
        EXPECT_STREQ(node->GetClassName(), c.cls);
        int index = node->GetParameterIndex(c.param);
        // A name that is not found gives -1, which must not be passed on as an index.
        ASSERT_GE(index, 0) << c.cls << "." << c.param;
        EXPECT_EQ(node->GetParameterType(index), c.type) << c.cls << "." << c.param;
        EXPECT_EQ(node->GetOutputIndex("out"), 0) << c.cls;
        LW_ShaderNode_Release(node);
    }
    // Errors are checked once after the loop, so a complaint from any row fails here.
    EXPECT_TRUE(LWTest_ShaderErrors().empty());

    LWShaderNode* arch = LW_ShaderNode_Get("a", "Architectural");
    LWVector4 diffuse;
    float reflectivity = 0;
    ASSERT_TRUE(arch->GetParameterFloat4(arch->GetParameterIndex("diffuse"), diffuse));
    ASSERT_TRUE(arch->GetParameterFloat(arch->GetParameterIndex("reflectivity"), reflectivity));
    EXPECT_FLOAT_EQ(diffuse.x, 0.7f);
    EXPECT_FLOAT_EQ(diffuse.w, 1.0f);
    EXPECT_FLOAT_EQ(reflectivity, 1.0f);
    EXPECT_EQ(arch->GetParameterIndex("nonsense"), -1);
    LW_ShaderNode_Release(arch);
    // The loop and the block above released each node they fetched, so nothing may be left.
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
}

// The Material's reflection and coat name their distributions by the same three choices.
TEST_F(CoreShaders, TheMaterialsDistributionsListTheirChoices)
{
    const LWShaderGUIInfo* material = LW_ShaderGUIInfo_GetFromShaderClass("Material");
    ASSERT_NE(material, nullptr);
    // Counts the matches so that the test cannot pass without checking anything: if either
    // parameter were renamed in the catalogue, the loop would skip it and the total would fall
    // short of 2.
    int found = 0;
    for (int i = 0; i < material->GetParamCount(); ++i) {
        const ShaderParamInfo* p = material->GetParam(i);
        const std::string name = p->GetName();
        if (name != "refl_brdf" && name != "coat_brdf")
            continue;
        ++found;
        ASSERT_EQ(p->GetEnumEntryCount(), 3) << name;
        const char* const names[] = {"Beckmann", "GGX", "Ashikhmin-Shirley"};
        for (int e = 0; e < 3; ++e) {
            EXPECT_STREQ(p->GetEnumEntryName(e), names[e]) << name;
            // The stored values are the positions 0, 1 and 2, so the order of the entries is part
            // of what is checked.
            EXPECT_EQ(p->GetEnumEntryValue(e), e) << name;
        }
    }
    EXPECT_EQ(found, 2);
}

TEST_F(CoreShaders, UnknownClassOtherClassOfANameAndMissingCatalogueAreErrors)
{
    LWTest_ClearShaderErrors();
    EXPECT_EQ(LW_ShaderNode_Get("x", "NoSuchClass"), nullptr);
    EXPECT_TRUE(ErrorContains("unknown shader class 'NoSuchClass'"));

    LWShaderNode* node = LW_ShaderNode_Get("x", "Architectural");
    ASSERT_NE(node, nullptr);
    // A name belongs to one class as long as its node lives. Asking for it with another class
    // returns null and takes no reference, so the count below stays at 1.
    EXPECT_EQ(LW_ShaderNode_Get("x", "EnvThru"), nullptr);
    EXPECT_TRUE(ErrorContains("exists with class 'Architectural'"));
    EXPECT_EQ(LWTest_ShaderNodeRefs("x"), 1);
    LW_ShaderNode_Release(node);

    // A core whose data folder lacks the catalogue has no classes at all.
    auto empty = std::filesystem::temp_directory_path() / ("lw-noshaders-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    // Changing the path makes the core look for its catalogue again, in a folder that exists but
    // has no such file.
    LW_Renderer_SetCoreDataPath(LWString(empty.string()));
    LWTest_ClearShaderErrors();
    EXPECT_EQ(LW_ShaderNode_Get("y", "Architectural"), nullptr);
    // One request leaves two messages, the first for the file that cannot be read and the second
    // for the class that is therefore unknown.
    EXPECT_TRUE(ErrorContains("ShaderClasses.xml' could not be read"));
    EXPECT_TRUE(ErrorContains("unknown shader class 'Architectural'"));
    std::filesystem::remove_all(empty);
}

// Setters return 1 for a change and 0 both for an equal value and for a refused call. Only the
// error list tells the last two apart, so it is checked along with the return values.
TEST_F(CoreShaders, TypedSettersRefuseWrongTypesAndReportChanges)
{
    LWShaderNode* node = LW_ShaderNode_Get("light", "Light");
    ASSERT_NE(node, nullptr);
    const int intensity = node->GetParameterIndex("intensity");
    const int color = node->GetParameterIndex("color");
    const int shadow = node->GetParameterIndex("shadow");
    const int decay = node->GetParameterIndex("decayType");

    node->BeginUpdate();
    EXPECT_EQ(node->SetParameterFloat(intensity, 2.5f), 1);
    EXPECT_EQ(node->SetParameterFloat(intensity, 2.5f), 0); // unchanged
    EXPECT_EQ(node->SetParameterFloat4(color, {1, 0.5f, 0.25f, 1}), 1);
    // The node is new, so a result of 1 also shows that the default of "shadow" is not false.
    EXPECT_EQ(node->SetParameterBool(shadow, false), 1);
    EXPECT_EQ(node->SetParameterInt(decay, 1), 1);
    // Four changes of different types still give a single flag, since all of them are plain values
    // and none is a link.
    EXPECT_EQ(node->EndUpdate(), LW_SHADERNODE_CHANGED_VALUES);
    EXPECT_TRUE(LWTest_ShaderErrors().empty());

    // Lambdas without captures convert to this plain function pointer, so calls to different
    // setters fit in one table.
    struct Bad {
        const char* what;
        int (*call)(LWShaderNode*, int);
        int index;
    };
    const Bad bad[] = {
        {"float on a colour", [](LWShaderNode* n, int i) { return n->SetParameterFloat(i, 1); }, color},
        {"colour on a float", [](LWShaderNode* n, int i) { return n->SetParameterFloat4(i, {}); }, intensity},
        {"int on a bool", [](LWShaderNode* n, int i) { return n->SetParameterInt(i, 1); }, shadow},
        {"string on an int", [](LWShaderNode* n, int i) { return n->SetParameterString(i, "a"); }, decay},
        {"missing parameter", [](LWShaderNode* n, int i) { return n->SetParameterFloat(i, 1); }, -1},
        {"index past the end", [](LWShaderNode* n, int i) { return n->SetParameterFloat(i, 1); }, 99},
    };
    for (const Bad& b : bad) {
        LWTest_ClearShaderErrors();
        // Each bad call gets an update of its own, so the flags and the single error belong to
        // that call alone.
        node->BeginUpdate();
        EXPECT_EQ(b.call(node, b.index), 0) << b.what;
        EXPECT_EQ(node->EndUpdate(), 0u) << b.what;
        EXPECT_EQ(LWTest_ShaderErrors().size(), 1u) << b.what;
    }
    float value = 0;
    EXPECT_TRUE(node->GetParameterFloat(intensity, value));
    // None of the refused calls touched the value that was set at the start.
    EXPECT_FLOAT_EQ(value, 2.5f);

    LWTest_ClearShaderErrors();
    // The update was already closed in the loop, so this call has no matching begin. It returns no
    // flags and reports an error.
    EXPECT_EQ(node->EndUpdate(), 0u);
    EXPECT_TRUE(ErrorContains("EndUpdate without BeginUpdate"));
    LW_ShaderNode_Release(node);
}

TEST_F(CoreShaders, LinksHoldTheirSourcesAndRefuseBadOutputsAndCycles)
{
    LWShaderNode* arch = LW_ShaderNode_Get("m.Architectural", "Architectural");
    LWShaderNode* user = LW_ShaderNode_Get("m.User", "LWUserDataColor");
    ASSERT_TRUE(arch && user);
    const int diffuse = arch->GetParameterIndex("diffuse");

    arch->BeginUpdate();
    EXPECT_EQ(arch->SetParameterNode(diffuse, user, "out"), 1);
    // The same source and the same output again are no change, so no second reference is taken;
    // the count of 2 below is the test's own plus one for the link.
    EXPECT_EQ(arch->SetParameterNode(diffuse, user, "out"), 0);
    EXPECT_EQ(arch->EndUpdate(), LW_SHADERNODE_CHANGED_LINKS);
    LWShaderNode* source = nullptr;
    LWString output;
    ASSERT_TRUE(arch->GetParameterNode(diffuse, source, output));
    EXPECT_EQ(source, user);
    EXPECT_EQ(output.str(), "out");
    EXPECT_EQ(LWTest_ShaderNodeRefs("m.User"), 2);

    LWTest_ClearShaderErrors();
    // Setters also work outside an update, as here; the result then comes only from the return
    // value.
    EXPECT_EQ(arch->SetParameterNode(diffuse, user, "outColor"), 0);
    EXPECT_TRUE(ErrorContains("no output 'outColor'"));
    // "diffuse" of the first node already reads from this one, so a link in the other direction
    // would close a loop.
    EXPECT_EQ(user->SetParameterNode(user->GetParameterIndex("default"), arch, "out"), 0);
    EXPECT_TRUE(ErrorContains("would make a cycle"));
    // A node linked to itself is the shortest cycle and is refused in the same way.
    EXPECT_EQ(arch->SetParameterNode(diffuse, arch, "out"), 0);

    // The link keeps the source alive after its owner let go; freeing the target frees both.
    LW_ShaderNode_Release(user);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 2);
    // This drops the last reference to the target. Its link goes with it, and that link held the
    // only reference left on the source.
    LW_ShaderNode_Release(arch);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);

    // Removing a link drops its reference.
    arch = LW_ShaderNode_Get("a", "Architectural");
    user = LW_ShaderNode_Get("u", "LWUserDataColor");
    // The index was looked up on a node that has since been freed. It still fits because parameter
    // positions come from the class, and this node is of the same class.
    arch->SetParameterNode(diffuse, user, "out");
    // A null source removes the link, which counts as a change like setting one.
    EXPECT_EQ(arch->SetParameterNode(diffuse, nullptr, nullptr), 1);
    EXPECT_FALSE(arch->GetParameterNode(diffuse, source, output));
    EXPECT_EQ(LWTest_ShaderNodeRefs("u"), 1);
    LW_ShaderNode_Release(user);
    LW_ShaderNode_Release(arch);
}

TEST_F(CoreShaders, AttributeAssociationsReportTheirOwnChangeFlags)
{
    LWShaderNode* node = LW_ShaderNode_Get("u", "LWUserDataColor");
    node->BeginUpdate();
    // Ties the parameter to an attribute name for the node as a whole. This raises a different
    // flag from the mesh association further down, and the helper that tests for mesh associations
    // must not react to it.
    EXPECT_TRUE(node->AddAttributeAssociation("attribute", "LWObjectColor"));
    uint32_t flags = node->EndUpdate();
    EXPECT_EQ(flags, LW_SHADERNODE_CHANGED_ATTRIBUTES);
    EXPECT_FALSE(LW_ShaderNode_VertexAttributeMeshAssociationsChanged(flags));
    EXPECT_EQ(node->GetAttributeAssociation("attribute").str(), "LWObjectColor");

    node->BeginUpdate();
    EXPECT_TRUE(node->AddVertexAttributeMeshAssociation("attribute", "LWPColor", nullptr));
    flags = node->EndUpdate();
    EXPECT_TRUE(LW_ShaderNode_VertexAttributeMeshAssociationsChanged(flags));
    EXPECT_EQ(node->GetVertexAttributeMeshAssociation("attribute").str(), "LWPColor");

    // The same association again changes nothing.
    node->BeginUpdate();
    node->AddVertexAttributeMeshAssociation("attribute", "LWPColor", nullptr);
    EXPECT_EQ(node->EndUpdate(), 0u);

    // The first argument has to name a parameter of the class; "colour" is none, so the call fails
    // and leaves an error.
    EXPECT_FALSE(node->AddAttributeAssociation("colour", "LWObjectColor"));
    EXPECT_FALSE(LWTest_ShaderErrors().empty());
    LW_ShaderNode_Release(node);
}

// Per-primitive associations: a change reports vertex attributes once, the same one nothing, and
// a bad index or an empty name is refused.
TEST_F(CoreShaders, PrimitiveAssociationsReportChangesAndRefuseBadCalls)
{
    LWShaderNode* node = LW_ShaderNode_Get("s", "TextureSampler");
    const int space = node->GetParameterIndex("tspace_id");
    node->BeginUpdate();
    EXPECT_TRUE(node->SetAttributeAssociation(space, "uvA", "doc:Cube"));
    // A null primitive sets the fallback. "doc:Cube" keeps its own "uvA", while "doc:Other", which
    // has no entry, gets "uvB".
    EXPECT_TRUE(node->SetAttributeAssociation(space, "uvB", nullptr));
    const uint32_t flags = node->EndUpdate();
    // Two associations changed in this update, and together they raise one flag.
    EXPECT_EQ(flags, LW_SHADERNODE_CHANGED_VERTEXATTRIBUTES);
    EXPECT_TRUE(LW_ShaderNode_VertexAttributeMeshAssociationsChanged(flags));
    EXPECT_EQ(node->GetPrimitiveAttributeAssociation(space, "doc:Cube").str(), "uvA");
    EXPECT_EQ(node->GetPrimitiveAttributeAssociation(space, "doc:Other").str(), "uvB");
    EXPECT_EQ(node->GetPrimitiveAttributeAssociation(space, nullptr).str(), "uvB");

    node->BeginUpdate();
    EXPECT_TRUE(node->SetAttributeAssociation(space, "uvA", "doc:Cube"));
    EXPECT_EQ(node->EndUpdate(), 0u);

    LWTest_ClearShaderErrors();
    EXPECT_FALSE(node->SetAttributeAssociation(-1, "uvA", nullptr));
    // The parameter count is the first index past the end, so it is refused just as -1 is.
    EXPECT_FALSE(node->SetAttributeAssociation(node->GetParameterCount(), "uvA", nullptr));
    EXPECT_FALSE(node->SetAttributeAssociation(space, "", nullptr));
    EXPECT_EQ(LWTest_ShaderErrors().size(), 3u);
    // A parameter without any association gives an empty string.
    EXPECT_TRUE(node->GetPrimitiveAttributeAssociation(node->GetParameterIndex("tex0"), nullptr).empty());
    LW_ShaderNode_Release(node);
}

TEST_F(CoreShaders, MaterialsAreNamedAndReferenceCountedWithoutLeaks)
{
    LWMaterial* m = LW_Material_Get("__LWKX Default Material");
    ASSERT_NE(m, nullptr);
    // A second request for the name returns the same object with one more reference, so each
    // request needs a release of its own.
    EXPECT_EQ(LW_Material_Get("__LWKX Default Material"), m);
    EXPECT_EQ(LWTest_MaterialRefs("__LWKX Default Material"), 2);
    LW_Material_Release(m);

    LWShaderNode* arch = LW_ShaderNode_Get("d.Architectural", "Architectural");
    LWShaderNode* user = LW_ShaderNode_Get("d.User", "LWUserDataColor");
    arch->SetParameterNode(arch->GetParameterIndex("diffuse"), user, "out");
    m->SetLabel("Default Material");
    // The material takes a reference on the surface shader, and the shader holds the colour node
    // through its link. Both nodes therefore outlive the releases below.
    m->SetSurfaceShader(arch, true, true, 7);
    EXPECT_STREQ(m->GetLabel(), "Default Material");
    EXPECT_EQ(m->GetSurfaceShader(), arch);
    EXPECT_EQ(m->GetMaterialId(), 7);
    LW_ShaderNode_Release(user);
    LW_ShaderNode_Release(arch);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 2); // held by the material

    // At this point the material has one reference left: two requests less one release. This
    // raises it to 2, the next release brings it back to 1, and the one after that frees it.
    m->AddRef();
    LW_Material_Release(m);
    EXPECT_EQ(LWTest_MaterialCount(), 1);
    LW_Material_Release(m);
    EXPECT_EQ(LWTest_MaterialCount(), 0);
    // Freeing the material lets go of its shader, and the shader lets go of the node linked to it.
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);

    // A second release of a freed object is refused, not a double free.
    LWTest_ClearShaderErrors();
    // Both pointers are stale on purpose. The core must recognise them as no longer live and
    // report one error for each call.
    LW_Material_Release(m);
    LW_ShaderNode_Release(arch);
    EXPECT_EQ(LWTest_ShaderErrors().size(), 2u);
}

TEST_F(CoreShaders, GlobalShadersAreHeldUntilReplaced)
{
    LWShaderNode* sky = LW_ShaderNode_Get("sky", "PhysicalSky");
    LWShaderNode* thru = LW_ShaderNode_Get("thru", "EnvThru");
    // The vector is stored with the shader and handed back by the query below, where z is the
    // third component, 3.
    LW_Renderer_SetGlobalEnvironmentShader(sky, {1, 2, 3, 4});
    LW_Renderer_SetGlobalVolumeShader(thru);
    // Each global slot holds a reference, so both nodes stay alive after the test gives up its
    // own.
    LW_ShaderNode_Release(sky);
    LW_ShaderNode_Release(thru);
    LWVector4 v;
    EXPECT_EQ(LWTest_GlobalEnvironmentShader(&v), sky);
    EXPECT_FLOAT_EQ(v.z, 3.0f);
    EXPECT_EQ(LWTest_GlobalVolumeShader(), thru);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 2);

    // Null empties a slot and drops its reference, which was the last one on that node.
    LW_Renderer_SetGlobalEnvironmentShader(nullptr, {});
    LW_Renderer_SetGlobalVolumeShader(nullptr);
    EXPECT_EQ(LWTest_GlobalEnvironmentShader(), nullptr);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
    // Two calls that set a shader and two that clear one: clearing counts as a call too.
    EXPECT_EQ(LWTest_GlobalShaderCalls(), 4);
}

} // namespace

namespace {

// Another node's values and links taken over in one call; references follow, classes must match.
TEST_F(CoreShaders, CopyFromTakesOverValuesAndLinksOfTheSameClass)
{
    LWShaderNode* base = LW_ShaderNode_Get("copy.base", "GraphTestShader");
    LWShaderNode* feeder = LW_ShaderNode_Get("copy.feeder", "GraphTestShader");
    LWShaderNode* copy = LW_ShaderNode_Get("copy.copy", "GraphTestShader");
    ASSERT_TRUE(base && feeder && copy);
    base->SetParameterFloat(base->GetParameterIndex("strength"), 0.25f);
    base->SetParameterString(base->GetParameterIndex("label"), "base");
    base->SetParameterNode(base->GetParameterIndex("offset"), feeder, "outColor");
    // Gives the copy a value that the base leaves at its default, so that the check for 0 below
    // can tell a full copy from one that takes only what was set.
    copy->SetParameterInt(copy->GetParameterIndex("mode"), 5);

    copy->BeginUpdate();
    EXPECT_TRUE(copy->CopyFrom(base));
    // The copy carried both plain values and a link, so both flags are raised by the one update.
    EXPECT_EQ(copy->EndUpdate(), uint32_t(LW_SHADERNODE_CHANGED_VALUES | LW_SHADERNODE_CHANGED_LINKS));
    float strength = 0;
    int32_t mode = -1;
    LWString label;
    EXPECT_TRUE(copy->GetParameterFloat(copy->GetParameterIndex("strength"), strength));
    EXPECT_EQ(strength, 0.25f);
    EXPECT_TRUE(copy->GetParameterInt(copy->GetParameterIndex("mode"), mode));
    EXPECT_EQ(mode, 0) << "the base's default is taken over too";
    EXPECT_TRUE(copy->GetParameterString(copy->GetParameterIndex("label"), label));
    EXPECT_EQ(label.str(), "base");
    LWShaderNode* source = nullptr;
    LWString output;
    ASSERT_TRUE(copy->GetParameterNode(copy->GetParameterIndex("offset"), source, output));
    EXPECT_EQ(source, feeder);
    // One reference is held by the test, one by the link of the base and one by the link that was
    // copied.
    EXPECT_EQ(LWTest_ShaderNodeRefs("copy.feeder"), 3);
    copy->BeginUpdate();
    EXPECT_TRUE(copy->CopyFrom(base));
    EXPECT_EQ(copy->EndUpdate(), 0u) << "a second copy changes nothing";

    // A node of another class is refused and keeps its values.
    LWShaderNode* clock = LW_ShaderNode_Get("copy.clock", "GraphTestClock");
    LWTest_ClearShaderErrors();
    EXPECT_FALSE(clock->CopyFrom(base));
    EXPECT_TRUE(ErrorContains("cannot copy node 'copy.base'"));
    // A link that would close a cycle is left out.
    feeder->BeginUpdate();
    // The node being copied reads from the feeder. Taking over its link would make the feeder read
    // from itself, so the call returns false.
    EXPECT_FALSE(feeder->CopyFrom(copy));
    feeder->EndUpdate();
    EXPECT_TRUE(ErrorContains("would make a cycle"));

    LW_ShaderNode_Release(clock);
    LW_ShaderNode_Release(copy);
    LW_ShaderNode_Release(base);
    // The copy and the base each dropped their link when they were freed, which takes the count
    // from 3 back to the test's own reference.
    EXPECT_EQ(LWTest_ShaderNodeRefs("copy.feeder"), 1);
    LW_ShaderNode_Release(feeder);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
}

// An instance's node reads what it was not given from its base; what it is given (value or link)
// is its own, and the base is let go of with the node.
TEST_F(CoreShaders, InstanceNodesTakeWhatTheyAreNotGivenFromTheirBase)
{
    LWShaderNode* base = LW_ShaderNode_Get("base", "LWColorMix");
    LWShaderNode* instance = LW_ShaderNode_Get("instance", "LWColorMix");
    LWShaderNode* feeder = LW_ShaderNode_Get("feeder", "LWColorConstant");
    // Indices looked up on the base are used on the instance as well, which holds because both are
    // of the same class.
    const int input1 = base->GetParameterIndex("input1"), mix = base->GetParameterIndex("mix");
    const int input2 = base->GetParameterIndex("input2");
    ASSERT_EQ(base->SetParameterFloat4(input1, {0.1f, 0.2f, 0.3f, 1}), 1);
    ASSERT_EQ(base->SetParameterNode(input2, feeder, "outColor"), 1);
    instance->BeginUpdate();
    // The instance takes a reference on its base, which is the second one counted below.
    ASSERT_TRUE(instance->SetBaseNode(base));
    EXPECT_EQ(instance->SetParameterFloat(mix, 0.75f), 1);
    EXPECT_NE(instance->EndUpdate(), 0u);
    EXPECT_EQ(LWTest_ShaderNodeRefs("base"), 2);

    LWVector4 c;
    // This parameter was never set on the instance, so the getter goes on to the base and finds
    // 0.2 in the second component.
    ASSERT_TRUE(instance->GetParameterFloat4(input1, c));
    EXPECT_FLOAT_EQ(c.y, 0.2f) << "from the base";
    LWShaderNode* source = nullptr;
    LWString output;
    // Links are looked up through the base in the same way as values.
    ASSERT_TRUE(instance->GetParameterNode(input2, source, output)) << "the base's link";
    EXPECT_EQ(source, feeder);
    float f = 0;
    ASSERT_TRUE(instance->GetParameterFloat(mix, f));
    EXPECT_FLOAT_EQ(f, 0.75f);
    ASSERT_TRUE(base->GetParameterFloat(mix, f));
    EXPECT_FLOAT_EQ(f, 0.5f) << "the base keeps its own";

    // Given the default the base does not have, the instance's own value counts as a change.
    EXPECT_EQ(instance->SetParameterFloat4(input1, {0, 0, 0, 1}), 1);
    ASSERT_TRUE(instance->GetParameterFloat4(input1, c));
    EXPECT_FLOAT_EQ(c.y, 0.0f);
    // A value given on the instance hides the base's link.
    EXPECT_EQ(instance->SetParameterFloat4(input2, {1, 1, 1, 1}), 1);
    EXPECT_FALSE(instance->GetParameterNode(input2, source, output));

    LWShaderNode* other = LW_ShaderNode_Get("other", "LWColorConstant");
    EXPECT_FALSE(instance->SetBaseNode(other));
    EXPECT_TRUE(ErrorContains("base node 'other' is of class 'LWColorConstant'"));
    // The base of the instance is this very node, so lookups would go round in a circle; the call
    // is refused.
    EXPECT_FALSE(base->SetBaseNode(instance)) << "a base that reaches the node";

    // Gives up the base while the instance itself is still alive and still has to be released.
    instance->PrepareRelease();
    EXPECT_EQ(LWTest_ShaderNodeRefs("base"), 1);
    for (LWShaderNode* n : {instance, base, feeder, other})
        LW_ShaderNode_Release(n);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
}

// Every curve parameter has its curve "<node>.<parameter>" while the node lives; setting the same
// curve again is a change only when its knots changed.
TEST_F(CoreShaders, CurveParametersHaveNamedCurvesAndRefilledCurvesCountAsChanges)
{
    LWShaderNode* ramp = LW_ShaderNode_Get("ramp", "LWRamp");
    ASSERT_NE(ramp, nullptr);
    // The node creates the curve along with itself and holds a reference on it. "input" is not a
    // curve parameter, so no curve exists under that name.
    EXPECT_EQ(LWTest_CurveRefs("ramp.gradient"), 1);
    EXPECT_EQ(LWTest_CurveRefs("ramp.input"), 0);
    // Asking by name joins the curve that the node already made, so filling it here fills the one
    // the node refers to.
    LWCurve* curve = LW_Curve_Get("ramp.gradient");
    ASSERT_NE(curve, nullptr);
    const int gradient = ramp->GetParameterIndex("gradient");
    ASSERT_TRUE(curve->SetType("LW_CURVETYPE_COLOR"));
    curve->SetKnotCount(1);
    EXPECT_EQ(ramp->SetParameterCurve(gradient, curve), 1);
    EXPECT_EQ(ramp->SetParameterCurve(gradient, curve), 0) << "unchanged";
    ASSERT_TRUE(curve->SetColorKnot(0, 0.5f, {1, 0, 0, 1}, "LW_CURVEINTERPTYPE_LINEAR"));
    // The pointer is the same as before, so the change is recognised by the contents of the curve:
    // the knot written above makes it differ from what was last set.
    EXPECT_EQ(ramp->SetParameterCurve(gradient, curve), 1) << "refilled";
    curve->SetKnotCount(1);
    ASSERT_TRUE(curve->SetType("LW_CURVETYPE_COLOR"));
    EXPECT_EQ(ramp->SetParameterCurve(gradient, curve), 0) << "the same count and type are no change";
    LW_Curve_Release(curve);
    // The node holds the curve twice, once from its creation and once as the value of the
    // parameter. Setting the same curve again added no further reference.
    EXPECT_EQ(LWTest_CurveRefs("ramp.gradient"), 2);

    LW_ShaderNode_Release(ramp);
    EXPECT_EQ(LWTest_CurveCount(), 0);
}

// The packed colour adjustment: every call is recorded with its arguments in order, and a matrix
// parameter takes the packed form as its matrix.
TEST_F(CoreShaders, ColourAdjustmentsAreRecordedAndMatrixParametersTakeThePackedForm)
{
    // The four arguments all differ, so a mix-up in their order would show in the record.
    const LWUInt4 packed = LW_ComputeColorAdjustMatrix(30.0f, 50.0f, 100.0f, 1.5f);
    ASSERT_EQ(LWTest_ColorAdjustCalls().size(), 1u);
    const LWTestColorAdjustCall call = LWTest_ColorAdjustCalls()[0];
    EXPECT_EQ(call.hue, 30.0f);
    EXPECT_EQ(call.saturation, 50.0f);
    EXPECT_EQ(call.saturationScale, 100.0f);
    EXPECT_EQ(call.exposure, 1.5f);

    LWShaderNode* env = LW_ShaderNode_Get("env", "Environment");
    const int effects = env->GetParameterIndex("effectsMatrix3");
    ASSERT_GE(effects, 0);
    EXPECT_EQ(env->SetParameterUInt4(effects, packed), 1);
    // Equal packed words are recognised as unchanged, although the parameter holds a matrix.
    EXPECT_EQ(env->SetParameterUInt4(effects, packed), 0);
    LWMatrix4x4 m;
    ASSERT_TRUE(env->GetParameterMatrix(effects, m));
    // The expected matrix comes from the same packed words through the unpacking helper, so exact
    // comparison of the floats is possible and no tolerance is needed.
    const LWMatrix4x4 expected = LW_ColorAdjustMatrix_Unpack(packed);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m.m[r][c], expected.m[r][c]) << r << "," << c;
    EXPECT_EQ(env->SetParameterUInt4(env->GetParameterIndex("rotation_x"), packed), 0) << "a float refuses it";
    LW_ShaderNode_Release(env);

    // The reset empties the record of adjustments too, so calls do not carry over into another
    // test.
    LWTest_Reset();
    EXPECT_TRUE(LWTest_ColorAdjustCalls().empty());
}

TEST_F(CoreShaders, TheCallRecordKeepsCallsInOrderOnlyWhileOnAndResetEndsIt)
{
    LWShaderNode* node = LW_ShaderNode_Get("rec.node", "Environment");
    LWShaderNode* source = LW_ShaderNode_Get("rec.source", "Architectural");
    ASSERT_TRUE(node && source);
    EXPECT_FALSE(LWTest_CallRecording());
    node->BeginUpdate();
    node->EndUpdate();
    EXPECT_TRUE(LWTest_TakeRecordedCalls().empty()) << "off by default";

    const std::string missing = (std::filesystem::temp_directory_path() / "lwkx-rec-missing.png").string();
    LWTest_SetCallRecording(true);
    // The node exists already, so this adds a reference and returns the same node; the record is
    // expected to show that pointer for the call.
    LWShaderNode* again = LW_ShaderNode_Get("rec.node", "Environment");
    const int effects = node->GetParameterIndex("effectsMatrix3");
    const int input = node->GetInputIndex("tex0");
    node->BeginUpdate();
    // A packed adjustment on a matrix parameter and a surface output are one call each, though
    // the core serves them through its matrix and surface setters.
    node->SetParameterUInt4(effects, LW_ComputeColorAdjustMatrix(0.0f, 100.0f, 100.0f, 0.0f));
    node->SetParameterNode(input, source, "out");
    // An index that the core refuses, used to show that recording does not depend on whether a
    // call succeeds.
    node->SetParameterFloat(-1, 2.0f);
    node->EndUpdate();
    LW_ShaderNode_Release(again);
    LWMaterial* material = LW_Material_Get("rec.material");
    material->SetSurfaceShaderOutput(source, true, false, 0);
    LWTexture* texture = LW_Texture_Get(missing.c_str());
    LW_Material_Release(material);
    // Switching off stops new entries but keeps those already made. The update that follows must
    // leave no trace, and the earlier calls can still be taken.
    LWTest_SetCallRecording(false);
    node->BeginUpdate();
    node->EndUpdate();

    using K = LWTestCallKind;
    const std::vector<LWTestCall> calls = LWTest_TakeRecordedCalls();
    std::vector<K> kinds;
    for (const LWTestCall& c : calls)
        kinds.push_back(c.kind);
    // Two calls made while recording are absent here: computing the packed adjustment, which is
    // not a kind of this record, and any inner setter that the core used to serve a call.
    EXPECT_EQ(kinds, (std::vector<K>{K::NodeGet, K::ParameterIndex, K::InputIndex, K::BeginUpdate, K::SetUInt4,
                                     K::SetNode, K::SetFloat, K::EndUpdate, K::NodeRelease, K::MaterialGet,
                                     K::MaterialSetSurfaceShaderOutput, K::TextureGet, K::MaterialRelease}));
    // Stops the test if the length is wrong, because the checks below read fixed positions.
    ASSERT_EQ(calls.size(), 13u);
    EXPECT_EQ(calls[0].node, node);
    EXPECT_EQ(calls[0].name, "rec.node");
    EXPECT_EQ(calls[0].text, "Environment");
    EXPECT_EQ(calls[1].name, "effectsMatrix3");
    EXPECT_EQ(calls[1].index, effects);
    EXPECT_EQ(calls[2].index, input);
    EXPECT_EQ(calls[4].index, effects);
    uint32_t words[4];
    // The values are stored as floats, but for this kind they carry the bits of four unsigned
    // words. Copying the bytes restores the words; converting the numbers would not.
    std::memcpy(words, calls[4].values, sizeof words);
    EXPECT_EQ(words[0], LW_ComputeColorAdjustMatrix(0.0f, 100.0f, 100.0f, 0.0f).x);
    EXPECT_EQ(calls[5].source, source);
    EXPECT_EQ(calls[5].text, "out");
    EXPECT_EQ(calls[6].index, -1) << "a refused call is recorded as made";
    EXPECT_EQ(calls[6].values[0], 2.0f);
    EXPECT_EQ(calls[9].material, material);
    EXPECT_EQ(calls[9].name, "rec.material");
    EXPECT_EQ(calls[10].source, source);
    // The two flags have to come back as passed, true and then false, so a swap would be noticed.
    EXPECT_TRUE(calls[10].cameraRays && !calls[10].secondaryRays);
    EXPECT_EQ(calls[11].name, missing);
    EXPECT_EQ(calls[11].object, texture);
    // Taking the calls moves them out, so a second request finds an empty list.
    EXPECT_TRUE(LWTest_TakeRecordedCalls().empty()) << "taken once";

    LWTest_SetCallRecording(true);
    node->BeginUpdate();
    node->EndUpdate();
    // Two calls are pending and recording is still on; the reset has to drop the calls and switch
    // recording off.
    LWTest_Reset();
    EXPECT_FALSE(LWTest_CallRecording());
    EXPECT_TRUE(LWTest_TakeRecordedCalls().empty());
}

} // namespace
