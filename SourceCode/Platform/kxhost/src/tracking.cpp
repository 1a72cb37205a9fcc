/*
 * Keeps state about scene elements outside the elements themselves: status bits keyed by marker
 * bytes and message handlers keyed by type, both in one process-wide object behind a mutex. A
 * table of function pointers offers color, visibility, cache position, status bit and active
 * object queries; the status bit query reads that shared state, while the others read the objects
 * directly. An element message is counted and then routed to the nearest handler up the type
 * chain, which runs after the mutex is released. ResetObjectState empties the shared state but
 * leaves the per-thread cache numbering alone.
 */
#include "kxhost/tracking.h"

#include "kxhost/document.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kxhost {
namespace {

// The view does not own its bytes, so SetStatusBit copies them into a std::string before storing a
// key. The length comes from GetSize, which makes zero bytes inside a marker part of the key.
std::string_view MarkerKey(const HostElement* element)
{
    const HostMarker& m = element->GetMarker();
    return std::string_view(reinterpret_cast<const char*>(m.GetBytes()), size_t(m.GetSize()));
}

// Together with std::equal_to<> the is_transparent tag lets find take a string_view without
// building a string. Stored std::string keys convert to a view as well, so both forms hash alike.
struct MarkerHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};

struct ObjectState {
    std::mutex mutex;
    // Keyed by marker: markers are never reused within a session, addresses are. Scans ask for
    // every object they meet; the lookup takes the marker's bytes in place.
    std::unordered_map<std::string, std::set<Int32>, MarkerHash, std::equal_to<>> statusBits;
    std::map<Int32, ElementMessageHandler> handlers;
    // Atomic because a dispatch counts its message before it takes the mutex.
    std::atomic<Int64> messages{0};
};

ObjectState& State()
{
    static ObjectState state;
    return state;
}

bool GetColorProperties(const HostObject* object, ObjectColorProperties* out)
{
    if (!object || !out)
        return false;
    const BaseContainer* data = object->GetDataInstance();
    out->mode = data->GetInt32(OBJECT_COLORMODE, 0);
    // A missing color parameter, or one that is not a vector, still counts as success and gives
    // white.
    HostVariant v;
    out->color = object->GetParameter(DescriptionId(OBJECT_COLOR), v, 0) && v.GetType() == HostVariant::Type::Vector
                     ? v.GetVector()
                     : Vector(1, 1, 1);
    return true;
}

double GetVisibility(const HostObject* object, double parentVisibility)
{
    if (!object)
        return parentVisibility;
    double own = object->GetDataInstance()->GetFloat(OBJECT_VISIBILITY, 1.0);
    // Written as a negation so that NaN also ends up as 0; a plain own < 0.0 would let it into the
    // product. An own value of 1.5 below a parent at 0.5 gives 0.5, as values above 1 are capped.
    if (!(own >= 0.0))
        own = 0.0;
    return parentVisibility * std::min(own, 1.0);
}

// Calls visit(node, position) for root and everything below it in pre-order until it answers false.
template <class Visit>
void PreOrder(const HostObject* root, Visit visit)
{
    Int32 index = 0;
    const HostObject* node = root;
    while (node) {
        if (!visit(node, index))
            return;
        ++index;
        if (HostObject* down = node->GetDown()) {
            node = down;
            continue;
        }
        // Climbs to the nearest ancestor that has a next sibling but stops at the root, whose own
        // siblings are outside the tree. For A with children B and D, and C below B, the positions
        // are A 0, B 1, C 2, D 3.
        while (node && !node->GetNext() && node != root)
            node = node->GetUp();
        if (!node || node == root)
            break;
        node = node->GetNext();
    }
}

