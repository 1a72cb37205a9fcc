/*
 * Lets a graph node choose one of up to 500 shader inputs by an index and turns that choice into a
 * chain of "LWShaderSwitch" nodes. Edits change the operator container, whose count parameter
 * decides which ports, links and enable flags exist. Calculate then sorts the default and the
 * inputs into bake entries (colour, texture, connection or plug-in shader) and stores the index
 * value. BuildShaderNetwork reads those entries and that value, so it must run after Calculate.
 * Unusable inputs are skipped there, so the index counts usable inputs and not port numbers.
 */
#include "MultiShader.h"

#include "ColorSettings.h"
#include "SceneCommon.h"
#include "GraphUtils.h"
#include "LWColorAlpha.h"
#include "PluginLibrary.h"
#include "RenderVideoPost.h"
#include "SceneMaterial.h"
#include "ShaderAttributes.h"
#include "ShaderCurves.h"
#include "ShaderGraph.h"
#include "ShaderNodeUtils.h"
#include "base/ExportFolder.h"
#include "base/Files.h"
#include "base/Names.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/description.h>
#include <kx/dialog.h>
#include <kx/sampling.h>
#include <kx/elements.h>
#include <kx/graph.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace {

// Index sources and the attribute each reads per object.
struct IndexSource {
    // className is the core node to create, and suffix is added to the graph node's name to name
    // it. A null attribute means that the node carries the constant indexValue instead of reading
    // something per object.
    const char* className;
    const char* suffix;
    const char* attribute;
    Int32 mode; // the index mode it takes; -1: parameter 1003
};
// The row number is the value of MULTISHADER_INDEX_SOURCE, so the order must match the values
// stored in documents. For example, value 3 reads "LWGeomIDNorm" and forces index mode 2. The
// integer rows take mode 1, which wraps, and the scalar rows take mode 2, which scales.
const IndexSource kIndexSources[] = {
    {"LWMath", ".Index", nullptr, -1},
    {"LWUserDataInteger", ".IntUserData", "LWKNID", 1},
    {"LWUserDataInteger", ".IntUserData", "LWObjectID", 1},
    {"LWUserDataScalar", ".ScalarUserData", "LWGeomIDNorm", 2},
    {"LWUserDataInteger", ".IntUserData", "LWPID", 1},
    {"LWUserDataScalar", ".ScalarUserData", "LWKNIDRatio", 2},
};

// "LWMath" operation codes of the core.
enum : int32_t { MATH_FIRST = 3, MATH_MULTIPLY = 5, MATH_MODULO = 12, MATH_CLAMP01 = 19 };

// Parameter 1000 comes from documents: every loop over the inputs stays inside 0 .. 500.
Int32 InputCount(const BaseContainer* data)
{
    // A null container counts as no inputs, and a stored -4 or 9000 reads as 0 or 500.
    return data ? std::clamp(data->GetInt32(MULTISHADER_COUNT, 0), 0, kMultiShaderMaxInputs) : 0;
}

Int32 InputCount(HostGraphNode* node)
{
    return InputCount(node ? node->GetOperatorContainer() : nullptr);
}

// A missing node, a missing port and a port without connections all give false, so callers need
// not check whether the port exists yet.
bool PortConnected(HostGraphNode* node, Int32 id)
{
    HostGraphPort* port = node ? node->GetInPortById(id) : nullptr;
    return port && port->GetConnectionCount() > 0;
}

// Passes the result of a core setter on as a yes or no. The collector may be null, in which case
// the edit still happens but is not recorded.
void Report(ChangeSink* collector, int result)
{
    if (collector)
        collector->Notify(result != 0);
}

// Takes the bits that EndUpdate returns, where Report takes the result of a single setter.
void ReportEdit(ChangeSink* collector, uint32_t bits)
{
    if (collector)
        collector->NotifyBits(bits);
}

// A parameter name the node class lacks gives index -1 and the result 0, which Report passes on as
// false. A misspelt name therefore fails silently.
int SetFloat(LWShaderNode* node, const char* name, float value)
{
    const int index = node->GetParameterIndex(name);
    return index < 0 ? 0 : node->SetParameterFloat(index, value);
}

int SetInt(LWShaderNode* node, const char* name, int32_t value)
{
    const int index = node->GetParameterIndex(name);
    return index < 0 ? 0 : node->SetParameterInt(index, value);
}

// The core parameter has four components, so the colour is written with alpha 1.
int SetColor(LWShaderNode* node, const char* name, const LWVector3& c)
{
    const int index = node->GetParameterIndex(name);
    return index < 0 ? 0 : node->SetParameterFloat4(index, LWVector4{c.x, c.y, c.z, 1.0f});
}

// Takes a colour from the document to the renderer's RGB. Without a converter the three values are
// only narrowed to float.
LWVector3 ToRender(const MaterialBuildContext& context, const double c[3])
{
    const Vector v(c[0], c[1], c[2]);
    return context.colorConverter ? context.colorConverter->ToRenderRGB(v)
                                  : LWVector3{float(c[0]), float(c[1]), float(c[2])};
}

// The entry's core node when its class and name still match; else a new one (a change).
LWShaderNode* AcquireEntryNode(ShaderNodeEntry& entry, const char* className, const std::string& name,
                               ChangeSink* collector)
{
    // Keeping the node lets a rebuild edit the one already in use. A renamed graph node fails the
    // name test and so gets a new core node.
    if (entry.node && std::strcmp(entry.node->GetClassName(), className) == 0 && name == entry.node->GetName())
        return entry.node;
    // The entry owns one reference, which has to be given up before the pointer is overwritten.
    if (entry.node)
        LW_ShaderNode_Release(entry.node);
    entry.node = LW_ShaderNode_Get(name.c_str(), className);
    LWKX_ASSERT(entry.node);
    if (collector)
        collector->MarkChanged();
    return entry.node;
}

// A node this build makes for itself: got, edited and handed back with its edit open.
LWShaderNode* NewNode(const char* className, const std::string& name, ChangeSink* collector)
{
    // Callers in this code call BeginUpdate and EndUpdate themselves and own the returned
    // reference, which they release once the node is linked. The result can be null, so it is
    // tested at each use.
    LWShaderNode* node = LW_ShaderNode_Get(name.c_str(), className);
    LWKX_ASSERT(node);
    if (node && collector)
        collector->MarkChanged();
    return node;
}

// The plug-in data of an "Xlwshader", through the host.
XlwShaderData* XlwShaderOf(HostShader* shader)
{
    // The cast gives null when the shader's plug-in data is of another type, so callers must test
    // the result even when the shader itself exists.
    const HostSamplingLibrary* lib = kx::SamplingLibrary();
    return lib && shader ? dynamic_cast<XlwShaderData*>(lib->shaderPluginData(shader)) : nullptr;
}

// Follows a link parameter to a shader. The result is null when the container or document is
// missing, the link is empty, or it leads to something other than a shader.
HostShader* LinkedShader(const BaseContainer* data, Int32 id, const HostDocument* document)
{
    HostElement* linked = data && document ? data->GetLink(id, document) : nullptr;
    return linked && linked->IsInstanceOf(Xbase) ? linked->ToShader() : nullptr;
}

} // namespace

