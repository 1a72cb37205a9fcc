// The light object: defaults, stored-file upgrades, copies, the parameters routed into its shader
// graph, its description, enabling and parameter hooks, driven through the host stand-in.
#include "support/HostDocumentFixture.h"
#include "PluginLibrary.h"

#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "support/LWFileType.h"
#include "base/Registration.h"

#include <kx/customdata.h>
#include <kxhost/customdata.h>
#include <kxhost/plugindata.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwtypes.h>

#include <cmath>
#include <string>

using namespace kxhost;

namespace {

// Tests the light object's settings and behaviour through the host's own calls: containers,
// descriptions, parameter access, messages and cloning. The fixture registers the light, graph and
// sky types and installs the plug-in library before a test adds objects, because button-made
// graphs go through that library. Most tests add a light, optionally hang a graph material on its
// texture tag, trigger one host call and inspect the container or the graph node. Which of the two
// holds a value depends on the graph's shader class and on whether the port is connected, and
// several tests give them different values to tell them apart.
class LightObjectTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        RegisterLWFileType();
        // Registered as the module does, so the host reads the installed description resource.
        RegisterModuleType(PluginKind::Object, ID_LIGHT_OBJECT, &AllocatePluginData<LightObject>, "Olwlight",
                           LIGHT_OBJECT_DISK_LEVEL);
        RegisterType(PluginKind::Material, ID_GRAPH_MATERIAL);
        RegisterType(PluginKind::GraphNode, ID_GRAPH_SHADER_NODE);
        RegisterType(PluginKind::GraphNode, ID_GRAPH_OUTPUT_NODE);
        RegisterType(PluginKind::Object, ID_SKY_OBJECT);
        // The core's catalogue of shader classes is read from here. PortOf asks it for parameter
        // numbers, so the path is set before any test runs.
        LW_Renderer_SetCoreDataPath(LWString((std::string(LW_TEST_PLUGIN_DIR) + "/core").c_str()));
        // The light's graph is built through the plug-in's own library, as in a started plug-in.
        ASSERT_TRUE(InstallPluginLibrary());
    }
    void TearDown() override
    {
        // The library lookup is reset while the host is still up, so the next test starts with a
        // fresh lookup.
        ResetPluginLibraryLookup();
        HostDocumentFixture::TearDown();
    }

    Object* AddLight(const std::string& name = "Light", Int32 type = LIGHTTYPE_POINT, Object* parent = nullptr)
    {
        Object* o = doc().AddObject(ID_LIGHT_OBJECT, name, parent);
        EXPECT_TRUE(o && Data(o));
        // The type goes straight into the container, past the write hook, so a test can set up a
        // type that the hook would refuse or react to.
        if (o)
            o->GetDataInstance()->SetInt32(LIGHT_TYPE, type);
        return o;
    }
    // Gives null when the element's plug-in data is not a light, which AddLight checks for.
    static LightObject* Data(const HostElement* e) { return dynamic_cast<LightObject*>(e->GetNodeData()); }

    // A graph material on a texture tag of the light whose output's light port is fed by one
    // shader node of the class.
    GraphNode* AddGraph(Object* light, const char* shaderClass)
    {
        Material* m = doc().AddMaterial(ID_GRAPH_MATERIAL, "Graph");
        GraphNode* output = m->Graph().AddNode(ID_GRAPH_OUTPUT_NODE, "Output");
        GraphNode* shader = m->Graph().AddNode(ID_GRAPH_SHADER_NODE, "Shader");
        shader->GetDataInstance()->SetString(GRAPH_SHADER_CLASS_NAME, HostString(shaderClass));
        // The light port leads to the shader node, and it is this connection that identifies the
        // light's shader. A node that merely sits in the graph does not count.
        output->AddInPort(GRAPH_OUTPUT_PORT_LIGHT)->SetSource(shader->AddOutPort(50000));
        light->AddTag(Ttexture)->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, m);
        // Returns the shader node, not the material, since the tests store port values in the
        // node's container.
        return shader;
    }

    // The node port of a core parameter, straight from the core's catalogue.
    static Int32 PortOf(const char* shaderClass, const char* name)
    {
        // A throwaway core node, made only to ask for the parameter's position and released again
        // below.
        LWShaderNode* n = LW_ShaderNode_Get((std::string("test.") + shaderClass).c_str(), shaderClass);
        EXPECT_TRUE(n) << shaderClass;
        const int index = n ? n->GetParameterIndex(name) : -1;
        if (n)
            LW_ShaderNode_Release(n);
        EXPECT_GE(index, 0) << shaderClass << " " << name;
        // Node ports are numbered from 10000 in the order of the core's parameters, so the
        // parameter at index 3 has port 10003. Asking the catalogue keeps the tests independent of
        // that order.
        return 10000 + index;
    }

    static bool Visible(const ParameterDescription& d, Int32 id)
    {
        const BaseContainer* s = d.FindParameter(DescriptionId(id));
        EXPECT_TRUE(s) << id;
        // A parameter counts as visible unless the hide flag is set. One that is missing
        // altogether fails the test and reads as hidden.
        return s && !s->GetBool(DESC_HIDE, false);
    }

    static HostVariant File(const char* path, const char* colorspace = "")
    {
        LWFile f;
        f.path = HostString(path);
        f.colorspace = HostString(colorspace);
        return kx::MakeCustomDataVariant(LWFILE_DATATYPE, f);
    }
    static std::string FilePath(const BaseContainer& c, Int32 id)
    {
        const auto* f = static_cast<const LWFile*>(c.GetCustomData(id, LWFILE_DATATYPE));
        // The marker separates an id with no file value from one whose file has an empty path.
        return f ? f->path.ToUtf8() : "<none>";
    }
    static std::string ColorSpace(const BaseContainer& c, Int32 id)
    {
        const auto* f = static_cast<const LWFile*>(c.GetCustomData(id, LWFILE_DATATYPE));
        return f ? f->colorspace.ToUtf8() : "<none>";
    }
};

TEST_F(LightObjectTest, NewLightIsAWhitePointLightWithShadowsAndViewportLight)
{
    Object* light = AddLight();
    const BaseContainer& c = *light->GetDataInstance();
    // The fallback of -1 tells a stored value from a missing one, which would otherwise read as 0.
    EXPECT_EQ(c.GetInt32(LIGHT_TYPE, -1), LIGHTTYPE_POINT);
    EXPECT_EQ(c.GetFloat(LIGHT_INTENSITY), 1.0);
    EXPECT_EQ(c.Find(LIGHT_COLOR)->GetVector(), Vector(1, 1, 1));
    EXPECT_EQ(c.GetFloat(11003), 6500.0);
    EXPECT_TRUE(c.GetBool(LIGHT_SHADOW));
    EXPECT_TRUE(c.GetBool(10023));
    EXPECT_TRUE(c.GetBool(10024));
    // Angles are stored in radians, so the default of 40 degrees is converted here.
    EXPECT_DOUBLE_EQ(c.GetFloat(11019), 40.0 * M_PI / 180.0);
    EXPECT_EQ(c.GetInt32(10032), 255);
    EXPECT_EQ(c.GetFloat(14005), 16.0);
    // Ids without a default stay out, so their readers' own defaults apply; the graph link is never stored.
    for (Int32 id : std::initializer_list<Int32>{10017, 10022, 10027, LIGHT_GRAPH_NODE, 10002, 10003, 10006})
        EXPECT_FALSE(c.Has(id)) << id;
    for (Int32 id : std::initializer_list<Int32>{LIGHT_TEXTURE, DOME_TEXTURE, DOME_BACKPLATE_TEXTURE, IES_FILE})
        EXPECT_EQ(FilePath(c, id), "") << id;

    const LightObject* d = Data(light);
    EXPECT_EQ(d->iesShape.count, 0);
    EXPECT_EQ(d->iesShape.points, nullptr);
    // An empty web has inverted bounds, the minimum above the maximum, so they enclose no point.
    EXPECT_GT(d->iesShape.boundsMin[0], d->iesShape.boundsMax[0]);
    EXPECT_EQ(d->converterFingerprint, 0u);
}

