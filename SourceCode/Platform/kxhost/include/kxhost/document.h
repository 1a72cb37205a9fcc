// The host's documents: element lists and trees, parameters, descriptions, links, undo and takes.
#pragma once
#include <kx/substance.h>
#include <kx/elements.h>
#include <kx/graph.h>
#include <set>
#include <kx/material.h>
#include <kx/plugins.h>
#include <kx/render.h>
#include "kxhost/tracking.h"
#include <kx/scene.h>
#include <kx/spline.h>
#include <kx/volume.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A layer of a document: its name and its switches.
struct HostLayer {
    std::string name;
    LayerData data;
};

namespace kxhost {

// --- the host's type tree ---
// The base type of a type, 0 for a root or an unknown type.
Int32 BaseTypeOf(Int32 type);
// True when type is base or derives from it.
bool IsTypeOf(Int32 type, Int32 base);
bool IsKnownType(Int32 type);
// Types that only serve type tests (Tbaseall, Tvariable): no element is of them.
bool IsTypeTestOnly(Int32 type);
// Plug-in types join the tree under the base of their kind; cleared by ResetElementTypes.
void RegisterElementType(Int32 type, Int32 base);
// Descriptions the host gives elements of a type (a plug-in's layout).
void SetTypeDescription(Int32 type, const ParameterDescription& description);
void ResetElementTypes();

class Element;
class Document;

// A parameter a document's description gives a type (.kxd "descriptions"): its id and data type,
// name, custom GUI and settings, and the GUI's keywords by name, resolved through the GUI's
// keyword table when the description is built.
struct DocumentParameter {
    Int32 id = 0;
    Int32 dataType = 0;
    std::string name;
    Int32 gui = 0;
    BaseContainer settings;
    std::vector<std::pair<std::string, HostVariant>> keywords;
};
struct DocumentDescription {
    Int32 type = 0;
    std::vector<DocumentParameter> parameters;
};
struct ElementPluginState;
struct StoredPluginData;

// The layout registered for a type (a plug-in's description resource) or set for tests with
// SetTypeDescription; false when there is none.
bool FindTypeDescription(Int32 type, ParameterDescription& description);

// The plug-in's colour-with-alpha data type as a user-data type: the host keeps the colour and
// the alpha and answers them as the value's sub-parameters.
constexpr Int32 USERDATA_COLOR_ALPHA = 1036232;
enum : Int32 { COLORALPHA_COLOR = 1000, COLORALPHA_ALPHA = 1001 };

// A user-data element of an object or tag: the description element (DESCID_USERDATA, id) named
// by entry 1, whose value the element's parameters read and write.
struct UserDataElement {
    Int32 id = 0;
    HostString name;
    Int32 type = 0;      // DTYPE_LONG, DTYPE_REAL, DTYPE_VECTOR, DTYPE_STRING or USERDATA_COLOR_ALPHA
    bool colour = false; // a vector shown as a colour (entry 21 = DESCKIND_COLOR)
    HostVariant value;   // Int32, double, Vector or HostString; the colour of a colour with alpha
    double alpha = 1.0;  // colour with alpha only
};

// Moves on with every insert into and removal from any element list (and StructureChanged):
// answers that depend on the shape of a tree can be kept while it stands.
UInt64 StructureGeneration();

// The document that exists now and carries the marker, or null.
Document* FindLiveDocument(const HostMarker& marker);
// The element the link names in whichever live document holds it, or null.
HostElement* ResolveLinkInLiveDocuments(const HostLink& link);

// A list of elements: a document's top lists, an element's children, tags, shaders and so on.
// The list owns what is in it.
struct ElementList {
    enum class Kind { Children, Top, Tags, Shaders, VideoPosts, Multipasses, Cache, Takes, DeformCache, Items, HookObjects };
    ElementList(Kind k, Element* o) : kind(k), owner(o) {}
    ~ElementList();
    ElementList(const ElementList&) = delete;
    ElementList& operator=(const ElementList&) = delete;

    // Inserts behind pred, at the head when pred is null. The element must be in no list.
    void Insert(Element* e, Element* pred);
    void Append(Element* e);
    // Removes and deletes every element, first to last.
    void Clear();
    Element* Last() const { return last; }

    Kind kind;
    Element* owner;               // the element the list belongs to (null for a document's own)
    Document* document = nullptr; // set for a document's top lists
    // Edited only by Insert and Element::Remove, which keep them and count consistent.
    Element* first = nullptr;
    Element* last = nullptr;
    size_t count = 0;
};

class Element : public virtual HostElement {
public:
    explicit Element(Int32 type);
    ~Element() override;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    Int32 GetType() const override { return m_type; }
    bool IsInstanceOf(Int32 type) const override { return IsTypeOf(m_type, type); }
    HostString GetName() const override { return m_name; }
    void SetName(const HostString& name) override;
    BaseContainer* GetDataInstance() override { return &m_data; }
    const BaseContainer* GetDataInstance() const override { return &m_data; }
    const HostMarker& GetMarker() const override { return m_marker; }
    UInt32 GetBits() const override { return m_bits; }
    void SetBits(UInt32 bits) override;
    // When the element was last selected (BIT_ACTIVE set): later selections count higher.
    UInt64 SelectionSerial() const { return m_selectionSerial; }
    UInt32 GetDirty(UInt32 kinds) const override;
    void SetDirty(UInt32 kinds) override;
    bool GetParameter(const DescriptionId& id, HostVariant& value, Int32 flags) const override;
    bool SetParameter(const DescriptionId& id, const HostVariant& value, Int32 flags) override;
    bool GetDescription(ParameterDescription& description) const override;
    // Recorded for tests (Messages()); the host itself does nothing with them, but hands them to
    // the handler a test installed for the element's type (kxhost/tracking.h).
    bool Message(Int32 id, void* data = nullptr) override
    {
        m_messages.push_back(id);
        if (ElementData* plugin = PluginInstance())
            return PluginMessage(plugin, id, data);
        bool handled = false;
        bool answer = DispatchElementMessage(*this, id, data, handled);
        return handled ? answer : true;
    }
    HostElement* GetNext() const override { return m_next; }
    HostElement* GetPred() const override { return m_prev; }
    HostElement* GetUp() const override { return Parent(); }
    HostElement* GetDown() const override { return m_children.first; }
    HostDocument* GetDocument() const override;
    HostShader* GetFirstShader() const override;
    bool InsertShader(HostShader* shader, HostShader* pred) override;
    void Remove() override;
    void Destroy() override;

    // --- host side ---
    Element* Next() const { return m_next; }
    Element* Pred() const { return m_prev; }
    Element* Parent() const;
    Element* FirstChild() const { return m_children.first; }
    ElementList* List() const { return m_list; }
    ElementList& Children() { return m_children; }
    ElementList& Shaders() { return m_shaders; }
    virtual Document* OwningDocument() const;
    void SetMarker(HostMarker marker);
    // Appends a new shader of the type; null when the type is not a shader type.
    Element* AddShader(Int32 type, const std::string& name = {});
    // Calls fn for this element and everything it owns, depth first.
    virtual void ForEach(const std::function<void(Element&)>& fn);
    // The message ids sent to the element, in order.
    const std::vector<Int32>& Messages() const { return m_messages; }
    // Animated parameters: the values at their track's keys, in time order, by parameter id.
    std::map<Int32, std::vector<HostVariant>> animatedValues;
    // User data (objects.cpp), in the order the description shows it. False (nothing kept) for an
    // id not above 0 or already used, another type, a colour interface on anything but a vector,
    // or a value not of the type.
    bool AddUserData(UserDataElement element);
    const std::vector<UserDataElement>& UserData() const { return m_userData; }

