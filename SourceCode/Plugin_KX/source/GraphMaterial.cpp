/*
 * Backs a host material with a shader node graph. Init creates the node master that owns the
 * graph, and loading, saving, copying and the parameter list then go through it, so Init must have
 * succeeded before Read, Write or CopyTo. Edits and update messages raise changeCounter, which is
 * handed to the preview parameter code. Free functions find the plug-in data behind a host
 * element, and from there the output shader, the texture files or the animation state. The rest
 * shades the material in the host's own renderer, draws its viewport texture and passes updates on
 * to materials that refer to it.
 */
#include "GraphMaterial.h"

#include "AssetManager.h"
#include "ColorSettings.h"
#include "GraphMaterialPreview.h"
#include "GraphNodes.h"
#include "GraphUtils.h"
#include "MaterialCommands.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"

#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Registration.h"
#include "base/Files.h"
#include "base/LWFile.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/description.h>
#include <kx/material.h>

#include <lw/lwcore.h>
#include <lw/lwshader.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr Int32 kRenderInfoBits = 0x4000000;
constexpr Int32 kOutputNodeX = 300, kOutputNodeY = 300;
// Parameter of a graph node that receives its colour; Init fills it for the output node.
constexpr Int32 kNodeColorParam = 200000004;
constexpr Int32 kRenderEngine = 5300;
// Compared with the render settings' kRenderEngine entry in Message to tell this plug-in's own
// renders from those of other engines.
constexpr Int32 kLorvaneRenderer = 1036219;
constexpr Int32 kLinkGui = 300001044;
// The output node's ports the viewport texture comes from: the editor slot, else the surface.
constexpr Int32 kEditorPort = OUTPUTNODE_FIRST_PORT + 5;
constexpr Int32 kSurfacePort = OUTPUTNODE_FIRST_PORT;

// Returns an empty string when there is no host or it cannot supply an id, so a caller has to
// accept an empty execution id.
HostString NewExecutionId()
{
    HostServices* host = kx::Host();
    HostString id;
    if (!host || !host->NewUniqueId(id))
        return HostString();
    return id;
}

// The preview size in pixels of older documents as a size code.
Int32 PreviewSizeCode(Int32 pixels)
{
    // The code is the base-2 logarithm of the size: 512 is 2 to the 9th and gives 9. A size
    // outside the list gives 0, the same value Init stores for a new material.
    switch (pixels) {
    case 64: return 6;
    case 128: return 7;
    case 256: return 8;
    case 512: return 9;
    case 1024: return 10;
    case 2048: return 11;
    case 4096: return 12;
    default: return 0;
    }
}

// Counts along the children of the root in the same order in which GetDescription numbers them, so
// an index taken from a link id finds the node that id was made for. An index past the last child,
// or a missing master or root, gives null.
HostGraphNode* TopLevelNode(HostNodeMaster* master, Int32 index)
{
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    HostGraphNode* node = root ? root->GetDown() : nullptr;
    for (Int32 i = 0; node && i < index; ++i)
        node = node->GetNext();
    return node;
}

} // namespace

// Ids follow a node's position among the root's children, not the node itself, so inserting or
// removing a node shifts the ids of those after it. The first GRAPHMATERIAL_NODE_ID_COUNT
// positions use one id range and later ones the overflow range. The full index is added there too,
// so the first overflow id used is the overflow base plus GRAPHMATERIAL_NODE_ID_COUNT, not the
// base itself.
Int32 NodeGroupId(Int32 index)
{
    return index < GRAPHMATERIAL_NODE_ID_COUNT ? GRAPHMATERIAL_FIRST_NODE_GROUP + index
                                               : GRAPHMATERIAL_FIRST_OVERFLOW_NODE_GROUP + index;
}

// Must stay the exact inverse of NodeIndexOfLinkId, because GetParameter turns the ids handed out
// here back into node positions.
Int32 NodeLinkId(Int32 index)
{
    return index < GRAPHMATERIAL_NODE_ID_COUNT ? GRAPHMATERIAL_FIRST_NODE_LINK + index
                                               : GRAPHMATERIAL_FIRST_OVERFLOW_NODE_LINK + index;
}

// Reverses NodeLinkId and returns -1 for an id that is no node link.
Int32 NodeIndexOfLinkId(Int32 id)
{
    if (id >= GRAPHMATERIAL_FIRST_NODE_LINK && id < GRAPHMATERIAL_FIRST_NODE_LINK + GRAPHMATERIAL_NODE_ID_COUNT)
        return id - GRAPHMATERIAL_FIRST_NODE_LINK;
    // The lower bound includes the count because NodeLinkId adds the whole index to the overflow
    // base. With a count of 100, for example, index 100 would be base + 100, and base + 99 would
    // be no link. The overflow links end where the overflow group ids begin, so the order of these
    // two ranges matters.
    if (id >= GRAPHMATERIAL_FIRST_OVERFLOW_NODE_LINK + GRAPHMATERIAL_NODE_ID_COUNT &&
        id < GRAPHMATERIAL_FIRST_OVERFLOW_NODE_GROUP)
        return id - GRAPHMATERIAL_FIRST_OVERFLOW_NODE_LINK;
    return -1;
}

