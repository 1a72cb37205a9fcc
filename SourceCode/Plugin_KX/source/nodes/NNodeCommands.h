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

// The handlers. Until the file-bundle commands are built they answer the host's not-implemented
// error.
zentor::Result<void> RunFileBundleCommand(const FileBundleCommandRow& row, Int32 kind,
                                          const zentor::DataDictionary& arguments);
zentor::Result<void> RunAttributePresetCommand(const AttributePresetCommandRow& row,
                                               const zentor::DataDictionary& arguments);
