/*
 * Applies shader presets when a preset value is chosen on a node's integer port.
 * OnNodeSystemChanged visits the changes since the last stamp, and CollectPresetSelection turns
 * matching ports into list entries. The list is then handed to a main-thread job, where
 * ApplyPresetSelections writes the presets in a single transaction through ApplyShaderPreset and
 * puts each preset port back to its rest value. The lock guards the stamp and the started flag; it
 * is held during the visit but released before the job is queued.
 */
#include "nodes/NPresetWatcher.h"

#include "SceneCommon.h"
#include "ShaderInfo.h"
#include "base/Utils.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeUtils.h"

#include <kx/color.h>
#include <kx/host.h>
#include <lw/lwcore.h>

#include <lw/lwshaderinfo.h>

namespace {

// What a preset port is set back to once its preset is applied.
constexpr Int64 kPresetPortRestValue = 0x10000;
// A change carrying none of these flags cannot select a preset and is skipped.
constexpr UInt32 kPresetChangeFlags = zentor::kChangeValue | zentor::kChangeConnection | zentor::kChangeType;

} // namespace

// Takes the lock because OnNodeSystemChanged writes the stamp under it.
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
        // Read before the visit and stored after it, so the next call starts from the state seen
        // here and not from one reached during the visit.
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
        // Stored before the error check: changes from a failed visit are not visited again, and
        // the selections collected so far are dropped with it.
        m_lastStamp = stamp;
        if (visit.IsError()) {
            zentor::ReportError(visit.GetError());
            return visit.GetError();
        }
    }
    // Most notifications concern no preset, so the main thread is bothered only when there is
    // something to apply.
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

// Appends an entry when the changed item is an integer port of a Lorvane node and its value has
// presets. Items that do not qualify give true and add nothing. A constant that cannot be read, or
// is not an Int64, gives false, while a failed ancestor or path lookup gives its error.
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
    // A failed group test is treated like a group: the item is skipped and the visit is not ended
    // with an error.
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
    // A port without a constant counts as 0, so presets registered for value 0 can still match.
    Int64 value = 0;
    if (constant->IsPopulated()) {
        const Int64* stored = constant->GetPtr<Int64>();
        if (!stored)
            return false;
        value = *stored;
    }
    // Keeps the low 32 bits as a signed number, so a stored 4294967295 is looked up as -1.
    ShaderPreset preset{param->GetName(), int32_t(UInt32(UInt64(value) & 0xFFFFFFFFu))};
    // This is what tells a preset choice from an ordinary integer edit: a value with no presets in
    // the class is ignored.
    if (cls->GetPresetCount(preset.param.c_str(), preset.value) <= 0)
        return true;
    zentor::Result<zentor::NodePath> path = node->GetPath();
    if (path.IsError())
        return path.GetError();
    // The node is kept as a path and not as a handle, because the job runs later and looks it up
    // afresh.
    list.push_back({cls, std::move(preset), std::move(*path), portId});
    return true;
}

// Works as all or nothing: one failing selection returns before the commit, so the selections
// applied before it are undone too.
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
        // The node may have been removed between the notification and this job; then the path no
        // longer finds it and the whole batch is given up.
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
        // Comes after the preset's own writes, so the port ends at the rest value even if the
        // preset wrote to it. With the port at rest, choosing the same preset again is once more a
        // change of value.
        zentor::Result<void> rest = SetChildPortValue(*inputs, selection.portId, zentor::Data(kPresetPortRestValue));
        if (rest.IsError()) {
            zentor::ReportError(rest.GetError());
            return;
        }
    }
    if (zentor::Result<void> r = transaction->Commit(); r.IsError())
        zentor::ReportError(r.GetError());
}