// ------------------------------------------------------------------------------------------ entries

void MultiShaderBakeEntry::Assign(const MultiShaderBakeEntry& other)
{
    // Copies the settings and the bake state field by field, so a copied node starts with what the
    // last calculation found.
    kind = other.kind;
    linkId = other.linkId;
    bakeState = other.bakeState;
    texturePath = other.texturePath;
    textureLayer = other.textureLayer;
    std::copy(std::begin(other.color), std::end(other.color), std::begin(color));
    sourcePortName = other.sourcePortName;
}

// Clears the strings and paths but leaves kind, linkId and color as they were. An entry that is
// used again must go through EvaluateInput first, which sets those anew.
void MultiShaderBakeEntry::Free()
{
    sourcePortName.clear();
    textureLayer = HostString();
    texturePath = HostPath();
    bakeState.lastOutput = HostPath();
}

// Callers pass the number counted from 1, so the port MULTISHADER_PORT + 0 is "Shader 1". The name
// is also a key: the network build finds a connection in record.inputs by its port name.
std::string MultiShaderPortName(Int32 i)
{
    return FormatStdString("Shader %d", i);
}

// ------------------------------------------------------------------------------------------ life

PluginData* AllocMultiShader()
{
    return new (std::nothrow) MultiShader();
}

// The pool is ended before the entries are freed, because their bakes were started with a pointer
// to it.
MultiShader::~MultiShader()
{
    // The pool logs "ThreadPool: Terminating LWKX Baker" only when it has a queue.
    pool.Terminate();
    attributePrefix = HostString();
    for (MultiShaderBakeEntry& e : entries)
        e.Free();
    entries.clear();
    defaultEntry.Free();
}

// Fills a new node with the document's bake size and depth, index source 0 (the node's own value)
// and mode 1 (wrapped). The base class runs last, on a container that already holds these values.
bool MultiShader::InitNode(HostGraphNode* node)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    if (!data)
        return false;
    HostServices* host = kx::Host();
    const ShaderBakeSettings settings = GetShaderBakeSettings(host ? host->GetActiveDocument() : nullptr, false);
    data->SetInt32(MULTISHADER_BAKE_WIDTH, settings.width);
    data->SetInt32(MULTISHADER_BAKE_HEIGHT, settings.height);
    // Stores the depth as a menu value: 8 bits is 0, 16 is 1 and 32 is 2. EvaluateInput turns it
    // back, so both mappings must change together.
    data->SetInt32(MULTISHADER_BAKE_DEPTH,
                   settings.bitsPerChannel == 16 ? 1 : settings.bitsPerChannel == 32 ? 2 : 0);
    data->SetInt32(MULTISHADER_INDEX_SOURCE, 0);
    data->SetInt32(MULTISHADER_INDEX_MODE, 1);
    attributePrefix = HostString();
    indexValue = 0.0;
    return HostGraphNodeData::InitNode(node);
}

// Copies what Calculate has worked out as well as the text prefix. The pool and the inputs and
// outputs lists stay behind: the copy creates a pool when it first needs one, and InitCalculation
// fills the lists for its own node.
bool MultiShader::CopyTo(HostGraphNodeData& dest) const
{
    if (!HostGraphNodeData::CopyTo(dest))
        return false;
    auto* to = dynamic_cast<MultiShader*>(&dest);
    LWKX_ASSERT(to);
    if (!to)
        return false;
    to->attributePrefix = attributePrefix;
    // Resizing first gives Assign a target for each source entry and drops extra ones the
    // destination had.
    to->entries.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        to->entries[i].Assign(entries[i]);
    to->defaultEntry.Assign(defaultEntry);
    to->indexValue = indexValue;
    return true;
}

// ------------------------------------------------------------------------------------------ editing

namespace {

// The node's new ports and parameters show only once the host redraws its editors.
void RefreshHost()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

} // namespace

// Handles the buttons of the parameter panel and the two custom messages. It returns true whether
// or not a button had an effect, so the result says nothing about success.
bool MultiShader::Message(HostGraphNode* node, Int32 type, void* data)
{
    if (!node)
        return true;
    BaseContainer* container = node->GetOperatorContainer();
    if (type == MSG_MULTISHADER_REFRESH) {
        NotifyGraphNodeChanged(node, 0);
    } else if (type == MSG_DESCRIPTION_COMMAND && data && container) {
        const auto* command = static_cast<const DescriptionCommand*>(data);
        // An empty description id becomes 0, which matches none of the buttons tested below.
        const Int32 id = command->id.GetDepth() > 0 ? command->id[0].id : 0;
        const Int32 n = InputCount(container);
        HostDocument* doc = node->GetDocument();
        if (id == MULTISHADER_ADD_INPUT || id == MULTISHADER_CLEAR) {
            if (doc)
                doc->StartUndo();
            if (doc)
                doc->AddUndo(40, node);
            // The count goes through the node's SetParameter and not straight into the container,
            // because the SetParameter below also adds or drops the flags, links and ports. At 500
            // inputs n + 1 is cut back to 500 there, so nothing is added. Clear sends 0.
            node->SetParameter(DescriptionId(MULTISHADER_COUNT),
                               HostVariant(Int32(id == MULTISHADER_ADD_INPUT ? n + 1 : 0)), 0);
            if (doc)
                doc->EndUndo();
            RefreshHost();
        } else if (id == MULTISHADER_ADD_TEXTURE) {
            if (doc)
                doc->StartUndo();
            if (doc)
                doc->AddUndo(40, node);
            // An empty path makes a texture input whose file the user picks later. AddShaderInput
            // adds its own undo step for the new shader, so it must run between StartUndo and
            // EndUndo.
            AddShaderInput(node, HostPath(), true);
            if (doc)
                doc->EndUndo();
            node->Message(MSG_UPDATE, nullptr);
            RefreshHost();
        } else if (id == MULTISHADER_ADD_FOLDER) {
            HostPath folder;
            if (kx::SelectFile(folder, 1, 2, GetResourceText(49))) {
                std::vector<std::string> names;
                ScanFolderFiles(names, HostToStdString(folder.GetString()), std::string(), false);
                std::vector<HostPath> files;
                for (const std::string& f : names)
                    files.emplace_back(CStrToHostString(f.c_str()));
                // This call opens its own undo block, so none is started here. The node is updated
                // only if at least one file became an input.
                if (AddShaderInputsFromFiles(node, files)) {
                    node->Message(MSG_UPDATE, nullptr);
                    RefreshHost();
                }
            }
        } else if (id >= MULTISHADER_BUTTONS && id < MULTISHADER_BUTTONS + 1000) {
            // Three button ids belong to each input, in the order up, down, remove.
            // MULTISHADER_BUTTONS + 7 gives input 2 and action 1, so the third input moves down.
            const Int32 input = (id - MULTISHADER_BUTTONS) / 3, action = (id - MULTISHADER_BUTTONS) % 3;
            // A button id can refer to an input that has since gone, and MoveOrRemoveInput asserts
            // on such an index, so it is tested first.
            if (input < n)
                MoveOrRemoveInput(node, action, input);
        }
    } else if (type == MSG_CUSTOM_TEXT && data) {
        const auto* text = static_cast<const CustomTextMessage*>(data);
        // An empty first part leaves the earlier prefix in place. The prefix is used when a
        // texture input is tied to its "tspace_id" attribute in BuildSubShader.
        if (!text->first.IsEmpty())
            attributePrefix = text->first + text->second;
    }
    return true;
}

