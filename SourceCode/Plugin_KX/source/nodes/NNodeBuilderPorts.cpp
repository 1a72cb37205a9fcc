// The node builder's port kinds: one writer per kind of value, each writing the common entries,
// its own attributes and then committing the port.
#include "nodes/NNodeBuilder.h"

#include "base/MatrixMath.h"
#include "nodes/NNodeBuilderCommon.h"

#include <limits>

using namespace zentor;
using namespace NodeBuilderDetail;

namespace {

// Writes the ports of a node description, with a method for each kind of value. A method starts
// with empty data, UI and string dictionaries, has WritePortEntries fill in what ports share, adds
// its own attributes and passes all three to CommitEntries. Where a checked step fails, it calls
// BuilderAssert and returns before CommitEntries, so no half-written port is committed. Limits
// arrive as plain numbers, and the extremes below mean that none was given; callers must pass
// exactly these values for that.
constexpr float kNoFloatMin = std::numeric_limits<float>::lowest();
constexpr float kNoFloatMax = std::numeric_limits<float>::max();
constexpr Int32 kNoIntMin = std::numeric_limits<Int32>::min();
constexpr Int32 kNoIntMax = std::numeric_limits<Int32>::max();

Id A(const char* id)
{
    return Id(id);
}

// Two families of names: those under description.data bound the value itself and go into the data
// dictionary, while those under description.ui shape the control and go into the ui dictionary.
constexpr const char* kLimitMode = "zentor.description.data.base.limitvalue";
constexpr const char* kMinValue = "zentor.description.data.base.minvalue";
constexpr const char* kMaxValue = "zentor.description.data.base.maxvalue";
constexpr const char* kSoftSwitch = "zentor.description.ui.base.addminmax.limitvalue";
constexpr const char* kSoftMin = "zentor.description.ui.base.addminmax.minvalue";
constexpr const char* kSoftMax = "zentor.description.ui.base.addminmax.maxvalue";
constexpr const char* kStep = "zentor.description.ui.base.addminmax.stepvalue";
constexpr const char* kSlider = "zentor.description.ui.zentor.ui.number.slider";
constexpr const char* kComplexCustomUi = "zentor.description.ui.zentor.ui.variadicport.complexcustomui";

Data FloatData(float v)
{
    return Data(Float(v));
}

// Taking the array by reference fixes its length at compile time. A pointer or an array of another
// size does not compile, so the three reads stay in bounds.
Data Vector3Data(const float (&v)[3])
{
    return Data(Vector3{Float(v[0]), Float(v[1]), Float(v[2])});
}

Data Vector2Data(const float (&v)[2])
{
    return Data(Vector2{Float(v[0]), Float(v[1])});
}

} // namespace

