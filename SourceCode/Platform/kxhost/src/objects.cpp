// User data, matrix keys, deform caches, object modes, layers, clone data, multi-instance items,
// scene hooks with their objects and document executions, and the libraries that read them.
#include "kxhost/document.h"
#include "kxhost/hair.h"
#include "kxhost/runtime.h"
#include "kxhost/scene.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace kxhost {

// ---------------------------------------------------------------- types

const std::map<Int32, SceneTypeInfo>& SceneTypes()
{
    // The host's own objects that scans tell apart; the cloner declares info flags (it consumes
    // its children), and splines theirs.
    static const std::map<Int32, SceneTypeInfo> types = {
        {Ospline, {Obase, OBJECTINFO_SPLINES}}, {5105, {Obase, 0}},       {5109, {Obase, 0}},       {5137, {Obase, 0}},       {5150, {Obase, 0}},
        {5160, {Obase, 0}},       {1001414, {Obase, 0}},    {1001381, {Obase, 0}},    {1011146, {Obase, 0}},    {1017305, {Obase, 0}},
        {1018545, {Obase, 0}},    {1018639, {Obase, OBJECTINFO_GENERATOR | OBJECTINFO_INPUT}},
        {1018655, {Obase, 0}},    {1023131, {Obase, 0}},    {1024476, {Opolygon, 0}}, {1024542, {Obase, 0}},
        {1027133, {Obase, 0}},    {1027654, {Obase, 0}},    {1028083, {Obase, 0}},    {1029007, {Obase, 0}},
        {1032271, {Obase, 0}},    {1039162, {Obase, 0}},    {1039858, {Obase, 0}},    {1039867, {Obase, 0}},
        {1051530, {Obase, 0}},    {431000174, {Obase, 0}},  {440000054, {Obase, 0}},
        {TAG_CLONE_DATA, {Tbase, 0}},
        {Thairmaterial, {Tbase, 0}}, {Mhair, {Mbase, 0}},
    };
    // The table is a function-local static: the first call builds it, threads arriving together
    // wait for that one build, and the returned reference stays good for the rest of the run.
    return types;
}

// Registrations are asked first, so one made under an id of the host's own table answers with its
// own info. A hit needs both kind and id to match, and only the object kind falls through to the
// host's types. info is written only when the answer is true.
bool HostRuntime::FindRegisteredPlugin(PluginKind kind, Int32 id, Int32& info)
{
    {
        // The enclosing braces release the mutex before the type look-ups further down, which run
        // without it.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_registered)
            if (e.kind == kind && e.id == id) {
                info = e.info;
                return true;
            }
    }
    // The host's own object types are object plug-ins too.
    if (kind != PluginKind::Object || !IsKnownType(id) || !IsTypeOf(id, Obase))
        return false;
    // A known object type that is absent from the table still counts, with info 0. Ospline answers
    // OBJECTINFO_SPLINES from its entry, 5105 answers the 0 of its own.
    auto it = SceneTypes().find(id);
    info = it != SceneTypes().end() ? it->second.info : 0;
    return true;
}

// ---------------------------------------------------------------- user data

namespace {

// The pairing of element type and value type that AddUserData and SetUserDataParameter both hold
// to. GetUserDataParameter leans on it when it takes the vector out of a DTYPE_VECTOR element
// without looking at the value's type. An element type that is not listed fits no value, so it
// cannot be added.
bool UserDataValueFits(Int32 type, const HostVariant& value)
{
    switch (type) {
    case DTYPE_LONG: return value.GetType() == HostVariant::Type::Int32;
    case DTYPE_REAL: return value.GetType() == HostVariant::Type::Float;
    case DTYPE_VECTOR:
    case USERDATA_COLOR_ALPHA: return value.GetType() == HostVariant::Type::Vector;
    case DTYPE_STRING: return value.GetType() == HostVariant::Type::String;
    default: return false;
    }
}

} // namespace

// Refuses, with the list left as it was, an id of zero or below, a value that does not fit the
// type, the colour flag on anything but DTYPE_VECTOR, and an id already taken. Unique ids are what
// let the getter and the setter stop at the first match.
bool Element::AddUserData(UserDataElement element)
{
    if (element.id <= 0 || !UserDataValueFits(element.type, element.value) ||
        (element.colour && element.type != DTYPE_VECTOR))
        return false;
    for (const UserDataElement& e : m_userData)
        if (e.id == element.id)
            return false;
    m_userData.push_back(std::move(element));
    MarkChanged(DIRTYFLAGS_DATA);
    return true;
}

// Level 0 of the id is the user data group, level 1 the element, and an optional level 2 one part
// of its value. Depth 2 reads the whole value and depth 3 a part; any other depth fails. Whenever
// the answer is false, value is left empty.
bool Element::GetUserDataParameter(const DescriptionId& id, HostVariant& value) const
{
    value = HostVariant();
    for (const UserDataElement& e : m_userData) {
        if (e.id != id[1].id)
            continue;
        // A dtype of 0 in the id accepts the element whatever its type; a stated one has to be the
        // element's own, so an id built for a float does not read a vector.
        if (id[1].dtype != 0 && id[1].dtype != e.type)
            return false;
        if (id.GetDepth() == 2) {
            value = e.value;
            return true;
        }
        if (id.GetDepth() != 3)
            return false;
        const Int32 part = id[2].id;
        if (e.type == USERDATA_COLOR_ALPHA) {
            if (part == COLORALPHA_COLOR)
                value = e.value;
            else if (part == COLORALPHA_ALPHA)
                value = HostVariant(e.alpha);
            // Still empty when part named neither the colour nor the alpha, which turns an unknown
            // part into a failure.
            return !value.IsNone();
        }
        if (e.type != DTYPE_VECTOR)
            return false;
        const Vector v = e.value.GetVector();
        switch (part) {
        case VECTOR_X: value = HostVariant(v.x); return true;
        case VECTOR_Y: value = HostVariant(v.y); return true;
        case VECTOR_Z: value = HostVariant(v.z); return true;
        default: return false;
        }
    }
    return false;
}