// Pre-order position below the root of the generator cache that holds the object.
Int32 GetCacheIndex(const HostObject* object)
{
    if (!object || !object->GetCacheParent())
        return -1;
    const HostObject* root = object;
    while (HostObject* up = root->GetUp())
        root = up;
    if (!dynamic_cast<const Object*>(root)) {
        Int32 found = -1;
        PreOrder(root, [&](const HostObject* node, Int32 index) {
            if (node == object)
                found = index;
            return found < 0;
        });
        return found;
    }
    // Scans ask for every object of a cache: each thread numbers the last cache it was asked
    // about once and keeps the numbers while no list anywhere changed.
    struct Numbering {
        const HostObject* root = nullptr;
        UInt64 generation = 0;
        std::unordered_map<const HostObject*, Int32> positions;
    };
    thread_local Numbering seen;
    // Read before the walk: if a list changes meanwhile, the numbers are stored under the older
    // generation and the next call numbers again.
    const UInt64 generation = StructureGeneration();
    // The root's address alone is not enough, since the tree below the same root may have changed.
    if (seen.root != root || seen.generation != generation) {
        seen.positions.clear();
        PreOrder(root, [&](const HostObject* node, Int32 index) {
            seen.positions.emplace(node, index);
            return true;
        });
        seen.root = root;
        seen.generation = generation;
    }
    auto it = seen.positions.find(object);
    return it != seen.positions.end() ? it->second : -1;
}

bool StatusBit(const HostElement* element, Int32 bit)
{
    return GetStatusBit(element, bit);
}

void CollectActive(HostObject* first, bool parentActive, Int32 flags, std::vector<HostObject*>& out)
{
    for (HostObject* o = first; o; o = o->GetNext()) {
        bool active = (o->GetBits() & BIT_ACTIVE) != 0;
        // Without ACTIVEOBJECTS_CHILDREN an active object is left out as soon as one ancestor is
        // active, even with inactive objects between them, because parentActive stays true all the
        // way down.
        if (active && (!parentActive || (flags & ACTIVEOBJECTS_CHILDREN)))
            out.push_back(o);
        CollectActive(o->GetDown(), parentActive || active, flags, out);
    }
}

void GetActiveObjects(HostDocument* document, Int32 flags, std::vector<HostObject*>* out)
{
    if (!out)
        return;
    out->clear();
    if (document)
        CollectActive(document->GetFirstObject(), false, flags, *out);
}

HostObjectStateLibrary g_library{1,
                                 Int32(sizeof(HostObjectStateLibrary)),
                                 &GetColorProperties,
                                 &GetVisibility,
                                 &GetCacheIndex,
                                 &StatusBit,
                                 &GetActiveObjects};

} // namespace

bool DispatchElementMessage(HostElement& element, Int32 id, void* data, bool& handled)
{
    ObjectState& s = State();
    s.messages.fetch_add(1);
    ElementMessageHandler handler;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Starts at the element's own type, so the most specific handler wins; type 0 ends the
        // chain. The handler is copied so that it can run without the lock and may itself call
        // functions that take it.
        for (Int32 type = element.GetType(); type != 0 && !handler; type = BaseTypeOf(type)) {
            auto it = s.handlers.find(type);
            if (it != s.handlers.end())
                handler = it->second;
        }
    }
    // Tells whether a handler was found, not what it answered: a false result with handled true is
    // the handler's own answer.
    handled = bool(handler);
    return handler ? handler(element, id, data) : false;
}

const HostObjectStateLibrary* ObjectStateLibrary()
{
    return &g_library;
}

void SetStatusBit(const HostElement* element, Int32 bit, bool on)
{
    if (!element)
        return;
    ObjectState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.statusBits.find(MarkerKey(element));
    if (it == s.statusBits.end()) {
        if (!on)
            return;
        it = s.statusBits.emplace(std::string(MarkerKey(element)), std::set<Int32>()).first;
    }
    // An element whose last bit goes off loses its entry, so the map holds just the elements with
    // at least one bit on.
    if (on)
        it->second.insert(bit);
    else if (it->second.erase(bit) && it->second.empty())
        s.statusBits.erase(it);
}

bool GetStatusBit(const HostElement* element, Int32 bit)
{
    if (!element)
        return false;
    ObjectState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.statusBits.find(MarkerKey(element));
    return it != s.statusBits.end() && it->second.count(bit) != 0;
}

void SetElementMessageHandler(Int32 type, ElementMessageHandler handler)
{
    ObjectState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (handler)
        s.handlers[type] = std::move(handler);
    else
        s.handlers.erase(type);
}

Int64 ElementMessageCount()
{
    return State().messages.load();
}

void ResetObjectState()
{
    ObjectState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.statusBits.clear();
    s.handlers.clear();
    s.messages.store(0);
}

} // namespace kxhost
