// Attribute associations of shader parameters: the kinds a core parameter accepts, the tags that
// supply them for each user of a material, the binding records the meshes export and the
// associations the core nodes of each material instance get.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderAttributes.h"

#include <kxhost/document.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr Int32 kSplineObject = 440000054;

// Builds one core node per instance and associates its parameter for the users.
class AssociatingMaterial final : public SceneMaterial {
public:
    bool BuildShaderGraph(MaterialBuildContext& ctx) override
    {
        const std::string name = ctx.frame->MakeShaderName("n", ctx.material, ctx.instance->index, "");
        LWShaderNode* node = ctx.instance->AcquireNode(name, className, {}, ctx.collector);
        if (!node)
            return false;
        node->BeginUpdate();
        const bool ok = AddAttributeAssociation(ctx, node, parameter, HostString(attribute.c_str()), HostString(),
                                                ctx.instance, ctx.users, ctx.material, nullptr, ctx.document);
        ctx.collector->NotifyBits(node->EndUpdate());
        return ok;
    }
    bool GetOutput(int32_t slot, MaterialOutput& out) const override
    {
        out.nodeIndex = slot == MATERIAL_OUTPUT_SURFACE ? 0 : -1;
        return true;
    }

    const char* className = "TextureSampler";
    const char* parameter = "tspace_id";
    std::string attribute;
};

// One tag of an object, as the tracker lists them.
struct TagSpec {
    Int32 type;
    const char* name;
    HostMaterial* material = nullptr; // texture tags
    const char* restriction = nullptr; // texture tags: parameter 1006
};

class AttributeAssociations : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        UseCore(std::string(LW_TEST_PLUGIN_DIR) + "/core");
        log.Attach();
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        frame.renderData = doc().AddRenderSettings("Final");
        host = doc().AddMaterial(Mmaterial, "M");
        other = doc().AddMaterial(Mmaterial, "N");
        instance.index = 0;
        ctx.document = &doc();
        ctx.material = host;
        ctx.users = &users;
        ctx.collector = &collector;
        ctx.instance = &instance;
        ctx.frame = &frame;
        ctx.attributeAssociations = &associations;
    }
    void TearDown() override
    {
        for (LWShaderNode* node : nodes)
            LW_ShaderNode_Release(node);
        nodes.clear();
        material.reset();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        users.clear();
        records.clear();
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    static void UseCore(const std::string& folder) { LW_Renderer_SetCoreDataPath(LWString(folder)); }

    LWShaderNode* Node(const char* className)
    {
        LWShaderNode* node = LW_ShaderNode_Get(("node" + std::to_string(nodes.size())).c_str(), className);
        EXPECT_NE(node, nullptr) << className;
        if (node)
            nodes.push_back(node);
        return node;
    }
    // The tracker lists an object's tags last first: the specs are added in reverse, so that they
    // are listed in the order written.
    kxhost::Object* Object(const char* name, const std::vector<TagSpec>& tags, Int32 type = Opolygon,
                           kxhost::Object* parent = nullptr)
    {
        kxhost::Object* object = doc().AddObject(type, name, parent);
        EXPECT_NE(object, nullptr) << name;
        for (auto it = tags.rbegin(); object && it != tags.rend(); ++it) {
            HostTag* tag = object->AddTag(it->type, it->name);
            if (it->material)
                tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, it->material);
            if (it->restriction)
                tag->GetDataInstance()->SetString(TEXTURETAG_RESTRICTION, HostString(it->restriction));
        }
        return object;
    }
    TrackedObject& Track(std::vector<HostObject*> path)
    {
        std::vector<PathElement> elements;
        for (HostObject* object : path)
            elements.push_back(PathElement{object, {}});
        const std::string name = "doc:" + HostToStdString(path.back()->GetName());
        records.push_back(std::make_unique<TrackedObject>(LinkPath{}, elements, name));
        records.back()->uniqueName = name;
        ObjectRefSetInsert(users, records.back().get());
        return *records.back();
    }
    TrackedObject& Track(HostObject* object) { return Track(std::vector<HostObject*>{object}); }

    bool Associate(LWShaderNode* node, const char* parameter, const std::string& attribute = {})
    {
        return AddAttributeAssociation(ctx, node, parameter, HostString(attribute.c_str()), HostString(), &instance,
                                       &users, host, nullptr, &doc());
    }
    const SceneMaterialAssociationList* Records(const MaterialAttributeAssociations& from, const std::string& object)
    {
        auto it = from.bindings.find(object);
        return it == from.bindings.end() ? nullptr : &it->second;
    }
    static std::string Primitive(LWShaderNode* node, const char* parameter, const char* primitive)
    {
        return node->GetPrimitiveAttributeAssociation(node->GetParameterIndex(parameter), primitive).str();
    }
    bool Update(bool aov = false)
    {
        ChangeCollector updateCollector;
        bool changed = false;
        return material->Update(host, users, "doc:M", 0, aov, updateCollector, &changed, frame);
    }

    LogCapture log;
    FrameInfo frame;
    kxhost::Material* host = nullptr;
    kxhost::Material* other = nullptr;
    std::vector<std::unique_ptr<TrackedObject>> records;
    TrackedObjectSet users;
    ChangeCollector collector;
    SceneMaterialInstance instance;
    MaterialAttributeAssociations associations;
    MaterialBuildContext ctx;
    std::unique_ptr<AssociatingMaterial> material = std::make_unique<AssociatingMaterial>();
    std::vector<LWShaderNode*> nodes;
};

