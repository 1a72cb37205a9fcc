/*
 * Builds and edits the element tree of a host document: objects, tags, materials, shaders, render
 * settings and takes, held in intrusive lists that own what they contain. Insert and Remove link
 * an element and report its subtree to the document, which stamps it with its owner, indexes its
 * marker for link lookup and notes plug-in objects. A global type tree decides which class an
 * element gets. Undo groups record state or places while an edit is open; undoing and redoing move
 * elements between the lists and the history, so an edit must be recorded before it is made.
 */
#include "kxhost/document.h"
#include "kxhost/draw.h"
#include "kxhost/hair.h"
#include "kxhost/customgui.h"
#include "kxhost/plugindata.h"
#include "kxhost/python.h"
#include "kxhost/readrecordtest.h"
#include "kxhost/runtime.h"
#include "kxhost/scene.h"

#include <kx/sampling.h>
#include <kx/substance.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <utility>

namespace kxhost {

// ---------------------------------------------------------------- types

namespace {

// Maps a type to its direct base, with 0 for the root of a tree. A type with base 0 is still a
// known type, so presence in the map and the value have to be read separately.
const std::map<Int32, Int32>& BuiltinTypes()
{
    static const std::map<Int32, Int32> types = {
        {Opolygon, Obase},  {Ospline, Obase},   {Olight, Obase},    {Ocamera, Obase},
        {Oinstance, Obase}, {Onull, Obase},     {Obase, 0},         {Omateriallink, Obase},
        {Obackground, Obase}, {Ovolumebuilder, Obase}, {Ovolumeloader, Obase},
        {Tpolygon, Tbase},  {Ttexture, Tbase},  {Tpolygonselection, Tbase},
        {Ttarget, Tbase},   {Tphong, Tbase},    {Tcompositing, Tbase},
        {Tbase, Tbaseall},  {Tbaseall, 0},
        // Data tags answer the type test Tvariable.
        {Tuvw, Tvariable},  {Tvertexmap, Tvariable},                {Tnormal, Tvariable},
        {Tpoint, Tvariable}, {Tsegment, Tvariable},
        {Tvertexcolor, Tvariable},              {Tvariable, Tbase},
        {TYPE_VELOCITY_VERTEXMAP, Tvertexmap},
        {Mmaterial, Mbase}, {Mnodesky, Mbase}, {Mbase, 0},
        {Xcolor, Xbase},    {Xbitmap, Xbase},   {Xbase, 0},
        {Xvertexmap, Xbase}, {Xkinetracolor, Xbase}, {Xnoise, Xbase}, {Xcheckerboard, Xbase},
        {Xfresnel, Xbase},  {Xlayer, Xbase},    {XGRADIENT_STANDIN, Xbase},
        {TYPE_SUBSTANCE_SHADER, Xbase}, {TYPE_SUBSTANCE_ASSET, 0},
        {5804, Xbase}, // the shader the renderer's host-shader material preset starts from
        {VPbase, 0},        {Multipass, 0},     {RenderSettingsType, 0},
        {1017325, VPbase},  {1054755, VPbase},  // the host's own video posts (sketch, colour grading)
        {VPambientocclusion, VPbase},
        {DocumentType, 0},  {TakeType, 0},      {ViewType, 0},
        {GVgroup, GVbase},  {GVbase, 0},
        {GVobject, GVbase}, {GVconstant, GVbase}, {GVtime, GVbase}, {GVremark, GVbase},
    };
    return types;
}

// What plug-ins add at run time: extra types with their bases, and parameter descriptions by type.
// One mutex guards both maps; lookups take it shared, changes take it exclusively.
struct TypeRegistry {
    std::shared_mutex mutex;
    // Consulted after the fixed table, so an entry here cannot override a type that table already
    // holds.
    std::map<Int32, Int32> pluginTypes;
    std::map<Int32, ParameterDescription> descriptions;
};

TypeRegistry& Registry()
{
    // A function-local static is built on the first call, so a registration made during another
    // file's static initialisation finds it ready.
    static TypeRegistry r;
    return r;
}

// The built-in and scene types in one hashed table: type tests run for every object a scan
// meets, several times over.
const std::unordered_map<Int32, Int32>& FixedBases()
{
    // Built once and not changed afterwards, which is why LookupBase may read it without a lock.
    static const std::unordered_map<Int32, Int32> bases = [] {
        std::unordered_map<Int32, Int32> m(BuiltinTypes().begin(), BuiltinTypes().end());
        // emplace leaves an existing entry alone, so where both tables name a type the built-in
        // base stands.
        for (const auto& [type, info] : SceneTypes())
            m.emplace(type, info.base);
        return m;
    }();
    return bases;
}

// Returns false for an unknown type and leaves base untouched. A known root type returns true with
// base 0.
bool LookupBase(Int32 type, Int32& base)
{
    const auto& fixed = FixedBases();
    auto it = fixed.find(type);
    if (it != fixed.end()) {
        base = it->second;
        return true;
    }
    TypeRegistry& r = Registry();
    // Shared, so that parallel type tests do not wait for each other, only for a registration.
    std::shared_lock lock(r.mutex);
    auto p = r.pluginTypes.find(type);
    if (p == r.pluginTypes.end())
        return false;
    base = p->second;
    return true;
}

} // namespace

// Gives 0 for a root type and for an unknown one alike; IsKnownType tells them apart.
Int32 BaseTypeOf(Int32 type)
{
    Int32 base = 0;
    return LookupBase(type, base) ? base : 0;
}

namespace {

// Moves on whenever a registration changes the type tree: remembered answers of older
// generations are not used.
std::atomic<UInt64> g_typeGeneration{1};

// Climbs from type towards its root and compares at each step. Tuvw against Tbase goes Tuvw,
// Tvariable, Tbase and answers true. A base of 0 is not matched, since the loop ends before type 0
// is compared.
bool WalkTypeTree(Int32 type, Int32 base)
{
    // The tree is shallow; the bound only guards against a cycle of plug-in registrations.
    for (int depth = 0; depth < 32 && type != 0; ++depth) {
        if (type == base)
            return true;
        type = BaseTypeOf(type);
    }
    return false;
}

} // namespace

// Tells whether type is base or derives from it, directly or through several steps. The answer
// comes from a per-thread table where possible, and otherwise from WalkTypeTree.
bool IsTypeOf(Int32 type, Int32 base)
{
    // A type is its own base even when nobody registered it; 0 stands for no type and matches
    // nothing.
    if (type == base)
        return type != 0;
    // Scans test every object against a dozen types: each thread remembers recent answers.
    struct Answer {
        // The global generation starts at 1, so a slot that was never filled cannot pass for a
        // valid answer.
        UInt64 generation = 0;
        Int32 type = 0, base = 0;
        bool result = false;
    };
    // Being thread-local, the table needs no lock. Stale slots are not cleared; the generation
    // stored with them gives them away.
    thread_local std::array<Answer, 1024> answers;
    // Read before the walk. If a registration lands while the tree is being climbed, the answer is
    // stored under the older generation and is not used again.
    const UInt64 generation = g_typeGeneration.load(std::memory_order_acquire);
    // Hashes both types into one of 1024 slots; the mask 1023 fits only this table size. Two pairs
    // may share a slot, in which case the later one overwrites the earlier, so the comparison
    // below checks the full pair.
    Answer& a = answers[(UInt32(type) * 2654435761u ^ UInt32(base) * 40503u) & 1023u];
    if (a.generation == generation && a.type == type && a.base == base)
        return a.result;
    const bool result = WalkTypeTree(type, base);
    a = Answer{generation, type, base, result};
    return result;
}

bool IsKnownType(Int32 type)
{
    Int32 base = 0;
    return LookupBase(type, base);
}

// These two types exist to be tested against. MakeBareElement and AddTag refuse to create an
// element of them, although both count as known.
bool IsTypeTestOnly(Int32 type)
{
    return type == Tbaseall || type == Tvariable;
}

// Adds a plug-in type, or gives an already registered one a new base. A type in the built-in table
// keeps its base and the call has no effect.
void RegisterElementType(Int32 type, Int32 base)
{
    if (BuiltinTypes().count(type))
        return;
    TypeRegistry& r = Registry();
    std::unique_lock lock(r.mutex);
    r.pluginTypes[type] = base;
    // Raised after the map is written and with the lock still held: a thread that sees the new
    // number and walks the tree waits for the lock and then finds the new base.
    g_typeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Returns false and leaves description unchanged when the type has none.
bool FindTypeDescription(Int32 type, ParameterDescription& description)
{
    TypeRegistry& r = Registry();
    std::shared_lock lock(r.mutex);
    auto it = r.descriptions.find(type);
    if (it == r.descriptions.end())
        return false;
    // Assigned under the lock, so that SetTypeDescription or a reset cannot replace the entry
    // during the read.
    description = it->second;
    return true;
}

void SetTypeDescription(Int32 type, const ParameterDescription& description)
{
    TypeRegistry& r = Registry();
    std::unique_lock lock(r.mutex);
    r.descriptions[type] = description;
}

// Forgets what plug-ins registered; the fixed types stay. The new generation makes the answers
// remembered in every thread's table unusable at once.
void ResetElementTypes()
{
    TypeRegistry& r = Registry();
    std::unique_lock lock(r.mutex);
    r.pluginTypes.clear();
    r.descriptions.clear();
    g_typeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Makes a 16-byte marker: eight bytes of session value, then eight bytes of a counter. Sixteen
// bytes is also the largest size MakeShortMarker accepts, so these markers land in the faster of
// the two link indexes.
HostMarker NewMarker()
{
    // A per-session random half keeps markers of documents saved in different sessions apart.
    static const UInt64 session = [] {
        std::random_device rd;
        return (UInt64(rd()) << 32) ^ UInt64(rd());
    }();
    static std::atomic<UInt64> counter{0};
    // The atomic increment hands each caller its own number, including callers on different
    // threads.
    UInt64 n = ++counter;
    std::vector<unsigned char> bytes(16);
    for (int i = 0; i < 8; ++i) {
        // Most significant byte first: i = 0 shifts by 56 and takes the top byte, i = 7 shifts by
        // 0 and takes the lowest. With a count of 1, byte 15 is 1 and bytes 8 to 14 are 0.
        bytes[size_t(i)] = (unsigned char)(session >> (56 - 8 * i));
        bytes[size_t(8 + i)] = (unsigned char)(n >> (56 - 8 * i));
    }
    return HostMarker(std::move(bytes));
}

namespace {

std::unique_ptr<Element> MakeBareElement(Int32 type);

} // namespace

// Creates a detached element that the caller owns. The result is null for a type that cannot be
// made, and also when the plug-in data cannot be made, in which case the new element is freed
// again.
std::unique_ptr<Element> MakeElement(Int32 type)
{
    std::unique_ptr<Element> e = MakeBareElement(type);
    // The host makes the plug-in data of a plug-in type with the element.
    if (e && !e->MakePluginData())
        return nullptr;
    return e;
}

namespace {

// Picks the class for a type without making plug-in data. StoredFields relies on that to get a
// plain holder for an undo copy.
std::unique_ptr<Element> MakeBareElement(Int32 type)
{
    if (!IsKnownType(type) || IsTypeTestOnly(type))
        return nullptr;
    // The order of the tests matters: Opolygon and Ospline derive from Obase, so testing Obase
    // first would turn meshes and splines into plain objects.
    if (IsTypeOf(type, Opolygon))
        return std::make_unique<PolygonObject>(type);
    if (IsTypeOf(type, Ospline))
        return std::make_unique<SplineObject>(type);
    if (type == Ohair)
        return std::make_unique<HairObject>(type);
    if (IsTypeOf(type, Obase))
        return std::make_unique<Object>(type);
    // Covers the data tags too: TYPE_VELOCITY_VERTEXMAP reaches Tbase by way of Tvertexmap and
    // Tvariable.
    if (IsTypeOf(type, Tbase))
        return std::make_unique<Tag>(type);
    if (IsTypeOf(type, Mbase))
        return std::make_unique<Material>(type);
    if (IsTypeOf(type, Xbase))
        return std::make_unique<Shader>(type);
    // This type has no base in the table, so it is matched by equality, as are the pass, settings
    // and take types below.
    if (type == TYPE_SUBSTANCE_ASSET)
        return MakeSubstanceAsset();
    if (IsTypeOf(type, VPbase))
        return std::make_unique<VideoPost>(type);
    if (IsTypeOf(type, GVbase))
        return std::make_unique<GraphNode>(type);
    if (type == Multipass)
        return std::make_unique<MultipassEntry>();
    if (type == RenderSettingsType)
        return std::make_unique<RenderSettings>();
    if (type == TakeType)
        return std::make_unique<Take>();
    return nullptr; // documents are not elements one allocates
}

} // namespace

// ---------------------------------------------------------------- lists

namespace {

// Counts insertions and removals in all lists of the process. A result computed from tree
// positions is good only while this number stands still, as in PluginObjects.
std::atomic<UInt64> g_structureGeneration{1};

void NextStructureGeneration()
{
    g_structureGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// The owner knows its document without walking up: elements carry the document they are in.
Document* ListDocument(const ElementList* list)
{
    if (!list)
        return nullptr;
    // Top-level lists have no owner element and name their document directly; the other lists
    // reach it through their owner. Null means the list hangs in a detached tree.
    if (list->document)
        return list->document;
    return list->owner ? list->owner->OwningDocument() : nullptr;
}

} // namespace

UInt64 StructureGeneration()
{
    return g_structureGeneration.load(std::memory_order_acquire);
}

ElementList::~ElementList()
{
    Clear();
}

// Frees the contents directly instead of through Destroy, so the undo history gets no chance to
// keep them.
void ElementList::Clear()
{
    while (first) {
        Element* e = first;
        // Removing first moves the list head on. Deleting a still linked element would leave first
        // pointing at freed memory, since the destructor does not unlink.
        e->Remove();
        delete e;
    }
}

// Links e behind pred, or at the front when pred is null, and takes ownership. It does nothing if
// e is null or already in a list, or if pred belongs to another list; nothing is reported, so a
// caller that cannot rule this out checks e->List() afterwards, as PutBack does.
void ElementList::Insert(Element* e, Element* pred)
{
    if (!e || e->m_list || (pred && pred->m_list != this))
        return;
    e->m_list = this;
    // Inserting X after A in the list A, B gives X the neighbours A and B, then points B back at X
    // and A forward to X. Without a right neighbour X becomes last, and without a left one it
    // becomes first.
    e->m_prev = pred;
    e->m_next = pred ? pred->m_next : first;
    if (e->m_next)
        e->m_next->m_prev = e;
    else
        last = e;
    if (pred)
        pred->m_next = e;
    else
        first = e;
    ++count;
    NextStructureGeneration();
    // A new child counts as a change of the owner's children; an addition to its other lists
    // counts as a change of its data.
    if (owner)
        owner->SetDirty(kind == Kind::Children ? DIRTYFLAGS_CHILDREN : DIRTYFLAGS_DATA);
    // A subtree assembled while detached has no document and is not indexed piece by piece. It is
    // indexed as a whole here, when its root joins a list of a document.
    if (Document* doc = ListDocument(this))
        doc->SubtreeJoined(*e);
}

void ElementList::Append(Element* e)
{
    Insert(e, last);
}

// ---------------------------------------------------------------- elements

Element::Element(Int32 type)
    : m_type(type), m_children(ElementList::Kind::Children, this), m_marker(NewMarker()),
      m_shaders(ElementList::Kind::Shaders, this)
{
}

// Gives the element a new selection serial when BIT_ACTIVE goes from off to on. Setting the bit
// again on a selected element keeps its old place in the selection order.
void Element::SetBits(UInt32 bits)
{
    static std::atomic<UInt64> selections{0};
    if ((bits & BIT_ACTIVE) && !(m_bits & BIT_ACTIVE))
        m_selectionSerial = ++selections;
    m_bits = bits;
}

Element::~Element()
{
    // Scripts look elements up by their HostElement, which a virtual base places elsewhere.
    ForgetWatched(this);
    ForgetWatched(static_cast<const HostElement*>(this));
    // Shaders, then children, as the members' old order had them go.
    m_shaders.Clear();
    // Both lists are emptied in the destructor body because each removal still marks this element
    // dirty and asks it for its document; those members must be alive for that.
    m_children.Clear();
}

void Element::SetName(const HostString& name)
{
    m_name = name;
    SetDirty(DIRTYFLAGS_DATA);
}

// Adds up the change counters of the requested kinds: with 3 data and 2 matrix changes, asking for
// both gives 5. The sum says nothing by itself; a caller keeps it and looks for a different value
// later.
UInt32 Element::GetDirty(UInt32 kinds) const
{
    UInt32 sum = 0;
    for (int i = 0; i < 32; ++i)
        if (kinds & (1u << i))
            sum += m_dirty[size_t(i)];
    return sum;
}

// Raises one counter for each kind in the mask, so a single call can report several kinds of
// change.
void Element::SetDirty(UInt32 kinds)
{
    for (int i = 0; i < 32; ++i)
        if (kinds & (1u << i))
            ++m_dirty[size_t(i)];
}

void Element::MarkChanged(UInt32 kinds)
{
    SetDirty(kinds);
}

namespace {
// Switches the recording in GetParameter. While it is off, a read pays for one relaxed load and
// does not touch the mutex.
std::atomic<bool> g_recordReads{false};
std::mutex g_readsMutex;
std::vector<kxtest::ParameterRead> g_reads;
} // namespace

// Looks for the value in a fixed order: plug-in data first, then user data, then the stored entry,
// and last a component of a stored vector. Returns false with an empty value if none of them
// answers.
bool Element::GetParameter(const DescriptionId& id, HostVariant& value, Int32 flags) const
{
    if (g_recordReads.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> guard(g_readsMutex);
        g_reads.push_back({this, id});
    }
    // The value is assigned once on the common path (a stored entry); every other way out leaves
    // it empty.
    if (id.GetDepth() == 0) {
        value = HostVariant();
        return false;
    }
    // The plug-in works on its own copy of the flags and starts with an empty value. If it
    // declines, the search goes on as if there were no plug-in.
    if (ElementData* d = PluginInstance()) {
        value = HostVariant();
        Int32 f = flags;
        if (d->GetDParameter(this, id, value, f))
            return true;
    }
    if (id.GetDepth() >= 2 && id[0].id == DESCID_USERDATA) {
        value = HostVariant();
        return GetUserDataParameter(id, value);
    }
    const HostVariant* v = m_data.Find(id[0].id);
    // Only a path of one level means the whole entry. A deeper path must not return it, or asking
    // for a component would give the full vector.
    if (id.GetDepth() == 1 && v) {
        value = *v;
        return true;
    }
    value = HostVariant();
    if (!v)
        return false;
    // A second level reads one component: with (1, 2, 3) stored, VECTOR_Y gives 2. Entries of
    // other types have no second level here.
    if (id.GetDepth() == 2 && v->GetType() == HostVariant::Type::Vector) {
        Vector vec = v->GetVector();
        switch (id[1].id) {
        case VECTOR_X: value = HostVariant(vec.x); return true;
        case VECTOR_Y: value = HostVariant(vec.y); return true;
        case VECTOR_Z: value = HostVariant(vec.z); return true;
        default: return false;
        }
    }
    return false;
}

// Writes in the same order as GetParameter reads. Each successful path raises the data counter,
// except user data, where the work is left to SetUserDataParameter.
bool Element::SetParameter(const DescriptionId& id, const HostVariant& value, Int32 flags)
{
    if (ElementData* d = PluginInstance()) {
        Int32 f = flags;
        // A true result means the plug-in has dealt with the id. It may still have refused the
        // value, which it says through the flag; then nothing is stored and nothing is marked
        // changed.
        if (d->SetDParameter(this, id, value, f)) {
            if (f & DESCFLAGS_SET_REFUSED)
                return false;
            MarkChanged(DIRTYFLAGS_DATA);
            return true;
        }
    }
    if (id.GetDepth() >= 2 && id[0].id == DESCID_USERDATA)
        return SetUserDataParameter(id, value);
    if (id.GetDepth() == 1) {
        m_data.Set(id[0].id, value);
        MarkChanged(DIRTYFLAGS_DATA);
        return true;
    }
    if (id.GetDepth() == 2) {
        // A component can be written only into a vector that is already stored, because the other
        // two components come from it.
        const HostVariant* v = m_data.Find(id[0].id);
        if (!v || v->GetType() != HostVariant::Type::Vector)
            return false;
        // Changes a copy and stores the whole vector again: setting VECTOR_Y of (1, 2, 3) to 5
        // stores (1, 5, 3). An unknown component returns before anything is stored.
        Vector vec = v->GetVector();
        double c = value.GetFloat();
        switch (id[1].id) {
        case VECTOR_X: vec.x = c; break;
        case VECTOR_Y: vec.y = c; break;
        case VECTOR_Z: vec.z = c; break;
        default: return false;
        }
        m_data.Set(id[0].id, HostVariant(vec));
        MarkChanged(DIRTYFLAGS_DATA);
        return true;
    }
    return false;
}

namespace {

// Chooses the description type for a stored value that no layout names. Both integer widths show
// as DTYPE_LONG, and types without a case get DTYPE_NONE.
Int32 DataTypeOf(const HostVariant& v)
{
    switch (v.GetType()) {
    case HostVariant::Type::Bool: return DTYPE_BOOL;
    case HostVariant::Type::Int32:
    case HostVariant::Type::Int64: return DTYPE_LONG;
    case HostVariant::Type::Float: return DTYPE_REAL;
    case HostVariant::Type::Vector: return DTYPE_VECTOR;
    case HostVariant::Type::Matrix: return DTYPE_MATRIX;
    case HostVariant::Type::String: return DTYPE_STRING;
    case HostVariant::Type::Path: return DTYPE_FILENAME;
    case HostVariant::Type::Time: return DTYPE_TIME;
    case HostVariant::Type::Link: return DTYPE_BASELISTLINK;
    default: return DTYPE_NONE;
    }
}

} // namespace

// Returns the first entry for the type, or null. The pointer leads into m_descriptions and is good
// only while that entry stays in place.
const DocumentDescription* Document::FindDescription(Int32 type) const
{
    for (const DocumentDescription& d : m_descriptions)
        if (d.type == type)
            return &d;
    return nullptr;
}

namespace {

// A document's description of a type; keywords go where the GUI's keyword table puts them.
void BuildDocumentDescription(const DocumentDescription& from, Int32 elementType, ParameterDescription& out)
{
    for (const DocumentParameter& p : from.parameters) {
        // A copy, so that the name, GUI and keywords added below do not end up in the document's
        // own description.
        BaseContainer settings = p.settings;
        settings.SetString(DESC_NAME, HostString(p.name.c_str()));
        if (p.gui)
            settings.SetInt32(DESC_CUSTOMGUI, p.gui);
        // Without a GUI there is no keyword table, and each keyword of the parameter takes the
        // warning path below.
        const CustomGuiEntry* gui = p.gui ? FindCustomGui(p.gui) : nullptr;
        for (const auto& [keyword, value] : p.keywords) {
            // The search does not stop at a match: if a GUI lists a keyword twice, the later entry
            // decides the id.
            const CustomGuiKeyword* found = nullptr;
            if (gui)
                for (const CustomGuiKeyword& k : gui->keywords)
                    if (k.keyword == keyword)
                        found = &k;
            if (found) {
                settings.Set(found->id, value);
                continue;
            }
            // An unmatched keyword is reported and dropped; the parameter itself is still added.
            Runtime().ConsolePrint(HostString(("kxhost: the description of type " + std::to_string(elementType) +
                                               ", parameter " + std::to_string(p.id) + ": " +
                                               (gui ? "GUI " + std::to_string(p.gui) + " has no keyword \"" +
                                                          keyword + "\""
                                                    : "keyword \"" + keyword + "\" needs a registered GUI"))
                                                  .c_str()),
                                   CONSOLE_WARNING);
        }
        out.AddParameter(DescriptionId(DescLevel{p.id, p.dataType, 0}), settings);
    }
}

} // namespace

// Takes the layout from one source: the plug-in, else the document's description of the type, else
// the one the runtime loads. Stored values the layout lacks and user data are then added whichever
// source was used. The result is true in every case.
bool Element::GetDescription(ParameterDescription& description) const
{
    description = ParameterDescription();
    bool built = false;
    if (ElementData* d = PluginInstance()) {
        Int32 flags = 0;
        ParameterDescription own;
        // The plug-in's description counts only if the call succeeds and the loaded flag is set.
        // It is filled into a separate object, so a half-built one is dropped without leaving
        // traces in the result.
        if (d->GetDDescription(const_cast<Element*>(this), own, flags) && (flags & DESCFLAGS_DESC_LOADED)) {
            description = std::move(own);
            built = true;
        }
    }
    // Left null once the plug-in has delivered, which skips the document's description.
    const Document* doc = built ? nullptr : OwningDocument();
    if (const DocumentDescription* given = doc ? doc->FindDescription(m_type) : nullptr)
        BuildDocumentDescription(*given, m_type, description);
    else if (!built)
        Runtime().LoadDescription(m_type, description);
    // Values the layout does not name still show, in the root group.
    for (const auto& [id, value] : m_data.Entries()) {
        if (description.FindParameter(DescriptionId(id)))
            continue;
        BaseContainer settings;
        settings.SetString(DESC_NAME, HostString(std::to_string(id).c_str()));
        description.AddParameter(DescriptionId(DescLevel{id, DataTypeOf(value), 0}), settings);
    }
    AddUserDataDescription(description);
    return true;
}

// Only membership in a children list makes a parent. Tags, shaders and cache roots get null here,
// although their list has an owner.
Element* Element::Parent() const
{
    return m_list && m_list->kind == ElementList::Kind::Children ? m_list->owner : nullptr;
}

// Reads the stamp that SubtreeJoined sets and SubtreeLeaving clears, so the cost does not grow
// with depth. Null for a detached element.
Document* Element::OwningDocument() const
{
    return m_document;
}

HostDocument* Element::GetDocument() const
{
    return OwningDocument();
}

HostShader* Element::GetFirstShader() const
{
    return m_shaders.first ? static_cast<Shader*>(m_shaders.first) : nullptr;
}

// Takes ownership only on success. It refuses a shader that is already in a list and a predecessor
// that is not in this element's shader list; the caller then still owns the shader.
bool Element::InsertShader(HostShader* shader, HostShader* pred)
{
    auto* s = dynamic_cast<Shader*>(shader);
    auto* p = pred ? dynamic_cast<Shader*>(pred) : nullptr;
    if (!s || s->m_list || (pred && (!p || p->m_list != &m_shaders)))
        return false;
    m_shaders.Insert(s, p);
    return true;
}

// Detaches the element with everything below it and frees nothing; from here on the caller owns
// it. Does nothing for an element in no list.
void Element::Remove()
{
    ElementList* list = m_list;
    if (!list)
        return;
    // Lets the document drop the subtree from its index, clear the stamps and give up active
    // settings or takes inside it.
    if (Document* doc = ListDocument(list))
        doc->SubtreeLeaving(*this);
    if (m_prev)
        m_prev->m_next = m_next;
    else
        list->first = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    else
        list->last = m_prev;
    --list->count;
    // The element ends up as if newly made, which Insert requires before it accepts it again.
    m_prev = m_next = nullptr;
    m_list = nullptr;
    NextStructureGeneration();
    if (list->owner)
        list->owner->SetDirty(list->kind == ElementList::Kind::Children ? DIRTYFLAGS_CHILDREN : DIRTYFLAGS_DATA);
}

// Removes the element and frees it, unless the open undo group has recorded its deletion and keeps
// it. The caller must not use the pointer afterwards in either case.
void Element::Destroy()
{
    // Fetched before Remove, which clears the element's document; afterwards there would be no
    // history to ask.
    Document* doc = OwningDocument();
    Remove();
    if (doc && doc->HoldDestroyed(*this))
        return;
    delete this;
}

void Element::SetMarker(HostMarker marker)
{
    // Must come before the assignment: MarkerChanging reads the current marker to find the index
    // entry it has to drop.
    if (Document* doc = OwningDocument())
        doc->MarkerChanging(*this, marker);
    m_marker = std::move(marker);
}

// Returns a shader owned by this element's list, or null if the type is no shader type or its
// plug-in data cannot be made.
Element* Element::AddShader(Int32 type, const std::string& name)
{
    if (!IsTypeOf(type, Xbase))
        return nullptr;
    // A shader plug-in's data is made with the shader, as for every element the host makes.
    auto s = std::make_unique<Shader>(type);
    if (!s->MakePluginData())
        return nullptr;
    s->SetName(HostString(name.c_str()));
    m_shaders.Append(s.get());
    return s.release();
}

// Visits the element, then its shaders, then its children, depth first. The step to the next
// sibling is taken after the callback, so the callback must not remove or free what it is given.
void Element::ForEach(const std::function<void(Element&)>& fn)
{
    fn(*this);
    for (Element* s = m_shaders.first; s; s = s->m_next)
        s->ForEach(fn);
    for (Element* c = m_children.first; c; c = c->m_next)
        c->ForEach(fn);
}

// ---------------------------------------------------------------- typed elements

namespace {

// An unchecked cast. It holds only where the list in question contains nothing but elements of
// class T.
template <class T>
T* As(Element* e)
{
    return e ? static_cast<T*>(e) : nullptr;
}

// Combines two transforms so that b applies first and a second. With unrotated axes, an a offset
// of (10, 0, 0) and a b offset of (1, 2, 3) give (11, 2, 3). Swapping the arguments gives a
// different result as soon as rotation is involved.
Matrix Multiply(const Matrix& a, const Matrix& b)
{
    // Expresses v along a's axes without adding a's offset. Axes are directions, so only b.off
    // gets the offset added afterwards.
    auto rot = [&](const Vector& v) {
        return Vector(a.v1.x * v.x + a.v2.x * v.y + a.v3.x * v.z, a.v1.y * v.x + a.v2.y * v.y + a.v3.y * v.z,
                      a.v1.z * v.x + a.v2.z * v.y + a.v3.z * v.z);
    };
    Matrix m;
    Vector o = rot(b.off);
    m.off = Vector(a.off.x + o.x, a.off.y + o.y, a.off.z + o.z);
    m.v1 = rot(b.v1);
    m.v2 = rot(b.v2);
    m.v3 = rot(b.v3);
    return m;
}

} // namespace

HostTag* Tag::GetNext() const { return As<Tag>(Next()); }
HostTag* Tag::GetPred() const { return As<Tag>(Pred()); }

// The owner is an Object only for a tags list, so the list kind is checked before the cast. A
// detached tag has no object.
HostObject* Tag::GetObject() const
{
    ElementList* l = List();
    return l && l->kind == ElementList::Kind::Tags ? static_cast<Object*>(l->owner) : nullptr;
}

Object::Object(Int32 type)
    : Element(type), m_cache(ElementList::Kind::Cache, this), m_tags(ElementList::Kind::Tags, this)
{
    // Tested by derivation, not equality, so types derived from camera or light start with the
    // same defaults.
    if (IsTypeOf(type, Ocamera))
        SetCameraDefaults(*GetDataInstance());
    else if (IsTypeOf(type, Olight))
        SetLightDefaults(*GetDataInstance());
}

// Returns the element as an object and asks the processor to load parts of it that a scan is
// likely to read next. The prefetches are hints: they change timing, not results.
HostObject* Object::Walked(Element* e)
{
    if (!e)
        return nullptr;
    Object* o = static_cast<Object*>(e);
    __builtin_prefetch(reinterpret_cast<const char*>(o) + 64);
    __builtin_prefetch(o->m_modes);
    __builtin_prefetch(&o->m_deformCache.first);
    return o;
}

HostObject* Object::GetNext() const { return Walked(Next()); }
HostObject* Object::GetPred() const { return As<Object>(Pred()); }
HostObject* Object::GetUp() const { return As<Object>(Parent()); }
HostObject* Object::GetDown() const { return Walked(FirstChild()); }
HostTag* Object::GetFirstTag() const { return As<Tag>(m_tags.first); }

// Finds the tag with index nr among those of the type, counting from 0: nr = 1 skips one match and
// returns the second. The count drops only on a match because && tests the type first. A negative
// nr finds nothing.
HostTag* Object::GetTag(Int32 type, Int32 nr) const
{
    for (Element* t = m_tags.first; t; t = t->Next()) {
        if (t->IsInstanceOf(type) && nr-- == 0)
            return static_cast<Tag*>(t);
    }
    return nullptr;
}

// Follows the terms of InsertShader: the tag must be detached, pred must be one of this object's
// tags, and a refused tag stays with the caller.
bool Object::InsertTag(HostTag* tag, HostTag* pred)
{
    auto* t = dynamic_cast<Tag*>(tag);
    auto* p = pred ? dynamic_cast<Tag*>(pred) : nullptr;
    if (!t || t->List() || (pred && (!p || p->List() != &m_tags)))
        return false;
    m_tags.Insert(t, p);
    return true;
}

HostTag* Object::MakeTag(Int32 type)
{
    return AddTag(type);
}

Tag* Object::AddTag(Int32 type, const std::string& name)
{
    // Tvariable derives from Tbase and would pass the type test, so types that exist for testing
    // are refused separately.
    if (!IsKnownType(type) || !IsTypeOf(type, Tbase) || IsTypeTestOnly(type))
        return nullptr;
    auto t = std::make_unique<Tag>(type);
    if (!t->MakePluginData())
        return nullptr;
    t->SetName(HostString(name.c_str()));
    m_tags.Append(t.get());
    return t.release();
}

// Stores the matrix relative to the parent. World matrices are not kept anywhere, so nothing below
// has to be updated.
void Object::SetMl(const Matrix& m)
{
    m_ml = m;
    SetDirty(DIRTYFLAGS_MATRIX);
}

// Multiplies the local matrices from the root down by recursion. A child at (0, 50, 0) under a
// parent at (100, 0, 0), both unrotated, ends up at (100, 50, 0).
Matrix Object::GetMg() const
{
    if (Element* p = Parent())
        return Multiply(static_cast<Object*>(p)->GetMg(), m_ml);
    // The root of a cache has no parent, so it continues with the object that generated it.
    // Without this step generated geometry would sit at the origin instead of at its generator.
    if (Object* gen = CacheParentObject())
        return Multiply(gen->GetMg(), m_ml);
    return m_ml;
}

HostObject* Object::GetCacheParent() const
{
    return CacheParentObject();
}

// Finds the object whose cache contains this one, from any depth: it climbs to the root of the
// subtree and looks at the list that root is in. Objects in the normal scene tree get null.
Object* Object::CacheParentObject() const
{
    const Element* top = this;
    while (Element* p = top->Parent())
        top = p;
    ElementList* l = top->List();
    if (!l)
        return static_cast<const Object*>(top)->m_generatorOf; // the top of a generated cache, or null
    bool cache = l->kind == ElementList::Kind::Cache || l->kind == ElementList::Kind::DeformCache ||
                 l->kind == ElementList::Kind::Items;
    return cache ? static_cast<Object*>(l->owner) : nullptr;
}

// A cache generated for the object takes precedence over the one stored in its own list.
HostObject* Object::GetCache() const
{
    return m_generated ? m_generated : CacheRoot();
}

Object* Object::CacheRoot() const
{
    return As<Object>(m_cache.first);
}

// Replaces the cache and takes ownership of the new one; null just clears it. The old root goes
// first, so the list holds at most one.
void Object::SetCache(std::unique_ptr<Object> cache)
{
    while (m_cache.first)
        m_cache.first->Destroy();
    if (cache)
        m_cache.Insert(cache.release(), nullptr);
    SetDirty(DIRTYFLAGS_CACHE);
}

// Returns a child owned by this object's list. If the type makes an element that is no object, it
// is freed again and the result is null.
Object* Object::AddChild(Int32 type, const std::string& name)
{
    std::unique_ptr<Element> e = MakeElement(type);
    if (!e || !IsTypeOf(type, Obase))
        return nullptr;
    auto* o = static_cast<Object*>(e.release());
    o->SetName(HostString(name.c_str()));
    Children().Append(o);
    return o;
}

// Extends the walk to tags, caches, deform caches and items. SubtreeJoined and SubtreeLeaving
// depend on this to stamp and index everything that hangs on an object.
void Object::ForEach(const std::function<void(Element&)>& fn)
{
    Element::ForEach(fn);
    for (Element* t = m_tags.first; t; t = t->Next())
        t->ForEach(fn);
    for (ElementList* list : {&m_cache, &m_deformCache, &m_items})
        for (Element* c = list->first; c; c = c->Next())
            c->ForEach(fn);
    // Visited separately because a generated cache is not a member of the lists above.
    if (m_generated)
        m_generated->ForEach(fn);
}

// Counts as a change when the pointer is handed out, since later writes through it cannot be seen.
// Fetch it again for a new round of writes, and after anything that resizes or replaces the
// points.
Vector* PolygonObject::GetPointW()
{
    SetDirty(DIRTYFLAGS_DATA);
    return m_points.data();
}

CPolygon* PolygonObject::GetPolygonW()
{
    SetDirty(DIRTYFLAGS_DATA);
    return m_polygons.data();
}

bool PolygonObject::ResizeObject(Int32 points, Int32 polygons)
{
    // Checked before the conversion to size_t, which would turn a negative count into a huge one.
    if (points < 0 || polygons < 0)
        return false;
    m_points.resize(size_t(points));
    m_polygons.resize(size_t(polygons));
    SetDirty(DIRTYFLAGS_DATA);
    return true;
}

// Compares two fractions by cross-multiplying in 128 bits, which avoids both rounding and 64-bit
// overflow. 1/30 is before 1/25 because 1 * 25 is less than 1 * 30. The comparison holds for
// positive denominators.
bool TimeBefore(const HostTime& a, const HostTime& b)
{
    return (__int128)a.num * b.den < (__int128)b.num * a.den;
}

namespace {
// The number of polygon objects that have point keys. SetPointKeys and the destructor keep it in
// step.
std::atomic<Int64> g_animatedObjects{0};
} // namespace

PolygonObject::~PolygonObject()
{
    // Done here because the points, polygons and keys are already gone by the time the base class
    // destructor runs.
    ReleasePluginData();
    if (!m_pointKeys.empty())
        g_animatedObjects.fetch_sub(1, std::memory_order_relaxed);
}

Int64 PolygonObject::AnimatedCount()
{
    return g_animatedObjects.load(std::memory_order_relaxed);
}

// Takes keys in strictly rising time order. Unsorted or duplicate times are refused and the old
// keys stay; an empty list removes the animation.
bool PolygonObject::SetPointKeys(std::vector<PointKey> keys)
{
    for (size_t i = 1; i < keys.size(); ++i)
        if (!TimeBefore(keys[i - 1].time, keys[i].time))
            return false;
    // Comes to 1 for the first keys, -1 when keys are cleared and 0 when one set replaces another.
    // It has to be worked out before the move overwrites the old keys.
    const Int64 change = Int64(!keys.empty()) - Int64(!m_pointKeys.empty());
    m_pointKeys = std::move(keys);
    g_animatedObjects.fetch_add(change, std::memory_order_relaxed);
    return true;
}

// Sets the points for the given time. True means the object has keys, not that its points changed.
// The point count follows the key in use.
bool PolygonObject::ApplyPointKeys(const HostTime& time)
{
    if (m_pointKeys.empty())
        return false;
    // The last key at or before the time; the first key when the time is before them all.
    size_t k = 0;
    // With keys at 0, 1 and 2 and a time of 1.5, k stops at 1: key 1 is not after the time, key 2
    // is.
    while (k + 1 < m_pointKeys.size() && !TimeBefore(time, m_pointKeys[k + 1].time))
        ++k;
    const PointKey& a = m_pointKeys[k];
    std::vector<Vector> points = a.points;
    // False before the first key, exactly on a key and from the last key on. In these cases the
    // points of key a are used as they are.
    const bool inside = k + 1 < m_pointKeys.size() && TimeBefore(a.time, time);
    // Keys with different point counts cannot be matched point by point, so the earlier key holds
    // until the next one is reached.
    if (inside && m_pointKeys[k + 1].points.size() == a.points.size()) {
        const PointKey& b = m_pointKeys[k + 1];
        // In long double: the offsets of nearby times stay exact enough at large numerators.
        const long double ta = (long double)a.time.num / a.time.den, tb = (long double)b.time.num / b.time.den;
        // The fraction of the way from a to b: keys at 1 and 2 with a time of 3/2 give 0.5, and a
        // coordinate going from 10 to 20 becomes 15.
        const double f = double(((long double)time.num / time.den - ta) / (tb - ta));
        for (size_t i = 0; i < points.size(); ++i) {
            const Vector& p = a.points[i];
            const Vector& q = b.points[i];
            points[i] = Vector(p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.z + (q.z - p.z) * f);
        }
    }
    // Equal points leave the data counter alone, so whoever watches it sees no change on a still
    // frame.
    if (points == m_points)
        return true;
    m_points = std::move(points);
    SetDirty(DIRTYFLAGS_DATA);
    return true;
}

HostShader* Shader::GetNext() const { return As<Shader>(Next()); }
HostShader* Shader::GetPred() const { return As<Shader>(Pred()); }
HostShader* Shader::GetUp() const { return As<Shader>(Parent()); }
HostShader* Shader::GetDown() const { return As<Shader>(FirstChild()); }

Material::Material(Int32 type) : Element(type)
{
    if (IsTypeOf(type, Mmaterial))
        SetStandardMaterialDefaults(*GetDataInstance());
}
HostGraphNode* Material::GetFirstGraphNode() const
{
    const NodeGraph* graph = GraphIfAny();
    return graph ? graph->FirstNode() : nullptr;
}

HostNodeMaster* Material::GetNodeMaster()
{
    // A plug-in material whose data keeps no master has none.
    if (!m_pluginMaster && MaterialPluginData())
        return nullptr;
    return &Graph();
}

HostGraphNode* Material::AddGraphNode(Int32 type)
{
    return Graph().AddNode(type);
}

// Makes the material's own graph on first use, unless the plug-in supplies a master, which then
// takes its place. Asking for the graph can therefore change the material.
NodeGraph& Material::Graph()
{
    if (m_pluginMaster)
        return *m_pluginMaster;
    if (!m_graph)
        m_graph = std::make_unique<NodeGraph>(this);
    return *m_graph;
}

HostMaterial* Material::GetNext() const { return As<Material>(Next()); }
HostMaterial* Material::GetPred() const { return As<Material>(Pred()); }

VideoPost::VideoPost(Int32 type) : Element(type)
{
    if (type == VPambientocclusion)
        SetAmbientOcclusionDefaults(*GetDataInstance());
}

BaseVideoPost* VideoPost::GetNext() const { return As<VideoPost>(Next()); }
BaseVideoPost* VideoPost::GetPred() const { return As<VideoPost>(Pred()); }

HostMultipass* MultipassEntry::GetNext() const { return As<MultipassEntry>(Next()); }
HostMultipass* MultipassEntry::GetPred() const { return As<MultipassEntry>(Pred()); }

RenderSettings::RenderSettings()
    : Element(RenderSettingsType), m_videoPosts(ElementList::Kind::VideoPosts, this),
      m_multipasses(ElementList::Kind::Multipasses, this)
{
}

HostRenderSettings* RenderSettings::GetNext() const { return As<RenderSettings>(Next()); }
HostRenderSettings* RenderSettings::GetPred() const { return As<RenderSettings>(Pred()); }
HostRenderSettings* RenderSettings::GetUp() const { return As<RenderSettings>(Parent()); }
HostRenderSettings* RenderSettings::GetDown() const { return As<RenderSettings>(FirstChild()); }
BaseVideoPost* RenderSettings::GetFirstVideoPost() const { return As<VideoPost>(m_videoPosts.first); }
HostMultipass* RenderSettings::GetFirstMultipass() const { return As<MultipassEntry>(m_multipasses.first); }

// The post must be detached and pred must be in this list; on refusal the caller keeps ownership.
// InsertMultipass works the same way.
bool RenderSettings::InsertVideoPost(BaseVideoPost* videoPost, BaseVideoPost* pred)
{
    auto* v = dynamic_cast<VideoPost*>(videoPost);
    auto* p = pred ? dynamic_cast<VideoPost*>(pred) : nullptr;
    if (!v || v->List() || (pred && (!p || p->List() != &m_videoPosts)))
        return false;
    m_videoPosts.Insert(v, p);
    return true;
}

bool RenderSettings::InsertMultipass(HostMultipass* pass, HostMultipass* pred)
{
    auto* m = dynamic_cast<MultipassEntry*>(pass);
    auto* p = pred ? dynamic_cast<MultipassEntry*>(pred) : nullptr;
    if (!m || m->List() || (pred && (!p || p->List() != &m_multipasses)))
        return false;
    m_multipasses.Insert(m, p);
    return true;
}

VideoPost* RenderSettings::AddVideoPost(Int32 type)
{
    if (!IsKnownType(type) || !IsTypeOf(type, VPbase))
        return nullptr;
    auto* v = new VideoPost(type);
    m_videoPosts.Append(v);
    return v;
}

MultipassEntry* RenderSettings::AddMultipass(Int32 passKind)
{
    auto* m = new MultipassEntry();
    m->GetDataInstance()->SetInt32(1000, passKind);
    m_multipasses.Append(m);
    return m;
}

// Adds the video posts and passes to the walk, so that they too are stamped and indexed with their
// settings.
void RenderSettings::ForEach(const std::function<void(Element&)>& fn)
{
    Element::ForEach(fn);
    for (Element* v = m_videoPosts.first; v; v = v->Next())
        v->ForEach(fn);
    for (Element* m = m_multipasses.first; m; m = m->Next())
        m->ForEach(fn);
}

HostTake* Take::GetNext() const { return As<Take>(Next()); }
HostTake* Take::GetPred() const { return As<Take>(Pred()); }
HostTake* Take::GetUp() const { return As<Take>(Parent()); }
HostTake* Take::GetDown() const { return As<Take>(FirstChild()); }

TakeData::TakeData(Document* document) : m_list(ElementList::Kind::Takes, nullptr)
{
    // Set before the insertion: the list has no owner, so this pointer is what lets Insert find
    // the document and index the main take.
    m_list.document = document;
    auto* main = new Take();
    main->SetName(HostString("Main"));
    m_list.Insert(main, nullptr);
    m_current = main;
}

// The main take stays first because AddTake puts other takes below it or below one of its
// descendants, not beside it.
Take* TakeData::Main() const
{
    return As<Take>(m_list.first);
}

HostTake* TakeData::GetMainTake() const
{
    return Main();
}

HostTake* TakeData::GetCurrentTake() const
{
    // A current take that was removed falls back to the main take.
    return m_current ? m_current : Main();
}

// Accepts a take only if the root of its tree is this document's main take. Null and takes of
// other documents are refused and the current one stays.
bool TakeData::SetCurrentTake(HostTake* take)
{
    auto* t = dynamic_cast<Take*>(take);
    if (!t)
        return false;
    const Element* top = t;
    while (Element* p = top->Parent())
        top = p;
    if (top != m_list.first)
        return false; // not one of this document's takes
    m_current = t;
    return true;
}

// Without a parent the take goes below the main take. The list it joins owns it.
Take* TakeData::AddTake(const std::string& name, Take* parent)
{
    auto* t = new Take();
    t->SetName(HostString(name.c_str()));
    (parent ? parent : Main())->Children().Append(t);
    return t;
}

// ---------------------------------------------------------------- documents

namespace {
std::mutex g_liveDocumentsMutex;
std::set<Document*> g_liveDocuments;
} // namespace

// Compares markers one document at a time. The lock ends with the call, so the caller has to make
// sure by other means that the document stays alive.
Document* FindLiveDocument(const HostMarker& marker)
{
    std::lock_guard<std::mutex> lock(g_liveDocumentsMutex);
    for (Document* doc : g_liveDocuments)
        if (doc->GetMarker() == marker)
            return doc;
    return nullptr;
}

// Returns the first match among the open documents, or null. ResolveLink takes the document's link
// mutex while the live-documents mutex is held, so code holding a link mutex must not ask for the
// live-documents mutex.
HostElement* ResolveLinkInLiveDocuments(const HostLink& link)
{
    std::lock_guard<std::mutex> lock(g_liveDocumentsMutex);
    for (Document* doc : g_liveDocuments)
        if (HostElement* e = doc->ResolveLink(link))
            return e;
    return nullptr;
}

Document::Document()
    : Element(DocumentType), m_objects(ElementList::Kind::Top, nullptr),
      m_materials(ElementList::Kind::Top, nullptr), m_renderSettings(ElementList::Kind::Top, nullptr),
      m_substanceAssets(ElementList::Kind::Top, nullptr)
{
    {
        std::lock_guard<std::mutex> lock(g_liveDocumentsMutex);
        g_liveDocuments.insert(this);
    }
    // These lists have no owner, so each must know its document before the first insertion, such
    // as the render settings added at the end of this constructor.
    m_objects.document = this;
    m_materials.document = this;
    m_renderSettings.document = this;
    m_substanceAssets.document = this;
    SetName(HostString("Untitled 1"));
    BaseContainer* data = GetDataInstance();
    data->Set(DOCUMENT_UNITSCALE, HostVariant(std::make_shared<const UnitScaleData>(1.0, UNIT_CM)));
    data->SetInt32(DOCUMENT_COLORPROFILE, 0);
    data->SetBool(DOCUMENT_LINEARWORKFLOW, true);
    // The document answers links to itself.
    Element::m_document = this;
    // The document sits in no list, so SubtreeJoined does not index it; its own marker is entered
    // by hand.
    IndexMarker(GetMarker(), this);
    // Building the take data already inserts the main take, which calls back into this document.
    // The stamp and list pointers above must be in place by then.
    m_takes = std::make_unique<TakeData>(this);
    // A new document thus starts with one set of render settings, which is also the active one.
    m_active = AddRenderSettings("My Render Setting");
}

Document::~Document()
{
    ForgetViewportMaterials(*this);
    {
        std::lock_guard<std::mutex> lock(g_liveDocumentsMutex);
        // Taken off the list before teardown starts, so that link and marker searches no longer
        // reach a half-destroyed document.
        g_liveDocuments.erase(this);
    }
    // Everything goes: removals need not keep the index or the active elements up to date.
    m_closing = true;
    // What the history keeps detached goes first, while the document still stands.
    m_redoGroups.clear();
    m_undoGroups.clear();
    m_takes.reset();
    m_hooks.clear();
    // With m_closing set, HoldDestroyed declines and Destroy frees for good.
    for (ElementList* list : {&m_objects, &m_materials, &m_renderSettings, &m_substanceAssets})
        while (list->first)
            list->first->Destroy();
    // The document's own shaders go here as well. Left to the base class destructor, their removal
    // would call into a Document whose members no longer exist.
    while (Shaders().first)
        Shaders().first->Destroy();
}

HostObject* Document::GetFirstObject() const { return As<Object>(m_objects.first); }
HostMaterial* Document::GetFirstMaterial() const { return As<Material>(m_materials.first); }
HostRenderSettings* Document::GetFirstRenderSettings() const { return As<RenderSettings>(m_renderSettings.first); }

// Puts the object into this document, below parent or at the top level when parent is null, behind
// pred or in front when pred is null. The parent must already be in this document. A refused
// object stays with the caller.
bool Document::InsertObject(HostObject* object, HostObject* parent, HostObject* pred)
{
    auto* o = dynamic_cast<Object*>(object);
    auto* up = parent ? dynamic_cast<Object*>(parent) : nullptr;
    auto* p = pred ? dynamic_cast<Object*>(pred) : nullptr;
    if (!o || o->List() || (parent && (!up || up->OwningDocument() != this)))
        return false;
    ElementList& list = up ? up->Children() : m_objects;
    // pred must be a sibling in the chosen list; an object from elsewhere in the document is not
    // accepted.
    if (pred && (!p || p->List() != &list))
        return false;
    list.Insert(o, p);
    return true;
}

bool Document::InsertMaterial(HostMaterial* material, HostMaterial* pred)
{
    auto* m = dynamic_cast<Material*>(material);
    auto* p = pred ? dynamic_cast<Material*>(pred) : nullptr;
    if (!m || m->List() || (pred && (!p || p->List() != &m_materials)))
        return false;
    m_materials.Insert(m, p);
    return true;
}

// Appends the selected materials in the order they were selected, not in list order: with A, B, C
// in the list and C selected before A, the result is C, A. What out already holds is kept.
void Document::GetSelectedMaterials(std::vector<HostMaterial*>& out) const
{
    std::vector<Element*> selected;
    for (Element* e = m_materials.first; e; e = e->Next())
        if (e->GetBits() & BIT_ACTIVE)
            selected.push_back(e);
    std::stable_sort(selected.begin(), selected.end(),
                     [](const Element* a, const Element* b) { return a->SelectionSerial() < b->SelectionSerial(); });
    for (Element* e : selected)
        out.push_back(As<Material>(e));
}

// Takes the first selected material in list order, which need not be the one selected last.
HostMaterial* Document::GetActiveMaterial() const
{
    for (Element* e = m_materials.first; e; e = e->Next())
        if (e->GetBits() & BIT_ACTIVE)
            return As<Material>(e);
    return nullptr;
}

// Leaves just this material selected; null clears the selection. The material is deselected along
// with the rest and then selected again, so it gets a fresh selection serial. Its other bits are
// kept.
void Document::SetActiveMaterial(HostMaterial* material)
{
    for (Element* e = m_materials.first; e; e = e->Next())
        if (e->GetBits() & BIT_ACTIVE)
            e->SetBits(e->GetBits() & ~BIT_ACTIVE);
    if (material)
        material->SetBits(material->GetBits() | BIT_ACTIVE);
}

namespace {

// Tells whether e or its topmost ancestor is in the given top list. An element reached through
// tags or caches stops at its own root and does not count.
bool InTree(const Element* e, const ElementList& top)
{
    if (!e)
        return false;
    while (Element* p = e->Parent())
        e = p;
    return e->List() == &top;
}

} // namespace

HostRenderSettings* Document::GetActiveRenderSettings()
{
    return RenderSettingsElement();
}

RenderSettings* Document::RenderSettingsElement()
{
    // Active settings that were removed fall back to the first ones.
    if (!m_active)
        m_active = As<RenderSettings>(m_renderSettings.first);
    return m_active;
}

namespace {

// Climbs from e to its root looking for top. A null e gives false, so callers may pass an unset
// active element.
bool IsAtOrBelow(const Element* e, const Element* top)
{
    for (; e; e = e->Parent())
        if (e == top)
            return true;
    return false;
}

} // namespace

// Drops the active settings when they, or an ancestor of theirs, are removed; the current take is
// treated likewise. Without this the pointers would go on naming elements outside the document.
// The getters then choose a fallback.
void Document::ElementLeaving(const Element* e)
{
    if (IsAtOrBelow(m_active, e))
        m_active = nullptr;
    if (m_takes)
        m_takes->TakeLeaving(e);
}

void TakeData::TakeLeaving(const Element* e)
{
    if (IsAtOrBelow(m_current, e))
        m_current = nullptr;
}

// Refuses null and settings that are not in this document's tree, leaving the active ones as they
// were.
bool Document::SetActiveRenderSettings(HostRenderSettings* settings)
{
    auto* rs = dynamic_cast<RenderSettings*>(settings);
    if (!rs || !InTree(rs, m_renderSettings))
        return false;
    m_active = rs;
    return true;
}

// Follows InsertObject: a null parent means the top level, pred must be in the chosen list, and
// ownership passes only on success.
bool Document::InsertRenderSettings(HostRenderSettings* settings, HostRenderSettings* parent,
                                    HostRenderSettings* pred)
{
    auto* rs = dynamic_cast<RenderSettings*>(settings);
    auto* up = parent ? dynamic_cast<RenderSettings*>(parent) : nullptr;
    auto* p = pred ? dynamic_cast<RenderSettings*>(pred) : nullptr;
    if (!rs || rs->List() || (parent && (!up || !InTree(up, m_renderSettings))))
        return false;
    ElementList& list = up ? up->Children() : m_renderSettings;
    if (pred && (!p || p->List() != &list))
        return false;
    list.Insert(rs, p);
    return true;
}

HostPath Document::GetFileName() const
{
    const HostVariant* v = GetDataInstance()->Find(DOCUMENT_FILENAME);
    return v ? v->GetPath() : HostPath();
}

Int32 Document::GetOrientation() const
{
    return GetDataInstance()->GetInt32(DOCUMENT_ORIENTATION, 0);
}

HostPath Document::GetPath() const
{
    const HostVariant* v = GetDataInstance()->Find(DOCUMENT_PATH);
    return v ? v->GetPath() : HostPath();
}

// Splits the path over two container entries, which GetFileName and GetPath read back; a document
// without them gives empty paths.
void Document::SetFilePath(const std::string& path)
{
    HostPath p(HostString(path.c_str()));
    GetDataInstance()->Set(DOCUMENT_FILENAME, HostVariant(HostPath(p.GetFileName())));
    GetDataInstance()->Set(DOCUMENT_PATH, HostVariant(p.GetDirectory()));
}

// Packs a marker of up to 16 bytes into a fixed-size key; longer ones return false and use the
// string index. The size is part of the key: the markers {1} and {1, 0} are padded to the same 16
// bytes and differ only in size.
bool Document::MakeShortMarker(const HostMarker& marker, ShortMarker& out)
{
    const Int32 size = marker.GetSize();
    if (size > 16)
        return false;
    unsigned char bytes[16] = {};
    std::memcpy(bytes, marker.GetBytes(), size_t(size));
    std::memcpy(&out.high, bytes, 8);
    std::memcpy(&out.low, bytes + 8, 8);
    out.size = size;
    return true;
}

// Probes from the key's home slot to the next ones until it finds the key or an empty slot. It
// ends because emplace keeps at least half the slots empty.
Document::FlatMarkerMap::Slot* Document::FlatMarkerMap::find(const ShortMarker& key) const
{
    // Also covers the table that has no slots yet, for which the mask below would be meaningless.
    if (m_used == 0)
        return nullptr;
    // The table size is a power of two, so the mask wraps the index: in a table of 16, slot 15 is
    // followed by slot 0.
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Home(key);; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (!slot.second)
            return nullptr;
        if (slot.first == key)
            return &slot;
    }
}

// Returns the slot and whether it is new; an existing key keeps its element. Growth moves the
// slots, so slot pointers from before the call may no longer be good.
std::pair<Document::FlatMarkerMap::Slot*, bool> Document::FlatMarkerMap::emplace(const ShortMarker& key, Element* e)
{
    if (Slot* at = find(key))
        return {at, false};
    // Keeps the table at most half full: 16 slots take 8 keys, and for the ninth (8 + 1) * 2 is
    // more than 16. An empty table grows on its first key.
    if ((m_used + 1) * 2 > m_slots.size())
        Grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = Home(key);
    while (m_slots[i].second)
        i = (i + 1) & mask;
    m_slots[i] = Slot{key, e};
    ++m_used;
    return {&m_slots[i], true};
}

// Takes a slot of this table that is in use. Other entries may move, so slot pointers held
// elsewhere are no longer good afterwards.
void Document::FlatMarkerMap::erase(Slot* slot)
{
    // Backward shift: every slot of the run after the hole that may move into it does, so that
    // no probe stops at a gap before its key.
    const size_t mask = m_slots.size() - 1;
    size_t hole = size_t(slot - m_slots.data());
    for (size_t j = (hole + 1) & mask; m_slots[j].second; j = (j + 1) & mask) {
        const size_t home = Home(m_slots[j].first);
        // An entry stays if its home lies after the hole and up to its own slot, going round the
        // end. With the hole at 3 and j at 5, home 4 stays and home 3 moves. With the hole at 14
        // and j at 1 in a table of 16, home 15 stays and home 14 moves.
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays)
            continue;
        m_slots[hole] = m_slots[j];
        hole = j;
    }
    m_slots[hole] = Slot{};
    --m_used;
}

void Document::FlatMarkerMap::Grow()
{
    std::vector<Slot> old = std::move(m_slots);
    // Goes from 0 to 16 slots, then 32, 64 and so on, which keeps the size a power of two.
    m_slots.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.second)
            continue;
        // Homes are worked out again for the new size. The keys are known to be distinct, so
        // finding an empty slot is enough.
        size_t i = Home(slot.first);
        while (m_slots[i].second)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

// The first element with a marker is the one links resolve to. Later elements with the same marker
// wait in shadowed, so that they can take over when the first one leaves.
template <class Key, class Hash, class First>
void Document::MarkerIndex<Key, Hash, First>::Add(const Key& key, Element* e)
{
    if (!first.emplace(key, e).second)
        shadowed.emplace(key, e);
}

// Removes just this element's claim on the key. If A and then B were added with the same marker,
// dropping B leaves A, while dropping A promotes B. A key or element that is not there is ignored.
template <class Key, class Hash, class First>
void Document::MarkerIndex<Key, Hash, First>::Drop(const Key& key, const Element* e)
{
    auto it = first.find(key);
    if (it == first.end())
        return;
    if (it->second != e) {
        auto [at, end] = shadowed.equal_range(key);
        for (; at != end; ++at)
            if (at->second == e) {
                shadowed.erase(at);
                return;
            }
        return;
    }
    // When the resolving element leaves, a waiting one takes its slot; the key itself goes only
    // when no element is left for it.
    auto next = shadowed.find(key);
    if (next == shadowed.end()) {
        first.erase(it);
        return;
    }
    it->second = next->second;
    shadowed.erase(next);
}

// Chooses the index by marker size; UnindexMarker must choose the same way or entries would stay
// behind. Apart from the constructor, callers hold m_linkMutex.
void Document::IndexMarker(const HostMarker& marker, Element* e)
{
    ShortMarker key;
    if (MakeShortMarker(marker, key))
        m_shortLinkIndex.Add(key, e);
    else
        m_linkIndex.Add(std::string(reinterpret_cast<const char*>(marker.GetBytes()), size_t(marker.GetSize())), e);
}

void Document::UnindexMarker(const HostMarker& marker, const Element* e)
{
    ShortMarker key;
    if (MakeShortMarker(marker, key))
        m_shortLinkIndex.Drop(key, e);
    else
        m_linkIndex.Drop(std::string(reinterpret_cast<const char*>(marker.GetBytes()), size_t(marker.GetSize())), e);
}

// Makes cached results that depend on tree order, such as the one in PluginObjects, out of date
// without an insertion or removal.
void Document::StructureChanged()
{
    NextStructureGeneration();
}

// Stamps the whole subtree with this document and makes its markers resolvable. It runs from
// Insert, so the subtree is already linked.
void Document::SubtreeJoined(Element& root)
{
    if (m_closing)
        return;
    // Held for the entire walk and not recursive: code in the callback must not call ResolveLink,
    // SetMarker or anything else that takes this mutex.
    std::lock_guard<std::mutex> lock(m_linkMutex);
    root.ForEach([this](Element& e) {
        e.m_document = this;
        IndexMarker(e.GetMarker(), &e);
        if (e.PluginInstance())
            if (auto* o = dynamic_cast<Object*>(&e))
                m_pluginObjects.insert(o);
    });
    m_pluginOrderValid = false;
}

// Reverses SubtreeJoined before the links are cut. Once the stamp is cleared, marker changes on
// the detached elements no longer touch this index.
void Document::SubtreeLeaving(Element& root)
{
    if (m_closing)
        return;
    ElementLeaving(&root);
    std::lock_guard<std::mutex> lock(m_linkMutex);
    root.ForEach([this](Element& e) {
        UnindexMarker(e.GetMarker(), &e);
        e.m_document = nullptr;
        if (e.PluginInstance())
            if (auto* o = dynamic_cast<Object*>(&e))
                m_pluginObjects.erase(o);
    });
    m_pluginOrderValid = false;
}

// Covers plug-in data made or released while the object is in the document; joining and leaving
// handle the other cases. Elements that are not objects of this document are ignored.
void Document::PluginDataChanged(Element& e, bool made)
{
    auto* o = dynamic_cast<Object*>(&e);
    if (m_closing || !o || o->m_document != this)
        return;
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (made)
        m_pluginObjects.insert(o);
    else
        m_pluginObjects.erase(o);
    m_pluginOrderValid = false;
}

// Returns the document's plug-in objects in tree order, parents before their children. The order
// is kept until the set of objects or the structure generation changes. The caller gets a copy and
// can go through it without the lock.
std::vector<Object*> Document::PluginObjects()
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    const UInt64 generation = StructureGeneration();
    if (m_pluginOrderValid && m_pluginOrderGeneration == generation)
        return m_pluginOrder;
    // Document order is the order of the paths of sibling positions from the top list.
    std::vector<std::pair<std::vector<size_t>, Object*>> placed;
    for (Object* o : m_pluginObjects) {
        std::vector<size_t> path;
        const Element* e = o;
        // Collects sibling positions from the object up to its root. The second child of the first
        // top object collects 1, 0, which reads 0, 1 once reversed. Its parent has the path 0, a
        // prefix, and therefore sorts before it.
        for (;;) {
            size_t k = 0;
            for (const Element* p = e->Pred(); p; p = p->Pred())
                ++k;
            path.push_back(k);
            Element* up = e->Parent();
            if (!up)
                break;
            e = up;
        }
        // By now e is the topmost ancestor; only those standing in the object list belong to the
        // visible tree order.
        if (e->List() != &m_objects)
            continue; // in a cache or a scene hook's objects
        std::reverse(path.begin(), path.end());
        placed.emplace_back(std::move(path), o);
    }
    // No two objects in the tree share a path, so the pointers in the pairs do not influence the
    // order.
    std::sort(placed.begin(), placed.end());
    m_pluginOrder.clear();
    for (auto& [path, o] : placed)
        m_pluginOrder.push_back(o);
    m_pluginOrderGeneration = generation;
    m_pluginOrderValid = true;
    return m_pluginOrder;
}

void Document::MarkerChanging(Element& e, const HostMarker& next)
{
    // Only what the document holds is indexed (its tree and its views; not the views' cameras).
    if (m_closing || e.m_document != this)
        return;
    // The old entry goes and the new one comes under one lock, so a lookup on another thread does
    // not meet the gap between them.
    std::lock_guard<std::mutex> lock(m_linkMutex);
    UnindexMarker(e.GetMarker(), &e);
    IndexMarker(next, &e);
}

// Returns the element a link points at, or null for an empty link or a marker that is not in this
// document. Where several elements share the marker, the one held in first is returned.
HostElement* Document::ResolveLink(const HostLink& link) const
{
    if (link.IsEmpty())
        return nullptr;
    std::lock_guard<std::mutex> lock(m_linkMutex);
    const HostMarker& t = link.GetTarget();
    ShortMarker key;
    if (MakeShortMarker(t, key)) {
        auto it = m_shortLinkIndex.first.find(key);
        return it == m_shortLinkIndex.first.end() ? nullptr : it->second;
    }
    auto it = m_linkIndex.first.find(std::string_view(reinterpret_cast<const char*>(t.GetBytes()), size_t(t.GetSize())));
    return it == m_linkIndex.first.end() ? nullptr : it->second;
}

// Opens an edit. Calls may nest, and only the outermost one starts a group: two starts followed by
// two ends take the depth through 1, 2, 1, 0 and leave a single group to undo.
bool Document::StartUndo()
{
    if (m_undoRefused)
        return false;
    if (m_undoDepth++ == 0) {
        m_undoGroups.emplace_back();
        // A new edit forgets what could be redone.
        m_redoGroups.clear();
    }
    return true;
}

namespace {

bool IsChangeStep(Int32 kind)
{
    return kind == UNDOTYPE_CHANGE || kind == UNDOTYPE_CHANGE_NOCHILDREN || kind == UNDOTYPE_CHANGE_SMALL;
}

// The step's element now: a graph node is looked up by uid in its master (null once freed).
HostElement* StepElement(const UndoStep& step)
{
    if (step.master)
        return NodeGraph::IsLive(step.master) ? step.master->FindByUid(step.uid) : nullptr;
    return step.element;
}

// What the element stores beyond its name and container, kept for an undo; null for an element
// of no host kind.
std::shared_ptr<const Element> StoredFields(const HostElement* element)
{
    const auto* e = dynamic_cast<const Element*>(element);
    // The bare copy has the same type and class as the element, and making it does not create
    // plug-in data.
    std::unique_ptr<Element> stored = e ? MakeBareElement(e->GetType()) : nullptr;
    if (!stored)
        return nullptr;
    e->CopyStoredFieldsTo(*stored);
    return stored;
}

// What the step's element (or master) is now, as a step that restores it.
UndoStep CurrentState(const UndoStep& step)
{
    // Starts from the old step so that the new one names the same element, master and uid.
    UndoStep now = step;
    if (step.kind == UNDOTYPE_MASTER) {
        std::string text;
        // If the master has been freed or gives no snapshot, the field stays null and ApplyState
        // passes over the step.
        now.snapshot = NodeGraph::IsLive(step.master) && step.master->Snapshot(text)
                           ? std::make_shared<const std::string>(text)
                           : nullptr;
        return now;
    }
    HostElement* e = StepElement(step);
    // Cleared first: if the element cannot be found now, the step carries no state and will not
    // write the old one back by mistake.
    now.before = nullptr;
    now.stored = nullptr;
    if (e && IsChangeStep(step.kind)) {
        now.elementName = e->GetName().ToUtf8();
        if (const BaseContainer* data = e->GetDataInstance())
            now.before = std::make_shared<BaseContainer>(*data);
        now.stored = StoredFields(e);
    }
    return now;
}

// The history's hold on a detached element: it frees the element only while it is in no list.
std::shared_ptr<Element> HoldDetached(Element& e)
{
    return std::shared_ptr<Element>(&e, [](Element* held) {
        if (!held->List())
            delete held;
    });
}

// Where a removed element stood, so that undo can put it back there.
void RecordPlace(UndoStep::Removal& r, Element& e)
{
    // Must run while the element is still linked, since the list and the position are lost on
    // removal.
    r.list = e.List();
    r.owner = r.list ? r.list->owner : nullptr;
    // The marker lets PutBack find out later whether the owner is in the document, without
    // trusting the stored pointer alone.
    r.ownerMarker = r.owner ? r.owner->GetMarker() : HostMarker();
    r.marker = e.GetMarker();
    r.position = 0;
    // Counts the elements in front of e: in the list A, B, C the position of C is 2.
    for (Element* p = r.list ? r.list->first : nullptr; p && p != &e; p = p->Next())
        ++r.position;
}

// Writes a recorded state back to the element or master. Steps without a state, and those whose
// target is gone, do nothing.
void ApplyState(const UndoStep& step)
{
    if (step.kind == UNDOTYPE_MASTER) {
        if (NodeGraph::IsLive(step.master) && step.snapshot)
            step.master->RestoreSnapshot(*step.snapshot);
        return;
    }
    HostElement* e = StepElement(step);
    if (!e || !step.before)
        return;
    if (BaseContainer* data = e->GetDataInstance())
        *data = *step.before;
    auto* element = dynamic_cast<Element*>(e);
    // The extra fields are copied only between elements of one type, as the copy relies on both
    // having the same fields.
    if (element && step.stored && step.stored->GetType() == element->GetType())
        step.stored->CopyStoredFieldsTo(*element);
    // The name's change marks the data changed; a restored matrix is a matrix change too.
    e->SetName(HostString(step.elementName.c_str()));
    if (element && step.stored && IsTypeOf(element->GetType(), Obase))
        element->SetDirty(DIRTYFLAGS_MATRIX);
}

} // namespace

// Records one step in the open group and returns false if no edit is open. For changes and
// deletions it must be called before the edit, because the state or place is captured right here.
bool Document::AddUndo(Int32 kind, HostElement* element)
{
    if (m_undoDepth == 0 || !element)
        return false;
    UndoStep step;
    step.kind = kind;
    step.element = element;
    step.elementName = element->GetName().ToUtf8();
    // A graph node is remembered by master and uid rather than by its address, so the step can
    // find the node again after its master has been restored. EnsureUids comes first so that there
    // is a uid to store.
    if (auto* node = dynamic_cast<GraphNode*>(element); node && node->Master()) {
        node->Master()->EnsureUids();
        step.master = node->Master();
        step.uid = node->uid;
    }
    if (IsChangeStep(kind))
        if (const BaseContainer* data = element->GetDataInstance()) {
            step.before = std::make_shared<BaseContainer>(*data);
            step.stored = StoredFields(element);
        }
    // If the element were already removed, no list would be recorded, and HoldDestroyed would not
    // match the step.
    if (kind == UNDOTYPE_DELETE && !step.master)
        if (auto* e = dynamic_cast<Element*>(element))
            RecordPlace(step.removal, *e);
    m_undoGroups.back().push_back(std::move(step));
    return true;
}

// Decides whether a destroyed element is kept for undo. That needs an open edit with a deletion
// step for this element, recorded while it was in a list and not yet holding it. On false, Destroy
// frees the element.
bool Document::HoldDestroyed(Element& element)
{
    if (m_closing || m_undoDepth == 0 || m_undoGroups.empty())
        return false;
    std::vector<UndoStep>& group = m_undoGroups.back();
    // Searched from the newest step back, so an element deleted twice in one edit is tied to its
    // latest deletion.
    for (auto it = group.rbegin(); it != group.rend(); ++it)
        if (it->kind == UNDOTYPE_DELETE && it->element == &element && it->removal.list && !it->removal.held) {
            it->removal.held = HoldDetached(element);
            return true;
        }
    return false;
}

// Records the whole node graph as text before it is edited. Nothing is recorded if no edit is open
// or the snapshot fails.
bool Document::AddMasterUndo(NodeGraph& master)
{
    if (m_undoDepth == 0)
        return false;
    std::string text;
    if (!master.Snapshot(text))
        return false;
    UndoStep step;
    step.kind = UNDOTYPE_MASTER;
    step.master = &master;
    step.snapshot = std::make_shared<const std::string>(std::move(text));
    m_undoGroups.back().push_back(std::move(step));
    return true;
}

// Returns a held element to its recorded place and gives ownership back to the list. If it fails,
// the step keeps its hold, so the element is not lost.
bool Document::PutBack(UndoStep& step)
{
    UndoStep::Removal& r = step.removal;
    if (!r.held || !r.list)
        return false;
    // The place still exists: a document list of this document, or the list of an owner that is
    // in the document again (owners come back first, as the steps are undone in reverse).
    const bool placeLive =
        r.owner ? r.owner == this || ResolveLink(HostLink(r.ownerMarker)) == static_cast<HostElement*>(r.owner)
                : r.list->document == this;
    if (!placeLive)
        return false;
    Element* pred = nullptr;
    // Walks to the element that should stand in front: position 0 leaves pred null and inserts at
    // the front, position 2 stops at the second element. In a list that has become shorter, the
    // element goes to the end.
    size_t index = 0;
    for (Element* p = r.list->first; p && index < r.position; p = p->Next(), ++index)
        pred = p;
    Element* e = r.held.get();
    r.list->Insert(e, pred);
    // Insert refuses silently, so success is read from the element's list before the hold is given
    // up.
    if (e->List() != r.list)
        return false;
    // The list owns it again (the holder frees only a detached element); the step keeps naming
    // it for a redo.
    r.held.reset();
    r.putBack = true;
    return true;
}

// Reverts the newest closed group and moves it to the redo history. Refused while an edit is open
// or when there is nothing to undo.
bool Document::Undo()
{
    if (m_undoDepth > 0 || m_undoGroups.empty())
        return false;
    std::vector<UndoStep> group = std::move(m_undoGroups.back());
    m_undoGroups.pop_back();
    // What redo brings back: every changed element and master as it is now.
    std::vector<UndoStep> redo;
    // Taken before any step is reverted; afterwards the state that redo needs would be gone.
    for (const UndoStep& step : group)
        if (step.kind == UNDOTYPE_MASTER || IsChangeStep(step.kind))
            redo.push_back(CurrentState(step));
    // Newest first. If a child was deleted and then its parent, the parent returns first, and the
    // child then finds its owner in the document.
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
        if (it->kind == UNDOTYPE_MASTER || it->before) {
            ApplyState(*it);
        } else if (it->kind == UNDOTYPE_DELETE) {
            PutBack(*it);
        } else if (it->kind == UNDOTYPE_NEW) {
            auto* element = dynamic_cast<Element*>(StepElement(*it));
            if (!element)
                continue;
            if (it->master || !element->List()) {
                // A node comes back with its restored master (by uid).
                element->Destroy();
                // The element may have been freed by Destroy, so the step must not name it any
                // longer.
                if (!it->master)
                    it->element = nullptr;
                continue;
            }
            // Kept detached with its place, so that a redo brings the same element back.
            RecordPlace(it->removal, *element);
            element->Remove();
            it->removal.held = HoldDetached(*element);
            it->removal.putBack = false;
        }
    }
    // The group keeps the elements it holds, while the second part carries the states to write
    // back on redo.
    m_redoGroups.emplace_back(std::move(group), std::move(redo));
    Runtime().PostUpdate();
    return true;
}

