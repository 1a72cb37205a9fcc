// Host scene elements, as interfaces the host implements. Owned by the host: an element inserted
// into a document belongs to it; one that is allocated and not inserted belongs to the caller,
// who inserts it or calls Destroy.
#pragma once
#include "kx/description.h"
#include "kx/values.h"

class HostDocument;
class HostObject;
class HostPolygonObject;
class HostTag;
class HostMaterial;
class HostShader;
class HostRenderSettings;
class BaseVideoPost;
class HostMultipass;
class HostTake;
class HostTakeData;
class HostGraphNode;
class HostGraphNodeData;
class HostNodeMaster;
class HostPortIdList;
struct HostPortDescription;
class HostView;
struct LayerData;
struct HostLayer; // a layer of a document, the host's own record
struct HierarchyHelp;
struct ReflectionLayer;
struct HostThreadHandle;
class ElementData;
class MaterialData;
class HostAliasTranslator;

// Host types. An element of a derived type is also of its base type.
enum : Int32 {
    Obase = 5155, // every object
    Opolygon = 5100,
    Ospline = 5101,
    Olight = 5102,
    Ocamera = 5103,
    Oinstance = 5126,
    Onull = 5140,
    // An object that reaches a material through the texture tag it links (OMATERIALLINK_TAG).
    Omateriallink = 1018561,

    Tbase = 5612, // every tag
    Tpoint = 5600,
    Tpolygon = 5604,
    Ttexture = 5616, // material assignment
    Tuvw = 5671,
    Tpolygonselection = 5673,
    Ttarget = 5676,
    Tvertexmap = 5682,
    Tnormal = 5711,
    Tphong = 5613, // smoothing of the host's own corner normals
    Tcompositing = 5637,
    Tvertexcolor = 431000045,
    Tbaseall = 5694,  // type test: every tag
    Tvariable = 5695, // type test: tags that hold per-point or per-polygon data

    Mbase = 5702, // every material
    Mmaterial = 5703,

    Xbase = 5707, // every shader
    Xcolor = 5832,
    Xbitmap = 5833,

    VPbase = 5709, // every video post
    Multipass = 300001048,
    RenderSettingsType = 110304,
    DocumentType = 110059,
    TakeType = 431000055,
    ViewType = 110305,

    GVbase = 1001101, // every graph node
    GVgroup = 1001102,
};

// Element bits.
enum : UInt32 {
    BIT_ACTIVE = 0x2,
    BIT_DISABLED = 0x4, // a switched-off video post, a disabled camera
};

// Change kinds of the change counters.
enum : UInt32 {
    DIRTYFLAGS_MATRIX = 0x2,
    DIRTYFLAGS_DATA = 0x4,
    DIRTYFLAGS_SELECT = 0x8,
    DIRTYFLAGS_CACHE = 0x10,
    DIRTYFLAGS_CHILDREN = 0x20,
    DIRTYFLAGS_ALL = 0xffffffffu,
};

// Host messages to elements.
enum : Int32 {
    MSG_UPDATE = 5, // the element's data changed: the host refreshes what shows it
    MSG_DESCRIPTION_COMMAND = 18, // a button of the element's description was pressed; data: DescriptionCommand
    MSG_MENU_CREATE = 22,         // the element was made from a menu; data: the HostDocument it goes into
    MSG_ELEMENT_REPLACED = 1073741828, // an element is being replaced; data: ElementReplaceData
};

// The data of MSG_ELEMENT_REPLACED, sent to every element that may link the replaced one.
struct ElementReplaceData {
    HostElement* element = nullptr;     // the element going away
    HostElement* replacement = nullptr; // the one taking its place
};

// The data of MSG_DESCRIPTION_COMMAND: the pressed button's parameter id and what the GUI that
// sent it adds.
struct DescriptionCommand {
    DescriptionCommand() = default;
    DescriptionCommand(const DescriptionId& button, const BaseContainer& added = BaseContainer())
        : id(button), data(added)
    {
    }
    DescriptionId id;
    BaseContainer data;
};

