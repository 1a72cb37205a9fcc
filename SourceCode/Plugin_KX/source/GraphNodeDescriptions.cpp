// The attribute-manager description of a shader node's class: tabs, groups, separators and one
// element per parameter, the AOV store classes' slot layout, and the same element builder writing
// the class's default values into a node container.
#include "GraphNodes.h"

#include "LWAOVRef.h"
#include "LWColorAlpha.h"
#include "LightObject/LightObject.h"
#include "SceneCommon.h"
#include "ShaderInfo.h"
#include "base/MatrixMath.h"
#include "base/Utils.h"

#include <kx/curve.h>
#include <kx/gradient.h>
#include <lw/lwshaderinfo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr Int32 FourCC(char a, char b, char c, char d)
{
    // The casts to UInt8 keep a negative char from spreading its sign over the higher bytes. 'l',
    // 'w', 'f', 'l' gives 0x6C77666C.
    return Int32((UInt32(UInt8(a)) << 24) | (UInt32(UInt8(b)) << 16) | (UInt32(UInt8(c)) << 8) | UInt32(UInt8(d)));
}

// Element settings of the host's descriptions.
enum : Int32 {
    SET_NAME = 1,
    SET_LABEL = 2,
    SET_MIN = 5,
    SET_MAX = 6,
    SET_ACCEPT = 8,
    SET_STEP = 9,
    SET_ANIMATE = 10,
    SET_CYCLE = 14,
    SET_HIDE = 15,
    SET_DEFAULT = 16,
    SET_SEPARATOR_LINE = 18,
    SET_GUI = 21,
    SET_COLUMNS = 22,
    SET_POPUP_TEXT = 24,
    SET_FILE_TEXTURE = 25,
    SET_MINSLIDER = 27,
    SET_MAXSLIDER = 28,
    SET_UNIT = 30,
    SET_PARENT_LOCKED = 50,
    SET_SYMBOL = 999,
    SET_GRADIENT_COLOR = 10000,
    SET_GRADIENT_ALPHA = 10001,
    SET_GRADIENT_KNOTS = 10002,
    SET_GRADIENT_INTERPOLATION = 10003,
};
const Int32 SET_LWFILE_LAYERS = FourCC('l', 'w', 'f', 'l');
const Int32 SET_LWFILE_COLORSPACE = FourCC('l', 'w', 'f', 'c');
const Int32 SET_STRINGOPTION_IDS = FourCC('l', 'w', 's', 'i');
const Int32 SET_STRINGOPTION_TEXTS = FourCC('l', 'w', 's', 'd');
const Int32 SET_COLORSPACE_GUI = FourCC('l', 'w', 'c', 't');

// Custom GUIs and element kinds the descriptions name.
enum : Int32 {
    GUI_VECTOR = 23,
    GUI_REALSLIDER = 1000489,
    GUI_LONGSLIDER = 1000490,
    GUI_CYCLE = 200000180,
    GUI_SPLINE = 1009059,
    GUI_GRADIENT = 1000480,
    GUI_LWVECTOR2 = 1036234,
    GUI_LWSTRINGOPTION = 1040238,
    GUI_LWCOLORSPACE = 1040249,
    DTYPE_SEPARATOR = 11,
    DTYPE_POPUP = 13,
};

constexpr Int32 kNodeParamGroup = 1000993; // the host's group of a node's parameters
// Groups count up from 5000 and separators from 5500, so one layout has room for 500 groups before
// the two ranges meet.
constexpr Int32 kFirstLayoutGroup = 5000;
constexpr Int32 kFirstSeparator = 5500;
constexpr Int32 kTabNameString = 85;
// These stand for "no limit" where a class gives none; SliderRange treats a soft limit of this
// size as unbounded.
constexpr double kFloatLimit = 3.4028235e38;
constexpr double kIntLimit = 2147483647.0;