TEST_F(LightObjectTest, LoadedLightsAreUpgradedByTheirDiskLevel)
{
    // Imitates loading a file: the stored values go in first, then the level they were saved with,
    // and LoadPluginData runs the upgrade. The document takes over the new object, so the returned
    // container stays valid for the rest of the test.
    auto load = [&](Int32 level, const std::map<Int32, HostVariant>& stored) {
        auto* o = new Object(ID_LIGHT_OBJECT);
        for (const auto& [id, v] : stored)
            o->GetDataInstance()->Set(id, v);
        StoredPluginData kept;
        kept.level = level;
        o->SetStoredData(kept);
        std::string error;
        EXPECT_TRUE(o->LoadPluginData(error)) << error;
        doc().Objects().Append(o);
        return o->GetDataInstance();
    };
    // One set of old settings is loaded at two levels, so differences in the result come from the
    // level alone.
    const std::map<Int32, HostVariant> older = {{LIGHT_TYPE, HostVariant(Int32(LIGHTTYPE_IES))},
                                                {LIGHT_LEGACY_SWITCH_A, HostVariant(false)},
                                                {LIGHT_LEGACY_SWITCH_B, HostVariant(true)},
                                                {LIGHT_LEGACY_VALUE, HostVariant(0.5)},
                                                {LIGHT_REFRACTION_MODE, HostVariant(Int32(2))}};
    const BaseContainer* four = load(4, older);
    // At level 4 the legacy entries are carried over: with switch A off this scale becomes 0, and
    // the two scales below take the stored 0.5.
    EXPECT_EQ(four->GetFloat(LIGHT_SCALE_10005), 0.0);
    EXPECT_EQ(four->GetFloat(LIGHT_SCALE_10034), 0.5);
    EXPECT_EQ(four->GetFloat(LIGHT_SCALE_10035), 0.5);
    EXPECT_FALSE(four->GetBool(LIGHT_SWITCH_16000)); // IES
    EXPECT_TRUE(four->GetBool(LIGHT_SWITCH_16001));
    EXPECT_EQ(four->GetInt32(LIGHT_REFRACTION_MODE), 2); // only levels up to 2 reset it

    // From level 6 on the same legacy entries are ignored and the scales keep their default of 1.
    const BaseContainer* six = load(6, older);
    EXPECT_EQ(six->GetFloat(LIGHT_SCALE_10005), 1.0);
    EXPECT_EQ(six->GetFloat(LIGHT_SCALE_10034), 1.0);
    EXPECT_EQ(six->GetFloat(LIGHT_SCALE_10035), 1.0);
    EXPECT_FALSE(six->GetBool(LIGHT_SWITCH_16001));
    EXPECT_EQ(six->GetInt32(LIGHT_REFRACTION_MODE), 2);
}