void NNodeBuilder::AddColorPort(Int32 direction, const std::string& localId, const HostString& label,
                                const PortSettings& settings, const float (&color)[3])
{
    DataDictionary data, ui, strings;
    // Type id, widget and the type of the default have to belong together: here the colour type,
    // the colour widget and a three-part Color. Change them as a set.
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kColor), "zentor.ui.color",
                     Data(Color{Float(color[0]), Float(color[1]), Float(color[2])}));
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddColorAlphaPort(Int32 direction, const std::string& localId, const HostString& label,
                                     const PortSettings& settings, const float (&color)[4])
{
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kColorA),
                     "zentor.ui.coloralpha",
                     Data(ColorA{Float(color[0]), Float(color[1]), Float(color[2]), Float(color[3])}));
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddBoolPort(Int32 direction, const std::string& localId, const HostString& label,
                               const PortSettings& settings, bool value)
{
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kBool), "zentor.ui.bool",
                     Data(value));
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddStringPort(Int32 direction, const std::string& localId, const HostString& label,
                                 const PortSettings& settings, const HostString* defaultText, Int32 kind,
                                 bool readOnly, const std::string& optionText)
{
    // A null pointer means empty text, not a missing default; only kinds 1 and 2 drop an empty
    // default further down.
    const HostString text = defaultText ? *defaultText : HostString();
    // Kinds 3, 4 and 5 have widgets of their own. Kinds 0, 1 and 2 share the plain one and differ
    // through the attributes below: 1 is multi-line, and 2 adds Python, a dark background, a
    // border, scroll bars and 18 lines.
    const char* widget = kind == 3   ? "lorvane4kx.ui.customaov"
                         : kind == 4 ? "lorvane4kx.ui.colorspace"
                         : kind == 5 ? "lorvane4kx.ui.stringoption"
                                     : "zentor.ui.string";
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kString), widget, Data(text));
    // Attribute writes of string ports are not checked: a missing one leaves the port usable.
    if (kind == 2) {
        (void)ui.Set(A("zentor.description.ui.zentor.ui.string.python"), true);
        (void)ui.Set(A("zentor.description.ui.zentor.ui.string.darkbackground"), true);
        (void)ui.Set(A("zentor.description.ui.zentor.ui.string.border"), true);
        (void)ui.Set(A("zentor.description.ui.zentor.ui.string.scrollbars"), true);
        (void)ui.Set(A("zentor.description.ui.zentor.ui.string.linecount"), Int64(18));
    }
    // Kind 2 passes through here as well, since it is multi-line too. The erase has to follow
    // WritePortEntries, which was handed the empty text as the default.
    if (kind == 1 || kind == 2) {
        if (text.IsEmpty())
            data.Erase(Id(attr::kDefaultValue));
        (void)ui.Set(A("zentor.description.ui.zentor.ui.string.multiline"), true);
    }
    // The same text serves as ids and as descriptions, so the two lists can't get out of step with
    // each other.
    if (kind == 5) {
        (void)ui.Set(A("lorvane4kx.description.ui.stringoption.ids"), StdToHostString(optionText));
        (void)ui.Set(A("lorvane4kx.description.ui.stringoption.descriptions"), StdToHostString(optionText));
    }
    (void)ui.Set(A("zentor.description.ui.zentor.ui.string.readonly"), readOnly);
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddUrlPort(Int32 direction, const std::string& localId, const HostString& label,
                              const PortSettings& settings, const HostString* defaultPath)
{
    // Two Url types meet here. The global one parses the path, and its text goes as UTF-8 into the
    // zentor one, which the port stores. A null or empty path skips the parsing and keeps the
    // initial value.
    zentor::Url url;
    if (defaultPath && !defaultPath->IsEmpty()) {
        ::Url parsed;
        if (!::Url::Parse(*defaultPath, parsed)) {
            // A fixed number, not __LINE__, so a report keeps naming the same writer when the code
            // moves. A new writer needs a number of its own.
            BuilderAssert(1059);
            return;
        }
        url.text = parsed.GetUrlText().ToUtf8();
    }
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kUrl), "zentor.ui.url",
                     Data(url));
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddLinkPort(Int32 direction, const std::string& localId, const HostString& label,
                               const PortSettings& settings, const std::vector<std::string>& acceptedTypes)
{
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kObjectLink),
                     "zentor.ui.baselink", Data(ObjectLink{}));
    IdArray accepted;
    // Growing the list can throw. The exception is caught and reported like a refused attribute,
    // with the same number, so it does not reach the caller.
    try {
        for (const std::string& type : acceptedTypes)
            accepted.push_back(IdFromString(type));
    } catch (const std::bad_alloc&) {
        BuilderAssert(1088);
        return;
    }
    if (ui.Set(A("zentor.description.ui.base.baselink.accept"), std::move(accepted)).IsError()) {
        BuilderAssert(1088);
        return;
    }
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddMatrixPort(Int32 direction, const std::string& localId, const HostString& label,
                                 const PortSettings& settings, const LWMatrix4x4& matrix)
{
    const ::Matrix m = LWMatrixToHost(matrix);
    zentor::Matrix value;
    // Flattens four vectors into twelve numbers, offset first: off fills 0 to 2, v1 fills 3 to 5,
    // v2 fills 6 to 8 and v3 fills 9 to 11. So v2.y lands at 2 * 3 + 1 = 7. Reordering this array
    // changes the stored layout.
    const ::Vector* parts[4] = {&m.off, &m.v1, &m.v2, &m.v3};
    for (int i = 0; i < 4; ++i) {
        value.v[i * 3 + 0] = parts[i]->x;
        value.v[i * 3 + 1] = parts[i]->y;
        value.v[i * 3 + 2] = parts[i]->z;
    }
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kMatrix), "zentor.ui.number",
                     Data(value));
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddFloatPort(Int32 direction, const std::string& localId, const HostString& label,
                                const PortSettings& settings, float value, float min, float max, float softMin,
                                float softMax, float step)
{
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kFloat), "zentor.ui.number",
                     FloatData(value));
    bool ok = true;
    // Hard limits are written only as a pair; if either side is unset, the port gets no data
    // range. Exact comparison is enough because an unset limit arrives as this very constant.
    if (min != kNoFloatMin && max != kNoFloatMax)
        ok = data.Set(A(kLimitMode), Interned("both")).IsOk() && data.Set(A(kMaxValue), FloatData(max)).IsOk() &&
             data.Set(A(kMinValue), FloatData(min)).IsOk();
    // Soft limits follow the same pair rule and also switch on the slider. Hard limits of 0 to 1
    // without soft ones therefore give a data range but no slider attribute.
    if (ok && softMin != kNoFloatMin && softMax != kNoFloatMax) {
        ok = ui.Set(A(kSoftSwitch), true).IsOk() && ui.Set(A(kSoftMax), FloatData(softMax)).IsOk() &&
             ui.Set(A(kSoftMin), FloatData(softMin)).IsOk() && ui.Set(A(kSlider), true).IsOk();
        // Zero stands for no step, and AddParameterPort passes zero each time.
        if (ok && step != 0.0f)
            ok = ui.Set(A(kStep), FloatData(step)).IsOk();
    }
    if (!ok) {
        BuilderAssert(1127);
        return;
    }
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddIntPort(Int32 direction, const std::string& localId, const HostString& label,
                              const PortSettings& settings, Int32 value, Int32 min, Int32 max, Int32 softMin,
                              Int32 softMax, Int32 step)
{
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kInt), "zentor.ui.number",
                     Data(Int64(value)));
    bool ok = true;
    // Kept because the soft-limit branch asks again whether a data range has already been written.
    const bool hardLimits = min != kNoIntMin && max != kNoIntMax;
    if (hardLimits)
        ok = data.Set(A(kLimitMode), Interned("both")).IsOk() && data.Set(A(kMinValue), Int64(min)).IsOk() &&
             data.Set(A(kMaxValue), Int64(max)).IsOk();
    // With soft limits 0 to 10 and no hard ones, the soft range is 0 to 10 and the data range
    // becomes -2147483647 to 2147483646. If hard limits exist, the range written above stays.
    if (ok && softMin != kNoIntMin && softMax != kNoIntMax) {
        ok = ui.Set(A(kSoftSwitch), true).IsOk() && ui.Set(A(kSoftMin), Int64(softMin)).IsOk() &&
             ui.Set(A(kSoftMax), Int64(softMax)).IsOk() && ui.Set(A(kSlider), true).IsOk();
        if (ok && step != 0)
            ok = ui.Set(A(kStep), Int64(step)).IsOk();
        // Soft limits alone still need a data range; one inside the unset values at each end, and
        // 64-bit like every other integer of an "int" port.
        if (ok && !hardLimits)
            ok = data.Set(A(kLimitMode), Interned("both")).IsOk() &&
                 data.Set(A(kMinValue), Int64(kNoIntMin + 1)).IsOk() &&
                 data.Set(A(kMaxValue), Int64(kNoIntMax - 1)).IsOk();
    }
    if (!ok) {
        BuilderAssert(1170);
        return;
    }
    CommitEntries(direction, settings, data, ui, strings, true);
}