// Message 431000149 to an element: a text in two parts that a plug-in element may keep as its
// custom text (the element's plug-in decides what it stands for).
constexpr Int32 MSG_CUSTOM_TEXT = 431000149;
struct CustomTextMessage {
    HostString first;
    HostString second;
};

enum : Int32 { OMATERIALLINK_TAG = 5008 }; // link: a texture tag

// Undo step kinds.
enum : Int32 {
    UNDOTYPE_CHANGE = 40,
    UNDOTYPE_CHANGE_NOCHILDREN = 41,
    UNDOTYPE_CHANGE_SMALL = 42,
    UNDOTYPE_CHANGE_SELECTION = 43,
    UNDOTYPE_NEW = 44,
    UNDOTYPE_DELETE = 45,
};

// Sub-levels of a vector parameter.
enum : Int32 { VECTOR_X = 1000, VECTOR_Y = 1001, VECTOR_Z = 1002 };

// Document parameters.
enum : Int32 {
    DOCUMENT_PATH = 1012,     // the folder of the document's file
    DOCUMENT_FILENAME = 1013, // the file name
    DOCUMENT_MINTIME = 1020,  // time: the start of the document's frame range (0 when absent)
    DOCUMENT_MAXTIME = 1021,  // time: its end (the start when absent)
    DOCUMENT_SECONDMINTIME = 1022, // time: the start of the document's second frame range (the preview range)
    DOCUMENT_SECONDMAXTIME = 1023, // time: its end
    DOCUMENT_COLORPROFILE = 2101,
    DOCUMENT_LINEARWORKFLOW = 2102,
    DOCUMENT_UNITSCALE = 2117,
    DOCUMENT_ORIENTATION = 2118, // int: the editor's axis orientation, 0, 1 or 2 (0 when absent)
};

// Copy flags of HostElement::GetClone and CopyTo.
enum : Int32 {
    // A private copy: copying into an element of a document records no undo step and sends the
    // target no MSG_UPDATE, so nothing shows it as the user's edit (preview and scratch copies).
    // Without it such a copy is an edit: an undo step of the target when the document has an
    // open undo group, and MSG_UPDATE once the content is in. A clone belongs to no document, so
    // the flag changes nothing there.
    COPYFLAG_PRIVATE = 32,
};

// Redirects links among copied elements: while elements are copied through it, it records each
// copy against its original (and against what the original was itself copied from); Translate
// then makes every link in the copies that names a recorded original name its copy. Links to
// elements that were not copied stay. Made and freed by the host (Alloc, Free).
class HostAliasTranslator {
public:
    virtual ~HostAliasTranslator() = default;
    // The document the originals belong to; false for none. Copies recorded before it are kept.
    virtual bool Init(HostDocument* document) = 0;
    // Rewrites the recorded copies' links (their containers, nested ones included, those of the
    // nodes their graphs hold, and the element links their node-space ports hold); false when it
    // was not initialised. The copies must still
    // exist; afterwards nothing is recorded.
    virtual bool Translate() = 0;
    // How many copies are recorded.
    virtual Int32 GetCount() const = 0;

    // Null when the host has none to give.
    static HostAliasTranslator* Alloc();
    static void Free(HostAliasTranslator*& translator);
};

class HostElement {
public:
    virtual ~HostElement() = default;
    virtual Int32 GetType() const = 0;
    // Type test that follows the host's type inheritance.
    virtual bool IsInstanceOf(Int32 type) const = 0;
    virtual HostString GetName() const = 0;
    virtual void SetName(const HostString& name) = 0;
    virtual BaseContainer* GetDataInstance() = 0;
    virtual const BaseContainer* GetDataInstance() const = 0;
    virtual const HostMarker& GetMarker() const = 0;

    virtual UInt32 GetBits() const = 0;
    virtual void SetBits(UInt32 bits) = 0;
    // The sum of the change counters of the kinds in the mask.
    virtual UInt32 GetDirty(UInt32 kinds) const = 0;
    virtual void SetDirty(UInt32 kinds) = 0;