    // --- plug-in data of objects and tags (plugindata.cpp) ---
    bool GetEnabling(const DescriptionId& id) const override;
    HostElement* GetClone() const override;
    // Copies and copying into an element through an alias translator (aliastranslator.cpp).
    HostElement* GetClone(Int32 flags, HostAliasTranslator* translator) const override;
    bool CopyTo(HostElement* target, Int32 flags, HostAliasTranslator* translator) const override;
    // The copy that GetClone hands out; null when the element cannot be copied.
    std::unique_ptr<Element> CloneElement() const;
    // The markers of what the element was copied from, the earliest first (empty for an element
    // that is no copy): a copy of a copy still links what the first original linked.
    const std::vector<HostMarker>& CopiedFrom() const { return m_copiedFrom; }
    // The data the type's registration made for the element, or null.
    ElementData* PluginInstance() const;
    ElementData* GetNodeData() const override { return PluginInstance(); }
    bool HasAnimationTracks() const override { return !animatedValues.empty(); }
    bool PluginMessage(ElementData* plugin, Int32 id, void* data);
    // What a load kept of the element's stored data while its type had no plug-in data; null
    // when there is none.
    const StoredPluginData* StoredData() const;
    void SetStoredData(const StoredPluginData& stored);
    // The parameters a save leaves out while they hold these values (a video post's defaults, as
    // its plug-in data's Init wrote them); null when every parameter is written.
    const BaseContainer* PluginDefaults() const;
    // A new element: makes and initialises the plug-in data its type's registration allocates.
    // False when Init refused (the element has no data then); true for types without any.
    bool MakePluginData();
    // A loaded element: its plug-in data is made and initialised, the parameters it was loaded
    // with are laid over Init's defaults, then the stored data is read at its level. On failure
    // the element is as it was and error says why; true for types without a registration.
    bool LoadPluginData(std::string& error);
    // Free, then the data goes.
    void ReleasePluginData();
    // What the element itself stores beyond its name and container, into another element of its
    // type: its user data and animated values, and its kind's own fields (an object's matrix and
    // modes, points, a tag's data); never the elements it owns. Copies and undo use it.
    virtual void CopyStoredFieldsTo(Element& into) const;

protected:
    void MarkChanged(UInt32 kinds);
    // What CloneElement copies beyond the common parts (objects, polygon objects, tags).
    virtual bool CopyKindTo(Element& copy) const
    {
        (void)copy;
        return true;
    }

private:
    friend struct ElementList;
    friend class Document;
    // Parameters below DESCID_USERDATA: (700, id) the value, a third level its component.
    bool GetUserDataParameter(const DescriptionId& id, HostVariant& value) const;
    bool SetUserDataParameter(const DescriptionId& id, const HostVariant& value);
    void AddUserDataDescription(ParameterDescription& description) const;
    // What a walk of the tree reads comes first, in the element's first two cache lines; a
    // document of a million elements is walked mostly from memory.
    Int32 m_type;
    UInt32 m_bits = 0;
    UInt64 m_selectionSerial = 0;
    ElementList* m_list = nullptr;
    // The document whose tree holds the element (kept by the document as subtrees join and leave).
    Document* m_document = nullptr;
    Element* m_prev = nullptr;
    Element* m_next = nullptr;
    ElementList m_children;
    std::vector<UserDataElement> m_userData;
    HostString m_name;
    HostMarker m_marker;
    BaseContainer m_data;
    std::array<UInt32, 32> m_dirty{};
    ElementList m_shaders;
    std::vector<Int32> m_messages;
    std::unique_ptr<ElementPluginState> m_plugin;
    std::vector<HostMarker> m_copiedFrom;
};

// The host's alias translator: the copies made through it, each under the markers its links may
// name it by (its original's and what that was copied from).
class AliasTranslator final : public HostAliasTranslator {
public:
    bool Init(HostDocument* document) override;
    bool Translate() override;
    Int32 GetCount() const override { return Int32(m_records.size()); }
    void Record(const Element& original, Element& copy);
    // A recorded copy whose content moved into another element (CopyTo).
    void Retarget(const Element* from, Element* to);
    // Forgets what was recorded after the first count records (the copies of a failed copy).
    void Truncate(size_t count)
    {
        if (count < m_records.size())
            m_records.resize(count);
    }
    size_t RecordCount() const { return m_records.size(); }

private:
    struct Record_ {
        std::vector<HostMarker> names;
        Element* copy = nullptr;
    };
    HostDocument* m_document = nullptr;
    std::vector<Record_> m_records;
};
// The translator that CloneElement records into on this thread, or null.
AliasTranslator* CloneRecorder();

// The layout of a data tag's elements (tags.cpp): bytes and numbers per element, whether the
// numbers are doubles (UVW) or floats, and whether an element stands for a polygon or a point.
// Size 0 for a type without data.
struct TagDataLayout {
    Int32 size = 0;
    Int32 numbers = 0;
    bool doubles = false;
    bool perPolygon = false;
};
TagDataLayout TagDataLayoutOf(Int32 type, bool perPointColor);
// A vertex map of an outside plug-in that stores motion vectors: it is a vertex map (Tvertexmap)
// to every type test and holds a float per point.
constexpr Int32 TYPE_VELOCITY_VERTEXMAP = 1036829;

class Tag final : public Element, public virtual HostTag {
public:
    // Texture and phong tags start with their default parameters (tags.cpp).
    explicit Tag(Int32 type);
    ~Tag() override;
    HostTag* GetNext() const override;
    HostTag* GetPred() const override;
    HostObject* GetObject() const override;
    HostTag* ToTag() override { return this; }
    // Clone-data tags answer MSG_GET_CLONE_DATA with their data (objects.cpp).
    bool Message(Int32 id, void* data = nullptr) override;

    // --- data tags and selections (tags.cpp) ---
    Int32 GetDataCount() const override;
    Int32 GetDataElementSize() const override;
    const void* GetDataAddressR() const override;
    void* GetDataAddressW() override;
    bool ResizeData(Int32 count) override;
    bool IsPerPointColor() const override;
    bool SetPerPointColor(bool perPoint) override;
    Int32 GetSelectionRangeCount() const override;
    bool GetSelectionRange(Int32 index, SelectionRange& range) const override;
    bool IsSelected(Int32 index) const override;
    Int32 GetSelectedCount() const override;
    bool SetSelectionRanges(const SelectionRange* ranges, Int32 count) override;

    // --- host side ---
    void SetCloneData(std::shared_ptr<HostCloneData> data) { m_cloneData = std::move(data); }
    HostCloneData* CloneData() const { return m_cloneData.get(); }
    TagDataLayout DataLayout() const { return TagDataLayoutOf(GetType(), m_perPoint); }
    const std::vector<SelectionRange>& SelectionRanges() const { return m_ranges; }
    // A tag's change is its object's change too, as an inserted child is its parent's.
    void SetDirty(UInt32 kinds) override;
    void CopyStoredFieldsTo(Element& into) const override;

protected:
    bool CopyKindTo(Element& copy) const override;

private:
    std::shared_ptr<HostCloneData> m_cloneData;
    // Doubles keep the block aligned for UVW corners; float tags use it as raw bytes.
    std::vector<double> m_block;
    Int32 m_count = 0;
    bool m_perPoint = true;
    std::vector<SelectionRange> m_ranges; // ascending, apart
    Int64 m_selected = 0;
};

struct VolumeGridSpec;

class Object : public Element, public virtual HostObject {
public:
    explicit Object(Int32 type);
    ~Object() override;
    // A volume builder's grid (volumes.cpp); shared by copies, never changed.
    const HostVolumeGrid* GetVolumeGrid() const override { return m_volumeGrid.get(); }
    void SetVolumeGrid(std::shared_ptr<const HostVolumeGrid> grid) { m_volumeGrid = std::move(grid); }
    // What the grid was made from, when a document file gave it (a save writes it back).
    void SetVolumeGridSpec(std::shared_ptr<const VolumeGridSpec> spec) { m_volumeGridSpec = std::move(spec); }
    const VolumeGridSpec* GetVolumeGridSpec() const { return m_volumeGridSpec.get(); }
    HostObject* GetNext() const override;
    HostObject* GetPred() const override;
    HostObject* GetUp() const override;
    HostObject* GetDown() const override;
    HostTag* GetFirstTag() const override;
    HostTag* GetTag(Int32 type, Int32 nr) const override;
    bool InsertTag(HostTag* tag, HostTag* pred) override;
    HostTag* MakeTag(Int32 type) override;
    Matrix GetMl() const override { return m_ml; }
    void SetMl(const Matrix& m) override;
    Matrix GetMg() const override;
    HostObject* GetCacheParent() const override;
    HostObject* GetCache() const override;
    HostObject* ToObject() override { return this; }

