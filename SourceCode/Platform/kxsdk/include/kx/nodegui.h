// Custom GUIs of the node editor's attribute panel: the proxy through which the editor tells a
// GUI which elements, graph nodes and ports it edits, and the GUI base that holds it. The host's
// node editor hands the proxy over in the GUI's settings; this host has no node editor yet, so
// no GUI gets one from the host itself.
#pragma once
#include "kx/customgui.h"
#include "kx/nodes.h"

#include <vector>

class HostDocument;
class HostElement;

// Settings entry (a pointer to a zentor::NodeGuiProxy) of a GUI made for the node editor.
constexpr Int32 NODEGUI_PROXY = KxFourCC("ngpx");

namespace zentor {

// Where an element's description maps one of its parameters: the input port's id and the flag
// the mapping carries (true when the port belongs to a bundle).
struct NodeGuiPortMapping {
    DescriptionId parameter;
    Id portId;
    bool inBundle = false;
};

// What the editor edits right now.
class NodeGuiProxyContext {
public:
    virtual ~NodeGuiProxyContext() = default;
    // The elements (node materials) being edited in the document, in the editor's order.
    virtual Result<std::vector<HostElement*>> GetEditedElements(HostDocument* document) = 0;
    // The description ids of the parameters the GUI edits.
    virtual Result<std::vector<DescriptionId>> GetEditedDescriptionIds() = 0;
    // The graph node of the element's graph that is edited (an empty handle when none).
    virtual Result<GraphNode> GetEditedNode(HostElement* element) = 0;
    // The element's map from description ids to ports.
    virtual Result<std::vector<NodeGuiPortMapping>> GetPortMap(HostElement* element) = 0;
};

class NodeGuiProxy {
public:
    virtual ~NodeGuiProxy() = default;
    virtual Result<NodeGuiProxyContext*> GetContext() = 0;
};

} // namespace zentor

// The base of node-editor GUIs: an iCustomGui with the editor's proxy from its settings.
class CustomNodeGuiBase : public iCustomGui {
public:
    CustomNodeGuiBase(const BaseContainer& settings, void* hostData)
        : iCustomGui(settings, hostData),
          m_proxy(static_cast<zentor::NodeGuiProxy*>(settings.GetPointer(NODEGUI_PROXY)))
    {
    }
    // Fails with an illegal-state error when the GUI has no proxy.
    zentor::Result<zentor::NodeGuiProxyContext*> GetProxyContext() const
    {
        if (!m_proxy)
            return ZENTOR_ERROR(IllegalState, "@The node GUI has no proxy");
        return m_proxy->GetContext();
    }
    bool HasProxy() const { return m_proxy != nullptr; }

private:
    zentor::NodeGuiProxy* m_proxy = nullptr;
};
