/*
 * Carries out the buttons of the core nodes, answers the host's asset messages for a material
 * graph and completes image nodes. Two tables name the ports that have buttons, and the id
 * functions turn a row into the command id its handler is registered under. File data is read from
 * a bundle port into an LWFile, worked on there and, when changed, stored in the port again. The
 * material messages share one walk that hands each file port to a visitor chosen by the message.
 * The command handlers and the changing messages commit their graph transaction last, so an early
 * error return leaves the graph as it was.
 */
#include "nodes/NNodeCommands.h"

#include "GraphNodes.h"
#include "UserDataMenu.h"
#include "base/Files.h"
#include "base/LWFile.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"
#include "nodes/NFileBundle.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeMaterialWalks.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeUtils.h"

#include <kx/dialog.h>
#include <kx/files.h>
#include <kx/host.h>
#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

using namespace zentor;

// One row stands for one file port, not one node: environment has five rows and light_dome two.
// Each row is registered with all three command kinds, which makes 36 commands.
const FileBundleCommandRow FileBundleCommandTable[kFileBundleCommandRowCount] = {
    {"lorvane4kx.nodes.core.texturesampler", "tex0"}, {"lorvane4kx.nodes.core.cameramap", "tex0"},
    {"lorvane4kx.nodes.core.environment", "tex0"},    {"lorvane4kx.nodes.core.environment", "tex1"},
    {"lorvane4kx.nodes.core.environment", "tex2"},    {"lorvane4kx.nodes.core.environment", "tex3"},
    {"lorvane4kx.nodes.core.environment", "tex4"},    {"lorvane4kx.nodes.core.light_dome", "tex0"},
    {"lorvane4kx.nodes.core.light_dome", "tex1"},     {"lorvane4kx.nodes.core.light_ies", "profile"},
    {"lorvane4kx.nodes.core.normalmap", "tex0"},      {"lorvane4kx.nodes.core.sprite", "tex0"},
};

// The last two columns choose the shader class and parameter whose user data sources fill the
// popup menu. The Volume indices 0, 7, 21, 22 and 24 must stay the same as those in
// IsVolumeNameParam, which decides where the button is drawn.
const AttributePresetCommandRow AttributePresetCommandTable[kAttributePresetCommandRowCount] = {
    {"lorvane4kx.nodes.core.lwuserdatacolor", "attribute", "LWUserDataColor", 0},
    {"lorvane4kx.nodes.core.lwuserdatainteger", "attribute", "LWUserDataInteger", 0},
    {"lorvane4kx.nodes.core.lwuserdatascalar", "attribute", "LWUserDataScalar", 0},
    {"lorvane4kx.nodes.core.lwuserdatavector", "attribute", "LWUserDataVector", 0},
    {"lorvane4kx.nodes.core.vertexattributelookup", "attribute", "VertexAttributeLookup", 0},
    {"lorvane4kx.nodes.core.volume", "density_name", "Volume", 0},
    {"lorvane4kx.nodes.core.volume", "emission_name", "Volume", 7},
    {"lorvane4kx.nodes.core.volume", "scatter_color_name", "Volume", 21},
    {"lorvane4kx.nodes.core.volume", "absorption_color_name", "Volume", 22},
    {"lorvane4kx.nodes.core.volume", "emission_color_name", "Volume", 24},
};

std::string BundlePortId(const FileBundleCommandRow& row)
{
    return std::string(row.nodeId) + "." + row.portName;
}

// The ids must differ per kind because each is registered with its own handler. For the sprite row
// and kFileCommandEdit the id is "lorvane4kx.nodes.core.sprite.tex0.cmd.edit".
std::string FileBundleCommandId(const FileBundleCommandRow& row, Int32 kind)
{
    switch (kind) {
    case kFileCommandDetectFrames: return BundlePortId(row) + ".cmd.detectframes";
    case kFileCommandEdit: return BundlePortId(row) + ".cmd.edit";
    case kFileCommandLocate: return BundlePortId(row) + ".cmd.locate";
    default: ReportAssertion("source/nodes/NNodeCommands", __LINE__); return std::string();
    }
}

// The ".cmd.preset" ending has to match the one AddPresetGroupPort gives its button, or the button
// and its handler would carry different ids.
std::string AttributePresetCommandId(const AttributePresetCommandRow& row)
{
    return std::string(row.nodeId) + "." + row.portName + ".cmd.preset";
}

