/*
 * Rebuilds a scene with the points of its clouds turned into ordinary instances. The constructor
 * adds the source scene's objects to m_scene and passes each cloud to Place, which picks the
 * primitive, combines the point's and the cloud's transform samples and asks PointUserData for the
 * point's channels. The new instances, user data and sphere meshes are owned by member lists,
 * while the objects taken over stay with the source scene, which has to outlive this one. The
 * destructor frees users before what they use.
 */
#include "pointcloudscene.h"

#include "lw/lwproxy.h"
#include "lw/lwuserdata.h"

#include <algorithm>
#include <string>

namespace lwcore {

namespace {

// p' = p * a * b for row vectors.
LWMatrix4x4 Then(const LWMatrix4x4& a, const LWMatrix4x4& b)
{
    LWMatrix4x4 out;
    a.Multiply(out, b);
    return out;
}

// The sphere's xyz is its centre and w its radius, for a mesh of radius 1. With s = (2, 0, 0, 0.5)
// the mesh point (1, 0, 0) lands on (2.5, 0, 0). The translation sits in row 3 because points are
// row vectors.
LWMatrix4x4 SphereMatrix(const LWVector4& s)
{
    LWMatrix4x4 m;
    m.m[0][0] = m.m[1][1] = m.m[2][2] = s.w;
    m.m[3][0] = s.x, m.m[3][1] = s.y, m.m[3][2] = s.z;
    return m;
}

// Gives the spelling DeclareChannel takes; a type outside the four gives null.
const char* TypeName(LWPointData::Type type)
{
    switch (type) {
    case LWPointData::Type::Integer: return "LW_ATTRIBUTETYPE_INTEGER";
    case LWPointData::Type::Float1: return "LW_ATTRIBUTETYPE_FLOAT1";
    case LWPointData::Type::Float3: return "LW_ATTRIBUTETYPE_FLOAT3";
    case LWPointData::Type::Float4: return "LW_ATTRIBUTETYPE_FLOAT4";
    default: return nullptr;
    }
}

} // namespace

PointCloudScene::PointCloudScene(const LWScene& scene, RenderWarnings& warnings) : m_scene(std::make_unique<LWScene>())
{
    LWScene& s = *m_scene;
    for (int i = 0; i < scene.GetLightCount(); ++i)
        s.AddLight(scene.GetLight(i));
    for (int i = 0; i < scene.GetMeshCount(); ++i) {
        s.AddMesh(scene.GetMesh(i));
        // Remembered so that Place does not add a mesh a second time when a cloud's primitive is
        // already in the scene.
        m_listed.push_back(scene.GetMesh(i));
    }
    for (int i = 0; i < scene.GetMeshInstanceCount(); ++i)
        s.AddMeshInstance(scene.GetMeshInstance(i));
    for (int i = 0; i < scene.GetMaterialOverrideCount(); ++i)
        s.AddMaterialOverride(scene.GetMaterialOverride(i));
    for (int i = 0; i < scene.GetProxyCount(); ++i)
        s.AddProxy(scene.GetProxy(i));
    for (int i = 0; i < scene.GetProxyInstanceCount(); ++i)
        s.AddProxyInstance(scene.GetProxyInstance(i));
    for (int i = 0; i < scene.GetVolumeCount(); ++i)
        s.AddVolume(scene.GetVolume(i));
    for (int i = 0; i < scene.GetTraceSetCount(); ++i)
        s.AddTraceSet(scene.GetTraceSet(i));
    for (int i = 0; i < scene.GetPointCloudCount(); ++i)
        if (const LWPointCloud* cloud = scene.GetPointCloud(i)) {
            // Recorded here and not in Place, which returns early for a cloud without points.
            if (cloud->GetPrimitiveType() == LWPointCloud::Primitive::ProxyInstance && cloud->GetProxyInstance())
                m_cloudProxies.insert(cloud->GetProxyInstance());
            Place(*cloud, warnings);
        }
}

PointCloudScene::~PointCloudScene()
{
    // The scene goes first as it lists the instances; the instances go before the user data and
    // sphere meshes they were given.
    m_scene.reset();
    for (LWMeshInstance* instance : m_instances)
        LW_MeshInstance_Delete(instance);
    for (LWProxyInstance* instance : m_proxyInstances)
        LW_ProxyInstance_Delete(instance);
    for (LWUserData* data : m_userData)
        LW_UserData_Delete(data);
    for (LWMesh* mesh : m_spheres)
        LW_Mesh_Delete(mesh);
}

// Builds the user data of one point: the cloud's attributes take channels 0 to n - 1 and the
// mesh's own channels follow from n. With 2 attributes and 3 own channels, own channel 0 becomes
// channel 2 of 5. Gives null when there is nothing to carry or no user data could be made.
LWUserData* PointCloudScene::PointUserData(const LWPointCloud& cloud, uint32_t point, const LWUserData* own)
{
    const auto& attributes = cloud.GetAttributes();
    const uint32_t ownCount = own ? own->GetNumChannels() : 0;
    if (attributes.empty() && !ownCount)
        return nullptr;
    LWUserData* data = LW_UserData_New();
    if (!data)
        return nullptr;
    // Listed at once, so the destructor frees it whatever becomes of the instance it is meant for.
    m_userData.push_back(data);
    const uint32_t n = uint32_t(attributes.size());
    data->SetNumChannels(n + ownCount);
    for (uint32_t a = 0; a < n; ++a)
        data->DeclareChannel(a, TypeName(attributes[a].type), attributes[a].name.c_str());
    for (uint32_t c = 0; c < ownCount; ++c)
        data->DeclareChannel(n + c, own->GetChannelTypeName(c), own->GetChannelName(c));
    for (uint32_t a = 0; a < n; ++a) {
        const LWVector4 v = cloud.GetPointValue(point, a);
        switch (attributes[a].type) {
        // The cast drops the fraction, so 2.9 becomes 2.
        case LWPointData::Type::Integer: data->SetInteger(a, int32_t(v.x)); break;
        case LWPointData::Type::Float1: data->SetFloat(a, v.x); break;
        case LWPointData::Type::Float3: data->SetVector3(a, {v.x, v.y, v.z}); break;
        case LWPointData::Type::Float4: data->SetVector4(a, v); break;
        default: break;
        }
    }
    for (uint32_t c = 0; c < ownCount; ++c) {
        int32_t i = 0;
        LWVector4 f;
        LWString text;
        // The declared type chooses getter and setter. A channel none of the getters can read
        // stays declared but without a value.
        const std::string type = own->GetChannelTypeName(c);
        if (type == "LW_ATTRIBUTETYPE_INTEGER" && own->GetInteger(c, i))
            data->SetInteger(n + c, i);
        else if (type == "LW_ATTRIBUTETYPE_STRING" && own->GetString(c, text))
            data->SetString(n + c, text);
        else if (own->GetFloats(c, f)) {
            if (type == "LW_ATTRIBUTETYPE_FLOAT1")
                data->SetFloat(n + c, f.x);
            else if (type == "LW_ATTRIBUTETYPE_FLOAT2")
                data->SetVector2(n + c, {f.x, f.y});
            else if (type == "LW_ATTRIBUTETYPE_FLOAT3")
                data->SetVector3(n + c, {f.x, f.y, f.z});
            else
                data->SetVector4(n + c, f);
        }
    }
    return data;
}

void PointCloudScene::Place(const LWPointCloud& cloud, RenderWarnings& warnings)
{
    // An empty cloud is no mistake, so it returns before the warning about a missing primitive.
    if (!cloud.GetNumPoints())
        return;
    LWMesh* mesh = nullptr;
    LWProxy* proxy = nullptr;
    const bool spheres = cloud.GetPrimitiveType() == LWPointCloud::Primitive::Sphere;
    switch (cloud.GetPrimitiveType()) {
    case LWPointCloud::Primitive::MeshInstance: mesh = cloud.GetMeshInstance(); break;
    case LWPointCloud::Primitive::ProxyInstance: proxy = cloud.GetProxyInstance(); break;
    case LWPointCloud::Primitive::Sphere: {
        // One sphere mesh serves the whole cloud; SphereMatrix gives each point its size and
        // place.
        LWMaterial* material = cloud.GetMaterial(0);
        mesh = LW_MeshGenerator_CreateSphereMesh((std::string(cloud.GetName()) + "/sphere").c_str(), LWMatrix4x4(),
                                                 LWMatrix4x4(), material, nullptr, true, 1.0f, 32);
        if (mesh)
            m_spheres.push_back(mesh);
        break;
    }
    default: break;
    }
    if (!mesh && !proxy) {
        warnings.Warn(std::string("Render: point cloud '") + cloud.GetName() + "' has no primitive; it shows nothing");
        return;
    }
    // Several clouds may share a mesh, and the scene may list it already; m_listed keeps it to one
    // entry.
    if (mesh && std::find(m_listed.begin(), m_listed.end(), mesh) == m_listed.end()) {
        m_listed.push_back(mesh);
        m_scene->AddMesh(mesh);
    }
    const uint32_t pointSamples = cloud.GetNumPointSamples();
    const uint32_t cloudSamples = cloud.GetMotionBlur() ? uint32_t(cloud.GetNumTransformSamples()) : 1;
    // The longer of the two sample lists sets the count and the shorter is stretched over it. With
    // 2 point samples and 3 cloud samples, s = 0, 1, 2 takes point samples 0, 0, 1 and cloud
    // samples 0, 1, 2.
    const uint32_t samples = std::max(pointSamples, cloudSamples);
    const bool moving = samples > 1;
    const LWUserData* own = mesh ? mesh->GetUserData() : nullptr;
    for (uint32_t p = 0; p < cloud.GetNumPoints(); ++p) {
        std::vector<LWMatrix4x4> transforms(samples);
        for (uint32_t s = 0; s < samples; ++s) {
            // The point's samples spread over the shutter as the cloud's do.
            const uint32_t ps = samples > 1 && pointSamples > 1 ? s * (pointSamples - 1) / (samples - 1) : 0;
            const uint32_t cs = samples > 1 && cloudSamples > 1 ? s * (cloudSamples - 1) / (samples - 1) : 0;
            const LWMatrix4x4 local =
                spheres ? SphereMatrix(cloud.GetPointSphere(p, ps)) : cloud.GetPointTransform(p, ps);
            // The point's transform applies first, inside the cloud's space, and the cloud's after
            // it.
            transforms[s] = Then(local, cloud.GetTransform(int(cs)));
        }
        LWUserData* data = PointUserData(cloud, p, own);
        if (mesh) {
            LWMeshInstance* instance = LW_MeshInstance_New();
            // The point is left out; its user data is still freed with the rest.
            if (!instance)
                continue;
            m_instances.push_back(instance);
            instance->SetMesh(mesh, -1, true);
            for (uint32_t s = 0; s < samples; ++s)
                instance->SetTransform(transforms[s], int(s));
            instance->SetTransformMotion(moving);
            instance->SetCachedMeshFlags(cloud.GetCachedMeshFlags());
            instance->SetObjectId(cloud.GetObjectId());
            instance->SetMatteInfo(cloud.GetMatteInfo());
            instance->SetUserData(data);
            m_scene->AddMeshInstance(instance);
        } else {
            // Set up like the mesh instance above. own is null for a proxy, so the user data holds
            // the cloud's attributes only.
            LWProxyInstance* instance = LW_ProxyInstance_New();
            if (!instance)
                continue;
            m_proxyInstances.push_back(instance);
            instance->SetProxy(proxy);
            for (uint32_t s = 0; s < samples; ++s)
                instance->SetTransform(transforms[s], int(s));
            instance->SetTransformMotion(moving);
            instance->SetCachedMeshFlags(cloud.GetCachedMeshFlags());
            instance->SetObjectId(cloud.GetObjectId());
            instance->SetMatteInfo(cloud.GetMatteInfo());
            instance->SetUserData(data);
            m_scene->AddProxyInstance(instance);
        }
    }
}

} // namespace lwcore