// A null name equals nothing, not even another null.
bool Is(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

bool Contains(const char* text, const char* part)
{
    return text && part && std::strstr(text, part) != nullptr;
}

// Turns a missing class or name into an empty text, so callers can compare without null checks.
const char* ClassName(const LWShaderGUIInfo* cls)
{
    return cls && cls->GetClassName() ? cls->GetClassName() : "";
}

bool HasParamNamed(const LWShaderGUIInfo* cls, const std::string& name)
{
    return ShaderInfo::FindParamByName(cls, name.c_str(), nullptr, nullptr) != nullptr;
}

// Without a host the container stays empty, and the element carries just what the code here sets.
BaseContainer DefaultSettings(Int32 dataType)
{
    BaseContainer settings;
    if (HostServices* host = kx::Host())
        host->GetDataTypeDefaults(dataType, settings);
    return settings;
}

DescriptionId ElementId(Int32 id, Int32 dataType)
{
    return DescriptionId(DescLevel{id, dataType, 0});
}

// Component i of the class's default, 0 when the class does not give it or it is not finite.
double DefaultComponent(const ShaderParamInfo* param, int i)
{
    if (i >= param->GetDefaultCount())
        return 0.0;
    const double v = param->GetDefault(i);
    return std::isfinite(v) ? v : 0.0;
}

void CheckComponents(const ShaderParamInfo* param, int most)
{
    // Surplus components only trip the assertion; the callers read the components they need and
    // ignore the rest.
    LWKX_ASSERT(!param->HasDefault() || param->GetDefaultCount() <= most);
}

HostVariant Shared(std::shared_ptr<const CustomDataValue> value)
{
    return HostVariant(std::move(value));
}

struct Limits {
    double hardMin, hardMax, softMin, softMax;
};

Limits ReadLimits(const ShaderParamInfo* param, double unbounded)
{
    // The order matters: the soft range starts out as the hard one, and the class's own soft
    // limits are then read over it.
    Limits l{-unbounded, unbounded, 0, 0};
    param->GetHardLimits(l.hardMin, l.hardMax);
    l.softMin = l.hardMin;
    l.softMax = l.hardMax;
    param->GetSoftLimits(l.softMin, l.softMax);
    return l;
}

// A slider only over a finite positive range; its step a thousandth of it.
bool SliderRange(const Limits& l, double& step)
{
    // A soft range of 0 to 50 gives a step of 0.05. A limit still at kFloatLimit fails the strict
    // comparison, and so does an empty or reversed range; the step is then the fixed 0.001.
    const double range = l.softMax - l.softMin;
    if (range > 0.0 && std::fabs(l.softMin) < kFloatLimit && std::fabs(l.softMax) < kFloatLimit) {
        step = range / 1000.0;
        return true;
    }
    step = 0.001;
    return false;
}

// The type's settings; false when the type cannot be shown at all.
bool FillTypeSettings(BaseContainer& settings, HostVariant& def, const LWShaderGUIInfo* cls,
                      const ShaderParamInfo* param)
{
    // Each case fills the settings its GUI needs and puts the default into def. A case that leaves
    // def empty makes the caller set no default at all.
    const int type = param->GetType();
    switch (type) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE:
        // The catalogue writes colours with their alpha; the fourth component is not used here.
        CheckComponents(param, 4);
        def = Vector{DefaultComponent(param, 0), DefaultComponent(param, 1), DefaultComponent(param, 2)};
        break;
    case LW_GUITYPE_COLOR_RGBA: {
        LWKX_ASSERT(!param->HasDefault() || param->GetDefaultCount() == 4);
        // A colour given with three components is opaque.
        const double alpha = param->GetDefaultCount() > 3 ? DefaultComponent(param, 3) : 1.0;
        def = Shared(std::make_shared<LWColorAlpha>(DefaultComponent(param, 0), DefaultComponent(param, 1),
                                                    DefaultComponent(param, 2), alpha));
        break;
    }
    case LW_GUITYPE_FLOAT3: {
        CheckComponents(param, 3);
        const Limits l = ReadLimits(param, kFloatLimit);
        // The class has one limit for all components, while the vector field wants one per
        // component.
        settings.Set(SET_MIN, Vector{l.hardMin, l.hardMin, l.hardMin});
        settings.Set(SET_MAX, Vector{l.hardMax, l.hardMax, l.hardMax});
        settings.SetInt32(SET_GUI, GUI_VECTOR);
        def = Vector{DefaultComponent(param, 0), DefaultComponent(param, 1), DefaultComponent(param, 2)};
        break;
    }
    case LW_GUITYPE_FLOAT2: {
        CheckComponents(param, 2);
        const Limits l = ReadLimits(param, kFloatLimit);
        double step = 0.001;
        // Only the step is used here; the answer is ignored because this GUI gets no slider range.
        SliderRange(l, step);
        settings.Set(SET_MIN, Vector{l.hardMin, l.hardMin, l.hardMin});
        settings.Set(SET_MAX, Vector{l.hardMax, l.hardMax, l.hardMax});
        settings.SetFloat(SET_STEP, step);
        settings.SetInt32(SET_GUI, GUI_LWVECTOR2);
        // The value is stored as a three-component vector whose third component stays 0.
        def = Vector{DefaultComponent(param, 0), DefaultComponent(param, 1), 0.0};
        break;
    }
    case LW_GUITYPE_FLOAT: {
        CheckComponents(param, 1);
        const Limits l = ReadLimits(param, kFloatLimit);
        double step = 0.001;
        // Without a usable soft range no slider is set up and the field keeps just the hard limits
        // and the step.
        if (SliderRange(l, step)) {
            settings.SetInt32(SET_GUI, GUI_REALSLIDER);
            settings.SetFloat(SET_MINSLIDER, l.softMin);
            settings.SetFloat(SET_MAXSLIDER, l.softMax);
        }
        settings.SetFloat(SET_MIN, l.hardMin);
        settings.SetFloat(SET_MAX, l.hardMax);
        settings.SetFloat(SET_STEP, step);
        def = DefaultComponent(param, 0);
        break;
    }
    case LW_GUITYPE_BOOL:
        CheckComponents(param, 1);
        def = Int32(DefaultComponent(param, 0) != 0.0 ? 1 : 0);
        break;
    case LW_GUITYPE_INT: {
        CheckComponents(param, 1);
        // The integer bound instead of the float one: an absent limit becomes plus or minus
        // 2147483647, which the casts to Int32 below can hold.
        const Limits l = ReadLimits(param, kIntLimit);
        // The cast drops the fraction, so a default of 2.7 becomes 2.
        const Int64 value = Int64(DefaultComponent(param, 0));
        if (param->GetEnumEntryCount() == 0) {
            settings.SetInt32(SET_GUI, GUI_LONGSLIDER);
            settings.SetInt32(SET_MINSLIDER, Int32(l.softMin));
            settings.SetInt32(SET_MAXSLIDER, Int32(l.softMax));
            settings.SetInt32(SET_MIN, Int32(l.hardMin));
            settings.SetInt32(SET_MAX, Int32(l.hardMax));
            def = Int32(value);
        } else {
            BaseContainer options;
            // The menu entries are keyed by encoded values, not raw ones, and the default below is
            // encoded too instead of being stored as it is.
            for (int i = 0; i < param->GetEnumEntryCount(); ++i)
                options.SetString(Int32(ShaderInfo::EncodeSignedEnum(param->GetEnumEntryValue(i))),
                                  CStrToHostString(param->GetEnumEntryName(i)));
            settings.SetInt32(SET_GUI, GUI_CYCLE);
            settings.SetContainer(SET_CYCLE, options);
            def = Int32(ShaderInfo::EncodeEnumValue(param, value));
        }
        break;
    }
    case LW_GUITYPE_MATRIX4X4: {
        const int count = param->GetDefaultCount();
        LWKX_ASSERT(!param->HasDefault() || count == 12 || count == 16);
        LWMatrix4x4 m;
        bool complete = count > 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < count / 4; ++c) {
                const int i = 4 * r + c;
                if (i >= count || !std::isfinite(param->GetDefault(i)))
                    complete = false;
                else
                    m.m[r][c] = float(param->GetDefault(i));
            }
        // A missing or non-finite component discards the whole default in favour of the identity,
        // so a partly filled matrix is not used.
        def = complete ? LWMatrixToHost(m) : IdentityMatrix();
        break;
    }
    case LW_GUITYPE_CURVE:
        settings.SetInt32(SET_GUI, GUI_SPLINE);
        def = Shared(std::make_shared<CurveData>());
        break;
    case LW_GUITYPE_TEXTURE: {
        const std::string name = param->GetName() ? param->GetName() : "";
        // The file field offers layers and colour space only when the class has parameters to
        // receive them: for "filename" these are "filename_layername" and "filename_colorSpace".
        settings.SetInt32(SET_LWFILE_LAYERS, HasParamNamed(cls, name + "_layername") ? 1 : 0);
        settings.SetInt32(SET_LWFILE_COLORSPACE, HasParamNamed(cls, name + "_colorSpace") ? 1 : 0);
        settings.SetBool(SET_FILE_TEXTURE, true);
        auto file = std::make_shared<LWFile>();
        file->Reset();
        def = Shared(file);
        break;
    }
    case LW_GUITYPE_FILENAME: {
        auto file = std::make_shared<LWFile>();
        file->Reset();
        if (param->HasDefault())
            file->path = CStrToHostString(param->GetDefaultText());
        def = Shared(file);
        break;
    }
    case LW_GUITYPE_LIGHT:
    case LW_GUITYPE_CAMERAPICKER: def = HostLink(); break;
    case LW_GUITYPE_TSPACE:
    case LW_GUITYPE_CSPACE:
        // These hold the name of a space, and the description does not let them be animated.
        settings.SetInt32(SET_ANIMATE, 0);
        def = HostString();
        break;
    case LW_GUITYPE_STRING: {
        std::string options;
        // Each option is followed by a line break, also the last. The same list serves as ids and
        // as texts, so the stored string is the one shown.
        for (int i = 0; i < param->GetEnumEntryCount(); ++i) {
            options += param->GetEnumEntryName(i) ? param->GetEnumEntryName(i) : "";
            options += "\n";
        }
        if (!options.empty()) {
            settings.SetInt32(SET_GUI, GUI_LWSTRINGOPTION);
            settings.SetString(SET_STRINGOPTION_IDS, StdToHostString(options));
            settings.SetString(SET_STRINGOPTION_TEXTS, StdToHostString(options));
        }
        // Without a default def stays empty, unlike the name types around it, which start with an
        // empty string.
        if (param->HasDefault())
            def = CStrToHostString(param->GetDefaultText());
        break;
    }
    case LW_GUITYPE_LAYERNAME: def = HostString(); break;
    case LW_GUITYPE_COLORSPACE:
        settings.SetInt32(SET_GUI, GUI_LWCOLORSPACE);
        settings.SetInt32(SET_COLORSPACE_GUI, 1);
        def = param->HasDefault() ? CStrToHostString(param->GetDefaultText()) : HostString();
        break;
    case LW_GUITYPE_COLORRAMP: {
        settings.SetInt32(SET_GUI, GUI_GRADIENT);
        settings.SetBool(SET_GRADIENT_COLOR, true);
        settings.SetBool(SET_GRADIENT_ALPHA, false);
        settings.SetBool(SET_GRADIENT_KNOTS, false);
        settings.SetBool(SET_GRADIENT_INTERPOLATION, false);
        settings.SetBool(SET_ACCEPT, true);
        // The ramp starts as a linear blend from black at 0 to white at 1; the two knots differ in
        // colour and position alone.
        GradientKnot black{Vector{0, 0, 0}, 1.0, 0.0, 0.5, GRADIENT_INTERPOLATION_LINEARKNOT};
        GradientKnot white{Vector{1, 1, 1}, 1.0, 1.0, 0.5, GRADIENT_INTERPOLATION_LINEARKNOT};
        def = Shared(std::make_shared<Gradient>(std::vector<GradientKnot>{black, white}));
        break;
    }
    case LW_GUITYPE_AOVNAME: def = Shared(std::make_shared<LWAOVRef>()); break;
    default: return false; // FLOAT4, UINT4, UV, UVW
    }
    return true;
}

