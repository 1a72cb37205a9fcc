// Older node graphs brought up to date: the import adapter stamps the plug-in's stored nodes and
// turns the legacy gamma ports of unstamped ones into colour spaces (partly written into the
// stored form, partly kept as pending changes on the node), and the document-load migration
// applies the pending changes to the live graphs.
#pragma once
#include "nodes/NNodeUtils.h"

#include <kx/nodes.h>

#include <string>

class HostDocument;
class HostMaterial;

constexpr const char* kImportAdapterId = "lorvane4kx.importadapter";
constexpr const char* kImportAdapterVersionAttr = "lorvane4kx.importadapter.version";
constexpr const char* kPendingColorSpaceAttr = "lorvane4kx.nodeschema1.setcolorspace";
constexpr const char* kPendingGammaAttr = "lorvane4kx.nodeschema1.setgamma";
constexpr Int64 kImportAdapterVersion = 1;

// The legacy gamma of one stored node, by its stored adapter version (0 without one) and its
// base template id; nothing from version 1 on. Failing slots are left as they are.
void AdaptLegacyNodeGamma(Int64 version, zentor::SerializationData& node, const zentor::Id& baseTemplateId);
// One slot with a gamma override port (srgbPortId may be empty: the switch is off).
zentor::Result<void> ConvertLegacyNodeTextureSlot(zentor::SerializationData& node, const std::string& overridePortId,
                                                  const std::string& srgbPortId, const std::string& gammaPortId,
                                                  bool keepLinearAtUnitGamma, const std::string& texturePortId);
// The conversion with both switches read; targetGammaPortId may be empty.
zentor::Result<void> ConvertLegacyNodeGamma(zentor::SerializationData& node, bool override, bool srgb,
                                            const std::string& gammaPortId, bool keepLinearAtUnitGamma,
                                            const std::string& texturePortId, const std::string& targetGammaPortId);

// The import adapter's two operations.
struct ImportAdapter {
    static zentor::Result<void> AdaptPorts(zentor::SerializationData& item);
    static zentor::Result<void> AdaptNode(zentor::SerializationData& item);
};

// The pending changes of every node material of the document applied; the number of nodes changed.
Int32 MigrateDocumentNodeMaterials(HostDocument* document);
Int32 MigrateNodeMaterial(HostMaterial* material);
// Applies and removes one live node's pending changes; true when it had some and all were applied.
bool ApplyPendingNodeChanges(const GraphNode& node);
