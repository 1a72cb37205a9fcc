// Proxy files: a core scene saved into one binary file, and what is read back of one: its header
// (bounds and names), the files it depends on, a thinned preview of its triangles, and the whole
// file into a core proxy, whose objects can be switched on and off one by one.
//
// The file: "LORVANE", a 32-bit version, a 32-bit section count, then the sections, each a
// four-letter id, a 64-bit byte count and that many bytes: the header ("HEAD"), the dependencies
// ("DEPS"), the meshes ("MESH"), the mesh instances ("INST"), the lights ("LGHT") and the shader
// networks of the materials and lights ("SHAD"). Numbers are little-endian; texts are a 32-bit byte
// count and the bytes. Readers skip sections they do not know. An object is named in the header and
// in a proxy's object lists by its core name without the "@" and digits a translator appends to keep
// names unique, so a proxy lists the names the artist gave.
//
// Every reader refuses a file that is cut short, has another signature or a newer version, or
// claims more than its bytes hold, with one error line naming the file and the section; it never
// allocates more than the file's size for what the file claims.
#pragma once
#include "lw/lwmesh.h"
#include "lw/lwtypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LWCamera;
class LWMaterial;
class LWScene;
class LWShaderNode;
class LWTraceSet;
class LWUserData;

namespace lwcore {
struct ProxyContents;
struct ProxyTraced;
}

// A material of a proxy file (its name in the file) shown with a material of the scene (the
// scene material's core name) in its place.
struct LWProxyMaterialPair {
    LWString fileName;
    LWString sceneName;
    friend bool operator==(const LWProxyMaterialPair&, const LWProxyMaterialPair&) = default;
};
using LWProxyMaterialRemap = LWArray<LWProxyMaterialPair>;

// The version this core writes; it reads this and older ones.
constexpr uint32_t LW_PROXYFILE_VERSION = 1;

// The kinds of object a proxy file holds, in the order of the header's name lists.
enum : int {
    LW_PROXYOBJECT_MESH = 0,
    LW_PROXYOBJECT_LIGHT = 1,
    LW_PROXYOBJECT_VOLUME = 2,
    LW_PROXYOBJECT_PROXY = 3,
    LW_PROXYOBJECT_PROCEDURAL = 4,
    LW_PROXYOBJECT_KINDS = 5,
};

// A file's header: the world bounds of the geometry it places (zero for none), the names of its
// materials in the order the meshes first name them, one name list per object kind (lights, nested
// proxies and procedurals by the part of their names after the first ':'), the light groups and
// the user-data channel names (each sorted, without repeats).
class LWProxyHeaderData {
public:
    LWProxyHeaderData(const LWProxyHeaderData&) = delete;
    LWProxyHeaderData& operator=(const LWProxyHeaderData&) = delete;

    LWVector3 boundsMin;
    LWVector3 boundsMax;
    LWArray<LWString> materialNames;
    LWArray<LWString> objectNames[LW_PROXYOBJECT_KINDS];
    LWArray<LWString> lightGroupNames;
    LWArray<LWString> userDataNames;

protected:
    LWProxyHeaderData() = default;
    ~LWProxyHeaderData() = default;
};
// Null (logged) for a file that is no readable proxy file.
LWProxyHeaderData* LW_ProxyData_LoadHeaderDataFromFile(const char* path);
void LW_ProxyHeaderData_Delete(LWProxyHeaderData* header);

// The files a proxy file reads when it renders: textures (a), photometric profiles (b), nested
// proxy files (c), volume files (d) and others (e), each in the order the file lists them. With
// nested, the files the nested proxies depend on follow in each list (a file named twice is listed
// once). False (logged, lists emptied) for a file that is no readable proxy file.
bool LW_ProxyData_ListDependencies(const LWString& path, LWArray<LWString>& a, LWArray<LWString>& b,
                                   LWArray<LWString>& c, LWArray<LWString>& d, LWArray<LWString>& e, bool nested);

// What a viewport shows of a proxy file: its triangles in the file's space (quads split in two,
// every placement of a mesh placed), three indices each into the points, of which only those the
// kept triangles use are listed.
class LWProxyGeometryData {
public:
    LWProxyGeometryData(const LWProxyGeometryData&) = delete;
    LWProxyGeometryData& operator=(const LWProxyGeometryData&) = delete;