    const HostParticle* GetParticles(Int32& count) const;
    const HostParticleState* GetParticleArray(const HostDocument* doc) const;

    // --- host side ---
    Tag* AddTag(Int32 type, const std::string& name = {});
    // An emitter's particles: records and states in step; the emitter gets its particle tag.
    void SetParticles(std::vector<HostParticle> particles, std::vector<HostParticleState> states);
    // A SW particle group's own particles (library 1001428).
    void SetSWParticles(std::vector<HostSWParticle> particles);
    const std::vector<HostSWParticle>& SWParticles() const { return m_swParticles; }
    // Moves with every SetSWParticles of any group.
    static UInt64 SWParticleGeneration();
    ElementList& Tags() { return m_tags; }
    // Replaces the generated cache; null clears it.
    void SetCache(std::unique_ptr<Object> cache);
    Object* CacheRoot() const;
    Object* CacheParentObject() const;
    Object* AddChild(Int32 type, const std::string& name);
    void ForEach(const std::function<void(Element&)>& fn) override;

    // --- walking and classification (objects.cpp, kx/scene.h) ---
    HostObject* GetDeformCache() const override;
    Int32 GetMode(Int32 mode) const override;
    const LayerData* GetLayerData(const HostDocument* doc) const override;
    bool GetLayerInfo(const HostDocument* doc, HostString& name, Vector& color) const override;
    // Replaces the deform cache; null clears it.
    void SetDeformCache(std::unique_ptr<Object> cache);
    Object* DeformCacheRoot() const;
    // Editor and render mode MODE_ON/OFF/DEFAULT; the enabled switch 1 or 0.
    void SetMode(Int32 mode, Int32 value);
    // The name of the document layer the object lies on; empty for none.
    void SetLayer(const std::string& name) { m_layer = name; }
    const std::string& Layer() const { return m_layer; }
    // Render instances of an instance object (library 431000180); colours are padded to the count.
    void SetInstances(std::vector<Matrix> matrices, std::vector<Vector> colors);
    const std::vector<Matrix>& InstanceMatrices() const { return m_instanceMatrices; }
    const std::vector<Vector>& InstanceColors() const { return m_instanceColors; }
    // --- matrix animation (objects.cpp) ---
    struct MatrixKey {
        HostTime time;
        Matrix matrix;
    };
    // Keys in ascending time; false (and nothing kept) when two keys do not ascend.
    bool SetMatrixKeys(std::vector<MatrixKey> keys);
    const std::vector<MatrixKey>& MatrixKeys() const { return m_matrixKeys; }
    // Sets the local matrix of the time: offset and axes linear between two keys, the first or
    // last key's outside them. Writes (and marks a matrix change) only when the matrix differs;
    // false without keys.
    bool ApplyMatrixKeys(const HostTime& time);
    // Objects with matrix keys in this process: evaluations without any walk no document for them.
    static Int64 MatrixAnimatedCount();
    // --- object modes and generated caches (viewport.cpp) ---
    // CHECKMODE_EDITOR: the nearest editor mode set on the object or a parent is not MODE_OFF
    // (none set: shown), and its layer is visible in the editor; CHECKMODE_EDITOR_RENDER: the
    // same for the render modes and the layer's render switch as well. Other modes: false.
    bool CheckMode(Int32 mode) const override;
    // True until a cache request was answered (BuildCache), and again after DropGeneratedCache
    // or when the plug-in freed the cache the host held.
    bool CheckCache(const HierarchyHelp& help) const override;
    // Whether a change counter of the kinds moved since the last cache request (true before one).
    bool IsDirty(UInt32 kinds) const override;
    // Keeps a plug-in's answer to a cache request without owning it: GetCache answers it while it
    // is set (null: the owned cache, if any). The cache lives in the object's document with it
    // and lets go of the object when it is freed. An answer that lies in a list (or is another
    // object's generated cache) cannot be held: false, nothing kept but the request. The
    // object's change counters count as seen. A plug-in frees what it keeps in Free: answers it
    // has not freed by the time its data is gone were not kept, and the host frees them then.
    bool KeepGeneratedCache(Object* cache);
    Object* GeneratedCache() const { return m_generated; }
    // The host forgets the generated cache (it stays with the plug-in that made it).
    void DropGeneratedCache();

    // The items of a multi-instance object (library 431000179), owned by it.
    struct MultiInstanceState {
        Int32 current = 0;
        Int32 steps = 0;
        std::vector<Int32> listIds; // per item: the parameter holding its object list, 0 for none
    };
    ElementList& Items() { return m_items; }
    MultiInstanceState& MultiInstance() { return m_multi; }
    const MultiInstanceState& MultiInstance() const { return m_multi; }
    void CopyStoredFieldsTo(Element& into) const override;

protected:
    bool CopyKindTo(Element& copy) const override;

private:
    // The object as the next or first child of a walk, with the lines its visit reads asked for
    // at once rather than one after another.
    static HostObject* Walked(Element* e);
    // Read by every walk, together.
    Int32 m_modes[3] = {MODE_DEFAULT, MODE_DEFAULT, 1};
    Object* m_generated = nullptr; // the plug-in's, not owned
    ElementList m_cache;
    ElementList m_deformCache{ElementList::Kind::DeformCache, this};
    Matrix m_ml;
    ElementList m_tags;
    ElementList m_items{ElementList::Kind::Items, this};
    std::string m_layer;
    std::vector<Matrix> m_instanceMatrices;
    std::vector<Vector> m_instanceColors;
    std::vector<HostParticle> m_particles;
    std::vector<HostParticleState> m_particleStates;
    std::vector<HostSWParticle> m_swParticles;
    MultiInstanceState m_multi;
    std::vector<MatrixKey> m_matrixKeys;
    void SetGenerated(Object* cache);
    Object* m_generatorOf = nullptr; // the object whose generated cache this one is
    // Every cache the object was answered that is still alive, and the object that answered it.
    std::vector<Object*> m_answered;
    Object* m_answeredBy = nullptr;
    bool m_cacheRequested = false;
    std::array<UInt32, 32> m_dirtySeen{}; // change counters per kind at the last cache request
    std::shared_ptr<const HostVolumeGrid> m_volumeGrid;
    std::shared_ptr<const VolumeGridSpec> m_volumeGridSpec;
};

class PolygonObject final : public Object, public virtual HostPolygonObject {
public:
    explicit PolygonObject(Int32 type = Opolygon) : Object(type) {}
    ~PolygonObject() override;
    Int32 GetPointCount() const override { return Int32(m_points.size()); }
    const Vector* GetPointR() const override { return m_points.data(); }
    Vector* GetPointW() override;
    Int32 GetPolygonCount() const override { return Int32(m_polygons.size()); }
    const CPolygon* GetPolygonR() const override { return m_polygons.data(); }
    CPolygon* GetPolygonW() override;
    bool ResizeObject(Int32 points, Int32 polygons) override;
    float* CreatePhongNormals() const override; // tags.cpp
    HostPolygonObject* ToPolygonObject() override { return this; }

    // --- point animation (document.cpp) ---
    // The points at one time. A key of another point count than its neighbour changes the
    // object's point count when it is reached (its polygons stay as they are).
    struct PointKey {
        HostTime time;
        std::vector<Vector> points;
    };
    // Keys in ascending time; false (and nothing kept) when two keys do not ascend.
    bool SetPointKeys(std::vector<PointKey> keys);
    const std::vector<PointKey>& PointKeys() const { return m_pointKeys; }
    // Sets the points of the time: linear between two keys of one count, the earlier key's
    // points between keys of different counts, the first or last key's outside them. Writes
    // (and marks a data change) only when the points differ; false without keys.
    bool ApplyPointKeys(const HostTime& time);
    // Polygon objects with keys in this process: evaluations without any walk no document.
    static Int64 AnimatedCount();