// Loads the fixed description and adds one group per input, holding a row with the enable flag and
// three buttons, and the link below it. The rows depend on the current count, so they are made
// anew on each call.
bool MultiShader::GetDescription(HostGraphNode* node, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!node || !host || !host->LoadDescription(node->GetType(), description))
        return false;
    BaseContainer* data = node->GetOperatorContainer();
    const Int32 n = InputCount(data);
    const Int32 mode = data ? data->GetInt32(MULTISHADER_INDEX_MODE, 1) : 1;
    if (mode == 2 || mode == 3)
        if (BaseContainer* index = description.FindParameter(DescriptionId(MULTISHADER_INDEX))) {
            // Mode 3 clamps the index, so a slider beyond 1.0 would do nothing. Mode 2 does not
            // clamp and gets a range up to 1.2, where values above 1 point past the last input.
            index->SetFloat(DESC_MAXSLIDER, mode == 3 ? 1.0 : 1.2);
            index->SetFloat(DESC_STEP, 0.001);
        }
    for (Int32 i = 0; i < n; ++i) {
        // With at most 500 inputs the groups end at 86499 and the rows at 87499, so the two id
        // ranges cannot meet.
        const Int32 group = 86000 + i, row = 87000 + i;
        BaseContainer g;
        g.SetString(DESC_NAME, CStrToHostString(MultiShaderPortName(i + 1).c_str()));
        g.SetBool(DESC_LAYOUTFLAG, true);
        // A parent must be added before its children: the group comes first, then the row inside
        // it, then the row's controls.
        description.AddParameter(DescriptionId(group), g, DescriptionId(MULTISHADER_INPUT_GROUP));
        BaseContainer r;
        r.SetInt32(DESC_GROUPSCALE, 4);
        description.AddParameter(DescriptionId(row), r, DescriptionId(group));
        BaseContainer enabled;
        enabled.SetString(DESC_NAME, GetResourceText(90));
        enabled.SetBool(DESC_LAYOUTFLAG, true);
        enabled.SetString(999, CStrToHostString(FormatStdString("GV_LORVANE_MULTISHADER_SHADER_ENABLED + %d", i).c_str()));
        description.AddParameter(DescriptionId(MULTISHADER_ENABLED + i), enabled, DescriptionId(row));
        for (Int32 b = 0; b < 3; ++b) {
            BaseContainer button;
            button.SetString(DESC_NAME, GetResourceText(91 + b));
            button.SetInt32(DESC_ELEMENTKIND, DESCKIND_BUTTON);
            description.AddParameter(DescriptionId(MultiShaderButtonId(i, b)), button, DescriptionId(row));
        }
        BaseContainer link;
        link.SetString(DESC_NAME, GetResourceText(94));
        link.SetBool(65, true);
        link.SetInt32(DESC_CUSTOMGUI, 1001066);
        link.SetString(999, CStrToHostString(FormatStdString("GV_LORVANE_MULTISHADER_SHADER+ %d", i).c_str()));
        description.AddParameter(DescriptionId(MULTISHADER_LINK + i), link, DescriptionId(group));
        // Marks the link when its port is connected, since EvaluateInput then takes the connection
        // and ignores the link.
        node->SetParamState(MULTISHADER_LINK + i, PortConnected(node, MULTISHADER_PORT + i) ? 1u : 0u, 1u);
    }
    flags |= 2;
    return true;
}

// Stores a parameter and, when it is the input count, brings the ports, links, flags and child
// shaders into line with it. This is the place that keeps them consistent when the count is set as
// a parameter.
bool MultiShader::SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    const Int32 which = id.GetDepth() > 0 ? id[0].id : 0;
    // The old count must be read before the base class stores the new value, or before and after
    // would be equal and the ports and links would not be adjusted.
    const Int32 before = InputCount(data);
    if (!HostGraphNodeData::SetParameter(node, id, value, flags))
        return false;
    if (!data)
        return true;
    if (which == MULTISHADER_COUNT) {
        const Int32 after = InputCount(data);
        // Writes the clamped count back, so a value such as 900 does not stay in the document as a
        // number the loops ignore.
        data->SetInt32(MULTISHADER_COUNT, after);
        if (after != before) {
            // Only the shader ports that go: the default port keeps its connection.
            for (Int32 k = after; k < before; ++k)
                if (HostGraphPort* port = node->GetInPortById(MULTISHADER_PORT + k)) {
                    port->Connect(nullptr);
                    node->RemovePort(port);
                }
            // New inputs start enabled and with an empty link. When the count falls, this loop has
            // no steps, and the removing loops have none when it grows.
            for (Int32 k = before; k < after; ++k) {
                data->SetBool(MULTISHADER_ENABLED + k, true);
                data->Set(MULTISHADER_LINK + k, HostVariant(HostLink()));
            }
            for (Int32 k = after; k < before; ++k) {
                data->Remove(MULTISHADER_ENABLED + k);
                data->Remove(MULTISHADER_LINK + k);
            }
            // Runs after the links are removed, so that shaders held only by the dropped inputs
            // are no longer found as used.
            RemoveUnusedChildShaders(node, after);
        }
    } else if (which == MULTISHADER_DEFAULT_LINK) {
        // Replacing the default link can leave its old shader without a user. The count has not
        // changed here, so before is still the right number of inputs to search.
        RemoveUnusedChildShaders(node, before);
    }
    NotifyGraphNodeChanged(node, which);
    return true;
}

// Greys out controls that would have no effect. Ids it does not decide on, such as the remove
// buttons, go to the base class.
bool MultiShader::GetEnabling(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                              const BaseContainer* itemDescription)
{
    const Int32 which = id.GetDepth() > 0 ? id[0].id : 0;
    const BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    const Int32 n = InputCount(data);
    const bool connected = PortConnected(node, MULTISHADER_INDEX);
    const Int32 source = data ? data->GetInt32(MULTISHADER_INDEX_SOURCE, 0) : 0;
    // A link can be edited only while its input is enabled. A missing flag counts as enabled, as
    // it does in EvaluateInput.
    if (which >= MULTISHADER_LINK && which < MULTISHADER_LINK + n)
        return data && data->GetBool(MULTISHADER_ENABLED + (which - MULTISHADER_LINK), true);
    if (which >= MULTISHADER_BUTTONS && which < MultiShaderButtonId(n, 0)) {
        // The first input cannot move up and the last cannot move down. With three inputs, input 0
        // has only "down" among the move buttons and input 2 only "up".
        const Int32 i = (which - MULTISHADER_BUTTONS) / 3, b = (which - MULTISHADER_BUTTONS) % 3;
        if (b == 0)
            return i > 0;
        if (b == 1)
            return i < n - 1;
    }
    if (which == MULTISHADER_INDEX_SOURCE)
        return !connected;
    // The typed index is read only when nothing is connected and source 0 is chosen.
    if (which == MULTISHADER_INDEX)
        return !connected && source == 0;
    // The other sources bring their own mode from kIndexSources, which overrides this parameter,
    // so it is open only for source 0 or a connected index.
    if (which == MULTISHADER_INDEX_MODE)
        return connected || source == 0;
    return HostGraphNodeData::GetEnabling(node, id, value, flags, itemDescription);
}

