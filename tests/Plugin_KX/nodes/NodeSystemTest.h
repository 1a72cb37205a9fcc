// A NodeHostTest with the module's node system started as the module starts it (the core's data,
// the shader catalogue, the node system) and ended after each test. A derived fixture frees what
// it holds of the node system before calling TearDown, and returns from its SetUp when this one
// failed (HasFatalFailure).
#pragma once
#include "NodeHost.h"
#include "ShaderCatalogue.h"
#include "nodes/NodeSystem.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <string>

class NodeSystemTest : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        if (HasFatalFailure())
            return;
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(ShaderCatalogue::Create());
        ASSERT_TRUE(NodeSystemStart()) << Console();
        m_nodeSystemStarted = true;
    }
    void TearDown() override
    {
        if (m_nodeSystemStarted)
            NodeSystemEnd();
        m_nodeSystemStarted = false;
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        NodeHostTest::TearDown();
    }

private:
    bool m_nodeSystemStarted = false;
};