    // Parameters by id; false when the element has no such parameter (the value is then empty).
    virtual bool GetParameter(const DescriptionId& id, HostVariant& value, Int32 flags) const = 0;
    virtual bool SetParameter(const DescriptionId& id, const HostVariant& value, Int32 flags) = 0;
    // The element's parameter layout.
    virtual bool GetDescription(ParameterDescription& description) const = 0;
    // Sends a host message (MSG_UPDATE ...) to the element.
    virtual bool Message(Int32 id, void* data = nullptr) { (void)id, (void)data; return true; }
    // Whether the parameter is editable now (the element's plug-in decides for plug-in types).
    virtual bool GetEnabling(const DescriptionId& id) const { (void)id; return true; }
    // A copy of the element and what it owns (children, tags, shaders; not generated caches),
    // in no list and owned by the caller; null when the element cannot be copied. Links in the
    // copy still name what the original's links name.
    virtual HostElement* GetClone() const { return nullptr; }
    // The same with copy flags (COPYFLAG_*): a translator, when given, records every element
    // copied against its original, so that its Translate can make the copy link its own parts.
    virtual HostElement* GetClone(Int32 flags, HostAliasTranslator* translator) const
    {
        (void)flags, (void)translator;
        return nullptr;
    }
    // Copies the element's content (parameters, what it owns, plug-in data) into target, an
    // element of the same type that keeps its marker and its place in its document, so links to
    // it still find it. What target owned before is freed. False, with target unchanged, for a
    // target of another type, the element itself or one it lies in, or when the copy cannot be
    // made; false also when the plug-in refuses to copy its data into the target's.
    virtual bool CopyTo(HostElement* target, Int32 flags, HostAliasTranslator* translator) const
    {
        (void)target, (void)flags, (void)translator;
        return false;
    }
    // The plug-in data the element's type registration made for it (kx/plugins.h), or null for
    // host types and elements without any.
    virtual ElementData* GetNodeData() const { return nullptr; }
    // Whether any parameter of the element is animated.
    virtual bool HasAnimationTracks() const { return false; }

    // Links of the list or tree the element lives in.
    virtual HostElement* GetNext() const = 0;
    virtual HostElement* GetPred() const = 0;
    virtual HostElement* GetUp() const = 0;
    virtual HostElement* GetDown() const = 0;
    // The document the element belongs to, or null.
    virtual HostDocument* GetDocument() const = 0;

    // Shaders the element owns.
    virtual HostShader* GetFirstShader() const = 0;
    // Inserts behind pred, at the head when pred is null; the element takes ownership.
    virtual bool InsertShader(HostShader* shader, HostShader* pred = nullptr) = 0;

    // Takes the element out of its list; the caller owns it again.
    virtual void Remove() = 0;
    // Removes the element and frees it with everything below it.
    virtual void Destroy() = 0;

    // Typed views; null when the element is not of that kind.
    virtual HostObject* ToObject() { return nullptr; }
    virtual HostPolygonObject* ToPolygonObject() { return nullptr; }
    virtual HostTag* ToTag() { return nullptr; }
    virtual HostMaterial* ToMaterial() { return nullptr; }
    virtual HostShader* ToShader() { return nullptr; }
    virtual BaseVideoPost* ToVideoPost() { return nullptr; }
    virtual HostMultipass* ToMultipass() { return nullptr; }
    virtual HostRenderSettings* ToRenderSettings() { return nullptr; }
    virtual HostTake* ToTake() { return nullptr; }
    virtual HostGraphNode* ToGraphNode() { return nullptr; }
    virtual HostDocument* ToDocument() { return nullptr; }

    // A new element of the host type, not inserted anywhere; null when the host cannot make one.
    static HostElement* Alloc(Int32 type);
    // The name and colour of the layer the element lies on in the document; false for none.
    virtual bool GetLayerInfo(const HostDocument* doc, HostString& name, Vector& color) const
    {
        (void)doc, (void)name, (void)color;
        return false;
    }
};