// ---------------------------------------------------------------- the plug-in data

GraphMaterial::GraphMaterial() = default;

// A lock still held at this point is only reported; nothing here releases it.
GraphMaterial::~GraphMaterial()
{
    if (lock.IsLocked())
        kx::Print(HostString("Assertion failed: The CoreLock is still set while being destructed."), CONSOLE_OUT);
}

// Prepares the container and the graph, and returns false if the material has no container or no
// node master can be allocated. A master that already exists is kept with its nodes, while the
// stored settings and cached state below are reset either way.
bool GraphMaterial::Init(HostMaterial* material)
{
    m_material = material;
    BaseContainer* data = material ? material->GetDataInstance() : nullptr;
    if (!data)
        return false;
    data->Set(GRAPHMATERIAL_PREVIEW, HostVariant(std::shared_ptr<const CustomDataValue>(
                                         std::make_shared<const MaterialPreviewData>())));
    if (!nodeMaster) {
        HostServices* host = kx::Host();
        nodeMaster = host ? host->AllocNodeMaster(material) : nullptr;
        if (!nodeMaster)
            return false;
        // A new graph starts with a named root and one output node, which the preview, viewport
        // and light lookups search for by type. A failed CreateNode does not fail Init: those
        // lookups then find no output and return empty-handed.
        if (HostGraphNode* root = nodeMaster->GetRoot())
            root->SetName(HostString("Shader Graph"));
        HostGraphNode* output = nodeMaster->CreateNode(nullptr, ID_GRAPH_OUTPUT_NODE, kOutputNodeX, kOutputNodeY);
        ShaderCatalogue::Color color;
        if (output && ShaderCatalogue::FindEntryForNode(color, output))
            output->GetDataInstance()->Set(kNodeColorParam, HostVariant(Vector(color.r, color.g, color.b)));
    }
    // The container holds a bare pointer to the master, so it has to be set again wherever a
    // material gets a different master, as CopyTo does for its destination.
    data->SetPointer(GRAPHMATERIAL_MASTER_LINK, nodeMaster);
    data->SetContainer(GRAPHMATERIAL_FLAGS, BaseContainer());
    data->SetInt32(GRAPHMATERIAL_PREVIEW_SIZE, 0);
    data->SetBool(GRAPHMATERIAL_ANIMATED_PREVIEW, false);
    // Clears everything derived from the graph, so that no cached validity, animation flag or
    // signature from an earlier state outlives the reset.
    storedDirtyCount = 0;
    valid = false;
    linkedContentAnimated = false;
    shaderTimeDependent = false;
    nodeSignature = 0;
    linkSignature = 0;
    forcePreview = false;
    storedBakeFlag = false;
    calculation = nullptr;
    nameOverride = HostString();
    executionId = NewExecutionId();
    return true;
}

// The clipboard and the calculation are both freed through the node master, so they have to go
// before the master itself. Each pointer is cleared afterwards, which makes a second call
// harmless.
void GraphMaterial::Free(HostMaterial* material)
{
    (void)material;
    ReleaseClipboard();
    if (nodeMaster && calculation)
        nodeMaster->FreeCalculation(calculation);
    calculation = nullptr;
    if (nodeMaster)
        if (HostServices* host = kx::Host())
            host->FreeNodeMaster(nodeMaster);
    nodeMaster = nullptr;
}

// Loads the graph into the master made by Init; without one, or when the graph cannot be read, the
// load fails before any setting is converted.
bool GraphMaterial::Read(HostMaterial* material, HostDataStream& stream, Int32 level)
{
    LWKX_ASSERT(nodeMaster);
    if (!nodeMaster || !nodeMaster->Read(stream, level))
        return false;
    BaseContainer* data = material ? material->GetDataInstance() : nullptr;
    // Data of level 0 may give the preview size in pixels: a stored 512 becomes code 9. The old
    // entry is then removed, so only the size code remains in the container.
    if (level == 0 && data && data->Has(GRAPHMATERIAL_PREVIEW_PIXELS)) {
        data->SetInt32(GRAPHMATERIAL_PREVIEW_SIZE, PreviewSizeCode(data->GetInt32(GRAPHMATERIAL_PREVIEW_PIXELS)));
        data->Remove(GRAPHMATERIAL_PREVIEW_PIXELS);
    }
    return true;
}

bool GraphMaterial::Write(const HostMaterial* material, HostDataStream& stream) const
{
    (void)material;
    LWKX_ASSERT(nodeMaster);
    return nodeMaster && nodeMaster->Write(stream);
}

