// Nodes made from what is dropped onto the editor's node view: palette items, texture files,
// host shaders and graph materials. Every node is made with undo; the graph material's lock is
// held around each change (renders read the graph on other threads).
#include "GraphEditor.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "Preferences.h"
#include "ShaderGraphEditor.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <kx/nodeview.h>
#include <lw/lwshaderinfo.h>

#include <functional>
#include <string>

namespace {

// Turns a drop at a view position into nodes under the group at that position, or under the root.
// A palette item reports each drag step to DropOnView, which sets the cursor, and only a real drop
// reaches the Create methods; the Drop methods are called directly and open their own undo group.
// Either way the work runs in a fixed order: start undo, change the graph inside a
// GraphChangeLock, refresh the view once the lock is gone, end undo, update the host. Nothing is
// created if the undo group cannot be started.
void PostUpdate()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

// Can return null, after asserting, so callers that open an undo group test the result first.
HostDocument* DocumentOf(HostNodeMaster* master)
{
    HostElement* owner = master ? master->GetOwner() : nullptr;
    HostDocument* doc = owner ? owner->GetDocument() : nullptr;
    LWKX_ASSERT(doc);
    return doc;
}

// The parameter a texture-like class takes its file in; 0 for other classes.
Int32 TextureParameterOf(const HostString& className)
{
    const std::string name = className.ToUtf8();
    if (name == "TextureSampler" || name == "NormalMap" || name == "CameraMap")
        return 10000;
    if (name == "Light_Dome" || name == "Sprite" || name == "Environment")
        return 10001;
    return 0;
}

// The file name without folder and extension.
HostString FileStem(const HostString& path)
{
    std::string name = path.ToUtf8();
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    // The dot is searched after the folder is cut off, so a dot in a folder name does not count:
    // "maps.v2/wood.old.png" gives "wood.old". A name that only starts with a dot, such as ".png",
    // is kept whole.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    return HostString(name.c_str());
}

HostString Concat(const char* a, const HostString& b, const char* c)
{
    return HostString((std::string(a) + b.ToUtf8() + c).c_str());
}

} // namespace

// Holds the graph's lock and the editor's executing flag for one change. Either pointer may be
// null, and that half is then skipped.
GraphChangeLock::GraphChangeLock(GraphEditor* editor, GraphMaterial* graph) : m_editor(editor), m_graph(graph)
{
    // The earlier value is kept because the flag may already be set, by an outer GraphChangeLock
    // or a running evaluation. Clearing it outright at the end would let evaluations start while
    // the outer holder is still at work.
    if (m_editor)
        m_wasExecuting = m_editor->executing.exchange(true);
    if (m_graph)
        m_graph->lock.Lock();
}

GraphChangeLock::~GraphChangeLock()
{
    // Undone in reverse order: the graph is unlocked while evaluation is still held off, and only
    // then is the flag put back.
    if (m_graph)
        m_graph->lock.Unlock();
    if (m_editor)
        m_editor->executing.exchange(m_wasExecuting);
}

// A node that is not a group does not become a parent: dropping on it places the new node under
// the root. Null when the view has no root.
HostGraphNode* GraphEditor::DropParent(Int32 x, Int32 y) const
{
    HostGraphNode* root = GetViewRoot(nodeView);
    HostGraphNode* group = root && nodeView ? nodeView->FindNodeAt(root, x, y) : nullptr;
    return group && group->IsGroupNode() ? group : root;
}

namespace {

// A palette item over the view: the drop cursor; dropped, the node made in one undo group.
void DropPaletteItem(GraphEditor* owner, bool dropped, Int32 x, Int32 y,
                     const std::function<void(HostNodeMaster*, HostGraphNode*)>& make)
{
    owner->SetDragDestination(GraphEditor::kDropCursor);
    // During the drag dropped is false, so only the cursor is set and the graph stays untouched.
    if (!dropped || !owner->nodeView)
        return;
    HostNodeMaster* master = owner->nodeView->GetNodeMaster();
    HostGraphNode* parent = owner->DropParent(x, y);
    HostDocument* doc = DocumentOf(master);
    if (!doc || !doc->StartUndo())
        return;
    make(master, parent);
    doc->EndUndo();
    PostUpdate();
}

} // namespace

