/*
 * Decides whether node parameters are enabled or visible and whether AOV groups are shown, and
 * declares these decisions to the host as description functions. An invoke function unpacks the
 * type-erased arguments, then calls one of the delegates through the address stored in its
 * declaration. For a parameter, the class name leads to its GUI info, the ports its condition
 * depends on are read through the get-value delegate, and the core evaluates the condition.
 * Parameter conditions that cannot be worked out give true, so a failed lookup or read does not
 * hide or disable a parameter. No state is kept between calls; answers depend on the arguments,
 * the ports read and the class information.
 */
#include "nodes/NDelegates.h"

#include "ShaderInfo.h"
#include "base/Utils.h"
#include "nodes/NNodeBuilder.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NStoreAOVNodes.h"

#include <lw/lwshaderinfo.h>

#include <cstdio>

namespace {

// Access modes of the host's get-value delegate: a port's value, and whether it is fed.
constexpr UInt32 kReadValue = 1;

std::string Utf8(const HostString& text)
{
    return text.ToUtf8();
}

// One condition input's value for the core: enumerations decoded, booleans 1 and 0, anything
// else 0. False when the port cannot be read.
bool ConditionInputValue(const ShaderParamInfo* param, const std::string& nodeId,
                         const zentor::GetValueDelegate& getValue, int32_t& value)
{
    value = 0;
    const std::string portText = nodeId + "." + ToIdComponent(param->GetName());
    // Text that is not acceptable as an id is turned away before an id is built from it, and an
    // empty delegate is not called; both count as an unreadable port.
    if (!zentor::Id::IsAcceptedText(portText) || !getValue)
        return false;
    zentor::Result<zentor::Data> data = getValue(zentor::Id(portText).Intern(), kReadValue);
    if (data.IsError())
        return false;
    if (param->GetType() == LW_GUITYPE_INT) {
        // Just the low 32 bits of the stored value go to the decoder, zero-extended: a stored -1
        // arrives as 4294967295, not as -1. Data of another type leaves the value at 0, and the
        // port still counts as read.
        if (const Int64* stored = data->GetPtr<Int64>())
            value = int32_t(ShaderInfo::DecodeEnumValue(param, Int64(UInt32(UInt64(*stored) & 0xFFFFFFFFu))));
    } else if (param->GetType() == LW_GUITYPE_BOOL) {
        if (const bool* flag = data->GetPtr<bool>())
            value = *flag ? 1 : 0;
    }
    return true;
}

} // namespace

// The answer is true unless the core explicitly returns false for this parameter. The values
// handed to the core sit at the same positions as the input names it listed, so the two arrays
// must stay parallel.
bool EvaluateParamCondition(const LWShaderGUIInfo* guiInfo, const std::string& nodeId, const std::string& paramName,
                            const zentor::GetValueDelegate& getValue, ParamConditionKind kind)
{
    if (!guiInfo)
        return true;
    const bool enable = kind == ParamConditionKind::Enable;
    LWArray<LWString> names;
    if (enable)
        guiInfo->GetEnableConditionInputs(names);
    else
        guiInfo->GetVisibleConditionInputs(names);
    if (names.empty())
        return true;
    LWArray<int32_t> values;
    values.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // An input name without a parameter is skipped, not removed: its slot stays, so the values
        // after it keep their positions.
        const ShaderParamInfo* param = ShaderInfo::FindParamByName(guiInfo, names[i].c_str(), nullptr, nullptr);
        if (!param)
            continue;
        // One unreadable port ends the whole evaluation with true, because a condition computed
        // from a made-up 0 could wrongly hide or disable the parameter.
        if (!ConditionInputValue(param, nodeId, getValue, values[i]))
            return true;
    }
    LWArray<std::pair<LWString, bool>> flags;
    if (enable)
        guiInfo->EvaluateEnableConditions(values, flags);
    else
        guiInfo->EvaluateVisibleConditions(values, flags);
    // The core answers for several parameters at once, so the one asked for is picked by exact
    // name; the first match decides.
    for (const auto& [name, flag] : flags)
        if (name.str() == paramName)
            return flag;
    return true;
}

