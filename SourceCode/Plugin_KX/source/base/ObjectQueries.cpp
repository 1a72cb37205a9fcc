#include "base/ObjectQueries.h"

#include <algorithm>

bool HostObjectOrder::operator()(const HostObject* a, const HostObject* b) const
{
    if (!a || !b)
        return !a && b;
    const HostMarker& ma = a->GetMarker();
    const HostMarker& mb = b->GetMarker();
    if (ma.IsEmpty() || mb.IsEmpty() || ma == mb) {
        // Unmarked objects only occur outside documents; fall back to identity there.
        if (ma == mb)
            return std::less<const HostObject*>()(a, b);
        return ma.IsEmpty();
    }
    return std::lexicographical_compare(ma.GetBytes(), ma.GetBytes() + ma.GetSize(), mb.GetBytes(),
                                        mb.GetBytes() + mb.GetSize());
}

void CollectCacheObjects(HostObjectSet& set, HostObject* object, bool withChildren, bool force)
{
    if (!object)
        return;
    if (HostObject* cache = object->GetCache())
        CollectCacheObjects(set, cache, true, force);
    // The host stand-in has no deformers yet, so there is no deform cache to follow.
    if (force || (object->GetBits() & BIT_IGNORE_FOR_RENDER) == 0)
        set.insert(object);
    if (withChildren)
        for (HostObject* child = object->GetDown(); child; child = child->GetNext())
            CollectCacheObjects(set, child, withChildren, force);
}