// Calls the upgrade on a bare container, without a light's defaults, so that what a case finds
// afterwards was either stored by it or written by the upgrade.
TEST_F(LightObjectTest, UpgradeStepsByLevel)
{
    struct Case {
        const char* what;
        Int32 level;
        std::map<Int32, HostVariant> stored;
        std::function<void(const BaseContainer&)> check;
    };
    const Case cases[] = {
        {"plain paths become files", 0,
         {{IES_FILE, HostVariant(HostPath("a.ies"))}, {DOME_TEXTURE, File("")}},
         [](const BaseContainer& c) {
             EXPECT_EQ(FilePath(c, IES_FILE), "a.ies");
             EXPECT_TRUE(c.GetBool(DOME_LEGACY_GAMMA_OVERRIDE)); // level 1 switches the override on
         }},
        {"overridden gamma 2.2 reads linear and keeps its gamma", 1,
         {{DOME_TEXTURE, File("sky.hdr")}, {DOME_TEXTURE_GAMMA, HostVariant(2.2)},
          {DOME_BACKPLATE_TEXTURE, File("plate.png")}, {DOME_BACKPLATE_GAMMA, HostVariant(1.0)}},
         [](const BaseContainer& c) {
             // The level 1 step has switched the gamma override on, so the gamma decides the
             // colour space: 2.2 gives the linear one and keeps its value, 1.0 gives raw.
             EXPECT_EQ(ColorSpace(c, DOME_TEXTURE), "LW_INPUT_COLORSPACE_SRGB_LINEAR");
             EXPECT_EQ(c.GetFloat(DOME_TEXTURE_GAMMA), 2.2);
             EXPECT_EQ(ColorSpace(c, DOME_BACKPLATE_TEXTURE), "LW_INPUT_COLORSPACE_RAW");
             EXPECT_EQ(FilePath(c, DOME_TEXTURE), "sky.hdr");
         }},
        {"no override clears a stored colour space", 3,
         {{DOME_TEXTURE, File("sky.hdr", "X")}, {DOME_TEXTURE_GAMMA, HostVariant(2.2)},
          {DOME_LEGACY_GAMMA_OVERRIDE, HostVariant(false)}, {DOME_BACKPLATE_TEXTURE, File("")},
          {LIGHT_REFRACTION_MODE, HostVariant(Int32(2))}},
         [](const BaseContainer& c) {
             // With the override off, the stored colour space "X" is dropped and the unused gamma
             // of 2.2 goes back to 1.
             EXPECT_EQ(ColorSpace(c, DOME_TEXTURE), "");
             EXPECT_EQ(c.GetFloat(DOME_TEXTURE_GAMMA), 1.0);
             // Level 3 is already past the step that resets this mode, so the stored 2 survives.
             EXPECT_EQ(c.GetInt32(LIGHT_REFRACTION_MODE, -1), 2);
         }},
        {"a textured colour loses its tint", 4,
         {{LIGHT_TEXTURE, File("t.png")}, {LIGHT_COLOR, HostVariant(Vector(1, 0, 0))}},
         [](const BaseContainer& c) { EXPECT_EQ(c.Find(LIGHT_COLOR)->GetVector(), Vector(1, 1, 1)); }},
        {"unless the old tint switch was on", 4,
         {{LIGHT_TEXTURE, File("t.png")}, {LIGHT_COLOR, HostVariant(Vector(1, 0, 0))},
          {LIGHT_LEGACY_TEXTURE_TINT, HostVariant(true)}},
         [](const BaseContainer& c) { EXPECT_EQ(c.Find(LIGHT_COLOR)->GetVector(), Vector(1, 0, 0)); }},
        {"a spot light gets both switches", 5, {{LIGHT_TYPE, HostVariant(Int32(LIGHTTYPE_SPOT))}},
         [](const BaseContainer& c) {
             // Nothing but the light type was stored, so both switches were written by the
             // upgrade.
             EXPECT_TRUE(c.GetBool(LIGHT_SWITCH_16000));
             EXPECT_TRUE(c.GetBool(LIGHT_SWITCH_16001));
         }},
        {"an area light neither", 5, {{LIGHT_TYPE, HostVariant(Int32(LIGHTTYPE_AREA))},
                                      {LIGHT_SWITCH_16001, HostVariant(true)}},
         [](const BaseContainer& c) {
             // Reading with a fallback of true proves that false was really stored. For the second
             // switch the upgrade also has to overwrite a stored true.
             EXPECT_FALSE(c.GetBool(LIGHT_SWITCH_16000, true));
             EXPECT_FALSE(c.GetBool(LIGHT_SWITCH_16001, true));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BaseContainer c;
        for (const auto& [id, v] : k.stored)
            c.Set(id, v);
        // The upgrade runs all steps above the given level in one call, so a case for a low level
        // passes through the later steps as well.
        UpgradeLightSettings(c, k.level);
        k.check(c);
    }
}

TEST_F(LightObjectTest, CopyKeepsTheLoadedIESWebWithoutReloading)
{
    Object* light = AddLight("IES", LIGHTTYPE_IES);
    LightObject* d = Data(light);
    // The web is filled in by hand. No file of this name is needed, so a clone that tried to load
    // it again would lose these values.
    d->iesPath = HostPath("web.ies");
    d->iesShape.width = 2;
    d->iesShape.height = 1;
    d->iesShape.capacity = 4;
    d->iesShape.count = 2;
    // Room for four points of three floats, 4 * 12 = 48 bytes, of which two points are used. It
    // comes from the core's allocator because the shape releases its points itself.
    d->iesShape.points = static_cast<float*>(LWAlloc(4 * 12));
    const float pts[6] = {1, 2, 3, -4, 5, -6};
    std::copy(pts, pts + 6, d->iesShape.points);
    d->iesShape.boundsMin[0] = -4;
    d->iesShape.boundsMax[2] = 3;
    d->converterFingerprint = 77;

    std::unique_ptr<HostElement> copy(light->GetClone());
    ASSERT_TRUE(copy);
    const LightObject* c = Data(copy.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->iesPath, HostPath("web.ies"));
    EXPECT_EQ(c->iesShape.width, 2u);
    EXPECT_EQ(c->iesShape.height, 1u);
    EXPECT_EQ(c->iesShape.capacity, 4);
    ASSERT_EQ(c->iesShape.count, 2);
    // The clone needs a buffer of its own. With a shared one, resetting either light would leave
    // the other with freed points.
    EXPECT_NE(c->iesShape.points, d->iesShape.points);
    EXPECT_TRUE(std::equal(pts, pts + 6, c->iesShape.points));
    EXPECT_EQ(c->iesShape.boundsMin[0], -4);
    EXPECT_EQ(c->iesShape.boundsMax[2], 3);
    EXPECT_EQ(c->converterFingerprint, 77u);
    // The viewport light belongs to the original and is not carried over; the clone starts without
    // one.
    EXPECT_EQ(c->viewportLight, nullptr);

    // Once the web is released, a clone has to cope with a null buffer and a count of zero.
    d->iesShape.Reset();
    std::unique_ptr<HostElement> empty(light->GetClone());
    EXPECT_EQ(Data(empty.get())->iesShape.points, nullptr);
    EXPECT_EQ(Data(empty.get())->iesShape.count, 0);
}

TEST_F(LightObjectTest, ShaderKindFollowsTheGraphOutputClass)
{
    // The number depends on the class of the node that feeds the output. Classes that are not
    // lights give -1, the same as no graph at all.
    const struct {
        const char* cls;
        Int32 kind;
    } cases[] = {{"Light", 0}, {"Light_Dome", 1}, {"Light_IES", 2}, {"Light_Portal", 3}, {"PhysicalSun", 4},
                 {"Architectural", -1}, {"", -1}};
    for (const auto& c : cases) {
        Object* light = AddLight(c.cls);
        AddGraph(light, c.cls);
        EXPECT_EQ(GetLightShaderKind(light), c.kind) << c.cls;
    }
    Object* plain = AddLight("Plain");
    EXPECT_EQ(GetLightShaderKind(plain), -1);
    // A texture tag with another material, or a graph whose output is fed by nothing, is no graph.
    Material* other = doc().AddMaterial(Mmaterial, "Other");
    plain->AddTag(Ttexture)->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, other);
    EXPECT_EQ(GetLightShaderKind(plain), -1);
    Material* unfed = doc().AddMaterial(ID_GRAPH_MATERIAL, "Unfed");
    // The output has its light port but nothing is plugged into it, so there is no node to take a
    // class from.
    unfed->Graph().AddNode(ID_GRAPH_OUTPUT_NODE)->AddInPort(GRAPH_OUTPUT_PORT_LIGHT);
    // This light now has two texture tags, and neither leads to a light shader.
    plain->AddTag(Ttexture)->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, unfed);
    EXPECT_EQ(GetLightShaderKind(plain), -1);
}

// Building the description also writes to the container: the light type is brought in line with
// the graph, and a reversed falloff range is put in order.
TEST_F(LightObjectTest, DescriptionBuildForcesTheShaderTypeAndOrdersTheFalloff)
{
    Object* portal = AddLight("Portal", LIGHTTYPE_SPOT);
    AddGraph(portal, "Light_Portal");
    Object* light = AddLight("Light", LIGHTTYPE_IES);
    AddGraph(light, "Light");
    Object* plain = AddLight("Plain", LIGHTTYPE_SUN);
    plain->GetDataInstance()->SetFloat(LIGHT_FALLOFF_START, 50);
    plain->GetDataInstance()->SetFloat(LIGHT_FALLOFF_STOP, 10);
    ParameterDescription d;
    // Only the side effects matter here, so one description is reused for all three lights.
    for (Object* o : {portal, light, plain})
        ASSERT_TRUE(o->GetDescription(d));
    EXPECT_EQ(portal->GetDataInstance()->GetInt32(LIGHT_TYPE), LIGHTTYPE_PORTAL);
    // The class "Light" stands for several types but not for IES, so the type falls back to point.
    EXPECT_EQ(light->GetDataInstance()->GetInt32(LIGHT_TYPE), LIGHTTYPE_POINT);
    // Without a graph nothing forces the type, and the sun stays a sun.
    EXPECT_EQ(plain->GetDataInstance()->GetInt32(LIGHT_TYPE), LIGHTTYPE_SUN);
    // Start 50 and stop 10 are exchanged, so neither number is lost.
    EXPECT_EQ(plain->GetDataInstance()->GetFloat(LIGHT_FALLOFF_START), 10);
    EXPECT_EQ(plain->GetDataInstance()->GetFloat(LIGHT_FALLOFF_STOP), 50);
    // Message 20 syncs too.
    portal->GetDataInstance()->SetInt32(LIGHT_TYPE, LIGHTTYPE_AREA);
    portal->Message(20);
    EXPECT_EQ(portal->GetDataInstance()->GetInt32(LIGHT_TYPE), LIGHTTYPE_PORTAL);
}