    LWArray<LWVector3> points;
    LWArray<uint32_t> indices;

protected:
    LWProxyGeometryData() = default;
    ~LWProxyGeometryData() = default;
};
// density is the share of triangles kept, spread evenly over them (1 or more: all); flags must be
// 0. Null (logged) for a density that is not above 0, other flags, or a file that is no readable
// proxy file.
LWProxyGeometryData* LW_ProxyData_LoadGeometryDataFromFile(const char* path, float density, int flags);
void LW_ProxyGeometryData_Delete(LWProxyGeometryData* data);

// A proxy: a named core object that saves scenes into proxy files and holds the contents of one
// it loaded. Its objects (per kind, in file order) are all switched on by a load.
//
// A loaded proxy is traced: its meshes are made once, in the file's space, with the file's
// materials under the proxy's own names ("<proxy>/<material>") or, for the names a remap lists,
// the scene's materials of those names. A proxy the scene lists is drawn by itself, placed by its
// transform samples, unless proxy instances of the scene point at it or a point cloud of the
// scene places it: then only through them.
// Switched-off meshes are not drawn; switched-on lights join the render's lights.
class LWProxy {
public:
    LWProxy(const LWProxy&) = delete;
    LWProxy& operator=(const LWProxy&) = delete;

    const char* GetName() const;
    void SetName(const char* name);

    // Writes every mesh, mesh instance, material override table and light the scene lists, and
    // with shaders the shader networks of their materials and lights (else their names only), into
    // path. The camera is the one the scene was translated for; it must be given. The file is
    // written beside path first and takes its place only once it is whole. False, logged, when the
    // scene or camera is missing or the file cannot be written. With the main render channel on and
    // file sinks attached to it, the scene is then rendered through the camera into those files
    // (the proxy's picture; a failure there is logged and leaves the proxy saved).
    bool SaveScene(const LWScene* scene, const LWCamera* camera, const char* path, bool shaders);

    // Replaces the contents by those of a whole file and makes its traced form; false (logged,
    // the proxy emptied) for a file that is no readable proxy file. flags must be 0 or 1; loaded
    // (when given) receives the number of meshes made. Nested proxy files load once each by path;
    // one that contains a file being loaded is refused with a warning and left out. A nested file
    // that cannot be read fails the load unless continueOnMissing is set (then it is left out).
    bool LoadFile(const char* path, int flags, int* loaded, const LWProxyMaterialRemap* remap, bool continueOnMissing);
    // The same without remap, going on without missing nested files.
    bool LoadFile(const char* path);
    // The file loaded last; empty before a load and after a failed one.
    const char* GetFilePath() const;
    // The materials the loaded file's meshes show, in the order of its header (one reference each).
    uint32_t GetMaterialCount() const;
    LWMaterial* GetMaterial(uint32_t index) const;

    // The objects of a kind; a name is the object's name in the file (lights, nested proxies and
    // procedurals with their prefixes). Null and false out of range; out-of-range switches are ignored.
    uint32_t GetObjectCount(int kind) const;
    const char* GetObjectName(int kind, uint32_t index) const;
    bool IsObjectEnabled(int kind, uint32_t index) const;
    void SetObjectEnabled(int kind, uint32_t index, bool on);

    // The placement when the proxy is drawn by itself, as LWMesh's: per motion sample, -1 every
    // sample; a new proxy has one identity sample and no motion.
    void SetTransformMotion(bool on) { m_transformMotion = on; }
    bool GetTransformMotion() const { return m_transformMotion; }
    void SetTransform(const LWMatrix4x4& transform, int sample);
    LWMatrix4x4 GetTransform(int sample) const;
    int GetNumTransformSamples() const { return int(m_transforms.size()); }
    // What its meshes show when it is drawn by itself (instances carry their own): cached-mesh
    // flags (a new proxy has LW_CachedMeshFlag_Defaults()), object id, matte settings, user data.
    uint32_t GetCachedMeshFlags() const { return m_flags; }
    void SetCachedMeshFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetObjectId() const { return m_objectId; }
    void SetObjectId(uint32_t id) { m_objectId = id; }
    void SetMatteInfo(const LWMatteInfo& info) { m_matte = info; }
    const LWMatteInfo& GetMatteInfo() const { return m_matte; }
    void SetUserData(LWUserData* data) { m_userData = data; }
    LWUserData* GetUserData() const { return m_userData; }
    // The tessellation and displacement of every mesh it draws (and its nested proxies draw), as
    // a mesh's own are of that mesh.
    LWTessDispInfo& GetTessDispInfo() { return m_tess; }
    const LWTessDispInfo& GetTessDispInfo() const { return m_tess; }
    // which: 0 the first, 1 the second; null clears. The proxy does not own them.
    void SetTraceSet(int which, LWTraceSet* traceSet);
    LWTraceSet* GetTraceSet(int which) const;
    // Five options (0 to 4) and a sampled one (-1: every sample). Option 4 lets the user data of
    // the proxy and its instances reach the file's objects (off: they carry none). The others are
    // kept; the renderer names those that are on in one warning a render.
    void SetOption(int index, bool on);
    bool GetOption(int index) const;
    void SetSampledOption(bool on, int sample);
    bool GetSampledOption(int sample) const;

