// The core nodes: one node description per shader class of the catalogue, written with the node
// builder into the core node database, which is then registered with the host.
#include "nodes/NNodeBuilder.h"

#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "nodes/NNodeBuilderCommon.h"

#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

#include <cmath>
#include <limits>

// Hands the core database to the node module (defined with the node module).
zentor::Result<void> RegisterNodeSpaceNodes(const zentor::Id& databaseId);

using namespace zentor;
using namespace NodeBuilderDetail;

namespace {

// Turns the shader catalogue into node descriptions and registers the filled database with the
// host. RegisterCoreNodeDescriptions walks the classes and, for each one with a name, opens a node
// on one shared builder, has AddShaderParameterPorts add the ports, closes the node and stores the
// description. AddShaderParameterPorts replays the class's UI items as groups and ports, then adds
// the outputs. The helpers read defaults and limits and choose the builder call for a type; a type
// without one is logged and left out. The constants below mean that no limit was given.
constexpr float kNoFloatMin = std::numeric_limits<float>::lowest();
constexpr float kNoFloatMax = std::numeric_limits<float>::max();
constexpr Int32 kNoIntMin = std::numeric_limits<Int32>::min();
constexpr Int32 kNoIntMax = std::numeric_limits<Int32>::max();

const char* const kFileBundle = "lorvane4kx.portbundle.file";
constexpr Int32 kFileBundleGui = 1040227;

// Compares whole class names through a std::string, so the name must not be null;
// AddShaderParameterPorts checks that first. A match makes it skip the opening PushGroup(0).
bool IsAOVStoreClass(const LWShaderGUIInfo* cls)
{
    const std::string name = cls->GetClassName();
    return name == "StoreColorToAOV" || name == "StoreIntegerToAOV" || name == "StoreScalarToAOV";
}

// The catalogue's class categories in the node categories' codes; those without a match get 0.
Int32 CategoryCode(const LWShaderGUIInfo* cls)
{
    // The two numberings differ, so a code can't be passed straight through: 0 becomes 5 and 6
    // becomes 7. Category 5 has no case and ends up as 0.
    switch (cls->GetCategory()) {
    case 0: return 5; // materials
    case 1: return 2; // textures
    case 2: return 8; // utilities
    case 3: return 3; // environment
    case 4: return 4; // lights
    case 6: return 7; // math
    case 7: return 1; // colour
    default: return 0;
    }
}

// The i-th default component when the class gives a finite one, else the fallback.
double DefaultAt(const ShaderParamInfo* param, int i, double fallback)
{
    // Components are tested one by one, so a short default is filled up with the caller's
    // fallback. An RGBA parameter with the single default 0.5 gives (0.5, 0, 0, 1).
    if (!param->HasDefault() || i >= param->GetDefaultCount())
        return fallback;
    const double v = param->GetDefault(i);
    return std::isfinite(v) ? v : fallback;
}

// Starts out with no limits. The port writers compare against these exact extremes to see whether
// a limit was given, so other large numbers would be taken for real limits.
struct FloatRange {
    float min = kNoFloatMin, max = kNoFloatMax, softMin = kNoFloatMin, softMax = kNoFloatMax;
};

FloatRange RangeOf(const ShaderParamInfo* param)
{
    FloatRange r;
    double lo = 0, hi = 0;
    if (param->GetHardLimits(lo, hi)) {
        r.min = float(lo);
        r.max = float(hi);
    }
    if (param->GetSoftLimits(lo, hi)) {
        r.softMin = float(lo);
        r.softMax = float(hi);
    }
    return r;
}

// The bounds are tested before the cast because converting an out-of-range double to an integer is
// undefined in C++. In range, the cast cuts off the fraction: 3.9 gives 3, while 5e9 gives
// 2147483647.
Int32 ClampToInt(double v, Int32 fallback)
{
    if (!std::isfinite(v))
        return fallback;
    if (v <= double(kNoIntMin))
        return kNoIntMin;
    if (v >= double(kNoIntMax))
        return kNoIntMax;
    return Int32(v);
}

// Logs at debug level only, since a class with an unsupported type still becomes a node. Null
// labels and names are swapped for empty text because %s must not be given a null pointer.
void LogUnsupported(const LWShaderGUIInfo* cls, int position, const char* label, const char* name, int type,
                    int subType)
{
    LW_Log(LW_LOG_DEBUG, "ShaderNode %s: Unsupported Parameter[%d] %s(%s) Type %d(%d)", cls->GetClassName(),
           position, label ? label : "", name ? name : "", type, subType);
}

// The label sits in the static text; the separator before it is unnamed. Only curve, texture and
// file parameters use this, and only on request.
void AddBundleLabels(NNodeBuilder& b, const HostString& label)
{
    b.AddSeparator(HostString(), std::string());
    b.AddStaticText(label, std::string());
}

// One input port for the parameter; false when its type has no port kind.
bool AddParameterPort(NNodeBuilder& b, const LWShaderGUIInfo* cls, const ShaderParamInfo* param, bool withBundleLabels)
{
    const std::string local = ToIdComponent(param->GetName() ? param->GetName() : "");
    const HostString label = ShaderInfo::GetParamDisplayName(CStrToHostString(param->GetLabel()), cls);
    const bool visible = param->IsVisibleForHost() && !param->IsHidden();
    PortSettings settings;
    // Only a parameter that is both visible and linkable can be an input. Hidden ones are not
    // dropped: they still go through the switch below, as constants.
    Int32 direction = visible && param->IsLinkable() ? kPortInput : kPortConstant;
    if (!visible)
        settings.flags |= PortSettings::kInternalHidden;
    else if (cls->GetTypeCode() == 6 || cls->GetTypeCode() == 7)
        settings.flags |= PortSettings::kShownInGraph;

    switch (param->GetType()) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE: {
        const float c[3] = {float(DefaultAt(param, 0, 0)), float(DefaultAt(param, 1, 0)), float(DefaultAt(param, 2, 0))};
        b.AddColorPort(direction, local, label, settings, c);
        return true;
    }
    case LW_GUITYPE_COLOR_RGBA: {
        const float c[4] = {float(DefaultAt(param, 0, 0)), float(DefaultAt(param, 1, 0)), float(DefaultAt(param, 2, 0)),
                            float(DefaultAt(param, 3, 1))};
        b.AddColorAlphaPort(direction, local, label, settings, c);
        return true;
    }
    case LW_GUITYPE_BOOL:
        b.AddBoolPort(direction, local, label, settings, DefaultAt(param, 0, 0) != 0);
        return true;
    case LW_GUITYPE_FLOAT: {
        const FloatRange r = RangeOf(param);
        b.AddFloatPort(direction, local, label, settings, float(DefaultAt(param, 0, 0)), r.min, r.max, r.softMin,
                       r.softMax, 0.0f);
        return true;
    }
    case LW_GUITYPE_FLOAT3: {
        const FloatRange r = RangeOf(param);
        const float v[3] = {float(DefaultAt(param, 0, 0)), float(DefaultAt(param, 1, 0)), float(DefaultAt(param, 2, 0))};
        // The parameter's single range is repeated for each component, and its soft limits are not
        // passed on. A step of 0 makes the vector writer leave the step attribute out.
        const float lo[3] = {r.min, r.min, r.min}, hi[3] = {r.max, r.max, r.max}, step[3] = {0, 0, 0};
        b.AddVector3Port(direction, local, label, settings, v, lo, hi, step);
        return true;
    }
    case LW_GUITYPE_FLOAT2: {
        const FloatRange r = RangeOf(param);
        const float v[2] = {float(DefaultAt(param, 0, 0)), float(DefaultAt(param, 1, 0))};
        const float lo[2] = {r.min, r.min}, hi[2] = {r.max, r.max}, step[2] = {0, 0};
        b.AddVector2Port(direction, local, label, settings, v, lo, hi, step);
        return true;
    }
    case LW_GUITYPE_INT: {
        const Int32 value = ClampToInt(DefaultAt(param, 0, 0), 0);
        // An integer with named entries becomes a choice, and is added as a constant whether or
        // not the parameter is linkable.
        if (param->GetEnumEntryCount() > 0) {
            std::vector<EnumEntry> entries;
            for (int i = 0; i < param->GetEnumEntryCount(); ++i) {
                const Int32 v = param->GetEnumEntryValue(i);
                const char* text = param->GetEnumEntryName(i);
                // The id is made from the value, not the text, so a changed label leaves it alone.
                // Value 3 gives enum_3, and AddEnumPort files the label under the port id plus
                // #enum#enum_3.
                entries.push_back({v, "enum_" + std::to_string(v), CStrToHostString(text ? text : "")});
            }
            b.AddEnumPort(kPortConstant, local, label, entries, PortSettings(), value);
            return true;
        }
        double lo = 0, hi = 0;
        Int32 min = kNoIntMin, max = kNoIntMax, softMin = kNoIntMin, softMax = kNoIntMax;
        // A limit beyond Int32 lands on the extreme that AddIntPort reads as unset. A hard range
        // of 0 to 1e12 becomes 0 to 2147483647, and the port then counts as having no hard limits.
        if (param->GetHardLimits(lo, hi)) {
            min = ClampToInt(lo, kNoIntMin);
            max = ClampToInt(hi, kNoIntMax);
        }
        if (param->GetSoftLimits(lo, hi)) {
            softMin = ClampToInt(lo, kNoIntMin);
            softMax = ClampToInt(hi, kNoIntMax);
        }
        b.AddIntPort(direction, local, label, settings, value, min, max, softMin, softMax, 0);
        return true;
    }
    case LW_GUITYPE_MATRIX4X4: {
        LWMatrix4x4 m;
        const int n = param->GetDefaultCount();
        // Takes 16 values as four rows of four, or 12 as four rows of three. With 12, row 2,
        // column 1 reads value 2 * 3 + 1 = 7 and the fourth column stays as constructed. Any other
        // count leaves the whole matrix as constructed.
        if (param->HasDefault() && (n == 16 || n == 12)) {
            const int perRow = n / 4;
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < perRow; ++col)
                    m.m[row][col] = float(DefaultAt(param, row * perRow + col, m.m[row][col]));
        }
        b.AddMatrixPort(direction, local, label, settings, m);
        return true;
    }
    case LW_GUITYPE_STRING: {
        HostString text;
        if (param->HasDefault() && param->GetDefaultText())
            text = CStrToHostString(param->GetDefaultText());
        // A line break follows each entry, so a null name still takes up an empty line. Without
        // entries the text stays empty, which selects the plain string kind 0 instead of the
        // option kind 5.
        std::string options;
        for (int i = 0; i < param->GetEnumEntryCount(); ++i) {
            const char* entry = param->GetEnumEntryName(i);
            options += std::string(entry ? entry : "") + "\n";
        }
        b.AddStringPort(direction, local, label, settings, &text, options.empty() ? 0 : 5, false, options);
        return true;
    }
    // The null default makes the port start with empty text; the number after it selects the
    // widget in AddStringPort.
    case LW_GUITYPE_TSPACE:
    case LW_GUITYPE_CSPACE:
        b.AddStringPort(direction, local, label, settings, nullptr, 0, false, std::string());
        return true;
    case LW_GUITYPE_AOVNAME:
        b.AddStringPort(direction, local, label, settings, nullptr, 3, false, std::string());
        return true;
    case LW_GUITYPE_COLORSPACE:
        b.AddStringPort(direction, local, label, settings, nullptr, 4, false, std::string());
        return true;
    case LW_GUITYPE_LIGHT:
        b.AddLinkPort(direction, local, label, settings, {"Olight"});
        return true;
    case LW_GUITYPE_CAMERAPICKER:
        b.AddLinkPort(direction, local, label, settings, {"Ocamera"});
        return true;
    case LW_GUITYPE_CURVE:
        if (withBundleLabels)
            AddBundleLabels(b, label);
        b.AddSplinePort(direction, local, label, settings);
        return true;
    case LW_GUITYPE_COLORRAMP:
        b.AddGradientPort(direction, local, label, settings);
        return true;
    case LW_GUITYPE_TEXTURE:
    case LW_GUITYPE_FILENAME:
        if (withBundleLabels)
            AddBundleLabels(b, label);
        b.AddLinkedPort(direction, local, label, Id(kFileBundle), kFileBundleGui, settings);
        return true;
    default: return false; // FLOAT4, UINT4, UV, UVW, LAYERNAME
    }
}