// Takes the same id forms as GetUserDataParameter. Each refusal returns before the element is
// touched, so the change mark at the end follows a real assignment; assigning an equal value
// counts as a change too.
bool Element::SetUserDataParameter(const DescriptionId& id, const HostVariant& value)
{
    for (UserDataElement& e : m_userData) {
        if (e.id != id[1].id)
            continue;
        if (id[1].dtype != 0 && id[1].dtype != e.type)
            return false;
        if (id.GetDepth() == 2) {
            // An integer given to a float element is taken as the number it is.
            HostVariant v = value;
            // This holds for the whole value of a float element only: Int32 3 is stored as 3.0,
            // while an integer given to a vector component or to an alpha is refused.
            if (e.type == DTYPE_REAL && v.GetType() == HostVariant::Type::Int32)
                v = HostVariant(double(v.GetInt32()));
            if (!UserDataValueFits(e.type, v))
                return false;
            e.value = v;
        } else if (id.GetDepth() == 3 && e.type == USERDATA_COLOR_ALPHA) {
            if (id[2].id == COLORALPHA_COLOR && value.GetType() == HostVariant::Type::Vector)
                e.value = value;
            else if (id[2].id == COLORALPHA_ALPHA && value.GetType() == HostVariant::Type::Float)
                e.alpha = value.GetFloat();
            else
                return false;
        } else if (id.GetDepth() == 3 && e.type == DTYPE_VECTOR && value.GetType() == HostVariant::Type::Float) {
            // The variant holds the vector as one value, so the component is changed in a copy and
            // the copy put back: VECTOR_Y set to 5 on (1, 2, 3) stores (1, 5, 3).
            Vector v = e.value.GetVector();
            switch (id[2].id) {
            case VECTOR_X: v.x = value.GetFloat(); break;
            case VECTOR_Y: v.y = value.GetFloat(); break;
            case VECTOR_Z: v.z = value.GetFloat(); break;
            default: return false;
            }
            e.value = HostVariant(v);
        } else {
            return false;
        }
        MarkChanged(DIRTYFLAGS_DATA);
        return true;
    }
    return false;
}

// Adds one parameter per element to what the description already holds, under the two-level ids
// that the getter and setter accept, with the element's own type in level 1.
void Element::AddUserDataDescription(ParameterDescription& description) const
{
    for (const UserDataElement& e : m_userData) {
        BaseContainer settings;
        settings.SetString(DESC_NAME, e.name);
        if (e.colour)
            settings.SetInt32(DESC_ELEMENTKIND, DESCKIND_COLOR);
        description.AddParameter(DescriptionId(DescLevel{DESCID_USERDATA, DTYPE_GROUP, 0}, DescLevel{e.id, e.type, 0}),
                                 settings);
    }
}

// ---------------------------------------------------------------- objects

namespace {
// How many living objects have at least one matrix key. SetMatrixKeys and the destructor keep it,
// and Document::Evaluate reads it to skip its walk when nothing is keyed. It spans all documents,
// so a keyed object in one makes the evaluation of another walk as well.
std::atomic<Int64> g_matrixAnimatedObjects{0};
} // namespace

// Undoes the ties to other objects before the lists go: the plug-in data first, while this
// object's members are still there, then both sides of the generator link, then both sides of the
// answer link, and last the key count and the lists.
Object::~Object()
{
    ReleasePluginData();
    // What the plug-in did not free in Free is still its own: it only stops being the cache here.
    if (m_generated)
        SetGenerated(nullptr);
    // A generated cache its plug-in frees lets go of the object that held it, which then has
    // none to show: its next request builds again.
    if (m_generatorOf) {
        m_generatorOf->m_cacheRequested = false;
        m_generatorOf->SetGenerated(nullptr);
    }
    if (m_answeredBy) {
        // Left in that list, this pointer would be followed by the other object's destructor after
        // the memory is gone.
        auto& answered = m_answeredBy->m_answered;
        answered.erase(std::remove(answered.begin(), answered.end(), this), answered.end());
    }
    // Answers the plug-in did not free with its data were not its own to keep.
    std::vector<Object*> left = std::move(m_answered);
    // The list was moved out beforehand and each back pointer is cleared before the delete, so the
    // nested destructor finds no m_answeredBy and does not edit a list while this loop walks it.
    // An answer that stands in some list belongs to that list and is only untied.
    for (Object* o : left) {
        o->m_answeredBy = nullptr;
        if (!o->List())
            delete o;
    }
    // Gives back the one that SetMatrixKeys added for this object; without it Evaluate would keep
    // walking documents for an object that is gone.
    if (!m_matrixKeys.empty())
        g_matrixAnimatedObjects.fetch_sub(1, std::memory_order_relaxed);
    // The lists go in the order they always went, whatever order the members are laid out in.
    m_items.Clear();
    m_deformCache.Clear();
    m_cache.Clear();
    m_tags.Clear();
}