    // The contents read by LoadFile (null without); the core's own. A mesh made from the file holds
    // its primitives and vertex records: its record keeps them only when it could not be made.
    const lwcore::ProxyContents* Contents() const { return m_contents.get(); }
    // The traced form made by LoadFile (null without); the core's own.
    const lwcore::ProxyTraced* Traced() const { return m_traced.get(); }

protected:
    LWProxy();
    ~LWProxy();

private:
    void ReleaseTraced();

    std::string m_name;
    std::unique_ptr<lwcore::ProxyContents> m_contents;
    std::unique_ptr<lwcore::ProxyTraced> m_traced;
    std::vector<std::string> m_objectNames[LW_PROXYOBJECT_KINDS];
    std::vector<uint8_t> m_enabled[LW_PROXYOBJECT_KINDS];
    bool m_transformMotion = false;
    std::vector<LWMatrix4x4> m_transforms = std::vector<LWMatrix4x4>(1);
    uint32_t m_flags;
    uint32_t m_objectId = 0;
    LWMatteInfo m_matte;
    LWUserData* m_userData = nullptr;
    LWTessDispInfo m_tess;
    LWTraceSet* m_traceSets[2] = {nullptr, nullptr};
    bool m_options[5] = {false, false, false, false, false};
    std::vector<uint8_t> m_sampledOption = std::vector<uint8_t>(1, 0);
};
// Null for a null name.
LWProxy* LW_Proxy_New(const char* name);
void LW_Proxy_Delete(LWProxy* proxy);

// One placement of a proxy that several placements share; the proxy is then drawn only through
// its instances. The instance does not own its proxy or user data.
class LWProxyInstance {
public:
    LWProxyInstance(const LWProxyInstance&) = delete;
    LWProxyInstance& operator=(const LWProxyInstance&) = delete;

    // Null: none.
    void SetProxy(LWProxy* proxy) { m_proxy = proxy; }
    LWProxy* GetProxy() const { return m_proxy; }
    // As LWProxy's placement; the instance's transform places the proxy's file space.
    void SetTransformMotion(bool on) { m_transformMotion = on; }
    bool GetTransformMotion() const { return m_transformMotion; }
    void SetTransform(const LWMatrix4x4& transform, int sample);
    LWMatrix4x4 GetTransform(int sample) const;
    int GetNumTransformSamples() const { return int(m_transforms.size()); }
    uint32_t GetCachedMeshFlags() const { return m_flags; }
    void SetCachedMeshFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetObjectId() const { return m_objectId; }
    void SetObjectId(uint32_t id) { m_objectId = id; }
    void SetMatteInfo(const LWMatteInfo& info) { m_matte = info; }
    const LWMatteInfo& GetMatteInfo() const { return m_matte; }
    void SetUserData(LWUserData* data) { m_userData = data; }
    LWUserData* GetUserData() const { return m_userData; }

protected:
    LWProxyInstance();
    ~LWProxyInstance() = default;

private:
    LWProxy* m_proxy = nullptr;
    bool m_transformMotion = false;
    std::vector<LWMatrix4x4> m_transforms = std::vector<LWMatrix4x4>(1);
    uint32_t m_flags;
    uint32_t m_objectId = 0;
    LWMatteInfo m_matte;
    LWUserData* m_userData = nullptr;
};
// Null when the core cannot make one.
LWProxyInstance* LW_ProxyInstance_New();
void LW_ProxyInstance_Delete(LWProxyInstance* instance);