// A user-data source pop-up beside the parameter: the colour-space parameter of the user-data
// and vertex-attribute lookups, and the channel names of the volume shader.
bool HasSourcePopup(const LWShaderGUIInfo* cls, const ShaderParamInfo* param)
{
    // The numbers are parameter indices of the named classes, so a change in the order of a
    // class's parameters must be followed here. "LWUserData" is matched as a part of the name and
    // takes in every class that contains it.
    const char* name = ClassName(cls);
    const int number = param->GetIndex();
    if (param->GetType() == LW_GUITYPE_CSPACE && number == 0)
        return Contains(name, "LWUserData") || Is(name, "VertexAttributeLookup");
    if (param->GetType() == LW_GUITYPE_STRING && Is(name, "Volume"))
        return number == 0 || number == 7 || number == 21 || number == 22 || number == 24;
    return false;
}

// Tells a graph node from other elements that may be passed as node; just a graph node has ports
// and lockable parameters.
bool IsWirenetNode(const HostElement* node)
{
    return node && node->IsInstanceOf(GVbase);
}

void AddGroup(ParameterDescription& description, Int32 id, const HostString& label, Int32 parent, bool open)
{
    // The label is set as long and short name alike. Parent 0 puts the group at the top level,
    // which the layout uses for tabs.
    BaseContainer settings = DefaultSettings(DTYPE_GROUP);
    settings.SetString(SET_NAME, label);
    settings.SetString(SET_LABEL, label);
    settings.SetBool(SET_DEFAULT, open);
    description.AddParameter(ElementId(id, DTYPE_GROUP), settings, DescriptionId(parent));
}