namespace {

bool ParamCondition(const HostString& nodeName, const HostString& paramName, const zentor::GetValueDelegate& getValue,
                    ParamConditionKind kind)
{
    const std::string className = Utf8(nodeName);
    const LWShaderGUIInfo* cls = className.empty() ? nullptr : ShaderInfo::GetGUIInfo(className.c_str());
    if (!cls)
        return true;
    // Port ids are built from this node id, so it has to come from the same class name that found
    // the GUI info.
    const std::string nodeId = ShaderClassNodeId(className);
    return EvaluateParamCondition(cls, nodeId, Utf8(paramName), getValue, kind);
}

// Whether AOV group n of the node is in use: its input fed or its name set. A port that cannot be
// read leaves what was found before it.
bool IsStoreAOVGroupInUse(const std::string& nodeId, Int64 n, const zentor::GetValueDelegate& getValue)
{
    bool linked = false, named = false;
    (void)GetStoreAOVGroupUse(linked, named, StdToHostString(nodeId), n, getValue);
    return linked || named;
}

// --- Registration ---

zentor::Result<HostString> TextArgument(const zentor::DescriptionFunctionArguments& args, size_t index)
{
    if (index >= args.values.size())
        return ZENTOR_ERROR(IllegalArgument, "@Description function argument missing");
    // Text is accepted as a host string or as UTF-8 in a std::string; other types give an error
    // instead of an empty name.
    const zentor::Data& value = args.values[index];
    if (const HostString* text = value.GetPtr<HostString>())
        return *text;
    if (const std::string* utf8 = value.GetPtr<std::string>())
        return HostString(utf8->c_str(), Int64(utf8->size()));
    return ZENTOR_ERROR(IllegalArgument, "@Description function argument is not a text");
}

zentor::Result<Int64> IntegerArgument(const zentor::DescriptionFunctionArguments& args, size_t index)
{
    if (index >= args.values.size())
        return ZENTOR_ERROR(IllegalArgument, "@Description function argument missing");
    const zentor::Data& value = args.values[index];
    if (const Int64* v = value.GetPtr<Int64>())
        return *v;
    if (const Int32* v = value.GetPtr<Int32>())
        return Int64(*v);
    return ZENTOR_ERROR(IllegalArgument, "@Description function argument is not an integer");
}

using ParamConditionFn = bool(const HostString&, const HostString&, const zentor::GetValueDelegate&);
using StoreAOVConditionFn = bool(const HostString&, Int64, const zentor::GetValueDelegate&);

// Positions 0 and 1 must match the parameter order given in DeclareFunction. The delegate is
// declared as the third parameter but is taken from args.getValue, not from the values. A bad
// argument returns its error and the condition is not called.
zentor::Result<zentor::Data> InvokeParamCondition(const void* function, const zentor::DescriptionFunctionArguments& args)
{
    zentor::Result<HostString> nodeName = TextArgument(args, 0);
    if (nodeName.IsError())
        return nodeName.GetError();
    zentor::Result<HostString> paramName = TextArgument(args, 1);
    if (paramName.IsError())
        return paramName.GetError();
    return zentor::Data(reinterpret_cast<ParamConditionFn*>(const_cast<void*>(function))(*nodeName, *paramName,
                                                                                          args.getValue));
}

zentor::Result<zentor::Data> InvokeStoreAOVCondition(const void* function,
                                                     const zentor::DescriptionFunctionArguments& args)
{
    zentor::Result<HostString> nodeId = TextArgument(args, 0);
    if (nodeId.IsError())
        return nodeId.GetError();
    zentor::Result<Int64> index = IntegerArgument(args, 1);
    if (index.IsError())
        return index.GetError();
    return zentor::Data(reinterpret_cast<StoreAOVConditionFn*>(const_cast<void*>(function))(*nodeId, *index,
                                                                                             args.getValue));
}

bool DeclareFunction(const char* id, const char* first, const char* firstType, const char* second,
                     const char* secondType, const void* function,
                     zentor::Result<zentor::Data> (*invoke)(const void*, const zentor::DescriptionFunctionArguments&))
{
    zentor::DescriptionFunctionDeclaration d;
    d.id = zentor::Id(id);
    d.flags = 4;
    d.resultType = zentor::Id(zentor::types::kBool);
    d.parameters = {{zentor::Id(firstType), first},
                    {zentor::Id(secondType), second},
                    {zentor::Id(kGetValueDelegateTypeId), "getValueDelegate"}};
    // The address loses its type here, so the compiler cannot check that it fits the invoke
    // function. InvokeParamCondition must be paired with a ParamConditionFn and
    // InvokeStoreAOVCondition with a StoreAOVConditionFn; calling through the wrong type is
    // undefined behaviour.
    d.function = function;
    d.invoke = invoke;
    return zentor::DeclareDescriptionFunction(std::move(d));
}

// Taking a typed pointer makes the compiler reject a delegate whose signature differs from the one
// the invoke function casts back to.
const void* FunctionAddress(ParamConditionFn* f)
{
    return reinterpret_cast<const void*>(f);
}

const void* FunctionAddress(StoreAOVConditionFn* f)
{
    return reinterpret_cast<const void*>(f);
}

} // namespace