// One output port; false when its type has no port kind.
bool AddOutputPort(NNodeBuilder& b, const ShaderOutputInfo* output, bool isFirst)
{
    const char* name = output->GetName() ? output->GetName() : "";
    const std::string local = ToIdComponent(name);
    const HostString label = CStrToHostString(name);
    PortSettings settings;
    // At most one output of a class gets the preview flag, because the caller clears isFirst after
    // the first port it manages to add.
    settings.flags = PortSettings::kShownInGraph | (isFirst ? PortSettings::kPreviewPort : 0u);
    switch (output->GetType()) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE: {
        const float c[3] = {0, 0, 0};
        b.AddColorPort(kPortOutput, local, label, settings, c);
        return true;
    }
    case LW_GUITYPE_COLOR_RGBA: {
        const float c[4] = {0, 0, 0, 1};
        b.AddColorAlphaPort(kPortOutput, local, label, settings, c);
        return true;
    }
    case LW_GUITYPE_FLOAT3: {
        const float v[3] = {0, 0, 0}, lo[3] = {kNoFloatMin, kNoFloatMin, kNoFloatMin},
                    hi[3] = {kNoFloatMax, kNoFloatMax, kNoFloatMax};
        // The zero vector is passed twice, as default and as step. A zero step means none, and the
        // unset limits keep any range from being written.
        b.AddVector3Port(kPortOutput, local, label, settings, v, lo, hi, v);
        return true;
    }
    case LW_GUITYPE_FLOAT2: {
        const float v[2] = {0, 0}, lo[2] = {kNoFloatMin, kNoFloatMin}, hi[2] = {kNoFloatMax, kNoFloatMax};
        b.AddVector2Port(kPortOutput, local, label, settings, v, lo, hi, v);
        return true;
    }
    case LW_GUITYPE_FLOAT:
        b.AddFloatPort(kPortOutput, local, label, settings, 0, kNoFloatMin, kNoFloatMax, kNoFloatMin, kNoFloatMax, 0);
        return true;
    case LW_GUITYPE_BOOL: b.AddBoolPort(kPortOutput, local, label, settings, false); return true;
    case LW_GUITYPE_INT:
        b.AddIntPort(kPortOutput, local, label, settings, 0, kNoIntMin, kNoIntMax, kNoIntMin, kNoIntMax, 0);
        return true;
    case LW_GUITYPE_MATRIX4X4: b.AddMatrixPort(kPortOutput, local, label, settings, LWMatrix4x4()); return true;
    case LW_GUITYPE_STRING:
        b.AddStringPort(kPortOutput, local, label, settings, nullptr, 0, false, std::string());
        return true;
    // A file output is a plain URL port, unlike a file parameter, which becomes a linked bundle.
    case LW_GUITYPE_FILENAME: b.AddUrlPort(kPortOutput, local, label, settings, nullptr); return true;
    default: return false;
    }
}

} // namespace