void ShaderClassPaletteItem::DropOnView(GraphEditor* owner, bool dropped, Int32 x, Int32 y)
{
    LWKX_ASSERT(classInfo);
    // Capturing by reference is fine because DropPaletteItem calls the function before it returns
    // and does not keep it.
    DropPaletteItem(owner, dropped, x, y, [&](HostNodeMaster* master, HostGraphNode* parent) {
        owner->CreateShaderClassNode(master, classInfo, parent, x, y);
        master->AddUndo();
    });
}

void SpecialNodePaletteItem::DropOnView(GraphEditor* owner, bool dropped, Int32 x, Int32 y)
{
    DropPaletteItem(owner, dropped, x, y, [&](HostNodeMaster* master, HostGraphNode* parent) {
        owner->CreateSpecialNode(master, nodeType, hostShaderType, parent, x, y);
    });
}

// Does not open an undo group itself; the palette drop wraps it in one. Returns null if info or
// master is missing or the node could not be added.
HostGraphNode* GraphEditor::CreateShaderClassNode(HostNodeMaster* master, const LWShaderGUIInfo* info,
                                                  HostGraphNode* parent, Int32 x, Int32 y)
{
    LWKX_ASSERT(parent);
    if (!parent && master)
        parent = master->GetRoot();
    LWKX_ASSERT(info);
    if (!info || !master)
        return nullptr;
    HostGraphNode* node = nullptr;
    {
        // The block ends the lock before the file dialog below opens. Held across the dialog, it
        // would block renders reading the graph for as long as the user takes to choose.
        GraphChangeLock lock(this, GetGraphMaterialOfMaster(master));
        ShaderGraphEditor edit(master, DocumentOf(master), parent, true);
        edit.SetPosition(x, y);
        node = edit.AddShaderNode(info->GetClassName(), HostString());
    }
    if (!node)
        return nullptr;
    if (nodeView) {
        nodeView->RefreshNode(node);
        nodeView->SelectNode(node, NODESELECT_NEW);
    }
    // 0 means the user is not asked, either because the preference is off or because the class
    // takes no file. The class is read back from the created node.
    const Int32 parameter = GetPrefBool(kPrefGraphAskTexture, false) ? TextureParameterOf(GetGraphNodeShaderClass(node)) : 0;
    if (parameter) {
        LWFile file;
        file.Reset();
        HostServices* host = kx::Host();
        if (file.ChooseFile(host ? host->GetActiveDocument() : nullptr)) {
            // The lock is taken anew for this second change. If the dialog was cancelled, the node
            // simply stays without a file.
            GraphChangeLock lock(this, GetGraphMaterialOfMaster(master));
            ShaderGraphEditor edit(master, DocumentOf(master), parent, true);
            edit.SetParam(node, parameter, kx::MakeCustomDataVariant(LWFILE_DATATYPE, file));
        }
    }
    return node;
}

// Adds a node by type, and for ID_GV_KXSHADER with a non-zero host shader type also a shader
// inside it. If that shader cannot be allocated, the plain node is still kept and returned.
HostGraphNode* GraphEditor::CreateSpecialNode(HostNodeMaster* master, Int32 nodeType, Int32 hostShaderType,
                                              HostGraphNode* parent, Int32 x, Int32 y)
{
    LWKX_ASSERT(parent);
    if (!parent && master)
        parent = master->GetRoot();
    if (!master)
        return nullptr;
    HostDocument* doc = DocumentOf(master);
    HostGraphNode* node = nullptr;
    {
        GraphChangeLock lock(this, GetGraphMaterialOfMaster(master));
        ShaderGraphEditor edit(master, doc, parent, true);
        edit.SetPosition(x, y);
        node = edit.AddNode(nodeType, HostString());
        if (node && nodeType == ID_GV_KXSHADER && hostShaderType != 0)
            if (HostShader* shader = HostShader::Alloc(hostShaderType)) {
                // The shader is put into the node before its undo step is recorded and before the
                // node's container links to it.
                node->InsertShader(shader);
                if (doc)
                    doc->AddUndo(44, shader);
                if (BaseContainer* data = node->GetOperatorContainer())
                    data->SetLink(KXSHADERNODE_LINK, shader);
                HostServices* host = kx::Host();
                // A host type called "Noise" gives the node name "KX Noise".
                node->SetName(Concat("KX ", host ? host->GetTypeName(hostShaderType) : HostString(), ""));
            }
    }
    if (node && nodeView) {
        nodeView->RefreshNode(node);
        nodeView->SelectNode(node, NODESELECT_NEW);
    }
    return node;
}

