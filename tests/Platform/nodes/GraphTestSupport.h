// Small builders for the host graph tests: templates from prototypes, ports, node-system classes.
#pragma once
#include "kxhost/runtime.h"

#include <kx/nodes.h>

#include <gtest/gtest.h>

namespace graphtest {

// The host's node system (this binary's own zentor::NodeSystem() is a module side's, unattached).
inline zentor::NodeSystemHost* Host()
{
    return kxhost::Runtime().NodeSystem();
}

// Children make a port with ports below it. With an empty type the prototype's dataType is left as
// it was constructed, so type must not be null.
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

// The prototype is built once and held by the first callback, so it outlives this call and every
// load answers the same object. The second callback answers the given supported value whatever
// object it is asked about.
inline zentor::NodeTemplateRef Template(const char* id, std::vector<zentor::PortPrototype> inputs,
                                        std::vector<zentor::PortPrototype> outputs, bool supported = true)
{
    auto prototype = std::make_shared<zentor::NodePrototype>();
    prototype->assetId = {zentor::Id(id), zentor::Id()};
    prototype->inputs = std::move(inputs);
    prototype->outputs = std::move(outputs);
    zentor::NodePrototypeRef ref = prototype;
    return std::make_shared<zentor::NodeTemplate>(
        zentor::Id(id), [ref]() -> zentor::Result<zentor::NodePrototypeRef> { return ref; },
        [supported](const zentor::ObjectRef&) -> zentor::Result<bool> { return supported; });
}

// Unwraps a result inside an expression. An error is recorded as a test failure but does not stop
// the test, which goes on with a default T, so a caller that dereferences the value should check
// it first.
template <class T>
T Ok(zentor::Result<T> r)
{
    EXPECT_TRUE(r.IsOk()) << r.GetError().ToString();
    if (r.IsError())
        return T();
    return std::move(*r);
}

// For calls that answer no value: only the failure is recorded.
inline void Ok(zentor::Result<void> r)
{
    EXPECT_TRUE(r.IsOk()) << r.GetError().ToString();
}

inline zentor::GraphNode Child(const zentor::GraphNode& parent, const char* id)
{
    return Ok(parent.FindChild(zentor::Id(id)));
}

// A port of a node: "<" or ">" list, then the port id (and child ids).
inline zentor::GraphNode PortOf(const zentor::GraphNode& node, const char* list, std::vector<const char*> ids)
{
    // Each id is looked up below the item before it, so two ids reach a child port, and an empty
    // list answers the port list itself.
    zentor::GraphNode item = Child(node, list);
    for (const char* id : ids)
        item = Child(item, id);
    return item;
}

// A class that is not found gives null without a failure; an error from Create is recorded by Ok.
inline zentor::ObjectRef PlainNodeSystem()
{
    zentor::ClassRef cls = Host()->FindClass(zentor::Id(zentor::kBaseNodeSystemClassId));
    return cls ? Ok(cls->Create()) : nullptr;
}

// A material node space registered for the test; released at its end.
struct SpaceRegistration {
    zentor::ObjectRef nodeSystem;
    zentor::Registration registration;
    // The node system is made first because the space's init data refers to it, and the space is
    // registered only after it has been initialized. If no space can be made, the constructor
    // returns early and registration stays empty.
    SpaceRegistration(const char* id, zentor::CreateMaterialGraphFunc fill) : nodeSystem(PlainNodeSystem())
    {
        using namespace zentor;
        ClassRef base = Host()->FindClass(Id(kBaseNodeSpaceClassId));
        ObjectRef space = base ? Ok(base->Create()) : nullptr;
        EXPECT_TRUE(space);
        if (!space)
            return;
        DataDictionary data;
        Ok(data.Set(Id("zentor.nodes.nodespace.nodesystemclass"), Data(nodeSystem)));
        Ok(data.Set(Id("zentor.nodes.nodespace.creatematerialgraphfunc"), Data(std::move(fill))));
        Ok(CallMethodAs<interfaces::NodeSpaceInitFn>(*space, interfaces::kNodeSpace, interfaces::kNodeSpaceInit,
                                                     std::move(data)));
        registration = Ok(Host()->InsertRegistryEntry(Id(registry::kMaterialNodeSpaces), Id(id), Data(space), false));
    }
    // Takes the entry out of the registry while nodeSystem is still held.
    ~SpaceRegistration() { registration.Release(); }
};

} // namespace graphtest