    void CopyStoredFieldsTo(Element& into) const override;

private:
    std::vector<Vector> m_points;
    std::vector<CPolygon> m_polygons;
    std::vector<PointKey> m_pointKeys;
};

// A spline (Ospline): segments of control points, joined by straight lines or by cubic spans
// through them (Catmull-Rom, each span cut into a fixed number of lines). Its generated cache is
// the line object (Oline) of its evaluated polyline, with a segment tag (Tsegment) and a point
// tag (Tpoint); the host builds it again whenever the shape changes. A deformed shape (same
// segments, other points) becomes the line object's deformed cache.
class SplineObject final : public Object {
public:
    enum : Int32 { INTERPOLATION_LINEAR = 0, INTERPOLATION_CUBIC = 1 };
    static constexpr Int32 kDefaultSubdivision = 8;
    static constexpr Int32 kMaxSubdivision = 1024;

    explicit SplineObject(Int32 type = Ospline);
    ~SplineObject() override;

    // False (nothing changed) when the counts do not add up to the points, a count is negative,
    // or the subdivision is outside 1 .. kMaxSubdivision.
    bool SetShape(std::vector<SplineSegment> segments, std::vector<Vector> points, Int32 interpolation,
                  Int32 subdivision);
    const std::vector<SplineSegment>& Segments() const { return m_segments; }
    const std::vector<Vector>& Points() const { return m_points; }
    Int32 Interpolation() const { return m_interpolation; }
    Int32 Subdivision() const { return m_subdivision; }
    // The deformed control points (as many as the points); an empty list removes the deformation.
    bool SetDeformedPoints(std::vector<Vector> points);
    const std::vector<Vector>& DeformedPoints() const { return m_deformed; }
    // The polyline of a shape: its segments and points, as the line object holds them.
    void Evaluate(const std::vector<Vector>& points, std::vector<SplineSegment>& segments,
                  std::vector<Vector>& polyline) const;

    // Point animation as polygon objects have it (every key as many points as the shape).
    struct PointKey {
        HostTime time;
        std::vector<Vector> points;
    };
    bool SetPointKeys(std::vector<PointKey> keys);
    const std::vector<PointKey>& PointKeys() const { return m_pointKeys; }
    // The points of the time, linear between keys; rebuilds the line object when they changed.
    bool ApplyPointKeys(const HostTime& time);
    static Int64 AnimatedCount();

    void CopyStoredFieldsTo(Element& into) const override;

private:
    void RebuildLine();
    std::vector<SplineSegment> m_segments;
    std::vector<Vector> m_points;
    std::vector<Vector> m_deformed;
    Int32 m_interpolation = INTERPOLATION_LINEAR;
    Int32 m_subdivision = kDefaultSubdivision;
    std::vector<PointKey> m_pointKeys;
};

// A line object with the polyline in its two tags (for tests that need tables of their own).
std::unique_ptr<Object> MakeLineObject(const std::vector<SplineSegment>& segments, const std::vector<Vector>& points);

// Exact order of host times (denominators positive): a before b.
bool TimeBefore(const HostTime& a, const HostTime& b);

} // namespace kxhost

// A layer of a layer shader (kx/material.h): its type, its parameters (2002 links a shader) and,
// for a folder, the layers inside it, which firstChild answers for 2003.
struct HostShaderLayer {
    Int32 type = 0;
    BaseContainer params;
    std::vector<std::unique_ptr<HostShaderLayer>> children;
    HostShaderLayer* next = nullptr;
    // Appends a layer inside this folder; null when this layer is not a folder.
    HostShaderLayer* AddChild(Int32 childType);
};

namespace kxhost {

class Shader final : public Element, public virtual HostShader {
public:
    explicit Shader(Int32 type);
    ~Shader() override;
    HostShader* GetNext() const override;
    HostShader* GetPred() const override;
    HostShader* GetUp() const override;
    HostShader* GetDown() const override;
    HostShader* ToShader() override { return this; }
    // Substance shaders answer MSG_SUBSTANCE_GETBITMAP (substance.cpp).
    bool Message(Int32 id, void* data = nullptr) override;

    // --- the data of a shader plug-in (plugindata.cpp) ---
    // The HostShaderData its registration made, or null.
    HostShaderData* ShaderPluginData() const;
    // A render's use of the shader: its data's InitRender, then Output per sample, then
    // FreeRender. Without plug-in data InitRender answers 0 and every sample is black.
    Int32 InitRender(const InitRenderStruct& irs);
    Vector Sample(const ChannelData& cd);
    void FreeRender();

    // --- layers of a layer shader (material.cpp) ---
    // Appends a top layer; null when the shader is not a layer shader (Xlayer).
    HostShaderLayer* AddLayer(Int32 layerType);
    HostShaderLayer* FirstLayer() const { return m_layers.empty() ? nullptr : m_layers.front().get(); }
    const std::vector<std::unique_ptr<HostShaderLayer>>& Layers() const { return m_layers; }

protected:
    bool CopyKindTo(Element& copy) const override;

private:
    std::vector<std::unique_ptr<HostShaderLayer>> m_layers;
};

class NodeGraph;
namespace nodes {
struct MaterialNodeSpaces;
}
class Material final : public Element, public virtual HostMaterial {
public:
    explicit Material(Int32 type);
    ~Material() override;
    HostMaterial* GetNext() const override;
    HostMaterial* GetPred() const override;
    HostMaterial* ToMaterial() override { return this; }

    HostGraphNode* GetFirstGraphNode() const override;
    HostGraphNode* AddGraphNode(Int32 type) override;
    HostNodeMaster* GetNodeMaster() override;

    // The node graph of a graph material: the master its plug-in data allocated
    // (HostServices::AllocNodeMaster), else the host's own, made on first use.
    NodeGraph& Graph();
    NodeGraph* GraphIfAny() const { return m_pluginMaster ? m_pluginMaster : m_graph.get(); }
    // The material, what it owns and its graph's nodes with their shaders: a copy's graph, made
    // outside any document, joins the document with the material.
    void ForEach(const std::function<void(Element&)>& fn) override;
    // The master the plug-in data owns (null when none): set and cleared by the host's
    // AllocNodeMaster and FreeNodeMaster.
    NodeGraph* PluginMaster() const { return m_pluginMaster; }
    void SetPluginMaster(NodeGraph* master) { m_pluginMaster = master; }
    // The material plug-in's data, or null.
    MaterialData* MaterialPluginData() const;
    MaterialData* GetMaterialData() const override { return MaterialPluginData(); }

    // --- reflectance layers of a standard material (material.cpp) ---
    // The transparency layer (REFLECTION_FLAG_TRANS) is left out of count and index.
    Int32 GetReflectionLayerCount() const override;
    const ReflectionLayer* GetReflectionLayerIndex(Int32 index) const override;
    const ReflectionLayer* GetReflectionLayerTrans() const override;
    HostLayer* GetLayer(const HostDocument* doc) const override;
    bool GetLayerInfo(const HostDocument* doc, HostString& name, Vector& color) const override;
    bool SetLayer(HostLayer* layer) override;
    // The name of the layer the material lies on (empty: none).
    const std::string& LayerName() const { return m_layer; }
    // Appends a layer. False (nothing kept) for a material that is not a standard material, an
    // id already used or a second transparency layer. An id whose parameters do not fit 32-bit
    // ids is kept: the host answers it, its parameters cannot be set.
    bool AddReflectionLayer(const ReflectionLayer& layer);
    // Every layer in host order, the transparency layer among them.
    const std::vector<ReflectionLayer>& ReflectionLayers() const { return m_reflectionLayers; }
    // Parameter ReflectionLayerBase(id) + offset; false for an offset outside 0..511 or an id
    // past 32 bits.
    bool SetReflectionLayerParameter(Int32 id, Int32 offset, const HostVariant& value);
    // The material parameter id of a layer parameter; false as for SetReflectionLayerParameter.
    static bool ReflectionLayerParameterId(Int32 id, Int32 offset, Int32& out);

