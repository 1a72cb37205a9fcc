// A host with graph materials that carry their plug-in data, the legacy node types and a node
// that records every calculation of its graph, so that tests see which materials ran and in
// which order.
#pragma once
#include "support/HostDocumentFixture.h"
#include "support/LWFileType.h"
#include "support/LogCapture.h"

#include "CacheFolders.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "ShaderCatalogue.h"

#include "base/Names.h"
#include "base/Registration.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <string>
#include <vector>

// A node whose calculation writes down the name of the material that owns its graph.
constexpr Int32 kRecordingNode = 1099501;

// The list through which a graph's run becomes visible to a test: each calculation of a recording
// node appends its owner's name, the fixture empties the list in SetUp, and a test reads the names
// back in the order the graphs ran. Being a static inside an inline function, it is one list for
// all source files that include this header, so entries stay until something clears them.
inline std::vector<std::string>& RecordedRuns()
{
    static std::vector<std::string> runs;
    return runs;
}

// Works without any wiring to the test: the host allocates the node data itself, so results leave
// through RecordedRuns() and the failure switch comes in through a static member.
class RecordingNodeData final : public HostGraphNodeData {
public:
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override
    {
        (void)port, (void)calc;
        // The owner is reached from the node over its master. If either is missing an empty string
        // is recorded, so the run still counts.
        HostNodeMaster* master = node ? node->GetNodeMaster() : nullptr;
        HostElement* owner = master ? master->GetOwner() : nullptr;
        // Recorded before the failure switch is looked at, so a run that is made to fail appears
        // in the list as well.
        RecordedRuns().push_back(owner ? owner->GetName().ToUtf8() : std::string());
        // The run can be null. Then the false return value alone reports the failure.
        if (fail && run)
            run->SetError(7);
        return !fail;
    }
    // One switch for all recording nodes, whichever graph they are in. SetUp turns it off again,
    // so a test that sets it does not affect the next one.
    static inline bool fail = false;
};

