// The host's material exchange as a node space's material import sees it: parameter storages of
// packed constants with their typed reads, image references, the exchange material handed to an
// import, the import helper and the import interface a space's import class implements.
#pragma once
#include "kx/nodes/graph.h"
#include "kx/nodes/objects.h"

#include <unordered_map>
#include <utility>
#include <vector>

class HostDocument;

namespace zentor {

namespace types {
constexpr const char* kPackedConstantParameter = "zentor.material.datatype.packedconstantparameter";
constexpr const char* kImageReference = "zentor.material.datatype.imagereference";
} // namespace types

// One stored parameter value in type-erased form (Float, Color, an interned Id ...).
struct PackedConstantParameter {
    Data value;
    friend bool operator==(const PackedConstantParameter& a, const PackedConstantParameter& b)
    {
        return a.value == b.value;
    }
};
// A texture of an exchange material: the image's URL.
struct ImageReference {
    Url url;
    friend bool operator==(const ImageReference& a, const ImageReference& b) { return a.url == b.url; }
};

// Exchange parameter id -> Data holding a PackedConstantParameter. Null is the empty reference.
using ParameterStorage = std::shared_ptr<const DataDictionary>;

// A parameter unpacked to its value type, with the id it was stored under.
template <class T>
struct TypedConstantParameter {
    T value{};
    Id id;
};

// The host's typed read. Fails (illegal state) with "Illegal state: Condition parametersPtr !=
// nullptr not fulfilled. " for the empty reference, "... parameterDataPtr != nullptr ..." when
// nothing is stored under the id, "Invalid TypedConstantParameter" when the entry is no packed
// constant, and without a text when the constant is not a T. Nothing is converted.
template <class T>
Result<TypedConstantParameter<T>> ReadTypedConstantParameter(const ParameterStorage& storage, const Id& id);

// The material an import receives, borrowed for the call.
struct MaterialExchangeData {
    Id bundleId;
    ParameterStorage parameters;
    // Parameter id -> Data expected to hold an ImageReference.
    std::unordered_map<Id, Data, IdHash> textures;
};

// The parameter storage interface of the exchange: a port bundle's default values.
namespace ParameterStorageInterface {
constexpr const char* kInterfaceId = "zentor.material.interface.parameterstorage";
// The bundle's defaults; an illegal-argument error for a bundle the host does not know.
Result<ParameterStorage> LoadDefaults(const Id& bundleId);
} // namespace ParameterStorageInterface

// What the import helper made of the values it collected: the node that carries them and, in
// collection order, (exchange parameter id, id of the node's output port carrying its value).
struct ImportHelperOutputs {
    GraphNode node;
    std::vector<std::pair<Id, Id>> ports;
};

// Collects parameter values of one import and turns them into nodes of the graph on Finalize.
class NodeMaterialImportHelperInterface {
public:
    static constexpr const char* kInterfaceId = "zentor.nodes.interface.nodematerialimporthelper";
    virtual ~NodeMaterialImportHelperInterface() = default;
    // A helper for the graph and bundle; a null graph or an unknown bundle is an error.
    static Result<std::shared_ptr<NodeMaterialImportHelperInterface>> CreateAndInitialize(const GraphModelRef& graph,
                                                                                          const Id& bundleId);
    virtual Result<void> AddFloatParameter(Float value, const Id& parameterId) = 0;
    virtual Result<void> AddColorParameter(const Color& value, const Id& parameterId) = 0;
    virtual Result<ImportHelperOutputs> Finalize() = 0;
};
using NodeMaterialImportHelperRef = std::shared_ptr<NodeMaterialImportHelperInterface>;

namespace interfaces {
// A node space's material import class: its one method Import(graph, material, document).
constexpr const char* kNodeMaterialImport = "zentor.nodes.interface.nodematerialimportinterface";
enum NodeMaterialImportMethod : size_t { kNodeMaterialImportImport, kNodeMaterialImportMethodCount };
using NodeMaterialImportFn = Result<void>(Object& self, const void* context, const GraphModelRef& graph,
                                          const MaterialExchangeData& material, HostDocument* document);
} // namespace interfaces

} // namespace zentor

ZENTOR_DECLARE_DATATYPE(zentor::PackedConstantParameter)
ZENTOR_DECLARE_DATATYPE(zentor::ImageReference)

namespace zentor {

template <class T>
Result<TypedConstantParameter<T>> ReadTypedConstantParameter(const ParameterStorage& storage, const Id& id)
{
    if (!storage)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "parametersPtr != nullptr");
    const Data* entry = storage->Find(id);
    if (!entry)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "parameterDataPtr != nullptr");
    const PackedConstantParameter* packed = entry->GetPtr<PackedConstantParameter>();
    if (!packed)
        return Error(ErrorKind::IllegalState, __FILE__, __LINE__, "@Invalid TypedConstantParameter");
    const T* value = packed->value.GetPtr<T>();
    if (!value)
        return Error(ErrorKind::IllegalState, __FILE__, __LINE__);
    return TypedConstantParameter<T>{*value, id};
}

} // namespace zentor