// The class-specific settings: the light's intensity range by its unit, the tri-planar scale in
// metric scenes, the environment's placement default, and parameters the environment and the
// dome light set elsewhere.
void AdjustParameterDescription(BaseContainer& settings, const LWShaderGUIInfo* cls, const ShaderParamInfo* param,
                                Int32 descId, HostElement* node)
{
    (void)param;
    // Runs after the general settings and overwrites them. It also runs when default values are
    // written, so a default changed here reaches the container as well; hidden flags and slider
    // settings matter to the description alone.
    const char* name = ClassName(cls);
    HostDocument* doc = node ? node->GetDocument() : nullptr;
    if (Is(name, "Light")) {
        // The range depends on the light object that uses the node. Without a graph node, a
        // document or such a light, the class's own range stays.
        if (descId != 10004 || !IsWirenetNode(node) || !doc)
            return;
        HostGraphNode* graphNode = node->ToGraphNode();
        HostObject* light = graphNode ? FindLightForShaderNode(graphNode, doc) : nullptr;
        HostVariant lightType, decayType;
        // The light type is read from the light object, the decay type from the shader node. Both
        // are needed to choose the scale.
        if (!light || !light->GetParameter(DescriptionId(10000), lightType, 0) ||
            !node->GetParameter(DescriptionId(10007), decayType, 0))
            return;
        SceneScale scale;
        SceneScale::FromDocument(scale, doc);
        // Starting values, which GetLightUnitScale receives together with the scene scale and both
        // types.
        double value = 100.0, step = 0.01;
        Int32 parameterId = -1;
        GetLightUnitScale(scale, lightType.GetInt32(), decayType.GetInt32(), value, step, parameterId);
        settings.SetFloat(SET_MAXSLIDER, value);
        settings.SetFloat(SET_STEP, step);
    } else if (Is(name, "TriPlanar")) {
        if (descId != 10005)
            return;
        SceneScale scale;
        SceneScale::FromDocument(scale, doc);
        // In legacy scenes the class's own default stays.
        if (!scale.legacyMode)
            settings.Set(SET_DEFAULT, Vector{1, 1, 1});
    } else if (Is(name, "Environment")) {
        // The default placement is a quarter turn about the second axis: the first axis points to
        // (0, 0, 1) and the third to (-1, 0, 0).
        if (descId == 10018)
            settings.Set(SET_DEFAULT, Matrix{Vector{0, 0, 0}, Vector{0, 0, 1}, Vector{0, 1, 0}, Vector{-1, 0, 0}});
        else if (descId == 10002 || descId == 10023 || descId == 10034 || descId == 10044 || descId == 10054)
            settings.SetBool(SET_HIDE, true);
    } else if (Is(name, "Light_Dome")) {
        if (descId == 10003 || descId == 10016)
            settings.SetBool(SET_HIDE, true);
    }
}

} // namespace

