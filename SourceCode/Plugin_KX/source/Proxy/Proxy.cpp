/*
 * Connects a proxy file to the host scene. Execute resolves the file for the current frame and
 * loads its header, which the box drawing, the dimensions and the computed name and list
 * parameters then read. GetVirtualObjects hands the host a preview mesh, a box mesh or an empty
 * null object, and rebuilds the mesh only when path, time, density or mode changed. Render
 * notifications switch those previews off and on. The preview mesh also holds a counted reference
 * in the document's state, guarded by g_docStateLock, which must be given back under the path it
 * was taken with. The loader, the file type and the registration complete the set.
 */
#include "Proxy/Proxy.h"

#include "DocStates.h"
#include "Proxy/ProxyExport.h"
#include "Proxy/ProxyObjectList.h"
#include "RenderVideoPost.h"
#include "RendererSession.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/LWFile.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/documents.h>
#include <kx/files.h>
#include <kx/material.h>
#include <kx/render.h>
#include <kx/tracking.h>
#include <lw/lwproxy.h>

#include <cmath>
#include <cstring>

namespace {

constexpr Int32 PROXY_OBJECT_INFO = 0x1000C004;
constexpr Int32 PROXY_LOADER_INFO = 0x20000000;
constexpr Int32 PROXY_FILETYPE_INFO = 0x20000000;
constexpr Int32 RES_PROXY = 16;
constexpr Int32 EXECUTION_PRIORITY = 3000;
// Key in the render settings whose value Message compares with ID_RENDERER_VIDEOPOST to learn
// which engine renders.
constexpr Int32 RENDER_ENGINE = 5300;

constexpr Int32 MSG_ASSET_ENUMERATION = 112004;
constexpr Int32 MSG_ASSET_RENAME = 112010;
constexpr Int32 MSG_PATH_MAP = 200000040;
constexpr Int32 MSG_PREVIEW_RENDER_NOTIFY = 1040217;

// Densities closer than this count as unchanged, so float rounding does not trigger a rebuild of
// the preview.
constexpr float kDensityEpsilon = 1.1920929e-7f;

// Host times are equal when their fractions are, or when they name the same instant.
bool SameTime(const HostTime& a, const HostTime& b)
{
    if (a.num == b.num && a.den == b.den)
        return true;
    // Cross-multiplied to avoid a division: 1/2 and 15/30 both give 30, and 0/30 equals 0/1.
    return std::floor(double(a.num) * double(b.den)) == std::floor(double(b.num) * double(a.den));
}

HostObject* ObjectOf(HostElement* node)
{
    return node ? node->ToObject() : nullptr;
}

Int32 FirstId(const DescriptionId& id)
{
    // An empty id gives 0, which matches no proxy parameter, so the callers pass it on to the base
    // class.
    return id.GetDepth() > 0 ? id[0].id : 0;
}

std::string NameLines(const LWArray<LWString>& names)
{
    // Every name ends with a line feed, the last one too, so the results for two lists can be
    // joined without a separator.
    std::string text;
    for (const LWString& name : names)
        text += name.str() + "\n";
    return text;
}

// The deleter of SharedProxyHeader: the core allocated the header, so the core's own function has
// to free it.
void DeleteHeader(LWProxyHeaderData* header)
{
    LW_ProxyHeaderData_Delete(header);
}

Vector ToVector(const LWVector3& v)
{
    return Vector(v.x, v.y, v.z);
}

} // namespace

// ---------------------------------------------------------------- the file and the header

void ResolveProxyFile(const BaseContainer* data, HostDocument* document, HostPath& path, HostTime& time)
{
    ResolveFileParameter(data, PROXY_FILE, document, path, time);
}

bool ProxyObject::LoadHeader(const HostPath& path)
{
    if (path == m_headerPath)
        return false;
    // Drops only this object's share; copies made by CopyTo keep the old header until they load
    // another.
    m_header.reset();
    if (!path.IsEmpty()) {
        const std::string file = path.GetString().ToUtf8();
        if (LWProxyHeaderData* loaded = LW_ProxyData_LoadHeaderDataFromFile(file.c_str()))
            m_header = SharedProxyHeader(loaded, &DeleteHeader);
    }
    // Recorded for an empty path and a failed load as well, which is what stops the same file from
    // being tried at each execution.
    m_headerPath = path;
    // The list text is merged from the header and the stored list, so a new header makes it stale.
    m_listTextValid = false;
    return true;
}

