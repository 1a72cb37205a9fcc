// The module's static declarations published to the host's node system for one test, as the
// host does when the module attaches, and taken back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <kx/nodes.h>

class PublishedDeclarationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zentor::SetStaticModuleId("lorvane4kx");
        ASSERT_NE(zentor::NodeSystem(), nullptr);
        zentor::Result<void> r = zentor::NodeSystem()->PublishModuleDeclarations(zentor::StaticDeclarations());
        ASSERT_TRUE(r.IsOk()) << r.GetError().ToString();
    }
    void TearDown() override { zentor::NodeSystem()->RevokeModuleDeclarations("lorvane4kx"); }

    static zentor::NodeSystemHost& Host() { return *zentor::NodeSystem(); }
};