TEST_F(LightObjectTest, ParametersAreRoutedToTheGraphNodeUnlessItsPortIsConnected)
{
    const Int32 intensityPort = PortOf("Light", "intensity");
    const Int32 shadowPort = PortOf("Light", "shadow");

    // No graph: everything is the container's.
    Object* plain = AddLight("Plain");
    plain->GetDataInstance()->SetFloat(LIGHT_INTENSITY, 3);
    EXPECT_EQ(GetLightFloat(plain, LIGHT_INTENSITY, -1), 3);
    SetLightFloat(plain, LIGHT_INTENSITY, 4);
    EXPECT_EQ(plain->GetDataInstance()->GetFloat(LIGHT_INTENSITY), 4);
    // An id that is stored nowhere returns the caller's fallback.
    EXPECT_EQ(GetLightFloat(plain, 99999, -1), -1);

    // An unconnected port holds the value; writes never reach the container as well.
    Object* light = AddLight("Graph");
    GraphNode* node = AddGraph(light, "Light");
    // The node gets 7 and the container 2, so the value that comes back shows where it was read.
    node->GetDataInstance()->SetFloat(intensityPort, 7);
    node->GetDataInstance()->SetBool(shadowPort, false);
    light->GetDataInstance()->SetFloat(LIGHT_INTENSITY, 2);
    HostGraphNode* found = nullptr;
    Int32 port = -1;
    // Returns both the node and the port number on it, which is what the getters and setters need
    // to reach the value.
    ASSERT_TRUE(FindLightShaderParameter(light, LIGHT_INTENSITY, found, port));
    EXPECT_EQ(found, node);
    EXPECT_EQ(port, intensityPort);
    EXPECT_EQ(GetLightFloat(light, LIGHT_INTENSITY, -1), 7);
    EXPECT_FALSE(GetLightBool(light, LIGHT_SHADOW, true));
    SetLightFloat(light, LIGHT_INTENSITY, 9);
    EXPECT_EQ(node->GetDataInstance()->GetFloat(intensityPort), 9);
    // The container still holds 2 after the write of 9. The two stores are not kept equal, and the
    // later part of the test relies on that.
    EXPECT_EQ(light->GetDataInstance()->GetFloat(LIGHT_INTENSITY), 2);
    // Ids outside the kind's list stay in the container.
    EXPECT_FALSE(FindLightShaderParameter(light, LIGHT_AREA_SHAPE, found, port));
    // 0 is the container's default for the shape, not the fallback of -1.
    EXPECT_EQ(GetLightInt(light, LIGHT_AREA_SHAPE, -1), 0);

    // A connected port is no stored value: reads and writes fall back to the container.
    GraphNode* source = node->AddChild(ID_GRAPH_SHADER_NODE);
    // Plugging something into the port turns its stored number into a dead value, because the
    // connection now supplies it.
    node->AddInPort(intensityPort)->SetSource(source->AddOutPort(50000));
    EXPECT_EQ(GetLightFloat(light, LIGHT_INTENSITY, -1), 2);
    SetLightFloat(light, LIGHT_INTENSITY, 5);
    EXPECT_EQ(light->GetDataInstance()->GetFloat(LIGHT_INTENSITY), 5);
    // The write of 5 went to the container alone, and the node keeps its unused 9.
    EXPECT_EQ(node->GetDataInstance()->GetFloat(intensityPort), 9);
}

TEST_F(LightObjectTest, DomeGraphRoutesOnlyTheDomeParameters)
{
    Object* dome = AddLight("Dome", LIGHTTYPE_DOME);
    GraphNode* node = AddGraph(dome, "Light_Dome");
    node->GetDataInstance()->SetFloat(PortOf("Light_Dome", "multiplier"), 3);
    dome->GetDataInstance()->SetFloat(LIGHT_INTENSITY, 6);
    // On a dome, id 12024 leads to the shader's "multiplier" port, while the general intensity is
    // not among the dome's parameters and stays in the container.
    EXPECT_EQ(GetLightFloat(dome, 12024, -1), 3);
    EXPECT_EQ(GetLightFloat(dome, LIGHT_INTENSITY, -1), 6);
    HostVariant byName;
    ASSERT_TRUE(GetLightGraphParameterByName(dome, "multiplier", byName));
    EXPECT_EQ(byName.GetFloat(), 3);
    // An unknown name is reported as not found, so callers have to test the result before using
    // the value.
    EXPECT_FALSE(GetLightGraphParameterByName(dome, "noSuchParameter", byName));
}

TEST_F(LightObjectTest, TheGraphNodeLinkFindsTheFirstLightDepthFirst)
{
    // The group is added first, so its child comes before the top light when the tree is walked
    // depth first.
    Object* group = doc().AddObject(Onull, "Group");
    Object* nested = AddLight("Nested", LIGHTTYPE_POINT, group);
    Object* top = AddLight("Top");
    GraphNode* node = AddGraph(top, "Light");
    // The nested light shares the top light's graph material.
    nested->AddTag(Ttexture)->GetDataInstance()->Set(
        TEXTURETAG_MATERIAL, *top->GetTag(Ttexture, 0)->GetDataInstance()->Find(TEXTURETAG_MATERIAL));

    HostVariant link;
    ASSERT_TRUE(top->GetParameter(DescriptionId(LIGHT_GRAPH_NODE), link, 0));
    // The link is worked out when the parameter is read; it is not in the container. It identifies
    // the node by its marker.
    EXPECT_EQ(link.GetLink().GetTarget(), node->GetMarker());
    // Both lights use the same graph, so the node alone is ambiguous and the order of the tree
    // decides.
    EXPECT_EQ(FindLightForShaderNode(node, &doc()), nested);
    Object* plain = AddLight("Plain");
    ASSERT_TRUE(plain->GetParameter(DescriptionId(LIGHT_GRAPH_NODE), link, 0));
    // The read succeeds without a graph too and gives an empty link, so callers must look at the
    // link and not only at the result.
    EXPECT_TRUE(link.GetLink().IsEmpty());
    EXPECT_EQ(FindLightForShaderNode(nullptr, &doc()), nullptr);
    GraphNode* stray = doc().AddMaterial(ID_GRAPH_MATERIAL, "Stray")->Graph().AddNode(ID_GRAPH_SHADER_NODE);
    // This node belongs to a material that no light uses, so the search ends without a match.
    EXPECT_EQ(FindLightForShaderNode(stray, &doc()), nullptr);
}