// Lists the ports the node may have. The shader ports follow the count, so a port beyond it is not
// offered.
bool MultiShader::ListPorts(HostGraphNode* node, Int32 kind, HostPortIdList& list)
{
    HostGraphNodeData::ListPorts(node, kind, list);
    // The description resource's static ports.
    if (kind == GVPORT_OUTPUT) {
        list.Append(MULTISHADER_OUT_COLOR);
        list.Append(MULTISHADER_OUT_COUNT);
        return true;
    }
    if (kind != GVPORT_INPUT)
        return true;
    list.Append(MULTISHADER_INDEX);
    for (Int32 i = 0, n = InputCount(node); i < n; ++i)
        list.Append(MULTISHADER_PORT + i);
    list.Append(MULTISHADER_DEFAULT_PORT);
    return true;
}

// Gives the ports their names and types. The names matter beyond display: BuildShaderNetwork looks
// up "Index" in record.inputs, and the shader and default ports are found there by name as well.
bool MultiShader::GetPortDescription(HostGraphNode* node, Int32 kind, Int32 id, HostPortDescription& description)
{
    const Int32 n = InputCount(node);
    if (kind == GVPORT_INPUT && ((id >= MULTISHADER_PORT && id < MULTISHADER_PORT + n) || id == MULTISHADER_DEFAULT_PORT)) {
        description.name = id == MULTISHADER_DEFAULT_PORT ? HostString("Default")
                                                          : CStrToHostString(MultiShaderPortName(id - MULTISHADER_PORT + 1).c_str());
        description.dataType = LWCOLORALPHA_DATATYPE;
        description.flags = 0;
        return true;
    }
    // The static ports' names, as the description resource gives them.
    if (kind == GVPORT_INPUT && id == MULTISHADER_INDEX) {
        description.name = HostString("Index");
        description.dataType = DTYPE_REAL;
        return true;
    }
    if (kind == GVPORT_OUTPUT && (id == MULTISHADER_OUT_COLOR || id == MULTISHADER_OUT_COUNT)) {
        description.name = HostString(id == MULTISHADER_OUT_COLOR ? "Color" : "Count");
        description.dataType = id == MULTISHADER_OUT_COLOR ? LWCOLORALPHA_DATATYPE : DTYPE_LONG;
        return true;
    }
    return HostGraphNodeData::GetPortDescription(node, kind, id, description);
}

// Appends one enabled input with a "TextureSampler" shader for the file. It writes the container
// directly and so bypasses SetParameter, which is why the callers in Message send MSG_UPDATE
// afterwards. It returns false at 500 inputs or if the shader cannot be allocated.
bool MultiShader::AddShaderInput(HostGraphNode* node, const HostPath& file, bool withUndo)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    if (!data)
        return false;
    const Int32 n = InputCount(data);
    if (n + 1 > kMultiShaderMaxInputs)
        return false;
    HostShader* shader = HostShader::Alloc(ID_XLWSHADER);
    if (!shader)
        return false;
    // Inserting the shader makes it a child of the node, where RemoveUnusedChildShaders will later
    // find it if its link is dropped.
    node->InsertShader(shader);
    if (withUndo)
        if (HostDocument* doc = node->GetDocument())
            doc->AddUndo(44, shader);
    if (BaseContainer* settings = shader->GetDataInstance()) {
        settings->SetString(SHADERNODE_CLASS, HostString("TextureSampler"));
        // The file sits in a sub-container at 10000, under the key 1000, and not directly in the
        // shader's settings.
        BaseContainer file0;
        file0.Set(1000, HostVariant(file));
        settings->SetContainer(10000, file0);
    }
    // Inputs count from 0, so the new one has index n, and the count is raised to n + 1 last.
    data->SetLink(MULTISHADER_LINK + n, shader);
    data->SetBool(MULTISHADER_ENABLED + n, true);
    data->SetInt32(MULTISHADER_COUNT, n + 1);
    return true;
}

bool MultiShader::AddShaderInputsFromFiles(HostGraphNode* node, const std::vector<HostPath>& paths)
{
    std::vector<HostPath> images;
    // Keeps the files recognised as images, so a folder may hold other files too. If none remain,
    // no undo block is opened.
    for (const HostPath& p : paths)
        if (IdentifyFileKind(p, 2) & 2)
            images.push_back(p);
    if (images.empty() || !node)
        return false;
    HostDocument* doc = node->GetDocument();
    const bool undo = doc && doc->StartUndo();
    if (undo)
        doc->AddUndo(40, node);
    bool any = false;
    for (size_t i = 0; i < images.size() && i < size_t(kMultiShaderMaxInputs); ++i)
        any = AddShaderInput(node, images[i], undo) || any;
    if (undo)
        doc->EndUndo();
    return any;
}

// Actions 0 and 1 swap an input with the one above or below, and action 2 removes it and closes
// the gap. It returns false without changing anything when a port concerned is connected, because
// connections belong to ports and would not move with the link and flag.
bool MultiShader::MoveOrRemoveInput(HostGraphNode* node, Int32 action, Int32 input)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    const Int32 n = InputCount(data);
    if (!data || input < 0 || input >= n) {
        LWKX_ASSERT(false);
        return false;
    }
    auto swap = [data](Int32 a, Int32 b) {
        for (Int32 base : {MULTISHADER_LINK, MULTISHADER_ENABLED}) {
            const HostVariant* va = data->Find(base + a);
            const HostVariant* vb = data->Find(base + b);
            // Find returns pointers to the container's own values, so both are copied before the
            // first Set overwrites one of them. A missing value is swapped as an empty one.
            const HostVariant x = va ? *va : HostVariant(), y = vb ? *vb : HostVariant();
            data->Set(base + a, y);
            data->Set(base + b, x);
        }
    };
    if (action == 0) {
        if (input < 1 || PortConnected(node, MULTISHADER_PORT + input) || PortConnected(node, MULTISHADER_PORT + input - 1))
            return false;
        swap(input - 1, input);
    } else if (action == 1) {
        if (input >= n - 1 || PortConnected(node, MULTISHADER_PORT + input) ||
            PortConnected(node, MULTISHADER_PORT + input + 1))
            return false;
        swap(input, input + 1);
    } else if (action == 2) {
        // Removal shifts each later input down by one, so a connection on any of them blocks it
        // and not just one on the input itself. Removing input 1 of 4 needs ports 1, 2 and 3 free.
        for (Int32 j = input; j < n; ++j)
            if (PortConnected(node, MULTISHADER_PORT + j))
                return false;
        for (Int32 j = input; j < n - 1; ++j)
            for (Int32 base : {MULTISHADER_LINK, MULTISHADER_ENABLED}) {
                const HostVariant* next = data->Find(base + j + 1);
                data->Set(base + j, next ? *next : HostVariant());
            }
        // After the shift the last slot repeats its neighbour, so it is removed before the count
        // drops.
        data->Remove(MULTISHADER_LINK + n - 1);
        data->Remove(MULTISHADER_ENABLED + n - 1);
        data->SetInt32(MULTISHADER_COUNT, n - 1);
        RemoveUnusedChildShaders(node, n - 1);
        return true;
    } else {
        return false;
    }
    NotifyGraphNodeChanged(node, MULTISHADER_ENABLED + input);
    return true;
}

