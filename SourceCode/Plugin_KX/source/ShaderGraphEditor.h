// Edits a graph material's node graph: creates the plug-in's graph nodes, names, connects and
// wires them to the output node, and writes their parameters, recording undo steps when asked.
// Owns nothing; may be copied freely.
#pragma once
#include <kx/elements.h>
#include <kx/host.h>

class HostNodeMaster;

class ShaderGraphEditor {
public:
    ShaderGraphEditor() = default;
    // Bound to master (with the document for undo) when both are given; new nodes go under
    // parent, or the master's root.
    ShaderGraphEditor(HostNodeMaster* master, HostDocument* document, HostGraphNode* parent, bool recordUndo);

    void Clear();
    // Binds the material's graph; false, unchanged, when it has none or no document.
    bool OpenMaterialGraph(HostElement* material, bool recordUndo);
    // Where the next node is created.
    void SetPosition(Int32 x, Int32 y)
    {
        m_x = x;
        m_y = y;
    }

    HostGraphNode* AddNode(Int32 type, const HostString& name);
    HostGraphNode* AddShaderNode(const char* className, const HostString& name);
    // A baker or host-shader node holding the shader (a copy of it with copy).
    HostGraphNode* AddBakerNode(HostShader* shader, const HostString& name, bool copy);
    HostGraphNode* AddHostShaderNode(HostShader* shader, const HostString& name, bool copy);

    // Ports missing on either node are added; they stay when the connection fails.
    bool Connect(HostGraphNode* source, Int32 sourcePort, HostGraphNode* destination, Int32 destinationPort);
    bool ConnectToOutput(Int32 outputIndex, HostGraphNode* source, Int32 sourcePort);
    // Removes the output node's input port of the slot with its connection.
    bool DisconnectOutput(Int32 outputIndex);

    bool SetParam(HostGraphNode* node, Int32 id, const HostVariant& value);
    bool SetColorAlphaParam(HostGraphNode* node, Int32 id, const Vector& colour, double alpha);

    HostNodeMaster* GetNodeMaster() const { return m_master; }
    HostGraphNode* GetParent() const { return m_parent; }
    HostDocument* GetDocument() const { return m_document; }
    bool RecordsUndo() const { return m_recordUndo; }
    Int32 GetX() const { return m_x; }
    Int32 GetY() const { return m_y; }

private:
    void Undo(Int32 kind, HostElement* element) const;
    void WriteCatalogueColour(HostGraphNode* node) const;
    HostGraphNode* AddShaderHolder(Int32 type, HostShader* shader, const HostString& name, bool copy);

    HostNodeMaster* m_master = nullptr;
    HostGraphNode* m_parent = nullptr;
    HostDocument* m_document = nullptr;
    Int32 m_x = 0;
    Int32 m_y = 0;
    bool m_recordUndo = false;
};

// The node feeding the output slot, or null.
HostGraphNode* GetOutputInputSource(const ShaderGraphEditor& editor, Int32 outputIndex);
// Whether the node's input port is fed by a connection.
bool IsPortFed(const ShaderGraphEditor& editor, HostGraphNode* node, Int32 portId);
// The core shader class of a generic shader node; empty for any other node.
HostString GetShaderNodeClass(HostGraphNode* node);