// Texture-tag parameters (Ttexture).
enum : Int32 {
    TEXTURETAG_OFFSET_U = 1000, // real
    TEXTURETAG_OFFSET_V = 1001, // real
    TEXTURETAG_LENGTH_U = 1002, // real (1)
    TEXTURETAG_LENGTH_V = 1003, // real (1)
    TEXTURETAG_PROJECTION = 1004, // int: TEXTUREPROJECTION_*
    TEXTURETAG_RESTRICTION = 1006, // text: name of a polygon selection tag
    TEXTURETAG_MATERIAL = 1010, // link
    TEXTURETAG_POSITION = 1011, // vector
    TEXTURETAG_SIZE = 1012, // vector (100, 100, 100)
    TEXTURETAG_ROTATION = 1013, // vector (radians: heading, pitch, bank)
    TEXTURETAG_CAMERA = 1017, // link: the camera of a camera-map projection
};
enum : Int32 {
    TEXTUREPROJECTION_SPHERICAL = 0,
    TEXTUREPROJECTION_CYLINDRICAL = 1,
    TEXTUREPROJECTION_FLAT = 2,
    TEXTUREPROJECTION_CUBIC = 3,
    TEXTUREPROJECTION_FRONTAL = 4,
    TEXTUREPROJECTION_SPATIAL = 5,
    TEXTUREPROJECTION_UVW = 6,
    TEXTUREPROJECTION_SHRINKWRAP = 7,
    TEXTUREPROJECTION_CAMERAMAP = 8,
};

// Phong-tag parameters (Tphong).
enum : Int32 {
    PHONGTAG_ANGLE_LIMIT = 1000, // bool: smooth only across polygons within the angle (false)
    PHONGTAG_ANGLE = 1001,       // real: the smoothing angle, radians (80 degrees)
};

// One selected range of a selection tag, both ends included.
struct SelectionRange {
    Int32 first = 0, last = 0;
    friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

class HostTag : public virtual HostElement {
public:
    HostTag* GetNext() const override = 0;
    HostTag* GetPred() const override = 0;
    // The object the tag is on.
    virtual HostObject* GetObject() const = 0;

    // Data tags (IsInstanceOf(Tvariable)) hold a block of elements: UVW tags a polygon each
    // (four corners of three doubles: u, v, w), normal tags a polygon each (four corners of three
    // floats), vertex maps a float per point, vertex colour tags four floats (r, g, b, a) per
    // point, or per polygon sixteen (four corners) when the tag is per corner. The count may
    // differ from the object's. Other tags answer 0 and null.
    virtual Int32 GetDataCount() const { return 0; }
    virtual Int32 GetDataElementSize() const { return 0; }
    virtual const void* GetDataAddressR() const { return nullptr; }
    virtual void* GetDataAddressW() { return nullptr; }
    // New elements are zero; false for a negative count or a tag without data.
    virtual bool ResizeData(Int32 count) { (void)count; return false; }
    // Vertex colour tags: per point or per polygon corner; changing it empties the data.
    virtual bool IsPerPointColor() const { return false; }
    virtual bool SetPerPointColor(bool perPoint) { (void)perPoint; return false; }

    // Selection tags (Tpolygonselection): the selected ranges, ascending and apart.
    virtual Int32 GetSelectionRangeCount() const { return 0; }
    virtual bool GetSelectionRange(Int32 index, SelectionRange& range) const { (void)index, (void)range; return false; }
    virtual bool IsSelected(Int32 index) const { (void)index; return false; }
    virtual Int32 GetSelectedCount() const { return 0; }
    // Ranges are sorted and merged; false for a range with first above last or below 0.
    virtual bool SetSelectionRanges(const SelectionRange* ranges, Int32 count) { (void)ranges, (void)count; return false; }

