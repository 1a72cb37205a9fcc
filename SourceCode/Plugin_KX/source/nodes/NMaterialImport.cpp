/*
 * Turns the exchange data of one material type into a node graph: a material node wired to an
 * output node, with samplers, value nodes and bump nodes feeding it. MaterialImport::Import walks
 * two tables, one of value steps and one of bump inputs, and sends each row through the mappers. A
 * texture becomes a sampler. A plain value goes to a shared import helper, whose outputs are wired
 * to the material node once the helper is finalized, so that has to follow the last value step.
 * The end of the code declares a component, a class and a registry entry during static
 * initialization, through which the host reaches the import.
 */
#include "nodes/NMaterialImport.h"

#include "base/Files.h"
#include "base/LWFile.h"
#include "base/Utils.h"
#include "nodes/NFileBundle.h"
#include "nodes/NMaterialImportMapping.h"
#include "nodes/NNodeUtils.h"

#include <kx/host.h>

#include <cmath>
#include <string>
#include <type_traits>

using namespace zentor;

namespace {

constexpr const char* kSourceFile = "source/nodes/NMaterialImport";
// This one id serves three purposes in Import: it is the accepted material type, the bundle the
// helper is initialized with and the bundle the defaults are loaded from. Changing it changes all
// three together.
constexpr const char* kLorvaneBundle = "zentor.material.portbundle.lorvane";
constexpr const char* kImportRegistry = "zentor.nodes.registry.nodematerialimports";

constexpr const char* kMaterialNodeId = "lorvane4kx.nodes.core.material";
constexpr const char* kMaterialOutColor = "lorvane4kx.nodes.core.material.outcolor";
constexpr const char* kOutputNodeId = "lorvane4kx.node.output";
constexpr const char* kOutputSurface = "lorvane4kx.node.output.surface";
constexpr const char* kSamplerNodeId = "lorvane4kx.nodes.core.texturesampler";
constexpr const char* kSamplerFile = "lorvane4kx.nodes.core.texturesampler.tex0";
constexpr const char* kSamplerOutColor = "lorvane4kx.nodes.core.texturesampler.outcolor";
constexpr const char* kBumpNodeId = "lorvane4kx.nodes.core.bumpmap";
constexpr const char* kBumpOut = "lorvane4kx.nodes.core.bumpmap.out";
constexpr const char* kBumpInputType = "lorvane4kx.nodes.core.bumpmap.inputtype";
constexpr const char* kValueNodeId = "zentor.node.type";
// These four ids do more than name a port: MapImportEnumParameter compares against them to choose
// the value mapper. A port used for an enumeration but not compared there is treated as a normal
// space.
constexpr const char* kReflFresnelPort = "lorvane4kx.nodes.core.material.refl_fresnel_mode";
constexpr const char* kCoatFresnelPort = "lorvane4kx.nodes.core.material.coat_fresnel_mode";
constexpr const char* kReflBrdfPort = "lorvane4kx.nodes.core.material.refl_brdf";
constexpr const char* kCoatBrdfPort = "lorvane4kx.nodes.core.material.coat_brdf";

// The port of a node's "<" (inputs) or ">" (outputs) list; an empty handle is the host's
// empty-graph error.
Result<GraphNode> FindPort(const GraphNode& node, bool outputs, const Id& portId)
{
    if (node.IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    Result<GraphNode> list = outputs ? GraphNodeGetOutputs(node) : GraphNodeGetInputs(node);
    if (list.IsError())
        return list.GetError();
    // A lookup can succeed and still give an empty handle, so the error test alone is not enough.
    // The IsEmpty test below turns a missing port into an error before a caller connects or writes
    // to it.
    Result<GraphNode> port = GraphNodeFindChild(*list, portId);
    if (port.IsError())
        return port.GetError();
    if (port->IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    return port;
}

// Looks up the source among the outputs and the target among the inputs, and makes the wire once
// both are found. A wrong id therefore ends in an error with no connection made.
Result<void> ConnectPorts(const GraphNode& source, const Id& outputId, const GraphNode& target, const Id& inputId)
{
    Result<GraphNode> output = FindPort(source, true, outputId);
    if (output.IsError())
        return output.GetError();
    Result<GraphNode> input = FindPort(target, false, inputId);
    if (input.IsError())
        return input.GetError();
    return GraphNodeConnect(*output, *input, kDefaultWires);
}

// The mapped port of a parameter: no table is a consistency failure and fails the step, no
// row an illegal-argument error.
Result<Id> MappedPort(const Id& parameterId)
{
    if (!GetMaterialImportMapping()) {
        ReportAssertion(kSourceFile, __LINE__);
        return ZENTOR_ERROR(IllegalState, "@The material import mapping does not exist");
    }
    // The table is tested first because an empty id from this lookup is read as a missing row.
    // Import stops on either error, so each color or float step needs a row in the mapping.
    const Id port = FindMaterialImportPort(parameterId);
    if (port.IsEmpty())
        return ZENTOR_ERROR(IllegalArgument, "@Missing parameter mapping for Id " + parameterId.GetString());
    return port;
}

// MapImportParameter names AddToHelper<T> for each type it is built with, even where its flag
// keeps that branch from running. That is why a Vector3 version has to exist although it can do
// nothing but fail.
template <class T>
Result<void> AddToHelper(NodeMaterialImportHelperInterface& helper, const T& value, const Id& parameterId);
template <>
Result<void> AddToHelper<Float>(NodeMaterialImportHelperInterface& helper, const Float& value, const Id& parameterId)
{
    return helper.AddFloatParameter(value, parameterId);
}
template <>
Result<void> AddToHelper<Color>(NodeMaterialImportHelperInterface& helper, const Color& value, const Id& parameterId)
{
    return helper.AddColorParameter(value, parameterId);
}
// Normals only ever arrive as textures: the helper takes no vectors.
template <>
Result<void> AddToHelper<Vector3>(NodeMaterialImportHelperInterface&, const Vector3&, const Id&)
{
    return ZENTOR_ERROR(IllegalState);
}

// The value steps of the import, in its order; enumerations are steps of their own.
enum class StepKind { Color, Float, Enum };
// One row of the value import. Color and Float rows find their port through the mapping by
// parameterId, while Enum rows carry the port themselves in enumPort and have no label, since they
// create no node.
struct ImportStep {
    const char* label; // none for enumerations
    const char* parameterId;
    StepKind kind;
    const char* enumPort; // enumerations only
};
const ImportStep kImportSteps[] = {
    {"Diffuse color", "diffuse_color", StepKind::Color, nullptr},
    {"Diffuse weight", "diffuse_weight", StepKind::Float, nullptr},
    {"Diffuse roughness", "diffuse_roughness", StepKind::Float, nullptr},
    {"Overall tint", "overall_tint", StepKind::Color, nullptr},
    {"Opacity", "opacity", StepKind::Color, nullptr},
    {"Emission color", "emission_color", StepKind::Color, nullptr},
    {"Emission weight", "emission_weight", StepKind::Float, nullptr},
    {"Reflection color", "reflection_color", StepKind::Color, nullptr},
    {"Reflection weight", "reflection_weight", StepKind::Float, nullptr},
    {"Reflection IOR", "reflection_ior", StepKind::Float, nullptr},
    {"Reflection roughness", "reflection_roughness", StepKind::Float, nullptr},
    {"Metalness", "metalness", StepKind::Float, nullptr},
    {"Reflection anisotropy", "reflection_aniso", StepKind::Float, nullptr},
    {"Reflection rotation", "reflection_aniso_rot", StepKind::Float, nullptr},
    {"Reflectivity", "reflectivity", StepKind::Color, nullptr},
    {"Metal edge tint", "metal_edge_tint", StepKind::Color, nullptr},
    {nullptr, "fresnel_type", StepKind::Enum, kReflFresnelPort},
    {nullptr, "reflection_brdf", StepKind::Enum, kReflBrdfPort},
    {"Sheen color", "sheen_color", StepKind::Color, nullptr},
    {"Sheen weight", "sheen_weight", StepKind::Float, nullptr},
    {"Sheen roughness", "sheen_roughness", StepKind::Float, nullptr},
    {"Coat color", "coat_color", StepKind::Color, nullptr},
    {"Coat weight", "coat_weight", StepKind::Float, nullptr},
    {"Coat reflectivity", "coat_reflectivity", StepKind::Color, nullptr},
    {"Coat roughness", "coat_roughness", StepKind::Float, nullptr},
    {"Coat IOR", "coat_ior", StepKind::Float, nullptr},
    {nullptr, "coat_brdf", StepKind::Enum, kCoatBrdfPort},
    {nullptr, "coat_fresnel_type", StepKind::Enum, kCoatFresnelPort},
    {"Transmission color", "transmission_color", StepKind::Color, nullptr},
    {"Transmission weight", "transmission_weight", StepKind::Float, nullptr},
    {"Transmission roughness", "transmission_roughness", StepKind::Float, nullptr},
    {"Transmission IOR", "transmission_ior", StepKind::Float, nullptr},
    {"Transmission dispersion", "transmission_disp", StepKind::Float, nullptr},
};
// Pins the number of rows, 11 colors, 18 floats and 4 enumerations, so that a row lost or added by
// accident stops the build. Change the number together with the table.
static_assert(sizeof(kImportSteps) / sizeof(kImportSteps[0]) == 33);

// One bump slot of the material node. The fields normal, weight and space are parameter ids of the
// exchange, while materialPort is the material input that the bump node's output is wired to. The
// two labels name the sampler and the value node that may be made.
struct BumpInput {
    const char* materialPort;
    const char* normal;
    const char* weight;
    const char* space;
    const char* normalLabel;
    const char* weightLabel;
};
const BumpInput kBumpInputs[] = {
    {"lorvane4kx.nodes.core.material.bump_input", "overall_normal", "overall_normal_weight", "normal_space",
     "Overall bump", "Overall bump weight"},
    {"lorvane4kx.nodes.core.material.coat_bump_input", "coat_normal", "coat_normal_weight", "coat_normal_space",
     "Coat bump", "Coat bump weight"},
};

// Parameter ids of the exchange, shared by every import.
const Id& InternedParameterId(const char* text)
{
    // One map per thread, so no lock is needed. The returned reference stays valid while the map
    // grows, because an unordered_map does not move its elements on a rehash, but it must not
    // outlive the thread.
    thread_local std::unordered_map<std::string, Id> ids;
    auto [it, added] = ids.try_emplace(text);
    // An id is built and interned just on the first request for its text; later calls return the
    // stored one.
    if (added)
        it->second = Id(text).Intern();
    return it->second;
}

// What the class storage keeps of the tables before the component filled them.
struct SavedMethods {
    // Sized by the interface constants and not by the tables' actual lengths, so BindMethods has
    // to keep its copy loops within these bounds.
    MethodEntry object[interfaces::kObjectMethodCount];
    MethodEntry import[interfaces::kNodeMaterialImportMethodCount];
};

} // namespace

// --- Parameter reads ----------------------------------------------------------------------------

template <class T>
Result<TypedConstantParameter<T>> GetParameterOrDefault(const ParameterStorage& parameters,
                                                        const ParameterStorage& defaults, const Id& parameterId)
{
    Result<TypedConstantParameter<T>> own = ReadTypedConstantParameter<T>(parameters, parameterId);
    // Any failed read of the material's own value leads to the default, not just an absent entry.
    // An error comes back to the caller when the default cannot be read either.
    if (own.IsOk())
        return own;
    return ReadTypedConstantParameter<T>(defaults, parameterId);
}

// Compares the value in effect with the bundle's default. A parameter the material does not hold
// counts as default, since both reads then give the same value: with a default of 1.0 and no own
// entry, 1.0 is compared with 1.0. Without a readable default the answer is false, so the value is
// not skipped.
template <class T>
bool ImportParameterSet::IsDefault(const Id& parameterId) const
{
    Result<TypedConstantParameter<T>> fallback = ReadTypedConstantParameter<T>(defaults, parameterId);
    if (fallback.IsError())
        return false;
    Result<TypedConstantParameter<T>> effective = GetParameterOrDefault<T>(parameters, defaults, parameterId);
    if (effective.IsError())
        return false;
    // Exact and ordered: a NaN is never equal.
    return effective->value == fallback->value;
}

// The template bodies live in this source file, so other files can link just against the types
// instantiated here. A further type used elsewhere needs its own line.
template Result<TypedConstantParameter<Float>> GetParameterOrDefault<Float>(const ParameterStorage&,
                                                                            const ParameterStorage&, const Id&);
template Result<TypedConstantParameter<Color>> GetParameterOrDefault<Color>(const ParameterStorage&,
                                                                            const ParameterStorage&, const Id&);
template bool ImportParameterSet::IsDefault<Float>(const Id&) const;
template bool ImportParameterSet::IsDefault<Color>(const Id&) const;

// --- Enumerations --------------------------------------------------------------------------------

Int64 MapFresnelMode(const Id& valueId)
{
    // Two exchange names share mode 1, so the mapping cannot be reversed. For example \"ior\"
    // gives 3, and an unknown name gives -1, which MapImportEnumParameter takes as the sign to
    // leave the port alone.
    const std::string& v = valueId.GetString();
    if (v == "color_edge_tint" || v == "color")
        return 1;
    if (v == "metalness")
        return 2;
    if (v == "ior")
        return 3;
    return -1;
}

Int64 MapBrdf(const Id& valueId)
{
    // Here 0 is a valid mode, for \"beckmann\", so callers have to test for a negative result and
    // not for zero.
    const std::string& v = valueId.GetString();
    if (v == "beckmann")
        return 0;
    if (v == "ggx")
        return 1;
    if (v == "ashikhmin-shirley")
        return 2;
    return -1;
}

Int64 MapNormalSpace(const Id& valueId)
{
    // Follows the same contract as the other two mappers, with -1 for a value that has no mode,
    // but also prints a warning of its own before MapImportEnumParameter adds the one about the
    // kept port.
    const std::string& v = valueId.GetString();
    if (v == "space_heightfield")
        return 0;
    if (v == "space_rgb_tangent")
        return 1;
    if (v == "space_rgb_object")
        return 2;
    kx::Print(FormatStdString("Normal space \"world\" cannot be mapped! [%s:%d]", kSourceFile, __LINE__),
              CONSOLE_WARNING);
    return -1;
}

namespace {

// An enumeration the import cannot carry over costs that choice only: the port keeps its own.
// A null value is one the material does not hold.
void WarnEnumKept(const Id& parameterId, const std::string* value, int line)
{
    constexpr size_t kShown = 64;
    // Limits how much text from the material reaches the console: a value of 70 characters is
    // shown as its first 64 followed by three dots, while one of 64 is shown whole.
    auto cut = [](const std::string& text) { return text.size() > kShown ? text.substr(0, kShown) + "..." : text; };
    const std::string name = cut(parameterId.GetString());
    // The shortened copy of the value is a temporary. It lives until the end of this full
    // statement, which is long enough for the formatting call that reads its c_str().
    const std::string what = value ? FormatStdString("%s value \"%s\" cannot be mapped", name.c_str(),
                                                     cut(*value).c_str())
                                   : FormatStdString("the material has no %s", name.c_str());
    kx::Print(FormatStdString("Lorvane node import: %s, the port keeps its own [%s:%d]", what.c_str(), kSourceFile,
                              line),
              CONSOLE_WARNING);
}

} // namespace

// Reads an enumeration from the material's own parameters, never from the defaults, and writes the
// mapped mode to the port. A missing entry or an unmapped value is a warning and still a success,
// whereas an entry that does not hold an Id is an error and stops the import.
Result<void> MapImportEnumParameter(const GraphNode& node, const Id& portId, const Id& parameterId,
                                    const MaterialExchangeData& exchangeData)
{
    // The empty storage reference reads as an empty storage.
    const Data* entry = exchangeData.parameters ? exchangeData.parameters->Find(parameterId) : nullptr;
    if (!entry) {
        WarnEnumKept(parameterId, nullptr, __LINE__);
        return {};
    }
    const PackedConstantParameter* packed = entry->GetPtr<PackedConstantParameter>();
    const Id* value = packed ? packed->value.GetPtr<Id>() : nullptr;
    if (!value)
        return ZENTOR_ERROR(IllegalState);
    const std::string& port = portId.GetString();
    // The port decides which mapper applies. With the coat BRDF port and the value \"ggx\",
    // MapBrdf gives 1 and that is written as the port's default value. The bump node's input type
    // port matches none of the four ids and so reaches MapNormalSpace.
    Int64 mode = -1;
    if (port == kReflFresnelPort || port == kCoatFresnelPort)
        mode = MapFresnelMode(*value);
    else if (port == kReflBrdfPort || port == kCoatBrdfPort)
        mode = MapBrdf(*value);
    else
        mode = MapNormalSpace(*value);
    if (mode < 0) {
        WarnEnumKept(parameterId, &value->GetString(), __LINE__);
        return {};
    }
    // The port is looked up after the mapping has succeeded, so a kept value never fails because
    // of the port.
    Result<GraphNode> target = FindPort(node, false, portId);
    if (target.IsError())
        return target.GetError();
    // A write that fails is the result: the port would otherwise keep its old mode unnoticed.
    return GraphNodeSetValue(*target, Id(graphattr::kDefault), Data(mode));
}

// --- Nodes the mappers make --------------------------------------------------------------------

Id GetLorvaneExchangeBundleId()
{
    return Id(kLorvaneBundle);
}

// Creates a sampler for one texture, writes the file into its port bundle and wires its color
// output to the target. The file is written before the wire is made, so a failed write leaves the
// target port unconnected.
Result<void> CreateImportTextureSampler(const GraphModelRef& graph, HostDocument* importContext,
                                        const ImageReference& image, const HostString& label,
                                        const GraphNode& targetNode, const Id& targetPortId)
{
    Result<GraphNode> sampler = CreateGraphNode(graph, Id(kSamplerNodeId), label);
    if (sampler.IsError())
        return sampler.GetError();
    LWFile file;
    file.Reset();
    // Blanks around the URL text would keep it from parsing as a URL (a file URL would lose its
    // root), so they go before the conversion as well as after it.
    std::string urlText = image.url.text;
    TrimChar(urlText, ' ');
    // The path is made relative with the help of the import's document. Of the file record, just
    // this field is set here; the rest stays as Reset left it.
    file.path = ToRelativeTexturePath(UrlToString(zentor::Url{urlText}), true, false, importContext);
    TrimString(file.path, U' ');
    if (Result<void> written = WriteFilePortBundle(*sampler, Id(kSamplerFile), 0, file); written.IsError())
        return written;
    return ConnectPorts(*sampler, Id(kSamplerOutColor), targetNode, targetPortId);
}

// Creates a constant node from a packed parameter and wires it to the target. It takes Float
// values and nothing else, and both type checks come before the node is created, so a wrong type
// adds nothing to the graph.
Result<void> CreateImportValueNode(const GraphModelRef& graph, const Data& entry, const HostString& name,
                                   const GraphNode& targetNode, const Id& targetPortId)
{
    const PackedConstantParameter* packed = entry.GetPtr<PackedConstantParameter>();
    if (!packed)
        return ZENTOR_ERROR(IllegalState);
    const Float* value = packed->value.GetPtr<Float>();
    if (!value)
        return ZENTOR_ERROR(IllegalState);
    Result<GraphNode> node = CreateGraphNode(graph, Id(kValueNodeId), name);
    if (node.IsError())
        return node.GetError();
    if (Result<void> r = SetInputPortValue(*node, Id("datatype"), Data(Id(types::kFloat))); r.IsError())
        return r;
    if (Result<void> r = SetInputPortValue(*node, Id("in"), Data(*value)); r.IsError())
        return r;
    return ConnectPorts(*node, Id("out"), targetNode, targetPortId);
}

// --- Mappers ---------------------------------------------------------------------------------------

namespace {

// The core keeps single-precision values.
bool SameAsStored(Float a, Float b)
{
    // Both sides are narrowed before comparing. A default of 0.1 and the same number after a trip
    // through single precision, about 0.1000000015, differ as doubles but are equal here.
    return float(a) == float(b);
}
bool SameAsStored(const Color& a, const Color& b)
{
    return SameAsStored(a.r, b.r) && SameAsStored(a.g, b.g) && SameAsStored(a.b, b.b);
}
bool SameAsStored(const Vector3& a, const Vector3& b)
{
    return SameAsStored(a.x, b.x) && SameAsStored(a.y, b.y) && SameAsStored(a.z, b.z);
}

// Whether the target port already holds the bundle's default of the parameter. The defaults are
// the host's and need not be the node's own, and a value left out would leave the node's.
template <class T>
bool TargetHoldsValue(const GraphNode& targetNode, const Id& portId, const ParameterStorage& defaults,
                      const Id& parameterId)
{
    Result<TypedConstantParameter<T>> fallback = ReadTypedConstantParameter<T>(defaults, parameterId);
    Result<GraphNode> port = FindPort(targetNode, false, portId);
    // Every failure in this function answers false. That is the cautious side: the caller then
    // writes the value explicitly instead of relying on what the port holds.
    if (fallback.IsError() || port.IsError())
        return false;
    Result<Data> stored = GraphNodeGetValue(*port, Id(graphattr::kDefault));
    if (stored.IsError())
        return false;
    if (const T* value = stored->GetPtr<T>())
        return SameAsStored(*value, fallback->value);
    // A color port may hold its value with alpha. Alpha is left out of the comparison, so a stored
    // (1, 1, 1, 0.5) matches a default of (1, 1, 1).
    if constexpr (std::is_same_v<T, Color>) {
        if (const ColorA* value = stored->GetPtr<ColorA>())
            return SameAsStored(Color{value->r, value->g, value->b}, fallback->value);
    }
    return false;
}

} // namespace

// Brings one parameter to its port in a fixed order of precedence: a texture first, then nothing
// at all if the port already has the right value, then the plain value. With writeFlag the value
// goes to the helper and is wired later by ConnectHelperOutputs; without it a value node is
// created and wired at once.
template <class T>
Result<void> MapImportParameter(const GraphModelRef& graph, const MaterialExchangeData& exchangeData,
                                HostDocument* importContext, const Id& parameterId, const HostString& label,
                                const GraphNode& targetNode, const ImportParameterSet& parameterSet, bool writeFlag)
{
    Result<Id> port = MappedPort(parameterId);
    if (port.IsError())
        return port.GetError();
    // A texture wins over a value under the same parameter id, and is handled before the default
    // test. Otherwise a parameter with a default value and a texture could lose its texture.
    auto texture = exchangeData.textures.find(parameterId);
    if (texture != exchangeData.textures.end()) {
        const ImageReference* image = texture->second.template GetPtr<ImageReference>();
        if (!image)
            return ZENTOR_ERROR(IllegalState, "@No image reference for parameter " + parameterId.GetString());
        return CreateImportTextureSampler(graph, importContext, *image, label, targetNode, *port);
    }
    // Both tests are needed. If the material and the bundle's default say 1.0 but the new node
    // starts at 0.8, the first test passes and the second fails, so 1.0 is still written.
    if (parameterSet.IsDefault<T>(parameterId) &&
        TargetHoldsValue<T>(targetNode, *port, parameterSet.defaults, parameterId))
        return {};
    if (writeFlag) {
        Result<TypedConstantParameter<T>> value =
            GetParameterOrDefault<T>(parameterSet.parameters, parameterSet.defaults, parameterId);
        if (value.IsError())
            return value.GetError();
        if (!parameterSet.helper)
            return ZENTOR_ERROR(NullPointer);
        return AddToHelper<T>(*parameterSet.helper, value->value, parameterId);
    }
    // This path reads the material's own entry and does not fall back to the defaults, because
    // CreateImportValueNode needs the packed entry itself.
    const Data* entry = parameterSet.parameters ? parameterSet.parameters->Find(parameterId) : nullptr;
    if (!entry)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "parameterDataPtr != nullptr");
    return CreateImportValueNode(graph, *entry, label, targetNode, *port);
}

// Float and Color are offered to other files. The Vector3 version is instantiated implicitly by
// InsertBumpMap further down, so it is available in this file alone.
template Result<void> MapImportParameter<Float>(const GraphModelRef&, const MaterialExchangeData&, HostDocument*,
                                                const Id&, const HostString&, const GraphNode&,
                                                const ImportParameterSet&, bool);
template Result<void> MapImportParameter<Color>(const GraphModelRef&, const MaterialExchangeData&, HostDocument*,
                                                const Id&, const HostString&, const GraphNode&,
                                                const ImportParameterSet&, bool);

// Wires the finalized helper's outputs to the material node, finding each input through the same
// mapping the value steps used. Unlike MappedPort, it passes over an output without a row instead
// of failing.
Result<void> ConnectHelperOutputs(const ImportHelperOutputs& outputs, const GraphNode& materialNode)
{
    if (!GetMaterialImportMapping()) {
        ReportAssertion(kSourceFile, __LINE__);
        return ZENTOR_ERROR(IllegalState, "@The material import mapping does not exist");
    }
    for (const auto& [parameterId, outputId] : outputs.ports) {
        const Id port = FindMaterialImportPort(parameterId);
        if (port.IsEmpty())
            continue;
        if (Result<void> r = ConnectPorts(outputs.node, outputId, materialNode, port); r.IsError())
            return r;
    }
    return {};
}

void LogImportFailure(const Error& error, int line)
{
    kx::Print(FormatStdString("Lorvane node import: Failed to import with error: %s [%s:%d]",
                              error.GetMessage().c_str(), kSourceFile, line),
              CONSOLE_WARNING);
}

// --- The import ------------------------------------------------------------------------------------

Result<void> MaterialImport::InsertBumpMap(const GraphModelRef& graph, const MaterialExchangeData& exchangeData,
                                           HostDocument* importContext, const GraphNode& materialNode,
                                           const Id& materialPortId, const Id& normalParameter,
                                           const Id& weightParameter, const Id& spaceParameter,
                                           const HostString& normalLabel, const HostString& weightLabel,
                                           const ImportParameterSet& parameterSet)
{
    // Without a normal texture no bump node is made and the weight and space are ignored. The test
    // also guarantees that the Vector3 call below takes the texture branch, the one that can carry
    // a normal.
    if (exchangeData.textures.find(normalParameter) == exchangeData.textures.end())
        return {};
    Result<GraphNode> bump = CreateGraphNode(graph, Id(kBumpNodeId), HostString());
    if (bump.IsError())
        return bump.GetError();
    if (Result<void> r = ConnectPorts(*bump, Id(kBumpOut), materialNode, materialPortId); r.IsError())
        return r;
    if (Result<void> r = MapImportParameter<Vector3>(graph, exchangeData, importContext, normalParameter, normalLabel,
                                                     *bump, parameterSet, false);
        r.IsError())
        return r;
    // The weight port is on the bump node, while helper outputs are wired to the material node.
    // The flag is therefore false, which gives the weight a value node of its own.
    if (Result<void> r = MapImportParameter<Float>(graph, exchangeData, importContext, weightParameter, weightLabel,
                                                   *bump, parameterSet, false);
        r.IsError())
        return r;
    return MapImportEnumParameter(*bump, Id(kBumpInputType), spaceParameter, exchangeData);
}

// Builds the graph in stages: material and output nodes, helper and defaults, value steps, bump
// maps, then the helper's outputs. The first error ends the import, is logged once and is returned
// to the caller.
Result<void> MaterialImport::Import(const GraphModelRef& graph, const MaterialExchangeData& exchangeData,
                                    HostDocument* importContext)
{
    // The line is passed in at each call because __LINE__ expands where it is written; inside the
    // lambda it would give the same number for every failure.
    const auto fail = [](const Error& error, int line) -> Result<void> {
        LogImportFailure(error, line);
        return error;
    };
    // Tested before any node is created, so a material of another type leaves the graph untouched.
    if (exchangeData.bundleId.GetString() != GetLorvaneExchangeBundleId().GetString())
        return fail(ZENTOR_ERROR(IllegalArgument, "@Unable to handle material type " + exchangeData.bundleId.GetString()),
                    __LINE__);
    Result<GraphNode> material = CreateGraphNode(graph, Id(kMaterialNodeId), HostString("Material"));
    if (material.IsError())
        return fail(material.GetError(), __LINE__);
    Result<GraphNode> outColor = FindPort(*material, true, Id(kMaterialOutColor));
    if (outColor.IsError())
        return fail(outColor.GetError(), __LINE__);
    Result<GraphNode> output = CreateGraphNode(graph, Id(kOutputNodeId), HostString("Output"));
    if (output.IsError())
        return fail(output.GetError(), __LINE__);
    Result<GraphNode> surface = FindPort(*output, false, Id(kOutputSurface));
    if (surface.IsError())
        return fail(surface.GetError(), __LINE__);
    if (Result<void> r = GraphNodeConnect(*outColor, *surface, kDefaultWires); r.IsError())
        return fail(r.GetError(), __LINE__);

    Result<NodeMaterialImportHelperRef> helper =
        NodeMaterialImportHelperInterface::CreateAndInitialize(graph, GetLorvaneExchangeBundleId());
    if (helper.IsError())
        return fail(helper.GetError(), __LINE__);
    Result<ParameterStorage> defaults = ParameterStorageInterface::LoadDefaults(GetLorvaneExchangeBundleId());
    if (defaults.IsError())
        return fail(defaults.GetError(), __LINE__);
    // The order has to match the fields of the set: the material's own values, the bundle's
    // defaults, the helper. Swapping the first two would compile, as both are parameter storages,
    // but defaults would then override the material.
    const ImportParameterSet parameterSet{exchangeData.parameters, *defaults, *helper};

    for (const ImportStep& step : kImportSteps) {
        // The set of steps is fixed and does not depend on what the material contains. Parameters
        // it lacks are resolved through the defaults or, for enumerations, reported and left
        // alone.
        const Id& parameterId = InternedParameterId(step.parameterId);
        Result<void> r;
        if (step.kind == StepKind::Enum)
            r = MapImportEnumParameter(*material, Id(step.enumPort), parameterId, exchangeData);
        else if (step.kind == StepKind::Color)
            r = MapImportParameter<Color>(graph, exchangeData, importContext, parameterId, HostString(step.label),
                                          *material, parameterSet, true);
        else
            r = MapImportParameter<Float>(graph, exchangeData, importContext, parameterId, HostString(step.label),
                                          *material, parameterSet, true);
        if (r.IsError())
            return fail(r.GetError(), __LINE__);
    }
    for (const BumpInput& bump : kBumpInputs) {
        Result<void> r = InsertBumpMap(graph, exchangeData, importContext, *material, Id(bump.materialPort),
                                       InternedParameterId(bump.normal), InternedParameterId(bump.weight),
                                       InternedParameterId(bump.space), HostString(bump.normalLabel),
                                       HostString(bump.weightLabel), parameterSet);
        if (r.IsError())
            return fail(r.GetError(), __LINE__);
    }

    // The mapper tests the helper just when it has a value to add. If textures or matching
    // defaults covered every step, this is the first test before the helper is dereferenced.
    if (!parameterSet.helper)
        return fail(ZENTOR_ERROR(NullPointer), __LINE__);
    Result<ImportHelperOutputs> finalized = parameterSet.helper->Finalize();
    if (finalized.IsError())
        return fail(finalized.GetError(), __LINE__);
    if (Result<void> r = ConnectHelperOutputs(*finalized, *material); r.IsError())
        return fail(r.GetError(), __LINE__);
    return {};
}

// --- The component -------------------------------------------------------------------------------

Result<void> MaterialImport::ImportMethod(Object&, const void*, const GraphModelRef& graph,
                                          const MaterialExchangeData& exchangeData, HostDocument* importContext)
{
    // The object and the context are ignored: the import keeps no state between calls and works
    // from its arguments alone.
    return Import(graph, exchangeData, importContext);
}

// Ties the method to the function type of the interface, so a change to either signature stops the
// build here.
static_assert(std::is_same_v<decltype(MaterialImport::ImportMethod), interfaces::NodeMaterialImportFn>);

// Puts the import method into the class's interface table and, when given a copy place, first
// saves the entries found there. It returns false, with nothing changed, unless both interface
// tables exist.
bool MaterialImport::BindMethods(ClassTables& tables, const void* context, void* copyPlace)
{
    InterfaceTable* object = tables.Find(Id(interfaces::kObject));
    InterfaceTable* import = tables.Find(Id(interfaces::kNodeMaterialImport));
    if (!object || !import)
        return false;
    // Growing the table comes first, because the save loop and the assignment below index it up to
    // the interface's method count. A table that is already longer is left as it is.
    if (import->methods.size() < interfaces::kNodeMaterialImportMethodCount)
        import->methods.resize(interfaces::kNodeMaterialImportMethodCount);
    if (copyPlace) {
        auto* saved = static_cast<SavedMethods*>(copyPlace);
        // The object table is not resized, so this loop also stops at its actual length. If it is
        // shorter than the interface count, the remaining saved entries are not written.
        for (size_t i = 0; i < interfaces::kObjectMethodCount && i < object->methods.size(); ++i)
            saved->object[i] = object->methods[i];
        for (size_t i = 0; i < interfaces::kNodeMaterialImportMethodCount; ++i)
            saved->import[i] = import->methods[i];
    }
    import->methods[interfaces::kNodeMaterialImportImport] = MethodEntry{ToMethod(&MaterialImport::ImportMethod), context};
    return true;
}

namespace {

const ComponentDeclaration& ImportComponent()
{
    // Built on first use and then shared, so the static declaration below and BuildImportClass
    // work from the same object regardless of which asks first.
    static const ComponentDeclaration declaration = [] {
        ComponentDeclaration d;
        d.id = Id(MaterialImport::kClassId);
        d.interfaces = {Id(interfaces::kNodeMaterialImport)};
        d.fillMethodTable = &MaterialImport::BindMethods;
        // BindMethods casts its copy place to SavedMethods, so the storage requested here must be
        // at least that large.
        d.classStorageSize = sizeof(SavedMethods);
        d.sourceFile = kSourceFile;
        return d;
    }();
    return declaration;
}

Result<ClassRef> BuildImportClass()
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "host != nullptr");
    // The declaration registered with the host takes precedence; the local one is the fallback
    // when the host does not know the component.
    const ComponentDeclaration* declared = host->FindComponent(Id(MaterialImport::kClassId));
    ClassBuilder builder{Id(MaterialImport::kClassId)};
    if (Result<void> r = builder.AddComponent(declared ? *declared : ImportComponent()); r.IsError())
        return r.GetError();
    return builder.Finalize();
}