// ---------------------------------------------------------------- lifetime

ProxyObject::~ProxyObject()
{
    // Free may have run before; Release leaves null pointers and a cleared reference flag, so a
    // second run finds nothing to free.
    Release();
}

bool ProxyObject::Init(HostElement* node)
{
    BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data)
        return false;
    data->Set(PROXY_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, LWFile()));
    data->SetBool(PROXY_DRAW_BOX, true);
    data->SetInt32(PROXY_MESH_MODE, PROXYMESH_NONE);
    data->SetFloat(PROXY_DENSITY, 1.0);
    data->SetInt32(PROXY_MATERIAL_MODE, 0);
    data->SetString(PROXY_MATERIAL_MAPPING, HostString());
    // Five switches, ids 13000 to 13004, all off at first.
    for (Int32 id = PROXY_SWITCH_FIRST; id <= PROXY_SWITCH_LAST; ++id)
        data->SetBool(id, false);
    m_listTextValid = false;
    return true;
}

void ProxyObject::Free(HostElement* node)
{
    (void)node;
    Release();
}

void ProxyObject::FreePreviewMesh()
{
    if (m_previewMesh)
        m_previewMesh->Destroy();
    // Cleared so that the next build allocates a new mesh and a second call does nothing.
    m_previewMesh = nullptr;
}

// Gives back the reference using m_previewDocument and m_previewPath, so both must still hold the
// values from the time it was taken. Callers therefore run this before they overwrite either one.
void ProxyObject::ReleasePreviewReference()
{
    if (m_previewTaken && m_previewDocument && !m_previewPath.IsEmpty())
        if (DocState* state = GetDocState(m_previewDocument, false)) {
            CoreLockGuard guard(g_docStateLock);
            state->ReleaseProxyPreview(m_previewPath.GetString().ToUtf8());
        }
    // Cleared even when the document has no state any more, so the reference is not returned
    // twice.
    m_previewTaken = false;
}

void ProxyObject::Release()
{
    if (m_fallbackCache)
        m_fallbackCache->Destroy();
    m_fallbackCache = nullptr;
    FreePreviewMesh();
    m_header.reset();
    // Has to come before the path and the document are cleared below, because it looks up the
    // reference by them.
    ReleasePreviewReference();
    m_headerPath = m_previewPath = HostPath();
    m_previewTime = HostTime{0, 1};
    m_previewsEnabled = true;
    m_previewDensity = 0.0f;
    m_previewDocument = nullptr;
    // Equals none of the PROXYMESH_ values, so the next UpdatePreview cannot mistake the cleared
    // state for a finished preview.
    m_previewMode = -1;
}

bool ProxyObject::CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const
{
    // The copy shares the header but gets neither the mesh nor the preview reference: it builds
    // its own mesh and takes its own reference, so each object frees only what it holds. A
    // destination of another type gets the base class's copy alone.
    if (auto* copy = dynamic_cast<ProxyObject*>(&dest)) {
        copy->m_previewsEnabled = m_previewsEnabled;
        copy->m_header = m_header;
        copy->m_headerPath = m_headerPath;
        copy->m_listTextValid = false;
    }
    return ObjectData::CopyTo(dest, node, destNode);
}

// ---------------------------------------------------------------- previews

bool ProxyObject::BuildBoundingBoxMesh()
{
    if (!m_header)
        return false;
    // An existing mesh is reused. A new object that is no polygon object is destroyed at once,
    // since nothing else would hold it.
    if (!m_previewMesh)
        if (HostObject* made = HostObject::Alloc(Opolygon)) {
            m_previewMesh = made->ToPolygonObject();
            if (!m_previewMesh)
                made->Destroy();
        }
    if (!m_previewMesh)
        return false;
    if (m_previewMesh->GetPointCount() != 8 || m_previewMesh->GetPolygonCount() != 6)
        m_previewMesh->ResizeObject(8, 6);
    // Checked again because the resize can fail, and the writes below need exactly 8 points and 6
    // polygons.
    if (m_previewMesh->GetPointCount() != 8 || m_previewMesh->GetPolygonCount() != 6)
        return false;
    Vector corners[8];
    Int32 indices[24];
    BuildBoxMesh(ToVector(m_header->boundsMin), ToVector(m_header->boundsMax), corners, indices);
    Vector* points = m_previewMesh->GetPointW();
    for (Int32 i = 0; i < 8; ++i)
        points[i] = corners[i];
    CPolygon* polygons = m_previewMesh->GetPolygonW();
    // Four indices a face: face 1 takes indices 4 to 7, face 5 takes 20 to 23.
    for (Int32 f = 0; f < 6; ++f)
        polygons[f] = CPolygon{indices[4 * f], indices[4 * f + 1], indices[4 * f + 2], indices[4 * f + 3]};
    m_previewMesh->Message(MSG_UPDATE);
    return true;
}

