// The host's material exchange as imports use it: the defaults of the renderer's port bundle, the
// import helper that turns collected values into a group of value nodes, and exchange materials
// read from JSON for tests and the fuzz target.
#include "exchange.h"

#include "nodejson.h"

#include "kxhost/exchangetest.h"

#include <algorithm>

namespace kxhost::nodes {

using namespace zentor;

namespace {

// Supplies the default parameters of one port bundle, turns imported values into graph nodes and
// parses exchange materials from JSON. LoadBundleDefaults and CreateImportHelper accept only the
// bundle named here and return an error for another. An ImportHelper just collects values until
// Finalize, which is the step that changes the graph. ExchangeMaterialFromJson stands apart from
// these: it checks that the bundle is an id but not which one, and packs its parameters in the
// same wrapper as the defaults.
constexpr const char* kLorvaneBundle = "zentor.material.portbundle.lorvane";
constexpr const char* kValueNodeId = "zentor.node.type";
constexpr const char* kGroupName = "Imported values";

// Code that reads the storage finds this wrapper under a parameter's id, not the bare number,
// color or id inside it.
Data Packed(Data value)
{
    return Data(PackedConstantParameter{std::move(value)});
}

// The values the viewport fill writes for a material without parse results; the bundle's defaults.
ParameterStorage BuildLorvaneDefaults()
{
    auto storage = std::make_shared<DataDictionary>();
    auto color = [&](const char* id, Float r, Float g, Float b) { (void)storage->Set(Id(id), Packed(Data(Color{r, g, b}))); };
    auto number = [&](const char* id, Float v) { (void)storage->Set(Id(id), Packed(Data(v))); };
    // Choices are stored as interned ids, as Interned does for values read from JSON, so both
    // sources give ids of the same kind.
    auto choice = [&](const char* id, const char* value) { (void)storage->Set(Id(id), Packed(Data(Id(value).Intern()))); };
    auto vector = [&](const char* id, Float x, Float y, Float z) {
        (void)storage->Set(Id(id), Packed(Data(Vector3{x, y, z})));
    };
    color("overall_tint", 1.0, 1.0, 1.0);
    color("opacity", 1.0, 1.0, 1.0);
    color("emission_color", 1.0, 1.0, 1.0);
    number("emission_weight", 0.0);
    color("diffuse_color", 0.7999999999999999, 0.7999999999999999, 0.7999999999999999);
    number("diffuse_weight", 1.0);
    number("diffuse_roughness", 0.0);
    color("reflection_color", 1.0, 1.0, 1.0);
    number("reflection_weight", 0.0);
    choice("reflection_brdf", "beckmann");
    number("reflection_aniso", 0.0);
    number("reflection_aniso_rot", 0.0);
    choice("fresnel_type", "ior");
    number("reflection_roughness", 0.4);
    number("reflection_ior", 1.5);
    number("metalness", 0.0);
    color("metal_edge_tint", 0.0, 0.0, 0.0);
    color("reflectivity", 0.04, 0.04, 0.04);
    color("transmission_color", 1.0, 1.0, 1.0);
    number("transmission_weight", 0.0);
    number("transmission_roughness", 0.0);
    number("transmission_ior", 1.5);
    number("transmission_disp", 0.0);
    color("sheen_color", 1.0, 1.0, 1.0);
    number("sheen_weight", 0.0);
    number("sheen_roughness", 0.3);
    color("coat_color", 1.0, 1.0, 1.0);
    number("coat_weight", 0.0);
    number("coat_roughness", 0.0);
    choice("coat_fresnel_type", "ior");
    choice("coat_brdf", "beckmann");
    number("coat_ior", 1.4);
    color("coat_reflectivity", 0.027, 0.027, 0.027);
    choice("normal_space", "space_rgb_tangent");
    choice("coat_normal_space", "space_rgb_tangent");
    vector("overall_normal", 0.5, 0.5, 1.0);
    vector("coat_normal", 0.5, 0.5, 1.0);
    number("overall_normal_weight", 1.0);
    number("coat_normal_weight", 1.0);
    color("displacement_rgb", 0.0, 0.0, 0.0);
    number("displacement_scale", 1.0);
    choice("displacement_space", "space_none");
    return storage;
}

// FindChild can succeed and still give an empty node when there is no such port. That case becomes
// an error here, so callers need to check only IsError before they use the port.
Result<GraphNode> NodePort(const GraphNode& node, bool output, const char* portId)
{
    Result<GraphNode> list = output ? node.GetOutputs() : node.GetInputs();
    if (list.IsError())
        return list.GetError();
    Result<GraphNode> port = list->FindChild(Id(portId));
    if (port.IsError())
        return port.GetError();
    if (port->IsEmpty())
        return Error::IllegalStateCondition(__FILE__, __LINE__, "this->PrivateGetGraph()");
    return port;
}

Result<void> SetInputValue(const GraphNode& node, const char* portId, Data value)
{
    Result<GraphNode> port = NodePort(node, false, portId);
    if (port.IsError())
        return port.GetError();
    return port->SetValue(Id(graphattr::kDefault), std::move(value));
}

// A value node's "in" and "out" carry the type its "datatype" names.
Result<void> SetValueNodeType(const GraphNode& node, const Id& type)
{
    // The flag is NodePort's output argument: "in" is looked up among the node's inputs and "out"
    // among its outputs.
    for (const auto& [output, portId] : {std::pair{false, "in"}, std::pair{true, "out"}}) {
        Result<GraphNode> port = NodePort(node, output, portId);
        if (port.IsError())
            return port.GetError();
        if (Result<void> r = port->SetValue(Id(graphattr::kType), Data(DataTypeName{type})); r.IsError())
            return r;
    }
    return {};
}

// Keeps the values in the order their ids were first given, which is also the order of the nodes
// and ports that Finalize makes. It holds its own reference to the graph. A successful Finalize
// empties the helper, so a second call without new values returns empty outputs and adds no second
// group.
class ImportHelper final : public NodeMaterialImportHelperInterface {
public:
    explicit ImportHelper(GraphModelRef graph) : m_graph(std::move(graph)) {}

