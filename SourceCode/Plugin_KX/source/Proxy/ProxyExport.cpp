/*
 * Exports a document as proxy files, one for each frame of the chosen range. Save clones the
 * document, moves the clone through the frames and calls ExportFrame, which takes the render
 * context lock, scans the objects, sets up the image channels and starts a ProxyRenderThread. That
 * thread updates the scene and has the core write the file, while PollRunningThread waits, shows
 * progress and watches for Escape. Progress text and value are shared under m_statusLock; the
 * running thread and the abort flag are atomics that IsAborted reads. After the last frame Save
 * can place a proxy object in the original document and delete the exported objects.
 */
#include "Proxy/ProxyExport.h"

#include "AOVBlockSink.h"
#include "AOVChannelState.h"
#include "AOVChannels.h"
#include "AOVList.h"
#include "AOVOutputPath.h"
#include "DirectAOVOutput.h"
#include "DocStates.h"
#include "ObjectTracker.h"
#include "Preferences.h"
#include "ProfileNodes.h"
#include "Proxy/Proxy.h"
#include "RenderContext.h"
#include "RenderContextLock.h"
#include "RenderOutput.h"
#include "RenderVideoPost.h"
#include "RendererSession.h"
#include "SceneCommon.h"
#include "base/ExportFolder.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/ObjectQueries.h"
#include "base/RenderPath.h"
#include "base/Utils.h"

#include <kx/dialog.h>
#include <kx/files.h>
#include <lw/lwchannels.h>
#include <lw/lwproxy.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <vector>

namespace {

constexpr Int32 RES_NO_OBJECTS_SELECTED = 48;
constexpr Int32 RES_RENDERER_BUSY = 60;
constexpr Int32 RES_OVERWRITE = 61;
constexpr Int32 RES_EXPORT_FRAMES = 62;
constexpr Int32 RES_ABORT_EXPORT = 63;
constexpr Int32 RES_EXPORT_FAILED = 64;
constexpr Int32 RES_EXPORTING = 65;

// The host's check of the settings after an edit.
constexpr Int32 MSG_SETTINGS_CHECK = 20;
constexpr Int32 CUSTOMGUI_FRAME_FIELD = 1000490;
enum : Int32 { kDescMin = 5, kDescMax = 6, kDescDefault = 16 };

// Render settings of the frame.
enum : Int32 {
    RS_REGION = 7004,
    RS_REGION_LEFT = 7005,
    RS_REGION_TOP = 7006,
    RS_REGION_RIGHT = 7007,
    RS_REGION_BOTTOM = 7008,
};
constexpr Int32 PREF_EXPORT_PREFERENCE = 19001;
// Half a second between two looks at the status and the Escape key.
constexpr Int32 kPollMilliseconds = 500;

HostString ResourceWith(Int32 id, const std::string& value)
{
    std::string text = HostToStdString(GetResourceText(id));
    // Every "#" in the resource text is replaced; a text without one is shown unchanged.
    ReplaceAllStd(text, "#", value);
    return StdToHostString(text);
}

bool Ask(Int32 resource, const std::string& value)
{
    HostServices* host = kx::Host();
    // Without host services the answer counts as no, which the callers take as a refusal.
    return host && host->QuestionDialog(ResourceWith(resource, value));
}

void Tell(Int32 resource)
{
    if (HostServices* host = kx::Host())
        host->MessageDialog(GetResourceText(resource));
}

void ClearStatusBar()
{
    if (HostServices* host = kx::Host()) {
        host->SetStatusText(HostString());
        host->SetStatusProgress(-1);
    }
}

HostTime DocumentTime(const HostDocument* document, Int32 id, const HostTime& fallback)
{
    const HostVariant* v = document ? document->GetDataInstance()->Find(id) : nullptr;
    // A missing entry and one of another type both give the fallback.
    return v && v->GetType() == HostVariant::Type::Time ? v->GetTime() : fallback;
}

// The frames of the document's range (or of its second range).
void DocumentRange(const HostDocument* document, bool second, Int32& first, Int32& last)
{
    const Int32 fps = document ? document->GetFps() : 30;
    const HostTime start = DocumentTime(document, second ? DOCUMENT_SECONDMINTIME : DOCUMENT_MINTIME, HostTime{0, 1});
    // The start serves as fallback, so a document without an end time yields a range of one frame.
    const HostTime end = DocumentTime(document, second ? DOCUMENT_SECONDMAXTIME : DOCUMENT_MAXTIME, start);
    first = FrameNumberOf(start, fps);
    last = FrameNumberOf(end, fps);
}

// The part of text before its file name's last ".", and the rest (with the dot; empty without one).
void SplitAtLastDot(const std::string& text, std::string& stem, std::string& extension)
{
    const size_t nameStart = text.find_last_of("/\\") == std::string::npos ? 0 : text.find_last_of("/\\") + 1;
    const size_t dot = text.rfind('.');
    // A dot before the file name belongs to a folder: "/v1.2/tree" has no extension, while
    // "/v1.2/tree.lw" splits into "/v1.2/tree" and ".lw".
    if (dot == std::string::npos || dot < nameStart) {
        stem = text;
        extension.clear();
        return;
    }
    stem = text.substr(0, dot);
    extension = text.substr(dot);
}

// An exported object is freed with its ancestor when that is freed too.
bool HasAncestorIn(const HostObject* object, const HostObjectSet& set)
{
    for (HostObject* up = object->GetUp(); up; up = up->GetUp())
        if (set.count(up))
            return true;
    return false;
}

Matrix PivotOffset(const Vector& centre)
{
    Matrix m;
    // Moves the centre to the origin: a centre of (10, 0, 5) gives the offset (-10, 0, -5).
    m.off = Vector(-centre.x, -centre.y, -centre.z);
    return m;
}

// The proxy renderer: updates the frame's scene and saves it through the core.
class ProxyRenderThread final : public HostThread {
public:
    // Ended here and not left to the base class, because Main uses this class's members and they
    // are gone once the base destructor runs.
    ~ProxyRenderThread() override { End(true); }