// Destroys child shaders that neither the first count inputs nor the default link refer to. The
// count is a parameter because callers pass the number that holds after their change.
void MultiShader::RemoveUnusedChildShaders(HostGraphNode* node, Int32 count)
{
    const BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    HostDocument* doc = node ? node->GetDocument() : nullptr;
    if (!data)
        return;
    std::set<const HostElement*> used;
    for (Int32 i = 0; i < count; ++i)
        if (HostShader* s = LinkedShader(data, MULTISHADER_LINK + i, doc))
            used.insert(s);
    if (HostShader* s = LinkedShader(data, MULTISHADER_DEFAULT_LINK, doc))
        used.insert(s);
    for (HostShader* s = node->GetFirstShader(); s;) {
        // The next shader is read before the current one may be removed and destroyed, as its
        // pointer is of no use afterwards.
        HostShader* next = s->GetNext();
        if (!used.count(s)) {
            s->Remove();
            s->Destroy();
        }
        s = next;
    }
}

// ------------------------------------------------------------------------------------------ calculation

bool MultiShader::InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run)
{
    (void)run;
    if (!node || !calc)
        return false;
    // Asks for the values of the default, index and shader ports. The list is passed as a bare
    // pointer, so it ends with a 0 as its terminator.
    std::vector<Int32> ids{MULTISHADER_DEFAULT_PORT, MULTISHADER_INDEX};
    for (Int32 i = 0, n = InputCount(node); i < n; ++i)
        ids.push_back(MULTISHADER_PORT + i);
    ids.push_back(0);
    return calc->GetInValues(node, ids.data(), inputs) && calc->GetPortTable(node, GVPORT_OUTPUT, outputs);
}

// Adds nothing of its own to the run and reports success.
bool MultiShader::AddToCalculationTable(HostGraphNode* node, HostCalcRun* run)
{
    (void)node, (void)run;
    return true;
}

// Evaluates the ports, sorts the default and each input into an entry, and writes the outputs. The
// entries and indexValue are what BuildShaderNetwork later works from. A failed input port is
// logged and passed over, so one bad source does not stop the others.
bool MultiShader::Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc)
{
    (void)port, (void)calc;
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    HostDocument* doc = node ? node->GetDocument() : nullptr;
    if (!data || !doc || !run) {
        LWKX_ASSERT(false);
        return false;
    }
    StoreSubstanceAssetLinks(node);
    const std::string nodeName = HostToStdString(node->GetName());
    for (size_t position = 0; position < inputs.size(); ++position) {
        HostInValue* in = inputs[position];
        HostGraphPort* inPort = in ? in->GetPort() : nullptr;
        if (!inPort)
            continue;
        HostGraphNode* source = nullptr;
        HostGraphPort* sourcePort = nullptr;
        FollowPortConnection(inPort, source, sourcePort);
        if (!in->Calculate(run)) {
            if (source && sourcePort) {
                if (source->IsInstanceOf(GVobject)) {
                    LW_Log(LW_LOG_DEBUG, "MultiShader: '%s' Input %d Object source node evaluation failed. Setting to default",
                           nodeName.c_str(), int(position));
                    // Marks the port as calculated although its object source failed, so the run
                    // can go on with the default value.
                    run->SetCalculated(inPort);
                } else {
                    LW_Log(LW_LOG_DEBUG, "MultiShader: '%s' Input %d Port calculation failed. RunError:%d RunState:%d",
                           nodeName.c_str(), int(position), run->GetError(), run->GetState());
                }
            }
            continue;
        }
        // An index from an ordinary node is a number and is stored here. One from a shader node
        // has its value only at render time, so it is left to BuildShaderNetwork, which links it.
        if (inPort->GetMainId() == MULTISHADER_INDEX && (!source || !IsShaderGraphNode(source)))
            indexValue = in->GetValue().GetFloat();
    }

    const Int32 n = InputCount(data);
    // Entries beyond the new count are freed before they are dropped. Those that stay keep their
    // bakeState, so the next bake knows its last output.
    for (size_t i = size_t(n); i < entries.size(); ++i)
        entries[i].Free();
    entries.resize(size_t(n));

    TexturePathResolver resolver(doc, nullptr, nullptr, 0, nullptr);
    // One resolver serves the default and the inputs. The enable id 0 is not read for the default,
    // which cannot be switched off.
    EvaluateInput(defaultEntry, node, true, 0, MULTISHADER_DEFAULT_LINK, MULTISHADER_DEFAULT_PORT, resolver);
    Int32 usable = 0;
    for (Int32 i = 0; i < n; ++i) {
        EvaluateInput(entries[size_t(i)], node, false, MULTISHADER_ENABLED + i, MULTISHADER_LINK + i,
                      MULTISHADER_PORT + i, resolver);
        // Counts the inputs that can be selected, without the default. The same number is the wrap
        // or scale range in BuildShaderNetwork.
        usable += entries[size_t(i)].kind != MultiShaderBakeEntry::None;
    }

    for (HostGraphPort* out : outputs) {
        if (!out)
            continue;
        bool written = true;
        // The colour output carries only an empty value, because the real colour comes from the
        // switch node that GetOutput returns.
        if (out->GetMainId() == MULTISHADER_OUT_COLOR)
            written = CalculatePortData(out, LWColorAlpha(0.0, 0.0, 0.0, 0.0), LWCOLORALPHA_DATATYPE, run);
        else if (out->GetMainId() == MULTISHADER_OUT_COUNT)
            written = run->SetPortValue(out, HostVariant(usable));
        if (!written)
            return false;
    }
    return true;
}

