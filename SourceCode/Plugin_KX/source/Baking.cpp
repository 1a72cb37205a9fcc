/*
 * Bakes objects of the active document to texture files, frame by frame, on a private copy of that
 * document. RunBakeSets gathers the bake set objects, gives each listed object to the first set
 * that claims it and hands the resulting lists to BakeBakeSet. That function clones the document,
 * works out the frame range and output folder, takes the render-context lock and then, for each
 * frame, evaluates the clone and finds the tracked meshes that stem from the listed objects. For a
 * mesh that passes the checks, UVs are chosen, geometry is prepared and given to the renderer, and
 * RenderBakeObject does the rendering. Clone, lock and context are held by guards, so an early
 * return gives them back too.
 */
#include "Baking.h"

#include "AOVList.h"
#include "BakeGeometry.h"
#include "BakeJob.h"
#include "BakeSet.h"
#include "ObjectTracker.h"
#include "Preferences.h"
#include "ProfileNodes.h"
#include "RenderContext.h"
#include "RenderOptions.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/elements.h>
#include <kx/render.h>
#include <kx/scene.h>
#include <lw/lwcore.h>
#include <lw/lwrender.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

// Ids passed to GetResourceText for the dialogs and status texts below, so they have to agree with
// the host's resource strings.
constexpr Int32 kResNoBakeSet = 48;
constexpr Int32 kResRendererBusy = 60;
constexpr Int32 kResAskFrames = 66;
constexpr Int32 kResBakeFailed = 68;
constexpr Int32 kResBakeAborted = 69;

// A walk of a list of objects in pre-order: an object, its children, its following siblings.
template <class F>
void ForEachObject(HostObject* first, F&& f)
{
    // Needs no recursion, so a deep hierarchy costs no stack. The next object is read only after f
    // returns, so f must leave the object and its links in place.
    for (HostObject* o = first; o;) {
        f(o);
        if (HostObject* down = o->GetDown()) {
            o = down;
            continue;
        }
        // At the end of a branch this climbs until an ancestor has a next sibling. Climbing past
        // the top level leaves o null, which ends the outer loop.
        while (o && !o->GetNext())
            o = o->GetUp();
        if (o)
            o = o->GetNext();
    }
}

// trunc(floor(fps × numerator) ÷ floor(denominator)) in 64 bits; a denominator below 1 counts as 1.
int64_t FrameOf(const HostTime& t, Int32 fps)
{
    const double den = std::max(1.0, std::floor(double(t.den)));
    // The product is floored before the division and the quotient is cut afterwards. A time of 5/2
    // seconds at 25 fps gives floor(125) / 2 = 62.5, so frame 62.
    const double frames = std::trunc(std::floor(double(fps) * double(t.num)) / den);
    if (!std::isfinite(frames))
        return 0;
    // Converting a double outside the int64 range is undefined behaviour. The clamp stays just
    // under the limit of about 9.22e18.
    return int64_t(std::clamp(frames, -9.0e18, 9.0e18));
}

// Reads a time from the document's data. A null document, a missing entry or an entry of another
// type gives the fallback, so callers need no check of their own.
HostTime DocumentTime(const HostDocument* document, Int32 id, const HostTime& fallback)
{
    const HostVariant* v = document ? document->GetDataInstance()->Find(id) : nullptr;
    return v && v->GetType() == HostVariant::Type::Time ? v->GetTime() : fallback;
}

std::string NameOf(const HostElement* e)
{
    return e ? HostToStdString(e->GetName()) : std::string();
}

// The format must contain exactly one %s. The object name travels as an argument, so a percent
// sign in it is printed and not interpreted.
void Warn(const char* format, const std::string& name)
{
    LW_Log(LW_LOG_WARNING, format, name.c_str());
}

// Frees the copy of the document and asks the host to refresh.
struct CloneReleaseGuard {
    // Owned by the guard once set. When it is still null, because the copy failed, the destructor
    // skips Destroy but still asks for the update.
    HostDocument* clone = nullptr;
    ~CloneReleaseGuard()
    {
        if (clone)
            clone->Destroy();
        if (HostServices* host = kx::Host())
            host->PostUpdate();
    }
};