// Runs the slider range over light type, decay, scene scale and the changed flag. In the point
// light rows with decay 2 and an unchanged scale, the maximum is 1 / scale and the step 0.002 /
// scale: 0.5 gives 2 and 0.004.
TEST_F(LightObjectTest, IntensitySliderRangeByTypeDecayAndScale)
{
    struct Case {
        Int32 type, decay;
        double scale;
        bool changed;
        double maximum, step;
        Int32 id;
    } cases[] = {
        {LIGHTTYPE_SPOT, 0, 1, false, 100000, 1, LIGHT_INTENSITY},
        {LIGHTTYPE_POINT, 0, 0.1, false, 1000, 0.01, LIGHT_INTENSITY},
        {LIGHTTYPE_SPOT, 0, 0.1, true, 10000, 1, LIGHT_INTENSITY},
        {LIGHTTYPE_SPOT, 2, 1, false, 1, 0.002, LIGHT_INTENSITY},
        {LIGHTTYPE_POINT, 2, 0.5, false, 2, 0.004, LIGHT_INTENSITY},
        {LIGHTTYPE_POINT, 2, 0.5, true, 100, 0.01, LIGHT_INTENSITY},
        {LIGHTTYPE_POINT, 1, 0.5, false, 10, 0.001, LIGHT_INTENSITY},
        {LIGHTTYPE_POINT, 2, 0, false, 1, 0.002, LIGHT_INTENSITY}, // a zero scale counts as 1
        {LIGHTTYPE_INFINITE, 2, 0.5, false, 2, 0.001, LIGHT_INTENSITY},
        {LIGHTTYPE_AREA, 0, 0.5, false, 100, 0.01, LIGHT_INTENSITY},
        {LIGHTTYPE_AREA, 0, 0.5, true, 10000, 1, LIGHT_INTENSITY},
        {LIGHTTYPE_AREA, 1, 0.5, false, 2, 0.004, LIGHT_INTENSITY},
        {LIGHTTYPE_AREA, 1, 0.5, true, 10, 0.001, LIGHT_INTENSITY},
        {LIGHTTYPE_AREA, 2, 0.5, true, 100, 0.01, LIGHT_INTENSITY},
        {LIGHTTYPE_AREA, 3, 0.5, false, -1, -1, LIGHT_INTENSITY},
        {LIGHTTYPE_DOME, 0, 1, false, -1, -1, -1},
        {LIGHTTYPE_SUN, 0, 1, false, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SceneScale s;
        s.scale = c.scale;
        s.changed = c.changed;
        // Preset to -1, so the rows that expect -1 show that the function left both untouched: a
        // dome, a sun, or an area light with decay 3.
        double maximum = -1, step = -1;
        Int32 id = 0;
        GetLightUnitScale(s, c.type, c.decay, maximum, step, id);
        // Starts at 0, so the -1 expected for dome and sun must be written by the function. It
        // tells the caller that there is no intensity parameter to adjust.
        EXPECT_EQ(id, c.id) << c.type << "/" << c.decay;
        // The maximum runs from 1 to 100000, so its tolerance grows with the expected value. The
        // steps are small enough for a fixed one.
        EXPECT_NEAR(maximum, c.maximum, 1e-9 * std::fabs(c.maximum)) << c.type << "/" << c.decay << " " << c.scale;
        EXPECT_NEAR(step, c.step, 1e-12) << c.type << "/" << c.decay << " " << c.scale;
    }

    // The description puts the range on the intensity parameter.
    Object* spot = AddLight("Spot", LIGHTTYPE_SPOT);
    ParameterDescription d;
    ASSERT_TRUE(spot->GetDescription(d));
    const BaseContainer* intensity = d.FindParameter(DescriptionId(LIGHT_INTENSITY));
    ASSERT_TRUE(intensity);
    // A spot without decay in a document of default scale has to match the first row of the table.
    EXPECT_EQ(intensity->GetFloat(DESC_MAXSLIDER), 100000);
    EXPECT_EQ(intensity->GetFloat(DESC_STEP), 1);
}

TEST_F(LightObjectTest, DescriptionShowsWhatTheTypeUses)
{
    RegisterType(PluginKind::VideoPost, ID_RENDERER_VIDEOPOST);
    RenderSettings* rs = doc().AddRenderSettings("RS");
    // The light looks up the renderer through the active render settings, so those must be in
    // place before the description is built.
    doc().SetActiveRenderSettings(rs);
    VideoPost* renderer = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
    ASSERT_TRUE(renderer);

    Object* area = AddLight("Area", LIGHTTYPE_AREA);
    area->GetDataInstance()->SetInt32(LIGHT_AREA_SHAPE, 2); // sphere
    ParameterDescription d;
    ASSERT_TRUE(area->GetDescription(d));
    // The fourth shape is a mesh and this one a sphere, so 11011, the id of the mesh link, has to
    // be hidden below.
    for (Int32 id : std::initializer_list<Int32>{LIGHTGROUP_LIGHT, LIGHTGROUP_AREA, 11016, 11017, 11018, LIGHT_REFRACTION_MODE})
        EXPECT_TRUE(Visible(d, id)) << id;
    for (Int32 id : std::initializer_list<Int32>{LIGHTGROUP_DOME, LIGHTGROUP_SPOT, 11011, 11013, 11023, LIGHT_SWITCH_16000, LIGHT_SWITCH_16001,
                     LIGHT_SHADOW_SAMPLES})
        EXPECT_FALSE(Visible(d, id)) << id;
    // No graph: no graph link, and button 21000 keeps its label.
    EXPECT_FALSE(d.FindParameter(DescriptionId(LIGHT_GRAPH_NODE)));
    EXPECT_FALSE(d.FindParameter(DescriptionId(LIGHT_BUTTON_GRAPH))->Has(DESC_SHORT_NAME));

    // Automatic sampling (1107, on by default) hides every sample count.
    const Int32 counts[] = {LIGHT_COUNT_10008, LIGHT_SHADOW_SAMPLES, LIGHT_AREA_COUNT, DOME_COUNT, PORTAL_COUNT};
    for (Int32 type : {LIGHTTYPE_AREA, LIGHTTYPE_DOME, LIGHTTYPE_PORTAL, LIGHTTYPE_POINT}) {
        // The same light is switched from type to type and described anew each time, so nothing
        // may stay hidden from the type before.
        area->GetDataInstance()->SetInt32(LIGHT_TYPE, type);
        ASSERT_TRUE(area->GetDescription(d));
        for (Int32 id : counts)
            EXPECT_FALSE(Visible(d, id)) << "type " << type << " id " << id;
    }
    // With automatic sampling off, the counts come back, but just those that the current type
    // reads.
    renderer->GetDataInstance()->SetBool(1107, false);
    const struct {
        Int32 type;
        std::vector<Int32> shown;
    } manual[] = {
        {LIGHTTYPE_AREA, {LIGHT_COUNT_10008, LIGHT_AREA_COUNT}},
        {LIGHTTYPE_DOME, {LIGHT_COUNT_10008, DOME_COUNT}},
        {LIGHTTYPE_PORTAL, {LIGHT_COUNT_10008, PORTAL_COUNT}},
        {LIGHTTYPE_POINT, {LIGHT_COUNT_10008, LIGHT_SHADOW_SAMPLES}},
    };
    for (const auto& m : manual) {
        area->GetDataInstance()->SetInt32(LIGHT_TYPE, m.type);
        ASSERT_TRUE(area->GetDescription(d));
        for (Int32 id : counts) {
            // Checks both directions: the listed counts must be visible and the remaining ones
            // must stay hidden.
            const bool shown = std::find(m.shown.begin(), m.shown.end(), id) != m.shown.end();
            EXPECT_EQ(Visible(d, id), shown) << "type " << m.type << " id " << id;
        }
    }

    // Sun: no shadow switch; dome: the non-dome group goes.
    area->GetDataInstance()->SetInt32(LIGHT_TYPE, LIGHTTYPE_SUN);
    ASSERT_TRUE(area->GetDescription(d));
    EXPECT_TRUE(Visible(d, 20037));
    EXPECT_FALSE(Visible(d, LIGHT_SHADOW));
    EXPECT_FALSE(Visible(d, LIGHT_SWITCH_10004));
    area->GetDataInstance()->SetInt32(LIGHT_TYPE, LIGHTTYPE_DOME);
    ASSERT_TRUE(area->GetDescription(d));
    EXPECT_FALSE(Visible(d, LIGHTGROUP_NOT_DOME));
    EXPECT_FALSE(Visible(d, LIGHTGROUP_LIGHT));

    // With a graph the link joins its group.
    Object* graph = AddLight("Graph");
    AddGraph(graph, "Light");
    ASSERT_TRUE(graph->GetDescription(d));
    DescriptionId group;
    ASSERT_TRUE(d.GetParameterGroup(DescriptionId(LIGHT_GRAPH_NODE), group));
    EXPECT_EQ(group, DescriptionId(LIGHTGROUP_GRAPH));
    // Read with a fallback of true, so the flag has to be set to false explicitly; leaving it out
    // would fail.
    EXPECT_FALSE(d.FindParameter(DescriptionId(LIGHT_GRAPH_NODE))->GetBool(DESC_ANIMATE, true));
    // With a graph present the button gets a label of its own, since pressing it now removes the
    // graph.
    EXPECT_TRUE(d.FindParameter(DescriptionId(LIGHT_BUTTON_GRAPH))->Has(DESC_SHORT_NAME));
}

// Each case lists ids that must be enabled and ids that must not be. The lists are samples and do
// not cover the whole description.
TEST_F(LightObjectTest, EnablingRules)
{
    Object* sky = doc().AddObject(ID_SKY_OBJECT, "Sky");
    struct Case {
        const char* what;
        Int32 type;
        std::function<void(Object*)> setup;
        std::vector<Int32> enabled, disabled;
    };
    const Case cases[] = {
        {"a sun owned by a sky", LIGHTTYPE_SUN,
         [&](Object* o) { o->GetDataInstance()->SetLink(LIGHT_SKY_LINK, sky); },
         {LIGHT_SHADOW_TRANSPARENCY, LIGHT_SHADOW_SAMPLES}, {LIGHT_TYPE, 15000, 15003, 15007, 10023, 10025}},
        {"a free sun", LIGHTTYPE_SUN, nullptr, {LIGHT_TYPE, 15003, 10024}, {10023}},
        {"a point light without shadows", LIGHTTYPE_POINT,
         [](Object* o) { o->GetDataInstance()->SetBool(LIGHT_SHADOW, false); },
         {LIGHT_DECAY_TYPE, LIGHT_TINT_WITH_DISPLAY_COLOR, LIGHT_COLOR},
         {LIGHT_SHADOW_TRANSPARENCY, LIGHT_SHADOW_SAMPLES_SCALE, LIGHT_SWITCH_10013, LIGHT_FALLOFF_START,
          LIGHT_BUTTON_EDIT_GRAPH, 10015, 10018}},
        {"a point light with ranged decay and temperature colour", LIGHTTYPE_POINT,
         [](Object* o) {
             o->GetDataInstance()->SetInt32(LIGHT_DECAY_TYPE, 2);
             // Temperature mode trades the plain colour and its texture for the temperature in
             // 11003.
             o->GetDataInstance()->SetInt32(LIGHT_COLOR_MODE, 1);
             o->GetDataInstance()->SetBool(LIGHT_EMISSION1_ON, true);
         },
         {LIGHT_FALLOFF_START, LIGHT_FALLOFF_STOP, 11003, 10015, 10016}, {LIGHT_COLOR, LIGHT_TEXTURE}},
        {"a rectangle area light", LIGHTTYPE_AREA, nullptr, {11023, 11013, 11014, 11016}, {11011, 11018,
                                                                                            LIGHT_SHADOW_SAMPLES}},
        {"a mesh area light in lumens", LIGHTTYPE_AREA,
         [](Object* o) {
             // Shape 4 is the mesh shape, which swaps the size entries for the mesh link. Units
             // type 3 additionally enables 11006 here.
             o->GetDataInstance()->SetInt32(LIGHT_AREA_SHAPE, 4);
             o->GetDataInstance()->SetInt32(LIGHT_UNITS_TYPE, 3);
         },
         {11011, 11006, 11013}, {11016, 11017, 11018, 11023, 11014}},
        {"a dome without images", LIGHTTYPE_DOME, nullptr, {12007, LIGHT_TYPE},
         {12002, 12001, DOME_BACKPLATE_TEXTURE, 12009, 10024, 10023, 12006}},
        {"a dome with both images", LIGHTTYPE_DOME,
         [](Object* o) {
             o->GetDataInstance()->Set(DOME_TEXTURE, File("sky.hdr"));
             o->GetDataInstance()->Set(DOME_BACKPLATE_TEXTURE, File("plate.png"));
             // The backplate needs its switch as well as a file; the dome texture is enabled by
             // its file alone.
             o->GetDataInstance()->SetBool(DOME_BACKPLATE_ON, true);
         },
         {12002, 12016, DOME_BACKPLATE_TEXTURE, 12009, 12020}, {}},
        {"an IES light in temperature mode", LIGHTTYPE_IES,
         [](Object* o) { o->GetDataInstance()->SetInt32(IES_COLOR_MODE, 1); }, {13002, LIGHT_TINT_WITH_DISPLAY_COLOR},
         {13001}},
        {"a light with a graph", LIGHTTYPE_POINT, [&](Object* o) { AddGraph(o, "Light"); },
         {LIGHT_BUTTON_EDIT_GRAPH, LIGHT_TYPE, LIGHT_AREA_SHAPE},
         {LIGHT_INTENSITY, LIGHT_SHADOW, LIGHT_SHADOW_SAMPLES, LIGHT_TINT_WITH_DISPLAY_COLOR}},
    };
    for (const Case& c : cases) {
        Object* light = AddLight(c.what, c.type);
        // Cases without a setup leave the function empty, and calling an empty std::function would
        // throw.
        if (c.setup)
            c.setup(light);
        // With a graph attached, values that live in the shader node are disabled in the object,
        // while the type and the area shape stay editable there.
        for (Int32 id : c.enabled)
            EXPECT_TRUE(light->GetEnabling(DescriptionId(id))) << c.what << " " << id;
        for (Int32 id : c.disabled)
            EXPECT_FALSE(light->GetEnabling(DescriptionId(id))) << c.what << " " << id;
    }
}

TEST_F(LightObjectTest, WriteHookGuardsTheTypeAndCouplesTheSpotRange)
{
    Object* ies = AddLight("IES", LIGHTTYPE_IES);
    AddGraph(ies, "Light_IES");
    // The class of the graph fixes the type. The hook reports the refusal through its result and
    // leaves the stored type alone.
    EXPECT_FALSE(ies->SetParameter(DescriptionId(LIGHT_TYPE), HostVariant(Int32(LIGHTTYPE_SPOT)), 0));
    EXPECT_EQ(ies->GetDataInstance()->GetInt32(LIGHT_TYPE), LIGHTTYPE_IES);
    // Writing the type that is already set is accepted, even though the graph allows no other.
    EXPECT_TRUE(ies->SetParameter(DescriptionId(LIGHT_TYPE), HostVariant(Int32(LIGHTTYPE_IES)), 0));

    Object* light = AddLight("Light", LIGHTTYPE_POINT);
    AddGraph(light, "Light");
    // The class "Light" serves both point and area lights, so this change passes, while a dome
    // would need another class.
    EXPECT_TRUE(light->SetParameter(DescriptionId(LIGHT_TYPE), HostVariant(Int32(LIGHTTYPE_AREA)), 0));
    EXPECT_FALSE(light->SetParameter(DescriptionId(LIGHT_TYPE), HostVariant(Int32(LIGHTTYPE_DOME)), 0));
    EXPECT_EQ(light->GetDataInstance()->GetInt32(LIGHT_TYPE), LIGHTTYPE_AREA);

    // For a spot without decay the intensity follows the square of the falloff stop: 30 gives 900.
    // With decay 2, or for a point light, the intensity stays at its default of 1.
    const struct {
        Int32 type, decay;
        double intensity;
    } cases[] = {{LIGHTTYPE_SPOT, 0, 900}, {LIGHTTYPE_SPOT, 2, 1}, {LIGHTTYPE_POINT, 0, 1}};
    for (const auto& c : cases) {
        Object* o = AddLight("Spot", c.type);
        o->GetDataInstance()->SetInt32(LIGHT_DECAY_TYPE, c.decay);
        EXPECT_TRUE(o->SetParameter(DescriptionId(LIGHT_FALLOFF_STOP), HostVariant(30.0), 0));
        EXPECT_EQ(o->GetDataInstance()->GetFloat(LIGHT_FALLOFF_STOP), 30);
        EXPECT_EQ(o->GetDataInstance()->GetFloat(LIGHT_INTENSITY), c.intensity) << c.type << "/" << c.decay;
    }
}

TEST_F(LightObjectTest, ParameterReactionsKeepDependentValuesInStep)
{
    // The host first writes the value and then announces it. The reactions under test hang on the
    // announcement, so both steps are needed.
    auto setType = [](Object* o, Int32 type) {
        o->SetParameter(DescriptionId(LIGHT_TYPE), HostVariant(type), 0);
        DescriptionId id(LIGHT_TYPE);
        o->Message(MSG_DESCRIPTION_VALUE_SET, &id);
    };
    Object* ies = AddLight("IES", LIGHTTYPE_IES);
    LightObject* d = Data(ies);
    d->iesPath = HostPath("web.ies");
    d->iesShape.count = 1;
    d->iesShape.capacity = 1;
    // One point of three floats stands in for a loaded web, so the test can see it being released.
    d->iesShape.points = static_cast<float*>(LWAlloc(12));
    ies->GetDataInstance()->SetFloat(LIGHT_INTENSITY, 5);
    ies->GetDataInstance()->SetFloat(LIGHT_SHADOW_SAMPLES_SCALE, 0.5);
    setType(ies, LIGHTTYPE_AREA);
    EXPECT_EQ(ies->GetDataInstance()->GetFloat(LIGHT_INTENSITY), 1.0);
    // Leaving the IES type drops the web together with its path. A path left behind would claim a
    // web that is no longer loaded.
    EXPECT_EQ(d->iesShape.points, nullptr);
    EXPECT_TRUE(d->iesPath.IsEmpty());
    // The scale starts at 0.5, a value neither type would set, so both the 0 for the area light
    // and the 1 for the sun must come from the type change.
    EXPECT_EQ(ies->GetDataInstance()->GetFloat(LIGHT_SHADOW_SAMPLES_SCALE), 0.0);
    setType(ies, LIGHTTYPE_SUN);
    EXPECT_EQ(ies->GetDataInstance()->GetFloat(LIGHT_SHADOW_SAMPLES_SCALE), 1.0);
    ies->GetDataInstance()->SetFloat(LIGHT_INTENSITY, 5);
    setType(ies, LIGHTTYPE_POINT);
    EXPECT_EQ(ies->GetDataInstance()->GetFloat(LIGHT_INTENSITY), 5); // only infinite and area reset it

    // The reverse of the coupling in the write hook: a spot without decay takes the square root,
    // so 400 gives 20. An intensity of 0 leaves the stop at 100, as do decay 2 and a point light.
    const struct {
        Int32 type, decay;
        double intensity, stop;
    } cases[] = {{LIGHTTYPE_SPOT, 0, 400, 20}, {LIGHTTYPE_SPOT, 0, 0, 100}, {LIGHTTYPE_SPOT, 2, 400, 100},
                 {LIGHTTYPE_POINT, 0, 400, 100}};
    for (const auto& c : cases) {
        Object* o = AddLight("Spot", c.type);
        o->GetDataInstance()->SetInt32(LIGHT_DECAY_TYPE, c.decay);
        // Written past the hook and then announced, so only the reaction to the message can move
        // the falloff stop.
        o->GetDataInstance()->SetFloat(LIGHT_INTENSITY, c.intensity);
        DescriptionId id(LIGHT_INTENSITY);
        o->Message(MSG_DESCRIPTION_VALUE_SET, &id);
        EXPECT_EQ(o->GetDataInstance()->GetFloat(LIGHT_FALLOFF_STOP), c.stop) << c.type << " " << c.intensity;
    }
}

TEST_F(LightObjectTest, TargetTagMenuAddsATagAndANullAheadOfTheLight)
{
    Object* parent = doc().AddObject(Onull, "Rig");
    // The offset parent makes local and world positions differ, so a target placed with the wrong
    // matrix would show up.
    Matrix rig;
    rig.off = Vector(0, 5, 0);
    parent->SetMl(rig);
    Object* light = AddLight("Key", LIGHTTYPE_SPOT, parent);
    Matrix m;
    m.off = Vector(10, -5, 0); // (10, 0, 0) in the world, pointing along +Z
    light->SetMl(m);
    // A sibling behind the light, to see that the null is inserted directly after the light and
    // not at the end of the list.
    Object* after = doc().AddObject(Onull, "After", parent);

    BaseContainer menu;
    // One message serves two purposes: with a menu and no chosen entry it asks for the entries,
    // and with a chosen id and no menu it carries out that entry.
    DescriptionPopup ask{DescriptionId(21001), 0, &menu};
    light->Message(MSG_DESCRIPTION_POPUP, &ask);
    EXPECT_EQ(menu.GetString(900000).ToUtf8(), "Add Target Tag");
    EXPECT_EQ(menu.GetString(900001).ToUtf8(), "Add Target Tag and Null");

    // The light is selected first, so that the checks below can see the selection move to the new
    // null.
    light->SetBits(light->GetBits() | BIT_ACTIVE);
    DescriptionPopup pick{DescriptionId(21001), 900001, nullptr};
    light->Message(MSG_DESCRIPTION_POPUP, &pick);
    HostTag* tag = light->GetTag(Ttarget, 0);
    ASSERT_TRUE(tag);
    auto* target = dynamic_cast<Object*>(light->GetNext());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->GetNext(), after);
    EXPECT_EQ(target->GetName().ToUtf8(), "Key.Target");
    // The null lands 100 units along the light's +Z axis from its world position (10, 0, 0). The
    // parent's offset is already accounted for.
    EXPECT_EQ(target->GetMg().off, Vector(10, 0, 100));
    EXPECT_EQ(tag->GetDataInstance()->GetLink(1001, &doc()), target);
    EXPECT_TRUE(target->GetBits() & BIT_ACTIVE);
    EXPECT_FALSE(light->GetBits() & BIT_ACTIVE);
    // The whole action has to be one finished undo step. A step left open would swallow whatever
    // the user does next.
    EXPECT_FALSE(doc().IsUndoOpen());
    ASSERT_FALSE(doc().UndoGroups().empty());
    EXPECT_GE(host().UpdateCount(), 1);

    // With a target tag already there both entries are shown disabled.
    light->Message(MSG_DESCRIPTION_POPUP, &ask);
    EXPECT_EQ(menu.GetString(900000).ToUtf8(), "&d&Add Target Tag");
    EXPECT_EQ(menu.GetString(900001).ToUtf8(), "&d&Add Target Tag and Null");
    DescriptionPopup tagOnly{DescriptionId(21001), 900000, nullptr};
    light->Message(MSG_DESCRIPTION_POPUP, &tagOnly);
    // The "&d&" prefix only greys the entry out in the menu. The command itself does not refuse,
    // so a second tag is added when it is chosen anyway.
    EXPECT_TRUE(light->GetTag(Ttarget, 1));
    EXPECT_EQ(light->GetNext(), target); // no second null
}