    static HostTag* Alloc(Int32 type);
};

class HostObject : public virtual HostElement {
public:
    HostObject* GetNext() const override = 0;
    HostObject* GetPred() const override = 0;
    HostObject* GetUp() const override = 0;
    HostObject* GetDown() const override = 0;

    virtual HostTag* GetFirstTag() const = 0;
    // The nr-th tag of the type (counting from 0), or null.
    virtual HostTag* GetTag(Int32 type, Int32 nr = 0) const = 0;
    // Inserts behind pred, at the head when pred is null; the object takes ownership.
    virtual bool InsertTag(HostTag* tag, HostTag* pred = nullptr) = 0;
    // Allocates a tag of the type and appends it; null when that is not a tag type.
    virtual HostTag* MakeTag(Int32 type) = 0;

    // Placement relative to the parent, and in the world.
    virtual Matrix GetMl() const = 0;
    virtual void SetMl(const Matrix& m) = 0;
    virtual Matrix GetMg() const = 0;

    // The generator whose generated cache holds this object, or null.
    virtual HostObject* GetCacheParent() const = 0;
    // The generated cache of a generator, or null.
    virtual HostObject* GetCache() const = 0;
    // A volume builder's grid (kx/volume.h); null for other objects.
    virtual const class HostVolumeGrid* GetVolumeGrid() const { return nullptr; }
    // The deformed copy of the object, or null (kx/scene.h).
    virtual HostObject* GetDeformCache() const = 0;
    // OBJECT_MODE_EDITOR, OBJECT_MODE_RENDER or OBJECT_MODE_ENABLED (kx/scene.h).
    virtual Int32 GetMode(Int32 mode) const = 0;
    // The record of the layer the object lies on in the document, or null for none.
    virtual const LayerData* GetLayerData(const HostDocument* doc) const = 0;
    // Whether the object shows in the view of the mode (CHECKMODE_*, kx/draw.h): its own and its
    // parents' editor (and render) modes and its layer allow it.
    virtual bool CheckMode(Int32 mode) const { (void)mode; return true; }
    // Generated caches (kx/draw.h): true when the host wants the cache built again (there is
    // none yet, or the host dropped it).
    virtual bool CheckCache(const HierarchyHelp& help) const { (void)help; return true; }
    // Whether the object changed in the kinds (DIRTYFLAGS_*) since its cache was last asked for.
    virtual bool IsDirty(UInt32 kinds) const { (void)kinds; return true; }

