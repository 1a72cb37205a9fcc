#include "nodes/NPresetWatcher.h"

#include "nodes/NNodeUtils.h"

#include <lw/lwshaderinfo.h>

namespace {

// What a preset port is set back to once its preset is applied.
constexpr Int64 kPresetPortRestValue = 0x10000;
constexpr UInt32 kPresetChangeFlags = zentor::kChangeValue | zentor::kChangeConnection | zentor::kChangeType;

} // namespace

UInt64 PresetChangeHandler::GetLastStamp() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastStamp;
}

zentor::Result<void> PresetChangeHandler::OnNodeSystemChanged(const zentor::GraphModelRef& state)
{
    if (!state)
        return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "graph != nullptr");
    PresetSelectionList list;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const UInt64 stamp = state->GetModificationStamp();
        // The first call comes with the registration: what the graph held before is no change.
        if (!m_started) {
            m_started = true;
            m_lastStamp = stamp;
            return {};
        }
        zentor::Result<void> visit = state->VisitModificationsSince(
            m_lastStamp, [&list](const zentor::GraphNode& item, UInt32 flags) {
                return CollectPresetSelection(list, item, flags);
            });
        m_lastStamp = stamp;
        if (visit.IsError()) {
            zentor::ReportError(visit.GetError());
            return visit.GetError();
        }
    }
    if (list.empty())
        return {};
    zentor::NodeSystemHost* host = zentor::NodeSystem();
    if (!host) {
        const zentor::Error error = zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "host != nullptr");
        zentor::ReportError(error);
        return error;
    }
    // Enqueued after the lock: the job runs with nothing of the watcher held.
    zentor::Result<void> queued = host->EnqueueMainThreadJob(
        [graph = state, selections = std::move(list)]() { ApplyPresetSelections(graph, selections); });
    if (queued.IsError()) {
        const zentor::Error error = ZENTOR_ERROR(OutOfMemory);
        zentor::ReportError(error);
        return error;
    }
    return {};
}

zentor::Result<bool> CollectPresetSelection(PresetSelectionList& list, const zentor::GraphNode& item, UInt32 flags)
{
    if ((flags & kPresetChangeFlags) == 0)
        return true;
    zentor::Result<zentor::GraphKind> kind = item.GetKind();
    if (kind.IsError() || (*kind != zentor::kGraphInputPort && *kind != zentor::kGraphOutputPort))
        return true;
    zentor::Result<zentor::GraphNode> node = item.GetAncestor(zentor::kGraphNode);
    if (node.IsError())
        return node.GetError();
    zentor::Result<bool> group = IsGroupNode(*node);
    if (group.IsError() || *group)
        return true;
    if (!IsLorvaneNode(*node))
        return true;
    const zentor::Id portId = GetNodeBaseTemplateId(item);
    const LWShaderGUIInfo* cls = FindNodeShaderInfo(*node);
    if (!cls)
        return true;
    const ShaderParamInfo* param = FindShaderParamInfo(*node, portId);
    if (!param || param->GetType() != LW_GUITYPE_INT)
        return true;
    zentor::Result<zentor::Data> constant = item.GetValue(zentor::Id(zentor::graphattr::kConstant));
    if (constant.IsError())
        return false;
    Int64 value = 0;
    if (constant->IsPopulated()) {
        const Int64* stored = constant->GetPtr<Int64>();
        if (!stored)
            return false;
        value = *stored;
    }
    ShaderPreset preset{param->GetName(), int32_t(UInt32(UInt64(value) & 0xFFFFFFFFu))};
    if (cls->GetPresetCount(preset.param.c_str(), preset.value) <= 0)
        return true;
    zentor::Result<zentor::NodePath> path = node->GetPath();
    if (path.IsError())
        return path.GetError();
    list.push_back({cls, std::move(preset), std::move(*path), portId});
    return true;
}

void ApplyPresetSelections(const zentor::GraphModelRef& graph, const PresetSelectionList& list)
{
    if (!graph)
        return;
    zentor::Result<zentor::GraphTransaction> transaction = graph->BeginTransaction();
    if (transaction.IsError()) {
        zentor::ReportError(transaction.GetError());
        return;
    }
    // A return before the commit drops the transaction, which rolls it back.
    for (const PresetSelection& selection : list) {
        const zentor::GraphNode node = graph->GetNode(selection.nodePath);
        if (node.IsEmpty()) {
            zentor::ReportError(zentor::EmptyGraphNodeError(__FILE__, __LINE__));
            return;
        }
        if (zentor::Result<void> r = ApplyShaderPreset(node, selection.preset, selection.shaderClass); r.IsError()) {
            zentor::ReportError(r.GetError());
            return;
        }
        zentor::Result<zentor::GraphNode> inputs = node.GetInputs();
        if (inputs.IsError()) {
            zentor::ReportError(inputs.GetError());
            return;
        }
        zentor::Result<void> rest = SetChildPortValue(*inputs, selection.portId, zentor::Data(kPresetPortRestValue));
        if (rest.IsError()) {
            zentor::ReportError(rest.GetError());
            return;
        }
    }
    if (zentor::Result<void> r = transaction->Commit(); r.IsError())
        zentor::ReportError(r.GetError());
}

zentor::Result<void> ApplyShaderPreset(const zentor::GraphNode& node, const ShaderPreset& preset,
                                       const LWShaderGUIInfo* shaderClass)
{
    (void)node, (void)preset, (void)shaderClass;
    return ZENTOR_ERROR(NotImplemented, "@Shader presets of node materials are not applied yet");
}
