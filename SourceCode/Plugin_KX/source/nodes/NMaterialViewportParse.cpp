// The node parses and port readers of the viewport material export (NMaterialViewport.h).
#include "nodes/NMaterialViewport.h"

#include "base/Utils.h"
#include "nodes/NGraphNode.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NPresetWatcher.h"

#include <kx/host.h>
#include <lw/lwshaderinfo.h>

#include <cmath>
#include <string>
#include <unordered_map>

using namespace zentor;

namespace {

// Turns graph node records into viewport values stored under attribute ids in a context's parsed
// map. ParseViewportNode picks a parse by node kind, and material parses hand tables of ports to
// ReadViewportPort. That takes an unconnected port's own value, or parses the connected source
// into a scratch context and copies its "base.color" entry to the requested attribute.
// Pass-through nodes instead parse their source straight into the caller's context. The nesting
// count and the cached scratch results are shared through the context's shared pointer. Bump
// settings travel beside the map and must be consumed right after the bump port is read.
constexpr const char* kFile = "source/nodes/NMaterialViewportParse";
// Stands in for a colour when a noise, sampler or user data node yields none, and when a
// pass-through port holds a value that is not a colour.
constexpr double kDefaultGrey = 0.7999999999999999;

// What parsing one source record into a fresh scratch context left there. A source feeds the
// same scratch result to every port it is connected to, so each record is parsed once an export.
struct ScratchResult {
    // An error is cached like a success, so a second port connected to the same failing source
    // gets the same error without a new parse.
    Error error;
    // The scratch context's whole parsed map, since a reader may need more than "base.color" from
    // it.
    ViewportParsedMap map;
    // Kept beside the map because a bump node reports its kind and scale through the context, not
    // as attributes. 0 means no bump map was found.
    int32_t bumpInputType = 0;
    double bumpScale = 0;
};

} // namespace

// State that must be common to nested parses: scratch contexts copy the pointer to it, so depth
// counting and caching continue across them. It belongs either to the caller that set the pointer
// or to the outermost WithShared call.
struct ViewportParseShared {
    // Counts the ParseNode calls now on the stack, not the nodes visited in total. Siblings
    // therefore do not add up.
    int32_t nesting = 0;
    // Keyed by the record's address, so the records of the graph map must stay in place while this
    // lives.
    std::unordered_map<const GraphNodeRecord*, ScratchResult> parsed;
};