// Repeats the group undone last: changed states first, then created elements, then deletions.
// Refused while an edit is open.
bool Document::Redo()
{
    if (m_undoDepth > 0 || m_redoGroups.empty())
        return false;
    auto [group, redo] = std::move(m_redoGroups.back());
    m_redoGroups.pop_back();
    for (const UndoStep& step : redo)
        ApplyState(step);
    // What the undo of its creation took out comes back in its place, owners first.
    for (UndoStep& step : group)
        if (step.kind == UNDOTYPE_NEW && step.removal.held && PutBack(step))
            step.removal.putBack = false;
    // What the undo put back is removed again, and kept for the next undo. The element is found
    // by its marker: one freed since is not touched.
    for (UndoStep& step : group) {
        UndoStep::Removal& r = step.removal;
        if (step.kind != UNDOTYPE_DELETE || !r.putBack)
            continue;
        // Cleared even if the element turns out to be gone, so that a later redo does not try
        // again.
        r.putBack = false;
        // The marker must lead to the very element the step names. A different element that now
        // answers to the marker is left alone.
        HostElement* now = ResolveLink(HostLink(r.marker));
        auto* e = now == step.element ? dynamic_cast<Element*>(now) : nullptr;
        if (!e)
            continue;
        // Recorded afresh, since siblings may have come or gone since the first deletion.
        RecordPlace(r, *e);
        e->Remove();
        r.held = HoldDetached(*e);
    }
    // Goes straight onto the undo history: StartUndo would clear the remaining redo groups, and
    // further redos would be impossible.
    m_undoGroups.push_back(std::move(group));
    Runtime().PostUpdate();
    return true;
}

