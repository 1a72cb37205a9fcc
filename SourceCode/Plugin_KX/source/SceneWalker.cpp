/*
 * Walks the object tree depth first and reports what it meets through virtual callbacks. Visit is
 * the recursive centre: Enter chooses a mask, then a multi-instance expansion, a deform cache, a
 * generator cache or the object itself is followed, then the children, then Leave.
 * ObjectStackWalker records the current path in Enter and Leave, and its VisitObject follows
 * instance links by calling Visit again on the reference. That path is what stops an instance from
 * recursing into itself, so Enter and Leave have to stay paired. The document must be set before
 * Visit, since links are resolved against it.
 */
#include "SceneWalker.h"

#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/host.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr Int32 kLightObject = 1036751; // "Olwlight"
constexpr Int32 kCloner = 1018639;
constexpr Int32 kCloneIndexEntry = 440000062;

// Multi-instance object settings.
constexpr Int32 kMultiListMode = 1000; // integer 1: the items to show come from object lists
constexpr Int32 kMultiAllSteps = 1004;
constexpr Int32 kMultiFirstOnly = 1013;
constexpr Int32 kMultiOffset = 1014;

// Null without host services. Callers also test each function pointer they use, so an absent entry
// only disables the feature that needs it.
const HostMultiInstanceLibrary* MultiInstanceLibrary()
{
    HostServices* h = kx::Host();
    return h ? static_cast<const HostMultiInstanceLibrary*>(
                   h->LookupLibrary(LIBRARY_MULTI_INSTANCES, Int32(sizeof(HostMultiInstanceLibrary))))
             : nullptr;
}

const HostInstanceLibrary* InstanceLibrary()
{
    HostServices* h = kx::Host();
    return h ? static_cast<const HostInstanceLibrary*>(
                   h->LookupLibrary(LIBRARY_INSTANCES, Int32(sizeof(HostInstanceLibrary))))
             : nullptr;
}

// The first item of a multi-instance range, from the current item moved back by the offset.
int64_t FirstItem(int32_t current, int32_t steps, double offset)
{
    // With current 10, steps 12 and offset 0.5 this gives 10 - 13 * 0.5 = 3.5, which is cut to
    // item 3.
    double h = double(current);
    if (steps > 0 && offset > 0)
        h -= (double(steps) + 1.0) * offset;
    // Written as a negation so that NaN also ends at 0; converting NaN to an integer would be
    // undefined.
    if (!(h > 0))
        return 0;
    // The cap keeps the result within 32 bits.
    return h >= 2147483647.0 ? 2147483647 : int64_t(h);
}

// The position of child among the children of parent, -1 when it is none of them.
int64_t ChildIndex(const HostObject* parent, const HostObject* child)
{
    // Counts siblings from 0, so the result doubles as an item index in VisitMultiInstance.
    int64_t k = 0;
    for (const HostObject* c = parent->GetDown(); c; c = c->GetNext(), ++k)
        if (c == child)
            return k;
    return -1;
}

} // namespace

// ---------------------------------------------------------------- SceneWalker

void SceneWalker::Walk(HostDocument* doc)
{
    // Set before Begin, so that overrides can already use it. A null document still gets its Begin
    // and End, with nothing between them.
    document = doc;
    Begin(doc);
    if (doc)
        for (HostObject* o = doc->GetFirstObject(), *next = nullptr; o; o = next) {
            // Asked first, the next object comes from memory while this one's tree is walked.
            next = o->GetNext();
            Visit(o, WalkContext{});
        }
    // ObjectStackWalker::VisitObject reads this flag to treat render instances among these objects
    // as plain ones.
    inHookObjects = true;
    if (HostElement* hook = doc ? doc->FindSceneHook(ID_WALK_SCENE_HOOK) : nullptr) {
        // Stays null when the hook does not answer. Only this one root is visited, with what hangs
        // below it; its siblings are not followed.
        HostObject* extra = nullptr;
        hook->Message(MSG_SCENEHOOK_OBJECTS, &extra);
        if (extra)
            Visit(extra, WalkContext{});
    }
    inHookObjects = false;
    End(doc);
}