namespace {

// "LW Material Preview: " warnings: the text with each "@" replaced by the next argument, and
// the place in the source that wrote it.
void Warn(int line, const std::string& text, std::initializer_list<std::string> args = {})
{
    std::string out;
    auto arg = args.begin();
    for (char c : text) {
        // Scans the template alone, so an "@" inside an argument is printed as it is. A
        // placeholder left over once the arguments run out stays in the text too. For example
        // "Unknown IOR mode: @" with "7" becomes "Unknown IOR mode: 7".
        if (c == '@' && arg != args.end())
            out += *arg++;
        else
            out += c;
    }
    out = "LW Material Preview: " + out + " [" + kFile + ".cpp:" + std::to_string(line) + "]";
    // Without a host interface the warning is dropped and the parse goes on.
    if (HostServices* host = kx::Host())
        host->ConsolePrint(HostString(out.c_str()), CONSOLE_WARNING);
}

Id A(const char* text)
{
    return ViewportAttribute(text);
}

// Builds the full port id from two short names: Port("material", "refl_ior") gives
// "lorvane4kx.nodes.core.material.refl_ior". The same text keys a record's inputs, so a misspelt
// name simply finds no connection.
Id Port(const char* node, const char* port)
{
    return Id(std::string("lorvane4kx.nodes.core.") + node + "." + port);
}

const GraphNode& NodeOf(const GraphNodeRecord& record)
{
    return record.node.graphNode;
}

// Null means either that the port has no connection or that the connection's source has no record
// in the map. A caller that treats the two differently has to check the inputs first, as
// ParsePassThroughPort does.
const GraphNodeRecord* SourceRecord(const GraphNodeRecord& record, const std::string& portId, GraphNodeMap& map)
{
    auto link = record.inputs.find(portId);
    if (link == record.inputs.end())
        return nullptr;
    return map.Find(link->second.source);
}

// Makes the error for a port that is empty or holds another type; the type name is only text for
// the message.
Error TypeCondition(int line, const char* type)
{
    return Error::IllegalStateCondition(
        kFile, line, (std::string("data.IsPopulated() && data.GetType() == zentor::GetDataType<") + type + ">()").c_str());
}

// Runs a parse with the export's shared state, making it for a parse that starts without one.
template <class F>
Result<void> WithShared(ViewportExportContext& context, F&& parse)
{
    // A nested parse keeps the shared state it was given. Fresh state here would restart the
    // nesting count and lose the cached scratch results.
    if (context.shared)
        return parse();
    ViewportParseShared shared;
    // The state is a local of this call, so the pointer is taken back below before returning;
    // otherwise the context would keep a dangling pointer. References into the cache are valid
    // only inside the parse callback for the same reason.
    context.shared = &shared;
    Result<void> r = parse();
    context.shared = nullptr;
    return r;
}

// The scratch result of the source record, parsed on its first request.
const ScratchResult& ParseScratch(ViewportExportContext& context, const GraphNodeRecord& source, GraphNodeMap& map)
{
    auto found = context.shared->parsed.find(&source);
    if (found != context.shared->parsed.end())
        return found->second;
    // A separate context keeps the source's attributes out of the caller's map, where a source
    // material's "diffuse_color" would overwrite the caller's own. The scratch takes over just the
    // API choice and the shared state.
    ViewportExportContext scratch;
    scratch.useOldApi = context.useOldApi;
    scratch.shared = context.shared;
    // The depth is fixed at 2, the first depth at which the recursion limit can apply, however
    // deep the caller is. The real depth of the stack is tracked by the shared nesting count
    // instead.
    Result<void> r = ParseViewportNode(scratch, source, map, 2);
    ScratchResult result;
    result.error = r.GetError();
    result.map = std::move(scratch.parsedMap);
    result.bumpInputType = scratch.bumpInputType;
    result.bumpScale = scratch.bumpScale;
    // The nested parse may have added entries and rehashed the table, so the iterator from the
    // lookup above is not reused. References to elements of an unordered_map survive a rehash,
    // which lets callers hold this result while other sources are added.
    return context.shared->parsed.emplace(&source, std::move(result)).first->second;
}


// The normal space of a bump input kind; empty for 0 and unknown kinds.
Id NormalSpace(int32_t kind)
{
    switch (kind) {
    case 1: return A("space_heightfield");
    case 2: return A("space_rgb_tangent");
    case 3: return A("space_rgb_object");
    default: return Id();
    }
}

// A bump map found behind a bump input becomes the input's normal space and weight.
void ConsumeBump(ViewportExportContext& context, const char* spaceAttribute, const char* weightAttribute)
{
    const Id space = NormalSpace(context.bumpInputType);
    if (space.IsEmpty())
        return;
    context.parsedMap[A(spaceAttribute)] = ViewportPortValue::Identifier(space);
    context.bumpInputType = 0;
    // Written even when the scale is 0, which is how a bump map that is not in use reaches the
    // description: its space is set and its weight is 0.
    context.parsedMap[A(weightAttribute)] = ViewportPortValue::Float(context.bumpScale);
    context.bumpScale = 0;
}

// One line of a port table: the short port name, the reader for its value type and the attribute
// to write. A reader that does not match the port's type leaves the attribute unset without any
// error.
struct PortRow {
    const char* port;
    ViewportReader reader;
    const char* attribute;
};

// Reads the rows in table order and stops at the first error; attributes from earlier rows then
// remain in the map. If two rows name the same attribute, the later one that yields a value wins.
Result<void> ReadRows(ViewportExportContext& context, const char* node, const PortRow* begin, const PortRow* end,
                      const GraphNodeRecord& record, GraphNodeMap& map)
{
    for (const PortRow* row = begin; row != end; ++row) {
        Result<void> r = ReadViewportPort(row->reader, context, A(row->attribute), Port(node, row->port), record, map);
        if (r.IsError())
            return r;
    }
    return {};
}

// A mode port (64-bit integer); 3 when it holds none.
Result<int64_t> ReadMode(const GraphNode& node, const Id& portId)
{
    const Data value = GetInputPortValue(node, portId);
    // An empty port and one of another type both count as mode 3, so callers cannot tell them from
    // a stored 3.
    if (!value.Is<Int64>())
        return int64_t(3);
    Result<Int64> mode = value.Get<Int64>();
    if (mode.IsError())
        return mode.GetError();
    return int64_t(*mode);
}

// Fills the dotted attribute names of the older bundle from a material node. The fresnel mode
// picks the type: 1 and 2 give "metal", other values "dielectric".
Result<void> ParseOldApiMaterial(ViewportExportContext& context, const GraphNodeRecord& record, GraphNodeMap& map)
{
    static const PortRow kRows[] = {
        {"diffuse_color", ViewportReader::Color, "base.color"},
        {"diffuse_weight", ViewportReader::Float, "base.color_weight"},
        {"refl_color", ViewportReader::Color, "specular.color"},
        {"refl_weight", ViewportReader::Float, "specular.color_weight"},
        {"refl_roughness", ViewportReader::Float, "specular.roughness"},
    };
    Result<void> r = ReadRows(context, "material", std::begin(kRows), std::end(kRows), record, map);
    if (r.IsError())
        return r;
    const GraphNode& node = NodeOf(record);
    Result<int64_t> mode = ReadMode(node, Port("material", "refl_fresnel_mode"));
    if (mode.IsError())
        return mode.GetError();
    const Data ior = GetInputPortValue(node, Port("material", "refl_ior"));
    // The index of refraction is exported for mode 3 only, which includes a port without a mode.
    // Mode 0 also ends up as "dielectric", but without a "specular.ior" entry.
    if (*mode == 3) {
        if (ior.Is<Float>()) {
            Result<Float> value = ior.Get<Float>();
            if (value.IsError())
                return value.GetError();
            context.parsedMap[A("specular.ior")] = ViewportPortValue::Float(*value);
        }
        context.parsedMap[A("type")] = ViewportPortValue::Identifier(A("dielectric"));
    } else if (*mode == 1 || *mode == 2) {
        context.parsedMap[A("type")] = ViewportPortValue::Identifier(A("metal"));
    } else {
        context.parsedMap[A("type")] = ViewportPortValue::Identifier(A("dielectric"));
    }
    return {};
}

// Fallback for renderer nodes without a parse of their own: the first parameter with a readable
// type stands for the whole node and is read into "base.color". A node with no shader info or no
// such parameter adds nothing and is not an error.
Result<void> ParseGenericNode(ViewportExportContext& context, const GraphNodeRecord& record, GraphNodeMap& map)
{
    const GraphNode& node = NodeOf(record);
    const LWShaderGUIInfo* shaderClass = FindNodeShaderInfo(node);
    if (!shaderClass)
        return {};
    for (int i = 0; i < shaderClass->GetParamCount(); ++i) {
        const ShaderParamInfo* param = shaderClass->GetParam(i);
        if (!param)
            continue;
        ViewportReader reader;
        switch (param->GetType()) {
        case LW_GUITYPE_COLOR_RGB:
        case LW_GUITYPE_CLOSURE: reader = ViewportReader::Color; break;
        case LW_GUITYPE_COLOR_RGBA: reader = ViewportReader::ColorAlpha; break;
        case LW_GUITYPE_FLOAT3: reader = ViewportReader::Vector; break;
        case LW_GUITYPE_FLOAT2: reader = ViewportReader::Vector2; break;
        case LW_GUITYPE_FLOAT: reader = ViewportReader::Float; break;
        // Parameters of other types are passed over, so an integer listed before a colour does not
        // stop the search.
        default: continue;
        }
        const Id portId = ShaderParamPortId(node, param);
        if (portId.IsEmpty())
            ReportAssertion(kFile, __LINE__);
        // Returns after the first suitable parameter even if its port yields nothing. Later
        // parameters are not tried.
        return ReadViewportPort(reader, context, A("base.color"), portId, record, map);
    }
    return {};
}

Result<void> ParseRendererNode(ViewportExportContext& context, const GraphNodeRecord& record, GraphNodeMap& map,
                               bool limited)
{
    const GraphNode& node = NodeOf(record);
    const std::string templateId = GetNodeTemplateId(node).GetString();
    const std::string core = "lorvane4kx.nodes.core.";
    // "lorvane4kx.nodes.core.bumpmap" gives "bumpmap". An id without the prefix gives an empty
    // kind, matches none of the names below and goes to the generic parse.
    const std::string kind = templateId.compare(0, core.size(), core) == 0 ? templateId.substr(core.size()) : "";

    if (kind == "zentornoise") {
        std::shared_ptr<DataDictionary> parameters;
        Result<void> r = ParseZentorNoiseNode(parameters, node);
        if (r.IsError())
            Warn(__LINE__, "Failed to parse zentor noise: @ (no zentor noise will be rendered for this channel)",
                 {r.GetError().GetMessage()});
        ViewportPortValue value;
        // The parse fills the pointer only after it has fully succeeded, so a null pointer is the
        // sign of failure and selects the grey.
        if (parameters) {
            value.kind = kViewportNoise;
            value.parameterDictionary = parameters;
        } else {
            value = ViewportPortValue::Color(kDefaultGrey, kDefaultGrey, kDefaultGrey);
        }
        context.SetBaseChannel(value);
        return {};
    }
    if (kind == "lwuserdatacolor") {
        HostString name;
        // Preset before the parse, because the node's own default may be missing. If just the
        // attribute name cannot be read, the node's default colour has already replaced this grey.
        double color[4] = {kDefaultGrey, kDefaultGrey, kDefaultGrey, 1.0};
        Result<void> r = ParseUserDataColorNode(name, color, node);
        if (r.IsError())
            Warn(__LINE__, "Failed to read color user data attribute: @ (default color will be rendered)",
                 {r.GetError().GetMessage()});
        ViewportPortValue value;
        // Without an attribute name there is nothing to look up, so the node becomes a plain
        // colour with alpha. With a name, the colour is still stored in the same value.
        value.kind = name.IsEmpty() ? kViewportColorAlpha : kViewportUserData;
        value.userDataAttributeName = name;
        for (int i = 0; i < 4; ++i)
            value.color[i] = color[i];
        context.SetBaseChannel(value);
        return {};
    }
    if (kind == "texturesampler") {
        LWFile file;
        file.Reset();
        (void)file.ReadFromPortBundle(node, Port("texturesampler", "tex0"), true);
        std::shared_ptr<DataDictionary> parameters;
        Result<void> r = ParseTextureSamplerNode(parameters, node);
        // A missing scale costs only the UV parameters; the texture itself is still exported.
        if (r.IsError())
            Warn(__LINE__, "Failed to read texture parameters: @", {r.GetError().GetMessage()});
        ViewportPortValue value;
        // The path decides whether there is a texture, as the result of reading the port is
        // ignored above. No path gives the grey.
        if (!file.path.IsEmpty()) {
            value.kind = kViewportTexture;
            value.textureFile = file;
        } else {
            value = ViewportPortValue::Color(kDefaultGrey, kDefaultGrey, kDefaultGrey);
        }
        value.parameterDictionary = parameters;
        context.SetBaseChannel(value);
        return {};
    }
    if (kind == "material") {
        if (limited)
            return {};
        // The two bundles use different attribute names, so a map must be filled by the parse that
        // belongs to the context's API choice.
        return context.useOldApi ? ParseOldApiMaterial(context, record, map)
                                 : ParseLorvaneMaterialNode(context, record, map, node);
    }
    if (kind == "standardmaterial")
        return ParseStandardMaterialNode(context, record, map, node);
    if (kind == "materialblender" || kind == "lwshaderswitch" || kind == "rayswitch") {
        if (limited)
            return {};
        // Only one input is followed for each kind. A blender is shown by its base material and a
        // shader switch by its first shader, whatever their other inputs hold.
        const char* port = kind == "materialblender" ? "basecolor" : kind == "lwshaderswitch" ? "shader0" : "cameracolor";
        return ParsePassThroughPort(context, Port(kind.c_str(), port), record, map);
    }
    if (kind == "bumpmap") {
        // The input is parsed first and this node's own settings second. In a chain of bump maps
        // the one nearest the material therefore sets the kind and scale, replacing what the parse
        // of its input left in the context.
        Result<void> r = ParsePassThroughPort(context, Port("bumpmap", "input"), record, map);
        if (r.IsError())
            return r;
        return ParseBumpMapNode(context, node);
    }
    // Adds no value on purpose of this branch alone: it keeps the node out of the generic parse,
    // so a port connected to it is handled as having no base channel.
    if (kind == "lwcolorsplitter")
        return {};
    if (limited)
        return {};
    return ParseGenericNode(context, record, map);
}

// Handles what is common to node kinds: the nesting check, the output node, nodes of other origin
// and the depth limit. Needs the context's shared state, so calls go through ParseViewportNode,
// which provides it.
Result<void> ParseNode(ViewportExportContext& context, const GraphNodeRecord& record, GraphNodeMap& map, int64_t depth)
{
    ViewportParseShared& shared = *context.shared;
    // Nesting follows the connections towards the sources; a stored chain of any length must end
    // in an error, not in the end of the stack.
    struct Nest {
        int32_t& n;
        explicit Nest(int32_t& count) : n(++count) {}
        // Counting down in the destructor covers each of the returns below, errors included, so
        // the count is right for the next sibling.
        ~Nest() { --n; }
    } nest(shared.nesting);
    // 256 nested parses are accepted and the 257th fails. Scratch parses count as well since they
    // use the same state, so a loop in the connections also ends here.
    if (shared.nesting > kMaxViewportParseNesting)
        return Error::IllegalStateCondition(kFile, __LINE__, "nesting <= kMaxViewportParseNesting");

    // The limit needs three things at once: the newer bundle, the configuration value switched
    // off, and a depth of 2 or more. The older bundle is not limited by depth.
    const bool limited = !context.useOldApi && !IsNodegraphRecursionEnabled() && depth >= 2;
    if (record.node.IsOutputNode()) {
        const GraphNodeRecord* source = SourceRecord(record, "lorvane4kx.node.output.surface", map);
        // An output with nothing connected is a valid graph; the map stays as it is and the call
        // succeeds.
        if (!source)
            return {};
        Result<void> r = ParseViewportNode(context, *source, map, depth + 1);
        if (r.IsError())
            return r;
        // Done after the source has been parsed completely, because it works on the entries then
        // in the map.
        context.NormalizeColorChannels();
        return {};
    }
    // Checked after the output node, which has its own branch above. A failure here is only a
    // warning, so one unreadable host node does not cost the rest of the material.
    if (record.node.IsLegacy() || !IsLorvaneNode(NodeOf(record))) {
        Result<void> r = ParseHostBuiltinNode(context, A("base.color"), NodeOf(record));
        if (r.IsError())
            Warn(__LINE__, "Failed to parse zentor node @: @ (skipping)",
                 {GetNodeTemplateId(NodeOf(record)).GetString(), r.GetError().GetMessage()});
        return {};
    }
    return ParseRendererNode(context, record, map, limited);
}

} // namespace

