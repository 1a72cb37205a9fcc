/*
 * Reduces a node material to the flat parameters a viewport material is described by. An export
 * walks the graph from a start node, orders the nodes by dependency, parses the last one into an
 * attribute map, and writes each parameter from that map or from a fallback. Texture URLs go into
 * a dictionary of their own. MaterialExchange offers this to the host: Initialize has to come
 * first, because it sets the graph, paths and bundle choice that GetMaterialParameters reads, and
 * ConfigureTextureProviderRequest then passes on the URLs gathered there.
 */
#include "nodes/NMaterialViewport.h"

#include "base/TexturePathResolver.h"
#include "base/Utils.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NPresetWatcher.h"
#include "nodes/NViewportTexture.h"

#include <kx/dialog.h>
#include <kx/host.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>

using namespace zentor;

// ---------------------------------------------------------------- configuration and ids

bool RegisterViewportMaterialConfig()
{
    // Without the host's UI services nothing is registered and the result is false.
    HostUiServices* ui = kx::Ui();
    return ui && ui->RegisterConfigBool(kNodegraphRecursionConfig, true,
                                        "Disable limited recursion depth when traversing Lorvane nodegraph for "
                                        "material preview/export");
}

bool IsNodegraphRecursionEnabled()
{
    // Missing UI services count as enabled, which matches the default the option is registered
    // with.
    HostUiServices* ui = kx::Ui();
    return !ui || ui->GetConfigBool(kNodegraphRecursionConfig);
}

// The cache is keyed by the pointer, not by the characters behind it. Pass only string literals or
// other text that stays unchanged for the life of the thread; a reused buffer would be answered
// with the id of its earlier content. Being per thread, the map needs no lock.
Id ViewportAttribute(const char* text)
{
    // Literals are asked for again and again during an export: one interned id per literal.
    thread_local std::unordered_map<const char*, Id> known;
    auto it = known.find(text);
    if (it == known.end())
        it = known.emplace(text, Id(text).Intern()).first;
    return it->second;
}

ViewportPortValue ViewportPortValue::Color(double r, double g, double b, double a)
{
    ViewportPortValue v;
    v.kind = kViewportColor;
    v.color[0] = r, v.color[1] = g, v.color[2] = b, v.color[3] = a;
    return v;
}

// The three colour components are cleared, so a colour setter that meets a plain number reads
// black. NormalizeColorChannels is what turns such a number into a grey; without it Float(0.7)
// under "diffuse_color" would be written as (0, 0, 0).
ViewportPortValue ViewportPortValue::Float(double s)
{
    ViewportPortValue v;
    v.kind = kViewportFloat;
    v.color[0] = v.color[1] = v.color[2] = 0;
    v.scalar = s;
    return v;
}

ViewportPortValue ViewportPortValue::Identifier(const Id& id)
{
    ViewportPortValue v;
    v.kind = kViewportIdentifier;
    // An identifier read as a colour gives black, as with a plain number.
    v.color[0] = v.color[1] = v.color[2] = 0;
    v.identifier = id;
    return v;
}

ViewportParsedMap::iterator FindViewportPortValue(ViewportParsedMap& map, const Id& attribute)
{
    return map.find(attribute);
}

// Stores a single value as the whole material: full weight and the dielectric type go with it. The
// older bundle reads these three entries directly, while FillViewportMaterialParameters carries
// the colour over to the diffuse channel.
void ViewportExportContext::SetBaseChannel(const ViewportPortValue& value)
{
    parsedMap[ViewportAttribute("base.color")] = value;
    parsedMap[ViewportAttribute("base.color_weight")] = ViewportPortValue::Float(1.0);
    parsedMap[ViewportAttribute("type")] = ViewportPortValue::Identifier(ViewportAttribute("dielectric"));
}

// Turns plain numbers stored under colour attributes into opaque greys, because the colour setters
// read only the colour components. Colours, textures and the other kinds stay as they are, so a
// second call changes nothing.
void ViewportExportContext::NormalizeColorChannels()
{
    // The list mixes the dotted names of the older bundle with the names of the newer one; those
    // absent from the map are skipped.
    static const char* const kColorChannels[] = {
        "base.color",         "specular.color",  "emission.color", "diffuse_color",     "reflection_color",
        "overall_tint",       "opacity",         "transmission_color", "metal_edge_tint", "reflectivity",
        "sheen_color",        "coat_color",      "coat_reflectivity",  "emission_color"};
    for (const char* name : kColorChannels) {
        auto it = parsedMap.find(ViewportAttribute(name));
        if (it == parsedMap.end())
            continue;
        ViewportPortValue& v = it->second;
        double s;
        if (v.kind == kViewportFloat)
            s = v.scalar;
        else if (v.kind == kViewportInteger)
            s = double(v.integer);
        else
            continue;
        // Numbers are clamped before they become colours: a float of 1.7 or an integer of 3 ends
        // as white, -0.2 as black, and 0.25 as (0.25, 0.25, 0.25).
        s = std::clamp(s, 0.0, 1.0);
        v.kind = kViewportColor;
        v.color[0] = v.color[1] = v.color[2] = s;
        v.color[3] = 1.0;
    }
}

