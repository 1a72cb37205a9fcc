// Plug-in data of object, tag and shader elements: made with the element, laid over by what a load
// stored, asked for parameters, descriptions, enabling and messages, copied with the element and
// freed before it.
#include "kxhost/plugindata.h"

#include "kxhost/document.h"

namespace kxhost {

namespace {

// The allocator runs the module's code: an exception stays on this side.
std::unique_ptr<PluginData> Allocate(PluginAllocator allocator)
{
    try {
        return std::unique_ptr<PluginData>(allocator());
    } catch (...) {
        // An allocator that throws and one that returns null thus look alike: AdaptForType sets
        // made to false for both.
        return nullptr;
    }
}

// A shader type's data is the plug-in's HostShaderData behind the host's wrapper; a shader
// registration whose allocator makes anything else gives its elements no data (empty answer,
// made set). Other types keep what the allocator made.
std::unique_ptr<PluginData> AdaptForType(Int32 type, std::unique_ptr<PluginData> data, bool& made)
{
    // Taken before data can be given up below. The callers treat made as false as a failure, but
    // made as true with an empty answer as an element that simply has no data.
    made = data != nullptr;
    if (data && IsTypeOf(type, Mbase)) {
        auto* material = dynamic_cast<MaterialData*>(data.get());
        if (!material)
            return nullptr;
        // Ownership is let go only after the cast has succeeded; on the failing path data still
        // owns the object and deletes it.
        data.release();
        return std::make_unique<MaterialDataAdapter>(std::unique_ptr<MaterialData>(material));
    }
    if (data && IsTypeOf(type, VPbase)) {
        auto* videoPost = dynamic_cast<VideoPostData*>(data.get());
        if (!videoPost)
            return nullptr;
        data.release();
        return std::make_unique<VideoPostDataAdapter>(std::unique_ptr<VideoPostData>(videoPost));
    }
    if (!data || !IsTypeOf(type, Xbase))
        return data;
    auto* shader = dynamic_cast<HostShaderData*>(data.get());
    if (!shader)
        return nullptr;
    data.release();
    return std::make_unique<ShaderDataAdapter>(std::unique_ptr<HostShaderData>(shader));
}

} // namespace

ElementData* Element::PluginInstance() const
{
    // Registered with kind Object or Tag, so the allocator made element data.
    return m_plugin && m_plugin->data ? static_cast<ElementData*>(m_plugin->data.get()) : nullptr;
}

bool Element::PluginMessage(ElementData* plugin, Int32 id, void* data)
{
    return plugin->Message(this, id, data);
}

const StoredPluginData* Element::StoredData() const
{
    return m_plugin && m_plugin->stored ? &*m_plugin->stored : nullptr;
}

void Element::SetStoredData(const StoredPluginData& stored)
{
    if (!m_plugin)
        m_plugin = std::make_unique<ElementPluginState>();
    m_plugin->stored = stored;
}

// Does nothing when the data is already there. True also covers a type without a registration and
// an allocator that made the wrong kind of data; false means that the allocator gave nothing or
// Init refused, and the element is then left without data.
bool Element::MakePluginData()
{
    if (PluginInstance())
        return true;
    PluginAllocator allocator = nullptr;
    Int32 level = 0;
    if (!Runtime().FindElementType(m_type, allocator, level))
        return true;
    bool made = false;
    std::unique_ptr<PluginData> data = AdaptForType(m_type, Allocate(allocator), made);
    if (!made)
        return false;
    if (!data)
        return true;
    if (!m_plugin)
        m_plugin = std::make_unique<ElementPluginState>();
    m_plugin->data = std::move(data);
    // Init meets an empty container, so that what it leaves there are the defaults alone.
    const bool videoPost = IsTypeOf(m_type, VPbase);
    BaseContainer before;
    // Only a video post has its values set aside; Init of any other type works on the container as
    // it stands.
    if (videoPost)
        std::swap(before, m_data);
    if (!PluginInstance()->Init(this)) {
        if (videoPost)
            m_data = std::move(before);
        // This also calls the plug-in's Free, so Free has to cope with data whose Init refused.
        ReleasePluginData();
        return false;
    }
    if (videoPost) {
        // Init's values win over those it found, as when it wrote into them.
        m_plugin->defaults = m_data;
        // If the element held 1 = 5 and 2 = 7 and Init wrote 1 = 0, the result is 1 = 0 and 2 = 7.
        // LoadPluginData merges the other way round and would end with 1 = 5.
        for (const auto& [id, value] : before.Entries())
            if (!m_data.Has(id))
                m_data.Set(id, value);
    }
    if (Document* doc = m_document)
        doc->PluginDataChanged(*this, true);
    return true;
}

// Defaults are recorded for video posts alone, so other types answer null even when they have
// data.
const BaseContainer* Element::PluginDefaults() const
{
    return PluginInstance() && m_plugin->defaults ? &*m_plugin->defaults : nullptr;
}

// The counterpart of MakePluginData for an element whose container was filled by a load: Init
// runs, the loaded values are laid over its own, then Read gets the stored stream. On failure
// error is set, m_data goes back to what was loaded, and the stored record stays for
// WritePluginData to pass on.
bool Element::LoadPluginData(std::string& error)
{
    if (PluginInstance())
        return true;
    PluginAllocator allocator = nullptr;
    Int32 level = 0;
    if (!Runtime().FindElementType(m_type, allocator, level))
        return true;
    // Copied before Init can write over the values; it serves both the overlay and the way back
    // after a failure.
    const BaseContainer loaded = m_data;
    bool made = false;
    std::unique_ptr<PluginData> data = AdaptForType(m_type, Allocate(allocator), made);
    if (!made) {
        error = "the plug-in data of type " + std::to_string(m_type) + " could not be made";
        return false;
    }
    if (!data)
        return true;
    if (!m_plugin)
        m_plugin = std::make_unique<ElementPluginState>();
    m_plugin->data = std::move(data);
    ElementData* d = PluginInstance();
    const bool videoPost = IsTypeOf(m_type, VPbase);
    if (videoPost)
        m_data = BaseContainer();
    bool ok = d->Init(this);
    if (ok) {
        // Taken before the loaded values are laid over, so that it holds what Init wrote and
        // nothing else.
        if (videoPost)
            m_plugin->defaults = m_data;
        // What the document stored wins over Init's defaults.
        for (const auto& [id, value] : loaded.Entries())
            m_data.Set(id, value);
        if (m_plugin->stored) {
            // Read works on a rewound copy, so the record's own stream keeps its position if the
            // plug-in refuses.
            ValueStream stream = m_plugin->stored->stream;
            stream.Rewind();
            // This marker stands for the level of the present registration. It is replaced in the
            // record itself, so that Read and the error text use the same number.
            if (m_plugin->stored->level == kStoredLevelOfRegistration)
                m_plugin->stored->level = level;
            ok = d->Read(this, stream, m_plugin->stored->level);
            if (!ok)
                error = "type " + std::to_string(m_type) + " refused its stored data (level " +
                        std::to_string(m_plugin->stored->level) + ")";
        }
    } else {
        error = "type " + std::to_string(m_type) + " refused to initialise";
    }
    if (!ok) {
        // The document has not been told of this data yet, so it is freed here without the notice
        // that ReleasePluginData sends.
        d->Free(this);
        m_plugin->data.reset();
        m_plugin->defaults.reset();
        m_data = loaded;
        return false;
    }
    // From now on the live data is what gets written; a record kept any longer would hold an
    // outdated state.
    m_plugin->stored.reset();
    if (Document* doc = m_document)
        doc->PluginDataChanged(*this, true);
    return true;
}

// The document is told first, Free then runs while the data still exists, and only then is it
// deleted. A second call finds no data and does nothing, so destructors of several levels may each
// call it.
void Element::ReleasePluginData()
{
    if (ElementData* d = PluginInstance()) {
        if (Document* doc = m_document)
            doc->PluginDataChanged(*this, false);
        d->Free(this);
        m_plugin->data.reset();
        m_plugin->defaults.reset();
    }
}

// Live data writes itself. Without it, the record kept from a load goes out unchanged, so an
// element whose plug-in is absent keeps its data through load and save. True with an empty out
// means there was nothing to store; false leaves out empty and sets error.
bool WritePluginData(const Element& element, std::optional<StoredPluginData>& out, std::string& error)
{
    out.reset();
    if (ElementData* d = element.PluginInstance()) {
        StoredPluginData stored;
        PluginAllocator allocator = nullptr;
        if (!Runtime().FindElementType(element.GetType(), allocator, stored.level))
            stored.level = 0;
        if (!d->Write(&element, stored.stream)) {
            error = "type " + std::to_string(element.GetType()) + " could not write its data";
            return false;
        }
        out = std::move(stored);
        return true;
    }
    if (const StoredPluginData* kept = element.StoredData())
        out = *kept;
    return true;
}

// Without plug-in data each parameter counts as enabled. Otherwise the plug-in is asked, and gets
// the current value and the parameter's entry in a description built afresh for this call.
bool Element::GetEnabling(const DescriptionId& id) const
{
    ElementData* d = PluginInstance();
    if (!d)
        return true;
    HostVariant value;
    GetParameter(id, value, 0);
    ParameterDescription description;
    GetDescription(description);
    return d->GetDEnabling(this, id, value, 0, description.FindParameter(id));
}

// Ownership passes to the caller, who gets null if any part could not be copied.
HostElement* Element::GetClone() const
{
    return CloneElement().release();
}

// Copies the element with its shaders, children, kind-specific fields and plug-in data. One part
// that fails fails the whole: the answer is null, and the unfinished copy goes with its
// unique_ptr.
std::unique_ptr<Element> Element::CloneElement() const
{
    // Made as the host makes any element: a plug-in type's data is there and initialised.
    std::unique_ptr<Element> copy = MakeElement(m_type);
    if (!copy)
        return nullptr;
    copy->m_name = m_name;
    copy->m_bits = m_bits;
    // A copy is as changed as its original: one that replaces an earlier copy does not read as it.
    copy->m_dirty = m_dirty;
    copy->m_data = m_data;
    copy->m_userData = m_userData;
    copy->animatedValues = animatedValues;
    // One loop serves both lists, and comparing the address picks the matching list of the copy.
    // Appending keeps the order.
    for (const ElementList* list : {&m_shaders, &m_children}) {
        ElementList& into = list == &m_shaders ? copy->m_shaders : copy->m_children;
        for (Element* e = list->first; e; e = e->Next()) {
            std::unique_ptr<Element> c = e->CloneElement();
            if (!c)
                return nullptr;
            into.Append(c.release());
        }
    }
    if (!CopyKindTo(*copy))
        return nullptr;
    // Comes after the container, the child lists and the kind's fields, so that CopyTo finds them
    // in place on the copy. A copy that got no plug-in data of its own fails here.
    if (ElementData* from = PluginInstance()) {
        ElementData* to = copy->PluginInstance();
        if (!to || !from->CopyTo(*to, this, copy.get()))
            return nullptr;
    } else if (const StoredPluginData* kept = StoredData()) {
        copy->SetStoredData(*kept);
    }
    // The trail runs from the oldest to the latest: a copy of a copy carries the marker of the
    // first original, then that of the copy it was made from.
    copy->m_copiedFrom = m_copiedFrom;
    copy->m_copiedFrom.push_back(m_marker);
    // Children were recorded by their own CloneElement calls above, so they come before their
    // parent.
    if (AliasTranslator* recorder = CloneRecorder())
        recorder->Record(*this, *copy);
    return copy;
}

// Each override calls its base first and then adds its own fields. The overrides cast with
// static_cast, so into has to be of the same kind as this element.
void Element::CopyStoredFieldsTo(Element& into) const
{
    into.m_userData = m_userData;
    into.animatedValues = animatedValues;
}

void Object::CopyStoredFieldsTo(Element& into) const
{
    Element::CopyStoredFieldsTo(into);
    auto& o = static_cast<Object&>(into);
    o.m_ml = m_ml;
    for (int i = 0; i < 3; ++i)
        o.m_modes[i] = m_modes[i];
    o.m_layer = m_layer;
    o.m_volumeGrid = m_volumeGrid;
    o.m_volumeGridSpec = m_volumeGridSpec;
    o.m_instanceMatrices = m_instanceMatrices;
    o.m_instanceColors = m_instanceColors;
    // Goes through the setter and not by assignment, so that the count of keyed objects stays
    // right. It is called as well when only the target has keys, in order to clear them.
    if (!m_matrixKeys.empty() || !o.m_matrixKeys.empty())
        o.SetMatrixKeys(m_matrixKeys);
}

bool Object::CopyKindTo(Element& copy) const
{
    auto& o = static_cast<Object&>(copy);
    // The most derived kind's fields (points, spline segments, hair) come with the object's.
    CopyStoredFieldsTo(copy);
    for (Element* t = m_tags.first; t; t = t->Next()) {
        std::unique_ptr<Element> c = t->CloneElement();
        if (!c)
            return false;
        o.m_tags.Append(c.release());
    }
    return true;
}

void PolygonObject::CopyStoredFieldsTo(Element& into) const
{
    Object::CopyStoredFieldsTo(into);
    auto& p = static_cast<PolygonObject&>(into);
    p.m_points = m_points;
    p.m_polygons = m_polygons;
    // As with the matrix keys, an empty list is passed on too when the target still has keys to
    // lose.
    if (!m_pointKeys.empty() || !p.m_pointKeys.empty())
        p.SetPointKeys(m_pointKeys);
}

void Tag::CopyStoredFieldsTo(Element& into) const
{
    Element::CopyStoredFieldsTo(into);
    auto& t = static_cast<Tag&>(into);
    t.m_cloneData = m_cloneData;
    t.m_block = m_block;
    t.m_count = m_count;
    t.m_perPoint = m_perPoint;
    t.m_ranges = m_ranges;
    t.m_selected = m_selected;
}

bool Tag::CopyKindTo(Element& copy) const
{
    CopyStoredFieldsTo(copy);
    return true;
}

// A change of the selection alone stays with the tag; any other bit, alone or beside
// DIRTYFLAGS_SELECT, also marks the object whose tag list holds it. A tag that stands in no such
// list has no object to tell.
void Tag::SetDirty(UInt32 kinds)
{
    Element::SetDirty(kinds);
    // What the translators read of a tag is read as its object's: its object counts the change.
    if (kinds & ~UInt32(DIRTYFLAGS_SELECT))
        if (ElementList* list = List(); list && list->kind == ElementList::Kind::Tags && list->owner)
            list->owner->SetDirty(DIRTYFLAGS_DATA);
}

Tag::~Tag()
{
    // Done here because in the base destructor the element is no longer a Tag, and Free is handed
    // the element.
    ReleasePluginData();
}

Material::~Material()
{
    // Free comes while the plug-in's master is still there.
    ReleasePluginData();
    m_graph.reset();
}

// Takes the plug-in's own data out of the wrapper that AdaptForType put round it; null when the
// material has none.
MaterialData* Material::MaterialPluginData() const
{
    auto* adapter = dynamic_cast<MaterialDataAdapter*>(PluginInstance());
    return adapter ? adapter->Data() : nullptr;
}

} // namespace kxhost

namespace kxhost {

HostShaderData* Shader::ShaderPluginData() const
{
    auto* adapter = dynamic_cast<ShaderDataAdapter*>(PluginInstance());
    return adapter ? adapter->Data() : nullptr;
}

// A shader without plug-in data answers 0 here and a default Vector in Sample, so callers need not
// ask first whether it has any.
Int32 Shader::InitRender(const InitRenderStruct& irs)
{
    HostShaderData* data = ShaderPluginData();
    return data ? data->InitRender(this, irs) : 0;
}

Vector Shader::Sample(const ChannelData& cd)
{
    HostShaderData* data = ShaderPluginData();
    return data ? data->Output(this, cd) : Vector();
}

void Shader::FreeRender()
{
    if (HostShaderData* data = ShaderPluginData())
        data->FreeRender(this);
}

} // namespace kxhost
