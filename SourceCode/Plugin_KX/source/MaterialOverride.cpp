/*
 * Implements the video post that swaps a scene's materials at render time, the frame's view of its
 * settings, and the bakes that turn host shaders into texture files. Read fills a MaterialOverride
 * from the render settings, and Resolve then answers from that state, passing materials through
 * while no enabled post was read. The bake functions form a chain: the channel and material entry
 * points find a shader and its document, BakeShaderWithSettings adds the document's bake settings,
 * and BakeShader takes a bitmap's own file or asks a Baker. Bakers live in a ShaderBakeMap under
 * the element's unique id, so repeated requests for one shader meet the same Baker.
 */
#include "MaterialOverride.h"

#include "Baker.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "SceneMaterial.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Names.h"
#include "base/Registration.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/scene.h>
#include <lw/lwcore.h>

#include <cmath>

namespace {

enum : Int32 {
    OVERRIDE_MATERIAL = 1000,
    OVERRIDE_EXCEPT_LISTED = 1001,
    OVERRIDE_LIST = 1002,
    OVERRIDE_OFF = 1003, // the mode: 0 material, 1 colour (no material is replaced)
    OVERRIDE_COLOR = 1004,
    OVERRIDE_GROUP_MATERIAL = 2000,
    OVERRIDE_GROUP_COLOR = 2001,
    // The render video post's colour override.
    RENDER_COLOR_OVERRIDE_ON = 20401,
    RENDER_COLOR_OVERRIDE_COLOR = 20402,
};

// The host takes a value answered by the plug-in as read.
constexpr Int32 kParameterRead = 2;

// Null for a null node, for a list without a render video post and for a found element of another
// class, so one check at the caller covers the three cases.
BaseVideoPost* RenderPostBeside(BaseVideoPost* node)
{
    HostElement* found = node ? FindInList(node, ID_RENDERER_VIDEOPOST) : nullptr;
    return dynamic_cast<BaseVideoPost*>(found);
}

// The colour and the colour-mode switch live in the render video post beside this one, which
// the render reads; this one only presents them.
class MaterialOverrideData final : public VideoPostData {
public:
    bool Init(BaseVideoPost* node) override
    {
        // A new post starts by sparing the listed materials, the same default Read falls back to
        // when the value is missing.
        if (node)
            node->GetDataInstance()->SetInt32(OVERRIDE_EXCEPT_LISTED, 1);
        return true;
    }
    bool GetDescription(BaseVideoPost* node, ParameterDescription& description, Int32& flags) override
    {
        HostServices* host = kx::Host();
        if (!node || !host || !host->LoadDescription(node->GetType(), description))
            return false;
        // The mode decides which group is visible: 0 shows the material group, 1 the colour group,
        // and another value hides both.
        const Int32 mode = node->GetDataInstance()->GetInt32(OVERRIDE_OFF, 0);
        ShowDescriptionParam(&description, DescriptionId(OVERRIDE_GROUP_COLOR), mode == 1);
        ShowDescriptionParam(&description, DescriptionId(OVERRIDE_GROUP_MATERIAL), mode == 0);
        flags |= DESCFLAGS_DESC_LOADED;
        return true;
    }
    bool GetParameter(BaseVideoPost* node, const DescriptionId& id, HostVariant& value, Int32& flags) override
    {
        // Only the colour is answered here; for other ids, or an id without a level, value and
        // flags stay untouched.
        if (id.GetDepth() < 1 || id[0].id != OVERRIDE_COLOR)
            return false;
        BaseVideoPost* render = RenderPostBeside(node);
        if (!render)
            return false;
        const HostVariant* colour = render->GetDataInstance()->Find(RENDER_COLOR_OVERRIDE_COLOR);
        // A colour that is missing there or stored as another type reads as black, so value is a
        // vector on success.
        value = colour && colour->GetType() == HostVariant::Type::Vector ? *colour : HostVariant(Vector(0, 0, 0));
        flags |= kParameterRead;
        return true;
    }
    // Mirrors the colour and the mode into the render video post, yet answers false for each id,
    // so this post never reports the value as handled. The colour goes through the render post's
    // own SetParameter, while the switch is written straight into its container.
    bool SetParameter(BaseVideoPost* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override
    {
        if (id.GetDepth() < 1)
            return false;
        BaseVideoPost* render = RenderPostBeside(node);
        // Without a render video post the value stays in this one only.
        if (render && id[0].id == OVERRIDE_COLOR)
            render->SetParameter(DescriptionId(RENDER_COLOR_OVERRIDE_COLOR), value, flags);
        else if (render && id[0].id == OVERRIDE_OFF)
            render->GetDataInstance()->SetBool(RENDER_COLOR_OVERRIDE_ON,
                                               value.GetType() == HostVariant::Type::Int32 && value.GetInt32() == 1);
        return false;
    }
    bool RenderEngineCheck(const BaseVideoPost*, Int32 featureId) const override
    {
        return featureId == ID_RENDERER_VIDEOPOST;
    }
};

// Accepts null, so the result of a link lookup can be passed in unchecked; an element of another
// type also gives null.
HostMaterial* AsMaterial(HostElement* element)
{
    return (element && element->IsInstanceOf(Mbase)) ? element->ToMaterial() : nullptr;
}

HostMaterial* ResolveMaterial(const HostLink& link, const HostDocument* document)
{
    if (link.IsEmpty() || !document)
        return nullptr;
    return AsMaterial(document->ResolveLink(link));
}

// The link a material parameter holds, resolved in the document; null for any other value.
HostElement* LinkedElement(const HostMaterial* material, Int32 parameterId, const HostDocument* document)
{
    return GetParamLink(material, parameterId, document);
}

Vector Normalised(const Vector& v)
{
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // The negated comparison catches NaN as well as zero, and isfinite catches a length that
    // overflowed; such a vector comes back unchanged instead of being divided. For example (3, 0,
    // 4) has length 5 and gives (0.6, 0, 0.8), while (0, 0, 0) stays as it is.
    if (!(length > 0.0) || !std::isfinite(length))
        return v;
    return Vector(v.x / length, v.y / length, v.z / length);
}

// The state that stands for no texture. BakeShader begins with it, so an earlier result in output
// cannot pass for the outcome of a failed bake.
void ResetOutput(BitmapShaderSettings& output)
{
    output.file = HostPath();
    output.layer = HostString();
    output.hostValues[0] = 0.0;
    output.hostValues[1] = 1.0;
    output.hostValues[2] = 0.0;
    output.fileTested = false;
}

// A tile set's path keeps its token; resolution tested its first tile, not the path itself.
bool NamesTileSet(const HostPath& path)
{
    static const HostString udim("<UDIM>");
    static const HostString uvTile("<UVTILE>");
    const HostString& text = path.GetString();
    return text.FindFirstUpper(udim) >= 0 || text.FindFirstUpper(uvTile) >= 0;
}
} // namespace

bool RegisterMaterialOverride()
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginRegistration reg;
    reg.kind = PluginKind::VideoPost;
    reg.id = ID_MATERIAL_OVERRIDE;
    if (const HostPath* module = GetModulePath()) {
        reg.module = *module;
        reg.name = host->GetResourceString(*module, 2);
    }
    // Without a module path, or with an empty resource string, the description's name serves as
    // the plug-in name too.
    if (reg.name.IsEmpty())
        reg.name = CStrToHostString("VPlwmatoverride");
    reg.info = 0;
    reg.allocator = &AllocatePluginData<MaterialOverrideData>;
    reg.description = CStrToHostString("VPlwmatoverride");
    reg.diskLevel = 0;
    reg.priority = 0;
    return host->RegisterPlugin(reg);
}