Int64 Object::MatrixAnimatedCount()
{
    return g_matrixAnimatedObjects.load(std::memory_order_relaxed);
}

// Accepts the keys only when their times strictly rise; an equal or falling time leaves the old
// keys in place and answers false. ApplyMatrixKeys needs that order for its scan, and distinct
// times for the span it divides by. An empty list is valid and removes the keys.
bool Object::SetMatrixKeys(std::vector<MatrixKey> keys)
{
    for (size_t i = 1; i < keys.size(); ++i)
        if (!TimeBefore(keys[i - 1].time, keys[i].time))
            return false;
    // Worked out before the move, while the old keys can still be seen: none to some gives 1 - 0 =
    // 1, some to none 0 - 1 = -1, and one set replaced by another 0.
    const Int64 change = Int64(!keys.empty()) - Int64(!m_matrixKeys.empty());
    m_matrixKeys = std::move(keys);
    g_matrixAnimatedObjects.fetch_add(change, std::memory_order_relaxed);
    return true;
}

// Before the first key the object takes that key's matrix, after the last key that one's, and in
// between a mix of the two neighbours. False means there are no keys; true means the matrix is now
// that of the time, whether or not it had to change.
bool Object::ApplyMatrixKeys(const HostTime& time)
{
    if (m_matrixKeys.empty())
        return false;
    // The last key at or before the time; the first key when the time is before them all.
    size_t k = 0;
    // Moves on while the next key is not later than the time. With keys at 0, 1 and 2, a time of
    // 1.5 stops at k = 1, a time of exactly 2 at k = 2, and a negative time stays at 0.
    while (k + 1 < m_matrixKeys.size() && !TimeBefore(time, m_matrixKeys[k + 1].time))
        ++k;
    const MatrixKey& a = m_matrixKeys[k];
    Matrix m = a.matrix;
    // Mixing happens strictly between two keys. Right on a key, or before the first one, a.time is
    // not before the time and the key's matrix is taken as it is; the last key has no neighbour to
    // mix with.
    if (k + 1 < m_matrixKeys.size() && TimeBefore(a.time, time)) {
        const MatrixKey& b = m_matrixKeys[k + 1];
        // In long double, as the point keys: offsets of nearby times stay exact at large numerators.
        const long double ta = (long double)a.time.num / a.time.den, tb = (long double)b.time.num / b.time.den;
        // The share of the way from a to b: with keys at 1/1 and 3/1 and a time of 3/2 it is (1.5
        // - 1) / (3 - 1) = 0.25.
        const double f = double(((long double)time.num / time.den - ta) / (tb - ta));
        auto mix = [f](const Vector& p, const Vector& q) {
            return Vector(p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.z + (q.z - p.z) * f);
        };
        // Position and axes are mixed as plain numbers, component by component: halfway between a
        // v1 of (1, 0, 0) and one of (0, 1, 0) it is (0.5, 0.5, 0).
        m.off = mix(a.matrix.off, b.matrix.off);
        m.v1 = mix(a.matrix.v1, b.matrix.v1);
        m.v2 = mix(a.matrix.v2, b.matrix.v2);
        m.v3 = mix(a.matrix.v3, b.matrix.v3);
    }
    // An equal matrix is not set again, so evaluating the same time twice does not go through
    // SetMl a second time.
    if (m == GetMl())
        return true;
    SetMl(m);
    return true;
}

HostObject* Object::GetDeformCache() const
{
    return DeformCacheRoot();
}

// The deform cache uses a list for a single root: SetDeformCache empties it before it inserts, so
// the first element is the whole cache, and null means there is none.
Object* Object::DeformCacheRoot() const
{
    return m_deformCache.first ? static_cast<Object*>(m_deformCache.first) : nullptr;
}

// Takes ownership of the cache; null just removes the old one. The object is marked dirty in both
// cases.
void Object::SetDeformCache(std::unique_ptr<Object> cache)
{
    // The loop ends only when the list is empty, so it counts on Destroy taking the element out of
    // the list it stands in.
    while (m_deformCache.first)
        m_deformCache.first->Destroy();
    if (cache)
        m_deformCache.Insert(cache.release(), nullptr);
    SetDirty(DIRTYFLAGS_CACHE);
}

// Valid modes run from 0 to OBJECT_MODE_ENABLED, both included; any other index reads as 0, and
// SetMode ignores it.
Int32 Object::GetMode(Int32 mode) const
{
    return mode >= 0 && mode <= OBJECT_MODE_ENABLED ? m_modes[mode] : 0;
}

void Object::SetMode(Int32 mode, Int32 value)
{
    if (mode < 0 || mode > OBJECT_MODE_ENABLED)
        return;
    // The enabled slot is stored as 0 or 1, so a 7 becomes 1. The other slots are clamped to the
    // range from MODE_ON to MODE_DEFAULT, a value beyond either end landing on that end.
    m_modes[mode] = mode == OBJECT_MODE_ENABLED ? (value ? 1 : 0) : std::clamp(value, Int32(MODE_ON), Int32(MODE_DEFAULT));
    SetDirty(DIRTYFLAGS_DATA);
}