namespace {

// Bounds of a vector port; only the first component decides whether they exist.
template <size_t N>
bool WriteVectorLimits(DataDictionary& data, DataDictionary& ui, const Data& min, const Data& max,
                       const Data& step, float minFirst, float maxFirst, float stepFirst)
{
    (void)N;
    // Having no limits counts as success, so the port is still committed. The bounds come twice:
    // as Data to store and as a raw first component to compare. With (0, 0, 0) and (1, 1, 1), 0
    // and 1 are compared and the full vectors stored.
    if (minFirst == kNoFloatMin || maxFirst == kNoFloatMax)
        return true;
    // The same bounds serve as data range and as soft range, because the vector writers take no
    // separate soft limits. Unlike the float and integer ports, no slider is switched on.
    bool ok = data.Set(A(kLimitMode), Interned("both")).IsOk() && data.Set(A(kMinValue), min).IsOk() &&
              data.Set(A(kMaxValue), max).IsOk() && ui.Set(A(kSoftSwitch), true).IsOk() &&
              ui.Set(A(kSoftMin), min).IsOk() && ui.Set(A(kSoftMax), max).IsOk();
    // The first component speaks for the whole step as well: (0, 1, 1) is left out.
    if (ok && stepFirst != 0.0f)
        ok = ui.Set(A(kStep), step).IsOk();
    return ok;
}

} // namespace

void NNodeBuilder::AddVector3Port(Int32 direction, const std::string& localId, const HostString& label,
                                  const PortSettings& settings, const float (&value)[3], const float (&min)[3],
                                  const float (&max)[3], const float (&step)[3])
{
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kVector), "zentor.ui.number",
                     Vector3Data(value));
    if (!WriteVectorLimits<3>(data, ui, Vector3Data(min), Vector3Data(max), Vector3Data(step), min[0], max[0],
                              step[0])) {
        BuilderAssert(1230);
        return;
    }
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddVector2Port(Int32 direction, const std::string& localId, const HostString& label,
                                  const PortSettings& settings, const float (&value)[2], const float (&min)[2],
                                  const float (&max)[2], const float (&step)[2])
{
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kVector2),
                     "zentor.ui.number", Vector2Data(value));
    if (!WriteVectorLimits<2>(data, ui, Vector2Data(min), Vector2Data(max), Vector2Data(step), min[0], max[0],
                              step[0])) {
        BuilderAssert(1274);
        return;
    }
    CommitEntries(direction, settings, data, ui, strings, true);
}

