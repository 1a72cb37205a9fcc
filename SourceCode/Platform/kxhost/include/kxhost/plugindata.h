// The plug-in data of object and tag elements and the stored form a load keeps for a type that
// has not registered yet.
#pragma once
#include "kxhost/customdata.h"
#include "kxhost/runtime.h"

#include <kx/graph.h>

#include <memory>
#include <optional>

namespace kxhost {

class Element;

// An element's stored plug-in data: the disk level it was written at and its values in order
// (.kxd "data": {"level", "stream"}).
// A stored level that stands for the level the type registers with (data kept for a module that
// had not started when its document was read).
constexpr Int32 kStoredLevelOfRegistration = -1;

struct StoredPluginData {
    Int32 level = 0;
    ValueStream stream;
};

struct ElementPluginState {
    // An ElementData: made by a registration of kind Object or Tag, or the host's wrapper of the
    // HostShaderData a registration of kind Shader makes.
    std::unique_ptr<PluginData> data;
    std::optional<StoredPluginData> stored;
    // A video post's parameters as its Init wrote them into an empty container: its defaults,
    // which a save leaves out.
    std::optional<BaseContainer> defaults;
};

// The stored form of the element's plug-in data as a save writes it: Write's values at the
// registration's disk level, or what a load kept. False when Write failed; none when the
// element has neither.
bool WritePluginData(const Element& element, std::optional<StoredPluginData>& out, std::string& error);

// The host's side of a shader plug-in's data: its element slots reach the HostShaderData slots.
class ShaderDataAdapter final : public ElementData {
public:
    explicit ShaderDataAdapter(std::unique_ptr<HostShaderData> data) : m_data(std::move(data)) {}
    HostShaderData* Data() const { return m_data.get(); }

    bool Init(HostElement* node) override { return m_data->Init(node->ToShader()); }
    bool Read(HostElement* node, HostDataStream& stream, Int32 level) override
    {
        return m_data->Read(node->ToShader(), stream, level);
    }
    bool Write(const HostElement* node, HostDataStream& stream) const override
    {
        return m_data->Write(const_cast<HostElement*>(node)->ToShader(), stream);
    }
    bool CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const override
    {
        (void)node, (void)destNode;
        auto* to = dynamic_cast<ShaderDataAdapter*>(&dest);
        return to && m_data->CopyTo(*to->m_data);
    }
    bool Message(HostElement* node, Int32 type, void* data) override
    {
        return m_data->Message(node->ToShader(), type, data);
    }
    bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags) override
    {
        return m_data->GetDescription(node->ToShader(), description, flags);
    }
    bool SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override
    {
        return m_data->SetParameter(node->ToShader(), id, value, flags);
    }
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override
    {
        return m_data->GetEnabling(const_cast<HostElement*>(node)->ToShader(), id, value, flags, itemDescription);
    }

private:
    std::unique_ptr<HostShaderData> m_data;
};

// The host's side of a material plug-in's data: its element slots reach the MaterialData slots.
class MaterialDataAdapter final : public ElementData {
public:
    explicit MaterialDataAdapter(std::unique_ptr<MaterialData> data) : m_data(std::move(data)) {}
    MaterialData* Data() const { return m_data.get(); }

    bool Init(HostElement* node) override { return m_data->Init(node->ToMaterial()); }
    void Free(HostElement* node) override { m_data->Free(node->ToMaterial()); }
    bool Read(HostElement* node, HostDataStream& stream, Int32 level) override
    {
        return m_data->Read(node->ToMaterial(), stream, level);
    }
    bool Write(const HostElement* node, HostDataStream& stream) const override
    {
        return m_data->Write(const_cast<HostElement*>(node)->ToMaterial(), stream);
    }
    bool CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const override
    {
        auto* to = dynamic_cast<MaterialDataAdapter*>(&dest);
        return to && m_data->CopyTo(*to->m_data, const_cast<HostElement*>(node)->ToMaterial(), destNode->ToMaterial());
    }
    bool Message(HostElement* node, Int32 type, void* data) override
    {
        return m_data->Message(node->ToMaterial(), type, data);
    }
    bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags) override
    {
        return m_data->GetDescription(node->ToMaterial(), description, flags);
    }
    bool GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags) override
    {
        return m_data->GetParameter(const_cast<HostElement*>(node)->ToMaterial(), id, value, flags);
    }
    bool SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override
    {
        return m_data->SetParameter(node->ToMaterial(), id, value, flags);
    }

private:
    std::unique_ptr<MaterialData> m_data;
};

// The host's side of a video post's data kept with a document's video-post element: its element
// slots reach the VideoPostData slots (renders still make their own instance).
class VideoPostDataAdapter final : public ElementData {
public:
    explicit VideoPostDataAdapter(std::unique_ptr<VideoPostData> data) : m_data(std::move(data)) {}
    VideoPostData* Data() const { return m_data.get(); }

    bool Init(HostElement* node) override { return m_data->Init(node->ToVideoPost()); }
    bool Read(HostElement* node, HostDataStream& stream, Int32 level) override
    {
        return m_data->Read(node->ToVideoPost(), stream, level);
    }
    bool Write(const HostElement* node, HostDataStream& stream) const override
    {
        return m_data->Write(const_cast<HostElement*>(node)->ToVideoPost(), stream);
    }
    bool CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const override
    {
        auto* to = dynamic_cast<VideoPostDataAdapter*>(&dest);
        return to && m_data->CopyTo(*to->m_data, const_cast<HostElement*>(node)->ToVideoPost(),
                                    destNode ? destNode->ToVideoPost() : nullptr);
    }
    bool Message(HostElement* node, Int32 type, void* data) override
    {
        return m_data->Message(node->ToVideoPost(), type, data);
    }
    bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags) override
    {
        return m_data->GetDescription(node->ToVideoPost(), description, flags);
    }
    bool GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags) override
    {
        return m_data->GetParameter(const_cast<HostElement*>(node)->ToVideoPost(), id, value, flags);
    }
    bool SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override
    {
        return m_data->SetParameter(node->ToVideoPost(), id, value, flags);
    }
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override
    {
        return m_data->GetEnabling(const_cast<HostElement*>(node)->ToVideoPost(), id, value, flags, itemDescription);
    }

private:
    std::unique_ptr<VideoPostData> m_data;
};

} // namespace kxhost