// The kinds come from the parameter's association entry and the node's two parameter tests: a
// texture space taking UVs, an attribute name taking vertex data or tangents, nothing else.
TEST_F(AttributeAssociations, KindsFollowTheEntryAndTheParameterTests)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lwkx-assoc-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "Data");
    std::ofstream(folder / "Data" / "ShaderClasses.xml") << R"(<?xml version="1.0"?>
<shaderclasses format="1">
  <class name="AssociationProbe">
    <param name="uv" type="string" default="" ui="TSPACE" associate="texcoords"/>
    <param name="uvAndTangents" type="string" default="" ui="TSPACE" associate="texcoords tangents"/>
    <param name="tangents" type="string" default="" associate="tangents"/>
    <param name="vertexData" type="string" default="" ui="CSPACE" associate="vertexdata"/>
    <param name="spaceWithVertexData" type="string" default="" ui="TSPACE" associate="vertexdata tangents"/>
    <param name="uvWithoutSpace" type="string" default="" associate="texcoords"/>
    <param name="number" type="float" default="0" associate="vertexdata"/>
    <param name="plain" type="string" default=""/>
    <output name="out" type="color"/>
  </class>
</shaderclasses>
)";
    UseCore(folder.string());
    LWShaderNode* node = Node("AssociationProbe");
    ASSERT_NE(node, nullptr);
    struct Case {
        const char* parameter;
        std::vector<AssociationEntry> expected; // empty: refused
    };
    const AssociationEntry uvw{1, ATTRIBUTE_KIND_UVW, Tuvw}, tangent{1, ATTRIBUTE_KIND_TANGENT, Tuvw};
    const AssociationEntry colour{0, ATTRIBUTE_KIND_VERTEX_COLOR, Tvertexcolor};
    const AssociationEntry map{0, ATTRIBUTE_KIND_VERTEX_MAP, Tvertexmap};
    const Case cases[] = {
        {"uv", {uvw}},
        {"uvAndTangents", {uvw}},
        {"tangents", {tangent}},
        {"vertexData", {colour, map}},
        {"spaceWithVertexData", {colour, map}},
        {"uvWithoutSpace", {}},
        {"number", {}},
        {"plain", {}},
    };
    for (const Case& c : cases) {
        log.Clear();
        AssociationEntry entries[3];
        int count = -1;
        const bool ok = GetAttributeAssociationKinds(node, node->GetParameterIndex(c.parameter), entries, count);
        EXPECT_EQ(ok, !c.expected.empty()) << c.parameter;
        ASSERT_EQ(count, int(c.expected.size())) << c.parameter;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(entries[i].fromTextureTag, c.expected[i].fromTextureTag) << c.parameter << " " << i;
            EXPECT_EQ(entries[i].kind, c.expected[i].kind) << c.parameter << " " << i;
            EXPECT_EQ(entries[i].tagType, c.expected[i].tagType) << c.parameter << " " << i;
        }
        EXPECT_EQ(log.Has("Unknown attribute assocation", LW_LOG_ERROR), c.expected.empty()) << c.parameter;
    }
    // A parameter the node lacks is refused before any kind is asked for.
    Object("Obj", {});
    EXPECT_FALSE(Associate(node, "missing"));
    EXPECT_FALSE(Associate(node, "plain"));
    std::filesystem::remove_all(folder);
}