// ---------------------------------------------------------------- the fill

namespace {

// Each parameter is stored as a package of its value, a flag that says whether it is constant, and
// the stamp of the graph state it was exported from.
Result<void> WriteParameter(ViewportMaterialDescription& description, const Id& attribute, Data value, bool constant,
                            int64_t stamp)
{
    return description.Set(attribute, Data(PackedMaterialParameter{std::move(value), constant, stamp}));
}

// Values of these kinds vary over the surface, so the parameter written for them is marked as not
// constant and its value is only a stand-by.
bool IsDriven(ViewportValueKind kind)
{
    return kind == kViewportTexture || kind == kViewportNoise || kind == kViewportUserData;
}

} // namespace

// Tells SetViewportFloatParameter where a colour may switch a channel fully on. The comparison
// goes over the names one by one, so a new weight attribute has to be added here to get that
// treatment.
bool IsViewportWeightAttribute(const Id& attribute)
{
    static const char* const kWeights[] = {"diffuse_weight", "reflection_weight", "transmission_weight",
                                           "emission_weight", "coat_weight",       "sheen_weight",
                                           "coat_normal_weight", "overall_normal_weight"};
    for (const char* name : kWeights)
        if (attribute == ViewportAttribute(name))
            return true;
    return false;
}

namespace {

// The texture URL of a texture entry into the texture dictionary, its parameters into the user data.
Result<void> RecordTexture(const Id& attribute, const ViewportPortValue& value, DataDictionary& textureUrls,
                           ViewportExportContext& context, HostDocument* document)
{
    // A file that cannot be found still gets an entry, with an empty URL, so the attribute remains
    // listed as textured.
    const zentor::Url url = ResolveViewportTextureUrl(value, document);
    Result<void> stored = textureUrls.Set(attribute, Data(url));
    if (stored.IsError())
        return stored;
    // The user data gets a dictionary for each texture, an empty one when the value has no
    // parameters. A failed write here is ignored, unlike one into the URL dictionary.
    if (value.parameterDictionary)
        (void)context.userData.Set(attribute, Data(*value.parameterDictionary));
    else
        (void)context.userData.Set(attribute, Data(DataDictionary()));
    return {};
}

using Setter = Result<void> (*)(const Id&, const void*, ViewportMaterialDescription&, DataDictionary&,
                                ViewportExportContext&, int64_t, HostDocument*);

// Shared body of the colour and the vector setter, which differ only in the type packed into the
// parameter. An attribute the parse did not find is written as a constant fallback.
Result<void> ColorOrVector(bool vector, const Id& attribute, const double fallback[3],
                           ViewportMaterialDescription& description, DataDictionary& textureUrls,
                           ViewportExportContext& context, int64_t stamp, HostDocument* document)
{
    // Both branches must return the same type, hence the wrapping into Data inside the lambda.
    auto make = [vector](double r, double g, double b) {
        return vector ? Data(Vector3{r, g, b}) : Data(zentor::Color{r, g, b});
    };
    auto it = context.parsedMap.find(attribute);
    if (it == context.parsedMap.end())
        return WriteParameter(description, attribute, make(fallback[0], fallback[1], fallback[2]), true, stamp);
    const ViewportPortValue& v = it->second;
    // The parameter is written before any texture or user data, so an error from RecordTexture
    // leaves the attribute already set in the description.
    Result<void> written =
        WriteParameter(description, attribute, make(v.color[0], v.color[1], v.color[2]), !IsDriven(v.kind), stamp);
    if (written.IsError())
        return written;
    if (v.kind == kViewportTexture)
        return RecordTexture(attribute, v, textureUrls, context, document);
    if (v.kind == kViewportNoise && v.parameterDictionary)
        (void)context.userData.Set(attribute, Data(*v.parameterDictionary));
    else if (v.kind == kViewportUserData)
        (void)context.userData.Set(attribute, Data(v.userDataAttributeName));
    return {};
}

} // namespace

