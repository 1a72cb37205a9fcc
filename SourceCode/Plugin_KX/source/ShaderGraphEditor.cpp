/*
 * Edits a graph material's node graph on behalf of callers that do not want to deal with ports and
 * undo themselves. An editor is first bound to a node master and its document, by the constructor
 * or by opening a material; node creation and output wiring give null or false until then. New
 * nodes appear under the current parent at the current position, and each change is preceded by
 * its undo step when recording is on. The free functions at the end only read the graph.
 */
#include "ShaderGraphEditor.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "LWColorAlpha.h"
#include "PluginLibrary.h"
#include "base/Utils.h"

#include <kx/description.h>
#include <kx/graph.h>

namespace {

constexpr Int32 kNodeColourParameter = 200000004;
constexpr Int32 kHeldShaderParameter = 1000;

// Nodes do not show all their ports from the start, so a port that is not there yet is created on
// demand. The result is null only when adding fails as well.
HostGraphPort* PortOrAdd(HostGraphNode* node, Int32 kind, Int32 id)
{
    HostGraphPort* port = node->GetPortById(kind, id);
    return port ? port : node->AddPort(kind, id, 1);
}

bool ConnectPorts(HostGraphNode* source, Int32 sourcePort, HostGraphNode* destination, Int32 destinationPort)
{
    HostGraphPort* out = PortOrAdd(source, GVPORT_OUTPUT, sourcePort);
    HostGraphPort* in = PortOrAdd(destination, GVPORT_INPUT, destinationPort);
    // The connection is made from the input side, with the output port as argument.
    return out && in && in->Connect(out);
}

} // namespace

ShaderGraphEditor::ShaderGraphEditor(HostNodeMaster* master, HostDocument* document, HostGraphNode* parent,
                                     bool recordUndo)
{
    // Master and document are taken together or not at all. With just one of them the editor stays
    // unbound and records no undo, though m_parent may still be set from the other arguments.
    if (master && document) {
        m_master = master;
        m_document = document;
        m_recordUndo = recordUndo;
    }
    m_parent = parent ? parent : (master ? master->GetRoot() : nullptr);
}

void ShaderGraphEditor::Clear()
{
    *this = ShaderGraphEditor();
}

bool ShaderGraphEditor::OpenMaterialGraph(HostElement* material, bool recordUndo)
{
    HostNodeMaster* master = material ? LibGetGraphMaterialNodeMaster(material) : nullptr;
    HostDocument* document = material ? material->GetDocument() : nullptr;
    // Both are checked before any member is written, which is what leaves an already bound editor
    // unchanged on failure.
    if (!master || !document)
        return false;
    m_master = master;
    m_document = document;
    // Opening a graph also puts the insert position back to the origin, so SetPosition has to be
    // called afterwards.
    m_x = m_y = 0;
    m_parent = master->GetRoot();
    m_recordUndo = recordUndo;
    return true;
}

void ShaderGraphEditor::Undo(Int32 kind, HostElement* element) const
{
    // The one place that checks whether undo is wanted, so callers can report each step without a
    // test. Change steps must be added before the change, as they capture the old state.
    if (m_recordUndo && m_document && element)
        m_document->AddUndo(kind, element);
}

void ShaderGraphEditor::WriteCatalogueColour(HostGraphNode* node) const
{
    double rgb[3];
    // A node for which the library has no colour keeps the one it was created with.
    if (LibGetNodeColor(rgb, node))
        node->SetParameter(DescriptionId(kNodeColourParameter), HostVariant(Vector(rgb[0], rgb[1], rgb[2])), 0);
}

HostGraphNode* ShaderGraphEditor::AddNode(Int32 type, const HostString& name)
{
    if (!m_master)
        return nullptr;
    // The parent is looked up again here because it may be null even on a bound editor.
    HostGraphNode* parent = m_parent ? m_parent : m_master->GetRoot();
    HostGraphNode* node = m_master->CreateNode(parent, type, m_x, m_y);
    if (!node)
        return nullptr;
    // The step for a new node can only follow its creation, unlike change steps, which come before
    // the edit.
    Undo(UNDOTYPE_NEW, node);
    WriteCatalogueColour(node);
    if (!name.IsEmpty()) {
        Undo(UNDOTYPE_CHANGE, node);
        node->SetName(name);
    }
    return node;
}

HostGraphNode* ShaderGraphEditor::AddShaderNode(const char* className, const HostString& name)
{
    HostGraphNode* node = AddNode(ID_GV_SHADER, name);
    if (!node)
        return nullptr;
    // A null class name is written as an empty string. The result of the write is not checked, so
    // a node is returned even if the class was refused.
    node->SetParameter(DescriptionId(GRAPH_SHADER_CLASS_NAME), HostVariant(CStrToHostString(className ? className : "")),
                       0);
    // The colour follows the class now set.
    WriteCatalogueColour(node);
    // AddNode has set this name already. Setting it again after the class makes the caller's name
    // the last one written.
    if (!name.IsEmpty()) {
        Undo(UNDOTYPE_CHANGE, node);
        node->SetName(name);
    }
    return node;
}

HostGraphNode* ShaderGraphEditor::AddShaderHolder(Int32 type, HostShader* shader, const HostString& name, bool copy)
{
    if (!shader)
        return nullptr;
    // Without copy the caller's own shader is inserted into the node; with copy the original is
    // left alone and a clone takes its place.
    HostShader* held = shader;
    if (copy) {
        HostElement* clone = shader->GetClone();
        held = clone ? dynamic_cast<HostShader*>(clone) : nullptr;
        if (!held) {
            // A clone of an unexpected type is still owned here and has to be destroyed before
            // giving up.
            if (clone)
                clone->Destroy();
            return nullptr;
        }
        Undo(UNDOTYPE_NEW, held);
    }
    HostGraphNode* node = AddNode(type, name);
    if (!node) {
        // Only the clone is destroyed. A shader passed in without copy still belongs to the caller
        // when this fails.
        if (copy)
            held->Destroy();
        return nullptr;
    }
    Undo(UNDOTYPE_CHANGE, node);
    // The shader is inserted into the node first, and the link parameter is then pointed at it, so
    // the link refers to a shader that is already in place.
    node->InsertShader(held);
    Undo(UNDOTYPE_CHANGE, node);
    node->GetDataInstance()->SetLink(kHeldShaderParameter, held);
    return node;
}