bool ProxyObject::LoadPreviewMesh(const HostPath& path, float density, HostDocument* document,
                                  HostThreadHandle* thread)
{
    // Written as a negated comparison so that a density that is not a number is refused along with
    // zero and negative ones.
    if (path.IsEmpty() || !document || !(density > 0.0f))
        return false;
    DocState* state = GetDocState(document, true);
    if (!state)
        return false;
    CoreLockGuard guard(g_docStateLock);
    // Remembered so that ReleasePreviewReference later goes to the state of this same document.
    m_previewDocument = document;
    m_previewTaken = state->AcquireProxyPreview(m_previewMesh, path.GetString().ToUtf8(), density, thread);
    return m_previewTaken;
}

void ProxyObject::UpdatePreview(const HostPath& path, const HostTime& time, const BaseContainer& data,
                                HostDocument* document, HostThreadHandle* thread)
{
    const float density = float(data.GetFloat(PROXY_DENSITY, 1.0));
    const Int32 mode = data.GetInt32(PROXY_MESH_MODE, PROXYMESH_NONE);
    // All four inputs must match to keep the present result; a sequence changes path and time
    // without any edit of the parameters.
    if (mode == m_previewMode && path == m_previewPath && std::fabs(density - m_previewDensity) < kDensityEpsilon &&
        SameTime(time, m_previewTime))
        return;
    // One reference is held at a time: the previous path's goes before anything new is taken.
    ReleasePreviewReference();
    // PROXYMESH_NONE does not get here, as GetVirtualObjects filters it out, so any mode other
    // than the preview builds the box.
    const bool built = mode == PROXYMESH_PREVIEW ? LoadPreviewMesh(path, density, document, thread)
                                                 : BuildBoundingBoxMesh();
    // A stale mesh must not stay: GetVirtualObjects tests m_previewMesh to decide between it and
    // the empty null object.
    if (!built)
        FreePreviewMesh();
    // Stored after a failure as well, so a failing combination is not built again until one of the
    // four values changes.
    m_previewPath = path;
    m_previewDensity = density;
    m_previewTime = time;
    m_previewMode = mode;
}

// Chooses what the object shows: the host's present cache while nothing changed, the mesh from
// UpdatePreview when a mesh mode is set, else an empty null object.
HostObject* ProxyObject::GetVirtualObjects(HostObject* object, const HierarchyHelp& help)
{
    if (!object)
        return nullptr;
    if (m_previewsEnabled) {
        if (!help.document)
            return nullptr;
        const BaseContainer* data = object->GetDataInstance();
        HostPath path;
        HostTime time;
        ResolveProxyFile(data, help.document, path, time);
        const bool dirty = object->CheckCache(help) || object->IsDirty(DIRTYFLAGS_DATA);
        // The time is compared apart from the dirty state because a sequence moves to another file
        // when only the document time changes.
        if (!dirty && SameTime(time, m_previewTime))
            return object->GetCache();
        if (data && data->GetInt32(PROXY_MESH_MODE, PROXYMESH_NONE) != PROXYMESH_NONE) {
            UpdatePreview(path, time, *data, help.document, help.thread);
            if (m_previewMesh)
                return m_previewMesh;
        }
    }
    // Reached with previews switched off, in mode PROXYMESH_NONE and after a failed build. The
    // null object is made once and kept until Release.
    if (!m_fallbackCache)
        m_fallbackCache = HostObject::Alloc(Onull);
    return m_fallbackCache;
}

// ---------------------------------------------------------------- host callbacks

bool ProxyObject::AddToExecution(HostObject* object, std::vector<Int32>& priorities)
{
    (void)object;
    // Asks for the pass in which Execute loads the header.
    priorities.push_back(EXECUTION_PRIORITY);
    return true;
}

