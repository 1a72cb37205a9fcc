// The host's side of object plug-ins in the viewport (kx/draw.h): a draw context that records
// what an object draws, and the host calls that draw objects, move their handles, ask their size,
// build their generated caches and switch their generated output off.
#pragma once
#include <kx/draw.h>
#include <kx/nodes.h>

#include <string>

#include <map>
#include <memory>
#include <vector>

namespace kxhost {

class Object;
class View;
class Document;

// One call an object made on the draw context, with the matrix and pen colour current then.
// A viewport material whose colour attributes come from textures: the description, and per
// textured attribute its image (rows top-down, v = 1 at the top) and the UV scale it is read at.
struct ViewportShading {
    struct Layer {
        std::string attribute;
        zentor::PreviewOutputImage image;
        double scaleU = 1, scaleV = 1;
    };
    zentor::DataDictionary description;
    std::vector<Layer> layers;
    // The colour at the texture coordinates (linear, clamped to 0..1): each layer's nearest
    // texel, the coordinates scaled and wrapped, in place of its attribute's value.
    Vector At(double u, double v) const;
};

struct DrawRecord {
    enum class Kind { Matrix, Pen, Line, LineStrip, Circle, Handle, Points, Material, Polygon };
    Kind kind = Kind::Matrix;
    Matrix matrix;              // Matrix: the new matrix; otherwise the one the points are in
    Vector pen{0, 0, 0};        // Pen: the new colour; otherwise the colour drawn in
    std::vector<Vector> points; // Line: its two ends; LineStrip, Points: the points; Handle: its position
    bool closed = false;        // LineStrip
    Matrix circle;              // Circle: the circle's own matrix
    Int32 style = 0;            // Handle
    // Material: the viewport material of an object (object, material, the bundle it was asked
    // in, its description and texture URLs). Polygon: a polygon of the object in world space
    // (points) and the colour it is drawn in (pen).
    const HostObject* object = nullptr;
    const HostMaterial* material = nullptr;
    std::string bundle;
    Int64 stamp = 0; // the graph's modification stamp the description was asked at
    zentor::DataDictionary description;
    zentor::DataDictionary textureUrls;
    // Polygon of a textured material: the corners' texture coordinates (its UVW tag) and the
    // shading that turns them into colours; null when the polygon is drawn in pen alone.
    std::vector<Vector> uvw;
    std::shared_ptr<const ViewportShading> shading;
};

// A Draw call the host made through DrawObject.
struct DrawCall {
    const HostObject* object = nullptr;
    Int32 pass = 0;
    Int32 viewFlags = 0; // the view's draw flags (0 without a view)
    Int32 result = 0;
    // The call's records: Records()[firstRecord, endRecord).
    size_t firstRecord = 0, endRecord = 0;
};

// A box the object asked TestBoxVisible about.
struct BoxTest {
    Vector centre;
    Vector halfSize;
    Matrix matrix;
};

class RecordingDrawContext final : public HostDrawContext {
public:
    void SetMatrix(const Matrix& m) override;
    void SetPen(const Vector& colour) override;
    void DrawLine(const Vector& a, const Vector& b) override;
    void DrawLineStrip(const Vector* points, Int32 count, bool closed) override;
    void DrawCircle(const Matrix& circle) override;
    void DrawHandle(const Vector& position, Int32 style) override;
    void DrawPoints(const Vector* points, Int32 count) override;
    bool TestBoxVisible(const Vector& centre, const Vector& halfSize, const Matrix& m) const override;
    Int32 GetHighlightHandle(const HostObject* object) const override;

    // --- steering ---
    // The answer of TestBoxVisible (visible until set).
    void SetBoxVisible(bool visible) { m_boxVisible = visible; }
    // The highlighted handle of every object, and of one object (which wins); -1 for none.
    void SetHighlightHandle(Int32 index) { m_highlight = index; }
    void SetHighlightHandle(const HostObject* object, Int32 index) { m_highlightOf[object] = index; }

    // --- looking in ---
    const std::vector<DrawRecord>& Records() const { return m_records; }
    // The records of one kind, in order.
    std::vector<DrawRecord> RecordsOf(DrawRecord::Kind kind) const;
    // The records one Draw call made.
    std::vector<DrawRecord> RecordsOf(const DrawCall& call) const;
    const std::vector<DrawCall>& Calls() const { return m_calls; }
    const std::vector<BoxTest>& BoxTests() const { return m_boxTests; }
    void Clear();

