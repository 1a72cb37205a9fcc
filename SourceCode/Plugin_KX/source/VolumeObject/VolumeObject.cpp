/*
 * Keeps a scene object's preview of a volume file in step with its parameters, and gathers volume
 * channel names across a document. Messages and cache requests resolve the file and call
 * RefreshPreview, which swaps a counted reference in the document state under g_docStateLock and
 * fills m_preview; drawing, dimensions and the grid name text read from there. Box mode turns the
 * bounds into a mesh for GetVirtualObjects, while points mode leaves the points to Draw. A
 * reference is released with the path and document it was taken with, so those fields may change
 * only after the release.
 */
#include "VolumeObject/VolumeObject.h"

#include "SceneWalker.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"
#include "base/Registration.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/files.h>
#include <kx/material.h>
#include <kx/render.h>
#include <kx/tracking.h>

#include <cmath>

namespace {

// The plug-in's own render notification around material-preview renders (the host's record).
constexpr Int32 MSG_PREVIEW_RENDER_NOTIFICATION = 1040217;

constexpr Int32 VOLUME_OBJECT_INFO = 0x10004004;
constexpr Int32 RES_VOLUME_OBJECT = 17;
// The text carries a "%s" that RefreshPreview replaces with the file path.
constexpr Int32 RES_LOADING_PREVIEW = 45;

constexpr Int32 MSG_ASSET_ENUMERATION = 112004;
constexpr Int32 MSG_ASSET_RENAME = 112010;
constexpr Int32 MSG_PATH_MAP = 200000040;
constexpr Int32 MSG_PREVIEW_REFRESH = 19;

// Preview values closer than this count as unchanged in RefreshPreview.
constexpr float kSettingEpsilon = 1.1920929e-7f;

// Cross-multiplies so that equal times with different denominators match: 1/25 against 2/50 gives
// 50 on both sides.
bool SameTime(const HostTime& a, const HostTime& b)
{
    return (a.num == b.num && a.den == b.den) || a.num * b.den == b.num * a.den;
}

HostObject* ObjectOf(HostElement* node)
{
    return node ? node->ToObject() : nullptr;
}

void SetStatus(const HostString& text)
{
    if (HostServices* host = kx::Host())
        host->SetStatusText(text);
}

Vector InterfaceColour(Int32 id)
{
    HostServices* host = kx::Host();
    return host ? host->GetApplicationColor(id) : Vector(0, 0, 0);
}

// The object's own display colour: modes 1 and 2 its colour, mode 3 its layer's when it lies on
// one; false for the document's default.
bool DisplayColour(const HostObject* object, Vector& colour)
{
    ObjectColorProperties props;
    const HostObjectStateLibrary* state = kx::ObjectState();
    if (state && state->getColorProperties) {
        // A failed query ends here with false; the object's parameters are read only when the
        // library or its entry is absent.
        if (!state->getColorProperties(object, &props))
            return false;
    } else {
        props.mode = GetParamInt(object, OBJECT_COLORMODE);
        props.color = GetParamVector(object, OBJECT_COLOR);
    }
    switch (props.mode) {
    case 1:
    case 2: colour = props.color; return true;
    case 3:
        if (const LayerData* layer = object->GetLayerData(object->GetDocument())) {
            colour = layer->color;
            return true;
        }
        // Mode 3 without a layer counts as having no colour of its own, so Draw falls back to an
        // interface colour.
        return false;
    default: return false;
    }
}

void AddVolumes(HostObject* first, std::vector<HostObject*>& volumes)
{
    for (HostObject* o = first; o; o = o->GetNext()) {
        if (o->IsInstanceOf(Ovolume))
            volumes.push_back(o);
        AddVolumes(o->GetDown(), volumes);
    }
}

// Adds to the names already in the set; only the local volume list is cleared by
// CollectVolumeBuilders.
void AddVolumeNames(const HostObject* container, std::set<std::string>& names)
{
    std::vector<HostObject*> volumes;
    CollectVolumeBuilders(container, volumes);
    for (const HostObject* v : volumes)
        names.insert(HostToStdString(v->GetName()));
}

// Walks siblings in the loop and children by recursion. Each kind of object finds its names
// differently, and a null first object ends the branch.
void CollectChannels(HostObject* first, std::map<std::string, std::set<std::string>>& channels)
{
    for (HostObject* o = first; o; o = o->GetNext()) {
        const std::string name = HostToStdString(o->GetName());
        std::set<std::string> found;
        if (o->GetType() == ID_VOLUME_OBJECT) {
            // Reads the names the last refresh left behind and loads nothing, so an object whose
            // preview is empty contributes no group.
            if (const auto* data = dynamic_cast<const VolumeObject*>(o->GetNodeData()))
                for (const LWString& grid : data->Preview().gridNames)
                    found.insert(grid.str());
        } else if (o->IsInstanceOf(Ovolumebuilder)) {
            // Builders share one group and are listed by their own object name; found stays empty,
            // so no group named after the builder is added.
            channels["Volume Builders"].insert(name);
        } else if (o->IsInstanceOf(Ovolumemesher)) {
            AddVolumeNames(o, found);
        } else if (o->IsInstanceOf(Ovolumeloader)) {
            // A loader's cache is either a volume, whose name is taken directly, or a mesher,
            // whose own cache is then searched. Without a cache there are no names.
            if (HostObject* cache = o->GetCache()) {
                if (cache->IsInstanceOf(Ovolume))
                    found.insert(HostToStdString(cache->GetName()));
                else if (cache->IsInstanceOf(Ovolumemesher))
                    AddVolumeNames(cache, found);
            }
        }
        // Objects of the same name merge: two loaders called "Smoke" holding "density" and "heat"
        // give one group "Smoke" with both names.
        if (!found.empty())
            channels[name].insert(found.begin(), found.end());
        CollectChannels(o->GetDown(), channels);
    }
}

} // namespace