// Copies the graph into the destination's own node master, so both materials must have been
// through Init. It fails if the destination is another kind of material data. The clipboard and
// the calculation are not copied, since they belong to the source's master and would otherwise be
// freed through the wrong one.
bool GraphMaterial::CopyTo(MaterialData& dest, const HostMaterial* material, HostMaterial* destMaterial) const
{
    (void)material;
    auto* to = dynamic_cast<GraphMaterial*>(&dest);
    if (!to || !nodeMaster || !to->nodeMaster || !nodeMaster->CopyTo(*to->nodeMaster))
        return false;
    to->changeCounter = changeCounter;
    // The destination's container must name the destination's master; a pointer to the source's
    // would dangle once the source is freed.
    if (BaseContainer* data = destMaterial ? destMaterial->GetDataInstance() : nullptr)
        data->SetPointer(GRAPHMATERIAL_MASTER_LINK, to->nodeMaster);
    to->valid = valid;
    to->linkedContentAnimated = linkedContentAnimated;
    to->shaderTimeDependent = shaderTimeDependent;
    to->nameOverride = nameOverride;
    to->refreshSpecialNodes = refreshSpecialNodes;
    to->rescanTextures = rescanTextures;
    // The copy takes over the execution id of the source in place of the one its own Init asked
    // for.
    to->executionId = executionId;
    to->previewTimeUpdates = previewTimeUpdates;
    to->forcePreview = forcePreview;
    return true;
}

// Dispatches the host's messages. Unknown types and messages without data are answered with true;
// only the preview preparation and rendering return a result of their own.
bool GraphMaterial::Message(HostMaterial* material, Int32 type, void* data)
{
    (void)material;
    switch (type) {
    case MSG_UPDATE:
    case MSG_MATERIAL_CHANGED:
        ++changeCounter;
        return true;
    // Only the edit button goes on to open the editor, by falling through to the case below. The
    // depth is checked before the first level of the id is read, as an id may be empty.
    case MSG_DESCRIPTION_COMMAND: {
        const auto* command = static_cast<const DescriptionCommand*>(data);
        if (!command || command->id.GetDepth() < 1 || command->id[0].id != GRAPHMATERIAL_EDIT_BUTTON)
            return true;
        [[fallthrough]];
    }
    case MSG_MATERIAL_EDIT:
        if (HostServices* host = kx::Host())
            host->CallCommand(ID_OPEN_SHADER_GRAPH_EDITOR, 0);
        return true;
    case MSG_MATERIALPREVIEW_QUERY: return true;
    case MSG_MATERIALPREVIEW_PREPARE:
        return PreparePreviewScene(material,
                                   static_cast<MaterialPreviewPrepare*>(data), MaterialPreviewsPossible());
    case MSG_MATERIALPREVIEW_RENDER:
        return RenderMaterialPreview(material,
                                     static_cast<MaterialPreviewRequest*>(data), MaterialPreviewsPossible());
    // Decides whether time changes may update previews. A render that is not external leaves them
    // on. An external preview render turns them off at its start and on again at its end. Any
    // other external render does the same only if its settings name this plug-in's renderer. A
    // start also asks for the special nodes to be refreshed, whichever kind of render it is.
    case MSG_RENDER_NOTIFICATION:
    case MSG_PREVIEW_RENDER_NOTIFICATION: {
        const auto* note = static_cast<const RenderNotification*>(data);
        if (!note)
            return true;
        if (note->start)
            refreshSpecialNodes = true;
        if (!note->external) {
            previewTimeUpdates = true;
        } else if (type == MSG_PREVIEW_RENDER_NOTIFICATION) {
            previewTimeUpdates = !note->start;
        } else {
            // Only our own renderer's renders stop the time-driven previews.
            const BaseContainer* settings = note->renderSettings ? note->renderSettings->GetDataInstance() : nullptr;
            // Missing render settings count as a foreign renderer, so the previews keep following
            // time.
            const bool ours = settings && settings->GetInt32(kRenderEngine) == kLorvaneRenderer;
            previewTimeUpdates = ours ? !note->start : true;
        }
        return true;
    }
    case MSG_MATERIALPREVIEW_PARAMETER:
        if (data)
            *static_cast<Int32*>(data) = GRAPHMATERIAL_PREVIEW;
        return true;
    case MSG_MATERIALPREVIEW_SUPPORT:
        if (auto* support = static_cast<MaterialPreviewSupport*>(data)) {
            support->flags[0] = 1;
            support->flags[1] = 1;
            support->flags[2] = 0;
            support->value = 0;
        }
        return true;
    default: return true;
    }
}

