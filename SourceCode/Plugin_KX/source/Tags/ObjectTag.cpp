#include "Tags/ObjectTag.h"

void ReferenceGeometry::Clear()
{
    polygons.clear();
    points.clear();
    cornerNormals.clear();
}

const ReferenceGeometry* GetReferenceGeometry(const HostTag* tag)
{
    const auto* data = tag ? dynamic_cast<const ObjectTag*>(tag->GetNodeData()) : nullptr;
    return data ? &data->geometry : nullptr;
}

// TODO(object tag): the callbacks below keep the host's behaviour until the tag is written.
bool ObjectTag::Init(HostElement* node) { return TagData::Init(node); }
bool ObjectTag::Read(HostElement* node, HostDataStream& stream, Int32 level) { return TagData::Read(node, stream, level); }
bool ObjectTag::Write(const HostElement* node, HostDataStream& stream) const { return TagData::Write(node, stream); }
bool ObjectTag::CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const
{
    return TagData::CopyTo(dest, node, destNode);
}
bool ObjectTag::Message(HostElement* node, Int32 type, void* data) { return TagData::Message(node, type, data); }
bool ObjectTag::GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags)
{
    return TagData::GetDDescription(node, description, flags);
}
bool ObjectTag::GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags)
{
    return TagData::GetDParameter(node, id, value, flags);
}
bool ObjectTag::GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                             const BaseContainer* itemDescription)
{
    return TagData::GetDEnabling(node, id, value, flags, itemDescription);
}
void ObjectTag::Capture(const HostTag*) {}