// ---------------------------------------------------------------- the file

void ResolveVolumeFile(const HostObject* object, HostDocument* document, HostPath& path, HostTime& time)
{
    ResolveFileParameter(object ? object->GetDataInstance() : nullptr, VOLUME_FILE, document, path, time);
}

// ---------------------------------------------------------------- lifetime

VolumeObject::~VolumeObject()
{
    Release();
}

bool VolumeObject::Init(HostElement* node)
{
    BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data)
        return false;
    data->Set(VOLUME_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, LWFile()));
    data->SetBool(VOLUME_DRAW_BOX, true);
    data->SetInt32(VOLUME_PREVIEW_MODE, VOLUMEPREVIEW_NONE);
    // RefreshPreview and GetDEnabling repeat these defaults as fallbacks for missing entries, so a
    // changed default has to be changed there too.
    data->SetInt32(VOLUME_PREVIEW_COUNT, 10);
    data->SetFloat(VOLUME_PREVIEW_VALUE, 0.1);
    for (Int32 id : {VOLUME_VELOCITY_X, VOLUME_VELOCITY_Y, VOLUME_VELOCITY_Z})
        data->SetString(id, HostString());
    data->SetFloat(VOLUME_VELOCITY_SCALE, 1.0);
    return true;
}

void VolumeObject::Free(HostElement* node)
{
    (void)node;
    Release();
}

void VolumeObject::DeleteBoxMesh()
{
    if (m_boxMesh)
        m_boxMesh->Destroy();
    m_boxMesh = nullptr;
}