void MaterialOverride::Clear()
{
    state = off = exceptListed = 0;
    overrideMaterial = HostLink();
    materials.Clear();
}

void MaterialOverride::Read(const HostRenderSettings* renderSettings, const HostDocument* document)
{
    // Clearing first means that each early return below leaves a well-defined state and nothing of
    // the previous frame's settings.
    Clear();
    BaseVideoPost* vp = renderSettings ? FindVideoPost(renderSettings, ID_MATERIAL_OVERRIDE) : nullptr;
    if (!vp)
        return;
    if (!IsNodeEnabled(vp)) {
        state = 1;
        return;
    }
    state = 2;
    const BaseContainer* settings = vp->GetDataInstance();
    if (!settings)
        return;
    if (settings->GetInt32(OVERRIDE_OFF) == 1) {
        off = 1;
        return;
    }
    // A missing value counts as 1, and a stored value other than 1 becomes 0, so Resolve only has
    // to tell two cases apart.
    exceptListed = settings->GetInt32(OVERRIDE_EXCEPT_LISTED, 1) == 1 ? 1 : 0;
    // The link is made anew from the material's marker, and only when the stored link leads to a
    // material; otherwise overrideMaterial stays empty.
    if (HostMaterial* material = AsMaterial(settings->GetLink(OVERRIDE_MATERIAL, document)))
        overrideMaterial = HostLink(material->GetMarker());
    const auto* list =
        static_cast<const ObjectListData*>(settings->GetCustomData(OVERRIDE_LIST, CUSTOMDATATYPE_OBJECTLIST));
    if (!list || !document)
        return;
    // Empty links and links to something other than a material are skipped. A failed append is
    // logged and the loop goes on, so the list may end up shorter than the user's.
    for (const HostLink& link : list->links)
        if (HostMaterial* material = link.IsEmpty() ? nullptr : AsMaterial(document->ResolveLink(link)))
            if (!materials.Append(material))
                LW_Log(LW_LOG_ERROR, "%s", "Could not allocate material override list");
}

