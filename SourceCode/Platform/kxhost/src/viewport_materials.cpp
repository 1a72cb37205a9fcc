// The editor viewport's material pass: node materials through their space's material exchange,
// standard materials by their colour.
#include "kxhost/document.h"
#include "kxhost/draw.h"
#include "nodes/graphs.h"
#include "nodes/providers.h"

#include <kx/nodes/materialexchange.h>

#include <json/json.h>

#include <fstream>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>

using namespace zentor;

namespace kxhost {

namespace {

// What is kept for one material between drawing passes. An entry with a null exchange records that
// none could be made. stamp is the graph's modification stamp at the last export, and asked tells
// a first export apart from a graph whose stamp happens to be 0.
struct ExchangeEntry {
    ObjectRef exchange;
    GraphModelRef graph;
    std::string bundle;
    bool asked = false;
    UInt64 stamp = 0;
    DataDictionary description;
    std::shared_ptr<const ViewportShading> shading; // of the last export; null: drawn flat
};

// bundle, when not empty, takes the place of the bundle a node space names. exports counts how
// often parameters were fetched from an exchange, which shows whether unchanged graphs are being
// reused.
struct DocumentMaterials {
    std::string bundle;
    Int64 exports = 0;
    std::map<const HostMaterial*, ExchangeEntry> entries;
};

// Guards g_documents and what it holds. MaterialsOf does not lock, so its callers take this lock
// first and keep it while they use the returned reference.
std::mutex g_lock;
std::map<const Document*, DocumentMaterials> g_documents;

DocumentMaterials& MaterialsOf(const Document& document)
{
    // Indexing creates an empty entry for a document not seen before. References to other entries
    // stay valid, because a std::map does not move its elements.
    return g_documents[&document];
}

Vector Transform(const ::Matrix& m, const Vector& p)
{
    // The result is off + v1 * x + v2 * y + v3 * z, so v1, v2 and v3 are the images of the axes.
    // With off (10, 0, 0) and v1 (2, 0, 0), the point (3, 0, 0) lands at (16, 0, 0).
    return {m.off.x + m.v1.x * p.x + m.v2.x * p.y + m.v3.x * p.z, m.off.y + m.v1.y * p.x + m.v2.y * p.y + m.v3.y * p.z,
            m.off.z + m.v1.z * p.x + m.v2.z * p.y + m.v3.z * p.z};
}

const Data* SpaceEntry(const DataDictionary& data, const char* key)
{
    return data.Find(Id(key));
}

// The space data of a registered node space; null when it has none.
const DataDictionary* SpaceDataOf(const Id& space)
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return nullptr;
    const Data entry = host->FindRegistryEntry(Id(registry::kMaterialNodeSpaces), space);
    const ObjectRef* object = entry.GetPtr<ObjectRef>();
    if (!object || !*object)
        return nullptr;
    return CallMethodAs<interfaces::NodeSpaceGetDataFn>(**object, interfaces::kNodeSpace,
                                                         interfaces::kNodeSpaceGetData);
}

// The path of the root's first node made from the template; empty when there is none.
NodePath FindEndNode(const GraphModelRef& graph, const Id& templateId)
{
    NodePath path;
    const zentor::GraphNode root = graph->GetRoot();
    (void)root.GetChildren(
        [&](const zentor::GraphNode& child) -> Result<bool> {
            Result<Data> asset = child.GetValue(Id(graphattr::kAssetId));
            const IdArray* ids = asset.IsOk() ? asset->GetPtr<IdArray>() : nullptr;
            // Only the first id of the asset list is compared. Returning false ends the search at
            // the first match, even if its path cannot be read, in which case the result stays
            // empty.
            if (ids && !ids->empty() && ids->front() == templateId) {
                Result<NodePath> p = child.GetPath();
                if (p.IsOk())
                    path = *p;
                return false;
            }
            return true;
        },
        kGraphNode);
    return path;
}

// The exchange of a node material with a space that names one, made and initialised once.
ExchangeEntry* ExchangeFor(DocumentMaterials& materials, HostMaterial* material)
{
    auto found = materials.entries.find(material);
    if (found != materials.entries.end())
        return found->second.exchange ? &found->second : nullptr;
    // The entry is inserted before anything is tried, so a failure is remembered too: later passes
    // find a null exchange and return at once. A new attempt needs ForgetViewportMaterials first.
    ExchangeEntry& entry = materials.entries[material];
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return nullptr;
    // The first registered space that has a graph for this material, space data and an exchange
    // class that can be created wins. A space that lacks one of these is passed over and the next
    // is tried.
    for (const Id& space : host->GetRegistryEntryIds(Id(registry::kMaterialNodeSpaces))) {
        GraphModelRef graph = nodes::MaterialGetNodeGraph(material, space);
        const DataDictionary* data = graph ? SpaceDataOf(space) : nullptr;
        if (!data)
            continue;
        const Data* cls = SpaceEntry(*data, "zentor.nodes.nodespace.materialexchangeclass");
        const ClassRef* exchangeClass = cls ? cls->GetPtr<ClassRef>() : nullptr;
        if (!exchangeClass || !*exchangeClass || (*exchangeClass)->IsNull())
            continue;
        Result<ObjectRef> made = (*exchangeClass)->Create();
        if (made.IsError())
            continue;
        // The document's own bundle comes first, then the first id in the space's list. With
        // neither, the exchange is initialised with an empty id.
        std::string bundle = materials.bundle;
        if (bundle.empty())
            if (const Data* bundles = SpaceEntry(*data, "zentor.nodes.nodespace.materialexchangebundleids"))
                if (const IdArray* ids = bundles->GetPtr<IdArray>(); ids && !ids->empty())
                    bundle = ids->front().GetString();
        NodePath endNode;
        if (const Data* ends = SpaceEntry(*data, "zentor.nodes.nodespace.materialendnodeids"))
            if (const IdArray* ids = ends->GetPtr<IdArray>(); ids && !ids->empty())
                endNode = FindEndNode(graph, ids->front());
        Result<void> initialized = CallMethodAs<interfaces::ExchangeInitializeFn>(
            **made, interfaces::kMaterialExchange, interfaces::kExchangeInitialize, Data(), Id(bundle), graph, endNode,
            nodes::MaterialGetSoloNodePath(material, space));
        // An initialisation error goes to the host and the exchange is stored all the same, so it
        // is not created again on the next pass.
        if (initialized.IsError())
            host->ReportError(initialized.GetError());
        entry.exchange = *made;
        entry.graph = graph;
        entry.bundle = bundle;
        return &entry;
    }
    return nullptr;
}

double FloatAttribute(const DataDictionary& d, const char* attribute, double fallback)
{
    const Data* v = d.Find(Id(attribute));
    const PackedMaterialParameter* p = v ? v->GetPtr<PackedMaterialParameter>() : nullptr;
    // The fallback covers a missing attribute, an entry that is not a packed parameter and a value
    // of a type other than Float.
    return p && p->value.Is<Float>() ? *p->value.GetPtr<Float>() : fallback;
}

using Overrides = std::vector<std::pair<std::string_view, Vector>>;

Vector ColourAttribute(const DataDictionary& d, const char* attribute, const Vector& fallback,
                       const Overrides* overrides = nullptr)
{
    // An override wins even when the description has no such attribute. This is how
    // ViewportShading::At puts a texel in place of the uniform colour while the weights still come
    // from the description.
    if (overrides)
        for (const auto& [name, value] : *overrides)
            if (name == attribute)
                return value;
    const Data* v = d.Find(Id(attribute));
    const PackedMaterialParameter* p = v ? v->GetPtr<PackedMaterialParameter>() : nullptr;
    const zentor::Color* c = p ? p->value.GetPtr<zentor::Color>() : nullptr;
    return c ? Vector(c->r, c->g, c->b) : fallback;
}

double Clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// The attributes the viewport colour is made of; textures of others (normals, opacity) are not drawn.
bool IsColourAttribute(const std::string& attribute)
{
    // These are the colour names MaterialColour looks up. A name added there has to be added here
    // too, or BakeTextures will pass over its texture.
    static const char* const colours[] = {"base.color", "emission.color", "diffuse_color", "overall_tint",
                                          "emission_color"};
    return std::any_of(std::begin(colours), std::end(colours), [&](const char* c) { return attribute == c; });
}

Vector MaterialColour(const DataDictionary& d, const Overrides* o)
{
    Vector c;
    // The presence of base.color picks the naming scheme for the whole description; the two sets
    // are not mixed. With base 0.5 at weight 0.8 and emission 1 at weight 0.3, a channel becomes
    // 0.4 + 0.3 = 0.7. Emission has a default weight of 0, so it adds nothing until a weight is
    // given.
    if (d.Contains(Id("base.color"))) {
        const Vector base = ColourAttribute(d, "base.color", {0, 0, 0}, o);
        const double w = FloatAttribute(d, "base.color_weight", 1);
        const Vector e = ColourAttribute(d, "emission.color", {0, 0, 0}, o);
        const double ew = FloatAttribute(d, "emission.color_weight", 0);
        c = {base.x * w + e.x * ew, base.y * w + e.y * ew, base.z * w + e.z * ew};
    } else {
        const Vector base = ColourAttribute(d, "diffuse_color", {0, 0, 0}, o);
        const double w = FloatAttribute(d, "diffuse_weight", 1);
        const Vector tint = ColourAttribute(d, "overall_tint", {1, 1, 1}, o);
        const Vector e = ColourAttribute(d, "emission_color", {0, 0, 0}, o);
        const double ew = FloatAttribute(d, "emission_weight", 0);
        // The tint scales the diffuse part and leaves emission alone. Diffuse 0.5 at weight 1 with
        // tint 0.4 gives 0.2, and emission 1 at weight 0.9 raises that to 1.1, which the clamp
        // below cuts to 1.
        c = {base.x * w * tint.x + e.x * ew, base.y * w * tint.y + e.y * ew, base.z * w * tint.z + e.z * ew};
    }
    return {Clamp01(c.x), Clamp01(c.y), Clamp01(c.z)};
}

constexpr Int64 kTextureSize = 256;

// The textures of the description's non-constant attributes, from the provider the exchange's
// texture request names; null when none of them colours the viewport. A one-pixel image is the
// provider's placeholder for a texture it has no file for: its attribute keeps its uniform value.
std::shared_ptr<const ViewportShading> BakeTextures(NodeSystemHost& host, const ExchangeEntry& entry,
                                                    const PreviewImageRequestRef& request)
{
    IdArray ids;
    bool colours = false;
    // The ids of all non-constant attributes go into the request, including those that do not
    // colour the viewport. The flag only decides whether running the provider is worthwhile, and
    // images that are not needed are dropped further down.
    entry.description.ForEach([&](const Id& key, const Data& value) {
        const PackedMaterialParameter* p = value.GetPtr<PackedMaterialParameter>();
        if (p && !p->constant) {
            ids.push_back(key);
            colours = colours || IsColourAttribute(key.GetString());
        }
    });
    if (!colours)
        return nullptr;
    // The second value is set only if the first succeeded, so one test afterwards covers both.
    Result<void> set = request->Set(Id(previewrequest::kTextureIds), Data(ids));
    if (set.IsOk())
        set = request->Set(Id(previewrequest::kTextureSize), Data(IntVector2{kTextureSize, kTextureSize}));
    if (set.IsError()) {
        host.ReportError(set.GetError());
        return nullptr;
    }
    const ClassRef providerClass = host.FindClass(request->GetOr<Id>(Id(previewrequest::kProvider), Id()));
    Result<ObjectRef> provider = MakePreviewProvider(providerClass, request);
    // The flag is never set here, so this function does not cancel the iteration. It lives on the
    // stack, which suits a computation that runs inside this call.
    std::atomic<bool> cancelled{false};
    // Creating the provider, computing and taking the output form a chain in which a failed step
    // hands its error to the next without running it. The single check after the chain therefore
    // reports the first failure.
    Result<void> computed = provider.IsOk() ? CallMethodAs<interfaces::PreviewComputeIterationFn>(
                                                  **provider, interfaces::kPreviewImageProvider,
                                                  interfaces::kPreviewComputeIteration,
                                                  std::make_shared<FlagJob>(cancelled))
                                            : Result<void>(provider.GetError());
    Result<PreviewImageOutput> output =
        computed.IsOk() ? CallMethodAs<interfaces::PreviewTakeOutputFn>(**provider, interfaces::kPreviewImageProvider,
                                                                        interfaces::kPreviewTakeOutput)
                        : Result<PreviewImageOutput>(computed.GetError());
    if (output.IsError()) {
        host.ReportError(output.GetError());
        return nullptr;
    }
    auto shading = std::make_shared<ViewportShading>();
    shading->description = entry.description;
    // The userdata parameter holds a dictionary keyed by attribute id. The layer loop looks there
    // for each texture's UV_SCALE, and a layer without one keeps its default scale.
    const Data* user = entry.description.Find(Id("userdata"));
    const PackedMaterialParameter* packed = user ? user->GetPtr<PackedMaterialParameter>() : nullptr;
    const DataDictionary* userData = packed ? packed->value.GetPtr<DataDictionary>() : nullptr;
    for (const auto& [id, image] : output->images) {
        const std::string attribute = id.GetString();
        // The pixel count has to equal width times height, because ViewportShading::At indexes the
        // pixels without checking again.
        const bool complete = image.valid && image.pixels && image.width > 0 && image.height > 0 &&
                              image.pixels->size() == size_t(image.width) * size_t(image.height);
        if (!IsColourAttribute(attribute) || !complete)
            continue;
        ViewportShading::Layer layer{attribute, image};
        const Data* slot = userData ? userData->Find(id) : nullptr;
        const DataDictionary* parameters = slot ? slot->GetPtr<DataDictionary>() : nullptr;
        const Data* scale = parameters ? parameters->Find(Id("UV_SCALE")) : nullptr;
        if (const Vector2* s = scale ? scale->GetPtr<Vector2>() : nullptr)
            layer.scaleU = s->x, layer.scaleV = s->y;
        shading->layers.push_back(std::move(layer));
    }
    // Null tells the caller to draw the polygons with the uniform colour.
    if (shading->layers.empty())
        return nullptr;
    return shading;
}

// The polygon's corners from the object's UVW tag; empty when the tag does not cover it.
std::vector<Vector> PolygonUvw(const HostTag* tag, Int32 polygon, Int32 corners)
{
    // An element is 12 doubles, three for each of four corners, and a tag with another element
    // size is refused. Polygon 2 therefore starts at double 24. A triangle reads the first nine
    // values, but the step between polygons stays 12.
    if (!tag || polygon >= tag->GetDataCount() || tag->GetDataElementSize() != Int32(12 * sizeof(double)) ||
        !tag->GetDataAddressR())
        return {};
    const auto* uvw = static_cast<const double*>(tag->GetDataAddressR()) + size_t(polygon) * 12;
    std::vector<Vector> out;
    for (Int32 k = 0; k < corners; ++k)
        out.emplace_back(uvw[3 * k], uvw[3 * k + 1], uvw[3 * k + 2]);
    return out;
}

// The value is tested against one type after another. Scalars, ids, strings and URLs become plain
// JSON values, colours and vectors become arrays, and dictionaries become objects by recursion. A
// type not tested for is written as its ToString text.
Json::Value JsonOf(const Data& v)
{
    if (const Float* f = v.GetPtr<Float>())
        return *f;
    if (const Int64* i = v.GetPtr<Int64>())
        return Json::Int64(*i);
    if (const bool* b = v.GetPtr<bool>())
        return *b;
    if (const Id* id = v.GetPtr<Id>())
        return id->GetString();
    if (const HostString* s = v.GetPtr<HostString>())
        return s->ToUtf8();
    if (const zentor::Url* u = v.GetPtr<zentor::Url>())
        return u->text;
    Json::Value a(Json::arrayValue);
    if (const zentor::Color* c = v.GetPtr<zentor::Color>()) {
        a.append(c->r), a.append(c->g), a.append(c->b);
        return a;
    }
    if (const Vector3* c = v.GetPtr<Vector3>()) {
        a.append(c->x), a.append(c->y), a.append(c->z);
        return a;
    }
    if (const Vector2* c = v.GetPtr<Vector2>()) {
        a.append(c->x), a.append(c->y);
        return a;
    }
    if (const DataDictionary* d = v.GetPtr<DataDictionary>()) {
        Json::Value o(Json::objectValue);
        d->ForEach([&](const Id& key, const Data& value) { o[key.GetString()] = JsonOf(value); });
        return o;
    }
    return v.ToString();
}

} // namespace