// The object knows its layer by name alone, so the answer depends on the document asked. A null
// document, one that is not the host's Document, an empty layer name and a name the document does
// not have all answer false, with name and color untouched.
bool Object::GetLayerInfo(const HostDocument* doc, HostString& name, Vector& color) const
{
    auto* d = dynamic_cast<const Document*>(doc);
    const Document::Layer* layer = d && !m_layer.empty() ? d->FindLayer(m_layer) : nullptr;
    if (!layer)
        return false;
    name = HostString(layer->name.c_str());
    color = layer->data.color;
    return true;
}

// The same look-up as GetLayerInfo, but the answer points into the layer the document owns: it is
// good only as long as that layer is, and it shows later edits to the layer.
const LayerData* Object::GetLayerData(const HostDocument* doc) const
{
    auto* d = dynamic_cast<const Document*>(doc);
    if (!d || m_layer.empty())
        return nullptr;
    const Document::Layer* layer = d->FindLayer(m_layer);
    return layer ? &layer->data : nullptr;
}

void Object::SetInstances(std::vector<Matrix> matrices, std::vector<Vector> colors)
{
    // Keeps one colour per matrix, and has to run before matrices is moved from. Three matrices
    // with one colour get two white ones added; surplus colours are dropped.
    colors.resize(matrices.size(), Vector(1, 1, 1));
    m_instanceMatrices = std::move(matrices);
    m_instanceColors = std::move(colors);
    SetDirty(DIRTYFLAGS_DATA);
}

void Object::SetParticles(std::vector<HostParticle> particles, std::vector<HostParticleState> states)
{
    // States run parallel to the particles: a short list is filled up with default states and a
    // long one cut. The size is read here because particles is moved from on the next line.
    states.resize(particles.size());
    m_particles = std::move(particles);
    m_particleStates = std::move(states);
    // An object given particles carries a particle tag, even when the list is empty; a second call
    // finds the tag and adds no other.
    if (!GetTag(TAG_PARTICLE, 0))
        AddTag(TAG_PARTICLE);
    SetDirty(DIRTYFLAGS_DATA);
}

namespace {
// Counts the SetSWParticles calls on all objects together. SWFindParticle compares it with the
// value at which its index was built.
std::atomic<UInt64> g_swParticleGeneration{0};
}

void Object::SetSWParticles(std::vector<HostSWParticle> particles)
{
    m_swParticles = std::move(particles);
    // The replaced vector takes its particles with it, and SWFindParticle's indexes hold pointers
    // to them; the new number makes each thread rebuild its index before it uses one again.
    g_swParticleGeneration.fetch_add(1, std::memory_order_relaxed);
    SetDirty(DIRTYFLAGS_DATA);
}

UInt64 Object::SWParticleGeneration()
{
    return g_swParticleGeneration.load(std::memory_order_relaxed);
}

// Only a particle emitter answers: for any other type the count is 0 and the result null, even if
// SetParticles stored something. Null and a count of 0 go together. The pointer is into the
// object's own vector, which the next SetParticles replaces.
const HostParticle* Object::GetParticles(Int32& count) const
{
    count = IsInstanceOf(TYPE_PARTICLE_EMITTER) ? Int32(m_particles.size()) : 0;
    return count ? m_particles.data() : nullptr;
}

// Entry i belongs to particle i of GetParticles, since SetParticles gives both lists the same
// length. The document plays no part in the answer.
const HostParticleState* Object::GetParticleArray(const HostDocument*) const
{
    return IsInstanceOf(TYPE_PARTICLE_EMITTER) && !m_particleStates.empty() ? m_particleStates.data() : nullptr;
}

// For MSG_GET_CLONE_DATA the tag's own answer replaces that of Element::Message. data is then the
// address of the caller's pointer, which is filled with the tag's clone data; the tag goes on
// holding it. Without clone data the answer is false and the pointer is not written.
bool Tag::Message(Int32 id, void* data)
{
    bool handled = Element::Message(id, data);
    if (id != MSG_GET_CLONE_DATA)
        return handled;
    if (!m_cloneData || !data)
        return false;
    *static_cast<const HostCloneData**>(data) = m_cloneData.get();
    return true;
}

// Copies the values in, replacing what the array of that id held. The id must have a known element
// size and count must equal data.count, so that each array has one entry per clone; null values
// pass only with a count of 0. A refusal comes before arrays[id] could create an entry.
bool SetCloneArray(HostCloneData& data, Int32 id, const void* values, Int32 count)
{
    Int32 size = CloneArrayElementSize(id);
    if (size == 0 || count != data.count || count < 0 || (count > 0 && !values))
        return false;
    auto& bytes = data.arrays[id];
    // Multiplied as size_t because the byte count can pass the Int32 range: 100 million elements
    // of 32 bytes are 3.2 billion bytes.
    bytes.resize(size_t(count) * size_t(size));
    // With a count of 0 values may be null, and memcpy must not be given a null pointer. The empty
    // array stays, and CloneArray reports it as null.
    if (!bytes.empty())
        std::memcpy(bytes.data(), values, bytes.size());
    return true;
}

// ---------------------------------------------------------------- documents

Document::Layer* Document::AddLayer(const std::string& name, const LayerData& data)
{
    // An empty name is refused because an empty m_layer on an object means that it has no layer; a
    // taken name is refused because objects find their layer by name alone.
    if (name.empty() || FindLayer(name))
        return nullptr;
    // Each layer is allocated on its own, so its address holds while m_layers grows. The name
    // index, and the pointers that FindLayer and GetLayerData give out, depend on that.
    m_layers.push_back(std::make_unique<Layer>(Layer{name, data}));
    m_layersByName.emplace(name, m_layers.back().get());
    return m_layers.back().get();
}

