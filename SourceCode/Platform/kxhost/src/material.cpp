// The standard material's defaults and reflectance layers, and the layers of a layer shader with
// the library (kx/material.h) that hands them out.
#include "kxhost/document.h"
#include "kxhost/runtime.h"
#include "customdata_json.h"
#include "nodes/graph_model.h"

#include <cmath>

#include <limits>

namespace kxhost {

// A new bitmap shader maps its file's values as they are: black point 0, white point 1, no
// exposure.
Shader::Shader(Int32 type) : Element(type)
{
    // Only shaders of the bitmap type get these values; a shader of another type starts without
    // them.
    if (IsTypeOf(type, Xbitmap)) {
        BaseContainer& data = *GetDataInstance();
        data.SetFloat(2013, 0.0);
        data.SetFloat(2014, 1.0);
        data.SetFloat(2010, 0.0);
    }
}

// A new standard material: the colour channel on with a light grey, every other channel off with
// the values it starts from once switched on. What a document gives replaces these.
void SetStandardMaterialDefaults(BaseContainer& data)
{
    // Channel switches: colour 2000 ... normal 2013.
    for (Int32 id = 2000; id <= 2013; ++id)
        data.SetBool(id, id == 2000);
    // Colour, luminance, transparency: colour, brightness, texture mix strength and mode.
    data.Set(2100, HostVariant(Vector(0.8, 0.8, 0.8)));
    data.SetFloat(2101, 1.0);
    data.SetFloat(2102, 1.0);
    data.SetInt32(2103, 0);
    // Luminance and transparency repeat the layout of the colour group, with the same four offsets
    // counted from 2300 and 2400, but start from full white instead of the 0.8 grey.
    data.Set(2300, HostVariant(Vector(1.0, 1.0, 1.0)));
    data.SetFloat(2301, 1.0);
    data.SetFloat(2302, 1.0);
    data.SetInt32(2303, 0);
    data.Set(2400, HostVariant(Vector(1.0, 1.0, 1.0)));
    data.SetFloat(2401, 1.0);
    data.SetFloat(2402, 1.0);
    data.SetInt32(2403, 0);
    // Transparency: refraction index, blurriness, samples.
    data.SetFloat(1005, 1.0);
    data.SetFloat(8020, 0.0);
    data.SetInt32(1122, 8);
    // Alpha: colour, delta, soft, from the image's alpha, invert.
    data.Set(2900, HostVariant(Vector(0.0, 0.0, 0.0)));
    data.Set(1011, HostVariant(Vector(0.0, 0.0, 0.0)));
    data.SetBool(1012, true);
    data.SetBool(1013, true);
    data.SetBool(1014, false);
    // Bump strength.
    data.SetFloat(1009, 0.2);
    // Displacement: strength and height, sub-polygon switch, its level and rounding, the type.
    data.SetFloat(1025, 1.0);
    data.SetFloat(1026, 5.0);
    data.SetBool(3202, false);
    data.SetInt32(3203, 4);
    data.SetBool(3208, false);
    data.SetInt32(3210, 0);
    // Diffuse model (0 plain, 1 rough), its roughness and weight.
    data.SetInt32(2110, 0);
    data.SetFloat(1135, 0.5);
    data.SetFloat(1138, 1.0);
    // Normal: strength, flip Y, tangent mode.
    data.SetFloat(3300, 1.0);
    data.SetBool(3303, false);
    data.SetInt32(3305, 0);
    // Overall reflection and specular strength of the reflectance channel.
    data.SetFloat(32944, 1.0);
    data.SetFloat(32960, 1.0);
}

// ---------------------------------------------------------------- reflectance layers

Int32 Material::GetReflectionLayerCount() const
{
    // The transparency layer sits in the same list but is not counted, so this count is the upper
    // bound for the indices that GetReflectionLayerIndex accepts.
    Int32 n = 0;
    for (const ReflectionLayer& l : m_reflectionLayers)
        n += (l.flags & REFLECTION_FLAG_TRANS) ? 0 : 1;
    return n;
}

// Index counts the ordinary layers only. With the list A, transparency, B and index 1, A lowers
// the index to 0, the transparency layer is passed over without lowering it, and B is returned. A
// negative or too large index gives null. The result points into the material's own list, so it
// lasts no longer than that entry.
const ReflectionLayer* Material::GetReflectionLayerIndex(Int32 index) const
{
    if (index < 0)
        return nullptr;
    for (const ReflectionLayer& l : m_reflectionLayers) {
        if (l.flags & REFLECTION_FLAG_TRANS)
            continue;
        if (index-- == 0)
            return &l;
    }
    return nullptr;
}

// Finds the one layer that the count and the index lookup leave out; AddReflectionLayer keeps it
// to at most one, so the first match is the only one.
const ReflectionLayer* Material::GetReflectionLayerTrans() const
{
    for (const ReflectionLayer& l : m_reflectionLayers)
        if (l.flags & REFLECTION_FLAG_TRANS)
            return &l;
    return nullptr;
}

// Keeps two rules of the list: layer ids are unique, and there is at most one transparency layer.
// A refused layer leaves the list and the change state as they were, and materials not of the
// standard type take no layers at all.
bool Material::AddReflectionLayer(const ReflectionLayer& layer)
{
    if (!IsTypeOf(GetType(), Mmaterial))
        return false;
    for (const ReflectionLayer& l : m_reflectionLayers)
        if (l.id == layer.id)
            return false;
    if ((layer.flags & REFLECTION_FLAG_TRANS) && GetReflectionLayerTrans())
        return false;
    m_reflectionLayers.push_back(layer);
    MarkChanged(DIRTYFLAGS_DATA);
    return true;
}

// Turns a layer id and an offset within the layer into a parameter id of the material's container.
// Offsets run from 0 to 511, so 512 is refused. The sum is held in 64 bits and checked before it
// is narrowed, and out is written only on success.
bool Material::ReflectionLayerParameterId(Int32 id, Int32 offset, Int32& out)
{
    if (offset < 0 || offset >= 512)
        return false;
    const Int64 pid = ReflectionLayerBase(id) + offset;
    if (pid < std::numeric_limits<Int32>::min() || pid > std::numeric_limits<Int32>::max())
        return false;
    out = Int32(pid);
    return true;
}

// The value goes into the material's ordinary container under the computed id, not into the
// ReflectionLayer entry, so whatever copies or saves the container handles it like any other
// parameter.
bool Material::SetReflectionLayerParameter(Int32 id, Int32 offset, const HostVariant& value)
{
    Int32 pid = 0;
    if (!ReflectionLayerParameterId(id, offset, pid))
        return false;
    GetDataInstance()->Set(pid, value);
    MarkChanged(DIRTYFLAGS_DATA);
    return true;
}

// Name and color keep what the caller put in them when no layer is found.
bool Material::GetLayerInfo(const HostDocument* doc, HostString& name, Vector& color) const
{
    const HostLayer* layer = GetLayer(doc);
    if (!layer)
        return false;
    name = HostString(layer->name.c_str());
    color = layer->data.color;
    return true;
}

// The material stores its layer by name and looks it up in the given document on each call, so it
// holds no pointer that could outlive the layer. A null document, an empty name or a name the
// document does not know gives null.
HostLayer* Material::GetLayer(const HostDocument* doc) const
{
    auto* d = dynamic_cast<const Document*>(doc);
    if (!d || m_layer.empty())
        return nullptr;
    return const_cast<HostLayer*>(d->FindLayer(m_layer));
}

// Only the name is kept. A null layer clears it, which GetLayer then reads as no layer.
bool Material::SetLayer(HostLayer* layer)
{
    m_layer = layer ? layer->name : std::string();
    return true;
}

// The casts are unchecked, so the caller must pass a copy that really is a Material. The layer
// travels as a name and is resolved in whichever document the copy is asked about.
bool Material::CopyKindTo(Element& copy) const
{
    static_cast<Material&>(copy).m_reflectionLayers = m_reflectionLayers;
    static_cast<Material&>(copy).m_layer = m_layer;
    nodes::CopyNodeSpaces(*this, static_cast<Material&>(copy));
    return true;
}

} // namespace kxhost