    // Written by the thread and read by ExportFrame after the wait.
    std::atomic<bool> success{false};
    // The pointers are borrowed from ExportFrame's locals. They must be set before Start, and the
    // thread must have finished before that method returns.
    FrameInfo* frame = nullptr;
    RenderContext* context = nullptr;
    std::vector<AOVBlockSink*>* sinks = nullptr;
    HostPath output;
    bool shaders = false;

protected:
    void Main() override
    {
        success = false;
        if (!context || !frame || !frame->document) {
            ReportAssertion(__FILE__, __LINE__);
            return;
        }
        HostDocument* document = frame->document;
        const Int32 fps = document->GetFps();
        frame->SetHostThread(Handle());
        // A failed update leaves success false and creates no proxy, so no file is written from a
        // half-updated scene.
        if (!UpdateFrame(*context, *frame, sinks, document->GetTime(), fps, false, true))
            return;
        const std::string name = HostToStdString(output.GetFileName());
        if (LWProxy* proxy = LW_Proxy_New(name.c_str())) {
            const std::string path = output.GetString().ToUtf8();
            success = context->SaveProxy(proxy, path.c_str(), shaders);
            // Deleted whether or not the save worked; the result is already held in success.
            LW_Proxy_Delete(proxy);
        }
        context->DisposeUnusedGeometry();
    }
};

} // namespace

// ---------------------------------------------------------------- names and flags

Int32 GetProxyExportScanFlags(const BaseContainer& settings)
{
    // Save uses this value to pick the objects to delete and ExportFrame uses it to pick those to
    // export, so both have to go on using the same flags or the wrong objects would be removed.
    const bool lights = settings.GetBool(PROXYEXPORT_LIGHTS, true);
    if (settings.GetInt32(PROXYEXPORT_SCOPE) == 1)
        return lights ? (SELECT_SELF | SELECT_WITH_ANCESTORS | SELECT_LIGHTS_BY_TEST)
                      : (SELECT_SELF | SELECT_WITH_ANCESTORS | SELECT_LIGHTS_NEVER);
    return lights ? 0 : SELECT_LIGHTS_NEVER;
}

HostPath ProxyFrameFileName(const HostPath& path, Int32 frame)
{
    char number[16];
    // At least four digits: 7 becomes "0007" and 12345 stays whole. The buffer holds any 32-bit
    // number with its sign.
    std::snprintf(number, sizeof(number), "%04d", int(frame));
    HostString trimmed = path.GetString();
    TrimString(trimmed, U' ');
    const std::string text = HostToStdString(trimmed);
    if (text.find("<$frame>") != std::string::npos) {
        // Split the file name, not the whole path: a dotted folder must not swallow the token.
        std::string stem, extension;
        SplitAtLastDot(text, stem, extension);
        // Replaces each token in the folders and the name, so frame 7 turns "tree_<$frame>.lw"
        // into "tree_0007.lw". A token inside the extension stays.
        ReplaceAllStd(stem, "<$frame>", number);
        return HostPath(StdToHostString(stem + extension));
    }
    HostPath named(trimmed);
    const HostString suffix = named.GetSuffix();
    // Taken off so that the number lands before the suffix, which is put back at the end.
    named.SetSuffix(HostString());
    std::string base = HostToStdString(named.GetString());
    // Keeps a trailing digit apart from the frame number: frame 10 makes "shot2_0010" from
    // "shot2", but "tree0010" from "tree".
    if (!base.empty() && base.back() >= '0' && base.back() <= '9')
        base += "_";
    base += number;
    HostPath out{StdToHostString(base)};
    if (!suffix.IsEmpty())
        out.SetSuffix(suffix);
    return out;
}

// ---------------------------------------------------------------- settings