    static HostObject* Alloc(Int32 type);
};

struct CPolygon {
    Int32 a = 0, b = 0, c = 0, d = 0; // a triangle has c == d
    friend bool operator==(const CPolygon&, const CPolygon&) = default;
};

class HostPolygonObject : public virtual HostObject {
public:
    virtual Int32 GetPointCount() const = 0;
    virtual const Vector* GetPointR() const = 0;
    virtual Vector* GetPointW() = 0;
    virtual Int32 GetPolygonCount() const = 0;
    virtual const CPolygon* GetPolygonR() const = 0;
    virtual CPolygon* GetPolygonW() = 0;
    // Sets the counts (new points at the origin, new polygons all 0); false for negative counts.
    virtual bool ResizeObject(Int32 points, Int32 polygons) = 0;
    // The host's corner normals, smoothed as the object's phong tag (Tphong) says: four corners
    // of three floats per polygon (corner c of polygon k at 12k + 3c), allocated by the host and
    // freed by the caller with HostServices::Free; null without a phong tag or polygons.
    virtual float* CreatePhongNormals() const { return nullptr; }
};

class HostView;
// A new UVW tag (not inserted; the caller destroys it) with the texture coordinates that the
// texture tag's projection gives the object's polygons, the object placed at objectMatrix and
// the tag's object at tagObjectMatrix; frontal projections look through the view's camera,
// camera-map projections through the tag's camera (TEXTURETAG_CAMERA). Null when the tag is no
// texture tag, its projection is UVW, or a camera the projection needs is missing.
HostTag* GenerateUVW(const HostPolygonObject* object, const Matrix& objectMatrix, const HostTag* textureTag,
                     const Matrix& tagObjectMatrix, const HostView* view);

class HostShader : public virtual HostElement {
public:
    HostShader* GetNext() const override = 0;
    HostShader* GetPred() const override = 0;
    HostShader* GetUp() const override = 0;
    HostShader* GetDown() const override = 0;
    static HostShader* Alloc(Int32 type);
};

class HostMaterial : public virtual HostElement {
public:
    HostMaterial* GetNext() const override = 0;
    HostMaterial* GetPred() const override = 0;
    // Graph materials keep a node graph with their plug-in data: its first top node (null for a
    // material without one), and a new top node of a graph-node type (null for another type).
    virtual HostGraphNode* GetFirstGraphNode() const { return nullptr; }
    virtual HostGraphNode* AddGraphNode(Int32 type) { (void)type; return nullptr; }
    // The master of the material's node graph (kx/graph.h), made on first use; null for a
    // material without one.
    virtual HostNodeMaster* GetNodeMaster() { return nullptr; }
    // The data the material's plug-in registration made for it (kx/plugins.h), or null.
    virtual MaterialData* GetMaterialData() const { return nullptr; }
    // The standard material's reflectance layers (kx/material.h), without its transparency layer,
    // which GetReflectionLayerTrans answers (null when it has none). Other types have none.
    virtual Int32 GetReflectionLayerCount() const { return 0; }
    virtual const ReflectionLayer* GetReflectionLayerIndex(Int32 index) const { (void)index; return nullptr; }
    virtual const ReflectionLayer* GetReflectionLayerTrans() const { return nullptr; }
    // The layer of the document the material lies on, or null; SetLayer(null) takes it off.
    virtual HostLayer* GetLayer(const HostDocument* doc) const { (void)doc; return nullptr; }
    virtual bool SetLayer(HostLayer* layer) { (void)layer; return false; }
    static HostMaterial* Alloc(Int32 type);
};

class BaseVideoPost : public virtual HostElement {
public:
    BaseVideoPost* GetNext() const override = 0;
    BaseVideoPost* GetPred() const override = 0;
    static BaseVideoPost* Alloc(Int32 type);
};

// One entry of the render settings' Multi-Pass list; its pass kind is integer entry 1000.
class HostMultipass : public virtual HostElement {
public:
    HostMultipass* GetNext() const override = 0;
    HostMultipass* GetPred() const override = 0;
    static HostMultipass* Alloc();
};

class HostRenderSettings : public virtual HostElement {
public:
    HostRenderSettings* GetNext() const override = 0;
    HostRenderSettings* GetPred() const override = 0;
    HostRenderSettings* GetUp() const override = 0;
    HostRenderSettings* GetDown() const override = 0;