// Runs from both Free and the destructor, so each step leaves a state that a second run passes
// over: null pointers, no reference taken, an empty path.
void VolumeObject::Release()
{
    if (m_nullObject)
        m_nullObject->Destroy();
    m_nullObject = nullptr;
    DeleteBoxMesh();
    // The reference is returned under the path and document it was taken with, so this has to come
    // before both are cleared below. The lookup passes false, and a document without a state is
    // skipped.
    if (m_previewTaken && m_previewDocument && !m_lastPath.IsEmpty()) {
        if (DocState* state = GetDocState(m_previewDocument, false)) {
            CoreLockGuard guard(g_docStateLock);
            state->ReleaseVolumePreview(m_lastPath.GetString().ToUtf8());
        }
    }
    m_previewTaken = false;
    m_preview.Clear();
    m_lastPath = m_secondPath = HostPath();
    m_lastTime = m_secondTime = HostTime{0, 1};
    m_previewDocument = nullptr;
    m_lastValue = 0.0f;
    // Matches none of the VOLUMEPREVIEW_ values, so the next RefreshPreview with one of them
    // cannot return early, even though m_lastCount keeps its old value.
    m_lastMode = -1;
    m_displayOn = true;
}

bool VolumeObject::CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const
{
    // Only the display flag is handed over here. The mesh and null object are owned and the
    // preview reference is counted once; copying them would make two objects release the same
    // thing. The copy takes its own reference at its next refresh.
    if (auto* copy = dynamic_cast<VolumeObject*>(&dest))
        copy->m_displayOn = m_displayOn;
    return ObjectData::CopyTo(dest, node, destNode);
}

// ---------------------------------------------------------------- preview

void VolumeObject::RefreshPreview(HostObject* object, HostDocument* document, const HostPath& path,
                                  const HostTime& time, HostThreadHandle* thread)
{
    const BaseContainer* data = object->GetDataInstance();
    if (!data)
        return;
    // Count and value are read only in points mode. In other modes they stay at 10 and 0, so
    // editing the two parameters there does not cause a reload.
    const Int32 mode = data->GetInt32(VOLUME_PREVIEW_MODE, VOLUMEPREVIEW_NONE);
    Int32 count = 10;
    float value = 0.0f;
    if (mode == VOLUMEPREVIEW_POINTS) {
        count = data->GetInt32(VOLUME_PREVIEW_COUNT, 10);
        value = float(data->GetFloat(VOLUME_PREVIEW_VALUE, 0.1));
    }
    // This check keeps frequent calls cheap: the file is acquired again only when mode, path,
    // count, time or value differs from the last run.
    if (mode == m_lastMode && path == m_lastPath && count == m_lastCount && SameTime(time, m_lastTime) &&
        std::fabs(value - m_lastValue) < kSettingEpsilon)
        return;

    // One reference is held at a time: the previous path's goes before the next is taken.
    DocState* previous = m_previewTaken && m_previewDocument ? GetDocState(m_previewDocument, false) : nullptr;
    DocState* state = document ? GetDocState(document, true) : nullptr;
    bool acquired = false;
    {
        CoreLockGuard guard(g_docStateLock);
        if (previous)
            previous->ReleaseVolumePreview(m_lastPath.GetString().ToUtf8());
        // Cleared before the new attempt, so that an empty path, a missing document or a failed
        // load does not leave Release returning a reference that is already gone.
        m_previewTaken = false;
        if (state && !path.IsEmpty()) {
            const std::string file = path.GetString().ToUtf8();
            std::string status = HostToStdString(GetResourceText(RES_LOADING_PREVIEW));
            ReplaceAllStd(status, "%s", file);
            SetStatus(StdToHostString(status));
            acquired = state->AcquireVolumePreview(m_preview, file, count, value, thread);
            // Clears the loading text whether or not the file could be acquired.
            SetStatus(HostString());
            m_previewDocument = document;
            m_previewTaken = acquired;
        }
    }

    // The mode does not decide whether the file is acquired: with VOLUMEPREVIEW_NONE the grid
    // names and bounds are still filled in, and only the mesh is dropped.
    if (acquired) {
        if (mode == VOLUMEPREVIEW_BOX && !m_preview.gridNames.empty()) {
            if (!m_boxMesh)
                if (HostObject* made = HostObject::Alloc(Opolygon)) {
                    m_boxMesh = made->ToPolygonObject();
                    if (!m_boxMesh)
                        made->Destroy();
                }
            if (m_boxMesh && (m_boxMesh->GetPointCount() != 8 || m_boxMesh->GetPolygonCount() != 6))
                m_boxMesh->ResizeObject(8, 6);
            // The counts are tested again because the resize may have failed; writing 8 points and
            // 6 polygons into a smaller mesh would run past its arrays.
            if (m_boxMesh && m_boxMesh->GetPointCount() == 8 && m_boxMesh->GetPolygonCount() == 6) {
                Vector corners[8];
                Int32 indices[24];
                BuildBoxMesh(Vector(m_preview.boundsMin[0], m_preview.boundsMin[1], m_preview.boundsMin[2]),
                             Vector(m_preview.boundsMax[0], m_preview.boundsMax[1], m_preview.boundsMax[2]), corners,
                             indices);
                Vector* points = m_boxMesh->GetPointW();
                for (Int32 i = 0; i < 8; ++i)
                    points[i] = corners[i];
                CPolygon* polygons = m_boxMesh->GetPolygonW();
                // Four consecutive indices make a face: face 2 takes entries 8 to 11.
                for (Int32 f = 0; f < 6; ++f)
                    polygons[f] = CPolygon{indices[4 * f], indices[4 * f + 1], indices[4 * f + 2], indices[4 * f + 3]};
                m_boxMesh->Message(MSG_UPDATE);
            }
        } else {
            DeleteBoxMesh();
        }
    } else {
        m_preview.Clear();
        DeleteBoxMesh();
    }

    // Stored only now because the release above still needed the old path. Failed attempts are
    // recorded too, so the same settings are not tried again until one of them changes.
    m_lastPath = path;
    m_secondPath = HostPath();
    m_lastValue = value;
    m_lastCount = count;
    m_lastTime = time;
    m_lastMode = mode;
}

