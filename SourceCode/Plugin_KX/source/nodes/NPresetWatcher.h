// The preset port watcher of node materials: on every change of its graph it looks for integer
// ports whose new value selects a preset of the node's shader class, and has a main-thread job
// fill the node's ports from those presets in one transaction.
#pragma once
#include "nodes/NNodeSystemObserver.h"

#include <lw/lwshaderinfo.h>

#include <mutex>
#include <string>
#include <vector>

// A preset of a shader class: the value of the parameter that selects it.
struct ShaderPreset {
    std::string param;
    int32_t value = 0;
};

struct PresetSelection {
    const LWShaderGUIInfo* shaderClass = nullptr; // owned by the core
    ShaderPreset preset;
    zentor::NodePath nodePath;
    zentor::Id portId; // without version suffix
};
using PresetSelectionList = std::vector<PresetSelection>;

class PresetChangeHandler : public NodeSystemChangedHandler {
public:
    zentor::Result<void> OnNodeSystemChanged(const zentor::GraphModelRef& state) override;
    // The stamp up to which the graph's changes have been visited; 0 before the first call.
    UInt64 GetLastStamp() const;

private:
    // Notifications of one graph may come from two threads: one at a time, so that every change
    // is visited once.
    mutable std::mutex m_lock;
    bool m_started = false;
    UInt64 m_lastStamp = 0;
};

// The visit's receiver: adds the selection a changed port makes; true to go on visiting.
zentor::Result<bool> CollectPresetSelection(PresetSelectionList& list, const zentor::GraphNode& item, UInt32 flags);
// The main-thread job: applies the selections in one transaction of the graph.
void ApplyPresetSelections(const zentor::GraphModelRef& graph, const PresetSelectionList& list);

// Node and port queries of the node-graph translation.
// The shader class a node stands for, through the node shader registry; null without one.
const LWShaderGUIInfo* FindNodeShaderInfo(const zentor::GraphNode& node);
// The shader parameter an input port of the node stands for; null without a registry.
const ShaderParamInfo* FindShaderParamInfo(const zentor::GraphNode& node, const zentor::Id& portId);
// Writes the preset's values into the node's input ports.
zentor::Result<void> ApplyShaderPreset(const zentor::GraphNode& node, const ShaderPreset& preset,
                                       const LWShaderGUIInfo* shaderClass);