// Returns false only for a null class or a missing or empty class name; an unsupported type does
// not change the result. The groups are cleared before that test, so leftovers from an earlier
// class are gone either way.
bool AddShaderParameterPorts(NNodeBuilder& b, const LWShaderGUIInfo* cls, bool withBundleLabels)
{
    b.ClearGroups();
    if (!cls || !cls->GetClassName() || !*cls->GetClassName())
        return false;
    if (!IsAOVStoreClass(cls))
        b.PushGroup(0);
    bool firstTopLevel = true;
    for (int i = 0; i < cls->GetUIItemCount(); ++i) {
        const ShaderUIItemInfo* item = cls->GetUIItem(i);
        if (!item)
            continue;
        const char* name = item->GetName() ? item->GetName() : "";
        switch (item->GetKind()) {
        case LW_UIITEM_GROUP:
        case LW_UIITEM_GROUP_BEGIN: {
            bool open = item->IsOpen();
            // A plain group is top level, so the groups of earlier items are cleared first. Only
            // the first plain group opens by default, whatever its own flag says; a GROUP_BEGIN is
            // added to the current groups and keeps its flag.
            if (item->GetKind() == LW_UIITEM_GROUP) {
                b.ClearGroups();
                open = firstTopLevel;
                firstTopLevel = false;
            }
            // Without a name there is no title to show, so a bare level is pushed. It gives the
            // matching GROUP_END something to pop other than an outer group.
            if (!*name) {
                b.PushGroup(0);
                break;
            }
            GroupSettings group;
            group.titleBar = true;
            group.openByDefault = open;
            group.showInPortList = true;
            b.BeginGroup(ShaderInfo::GetParamDisplayName(CStrToHostString(name), cls), group);
            break;
        }
        case LW_UIITEM_GROUP_END: b.PopGroup(); break;
        case LW_UIITEM_PARAMS:
            for (int p = 0; p < item->GetParamCount(); ++p) {
                const ShaderParamInfo* param = item->GetParam(p);
                if (!param || ShaderInfo::IsSuppressedParam(cls, param))
                    continue;
                if (!AddParameterPort(b, cls, param, withBundleLabels))
                    LogUnsupported(cls, p, param->GetLabel(), param->GetName(), param->GetType(), param->GetSubType());
            }
            break;
        case LW_UIITEM_SEPARATOR: b.AddSeparator(CStrToHostString(name), std::string()); break;
        default: break;
        }
    }
    b.PopGroup();

    b.PushGroup(1);
    bool first = true;
    for (int i = 0; i < cls->GetOutputCount(); ++i) {
        const ShaderOutputInfo* output = cls->GetOutput(i);
        if (!output)
            continue;
        // The flag is cleared only once a port has been added. If output 0 has an unsupported type
        // and output 1 is a float, output 1 becomes the preview port.
        if (AddOutputPort(b, output, first))
            first = false;
        else
            LogUnsupported(cls, i, output->GetName(), output->GetName(), output->GetType(), 0);
    }
    b.PopGroup();
    return true;
}

