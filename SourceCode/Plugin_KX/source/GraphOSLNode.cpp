// "GVlwoslshader": the shader node whose class the core compiles from OSL source. Everything
// that is not about the source (ports, title, evaluation) is the shader node's, applied to the
// compiled class named at 1001.
#include "GraphNodes.h"

#include "base/Files.h"
#include "base/TextureAssets.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"
#include "nodes/NOSLNode.h"

#include <kx/dialog.h>
#include <kx/files.h>
#include <lw/lwshaderinfo.h>

#include <string>

namespace {

constexpr Int32 kAssetEnumeration = 112004;
constexpr Int32 kPathMap = 200000040;
constexpr Int32 kLoadFileTitle = 59;

// Gives null both for a null node and for a node without a container. The assert only reports the
// case, so a caller still has to test the result before using it.
BaseContainer* OSLContainerOf(HostGraphNode* node)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    LWKX_ASSERT(data);
    return data;
}

// The source file as written; a file parameter may hold a path or a plain text.
HostPath SourceFileOf(const BaseContainer& data)
{
    // A parameter that is absent, or of a type other than path and string, comes back as an empty
    // path, which the callers treat as no file chosen. The text form is wrapped as it stands;
    // resolving it is left to Compile.
    const HostVariant* value = data.Find(OSLNODE_FILE);
    if (!value)
        return HostPath();
    if (value->GetType() == HostVariant::Type::Path)
        return value->GetPath();
    if (value->GetType() == HostVariant::Type::String)
        return HostPath(value->GetString());
    return HostPath();
}

HostDocument* DocumentFor(HostGraphNode* node)
{
    // The node's own document wins. The active one stands in for a null node or a node that is not
    // in a document yet, which is the case Read relies on. The result is null when there is no
    // host or no active document.
    if (HostDocument* doc = node ? node->GetDocument() : nullptr)
        return doc;
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

// These are the three parameters Compile reads, and a change to one of them makes Message compile
// again. A further parameter that influences the compiled class has to be listed here too.
bool IsSourceParameter(Int32 id)
{
    return id == OSLNODE_SOURCE || id == OSLNODE_MODE || id == OSLNODE_FILE;
}

} // namespace

OSLShaderNodeData::~OSLShaderNodeData()
{
    // The node holds one reference on its compiled class and gives it back here, under the lock
    // that Compile and CopyTo also take for that member.
    CoreLockGuard guard(compileLock);
    if (!compiledClass.empty())
        LW_ShaderClass_Release(compiledClass.c_str());
    compiledClass = LWString();
}

// Returns the class for the current source, compiling only when the source differs from the one
// last compiled. The node keeps the reference on the class, so a caller gets a name and releases
// nothing. A return from the cache leaves the errors argument untouched; the text of the last
// compile stays in messages.
LWString OSLShaderNodeData::Compile(HostGraphNode* node, HostString& errors, TexturePathResolver* resolver)
{
    // Held for the whole compile, so that two threads asking at once cannot both replace the class
    // and release the old one twice.
    CoreLockGuard guard(compileLock);
    const BaseContainer* data = OSLContainerOf(node);
    if (!data)
        return LWString();
    const HostString source = data->GetString(OSLNODE_SOURCE);
    const Int32 mode = data->GetInt32(OSLNODE_MODE, 0);
    const HostPath file = SourceFileOf(*data);
    HostPath sourcePath = file;
    // The resolved path is what gets compiled and also what is compared with the cache. A stored
    // relative name that now resolves to another folder therefore counts as a new source.
    if (mode == 1 && !file.IsEmpty())
        sourcePath = ResolveTexturePathWithFlags(resolver, file, KeepFirstTile);

    // The cache key is the mode plus the part that mode uses. In mode 0 a changed file path still
    // hits the cache, and in mode 1 an edited source text does, because neither affects the result
    // there.
    if (mode == cachedMode && ((mode == 0 && source == cachedSource) ||
                               (mode == 1 && sourcePath.GetString() == cachedPath)))
        return compiledClass;

    LWString compiled;
    if (mode == 0) {
        LWString coreMessages;
        compiled = LW_ShaderClass_GetFromOSLString(source.ToUtf8().c_str(), &coreMessages);
        errors = StdToHostString(coreMessages.str());
    } else if (!sourcePath.IsEmpty()) {
        LWString coreMessages;
        compiled = LW_ShaderClass_GetFromOSLFile(sourcePath.GetString().ToUtf8().c_str(), &coreMessages);
        errors = StdToHostString(coreMessages.str());
    } else {
        // Reached in a mode other than 0 when no path is left to compile. The class stays empty,
        // and the stored file is named if there was one, as in "Error: Missing OSL source file
        // wood.osl".
        std::string text = "Error: Missing OSL source file";
        if (!file.IsEmpty())
            text += " " + file.GetString().ToUtf8();
        errors = StdToHostString(text);
    }

    // The old reference is dropped only after the new class has been obtained. If both compiles
    // yield the same class, it keeps at least one reference throughout.
    if (!compiledClass.empty())
        LW_ShaderClass_Release(compiledClass.c_str());
    compiledClass = compiled;
    messages = errors;
    // The key is stored after a failed compile too, so a broken source is not compiled again on
    // each call but only once it has changed.
    cachedSource = source;
    cachedPath = sourcePath.GetString();
    cachedMode = mode;
    return compiledClass;
}