bool WriteViewportMaterialsJson(const RecordingDrawContext& dc, const std::string& file, std::string& error)
{
    Json::Value root(Json::objectValue);
    Json::Value& list = root["materials"] = Json::Value(Json::arrayValue);
    for (const DrawRecord& r : dc.RecordsOf(DrawRecord::Kind::Material)) {
        Json::Value m(Json::objectValue);
        m["object"] = r.object ? r.object->GetName().ToUtf8() : "";
        m["material"] = r.material ? r.material->GetName().ToUtf8() : "";
        m["bundle"] = r.bundle;
        m["graphStamp"] = Json::Int64(r.stamp);
        Json::Value& attributes = m["attributes"] = Json::Value(Json::objectValue);
        r.description.ForEach([&](const Id& key, const Data& value) {
            const PackedMaterialParameter* p = value.GetPtr<PackedMaterialParameter>();
            // Entries that are not packed parameters are left out of the attributes.
            if (!p)
                return;
            Json::Value a(Json::objectValue);
            a["value"] = JsonOf(p->value);
            a["constant"] = p->constant;
            a["stamp"] = Json::Int64(p->stamp);
            attributes[key.GetString()] = a;
        });
        m["urls"] = JsonOf(Data(r.textureUrls));
        const Data* user = r.description.Find(Id("userdata"));
        const PackedMaterialParameter* p = user ? user->GetPtr<PackedMaterialParameter>() : nullptr;
        // The userdata parameter is written a second time under its own key, without the constant
        // flag and stamp. When it is missing, an empty object keeps the key present for readers.
        m["userdata"] = p ? JsonOf(p->value) : Json::Value(Json::objectValue);
        list.append(m);
    }
    std::ofstream out(file);
    if (!out) {
        error = "cannot write " + file;
        return false;
    }
    out << root.toStyledString();
    return bool(out);
}