Result<void> SetViewportColorParameter(const Id& attribute, const zentor::Color& fallback,
                                       ViewportMaterialDescription& description, DataDictionary& textureUrls,
                                       ViewportExportContext& context, int64_t stamp, HostDocument* document)
{
    const double f[3] = {fallback.r, fallback.g, fallback.b};
    return ColorOrVector(false, attribute, f, description, textureUrls, context, stamp, document);
}

Result<void> SetViewportVectorParameter(const Id& attribute, const Vector3& fallback,
                                        ViewportMaterialDescription& description, DataDictionary& textureUrls,
                                        ViewportExportContext& context, int64_t stamp, HostDocument* document)
{
    const double f[3] = {fallback.x, fallback.y, fallback.z};
    return ColorOrVector(true, attribute, f, description, textureUrls, context, stamp, document);
}

// Writes a number that may be driven by a texture or noise. Textures also go through
// RecordTexture, and noise parameters go into the user data, as for colours.
Result<void> SetViewportFloatParameter(const Id& attribute, double fallback, ViewportMaterialDescription& description,
                                       DataDictionary& textureUrls, ViewportExportContext& context, int64_t stamp,
                                       HostDocument* document)
{
    auto it = context.parsedMap.find(attribute);
    if (it == context.parsedMap.end())
        return WriteParameter(description, attribute, Data(Float(fallback)), true, stamp);
    // The colour test below applies to weights only and ignores components up to 0.0001 in size.
    // With "coat_weight", a colour of (0, 0.2, 0) writes 1.0, whereas (0.00005, 0, 0) counts as
    // black and falls through to the entry's scalar.
    const ViewportPortValue& v = it->second;
    // A weight driven by a colour that is not black counts as fully on.
    if ((v.kind == kViewportColor || v.kind == kViewportColorAlpha) && IsViewportWeightAttribute(attribute) &&
        (std::fabs(v.color[0]) > 0.0001 || std::fabs(v.color[1]) > 0.0001 || std::fabs(v.color[2]) > 0.0001))
        return WriteParameter(description, attribute, Data(Float(1.0)), true, stamp);
    Result<void> written = WriteParameter(description, attribute, Data(Float(v.scalar)), !IsDriven(v.kind), stamp);
    if (written.IsError())
        return written;
    if (v.kind == kViewportTexture)
        return RecordTexture(attribute, v, textureUrls, context, document);
    if (v.kind == kViewportNoise && v.parameterDictionary)
        (void)context.userData.Set(attribute, Data(*v.parameterDictionary));
    return {};
}

// Identifiers cannot be textured: a texture or noise entry gives way to the fallback, and the
// parameter is always marked constant. The unnamed arguments keep the signature in line with the
// other setters.
Result<void> SetViewportIdParameter(const Id& attribute, const Id& fallback, ViewportMaterialDescription& description,
                                    DataDictionary&, ViewportExportContext& context, int64_t stamp, HostDocument*)
{
    auto it = context.parsedMap.find(attribute);
    const bool useDefault = it == context.parsedMap.end() || it->second.kind == kViewportTexture ||
                            it->second.kind == kViewportNoise;
    return WriteParameter(description, attribute, Data(useDefault ? fallback : it->second.identifier), true, stamp);
}

// For numbers that have to stay constant. Where SetViewportFloatParameter would record a texture,
// this one writes the fallback and leaves the URL and user data dictionaries alone.
Result<void> SetViewportScalarParameter(const Id& attribute, double fallback, ViewportMaterialDescription& description,
                                        DataDictionary&, ViewportExportContext& context, int64_t stamp, HostDocument*)
{
    auto it = context.parsedMap.find(attribute);
    const bool useDefault = it == context.parsedMap.end() || it->second.kind == kViewportTexture ||
                            it->second.kind == kViewportNoise;
    return WriteParameter(description, attribute, Data(Float(useDefault ? fallback : it->second.scalar)), true, stamp);
}

// Resolves the file in two steps, first by the value itself against the document and then through
// the texture path search. An empty result means the search found no path.
zentor::Url ResolveViewportTextureUrl(const ViewportPortValue& value, HostDocument* document)
{
    HostPath file;
    value.textureFile.ResolveFile(file, document);
    TexturePathResolver resolver(document, nullptr, nullptr, 4, nullptr);
    const HostPath resolved = ResolveTexturePath(&resolver, file, true);
    if (resolved.IsEmpty())
        return zentor::Url();
    // The leading colons pick the host's global Url type for the conversion. With the namespace
    // opened above, the bare name would be ambiguous between the two.
    return zentor::Url{::Url::FromSystemPath(resolved.GetString()).GetUrlText().ToUtf8()};
}