// Works in one of two modes, and the caller passes exactly one of description and defaults. The
// first adds an element to the description, the second writes the parameter's default into a
// container. Both build the settings through the same steps, so the default shown and the default
// written agree. False means the parameter has no class or cannot be shown.
bool DescribeShaderParameter(ParameterDescription* description, const LWShaderGUIInfo* cls,
                             const ShaderParamInfo* param, Int32 descId, Int32 parentId, BaseContainer* defaults,
                             const BaseContainer& visibilityOverrides, Int32* elementId, Int32* groupCounter,
                             HostElement* node, bool keepMatchingValues, BaseContainer* parameterTypes,
                             bool withSymbols)
{
    LWKX_ASSERT((description != nullptr) != (defaults != nullptr));
    LWKX_ASSERT(cls && param);
    if (!cls || !param)
        return false;
    const int type = param->GetType();
    const Int32 dataType = ShaderInfo::GetParamDescDataType(type);
    const bool showable = type != LW_GUITYPE_FLOAT4 && type != LW_GUITYPE_UINT4 && type != LW_GUITYPE_UV &&
                          type != LW_GUITYPE_UVW;
    // Without a host data type nothing is added; the answer still tells the four types that cannot
    // be shown from the rest.
    if (dataType == 0)
        return showable;

    // The host may ask for one element only. Any other parameter is passed over before its
    // settings are built, which still counts as success.
    if (description && !defaults) {
        const DescriptionId* single = description->GetSingleId();
        if (single && (single->GetDepth() == 0 || (*single)[0].id != descId))
            return true;
    }

    BaseContainer settings = DefaultSettings(dataType);
    HostVariant def;
    if (!FillTypeSettings(settings, def, cls, param))
        return false;

    // Defaults take only the default from the settings: the rest is the description's (and was
    // most of the cost of every node's creation).
    const bool withPopup = !defaults && HasSourcePopup(cls, param);
    BaseContainer popup;
    if (withPopup) {
        popup = DefaultSettings(DTYPE_POPUP);
        popup.SetInt32(SET_GUI, DTYPE_POPUP);
        popup.SetInt32(SET_ANIMATE, 0);
        popup.SetBool(SET_POPUP_TEXT, false);
    }

    if (!defaults) {
        const HostVariant* shown = visibilityOverrides.Find(descId);
        // An override can hide an editable parameter but cannot reveal one that is not editable.
        // Without an override, being editable decides.
        const bool hidden = !(ShaderInfo::IsEditableParam(param, cls) && (!shown || shown->GetBool()));
        settings.SetString(SET_NAME, CStrToHostString(param->GetName()));
        settings.SetString(SET_LABEL, CStrToHostString(param->GetLabel()));
        settings.SetBool(SET_PARENT_LOCKED, true);
        settings.SetInt32(SET_UNIT, 1);
        settings.SetBool(SET_HIDE, hidden);
        if (withSymbols)
            settings.SetString(SET_SYMBOL, ShaderInfo::GetParamDescSymbol(cls, param));
    }
    // Must come before the class-specific adjustment, which may replace this default.
    if (!def.IsNone())
        settings.Set(SET_DEFAULT, def);
    AdjustParameterDescription(settings, cls, param, descId, node);

    if (defaults) {
        const HostVariant* value = settings.Find(SET_DEFAULT);
        bool write = value != nullptr;
        // To keep existing values, a default is written only where the recorded type is absent or
        // differs. A parameter recorded as float and still float keeps its value; one that has
        // become a colour gets the new default. Without a record of types nothing is written in
        // this mode.
        if (write && keepMatchingValues && !withSymbols) {
            const HostVariant* recorded = parameterTypes ? parameterTypes->Find(descId) : nullptr;
            write = parameterTypes && (!recorded || recorded->GetInt32() != type);
        }
        if (write)
            defaults->Set(descId, *value);
        // Recorded also when the value was kept, so the next comparison is made against the
        // current type.
        if (parameterTypes)
            parameterTypes->SetInt32(descId, type);
        return true;
    }
    if (!description)
        return true;

    // The parameter and its pop-up share a two-column group and so appear side by side. The group
    // takes the next layout id and is added before the elements that name it as parent. A caller
    // without a group counter gets the plain parameter.
    if (groupCounter && withPopup) {
        const Int32 groupId = (*groupCounter)++;
        BaseContainer group = DefaultSettings(DTYPE_GROUP);
        group.SetInt32(SET_COLUMNS, 2);
        description->AddParameter(ElementId(groupId, DTYPE_GROUP), group, DescriptionId(parentId));
        description->AddParameter(ElementId(descId, dataType), settings, DescriptionId(groupId));
        // The pop-up's id follows from the parameter's index, so it stays the same whatever the
        // layout around it.
        description->AddParameter(ElementId(SHADERNODE_POPUP_FIRST + param->GetIndex(), DTYPE_POPUP), popup,
                                  DescriptionId(groupId));
    } else {
        description->AddParameter(ElementId(descId, dataType), settings, DescriptionId(parentId));
    }
    if (elementId)
        *elementId = descId;
    return true;
}