TEST_F(LightObjectTest, NameQueryAnswersTheResourceNameForKindOne)
{
    Object* light = AddLight();
    LightNameQuery one{1, nullptr};
    light->Message(MSG_NAME_QUERY, &one);
    EXPECT_STREQ(one.name, "Olwlight");
    // The name starts as "x", so the null afterwards shows that the light clears it for kinds it
    // does not answer.
    LightNameQuery other{2, "x"};
    light->Message(MSG_NAME_QUERY, &other);
    EXPECT_EQ(other.name, nullptr);
}

TEST_F(LightObjectTest, GraphButtonCreatesAndRemovesOnlyItsOwnGraph)
{
    Object* dome = AddLight("Sky", LIGHTTYPE_DOME);
    // A material of the user's on an earlier tag, which neither creating nor removing the graph
    // may touch.
    Material* user = doc().AddMaterial(Mmaterial, "User");
    HostTag* userTag = dome->AddTag(Ttexture);
    userTag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, user);
    auto press = [](Object* o, Int32 button) {
        DescriptionCommand command{DescriptionId(button)};
        o->Message(MSG_DESCRIPTION_COMMAND, &command);
    };

    // The same button creates the graph when there is none and removes it when there is one. The
    // undo group count shows that each press is a single step.
    press(dome, LIGHT_BUTTON_GRAPH);
    ASSERT_EQ(doc().UndoGroups().size(), 1u);
    // The new tag comes after the user's, so index 0 still belongs to the user.
    HostTag* graphTag = dome->GetTag(Ttexture, 1);
    ASSERT_TRUE(graphTag);
    EXPECT_EQ(graphTag->GetDataInstance()->GetInt32(TEXTURETAG_PROJECTION), 6);
    HostMaterial* m = GetAssignedMaterial(graphTag, &doc());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetName().ToUtf8(), "Sky Material");
    EXPECT_EQ(GetLightShaderKind(dome), LIGHTSHADER_DOME);
    EXPECT_TRUE(dome->GetEnabling(DescriptionId(LIGHT_BUTTON_EDIT_GRAPH)));

    press(dome, LIGHT_BUTTON_EDIT_GRAPH);
    // The graph's material is selected before the editor command is sent, and the user's material
    // is not, so the editor has just one selected material to open.
    EXPECT_TRUE(m->GetBits() & BIT_ACTIVE);
    EXPECT_FALSE(user->GetBits() & BIT_ACTIVE);
    ASSERT_FALSE(host().CommandCalls().empty());
    EXPECT_EQ(host().CommandCalls().back().id, ID_OPEN_SHADER_GRAPH_EDITOR);

    press(dome, LIGHT_BUTTON_GRAPH);
    EXPECT_EQ(doc().UndoGroups().size(), 2u);
    EXPECT_EQ(dome->GetTag(Ttexture, 0), userTag);
    EXPECT_EQ(dome->GetTag(Ttexture, 1), nullptr);
    EXPECT_EQ(GetAssignedMaterial(userTag, &doc()), user);
    // The graph material is gone from the document along with its tag, and the user's material is
    // the only one left.
    EXPECT_EQ(doc().GetFirstMaterial(), user);
    EXPECT_EQ(user->GetNext(), nullptr);
    EXPECT_EQ(GetLightShaderKind(dome), LIGHTSHADER_NONE);
}