const Document::Layer* Document::FindLayer(const std::string& name) const
{
    // Every object on a layer asks for it by name.
    auto it = m_layersByName.find(name);
    return it != m_layersByName.end() ? it->second : nullptr;
}

SceneHookElement::SceneHookElement(Int32 id, Document* document) : Element(id), m_document(document) {}

// MSG_SCENEHOOK_OBJECTS asks for the first object of the hook's own list, written through data;
// the others follow from it as its siblings. An empty list still counts as handled but leaves the
// caller's pointer as it was.
bool SceneHookElement::Message(Int32 id, void* data)
{
    bool handled = Element::Message(id, data);
    if (id != MSG_SCENEHOOK_OBJECTS)
        return handled;
    if (!data)
        return false;
    if (m_objects.first)
        *static_cast<HostObject**>(data) = static_cast<Object*>(m_objects.first);
    return true;
}

// Adds the hook's own objects, each with its subtree, to what the base visits. The next object is
// read only after fn has seen the current one, so fn must not take that object out of the list.
void SceneHookElement::ForEach(const std::function<void(Element&)>& fn)
{
    Element::ForEach(fn);
    for (Element* o = m_objects.first; o; o = o->Next())
        o->ForEach(fn);
}

SceneHookElement& Document::AddSceneHook(Int32 id)
{
    // operator[] leaves an empty slot for a new id, which the test below fills. Later calls get
    // the same hook back, and SubtreeJoined runs once for each hook.
    auto& hook = m_hooks[id];
    if (!hook) {
        hook = std::make_unique<SceneHookElement>(id, this);
        SubtreeJoined(*hook);
    }
    return *hook;
}

HostElement* Document::FindSceneHook(Int32 id) const
{
    // Uses find and not operator[], so that asking for a hook the document does not have leaves no
    // empty slot behind.
    auto it = m_hooks.find(id);
    return it != m_hooks.end() ? it->second.get() : nullptr;
}

// Collects one entry for each priority a scene hook or plug-in object asks for, sorts them and
// runs them from the lowest priority up; whoever names several priorities runs once for each. True
// means the passes were run, even if an object failed; false means that an execution was already
// under way.
bool Document::ExecutePasses(HostThreadHandle* thread, Int32 flags)
{
    if (m_executing)
        return false; // an execution never starts inside another one
    // The host is about to change what its own execution reads: whoever reads the document now
    // (an interactive render preparing its pass) is asked to let go first. Executions a plug-in
    // runs on its own thread or a host thread are that plug-in's business.
    const bool hostExecution = thread == nullptr && !IsHostThread();
    if (hostExecution)
        Runtime().InterruptBusyHostCallbacks();
    m_executing = true;
    ++m_executions;
    // One run at one priority. Exactly one of hook and object is set, and the loop below tells the
    // two apart by hook.
    struct Entry {
        Int32 priority;
        Int32 id;
        SceneHookData* hook; // or
        Object* object;
    };
    // Gathered in full before AddToExecution is called on them, so that call into plug-in code
    // comes after the walk of the registrations. A registered hook without an instance is left
    // out.
    std::vector<std::pair<Int32, SceneHookData*>> hooks;
    HostRuntime& host = Runtime();
    for (const auto& reg : host.Registered())
        if (reg.kind == PluginKind::SceneHook)
            if (PluginData* data = host.PluginInstance(reg.id))
                hooks.emplace_back(reg.id, static_cast<SceneHookData*>(data));
    std::vector<Entry> entries;
    for (auto& [id, hook] : hooks) {
        std::vector<Int32> priorities;
        // A false answer keeps the hook out, whatever it may have put into priorities; the objects
        // below are treated the same way.
        if (!hook->AddToExecution(priorities))
            continue;
        for (Int32 p : priorities)
            entries.push_back({p, id, hook, nullptr});
    }
    // Plug-in objects come from the document's own list of them, not from a walk of its tree.
    const std::vector<Object*> objects = PluginObjects();
    for (Object* object : objects) {
        // Only data of the ObjectData kind can take part; an object whose data is gone or of
        // another kind makes no entry.
        auto* data = dynamic_cast<ObjectData*>(object->PluginInstance());
        std::vector<Int32> priorities;
        if (!data || !data->AddToExecution(object, priorities))
            continue;
        for (Int32 p : priorities)
            entries.push_back({p, object->GetType(), nullptr, object});
    }
    // Equal priorities: the scene hooks first, in registration order, then the objects in
    // document order (the entries are in that order and the sort keeps it).
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.priority < b.priority; });
    // With a hook at priorities 100 and 0 and an object at 0, the order is the hook at 0, the
    // object at 0, then the hook at 100.
    for (const Entry& e : entries) {
        if (e.hook) {
            // A hook is traced before it runs, an object after it, since the object's record
            // carries its result.
            m_executionTrace.push_back({e.id, e.priority});
            e.hook->Execute(this, thread, e.priority, flags);
            continue;
        }
        // An object an earlier step took out of the document or freed does not run.
        {
            // The set is asked first and the test stops there on a miss, so a pointer that is no
            // longer listed is not followed. The lock ends with the braces, before the object's
            // Execute is called.
            std::lock_guard<std::mutex> lock(m_linkMutex);
            if (!m_pluginObjects.count(e.object) || e.object->OwningDocument() != this)
                continue;
        }
        // Asked for again and not kept from the first pass, because a step in between may have
        // removed or replaced the data.
        auto* data = dynamic_cast<ObjectData*>(e.object->PluginInstance());
        if (!data)
            continue;
        const Int32 result = data->Execute(e.object, this, thread, e.priority, flags);
        // A failed object is recorded; the others still run.
        m_executionTrace.push_back({e.id, e.priority, e.object, result == EXECUTION_RESULT_FAILED});
    }
    // Cleared before the redraw, so that an execution started from within DrawView is not turned
    // away by the test at the top.
    m_executing = false;
    // The host redraws the active view after an execution of its own.
    if (hostExecution)
        DrawView(m_activeView);
    return true;
}