    // The type inside this Data is what Finalize later reads with GetTypeId to set up the value
    // node, so a new kind of parameter needs only another call to Add.
    Result<void> AddFloatParameter(Float value, const Id& parameterId) override { return Add(Data(value), parameterId); }
    Result<void> AddColorParameter(const Color& value, const Id& parameterId) override
    {
        return Add(Data(value), parameterId);
    }

    Result<ImportHelperOutputs> Finalize() override
    {
        ImportHelperOutputs outputs;
        // Checked before the node system is asked for, so an import without values succeeds even
        // when there is none. No group is made then, and outputs.node stays as it was constructed.
        if (m_values.empty())
            return outputs;
        NodeSystemHost* host = NodeSystem();
        if (!host)
            return Error::IllegalStateCondition(__FILE__, __LINE__, "host != nullptr");
        // Loaded before the group is added, so a load error returns with the graph unchanged.
        Result<NodeTemplateRef> valueTemplate = host->LoadTemplate(Id(kBuiltinRepositoryId), Id(kValueNodeId));
        if (valueTemplate.IsError())
            return valueTemplate.GetError();
        Result<GraphNode> group = m_graph->AddGroup(m_graph->GetRoot(), Id());
        if (group.IsError())
            return group.GetError();
        if (Result<void> named = group->SetName(HostString(kGroupName)); named.IsError())
            return named.GetError();
        Result<GraphNode> groupOutputs = group->GetOutputs();
        if (groupOutputs.IsError())
            return groupOutputs.GetError();
        // Each value gives one node and one port on the group. A Float 0.5 added as
        // "diffuse_weight" becomes a node of that name whose "in" holds 0.5, with its "out" wired
        // to a group output with the id "diffuse_weight".
        for (const auto& [parameterId, value] : m_values) {
            Result<GraphNode> node = m_graph->AddChild(*group, Id(), *valueTemplate);
            if (node.IsError())
                return node.GetError();
            if (Result<void> r = node->SetName(HostString(parameterId.GetCString())); r.IsError())
                return r.GetError();
            // The type goes to two places, the "datatype" input here and the type attribute of
            // both ports below. Both are taken from the value's own type id, so they agree.
            if (Result<void> r = SetInputValue(*node, "datatype", Data(value.GetTypeId())); r.IsError())
                return r.GetError();
            if (Result<void> r = SetValueNodeType(*node, value.GetTypeId()); r.IsError())
                return r.GetError();
            if (Result<void> r = SetInputValue(*node, "in", value); r.IsError())
                return r.GetError();
            Result<GraphNode> nodeOutputs = node->GetOutputs();
            if (nodeOutputs.IsError())
                return nodeOutputs.GetError();
            Result<GraphNode> out = nodeOutputs->FindChild(Id("out"));
            if (out.IsError())
                return out.GetError();
            // Add keeps parameter ids unique, so no two ports of the group are added under the
            // same id.
            Result<GraphNode> outer = m_graph->AddPort(*groupOutputs, parameterId);
            if (outer.IsError())
                return outer.GetError();
            if (Result<void> r = m_graph->Connect(*out, *outer, 0x101010); r.IsError())
                return r.GetError();
            outputs.ports.push_back({parameterId, parameterId});
        }
        outputs.node = *group;
        // Reached only when every value was placed; after an error the helper still holds what it
        // collected.
        m_values.clear();
        return outputs;
    }

private:
    Result<void> Add(Data value, const Id& parameterId)
    {
        // The id later serves as the node's name and as the id of the group's port, so an empty
        // one is refused here, before Finalize touches the graph.
        if (parameterId.IsEmpty())
            return ZENTOR_ERROR(IllegalArgument, "@An imported value needs a parameter id");
        // A parameter given again keeps its place with the newer value.
        auto same = std::find_if(m_values.begin(), m_values.end(), [&](const auto& e) { return e.first == parameterId; });
        if (same != m_values.end())
            same->second = std::move(value);
        else
            m_values.emplace_back(parameterId, std::move(value));
        return {};
    }