bool ProxyExporter::Init(BaseContainer& settings)
{
    settings.SetInt32(PROXYEXPORT_SCOPE, 0);
    settings.SetBool(PROXYEXPORT_GEOMETRY_SWITCH, false);
    settings.SetBool(PROXYEXPORT_LIGHTS, true);
    settings.SetBool(PROXYEXPORT_SHADERS, true);
    settings.SetInt32(PROXYEXPORT_PIVOT, 0);
    settings.SetBool(PROXYEXPORT_PLACE, false);
    settings.SetString(PROXYEXPORT_PREFIX, HostString("LW Proxy "));
    settings.SetBool(PROXYEXPORT_DELETE, false);
    settings.SetBool(PROXYEXPORT_BEAUTY, true);
    settings.Set(PROXYEXPORT_UNIT, HostVariant(std::make_shared<const UnitScaleData>(1.0, UNIT_CM)));
    // With the current frame as default, GetDEnabling keeps the first, last and step fields greyed
    // out. Those three get no value here; their readers supply 0, 90 and 1.
    settings.SetInt32(PROXYEXPORT_RANGE, PROXYRANGE_CURRENT);
    // The status fields are shared with ReportProgress, so even this reset takes the lock.
    CoreLockGuard guard(m_statusLock);
    m_statusText = HostString();
    m_progress = 0;
    return true;
}

bool ProxyExporter::Message(BaseContainer& settings, Int32 type, void* data)
{
    (void)data;
    if (type == MSG_SETTINGS_CHECK) {
        // The fallbacks must match those in Save, or an unset field would be checked against
        // another value than the one exported.
        const Int32 first = settings.GetInt32(PROXYEXPORT_FIRST, 0), last = settings.GetInt32(PROXYEXPORT_LAST, 90);
        // Exchanges a reversed pair: 50 to 10 is stored as 10 to 50.
        if (last < first) {
            settings.SetInt32(PROXYEXPORT_FIRST, last);
            settings.SetInt32(PROXYEXPORT_LAST, first);
        }
    }
    return true;
}