// Adds a group and a link parameter for each node directly below the root, on top of the
// material's loaded description. Since the nodes are walked anew on each call, the list follows
// the graph as it is now.
bool GraphMaterial::GetDescription(HostMaterial* material, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!material || !host)
        return false;
    // Without a resource the nodes' groups are all there is.
    host->LoadDescription(material->GetType(), description);
    // The host may ask for one parameter only. A null pointer here means the whole description is
    // wanted, and then every id counts as asked for.
    const DescriptionId* single = description.GetSingleId();
    auto asked = [single](Int32 id) { return !single || (single->GetDepth() >= 1 && (*single)[0].id == id); };
    HostGraphNode* root = nodeMaster ? nodeMaster->GetRoot() : nullptr;
    Int32 i = 0;
    bool dropped = false;
    for (HostGraphNode* node = root ? root->GetDown() : nullptr; node; node = node->GetNext(), ++i) {
        const Int32 groupId = NodeGroupId(i), linkId = NodeLinkId(i);
        const DescriptionId group(DescLevel{groupId, DTYPE_GROUP, 0});
        const DescriptionId link(DescLevel{linkId, DTYPE_BASELISTLINK, 0});
        // The group is also added when only the link is asked for, because the link is placed
        // inside it. The FindParameter test keeps a group that is already there from being added
        // twice.
        if (asked(groupId) || asked(linkId)) {
            BaseContainer settings;
            settings.SetString(DESC_NAME, node->GetName());
            settings.SetBool(DESC_ANIMATE, false);
            if (!description.FindParameter(group))
                description.AddParameter(group, settings, DescriptionId(GRAPHMATERIAL_NODE_GROUP_PARENT));
        }
        if (asked(linkId)) {
            BaseContainer settings;
            settings.SetInt32(DESC_CUSTOMGUI, kLinkGui);
            settings.SetBool(DESC_ANIMATE, false);
            // AddParameter refusing a link is taken as its id being in use by another parameter.
            // The loop goes on, so the remaining nodes still get theirs.
            dropped |= !description.AddParameter(link, settings, group);
        }
    }
    // Warns once per material data, as the description may be requested again and again. If links
    // were dropped and the node count is exceeded as well, only the dropped links are reported.
    if ((i > GRAPHMATERIAL_NODE_ID_COUNT || dropped) && !nodeIdsWarned) {
        nodeIdsWarned = true;
        const std::string name = HostToStdString(material->GetName());
        if (dropped)
            LW_Log(LW_LOG_WARNING, "Lorvane: material '%s': the links of some graph nodes meet other parameters and are not shown",
                   name.c_str());
        else
            LW_Log(LW_LOG_WARNING,
                   "Lorvane: material '%s' has %d nodes at the top of its graph: the nodes from the %dth on are listed under parameter ids from %d",
                   name.c_str(), int(i), int(GRAPHMATERIAL_NODE_ID_COUNT + 1), int(GRAPHMATERIAL_FIRST_OVERFLOW_NODE_LINK));
    }
    flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

// Answers the parameters that are not plain container entries: node links, worked out from the
// graph on demand, and the preview. Other ids return false.
bool GraphMaterial::GetParameter(const HostMaterial* material, const DescriptionId& id, HostVariant& value,
                                 Int32& flags)
{
    (void)flags;
    if (id.GetDepth() < 1)
        return false;
    const Int32 first = id[0].id;
    const Int32 index = NodeIndexOfLinkId(first);
    if (index >= 0) {
        HostGraphNode* node = TopLevelNode(nodeMaster, index);
        // A link id whose position has no node, for instance after nodes were deleted, still
        // counts as handled and yields an empty link.
        value = HostVariant(node ? HostLink(node->GetMarker()) : HostLink());
        return true;
    }
    if (first == GRAPHMATERIAL_PREVIEW)
        return GetMaterialPreviewParameter(material, GRAPHMATERIAL_PREVIEW, value, changeCounter);
    return false;
}

bool GraphMaterial::SetParameter(HostMaterial* material, const DescriptionId& id, const HostVariant& value,
                                 Int32& flags)
{
    (void)flags;
    // Counts every attempt as a change, even when the value is not taken here and the method
    // returns false.
    ++changeCounter;
    if (id.GetDepth() >= 1 && id[0].id == GRAPHMATERIAL_PREVIEW)
        return SetMaterialPreviewParameter(material, GRAPHMATERIAL_PREVIEW, value);
    return false;
}

Int32 GraphMaterial::GetRenderInfo(HostMaterial* material)
{
    (void)material;
    return kRenderInfoBits;
}

// ---------------------------------------------------------------- accessors

GraphMaterial* GetGraphMaterialData(HostElement* material)
{
    HostMaterial* m = material && material->IsInstanceOf(ID_GRAPH_MATERIAL) ? material->ToMaterial() : nullptr;
    return m ? dynamic_cast<GraphMaterial*>(m->GetMaterialData()) : nullptr;
}

// The owner's data must point back to this same master; a master that merely has a graph material
// as its owner is not accepted.
GraphMaterial* GetGraphMaterialOfMaster(HostNodeMaster* master)
{
    GraphMaterial* data = master ? GetGraphMaterialData(master->GetOwner()) : nullptr;
    return data && data->nodeMaster == master ? data : nullptr;
}

GraphMaterial* GetGraphMaterialOfNode(HostGraphNode* node)
{
    LWKX_ASSERT(node);
    return node ? GetGraphMaterialOfMaster(node->GetNodeMaster()) : nullptr;
}

HostNodeMaster* GetGraphMaterialNodeMaster(HostElement* material)
{
    GraphMaterial* data = GetGraphMaterialData(material);
    return data ? data->nodeMaster : nullptr;
}

void SetGraphMaterialNameOverride(HostElement* material, const HostString& name)
{
    if (GraphMaterial* data = GetGraphMaterialData(material))
        data->nameOverride = name;
}

HostString GetGraphMaterialNameOverride(HostElement* material)
{
    GraphMaterial* data = GetGraphMaterialData(material);
    return data ? data->nameOverride : HostString();
}