    // The graphs of a node material, one per node space (src/nodes); null until one is made.
    std::shared_ptr<nodes::MaterialNodeSpaces>& NodeSpaceState() { return m_nodeSpaces; }
    const std::shared_ptr<nodes::MaterialNodeSpaces>& NodeSpaceState() const { return m_nodeSpaces; }

protected:
    bool CopyKindTo(Element& copy) const override;

private:
    std::unique_ptr<NodeGraph> m_graph;
    NodeGraph* m_pluginMaster = nullptr; // owned by the plug-in data
    std::vector<ReflectionLayer> m_reflectionLayers;
    std::shared_ptr<nodes::MaterialNodeSpaces> m_nodeSpaces;
    std::string m_layer;
};

class VideoPost final : public Element, public virtual BaseVideoPost {
public:
    explicit VideoPost(Int32 type);
    BaseVideoPost* GetNext() const override;
    BaseVideoPost* GetPred() const override;
    BaseVideoPost* ToVideoPost() override { return this; }
};

class MultipassEntry final : public Element, public virtual HostMultipass {
public:
    MultipassEntry() : Element(Multipass) {}
    HostMultipass* GetNext() const override;
    HostMultipass* GetPred() const override;
    HostMultipass* ToMultipass() override { return this; }
};

class RenderSettings final : public Element, public virtual HostRenderSettings {
public:
    RenderSettings();
    HostRenderSettings* GetNext() const override;
    HostRenderSettings* GetPred() const override;
    HostRenderSettings* GetUp() const override;
    HostRenderSettings* GetDown() const override;
    BaseVideoPost* GetFirstVideoPost() const override;
    bool InsertVideoPost(BaseVideoPost* videoPost, BaseVideoPost* pred) override;
    HostMultipass* GetFirstMultipass() const override;
    bool InsertMultipass(HostMultipass* pass, HostMultipass* pred) override;
    HostRenderSettings* ToRenderSettings() override { return this; }

    // --- host side ---
    // Appends a video post of the type; null when the type is not a video-post type.
    VideoPost* AddVideoPost(Int32 type);
    MultipassEntry* AddMultipass(Int32 passKind);
    ElementList& VideoPosts() { return m_videoPosts; }
    ElementList& Multipasses() { return m_multipasses; }
    void ForEach(const std::function<void(Element&)>& fn) override;

private:
    ElementList m_videoPosts;
    ElementList m_multipasses;
};

class Take final : public Element, public virtual HostTake {
public:
    Take() : Element(TakeType) {}
    HostTake* GetNext() const override;
    HostTake* GetPred() const override;
    HostTake* GetUp() const override;
    HostTake* GetDown() const override;
    HostTake* ToTake() override { return this; }
};

class TakeData final : public HostTakeData {
public:
    explicit TakeData(Document* document);
    HostTake* GetMainTake() const override;
    HostTake* GetCurrentTake() const override;
    bool SetCurrentTake(HostTake* take) override;

    Take* Main() const;
    Take* AddTake(const std::string& name, Take* parent = nullptr);
    void TakeLeaving(const Element* e);
    ElementList& List() { return m_list; }

private:
    ElementList m_list; // holds the main take
    Take* m_current = nullptr;
};

// A port of a graph node. Input ports hold what feeds them (an output port, or inside a group
// the group's own input port); output ports of group nodes hold the port inside the group that
// they pass on.
class GraphNode;
class GraphPort final : public HostGraphPort {
public:
    GraphPort(GraphNode* node, Int32 mainId, bool input, Int32 flags = 0, Int32 dataType = 0)
        : m_node(node), m_mainId(mainId), m_input(input), m_flags(flags), m_dataType(dataType)
    {
    }
    ~GraphPort() override;
    Int32 GetMainId() const override { return m_mainId; }
    HostGraphNode* GetNode() const override;
    bool IsInput() const override { return m_input; }
    bool GetConnection(HostGraphNode*& node, HostGraphPort*& port) const override;
    Int32 GetConnectionCount() const override;
    bool GetDestination(Int32 index, HostGraphNode*& node, HostGraphPort*& port) const override;
    // Checked by the master's connection test when the node has one.
    bool Connect(HostGraphPort* source) override;
    Int32 GetDataType() const override { return m_dataType; }
    Int32 GetFlags() const override { return m_flags; }
    HostString GetName() const override { return m_name; }

    // Wires source into this port (replacing what fed it); null unwires. No test.
    void SetSource(GraphPort* source);
    GraphPort* Source() const { return m_source; }
    GraphNode* Node() const { return m_node; }
    void SetDataType(Int32 type) { m_dataType = type; }
    void SetName(const HostString& name) { m_name = name; }
    const std::vector<GraphPort*>& Fed() const { return m_fed; }
    void SetNode(GraphNode* node) { m_node = node; }

private:
    GraphNode* m_node;
    Int32 m_mainId;
    bool m_input;
    Int32 m_flags;
    Int32 m_dataType;
    HostString m_name;
    GraphPort* m_source = nullptr;
    std::vector<GraphPort*> m_fed; // ports this one feeds
};

class NodeGraph;
class GraphNode final : public Element, public virtual HostGraphNode {
public:
    explicit GraphNode(Int32 type) : Element(type) {}
    ~GraphNode() override;
    HostGraphNode* GetNext() const override;
    HostGraphNode* GetPred() const override;
    HostGraphNode* GetUp() const override;
    HostGraphNode* GetDown() const override;
    Int32 GetInPortCount() const override { return Int32(m_in.size()); }
    HostGraphPort* GetInPort(Int32 index) const override;
    HostGraphPort* GetInPortById(Int32 mainId) const override;
    Int32 GetOutPortCount() const override { return Int32(m_out.size()); }
    HostGraphPort* GetOutPort(Int32 index) const override;
    HostGraphNode* ToGraphNode() override { return this; }
    bool Message(Int32 id, void* data = nullptr) override;

    GraphPort* AddInPort(Int32 mainId) override;
    GraphPort* AddOutPort(Int32 mainId) override;
    GraphNode* AddChild(Int32 type, const std::string& name = {});

    // --- the graph-node system (graph.cpp) ---
    HostNodeMaster* GetNodeMaster() const override;
    BaseContainer* GetOperatorContainer() override { return GetDataInstance(); }
    BaseContainer* GetNodeData() override { return &m_viewData; }
    HostGraphNodeData* GetGraphNodeData() const override { return m_nodeData.get(); }
    // A second port of a kind and id is refused (null). The data type is what the node data's
    // port description answers (0 without one).
    GraphPort* AddPort(Int32 kind, Int32 mainId, Int32 flags = 0) override;
    bool RemovePort(HostGraphPort* port) override;
    bool RemovePort(HostGraphPort* port, bool notify) override;
    bool GetPortDescription(Int32 kind, Int32 id, HostPortDescription& description) const override;
    // Takes over another node's ports (with their wires), data, container and name; its own
    // ports go unwired (a master's restore).
    void TakeStateOf(GraphNode& other);
    // Cuts every wire of the node's ports.
    void Unwire();
    GraphPort* GetPortById(Int32 kind, Int32 mainId) const override;
    void GetPortIds(Int32 kind, HostPortIdList& list) const override;
    bool IsGroupNode() const override { return GetType() == GVgroup; }
    UInt32 GetParamState(Int32 id) const override;
    void SetParamState(Int32 id, UInt32 state, UInt32 mask) override;
    // The document of the master's owner.
    Document* OwningDocument() const override;
    bool GetParameter(const DescriptionId& id, HostVariant& value, Int32 flags) const override;
    bool SetParameter(const DescriptionId& id, const HostVariant& value, Int32 flags) override;
    // The node data's description when it builds one, else the host's of the type.
    bool GetDescription(ParameterDescription& description) const override;