// Closes one level of nesting. Undo and Redo work again once the outermost level is closed.
bool Document::EndUndo()
{
    if (m_undoDepth == 0)
        return false;
    --m_undoDepth;
    return true;
}

// Adds the object at the end of the parent's children, or of the top level without a parent. That
// list owns it; a type that makes no object gives null.
Object* Document::AddObject(Int32 type, const std::string& name, Object* parent)
{
    std::unique_ptr<Element> e = MakeElement(type);
    if (!e || !IsTypeOf(type, Obase))
        return nullptr;
    auto* o = static_cast<Object*>(e.release());
    o->SetName(HostString(name.c_str()));
    (parent ? parent->Children() : m_objects).Append(o);
    return o;
}

Material* Document::AddMaterial(Int32 type, const std::string& name)
{
    if (!IsKnownType(type) || !IsTypeOf(type, Mbase))
        return nullptr;
    auto m = std::make_unique<Material>(type);
    // A plug-in material gets its data as the host makes any element of its type.
    if (!m->MakePluginData())
        return nullptr;
    m->SetName(HostString(name.c_str()));
    m_materials.Append(m.get());
    return m.release();
}

RenderSettings* Document::AddRenderSettings(const std::string& name, RenderSettings* parent)
{
    auto* rs = new RenderSettings();
    rs->SetName(HostString(name.c_str()));
    (parent ? parent->Children() : m_renderSettings).Append(rs);
    return rs;
}