// Keyed points and matrices are set to the document's time before the passes run, so that hooks
// and objects read the geometry of that time. False comes from a pending evaluation failure or
// from ExecutePasses.
bool Document::Evaluate(HostThreadHandle* thread, bool animation, bool expressions, bool caches, Int32 flags)
{
    // Documents hold no animation tracks, expressions or caches of their own to rebuild: the
    // evaluation sets animated points and executes the scene hooks at the document's time.
    (void)animation;
    (void)expressions;
    (void)caches;
    m_evaluationTimes.push_back(m_time);
    // The number of coming evaluations that have to fail. At 2, this call and the next answer
    // false before any key is applied or any hook runs, though their times are still recorded
    // above.
    if (m_evaluationFailures > 0) {
        --m_evaluationFailures;
        return false;
    }
    // Point and matrix keys are the animation documents carry: every object, caches too, takes
    // its points and matrix of the time.
    const bool points = PolygonObject::AnimatedCount() > 0 || SplineObject::AnimatedCount() > 0;
    const bool matrices = Object::MatrixAnimatedCount() > 0;
    // The counts only say that some object in some document is keyed, so the walk meets objects
    // without keys too; ApplyMatrixKeys returns from those at once.
    if (points || matrices)
        ForEach([this, points, matrices](Element& e) {
            auto* object = dynamic_cast<Object*>(&e);
            if (!object)
                return;
            if (matrices)
                object->ApplyMatrixKeys(m_time);
            if (points) {
                if (auto* poly = dynamic_cast<PolygonObject*>(object))
                    poly->ApplyPointKeys(m_time);
                else if (auto* spline = dynamic_cast<SplineObject*>(object))
                    spline->ApplyPointKeys(m_time);
            }
        });
    return ExecutePasses(thread, flags);
}

// ---------------------------------------------------------------- libraries