// Writes the newer bundle: one parameter for each table row, then the user data. The first failing
// write ends it, and what was written before stays in the description.
Result<void> FillViewportMaterialParameters(ViewportMaterialDescription& description, DataDictionary& textureUrls,
                                            ViewportExportContext& context, int64_t stamp, HostDocument* document)
{
    ViewportParsedMap& map = context.parsedMap;
    // A graph that ends in a single-value node: its value becomes the diffuse colour.
    auto base = map.find(ViewportAttribute("base.color"));
    if (base != map.end()) {
        // The value is copied out first, so the inserts that follow cannot disturb what is being
        // read.
        const ViewportPortValue copy = base->second;
        // These entries replace what the parse may have stored under the same names: a base colour
        // always wins over a diffuse colour, with full weight.
        map[ViewportAttribute("diffuse_color")] = copy;
        ViewportPortValue weight = ViewportPortValue::Float(1.0);
        map[ViewportAttribute("diffuse_weight")] = weight;
        map[ViewportAttribute("fresnel_type")] = ViewportPortValue::Identifier(ViewportAttribute("ior"));
    }

    enum Kind { C, F, I, V, S };
    struct Row {
        const char* attribute;
        Kind kind;
        double a, b, c;
        const char* id;
    };
    // These fallbacks describe the material whose graph sets nothing: a diffuse grey at full
    // weight with reflection, transmission, emission, sheen and coat all at weight 0. A normal of
    // (0.5, 0.5, 1) is the unperturbed direction in the usual 0 to 1 encoding of tangent-space
    // normals.
    static const Row kRows[] = {
        {"overall_tint", C, 1, 1, 1, nullptr},
        {"opacity", C, 1, 1, 1, nullptr},
        {"emission_color", C, 1, 1, 1, nullptr},
        {"emission_weight", F, 0, 0, 0, nullptr},
        {"diffuse_color", C, 0.7999999999999999, 0.7999999999999999, 0.7999999999999999, nullptr},
        {"diffuse_weight", F, 1, 0, 0, nullptr},
        {"diffuse_roughness", F, 0, 0, 0, nullptr},
        {"reflection_color", C, 1, 1, 1, nullptr},
        {"reflection_weight", F, 0, 0, 0, nullptr},
        {"reflection_brdf", I, 0, 0, 0, "beckmann"},
        {"reflection_aniso", F, 0, 0, 0, nullptr},
        {"reflection_aniso_rot", F, 0, 0, 0, nullptr},
        {"fresnel_type", I, 0, 0, 0, "ior"},
        {"reflection_roughness", F, 0.4, 0, 0, nullptr},
        {"reflection_ior", F, 1.5, 0, 0, nullptr},
        {"metalness", F, 0, 0, 0, nullptr},
        {"metal_edge_tint", C, 0, 0, 0, nullptr},
        {"reflectivity", C, 0.04, 0.04, 0.04, nullptr},
        {"transmission_color", C, 1, 1, 1, nullptr},
        {"transmission_weight", F, 0, 0, 0, nullptr},
        {"transmission_roughness", F, 0, 0, 0, nullptr},
        {"transmission_ior", F, 1.5, 0, 0, nullptr},
        {"transmission_disp", F, 0, 0, 0, nullptr},
        {"sheen_color", C, 1, 1, 1, nullptr},
        {"sheen_weight", F, 0, 0, 0, nullptr},
        {"sheen_roughness", F, 0.3, 0, 0, nullptr},
        {"coat_color", C, 1, 1, 1, nullptr},
        {"coat_weight", F, 0, 0, 0, nullptr},
        {"coat_roughness", F, 0, 0, 0, nullptr},
        {"coat_fresnel_type", I, 0, 0, 0, "ior"},
        {"coat_brdf", I, 0, 0, 0, "beckmann"},
        {"coat_ior", F, 1.4, 0, 0, nullptr},
        {"coat_reflectivity", C, 0.027, 0.027, 0.027, nullptr},
        {"normal_space", I, 0, 0, 0, "space_rgb_tangent"},
        {"coat_normal_space", I, 0, 0, 0, "space_rgb_tangent"},
        {"overall_normal", V, 0.5, 0.5, 1.0, nullptr},
        {"coat_normal", V, 0.5, 0.5, 1.0, nullptr},
        {"overall_normal_weight", F, 1, 0, 0, nullptr},
        {"coat_normal_weight", F, 1, 0, 0, nullptr},
        {"displacement_rgb", C, 0, 0, 0, nullptr},
        {"displacement_scale", S, 1, 0, 0, nullptr},
        {"displacement_space", I, 0, 0, 0, "space_none"},
    };
    for (const Row& row : kRows) {
        const Id attribute = ViewportAttribute(row.attribute);
        Result<void> r;
        switch (row.kind) {
        case C:
            r = SetViewportColorParameter(attribute, zentor::Color{row.a, row.b, row.c}, description, textureUrls,
                                          context, stamp, document);
            break;
        case V:
            r = SetViewportVectorParameter(attribute, Vector3{row.a, row.b, row.c}, description, textureUrls, context,
                                           stamp, document);
            break;
        case F:
            r = SetViewportFloatParameter(attribute, row.a, description, textureUrls, context, stamp, document);
            break;
        case S:
            r = SetViewportScalarParameter(attribute, row.a, description, textureUrls, context, stamp, document);
            break;
        case I:
            r = SetViewportIdParameter(attribute, ViewportAttribute(row.id), description, textureUrls, context, stamp,
                                       document);
            break;
        }
        if (r.IsError())
            return r;
    }
    (void)context.userData.Set(Id("lorvane4kx.nodes.preview.version"), Data(HostString::FromInt(1)));
    // This has to follow the loop, because the setters add their texture, noise and attribute
    // details to the user data as they run.
    return WriteParameter(description, ViewportAttribute("userdata"), Data(context.userData), true, stamp);
}