// ---------------------------------------------------------------- host callbacks

bool VolumeObject::Message(HostElement* node, Int32 type, void* data)
{
    HostObject* object = ObjectOf(node);
    if (!object)
        return true;
    switch (type) {
    case MSG_UPDATE:
    case MSG_PREVIEW_REFRESH: {
        HostDocument* document = object->GetDocument();
        HostPath path;
        HostTime time;
        ResolveVolumeFile(object, document, path, time);
        // Passes no thread, unlike the call from GetVirtualObjects. With unchanged settings it
        // returns without loading anything.
        RefreshPreview(object, document, path, time, nullptr);
        break;
    }
    case MSG_ASSET_ENUMERATION:
        if (auto* request = static_cast<AssetRequest*>(data)) {
            // The owner is set on a copy, which leaves the sender's request as it was.
            AssetRequest own = *request;
            own.owner = object;
            GetLWFileParameter(object, DescriptionId(VOLUME_FILE)).CollectAssets(own);
        }
        break;
    case MSG_ASSET_RENAME:
        if (auto* request = static_cast<RenameRequest*>(data)) {
            LWFile file = GetLWFileParameter(object, DescriptionId(VOLUME_FILE));
            // The parameter is written back only when the call returns true; otherwise the edited
            // local copy is dropped.
            if (file.RenameAsset(*request, object))
                SetLWFileParameter(object, DescriptionId(VOLUME_FILE), file);
        }
        break;
    case MSG_PATH_MAP:
        if (const auto* map = static_cast<const PathMap*>(data)) {
            LWFile file = GetLWFileParameter(object, DescriptionId(VOLUME_FILE));
            if (file.ApplyPathMap(map))
                SetLWFileParameter(object, DescriptionId(VOLUME_FILE), file);
        }
        break;
    case MSG_RENDER_NOTIFICATION:
    case MSG_PREVIEW_RENDER_NOTIFICATION:
        // A render shows no preview: the generated output is off while one runs.
        if (const auto* note = static_cast<const RenderNotification*>(data))
            m_displayOn = !note->start;
        break;
    default: break;
    }
    return true;
}