// Deletes the context, then gives the render-context lock back.
struct ContextReleaseGuard {
    // -1 means that no lock is held, the same value LockRenderContext answers on refusal, so its
    // result can be stored here unchecked.
    Int64 token = -1;
    std::unique_ptr<RenderContext> context;
    ~ContextReleaseGuard()
    {
        // The explicit reset is needed because members are destroyed only after the destructor
        // body. Without it the lock would be released while the context still existed.
        context.reset();
        if (token != -1)
            UnlockRenderContext(token);
    }
};

// The UVW tag an object bakes with; a tag generated from a texture tag's projection is owned here.
struct UVSource {
    // Borrowed, either from the object or from generated below, and never destroyed through this
    // pointer.
    const HostTag* tag = nullptr;
    HostTag* generated = nullptr;
    ~UVSource()
    {
        if (generated)
            generated->Destroy();
    }
};

// The first texture tag on the path that assigns a material decides: a UVW projection keeps the
// object's own UVs, any other projection makes UVs of its own. False when no such tag exists.
bool UVSourceFromTextureTags(UVSource& source, TrackedObject& tracked, const HostPolygonObject* object,
                             FrameInfo& frame, const HostView* view)
{
    for (const PathElement& e : tracked.objectPath) {
        if (!e.object)
            continue;
        for (HostTag* tag = e.object->GetFirstTag(); tag; tag = tag->GetNext()) {
            // A texture tag restricted to a selection is passed over, since it covers only part of
            // the object and cannot decide the UVs for the whole.
            if (!tag->IsInstanceOf(Ttexture) || !GetParamString(tag, TEXTURETAG_RESTRICTION).IsEmpty())
                continue;
            HostMaterial* material = GetAssignedMaterial(tag, frame.document);
            // The frame's material override is applied before the null test, so a tag whose
            // material resolves to nothing does not decide and the search goes on.
            if (material)
                material = frame.materialOverride.Resolve(material, frame.document);
            if (!material)
                continue;
            if (GetParamInt(tag, TEXTURETAG_PROJECTION) != TEXTUREPROJECTION_UVW) {
                // The projection is taken from the object that carries the tag, which may be
                // another one on the path, hence e.object's matrix beside the tracked world
                // matrix. If GenerateUVW answers null, source.tag stays null and ChooseUVSource
                // falls back to the object's own tag.
                source.generated = GenerateUVW(object, tracked.worldMatrix, tag, e.object->GetMg(), view);
                source.tag = source.generated;
            }
            return true;
        }
    }
    return false;
}

// A tag name in the options takes precedence, and texture tags are then not consulted. If that
// name is not found, or the texture tags yield no generated UVs, the object's own UVW tag is used.
// source.tag remains null only when the object has none, and the caller then skips it.
void ChooseUVSource(UVSource& source, TrackedObject& tracked, const HostPolygonObject* object,
                    const BakeOptions& options, FrameInfo& frame, const HostView* view)
{
    if (!options.uvTagName.IsEmpty()) {
        for (HostTag* tag = object->GetFirstTag(); tag; tag = tag->GetNext())
            if (tag->IsInstanceOf(Tuvw) && tag->GetName() == options.uvTagName) {
                source.tag = tag;
                return;
            }
    } else {
        UVSourceFromTextureTags(source, tracked, object, frame, view);
    }
    if (!source.tag)
        source.tag = object->GetTag(Tuvw);
}

} // namespace

// Lists the objects in pre-order, so that an index stands for a position in the hierarchy. A
// document and its clone have the same hierarchy, which lets MapToClonedObject pair them by index.
// A null document gives an empty list.
std::vector<HostObject*> ObjectsByPosition(const HostDocument* document)
{
    std::vector<HostObject*> objects;
    if (document)
        ForEachObject(document->GetFirstObject(), [&](HostObject* o) { objects.push_back(o); });
    return objects;
}