void RecordingDrawContext::AddMaterial(DrawRecord record)
{
    // The kind is set here whatever the caller filled in. Unlike Add, this does not stamp the
    // context's current matrix and pen on the record, so those fields stay as the caller left
    // them.
    record.kind = DrawRecord::Kind::Material;
    m_records.push_back(std::move(record));
}

void RecordingDrawContext::AddPolygon(const HostObject* object, std::vector<Vector> points, const Vector& colour,
                                      std::vector<Vector> uvw, std::shared_ptr<const ViewportShading> shading)
{
    // Add stamps the current pen, which is then replaced by the polygon's colour in this record
    // alone; m_pen does not change.
    DrawRecord& r = Add(DrawRecord::Kind::Polygon);
    r.object = object;
    r.points = std::move(points);
    r.pen = colour;
    r.uvw = std::move(uvw);
    r.shading = std::move(shading);
}

Vector ViewportMaterialColour(const DataDictionary& d)
{
    return MaterialColour(d, nullptr);
}

Vector ViewportShading::At(double u, double v) const
{
    Overrides overrides;
    for (const Layer& layer : layers) {
        // Subtracting the floor repeats the texture: a scaled coordinate of 1.25 reads at 0.25,
        // and -0.25 reads at 0.75.
        const double su = u * layer.scaleU, sv = v * layer.scaleV;
        // Coordinates past any wrap (an infinite or NaN scale) read the first texel.
        const double fu = std::isfinite(su) ? su - std::floor(su) : 0.0;
        const double fv = std::isfinite(sv) ? sv - std::floor(sv) : 1.0;
        const Int64 w = layer.image.width, h = layer.image.height;
        // With a width of 256, a fraction of 0.25 gives column 64. Rows count downwards while v
        // counts upwards, so v 0 gives (1 - 0) * 256 = 256, one past the end, and the clamp brings
        // it back to row 255. Rounding can do the same to a column when u is a tiny negative
        // number.
        const Int64 x = std::clamp<Int64>(Int64(fu * double(w)), 0, w - 1);
        const Int64 y = std::clamp<Int64>(Int64((1.0 - fv) * double(h)), 0, h - 1);
        const PreviewPixel& p = (*layer.image.pixels)[size_t(y * w + x)];
        // The name is held as a view of the layer's own text, which stays alive while the colour
        // is worked out.
        overrides.emplace_back(layer.attribute, Vector(p.r, p.g, p.b));
    }
    return MaterialColour(description, &overrides);
}

