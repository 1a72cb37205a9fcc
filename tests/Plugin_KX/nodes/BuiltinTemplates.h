// Templates of the host's built-in repository that tests register by hand, without the core node
// descriptions: a new node material's graph needs the material node.
#pragma once
#include "TemplateGraph.h"

#include <kx/nodes.h>

#include <memory>
#include <string>
#include <vector>

namespace templategraph {

// Registers the template under its id in "zentor.node.registry.builtinnodes"; the registration
// is held until released (an empty one, with a test failure, when the host refuses).
inline zentor::Registration RegisterBuiltin(const std::string& id, std::vector<zentor::PortPrototype> inputs,
                                            std::vector<zentor::PortPrototype> outputs = {})
{
    auto prototype = std::make_shared<zentor::NodePrototype>();
    prototype->assetId = {zentor::Id(id), zentor::Id()};
    prototype->inputs = std::move(inputs);
    prototype->outputs = std::move(outputs);
    zentor::NodePrototypeRef ref = prototype;
    zentor::NodeSystemHost* nodes = zentor::NodeSystem();
    zentor::Result<zentor::NodeTemplateRef> made = nodes->CreateLazyNodeTemplate(
        zentor::Id(id), [ref] { return zentor::Result<zentor::NodePrototypeRef>(ref); },
        [](const zentor::ObjectRef&) { return zentor::Result<bool>(true); });
    EXPECT_TRUE(made.IsOk()) << id;
    if (!made.IsOk())
        return {};
    zentor::Result<zentor::Registration> entry = nodes->InsertRegistryEntry(
        zentor::Id(zentor::registry::kBuiltinNodes), zentor::Id(id), zentor::Data(*made), false);
    EXPECT_TRUE(entry.IsOk()) << id;
    return entry.IsOk() ? std::move(*entry) : zentor::Registration();
}

// The material node a new node material's graph starts with, reduced to its colour output.
inline zentor::Registration RegisterMaterialNode()
{
    return RegisterBuiltin("lorvane4kx.nodes.core.material", {},
                           {Port("lorvane4kx.nodes.core.material.outcolor", zentor::types::kColor)});
}

} // namespace templategraph
