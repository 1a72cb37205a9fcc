// The node commands behind the buttons of core nodes: the file-bundle commands (detect frames,
// edit, locate) on the file ports of twelve nodes and the attribute preset command on ten name
// ports, with their ids.
#pragma once
#include <kx/nodes.h>

#include <string>

struct FileBundleCommandRow {
    const char* nodeId;
    const char* portName;
};

struct AttributePresetCommandRow {
    const char* nodeId;
    const char* portName;
    const char* shaderClass;
    Int32 paramIndex;
};

// Kinds of file-bundle commands.
enum : Int32 {
    kFileCommandDetectFrames = 0,
    kFileCommandEdit = 1,
    kFileCommandLocate = 2,
};

constexpr size_t kFileBundleCommandRowCount = 12;
constexpr size_t kAttributePresetCommandRowCount = 10;
extern const FileBundleCommandRow FileBundleCommandTable[kFileBundleCommandRowCount];
extern const AttributePresetCommandRow AttributePresetCommandTable[kAttributePresetCommandRowCount];

// The node id, "." and the port name: the port's id in the node's input list.
std::string BundlePortId(const FileBundleCommandRow& row);
// BundlePortId with ".cmd.detectframes", ".cmd.edit" or ".cmd.locate"; any other kind fails the
// consistency check and gives the empty id.
std::string FileBundleCommandId(const FileBundleCommandRow& row, Int32 kind);
// The node id, ".", the port name and ".cmd.preset".
std::string AttributePresetCommandId(const AttributePresetCommandRow& row);

// The handlers, called by the host with the graph and the node's path in the arguments; the
// first host error is the result.
zentor::Result<void> RunFileBundleCommand(const FileBundleCommandRow& row, Int32 kind,
                                          const zentor::DataDictionary& arguments);
zentor::Result<void> RunAttributePresetCommand(const AttributePresetCommandRow& row,
                                               const zentor::DataDictionary& arguments);

// The bundle the node space names as the image node's file: the texture sampler's "tex0".
constexpr const char* kImageBundleId = "lorvane4kx.nodes.core.texturesampler.tex0";

// The node space's delegates for the host. The material's asset messages (112004 enumeration,
// 112010 rename, 200000040 relink) for every file port of its graph; false when not handled or
// when a change could not be committed, never an error.
zentor::Result<bool> HandleMaterialMessage(const zentor::GraphModelRef& graph, Int32 messageId, void* messageData,
                                           HostDocument* document);
// The URL of the image a layer-set port belongs to: its bundle's "path" constant; the empty URL
// when the port has no bundle or path.
zentor::Result<zentor::Url> GetLayerSetUrl(const zentor::GraphNode& port);
// Completes a texture sampler the host made from a dropped image: the path made relative, the
// frame range as given or, without one, detected in the active document.
zentor::Result<void> SetupImageNode(const zentor::GraphNode& imageNode, const zentor::Url& file);