// Texture tags of the material choose the UVW tag the sampler reads per material instance: one
// instance per distinct texture-tag position, the nodes of instance i associated with the record
// the mesh exports for position i.
TEST_F(AttributeAssociations, TextureTagsOfTheMaterialChooseUvwTagsAndInstances)
{
    struct Case {
        const char* what;
        std::vector<TagSpec> tags;
        std::vector<int32_t> uvwOfInstance; // position among UVW tags that instance i reads
        std::vector<int32_t> textureOfInstance; // the texture tag index that instance i stands for
    };
    const Case cases[] = {
        {"two texture tags on two UVW tags",
         {{Tuvw, "a"}, {Ttexture, "t1", host}, {Tuvw, "b"}, {Ttexture, "t2", host}},
         {0, 1},
         {0, 1}},
        {"two texture tags on one UVW tag shading alike",
         {{Tuvw, "a"}, {Ttexture, "t1", host}, {Ttexture, "t2", host}},
         {0},
         {0}},
        {"two texture tags on one UVW tag, one restricted",
         {{Tuvw, "a"}, {Ttexture, "t1", host}, {Ttexture, "t2", host, "selection"}},
         {0, 0},
         {0, 1}},
        {"no UVW tag before the texture tag: the object's last",
         {{Ttexture, "t1", host}, {Tuvw, "a"}, {Tuvw, "b"}},
         {1},
         {0}},
        {"another material's texture tag is passed over",
         {{Tuvw, "a"}, {Ttexture, "t1", other}, {Tuvw, "b"}, {Ttexture, "t2", host}},
         {1},
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        material = std::make_unique<AssociatingMaterial>();
        users.clear();
        const std::string unique = "doc:" + std::string(c.what);
        Track(Object(c.what, c.tags));
        ASSERT_TRUE(Update());
        ASSERT_EQ(material->GetInstanceCount(), c.uvwOfInstance.size());
        const SceneMaterialAssociationList* list = material->FindAttributeAssociations(unique);
        ASSERT_NE(list, nullptr);
        size_t uvwRecords = 0, tangentRecords = 0;
        for (const SceneMaterialAssociation& record : *list) {
            uvwRecords += record.kind == ATTRIBUTE_KIND_UVW;
            tangentRecords += record.kind == ATTRIBUTE_KIND_TANGENT;
        }
        EXPECT_EQ(uvwRecords, c.uvwOfInstance.size());
        EXPECT_EQ(tangentRecords, uvwRecords); // UV sets come with their tangents
        for (size_t i = 0; i < c.uvwOfInstance.size(); ++i) {
            const SceneMaterialAssociation* record = nullptr;
            for (const SceneMaterialAssociation& r : *list)
                if (r.kind == ATTRIBUTE_KIND_UVW && r.limited && r.indices.count(int32_t(i)))
                    record = &r;
            ASSERT_NE(record, nullptr) << "instance " << i;
            EXPECT_EQ(record->binding.tagIndex, c.uvwOfInstance[i]) << "instance " << i;
            EXPECT_EQ(record->binding.textureTagIndex, c.textureOfInstance[i]) << "instance " << i;
            EXPECT_EQ(record->binding.useProjection, 1) << "instance " << i;
            LWShaderNode* node = material->GetInstance(i)->GetShaderNode(0);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(Primitive(node, "tspace_id", unique.c_str()), record->name) << "instance " << i;
        }
        material.reset();
    }
}

// Objects that are no meshes: curves take "LWCurveUV" or the name for every primitive, hair,
// proxies and volumes no tag bindings at all.
TEST_F(AttributeAssociations, CurvesHairProxiesAndVolumes)
{
    const std::vector<TagSpec> tags = {{Tuvw, "uv"}, {Ttexture, "t", host}};
    struct Case {
        const char* what;
        Int32 type;
        std::string attribute;
        std::string expected; // every primitive's association; empty: none
    };
    const Case cases[] = {
        {"spline without a name", kSplineObject, "", "LWCurveUV"},
        {"spline with a name", kSplineObject, "width", "width"},
        {"host hair", 1017305, "", ""},
        {"Ornatrix hair", 1050340, "", ""},
        {"proxy", 1038649, "", ""},
        {"volume", 1038655, "", ""},
    };
    for (Int32 type : {1050340, 1038649, 1038655}) // outside hair, our proxy and volume objects
        RegisterType(PluginKind::Object, type);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        users.clear();
        associations.Clear();
        Track(Object(c.what, tags, c.type));
        LWShaderNode* node = Node("TextureSampler");
        EXPECT_TRUE(Associate(node, "tspace_id", c.attribute));
        EXPECT_EQ(Primitive(node, "tspace_id", nullptr), c.expected);
        EXPECT_EQ(Primitive(node, "tspace_id", ("doc:" + std::string(c.what)).c_str()), c.expected);
        EXPECT_TRUE(associations.bindings.empty() ||
                    associations.bindings.begin()->second.empty());
    }
}

