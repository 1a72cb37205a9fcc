// The shader-graph editor opened by its command on the graph-editor example (the checker mix
// graph, active, waiting to be arranged) with the host's interface on.
#pragma once
#include "support/PluginFixture.h"

#include "GraphEditor.h"
#include "GraphMaterial.h"
#include "GraphUtils.h"

#include <kx/nodeview.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/nodeview.h>
#include <kxhost/ui.h>

#include <filesystem>
#include <string>
#include <vector>

class GraphEditorFixture : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        host().SetUiServices(true);
        BringUp();
        namespace fs = std::filesystem;
        const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument((examples / "graph_editor.kxd").string(), error)) << error;
    }
    void TearDown() override
    {
        host().UiModel().CloseAllDialogs();
        PluginFixture::TearDown();
    }

    GraphEditor& Open()
    {
        EXPECT_TRUE(host().CallCommand(ID_OPEN_SHADER_GRAPH_EDITOR, 0));
        Process();
        return *g_graphEditor;
    }
    static kxhost::DialogRef Ref() { return kxhost::DialogRef{g_graphEditor->Handle()}; }
    static void Process() { host().UiModel().ProcessMessages(); }
    static kxhost::Document& Doc() { return host().ActiveDocument(); }
    static HostMaterial* Material(const char* name = "Checker Mix")
    {
        for (HostMaterial* m = Doc().GetFirstMaterial(); m; m = m->GetNext())
            if (m->GetName().ToUtf8() == name)
                return m;
        return nullptr;
    }
    static HostGraphNode* Node(const char* name, HostMaterial* material = nullptr)
    {
        GraphMaterial* data = GetGraphMaterialData(material ? material : Material());
        std::vector<HostGraphNode*> nodes;
        CollectTreeNodes(data && data->nodeMaster ? data->nodeMaster->GetRoot()->GetDown() : nullptr, nodes);
        for (HostGraphNode* n : nodes)
            if (n->GetName().ToUtf8() == name)
                return n;
        return nullptr;
    }
    // The tick the window's timer runs.
    static void Tick() { g_graphEditor->Timer(BaseContainer()); }
    // How often the shown graph was evaluated: its execution stamp moves with each run.
    static HostString Stamp() { return GetGraphMaterialData(Material())->executionId; }
};