// --- Choice and bundle ports ----------------------------------------------------------------------

void NNodeBuilder::AddEnumPort(Int32 direction, const std::string& localId, const HostString& label,
                               const std::vector<EnumEntry>& entries, const PortSettings& settings,
                               Int32 defaultValue)
{
    DataDictionary data, ui, strings;
    // The stored value is a plain integer; the enum widget and the list below make it a choice.
    // The default is written as given, without a look at the entries.
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id(types::kInt), "zentor.ui.enum",
                     Data(Int64(defaultValue)));
    const std::string portId = JoinIdParts(nodeIdText, localId);
    bool ok = true;
    DataArray list;
    try {
        for (const EnumEntry& entry : entries) {
            // An entry becomes a pair of id and 64-bit value, while its label is stored apart
            // under the port id. Entry enum_3 gives the pair (enum_3, 3) and a label under
            // portId#enum#enum_3, so entry.name ties the two together.
            list.push_back(Data(DataArray{Data(IdFromString(entry.name)), Data(Int64(entry.value))}));
            if (!AddValueString(portId + "#enum#" + entry.name, entry.label)) {
                ok = false;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Runs only if the loop went through in full, so a partial list is not stored. An empty
    // entries vector passes and gives an empty list.
    if (ok)
        ok = data.Set(A("zentor.description.data.base.enum"), std::move(list)).IsOk() &&
             ui.Set(A("zentor.description.ui.base.optionalchildrenstrings"), false).IsOk();
    if (!ok) {
        BuilderAssert(1316);
        return;
    }
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddGradientPort(Int32 direction, const std::string& localId, const HostString& label,
                                   const PortSettings& settings)
{
    DataDictionary data, ui, strings;
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id("lorvane4kx.portbundle.gradient"),
                     "zentor.ui.variadicport", Data());
    const std::string portId = JoinIdParts(nodeIdText, localId);
    // The variadic mark goes with the two commands below, which are the ones for adding and
    // removing knots.
    bool ok = data.Set(Id(attr::kIsVariadic), true).IsOk() && ui.Set(A(kComplexCustomUi), Int32(200001011)).IsOk();
    IdArray commands;
    // Each name is used twice, as the id in the command list and as the end of its label's key:
    // Add Knot is stored under portId.command.addvariadicport.
    const std::pair<const char*, const char*> kCommands[] = {{"addvariadicport", "Add Knot"},
                                                             {"removevariadicport", "Remove Knot"}};
    try {
        for (const auto& [command, text] : kCommands) {
            // Catches a failed Set from before the loop as well as a failed label of the previous
            // command.
            if (!ok)
                break;
            commands.push_back(Id(command));
            ok = AddValueString(portId + ".command." + command, CStrToHostString(text));
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok)
        ok = data.Set(A("zentor.description.data.base.commands"), std::move(commands)).IsOk();
    if (!ok) {
        BuilderAssert(1360);
        return;
    }
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddSplinePort(Int32 direction, const std::string& localId, const HostString& label,
                                 const PortSettings& settings)
{
    DataDictionary data, ui, strings;
    // The spline bundle gets neither a widget name nor a default value, just the attribute below
    // that makes it start out open.
    WritePortEntries(data, ui, strings, direction, localId, label, settings, Id("zentor.render.portbundle.spline"),
                     std::string(), Data());
    if (ui.Set(A("zentor.description.ui.base.uidefaultopen"), true).IsError()) {
        BuilderAssert(1423);
        return;
    }
    CommitEntries(direction, settings, data, ui, strings, true);
}

void NNodeBuilder::AddLinkedPort(Int32 direction, const std::string& localId, const HostString& label,
                                 const Id& dataType, Int32 customGuiId, const PortSettings& settings)
{
    DataDictionary data, ui, strings;
    // The caller chooses the data type, so one writer can serve different bundles; file and
    // texture parameters come in with the file bundle's id.
    WritePortEntries(data, ui, strings, direction, localId, label, settings, dataType, std::string(), Data());
    // A GUI id of 0 or less means no custom GUI and is not an error: the condition stops before
    // Set, and the port is committed without the attribute.
    if (customGuiId > 0 && ui.Set(A(kComplexCustomUi), Int32(customGuiId)).IsError()) {
        BuilderAssert(1444);
        return;
    }
    CommitEntries(direction, settings, data, ui, strings, true);
}