TEST_F(LightObjectTest, NewLightGraphStartsFromTheLightsValues)
{
    const struct {
        Int32 type;
        const char* cls;
        bool seeded;
    } cases[] = {{LIGHTTYPE_POINT, "Light", true}, {LIGHTTYPE_IES, "Light_IES", false}, {LIGHTTYPE_SUN, "PhysicalSun", false}};
    for (const auto& c : cases) {
        Object* light = AddLight(c.cls, c.type);
        // Stored in the container before the graph exists. From then on the node is the one that
        // is read, so without seeding, these values would seem to jump back to the shader's
        // defaults.
        light->GetDataInstance()->SetFloat(LIGHT_INTENSITY, 5);
        light->GetDataInstance()->SetFloat(LIGHT_FALLOFF_STOP, 80);
        DescriptionCommand command{DescriptionId(LIGHT_BUTTON_GRAPH)};
        light->Message(MSG_DESCRIPTION_COMMAND, &command);
        HostMaterial* m = nullptr;
        HostGraphNode* node = GetTextureTagShaderNode(light, &doc(), nullptr, &m);
        ASSERT_TRUE(node) << c.cls;
        EXPECT_EQ(GetParamString(node, GRAPH_SHADER_CLASS_NAME).ToUtf8(), c.cls);
        // For IES and sun lights the test checks the shader class alone and claims nothing about
        // their starting values.
        if (!c.seeded)
            continue;
        EXPECT_EQ(node->GetDataInstance()->GetFloat(PortOf("Light", "intensity")), 5);
        EXPECT_EQ(node->GetDataInstance()->GetFloat(PortOf("Light", "falloffStop")), 80);
        EXPECT_EQ(GetLightFloat(light, LIGHT_INTENSITY, -1), 5); // now read from the node
    }
}