// ---------------------------------------------------------------- the export

Result<void> WriteOldApiViewportAttributes(ViewportMaterialDescription& description, DataDictionary& textureUrls,
                                   ViewportExportContext& context, int64_t stamp, HostDocument* document)
{
    // Each step runs only while the result is still good, so the first error is the one returned
    // and later attributes are left unset. The user data the setters gather is not written to the
    // description on this path.
    Result<void> r = SetViewportIdParameter(ViewportAttribute("type"), ViewportAttribute("dielectric"), description,
                                            textureUrls, context, stamp, document);
    if (r.IsOk())
        r = SetViewportColorParameter(ViewportAttribute("base.color"), zentor::Color{1, 0, 0}, description,
                                      textureUrls, context, stamp, document);
    if (r.IsOk())
        r = SetViewportScalarParameter(ViewportAttribute("base.color_weight"), 1.0, description, textureUrls, context,
                                       stamp, document);
    if (r.IsOk())
        r = SetViewportColorParameter(ViewportAttribute("specular.color"), zentor::Color{1, 1, 1}, description,
                                      textureUrls, context, stamp, document);
    if (r.IsOk())
        r = SetViewportScalarParameter(ViewportAttribute("specular.color_weight"), 0.0, description, textureUrls,
                                       context, stamp, document);
    if (r.IsOk())
        r = SetViewportFloatParameter(ViewportAttribute("specular.roughness"), 0.1, description, textureUrls, context,
                                      stamp, document);
    if (r.IsOk())
        r = SetViewportScalarParameter(ViewportAttribute("specular.ior"), 1.5, description, textureUrls, context,
                                       stamp, document);
    if (r.IsOk())
        r = SetViewportColorParameter(ViewportAttribute("emission.color"), zentor::Color{1, 1, 1}, description,
                                      textureUrls, context, stamp, document);
    if (r.IsOk())
        r = SetViewportScalarParameter(ViewportAttribute("emission.color_weight"), 0.0, description, textureUrls,
                                       context, stamp, document);
    // The older bundle's transmissivity and alpha are fixed: nothing the parse found drives them.
    if (r.IsOk())
        r = WriteParameter(description, ViewportAttribute("transmissivity "), Data(Float(0.0)), true, stamp);
    if (r.IsOk())
        r = WriteParameter(description, ViewportAttribute("alpha"), Data(Float(1.0)), true, stamp);
    return r;
}