Int32 ProxyObject::Execute(HostObject* object, HostDocument* doc, HostThreadHandle* thread, Int32 priority,
                           Int32 flags)
{
    (void)thread, (void)priority, (void)flags;
    // Draw, GetDimension and the box mesh only read m_header; this pass brings it in line with the
    // file of the current frame. While previews are off the header stays as it is.
    if (m_previewsEnabled && object) {
        HostDocument* document = doc ? doc : object->GetDocument();
        HostPath path;
        HostTime time;
        ResolveProxyFile(object->GetDataInstance(), document, path, time);
        LoadHeader(path);
    }
    return EXECUTION_RESULT_OK;
}

bool ProxyObject::Message(HostElement* node, Int32 type, void* data)
{
    HostObject* object = ObjectOf(node);
    if (!object)
        return true;
    switch (type) {
    case MSG_ASSET_ENUMERATION:
        if (auto* request = static_cast<AssetRequest*>(data)) {
            // The owner is set on a copy, so the sender's request keeps its own value.
            AssetRequest own = *request;
            own.owner = object;
            GetLWFileParameter(object, DescriptionId(PROXY_FILE)).CollectAssets(own);
        }
        break;
    case MSG_ASSET_RENAME:
        if (auto* request = static_cast<RenameRequest*>(data)) {
            LWFile file = GetLWFileParameter(object, DescriptionId(PROXY_FILE));
            // The parameter is written back only when the file reports a change; an untouched
            // object gets no needless edit.
            if (file.RenameAsset(*request, object))
                SetLWFileParameter(object, DescriptionId(PROXY_FILE), file);
        }
        break;
    case MSG_PATH_MAP:
        if (const auto* map = static_cast<const PathMap*>(data)) {
            LWFile file = GetLWFileParameter(object, DescriptionId(PROXY_FILE));
            if (file.ApplyPathMap(map))
                SetLWFileParameter(object, DescriptionId(PROXY_FILE), file);
        }
        break;
    case MSG_RENDER_NOTIFICATION:
    case MSG_PREVIEW_RENDER_NOTIFY: {
        const auto* note = static_cast<const RenderNotification*>(data);
        if (!note)
            break;
        // Renders that are not external show the previews, whatever state an earlier notification
        // left.
        if (!note->external) {
            m_previewsEnabled = true;
        } else if (type == MSG_PREVIEW_RENDER_NOTIFY) {
            m_previewsEnabled = !note->start;
        } else {
            // Only this renderer leaves the previews out; another engine renders what they show.
            HostRenderSettings* rs = note->document ? note->document->GetActiveRenderSettings() : nullptr;
            const BaseContainer* settings = rs ? rs->GetDataInstance() : nullptr;
            // Without a document, settings or a matching engine this is false, and the previews
            // stay on.
            const bool ours = settings && settings->GetInt32(RENDER_ENGINE) == ID_RENDERER_VIDEOPOST;
            // For this renderer the start gives false and the end gives true again.
            m_previewsEnabled = ours ? !note->start : true;
        }
        break;
    }
    default: break;
    }
    return true;
}

// Answers three parameters that are computed from the header instead of being stored. A null node
// turns into id 0 and so takes the default branch.
bool ProxyObject::GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags)
{
    switch (node ? FirstId(id) : 0) {
    case PROXY_MATERIAL_NAMES:
        value = HostVariant(StdToHostString(m_header ? NameLines(m_header->materialNames) : std::string()));
        return true;
    case PROXY_FURTHER_NAMES:
        value = HostVariant(StdToHostString(
            m_header ? NameLines(m_header->lightGroupNames) + NameLines(m_header->userDataNames) : std::string()));
        return true;
    case PROXY_LIST_VIEW: {
        const BaseContainer* data = node->GetDataInstance();
        const HostString stored = data ? data->GetString(PROXY_LIST_STORED) : HostString();
        // Without a header there is nothing to merge with, so the stored text is shown as it
        // stands.
        if (!m_header) {
            value = HostVariant(stored);
            return true;
        }
        // Built on the first read and kept until a new header or an edit of the list makes it
        // invalid.
        if (!m_listTextValid) {
            BuildProxyObjectListJson(stored, m_header.get(), m_listText);
            m_listTextValid = true;
        }
        value = HostVariant(m_listText);
        return true;
    }
    default: return ObjectData::GetDParameter(node, id, value, flags);
    }
}