// ---------------------------------------------------------------- shader layers

namespace {

// The list owns its layers through unique_ptr, while next is a plain link between neighbours. Each
// layer lives in its own allocation, so the returned pointer and the links stay valid when the
// vector grows.
HostShaderLayer* AppendLayer(std::vector<std::unique_ptr<HostShaderLayer>>& list, Int32 type)
{
    auto layer = std::make_unique<HostShaderLayer>();
    layer->type = type;
    // The link has to be set before the push, while back() is still the previous layer.
    if (!list.empty())
        list.back()->next = layer.get();
    list.push_back(std::move(layer));
    return list.back().get();
}

// Copies the tree depth first. Going through AppendLayer builds new next links among the copies,
// where copying the field would point back into the source list. Layers already in the target stay
// in front.
void CopyLayers(const std::vector<std::unique_ptr<HostShaderLayer>>& from,
                std::vector<std::unique_ptr<HostShaderLayer>>& into)
{
    for (const auto& l : from) {
        HostShaderLayer* c = AppendLayer(into, l->type);
        c->params = l->params;
        CopyLayers(l->children, c->children);
    }
}

} // namespace

// Only a folder takes children; another layer type answers null and stays unchanged.
HostShaderLayer* HostShaderLayer::AddChild(Int32 childType)
{
    return type == SHADERLAYER_FOLDER ? AppendLayer(children, childType) : nullptr;
}

