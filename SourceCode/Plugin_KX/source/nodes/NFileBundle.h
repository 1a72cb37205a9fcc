// The file port bundle "lorvane4kx.portbundle.file": twelve member ports of a node's input that
// together carry one LWFile. Documents store the members, so their ids, types and conversions
// are a format every reader and writer shares.
#pragma once
#include "base/LWFile.h"

#include <kx/nodes.h>

#include <string>
#include <vector>

constexpr const char* kFileBundleTypeId = "lorvane4kx.portbundle.file";

// The bundle's own stored values ("default" of each member) as a fresh LWFile; the first failing
// lookup or read gives its error and no file.
zentor::Result<LWFile> ReadFilePortBundle(const zentor::GraphNode& node, const zentor::Id& bundlePortId);
// Stores every field into its member, in bundle order. Members written before a failure stay
// written; no transaction of its own. The flag is not used.
zentor::Result<void> WriteFilePortBundle(const zentor::GraphNode& node, const zentor::Id& bundlePortId, Int32 flag,
                                         const LWFile& file);

// The operations of a host layer-set value the bundle uses. The host's value holds one chosen
// name at most: a set of more is refused.
zentor::Result<void> LayerSetSetSelectedLayers(zentor::LayerSet& set, const std::vector<std::string>& names);
std::vector<std::string> LayerSetGetSelectedLayers(const zentor::LayerSet& set);
Int32 LayerSetGetMode(const zentor::LayerSet& set);
// The chosen layer's name; empty for mode 4 or without a chosen layer.
std::string GetLayerSetName(const zentor::LayerSet& set);

// Port seconds to a host time in whole milliseconds (clamped to +-1e15 s; not finite gives 0),
// and back (0 for a denominator of 0).
HostTime FileBundleSecondsToTime(double seconds);
double FileBundleTimeToSeconds(const HostTime& time);

// A path or URL text as a node URL; empty for an empty text.
zentor::Url TextUrl(const HostString& path);
