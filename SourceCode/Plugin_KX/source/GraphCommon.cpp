// The state that the shader graph node, the OSL node and the "Xlwshader" host shader share: the
// initial container, the set-up for a class (name, defaults, ports), the description with its
// enabling and visibility flags, class changes and presets, the host messages and the copy.
#include "GraphNodes.h"

#include "LWColorAlpha.h"
#include "SceneCommon.h"
#include "ShaderInfo.h"
#include "UserDataMenu.h"
#include "base/Utils.h"

#include <kx/files.h>
#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr Int32 kAssetEnumeration = 112004;
constexpr Int32 kAssetRename = 112010;
constexpr Int32 kPathMap = 200000040;
constexpr Int32 kAddPortFlags = 1;
// Upper limit on the input ports SetupForClass adds by itself; a class may well have more inputs
// than this.
constexpr int kMaxInitialInputs = 5;

// Preset types are interface types of the target.
enum : int {
    // These equal the LW_GUITYPE values, so the type that GetPreset hands back can be switched on
    // directly in ApplyPresets.
    PRESET_COLOR = LW_GUITYPE_COLOR_RGB,
    PRESET_COLORALPHA = LW_GUITYPE_COLOR_RGBA,
    PRESET_FLOAT3 = LW_GUITYPE_FLOAT3,
    PRESET_FLOAT = LW_GUITYPE_FLOAT,
    PRESET_BOOL = LW_GUITYPE_BOOL,
    PRESET_INT = LW_GUITYPE_INT,
    PRESET_CLOSURE = LW_GUITYPE_CLOSURE,
};

// Looks the class up by the name stored in the container. Null data, an empty name and a failed
// lookup all give null, so callers must test the result before use.
const LWShaderGUIInfo* ClassOfContainer(const BaseContainer* data)
{
    if (!data)
        return nullptr;
    const std::string name = data->GetString(SHADERNODE_CLASS).ToUtf8();
    return name.empty() ? nullptr : ShaderInfo::GetGUIInfo(name.c_str());
}

