// A host with the legacy graph's node types, the "Xlwshader" shader and the graph material
// registered, the core's shader catalogue loaded, and one graph material to build graphs in.
#pragma once
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "LWColorAlpha.h"
#include "ShaderCatalogue.h"

#include "base/Registration.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <string>

class GraphNodeFixture : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        log.Attach();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(ShaderCatalogue::Create());
        RegisterNodeTypes(materialAllocator);
        material = doc().AddMaterial(ID_GRAPH_MATERIAL, "Chrome");
        ASSERT_TRUE(material);
        master = &material->Graph();
    }
    void TearDown() override
    {
        ShaderCatalogue::Destroy();
        HostDocumentFixture::TearDown();
        LWTest_Reset();
    }

    // The node types the graph-node registration will register, with the data the host makes.
    // With an allocator the graph material gets its plug-in data (and its own master).
    static void RegisterNodeTypes(PluginAllocator materialAllocator = nullptr)
    {
        RegisterKind(PluginKind::Material, ID_GRAPH_MATERIAL, materialAllocator);
        RegisterKind(PluginKind::GraphNode, ID_GV_SHADER, &AllocatePluginData<ShaderNodeData>);
        RegisterKind(PluginKind::GraphNode, ID_GV_OUTPUT, &AllocatePluginData<OutputNodeData>);
        RegisterKind(PluginKind::GraphNode, ID_GV_REFERENCE, &AllocatePluginData<GraphReferenceNodeData>);
        RegisterKind(PluginKind::GraphNode, ID_GV_KXSHADER, &AllocatePluginData<KXShaderNodeData>);
        RegisterKind(PluginKind::Shader, ID_XLWSHADER, &AllocatePluginData<XlwShaderData>);
    }
    static void RegisterKind(PluginKind kind, Int32 id, PluginAllocator allocator)
    {
        PluginRegistration reg;
        reg.kind = kind;
        reg.id = id;
        reg.name = HostString("test");
        reg.allocator = allocator;
        reg.diskLevel = kind == PluginKind::GraphNode && id == ID_GV_SHADER ? 1 : 0;
        ASSERT_TRUE(host().RegisterPlugin(reg));
    }

    // A new node of the type in the master (InitNode and listed ports, as the host makes them).
    kxhost::GraphNode* Make(Int32 type, const char* name, kxhost::NodeGraph* in = nullptr)
    {
        auto* n = dynamic_cast<kxhost::GraphNode*>((in ? in : master)->CreateNode(nullptr, type, 0, 0));
        EXPECT_TRUE(n) << type;
        if (n)
            n->SetName(HostString(name));
        return n;
    }
    // A shader node of the class, set up through the node's parameter write.
    kxhost::GraphNode* MakeShader(const char* className, const char* name, kxhost::NodeGraph* in = nullptr)
    {
        kxhost::GraphNode* n = Make(ID_GV_SHADER, name, in);
        if (n) {
            EXPECT_TRUE(n->SetParameter(DescriptionId(SHADERNODE_CLASS), HostVariant(HostString(className)), 0));
        }
        return n;
    }
    static bool Wire(kxhost::GraphNode* from, Int32 outId, kxhost::GraphNode* to, Int32 inId)
    {
        HostGraphPort* out = from->GetPortById(GVPORT_OUTPUT, outId);
        if (!out)
            out = from->AddPort(GVPORT_OUTPUT, outId);
        HostGraphPort* in = to->GetPortById(GVPORT_INPUT, inId);
        if (!in)
            in = to->AddPort(GVPORT_INPUT, inId);
        return out && in && in->Connect(out);
    }
    template <class T>
    static T* DataOf(kxhost::GraphNode* n)
    {
        return n ? dynamic_cast<T*>(n->GetGraphNodeData()) : nullptr;
    }

    LogCapture log;
    PluginAllocator materialAllocator = nullptr;
    kxhost::Material* material = nullptr;
    kxhost::NodeGraph* master = nullptr;
};