// Decides how one input will be built. The first match wins: a disabled input, a connection, a
// linked colour, a plug-in shader, a bitmap file, and last a bake of any other shader. When
// nothing fits, an input stays None and is skipped, while the default stays white.
void MultiShader::EvaluateInput(MultiShaderBakeEntry& entry, HostGraphNode* node, bool isDefault, Int32 enableId,
                                Int32 linkId, Int32 portId, TexturePathResolver& resolver)
{
    HostDocument* doc = resolver.GetDocument();
    const BaseContainer* data = node->GetOperatorContainer();
    ShaderBakeSettings settings = GetShaderBakeSettings(doc, false);
    const Int32 depth = data->GetInt32(MULTISHADER_BAKE_DEPTH, 0);
    settings.bitsPerChannel = depth == 1 ? 16 : depth == 2 ? 32 : 8;
    settings.width = data->GetInt32(MULTISHADER_BAKE_WIDTH, 128);
    settings.height = data->GetInt32(MULTISHADER_BAKE_HEIGHT, 128);
    settings.initialiseRender = true;
    // A proxy export folder takes the place of the document's own output folder for baked
    // textures.
    if (std::string override = GetProxyExportFolder(); !override.empty())
        settings.outputFolder = std::move(override);
    LWKX_ASSERT(!settings.outputFolder.empty());

    // Resets what the last calculation decided but not bakeState, which has to survive for
    // repeated bakes.
    entry.kind = MultiShaderBakeEntry::None;
    entry.texturePath = HostPath();
    entry.textureLayer = HostString();
    std::fill(std::begin(entry.color), std::end(entry.color), 0.0);
    entry.linkId = -1;

    // White is set before the later tests, so a default with no link, or with a shader that cannot
    // be used, still has a colour to show.
    if (isDefault) {
        entry.kind = MultiShaderBakeEntry::Color;
        std::fill(std::begin(entry.color), std::end(entry.color), 1.0);
    } else if (!data->GetBool(enableId, true)) {
        return;
    }

    if (HostGraphPort* port = node->GetInPortById(portId)) {
        HostGraphNode* source = nullptr;
        HostGraphPort* sourcePort = nullptr;
        if (LibFollowPortConnection(port, &source, &sourcePort) && sourcePort) {
            entry.kind = MultiShaderBakeEntry::Connection;
            // The stored name is that of this node's own input port, despite the field's name.
            // BuildSubShader uses it as the key into record.inputs.
            entry.sourcePortName = HostToStdString(port->GetName());
            return;
        }
    }

    HostShader* shader = LinkedShader(data, linkId, doc);
    if (!shader)
        return;
    if (shader->IsInstanceOf(Xcolor)) {
        const BaseContainer* c = shader->GetDataInstance();
        const HostVariant* colour = c ? c->Find(1000) : nullptr;
        const Vector v = colour ? colour->GetVector() : Vector();
        entry.kind = MultiShaderBakeEntry::Color;
        entry.color[0] = v.x;
        entry.color[1] = v.y;
        entry.color[2] = v.z;
        return;
    }
    if (shader->IsInstanceOf(ID_XLWSHADER)) {
        auto* shaderData = XlwShaderOf(shader);
        // Only the link id is kept, not the shader. BuildSubShader follows the link again and
        // builds the shader with the material's context.
        if (shaderData && GetNodeContainerClassInfo(shader->GetDataInstance())) {
            entry.kind = MultiShaderBakeEntry::PluginShader;
            entry.linkId = linkId;
        }
        return;
    }
    if (shader->IsInstanceOf(Xbitmap)) {
        BitmapShaderSettings bitmap;
        if (bitmap.Read(shader, doc)) {
            // A plain bitmap is used straight from its file and needs no bake. If the settings
            // cannot be read or the file is not found, control falls through to the bake below.
            const HostPath resolved = ResolveTexturePathWithFlags(&resolver, bitmap.file, 9);
            if (!resolved.IsEmpty()) {
                entry.kind = MultiShaderBakeEntry::Texture;
                entry.texturePath = resolved;
                entry.textureLayer = bitmap.layer;
                return;
            }
        }
    }
    // The pool is created on the first bake that wants it and then kept for the node's life.
    // Without a queue, Bake is given a null pool.
    if (settings.useWorkerPool && !pool.queue)
        pool.Create(0);
    HostPath baked;
    if (entry.bakeState.Bake(baked, shader, settings, &resolver, pool.queue ? &pool : nullptr)) {
        entry.kind = MultiShaderBakeEntry::Texture;
        entry.texturePath = baked;
    } else {
        LW_Log(LW_LOG_ERROR, "%s", "MultiShader: Could not bake shader");
    }
}

// ------------------------------------------------------------------------------------------ Substance

void MultiShader::StoreSubstanceAssetLinks(HostGraphNode* node)
{
    if (BaseContainer* data = node ? node->GetOperatorContainer() : nullptr)
        RecordSubstanceLinks(*data, node->GetFirstShader());
}

void MultiShader::RelinkSubstanceShaders(HostGraphNode* node)
{
    if (const BaseContainer* data = node ? node->GetOperatorContainer() : nullptr)
        RestoreSubstanceLinks(*data, node->GetFirstShader());
}

// An empty set of changed assets returns false at once, without a walk through the shaders.
bool MultiShader::MarkChangedSubstanceShaders(HostGraphNode* node, const SubstanceAssetSet& changed)
{
    return node && !changed.empty() && MarkChangedSubstanceShadersRecursive(node->GetFirstShader(), changed, true);
}

// ------------------------------------------------------------------------------------------ network

