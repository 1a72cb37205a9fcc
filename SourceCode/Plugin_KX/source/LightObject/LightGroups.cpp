#include "LightObject/LightGroups.h"

#include "base/Utils.h"

namespace {

void CollectFrom(const HostObject* object, std::set<std::string>& names)
{
    for (; object; object = object->GetNext()) {
        if (object->IsInstanceOf(ID_LIGHT_OBJECT)) {
            HostVariant v;
            if (object->GetParameter(DescriptionId(LIGHT_GROUP), v, 0) && v.GetType() == HostVariant::Type::String) {
                std::string group = HostToStdString(v.GetString());
                if (!group.empty())
                    names.insert(std::move(group));
            }
        }
        CollectFrom(object->GetDown(), names);
    }
}

} // namespace

void CollectLightGroupNames(std::set<std::string>& names, const HostDocument* document)
{
    names.clear();
    if (document)
        CollectFrom(document->GetFirstObject(), names);
}