// With O as the override and A as the only listed material, exceptListed 1 gives A for A and O for
// B, while exceptListed 0 gives O for A and B for B. When the override link does not resolve, a
// material due for replacement comes back as null, so callers must expect null for a non-null
// input.
HostMaterial* MaterialOverride::Resolve(HostMaterial* material, const HostDocument* document) const
{
    if (state != 2 || off != 0)
        return material;
    if (!material)
        return nullptr;
    HostMaterial* replacement = ResolveMaterial(overrideMaterial, document);
    bool listed = false;
    // The links are resolved in the document passed in, so the comparison is by pointer and
    // material must belong to that same document.
    for (int32_t i = 0; i < materials.GetCount() && !listed; ++i)
        listed = AsMaterial(materials.Resolve(i, document)) == material;
    if (exceptListed == 0)
        return listed ? replacement : material;
    return listed ? material : replacement;
}

HostMaterial* FindObjectUsingMaterial(const MaterialInfoMap& materials, const LWMaterial* material)
{
    if (!material)
        return nullptr;
    // One host material may have several translated instances, each with its own core material, so
    // all of them are compared. Entries without a translation are skipped.
    for (const auto& [hostMaterial, info] : materials) {
        const SceneMaterial* translated = info ? info->sceneMaterial : nullptr;
        for (size_t i = 0; translated && i < translated->GetInstanceCount(); ++i)
            if (const SceneMaterialInstance* instance = translated->GetInstance(i);
                instance && instance->coreMaterial == material)
                return hostMaterial;
    }
    return nullptr;
}

// --- shader bakes ---

void ShaderBakeMap::Clear()
{
    // The map holds plain pointers, so the bakers are deleted before the entries go. Pointers
    // handed out by Find or Add are dangling after this.
    for (auto& [id, baker] : m_bakers)
        kx::Delete(baker);
    m_bakers.clear();
}

Baker* ShaderBakeMap::Find(const std::string& id) const
{
    const auto it = m_bakers.find(id);
    return it == m_bakers.end() ? nullptr : it->second;
}

Baker* ShaderBakeMap::Add(const std::string& id)
{
    // Storing over an existing entry would lose the pointer to a baker that Clear has to delete,
    // hence the id must be new.
    LWKX_ASSERT(!Find(id));
    Baker* baker = kx::New<Baker>();
    // A null baker is not entered, so a later request for the id finds nothing and tries to create
    // one again.
    if (baker)
        m_bakers[id] = baker;
    return baker;
}