    NodeGraph* Master() const { return m_master; }
    void SetMaster(NodeGraph* master);
    void SetNodeData(std::unique_ptr<HostGraphNodeData> data) { m_nodeData = std::move(data); }
    // The node data's type registration (or the host's own for its types); false for none.
    bool MakeNodeData();
    const std::vector<std::unique_ptr<GraphPort>>& InPorts() const { return m_in; }
    const std::vector<std::unique_ptr<GraphPort>>& OutPorts() const { return m_out; }

    // What a .kxd keeps of the node beyond its container.
    Int32 x = 0;
    Int32 y = 0;
    std::string uid;
    Int32 level = 0; // the disk level its data was read with or is written at

private:
    std::vector<std::unique_ptr<GraphPort>> m_in;
    std::vector<std::unique_ptr<GraphPort>> m_out;
    NodeGraph* m_master = nullptr;
    std::unique_ptr<HostGraphNodeData> m_nodeData;
    std::map<Int32, UInt32> m_paramStates;
    BaseContainer m_viewData; // the node's own container (its view rectangle)
};

// The steering and the result of a calculation run for tests (graph.cpp).
struct GraphRunResult {
    bool ok = false;
    Int32 error = 0;
    Int32 state = 0;
    // Output values of the run, by port.
    std::map<const HostGraphPort*, HostVariant> values;
    // How often each node was calculated in the run.
    std::map<const HostGraphNode*, Int32> calculations;
};

// A node graph: the node master of one owner element (a graph material, for one), which owns
// its root group node and everything below it.
class NodeGraph final : public HostNodeMaster {
public:
    explicit NodeGraph(Element* owner = nullptr);
    ~NodeGraph() override;
    HostElement* GetOwner() const override { return m_owner; }
    HostGraphNode* GetRoot() const override { return Root(); }
    HostGraphNode* CreateNode(HostGraphNode* parent, Int32 type, Int32 x, Int32 y) override;
    bool IsConnectionValid(HostGraphNode* source, HostGraphPort* output, HostGraphNode* dest,
                           HostGraphPort* input) const override;
    // The master in its document form, as one value of a ValueStream (other streams refuse it).
    bool Write(HostDataStream& stream) const override;
    bool Read(HostDataStream& stream, Int32 level) override;
    bool CopyTo(HostNodeMaster& dest) const override;
    HostCalculation* AllocCalculation() override;
    void FreeCalculation(HostCalculation* calculation) override;
    // One Calculate run; 0, the run's error, or -1 for a run that failed without one.
    Int32 Execute(HostCalculation* calculation, HostDocument* doc) override;
    // Removes every node; the root is named "Root" again.
    void Clear();

    // --- selection, clipboards, undo (graph.cpp) ---
    bool AddUndo() override;
    std::vector<HostGraphNode*> GetSelectedNodes() const override;
    HostNodeClipboard* CopyNodes(Int32 flags, bool selectedOnly) const override;
    void FreeClipboard(HostNodeClipboard*& clipboard) override;
    bool PasteNodes(const HostNodeClipboard* clipboard, Int32 select, Int32 flags, Int32 x, Int32 y, bool keepUids,
                    HostGraphNode* parent) override;
    // A uid no node of the master has.
    std::string NewUid() const;
    // Gives every node without a uid one.
    void EnsureUids();
    GraphNode* FindByUid(const std::string& uid) const;
    // The master's stored form, and its restore in place: nodes of the form whose uid survives
    // keep their objects (their container, name, data and ports become the form's), the others
    // are made; nodes the form lacks are freed.
    bool Snapshot(std::string& text) const;
    bool RestoreSnapshot(const std::string& text);
    // Whether the master still exists (undo steps outlive the materials they name).
    static bool IsLive(const NodeGraph* master);

    // A node under the root without InitNode or listed ports (tests and loads); null for a type
    // that is not a graph-node type.
    GraphNode* AddNode(Int32 type, const std::string& name = {});
    // The root's first node.
    GraphNode* FirstNode() const;
    GraphNode* Root() const;
    // Every node below the root, depth first.
    std::vector<GraphNode*> Nodes() const;
    // One calculation run: InitCalculation on every node, the nodes their AddToCalculationTable
    // put into the table calculated, FreeCalculation on every node.
    GraphRunResult Calculate(Document* document = nullptr);

private:
    static std::set<const NodeGraph*>& LiveMasters();
    Element* m_owner;
    ElementList m_nodes; // holds the root
};

// A port value converted to a port's data type (0 takes it as it is): builtin types between
// themselves, custom data types through their classes from and to the graph's string values.
// False when it does not convert.
bool ConvertGraphValue(const HostVariant& value, Int32 type, HostVariant& out);

// The host's object node (GVobject) fails its calculations while set (tests).
void SetObjectNodeFails(bool fails);
// The document's particle master with these data channels (graph.cpp).
Element& AddParticleMaster(Document& document, const std::vector<ParticleDataChannel>& channels);

// One point of the host's own renderer as a test states it: the light samples its illumination
// routine hands out in order; its area-light routine answers |N.L| and (R.V)^exponent
// (material.cpp).
class TestIllumination final : public HostIllumination {
public:
    void Illuminate(LightCallback callback, void* userData) override;
    void AreaLight(const HostLightSample& light, double exponent, Vector& diffuse, Vector& specular) override;
    std::vector<HostLightSample> lights;
    Int32 areaCalls = 0;
};

// A view of a document with its own editor camera (render.cpp).
class View final : public Element, public virtual HostView {
public:
    explicit View(Document* document);
    HostObject* GetEditorCamera() const override;
    HostObject* GetSceneCamera() const override;
    double GetViewValue() const override;
    // What the view shows (VIEWDRAWFLAG_*): lights and volume previews until set.
    Int32 GetDrawFlags() const override { return m_drawFlags; }
    void SetDrawFlags(Int32 flags) { m_drawFlags = flags; }
    Document* OwningDocument() const override { return m_document; }
    Object& EditorCamera() { return *m_camera; }

    // --- frames and drawing ---
    bool GetFrame(Int32 index, Int32& left, Int32& top, Int32& right, Int32& bottom) const override;
    // A view of width x height pixels: frame 0 is (0, 0)-(width - 1, height - 1), frame 1 the same
    // until set.
    void SetSize(Int32 width, Int32 height);
    void SetFrame(Int32 index, Int32 left, Int32 top, Int32 right, Int32 bottom);
    Int32 Width() const { return m_width; }
    Int32 Height() const { return m_height; }
    // Background colour, 0..1 per channel.
    void SetBackground(const Vector& colour) { m_background = colour; }
    const Vector& Background() const { return m_background; }

    void PrepareDrawing() override;
    void SetDrawingSpace(Int32 space) override;
    void SetDrawingDepth(Int32 depth) override;
    void DrawTexture(const HostBitmap* bitmap, const Vector* corners, const Vector* colours, const Vector* normals,
                     const Vector* uvw, Int32 count, Int32 mode, Int32 flags) override;
    void SetDrawingPen(const Vector& colour) override;
    void DrawLine2D(const Vector& a, const Vector& b) override;