bool ProxyObject::SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags)
{
    if (!node || FirstId(id) != PROXY_LIST_VIEW)
        return ObjectData::SetDParameter(node, id, value, flags);
    // The list is stored as its difference from the header; without a header there is nothing to
    // compare the edit with, and it is dropped.
    if (!m_header) {
        flags |= DESCFLAGS_SET_REFUSED;
        return true;
    }
    HostString stored;
    NormalizeProxyObjectListJson(value.GetString(), stored, m_header.get());
    if (BaseContainer* data = node->GetDataInstance())
        data->SetString(PROXY_LIST_STORED, stored);
    // The next read must merge the new stored list with the header again.
    m_listTextValid = false;
    return true;
}

bool ProxyObject::GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value,
                               Int32 flags, const BaseContainer* itemDescription)
{
    const BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    switch (FirstId(id)) {
    case PROXY_DENSITY: return data && data->GetInt32(PROXY_MESH_MODE) == PROXYMESH_PREVIEW;
    case PROXY_MATERIAL_MAPPING: return data && data->GetInt32(PROXY_MATERIAL_MODE) == 2;
    default: return ObjectData::GetDEnabling(node, id, value, flags, itemDescription);
    }
}

// Derived from the header's bounds: an x range of 2 to 6 gives radius 2 and centre 4. Without a
// header both outputs keep the caller's values.
void ProxyObject::GetDimension(const HostObject* object, Vector& centre, Vector& radius)
{
    (void)object;
    if (!m_header)
        return;
    const Vector lo = ToVector(m_header->boundsMin), hi = ToVector(m_header->boundsMax);
    radius = Vector((hi.x - lo.x) / 2.0, (hi.y - lo.y) / 2.0, (hi.z - lo.z) / 2.0);
    // The box lies where the file's geometry lies, not around the object's origin.
    centre = Vector((lo.x + hi.x) / 2.0, (lo.y + hi.y) / 2.0, (lo.z + hi.z) / 2.0);
}

Int32 ProxyObject::Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc)
{
    if (!object || !dc || !view || !(view->GetDrawFlags() & VIEWDRAWFLAG_VOLUMES) || pass != DRAWPASS_OBJECT ||
        !object->CheckMode(CHECKMODE_EDITOR_RENDER) || !IsEditorVisible(object) || IsInputOfGenerator(object) ||
        !GetParamBool(object, PROXY_DRAW_BOX) || !m_header)
        return DRAWRESULT_SKIP;
    // The header's bounds are in the object's own space, so the global matrix places the lines.
    dc->SetMatrix(object->GetMg());
    HostServices* host = kx::Host();
    dc->SetPen(host ? host->GetApplicationColor(UICOLOR_WIRE) : Vector(0, 0, 0));
    Vector corners[8];
    Int32 faces[24];
    BuildBoxMesh(ToVector(m_header->boundsMin), ToVector(m_header->boundsMax), corners, faces);
    // The modulo closes each face: edge 3 runs from corner 3 back to corner 0. Neighbouring faces
    // share edges, so the 12 edges are drawn twice, 24 lines in all.
    for (Int32 f = 0; f < 6; ++f)
        for (Int32 e = 0; e < 4; ++e)
            dc->DrawLine(corners[faces[4 * f + e]], corners[faces[4 * f + (e + 1) % 4]]);
    return DRAWRESULT_OK;
}

// ---------------------------------------------------------------- file type and loader

bool ProxyFileType::Identify(const HostPath& file)
{
    std::string suffix = HostToStdString(file.GetSuffix());
    // Lower case first, so "LW" and "Lw" are accepted too.
    ToLowerInPlace(suffix);
    return suffix == "lw";
}

Int32 ProxyFileType::Load(const HostPath& file, HostBitmap* bitmap)
{
    (void)file, (void)bitmap;
    return IMAGERESULT_FILEERROR;
}