namespace {

constexpr const char* kAssertFile = "source/nodes/NNodeCommands";

constexpr Int32 kMessageAssetEnumeration = 112004;
constexpr Int32 kMessageAssetRename = 112010;
constexpr Int32 kMessagePathMap = 200000040;

// x and y of a popup menu at the mouse position, and its flags.
constexpr Int32 kAtMouse = 0x7FFFFFFF;
constexpr Int32 kPopupFlags = 8;
// Open modes of the host: 1 with the default application, 0 in the file browser.
constexpr Int32 kOpenEdit = 1;
constexpr Int32 kOpenLocate = 0;

// The line recorded in the error is the one in this helper, so it does not tell which caller gave
// up.
Error IllegalStateWithoutMessage()
{
    return Error(ErrorKind::IllegalState, __FILE__, __LINE__, "@");
}

// The document's texture search with the first tile of a tile set kept.
HostPath ResolveForOpening(HostDocument* document, const HostString& path)
{
    TexturePathResolver resolver(document, nullptr, nullptr, KeepFirstTile, nullptr);
    return ResolveTexturePath(&resolver, HostPath(path), true);
}

// A path from a document may name a program or a script, which opening would run: only an
// existing regular file without execute permission (nor, on Windows, a program suffix) is
// handed to the host.
bool IsSafeToOpen(const HostPath& path)
{
    // A path that is empty or names nothing is refused before the file system is asked for its
    // type.
    if (path.IsEmpty() || !kx::FileExists(path))
        return false;
    std::error_code error;
    const std::filesystem::path file(path.GetString().ToUtf8());
    // The status call follows symbolic links, so a link is judged by the type and permissions of
    // its target. With the error code overload a failure comes back in error instead of being
    // thrown.
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (error || !std::filesystem::is_regular_file(status))
        return false;
    using std::filesystem::perms;
    // One execute bit for owner, group or others is enough to refuse: mode 0755 fails here, mode
    // 0644 passes.
    if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none)
        return false;
#ifdef _WIN32
    static const char* const kPrograms[] = {"exe", "com", "bat", "cmd", "ps1", "vbs", "vbe", "js", "jse",
                                            "wsf", "wsh", "msi", "msc", "scr", "pif", "cpl", "lnk", "hta"};
    // The list holds lower-case suffixes, so "EXE" has to become "exe" before the comparison. The
    // cast to unsigned char is needed because std::tolower is undefined for negative values, which
    // bytes of non-ASCII text can be.
    std::string suffix = path.GetSuffix().ToUtf8();
    for (char& c : suffix)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* program : kPrograms)
        if (suffix == program)
            return false;
#endif
    return true;
}

// Used for both Edit and Locate, so a file refused for opening is not shown in the file browser
// either. Nothing is returned: a path that resolves to no file ends silently, a refused one leaves
// a warning in the log, and the command still counts as successful.
void OpenResolvedFile(HostDocument* document, const HostString& path, Int32 mode)
{
    const HostPath resolved = ResolveForOpening(document, path);
    if (resolved.IsEmpty() || !kx::FileExists(resolved))
        return;
    if (!IsSafeToOpen(resolved)) {
        LW_Log(LW_LOG_WARNING, "The file %s is not opened: it is no plain file or it can be run",
               resolved.GetString().ToUtf8().c_str());
        return;
    }
    (void)kx::OpenPath(resolved, mode);
}

Result<GraphNode> FindBundleMember(const GraphNode& bundle, const char* member)
{
    return GraphNodeFindChild(bundle, Id(member), kGraphAny);
}

// The bundle's "path" as stored (no value: the empty URL).
Result<zentor::Url> ReadBundlePath(const GraphNode& bundle)
{
    Result<GraphNode> port = FindBundleMember(bundle, "path");
    if (port.IsError())
        return port.GetError();
    Result<Data> stored = GraphNodeGetValue(*port, Id(attr::kDefaultValue));
    if (stored.IsError())
        return stored.GetError();
    // No stored value is a normal state and gives an empty URL without an error, so callers can
    // tell "no file chosen" from a failed read.
    if (!stored->IsPopulated())
        return zentor::Url();
    return stored->Get<zentor::Url>();
}

// Stores the number as Int64, the type SetupImageNode reads frames back with. RunFileBundleCommand
// calls this inside its transaction.
Result<void> StoreMemberInt(const GraphNode& bundle, const char* member, Int32 value)
{
    Result<GraphNode> port = FindBundleMember(bundle, member);
    if (port.IsError())
        return port.GetError();
    // A look-up can succeed and still give an empty node, so validity is tested apart from the
    // error.
    if (!GraphNodeIsValid(*port))
        return EmptyGraphNodeError(__FILE__, __LINE__);
    return GraphNodeSetValue(*port, Id(attr::kDefaultValue), Data(Int64(value)));
}

