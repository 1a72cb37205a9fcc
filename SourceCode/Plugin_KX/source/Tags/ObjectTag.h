// The object tag "Tlwobject": per-object render settings kept in the tag's container, and the
// reference geometry (rest positions and normals) the tag can hold itself.
#pragma once
#include <kx/host.h>

#include <vector>

class HostTag;

constexpr Int32 OBJECT_TAG_DISK_LEVEL = 4;

// Polygon data captured from the tag's object. Invariant: cornerNormals holds four entries per
// polygon (corners a, b, c, d; a triangle leaves the fourth zero), or all three arrays are empty.
struct ReferenceGeometry {
    std::vector<CPolygon> polygons; // a triangle has c == d
    std::vector<Vector> points;
    std::vector<Vector> cornerNormals;

    bool Empty() const { return polygons.empty() && points.empty() && cornerNormals.empty(); }
    void Clear();
};

// The stored form in a document stream (tags of disk level 3 and above): a leading 32-bit
// integer, then the polygon count (64-bit) and four 32-bit indices per polygon, the point count
// and the points, the corner-normal count and the normals. Write answers false when any write
// fails. Read answers false when the stream ends early or refuses a value; a negative count, an
// index outside the points or a normal count other than four per polygon leaves the record
// empty, logged, and still answers true (the tag keeps its settings).
bool WriteReferenceGeometry(HostDataStream& stream, const ReferenceGeometry& geometry);
bool ReadReferenceGeometry(HostDataStream& stream, ReferenceGeometry& geometry);

// Brings the container of a tag stored at a disk level below 3 up to date.
void UpgradeObjectTagSettings(BaseContainer& data, Int32 level);

class ObjectTag final : public TagData {
public:
    ReferenceGeometry geometry;

    bool Init(HostElement* node) override;
    bool Read(HostElement* node, HostDataStream& stream, Int32 level) override;
    bool Write(const HostElement* node, HostDataStream& stream) const override;
    bool CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const override;
    bool Message(HostElement* node, Int32 type, void* data) override;
    bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags) override;
    bool GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override;

    // Button 10002: replaces the stored geometry with the mesh of the tag's object (empty when it
    // has none); button 10003 clears it.
    void Capture(const HostTag* tag);
};

// The stored geometry of an object tag, or null when the tag has no object-tag data.
const ReferenceGeometry* GetReferenceGeometry(const HostTag* tag);

bool RegisterObjectTag();
