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
#include "lw/lwtypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LWCamera;
class LWScene;

namespace lwcore {
struct ProxyContents;
}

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

    // Replaces the contents by those of a whole file; false (logged, the proxy emptied) for a file
    // that is no readable proxy file. The objects are kept as read; they are not traced yet.
    bool LoadFile(const char* path);
    // The file loaded last; empty before a load and after a failed one.
    const char* GetFilePath() const;

    // The objects of a kind; a name is the object's name in the file (lights, nested proxies and
    // procedurals with their prefixes). Null and false out of range; out-of-range switches are ignored.
    uint32_t GetObjectCount(int kind) const;
    const char* GetObjectName(int kind, uint32_t index) const;
    bool IsObjectEnabled(int kind, uint32_t index) const;
    void SetObjectEnabled(int kind, uint32_t index, bool on);

    // The contents read by LoadFile (null without); the core's own.
    const lwcore::ProxyContents* Contents() const { return m_contents.get(); }

protected:
    LWProxy();
    ~LWProxy();

private:
    std::string m_name;
    std::unique_ptr<lwcore::ProxyContents> m_contents;
    std::vector<std::string> m_objectNames[LW_PROXYOBJECT_KINDS];
    std::vector<uint8_t> m_enabled[LW_PROXYOBJECT_KINDS];
};
// Null for a null name.
LWProxy* LW_Proxy_New(const char* name);
void LW_Proxy_Delete(LWProxy* proxy);