bool VolumeObject::GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags)
{
    // The depth is tested before id[0] is read, since an empty id has no first level.
    if (!node || id.GetDepth() == 0 || id[0].id != VOLUME_GRID_NAMES)
        return ObjectData::GetDParameter(node, id, value, flags);
    // The text is built from the current preview on each query and not read from the container; an
    // empty preview gives an empty text.
    std::string text;
    for (const LWString& name : m_preview.gridNames)
        text += name.str() + "\n";
    value = HostVariant(StdToHostString(text));
    return true;
}

bool VolumeObject::GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value,
                                Int32 flags, const BaseContainer* itemDescription)
{
    // Both fields are enabled only in points mode, the one mode in which RefreshPreview reads
    // them.
    if (node && id.GetDepth() > 0 && (id[0].id == VOLUME_PREVIEW_COUNT || id[0].id == VOLUME_PREVIEW_VALUE)) {
        const BaseContainer* data = node->GetDataInstance();
        return data && data->GetInt32(VOLUME_PREVIEW_MODE, VOLUMEPREVIEW_NONE) == VOLUMEPREVIEW_POINTS;
    }
    return ObjectData::GetDEnabling(node, id, value, flags, itemDescription);
}

void VolumeObject::GetDimension(const HostObject* object, Vector& centre, Vector& radius)
{
    (void)object;
    const double* lo = m_preview.boundsMin;
    const double* hi = m_preview.boundsMax;
    // Half the extent on each axis: z bounds of 2 and 6 give a radius of 2 and, mirrored, a centre
    // at -4.
    radius = Vector((hi[0] - lo[0]) / 2.0, (hi[1] - lo[1]) / 2.0, (hi[2] - lo[2]) / 2.0);
    // The box is drawn with z mirrored, so its centre is too.
    centre = Vector((lo[0] + hi[0]) / 2.0, (lo[1] + hi[1]) / 2.0, -(lo[2] + hi[2]) / 2.0);
}

HostObject* VolumeObject::GetVirtualObjects(HostObject* object, const HierarchyHelp& help)
{
    if (!object)
        return nullptr;
    // While a render has switched the display off, the preview is neither refreshed nor handed
    // out, and the null object below stands in for it.
    if (m_displayOn) {
        if (!help.document)
            return nullptr;
        HostPath path;
        HostTime time;
        ResolveVolumeFile(object, help.document, path, time);
        const bool dirty = object->CheckCache(help) || object->IsDirty(DIRTYFLAGS_DATA);
        if (!dirty && SameTime(time, m_lastTime) && SameTime(time, m_secondTime))
            return object->GetCache();
        RefreshPreview(object, help.document, path, time, help.thread);
        // A mesh exists only after a successful load in box mode with at least one grid; other
        // cases go on to the null object.
        if (m_boxMesh)
            return m_boxMesh;
    }
    if (!m_nullObject)
        m_nullObject = HostObject::Alloc(Onull);
    return m_nullObject;
}

