// A host with its node system and the module's declarations published, without loading the
// module; the module's node registrations are taken back after each test.
#pragma once
#include <gtest/gtest.h>

#include <kx/host.h>
#include <kx/nodes.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>

#include "nodes/NModule.h"

#include <algorithm>
#include <string>
#include <vector>

class NodeHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        zentor::SetStaticModuleId("lorvane4kx");
        kx::PublishStaticRegistrations();
        // The build's plug-in folder, where the module's description files are copied.
        kxtest::SetModuleFolder("lorvane4kx", LW_TEST_PLUGIN_DIR);
        ASSERT_NE(Nodes(), nullptr);
    }

    void TearDown() override
    {
        NodeModuleEnd();
        if (Nodes())
            Nodes()->RevokeModuleDeclarations("lorvane4kx");
        kx::AttachHost(nullptr);
    }

    static zentor::NodeSystemHost* Nodes() { return zentor::NodeSystem(); }

    static std::vector<std::string> EntryIds(const char* registryId)
    {
        std::vector<std::string> out;
        for (const zentor::Id& id : Nodes()->GetRegistryEntryIds(zentor::Id(registryId)))
            out.push_back(id.GetString());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The database's data descriptions as the host lists them.
    static std::vector<std::string> Listed(const char* databaseId)
    {
        std::vector<std::string> out;
        auto keys = Nodes()->GetRegisteredDescriptions(zentor::Id(databaseId), zentor::Id("data"), nullptr);
        if (keys.IsOk())
            for (const zentor::IdAndVersion& key : *keys)
                out.push_back(key.id.GetString());
        return out;
    }

    static std::string Console() { return kxhost::Runtime().ConsoleText(); }

    // A node-space object's data, as the host reads it through the base node space.
    static const zentor::DataDictionary* SpaceData(zentor::Object& space)
    {
        return zentor::CallMethodAs<zentor::interfaces::NodeSpaceGetDataFn>(space, zentor::interfaces::kNodeSpace,
                                                                            zentor::interfaces::kNodeSpaceGetData);
    }
};