// The node's bundle port of the row: its id in the node's input list.
Result<GraphNode> FindRowBundle(const GraphNode& node, const std::string& portId)
{
    // The text is tested before an Id is made from it, which turns a malformed port id into an
    // error that names it.
    if (!Id::IsAcceptedText(portId))
        return ZENTOR_ERROR(IllegalArgument, "@" + portId + " is no id");
    Result<GraphNode> inputs = GraphNodeGetInputs(node);
    if (inputs.IsError())
        return inputs;
    return GraphNodeFindChild(*inputs, Id(portId), kGraphAny);
}

// What the three walks of a material message share: the graph, the message data and the document.
struct MessageWalk {
    GraphModelRef graph;
    void* data = nullptr;
    HostDocument* document = nullptr;
    HostMaterial* material = nullptr;
};

using FileVisit = std::function<void(const MessageWalk&, const GraphNode& node, const Id& bundleId, LWFile& file)>;

// Calls visit once for every file port that can be read. Returning true from the inner function
// continues the walk, so one port that cannot be found or read is skipped and the others are still
// handled. The visitor gets the file as a local copy; a change reaches the graph only when the
// visitor writes it back.
Result<void> WalkFileParameters(const MessageWalk& walk, const FileVisit& visit)
{
    return ForEachMaterialGraphNode(
        walk.graph, [&](const GraphNode& node, const Id&, const LWShaderGUIInfo*,
                        const ShaderParamInfo* param) -> Result<bool> {
            // Nodes come with no parameter as well as with one, and only texture and file name
            // parameters have a file bundle behind them.
            if (!param || (param->GetType() != LW_GUITYPE_TEXTURE && param->GetType() != LW_GUITYPE_FILENAME))
                return true;
            // The node again from the message's graph, by its path.
            Result<NodePath> path = GraphNodeGetPath(node);
            if (path.IsError())
                return true;
            Result<GraphNode> own = GraphGetNode(walk.graph, *path);
            if (own.IsError() || !GraphNodeIsValid(*own))
                return true;
            const Id bundleId = ShaderParamPortId(*own, param);
            if (bundleId.IsEmpty())
                ReportAssertion(kAssertFile, __LINE__);
            Result<LWFile> file = ReadFilePortBundle(*own, bundleId);
            if (file.IsError()) {
                ReportAssertion(kAssertFile, __LINE__);
                return true;
            }
            visit(walk, *own, bundleId, *file);
            return true;
        });
}

void CollectFileAssets(const MessageWalk& walk, const GraphNode& node, const Id&, LWFile& file)
{
    // The request is shared by all ports of the walk, so owner, node space and node path are set
    // on a copy made for this port.
    const auto* request = static_cast<const AssetRequest*>(walk.data);
    if (!request)
        return;
    AssetRequest own = *request;
    if (walk.material)
        own.owner = walk.material;
    own.nodeSpace = HostString(kNodeSpaceId);
    if (Result<NodePath> path = GraphNodeGetPath(node); path.IsOk()) {
        std::string text;
        // Joins the ids of the node path with slashes: the ids a and b give "a/b", with no slash
        // in front.
        for (const Id& id : *path)
            text += (text.empty() ? "" : "/") + id.GetString();
        own.nodePath = StdToHostString(text);
    }
    // The asset list is reached through a pointer, so this changes the caller's list despite the
    // copy. A document already set there is kept.
    if (own.assetList && !own.assetList->document)
        own.assetList->document = walk.document;
    file.CollectAssets(own);
}

// A failed write is reported and does not end the walk.
void WriteBack(const GraphNode& node, const Id& bundleId, const LWFile& file)
{
    if (WriteFilePortBundle(node, bundleId, 0, file).IsError())
        ReportAssertion(kAssertFile, __LINE__);
}

void RenameFile(const MessageWalk& walk, const GraphNode& node, const Id& bundleId, LWFile& file)
{
    // The request is dereferenced here, which is why HandleMaterialMessage tests the message data
    // before it starts the rename. Ports the rename does not concern are not written.
    if (file.RenameAsset(*static_cast<RenameRequest*>(walk.data), walk.material))
        WriteBack(node, bundleId, file);
}

void RelinkFile(const MessageWalk& walk, const GraphNode& node, const Id& bundleId, LWFile& file)
{
    // Only ports for which ApplyPathMap answers true are written back.
    if (file.ApplyPathMap(static_cast<const PathMap*>(walk.data)))
        WriteBack(node, bundleId, file);
}

