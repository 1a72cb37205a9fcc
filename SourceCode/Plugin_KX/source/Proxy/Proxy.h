// The proxy object "Olwproxy" (a proxy file of the core in the host scene, with its viewport box
// or preview mesh), the proxy file's scene loader and file type, the dependency listing, and the
// registration of these with the proxy export.
#pragma once
#include <kx/host.h>

#include <memory>
#include <string>
#include <vector>

class LWProxyHeaderData;

enum : Int32 {
    ID_PROXY_OBJECT = 1038649,
    ID_PROXY_EXPORTER = 1038650,
    ID_PROXY_LOADER = 1038651,
    ID_PROXY_FILETYPE = 1038652,
};

// Parameters of the proxy object.
enum : Int32 {
    PROXY_FILE = 10000,             // LWFile; an image sequence follows the document time
    PROXY_DRAW_BOX = 11000,         // bool: draw the header's bounding box
    PROXY_MESH_MODE = 11001,        // PROXYMESH_*
    PROXY_DENSITY = 11002,          // float: the share of triangles of the preview mesh (mode 2)
    PROXY_MATERIAL_MODE = 12000,    // read by the proxy translation; 12001 only in mode 2
    PROXY_MATERIAL_MAPPING = 12001, // string
    PROXY_MATERIAL_NAMES = 12002,   // computed: the header's material names, each with a line feed
    PROXY_FURTHER_NAMES = 12003,    // computed: the light groups, then the user-data names
    PROXY_SWITCH_FIRST = 13000,     // 13000-13004: bools handed to the core proxy
    PROXY_SWITCH_LAST = 13004,
    PROXY_LIST_MODE = 14000,   // the object list's mode (not written: 0)
    PROXY_LIST_VIEW = 14001,   // computed: the list as its editor shows it
    PROXY_LIST_STORED = 14002, // the stored list (empty while every object is on)
};

enum : Int32 {
    PROXYMESH_NONE = 0,
    PROXYMESH_BOX = 1,     // the header's box as a mesh
    PROXYMESH_PREVIEW = 2, // the core's thinned triangles
};

// A header shared by the object and its copies; the last holder frees it.
using SharedProxyHeader = std::shared_ptr<LWProxyHeaderData>;

class ProxyObject final : public ObjectData {
public:
    ~ProxyObject() override;

    bool Init(HostElement* node) override;
    void Free(HostElement* node) override;
    bool CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const override;
    bool Message(HostElement* node, Int32 type, void* data) override;
    bool GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override;
    void GetDimension(const HostObject* object, Vector& centre, Vector& radius) override;
    Int32 Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc) override;
    bool AddToExecution(HostObject* object, std::vector<Int32>& priorities) override;
    Int32 Execute(HostObject* object, HostDocument* doc, HostThreadHandle* thread, Int32 priority,
                  Int32 flags) override;
    HostObject* GetVirtualObjects(HostObject* object, const HierarchyHelp& help) override;

    // Loads the header when path differs from the last one tried; a failed load is not tried
    // again until the path changes. True when it tried.
    bool LoadHeader(const HostPath& path);
    const LWProxyHeaderData* Header() const { return m_header.get(); }
    const SharedProxyHeader& SharedHeader() const { return m_header; }
    HostPolygonObject* PreviewMesh() const { return m_previewMesh; }
    const HostPath& PreviewPath() const { return m_previewPath; }
    bool PreviewsEnabled() const { return m_previewsEnabled; }

private:
    void UpdatePreview(const HostPath& path, const HostTime& time, const BaseContainer& data, HostDocument* document,
                       HostThreadHandle* thread);
    bool LoadPreviewMesh(const HostPath& path, float density, HostDocument* document, HostThreadHandle* thread);
    bool BuildBoundingBoxMesh();
    void FreePreviewMesh();
    // Gives back the preview reference the object holds, if any.
    void ReleasePreviewReference();
    void Release();

    HostObject* m_fallbackCache = nullptr;     // owned: an empty null object
    HostPolygonObject* m_previewMesh = nullptr; // owned
    HostDocument* m_previewDocument = nullptr;
    SharedProxyHeader m_header;
    HostPath m_headerPath;
    HostPath m_previewPath;
    HostTime m_previewTime{0, 1};
    float m_previewDensity = 0.0f;
    Int32 m_previewMode = -1;
    bool m_previewsEnabled = true;
    // Whether the object holds one reference of m_previewPath's entry in the preview document's state.
    bool m_previewTaken = false;
    bool m_listTextValid = false;
    HostString m_listText;
};

// The proxy file of the object data for the document's current time (empty when none exists), and
// the time it stands for: the document's for an image sequence, else 0.
void ResolveProxyFile(const BaseContainer* data, HostDocument* document, HostPath& path, HostTime& time);

// Proxy files ("lw") as a file type of the host: known by their suffix, never drawn.
class ProxyFileType final : public FileTypeData {
public:
    bool Identify(const HostPath& file) override;
    Int32 Load(const HostPath& file, HostBitmap* bitmap) override;
};

// Opens a proxy file as a scene: one proxy object for the file at the top of the document.
class ProxyLoader final : public SceneLoaderData {
public:
    bool Identify(const HostPath& file, const void* bytes, Int32 size) override;
    Int32 Load(const HostPath& file, HostDocument* doc, Int32 flags, HostThreadHandle* thread) override;
};

// The files the proxy file depends on: nested proxies, photometric profiles, textures, volume
// files, then others, with the files nested proxies depend on. False, list untouched, when no
// file exists at path.
bool ListProxyDependencies(const HostPath& path, std::vector<HostString>& list);

// Registers the proxy export, the loader, the file type and the proxy object, in that order;
// false at the first refusal.
bool RegisterProxy();