// Edits a copy of the stored flags and writes it back, which keeps any other entries in that
// container. Switching off removes entry 0 instead of storing false.
void SetGraphMaterialFlag(HostElement* material, bool on)
{
    BaseContainer* data = GetGraphMaterialData(material) ? material->GetDataInstance() : nullptr;
    if (!data)
        return;
    const BaseContainer* stored = data->GetContainer(GRAPHMATERIAL_FLAGS);
    BaseContainer flags = stored ? *stored : BaseContainer();
    if (on)
        flags.SetBool(0, true);
    else
        flags.Remove(0);
    data->SetContainer(GRAPHMATERIAL_FLAGS, flags);
}

bool GetGraphMaterialFlag(HostElement* material)
{
    const BaseContainer* data = GetGraphMaterialData(material) ? material->GetDataInstance() : nullptr;
    const BaseContainer* flags = data ? data->GetContainer(GRAPHMATERIAL_FLAGS) : nullptr;
    return flags && flags->GetBool(0);
}

bool RegisterGraphMaterial()
{
    PluginSpec spec{PluginKind::Material, ID_GRAPH_MATERIAL, "Mlwgraph", &AllocatePluginData<GraphMaterial>, 3};
    // Data saved at disk level 1 skips the pixel size conversion that Read applies to level 0.
    spec.diskLevel = 1;
    // The commands are registered only once the material type itself has been accepted.
    return RegisterPluginSpec(spec) && RegisterMaterialCommands();
}

// ---------------------------------------------------------------- graph lookups

HostGraphNode* GetGraphMaterialOutputShaderNode(const HostMaterial* material, HostString* className)
{
    if (className)
        *className = HostString();
    if (!material || !material->IsInstanceOf(ID_GRAPH_MATERIAL))
        return nullptr;
    HostGraphNode* root = material->GetFirstGraphNode();
    HostElement* found = root ? FindNodeOfType(root, ID_GRAPH_OUTPUT_NODE) : nullptr;
    HostGraphNode* output = found ? found->ToGraphNode() : nullptr;
    HostGraphPort* port = output ? output->GetInPortById(GRAPH_OUTPUT_PORT_LIGHT) : nullptr;
    HostGraphNode* source = nullptr;
    HostGraphPort* sourcePort = nullptr;
    if (!port || !FollowPortConnection(port, source, sourcePort) || !source ||
        !source->IsInstanceOf(ID_GRAPH_SHADER_NODE))
        return nullptr;
    // A shader node without class is no shader yet.
    const HostString cls = GetParamString(source, GRAPH_SHADER_CLASS_NAME);
    if (cls.IsEmpty())
        return nullptr;
    if (className)
        *className = cls;
    return source;
}

// Looks through the object's texture tags in order and stops at the first one holding a graph
// material. That material decides the result: if its graph has no usable light shader, null is
// returned without trying later tags, though the material is still reported.
HostGraphNode* GetTextureTagShaderNode(const HostObject* object, const HostDocument* document, HostString* className,
                                       HostMaterial** material)
{
    if (material)
        *material = nullptr;
    if (className)
        *className = HostString();
    if (!object || !document)
        return nullptr;
    // A light's graph goes on a free or new tag: other materials may sit on the tags before it.
    for (Int32 nr = 0; HostTag* tag = object->GetTag(Ttexture, nr); ++nr) {
        HostMaterial* m = GetAssignedMaterial(tag, document);
        if (!m || !m->IsInstanceOf(ID_GRAPH_MATERIAL))
            continue;
        if (material)
            *material = m;
        return GetGraphMaterialOutputShaderNode(m, className);
    }
    return nullptr;
}

bool GetTextureTagOutputShaderNode(const HostObject* object, const HostDocument* document, HostString* className,
                                   HostMaterial** material)
{
    return GetTextureTagShaderNode(object, document, className, material) != nullptr;
}

bool HasTextureTagShaderNode(const HostObject* object, const HostDocument* document)
{
    return GetTextureTagShaderNode(object, document, nullptr, nullptr) != nullptr;
}

// Returns the port id for a named shader parameter, or -1 if the class or the parameter is
// unknown. The class description is asked first, and the core only when it gives no id.
Int32 GetShaderNodePortId(const HostString& className, const char* parameterName)
{
    const std::string cls = HostToStdString(className);
    if (cls.empty() || !parameterName)
        return -1;
    // A node's ports are made from its class description, whose ids may be placed where stored
    // containers keep them rather than at the core's parameter positions.
    Int32 descId = -1;
    if (ShaderInfo::FindParamByName(ShaderInfo::GetGUIInfo(cls.c_str()), parameterName, nullptr, &descId) && descId >= 0)
        return descId;
    // Else the core answers parameter positions per node: a short-lived probe node of the class.
    const std::string probe = "__LWKX Port Probe." + cls;
    LWShaderNode* node = LW_ShaderNode_Get(probe.c_str(), cls.c_str());
    if (!node)
        return -1;
    // The index must be read before the probe is released. It counts from 0, so a parameter at
    // position 3 becomes GRAPH_SHADER_FIRST_PORT + 3, while a negative index stays -1 and never
    // turns into a port just below the first.
    const int index = node->GetParameterIndex(parameterName);
    LW_ShaderNode_Release(node);
    return index < 0 ? -1 : GRAPH_SHADER_FIRST_PORT + index;
}