namespace kxhost {

// Visits what the base class visits first, then the node graph from its root; a material without a
// graph ends after the first part.
void Material::ForEach(const std::function<void(Element&)>& fn)
{
    Element::ForEach(fn);
    if (NodeGraph* graph = GraphIfAny())
        graph->Root()->ForEach(fn);
}

Shader::~Shader()
{
    // Runs in the destructor body, so the shader's own members, its layers among them, still exist
    // while the plug-in data is released.
    ReleasePluginData();
}

HostShaderLayer* Shader::AddLayer(Int32 layerType)
{
    if (!IsTypeOf(GetType(), Xlayer))
        return nullptr;
    MarkChanged(DIRTYFLAGS_DATA);
    return AppendLayer(m_layers, layerType);
}

bool Shader::CopyKindTo(Element& copy) const
{
    CopyLayers(m_layers, static_cast<Shader&>(copy).m_layers);
    return true;
}

namespace {

HostShaderLayer* FirstLayerOf(const HostShader* shader)
{
    const auto* s = dynamic_cast<const Shader*>(shader);
    return s ? s->FirstLayer() : nullptr;
}

HostShaderLayer* NextLayerOf(const HostShaderLayer* layer)
{
    return layer ? layer->next : nullptr;
}

Int32 TypeOfLayer(const HostShaderLayer* layer)
{
    return layer ? layer->type : 0;
}

// The variant is assigned to out only when the parameter exists; a null layer or an unknown id
// returns false and leaves out alone.
bool LayerParameterOf(const HostShaderLayer* layer, Int32 id, HostVariant& out)
{
    const HostVariant* v = layer ? layer->params.Find(id) : nullptr;
    if (!v)
        return false;
    out = *v;
    return true;
}

// The siblings of the returned child are reached through NextLayerOf, so a caller walks a whole
// folder with these two functions.
HostShaderLayer* FirstChildOf(const HostShaderLayer* folder)
{
    return folder && folder->type == SHADERLAYER_FOLDER && !folder->children.empty()
               ? folder->children.front().get()
               : nullptr;
}

// The initialisers are matched by position, so the functions must stay in the order of the
// struct's fields.
HostLayerShaderLibrary g_layerShaderLibrary{1,           Int32(sizeof(HostLayerShaderLibrary)),
                                            &FirstLayerOf, &NextLayerOf,
                                            &TypeOfLayer,  &LayerParameterOf,
                                            &FirstChildOf};

} // namespace

void HostRuntime::InstallLayerShaderLibrary()
{
    m_libraries[LIBRARY_LAYERSHADER] = {1, &g_layerShaderLibrary, Int32(sizeof(HostLayerShaderLibrary))};
}

} // namespace kxhost