// Takes the file from path if given, otherwise from given; with neither, the node gets an empty
// file. The checks come before StartUndo or together with it, so no early return leaves an undo
// group open.
bool GraphEditor::DropTexture(Int32 x, Int32 y, const HostPath* path, const LWFile* given)
{
    HostNodeMaster* master = nodeView ? nodeView->GetNodeMaster() : nullptr;
    if (!master)
        return false;
    HostGraphNode* parent = DropParent(x, y);
    HostDocument* doc = DocumentOf(master);
    if (!doc || !doc->StartUndo())
        return false;
    LWFile file;
    file.Reset();
    if (path)
        file.AssignPath(*path, false, doc);
    else if (given)
        file = *given;
    HostGraphNode* node = nullptr;
    {
        GraphChangeLock lock(this, GetGraphMaterialOfMaster(master));
        ShaderGraphEditor edit(master, doc, parent, true);
        edit.SetPosition(x, y);
        // The node is named after the file, so "wood.png" gives a node called "wood". Parameter
        // 10000 is the one TextureParameterOf names for this class.
        node = edit.AddShaderNode("TextureSampler", FileStem(file.path));
        if (node)
            edit.SetParam(node, 10000, kx::MakeCustomDataVariant(LWFILE_DATATYPE, file));
    }
    if (node && nodeView) {
        nodeView->RefreshNode(node);
        nodeView->SelectNode(node, NODESELECT_NEW);
    }
    doc->EndUndo();
    PostUpdate();
    // A drop that made no node did not add a texture.
    return node != nullptr;
}

// Makes two nodes, a baker holding the shader and a texture node fed by it, and returns the
// texture node. The result is null if either could not be made, even if the baker was.
HostGraphNode* GraphEditor::DropHostShader(Int32 x, Int32 y, HostShader* shader, bool copy)
{
    HostNodeMaster* master = nodeView ? nodeView->GetNodeMaster() : nullptr;
    if (!master || !shader)
        return nullptr;
    HostGraphNode* parent = DropParent(x, y);
    HostDocument* doc = DocumentOf(master);
    if (!doc || !doc->StartUndo())
        return nullptr;
    HostGraphNode* texture = nullptr;
    HostGraphNode* baker = nullptr;
    {
        GraphChangeLock lock(this, GetGraphMaterialOfMaster(master));
        ShaderGraphEditor edit(master, doc, parent, true);
        edit.SetPosition(x, y);
        const HostString name = shader->GetName();
        baker = edit.AddBakerNode(shader, Concat("KX ", name, " Shader"), copy);
        if (baker) {
            // The texture node goes 200 to the right of its baker. A shader "Noise" dropped at x =
            // 100 gives "KX Noise Shader" at 100 and "Noise Texture" at 300.
            edit.SetPosition(x + 200, y);
            texture = edit.AddShaderNode("TextureSampler", Concat("", name, " Texture"));
            if (texture)
                edit.Connect(baker, BAKERNODE_OUTPUT, texture, 10000);
        }
    }
    // A texture node exists only if the baker was made first, so testing texture covers both.
    if (texture && nodeView) {
        nodeView->RefreshNode(texture);
        nodeView->RefreshNode(baker);
    }
    doc->EndUndo();
    PostUpdate();
    return texture;
}

// A material dropped on its own graph is refused, as is one that CanReference rejects. These
// checks come before the undo group, so a refused drop leaves no empty undo step.
HostGraphNode* GraphEditor::DropGraphMaterial(Int32 x, Int32 y, HostMaterial* material)
{
    HostNodeMaster* master = nodeView ? nodeView->GetNodeMaster() : nullptr;
    GraphMaterial* shown = GetShownGraph();
    if (!master || !material || !shown || material == shown->GetMaterial() || !shown->CanReference(material))
        return nullptr;
    HostGraphNode* parent = DropParent(x, y);
    HostDocument* doc = DocumentOf(master);
    if (!doc || !doc->StartUndo())
        return nullptr;
    HostGraphNode* node = nullptr;
    {
        GraphChangeLock lock(this, shown);
        ShaderGraphEditor edit(master, doc, parent, true);
        edit.SetPosition(x, y);
        node = edit.AddNode(ID_GV_REFERENCE, HostString());
        if (node)
            if (BaseContainer* data = node->GetOperatorContainer())
                data->SetLink(REFERENCENODE_LINK, material);
    }
    if (node && nodeView)
        nodeView->RefreshNode(node);
    doc->EndUndo();
    PostUpdate();
    return node;
}