bool ProxyExporter::GetDDescription(BaseContainer& settings, ParameterDescription& description, Int32& flags)
{
    (void)settings;
    HostServices* host = kx::Host();
    if (!host || !host->LoadDescription(ID_PROXY_EXPORTER, description))
        return false;
    Int32 first = 0, last = 90;
    // The limits come from the active document, which is the one the dialog is opened over in the
    // host.
    DocumentRange(host->GetActiveDocument(), false, first, last);
    for (const auto& [id, fallback] : {std::pair{PROXYEXPORT_FIRST, first}, std::pair{PROXYEXPORT_LAST, last}})
        if (BaseContainer* s = description.FindParameter(DescriptionId(id))) {
            // Both fields share the document's range as limits and differ only in their default:
            // its first frame for one, its last for the other.
            s->SetInt32(kDescMin, first);
            s->SetInt32(kDescMax, last);
            s->SetInt32(kDescDefault, fallback);
            s->SetFloat(DESC_STEP, 1.0);
            s->SetInt32(DESC_CUSTOMGUI, CUSTOMGUI_FRAME_FIELD);
        }
    flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

bool ProxyExporter::GetDEnabling(const BaseContainer& settings, const DescriptionId& id, const HostVariant& value,
                                 Int32 flags, const BaseContainer* itemDescription)
{
    (void)value, (void)flags, (void)itemDescription;
    switch (id.GetDepth() > 0 ? id[0].id : 0) {
    case PROXYEXPORT_PREFIX: return settings.GetBool(PROXYEXPORT_PLACE);
    // Deleting is offered only for an export of the selection; Save tests the scope again, so a
    // switch left on does nothing in the other case.
    case PROXYEXPORT_DELETE: return settings.GetInt32(PROXYEXPORT_SCOPE) == 1;
    case PROXYEXPORT_FIRST:
    case PROXYEXPORT_LAST:
    case PROXYEXPORT_STEP: return settings.GetInt32(PROXYEXPORT_RANGE) == PROXYRANGE_CUSTOM;
    default: return true;
    }
}

// ---------------------------------------------------------------- the save

Int32 ProxyExporter::Save(BaseContainer& settings, const HostPath& path, HostDocument* doc, Int32 flags)
{
    const bool dialogs = (flags & SCENESAVER_DIALOGS_ALLOWED) != 0;
    const bool progress = (flags & SCENESAVER_PROGRESS_ALLOWED) != 0;
    const bool undo = (flags & SCENESAVER_NO_UNDO) == 0;
    if (!doc)
        return FILERESULT_SETUP;
    const HostString exportFolder = ToForwardSlashes(path.GetDirectory().GetString());

    // The first frame's ExportFrame fills this in when the pivot is on, later frames reuse it, and
    // the placed proxy object takes its position from it.
    Matrix pivotMatrix;
    const bool pivot = settings.GetInt32(PROXYEXPORT_PIVOT) == 1;
    const bool beauty = settings.GetBool(PROXYEXPORT_BEAUTY, true);
    // The export works on a clone, so the time changes and evaluations below leave the user's
    // document alone.
    HostElement* cloned = doc->GetClone();
    HostDocument* copy = cloned ? cloned->ToDocument() : nullptr;
    if (!copy) {
        // A clone that is no document still has to be freed here, as EndOfSave does not exist yet.
        if (cloned)
            cloned->Destroy();
        return FILERESULT_MEMORY;
    }
    // Whatever way the save ends: the copy goes, the folder is emptied and the host refreshes.
    struct EndOfSave {
        HostDocument* copy;
        ~EndOfSave()
        {
            // The state kept for the clone must go while the document still exists, before
            // Destroy.
            DocStateDocumentClosed(copy);
            copy->Destroy();
            AssignGlobalString(HostString());
            if (HostServices* host = kx::Host())
                host->PostUpdate();
        }
    } endOfSave{copy};

    const Int32 fps = copy->GetFps();
    const Int32 range = settings.GetInt32(PROXYEXPORT_RANGE);
    Int32 start = 0, end = 0, step = 1;
    switch (range) {
    case PROXYRANGE_DOCUMENT: DocumentRange(copy, false, start, end); break;
    case PROXYRANGE_SECOND: DocumentRange(copy, true, start, end); break;
    case PROXYRANGE_CUSTOM:
        start = settings.GetInt32(PROXYEXPORT_FIRST, 0);
        end = settings.GetInt32(PROXYEXPORT_LAST, 90);
        step = settings.GetInt32(PROXYEXPORT_STEP, 1);
        break;
    default: start = end = FrameNumberOf(copy->GetTime(), fps); break;
    }
    const bool multi = range != PROXYRANGE_CURRENT;
    const Int32 first = std::min(start, end);
    const Int32 last = end;
    // A step of zero would divide by zero in the count, and a negative one would run the loops the
    // wrong way.
    step = std::max(step, 1);
    // Both ends count: 10 to 20 by 5 is 10, 15 and 20.
    const Int32 count = (last - first) / step + 1;

    if (dialogs && count >= 2 && !Ask(RES_EXPORT_FRAMES, std::to_string(count)))
        return FILERESULT_CANCELLED;
    // A single frame under the plain path is not checked here. For a range, the first existing
    // file asks once for all, and the loop ends with the answer.
    if (dialogs && multi)
        for (Int32 f = first; f <= last; f += step) {
            if (kx::FileExists(ProxyFrameFileName(path, f))) {
                if (!Ask(RES_OVERWRITE, std::string()))
                    return FILERESULT_CANCELLED;
                break;
            }
            // Leaves before f would pass last, so the addition cannot overflow near the largest
            // integer. For 10 to 20 by 5 it stops at 20, since 20 is above 15.
            if (f > last - step)
                break;
        }
    // Started only after the questions, so a cancelled export does not bring up the renderer.
    if (!EnsureRendererSession())
        return FILERESULT_SETUP;
    AssignGlobalString(exportFolder);

    HostPath firstFile;
    for (Int32 f = first; f <= last; f += step) {
        // The current frame alone is saved under the exact path; frames of a range get their
        // number in the name.
        const HostPath out = multi ? ProxyFrameFileName(path, f) : path;
        if (f == first)
            firstFile = out;
        // Frame 50 at 25 frames a second is the time 50/25, or 2 seconds. A rate of zero is
        // replaced by 1 to keep the denominator valid.
        copy->SetTime(HostTime{f, fps > 0 ? fps : 1});
        // Has to follow the new time: the scan in ExportFrame reads the objects as this evaluation
        // leaves them.
        copy->Evaluate(nullptr, true, true, true, 4);
        const Int32 r = ExportFrame(out, copy, exportFolder, settings, pivot ? &pivotMatrix : nullptr, f == first,
                                    multi, dialogs, progress, beauty);
        // The first frame that fails or is cancelled ends the save. Files of earlier frames stay,
        // and nothing is placed or deleted in the document.
        if (r != FILERESULT_OK) {
            if (progress && IsInteractiveHost()) {
                ClearStatusBar();
                if (HostServices* host = kx::Host())
                    host->SetStatusText(GetResourceText(RES_EXPORT_FAILED));
            } else {
                LW_Log(LW_LOG_ERROR, "%s", "Proxy export failed.");
            }
            return r;
        }
        if (f > last - step)
            break;
    }

    // From here on the work is on the original document, not on the clone.
    if (settings.GetBool(PROXYEXPORT_PLACE)) {
        HostObject* object = HostObject::Alloc(ID_PROXY_OBJECT);
        if (!object)
            return FILERESULT_MEMORY;
        if (undo)
            doc->StartUndo();
        doc->InsertObject(object, nullptr, nullptr);
        if (undo) {
            doc->AddUndo(UNDOTYPE_NEW, object);
            doc->AddUndo(UNDOTYPE_CHANGE_SMALL, object);
        }
        HostPath named(path.GetFileName());
        named.SetSuffix(HostString());
        // Named after the path the user chose, without a frame number: "tree.lw" gives the prefix
        // followed by "tree".
        object->SetName(settings.GetString(PROXYEXPORT_PREFIX) + named.GetString());
        LWFile file;
        file.Reset();
        HostString text = firstFile.GetString();
        TrimString(text, U' ');
        file.path = text;
        // Several frames become a sequence that starts from the first frame's file and is bounded
        // by the exported range.
        if (last != first) {
            file.SetAnimation(1);
            file.framestart = first;
            file.frameend = last;
        }
        SetLWFileParameter(object, DescriptionId(PROXY_FILE), file);
        // The exported objects were moved so that their centre is the origin: the proxy goes back there.
        Matrix placed = pivotMatrix;
        // Undoes the shift of PivotOffset: an offset of (-10, 0, -5) places the proxy at (10, 0,
        // 5).
        placed.off = Vector(-pivotMatrix.off.x, -pivotMatrix.off.y, -pivotMatrix.off.z);
        object->SetMl(placed);
        object->Message(MSG_UPDATE);
        if (undo)
            doc->EndUndo();
    }

    if (settings.GetBool(PROXYEXPORT_DELETE) && settings.GetInt32(PROXYEXPORT_SCOPE) == 1) {
        HostObjectSet selected;
        CollectDocumentObjects(selected, doc, GetProxyExportScanFlags(settings));
        if (undo)
            doc->StartUndo();
        // An object below another exported one goes with it: freeing it again would free it twice.
        std::vector<HostObject*> roots;
        // The roots are gathered before anything is destroyed, because HasAncestorIn walks up
        // through parents that must still exist.
        for (HostObject* o : selected)
            if (!HasAncestorIn(o, selected))
                roots.push_back(o);
        for (HostObject* o : roots) {
            // Recorded before Destroy, while the object is still there to be recorded.
            if (undo)
                doc->AddUndo(UNDOTYPE_DELETE, o);
            o->Destroy();
        }
        if (undo)
            doc->EndUndo();
    }

    if (progress && IsInteractiveHost())
        ClearStatusBar();
    return FILERESULT_OK;
}

// ---------------------------------------------------------------- one frame

Int32 ProxyExporter::ExportFrame(const HostPath& output, HostDocument* copy, const HostString& exportFolder,
                                 const BaseContainer& settings, Matrix* pivot, bool firstFrame, bool multi,
                                 bool dialogs, bool progress, bool beauty)
{
    // Locals are destroyed in reverse order: the context and its lock go first, then the client
    // that points to the thread, and the thread last. Keep this order of declaration.
    std::unique_ptr<ProxyRenderThread> thread(new (std::nothrow) ProxyRenderThread());
    if (!thread)
        return FILERESULT_FAILED;
    ThreadRenderContextClient client(thread.get());
    Int64 token = LockRenderContext(&client, RENDERCONTEXT_PROXY, nullptr);
    // A token of -1 means the lock was not granted, so there is nothing to unlock and LockHeld is
    // not yet set up.
    if (token == -1) {
        if (dialogs && IsInteractiveHost())
            Tell(RES_RENDERER_BUSY);
        return FILERESULT_CANCELLED;
    }
    // From the grant on every way out deletes the context and then gives the lock back.
    struct LockHeld {
        Int64& token;
        std::unique_ptr<RenderContext> context;
        ~LockHeld()
        {
            context.reset();
            UnlockRenderContext(token);
        }
    } held{token, nullptr};
    // The exporter passes itself in, as it also does for args.reporter, and implements the
    // progress and abort callbacks.
    held.context.reset(new (std::nothrow) RenderContext(this));
    if (!held.context)
        return FILERESULT_MEMORY;
    RenderContext& context = *held.context;

    HostRenderSettings* rs = copy ? copy->GetActiveRenderSettings() : nullptr;
    if (!rs)
        return FILERESULT_SETUP;
    const BaseContainer* rd = rs->GetDataInstance();
    const bool geometrySwitch = settings.GetBool(PROXYEXPORT_GEOMETRY_SWITCH);
    const bool shaders = settings.GetBool(PROXYEXPORT_SHADERS, true);
    ProfileNodeTable profile;
    // The new table is zero already; the call also makes this thread's current node null, so that
    // scopes pushed here do not hang below an older one.
    ResetProfileNodes(&profile);

    // Sizes above the core's limit (a negative one counts as one) are cut to it.
    const RenderSize full = RenderSize::Make(rd->GetInt32(RD_WIDTH), rd->GetInt32(RD_HEIGHT), rd->GetInt32(RD_WIDTH),
                                             rd->GetInt32(RD_HEIGHT), rd->GetFloat(RD_PIXEL_ASPECT, 1.0), nullptr);
    RenderSize size = full;
    if (rd->GetBool(RS_REGION)) {
        const Int32 left = rd->GetInt32(RS_REGION_LEFT), top = rd->GetInt32(RS_REGION_TOP);
        // Right and bottom are distances from the far edge, turned into the last column and row
        // inside: a width of 1920 with a right margin of 100 gives 1819. The already limited size
        // is used, so the corners fit it.
        const Int32 corners[4] = {left, top, Int32(full.outputWidth) - rd->GetInt32(RS_REGION_RIGHT) - 1,
                                  Int32(full.outputHeight) - rd->GetInt32(RS_REGION_BOTTOM) - 1};
        size = RenderSize::Make(full.outputWidth, full.outputHeight, full.outputWidth, full.outputHeight,
                                full.pixelAspect, corners);
    }

    HostView* view = copy->GetActiveView();
    HostObject* camera = view ? view->GetSceneCamera() : nullptr;
    if (!camera && view)
        camera = view->GetEditorCamera();
    // A camera can only come from a view, so past this test the view is known to exist and is used
    // without another check.
    if (!camera) {
        LW_Log(LW_LOG_ERROR, "%s", "Proxy export: the document has no camera");
        return FILERESULT_SETUP;
    }
    HostVariant direction;
    // Stands in when the view has no direction parameter of vector type.
    Vector viewDirection(0, 0, 1);
    if (view->GetParameter(DescriptionId(VIEW_LIGHT_DIRECTION), direction, 0) &&
        direction.GetType() == HostVariant::Type::Vector)
        viewDirection = direction.GetVector();

    // Stays empty when the document has no settings of this renderer; the reads below then get
    // their fallbacks.
    BaseContainer renderer;
    if (BaseVideoPost* vp = FindVideoPost(rs, ID_RENDERER_VIDEOPOST))
        if (const BaseContainer* data = vp->GetDataInstance())
            renderer = *data;
    const bool preference = GetPrefBool(PREF_EXPORT_PREFERENCE, false);
    SceneScale scale;
    SceneScale::FromSettings(scale, renderer, copy,
                             static_cast<const UnitScaleData*>(settings.GetCustomData(PROXYEXPORT_UNIT,
                                                                                      CUSTOMDATATYPE_UNITSCALE)));
    const Int32 scanFlags = GetProxyExportScanFlags(settings);

    FrameInfo frame;
    if (!context.Init(copy, FRAME_PROXY_EXPORT))
        return FILERESULT_SETUP;
    std::set<std::string> cryptomatteNames;
    CollectCryptomatteAttributeNames(renderer, cryptomatteNames);
    HostColorProfile renderProfile = HostColorProfile::SRGB(), outputProfile = HostColorProfile::SRGB();
    // Several arguments are addresses of locals of this method, so those have to stay alive and in
    // place as long as the frame is used.
    FrameSetupArgs args;
    args.document = copy;
    args.camera = camera;
    args.cameraName = camera->GetName();
    args.cameraMatrix = camera->GetMg();
    args.viewValue = view->GetViewValue();
    args.viewDirection = viewDirection;
    args.frameSize = size;
    args.renderData = rs;
    args.renderSettings = &renderer;
    args.reporter = this;
    args.profileNodes = &profile;
    args.sceneExtensions = context.members.extensions;
    args.frameKind = FRAME_PROXY_EXPORT;
    args.iprOptions.selectionMode = scanFlags;
    args.parallelGeometry = preference;
    args.renderGamma = 1.0f;
    args.displayGamma = 2.2f;
    args.sceneScale = scale;
    args.renderProfile = &renderProfile;
    args.outputProfile = &outputProfile;
    args.cryptomatteNames = cryptomatteNames;
    frame.Setup(args);
    const Int32 frameNumber = FrameNumberOf(copy->GetTime(), copy->GetFps());
    frame.pathContext = RenderPathContext(copy, rs, &renderer, frameNumber);
    frame.time = copy->GetTime();
    frame.frameRate = copy->GetFps();
    // Comes after the time and the frame rate have been set for this frame.
    frame.RebuildMotionSamples();

    ObjectTracker* tracker = context.GetObjectTracker();
    if (!tracker)
        return FILERESULT_SETUP;
    // Without a pivot one scan is enough. With one, the first frame scans to find the objects'
    // centre, sets the transform from it and scans again with the transform in place. Later frames
    // take the first frame's transform, so the whole sequence keeps one origin and the objects'
    // movement survives.
    if (!pivot || firstFrame) {
        tracker->Scan(frame, nullptr);
        // Checked on the first frame only, and only for an export of the selection; an empty
        // selection cancels before any file is written.
        if (firstFrame && (scanFlags & SELECT_SELF)) {
            size_t tracked = 0;
            for (const TrackedObjectMap& set : frame.objectSets)
                tracked += set.size();
            if (tracked == 0) {
                if (dialogs && IsInteractiveHost())
                    Tell(RES_NO_OBJECTS_SELECTED);
                else
                    LW_Log(LW_LOG_ERROR, "%s", "No objects selected.");
                return FILERESULT_CANCELLED;
            }
        }
        if (pivot) {
            *pivot = PivotOffset(frame.GetTrackedObjectsCentre());
            frame.globalTransform = pivot;
            tracker->Scan(frame, nullptr);
        }
    } else {
        frame.globalTransform = pivot;
        tracker->Scan(frame, nullptr);
    }
    frame.updateLevel = 3;
    frame.coreObjectFlag = geometrySwitch;
    frame.SetOutputFolder(exportFolder);
    {
        // Set before the thread starts, so the first poll already shows the file name; the core's
        // reports replace it later.
        CoreLockGuard guard(m_statusLock);
        m_statusText = ResourceWith(RES_EXPORTING, output.GetString().ToUtf8());
    }

    // The channels are the core's global state, not part of the context, so they are reset before
    // use and again at the end.
    LW_RenderChannel_ResetAll();
    LWRenderChannelMain* main = LW_RenderChannel_GetMain();
    if (!main) {
        ReportAssertion(__FILE__, __LINE__);
        return FILERESULT_SETUP;
    }
    main->SetDenoised(false);
    // Off by default; it is switched on below only when a beauty image gets a sink.
    main->SetEnabled(false);
    LW_RenderChannel_SetNumMaterialAOVs(0);
    LW_RenderChannel_SetNumPuzzleMattes(0);

    NullRenderOutput nullOutput;
    AOVChannelState channels;
    std::vector<AOVBlockSink*> sinks;
    std::vector<DirectAOVOutput*> directOutputs;
    AllocateAOVChannels(channels, renderer, nullOutput, copy, 0, nullptr);
    CreateAOVBlockSinks(channels, renderer, nullOutput, copy, sinks, size.outputWidth, size.outputHeight,
                        FRAME_PROXY_EXPORT, 0, nullptr);
    // Clamped at 0 first, because a negative count would turn into a huge unsigned number.
    LW_RenderChannel_SetNumMaterialAOVs(uint32_t(std::max(0, channels.sinkCounts[AOVCOUNT_MATERIALAOV])));
    LW_RenderChannel_SetNumPuzzleMattes(uint32_t(std::max(0, channels.sinkCounts[AOVCOUNT_PUZZLEMATTE])));
    // A channel that cannot be set up is logged and the export goes on without stopping.
    for (AOVBlockSink* sink : sinks)
        if (!sink->ConfigureChannel(&nullOutput, true)) {
            const std::string name = HostToStdString(sink->GetName());
            LW_Log(LW_LOG_ERROR,
                   "Could not allocate AOV '%s'. Please ensure that Multi-Pass is enabled in your Render Settings, "
                   "and it contains an enabled 'Post Effects' Multi-Pass instance",
                   name.c_str());
        }

    // The picture's path: the render settings' own, else the proxy file's (one file a frame).
    HostString imagePath;
    // Tried in order: the regular image path, the multi-pass path, then the proxy file's own path.
    // The first two count only when their saving is switched on.
    if (rd->GetBool(RDATA_SAVEIMAGE))
        imagePath = GetParamPath(rs, RDATA_PATH).GetString();
    if (imagePath.IsEmpty() && rd->GetBool(RDATA_MULTIPASS_SAVEIMAGE))
        imagePath = GetParamPath(rs, RDATA_MULTIPASS_FILENAME).GetString();
    // Expanded only when a "$" shows that the path may contain tokens.
    if (HostToStdString(imagePath).find('$') != std::string::npos)
        imagePath = ExpandRenderPath(frame.pathContext, imagePath, nullptr);
    bool imageMulti = multi;
    if (imagePath.IsEmpty()) {
        imagePath = output.GetString();
        // In a range the proxy's name carries the frame number already, so a second one must not
        // be added.
        imageMulti = false;
    }
    const HostString imageFolder = ToForwardSlashes(HostPath(imagePath).GetDirectory().GetString());
    HostString separator;
    Int32 digits = 4;
    GetFrameNameFormat(rs, separator, digits);
    ApplyAOVOutputRules(sinks, directOutputs, renderer, imageFolder, nullptr, imageMulti, separator, digits,
                        size.outputWidth, size.outputHeight, 1.0f, FRAME_PROXY_EXPORT, false);
    DirectAOVOutput* beautyOutput = nullptr;
    if (beauty) {
        beautyOutput = kx::New<DirectAOVOutput>();
        // Without memory for this output the beauty image is left out and the proxy is still
        // exported.
        if (beautyOutput) {
            SetupExportFileOutput(*beautyOutput, HostPath(imagePath), *rd, HostString("$filepath$filename"),
                                  HostString("Beauty"), size.outputWidth, size.outputHeight, imageMulti, false, false,
                                  false, separator, digits);
            directOutputs.push_back(beautyOutput);
        }
    }
    // The sinks must exist before the channels are attached, since AttachToChannel is given the
    // list of these outputs and the main channel takes the beauty sink.
    for (DirectAOVOutput* o : directOutputs)
        o->CreateSink(frame);
    for (AOVBlockSink* sink : sinks)
        sink->ResetOutput();
    for (AOVBlockSink* sink : sinks)
        sink->AttachToChannel(&directOutputs);
    if (beautyOutput && beautyOutput->GetSink()) {
        main->AttachBlockSink(beautyOutput->GetSink(), 0);
        main->SetEnabled(true);
    }

    thread->frame = &frame;
    thread->context = &context;
    thread->sinks = &sinks;
    thread->output = output;
    thread->shaders = shaders;
    thread->success = false;
    m_runningThread.store(thread.get());
    // Cleared for each frame and before Start; a flag left from an earlier abort would stop this
    // frame at once.
    m_abort.store(false);

    Int32 result = FILERESULT_OK;
    // A failed start does not return here, because the channels and sinks set up above still need
    // the cleanup below.
    if (!thread->Start("Lorvane Proxy Renderer")) {
        result = FILERESULT_FAILED;
    } else {
        const bool aborted = PollRunningThread(*thread, token, dialogs, progress);
        // An abort wins even if the thread managed to finish its file.
        result = aborted ? FILERESULT_CANCELLED : thread->success ? FILERESULT_OK : FILERESULT_FAILED;
    }

    // Cleared before the thread object is destroyed, so IsAborted cannot follow a dangling
    // pointer.
    m_runningThread.store(nullptr);
    for (DirectAOVOutput* o : directOutputs)
        o->DeleteSink();
    for (AOVBlockSink* sink : sinks) {
        sink->ResetOutput();
        sink->CheckChannel(true);
    }
    // The sinks were attached with the list of direct outputs, so they are freed before those
    // outputs. The beauty output is in that list and goes with it.
    DeleteAOVBlockSinks(sinks);
    for (DirectAOVOutput* o : directOutputs)
        DestroyDirectAOVOutput(o);
    directOutputs.clear();
    LW_RenderChannel_SetNumMaterialAOVs(0);
    LW_RenderChannel_SetNumPuzzleMattes(0);
    LW_RenderChannel_ResetAll();
    // Disposed while the frame's data and the lock are still held; LockHeld then deletes the
    // context and unlocks.
    context.Dispose(false);
    if (progress)
        ClearStatusBar();
    return result;
}

// Returns only once the thread has stopped, which lets ExportFrame tear down the locals the thread
// was using. The result tells whether the user aborted.
bool ProxyExporter::PollRunningThread(HostThread& thread, Int64 token, bool dialogs, bool progress)
{
    HostServices* host = kx::Host();
    bool aborted = false;
    // Without a user interface there is no status bar and no key to watch, so it just waits with a
    // shorter sleep and never reports an abort.
    if (!IsInteractiveHost()) {
        while (thread.IsRunning())
            HostApp::Sleep(10);
        return false;
    }
    while (thread.IsRunning()) {
        HostApp::Sleep(kPollMilliseconds);
        // A report that writes right now is skipped, never waited for.
        if (progress && host && m_statusLock.TryLock()) {
            // Copied out and unlocked before the host is called, so a slow status bar does not
            // make ReportProgress drop its reports.
            const HostString text = m_statusText;
            const Int32 value = m_progress;
            m_statusLock.Unlock();
            host->SetStatusText(text);
            host->SetStatusProgress(value);
        }
        // Once the user has confirmed, the question is not asked again, though the loop goes on
        // until the thread ends.
        if (dialogs && !aborted) {
            BaseContainer key;
            if (kx::GetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, key) && key.GetInt32(INPUT_VALUE) != 0 &&
                Ask(RES_ABORT_EXPORT, std::string())) {
                // The stop request goes to the holder of the render context, and the flag below
                // answers the core through IsAborted.
                RequestRenderContextStop(token);
                m_abort.exchange(true);
                aborted = true;
            }
        }
    }
    return aborted;
}

// ---------------------------------------------------------------- core callbacks

void ProxyExporter::ReportProgress(const char* text, float percentage)
{
    // A report is dropped when the poll is reading at that moment, so rendering does not wait for
    // the display.
    if (!m_statusLock.TryLock())
        return;
    m_statusText = CStrToHostString(text ? text : "");
    // Truncated, not rounded: 42.9 is shown as 42.
    m_progress = Int32(percentage);
    m_statusLock.Unlock();
}

bool ProxyExporter::IsAborted()
{
    if (m_abort.load())
        return true;
    // Loaded once, so the null test and the calls below use the same pointer. With no thread
    // stored, only m_abort can signal an abort.
    HostThread* thread = m_runningThread.load();
    if (!thread)
        return false;
    // A thread that has stopped or was told to break counts as aborted, even when the user did not
    // press Escape.
    return !thread->IsRunning() || thread->TestBreak();
}