// ---------------------------------------------------------------- operations

void GraphMaterial::MarkDirty(HostElement* material)
{
    // Only raises the two flags; no refresh or scan happens in this call.
    if (GraphMaterial* data = GetGraphMaterialData(material)) {
        data->refreshSpecialNodes = true;
        data->rescanTextures = true;
    }
}

// Gives the material a fresh calculation. The old one is freed first, since overwriting the
// pointer would leak it. False means there is no graph or the allocation failed, and calculation
// is then null.
bool GraphMaterial::ResetCalculation(HostElement* material)
{
    GraphMaterial* data = GetGraphMaterialData(material);
    if (!data || !data->nodeMaster)
        return false;
    FreeCalculation(material);
    data->calculation = data->nodeMaster->AllocCalculation();
    return data->calculation != nullptr;
}

void GraphMaterial::CopySelection()
{
    // Frees the previous clipboard first; its pointer would otherwise be lost on assignment. The
    // copied nodes stay tied to this master and last until the next copy or Free.
    ReleaseClipboard();
    LWKX_ASSERT(nodeMaster);
    if (nodeMaster)
        clipboard = nodeMaster->CopyNodes(0, true);
}

void GraphMaterial::ReleaseClipboard()
{
    if (clipboard && nodeMaster)
        nodeMaster->FreeClipboard(clipboard);
    clipboard = nullptr;
}

void GraphMaterial::FreeCalculation(HostElement* material)
{
    GraphMaterial* data = GetGraphMaterialData(material);
    if (!data || !data->calculation)
        return;
    if (data->nodeMaster)
        data->nodeMaster->FreeCalculation(data->calculation);
    data->calculation = nullptr;
}

// Tells whether this material may refer to the other one without closing a loop. If B already
// refers to A, B is among the materials referring to A, so A may not refer to B. When the
// referring materials cannot be collected the answer is no, as a loop could not be ruled out.
bool GraphMaterial::CanReference(HostMaterial* other) const
{
    // A reference to the material itself closes a loop at once: every evaluation would fail.
    if (!other || !m_material || other == m_material || !GetGraphMaterialData(other))
        return false;
    MaterialReferenceSet referring;
    if (!CollectReferringMaterials(m_material, referring))
        return false;
    return std::find(referring.begin(), referring.end(), other) == referring.end();
}

// Marks the material as changed and sends MSG_UPDATE, which Message counts in changeCounter. The
// materials found to refer to it get the same treatment.
void GraphMaterial::UpdateMaterial(HostElement* material, bool withReferrers)
{
    if (!GetGraphMaterialData(material))
        return;
    material->SetDirty(DIRTYFLAGS_DATA);
    material->Message(MSG_UPDATE);
    MaterialReferenceSet referring;
    if (withReferrers && CollectReferringMaterials(material->ToMaterial(), referring))
        for (HostMaterial* m : referring)
            UpdateMaterial(m, false);
}

// Follows the pattern of UpdateMaterial, but only asks the host to redraw the previews and does
// not mark any data as changed.
void GraphMaterial::UpdatePreview(HostElement* material, bool withReferrers)
{
    HostServices* host = kx::Host();
    if (!host || !GetGraphMaterialData(material))
        return;
    host->UpdateMaterialPreview(material->ToMaterial());
    MaterialReferenceSet referring;
    if (withReferrers && CollectReferringMaterials(material->ToMaterial(), referring))
        for (HostMaterial* m : referring)
            UpdatePreview(m, false);
}

// ---------------------------------------------------------------- the host's own renderer