    // What a drawing of the view put into it, in order; a new drawing (PrepareDrawing) starts
    // from nothing. Textures keep a copy of the bitmap's pixels (RGBA, 0..1; alpha 1 without an
    // alpha channel).
    struct DrawOp {
        enum class Kind { Prepare, Space, Depth, Texture, Pen, Line } kind = Kind::Prepare;
        Int32 value = 0; // Space, Depth; Texture: the mode
        Int32 flags = 0;
        std::vector<Vector> corners, colours, normals, uvw; // Texture; Line: its two ends in corners
        Vector pen{0, 0, 0};
        Int32 width = 0, height = 0;
        std::vector<float> pixels;
    };
    std::vector<DrawOp> DrawOps() const;
    void ClearDrawOps();
    // How often the view was drawn (Document::DrawViews).
    Int64 DrawCount() const { return m_drawCount; }
    void CountDraw() { ++m_drawCount; }

private:
    Document* m_document;
    std::unique_ptr<Object> m_camera;
    Int32 m_drawFlags = VIEWDRAWFLAG_LIGHTS | VIEWDRAWFLAG_VOLUMES;
    Int32 m_width = 0, m_height = 0;
    Int32 m_frames[2][4] = {{0, 0, -1, -1}, {0, 0, -1, -1}};
    Vector m_background{0.5, 0.5, 0.5};
    mutable std::mutex m_drawMutex;
    std::vector<DrawOp> m_drawOps;
    Int64 m_drawCount = 0;
};

// A scene hook of the host in a document. It owns an object tree that it hands out on message
// MSG_SCENEHOOK_OBJECTS (data: HostObject**, set to the first object or left alone).
class SceneHookElement final : public Element {
public:
    SceneHookElement(Int32 id, Document* document);
    bool Message(Int32 id, void* data = nullptr) override;
    Document* OwningDocument() const override { return m_document; }
    ElementList& Objects() { return m_objects; }
    void ForEach(const std::function<void(Element&)>& fn) override;

private:
    Document* m_document;
    ElementList m_objects{ElementList::Kind::HookObjects, this};
};

struct UndoStep {
    Int32 kind = 0;
    HostElement* element = nullptr;
    std::string elementName;
    // Changes (40, 41, 42): the element's container as it was before them.
    std::shared_ptr<BaseContainer> before;
    // ... and the rest of what it stores (matrix, modes, points, tag data), in an element of its
    // type that is in no document.
    std::shared_ptr<const Element> stored;
    // A graph node is found again by its master and uid (a restored master keeps its nodes by
    // uid, a freed node is not touched).
    NodeGraph* master = nullptr;
    std::string uid;
    // UNDOTYPE_MASTER: the master's whole stored form before the changes.
    std::shared_ptr<const std::string> snapshot;
    // UNDOTYPE_DELETE of an element that is no graph node: where it stood and, once destroyed,
    // the element itself, kept detached until undo puts it back or the history forgets it.
    // UNDOTYPE_NEW of such an element: the same, from its undo until a redo puts it back.
    struct Removal {
        ElementList* list = nullptr; // null: no place recorded
        Element* owner = nullptr;    // the list's owner element, found again by its marker
        HostMarker ownerMarker;
        HostMarker marker; // the element's own
        size_t position = 0;
        std::shared_ptr<Element> held;
        bool putBack = false; // the last undo put it back: a redo removes it again
    } removal;
};
// The undo step of HostNodeMaster::AddUndo.
constexpr Int32 UNDOTYPE_MASTER = -1;

class Document final : public Element, public virtual HostDocument {
public:
    Document();
    ~Document() override;

    // --- HostDocument ---
    HostObject* GetFirstObject() const override;
    bool InsertObject(HostObject* object, HostObject* parent, HostObject* pred) override;
    HostMaterial* GetFirstMaterial() const override;
    bool InsertMaterial(HostMaterial* material, HostMaterial* pred) override;
    HostMaterial* GetActiveMaterial() const override;
    void GetSelectedMaterials(std::vector<HostMaterial*>& out) const override;
    void SetActiveMaterial(HostMaterial* material) override;
    HostRenderSettings* GetFirstRenderSettings() const override;
    HostRenderSettings* GetActiveRenderSettings() override;
    bool SetActiveRenderSettings(HostRenderSettings* settings) override;
    bool InsertRenderSettings(HostRenderSettings* settings, HostRenderSettings* parent,
                              HostRenderSettings* pred) override;
    HostTakeData* GetTakeData() const override { return m_takes.get(); }
    HostPath GetFileName() const override;
    HostPath GetPath() const override;
    HostTime GetTime() const override { return m_time; }
    Int32 GetFps() const override { return m_fps; }
    Int32 GetOrientation() const override;
    HostElement* ResolveLink(const HostLink& link) const override;
    HostView* GetActiveView() const override { return m_activeView; }
    HostView* GetRenderView() const { return m_renderView; }
    Int32 GetViewCount() const override { return Int32(m_views.size()); }
    HostView* GetView(Int32 index) const override;
    HostElement* FindSceneHook(Int32 id) const override;
    bool ExecutePasses(HostThreadHandle* thread, Int32 flags) override;
    bool Evaluate(HostThreadHandle* thread, bool animation, bool expressions, bool caches, Int32 flags) override;
    bool StartUndo() override;
    bool AddUndo(Int32 kind, HostElement* element) override;
    bool EndUndo() override;
    HostDocument* GetDocument() const override { return const_cast<Document*>(this); }
    HostDocument* ToDocument() override { return this; }
    // A copy written and read back as a .kxd text, with the same file path, time and frame rate:
    // what the file does not keep (undo steps, executions, views' runtime state) the copy lacks.
    // Flags and translator do not apply to a whole document; it cannot be copied into another.
    HostElement* GetClone() const override;
    HostElement* GetClone(Int32 flags, HostAliasTranslator* translator) const override;
    bool CopyTo(HostElement* target, Int32 flags, HostAliasTranslator* translator) const override;
    Document* OwningDocument() const override { return const_cast<Document*>(this); }

    // --- host side: building ---
    // Appends a new object under parent (null: at the top); null for a type that is no object.
    Object* AddObject(Int32 type, const std::string& name, Object* parent = nullptr);
    Material* AddMaterial(Int32 type, const std::string& name);
    // A document message to every material, in document order (render notifications and the
    // like); the number of materials that answered false.
    Int32 SendMaterialMessage(Int32 id, void* data);
    // Appends render settings under parent (null: at the top).
    RenderSettings* AddRenderSettings(const std::string& name, RenderSettings* parent = nullptr);
    RenderSettings* RenderSettingsElement(); // the active ones
    void SetTakeData(std::unique_ptr<TakeData> takes) { m_takes = std::move(takes); }
    TakeData* Takes() const { return m_takes.get(); }
    // Sets parameters 1012 and 1013 from a file path in the host's form.
    void SetFilePath(const std::string& path);
    void SetTime(const HostTime& time) override { m_time = time; }
    void SetFps(Int32 fps) { m_fps = fps; }
    // Views (render.cpp); the first one added becomes the active one.
    View* AddView(const std::string& name);
    void SetActiveView(View* view) { m_activeView = view; }
    // The host's drawing of a view: its record starts anew, the looks framework's predicate is
    // asked about it, and every scene hook's draw callback gets it (SyncIprSessions, flags 4).
    // Null: the hooks' callbacks without a view.
    void DrawView(View* view);
    // Whether the last drawing of a view let the looks framework draw it (true without a predicate).
    bool LooksDrawnIn(const View* view) const;
    void SetRenderView(View* view) { m_renderView = view; }
    const std::vector<std::unique_ptr<View>>& Views() const { return m_views; }

    ElementList& Objects() { return m_objects; }
    ElementList& Materials() { return m_materials; }
    ElementList& RenderSettingsList() { return m_renderSettings; }
    // The document's Substance assets (substance.cpp).
    ElementList& SubstanceAssets() { return m_substanceAssets; }
    void ForEach(const std::function<void(Element&)>& fn) override;

    // --- looking in ---
    // Descriptions the document gives types: they replace the type's own for its elements.
    void SetDescriptions(std::vector<DocumentDescription> descriptions) { m_descriptions = std::move(descriptions); }
    const std::vector<DocumentDescription>& Descriptions() const { return m_descriptions; }
    const DocumentDescription* FindDescription(Int32 type) const;

    const std::vector<std::vector<UndoStep>>& UndoGroups() const { return m_undoGroups; }
    // Element::Destroy: an element of the document that a delete step of the last undo group
    // names is detached and kept by that step instead of freed; false when none names it.
    bool HoldDestroyed(Element& element);
    bool IsUndoOpen() const { return m_undoDepth > 0; }
    // While set, StartUndo refuses to open a group (as a host busy with another edit).
    void SetUndoRefused(bool refused) { m_undoRefused = refused; }
    // Reverts the last closed undo group: changed elements get their containers and names back,
    // inserted ones (44) are destroyed, masters are restored in place; the document change is
    // announced. False when there is none.
    bool Undo();
    // Makes the last undone group's changes again (containers, names and masters as they were
    // before its undo); a new group forgets what could be redone. False when there is none.
    bool Redo();
    bool CanRedo() const { return !m_redoGroups.empty(); }
    // HostNodeMaster::AddUndo: the master's snapshot as a step of the open group.
    bool AddMasterUndo(NodeGraph& master);

