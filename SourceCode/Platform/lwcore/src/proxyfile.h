// What the core reads of a proxy file: its sections as plain records. The readers and the proxy
// object (proxy.cpp) share them; the traced form of a loaded proxy is built from them later.
#pragma once
#include "lw/lwmesh.h"
#include "lw/lwproxy.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lwcore {

struct ProxyChannelRecord {
    std::string name, usage, type;
    bool used = false;
    uint32_t offset = 0, sampleStride = 0, sampleCount = 0;
};

// Bytes a reader fills at once: resizing leaves them as they are instead of zeroing them first.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ProxyBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

struct ProxyMeshRecord {
    std::string name; // the core name as saved
    uint32_t objectId = 0;
    uint32_t flags = 0;
    bool transformMotion = false;
    std::vector<LWMatrix4x4> transforms;
    std::vector<std::string> materials; // per slot; empty for a slot without one
    bool hasLayout = false;
    uint32_t layoutSamples = 1;
    bool notPreview = true;
    bool tessellation = false;
    std::string layoutObjectName;
    std::vector<ProxyChannelRecord> channels;
    uint32_t primitiveSamples = 1;
    uint32_t endFlags = 0;
    uint32_t recordSize = 0;
    std::vector<LWMesh::Primitive> primitives; // firstVertex as the records lie
    std::vector<uint8_t> records; // handed on to the mesh made from them
};

struct ProxyInstanceRecord {
    uint32_t mesh = UINT32_MAX; // index into the meshes; UINT32_MAX for none
    int32_t materialOverride = -1;
    bool enabled = true;
    uint32_t objectId = 0;
    uint32_t flags = 0;
    bool transformMotion = false;
    std::vector<LWMatrix4x4> transforms;
};

struct ProxyNestedRecord {
    std::string name, file;
};

struct ProxyLightRecord {
    std::string name, materialName, type, areaGeometry, refractionMode, shader, lightGroup;
    bool enabled = true, motionBlur = false;
    bool valueA = false, valueB = false, valueC = false;
    uint16_t valueD = 0;
    LWVector3 areaSize;
    float valueE = 0.0f;
    bool valueF = false;
    float valuesGM[7] = {};
    uint16_t valueN = 0;
    float coneAngle = 45.0f;
    bool valueO = false, valueP = false, surface = false;
    bool valueQ = false;
    float valueR = 0.0f;
    uint32_t valueS = 0;
    bool valueT = false;
    float valueU = 0.0f;
    uint32_t valueV = 0, valueW = 0;
    bool valueX = false, valueY = false;
    std::vector<LWMatrix4x4> transforms;
    std::vector<LWVector3> meshTriangles; // six vectors a triangle: three corners, three normals
    std::vector<LWVector2> meshCoordinates; // three a triangle
    struct TraceSet {
        bool present = false, inclusive = true;
        std::vector<std::string> names;
    } traceSets[2];
};

// One parameter of a node: a value of the catalogue type, or a link.
struct ProxyParameterRecord {
    std::string name;
    int32_t type = 0;
    bool linked = false;
    std::string source, sourceOutput; // linked
    float floats[16] = {};            // FLOAT..FLOAT4, COLOR, MATRIX
    int32_t integer = 0;              // BOOL, INT
    LWUInt4 uint4;
    uint8_t textureKind = 0; // 0 none, 1 texture, 2 UDIM tiles, 3 UV tiles
    std::string text;        // STRING, texture path, light name, curve type
    struct Knot {
        float position = 0.0f;
        LWVector4 colour;
        std::string interpolation;
    };
    std::vector<Knot> knots; // CURVE
};

struct ProxyNodeRecord {
    std::string name, shaderClass;
    std::vector<ProxyParameterRecord> parameters;
};

struct ProxyMaterialRecord {
    std::string name, label, surface;
    int32_t surfaceOutput = 0, materialId = 0;
    bool cameraRays = true, secondaryRays = true;
    std::string flagShaders[3];
    int32_t flagOutputs[3] = {};
};

struct ProxyOverrideTable {
    std::vector<std::string> slots;
};

struct ProxyHeaderRecord {
    LWVector3 boundsMin, boundsMax;
    std::vector<std::string> materialNames;
    std::vector<std::string> objectNames[LW_PROXYOBJECT_KINDS];
    std::vector<std::string> lightGroupNames, userDataNames;
};

struct ProxyContents {
    std::string path;
    ProxyHeaderRecord header;
    std::vector<std::string> dependencies[5];
    std::vector<ProxyMeshRecord> meshes;
    std::vector<ProxyOverrideTable> overrides;
    std::vector<ProxyInstanceRecord> instances;
    std::vector<ProxyNestedRecord> nested;
    std::vector<ProxyLightRecord> lights;
    bool shaders = false; // the networks were saved
    std::vector<ProxyMaterialRecord> materials;
    std::vector<ProxyNodeRecord> nodes;
};

// The traced form of a loaded proxy: its meshes made once in the file's space, its materials
// and the shader nodes of the file's networks under the proxy's names, and its nested proxies.
struct ProxyTraced {
    std::vector<LWMesh*> meshes;       // per mesh record; null for one that could not be made
    std::vector<LWMaterial*> materials; // the header's order, one reference each
    std::vector<LWShaderNode*> nodes;   // one reference each
    std::unordered_map<std::string, LWShaderNode*> nodesByName; // by the file's node names
    std::vector<LWProxy*> nested;       // per nested record; null for one left out
    std::vector<LWProxy*> ownedNested;  // each once
};

// The part of a name after its first ':', or the whole name.
std::string StripProxyPrefix(const std::string& name);
// A core name without the "@" and digits its translator appended.
std::string ProxyObjectName(const std::string& coreName);

} // namespace lwcore