bool ContainsText(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// A null node or a port that does not exist counts as not connected, so callers need not check
// either first.
bool IsPortConnected(HostGraphNode* node, Int32 id)
{
    HostGraphPort* port = node ? node->GetInPortById(id) : nullptr;
    return port && port->GetConnectionCount() > 0;
}

// The value a rule's driver has: its stored integer, enumerations decoded; 0 for a name the
// class does not have.
int32_t DriverValue(const LWShaderGUIInfo* cls, const BaseContainer* data, const char* name)
{
    Int32 id = -1;
    const ShaderParamInfo* param = name ? ShaderInfo::FindParamByName(cls, name, nullptr, &id) : nullptr;
    if (!param || id < 0)
        return 0;
    const Int64 stored = data->GetInt32(id);
    return int32_t(param->GetType() == LW_GUITYPE_INT ? ShaderInfo::DecodeEnumValue(param, stored) : stored);
}

// Rebuilds the flags from nothing: a parameter without a rule of this kind has no entry at all,
// rather than a false one. Rules whose target name is missing or unknown to the class are skipped.
void EvaluateRules(const LWShaderGUIInfo* cls, const BaseContainer* data, int kind, BaseContainer& flags)
{
    flags.Clear();
    for (int i = 0; i < cls->GetRuleCount(kind); ++i) {
        Int32 target = -1;
        const char* targetName = cls->GetRuleParam(kind, i);
        if (!targetName || !ShaderInfo::FindParamByName(cls, targetName, nullptr, &target) || target < 0)
            continue;
        // When two rules name the same target, the later one overwrites the earlier; the results
        // are not combined.
        flags.SetBool(target, cls->EvaluateRule(kind, i, DriverValue(cls, data, cls->GetRuleDriver(kind, i))));
    }
}

double PresetValue(const double* values, int count, int i)
{
    // Reading past the end gives 0, so a preset with the single value 0.5 read as a vector becomes
    // (0.5, 0, 0).
    return values && i < count ? values[i] : 0.0;
}

// The parameter position whose user-data source a pop-up button chooses; -1 for other buttons.
Int32 PopupPosition(const std::string& className, Int32 buttonId)
{
    // The button's offset from the first pop-up id is the parameter position. The user-data and
    // attribute lookup classes accept only the first button, while "Volume" accepts just the
    // positions listed below, so its button at offset 21 gives 21 and the one at 20 gives -1.
    const Int32 position = buttonId - SHADERNODE_POPUP_FIRST;
    if (buttonId == SHADERNODE_POPUP_FIRST &&
        (ContainsText(className, "LWUserDataColor") || ContainsText(className, "LWUserDataScalar") ||
         ContainsText(className, "LWUserDataInteger") || ContainsText(className, "LWUserDataVector")))
        return 0;
    if (className == "Volume" &&
        (position == 0 || position == 7 || position == 21 || position == 22 || position == 24))
        return position;
    if (buttonId == SHADERNODE_POPUP_FIRST && ContainsText(className, "VertexAttributeLookup"))
        return 0;
    return -1;
}

// Serves both halves of a pop-up. With nothing chosen yet it fills the menu; with a choice it
// writes the chosen source's name into the parameter. Both halves build the same table from the
// class, the position and the document, because the chosen number has meaning only against those
// rows.
void PopupCommand(HostElement* node, BaseContainer* data, const DescriptionPopup& popup)
{
    if (popup.id.GetDepth() == 0)
        return;
    const std::string className = data->GetString(SHADERNODE_CLASS).ToUtf8();
    const Int32 position = PopupPosition(className, popup.id[0].id);
    if (position < 0)
        return;
    std::vector<UserDataSource> rows;
    BuildUserDataSourceTable(rows, className.c_str(), position, node->GetDocument());
    if (popup.chosen == 0) {
        if (popup.menu)
            BuildUserDataSourceMenu(*popup.menu, rows.data(), Int32(rows.size()));
        // A zero choice ends here even without a menu to fill, so it never reaches the name
        // lookup.
        return;
    }
    const std::optional<HostString> name = GetUserDataName(popup.chosen, rows.data(), Int32(rows.size()));
    // An unknown choice or an empty name leaves the parameter as it was. Position 7 writes to
    // SHADERNODE_FIRST_PARAM + 7, so this relies on parameter ids following the positions without
    // gaps.
    if (name && !name->IsEmpty())
        node->SetParameter(DescriptionId(SHADERNODE_FIRST_PARAM + position), HostVariant(*name), 0);
}

// The file parameters of the node's class, by description id.
template <typename Visit>
void ForEachFileParam(BaseContainer* data, Visit&& visit)
{
    const LWShaderGUIInfo* cls = ClassOfContainer(data);
    if (!cls)
        return;
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        if (!param || !ShaderInfo::IsFileParamType(param->GetType()))
            continue;
        const Int32 id = ShaderInfo::GetParamDescId(cls, param);
        // The visitor gets a reference to the object held by the container. Storing a new file
        // under the same id may end that object's life, so a visitor that stores must work on its
        // own copy. Parameters with no stored file are passed over.
        if (const auto* file = static_cast<const LWFile*>(data->GetCustomData(id, LWFILE_DATATYPE)))
            visit(id, *file);
    }
}

void StoreFile(BaseContainer* data, Int32 id, const LWFile& file)
{
    data->Set(id, HostVariant(std::shared_ptr<const CustomDataValue>(std::make_shared<LWFile>(file))));
}

} // namespace

// Appends ids in the order in which the class declares them and does not clear the list first. The
// order matters: SetupForClass takes index 0 as the single output and the first few inputs as the
// initial ones. A null class or another kind adds nothing.
void ListShaderClassPortIds(const LWShaderGUIInfo* cls, Int32 kind, HostPortIdList& list)
{
    if (!cls)
        return;
    if (kind == GVPORT_OUTPUT) {
        for (int i = 0; i < cls->GetOutputCount(); ++i) {
            const ShaderOutputInfo* output = cls->GetOutput(i);
            if (output && ShaderInfo::IsOutputSupported(output))
                list.Append(ShaderInfo::GetOutputDescId(cls, output));
        }
    } else if (kind == GVPORT_INPUT) {
        for (int i = 0; i < cls->GetParamCount(); ++i) {
            const ShaderParamInfo* param = cls->GetParam(i);
            if (param && ShaderInfo::IsParamSupported(param) && ShaderInfo::HasInputPort(param, cls, true))
                list.Append(ShaderInfo::GetParamDescId(cls, param));
        }
    }
}

// Leaves the node without a class: an empty class name makes ClassOfContainer return null, so
// rules, presets and file messages do nothing until SetParameter stores a class.
void ShaderNodeCommon::InitContainer(HostElement* node, BaseContainer* data, bool fixedClass)
{
    LWKX_ASSERT(data != nullptr);
    if (!data)
        return;
    data->SetInt32(SHADERNODE_VERSION, SHADERNODE_CURRENT_VERSION);
    data->SetString(SHADERNODE_CLASS, HostString());
    data->SetContainer(SHADERNODE_COMPATIBILITY, BaseContainer());
    className = HostString();
    SetupForClass(node, data, nullptr, false, fixedClass);
}