// A light made from a menu lays its handles out along the axes of the document it goes into.
TEST_F(LightObjectTest, MenuCreationTakesTheDocumentsOrientation)
{
    Object* light = AddLight();
    Document other; // the document the light is made for need not be its own yet
    const struct {
        const char* what;
        bool set;
        Int32 orientation;
    } cases[] = {{"orientation 2", true, 2}, {"orientation 1", true, 1}, {"no orientation given", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A start value that no case uses, so the 0 expected without a stored orientation must
        // have been written and was not simply left over.
        light->GetDataInstance()->SetInt32(LIGHT_ORIENTATION_MODE, 7);
        if (c.set)
            other.GetDataInstance()->SetInt32(DOCUMENT_ORIENTATION, c.orientation);
        else
            other.GetDataInstance()->Remove(DOCUMENT_ORIENTATION);
        // The message carries an untyped pointer, so the document is cast to the base type first;
        // a pointer to the derived class could hold a different address.
        EXPECT_TRUE(light->Message(MSG_MENU_CREATE, static_cast<HostDocument*>(&other)));
        EXPECT_EQ(light->GetDataInstance()->GetInt32(LIGHT_ORIENTATION_MODE), c.orientation);
    }
    light->GetDataInstance()->SetInt32(LIGHT_ORIENTATION_MODE, 1);
    // Without a document there is no orientation to take over, and the light keeps the 1 it had.
    light->Message(MSG_MENU_CREATE, nullptr);
    EXPECT_EQ(light->GetDataInstance()->GetInt32(LIGHT_ORIENTATION_MODE), 1) << "no document: kept";
}

} // namespace