namespace {

// The dependency levels of the walked records, each in map order; false for a loop.
bool LevelRecords(GraphNodeMap& map, std::vector<std::vector<GraphNodeRecord*>>& levels)
{
    // Each pass takes the records whose feeders all sit in earlier passes: counting the feeders
    // still missing gives the same passes without going over every record in every pass.
    std::unordered_map<const GraphNodeRecord*, size_t> position;
    // For each record, the number of feeders that are not yet in a pass; it may join one when this
    // reaches zero.
    std::unordered_map<const GraphNodeRecord*, size_t> missing;
    // The reverse direction of the sources: the records to count down once the key has been
    // levelled.
    std::unordered_map<const GraphNodeRecord*, std::vector<GraphNodeRecord*>> feeds;
    std::vector<GraphNodeRecord*> pass;
    size_t index = 0;
    // Records are held by address from here on, so the map must not gain or lose entries until the
    // levels have been used.
    for (auto& [key, record] : map) {
        record.pending = record.sources;
        record.level = 0;
        record.done = false;
        position[&record] = index++;
        size_t count = 0;
        for (const MaterialGraphNode& source : record.sources) {
            auto it = map.find(source);
            if (it == map.end()) {
                ++count; // never levelled: the record cannot join a pass
                continue;
            }
            // A source listed twice is entered and counted twice, so the countdown still ends at
            // exactly zero.
            feeds[&it->second].push_back(&record);
            ++count;
        }
        missing[&record] = count;
        if (count == 0)
            pass.push_back(&record);
    }
    size_t levelled = 0;
    // With A feeding B and C, and both feeding D, the missing counts are 0, 1, 1 and 2, and the
    // passes come out as {A}, {B, C}, {D}. A record's level is thus one above its highest feeder.
    // An empty map skips the loop and returns true without levels.
    for (uint32_t number = 0; levelled < map.size(); ++number) {
        // Records remain but none is ready: they feed each other in a loop, or wait for a source
        // outside the map.
        if (pass.empty())
            return false;
        std::vector<GraphNodeRecord*> next;
        for (GraphNodeRecord* record : pass) {
            record->level = number;
            record->done = true;
            record->pending.clear();
            for (GraphNodeRecord* dependent : feeds[record])
                if (--missing[dependent] == 0)
                    next.push_back(dependent);
        }
        levelled += pass.size();
        levels.push_back(std::move(pass));
        // Dependents become ready in the order their feeders were handled; sorting by position
        // restores map order, so the levels depend only on the map.
        std::sort(next.begin(), next.end(),
                  [&](const GraphNodeRecord* a, const GraphNodeRecord* b) { return position[a] < position[b]; });
        pass = std::move(next);
    }
    return true;
}

} // namespace

// Runs the whole export for one start node. Every error return before the final write leaves the
// description and the URL dictionary untouched; an error during that write can leave them partly
// filled.
Result<void> ExportViewportMaterial(ViewportMaterialDescription& description, DataDictionary& textureUrls,
                                    HostMaterial* material, const GraphNode& start, int64_t stamp, bool useOldApi)
{
    if (start.IsEmpty())
        return ZENTOR_ERROR(IllegalArgument);

    GraphNodeMap map;
    int32_t counter = 0;
    const MaterialGraphNode startNode(start);
    const MaterialGraphNodeFilter nodeFilter = [](const MaterialGraphNode& node) {
        return !node.IsLegacy() && (node.IsRendererNode() || node.IsOutputNode());
    };
    const MaterialGraphConnectionFilter connectionFilter = [](const NodeRefPair&, const MaterialGraphNode& source,
                                                              const NodeRefPair&) {
        // Stricter than the node filter: an output node passes there, but not as the source of a
        // connection.
        return !source.IsLegacy() && source.IsRendererNode();
    };
    NodeQueryScope scope;
    WalkMaterialGraph(map, material, startNode, counter, nodeFilter, connectionFilter, true, std::string(), false);
    if (counter == 0)
        return ZENTOR_ERROR(Generic);

    std::vector<std::vector<GraphNodeRecord*>> levels;
    if (!LevelRecords(map, levels))
        return ZENTOR_ERROR(Generic);
    // The start node depends, directly or through others, on what was walked, so it should sit
    // alone in the last level. Two records there mean that the graph does not end in one node, and
    // an empty walk has no last level.
    if (levels.empty() || levels.back().size() != 1)
        return ZENTOR_ERROR(Generic);
    GraphNodeRecord& last = *levels.back().front();
    // A different final node is reported, yet the export goes on with that node.
    if (!(last.node == startNode))
        ReportAssertion("source/nodes/NMaterialViewport", __LINE__);

    ViewportExportContext context;
    context.useOldApi = useOldApi;
    // Parsing starts at the final node and is given the whole map, through which it can reach the
    // records that feed it.
    Result<void> parsed = ParseViewportNode(context, last, map, 0);
    if (parsed.IsError())
        return parsed;

    // The document is needed only for resolving texture paths, and therefore fetched after the
    // parse.
    HostServices* host = kx::Host();
    HostDocument* document = host ? host->GetActiveDocument() : nullptr;
    if (!document)
        return ZENTOR_ERROR(Generic, "@No Doc");
    if (!useOldApi)
        return FillViewportMaterialParameters(description, textureUrls, context, stamp, document);
    return WriteOldApiViewportAttributes(description, textureUrls, context, stamp, document);
}