Result<void> ParseViewportNode(ViewportExportContext& context, const GraphNodeRecord& record, GraphNodeMap& map,
                               int64_t depth)
{
    return WithShared(context, [&] { return ParseNode(context, record, map, depth); });
}

// Replaces a node by what is behind one of its ports. A connected source is parsed into the
// caller's own context, without the scratch cache, so its full set of attributes and its bump
// state reach the caller. An unconnected port gives a single "base.color" entry.
Result<void> ParsePassThroughPort(ViewportExportContext& context, const Id& portId, const GraphNodeRecord& record,
                                  GraphNodeMap& map)
{
    // A connection takes precedence over the port's own value. If its source has no record,
    // nothing is written, and the stored value is not used instead.
    if (record.inputs.count(portId.GetString())) {
        const GraphNodeRecord* source = SourceRecord(record, portId.GetString(), map);
        if (!source)
            return {};
        Result<void> r = ParseViewportNode(context, *source, map, 2);
        if (r.IsError())
            return r;
        context.NormalizeColorChannels();
        return {};
    }
    const Data value = GetInputPortValue(NodeOf(record), portId);
    if (value.IsEmpty())
        return {};
    // Remains in use when the port holds something other than a colour. An empty port has already
    // returned and writes nothing at all.
    double c[3] = {kDefaultGrey, kDefaultGrey, kDefaultGrey};
    if (value.Is<zentor::Color>()) {
        Result<zentor::Color> v = value.Get<zentor::Color>();
        if (v.IsError())
            return v.GetError();
        c[0] = v->r, c[1] = v->g, c[2] = v->b;
    } else if (value.Is<ColorA>()) {
        Result<ColorA> v = value.Get<ColorA>();
        if (v.IsError())
            return v.GetError();
        c[0] = v->r, c[1] = v->g, c[2] = v->b;
    }
    context.parsedMap[A("base.color")] = ViewportPortValue::Color(c[0], c[1], c[2]);
    return {};
}