    GraphModelRef m_graph;
    // A list of pairs and not a map, because the order of first appearance has to survive; Add
    // searches it from the front for an id given again.
    std::vector<std::pair<Id, Data>> m_values;
};

} // namespace

Result<ParameterStorage> LoadBundleDefaults(const Id& bundleId)
{
    if (bundleId != Id(kLorvaneBundle))
        return ZENTOR_ERROR(IllegalArgument, "@No parameter defaults for bundle " + bundleId.GetString());
    // Built on the first call and then shared: each later call returns the same storage, so
    // callers must treat it as read-only.
    static const ParameterStorage defaults = BuildLorvaneDefaults();
    return defaults;
}

Result<NodeMaterialImportHelperRef> CreateImportHelper(const GraphModelRef& graph, const Id& bundleId)
{
    // ImportHelper uses its graph without a check in Finalize, so a null one has to be stopped
    // here.
    if (!graph)
        return ZENTOR_ERROR(NullPointer, "@No graph to import into");
    if (bundleId != Id(kLorvaneBundle))
        return ZENTOR_ERROR(IllegalArgument, "@The import helper does not know bundle " + bundleId.GetString());
    return NodeMaterialImportHelperRef(std::make_shared<ImportHelper>(graph));
}

} // namespace kxhost::nodes

namespace kxtest {

using namespace zentor;

namespace {

Error Malformed(const std::string& what)
{
    return ZENTOR_ERROR(IllegalArgument, "@Exchange material: " + what);
}

// Ids of enumerations compare with the exchange's own, which are interned.
Data Interned(Data value)
{
    if (const Id* id = value.GetPtr<Id>())
        return Data(id->Intern());
    return value;
}

} // namespace

// Parses strictly: an unknown key, a value of the wrong kind or a text that is no id ends the call
// with an error, and no partly filled material is returned. An absent or null "parameters" leaves
// the material's storage unset, while {} gives it an empty one.
Result<MaterialExchangeData> ExchangeMaterialFromJson(const std::string& text)
{
    using kxhost::nodes::DataFromJson;
    using kxhost::nodes::JsonStrings;
    Json::Value root;
    std::string error;
    if (!kxhost::nodes::ParseJson(text, root, error))
        return Malformed(error);
    if (!root.isObject())
        return Malformed("the material is an object");
    // Has to come before the lookups below: on an object that is not const, jsoncpp's operator[]
    // adds a null member for a key that is absent.
    for (const std::string& key : root.getMemberNames())
        if (key != "bundle" && key != "parameters" && key != "textures")
            return Malformed("no key \"" + key + "\"");
    MaterialExchangeData material;
    const Json::Value& bundle = root["bundle"];
    if (!bundle.isNull() && !bundle.isString())
        return Malformed("\"bundle\" is an id");
    if (bundle.isString() && !Id::IsAcceptedText(bundle.asString()))
        return Malformed("\"" + bundle.asString() + "\" is not an id");
    material.bundleId = Id(bundle.asString());

    const Json::Value& parameters = root["parameters"];
    if (!parameters.isNull()) {
        if (!parameters.isObject())
            return Malformed("\"parameters\" is an object or null");
        auto storage = std::make_shared<DataDictionary>();
        for (const std::string& key : kxhost::nodes::OrderedMemberNames(parameters)) {
            if (key.empty() || !Id::IsAcceptedText(key))
                return Malformed("\"" + key + "\" is not a parameter id");
            const Json::Value& entry = parameters[key];
            // {"unpacked": value} stores the value itself, not as a packed constant.
            const bool unpacked = entry.isObject() && entry.size() == 1 && entry.isMember("unpacked");
            Result<Data> value = DataFromJson(unpacked ? entry["unpacked"] : entry, JsonStrings::Ids);
            if (value.IsError())
                return value.GetError();
            // Interning applies only to the packed form; an unpacked id stays as DataFromJson
            // returned it.
            Data stored = unpacked ? std::move(*value) : Data(PackedConstantParameter{Interned(std::move(*value))});
            if (Result<void> r = storage->Set(Id(key).Intern(), std::move(stored)); r.IsError())
                return r.GetError();
        }
        material.parameters = std::move(storage);
    }

    const Json::Value& textures = root["textures"];
    if (!textures.isNull()) {
        if (!textures.isObject())
            return Malformed("\"textures\" is an object or null");
        for (const std::string& key : kxhost::nodes::OrderedMemberNames(textures)) {
            if (key.empty() || !Id::IsAcceptedText(key))
                return Malformed("\"" + key + "\" is not a parameter id");
            const Json::Value& entry = textures[key];
            // A text is the image's URL; any other value is stored as it is.
            if (entry.isString()) {
                material.textures[Id(key).Intern()] = Data(zentor::ImageReference{zentor::Url{entry.asString()}});
                continue;
            }
            Result<Data> value = DataFromJson(entry, JsonStrings::Ids);
            if (value.IsError())
                return value.GetError();
            material.textures[Id(key).Intern()] = std::move(*value);
        }
    }
    return material;
}

} // namespace kxtest