bool NodeParamEnabledDelegate(const HostString& nodeName, const HostString& paramNameInternal,
                              const zentor::GetValueDelegate& getValueDelegate)
{
    return ParamCondition(nodeName, paramNameInternal, getValueDelegate, ParamConditionKind::Enable);
}

bool NodeParamVisibleDelegate(const HostString& nodeName, const HostString& paramNameInternal,
                              const zentor::GetValueDelegate& getValueDelegate)
{
    return ParamCondition(nodeName, paramNameInternal, getValueDelegate, ParamConditionKind::Visible);
}

// Shows the groups in use plus the first free one after an unbroken run from group 0. A group in
// use stays visible even when an earlier one is free, so its settings remain reachable.
bool StoreAOVGroupVisibleDelegate(const HostString& nodeId, Int64 inputIndex,
                                  const zentor::GetValueDelegate& getValueDelegate)
{
    // Group 0 has no group before it and is shown without reading a port; negative indices get the
    // same answer.
    if (inputIndex < 1)
        return true;
    const std::string id = Utf8(nodeId);
    if (IsStoreAOVGroupInUse(id, inputIndex, getValueDelegate))
        return true;
    // With groups 0 and 1 in use and the rest free, index 2 finds both in use and is shown, while
    // index 3 stops at group 2 and is hidden.
    for (Int64 n = 0; n < inputIndex; ++n)
        if (!IsStoreAOVGroupInUse(id, n, getValueDelegate))
            return false;
    return true;
}

// Initialising this constant makes the declarations, in this order. The && stops at the first
// failure, so later functions are then not declared and the flag is false.
const bool g_descriptionFunctionsDeclared =
    DeclareFunction(kNodeParamEnabledFunctionId, "nodeName", zentor::types::kString, "paramNameInternal",
                    zentor::types::kString, FunctionAddress(&NodeParamEnabledDelegate), &InvokeParamCondition) &&
    DeclareFunction(kNodeParamVisibleFunctionId, "nodeName", zentor::types::kString, "paramNameInternal",
                    zentor::types::kString, FunctionAddress(&NodeParamVisibleDelegate), &InvokeParamCondition) &&
    DeclareFunction(kStoreAOVGroupVisibleFunctionId, "nodeId", zentor::types::kString, "inputIndex",
                    zentor::types::kInt, FunctionAddress(&StoreAOVGroupVisibleDelegate), &InvokeStoreAOVCondition);