    // --- layers, scene hooks and executions (objects.cpp) ---
    using Layer = HostLayer;
    // Appends a layer; null when the name is empty or taken.
    Layer* AddLayer(const std::string& name, const LayerData& data = {});
    const Layer* FindLayer(const std::string& name) const;
    const std::vector<std::unique_ptr<Layer>>& Layers() const { return m_layers; }
    // The host's scene hook of the id, made on first use; its objects answer MSG_SCENEHOOK_OBJECTS.
    SceneHookElement& AddSceneHook(Int32 id);
    const std::map<Int32, std::unique_ptr<SceneHookElement>>& SceneHooks() const { return m_hooks; }
    // What the executions ran, in order: per call the scene hook's id and the priority; for a
    // plug-in object its type as id, the object, and whether it answered EXECUTION_RESULT_FAILED.
    struct ExecutionStep {
        Int32 hook;
        Int32 priority;
        const HostObject* object = nullptr;
        bool failed = false;
        friend bool operator==(const ExecutionStep&, const ExecutionStep&) = default;
    };
    const std::vector<ExecutionStep>& ExecutionTrace() const { return m_executionTrace; }
    Int64 ExecutionCount() const { return m_executions; }
    // The document time of each evaluation, in order. FailNextEvaluations makes the next that
    // many evaluations answer false without executing.
    const std::vector<HostTime>& EvaluationTimes() const { return m_evaluationTimes; }
    void FailNextEvaluations(Int32 failures) { m_evaluationFailures = failures; }

    // The objects of the document's object tree (not caches or scene-hook objects) that have
    // plug-in data of kind Object, in document order; kept as they join and leave.
    std::vector<Object*> PluginObjects();
    // An element of the document got (made) or lost its plug-in data.
    void PluginDataChanged(Element& e, bool made);

    // Marks a change of the document's shape that no insert or removal reported.
    void StructureChanged();
    // The link index follows the tree: an element and everything it owns join it when they are
    // inserted into the document and leave it when they are removed (ElementList, Element::Remove).
    void SubtreeJoined(Element& root);
    void SubtreeLeaving(Element& root);
    void MarkerChanging(Element& e, const HostMarker& next);

private:
    // Called before an element (and what is below it) leaves the document.
    void ElementLeaving(const Element* e);

    ElementList m_objects;
    ElementList m_materials;
    ElementList m_renderSettings;
    ElementList m_substanceAssets;
    std::vector<std::unique_ptr<Layer>> m_layers;
    std::unordered_map<std::string, Layer*> m_layersByName;
    std::map<Int32, std::unique_ptr<SceneHookElement>> m_hooks;
    std::vector<ExecutionStep> m_executionTrace;
    Int64 m_executions = 0;
    bool m_executing = false;
    std::vector<HostTime> m_evaluationTimes;
    Int32 m_evaluationFailures = 0;
    std::unique_ptr<TakeData> m_takes;
    std::vector<std::unique_ptr<View>> m_views;
    View* m_activeView = nullptr;
    std::map<const View*, bool> m_looksDrawn;
    View* m_renderView = nullptr;
    RenderSettings* m_active = nullptr;
    HostTime m_time{0, 1};
    Int32 m_fps = 30;
    // Undo of a delete step: the held element back at its place; false when it cannot go back.
    bool PutBack(UndoStep& step);
    std::vector<std::vector<UndoStep>> m_undoGroups;
    // Per undone group: the group, and the states its redo brings back.
    std::vector<std::pair<std::vector<UndoStep>, std::vector<UndoStep>>> m_redoGroups;
    std::vector<DocumentDescription> m_descriptions;
    Int32 m_undoDepth = 0;
    bool m_undoRefused = false;

    bool m_closing = false; // the destructor empties the lists: nothing is kept up to date
    // Plug-in objects anywhere in the document's trees (under m_linkMutex) and those of the
    // object tree in document order, rebuilt when the set or any tree changed.
    std::unordered_set<Object*> m_pluginObjects;
    std::vector<Object*> m_pluginOrder;
    UInt64 m_pluginOrderGeneration = 0;
    bool m_pluginOrderValid = false;
    mutable std::mutex m_linkMutex;
    // Looked up by the marker's bytes in place: resolving a link allocates nothing. Markers of up
    // to 16 bytes (every marker this host makes) are keyed inline, longer ones by their bytes.
    struct ShortMarker {
        UInt64 high = 0, low = 0;
        Int32 size = 0;
        friend bool operator==(const ShortMarker&, const ShortMarker&) = default;
    };
    struct ShortMarkerHash {
        size_t operator()(const ShortMarker& m) const
        {
            // Mixed so that the low bits, which pick the slot, depend on every byte.
            UInt64 h = (m.high * 0x9E3779B97F4A7C15ull) ^ m.low ^ (UInt64(m.size) << 59);
            h ^= h >> 33;
            h *= 0xFF51AFD7ED558CCDull;
            h ^= h >> 33;
            return size_t(h);
        }
    };
    static bool MakeShortMarker(const HostMarker& marker, ShortMarker& out);
    // The short-marker index: open addressing with linear probing, so that resolving a link in a
    // document of a million elements reads one slot, where a node-based map reads its bucket and
    // then its node. An empty slot holds no element. The interface is the part of
    // std::unordered_map that MarkerIndex uses.
    class FlatMarkerMap {
    public:
        struct Slot {
            ShortMarker first;
            Element* second = nullptr;
        };
        Slot* find(const ShortMarker& key) const;
        Slot* end() const { return nullptr; }
        std::pair<Slot*, bool> emplace(const ShortMarker& key, Element* e);
        void erase(Slot* slot);
        size_t size() const { return m_used; }

    private:
        size_t Home(const ShortMarker& key) const { return ShortMarkerHash()(key) & (m_slots.size() - 1); }
        void Grow();
        mutable std::vector<Slot> m_slots; // a power of two in size, at most half in use
        size_t m_used = 0;
    };
    struct MarkerKeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
    };
    // One element per marker; elements that share a marker with an indexed one wait behind it
    // (the first to join answers, the next one takes over when it leaves).
    template <class Key, class Hash, class First = std::unordered_map<Key, Element*, Hash, std::equal_to<>>>
    struct MarkerIndex {
        First first;
        std::unordered_multimap<Key, Element*, Hash, std::equal_to<>> shadowed;
        void Add(const Key& key, Element* e);
        void Drop(const Key& key, const Element* e);
    };
    void IndexMarker(const HostMarker& marker, Element* e);
    void UnindexMarker(const HostMarker& marker, const Element* e);
    MarkerIndex<ShortMarker, ShortMarkerHash, FlatMarkerMap> m_shortLinkIndex;
    MarkerIndex<std::string, MarkerKeyHash> m_linkIndex;
};

// A new element of the type, in no list; null for a type the host cannot make.
std::unique_ptr<Element> MakeElement(Int32 type);
// A new Substance asset (substance.cpp): no outputs, 64 x 64.
std::unique_ptr<Element> MakeSubstanceAsset();
// The outputs of a Substance asset, in order; null for any other element.
struct SubstanceOutput {
    HostString name;
    std::vector<HostSubstanceChannel> channels;
};
std::vector<SubstanceOutput>* SubstanceOutputsOf(Element* asset);
// The parameters a new camera object holds (render.cpp).
void SetCameraDefaults(BaseContainer& data);
// The parameters a new light object holds (render.cpp).
void SetLightDefaults(BaseContainer& data);
// The parameters a new standard material (Mmaterial) holds (material.cpp).
void SetStandardMaterialDefaults(BaseContainer& data);
// The parameters a new ambient-occlusion video post holds (render.cpp).
void SetAmbientOcclusionDefaults(BaseContainer& data);
// A fresh marker, unique in this session.
HostMarker NewMarker();

} // namespace kxhost