    // The viewport material pass's records.
    void AddMaterial(DrawRecord record);
    void AddPolygon(const HostObject* object, std::vector<Vector> points, const Vector& colour,
                    std::vector<Vector> uvw = {}, std::shared_ptr<const ViewportShading> shading = nullptr);

private:
    friend Int32 DrawObject(Object& object, Int32 pass, View* view, RecordingDrawContext& dc);
    DrawRecord& Add(DrawRecord::Kind kind);

    std::vector<DrawRecord> m_records;
    std::vector<DrawCall> m_calls;
    mutable std::vector<BoxTest> m_boxTests;
    Matrix m_matrix;
    Vector m_pen{0, 0, 0};
    bool m_boxVisible = true;
    Int32 m_highlight = -1;
    std::map<const HostObject*, Int32> m_highlightOf;
};

// Runs the object's plug-in Draw for the pass in the view (null: none) and keeps the call in dc.
// Each call starts with the identity matrix and a black pen. An object without plug-in data is
// drawn by the host itself: nothing is recorded but the call, answered DRAWRESULT_SKIP.
Int32 DrawObject(Object& object, Int32 pass, View* view, RecordingDrawContext& dc);

// --- viewport materials ---
// The editor's material pass: each polygon object drawn in the editor, in its texture tag's
// material. A node material whose space names an exchange class gets one exchange that the
// document keeps, initialised with the space's first exchange bundle (or the one set below), the
// graph, its first end node and its solo node, and asked again only once the graph's stamp moved;
// a plain standard material draws colour 2100 x brightness 2101. After each export the
// non-constant attributes are baked at 256 x 256 by the provider the exchange's texture request
// names; polygons of a material with textured colour attributes carry their UVW tag's corners
// and the shading. Records a Material and the Polygon records of each object.
void DrawViewportMaterials(Document& document, View* view, RecordingDrawContext& dc);
// The bundle the document's exchanges are initialised with; empty: the space's first.
void SetViewportExchangeBundle(Document& document, const std::string& bundle);
// Drops the exchanges the document kept (its destructor).
void ForgetViewportMaterials(const Document& document);
// How often the document's exchanges were asked for their material parameters.
Int64 ViewportMaterialExports(const Document& document);
// The Material records as JSON: per material its object, name, bundle, attributes {value,
// constant, stamp}, texture URLs and "userdata". False, with the reason, when the file cannot be written.
bool WriteViewportMaterialsJson(const RecordingDrawContext& dc, const std::string& file, std::string& error);
// The colour a viewport material description draws in (linear, clamped to 0..1).
Vector ViewportMaterialColour(const zentor::DataDictionary& description);

// --- handles and size ---
struct ObjectHandles {
    Int32 count = 0;
    std::vector<HandleInfo> handles; // GetHandle of each index
};
// The object's handles as its plug-in data answers them (none without plug-in data).
ObjectHandles GetHandles(Object& object);
// Drags handle index to position (object space): GetHandle, then SetHandle with that info.
// False without plug-in data or for an index outside the count.
bool DragHandle(Object& object, Int32 index, const Vector& position);
// The host's default (the origin, a zero radius), then the plug-in's GetDimension.
void GetDimension(Object& object, Vector& centre, Vector& radius);

// --- generated caches ---
// Asks the object's plug-in data for its generated cache (GetVirtualObjects) and keeps the answer
// as the object's cache without owning it (Object::KeepGeneratedCache): the plug-in keeps what it
// answers and frees it itself. The object's change counters count as seen (IsDirty) and
// CheckCache answers false until the cache is dropped. Answers the cache kept; null without
// plug-in data (nothing changes then), when the plug-in answers none or what it answers cannot
// be held.
HostObject* BuildCache(Object& object, const HierarchyHelp& help);
// BuildCache for every plug-in object of the document's object tree, in document order, with the
// document in the help. Answers how many were asked.
Int32 BuildCaches(Document& document);
// Sends MSG_GENERATOR_DISPLAY_OFF (or its legacy id) with a render notification whose start flag
// is off (a render starting switches the generated output off) and marks the object's
// data changed, so that its next cache request builds again; the object's answer.
bool SetGeneratorDisplayOff(Object& object, bool off, bool legacy = false);

} // namespace kxhost