void SceneWalker::Visit(HostObject* object, WalkContext context)
{
    LWKX_ASSERT(document != nullptr);
    if (!object)
        return;
    // Preset, so an Enter override that leaves the mask alone gets the full visit.
    int32_t mask = VisitAll;
    Enter(object, context, mask);
    // Leave is skipped here, so an Enter that reports 0 must not have pushed a stack entry.
    if (mask == 0)
        return;
    // The mask does not gate this expansion. Once it returns true, the object's caches and
    // VisitObject are skipped even if no item was shown.
    if (!VisitMultiInstance(object)) {
        // A deform cache stands for the object and its generator cache.
        if (HostObject* deform = object->GetDeformCache()) {
            // The mask is tested inside the branch: a deform cache that is masked out does not
            // make the walk fall back to the generator cache.
            if (mask & VisitDeformCache)
                Visit(deform, WalkContext{ViaDeformCache, 0, 0, 0});
        } else if (HostObject* cache = object->GetCache()) {
            if (mask & VisitCache)
                Visit(cache, WalkContext{ViaCache, 0, 0, 0});
        } else if (mask & VisitSelf) {
            VisitObject(object);
        }
    }
    // Children are walked whichever branch was taken above, including those of a multi-instance
    // object.
    if (mask & VisitChildren)
        for (HostObject* child = object->GetDown(), *next = nullptr; child; child = next) {
            next = child->GetNext();
            Visit(child, WalkContext{});
        }
    Leave(object, context);
}

// Turns the object's settings into a half-open item range and visits those items as if they came
// from a cache. A return of true means the object is handled, also when the library is unavailable
// or the range is empty.
bool SceneWalker::VisitMultiInstance(HostObject* object)
{
    if (!object || !object->IsInstanceOf(ID_MULTI_INSTANCE_OBJECT) || object->GetMode(OBJECT_MODE_ENABLED) == 0)
        return false;
    const BaseContainer* data = object->GetDataInstance();
    // Mode 0 is an empty range: an object that feeds a generator shows nothing by itself.
    // Otherwise 1 is the first item only, 2 the single item at the offset position, and 3
    // everything from there up to the step count. First-only wins when both switches are on.
    int mode = 0;
    if (!IsInputOfGenerator(object))
        mode = data->GetBool(kMultiFirstOnly) ? 1 : (data->GetBool(kMultiAllSteps) ? 3 : 2);

    const HostMultiInstanceLibrary* lib = MultiInstanceLibrary();
    if (!lib || !lib->GetItemCount || !lib->GetItemObject)
        return true;
    const int32_t items = lib->GetItemCount(object);
    if (items <= 0)
        return true;
    const int32_t steps = lib->GetStepCount ? lib->GetStepCount(object) : 0;
    const double offset = data->GetFloat(kMultiOffset, 0.0);
    const int32_t current = lib->GetCurrentItem ? lib->GetCurrentItem(object) : 0;

    // For current 10, steps 12, offset 0.5 and 8 items, mode 2 gives item 3 alone, while mode 3
    // gives 3 to 12, cut to 3 to 7 by the item count.
    int64_t first = 0, last = 0;
    switch (mode) {
    case 1: first = 0, last = 1; break;
    case 2: first = FirstItem(current, steps, offset), last = first + 1; break;
    case 3: first = FirstItem(current, steps, offset), last = steps; break;
    default: break;
    }
    // There is nothing to show beyond the last item.
    last = std::min<int64_t>(last, items);

    // In list mode the range picks object lists, not items. Each listed object is then mapped to
    // the item with the same position as that object has among the children.
    if (data->GetInt32(kMultiListMode) == 1) {
        for (int64_t i = first; i < last; ++i) {
            DescriptionId listId;
            if (!lib->GetItemListId || !lib->GetItemListId(object, int32_t(i), listId))
                continue;
            HostVariant value;
            if (!object->GetParameter(listId, value, 0))
                continue;
            const auto* list = static_cast<const ObjectListData*>(value.GetCustomData(CUSTOMDATATYPE_OBJECTLIST));
            if (!list)
                continue;
            for (Int32 j = 0; j < list->GetObjectCount(); ++j) {
                HostElement* listed = list->GetObject(j, document);
                HostObject* listedObject = listed ? listed->ToObject() : nullptr;
                if (!listedObject)
                    continue;
                int64_t k = ChildIndex(object, listedObject);
                // Skips listed objects that are not direct children, or that have no matching
                // item. An object listed twice is visited twice.
                if (k < 0 || k >= items)
                    continue;
                if (HostObject* item = lib->GetItemObject(object, int32_t(k)))
                    Visit(item, WalkContext{ViaCache, 0, 0, 0});
            }
        }
    } else {
        for (int64_t i = first; i < last; ++i)
            if (HostObject* item = lib->GetItemObject(object, int32_t(i)))
                Visit(item, WalkContext{ViaCache, 0, 0, 0});
    }
    return true;
}