// Names the node after the class, runs each parameter through DescribeShaderParameter, and then
// adds ports if the node is a graph node. Without a node or graph node the parameters are still
// processed and the result is true; only a null class or container gives false. Existing ports are
// never removed here, so SetParameter clears them before calling.
bool ShaderNodeCommon::SetupForClass(HostElement* node, BaseContainer* data, const LWShaderGUIInfo* cls,
                                     bool keepValues, bool fixedClass)
{
    LWKX_ASSERT(data != nullptr);
    if (!cls || !data)
        return false;
    // Recorded types survive only when values are kept and the class is not fixed. This has to
    // happen before the loop, which passes parameterTypes on for each parameter.
    if (!keepValues || fixedClass)
        parameterTypes.Clear();
    if (node)
        node->SetName(CStrToHostString(cls->GetTitle()));

    HostGraphNode* graphNode = node && node->IsInstanceOf(GVbase) ? node->ToGraphNode() : nullptr;
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        LWKX_ASSERT(param != nullptr);
        if (!param)
            continue;
        const Int32 id = ShaderInfo::GetParamDescId(cls, param);
        LWKX_ASSERT(id >= 0);
        if (id < 0)
            continue;
        const bool connected = IsPortConnected(graphNode, id);
        DescribeShaderParameter(nullptr, cls, param, id, -1, data, visibilityOverrides, nullptr, nullptr, node,
                                keepValues, &parameterTypes, fixedClass);
        // Only the lock bit is in the mask: a connected parameter is locked and an unconnected one
        // is unlocked.
        if (graphNode)
            graphNode->SetParamState(id, connected ? PARAMSTATE_LOCKED : 0u, PARAMSTATE_LOCKED);
    }

    if (!graphNode)
        return true;
    HostPortIdList outputs;
    ListShaderClassPortIds(cls, GVPORT_OUTPUT, outputs);
    // A class with no supported output gets no input ports either, since this returns before they
    // are listed.
    if (outputs.GetCount() == 0)
        return true;
    const int typeCode = cls->GetTypeCode();
    // For other type codes a single output is enough, and it is added only when the node has no
    // output port yet. Type codes 6 and 7 get every supported output and some inputs.
    if (typeCode != 6 && typeCode != 7) {
        if (graphNode->GetOutPortCount() == 0)
            graphNode->AddPort(GVPORT_OUTPUT, outputs.GetIndex(0), kAddPortFlags);
        return true;
    }
    for (Int32 i = 0; i < outputs.GetCount(); ++i)
        if (!graphNode->GetPortById(GVPORT_OUTPUT, outputs.GetIndex(i)))
            graphNode->AddPort(GVPORT_OUTPUT, outputs.GetIndex(i), kAddPortFlags);
    HostPortIdList inputs;
    ListShaderClassPortIds(cls, GVPORT_INPUT, inputs);
    // The limit applies to the position in the list, not to the ports added. With eight inputs, of
    // which the first two already have ports, only the third to fifth are added.
    for (Int32 i = 0; i < inputs.GetCount() && i < kMaxInitialInputs; ++i)
        if (!graphNode->GetPortById(GVPORT_INPUT, inputs.GetIndex(i)))
            graphNode->AddPort(GVPORT_INPUT, inputs.GetIndex(i), kAddPortFlags);
    return true;
}

// Takes the class name from the node's parameter, not from the container. A null node, a failed
// read or an unknown class adds no layout.
void ShaderNodeCommon::GetDescription(HostElement* node, BaseContainer* data, ParameterDescription& description,
                                      Int32& flags, bool fixedClass)
{
    HostVariant value;
    const std::string name =
        node && node->GetParameter(DescriptionId(SHADERNODE_CLASS), value, 0) ? value.GetString().ToUtf8() : "";
    const LWShaderGUIInfo* cls = name.empty() ? nullptr : ShaderInfo::GetGUIInfo(name.c_str());
    if (cls) {
        DescribeShaderNodeLayout(description, cls, visibilityOverrides, node, &parameterTypes, fixedClass);
        RefreshParamStates(data);
    }
    // Set with or without a class, so a node that has no class yet still reports its description
    // as loaded.
    flags |= GRAPHDESCFLAGS_LOADED;
}