// A changing walk inside one transaction, committed only when the walk gave no error.
bool WalkInTransaction(const MessageWalk& walk, const FileVisit& visit)
{
    Result<GraphTransaction> transaction = GraphBeginTransaction(walk.graph);
    if (transaction.IsError())
        return false;
    if (WalkFileParameters(walk, visit).IsError())
        return false; // dropped uncommitted: the host rolls it back
    return GraphTransactionCommit(*transaction).IsOk();
}

} // namespace

Result<bool> HandleMaterialMessage(const GraphModelRef& graph, Int32 messageId, void* messageData,
                                   HostDocument* document)
{
    // Without a document or a graph the message counts as not handled, which is a plain false and
    // no error.
    if (!document || !graph)
        return false;
    MessageWalk walk{graph, messageData, document, FindNodeGraphMaterial(graph, document)};
    switch (messageId) {
    case kMessageAssetEnumeration: return WalkFileParameters(walk, CollectFileAssets).IsOk();
    case kMessageAssetRename: return messageData && WalkInTransaction(walk, RenameFile);
    case kMessagePathMap: return WalkInTransaction(walk, RelinkFile);
    default: return false;
    }
}

Result<zentor::Url> GetLayerSetUrl(const GraphNode& port)
{
    // The port is expected to sit directly inside its bundle, with "path" as a sibling.
    Result<GraphNode> bundle = GraphNodeGetParent(port);
    if (bundle.IsError())
        return zentor::Url();
    Result<GraphNode> path = GraphNodeFindChild(*bundle, Id("path"), kGraphAny);
    if (path.IsError() || !GraphNodeIsValid(*path))
        return zentor::Url();
    // Reads the constant attribute, not the default value that ReadBundlePath uses.
    Result<Data> constant = GraphNodeGetValue(*path, Id(graphattr::kConstant));
    if (constant.IsError())
        return zentor::Url();
    const zentor::Url* url = constant->GetPtr<zentor::Url>();
    // This is the one case that gives an error: the path port is there and can be read, but holds
    // no URL.
    if (!url)
        return Error(ErrorKind::IllegalState, __FILE__, __LINE__, "@The layer set's image has no path");
    return *url;
}

// The path is taken from the node's own bundle, so the host must have stored it there before this
// call. File path and frames are gathered in an LWFile and written in one go at the end.
Result<void> SetupImageNode(const GraphNode& imageNode, const zentor::Url&)
{
    Result<GraphNode> inputs = GraphNodeGetInputs(imageNode);
    if (inputs.IsError())
        return inputs.GetError();
    const Id bundleId(kImageBundleId);
    Result<GraphNode> bundle = GraphNodeFindChild(*inputs, bundleId, kGraphAny);
    if (bundle.IsError())
        return bundle.GetError();
    LWFile file;
    file.Reset();
    HostServices* host = kx::Host();
    // The active document may be missing. The path is then made relative without one, and frame
    // detection is skipped.
    HostDocument* active = host ? host->GetActiveDocument() : nullptr;

    Result<zentor::Url> url = ReadBundlePath(*bundle);
    if (url.IsError())
        return url.GetError();
    if (!url->text.empty()) {
        HostString text = StdToHostString(url->text);
        ::Url parsed;
        // Only a URL that parses and has the scheme "file" is turned into a system path and made
        // relative; other text is kept as it stands, apart from the spaces trimmed below.
        if (::Url::Parse(text, parsed) && parsed.GetScheme() == HostString("file"))
            text = ToRelativeTexturePath(parsed.GetSystemPath(), false, true, active);
        TrimString(text, U' ');
        file.path = text;
    }

    // Reads one frame member. An unpopulated value is no error: present becomes false and out
    // keeps the value left by Reset.
    auto readFrame = [&](const char* member, bool& present, Int32& out) -> Result<void> {
        Result<GraphNode> port = FindBundleMember(*bundle, member);
        if (port.IsError())
            return port.GetError();
        Result<Data> value = GraphNodeGetValue(*port, Id(attr::kDefaultValue));
        if (value.IsError())
            return value.GetError();
        present = false;
        if (!value->IsPopulated())
            return {};
        Result<Int64> frame = value->Get<Int64>();
        if (frame.IsError())
            return frame.GetError();
        // Keeps the low 32 bits of the stored Int64, so 4294967297 becomes 1.
        out = Int32(UInt32(UInt64(*frame) & 0xFFFFFFFFu));
        present = true;
        return {};
    };
    bool startGiven = false, endGiven = false;
    if (Result<void> r = readFrame("framestart", startGiven, file.framestart); r.IsError())
        return r;
    if (Result<void> r = readFrame("frameend", endGiven, file.frameend); r.IsError())
        return r;
    // One given frame is enough to prevent detection, which could otherwise overwrite it. A failed
    // detection is accepted here, since a still image is a normal input.
    if (!endGiven && !startGiven && active)
        (void)file.DetectFrames(active, nullptr, true);
    return WriteFilePortBundle(imageNode, bundleId, 1, file);
}