HostGraphNode* ShaderGraphEditor::AddBakerNode(HostShader* shader, const HostString& name, bool copy)
{
    return AddShaderHolder(ID_GV_BAKER, shader, name, copy);
}

HostGraphNode* ShaderGraphEditor::AddHostShaderNode(HostShader* shader, const HostString& name, bool copy)
{
    return AddShaderHolder(ID_GV_KXSHADER, shader, name, copy);
}

bool ShaderGraphEditor::Connect(HostGraphNode* source, Int32 sourcePort, HostGraphNode* destination,
                                Int32 destinationPort)
{
    if (!source || !destination)
        return false;
    // Either node may gain a port below, so both are recorded, even if the connection then fails.
    Undo(UNDOTYPE_CHANGE, source);
    Undo(UNDOTYPE_CHANGE, destination);
    return ConnectPorts(source, sourcePort, destination, destinationPort);
}

bool ShaderGraphEditor::ConnectToOutput(Int32 outputIndex, HostGraphNode* source, Int32 sourcePort)
{
    HostGraphNode* out = m_master ? LibGetOutputNode(m_master) : nullptr;
    if (!out || !source)
        return false;
    Undo(UNDOTYPE_CHANGE, source);
    Undo(UNDOTYPE_CHANGE, out);
    // Slot 0 is the port GRAPH_OUTPUT_FIRST_PORT itself and slot 3 is that id plus 3. The index is
    // not range checked here.
    return ConnectPorts(source, sourcePort, out, GRAPH_OUTPUT_FIRST_PORT + outputIndex);
}

bool ShaderGraphEditor::DisconnectOutput(Int32 outputIndex)
{
    HostGraphNode* out = m_master ? LibGetOutputNode(m_master) : nullptr;
    if (!out)
        return false;
    Undo(UNDOTYPE_CHANGE, out);
    HostGraphPort* port = out->GetInPortById(GRAPH_OUTPUT_FIRST_PORT + outputIndex);
    // No port means nothing is connected, which already is the wanted state and counts as success.
    if (!port)
        return true;
    HostGraphNode* source = nullptr;
    HostGraphPort* sourcePort = nullptr;
    // The source node loses its end of the connection too, so it gets an undo step while the
    // connection can still be followed.
    if (port->GetConnection(source, sourcePort) && source)
        Undo(UNDOTYPE_CHANGE, source);
    // The port goes with its connection.
    out->RemovePort(port);
    return true;
}

bool ShaderGraphEditor::SetParam(HostGraphNode* node, Int32 id, const HostVariant& value)
{
    if (!node)
        return false;
    Undo(UNDOTYPE_CHANGE, node);
    return node->SetParameter(DescriptionId(id), value, 0);
}

bool ShaderGraphEditor::SetColorAlphaParam(HostGraphNode* node, Int32 id, const Vector& colour, double alpha)
{
    if (!node)
        return false;
    // Colour and alpha are two sub-channels of one parameter, addressed by a second description
    // level: 1000 for the colour and 1001 for the alpha.
    const DescLevel top{id, LWCOLORALPHA_DATATYPE, 0};
    Undo(UNDOTYPE_CHANGE, node);
    // If the colour is refused, the alpha is not tried. If only the alpha fails, the new colour
    // stays although the result is false.
    if (!node->SetParameter(DescriptionId(top, DescLevel{1000, 0, 0}), HostVariant(colour), 0))
        return false;
    Undo(UNDOTYPE_CHANGE, node);
    return node->SetParameter(DescriptionId(top, DescLevel{1001, 0, 0}), HostVariant(alpha), 0);
}

HostGraphNode* GetOutputInputSource(const ShaderGraphEditor& editor, Int32 outputIndex)
{
    HostGraphNode* out = editor.GetNodeMaster() ? LibGetOutputNode(editor.GetNodeMaster()) : nullptr;
    HostGraphPort* port = out ? out->GetInPortById(GRAPH_OUTPUT_FIRST_PORT + outputIndex) : nullptr;
    HostGraphNode* source = nullptr;
    HostGraphPort* sourcePort = nullptr;
    return port && LibFollowPortConnection(port, &source, &sourcePort) ? source : nullptr;
}

bool IsPortFed(const ShaderGraphEditor& editor, HostGraphNode* node, Int32 portId)
{
    (void)editor;
    HostGraphPort* port = node ? node->GetInPortById(portId) : nullptr;
    HostGraphNode* source = nullptr;
    HostGraphPort* sourcePort = nullptr;
    // Stricter than GetOutputInputSource, which asks for the source node only: here the source
    // port must be known as well.
    return port && LibFollowPortConnection(port, &source, &sourcePort) && sourcePort;
}

HostString GetShaderNodeClass(HostGraphNode* node)
{
    if (!node || !node->IsInstanceOf(ID_GV_SHADER))
        return HostString();
    HostVariant value;
    // A value of another type is treated like an unset class, so callers need to test only for an
    // empty string.
    if (!node->GetParameter(DescriptionId(GRAPH_SHADER_CLASS_NAME), value, 0) ||
        value.GetType() != HostVariant::Type::String)
        return HostString();
    return value.GetString();
}