// Visits what currently stands in the document's lists, its takes and its hooks. Elements that
// only the undo history holds are not reached.
void Document::ForEach(const std::function<void(Element&)>& fn)
{
    Element::ForEach(fn);
    for (ElementList* list : {&m_objects, &m_materials, &m_renderSettings, &m_substanceAssets})
        for (Element* e = list->first; e; e = e->Next())
            e->ForEach(fn);
    // The take data is absent while the document is being built and again once the destructor has
    // released it.
    if (m_takes)
        for (Element* t = m_takes->List().first; t; t = t->Next())
            t->ForEach(fn);
    for (auto& [id, hook] : m_hooks)
        hook->ForEach(fn);
}

} // namespace kxhost

// Turning recording off keeps the reads collected so far until TakeParameterReads fetches them.
void kxtest::SetParameterReadRecording(bool on)
{
    kxhost::g_recordReads.store(on, std::memory_order_relaxed);
}

std::vector<kxtest::ParameterRead> kxtest::TakeParameterReads()
{
    std::lock_guard<std::mutex> guard(kxhost::g_readsMutex);
    // Hands the collected reads over and leaves an empty list in one step under the lock, so a
    // read recorded at the same time is neither lost nor returned twice.
    return std::exchange(kxhost::g_reads, {});
}