// Writes the preset's target values to the node's input ports. It opens no transaction and relies
// on the caller's for rollback: a failed write returns at once and leaves the earlier ones to be
// undone there. Targets without a known parameter or port are skipped.
zentor::Result<void> ApplyShaderPreset(const zentor::GraphNode& node, const ShaderPreset& preset,
                                       const LWShaderGUIInfo* shaderClass)
{
    zentor::Result<zentor::GraphNode> inputs = node.GetInputs();
    if (inputs.IsError())
        return inputs.GetError();
    // Reported as an assertion but returned as success, so the caller carries on and still resets
    // the preset port.
    if (!shaderClass) {
        ReportAssertion("source/nodes/NPresetWatcher", __LINE__);
        return {};
    }
    SceneScale scale;
    HostServices* host = kx::Host();
    // The scale comes from the active document; without a host, null is passed in its place.
    SceneScale::FromDocument(scale, host ? host->GetActiveDocument() : nullptr);
    const int count = shaderClass->GetPresetCount(preset.param.c_str(), preset.value);
    for (int i = 0; i < count; ++i) {
        const char* target = nullptr;
        const double* values = nullptr;
        int type = 0, valueCount = 0, unitKind = 0;
        if (!shaderClass->GetPreset(preset.param.c_str(), preset.value, i, target, type, values, valueCount, unitKind))
            continue;
        const ShaderParamInfo* param =
            target ? ShaderInfo::FindParamByName(shaderClass, target, nullptr, nullptr) : nullptr;
        if (!param)
            continue;
        // An empty id means this node has no port for the parameter, so the preset's other targets
        // are still applied.
        const zentor::Id portId = ShaderParamPortId(node, param);
        if (portId.IsEmpty())
            continue;
        // Only legacy mode changes this. There a FLOAT3 of (1, 2, 3) with unit kind 1 is written
        // as (100, 200, 300), and with unit kind 2 as (0.01, 0.02, 0.03).
        double factor = 1.0;
        if (scale.legacyMode)
            factor = unitKind == 1 ? 100.0 : unitKind == 2 ? 0.01 : 1.0;
        // Components the core does not give count as 0.
        auto v = [&](int k) { return values && k < valueCount ? values[k] : 0.0; };
        zentor::Data value;
        switch (type) {
        case LW_GUITYPE_COLOR_RGB:
        case LW_GUITYPE_CLOSURE: {
            const Vector c = kx::TransformColor(Vector(v(0), v(1), v(2)), COLORTRANSFORM_NODE_DEFAULT);
            value = zentor::Data(zentor::Color{c.x, c.y, c.z});
            break;
        }
        case LW_GUITYPE_FLOAT3:
            value = zentor::Data(zentor::Vector3{v(0) * factor, v(1) * factor, v(2) * factor});
            break;
        case LW_GUITYPE_COLOR_RGBA: {
            const Vector c = kx::TransformColor(Vector(v(0), v(1), v(2)), COLORTRANSFORM_NODE_DEFAULT);
            // A missing alpha becomes 1.0 and not the 0 that v() would give, so a preset with
            // three components stays opaque.
            value = zentor::Data(zentor::ColorA{c.x, c.y, c.z, valueCount > 3 ? v(3) : 1.0});
            break;
        }
        case LW_GUITYPE_FLOAT: value = zentor::Data(Float(v(0))); break;
        case LW_GUITYPE_BOOL:
        case LW_GUITYPE_INT: {
            // The cast drops any fraction: 2.7 becomes 2.
            Int64 n = Int64(v(0));
            if (param->GetSubType() == 7 && param->GetType() == LW_GUITYPE_INT)
                n = ShaderInfo::EncodeEnumValue(param, n);
            // The preset's type decides what is stored: any nonzero number becomes true for a
            // bool, while an int keeps the number.
            value = type == LW_GUITYPE_BOOL ? zentor::Data(n != 0) : zentor::Data(n);
            break;
        }
        default:
            // An unknown type costs only this target; the loop goes on with the next one.
            ReportAssertion("source/nodes/NPresetWatcher", __LINE__);
            LW_Log(LW_LOG_ERROR, "Unsupported preset type %d", type);
            continue;
        }
        zentor::Result<void> written = SetChildPortValue(*inputs, portId, value);
        if (written.IsError())
            return written;
    }
    return {};
}