// The registration entry of the import class, as the host lists node-material imports.
const RegistryEntryDeclaration NodeSpaceLorvaneImportRegistration{
    Id(kImportRegistry), Id(MaterialImport::kClassId),
    []() -> Result<Data> {
        // The class is looked up inside the callback, so creating this entry does not require the
        // host or the class to exist yet.
        NodeSystemHost* host = NodeSystem();
        if (!host)
            return Error::IllegalStateCondition(__FILE__, __LINE__, "host != nullptr");
        ClassRef cls = host->FindClass(Id(MaterialImport::kClassId));
        // Two different cases are covered: no reference at all, and a reference to a class that is
        // itself null. Both are reported as unresolved.
        if (!cls || cls->IsNull())
            return ZENTOR_ERROR(Unresolved, std::string("@Class ") + MaterialImport::kClassId + " not found");
        return Data(cls);
    },
    kSourceFile, __LINE__};

// Runs during static initialization, after the registration entry above, since objects in one
// source file are initialized in order of definition. The chain declares the component, then the
// class, then the entry, and a failure skips whatever follows it.
const bool g_declared = DeclareComponent(ImportComponent()) &&
                        DeclareClass(ClassDeclaration{Id(MaterialImport::kClassId), &BuildImportClass}) &&
                        DeclareRegistryEntry(NodeSpaceLorvaneImportRegistration);

} // namespace

// Besides returning the id, this gives other code a symbol to refer to. When the program links
// from a static library, such a reference makes the linker keep this object file and with it the
// declarations above.
const char* MaterialImport::DeclaredClassId()
{
    (void)g_declared;
    return kClassId;
}