// ---------------------------------------------------------------- node masters, ids, previews

namespace kxhost {

// Creates a graph for the owner and records it as live, which is what FreeNodeMaster later checks.
// A material keeps the first master made for it; further ones do not replace it.
HostNodeMaster* HostRuntime::AllocNodeMaster(HostElement* owner)
{
    auto* element = owner ? dynamic_cast<Element*>(owner) : nullptr;
    if (!element || m_masterAllocFails.load())
        return nullptr;
    auto* master = new NodeGraph(element);
    // A graph material answers the master its plug-in keeps.
    if (auto* material = dynamic_cast<Material*>(element); material && !material->PluginMaster())
        material->SetPluginMaster(master);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_liveMasters.insert(master);
    return master;
}

// The set of live masters decides whether a pointer may be freed: null, an unknown pointer or a
// second call for the same master returns without touching it. The lock is given up before the
// delete, so the graph's destruction runs without this mutex held.
void HostRuntime::FreeNodeMaster(HostNodeMaster* master)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!master || !m_liveMasters.erase(master))
            return;
    }
    auto* graph = static_cast<NodeGraph*>(master);
    if (auto* material = dynamic_cast<Material*>(graph->GetOwner()); material && material->PluginMaster() == graph)
        material->SetPluginMaster(nullptr);
    delete graph;
}

size_t HostRuntime::LiveNodeMasters() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_liveMasters.size();
}

bool HostRuntime::NewUniqueId(HostString& text)
{
    if (m_uniqueIdsFail.load())
        return false;
    text = HostString(MarkerToHex(NewMarker()).c_str());
    return true;
}

void HostRuntime::UpdateMaterialPreview(HostMaterial* material)
{
    if (!material)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Requests are recorded by marker, not by pointer, and a material asked for twice appears
    // twice.
    m_previewUpdates.push_back(material->GetMarker());
}

std::vector<HostMarker> HostRuntime::PreviewUpdates() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_previewUpdates;
}

Int32 Document::SendMaterialMessage(Int32 id, void* data)
{
    // The list is walked to its end before the first message goes out, so a handler that adds or
    // reorders materials does not change who is asked. The result is the number of materials that
    // answered false.
    std::vector<Element*> materials;
    for (Element* m = Materials().first; m; m = m->Next())
        materials.push_back(m);
    Int32 refused = 0;
    for (Element* m : materials)
        refused += m->Message(id, data) ? 0 : 1;
    return refused;
}

// ---------------------------------------------------------------- the host's own renderer

void TestIllumination::Illuminate(LightCallback callback, void* userData)
{
    for (const HostLightSample& light : lights)
        callback(light, *this, userData);
}

// The mirror direction is 2(n.l)n - l, which needs a normal of unit length. With normal (0, 0, 1),
// light (0.6, 0, 0.8) and view (0, 0, 1), n.l is 0.8, the mirror direction is (-0.6, 0, 0.8), and
// exponent 2 gives a specular of 0.64.
void TestIllumination::AreaLight(const HostLightSample& light, double exponent, Vector& diffuse, Vector& specular)
{
    const Vector& n = normal;
    const Vector& l = light.direction;
    const double nl = n.x * l.x + n.y * l.y + n.z * l.z;
    // The absolute value lets a light behind the surface count as much as one in front.
    const double d = std::fabs(nl);
    const Vector r(2.0 * nl * n.x - l.x, 2.0 * nl * n.y - l.y, 2.0 * nl * n.z - l.z);
    const double rv = r.x * view.x + r.y * view.y + r.z * view.z;
    // A mirror direction turned away from the view gives no highlight, and pow never sees a
    // negative base.
    const double s = rv > 0.0 ? std::pow(rv, exponent) : 0.0;
    diffuse = Vector(d, d, d);
    specular = Vector(s, s, s);
    ++areaCalls;
}

} // namespace kxhost