// Stores the descriptions before the host learns of the database, so a failure while filling it
// returns false with nothing registered. RegisterNodeSpaceNodes receives only the id, and
// therefore runs after the host has the database under that id.
bool RegisterCoreNodeDescriptions()
{
    const Id databaseId(CoreNodeDatabase::kId);
    Result<ObjectRef> object = CreateCoreNodeDatabase(databaseId);
    if (object.IsError()) {
        ReportError(object.GetError());
        return false;
    }
    CoreNodeDatabase* database = CoreNodeDatabase::FromObject(*object);
    const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
    if (!database || !package) {
        ReportError(Error(ErrorKind::IllegalState, kBuilderSource, __LINE__, "@No shader catalogue"));
        return false;
    }

    NNodeBuilder builder;
    builder.Reset();
    for (int i = 0; i < package->GetClassCount(); ++i) {
        const LWShaderGUIInfo* cls = package->GetClass(i);
        // The same test as in AddShaderParameterPorts, so that call can't return false below and
        // its result is not checked.
        if (!cls || !cls->GetClassName() || !*cls->GetClassName())
            continue;
        NodeInfo info;
        info.id = "lorvane4kx.nodes.core." + ToIdComponent(cls->GetClassName());
        info.label = ShaderInfo::GetDisplayName(cls);
        info.processorId = "lorvane4kx.nodespace.corenodedescriptionprocessor";
        info.menuCategory = "zentor.nodecategory.material";
        info.SetCategory(CategoryCode(cls));
        // The ports must be added between BeginNode and EndNode, and the description is read after
        // EndNode. A class without a single usable port is still stored.
        builder.BeginNode(info);
        AddShaderParameterPorts(builder, cls, false);
        builder.EndNode();
        Result<void> stored = database->AddNodeDescriptions(builder.description);
        if (stored.IsError()) {
            ReportError(stored.GetError());
            return false;
        }
    }

    NodeSystemHost* host = NodeSystem();
    if (!host) {
        ReportError(Error(ErrorKind::IllegalState, kBuilderSource, __LINE__, "@No host node system"));
        return false;
    }
    Result<void> registered = host->RegisterDescriptionDatabase(databaseId, *object);
    if (registered.IsError()) {
        ReportError(registered.GetError());
        return false;
    }
    Result<void> handed = RegisterNodeSpaceNodes(databaseId);
    if (handed.IsError()) {
        ReportError(handed.GetError());
        return false;
    }
    return true;
}
