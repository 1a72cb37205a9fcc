#include "nodes/NNodeCommands.h"

#include "base/Utils.h"

using namespace zentor;

const FileBundleCommandRow FileBundleCommandTable[kFileBundleCommandRowCount] = {
    {"lorvane4kx.nodes.core.texturesampler", "tex0"}, {"lorvane4kx.nodes.core.cameramap", "tex0"},
    {"lorvane4kx.nodes.core.environment", "tex0"},    {"lorvane4kx.nodes.core.environment", "tex1"},
    {"lorvane4kx.nodes.core.environment", "tex2"},    {"lorvane4kx.nodes.core.environment", "tex3"},
    {"lorvane4kx.nodes.core.environment", "tex4"},    {"lorvane4kx.nodes.core.light_dome", "tex0"},
    {"lorvane4kx.nodes.core.light_dome", "tex1"},     {"lorvane4kx.nodes.core.light_ies", "profile"},
    {"lorvane4kx.nodes.core.normalmap", "tex0"},      {"lorvane4kx.nodes.core.sprite", "tex0"},
};

const AttributePresetCommandRow AttributePresetCommandTable[kAttributePresetCommandRowCount] = {
    {"lorvane4kx.nodes.core.lwuserdatacolor", "attribute", "LWUserDataColor", 0},
    {"lorvane4kx.nodes.core.lwuserdatainteger", "attribute", "LWUserDataInteger", 0},
    {"lorvane4kx.nodes.core.lwuserdatascalar", "attribute", "LWUserDataScalar", 0},
    {"lorvane4kx.nodes.core.lwuserdatavector", "attribute", "LWUserDataVector", 0},
    {"lorvane4kx.nodes.core.vertexattributelookup", "attribute", "VertexAttributeLookup", 0},
    {"lorvane4kx.nodes.core.volume", "density_name", "Volume", 0},
    {"lorvane4kx.nodes.core.volume", "emission_name", "Volume", 7},
    {"lorvane4kx.nodes.core.volume", "scatter_color_name", "Volume", 21},
    {"lorvane4kx.nodes.core.volume", "absorption_color_name", "Volume", 22},
    {"lorvane4kx.nodes.core.volume", "emission_color_name", "Volume", 24},
};

std::string BundlePortId(const FileBundleCommandRow& row)
{
    return std::string(row.nodeId) + "." + row.portName;
}

std::string FileBundleCommandId(const FileBundleCommandRow& row, Int32 kind)
{
    switch (kind) {
    case kFileCommandDetectFrames: return BundlePortId(row) + ".cmd.detectframes";
    case kFileCommandEdit: return BundlePortId(row) + ".cmd.edit";
    case kFileCommandLocate: return BundlePortId(row) + ".cmd.locate";
    default: ReportAssertion("source/nodes/NNodeCommands", __LINE__); return std::string();
    }
}

std::string AttributePresetCommandId(const AttributePresetCommandRow& row)
{
    return std::string(row.nodeId) + "." + row.portName + ".cmd.preset";
}

Result<void> RunFileBundleCommand(const FileBundleCommandRow& row, Int32 kind, const DataDictionary& arguments)
{
    (void)row;
    (void)kind;
    (void)arguments;
    return ZENTOR_ERROR(NotImplemented);
}

Result<void> RunAttributePresetCommand(const AttributePresetCommandRow& row, const DataDictionary& arguments)
{
    (void)row;
    (void)arguments;
    return ZENTOR_ERROR(NotImplemented);
}