// Writes at most the one attribute for an unconnected port. For a connected port it may also
// change the context's bump state, or replace the whole map. Success does not mean that a value
// was found; look in the map for that.
Result<void> ReadViewportPort(ViewportReader reader, ViewportExportContext& context, const Id& attribute,
                              const Id& portId, const GraphNodeRecord& record, GraphNodeMap& map)
{
    auto link = record.inputs.find(portId.GetString());
    if (link == record.inputs.end()) {
        const Data value = GetInputPortValue(NodeOf(record), portId);
        ViewportPortValue v;
        // A value of another type gives a null pointer and leaves the attribute out of the map. No
        // conversion is tried, so a Color in a port read as ColorAlpha is skipped.
        switch (reader) {
        case ViewportReader::Color: {
            const zentor::Color* c = value.GetPtr<zentor::Color>();
            if (!c)
                return {};
            v = ViewportPortValue::Color(c->r, c->g, c->b);
            break;
        }
        case ViewportReader::ColorAlpha: {
            const ColorA* c = value.GetPtr<ColorA>();
            if (!c)
                return {};
            v = ViewportPortValue::Color(c->r, c->g, c->b, c->a);
            // Set by hand to mark the fourth component as meaningful; the other colour cases leave
            // alpha at its default of 1.
            v.kind = kViewportColorAlpha;
            break;
        }
        case ViewportReader::Vector: {
            const Vector3* c = value.GetPtr<Vector3>();
            if (!c)
                return {};
            // Vectors travel in the colour components: x, y and z become r, g and b.
            v = ViewportPortValue::Color(c->x, c->y, c->z);
            break;
        }
        case ViewportReader::Vector2: {
            const Vector2* c = value.GetPtr<Vector2>();
            if (!c)
                return {};
            // The missing third component is 0, so (0.5, 2) is stored as (0.5, 2, 0).
            v = ViewportPortValue::Color(c->x, c->y, 0.0);
            break;
        }
        case ViewportReader::Float: {
            const Float* c = value.GetPtr<Float>();
            if (!c)
                return {};
            v = ViewportPortValue::Float(*c);
            break;
        }
        }
        context.parsedMap[attribute] = std::move(v);
        return {};
    }
    // A connection whose source has no record leaves the attribute unset, and the port's own value
    // is not consulted.
    const GraphNodeRecord* source = map.Find(link->second.source);
    if (!source)
        return {};
    // This reader may be called without a surrounding parse. The wrapper also keeps the cache
    // alive as long as the scratch reference is used inside.
    return WithShared(context, [&]() -> Result<void> {
        const ScratchResult& scratch = ParseScratch(context, *source, map);
        if (scratch.error.IsError())
            return scratch.error;
        auto base = scratch.map.find(A("base.color"));
        if (base != scratch.map.end()) {
            // Whatever the source is, its base channel becomes the requested attribute: a sampler
            // behind "refl_roughness" puts its texture under "reflection_roughness". The source's
            // weight and type entries are not copied.
            context.parsedMap[attribute] = base->second;
            // Overwrites the bump state even when the source has none. A read of a colour port can
            // therefore leave a bump kind behind, which is why material parses clear it before
            // reading their bump inputs.
            context.bumpInputType = scratch.bumpInputType;
            context.bumpScale = scratch.bumpScale;
            return {};
        }
        // A material parsed for the newer bundle has "diffuse_color" and the like but no
        // "base.color". When a node forwards such a source as its base, the complete map is taken
        // over, and entries already in the context are dropped.
        if (!context.useOldApi && attribute == A("base.color") && !scratch.map.empty())
            context.parsedMap = scratch.map;
        // A connected weight port whose source gave no base channel counts as fully on.
        if (IsViewportWeightAttribute(attribute))
            context.parsedMap[attribute] = ViewportPortValue::Float(1.0);
        return {};
    });
}

