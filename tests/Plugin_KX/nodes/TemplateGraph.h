// Nodes made from hand-written templates in a host graph, for tests of node and port queries.
#pragma once
#include <gtest/gtest.h>

#include <kx/nodes.h>

#include <memory>
#include <string>
#include <vector>

namespace templategraph {

inline zentor::PortPrototype Port(const char* id, const char* type = "", zentor::Data value = {},
                                  std::vector<zentor::PortPrototype> children = {})
{
    zentor::PortPrototype p;
    p.id = zentor::Id(id);
    if (*type)
        p.dataType = zentor::Id(type);
    p.defaultValue = std::move(value);
    p.children = std::move(children);
    return p;
}

inline zentor::NodeTemplateRef Template(const std::string& id, std::vector<zentor::PortPrototype> inputs,
                                        std::vector<zentor::PortPrototype> outputs = {})
{
    auto prototype = std::make_shared<zentor::NodePrototype>();
    prototype->assetId = {zentor::Id(id), zentor::Id()};
    prototype->inputs = std::move(inputs);
    prototype->outputs = std::move(outputs);
    zentor::NodePrototypeRef ref = prototype;
    return std::make_shared<zentor::NodeTemplate>(
        zentor::Id(id), [ref]() -> zentor::Result<zentor::NodePrototypeRef> { return ref; },
        [](const zentor::ObjectRef&) -> zentor::Result<bool> { return true; });
}

// A new node of the template at the root of the graph; empty (with a test failure) when the
// host refuses it.
inline zentor::GraphNode AddNode(const zentor::GraphModelRef& graph, const zentor::NodeTemplateRef& nodeTemplate)
{
    zentor::Result<zentor::GraphNode> node = graph->AddChild(graph->GetRoot(), zentor::Id(), nodeTemplate);
    EXPECT_TRUE(node.IsOk()) << node.GetError().ToString();
    return node.IsOk() ? *node : zentor::GraphNode();
}

} // namespace templategraph