namespace {

// What stays the same while one class is laid out, along with the running group number. The
// context is passed by reference so that tabs, nested groups and pop-up rows draw from one counter
// and do not repeat an id.
struct LayoutContext {
    ParameterDescription& description;
    const LWShaderGUIInfo* cls;
    const BaseContainer& visibilityOverrides;
    HostElement* node;
    BaseContainer* parameterTypes;
    bool withSymbols;
    Int32 groupCounter = kFirstLayoutGroup;
};

// One parameter in the layout; connected reports whether its input port is wired, which also
// locks the parameter in the node's state.
void DescribeLayoutParameter(LayoutContext& c, const ShaderParamInfo* param, Int32 parentId, bool& connected)
{
    connected = false;
    LWKX_ASSERT(param != nullptr);
    if (!param)
        return;
    const Int32 descId = ShaderInfo::GetParamDescId(c.cls, param);
    HostGraphNode* graphNode = IsWirenetNode(c.node) ? c.node->ToGraphNode() : nullptr;
    if (graphNode) {
        // A parameter's input port has the same id as its description element, so one number finds
        // both.
        HostGraphPort* port = graphNode->GetInPortById(descId);
        connected = port && port->GetConnectionCount() > 0;
    }
    Int32 elementId = -1;
    DescribeShaderParameter(&c.description, c.cls, param, descId, parentId, nullptr, c.visibilityOverrides, &elementId,
                            &c.groupCounter, c.node, false, c.parameterTypes, c.withSymbols);
    // The last argument is the mask: only the lock bit changes. It is written for unwired ports
    // too, which unlocks a parameter after its wire is removed.
    if (graphNode)
        graphNode->SetParamState(descId, connected ? PARAMSTATE_LOCKED : 0u, PARAMSTATE_LOCKED);
}

// The three AOV store classes: the beauty input, then one group per AOV slot; slots past the
// first show only while one of their ports is wired.
bool DescribeStoreToAOVLayout(LayoutContext& c)
{
    // False means that nothing was added yet and the general layout should be used. That holds for
    // other classes and for a store class without its beauty input.
    const char* name = ClassName(c.cls);
    if (!Is(name, "StoreColorToAOV") && !Is(name, "StoreIntegerToAOV") && !Is(name, "StoreScalarToAOV"))
        return false;
    const ShaderParamInfo* beauty = ShaderInfo::FindParamByName(c.cls, "beauty_input", nullptr, nullptr);
    if (!beauty)
        return false;
    AddGroup(c.description, kFirstLayoutGroup, GetResourceText(kTabNameString), kNodeParamGroup, true);
    // The group above took 5000 without the counter, so the counter is moved past it by hand.
    c.groupCounter = kFirstLayoutGroup + 1;
    bool connected = false;
    DescribeLayoutParameter(c, beauty, kNodeParamGroup, connected);
    // Slots run from 0 to 7, slot 3 being "aov_input3" with "aov_name3". A slot that lacks either
    // parameter is skipped before it takes a group number.
    for (int i = 0; i < 8; ++i) {
        char inputName[64], nameName[64], label[64];
        std::snprintf(inputName, sizeof(inputName), "aov_input%d", i);
        std::snprintf(nameName, sizeof(nameName), "aov_name%d", i);
        const ShaderParamInfo* input = ShaderInfo::FindParamByName(c.cls, inputName, nullptr, nullptr);
        const ShaderParamInfo* aovName = ShaderInfo::FindParamByName(c.cls, nameName, nullptr, nullptr);
        if (!input || !aovName)
            continue;
        const Int32 groupId = c.groupCounter++;
        std::snprintf(label, sizeof(label), "AOV %d", i);
        AddGroup(c.description, groupId, CStrToHostString(label), kNodeParamGroup, true);
        bool inputConnected = false, nameConnected = false;
        DescribeLayoutParameter(c, input, groupId, inputConnected);
        DescribeLayoutParameter(c, aovName, groupId, nameConnected);
        // Whether the ports are wired is known only after both parameters were described, so the
        // group is added visible and hidden afterwards. With slot 2 wired only at its name, the
        // group still shows.
        if (i >= 1 && !inputConnected && !nameConnected)
            if (BaseContainer* group = c.description.FindParameter(DescriptionId(groupId)))
                group->SetBool(SET_HIDE, true);
    }
    return true;
}

} // namespace