bool MultiShader::BuildShaderNetwork(HostGraphNode* node, ShaderNodeEntry& nodeEntry, LWShaderNode* baseNode,
                                     const std::string& nodeName, const ShaderGraphLevels& levels,
                                     const GraphNodeRecord& record, MaterialBuildContext& context)
{
    (void)baseNode;
    // The build has three stages: find the index and fit it to the number of usable inputs, build
    // the default, then fill switches of ten inputs each. Nodes made here are released once
    // linked, a connection's source is not, and the first switch stays with nodeEntry.
    const BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    if (!data)
        return false;
    ChangeSink* collector = context.collector;
    // This count must agree with k below, which numbers the same non-None entries. With five
    // inputs of which one is disabled, c is 4 and the index runs from 0 to 3.
    const Int32 c = Int32(std::count_if(entries.begin(), entries.end(),
                                        [](const MultiShaderBakeEntry& e) { return e.kind != MultiShaderBakeEntry::None; }));

    // The index: a connection into "Index", else the source of parameter 1001.
    LWShaderNode* index = nullptr;
    std::string indexOutput;
    // True while the node in index is one this build must release. A connected source is used
    // without being released.
    bool ownIndex = false;
    Int32 mode = data->GetInt32(MULTISHADER_INDEX_MODE, 1);
    bool fromConnection = false;
    if (auto link = record.inputs.find("Index"); link != record.inputs.end()) {
        // If the connection cannot be resolved, the error is logged and the build goes on with the
        // index source parameter.
        if (GetSourceShaderNode(index, indexOutput, link->second, context) && index)
            fromConnection = true;
        else
            LW_Log(LW_LOG_ERROR, "%s", "MultiShader: Could not resolve index connection");
    }
    if (!fromConnection) {
        // The stored number is kept within 0 .. 5, the rows of kIndexSources.
        const Int32 sourceId = std::clamp(data->GetInt32(MULTISHADER_INDEX_SOURCE, 0), 0, 5);
        const IndexSource& source = kIndexSources[sourceId];
        index = NewNode(source.className, nodeName + source.suffix, collector);
        if (!index)
            return false;
        ownIndex = true;
        index->BeginUpdate();
        if (source.attribute) {
            Report(collector, index->AddVertexAttributeMeshAssociation("attribute", source.attribute, nullptr) ? 1 : 0);
            indexOutput = "out";
        } else {
            // The constant goes through an "LWMath" node, so the steps below can link to an output
            // whether the index is a number or an attribute.
            Report(collector, SetFloat(index, "inputs1", float(indexValue)));
            Report(collector, SetFloat(index, "inputs2", 0.0f));
            Report(collector, SetInt(index, "math_op", MATH_FIRST));
            indexOutput = "outScalar";
        }
        ReportEdit(collector, index->EndUpdate());
        // A source with its own mode overrides the parameter, and -1 keeps the parameter's value.
        if (source.mode >= 0)
            mode = source.mode;
    }

    // Index modes: wrapped, scaled, or clamped then scaled.
    auto mathStep = [&](const char* suffix, int32_t op, float second) -> bool {
        // Each step puts one "LWMath" node behind the current index and then becomes the index
        // itself, so two calls in a row form a chain.
        LWShaderNode* math = NewNode("LWMath", nodeName + suffix, collector);
        if (!math)
            return false;
        math->BeginUpdate();
        LinkShaderNodes(index, indexOutput.c_str(), math, "inputs1", collector);
        Report(collector, SetFloat(math, "inputs2", second));
        Report(collector, SetInt(math, "math_op", op));
        ReportEdit(collector, math->EndUpdate());
        // The earlier index is released only after it is linked to the new node. A connected
        // source fails this test the first time, and from then on the index is a node of this
        // build.
        if (ownIndex)
            LW_ShaderNode_Release(index);
        index = math;
        indexOutput = "outScalar";
        ownIndex = true;
        return true;
    };
    // Scales 0 .. 1 to the input numbers. With c = 5 the factor is 4, so 0.5 gives 2 and 1.0 gives
    // 4, the last input. With fewer than two inputs it is 0, so the index stays at 0.
    const float scale = c < 2 ? 0.0f : float(c - 1);
    bool steps = true;
    // Wraps large ids round the inputs: with c = 4, index 9 selects input 1. Mode 0 matches none
    // of the three cases and passes the index on unchanged.
    if (mode == 1)
        steps = mathStep(".IndexMod", MATH_MODULO, float(c));
    else if (mode == 2)
        steps = mathStep(".IndexMult", MATH_MULTIPLY, scale);
    else if (mode == 3)
        steps = mathStep(".IndexClamp", MATH_CLAMP01, float(c)) && mathStep(".IndexMult", MATH_MULTIPLY, scale);
    if (!steps)
        return false;

    // The first switch is the node other shaders link to, so it is kept in nodeEntry from build to
    // build. The later switches are made anew through NewNode.
    LWShaderNode* first = AcquireEntryNode(nodeEntry, "LWShaderSwitch", nodeName, collector);
    if (!first) {
        LW_Log(LW_LOG_ERROR, "MultiShader: Node '%s' Could not build switch %d", nodeName.c_str(), 0);
        if (ownIndex)
            LW_ShaderNode_Release(index);
        return false;
    }
    first->BeginUpdate();
    LinkShaderNodes(index, indexOutput.c_str(), first, "selector", collector);
    Report(collector, SetInt(first, "selector_offset", 0));

    LWShaderNode* defaultNode = nullptr;
    std::string defaultOutput;
    // The number 4096 goes into the name of the default's node. Inputs use at most 499, so a name
    // such as ".Tex_4096" cannot clash with one of theirs. This call also links the default to the
    // first switch.
    if (!BuildSubShader(defaultNode, defaultOutput, defaultEntry, 4096, true, first, "default_shader", nodeName, *data,
                        levels, record, context)) {
        LW_Log(LW_LOG_ERROR, "MultiShader: Node '%s' Could not default shader", nodeName.c_str());
        ReportEdit(collector, first->EndUpdate());
        if (ownIndex)
            LW_ShaderNode_Release(index);
        return false;
    }
    // Sets the default on an input, by link if it has a node and as a constant colour otherwise.
    // The second case arises when a default plug-in shader can no longer be reached, for which
    // BuildSubShader succeeds without a node.
    auto linkDefault = [&](LWShaderNode* target, const char* input) {
        if (defaultNode)
            LinkShaderNodes(defaultNode, defaultOutput.c_str(), target, input, collector);
        else
            Report(collector, SetColor(target, input, ToRender(context, defaultEntry.color)));
    };

    LWShaderNode* current = first;
    Int32 currentSwitch = 0;
    Int32 k = 0;
    bool ok = true;
    for (const MultiShaderBakeEntry& entry : entries) {
        if (entry.kind == MultiShaderBakeEntry::None)
            continue;
        // Ten inputs fit in one switch. Since k rises by one, s moves by at most one, at k = 10,
        // 20 and so on.
        const Int32 s = k / 10;
        if (s != currentSwitch) {
            LWShaderNode* next = NewNode("LWShaderSwitch", nodeName + "." + std::to_string(s), collector);
            if (!next) {
                // The switch number in the message is the one that failed.
                LW_Log(LW_LOG_ERROR, "MultiShader: Node '%s' Could not build switch %d", nodeName.c_str(), s);
                ok = false;
                break;
            }
            next->BeginUpdate();
            LinkShaderNodes(index, indexOutput.c_str(), next, "selector", collector);
            // The offset tells the switch which index its shader0 stands for. Index 13 is outside
            // switch 0, goes through its default input to switch 1 with offset 10, and selects
            // shader3 there.
            Report(collector, SetInt(next, "selector_offset", 10 * s));
            // The new switch becomes the end of the chain and takes the default. The previous one
            // then has its default input pointed at the new switch, so an index it does not cover
            // is passed on.
            linkDefault(next, "default_shader");
            LinkShaderNodes(next, "outColor", current, "default_shader", collector);
            // The previous switch can be closed only now, as its last link has just been made. The
            // first one is not released, because nodeEntry owns it.
            ReportEdit(collector, current->EndUpdate());
            if (current != first)
                LW_ShaderNode_Release(current);
            current = next;
            currentSwitch = s;
        }
        const std::string input = "shader" + std::to_string(k % 10);
        // These results are not released here: for an ordinary input BuildSubShader releases its
        // own nodes, and a connection's source is not owned by this build.
        LWShaderNode* built = nullptr;
        std::string builtOutput;
        if (!BuildSubShader(built, builtOutput, entry, k, false, current, input.c_str(), nodeName, *data, levels,
                            record, context))
            LW_Log(LW_LOG_ERROR, "MultiShader: Node '%s' Could not build input %d", nodeName.c_str(), k);
        // k moves on even if the input failed, so later inputs keep their index. After the loop it
        // is the number of inputs placed: 23 leaves shader3 to shader9 of the third switch to the
        // default, 20 leaves none, and 0 leaves all ten of the first.
        ++k;
    }
    // Each new switch links to the index, so it can be released only after the loop.
    if (ownIndex)
        LW_ShaderNode_Release(index);
    if (!ok) {
        ReportEdit(collector, current->EndUpdate());
        if (current != first)
            LW_ShaderNode_Release(current);
        if (defaultNode && defaultEntry.kind != MultiShaderBakeEntry::Connection)
            LW_ShaderNode_Release(defaultNode);
        return false;
    }
    // The last switch's unused inputs answer the default.
    for (Int32 i = k == 0 ? 0 : ((k - 1) % 10) + 1; i < 10; ++i)
        linkDefault(current, ("shader" + std::to_string(i)).c_str());
    ReportEdit(collector, current->EndUpdate());
    if (current != first)
        LW_ShaderNode_Release(current);
    // The default node was kept alive for the links above and is released last, unless it is a
    // connection's source.
    if (defaultNode && defaultEntry.kind != MultiShaderBakeEntry::Connection)
        LW_ShaderNode_Release(defaultNode);
    return true;
}