namespace {

double Dot(const Vector& a, const Vector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Running totals for one shading sample, handed to ShadeLight through its userData pointer. They
// are added up over all lights before ShadeInHostRenderer reads them.
struct LightSums {
    Vector diffuse, specular, ambient;
};

void AddWeighted(Vector& sum, const Vector& value, const Vector& colour)
{
    sum.x += value.x * colour.x;
    sum.y += value.y * colour.y;
    sum.z += value.z * colour.z;
}

// Called for a light of the sample to add its share to the sums. Ambient and area lights are
// finished in their own branches; other lights get a diffuse term from the angle to the normal and
// a mirror highlight.
void ShadeLight(const HostLightSample& light, HostIllumination& sample, void* userData)
{
    auto& sums = *static_cast<LightSums*>(userData);
    const Vector& l = light.direction;
    // A zero direction gives no angle to shade with. The test comes first, so it also skips
    // ambient lights without a direction.
    if (l.x == 0.0 && l.y == 0.0 && l.z == 0.0)
        return;
    if (light.flags & LIGHTSAMPLE_AMBIENT) {
        AddWeighted(sums.ambient, Vector(1.0, 1.0, 1.0), light.colour);
        return;
    }
    if (light.flags & LIGHTSAMPLE_AREA) {
        Vector diffuse, specular;
        // The 5.0 matches the exponent of the highlight further down.
        sample.AreaLight(light, 5.0, diffuse, specular);
        AddWeighted(sums.diffuse, diffuse, light.colour);
        AddWeighted(sums.specular, specular, light.colour);
        return;
    }
    const Vector& n = sample.normal;
    const double nl = Dot(n, l);
    // The light is on the far side when the sign of normal times light differs from the side being
    // viewed. With nl = -0.8 and side = 1 the product is negative and no diffuse light is added;
    // with side = -1 it is 0.8, and the fabs below turns nl into 0.8.
    const bool farSide = nl * sample.side < 0.0;
    if (!(light.flags & LIGHTSAMPLE_NO_DIFFUSE) && !light.diffuseExcluded && !farSide) {
        double d = std::fabs(nl);
        if (light.diffuseExponent != 1.0)
            d = std::pow(d, light.diffuseExponent);
        AddWeighted(sums.diffuse, Vector(d, d, d), light.colour);
    }
    if (!(light.flags & LIGHTSAMPLE_NO_SPECULAR) && !light.specularExcluded) {
        // Mirrors the light direction about the normal. For n = (0, 0, 1) and l = (0, 0.6, 0.8),
        // nl is 0.8 and r is (0, -0.6, 0.8). Seen along (0, 0, 1), rv is 0.8 and the highlight 0.8
        // to the 5th, about 0.33. A negative rv is left out, because an odd power would subtract
        // light.
        const Vector r(2.0 * nl * n.x - l.x, 2.0 * nl * n.y - l.y, 2.0 * nl * n.z - l.z);
        const double rv = Dot(r, sample.view);
        if (rv > 0.0) {
            const double s = std::pow(rv, 5.0);
            AddWeighted(sums.specular, Vector(s, s, s), light.colour);
        }
    }
}

} // namespace

// Shades from the lights alone, without evaluating the graph. Red takes the sum of the three red
// parts and green the specular part: diffuse 0.5, ambient 0.1 and specular 0.2 give (0.8, 0.2, 0)
// for white light.
void GraphMaterial::ShadeInHostRenderer(HostMaterial* material, HostIllumination& sample)
{
    (void)material;
    LightSums sums;
    sample.Illuminate(&ShadeLight, &sums);
    sample.colour = Vector(sums.diffuse.x + sums.ambient.x + sums.specular.x, sums.specular.y, 0.0);
    sample.passColour[0] = Vector(1.0, 0.0, sample.passColour[0].z);
    sample.passColour[1] = Vector(1.0, 1.0, sample.passColour[1].z);
    sample.passScalar = 0.4;
    sample.passAmbient = Vector(sums.ambient.x, 0.0, 0.0);
    for (Vector& c : sample.lightColours[0])
        c = Vector(c.x, 0.0, 0.0);
    for (Vector& c : sample.lightColours[1])
        c = Vector(c.x, c.y, 0.0);
}


// ---------------------------------------------------------------- the viewport texture

namespace {

// The step of 0 between source pixels reuses the single pixel for the whole row, so no row buffer
// is needed.
void FillBitmap(HostBitmap* bitmap, Int32 width, Int32 height, const LWVector3& colour)
{
    const float pixel[3] = {colour.x, colour.y, colour.z};
    for (Int32 y = 0; y < height; ++y)
        bitmap->SetPixelRow(0, y, width, pixel, 0, PIXELFORMAT_RGB_FLOAT, 0);
}

// Falls back to time zero when the document has no start time or the entry holds another type.
HostTime DocumentStartTime(const HostDocument* doc)
{
    const HostVariant* v = doc->GetDataInstance()->Find(DOCUMENT_MINTIME);
    return v && v->GetType() == HostVariant::Type::Time ? v->GetTime() : HostTime{0, 1};
}

} // namespace

// Draws what is connected to the output node into the viewport bitmap. It returns false if there
// is nothing to draw from or to, including when neither the editor port nor the surface port
// yields a preview source.
bool GraphMaterial::DrawEditorTexture(HostMaterial* material, HostDocument* doc, HostBitmap* bitmap, Int32 a, Int32 b)
{
    HostGraphNode* root = nodeMaster ? nodeMaster->GetRoot() : nullptr;
    HostElement* found = root ? FindNodeOfType(root, ID_GRAPH_OUTPUT_NODE) : nullptr;
    HostGraphNode* output = found ? found->ToGraphNode() : nullptr;
    ShaderPreviewInfo info;
    if (!output || !material || !doc || !bitmap ||
        !(info.FromOutputPort(output, kEditorPort) || info.FromOutputPort(output, kSurfacePort)))
        return false;
    const Int32 width = bitmap->GetWidth();
    const Int32 height = bitmap->GetHeight();
    const BaseContainer* data = material->GetDataInstance();
    const bool animated = data && data->GetBool(GRAPHMATERIAL_ANIMATED_PREVIEW);
    ColorConverter converter;
    converter.InitGammaOnly(doc);
    // The weight scales the result: a colour of (0.8, 0.4, 0.2) with weight 0.5 is drawn as (0.4,
    // 0.2, 0.1). It is applied here for the flat colour and further down for a rendered texture.
    const double m = info.weight;
    LWVector3 colour = converter.ToRenderRGB(Vector(info.color[0], info.color[1], info.color[2]));
    colour = {float(colour.x * m), float(colour.y * m), float(colour.z * m)};
    if (info.kind == 1) {
        FillBitmap(bitmap, width, height, colour);
    } else if (info.kind == 2) {
        // Unless the animated preview is on, the texture is rendered at the document's start time,
        // so it does not change as the current time moves.
        const HostTime time = animated ? doc->GetTime() : DocumentStartTime(doc);
        if (!RenderViewportPreviewBitmap(bitmap, info, doc, time, width, height, 24, a, b,
                                         converter.GetSettingsHash())) {
            // If the texture cannot be rendered, the weighted flat colour stands in for it.
            FillBitmap(bitmap, width, height, colour);
        } else if (m != 1.0 && width > 0) {
            // The rendered pixels do not contain the weight yet, so each row is read, scaled and
            // written back. A weight of 1 needs no such pass.
            std::unique_ptr<float[]> row(new (std::nothrow) float[size_t(width) * 4]);
            if (!row)
                return false;
            for (Int32 y = 0; y < height; ++y) {
                if (!bitmap->GetPixelRow(0, y, width, row.get(), PIXELFORMAT_ARGB_FLOAT))
                    continue;
                for (Int32 x = 0; x < width; ++x)
                    for (Int32 c = 1; c < 4; ++c)
                        row[size_t(x) * 4 + size_t(c)] = float(row[size_t(x) * 4 + size_t(c)] * m);
                // The step of 16 bytes is one pixel of four floats.
                bitmap->SetPixelRow(0, y, width, row.get(), 16, PIXELFORMAT_ARGB_FLOAT, 0);
            }
        }
    }
    bitmap->NotifyChanged();
    return true;
}

// ---------------------------------------------------------------- texture files

namespace {

// Every file a node parameter names, once.
class TextureFileCollector final : public FileParameterVisitor {
public:
    void OnFile(LWFile* file, HostElement*, const DescriptionId&) override { Add(HostPath(file->path)); }
    void OnBitmapShader(HostShader* shader, HostElement*, const DescriptionId&) override
    {
        Add(GetParamPath(shader, BITMAP_FILE));
    }
    void OnFileName(const HostPath& path, HostElement*, const DescriptionId&) override { Add(path); }