void SetViewportExchangeBundle(Document& document, const std::string& bundle)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // An exchange that already exists keeps the bundle it was made with; the new value applies to
    // those made afterwards.
    MaterialsOf(document).bundle = bundle;
}

void ForgetViewportMaterials(const Document& document)
{
    // Exchanges and graphs go outside the lock: their destructors may call back into the host.
    DocumentMaterials gone;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_documents.find(&document);
        if (it == g_documents.end())
            return;
        gone = std::move(it->second);
        g_documents.erase(it);
    }
}

Int64 ViewportMaterialExports(const Document& document)
{
    // Asking about a document that has not been drawn creates an empty entry for it and returns 0.
    std::lock_guard<std::mutex> guard(g_lock);
    return MaterialsOf(document).exports;
}

void DrawViewportMaterials(Document& document, View*, RecordingDrawContext& dc)
{
    // The lock is held for the whole pass, including the calls into exchanges and texture
    // providers. It is not recursive, so code reached from here must not call back on this thread
    // into the functions of this namespace that take g_lock.
    std::lock_guard<std::mutex> guard(g_lock);
    DocumentMaterials& materials = MaterialsOf(document);
    std::vector<HostObject*> stack;
    for (HostObject* o = document.GetFirstObject(); o; o = o->GetNext())
        stack.push_back(o);
    // Both the roots and the children are stacked in reverse, so that popping from the back visits
    // objects in document order, parents before children. For A with children B and C, followed by
    // D, the order is A, B, C, D.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        HostObject* object = stack.back();
        stack.pop_back();
        std::vector<HostObject*> children;
        for (HostObject* c = object->GetDown(); c; c = c->GetNext())
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());

        // Children were pushed before this test, so meshes below an object that is not a mesh are
        // still reached.
        const HostPolygonObject* mesh = object->GetType() == Opolygon ? dynamic_cast<HostPolygonObject*>(object) : nullptr;
        if (!mesh)
            continue;
        HostTag* tag = object->GetTag(Ttexture);
        HostMaterial* material = tag ? dynamic_cast<HostMaterial*>(tag->GetDataInstance()->GetLink(
                                           TEXTURETAG_MATERIAL, &document))
                                     : nullptr;
        // A mesh with no texture tag, or whose link does not lead to a material, keeps this grey
        // and gets no material record.
        Vector colour{0.5, 0.5, 0.5};
        std::shared_ptr<const ViewportShading> shading;
        if (material) {
            DrawRecord record;
            record.object = object;
            record.material = material;
            if (ExchangeEntry* entry = ExchangeFor(materials, material)) {
                const UInt64 stamp = entry->graph->GetModificationStamp();
                // Parameters are fetched and textures baked again only on the first pass or after
                // the graph's stamp has changed. Otherwise the stored description and shading are
                // used.
                const bool exported = !entry->asked || stamp != entry->stamp;
                if (exported) {
                    entry->description = CallMethodAs<interfaces::ExchangeGetMaterialParametersFn>(
                        *entry->exchange, interfaces::kMaterialExchange, interfaces::kExchangeGetMaterialParameters);
                    entry->asked = true;
                    entry->stamp = stamp;
                    ++materials.exports;
                }
                // The request is configured on each pass, even without an export, because the
                // record's texture URLs are read from it.
                auto request = std::make_shared<DataDictionary>();
                Result<void> configured = CallMethodAs<interfaces::ExchangeConfigureTextureProviderRequestFn>(
                    *entry->exchange, interfaces::kMaterialExchange,
                    interfaces::kExchangeConfigureTextureProviderRequest, request);
                if (configured.IsOk())
                    record.textureUrls =
                        request->GetOr<DataDictionary>(Id("lorvane4kx.viewporttextureprovider.bakecolors"), {});
                // A failed configuration during an export clears the shading of the previous one,
                // so textures that belong to an older graph are not drawn.
                if (exported)
                    entry->shading = configured.IsOk() ? BakeTextures(*NodeSystem(), *entry, request) : nullptr;
                shading = entry->shading;
                record.bundle = entry->bundle;
                record.stamp = Int64(entry->stamp);
                record.description = entry->description;
                colour = ViewportMaterialColour(entry->description);
            } else if (const BaseContainer* data = material->GetDataInstance()) {
                // Materials without a usable exchange also end up here. The colour falls back to
                // 0.8 grey and the factor to 1. Their product is clamped per channel, so 0.8 times
                // 1.5 gives 1.
                const HostVariant* v = data->Find(2100);
                const Vector c = v ? v->GetVector() : Vector(0.8, 0.8, 0.8);
                const double b = data->GetFloat(2101, 1.0);
                colour = {Clamp01(c.x * b), Clamp01(c.y * b), Clamp01(c.z * b)};
            }
            // The material record goes in ahead of the object's polygons, so a reader of the
            // recording meets the material first.
            dc.AddMaterial(std::move(record));
        }
        const ::Matrix mg = object->GetMg();
        const Vector* points = mesh->GetPointR();
        const Int32 pointCount = mesh->GetPointCount();
        const CPolygon* polygons = mesh->GetPolygonR();
        const HostTag* uvwTag = shading ? object->GetTag(Tuvw) : nullptr;
        for (Int32 i = 0; i < mesh->GetPolygonCount(); ++i) {
            const CPolygon& p = polygons[i];
            const Int32 corners[4] = {p.a, p.b, p.c, p.d};
            // A polygon whose last two corners are the same index is a triangle, and using three
            // corners avoids a doubled point.
            const Int32 n = p.c == p.d ? 3 : 4;
            std::vector<Vector> world;
            for (Int32 k = 0; k < n; ++k)
                if (corners[k] >= 0 && corners[k] < pointCount)
                    world.push_back(Transform(mg, points[corners[k]]));
            // Corners with an index outside the point array were left out above. A polygon that
            // lost one is skipped whole and not drawn with fewer corners.
            if (world.size() != size_t(n))
                continue;
            std::vector<Vector> uvw = PolygonUvw(uvwTag, i, n);
            // Without texture coordinates the shading is withheld and the flat colour applies. uvw
            // is copied, not moved, because the same call also tests it for being empty and the
            // order in which arguments are evaluated is not fixed.
            dc.AddPolygon(object, std::move(world), colour, uvw, uvw.empty() ? nullptr : shading);
        }
    }
}

} // namespace kxhost