// Shows a node of the host's built-in repository by the first constant colour among its input
// ports. A node of another repository, or one without a colour, writes nothing and succeeds.
Result<void> ParseHostBuiltinNode(ViewportExportContext& context, const Id& attribute, const GraphNode& node)
{
    Result<Data> repository = GraphNodeGetValue(node, Id(graphattr::kRepositoryId));
    if (repository.IsError())
        return repository.GetError();
    if (!(repository->GetOr<Id>(Id()) == Id(kBuiltinRepositoryId)))
        return {};
    Result<GraphNode> inputs = GraphNodeGetInputs(node);
    if (inputs.IsError())
        return inputs.GetError();
    // An invalid inputs node is reported as an error; ParseNode turns it into a warning and skips
    // the node.
    if (!inputs->GetGraph())
        return EmptyGraphNodeError(kFile, __LINE__);
    bool found = false;
    double c[3] = {0, 0, 0};
    Result<void> visited = GraphNodeGetChildren(
        *inputs,
        [&](const GraphNode& port) -> Result<bool> {
            Result<Data> value = GraphNodeGetValue(port, Id(graphattr::kConstant));
            if (value.IsError())
                return value.GetError();
            if (const zentor::Color* v = value->GetPtr<zentor::Color>()) {
                // Alpha is dropped in both cases, since the result is stored as a plain colour.
                c[0] = v->r, c[1] = v->g, c[2] = v->b;
                found = true;
            } else if (const ColorA* a = value->GetPtr<ColorA>()) {
                c[0] = a->r, c[1] = a->g, c[2] = a->b;
                found = true;
            }
            // Returns false once a colour is found, so that a later port does not replace it.
            return !found;
        },
        kGraphInputPort);
    if (visited.IsError())
        return visited;
    if (found)
        context.parsedMap[attribute] = ViewportPortValue::Color(c[0], c[1], c[2]);
    return {};
}

// ---------------------------------------------------------------- material nodes

Id MicrofacetDistributionId(int64_t index)
{
    switch (index) {
    case 1: return A("ggx");
    case 2: return A("ashikhmin-shirley");
    default: return A("beckmann");
    }
}