namespace {

// The cast gives null both for a null pointer and for a HostObject that is not the host's Object,
// so one test in the callers covers the two cases.
const Object* AsObject(const HostObject* object)
{
    return dynamic_cast<const Object*>(object);
}

// An instance object counts only in INSTANCEMODE_MULTI; when no mode is stored, the default of
// INSTANCEMODE_SINGLE makes the answer false. The count, matrices and colours below all depend on
// this test.
bool IsRenderInstance(const HostObject* object)
{
    return object && object->IsInstanceOf(Oinstance) &&
           object->GetDataInstance()->GetInt32(INSTANCEOBJECT_MODE, INSTANCEMODE_SINGLE) == INSTANCEMODE_MULTI;
}

Int64 GetInstanceCount(const HostObject* object)
{
    const Object* o = AsObject(object);
    return o && IsRenderInstance(o) ? Int64(o->InstanceMatrices().size()) : 0;
}

// Null exactly when GetInstanceCount answers 0. Otherwise it points at that many matrices in the
// object's own vector, which the next SetInstances replaces.
const Matrix* GetInstanceMatrices(const HostObject* object)
{
    const Object* o = AsObject(object);
    return o && IsRenderInstance(o) && !o->InstanceMatrices().empty() ? o->InstanceMatrices().data() : nullptr;
}

// Runs parallel to the matrices, as SetInstances brings the two lists to one length.
const Vector* GetInstanceColors(const HostObject* object)
{
    const Object* o = AsObject(object);
    return o && IsRenderInstance(o) && !o->InstanceColors().empty() ? o->InstanceColors().data() : nullptr;
}

// The gate for the multi-instance readers below: an object of any type but 431000174 reads as
// having no items, steps or list ids.
const Object* MultiInstance(const HostObject* object)
{
    const Object* o = AsObject(object);
    return o && o->IsInstanceOf(431000174) ? o : nullptr;
}

Int32 GetItemCount(const HostObject* object)
{
    const Object* o = MultiInstance(object);
    // The list counts in size_t while the library answers in Int32, so a larger count is capped at
    // the Int32 maximum and does not wrap to a negative one. The const_cast only serves to read
    // the list.
    return o ? Int32(std::min<size_t>(const_cast<Object*>(o)->Items().count, size_t(std::numeric_limits<Int32>::max()))) : 0;
}

// The items form a linked list, and a fresh walk for each index would add up: ten items asked in
// turn would cost 1 + 2 + ... + 10 = 55 steps. One walk fills a vector that later calls index.
// Null means another type or an index out of range.
HostObject* GetItemObject(const HostObject* object, Int32 index)
{
    const Object* o = MultiInstance(object);
    if (!o || index < 0)
        return nullptr;
    const ElementList& items = const_cast<Object*>(o)->Items();
    if (size_t(index) >= items.count)
        return nullptr;
    // Walks ask for the items one after another: each thread keeps the items of the last list
    // it was asked about while no list anywhere changed.
    struct Items {
        const ElementList* list = nullptr;
        UInt64 generation = 0;
        std::vector<Element*> elements;
    };
    // One per thread, so it needs no lock. It remembers a single list: a thread that asks about
    // two lists in turn rebuilds it on each change.
    thread_local Items seen;
    const UInt64 generation = StructureGeneration();
    // The address alone is not enough, since the same list may have gained or lost items, or a new
    // list may stand where a freed one was; the generation tells those cases apart.
    if (seen.list != &items || seen.generation != generation) {
        seen.elements.clear();
        for (Element* e = items.first; e; e = e->Next())
            seen.elements.push_back(e);
        seen.list = &items;
        seen.generation = generation;
    }
    return static_cast<Object*>(seen.elements[size_t(index)]);
}

Int32 GetCurrentItem(const HostObject* object)
{
    const Object* o = MultiInstance(object);
    return o ? o->MultiInstance().current : 0;
}

Int32 GetStepCount(const HostObject* object)
{
    const Object* o = MultiInstance(object);
    return o ? o->MultiInstance().steps : 0;
}

// listIds may be shorter than the item list: an index beyond it answers false, as does a stored 0,
// which means that the item has no list id. id is written only when the answer is true.
bool GetItemListId(const HostObject* object, Int32 index, DescriptionId& id)
{
    const Object* o = MultiInstance(object);
    if (!o || index < 0 || size_t(index) >= o->MultiInstance().listIds.size())
        return false;
    Int32 param = o->MultiInstance().listIds[size_t(index)];
    if (param == 0)
        return false;
    id = DescriptionId(param);
    return true;
}

UInt32 CloneDirty(const HostCloneData* data)
{
    return data ? data->dirty : 0;
}

Int32 CloneCount(const HostCloneData* data)
{
    return data ? data->count : 0;
}

// Gives the raw bytes that SetCloneArray laid down, data->count elements of the size belonging to
// the id, so the reader has to know the element type. Null data, an absent id and an empty array
// all give null.
const void* CloneArray(const HostCloneData* data, Int32 id)
{
    if (!data)
        return nullptr;
    auto it = data->arrays.find(id);
    return it != data->arrays.end() && !it->second.empty() ? it->second.data() : nullptr;
}

// This table and the ones after it begin with a 1 and their own size, followed by the functions.
// SceneLibraries hands out their addresses, so they have to be objects that last as long as the
// program.
HostInstanceLibrary g_instances{1, Int32(sizeof(HostInstanceLibrary)), &IsRenderInstance, &GetInstanceCount,
                                &GetInstanceMatrices, &GetInstanceColors};
HostMultiInstanceLibrary g_multiInstances{1,           Int32(sizeof(HostMultiInstanceLibrary)), &GetItemCount,
                                          &GetItemObject, &GetCurrentItem, &GetStepCount, &GetItemListId};
HostCloneLibrary g_clones{1, Int32(sizeof(HostCloneLibrary)), &CloneDirty, &CloneCount, &CloneArray};

// count may be null. When given it is written in all cases, with 0 for a null emitter or an object
// that is not an emitter.
const HostParticle* EmitterParticles(const HostObject* emitter, Int32* count)
{
    Int32 n = 0;
    const auto* object = dynamic_cast<const Object*>(emitter);
    const HostParticle* p = object ? object->GetParticles(n) : nullptr;
    if (count)
        *count = n;
    return p;
}

const HostParticleState* EmitterParticleArray(const HostObject* emitter, const HostDocument* doc)
{
    const auto* object = dynamic_cast<const Object*>(emitter);
    return object ? object->GetParticleArray(doc) : nullptr;
}

HostParticleLibrary g_particles{1, Int32(sizeof(HostParticleLibrary)), &EmitterParticles, &EmitterParticleArray};

// --- the SW particle system ---

const Object* SWGroup(const HostObject* group)
{
    const auto* o = dynamic_cast<const Object*>(group);
    return o && o->IsInstanceOf(TYPE_SW_PARTICLE_GROUP) ? o : nullptr;
}

bool IsMaster(const HostElement* master)
{
    return master && master->GetType() == ID_PARTICLE_MASTER;
}

Int32 SWChannelCount(const HostElement* master)
{
    return IsMaster(master) ? Int32(GetParticleDataChannels(master).size()) : 0;
}

// An index out of range gives 0, and an empty name in SWChannelName. The channels are fetched anew
// on each call, so neither function keeps a list that could go stale.
Int32 SWChannelType(const HostElement* master, Int32 channel)
{
    const auto channels = GetParticleDataChannels(master);
    return channel >= 0 && size_t(channel) < channels.size() ? channels[size_t(channel)].type : 0;
}

HostString SWChannelName(const HostElement* master, Int32 channel)
{
    const auto channels = GetParticleDataChannels(master);
    return channel >= 0 && size_t(channel) < channels.size() ? channels[size_t(channel)].name : HostString();
}

Int32 SWParticleCount(const HostElement* master, const HostObject* group)
{
    const Object* g = IsMaster(master) ? SWGroup(group) : nullptr;
    return g ? Int32(g->SWParticles().size()) : 0;
}

// Valid indexes run from 0 to SWParticleCount - 1, others give null. The pointer is into the
// group's own vector, so it does not outlive the next SetSWParticles on that group.
const HostSWParticle* SWParticle(const HostElement* master, const HostObject* group, Int32 index)
{
    const Object* g = IsMaster(master) ? SWGroup(group) : nullptr;
    return g && index >= 0 && size_t(index) < g->SWParticles().size() ? &g->SWParticles()[size_t(index)] : nullptr;
}

// Siblings are walked by the loop and children by recursion, so the call depth follows the depth
// of the tree and not the number of objects. An object that is not a group adds nothing itself,
// but its children are still searched.
void IndexGroups(const HostObject* object, std::unordered_map<Int64, const HostSWParticle*>& index)
{
    for (; object; object = object->GetNext()) {
        // emplace keeps an entry that is already there: if two particles share an id, the first
        // one met wins, with a group coming before its children and these before its next sibling.
        if (const Object* g = SWGroup(object))
            for (const HostSWParticle& p : g->SWParticles())
                index.emplace(p.id, &p);
        IndexGroups(object->GetDown(), index);
    }
}

// Look-ups come one particle after another: each thread keeps an index of the last master it was
// asked about while no group's particles and no list changed.
const HostSWParticle* SWFindParticle(const HostElement* master, Int64 id)
{
    // Both tests have to pass: the type says that it is the particle master, the class gives
    // access to the object list in which the groups stand.
    const auto* hook = dynamic_cast<const SceneHookElement*>(master);
    if (!IsMaster(master) || !hook)
        return nullptr;
    struct Index {
        const HostElement* master = nullptr;
        UInt64 particles = 0, structure = 0;
        std::unordered_map<Int64, const HostSWParticle*> byId;
    };
    thread_local Index seen;
    // Read before the index is built and stored with it afterwards, so a change that falls in
    // between shows as a difference on the next call.
    const UInt64 particles = Object::SWParticleGeneration(), structure = StructureGeneration();
    if (seen.master != master || seen.particles != particles || seen.structure != structure) {
        seen.byId.clear();
        const Element* first = const_cast<SceneHookElement*>(hook)->Objects().first;
        IndexGroups(first ? static_cast<const Object*>(first) : nullptr, seen.byId);
        seen.master = master, seen.particles = particles, seen.structure = structure;
    }
    auto it = seen.byId.find(id);
    return it == seen.byId.end() ? nullptr : it->second;
}

// kind decides what out must point to: an Int32 for integer and bool, otherwise a double, a
// HostTime or a Vector. The channel's declared type has to match the kind, with no conversion from
// one to another, and out is not written when the answer is false.
bool SWChannelValue(const HostElement* master, const HostSWParticle* p, Int32 channel, Int32 kind, void* out)
{
    if (!p || !out || channel < 0 || size_t(channel) >= p->data.size())
        return false;
    const Int32 type = SWChannelType(master, channel);
    // Each channel is stored as a Vector, whatever its type. Numbers and bools lie in x, and an
    // integer is cut towards zero, so 2.7 reads as 2; a time takes x and y, so (1, 25, 0) reads as
    // HostTime{1, 25}.
    const Vector& v = p->data[size_t(channel)];
    switch (kind) {
    case SWDATA_INTEGER:
        if (type != DTYPE_LONG)
            return false;
        *static_cast<Int32*>(out) = Int32(v.x);
        return true;
    case SWDATA_BOOL:
        if (type != 400006001)
            return false;
        *static_cast<Int32*>(out) = v.x != 0.0 ? 1 : 0;
        return true;
    case SWDATA_REAL:
        if (type != DTYPE_REAL)
            return false;
        *static_cast<double*>(out) = v.x;
        return true;
    case SWDATA_TIME:
        if (type != DTYPE_TIME)
            return false;
        *static_cast<HostTime*>(out) = HostTime{Int64(v.x), Int64(v.y)};
        return true;
    case SWDATA_VECTOR:
    case SWDATA_VECTOR2:
        // Both kinds fill a Vector, yet each reads only its own channel type: SWDATA_VECTOR does
        // not read a 400006005 channel, nor SWDATA_VECTOR2 a DTYPE_VECTOR one.
        if (type != (kind == SWDATA_VECTOR ? DTYPE_VECTOR : 400006005))
            return false;
        *static_cast<Vector*>(out) = v;
        return true;
    default: return false;
    }
}

HostSWParticleLibrary g_swParticles{1,
                                    Int32(sizeof(HostSWParticleLibrary)),
                                    &SWChannelCount,
                                    &SWChannelType,
                                    &SWChannelName,
                                    &SWParticleCount,
                                    &SWParticle,
                                    &SWFindParticle,
                                    &SWChannelValue};

} // namespace

// Pairs each library id with its table. The 1 and the size repeat the table's first two fields,
// and sizeof is taken of the table itself so that it follows the struct. The pointers stay valid
// after the returned vector is gone.
std::vector<SceneLibrary> SceneLibraries()
{
    return {
        {LIBRARY_INSTANCES, 1, &g_instances, Int32(sizeof(g_instances))},
        {LIBRARY_MULTI_INSTANCES, 1, &g_multiInstances, Int32(sizeof(g_multiInstances))},
        {LIBRARY_CLONE_DATA, 1, &g_clones, Int32(sizeof(g_clones))},
        {LIBRARY_PARTICLES, 1, &g_particles, Int32(sizeof(g_particles))},
        {LIBRARY_SW_PARTICLES, 1, &g_swParticles, Int32(sizeof(g_swParticles))},
    };
}

} // namespace kxhost