void OSLShaderNodeData::Recompile(HostGraphNode* node)
{
    HostDocument* doc = DocumentFor(node);
    if (!doc)
        return;
    // The resolver needs a document to resolve file names against, which is why nothing is
    // compiled when DocumentFor finds none.
    TexturePathResolver resolver(doc, nullptr, nullptr, 0, nullptr);
    HostString errors;
    const LWString className = Compile(node, errors, &resolver);
    // Set as a parameter, whereas Read writes the container directly. An empty name after a failed
    // compile is stored as well and replaces the former class.
    node->SetParameter(DescriptionId(SHADERNODE_CLASS), HostVariant(StdToHostString(className.str())), 0);
}

bool OSLShaderNodeData::Read(HostGraphNode* node, HostDataStream& stream, Int32 level)
{
    // The base goes first because the compile below takes source, mode and file from the node's
    // container, which has to hold the loaded values by then.
    HostGraphNodeData::Read(node, stream, level);
    BaseContainer* data = OSLContainerOf(node);
    if (!data)
        return true;
    // The stream has no document of its own: the one being loaded is the active one.
    if (HostDocument* doc = DocumentFor(node)) {
        TexturePathResolver resolver(doc, nullptr, nullptr, 0, nullptr);
        HostString errors;
        const LWString className = Compile(node, errors, &resolver);
        // Stored directly: the load migration below sees the compiled class.
        data->SetString(SHADERNODE_CLASS, StdToHostString(className.str()));
    }
    state.Read(node, data, stream, level);
    return true;
}

bool OSLShaderNodeData::CopyTo(HostGraphNodeData& dest) const
{
    HostGraphNodeData::CopyTo(dest);
    // The destination may be some other node type. The base part has been copied by then, but
    // there is no class to hand over, and the copy reports failure.
    auto* to = dynamic_cast<OSLShaderNodeData*>(&dest);
    LWKX_ASSERT(to);
    if (!to)
        return false;
    state.CopyTo(to->state);
    to->evaluated = evaluated;
    LWString className;
    HostString copiedMessages, source, path;
    {
        // The members are copied out under this node's lock and written below under the
        // destination's. The two locks are never held together, so two nodes copied onto each
        // other at once cannot block one another.
        CoreLockGuard guard(compileLock);
        className = compiledClass;
        copiedMessages = messages;
        source = cachedSource;
        path = cachedPath;
        // The copy's own reference, taken while the class is surely alive.
        if (!className.empty())
            LW_ShaderClass_Acquire(className.c_str());
    }
    CoreLockGuard guard(to->compileLock);
    // The destination may hold a class from an earlier compile; its reference goes back before the
    // name is overwritten. The one acquired above passes to the destination, whose destructor
    // releases it.
    if (!to->compiledClass.empty())
        LW_ShaderClass_Release(to->compiledClass.c_str());
    to->compiledClass = className;
    to->messages = copiedMessages;
    to->cachedSource = source;
    to->cachedPath = path;
    return true;
}

// Handles what concerns the OSL source and then passes the message on to the shared shader node
// state, whatever its type. The cases therefore end in a break, not a return, so that the state
// still sees them.
bool OSLShaderNodeData::Message(HostGraphNode* node, Int32 type, void* data)
{
    BaseContainer* container = OSLContainerOf(node);
    if (!container)
        return true;
    switch (type) {
    case MSG_DESCRIPTION_VALUE_SET:
        // The payload can be null or an id without levels, so both are tested before the first
        // level is read.
        if (const auto* id = static_cast<const DescriptionId*>(data); id && id->GetDepth() > 0 &&
                                                                      IsSourceParameter((*id)[0].id))
            Recompile(node);
        break;
    case MSG_DESCRIPTION_COMMAND: {
        const auto* command = static_cast<const DescriptionCommand*>(data);
        const Int32 button = command && command->id.GetDepth() > 0 ? command->id[0].id : 0;
        if (button == OSLNODE_COMPILE) {
            Recompile(node);
        } else if (button == OSLNODE_LOAD_FILE) {
            HostPath file;
            std::string text;
            // A cancelled dialog stops before the file is read, and a failed read stops before the
            // parameter is set. In both cases the source text stays as it was.
            if (kx::SelectFile(file, 0, 0, GetResourceText(kLoadFileTitle)) && ReadTextFile(text, file)) {
                node->SetParameter(DescriptionId(OSLNODE_SOURCE), HostVariant(StdToHostString(text)), 0);
                node->Message(MSG_UPDATE);
                if (HostServices* host = kx::Host())
                    host->PostUpdate();
            }
        } else if (button == OSLNODE_SHOW_FILE) {
            const HostPath file = SourceFileOf(*container);
            if (!file.IsEmpty() && kx::FileExists(file))
                kx::OpenPath(file, 0);
        }
        break;
    }
    case kAssetEnumeration:
        if (const auto* request = static_cast<const AssetRequest*>(data)) {
            const HostPath file = SourceFileOf(*container);
            if (!file.IsEmpty()) {
                // The request belongs to the sender, so the owner is changed in a copy. The assets
                // found are then reported as belonging to this node.
                AssetRequest own = *request;
                own.owner = node;
                AddFileSequenceAssets(file.GetString(), own);
            }
        }
        break;
    case kPathMap: {
        const HostPath file = SourceFileOf(*container);
        // Keeps the bare file name, so "/projects/osl/wood.osl" becomes "wood.osl". A file stored
        // as plain text turns into a path value here.
        if (!file.IsEmpty())
            container->Set(OSLNODE_FILE, HostVariant(HostPath(file.GetFileName())));
        break;
    }
    default: break;
    }
    state.Message(node, container, type, data);
    return true;
}

