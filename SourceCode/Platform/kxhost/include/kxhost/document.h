// The host's documents.
#pragma once
#include <kx/elements.h>

#include <memory>
#include <string>

namespace kxhost {

class Element : public virtual HostElement {
public:
    explicit Element(Int32 type) : m_type(type) {}
    Int32 GetType() const override { return m_type; }
    bool IsInstanceOf(Int32 type) const override { return type == m_type; }
    HostString GetName() const override { return m_name; }
    void SetName(const HostString& name) override { m_name = name; }
    BaseContainer* GetDataInstance() override { return &m_data; }

private:
    Int32 m_type;
    HostString m_name;
    BaseContainer m_data;
};

class RenderSettings final : public Element, public HostRenderSettings {
public:
    RenderSettings() : Element(110304) {}
};

class Document final : public Element, public HostDocument {
public:
    Document();
    HostRenderSettings* GetActiveRenderSettings() override { return m_renderSettings.get(); }
    RenderSettings* RenderSettingsElement() { return m_renderSettings.get(); }

private:
    std::unique_ptr<RenderSettings> m_renderSettings;
};

} // namespace kxhost
