/*
 * Lays out the input ports of three shader classes and tells whether a numbered input and name
 * pair is in use. Both halves build parameter names from the same pair number: AddStoreAOVPorts
 * looks them up in the class, while GetStoreAOVGroupUse appends them to a node id and reads the
 * ports through an accessor. The name patterns must therefore stay the same in both.
 */
#include "nodes/NStoreAOVNodes.h"

#include "ShaderInfo.h"
#include "base/Utils.h"
#include "nodes/NNodeBuilder.h"
#include "nodes/NNodeDescriptions.h"

#include <lw/lwshaderinfo.h>

#include <cstdio>
#include <cstring>

using namespace zentor;

namespace {

// Pairs are numbered from 0, so the names run from aov_input0 to aov_input7.
constexpr int kPairCount = 8;
// Access modes of the get-value delegate's accessor.
constexpr UInt32 kReadValue = 1;
constexpr UInt32 kReadConnection = 3;

bool IsStoreClass(const char* name)
{
    return name && (std::strcmp(name, "StoreColorToAOV") == 0 || std::strcmp(name, "StoreIntegerToAOV") == 0 ||
                    std::strcmp(name, "StoreScalarToAOV") == 0);
}

// A format with one "%lld", filled with n (the formats are this file's own).
std::string Numbered(const char* format, Int64 n)
{
    // The first call only measures; its result leaves out the terminator, hence the extra
    // character below, which the final resize cuts off again.
    const int size = std::snprintf(nullptr, 0, format, static_cast<long long>(n));
    if (size <= 0)
        return std::string();
    std::string text(size_t(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, static_cast<long long>(n));
    text.resize(size_t(size));
    return text;
}

Result<Data> ReadPort(const std::string& portId, UInt32 mode, const GetValueDelegate& accessor)
{
    // The text is checked before an Id is made from it, so a malformed node id comes back as an
    // error.
    if (!Id::IsAcceptedText(portId))
        return ZENTOR_ERROR(IllegalArgument, "@Not a port id: " + portId);
    return accessor(Id(portId).Intern(), mode);
}

} // namespace

Int32 AddStoreAOVPorts(NNodeBuilder& builder, const LWShaderGUIInfo* cls, bool miscEntries)
{
    if (!cls || !IsStoreClass(cls->GetTypeName()))
        return 0;
    builder.PushGroup(0);
    const ShaderParamInfo* beauty = ShaderInfo::FindParamByName(cls, "beauty_input", nullptr, nullptr);
    if (!beauty)
        return 0;
    // A beauty port that cannot be added is only reported; the pairs still follow and the result
    // stays 1.
    if (!AddParameterPort(builder, cls, beauty, miscEntries))
        ReportAssertion("source/nodes/NStoreAOVNodes", __LINE__);
    for (int n = 0; n < kPairCount; ++n) {
        const ShaderParamInfo* input =
            ShaderInfo::FindParamByName(cls, Numbered("aov_input%lld", n).c_str(), nullptr, nullptr);
        const ShaderParamInfo* name =
            ShaderInfo::FindParamByName(cls, Numbered("aov_name%lld", n).c_str(), nullptr, nullptr);
        // A pair needs both halves. An incomplete one is skipped without ending the loop, so later
        // pairs keep their own numbers.
        if (!input || !name)
            continue;
        GroupSettings group;
        group.titleBar = true;
        group.openByDefault = true;
        group.showInPortList = true;
        // Pair 0 gets no condition. For n = 3 the text becomes
        // storeaov_group_visible("$NODEID$";3;getvaluedelegate).
        if (n > 0)
            group.showCondition =
                Numbered("lorvane4kx.nodes.core.storeaov_group_visible(\"$NODEID$\";%lld;getvaluedelegate)", n);
        builder.BeginGroup(StdToHostString(Numbered("AOV %lld", n)), group);
        (void)AddParameterPort(builder, cls, input, miscEntries);
        (void)AddParameterPort(builder, cls, name, miscEntries);
        builder.PopGroup();
    }
    return 1;
}

Result<void> GetStoreAOVGroupUse(bool& linked, bool& named, const HostString& nodeId, Int64 n,
                                 const GetValueDelegate& accessor)
{
    // Cleared before the first possible error, so a caller never reads stale flags.
    linked = false;
    named = false;
    if (!accessor)
        return ZENTOR_ERROR(NullPointer, "@No port accessor");
    const std::string node = HostToStdString(nodeId);
    Result<Data> input = ReadPort(node + Numbered(".aov_input%lld", n), kReadConnection, accessor);
    if (input.IsError())
        return input.GetError();
    linked = input->IsPopulated();
    Result<Data> name = ReadPort(node + Numbered(".aov_name%lld", n), kReadValue, accessor);
    if (name.IsError())
        return name.GetError();
    // A name port without a value is no error: the pair just counts as unnamed.
    if (name->IsEmpty())
        return {};
    const HostString* text = name->GetPtr<HostString>();
    if (!text)
        return ZENTOR_ERROR(IllegalArgument, "@The AOV name is not a text");
    named = !text->IsEmpty();
    return {};
}