// Direct attributes name the attribute for every primitive and record nothing: a user-data node's
// "attribute" and the five parameters of the hair attribute node.
TEST_F(AttributeAssociations, DirectAttributesNeedNoTag)
{
    Track(Object("Obj", {{Tuvw, "uv"}, {Ttexture, "t", host}}));
    LWShaderNode* userData = Node("LWUserDataColor");
    EXPECT_TRUE(Associate(userData, "attribute", "paint"));
    EXPECT_EQ(Primitive(userData, "attribute", nullptr), "paint");

    LWShaderNode* hair = Node("KXHairAttribute");
    ASSERT_TRUE(AddHairAttributeAssociations(ctx, hair, &instance, &users, host, nullptr, &doc()));
    const std::pair<const char*, const char*> expected[] = {
        {"colorsprop", "__LWKX_hair_color_trans"},    {"uvprop", "__LWKX_hair_uv"},
        {"translucencyprop", "__LWKX_hair_translucency"}, {"specularprop", "__LWKX_hair_specular"},
        {"materialprop", "__LWKX_hair_material_data"},
    };
    for (const auto& [parameter, name] : expected)
        EXPECT_EQ(Primitive(hair, parameter, nullptr), name) << parameter;
    EXPECT_TRUE(associations.bindings.empty());

    // Another class is left alone.
    LWShaderNode* sampler = Node("TextureSampler");
    EXPECT_TRUE(AddHairAttributeAssociations(ctx, sampler, &instance, &users, host, nullptr, &doc()));
    EXPECT_TRUE(associations.bindings.empty());
}

// Without a texture tag of the material nothing is resolved, unless the material shades a Custom
// AOV: then any texture tag, and without one the object's own first UVW tag.
TEST_F(AttributeAssociations, AovMaterialsResolveOnObjectsThatDoNotAssignThem)
{
    kxhost::Object* parent = Object("Parent", {{Tuvw, "inherited"}});
    struct Case {
        const char* what;
        std::vector<TagSpec> tags;
        bool child; // tracked under Parent
        int32_t aovTagIndex; // the record's UVW tag with the AOV flag; -2 none
        int32_t aovTextureIndex;
    };
    const Case cases[] = {
        {"no texture tag", {{Tuvw, "a"}, {Tuvw, "b"}}, false, 0, -1},
        {"another material's texture tag", {{Tuvw, "a"}, {Tuvw, "b"}, {Ttexture, "t", other}}, false, 1, 0},
        {"UVW tag only on the parent", {}, true, -2, -1},
    };
    for (const Case& c : cases) {
        for (const bool aov : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (aov ? ", AOV" : ""));
            users.clear();
            associations.Clear();
            log.Clear();
            kxhost::Object* object = Object(c.what, c.tags, Opolygon, c.child ? parent : nullptr);
            const std::string unique = "doc:" + std::string(c.what);
            if (c.child)
                Track({parent, object});
            else
                Track(object);
            ctx.flags = aov ? MATERIALFLAG_AOV : 0u;
            LWShaderNode* node = Node("TextureSampler");
            EXPECT_TRUE(Associate(node, "tspace_id"));
            const SceneMaterialAssociationList* list = Records(associations, unique);
            const bool expected = aov && c.aovTagIndex != -2;
            ASSERT_EQ(list && !list->empty(), expected);
            EXPECT_EQ(log.Count(LW_LOG_DEBUGVERBOSE, "Cannot resolve attribute for parameter 'tspace_id'"),
                      expected ? 0u : 1u);
            if (!expected) {
                EXPECT_EQ(Primitive(node, "tspace_id", unique.c_str()), "");
                continue;
            }
            const SceneMaterialAssociation& record = list->front();
            EXPECT_EQ(record.kind, ATTRIBUTE_KIND_UVW);
            EXPECT_EQ(record.binding.tagIndex, c.aovTagIndex);
            EXPECT_EQ(record.binding.textureTagIndex, c.aovTextureIndex);
            EXPECT_EQ(Primitive(node, "tspace_id", unique.c_str()), record.name);
        }
    }
    ctx.flags = 0;
}