Int32 VolumeObject::Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc)
{
    if (!object || !dc || pass != DRAWPASS_OBJECT || !view || !(view->GetDrawFlags() & VIEWDRAWFLAG_VOLUMES) ||
        !object->CheckMode(CHECKMODE_EDITOR_RENDER) || IsInputOfGenerator(object))
        return DRAWRESULT_SKIP;
    const bool box = GetParamBool(object, VOLUME_DRAW_BOX);
    const bool points = GetParamInt(object, VOLUME_PREVIEW_MODE) == VOLUMEPREVIEW_POINTS;
    if (!box && !points)
        return DRAWRESULT_SKIP;

    // Without grid names there are no bounds to show, so a box from -1 to 1 on each axis takes
    // their place.
    const bool grids = !m_preview.gridNames.empty();
    const double* lo = m_preview.boundsMin;
    const double* hi = m_preview.boundsMax;
    const Vector a = grids ? Vector(lo[0], lo[1], -lo[2]) : Vector(-1, -1, -1);
    const Vector b = grids ? Vector(hi[0], hi[1], -hi[2]) : Vector(1, 1, 1);
    const Vector centre((a.x + b.x) / 2.0, (a.y + b.y) / 2.0, (a.z + b.z) / 2.0);
    // Mirroring reverses the order in z: bounds 2 and 6 become -2 and -6, so b.z - a.z is -4 and
    // needs fabs to give the half size 2.
    const Vector half(std::fabs(b.x - a.x) / 2.0, std::fabs(b.y - a.y) / 2.0, std::fabs(b.z - a.z) / 2.0);
    const Matrix mg = object->GetMg();
    if (!dc->TestBoxVisible(centre, half, mg))
        return DRAWRESULT_SKIP;

    Vector own;
    const bool hasColour = DisplayColour(object, own);
    Vector colour;
    // Selection wins over the object's own colour.
    if (object->GetBits() & BIT_ACTIVE)
        colour = InterfaceColour(UICOLOR_SELECTED);
    else
        colour = hasColour ? own : InterfaceColour(UICOLOR_WIRE);
    dc->SetMatrix(mg);
    dc->SetPen(colour);

    if (box) {
        Vector corners[8];
        Int32 faces[24];
        // The edge loop relies on corner numbers whose three bits each stand for an axis. Testing
        // for a clear bit draws each edge once: 0 to 1, but not 1 to 0, which halves the 24 pairs
        // to 12.
        BuildBoxMesh(a, b, corners, faces);
        // The twelve edges: corners that differ in one axis.
        for (Int32 i = 0; i < 8; ++i)
            for (Int32 bit : {1, 2, 4})
                if (!(i & bit))
                    dc->DrawLine(corners[i], corners[i | bit]);
    }
    if (points && grids) {
        // Flipping the matrix's z axis mirrors all points at once, matching the box, whose corners
        // had their z negated instead.
        Matrix mirrored = mg;
        mirrored.v3 = Vector(-mg.v3.x, -mg.v3.y, -mg.v3.z);
        dc->SetMatrix(mirrored);
        // Replaces the box colour only when the object has none of its own; otherwise the pen set
        // above stays, including the selection colour.
        if (!hasColour)
            dc->SetPen(InterfaceColour(UICOLOR_POINTS));
        std::vector<Vector> drawn;
        drawn.reserve(m_preview.points.size());
        for (const LWVector3& p : m_preview.points)
            drawn.emplace_back(p.x, p.y, p.z);
        dc->DrawPoints(drawn.data(), Int32(drawn.size()));
    }
    return DRAWRESULT_OK;
}

// ---------------------------------------------------------------- channel names

void CollectVolumeBuilders(const HostObject* object, std::vector<HostObject*>& volumes)
{
    // Cleared before the null test, so a null object yields an empty list and not the caller's old
    // entries.
    volumes.clear();
    if (object)
        AddVolumes(object->GetCache(), volumes);
}

void CollectVolumeChannelNames(HostDocument* document, std::map<std::string, std::set<std::string>>& channels)
{
    if (document)
        CollectChannels(document->GetFirstObject(), channels);
}

// ---------------------------------------------------------------- registration

bool RegisterVolumeObject()
{
    // Kept in a local because the spec is built from its c_str() pointer, which must stay valid
    // until registration returns.
    const std::string name = HostToStdString(GetResourceText(RES_VOLUME_OBJECT));
    PluginSpec spec{PluginKind::Object, ID_VOLUME_OBJECT, name.c_str(), &AllocatePluginData<VolumeObject>,
                    VOLUME_OBJECT_INFO};
    spec.description = "Olwvolume";
    spec.diskLevel = 0;
    return RegisterPluginSpec(spec);
}