// ---------------------------------------------------------------- ObjectStackWalker

void ObjectStackWalker::Enter(HostObject* object, WalkContext context, int32_t& mask)
{
    mask = VisitAll;
    if (object->GetMode(OBJECT_MODE_ENABLED) == 0 || object->IsInstanceOf(ID_WALK_CHILDREN_ONLY))
        mask = VisitChildren;
    // Pushed even when only children are walked, because Leave follows for every nonzero mask and
    // pops one entry.
    stack.push_back(WalkStackEntry{object, context});
    if (context.flags & ViaInstance)
        ++instanceDepth;
}

void ObjectStackWalker::Leave(HostObject* object, WalkContext context)
{
    // Checks that this call closes the latest Enter; the instance index tells apart repeated
    // visits to the same reference.
    const bool matches = !stack.empty() && stack.back().object == object &&
                         stack.back().context.flags == context.flags &&
                         stack.back().context.instanceIndex == context.instanceIndex;
    LWKX_ASSERT(matches);
    if (!stack.empty())
        stack.pop_back();
    if (context.flags & ViaInstance)
        --instanceDepth;
}

bool ObjectStackWalker::IsOnStack(const HostObject* object) const
{
    // Covers the whole path from the top object, not just instance references, so linking to a
    // parent counts as a cycle too.
    return std::any_of(stack.begin(), stack.end(), [object](const WalkStackEntry& e) { return e.object == object; });
}

void ObjectStackWalker::VisitObject(HostObject* object)
{
    if (!object->IsInstanceOf(Oinstance)) {
        VisitGeometry(object);
        return;
    }
    if (object->GetBits() & BIT_IGNORE_FOR_RENDER)
        return;
    HostElement* linked = object->GetDataInstance()->GetLink(INSTANCEOBJECT_LINK, document);
    HostObject* reference = linked && linked->IsInstanceOf(Obase) ? linked->ToObject() : nullptr;
    // Lights are not instanced, and an instance never walks into itself or an ancestor.
    if (!reference || reference->IsInstanceOf(Olight) || reference->IsInstanceOf(kLightObject))
        return;
    // The instance itself is already on the stack at this point, so a link to itself is caught as
    // well.
    if (IsOnStack(reference)) {
        InstanceCycle(object, reference);
        return;
    }

    // A plain instance shows its reference once, without InstanceIndexed.
    if (!IsRenderInstance(object) || (inHookObjects && hookRenderInstancesPlain)) {
        Visit(reference, WalkContext{ViaInstance, 0, 0, 0});
        return;
    }

    const HostInstanceLibrary* lib = InstanceLibrary();
    int64_t count = lib && lib->GetInstanceCount ? std::max<int64_t>(lib->GetInstanceCount(object), 0) : 0;
    // Without expansion one visit with index 0 stands for all the instances; a count of 0 still
    // visits nothing.
    if (!expandRenderInstances && count != 0)
        count = 1;

    // Inputs of WalkCloneIndex: base 2, stride 5 and instance index 3 give clone 2 + 5 * 3 = 17.
    // With stride 0 that function returns the instance index alone.
    int32_t cloneBase = 0, cloneStride = 0;
    const HostVariant* cloneIndex = reference->GetDataInstance()->Find(kCloneIndexEntry);
    HostObject* generator = object->GetCacheParent();
    HostObject* cacheRoot = generator && generator->IsInstanceOf(kCloner) ? generator->GetCache() : nullptr;
    if (cloneIndex && cloneIndex->GetType() == HostVariant::Type::Int32 && cacheRoot) {
        cloneBase = cloneIndex->GetInt32();
        if (cacheRoot->IsInstanceOf(Onull)) {
            HostObject* child = cacheRoot->GetDown();
            // A leading null is not a clone source and must not add to the stride.
            if (child && child->IsInstanceOf(Onull))
                child = child->GetNext();
            for (; child; child = child->GetNext()) {
                // Only a cache of render instances lays clones out in strides.
                if (!child->IsInstanceOf(Oinstance) ||
                    child->GetDataInstance()->GetInt32(INSTANCEOBJECT_MODE) != INSTANCEMODE_MULTI) {
                    // One child of another kind voids the whole count, so both values return to 0.
                    cloneBase = cloneStride = 0;
                    break;
                }
                ++cloneStride;
            }
        }
    }
    for (int64_t i = 0; i < count; ++i)
        Visit(reference, WalkContext{ViaInstance | InstanceIndexed, uint64_t(i), cloneBase, cloneStride});
}