// Recomputes both flag sets from the values now in the container. It must run after each change to
// a value that drives a rule. Without a class it returns early and the old flags stay.
void ShaderNodeCommon::RefreshParamStates(BaseContainer* data)
{
    const LWShaderGUIInfo* cls = ClassOfContainer(data);
    if (!cls)
        return;
    EvaluateRules(cls, data, LW_SHADERRULE_ENABLING, enablingOverrides);
    EvaluateRules(cls, data, LW_SHADERRULE_VISIBILITY, visibilityOverrides);
}

// Handles what follows from a changed parameter. Only the class name is written here; for other
// ids the new value must already be in the container, because RefreshParamStates reads its drivers
// from there.
void ShaderNodeCommon::SetParameter(HostElement* node, BaseContainer* data, const HostString& previousClass,
                                    const DescriptionId& id, const HostVariant& value, Int32 flags, bool fixedClass)
{
    (void)flags;
    LWKX_ASSERT(data != nullptr);
    if (!data || id.GetDepth() == 0)
        return;
    if (id[0].id == SHADERNODE_CLASS) {
        const HostString name = value.GetString();
        const std::string utf8 = name.ToUtf8();
        // An empty name, an unknown class and the class already in use all give null, which leads
        // to the branch that puts the previous name back and leaves ports and values alone.
        const LWShaderGUIInfo* cls =
            utf8.empty() || name == previousClass ? nullptr : ShaderInfo::GetGUIInfo(utf8.c_str());
        if (cls) {
            HostGraphNode* graphNode = node && node->IsInstanceOf(GVbase) ? node->ToGraphNode() : nullptr;
            GraphConnectionSnapshot snapshot;
            // Taken before any port goes, because removing a port also loses its connections.
            if (graphNode)
                snapshot.Capture(graphNode);
            data->SetString(SHADERNODE_CLASS, name);
            if (graphNode) {
                // The old class's ports mean other parameters in the new one.
                while (graphNode->GetInPortCount() > 0 && graphNode->RemovePort(graphNode->GetInPort(0))) {
                }
                // Both loops always take port 0, since the rest move up, and stop when a removal
                // fails, which would otherwise repeat forever.
                while (graphNode->GetOutPortCount() > 0 && graphNode->RemovePort(graphNode->GetOutPort(0))) {
                }
            }
            // Values are kept when one class replaces another; the first class given to an empty
            // node starts afresh.
            SetupForClass(node, data, cls, !previousClass.IsEmpty(), fixedClass);
            // The connections come back last, when SetupForClass has added the new class's initial
            // ports.
            if (graphNode)
                snapshot.Restore(graphNode);
        } else {
            data->SetString(SHADERNODE_CLASS, previousClass);
        }
    }
    // Presets go first because they may write parameters that drive rules; the flags must be
    // computed from the values after the preset.
    ApplyPresets(node, data, id, value);
    RefreshParamStates(data);
}

// When an integer parameter takes a value that has presets, writes the preset values of the other
// parameters. They go straight into the container and not through SetParameter, so a preset cannot
// set off the presets of its target.
void ShaderNodeCommon::ApplyPresets(HostElement* node, BaseContainer* data, const DescriptionId& id,
                                    const HostVariant& value)
{
    const LWShaderGUIInfo* cls = ClassOfContainer(data);
    if (!cls || id.GetDepth() == 0)
        return;
    const ShaderParamInfo* param = ShaderInfo::FindParamByDescId(cls, id[0].id);
    if (!param || param->GetType() != LW_GUITYPE_INT)
        return;
    // Presets are looked up by the decoded number, while the value handed in is in its stored
    // form.
    const int32_t chosen = int32_t(ShaderInfo::DecodeEnumValue(param, value.GetInt64()));
    const int count = cls->GetPresetCount(param->GetName(), chosen);
    if (count <= 0)
        return;

    SceneScale scale;
    SceneScale::FromDocument(scale, node ? node->GetDocument() : nullptr);
    for (int i = 0; i < count; ++i) {
        const char* targetName = nullptr;
        const double* values = nullptr;
        int type = 0, valueCount = 0, unitKind = 0;
        if (!cls->GetPreset(param->GetName(), chosen, i, targetName, type, values, valueCount, unitKind))
            continue;
        Int32 target = -1;
        const ShaderParamInfo* targetParam =
            targetName ? ShaderInfo::FindParamByName(cls, targetName, nullptr, &target) : nullptr;
        if (!targetParam || target < 0)
            continue;
        // Only legacy scale mode converts: a preset of 0.5 is stored as 50 with unit kind 1 and as
        // 0.005 with unit kind 2. Integers, booleans and alpha are never scaled.
        double factor = 1.0;
        if (scale.legacyMode)
            factor = unitKind == 1 ? 100.0 : unitKind == 2 ? 0.01 : 1.0;
        auto v = [&](int k) { return PresetValue(values, valueCount, k); };
        // Cuts off the fraction, then encodes the number if the target has subtype 7, so that it
        // is stored in the form the decoding expects.
        auto integer = [&] {
            const Int64 n = Int64(v(0));
            return targetParam->GetSubType() == 7 ? ShaderInfo::EncodeSignedEnum(n) : n;
        };
        switch (type) {
        case PRESET_COLOR:
        case PRESET_FLOAT3:
        case PRESET_CLOSURE: data->Set(target, Vector{v(0) * factor, v(1) * factor, v(2) * factor}); break;
        case PRESET_COLORALPHA: {
            // Alpha is 1 when the preset has only three values; PresetValue would give 0 here and
            // make the colour fully transparent.
            auto color = std::make_shared<LWColorAlpha>(v(0) * factor, v(1) * factor, v(2) * factor,
                                                        valueCount > 3 ? v(3) : 1.0);
            data->Set(target, HostVariant(std::shared_ptr<const CustomDataValue>(color)));
            break;
        }
        case PRESET_FLOAT: data->SetFloat(target, v(0) * factor); break;
        case PRESET_BOOL: data->SetInt32(target, integer() != 0 ? 1 : 0); break;
        case PRESET_INT: data->SetInt32(target, Int32(integer())); break;
        default: LW_Log(LW_LOG_ERROR, "Unsupported preset type %d", type); break;
        }
    }
}