// Tests in two stages: the leading bytes are cheap to compare, and only a match starts the
// renderer session and has the core read the header.
bool ProxyLoader::Identify(const HostPath& file, const void* bytes, Int32 size)
{
    bool signature = false;
    for (const char* s : {"LORVANE", "SGMTMRKR"}) {
        const Int32 length = Int32(std::strlen(s));
        // The size test keeps the comparison inside the buffer: the first signature needs 7 bytes,
        // the second 8.
        if (bytes && size >= length && std::memcmp(bytes, s, size_t(length)) == 0)
            signature = true;
    }
    if (!signature || !EnsureRendererSession())
        return false;
    const std::string path = file.GetString().ToUtf8();
    LWProxyHeaderData* header = LW_ProxyData_LoadHeaderDataFromFile(path.c_str());
    // Only whether loading worked matters here; Load creates the object, and its header is read
    // later by Execute.
    LW_ProxyHeaderData_Delete(header);
    return header != nullptr;
}

Int32 ProxyLoader::Load(const HostPath& file, HostDocument* doc, Int32 flags, HostThreadHandle* thread)
{
    // A load that does not ask for objects succeeds without adding anything.
    if (!(flags & SCENELOAD_OBJECTS))
        return FILERESULT_OK;
    if (!kx::FileExists(file))
        return FILERESULT_NO_FILE;
    HostObject* object = HostObject::Alloc(ID_PROXY_OBJECT);
    if (!object)
        return FILERESULT_MEMORY;
    // The object takes the file name without its suffix: "tree.lw" becomes "tree".
    HostPath named(file.GetFileName());
    named.SetSuffix(HostString());
    object->SetName(named.GetString());
    LWFile lwfile;
    lwfile.Reset();
    HostString text = file.GetString();
    TrimString(text, U' ');
    lwfile.path = text;
    lwfile.DetectFrames(doc, thread, false);
    SetLWFileParameter(object, DescriptionId(PROXY_FILE), lwfile);
    object->Message(MSG_UPDATE);
    // Until the insertion succeeds the object belongs to this method, so it must be destroyed when
    // there is no document or the insertion is refused.
    if (!doc || !doc->InsertObject(object, nullptr, nullptr)) {
        object->Destroy();
        return FILERESULT_MEMORY;
    }
    return FILERESULT_OK;
}

bool ListProxyDependencies(const HostPath& path, std::vector<HostString>& list)
{
    if (!kx::FileExists(path))
        return false;
    LWArray<LWString> a, b, c, d, e;
    LW_ProxyData_ListDependencies(LWString(path.GetString().ToUtf8()), a, b, c, d, e, true);
    // Cleared only after the file was found, so a missing file leaves the caller's list alone.
    list.clear();
    // The result's order differs from the call's argument order: c, b, a, then d and e. A file
    // named in two groups is listed twice.
    for (const LWArray<LWString>* group : {&c, &b, &a, &d, &e})
        for (const LWString& file : *group)
            list.push_back(StdToHostString(file.str()));
    return true;
}

// ---------------------------------------------------------------- registration

bool RegisterProxy()
{
    // Both strings must live until the registrations below have returned, since the specs hold
    // only their character pointers.
    const std::string name = HostToStdString(GetResourceText(RES_PROXY));
    const std::string formatName = name + " (*.lw)";
    PluginSpec saver{PluginKind::SceneSaver, ID_PROXY_EXPORTER, formatName.c_str(),
                     &AllocatePluginData<ProxyExporter>, 0};
    saver.description = "Flwproxyexport";
    saver.suffix = "lw";
    if (!RegisterPluginSpec(saver))
        return false;
    if (!RegisterPluginSpec({PluginKind::SceneLoader, ID_PROXY_LOADER, formatName.c_str(),
                             &AllocatePluginData<ProxyLoader>, PROXY_LOADER_INFO}))
        return false;
    if (!RegisterPluginSpec({PluginKind::FileType, ID_PROXY_FILETYPE, name.c_str(),
                             &AllocatePluginData<ProxyFileType>, PROXY_FILETYPE_INFO}))
        return false;
    PluginSpec object{PluginKind::Object, ID_PROXY_OBJECT, name.c_str(), &AllocatePluginData<ProxyObject>,
                      PROXY_OBJECT_INFO};
    object.description = "Olwproxy";
    HostBitmap* icon = LoadPluginIcon("icon-proxy.tif", 32, 32, 1.0);
    object.icon = icon;
    const bool registered = RegisterPluginSpec(object);
    // Released after the registration has read it, and before the return so that a refusal frees
    // it as well.
    ReleaseIcon(icon);
    return registered;
}