// Replays the class's list of UI items in order and keeps the open groups on a stack, whose top is
// the parent of whatever comes next. A tab "Base", a group "Coat" and a parameter give 5000, then
// 5001 inside it, then the parameter under 5001; after the group's end, new elements go under 5000
// again.
void DescribeShaderNodeLayout(ParameterDescription& description, const LWShaderGUIInfo* cls,
                              const BaseContainer& visibilityOverrides, HostElement* node,
                              BaseContainer* parameterTypes, bool withSymbols)
{
    LWKX_ASSERT(cls != nullptr);
    if (!cls)
        return;
    LayoutContext c{description, cls, visibilityOverrides, node, parameterTypes, withSymbols};
    if (DescribeStoreToAOVLayout(c))
        return;

    std::vector<Int32> open;
    Int32 separatorCounter = kFirstSeparator;
    bool firstTab = true;
    // Items that come before the first tab, or after the last open group was closed, go to the
    // node's own parameter group.
    auto top = [&open] { return open.empty() ? kNodeParamGroup : open.back(); };
    for (int i = 0; i < cls->GetUIItemCount(); ++i) {
        const ShaderUIItemInfo* item = cls->GetUIItem(i);
        if (!item)
            continue;
        const char* text = item->GetName() ? item->GetName() : "";
        switch (item->GetKind()) {
        case LW_UIITEM_GROUP: {
            const HostString label = ShaderInfo::GetParamDisplayName(
                *text ? CStrToHostString(text) : GetResourceText(kTabNameString), cls);
            // A new tab ends all groups still open, whether or not their end items came, so tabs
            // do not nest.
            open.clear();
            const Int32 id = c.groupCounter++;
            // The parent 0 makes it a tab of its own, and the first one alone starts open.
            AddGroup(description, id, label, 0, firstTab);
            firstTab = false;
            open.push_back(id);
            break;
        }
        case LW_UIITEM_GROUP_BEGIN: {
            const Int32 id = c.groupCounter++;
            // The parent is read before the push; the other way round the group would become its
            // own parent.
            AddGroup(description, id, CStrToHostString(text), top(), item->IsOpen());
            open.push_back(id);
            break;
        }
        case LW_UIITEM_GROUP_END:
            // An end without an open group closes nothing: what follows goes to the node's group.
            if (!open.empty())
                open.pop_back();
            break;
        case LW_UIITEM_PARAMS:
            for (int k = 0; k < item->GetParamCount(); ++k) {
                bool connected = false;
                // The wired state is needed for the AOV slots only and is dropped here; the call
                // itself has already locked or unlocked the parameter.
                DescribeLayoutParameter(c, item->GetParam(k), top(), connected);
            }
            break;
        case LW_UIITEM_SEPARATOR: {
            BaseContainer settings = DefaultSettings(DTYPE_SEPARATOR);
            settings.SetInt32(SET_GUI, DTYPE_SEPARATOR);
            // A separator with a text shows it as a heading, one without is drawn as a line.
            if (*text)
                settings.SetString(SET_NAME, CStrToHostString(text));
            else
                settings.SetBool(SET_SEPARATOR_LINE, true);
            // Separators have their own counter, so adding one does not shift the ids of the
            // groups after it.
            description.AddParameter(ElementId(separatorCounter++, DTYPE_SEPARATOR), settings, DescriptionId(top()));
            break;
        }
        default: break;
        }
    }
}
