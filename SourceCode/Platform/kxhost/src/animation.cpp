// Animation tracks of element parameters, as far as the plug-in reads them: the keys' values.
#include "kxhost/document.h"
#include "kxhost/runtime.h"

namespace kxhost {

bool HostRuntime::GetAnimatedValues(const HostElement* element, Int32 parameterId, std::vector<HostVariant>& values)
{
    values.clear();
    const auto* e = dynamic_cast<const Element*>(element);
    if (!e)
        return false;
    auto it = e->animatedValues.find(parameterId);
    if (it == e->animatedValues.end() || it->second.empty())
        return false;
    values = it->second;
    return true;
}

} // namespace kxhost