    virtual BaseVideoPost* GetFirstVideoPost() const = 0;
    // Inserts behind pred, at the head when pred is null; the settings take ownership.
    virtual bool InsertVideoPost(BaseVideoPost* videoPost, BaseVideoPost* pred = nullptr) = 0;
    virtual HostMultipass* GetFirstMultipass() const = 0;
    virtual bool InsertMultipass(HostMultipass* pass, HostMultipass* pred = nullptr) = 0;
};

class HostTake : public virtual HostElement {
public:
    HostTake* GetNext() const override = 0;
    HostTake* GetPred() const override = 0;
    HostTake* GetUp() const override = 0;
    HostTake* GetDown() const override = 0;
};

// A document's takes: a tree below the main take, one of them current.
class HostTakeData {
public:
    virtual ~HostTakeData() = default;
    virtual HostTake* GetMainTake() const = 0;
    virtual HostTake* GetCurrentTake() const = 0;
    virtual bool SetCurrentTake(HostTake* take) = 0;
};

// A port of a graph node; input ports are fed by one connection.
class HostGraphPort {
public:
    virtual ~HostGraphPort() = default;
    virtual Int32 GetMainId() const = 0;
    virtual HostGraphNode* GetNode() const = 0;
    virtual bool IsInput() const = 0;
    // What the port is wired to: for an input port the output port feeding it; for an output
    // port of a group node the port inside the group that it passes on. False when unwired.
    virtual bool GetConnection(HostGraphNode*& node, HostGraphPort*& port) const = 0;
    virtual Int32 GetConnectionCount() const = 0;
    // Output ports: the input port of the index among those this port feeds; false past the end.
    virtual bool GetDestination(Int32 index, HostGraphNode*& node, HostGraphPort*& port) const
    {
        (void)index;
        node = nullptr;
        port = nullptr;
        return false;
    }
    // Wires an output port of another node into this input port (null unwires); false when
    // either side is not such a port.
    virtual bool Connect(HostGraphPort* source) { (void)source; return false; }
    // GVPORT_INPUT or GVPORT_OUTPUT (kx/graph.h), the data type its values convert to (0 any).
    virtual Int32 GetKind() const { return IsInput() ? 1 : 2; }
    virtual Int32 GetDataType() const { return 0; }
    virtual Int32 GetFlags() const { return 0; }
    // The port's name as the node's description gives it.
    virtual HostString GetName() const { return HostString(); }
};

class HostGraphNode : public virtual HostElement {
public:
    HostGraphNode* GetNext() const override = 0;
    HostGraphNode* GetPred() const override = 0;
    HostGraphNode* GetUp() const override = 0;
    HostGraphNode* GetDown() const override = 0;
    virtual Int32 GetInPortCount() const = 0;
    virtual HostGraphPort* GetInPort(Int32 index) const = 0;
    // The input port with the main id, or null.
    virtual HostGraphPort* GetInPortById(Int32 mainId) const = 0;
    virtual Int32 GetOutPortCount() const = 0;
    virtual HostGraphPort* GetOutPort(Int32 index) const = 0;
    // New ports with the main id; null when the node takes none.
    virtual HostGraphPort* AddInPort(Int32 mainId) { (void)mainId; return nullptr; }
    virtual HostGraphPort* AddOutPort(Int32 mainId) { (void)mainId; return nullptr; }
    // The graph-node system (kx/graph.h): the master that holds the node, its parameters (the
    // operator container), its plug-in data, and ports by kind and id.
    virtual HostNodeMaster* GetNodeMaster() const { return nullptr; }
    virtual BaseContainer* GetOperatorContainer() { return nullptr; }
    virtual HostGraphNodeData* GetGraphNodeData() const { return nullptr; }
    virtual HostGraphPort* AddPort(Int32 kind, Int32 mainId, Int32 flags = 0)
    {
        (void)kind, (void)mainId, (void)flags;
        return nullptr;
    }
    // Unwires and removes the port; false for a port of another node.
    virtual bool RemovePort(HostGraphPort* port) { (void)port; return false; }
    // The same; with notify the node's data hears of it (MSG_UPDATE) and the views showing the
    // node draw it again.
    virtual bool RemovePort(HostGraphPort* port, bool notify) { (void)notify; return RemovePort(port); }
    // What the node's data says of a port of the kind and id; false when it says nothing.
    virtual bool GetPortDescription(Int32 kind, Int32 id, HostPortDescription& description) const
    {
        (void)kind, (void)id, (void)description;
        return false;
    }
    // The node's own container, apart from its parameters (the operator container): where views
    // keep the node's rectangle (kx/nodeview.h).
    virtual BaseContainer* GetNodeData() { return GetDataInstance(); }
    // Selected in its master's views (the node's BIT_ACTIVE).
    bool IsSelected() const { return (GetBits() & BIT_ACTIVE) != 0; }
    virtual HostGraphPort* GetPortById(Int32 kind, Int32 mainId) const { (void)kind, (void)mainId; return nullptr; }
    virtual void GetPortIds(Int32 kind, HostPortIdList& list) const { (void)kind, (void)list; }
    virtual bool IsGroupNode() const { return false; }
    // The state word the host keeps per parameter of the node (PARAMSTATE_*); 0 for a parameter
    // without one. The setter changes the bits of mask to those of state.
    virtual UInt32 GetParamState(Int32 id) const { (void)id; return 0; }
    virtual void SetParamState(Int32 id, UInt32 state, UInt32 mask) { (void)id, (void)state, (void)mask; }
};
// Bits of a graph node's parameter state: the parameter is fed by a connected port, so the
// attribute manager shows it locked.
enum : UInt32 { PARAMSTATE_LOCKED = 0x1 };

class HostDocument : public virtual HostElement {
public:
    virtual HostObject* GetFirstObject() const = 0;
    // Inserts under parent (null: at the top) behind pred (null: first); takes ownership.
    virtual bool InsertObject(HostObject* object, HostObject* parent = nullptr, HostObject* pred = nullptr) = 0;
    virtual HostMaterial* GetFirstMaterial() const = 0;
    virtual bool InsertMaterial(HostMaterial* material, HostMaterial* pred = nullptr) = 0;
    // The active material (the first selected one in document order), or null.
    virtual HostMaterial* GetActiveMaterial() const = 0;
    // The selected materials in the order they were selected, the most recent last.
    virtual void GetSelectedMaterials(std::vector<HostMaterial*>& out) const { (void)out; }
    // A new material selection: only the material (null: none) is selected, and active.
    virtual void SetActiveMaterial(HostMaterial* material) = 0;