// Finds the object's index in the original list and takes the clone's object at that index: the
// third object of one is the third of the other. Null when the object is not in the list, for
// example because it belongs to another document.
HostObject* MapToClonedObject(const std::vector<HostObject*>& original, const std::vector<HostObject*>& clone,
                              const HostObject* object)
{
    const auto at = std::find(original.begin(), original.end(), object);
    if (at == original.end())
        return nullptr;
    const size_t i = size_t(at - original.begin());
    HostObject* copy = i < clone.size() ? clone[i] : nullptr;
    // Type and name are compared as a check that both lists still line up. If one hierarchy had
    // gained or lost an object, the index would point at a stranger, and null is better than
    // baking that one.
    if (!copy || copy->GetType() != object->GetType() || copy->GetName() != object->GetName()) {
        LWKX_ASSERT(false);
        return nullptr;
    }
    return copy;
}

void CollectBakeSets(BakeSetCollection& sets, HostDocument* document, bool selectedOnly)
{
    if (!document)
        return;
    ForEachObject(document->GetFirstObject(), [&](HostObject* o) {
        if (o->GetType() == ID_BAKESET_OBJECT && (!selectedOnly || (o->GetBits() & BIT_ACTIVE)))
            sets.insert(o);
    });
}

// Answers false when there is no document, no bake set or when a set did not end with BAKE_OK; the
// remaining sets are then not started.
bool RunBakeSets(const BakeOptions& options, bool selectedOnly, BakeProgressSink& sink)
{
    HostServices* host = kx::Host();
    HostDocument* document = host ? host->GetActiveDocument() : nullptr;
    if (!document)
        return false;
    BakeSetCollection sets;
    CollectBakeSets(sets, document, selectedOnly);
    if (sets.empty()) {
        host->MessageDialog(GetResourceText(kResNoBakeSet));
        return false;
    }
    // Shared by all sets of this run, while listed below is new for each set. With sets {Cube,
    // Sphere} and {Sphere, Cone}, the set visited first bakes Sphere and the other one logs a
    // warning and keeps only its own object.
    std::set<HostObject*> claimed;
    bool result = true;
    for (HostObject* bakeSet : sets) {
        const BaseContainer* data = bakeSet->GetDataInstance();
        LWKX_ASSERT(bakeSet->GetType() == ID_BAKESET_OBJECT && data);
        const auto* list = data ? static_cast<const ObjectListData*>(
                                      data->GetCustomData(BAKESET_OBJECTS, CUSTOMDATATYPE_OBJECTLIST))
                                : nullptr;
        // A set without an object list is passed over and does not count as a failure.
        if (!list)
            continue;
        std::vector<HostObject*> objects;
        // An object listed twice in one set counts once, also when another set took it.
        std::set<HostObject*> listed;
        for (Int32 i = 0; i < list->GetObjectCount(); ++i) {
            HostElement* e = list->GetObject(i, document);
            HostObject* object = e ? e->ToObject() : nullptr;
            if (!object || !listed.insert(object).second)
                continue;
            if (claimed.count(object)) {
                LW_Log(LW_LOG_WARNING, "Bake: Object '%s' in BakeSet '%s' has been baked from another BakeSet. Skipping",
                       NameOf(object).c_str(), NameOf(bakeSet).c_str());
                continue;
            }
            claimed.insert(object);
            objects.push_back(object);
        }
        if (objects.empty())
            continue;
        // An abort seen between two sets ends the run with true, because a failed set has already
        // left the loop.
        if (sink.IsAborted())
            return result;
        // A fresh copy for each set, so that what ReadBakeSetSettings writes for one set does not
        // carry over to the next.
        BakeOptions own = options;
        ReadBakeSetSettings(own, bakeSet);
        if (BakeBakeSet(objects, own, sink) != BAKE_OK) {
            result = false;
            break;
        }
    }
    return result;
}

