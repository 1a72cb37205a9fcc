// The material import: a material handed over by the host's material exchange becomes a node
// material of the plug-in's node space, with a Material node wired into an Output node, values
// through the host's import helper, textures as texture samplers, enumerations as stored port
// values and normal maps as bump-map nodes. The host reaches it through the component class
// "zentor.class.nodespacelorvaneimport" that the node space names as its import class.
#pragma once
#include "nodes/NGraphNode.h"

#include <kx/nodes.h>

class HostDocument;

using MaterialExchangeData = zentor::MaterialExchangeData;

// The three references every mapper of one import reads; borrowed, each may be empty.
struct ImportParameterSet {
    zentor::ParameterStorage parameters; // the exchange material's, read first
    zentor::ParameterStorage defaults;   // the bundle's, read second
    zentor::NodeMaterialImportHelperRef helper;

    // True when the material's effective value equals the bundle default exactly (a NaN on
    // either side, or a read that fails, counts as different).
    template <class T>
    bool IsDefault(const zentor::Id& parameterId) const;
};

// The value stored under the id in `parameters` as a T, else the one in `defaults`; when both
// fail, the error of the `defaults` read.
template <class T>
zentor::Result<zentor::TypedConstantParameter<T>> GetParameterOrDefault(const zentor::ParameterStorage& parameters,
                                                                        const zentor::ParameterStorage& defaults,
                                                                        const zentor::Id& parameterId);

// Exchange enumeration values to port values; -1 for a value they cannot map. MapNormalSpace
// writes a console warning for those.
Int64 MapFresnelMode(const zentor::Id& valueId);
Int64 MapBrdf(const zentor::Id& valueId);
Int64 MapNormalSpace(const zentor::Id& valueId);

// "zentor.material.portbundle.lorvane", the only bundle the import handles.
zentor::Id GetLorvaneExchangeBundleId();

// One Float or Color parameter (T) into the port its mapping row names: a texture becomes a
// texture sampler; a value equal to the default writes nothing; another value goes to the
// helper (write flag set) or into a value node (clear). `importContext` is the document.
template <class T>
zentor::Result<void> MapImportParameter(const zentor::GraphModelRef& graph, const MaterialExchangeData& exchangeData,
                                        HostDocument* importContext, const zentor::Id& parameterId,
                                        const HostString& label, const GraphNode& targetNode,
                                        const ImportParameterSet& parameterSet, bool writeFlag);
// An enumeration, converted by the kind of port, stored as the port's int64 default value.
zentor::Result<void> MapImportEnumParameter(const GraphNode& node, const zentor::Id& portId,
                                            const zentor::Id& parameterId, const MaterialExchangeData& exchangeData);
// A texture sampler named by the label with the image as its file, wired into the target port.
// The sampler stays after a later failure.
zentor::Result<void> CreateImportTextureSampler(const zentor::GraphModelRef& graph, HostDocument* importContext,
                                                const zentor::ImageReference& image, const HostString& label,
                                                const GraphNode& targetNode, const zentor::Id& targetPortId);
// A host value node for the Float the entry packs, wired into the target port.
zentor::Result<void> CreateImportValueNode(const zentor::GraphModelRef& graph, const zentor::Data& entry,
                                           const HostString& name, const GraphNode& targetNode,
                                           const zentor::Id& targetPortId);
// Wires each port the helper's Finalize lists into the material port its parameter maps to;
// parameters without a row are skipped.
zentor::Result<void> ConnectHelperOutputs(const zentor::ImportHelperOutputs& outputs, const GraphNode& materialNode);
// One warning line with the source location: "Lorvane node import: Failed to import with error: ...".
void LogImportFailure(const zentor::Error& error, int line);

class MaterialImport {
public:
    static constexpr const char* kClassId = "zentor.class.nodespacelorvaneimport";
    // The class id, from the file that declares the class, so that whoever names the class
    // also links its declarations.
    static const char* DeclaredClassId();

    // Builds the material in the graph; the first failing step ends it, is logged and is the
    // result. Nothing made before a failure is removed.
    static zentor::Result<void> Import(const zentor::GraphModelRef& graph, const MaterialExchangeData& exchangeData,
                                       HostDocument* importContext);
    // A bump-map node in front of the material port when the normal has a texture: the normal
    // into its input, the weight into its scale, the space into its input type.
    static zentor::Result<void> InsertBumpMap(const zentor::GraphModelRef& graph,
                                              const MaterialExchangeData& exchangeData, HostDocument* importContext,
                                              const GraphNode& materialNode, const zentor::Id& materialPortId,
                                              const zentor::Id& normalParameter, const zentor::Id& weightParameter,
                                              const zentor::Id& spaceParameter, const HostString& normalLabel,
                                              const HostString& weightLabel, const ImportParameterSet& parameterSet);
    // The component's Import entry: Import with the same arguments.
    static zentor::Result<void> ImportMethod(zentor::Object& self, const void* context,
                                             const zentor::GraphModelRef& graph,
                                             const MaterialExchangeData& exchangeData, HostDocument* importContext);
    // The component's method-table filler: keeps the earlier object and import entries in the
    // class storage and installs ImportMethod.
    static bool BindMethods(zentor::ClassTables& tables, const void* context, void* copyPlace);
};