    std::vector<HostPath> files;

private:
    void Add(const HostPath& path)
    {
        // Empty paths are dropped and the rest compared as exact strings, so two spellings of one
        // file both stay in the list.
        if (!path.IsEmpty() && std::none_of(files.begin(), files.end(),
                                            [&](const HostPath& p) { return p.GetString() == path.GetString(); }))
            files.push_back(path);
    }
};

} // namespace

// Condenses the dates of all texture files in the graph into one number, so that a file rewritten
// on disk shows up as a different hash. Without a graph or host, or when no file has a date, the
// result is 0.
UInt32 GraphMaterial::TextureFilesHash(HostElement* material)
{
    GraphMaterial* data = GetGraphMaterialData(material);
    HostGraphNode* root = data && data->nodeMaster ? data->nodeMaster->GetRoot() : nullptr;
    HostServices* host = kx::Host();
    if (!root || !host)
        return 0;
    HostDocument* doc = material->GetDocument();
    std::vector<HostGraphNode*> nodes;
    CollectTreeNodes(root->GetDown(), nodes);
    TextureFileCollector collector;
    for (HostGraphNode* node : nodes)
        collector.VisitFileParameters(node, doc);
    // Each date is hashed on top of the previous result, so the order counts. Sorting by path
    // keeps the hash the same when nodes are merely rearranged.
    std::sort(collector.files.begin(), collector.files.end(), [](const HostPath& x, const HostPath& y) {
        return HostStringOrder::Less(x.GetString(), y.GetString());
    });
    TexturePathResolver resolver(doc, nullptr, nullptr, 0, nullptr);
    UInt32 hash = 0;
    for (const HostPath& file : collector.files) {
        const HostPath resolved = resolver.Resolve(file, 0);
        HostDateTime date;
        // A file that cannot be found or has no date adds nothing, so its disappearance or return
        // changes the sequence of dates being hashed.
        if (!resolved.IsEmpty() && host->GetFileDateTime(resolved, date))
            hash = HashBytes(&date, sizeof(date), hash);
    }
    return hash;
}

// ---------------------------------------------------------------- change and time queries

bool MaterialNeedsTimeUpdate(HostMaterial* material)
{
    if (!material)
        return false;
    // A graph material answers from its two cached flags, without walking the graph; they are only
    // as current as the last code that set them.
    if (GraphMaterial* data = GetGraphMaterialData(material))
        return data->linkedContentAnimated || data->shaderTimeDependent;
    if (material->IsInstanceOf(Mmaterial) || material->IsInstanceOf(1017730)) {
        // For these other material types the shaders are checked afresh on each call, and the
        // first animated one settles the answer.
        for (const HostShader* s = material->GetFirstShader(); s; s = s->GetNext())
            if (IsShaderAnimated(s))
                return true;
    }
    return false;
}
