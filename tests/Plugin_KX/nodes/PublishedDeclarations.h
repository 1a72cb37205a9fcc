// The module's static declarations published to the host's node system for one test, as the
// host does when the module attaches, and taken back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <kx/host.h>
#include <kx/nodes.h>
#include <kxhost/runtime.h>

class PublishedDeclarationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The module reaches the host's node system through the attached host.
        kx::AttachHost(kxhost::Runtime().Table());
        zentor::SetStaticModuleId("lorvane4kx");
        ASSERT_NE(zentor::NodeSystem(), nullptr);
        zentor::Result<void> r = zentor::NodeSystem()->PublishModuleDeclarations(zentor::StaticDeclarations());
        ASSERT_TRUE(r.IsOk()) << r.GetError().ToString();
    }
    void TearDown() override
    {
        if (zentor::NodeSystem())
            zentor::NodeSystem()->RevokeModuleDeclarations("lorvane4kx");
        kx::AttachHost(nullptr);
    }

    static zentor::NodeSystemHost& Host() { return *zentor::NodeSystem(); }
};