// Builds one entry and links it to an input of a switch whose edit the caller has open. Only the
// default and connections hand back a node. The caller must release a default's node unless the
// entry is a connection. True with a null node is possible, so callers must test it.
bool MultiShader::BuildSubShader(LWShaderNode*& outNode, std::string& outOutput, const MultiShaderBakeEntry& entry,
                                 Int32 number, bool isDefault, LWShaderNode* switchNode, const char* switchInput,
                                 const std::string& nodeName, const BaseContainer& container,
                                 const ShaderGraphLevels& levels, const GraphNodeRecord& record,
                                 MaterialBuildContext& context)
{
    (void)container;
    outNode = nullptr;
    outOutput.clear();
    ChangeSink* collector = context.collector;
    switch (entry.kind) {
    case MultiShaderBakeEntry::Color: {
        const LWVector3 c = ToRender(context, entry.color);
        // An ordinary input takes its colour as a constant on the switch and needs no node.
        if (!isDefault) {
            Report(collector, SetColor(switchNode, switchInput, c));
            return true;
        }
        LWShaderNode* maker = NewNode("LWColorMaker", nodeName + ".Color_" + std::to_string(number), collector);
        if (!maker)
            return false;
        maker->BeginUpdate();
        Report(collector, SetFloat(maker, "red", c.x));
        Report(collector, SetFloat(maker, "green", c.y));
        Report(collector, SetFloat(maker, "blue", c.z));
        Report(collector, SetFloat(maker, "alpha", 1.0f));
        ReportEdit(collector, maker->EndUpdate());
        LinkShaderNodes(maker, "outColor", switchNode, switchInput, collector);
        // The chain's later switches link the default too: the caller releases it at the end.
        outNode = maker;
        outOutput = "outColor";
        return true;
    }
    case MultiShaderBakeEntry::Connection: {
        // The record is searched by port name, so it must have been made with the port's present
        // name.
        const auto link = record.inputs.find(entry.sourcePortName);
        if (link == record.inputs.end())
            return false;
        LWShaderNode* source = nullptr;
        std::string output;
        if (!GetSourceShaderNode(source, output, link->second, context) || !source)
            return false;
        LinkShaderNodes(source, output.c_str(), switchNode, switchInput, collector);
        outNode = source;
        outOutput = output;
        return true;
    }
    case MultiShaderBakeEntry::Texture: {
        LWShaderNode* sampler = NewNode("TextureSampler", nodeName + ".Tex_" + std::to_string(number), collector);
        if (!sampler)
            return false;
        sampler->BeginUpdate();
        SetTextureParameter(sampler, "tex0", entry.texturePath, HostString(), HostString(), 0, context);
        // Ties the sampler to the attribute that supplies its texture coordinates, using the
        // prefix received in Message. If this fails, the edit is closed before the sampler is
        // released and the input counts as failed.
        const bool associated = AddAttributeAssociation(context, sampler, "tspace_id", HostString(), attributePrefix,
                                                        context.instance, context.users, context.material,
                                                        context.frame ? &context.frame->materialOverride : nullptr,
                                                        context.document);
        if (!associated) {
            ReportEdit(collector, sampler->EndUpdate());
            LW_ShaderNode_Release(sampler);
            return false;
        }
        ReportEdit(collector, sampler->EndUpdate());
        LinkShaderNodes(sampler, "outColor", switchNode, switchInput, collector);
        // The default's sampler is linked again by later switches and by unused inputs, so its
        // reference goes to the caller. Others are finished after one link.
        if (isDefault) {
            outNode = sampler;
            outOutput = "outColor";
        } else {
            LW_ShaderNode_Release(sampler);
        }
        return true;
    }
    case MultiShaderBakeEntry::PluginShader: {
        // The link may have changed since Calculate, so it is followed again. If the shader, its
        // data or its class is gone, the switch input is left as it is and this does not count as
        // an error.
        HostShader* shader = LinkedShader(&container, entry.linkId, context.document);
        auto* data = shader ? XlwShaderOf(shader) : nullptr;
        const LWShaderGUIInfo* cls = data ? GetNodeContainerClassInfo(shader->GetDataInstance()) : nullptr;
        if (!shader || !data || !cls)
            return true;
        // Runs before the build, which takes its values from data->state.
        ApplyNodeParameters(data, shader, context.document, false);
        // A temporary entry, so the plug-in shader's node is not kept between builds as the first
        // switch is. Its node must be released on each path, or handed to the caller for the
        // default.
        ShaderNodeEntry sub;
        if (!BuildShaderNodeFromGUIInfo(sub, nullptr, nodeName + ".XLWShader_" + std::to_string(number),
                                        data->state.evaluatedValues, shader->GetDataInstance(), cls, &levels, nullptr,
                                        context, &data->state) ||
            !sub.node) {
            LW_Log(LW_LOG_ERROR, "%s", "MultiShader: Could not update SubShader");
            if (sub.node)
                LW_ShaderNode_Release(sub.node);
            return false;
        }
        // The first output is the one linked, so a class without outputs cannot be used.
        if (sub.node->GetOutputCount() < 1) {
            LWKX_ASSERT(false);
            LW_ShaderNode_Release(sub.node);
            return false;
        }
        const std::string output = sub.node->GetOutputName(0);
        LinkShaderNodes(sub.node, output.c_str(), switchNode, switchInput, collector);
        if (isDefault) {
            outNode = sub.node;
            outOutput = output;
        } else {
            LW_ShaderNode_Release(sub.node);
        }
        return true;
    }
    default: LWKX_ASSERT(false); return true;
    }
}

// Returns the node in the material's table at nodeIndex, with "outColor" as the output to link. An
// index outside the table gives null and leaves outputName untouched.
LWShaderNode* MultiShader::GetOutput(HostGraphNode* node, int32_t nodeIndex, std::string& outputName,
                                     MaterialBuildContext& context)
{
    LWKX_ASSERT(node && node->IsInstanceOf(ID_GV_MULTISHADER));
    SceneMaterialInstance* instance = context.instance;
    const bool inTable = instance && nodeIndex >= 0 && size_t(nodeIndex) < instance->nodes.size();
    LWKX_ASSERT(inTable);
    if (!inTable)
        return nullptr;
    outputName = "outColor";
    return instance->GetShaderNode(nodeIndex);
}

// ------------------------------------------------------------------------------------------ time tests

bool IsShaderTreeAnimated(const HostElement* element)
{
    // Walks the element's own list of shaders and stops at the first animated one. A null element
    // has no shaders and gives false.
    for (const HostShader* s = element ? element->GetFirstShader() : nullptr; s; s = s->GetNext())
        if (IsShaderAnimated(s))
            return true;
    return false;
}

bool HasTimeDependentXlwShader(const HostElement* element)
{
    for (HostShader* s = element ? element->GetFirstShader() : nullptr; s; s = s->GetNext())
        if (s->IsInstanceOf(ID_XLWSHADER))
            if (auto* data = XlwShaderOf(s); data && IsXlwShaderTimeDependent(data, s))
                return true;
    return false;
}