// ---------------------------------------------------------------- the material exchange

MaterialExchange::~MaterialExchange()
{
    // Ends the change registration together with the exchange that made it.
    changeHandlerRegistration.Release();
}

// Stores what the host chose and registers for node system changes of the graph. It may be called
// again: the new values replace the old ones, and only one registration is held at a time.
Result<void> MaterialExchange::Initialize(const Data&, const Id& type, const GraphModelRef& graphModel,
                                          const NodePath& defaultPath, const NodePath& preferredPath)
{
    materialType = type;
    graph = graphModel;
    defaultNodePath = defaultPath;
    preferredNodePath = preferredPath;

    // The non-throwing new gives a null pointer on failure, which the check below turns into an
    // error result.
    std::shared_ptr<PresetChangeHandler> handler(new (std::nothrow) PresetChangeHandler());
    if (!handler)
        return ZENTOR_ERROR(OutOfMemory);
    // The earlier registration goes before the new one is made, so two handlers are never
    // registered for this exchange at once.
    changeHandlerRegistration.Release();
    Result<NodeSystemChangeRegistration> registered =
        RegisterNodeSystemChangeHandler(graph, NodeSystemChangedHandlerRef(handler));
    if (registered.IsError())
        return registered.GetError();
    changeHandlerRegistration = std::move(*registered);
    // Any other type selects the newer path here; GetMaterialParameters is where unsupported types
    // are turned away.
    useOldApi = materialType == Id(materialtypes::kViewportMaterialBundle);
    return {};
}

// Finds the node to show, resolves it to the one to export, and runs the export for the material
// that owns its graph. The caller cannot tell a failure from a material at its defaults.
ViewportMaterialDescription MaterialExchange::GetMaterialParameters()
{
    auto defaults = [this] { return LoadMaterialDefaults(materialType); };
    // Every failure below answers the defaults; its error goes no further.
    if (!(materialType == Id(materialtypes::kLorvanePortBundle) || useOldApi))
        return defaults();
    // The preferred path wins whenever it is set, even if its node then proves to be missing; the
    // default path is not tried as a second choice.
    const NodePath& path = preferredNodePath.empty() ? defaultNodePath : preferredNodePath;
    if (path.empty() || !graph)
        return defaults();
    GraphNode node = graph->GetNode(path);
    if (!node.GetGraph())
        return defaults();
    GraphNode port;
    // A separate copy of the starting node, since the resolve also takes the node variable, which
    // is read again afterwards for its graph.
    const GraphNode start = node;
    if (ResolvePreviewNode(node, port, start).IsError())
        return defaults();
    const GraphModelRef owner = node.GetGraph();
    if (!owner)
        return defaults();
    // Taken from the graph of the resolved node, which need not be the one given to Initialize.
    // Every parameter of this export carries the same stamp.
    const int64_t stamp = int64_t(owner->GetModificationStamp());
    // URLs of the previous export are dropped here. The returns above this point keep them, while
    // those below leave the dictionary empty or with what a failed export had already written.
    textureUrls.Clear();
    HostServices* host = kx::Host();
    HostDocument* document = host ? host->GetActiveDocument() : nullptr;
    if (!document)
        return defaults();
    HostMaterial* material = GraphNodeIsValid(node) ? FindGraphOwnerMaterial(owner, document) : nullptr;
    if (!material)
        return defaults();
    ViewportMaterialDescription description;
    // A partly filled description is discarded in favour of the defaults, so the host gets either
    // a full export or none.
    if (ExportViewportMaterial(description, textureUrls, material, node, stamp, useOldApi).IsError())
        return defaults();
    return description;
}

Result<void> MaterialExchange::ConfigureTextureProviderRequest(PreviewImageRequestRef request)
{
    ClassRef provider = GetViewportTextureProviderClassDeclaration();
    // Without a registered provider class the request is still set up, with an empty provider id.
    const Id providerId = provider && !provider->IsNull() ? provider->GetId() : Id();
    if (!request)
        return ZENTOR_ERROR(NullPointer);
    Result<void> r = request->Set(Id("zentor.nodes.previewimagerequest.provider"), Data(providerId));
    if (r.IsError())
        return r;
    // The dictionary's storage is shared: the request sees the URLs written so far.
    return request->Set(Id("lorvane4kx.viewporttextureprovider.bakecolors"), Data(textureUrls));
}

// ---------------------------------------------------------------- the class