// A vertex-map parameter: by name through the material's texture tags, or bound to the tag itself
// where no texture tag of the material leads to it; an empty name records nothing, another tag
// type is refused.
TEST_F(AttributeAssociations, VertexDataByNameOrOnTheTagItself)
{
    kxhost::Object* textured =
        Object("Textured", {{Tvertexmap, "other"}, {Tvertexmap, "weights"}, {Ttexture, "t", host}});
    kxhost::Object* bare = Object("Bare", {});
    Track(textured);
    Track(bare);

    LWShaderNode* lookup = Node("VertexAttributeLookup");
    HostTag* weights = nullptr;
    for (HostTag* tag = textured->GetFirstTag(); tag; tag = tag->GetNext())
        if (tag->GetName() == HostString("weights"))
            weights = tag;
    ASSERT_NE(weights, nullptr);
    ASSERT_TRUE(AddAttributeAssociationForTag(ctx, lookup, "attribute", weights, &instance, &users, host, nullptr,
                                              &doc()));
    const SceneMaterialAssociationList* byName = Records(associations, "doc:Textured");
    ASSERT_NE(byName, nullptr);
    ASSERT_EQ(byName->size(), 1u);
    EXPECT_EQ(byName->front().kind, ATTRIBUTE_KIND_VERTEX_MAP);
    EXPECT_EQ(byName->front().binding.tagIndex, 1); // listed after "other"
    EXPECT_EQ(byName->front().binding.textureTagIndex, 0);
    EXPECT_EQ(byName->front().name, "vmap_tag#1");
    EXPECT_EQ(Primitive(lookup, "attribute", "doc:Textured"), "vmap_tag#1");

    // No texture tag of the bare object leads to a tag of that name: it is bound to the tag itself.
    const SceneMaterialAssociationList* direct = Records(associations, "doc:Bare");
    ASSERT_NE(direct, nullptr);
    ASSERT_EQ(direct->size(), 1u);
    EXPECT_EQ(direct->front().kind, ATTRIBUTE_KIND_VERTEX_MAP);
    EXPECT_TRUE(direct->front().binding.flags & BINDING_LINKED_TAG);
    EXPECT_EQ(direct->front().name, "3Textured1"); // kind, the tag's object and its position there
    EXPECT_FALSE(direct->front().limited);
    EXPECT_EQ(Primitive(lookup, "attribute", "doc:Bare"), "3Textured1");

    // An empty name on a vertex-data parameter: nothing recorded, the miss logged for each kind.
    associations.Clear();
    log.Clear();
    EXPECT_TRUE(Associate(Node("VertexAttributeLookup"), "attribute"));
    EXPECT_TRUE(associations.bindings.empty() || associations.bindings.begin()->second.empty());
    EXPECT_EQ(log.Count(LW_LOG_DEBUGVERBOSE, "TagType:VertexColor. Skipping"), users.size()); // once per user
    EXPECT_EQ(log.Count(LW_LOG_DEBUGVERBOSE, "TagType:VertexMap. Skipping"), users.size());

    // A UVW tag names no vertex data.
    HostTag* uvw = bare->AddTag(Tuvw, "uv");
    log.Clear();
    LWShaderNode* refused = Node("VertexAttributeLookup");
    EXPECT_FALSE(
        AddAttributeAssociationForTag(ctx, refused, "attribute", uvw, &instance, &users, host, nullptr, &doc()));
    EXPECT_TRUE(log.Has(std::string("ShaderNode ") + refused->GetName() +
                            ": Unsupported tag type 'UVW' for parameter 'attribute'",
                        LW_LOG_ERROR));
}

} // namespace