    virtual HostRenderSettings* GetFirstRenderSettings() const = 0;
    virtual HostRenderSettings* GetActiveRenderSettings() = 0;
    virtual bool SetActiveRenderSettings(HostRenderSettings* settings) = 0;
    virtual bool InsertRenderSettings(HostRenderSettings* settings, HostRenderSettings* parent = nullptr,
                                      HostRenderSettings* pred = nullptr) = 0;
    // Null for a document without takes.
    virtual HostTakeData* GetTakeData() const = 0;

    // The document's file name and folder (parameters 1013 and 1012); empty before it is saved.
    virtual HostPath GetFileName() const = 0;
    virtual HostPath GetPath() const = 0;
    virtual HostTime GetTime() const = 0;
    virtual Int32 GetFps() const = 0;
    // The editor's axis orientation (DOCUMENT_ORIENTATION): 0, 1 or 2.
    virtual Int32 GetOrientation() const = 0;

    // The element with the link's marker, anywhere in the document, or null.
    virtual HostElement* ResolveLink(const HostLink& link) const = 0;
    // The view the user looks through (kx/render.h), or null for a document without views.
    virtual HostView* GetActiveView() const = 0;
    // The document's views in their order; null for an index out of range.
    virtual Int32 GetViewCount() const = 0;
    virtual HostView* GetView(Int32 index) const = 0;
    // The document's scene hook of the id (messages reach it through HostElement::Message), or null.
    virtual HostElement* FindSceneHook(Int32 id) const = 0;
    // One execution of the document: every scene hook at each of its priorities, lowest first.
    // After an execution of the host's own (thread null) the hooks' SyncIprSessions draw the
    // active view. False when an execution is already running.
    virtual bool ExecutePasses(HostThreadHandle* thread, Int32 flags) = 0;
    // Moves the document to a time; nothing is evaluated until Evaluate.
    virtual void SetTime(const HostTime& time) = 0;
    // Evaluates the document at its time (animation, expressions and caches as asked), which
    // runs one execution with the flags. False when the evaluation failed or an execution runs.
    virtual bool Evaluate(HostThreadHandle* thread, bool animation, bool expressions, bool caches, Int32 flags) = 0;

    // Undo groups: steps are recorded only inside a group.
    virtual bool StartUndo() = 0;
    virtual bool AddUndo(Int32 kind, HostElement* element) = 0;
    virtual bool EndUndo() = 0;
};