bool OSLShaderNodeData::GetDescription(HostGraphNode* node, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!node || !host || !host->LoadDescription(node->GetType(), description))
        return false;
    BaseContainer* data = OSLContainerOf(node);
    if (!data)
        return true;
    // The shared state works on the description first, so the hide flags set below for the source
    // parameters are the last word.
    state.GetDescription(node, data, description, flags, false);
    const Int32 mode = data->GetInt32(OSLNODE_MODE, 0);
    const struct {
        Int32 id;
        bool shown;
    } sourceParams[] = {{OSLNODE_SOURCE, mode == 0},
                        {OSLNODE_LOAD_FILE, mode == 0},
                        {OSLNODE_FILE, mode == 1},
                        {OSLNODE_SHOW_FILE, mode == 1}};
    // Each flag is written in both directions, which lets a parameter reappear when the mode
    // changes back. In mode 1 the file and its show button are visible and the text and its load
    // button hidden; a parameter the description lacks is skipped.
    for (const auto& p : sourceParams)
        if (BaseContainer* settings = description.FindParameter(DescriptionId(p.id)))
            settings->SetBool(DESC_HIDE, !p.shown);
    return true;
}

bool OSLShaderNodeData::GetParameter(HostGraphNode* node, const DescriptionId& id, HostVariant& value, Int32& flags)
{
    // The messages live in the node object, not in its container, so the base could not deliver
    // them. The lock keeps the text from being read while Compile replaces it.
    if (id.GetDepth() > 0 && id[0].id == OSLNODE_MESSAGES) {
        CoreLockGuard guard(compileLock);
        value = HostVariant(messages);
        return true;
    }
    return HostGraphNodeData::GetParameter(node, id, value, flags);
}

bool OSLShaderNodeData::SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value,
                                     Int32& flags)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    // Has to be read before the base call, which overwrites the stored class. The state gets the
    // old name along with the new value; for other parameters it gets an empty one.
    HostString previousClass;
    if (data && id.GetDepth() > 0 && id[0].id == SHADERNODE_CLASS)
        previousClass = data->GetString(SHADERNODE_CLASS);
    if (!HostGraphNodeData::SetParameter(node, id, value, flags))
        return false;
    state.SetParameter(node, data, previousClass, id, value, flags, false);
    return true;
}

bool OSLShaderNodeData::GetEnabling(HostGraphNode* node, const DescriptionId& id, const HostVariant& value,
                                    Int32 flags, const BaseContainer* itemDescription)
{
    const Int32 which = id.GetDepth() > 0 ? id[0].id : 0;
    if (which == OSLNODE_SOURCE || which == OSLNODE_FILE || which == OSLNODE_SHOW_FILE) {
        const BaseContainer* data = OSLContainerOf(node);
        // Without a container the node counts as mode 0, the same default Compile uses, so the
        // source text is enabled and the file parameters are not.
        const Int32 mode = data ? data->GetInt32(OSLNODE_MODE, 0) : 0;
        return which == OSLNODE_SOURCE ? mode == 0 : mode == 1;
    }
    return ShaderNodeData::GetEnabling(node, id, value, flags, itemDescription);
}

bool OSLShaderNodeData::InitNode(HostGraphNode* node)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    if (!data)
        return false;
    // The container gets its shader node defaults first, then the default source is put on top of
    // them.
    state.InitContainer(node, data, false);
    node->SetParameter(DescriptionId(OSLNODE_SOURCE), HostVariant(HostString(kDefaultOSLSource)), 0);
    return true;
}

const LWShaderGUIInfo* GetOSLNodeClassInfo(const OSLShaderNodeData* nodeData)
{
    HostGraphNode* node = nodeData ? nodeData->GetNode() : nullptr;
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    LWKX_ASSERT(data);
    return data ? GetNodeContainerClassInfo(data) : nullptr;
}

BaseContainer* GetOSLNodeParamContainer(HostGraphNode* node)
{
    return GetShaderNodeParamContainer(node);
}