namespace {

// The context tells the object which component's data is wanted, so it must be the one this
// component's method table was filled with; the cast relies on that.
MaterialExchange* ExchangeOf(Object& self, const void* context)
{
    return static_cast<MaterialExchange*>(self.GetComponentData(context));
}

Result<void> InitializeMethod(Object& self, const void* context, const Data& unused, const Id& type,
                              const GraphModelRef& graph, const NodePath& defaultPath, const NodePath& preferredPath)
{
    MaterialExchange* exchange = ExchangeOf(self, context);
    if (!exchange)
        return ZENTOR_ERROR(NullPointer);
    return exchange->Initialize(unused, type, graph, defaultPath, preferredPath);
}

// There is no error channel in this signature, so an object without the component answers with an
// empty dictionary, where the other two methods return an error.
DataDictionary GetMaterialParametersMethod(Object& self, const void* context)
{
    MaterialExchange* exchange = ExchangeOf(self, context);
    return exchange ? exchange->GetMaterialParameters() : DataDictionary();
}

Result<void> ConfigureMethod(Object& self, const void* context, PreviewImageRequestRef request)
{
    MaterialExchange* exchange = ExchangeOf(self, context);
    if (!exchange)
        return ZENTOR_ERROR(NullPointer);
    return exchange->ConfigureTextureProviderRequest(std::move(request));
}

// Connects the three interface methods to their free functions. The context is stored beside each
// function, and it is what ExchangeOf needs to find the data.
bool FillExchangeTable(ClassTables& tables, const void* context, void*)
{
    InterfaceTable& table =
        tables.Require(Id(interfaces::kMaterialExchange), interfaces::kMaterialExchangeMethodCount);
    // The table is only ever enlarged, so entries beyond this interface's count would survive.
    if (table.methods.size() < interfaces::kMaterialExchangeMethodCount)
        table.methods.resize(interfaces::kMaterialExchangeMethodCount);
    table.methods[interfaces::kExchangeInitialize] = MethodEntry{ToMethod(&InitializeMethod), context};
    table.methods[interfaces::kExchangeGetMaterialParameters] =
        MethodEntry{ToMethod(&GetMaterialParametersMethod), context};
    table.methods[interfaces::kExchangeConfigureTextureProviderRequest] =
        MethodEntry{ToMethod(&ConfigureMethod), context};
    return true;
}

// Built on first use, which lets the static initialiser further down call it without depending on
// the order in which globals are set up. Later calls return the same object.
const ComponentDeclaration& ExchangeComponent()
{
    static const ComponentDeclaration declaration = [] {
        ComponentDeclaration d;
        d.id = Id(kMaterialExchangeClassId);
        d.interfaces = {Id(interfaces::kMaterialExchange)};
        // The storage is provided by the object, so size and alignment must be those of the class
        // that the placement new below constructs in it.
        d.dataSize = sizeof(MaterialExchange);
        d.dataAlignment = alignof(MaterialExchange);
        d.construct = [](void* data) { new (data) MaterialExchange(); };
        // An exchange cannot be copied: a copy starts empty.
        d.copy = [](void* target, const void*) { new (target) MaterialExchange(); };
        // Runs the destructor only, which releases the change registration; the memory belongs to
        // the object and is not freed here.
        d.destruct = [](void* data) { static_cast<MaterialExchange*>(data)->~MaterialExchange(); };
        d.fillMethodTable = &FillExchangeTable;
        d.sourceFile = "source/nodes/NMaterialViewport";
        return d;
    }();
    return declaration;
}

// Handed to the class declaration as a function, so the class can be built when it is asked for
// rather than while globals are being initialised.
Result<ClassRef> BuildExchangeClass()
{
    ClassBuilder builder{Id(kMaterialExchangeClassId)};
    Result<void> added = builder.AddComponent(ExchangeComponent());
    if (added.IsError())
        return added.GetError();
    return builder.Finalize();
}

// Runs during static initialisation and declares the component ahead of the class that is built
// from it. Both use the same id, which is also the one FindMaterialExchange searches for.
const bool g_exchangeDeclared = [] {
    DeclareComponent(ExchangeComponent());
    DeclareClass(ClassDeclaration{Id(kMaterialExchangeClassId), &BuildExchangeClass});
    return true;
}();

} // namespace

// Code that links this function also brings in this translation unit, and with it the declarations
// made by the initialiser above. The pointer refers to data inside the object, so it must not be
// kept longer than the object.
MaterialExchange* FindMaterialExchange(Object& object)
{
    (void)g_exchangeDeclared;
    return object.FindComponent<MaterialExchange>(Id(kMaterialExchangeClassId));
}