// Fills the newer bundle's attributes from a material node. Reads share the context's bump state,
// so the order matters: clear it, read one bump input, consume it, then read the next. An error
// returns at once and leaves the attributes written so far in the map.
Result<void> ParseLorvaneMaterialNode(ViewportExportContext& context, const GraphNodeRecord& record, GraphNodeMap& map,
                                      const GraphNode& node)
{
    using R = ViewportReader;
    static const PortRow kFirst[] = {
        {"diffuse_color", R::Color, "diffuse_color"},
        {"diffuse_weight", R::Float, "diffuse_weight"},
        {"refl_color", R::Color, "reflection_color"},
        {"refl_weight", R::Float, "reflection_weight"},
        {"refl_roughness", R::Float, "reflection_roughness"},
    };
    static const PortRow kRest[] = {
        {"overall_color", R::Color, "overall_tint"},
        {"opacity_color", R::Color, "opacity"},
        {"diffuse_roughness", R::Float, "diffuse_roughness"},
        {"emission_color", R::Color, "emission_color"},
        {"emission_weight", R::Float, "emission_weight"},
        {"refr_weight", R::Float, "transmission_weight"},
        {"refl_aniso", R::Float, "reflection_aniso"},
        {"refl_aniso_rotation", R::Float, "reflection_aniso_rot"},
        {"refr_color", R::Color, "transmission_color"},
        {"refr_roughness", R::Float, "transmission_roughness"},
        {"refr_ior", R::Float, "transmission_ior"},
        {"refr_abbe", R::Float, "transmission_disp"},
        {"refl_metalness", R::Float, "metalness"},
        {"refl_reflectivity", R::Color, "reflectivity"},
        {"refl_edge_tint", R::Color, "metal_edge_tint"},
        {"sheen_color", R::Color, "sheen_color"},
        {"sheen_weight", R::Float, "sheen_weight"},
        {"sheen_roughness", R::Float, "sheen_roughness"},
        {"coat_color", R::Color, "coat_color"},
        {"coat_weight", R::Float, "coat_weight"},
        {"coat_roughness", R::Float, "coat_roughness"},
        {"coat_ior", R::Float, "coat_ior"},
        {"coat_reflectivity", R::Color, "coat_reflectivity"},
    };
    Result<void> r = ReadRows(context, "material", std::begin(kFirst), std::end(kFirst), record, map);
    if (r.IsError())
        return r;

    Result<int64_t> mode = ReadMode(node, Port("material", "refl_fresnel_mode"));
    if (mode.IsError())
        return mode.GetError();
    const Data ior = GetInputPortValue(node, Port("material", "refl_ior"));
    // The value is exported for mode 3 alone. Mode 0 also selects the "ior" fresnel type below,
    // but writes no "reflection_ior" here.
    if (*mode == 3 && ior.Is<Float>()) {
        Result<Float> value = ior.Get<Float>();
        if (value.IsError())
            return value.GetError();
        context.parsedMap[A("reflection_ior")] = ViewportPortValue::Float(*value);
    }
    // Stays in force for modes 0 and 3 and, after a warning, for unknown modes. Mode 1 gives
    // "color_edge_tint" and mode 2 "metalness".
    Id fresnel = A("ior");
    if (*mode == 1)
        fresnel = A("color_edge_tint");
    else if (*mode == 2)
        fresnel = A("metalness");
    else if (*mode != 0 && *mode != 3)
        Warn(__LINE__, "Unknown IOR mode: @", {std::to_string(*mode)});
    context.parsedMap[A("fresnel_type")] = ViewportPortValue::Identifier(fresnel);

    // Unlike the fresnel modes, these two have no substitute value: if either cannot be read as an
    // integer, the parse of the material ends with an error.
    Result<Int64> reflBrdf = GetInputPortValue(node, Port("material", "refl_brdf")).Get<Int64>();
    if (reflBrdf.IsError())
        return reflBrdf.GetError();
    Result<Int64> coatBrdf = GetInputPortValue(node, Port("material", "coat_brdf")).Get<Int64>();
    if (coatBrdf.IsError())
        return coatBrdf.GetError();
    context.parsedMap[A("reflection_brdf")] = ViewportPortValue::Identifier(MicrofacetDistributionId(*reflBrdf));
    context.parsedMap[A("coat_brdf")] = ViewportPortValue::Identifier(MicrofacetDistributionId(*coatBrdf));

    // The colour and weight ports read above may have a bump map behind them. Without this reset
    // its kind would be taken for the bump input when that port is not connected, because reading
    // an unconnected port leaves the bump state alone.
    context.bumpInputType = 0;
    context.bumpScale = 0;
    r = ReadViewportPort(R::Vector, context, A("overall_normal"), Port("material", "bump_input"), record, map);
    if (r.IsError())
        return r;
    // Must come before the coat's bump input is read, since that read can overwrite the state.
    // Consuming also clears it, so an unconnected coat input does not inherit the overall normal's
    // settings.
    ConsumeBump(context, "normal_space", "overall_normal_weight");
    r = ReadViewportPort(R::Vector, context, A("coat_normal"), Port("material", "coat_bump_input"), record, map);
    if (r.IsError())
        return r;
    ConsumeBump(context, "coat_normal_space", "coat_normal_weight");

    r = ReadRows(context, "material", std::begin(kRest), std::end(kRest), record, map);
    if (r.IsError())
        return r;

    Result<int64_t> coatMode = ReadMode(node, Port("material", "coat_fresnel_mode"));
    if (coatMode.IsError())
        return coatMode.GetError();
    // The coat's "ior" is its own declaration; the text matches the fresnel type's.
    Id coatFresnel = A("ior");
    if (*coatMode == 1)
        coatFresnel = A("color");
    else if (*coatMode != 0 && *coatMode != 3)
        Warn(__LINE__, "Unknown coat fresnel mode: @", {std::to_string(*coatMode)});
    context.parsedMap[A("coat_fresnel_type")] = ViewportPortValue::Identifier(coatFresnel);

    // A bump map behind one of the later ports must not reach whoever parsed this node.
    context.bumpInputType = 0;
    context.bumpScale = 0;
    return {};
}

// Reports the node's bump kind and scale through the context; the map keeps what the node's input
// put there. Unreadable settings are replaced by defaults with a warning, so this step does not
// fail.
Result<void> ParseBumpMapNode(ViewportExportContext& context, const GraphNode& node)
{
    // Returns the port's value if it has the same type as the fallback, and the fallback
    // otherwise. The fallback thus also states the expected type, and callers can rely on the type
    // of the result.
    auto read = [&node](const char* port, const Data& fallback) -> Data {
        const Id portId = Port("bumpmap", port);
        const Data value = GetInputPortValue(node, portId);
        if (value.IsEmpty()) {
            Warn(__LINE__, "Failed to parse @: port not populated. Using default value @",
                 {portId.GetString(), fallback.ToString()});
            return fallback;
        }
        if (!(value.GetTypeId() == fallback.GetTypeId())) {
            // Asks for the expected type although it is known not to match, just to get the
            // message for the warning.
            const Error mismatch = fallback.Is<Int64>()  ? value.Get<Int64>().GetError()
                                   : fallback.Is<bool>() ? value.Get<bool>().GetError()
                                                         : value.Get<Float>().GetError();
            Warn(__LINE__, "Failed to parse @: @. Using default value @",
                 {portId.GetString(), mismatch.GetMessage(), fallback.ToString()});
            return fallback;
        }
        return value;
    };
    const Int64 inputType = read("inputtype", Data(Int64(1))).GetOr<Int64>(1);
    // Shifts the port's numbering so that 0 is free to mean "no bump map": 0 becomes 1, 1 becomes
    // 2 and 2 becomes 3. Other values become 2, the same as the default input type of 1.
    context.bumpInputType = inputType == 0 ? 1 : inputType == 2 ? 3 : 2;
    const bool inUse = read("inuse", Data(true)).GetOr<bool>(true);
    // A map that is not in use keeps its kind and gets scale 0, so ConsumeBump writes a weight of
    // 0. The scale port is not read then, and cannot cause a warning.
    context.bumpScale = inUse ? read("scale", Data(Float(1.0))).GetOr<Float>(1.0) : 0.0;
    return {};
}