// The order of use is SetUp, then AddGraph for each material, then Execute, then a look at
// RecordedRuns(). The kinds have to be registered before a material is added, since the
// registration supplies the allocator for its plug-in data.
class GraphExecutionFixture : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        // Attached before the catalogue and the registrations, so that assertions logged during
        // setup count in TearDown too.
        log.Attach();
        RecordedRuns().clear();
        RecordingNodeData::fail = false;
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(ShaderCatalogue::Create());
        ASSERT_TRUE(CreatePluginCacheLocation()); // the evaluation reads the bake settings
        RegisterKind(PluginKind::Material, ID_GRAPH_MATERIAL, &AllocatePluginData<GraphMaterial>);
        RegisterKind(PluginKind::GraphNode, ID_GV_SHADER, &AllocatePluginData<ShaderNodeData>);
        RegisterKind(PluginKind::GraphNode, ID_GV_OUTPUT, &AllocatePluginData<OutputNodeData>);
        RegisterKind(PluginKind::GraphNode, ID_GV_REFERENCE, &AllocatePluginData<GraphReferenceNodeData>);
        RegisterKind(PluginKind::GraphNode, kRecordingNode, &AllocatePluginData<RecordingNodeData>);
        RegisterLWFileType();
    }
    void TearDown() override
    {
        // Checked first, while everything the test used still exists; the text of the assertions
        // becomes the failure message.
        EXPECT_EQ(log.Assertions(), 0u) << Joined(log.Starting("Assertion failed"));
        ShaderCatalogue::Destroy();
        DestroyPluginCacheLocation();
        HostDocumentFixture::TearDown();
        LWTest_Reset();
    }
    static void RegisterKind(PluginKind kind, Int32 id, PluginAllocator allocator)
    {
        PluginRegistration reg;
        reg.kind = kind;
        reg.id = id;
        reg.name = HostString("test");
        reg.allocator = allocator;
        // ASSERT_TRUE leaves just this helper. SetUp goes on with its next registration, although
        // the test is already marked as failed.
        ASSERT_TRUE(host().RegisterPlugin(reg));
    }

    // A graph material at the end of the document's list: a material node feeds the output node it
    // starts with (so that its graph calculates), and a recording node.
    HostMaterial* AddGraph(const char* name)
    {
        HostMaterial* material = doc().AddMaterial(ID_GRAPH_MATERIAL, name);
        EXPECT_TRUE(material && GetGraphMaterialData(material)) << name;
        HostNodeMaster* master = material ? MasterOf(material) : nullptr;
        HostElement* found = master && master->GetRoot() ? FindNodeOfType(master->GetRoot(), ID_GV_OUTPUT) : nullptr;
        HostGraphNode* output = found ? found->ToGraphNode() : nullptr;
        EXPECT_TRUE(output) << name;
        // With no output node there is nothing to wire, and the expectation above has already
        // failed the test. The caller gets the material without a recorder, or null if it could
        // not be made.
        if (!output)
            return material;
        HostGraphNode* surface = MakeShader(material, "Material");
        EXPECT_TRUE(surface && Wire(surface, SHADERNODE_FIRST_OUTPUT, output, OUTPUTNODE_FIRST_PORT));
        // Left unconnected on purpose of the recording: it needs no port, and Recorder() finds it
        // again by its type.
        Make(material, kRecordingNode, "Recorder");
        return material;
    }
    static HostGraphNode* Recorder(HostMaterial* material)
    {
        HostNodeMaster* master = MasterOf(material);
        HostElement* found = master && master->GetRoot() ? FindNodeOfType(master->GetRoot(), kRecordingNode) : nullptr;
        return found ? found->ToGraphNode() : nullptr;
    }
    static HostNodeMaster* MasterOf(HostMaterial* material) { return GetGraphMaterialNodeMaster(material); }
    static HostGraphNode* Make(HostMaterial* material, Int32 type, const char* name)
    {
        HostNodeMaster* master = MasterOf(material);
        HostGraphNode* node = master ? master->CreateNode(nullptr, type, 0, 0) : nullptr;
        EXPECT_TRUE(node) << type;
        if (node)
            node->SetName(HostString(name));
        return node;
    }
    static HostGraphNode* MakeShader(HostMaterial* material, const char* className)
    {
        HostGraphNode* node = Make(material, ID_GV_SHADER, className);
        if (node) {
            // Goes through the node's parameter write and not straight into its container, so that
            // the node data can react to the new class.
            EXPECT_TRUE(node->SetParameter(DescriptionId(SHADERNODE_CLASS), HostVariant(HostString(className)), 0));
        }
        return node;
    }
    // Finds each port by its id and adds it if the node does not have it yet, then connects from
    // the input's side. Both nodes must be non-null.
    static bool Wire(HostGraphNode* from, Int32 outId, HostGraphNode* to, Int32 inId)
    {
        HostGraphPort* out = from->GetPortById(GVPORT_OUTPUT, outId);
        if (!out)
            out = from->AddPort(GVPORT_OUTPUT, outId);
        HostGraphPort* in = to->GetPortById(GVPORT_INPUT, inId);
        if (!in)
            in = to->AddPort(GVPORT_INPUT, inId);
        return out && in && in->Connect(out);
    }
    // A reference node in from's graph that links to; written into its container, so that
    // documents the editor would refuse (cycles) can be made.
    static HostGraphNode* Reference(HostMaterial* from, HostMaterial* to)
    {
        HostGraphNode* node = Make(from, ID_GV_REFERENCE, "Reference");
        if (node)
            node->GetOperatorContainer()->SetLink(REFERENCENODE_LINK, to);
        return node;
    }
    static bool Execute(HostMaterial* material, bool& changed) { return GraphMaterial::ExecuteGraph(material, changed); }
    static std::string Joined(const std::vector<std::string>& names)
    {
        // The comma goes in front of a name once there is text: "A", "B" gives "A,B", and "A", "",
        // "B" gives "A,,B".
        std::string text;
        for (const std::string& n : names)
            text += (text.empty() ? "" : ",") + n;
        return text;
    }

    LogCapture log;
};
