// Object plug-ins in the viewport: the recording draw context, drawing, handles and sizes.
#include "kxhost/draw.h"

#include "kxhost/document.h"

#include <algorithm>

namespace kxhost {

namespace {

// The cast gives null for an object whose node data is missing or is not an ObjectData, so callers
// test the result before they use it.
ObjectData* ObjectDataOf(const Object& object)
{
    return dynamic_cast<ObjectData*>(object.GetNodeData());
}

} // namespace

// ---------------------------------------------------------------- recording draw context

DrawRecord& RecordingDrawContext::Add(DrawRecord::Kind kind)
{
    // The new record copies the matrix and pen in force now, so it can be read later without
    // replaying the calls before it. Callers fill in the returned reference at once, before
    // another record is appended.
    DrawRecord& r = m_records.emplace_back();
    r.kind = kind;
    r.matrix = m_matrix;
    r.pen = m_pen;
    return r;
}

void RecordingDrawContext::SetMatrix(const Matrix& m)
{
    // The state changes before Add runs, so the Matrix record already carries the new matrix.
    // SetPen keeps the same order.
    m_matrix = m;
    Add(DrawRecord::Kind::Matrix);
}

void RecordingDrawContext::SetPen(const Vector& colour)
{
    m_pen = colour;
    Add(DrawRecord::Kind::Pen);
}

void RecordingDrawContext::DrawLine(const Vector& a, const Vector& b)
{
    Add(DrawRecord::Kind::Line).points = {a, b};
}

void RecordingDrawContext::DrawLineStrip(const Vector* points, Int32 count, bool closed)
{
    DrawRecord& r = Add(DrawRecord::Kind::LineStrip);
    // A null pointer or a count of zero or less still leaves a record, with no points, so the call
    // itself stays visible in the recording.
    if (points && count > 0)
        r.points.assign(points, points + count);
    r.closed = closed;
}

void RecordingDrawContext::DrawCircle(const Matrix& circle)
{
    Add(DrawRecord::Kind::Circle).circle = circle;
}

void RecordingDrawContext::DrawHandle(const Vector& position, Int32 style)
{
    DrawRecord& r = Add(DrawRecord::Kind::Handle);
    r.points = {position};
    r.style = style;
}

void RecordingDrawContext::DrawPoints(const Vector* points, Int32 count)
{
    DrawRecord& r = Add(DrawRecord::Kind::Points);
    if (points && count > 0)
        r.points.assign(points, points + count);
}

bool RecordingDrawContext::TestBoxVisible(const Vector& centre, const Vector& halfSize, const Matrix& m) const
{
    // The answer is the preset m_boxVisible, not a computed one. The arguments are logged so that
    // a caller can check what the plug-in asked about.
    m_boxTests.push_back({centre, halfSize, m});
    return m_boxVisible;
}

Int32 RecordingDrawContext::GetHighlightHandle(const HostObject* object) const
{
    // An answer stored for this object wins over the general m_highlight.
    auto it = m_highlightOf.find(object);
    return it != m_highlightOf.end() ? it->second : m_highlight;
}

std::vector<DrawRecord> RecordingDrawContext::RecordsOf(DrawRecord::Kind kind) const
{
    std::vector<DrawRecord> out;
    for (const DrawRecord& r : m_records)
        if (r.kind == kind)
            out.push_back(r);
    return out;
}

std::vector<DrawRecord> RecordingDrawContext::RecordsOf(const DrawCall& call) const
{
    // The call's records are the half-open range from firstRecord to endRecord, cut to what is
    // still recorded. With firstRecord 3, endRecord 7 and five records left, the result is records
    // 3 and 4. A range that starts at or past the end gives an empty list.
    const size_t end = std::min(call.endRecord, m_records.size());
    if (call.firstRecord >= end)
        return {};
    return std::vector<DrawRecord>(m_records.begin() + std::ptrdiff_t(call.firstRecord),
                                   m_records.begin() + std::ptrdiff_t(end));
}

void RecordingDrawContext::Clear()
{
    // This drops what was recorded and resets the drawing state. The preset answers in
    // m_boxVisible, m_highlight and m_highlightOf stay as they are.
    m_records.clear();
    m_calls.clear();
    m_boxTests.clear();
    m_matrix = Matrix();
    m_pen = Vector(0, 0, 0);
}

Int32 DrawObject(Object& object, Int32 pass, View* view, RecordingDrawContext& dc)
{
    DrawCall call;
    call.object = &object;
    call.pass = pass;
    call.viewFlags = view ? view->GetDrawFlags() : 0;
    call.firstRecord = dc.m_records.size();
    // Every object draws from the same start, whatever the one before it left.
    dc.m_matrix = Matrix();
    // The fields are set directly, not through SetMatrix and SetPen, so the reset adds no records
    // to this call's range.
    dc.m_pen = Vector(0, 0, 0);
    ObjectData* data = ObjectDataOf(object);
    // An object without ObjectData is still logged as a call, with DRAWRESULT_SKIP and an empty
    // record range.
    call.result = data ? data->Draw(&object, pass, view, &dc) : DRAWRESULT_SKIP;
    call.endRecord = dc.m_records.size();
    dc.m_calls.push_back(call);
    return call.result;
}

// ---------------------------------------------------------------- handles and size

ObjectHandles GetHandles(Object& object)
{
    ObjectHandles out;
    ObjectData* data = ObjectDataOf(object);
    if (!data)
        return out;
    out.count = data->GetHandleCount(&object);
    for (Int32 i = 0; i < out.count; ++i)
        data->GetHandle(&object, i, out.handles.emplace_back());
    return out;
}

bool DragHandle(Object& object, Int32 index, const Vector& position)
{
    ObjectData* data = ObjectDataOf(object);
    // The index must lie below the count the plug-in reports at this moment: with three handles, 0
    // to 2 pass and 3 is refused before the plug-in sees it.
    if (!data || index < 0 || index >= data->GetHandleCount(&object))
        return false;
    HandleInfo info;
    // SetHandle receives the handle's current description along with the new position, so it is
    // fetched first.
    data->GetHandle(&object, index, info);
    data->SetHandle(&object, index, position, info);
    return true;
}

void GetDimension(Object& object, Vector& centre, Vector& radius)
{
    // Both results are zeroed first, so an object without ObjectData reports a zero size at the
    // origin and not the caller's old values.
    centre = Vector(0, 0, 0);
    radius = Vector(0, 0, 0);
    if (ObjectData* data = ObjectDataOf(object))
        data->GetDimension(&object, centre, radius);
}

// ---------------------------------------------------------------- object modes

namespace {

// The nearest mode set on the object or a parent decides; none set: shown.
bool ModeChainShows(const Object& object, Int32 which)
{
    // The walk starts at the object itself, so its own setting beats its parents': an object set
    // to MODE_ON under a parent set to MODE_OFF is shown. The cast below relies on the ancestors
    // of an Object being Objects too.
    for (const Element* e = &object; e; e = e->Parent()) {
        const Int32 mode = static_cast<const Object*>(e)->GetMode(which);
        if (mode == MODE_OFF)
            return false;
        if (mode == MODE_ON)
            return true;
    }
    return true;
}

} // namespace

bool Object::CheckMode(Int32 mode) const
{
    if (mode != CHECKMODE_EDITOR && mode != CHECKMODE_EDITOR_RENDER)
        return false;
    // An object without a layer is not restricted by one. CHECKMODE_EDITOR_RENDER must pass the
    // editor tests as well as the render tests, and a mode other than these two answers false.
    const LayerData* layer = GetLayerData(GetDocument());
    if ((layer && !layer->view) || !ModeChainShows(*this, OBJECT_MODE_EDITOR))
        return false;
    if (mode == CHECKMODE_EDITOR_RENDER && ((layer && !layer->render) || !ModeChainShows(*this, OBJECT_MODE_RENDER)))
        return false;
    return true;
}

// ---------------------------------------------------------------- generated caches

void Object::SetGenerated(Object* cache)
{
    // Setting the same cache again returns early and so does not mark the object dirty.
    if (m_generated == cache)
        return;
    if (Object* old = m_generated) {
        m_generated = nullptr;
        old->m_generatorOf = nullptr;
        if (Document* doc = old->OwningDocument()) {
            doc->SubtreeLeaving(*old);
            doc->StructureChanged();
        }
    }
    // A null cache only detaches the old one. Otherwise the links in both directions are set
    // before the document is told that the subtree has joined.
    if (cache) {
        m_generated = cache;
        cache->m_generatorOf = this;
        // It answers links in the generator's document, as a cache the host owns would.
        if (Document* doc = OwningDocument()) {
            doc->SubtreeJoined(*cache);
            doc->StructureChanged();
        }
    }
    SetDirty(DIRTYFLAGS_CACHE);
}

bool Object::KeepGeneratedCache(Object* cache)
{
    bool held = true;
    if (cache && cache == CacheRoot()) {
        SetGenerated(nullptr); // the owned cache answered again: it stays where it is
    } else if (cache && cache != m_generated &&
               (cache == this || cache->List() || cache->m_generatorOf || cache->OwningDocument())) {
        held = false; // it belongs somewhere already
        SetGenerated(nullptr);
    } else {
        SetGenerated(cache);
        // m_answeredBy keeps the first object that answered with this cache, so repeated answers
        // do not add it to m_answered twice.
        if (cache && !cache->m_answeredBy) {
            cache->m_answeredBy = this;
            m_answered.push_back(cache);
        }
    }
    m_cacheRequested = true;
    // The snapshot comes after SetGenerated, so whatever its SetDirty call changed is already
    // counted. Taken earlier, it could make IsDirty report the build itself as a change.
    for (int i = 0; i < 32; ++i)
        m_dirtySeen[size_t(i)] = GetDirty(1u << i);
    return held;
}

void Object::DropGeneratedCache()
{
    SetGenerated(nullptr);
    // After this, CheckCache answers true and IsDirty answers true for whichever kinds are asked,
    // until KeepGeneratedCache runs again.
    m_cacheRequested = false;
}

bool Object::CheckCache(const HierarchyHelp& help) const
{
    (void)help;
    return !m_cacheRequested;
}

bool Object::IsDirty(UInt32 kinds) const
{
    if (!m_cacheRequested)
        return true;
    // One stored value per flag bit is compared with the current one, and bits outside the request
    // are ignored: kinds 5 looks at bits 0 and 2.
    for (int i = 0; i < 32; ++i)
        if ((kinds & (1u << i)) && GetDirty(1u << i) != m_dirtySeen[size_t(i)])
            return true;
    return false;
}

HostObject* BuildCache(Object& object, const HierarchyHelp& help)
{
    ObjectData* data = ObjectDataOf(object);
    if (!data)
        return nullptr;
    HostObject* answer = data->GetVirtualObjects(&object, help);
    // An answer that is not an Object becomes null here. KeepGeneratedCache then treats it like an
    // empty answer and detaches the previous generated cache.
    Object* cache = dynamic_cast<Object*>(answer);
    if (!object.KeepGeneratedCache(cache))
        return nullptr;
    return cache;
}

Int32 BuildCaches(Document& document)
{
    HierarchyHelp help;
    help.document = &document;
    Int32 asked = 0;
    for (Object* object : document.PluginObjects()) {
        BuildCache(*object, help);
        // The count is of objects visited, whether or not they returned a cache.
        ++asked;
    }
    return asked;
}

bool SetGeneratorDisplayOff(Object& object, bool off, bool legacy)
{
    RenderNotification note;
    note.document = object.GetDocument();
    note.start = off;
    note.external = true;
    const bool answer = object.Message(legacy ? MSG_GENERATOR_DISPLAY_OFF_LEGACY : MSG_GENERATOR_DISPLAY_OFF, &note);
    // The object is marked dirty whatever the plug-in answered.
    object.SetDirty(DIRTYFLAGS_DATA);
    return answer;
}

} // namespace kxhost