Int32 BakeBakeSet(const std::vector<HostObject*>& objects, const BakeOptions& options, BakeProgressSink& sink)
{
    if (objects.empty())
        return BAKE_NOT_POSSIBLE;
    // The first object decides the document. Objects of another document are not found in its list
    // later and drop out of the mapping.
    HostDocument* document = objects.front()->GetDocument();
    if (!document)
        return BAKE_NOT_POSSIBLE;
    HostServices* host = kx::Host();

    // A tile of no pixels makes no target: every object would be skipped, so nothing is locked.
    if (options.width < 1 || options.height < 1) {
        for (HostObject* o : objects)
            Warn("Bake: Object '%s' Invalid configuration. Skipping.", NameOf(o));
        return BAKE_OK;
    }

    // Declared before the job, the client and the context guard, so it is destroyed after them.
    // The context was initialised with the clone and must be gone before the clone is freed.
    CloneReleaseGuard cloneGuard;
    HostElement* copied = document->GetClone();
    cloneGuard.clone = copied ? dynamic_cast<HostDocument*>(copied) : nullptr;
    if (!cloneGuard.clone) {
        // A copy that is not a document never reaches the guard, so it has to be destroyed here.
        if (copied)
            copied->Destroy();
        LW_Log(LW_LOG_ERROR, "%s", "Bake: The document cannot be copied.");
        return BAKE_NOT_POSSIBLE;
    }
    HostDocument* clone = cloneGuard.clone;

    const bool numberFrames = options.frameMode != 0;
    const Int32 fps = clone->GetFps();
    int64_t from = 0, to = 0, step = 1;
    // 1 takes the document's time range, 2 the range and step of the options, 3 the document's
    // second time range, and other values the current frame. A document range without an end falls
    // back to its start, which gives a single frame.
    switch (options.frameMode) {
    case 1:
        from = FrameOf(DocumentTime(clone, DOCUMENT_MINTIME, HostTime{0, 1}), fps);
        to = FrameOf(DocumentTime(clone, DOCUMENT_MAXTIME, DocumentTime(clone, DOCUMENT_MINTIME, HostTime{0, 1})), fps);
        break;
    case 3:
        from = FrameOf(DocumentTime(clone, DOCUMENT_SECONDMINTIME, HostTime{0, 1}), fps);
        to = FrameOf(DocumentTime(clone, DOCUMENT_SECONDMAXTIME,
                                  DocumentTime(clone, DOCUMENT_SECONDMINTIME, HostTime{0, 1})),
                     fps);
        break;
    case 2:
        from = options.frameFrom;
        to = options.frameTo;
        step = options.frameStep;
        break;
    default: from = to = FrameOf(clone->GetTime(), fps); break;
    }
    // A range that runs backwards shrinks to its end: from = 10 and to = 5 give first = 5 and last
    // = 5, so one frame.
    const int64_t first = std::min(from, to), last = to;
    // A step of zero or less would keep the frame loop below from ever reaching its end.
    step = std::max<int64_t>(step, 1);

    if (options.confirm) {
        const int64_t count = (last - first + 1) / step;
        if (count >= 2) {
            HostString question = GetResourceText(kResAskFrames);
            ReplaceAll(question, HostString("#"), StdToHostString(std::to_string(count)));
            if (!host || !host->QuestionDialog(question))
                return BAKE_CANCELLED;
        }
    }

    HostString folder = options.outputFolder;
    // The fallback uses the path of the original document, and only an unsaved document with no
    // chosen folder stops the bake here.
    if (folder.IsEmpty()) {
        const HostPath documentFolder = document->GetPath();
        if (documentFolder.IsEmpty()) {
            // Never "/tex/" at the root of the file system.
            LW_Log(LW_LOG_ERROR, "%s", "Bake: The document has no folder. Please choose an output folder.");
            return BAKE_NOT_POSSIBLE;
        }
        folder = ToForwardSlashes(documentFolder.GetString() + HostString("/tex/"));
    }
    {
        const std::filesystem::path path(folder.ToUtf8());
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) {
            std::filesystem::create_directories(path, ec);
            // Success is judged by whether the directory exists, not by what create_directories
            // returns, since that is false also when there was nothing new to create.
            if (!std::filesystem::is_directory(path, ec)) {
                LW_Log(LW_LOG_ERROR, "Bake: Cannot create output directory '%s'", folder.ToUtf8().c_str());
                return BAKE_FAILED;
            }
        }
    }

    BakeJob job;
    BakeClient client(&job);
    ContextReleaseGuard held;
    // From here on the lock is owned by held, and each return below releases it. The token is also
    // passed on to RenderBakeObject.
    held.token = LockRenderContext(&client, RENDERCONTEXT_BAKE, nullptr);
    if (held.token == -1) {
        if (IsInteractiveHost() && host)
            host->MessageDialog(GetResourceText(kResRendererBusy));
        return BAKE_NOT_POSSIBLE;
    }
    held.context.reset(new (std::nothrow) RenderContext(&job));
    if (!held.context)
        return BAKE_NOT_POSSIBLE;
    RenderContext& context = *held.context;
    const bool statusInEffect = options.statusBar && IsInteractiveHost() && host;
    if (!context.Init(clone, FRAME_BAKE))
        return BAKE_NOT_POSSIBLE;

    // Taken once, because the original document is not stepped through the frames. The clone's
    // list is built again for each frame.
    const std::vector<HostObject*> originals = ObjectsByPosition(document);
    Int32 result = BAKE_OK;
    bool rendered = false;
    for (int64_t frameNumber = first; frameNumber <= last; frameNumber += step) {
        // The inverse of FrameOf: frame 62 at 25 fps becomes 62/25 seconds. The clone has to be
        // evaluated at this time before settings, camera and objects are read from it, or they
        // would belong to the previous frame.
        clone->SetTime(HostTime{frameNumber, fps});
        clone->Evaluate(nullptr, true, true, true, 4);
        HostRenderSettings* rs = clone->GetActiveRenderSettings();
        if (!rs) {
            result = BAKE_NOT_POSSIBLE;
            break;
        }
        const GammaResult gamma = Gamma(rs, false, false, HostColorProfile::SRGB(), clone, nullptr);
        // Stays empty when the render settings have no matching video post; the frame is then set
        // up from an empty container. The values are copied, so later steps work on this local
        // container.
        BaseContainer settings;
        if (BaseVideoPost* vp = FindVideoPost(rs, ID_RENDERER_VIDEOPOST))
            if (const BaseContainer* d = vp->GetDataInstance())
                settings = *d;
        ProfileNodeTable profile;
        ResetProfileNodes(&profile);
        // Declared after settings and profile, whose addresses go into its setup, so that it is
        // destroyed before them.
        FrameInfo frame;

        HostView* view = clone->GetActiveView();
        if (!view) {
            result = BAKE_NOT_POSSIBLE;
            break;
        }
        HostObject* camera = view->GetSceneCamera();
        if (!camera)
            camera = view->GetEditorCamera();
        LWKX_ASSERT(camera);

        // The render size is capped at 65536 per side. The lower bound of 1 was checked at the
        // start, so the conversion to unsigned cannot wrap.
        const uint32_t w = std::min<uint32_t>(uint32_t(options.width), 65536u);
        const uint32_t h = std::min<uint32_t>(uint32_t(options.height), 65536u);
        RenderSize size;
        size.outputWidth = size.renderWidth = size.regionWidth = w;
        size.outputHeight = size.renderHeight = size.regionHeight = h;
        size.pixelAspect = double(options.width) / double(options.height);

        const bool preference = GetPrefBool(PREF_PARALLEL_GEOMETRY, false);
        SceneScale scale;
        SceneScale::FromSettings(scale, settings, clone, nullptr);
        std::set<std::string> cryptomatteNames;
        CollectCryptomatteAttributeNames(settings, cryptomatteNames);

        FrameSetupArgs args;
        args.document = clone;
        args.camera = camera;
        args.cameraName = camera ? camera->GetName() : HostString();
        args.cameraMatrix = camera ? camera->GetMg() : Matrix();
        args.viewValue = view->GetViewValue();
        args.frameSize = size;
        args.renderData = rs;
        args.renderSettings = &settings;
        args.reporter = &job;
        args.profileNodes = &profile;
        args.sceneExtensions = context.members.extensions;
        args.frameKind = FRAME_BAKE;
        args.parallelGeometry = preference;
        args.renderGamma = gamma.gamma[0];
        args.displayGamma = gamma.gamma[1];
        args.sceneScale = scale;
        args.cryptomatteNames = cryptomatteNames;
        frame.Setup(args);
        frame.pathContext = RenderPathContext(clone, rs, &settings, Int32(frameNumber));
        frame.time = clone->GetTime();
        frame.frameRate = fps;
        frame.RebuildMotionSamples();
        frame.updateLevel = 3;
        if (ObjectTracker* tracker = context.GetObjectTracker())
            tracker->Scan(frame, nullptr);

        // The bake set's objects as the copy holds them, in list order.
        const std::vector<HostObject*> copies = ObjectsByPosition(clone);
        std::vector<HostObject*> mapped;
        for (HostObject* o : objects)
            if (HostObject* c = MapToClonedObject(originals, copies, o))
                mapped.push_back(c);

        // The tracked objects made from them (their generated polygons and children too); of
        // several with one name only the first is looked at.
        TrackedObjectSet selected;
        std::set<std::string> seen;
        // Guards the index below: a frame without a set for this item type simply selects nothing.
        if (frame.objectSets.size() > size_t(ITEM_MESH_INSTANCE))
            for (const auto& [key, tracked] : frame.objectSets[ITEM_MESH_INSTANCE]) {
                (void)key;
                if (!tracked || !(tracked->flags & TRACKED_VALID_TRANSFORM) || (tracked->flags & TRACKED_DERIVED))
                    continue;
                if (!seen.insert(tracked->GetName()).second)
                    continue;
                // One match anywhere on the path is enough, so a mesh generated by a listed
                // object, or lying below it, is selected too. mapped holds no null pointers, so a
                // path element without an object cannot match.
                for (const PathElement& e : tracked->objectPath)
                    if (std::find(mapped.begin(), mapped.end(), e.object) != mapped.end()) {
                        ObjectRefSetInsert(selected, tracked);
                        break;
                    }
            }

        const size_t n = selected.size();
        size_t index = 0;
        for (TrackedObject* tracked : selected) {
            HostObject* leaf = tracked->Leaf();
            const std::string name = NameOf(leaf);
            char progress[512];
            std::snprintf(progress, sizeof progress, "Baking: '%s' Frame: %lld - Press Escape to abort", name.c_str(),
                          static_cast<long long>(frameNumber));
            // n is at least 1 inside this loop, so the division is sound. With four objects the
            // values are 0, 0.25, 0.5 and 0.75. The index advances before the checks, so skipped
            // objects count as progress too.
            sink.SetProgress(double(index) / double(n), StdToHostString(progress));
            ++index;

            // The leaf is the last object of the tracked path. If it is null, name is empty and
            // the object is skipped like any other that is not a polygon object.
            auto* polygons = leaf && leaf->IsInstanceOf(Opolygon) ? dynamic_cast<HostPolygonObject*>(leaf) : nullptr;
            if (!polygons) {
                Warn("Bake: Object '%s' is not a polygon object. Skipping.", name);
                continue;
            }
            UVSource uv;
            ChooseUVSource(uv, *tracked, polygons, options, frame, view);
            if (!uv.tag) {
                Warn("Bake: Object '%s' does not have any matching UVs. Skipping.", name);
                continue;
            }
            // Local to this pass of the loop, so the arrays whose addresses go to the renderer
            // below stay alive until RenderBakeObject has returned.
            BakeGeometry geometry;
            bool invalid = false, outside = false, negative = false;
            PrepareBakeObject(geometry, polygons, tracked->worldMatrix, uv.tag, frame.sceneScale.scale, invalid,
                              outside, negative);
            // The generated tag is needed only while the geometry is prepared, so it is freed
            // before the long render. Clearing the pointer keeps the destructor of uv from
            // destroying it a second time.
            if (uv.generated) {
                uv.generated->Destroy();
                uv.generated = nullptr;
                uv.tag = nullptr;
            }
            const uint32_t count = geometry.positions.GetCount();
            // The renderer receives three arrays but only one count, so all of them must have the
            // same length or it would read past the end of the shorter one.
            if (count == 0 || geometry.normals.GetCount() != count || geometry.uvs.GetCount() != count) {
                Warn("Bake: Object '%s' does not have any valid geometry. Skipping.", name);
                continue;
            }
            if (negative) {
                Warn("Bake: Object '%s' uses negative UVs. Skipping.", name);
                continue;
            }
            BakeTarget target;
            BakeTargetSettings targetSettings;
            targetSettings.width = options.width;
            targetSettings.height = options.height;
            targetSettings.tileMode = options.tileMode;
            targetSettings.uTiles = options.uTiles;
            targetSettings.vTiles = options.vTiles;
            targetSettings.autoTiles = options.autoTiles;
            // The order matters: ConfigureBakeTarget fills target, and the memory check works on
            // the filled target and runs only if that succeeded.
            if (!ConfigureBakeTarget(target, geometry, targetSettings, leaf->GetName()) ||
                !BakeTargetFitsMemory(target, options, frame)) {
                Warn("Bake: Object '%s' Invalid configuration. Skipping.", name);
                continue;
            }
            // UVs beyond 0 to 1 need further tiles, and tile mode 0 has none, so such an object is
            // skipped and not baked in part.
            if (outside && options.tileMode == 0) {
                Warn("Bake: Object '%s' contains UVs outside the range of 0 to 1, but tiled baking is disabled. "
                     "Skipping.",
                     name);
                continue;
            }
            // Invalid geometry alone only warns; the bake continues with what PrepareBakeObject
            // delivered.
            if (invalid)
                Warn("Bake: Object '%s' contains some invalid geometry.", name);
            // Geometry and tile layout have to be set before RenderBakeObject, and again for each
            // object, since these calls name no object and would otherwise leave the previous
            // one's data in place.
            LW_Renderer_SetBakeData(geometry.positions.Data(), geometry.normals.Data(), geometry.uvs.Data(), count);
            LW_Renderer_SetBakeDataTileInfo(target.tileMode, target.uTiles, target.vTiles, target.tiles);
            LW_Log(LW_LOG_DEBUG, "Bake: Frame: %lld Object: '%s' BakeID: '%s' Path:'%s'",
                   static_cast<long long>(frameNumber), name.c_str(), target.bakeId.ToUtf8().c_str(),
                   folder.ToUtf8().c_str());

            const Int32 r = RenderBakeObject(target, folder, options, numberFrames, frame, gamma.gamma[2], context,
                                             job, sink, held.token);
            rendered = true;
            // The first failure of the set is its answer: a later success does not hide it.
            if (result == BAKE_OK)
                result = r;
            if (statusInEffect)
                host->SetStatusText(HostString());
            if (r == BAKE_CANCELLED || sink.IsAborted()) {
                if (statusInEffect)
                    host->SetStatusText(GetResourceText(kResBakeAborted));
                LW_Log(LW_LOG_INFO, "%s", "Bake aborted.");
                break;
            }
            if (r != BAKE_OK) {
                if (statusInEffect)
                    host->SetStatusText(GetResourceText(kResBakeFailed));
                LW_Log(LW_LOG_ERROR, "%s", "Bake failed.");
                break;
            }
        }
    }
    (void)rendered;
    // Runs while the lock is still held; the guards then delete the context, unlock and free the
    // clone, in that order.
    context.Dispose(false);
    return result;
}