// Maps a standard material to the attribute names of the selected bundle. For the newer bundle,
// the attributes the node has no port for are derived from others or set to fixed values after the
// rows are read.
Result<void> ParseStandardMaterialNode(ViewportExportContext& context, const GraphNodeRecord& record, GraphNodeMap& map,
                                       const GraphNode& node)
{
    using R = ViewportReader;
    if (context.useOldApi) {
        static const PortRow kOld[] = {
            {"base_color", R::Color, "base.color"},
            {"base_color_weight", R::Float, "base.color_weight"},
            {"refl_color", R::Color, "specular.color"},
            {"refl_weight", R::Float, "specular.color_weight"},
            {"refl_roughness", R::Float, "specular.roughness"},
            {"refl_ior", R::Float, "specular.ior"},
            {"emission_color", R::Color, "emission.color"},
            {"emission_weight", R::Float, "emission.color_weight"},
        };
        Result<void> r = ReadRows(context, "standardmaterial", std::begin(kOld), std::end(kOld), record, map);
        if (r.IsError())
            return r;
        const Data metalness = GetInputPortValue(node, Port("standardmaterial", "metalness"));
        // Without a float in the port no type is written at all. A value of 0 gives "dielectric"
        // and 0.3 gives "metal".
        if (metalness.Is<Float>()) {
            Result<Float> v = metalness.Get<Float>();
            if (v.IsError())
                return v.GetError();
            context.parsedMap[A("type")] = ViewportPortValue::Identifier(*v > 0.0 ? A("metal") : A("dielectric"));
        }
        return {};
    }
    static const PortRow kRows[] = {
        {"base_color", R::Color, "diffuse_color"},
        {"base_color_weight", R::Float, "diffuse_weight"},
        {"diffuse_roughness", R::Float, "diffuse_roughness"},
        {"refl_color", R::Color, "reflection_color"},
        {"refl_weight", R::Float, "reflection_weight"},
        {"refl_roughness", R::Float, "reflection_roughness"},
        {"refl_ior", R::Float, "reflection_ior"},
        {"aniso", R::Float, "reflection_aniso"},
        {"aniso_rotation", R::Float, "reflection_aniso_rot"},
        {"refr_weight", R::Float, "transmission_weight"},
        {"refr_color", R::Color, "transmission_color"},
        {"refr_roughness", R::Float, "transmission_roughness"},
        {"refr_abbe", R::Float, "transmission_disp"},
        {"emission_color", R::Color, "emission_color"},
        {"emission_weight", R::Float, "emission_weight"},
        {"sheen_color", R::Color, "sheen_color"},
        {"sheen_weight", R::Float, "sheen_weight"},
        {"sheen_roughness", R::Float, "sheen_roughness"},
        {"coat_color", R::Color, "coat_color"},
        {"coat_weight", R::Float, "coat_weight"},
        {"coat_roughness", R::Float, "coat_roughness"},
        {"coat_ior", R::Float, "coat_ior"},
        {"overall_color", R::Color, "overall_tint"},
        {"opacity_color", R::Color, "opacity"},
        {"metalness", R::Float, "metalness"},
    };
    Result<void> r = ReadRows(context, "standardmaterial", std::begin(kRows), std::end(kRows), record, map);
    if (r.IsError())
        return r;
    ViewportParsedMap& m = context.parsedMap;
    // This node's table has no row for "transmission_ior", so transmission uses the reflection's
    // index. The entry is copied as it is, including a texture if one is connected.
    auto ior = m.find(A("reflection_ior"));
    if (ior != m.end()) {
        const ViewportPortValue copy = ior->second;
        m[A("transmission_ior")] = copy;
    }
    auto metal = m.find(A("metalness"));
    // Without a metalness entry neither "fresnel_type" nor "reflectivity" is set here.
    if (metal != m.end()) {
        const ViewportPortValue& v = metal->second;
        // A texture, noise or user data attribute varies over the surface, so its presence is
        // enough to count as metallic. A float must be above 0.
        const bool metallic = v.kind == kViewportTexture || v.kind == kViewportNoise || v.kind == kViewportUserData ||
                              (v.kind == kViewportFloat && v.scalar > 0.0);
        if (metallic) {
            m[A("fresnel_type")] = ViewportPortValue::Identifier(A("metalness"));
            ViewportPortValue reflectivity = ViewportPortValue::Color(0.04, 0.04, 0.04);
            m[A("reflectivity")] = reflectivity;
        } else {
            m[A("fresnel_type")] = ViewportPortValue::Identifier(A("ior"));
        }
    }
    // These four are written unconditionally, after the rows, and replace entries of the same name
    // already in the map.
    m[A("metal_edge_tint")] = ViewportPortValue::Color(0, 0, 0);
    m[A("coat_fresnel_type")] = ViewportPortValue::Identifier(A("ior"));
    m[A("reflection_brdf")] = ViewportPortValue::Identifier(A("ggx"));
    m[A("coat_brdf")] = ViewportPortValue::Identifier(A("ggx"));

    // Drops bump state left by the rows read above. From here on the order is the same as in the
    // material node: read one bump input, consume it, then read the other.
    context.bumpInputType = 0;
    context.bumpScale = 0;
    r = ReadViewportPort(R::Vector, context, A("overall_normal"), Port("standardmaterial", "bump_input"), record, map);
    if (r.IsError())
        return r;
    ConsumeBump(context, "normal_space", "overall_normal_weight");
    r = ReadViewportPort(R::Vector, context, A("coat_normal"), Port("standardmaterial", "coat_bump_input"), record,
                         map);
    if (r.IsError())
        return r;
    ConsumeBump(context, "coat_normal_space", "coat_normal_weight");
    return {};
}

// ---------------------------------------------------------------- noise, user data, sampler

Result<void> CopyPortToDictionary(NoisePortType type, DataDictionary& dictionary, const GraphNode& node,
                                  const Id& portId, const Id& key)
{
    const Data value = GetInputPortValue(node, portId);
    bool matches = false;
    switch (type) {
    case NoisePortType::Integer: matches = value.Is<Int64>(); break;
    case NoisePortType::Color: matches = value.Is<zentor::Color>(); break;
    case NoisePortType::Float: matches = value.Is<Float>(); break;
    case NoisePortType::Bool: matches = value.Is<bool>(); break;
    case NoisePortType::Vector: matches = value.Is<Vector3>(); break;
    }
    if (!matches)
        return TypeCondition(__LINE__, "T");
    return dictionary.Set(key, value);
}