void BakeShader(BitmapShaderSettings& output, HostElement* element, const ShaderBakeSettings& settings,
                const HostDocument* document, ShaderBakeMap& bakeMap, FrameInfo& frame, WorkerPool* pool)
{
    ResetOutput(output);
    if (!element)
        return;
    // An element that is not a shader, such as a material, leaves this null, skips the bitmap
    // shortcut and goes straight to the baker.
    HostShader* shader = element->IsInstanceOf(Xbase) ? element->ToShader() : nullptr;

    // A bitmap the core can read as it is needs no bake; a movie frame does.
    BitmapShaderSettings bitmap;
    if (shader && bitmap.Read(shader, document)) {
        const HostPath resolved = ResolveTexturePath(&frame.textures, bitmap.file, true);
        if (!resolved.IsEmpty() && !IsMovieFile(resolved, true)) {
            output = bitmap;
            output.file = resolved;
            // For a tile set the flag stays false, because the path with its token is not itself
            // the name of a tested file.
            output.fileTested = !NamesTileSet(resolved);
            return;
        }
        // The user named a file that is not there: say which, before the bake tries its own way.
        if (resolved.IsEmpty() && !bitmap.file.IsEmpty())
            LW_Log(LW_LOG_WARNING, "Shader '%s': Could not resolve Texture '%s'",
                   HostToStdString(shader->GetName()).c_str(), HostToStdString(bitmap.file.GetString()).c_str());
    }

    const std::string id = UniqueIdHex(element->GetMarker());
    Baker* baker = bakeMap.Find(id);
    if (!baker && !(baker = bakeMap.Add(id)))
        return;
    // The caller's settings are const and may serve other shaders, so the frame's output folder
    // goes into a copy.
    ShaderBakeSettings copy = settings;
    copy.outputFolder = HostToStdString(frame.GetOutputFolder());
    HostPath baked;
    // Only the path is set here; layer and hostValues keep the reset values, 0, 1 and 0, since the
    // bitmap's own settings are not carried over to a baked file.
    if (baker->Bake(baked, element, copy, &frame.textures, pool))
        output.file = baked;
    else
        LW_Log(LW_LOG_DEBUG, "Could not bake '%s' shader", HostToStdString(element->GetName()).c_str());
}

void BakeShaderWithSettings(BitmapShaderSettings& output, HostElement* element, bool environmentBake,
                            const HostDocument* document, ShaderBakeMap& bakeMap, FrameInfo& frame,
                            WorkerPool* pool)
{
    const ShaderBakeSettings settings = GetShaderBakeSettings(document, environmentBake);
    BakeShader(output, element, settings, document, bakeMap, frame, pool);
}

void BakeMaterialShader(BitmapShaderSettings& output, const HostElement* element, HostShader* shader,
                        bool environmentBake, MaterialTranslationContext& context)
{
    // Both pointers are dereferenced below, so they are required; the pool may be null.
    if (!context.frame || !context.bakeMap) {
        LWKX_ASSERT(false);
        ResetOutput(output);
        return;
    }
    BakeShaderWithSettings(output, shader, environmentBake, element ? element->GetDocument() : nullptr,
                           *context.bakeMap, *context.frame, context.pool);
}

void BakeChannelShader(BitmapShaderSettings& output, const HostMaterial* material, Int32 parameterId,
                       bool environmentBake, MaterialTranslationContext& context)
{
    // Only the path is cleared at this point, so after an early return the other fields still hold
    // what the caller had in them. Callers judge success by the path.
    output.file = HostPath();
    HostVariant value;
    if (!material || !material->GetParameter(DescriptionId(parameterId), value, 0) ||
        value.GetType() != HostVariant::Type::Link)
        return;
    HostDocument* document = material->GetDocument();
    LWKX_ASSERT(document);
    if (!document)
        return;
    const HostLink link = value.GetLink();
    HostElement* linked = link.IsEmpty() ? nullptr : document->ResolveLink(link);
    if (!linked || !context.frame || !context.bakeMap)
        return;
    HostShader* shader = linked->IsInstanceOf(Xbase) ? linked->ToShader() : nullptr;
    // A linked element that is no shader gives null here, which BakeShader turns into a reset
    // output.
    BakeShaderWithSettings(output, shader, environmentBake, document, *context.bakeMap, *context.frame,
                           context.pool);
}

bool LWFile::BakeFromChannel(Int32 parameterId, const HostMaterial* material, bool environmentBake,
                             MaterialTranslationContext& context)
{
    // A parameter without a linked element is turned away before a bake is set up.
    if (!context.frame || !LinkedElement(material, parameterId, context.frame->document))
        return false;
    BitmapShaderSettings baked;
    BakeChannelShader(baked, material, parameterId, environmentBake, context);
    // On failure path and layerset keep their former values, since both are assigned only after
    // this check.
    if (baked.file.IsEmpty())
        return false;
    HostString text = baked.file.GetString();
    TrimString(text, U' ');
    path = text;
    layerset = baked.layer;
    return true;
}

void NormalizedMatrixCopy(Matrix& destination, const Matrix& matrix)
{
    // The whole matrix is copied first so that the parts other than the three axes carry over
    // unscaled. Each axis is read before it is overwritten, so destination and matrix may be the
    // same object.
    destination = matrix;
    destination.v1 = Normalised(matrix.v1);
    destination.v2 = Normalised(matrix.v2);
    destination.v3 = Normalised(matrix.v3);
}