// Dispatches the host's messages. The payload type depends on the message type, so each case casts
// the pointer itself and ignores a null one. Without a node or container nothing is handled.
void ShaderNodeCommon::Message(HostElement* node, BaseContainer* data, Int32 type, void* messageData)
{
    if (!node || !data)
        return;
    switch (type) {
    case MSG_DESCRIPTION_VALUE_SET: {
        const auto* id = static_cast<const DescriptionId*>(messageData);
        LWKX_ASSERT(id != nullptr);
        HostGraphNode* graphNode = node->IsInstanceOf(GVbase) ? node->ToGraphNode() : nullptr;
        // Only the first level of the id is passed on, so a change to one component of a vector is
        // reported as a change to the whole parameter.
        if (id && id->GetDepth() > 0 && graphNode)
            NotifyGraphNodeChanged(graphNode, (*id)[0].id);
        break;
    }
    case kAssetEnumeration:
        if (const auto* request = static_cast<const AssetRequest*>(messageData)) {
            // The request is const and belongs to the sender, so the owner is set on a copy, which
            // all file parameters of this node then share.
            AssetRequest own = *request;
            own.owner = node;
            ForEachFileParam(data, [&](Int32, const LWFile& file) { file.CollectAssets(own); });
        }
        break;
    case kAssetRename:
        if (auto* request = static_cast<RenameRequest*>(messageData))
            ForEachFileParam(data, [&](Int32 id, const LWFile& file) {
                // The stored file is const, so the rename is tried on a copy, and the container is
                // written only when the copy reports a change. The path map case works the same
                // way.
                LWFile copy = file;
                if (copy.RenameAsset(*request, node))
                    StoreFile(data, id, copy);
            });
        break;
    case kPathMap:
        if (const auto* map = static_cast<const PathMap*>(messageData))
            ForEachFileParam(data, [&](Int32 id, const LWFile& file) {
                LWFile copy = file;
                if (copy.ApplyPathMap(map))
                    StoreFile(data, id, copy);
            });
        break;
    case MSG_DESCRIPTION_POPUP:
        if (const auto* popup = static_cast<const DescriptionPopup*>(messageData))
            PopupCommand(node, data, *popup);
        break;
    case MSG_CUSTOM_TEXT:
        if (const auto* text = static_cast<const CustomTextMessage*>(messageData))
            if (!text->first.IsEmpty()) {
                // The two parts are joined without a separator. An empty first part keeps the old
                // name, even if the second has text.
                className = text->first;
                className += text->second;
            }
        break;
    default: break;
    }
}

// Copies the members only and does not touch any container. The flags and types fit the
// destination only if its container holds the same class and values. A member added to the class
// must be added here too, or copies of a node will lack it.
void ShaderNodeCommon::CopyTo(ShaderNodeCommon& dest) const
{
    dest.className = className;
    dest.enablingOverrides = enablingOverrides;
    dest.visibilityOverrides = visibilityOverrides;
    dest.parameterTypes = parameterTypes;
    dest.evaluatedValues = evaluatedValues;
    dest.preview = preview;
}
