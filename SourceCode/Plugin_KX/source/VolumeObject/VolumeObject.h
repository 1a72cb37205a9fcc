// The volume object "Olwvolume" (a volume file in the scene, with its viewport preview) and the
// volume scene extension.
#pragma once
#include "DocStates.h"

#include <kx/host.h>

#include <map>
#include <set>
#include <string>
#include <vector>

constexpr Int32 ID_VOLUME_OBJECT = 1038655;

// Parameters.
enum : Int32 {
    VOLUME_FILE = 10000,          // LWFile
    VOLUME_DRAW_BOX = 11000,      // bool: draw the bounding box
    VOLUME_PREVIEW_MODE = 11001,  // VOLUMEPREVIEW_*
    VOLUME_PREVIEW_COUNT = 11002, // integer preview setting (mode 2)
    VOLUME_PREVIEW_VALUE = 11003, // float preview setting (mode 2)
    VOLUME_VELOCITY_X = 12000,    // string: grid names of the velocity, 12000-12002
    VOLUME_VELOCITY_Y = 12001,
    VOLUME_VELOCITY_Z = 12002,
    VOLUME_VELOCITY_SCALE = 12003,
    VOLUME_GRID_NAMES = 13000, // read-only text: each grid name followed by a line feed
};

enum : Int32 {
    VOLUMEPREVIEW_NONE = 0,
    VOLUMEPREVIEW_BOX = 1,    // the bounding-box mesh is the generated cache
    VOLUMEPREVIEW_POINTS = 2, // points drawn in the viewport
};

class VolumeObject final : public ObjectData {
public:
    ~VolumeObject() override;

    bool Init(HostElement* node) override;
    void Free(HostElement* node) override;
    bool CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const override;
    bool Message(HostElement* node, Int32 type, void* data) override;
    bool GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override;
    void GetDimension(const HostObject* object, Vector& centre, Vector& radius) override;
    HostObject* GetVirtualObjects(HostObject* object, const HierarchyHelp& help) override;
    Int32 Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc) override;

    const VolumePreviewInfo& Preview() const { return m_preview; }
    // The bounding-box mesh of preview mode 1, or null.
    HostPolygonObject* BoxMesh() const { return m_boxMesh; }
    bool DisplayOn() const { return m_displayOn; }

private:
    void Release();
    void RefreshPreview(HostObject* object, HostDocument* document, const HostPath& path, const HostTime& time,
                        HostThreadHandle* thread);
    void DeleteBoxMesh();

    HostObject* m_nullObject = nullptr;     // owned
    HostPolygonObject* m_boxMesh = nullptr; // owned
    VolumePreviewInfo m_preview;
    HostDocument* m_previewDocument = nullptr;
    // Whether m_lastPath holds a reference of the document state's preview entry.
    bool m_previewTaken = false;
    HostPath m_lastPath;
    HostPath m_secondPath;
    HostTime m_lastTime{0, 1};
    HostTime m_secondTime{0, 1};
    float m_lastValue = 0.0f;
    Int32 m_lastCount = 0;
    Int32 m_lastMode = -1;
    bool m_displayOn = true;
};

bool RegisterVolumeObject();

// The file of the object's parameter 10000 resolved at the document's time (empty when it does
// not exist), and the time it stands for: the document's for a file sequence, else 0.
void ResolveVolumeFile(const HostObject* object, HostDocument* document, HostPath& path, HostTime& time);

// Every object of the document, depth first: a group label (a volume object's or a host volume
// container's name, or "Volume Builders") to the names of its volume channels, both sorted.
void CollectVolumeChannelNames(HostDocument* document, std::map<std::string, std::set<std::string>>& channels);
// The host volumes (type 1039858) in the object's generated cache: the cache object, its
// descendants and its following siblings with theirs; the list is cleared first.
void CollectVolumeBuilders(const HostObject* object, std::vector<HostObject*>& volumes);