// Edit and Locate only open the file and return. Detect goes on to change the graph, and opens its
// transaction only after the detection has succeeded.
Result<void> RunFileBundleCommand(const FileBundleCommandRow& row, Int32 kind, const DataDictionary& arguments)
{
    HostServices* host = kx::Host();
    HostDocument* document = host ? host->GetActiveDocument() : nullptr;
    if (!document)
        return IllegalStateWithoutMessage();
    Result<CommandTarget> target = GetCommandTarget(arguments);
    if (target.IsError())
        return target.GetError();
    const GraphModelRef& graph = target->graph;
    const NodePath& path = target->path;
    Result<GraphNode> node = GraphGetNode(graph, path);
    if (node.IsError())
        return node.GetError();
    Result<GraphNode> bundle = FindRowBundle(*node, BundlePortId(row));
    if (bundle.IsError())
        return bundle.GetError();
    Result<zentor::Url> url = ReadBundlePath(*bundle);
    if (url.IsError())
        return url.GetError();
    // A button pressed on a port without a file does nothing and reports success.
    if (url->text.empty())
        return {};
    LWFile file;
    file.Reset();
    file.path = UrlToString(*url);

    switch (kind) {
    case kFileCommandLocate: OpenResolvedFile(document, file.path, kOpenLocate); return {};
    case kFileCommandEdit: OpenResolvedFile(document, file.path, kOpenEdit); return {};
    case kFileCommandDetectFrames: break;
    default: ReportAssertion(kAssertFile, __LINE__); return {};
    }
    // Unlike in SetupImageNode, failure is an error here, because detection is what the user asked
    // for.
    if (!file.DetectFrames(document, nullptr, true))
        return IllegalStateWithoutMessage();
    Result<GraphTransaction> transaction = GraphBeginTransaction(graph);
    if (transaction.IsError())
        return transaction.GetError();
    // Only the frame members are stored; path and the other members of the bundle are left alone.
    // An error in one of the four returns before the commit, so they change together or not at
    // all.
    const std::pair<const char*, Int32> members[] = {
        {"framestart", file.framestart}, {"frameend", file.frameend}, {"startoffset", file.startoffset}, {"loops", file.loops}};
    for (const auto& [member, value] : members)
        if (Result<void> r = StoreMemberInt(*bundle, member, value); r.IsError())
            return r;
    return GraphTransactionCommit(*transaction);
}

// Shows the menu first and touches the graph only after a name is chosen, so no transaction is
// open while the user decides.
Result<void> RunAttributePresetCommand(const AttributePresetCommandRow& row, const DataDictionary& arguments)
{
    Result<CommandTarget> target = GetCommandTarget(arguments);
    if (target.IsError())
        return target.GetError();
    const GraphModelRef& graph = target->graph;
    const NodePath& path = target->path;
    HostServices* host = kx::Host();
    std::vector<UserDataSource> rows;
    // The same rows build the menu and translate the chosen entry back to a name, so they must not
    // change between the two calls.
    BuildUserDataSourceTable(rows, row.shaderClass, row.paramIndex, host ? host->GetActiveDocument() : nullptr);
    BaseContainer menu;
    BuildUserDataSourceMenu(menu, rows.data(), Int32(rows.size()));
    const Int32 chosen = kx::ShowPopupMenu(nullptr, kAtMouse, kAtMouse, menu, kPopupFlags);
    const std::optional<HostString> name = GetUserDataName(chosen, rows.data(), Int32(rows.size()));
    // A choice that gives no name, or an empty one, ends the command successfully with the port
    // unchanged.
    if (!name || name->IsEmpty())
        return {};
    Result<GraphTransaction> transaction = GraphBeginTransaction(graph);
    if (transaction.IsError())
        return transaction.GetError();
    // The node is fetched by its path only now, after the menu has closed, so no node handle is
    // held while the popup is open.
    Result<GraphNode> node = GraphGetNode(graph, path);
    if (node.IsError())
        return node.GetError();
    Result<GraphNode> port = FindRowBundle(*node, std::string(row.nodeId) + "." + row.portName);
    if (port.IsError())
        return port.GetError();
    if (!GraphNodeIsValid(*port))
        return EmptyGraphNodeError(__FILE__, __LINE__);
    if (Result<void> r = GraphNodeSetValue(*port, Id(attr::kDefaultValue), Data(*name)); r.IsError())
        return r;
    return GraphTransactionCommit(*transaction);
}
