/*
 * Remembers the change state of host elements so that a later state can be compared with it. A key
 * holds the element's pointer, name, marker text and change sum, and two keys match only when
 * these and their flags agree. The tracker keeps one sum per shader and reports shaders that are
 * new or whose sum differs.
 */
#include "base/ObjectKey.h"

#include "base/Names.h"

#include <unordered_set>

void ObjectKey::Reset(UInt32 flags)
{
    dirtyFlags = flags;
    node = nullptr;
    dirtySum = 0;
    name.clear();
    uniqueId.clear();
}

void ObjectKey::Set(HostElement* element, const std::string& elementName, UInt32 flags)
{
    node = element;
    if (flags != 0)
        dirtyFlags = flags;
    uniqueId.clear();
    if (element) {
        dirtySum = element->GetDirty(dirtyFlags);
        name = elementName;
        AppendUniqueIdHex(uniqueId, element->GetMarker());
    } else {
        dirtySum = 0;
        name.clear();
    }
}

bool ObjectKey::operator==(const ObjectKey& other) const
{
    return node == other.node && dirtySum == other.dirtySum && dirtyFlags == other.dirtyFlags &&
           name == other.name && uniqueId == other.uniqueId;
}

Int32 ShaderChangeSum(const HostElement* shader)
{
    UInt32 sum = 0;
    for (int i = 0; i <= 10; ++i)
        sum += shader->GetDirty(0x80000000u | (1u << i));
    sum += shader->GetDirty(0xff8ffff7u);
    return Int32(sum);
}

void ShaderChangeTracker::Update(std::set<HostShader*>& changed, HostDocument* document)
{
    std::unordered_set<HostShader*> present;
    for (HostShader* s = document ? document->GetFirstShader() : nullptr; s;
         s = s->GetNext())
        present.insert(s);
    // Stored pointers are checked against the present set before use, because a shader no longer
    // in the document may already be freed; only those still listed are dereferenced for a new
    // sum.
    for (auto it = m_sums.begin(); it != m_sums.end();) {
        if (!present.count(it->first)) {
            it = m_sums.erase(it);
            continue;
        }
        Int32 sum = ShaderChangeSum(it->first);
        if (sum != it->second) {
            changed.insert(it->first);
            it->second = sum;
        }
        ++it;
    }
    for (HostShader* s : present)
        if (m_sums.emplace(s, 0).second) {
            m_sums[s] = ShaderChangeSum(s);
            changed.insert(s);
        }
}