// Translates a noise node into the noise dictionary. It is built in a local and handed over at the
// end, so after an error the slot still holds what it held before and never a half-filled
// dictionary.
Result<void> ParseZentorNoiseNode(std::shared_ptr<DataDictionary>& slot, const GraphNode& node)
{
    auto dictionary = std::make_shared<DataDictionary>();
    auto port = [](const char* name) { return Port("zentornoise", name); };
    const Data noiseType = GetInputPortValue(node, port("noise_type"));
    if (!noiseType.Is<Int64>())
        return TypeCondition(__LINE__, "Int");
    (void)dictionary->Set(Id("SLA_NOISE_NOISE"), Data(Int64(*noiseType.GetPtr<Int64>() + 2000)));

    using T = NoisePortType;
    static const struct {
        T type;
        const char* port;
        const char* key;
    } kCopies[] = {
        {T::Integer, "seed", "SLA_NOISE_SEED"},
        {T::Color, "color1", "SLA_NOISE_COLOR1"},
        {T::Color, "color2", "SLA_NOISE_COLOR2"},
        {T::Float, "octaves", "SLA_NOISE_OCTAVES"},
        {T::Bool, "absolute", "SLA_NOISE_ABSOLUTE"},
        {T::Float, "coord_scale_global", "SLA_NOISE_GLOBAL_SCALE"},
        {T::Vector, "coord_scale", "SLA_NOISE_SCALE"},
        {T::Float, "cycles", "SLA_NOISE_CYCLES"},
        {T::Float, "low_clip", "SLA_NOISE_LOW_CLIP"},
        {T::Float, "high_clip", "SLA_NOISE_HIGH_CLIP"},
        {T::Float, "brightness", "SLA_NOISE_BRIGHTNESS"},
        {T::Float, "contrast", "SLA_NOISE_CONTRAST"},
    };
    // The first port with a missing or mismatched value ends the whole parse, so a noise is
    // exported with its full set of parameters or not at all.
    for (const auto& c : kCopies) {
        Result<void> r = CopyPortToDictionary(c.type, *dictionary, node, port(c.port), Id(c.key));
        if (r.IsError())
            return r;
    }
    const Data animationSource = GetInputPortValue(node, port("animation_source"));
    if (!animationSource.Is<Int64>())
        return TypeCondition(__LINE__, "Int");
    // With source 1 the speed is forced to 0 and the speed port is not looked at, so a wrong type
    // there does not matter. For other sources the port must hold a float.
    Result<void> r = *animationSource.GetPtr<Int64>() == 1
                         ? dictionary->Set(Id("SLA_NOISE_ANI_SPEED"), Data(Float(0.0)))
                         : CopyPortToDictionary(T::Float, *dictionary, node, port("animation_speed"),
                                                Id("SLA_NOISE_ANI_SPEED"));
    if (r.IsError())
        return r;
    r = CopyPortToDictionary(T::Vector, *dictionary, node, port("coord_offset"), Id("SLA_NOISE_MOVEMENT"));
    if (r.IsError())
        return r;
    r = dictionary->Set(Id("SLA_NOISE_SPEED"), Data(Float(1.0)));
    if (r.IsError())
        return r;
    const Data coordSource = GetInputPortValue(node, port("coord_source"));
    if (!coordSource.Is<Int64>())
        return TypeCondition(__LINE__, "Int");
    const Int64 source = *coordSource.GetPtr<Int64>();
    // Source 2 gives 2101 and 3 gives 2102; other values, unknown ones included, fall back to
    // 2100.
    r = dictionary->Set(Id("SLA_NOISE_SPACE"), Data(Int64(source == 2 ? 2101 : source == 3 ? 2102 : 2100)));
    if (r.IsError())
        return r;
    // Reached only when each step above that reports an error has succeeded; the caller takes a
    // filled slot as success.
    slot = std::move(dictionary);
    return {};
}

// Expects the caller to have preset both outputs, as each is written only when a usable value
// exists. The colour is read first, so it is kept even if the attribute name then fails.
Result<void> ParseUserDataColorNode(HostString& name, double color[4], const GraphNode& node)
{
    const Data fallback = GetInputPortValue(node, Port("lwuserdatacolor", "default"));
    if (const ColorA* c = fallback.GetPtr<ColorA>()) {
        color[0] = c->r, color[1] = c->g, color[2] = c->b, color[3] = c->a;
    }
    const Data attribute = GetInputPortValue(node, Port("lwuserdatacolor", "attribute"));
    const HostString* text = attribute.GetPtr<HostString>();
    if (!text)
        return TypeCondition(__LINE__, "zentor::String");
    // An empty name is not an error: the name output stays untouched, and the caller falls back to
    // a plain colour.
    if (!text->IsEmpty())
        name = *text;
    return {};
}

// Creates the dictionary only for a scale that matters. A null slot after success therefore means
// the default scale, for example for (1, 1), while (1, 2) is stored as "UV_SCALE".
Result<void> ParseTextureSamplerNode(std::shared_ptr<DataDictionary>& slot, const GraphNode& node)
{
    const Data value = GetInputPortValue(node, Port("texturesampler", "scale"));
    const Vector2d64* scale = value.GetPtr<Vector2d64>();
    if (!scale)
        return TypeCondition(__LINE__, "zentor::Vector2d64");
    // NaN never counts as near 1.
    const bool near = std::fabs(scale->x - 1.0) <= 0.0001 && std::fabs(scale->y - 1.0) <= 0.0001;
    if (near)
        return {};
    slot = std::make_shared<DataDictionary>();
    (void)slot->Set(Id("UV_SCALE"), Data(*scale));
    return {};
}
