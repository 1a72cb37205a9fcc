// The Asset Manager's collection over legacy graph materials: node files under the material,
// inputs fed by a connection, and lights whose texture comes from a graph.
#include "GraphTestSupport.h"
#include "support/LWFileType.h"

#include "Asset/AssetCollection.h"
#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"

#include <kxhost/document.h>

#include <vector>

using namespace kxhost;

namespace {

// Checks which files the scene's asset collection reports for a graph material and for a light
// that the graph textures. The tests put paths into nodes, a light and a tag, collect, add one
// wire and collect again, so that the difference between the two results is the effect of that
// wire.
class GraphAssetsTest : public GraphNodeFixture {
protected:
    // Set in the constructor because the base SetUp reads it when it registers the graph material.
    // With it the material gets its plug-in data and its own master.
    GraphAssetsTest() { materialAllocator = &AllocatePluginData<GraphMaterial>; }
    void SetUp() override
    {
        GraphNodeFixture::SetUp();
        RegisterLWFileType();
    }
    static std::vector<AssetReference> Collect()
    {
        std::vector<AssetReference> out;
        CollectSceneAssets(&doc(), out, {});
        return out;
    }
    kxhost::GraphNode* Output()
    {
        // Walks the direct children of the root, so an output node inside a group would not be
        // found.
        for (HostGraphNode* n = master->GetRoot()->GetDown(); n; n = n->GetNext())
            if (n->GetType() == ID_GRAPH_OUTPUT_NODE)
                return dynamic_cast<kxhost::GraphNode*>(n);
        return nullptr;
    }
};

TEST_F(GraphAssetsTest, NodeFilesListUnderTheMaterialAndFedInputsAreLeftOut)
{
    kxhost::GraphNode* sampler = Make(ID_GV_SHADER, "Sampler");
    kxhost::GraphNode* source = Make(ID_GV_SHADER, "Source");
    ASSERT_TRUE(sampler && source);
    LWFile file;
    file.path = HostString("fed.png");
    // One file is written as an LWFile and the others as plain paths; both forms have to be
    // listed.
    ASSERT_TRUE(SetLWFileParameter(sampler, DescriptionId(SHADERNODE_FIRST_PARAM), file));
    sampler->GetDataInstance()->Set(SHADERNODE_FIRST_PARAM + 1, HostVariant(HostPath("free.png")));
    source->GetDataInstance()->Set(SHADERNODE_FIRST_PARAM, HostVariant(HostPath("source.png")));

    // Collects anew on each call, so the same check serves before and after the wire is made.
    auto rows = [&] {
        std::vector<std::pair<HostElement*, Int32>> got;
        for (const AssetReference& r : Collect()) {
            EXPECT_EQ(r.owner, material);
            EXPECT_EQ(r.revealMode, ASSETSOURCE_GRAPHNODE);
            got.push_back({r.element, r.parameterId});
        }
        return got;
    };
    using Rows = std::vector<std::pair<HostElement*, Int32>>;
    // Nodes come in the order they were made, and a node's files by rising parameter id.
    EXPECT_EQ(rows(), (Rows{{sampler, SHADERNODE_FIRST_PARAM}, {sampler, SHADERNODE_FIRST_PARAM + 1},
                            {source, SHADERNODE_FIRST_PARAM}}));
    // A shader node's input port has the id of its parameter. Feeding the first one drops
    // "fed.png", while "free.png" and the file of the feeding node stay.
    ASSERT_TRUE(Wire(source, GRAPH_SHADER_FIRST_OUTPUT, sampler, SHADERNODE_FIRST_PARAM));
    EXPECT_EQ(rows(), (Rows{{sampler, SHADERNODE_FIRST_PARAM + 1}, {source, SHADERNODE_FIRST_PARAM}}));
}

TEST_F(GraphAssetsTest, LightTexturedByAGraphListsOnlyItsTags)
{
    RegisterKind(PluginKind::Object, ID_LIGHT_OBJECT, nullptr);
    Object* light = doc().AddObject(ID_LIGHT_OBJECT, "Lamp");
    ASSERT_TRUE(light);
    light->GetDataInstance()->Set(11001, HostVariant(HostPath("profile.ies")));
    HostTag* tag = light->MakeTag(Ttexture);
    // This link is what ties the light to the graph material, and so to the light shader wired up
    // further down.
    tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, material);
    tag->GetDataInstance()->Set(7, HostVariant(HostPath("tag.png")));

    // Without a light shader on the output the light's own file counts.
    std::vector<AssetReference> refs = Collect();
    // The graph holds no files yet, so the light and its tag make up the whole list, the light
    // first.
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].element, light);
    EXPECT_EQ(refs[1].element, tag);

    kxhost::GraphNode* shader = MakeShader("Light", "Lamp shader");
    ASSERT_TRUE(shader && Output());
    ASSERT_TRUE(Wire(shader, GRAPH_SHADER_FIRST_OUTPUT, Output(), GRAPH_OUTPUT_PORT_LIGHT));
    refs = Collect();
    std::vector<HostElement*> elements;
    // Rows that the graph material owns are set aside, which leaves what the light contributes.
    for (const AssetReference& r : refs)
        if (r.owner != material)
            elements.push_back(r.element);
    // With a light shader on the graph's output, the light's own "profile.ies" no longer counts,
    // but the file on its tag does.
    EXPECT_EQ(elements, std::vector<HostElement*>{tag});
}

} // namespace
