/*
 * Resolves a stored link by position; bad indexes, empty links and a null document give null.
 */
#include "kx/scene.h"

HostElement* ObjectListData::GetObject(Int32 i, const HostDocument* doc) const
{
    if (!doc || i < 0 || size_t(i) >= links.size() || links[size_t(i)].IsEmpty())
        return nullptr;
    return doc->ResolveLink(links[size_t(i)]);
}
