/*
 * Flattens proxies into plain mesh instances and lights. The constructor first hands the source
 * scene's own objects to a fresh scene, then turns each distinct loaded proxy, or the instances
 * pointing at it, into a Placement and passes that to Place. Place combines the file's records
 * with the meshes and nodes made at load, then calls itself for nested proxies with the same
 * Placement. The instances and lights created on the way are remembered in member lists, which the
 * destructor frees once the scene is gone.
 */
#include "proxyscene.h"

#include "coremath.h"
#include "lw/lwlight.h"
#include "lw/lwproxy.h"
#include "proxyfile.h"

#include <set>
#include <string>
#include <unordered_map>

namespace lwcore {

namespace {

// p' = p * a * b for row vectors.
LWMatrix4x4 Then(const LWMatrix4x4& a, const LWMatrix4x4& b)
{
    LWMatrix4x4 out;
    a.Multiply(out, b);
    return out;
}

// A nested proxy deeper than this is not placed (a file cannot contain itself, but a chain of
// distinct files could still be long).
constexpr int kMaxNesting = 16;

} // namespace

// What one placement gives to everything under it, filled from either a proxy or a proxy instance
// and passed unchanged down the nesting. The user data and tessellation are plain pointers to data
// held elsewhere, so they must outlive the Place call.
struct ProxyScene::Placement {
    // Needs at least one entry: Place reads the first even when there is no motion.
    std::vector<LWMatrix4x4> transforms;
    bool motion = false;
    uint32_t flags = 0;
    uint32_t objectId = 0;
    LWMatteInfo matte;
    LWUserData* userData = nullptr;
    // The placing proxy's tessellation and displacement, which its meshes (and those of the
    // proxies nested in it) take as an object's mesh takes its own.
    const LWTessDispInfo* tess = nullptr;
};

ProxyScene::ProxyScene(const LWScene& scene, RenderWarnings& warnings, const std::set<const LWProxy*>* placedElsewhere)
    : m_scene(std::make_unique<LWScene>())
{
    LWScene& s = *m_scene;
    for (int i = 0; i < scene.GetLightCount(); ++i)
        s.AddLight(scene.GetLight(i));
    for (int i = 0; i < scene.GetMeshCount(); ++i)
        s.AddMesh(scene.GetMesh(i));
    for (int i = 0; i < scene.GetMeshInstanceCount(); ++i)
        s.AddMeshInstance(scene.GetMeshInstance(i));
    for (int i = 0; i < scene.GetMaterialOverrideCount(); ++i)
        s.AddMaterialOverride(scene.GetMaterialOverride(i));
    for (int i = 0; i < scene.GetVolumeCount(); ++i)
        s.AddVolume(scene.GetVolume(i));
    for (int i = 0; i < scene.GetPointCloudCount(); ++i)
        s.AddPointCloud(scene.GetPointCloud(i));
    for (int i = 0; i < scene.GetTraceSetCount(); ++i)
        s.AddTraceSet(scene.GetTraceSet(i));

    // Grouped up front so that each proxy finds its instances in one lookup. Only proxies the
    // scene lists are visited below, so an instance of an unlisted proxy places nothing.
    std::unordered_map<const LWProxy*, std::vector<const LWProxyInstance*>> instancesOf;
    for (int i = 0; i < scene.GetProxyInstanceCount(); ++i)
        if (const LWProxyInstance* instance = scene.GetProxyInstance(i); instance && instance->GetProxy())
            instancesOf[instance->GetProxy()].push_back(instance);

    // A proxy listed twice is handled once; otherwise its instances would be doubled and its
    // warnings repeated.
    std::set<const LWProxy*> placed;
    for (int i = 0; i < scene.GetProxyCount(); ++i) {
        const LWProxy* proxy = scene.GetProxy(i);
        if (!proxy || !placed.insert(proxy).second)
            continue;
        // The fifth option lets the placements' user data reach the file's objects; the others
        // are kept only.
        std::string on;
        // Options are numbered from 1 in the message: indices 0 and 2 switched on read "1, 3".
        for (int k = 0; k < 4; ++k)
            if (proxy->GetOption(k))
                on += (on.empty() ? "" : ", ") + std::to_string(k + 1);
        if (proxy->GetSampledOption(0))
            on += std::string(on.empty() ? "" : ", ") + "sampled";
        if (!on.empty())
            warnings.Warn(std::string("Render: proxy '") + proxy->GetName() + "': options " + on +
                          " are kept but not evaluated");
        const bool userData = proxy->GetOption(4);
        if (!proxy->Traced()) {
            warnings.Warn(std::string("Render: proxy '") + proxy->GetName() + "' has no file loaded; it shows nothing");
            continue;
        }
        // Used only when no instance points at the proxy; with instances, the proxy's own
        // transforms, flags and matte play no part.
        auto fromProxy = [&] {
            Placement p;
            for (int t = 0; t < proxy->GetNumTransformSamples(); ++t)
                p.transforms.push_back(proxy->GetTransform(t));
            p.motion = proxy->GetTransformMotion();
            p.flags = proxy->GetCachedMeshFlags();
            p.objectId = proxy->GetObjectId();
            p.matte = proxy->GetMatteInfo();
            p.userData = userData ? proxy->GetUserData() : nullptr;
            p.tess = &proxy->GetTessDispInfo();
            return p;
        };
        auto found = instancesOf.find(proxy);
        if (found == instancesOf.end()) {
            // The exclusion set stops only this stand-alone placement. A proxy in it that also has
            // instances is still placed through them.
            if (!placedElsewhere || !placedElsewhere->count(proxy))
                Place(*proxy, fromProxy(), LWMatrix4x4(), 0, warnings);
            continue;
        }
        for (const LWProxyInstance* instance : found->second) {
            Placement p;
            for (int t = 0; t < instance->GetNumTransformSamples(); ++t)
                p.transforms.push_back(instance->GetTransform(t));
            p.motion = instance->GetTransformMotion();
            p.flags = instance->GetCachedMeshFlags();
            p.objectId = instance->GetObjectId();
            p.matte = instance->GetMatteInfo();
            p.userData = userData ? instance->GetUserData() : nullptr;
            // Instances take tessellation from the proxy, since it is written to the meshes they
            // all share.
            p.tess = &proxy->GetTessDispInfo();
            Place(*proxy, p, LWMatrix4x4(), 0, warnings);
        }
    }
}

ProxyScene::~ProxyScene()
{
    // The scene holds pointers to the instances and lights below, so it goes first; the other
    // order would leave it pointing at deleted objects.
    m_scene.reset();
    for (LWMeshInstance* instance : m_instances)
        LW_MeshInstance_Delete(instance);
    for (LWLight* light : m_lights)
        LW_Light_Delete(light);
}

void ProxyScene::Place(const LWProxy& proxy, const Placement& placement, const LWMatrix4x4& within, int depth,
                       RenderWarnings& warnings)
{
    const ProxyTraced* traced = proxy.Traced();
    const ProxyContents* contents = proxy.Contents();
    if (!traced || !contents)
        return;
    // Motion needs the switch and a second transform. With three transforms and the switch on,
    // three samples are written; with it off, only the first is used.
    const bool moving = placement.motion && placement.transforms.size() > 1;
    const size_t samples = moving ? placement.transforms.size() : 1;

    // Where the file places each mesh: by its instances, else by the mesh's own first transform.
    std::vector<std::vector<LWMatrix4x4>> filePlacements(contents->meshes.size());
    // Kept apart from the placement lists so that a mesh whose instances are all disabled stays
    // hidden. Its list is empty, but it must not fall back to its own transform as a mesh without
    // instances does.
    std::vector<bool> instanced(contents->meshes.size(), false);
    for (const ProxyInstanceRecord& record : contents->instances)
        if (record.mesh < contents->meshes.size()) {
            instanced[record.mesh] = true;
            // Only the first transform of a record counts, so movement comes from the placement
            // alone. A record without transforms sits at the identity.
            if (record.enabled)
                filePlacements[record.mesh].push_back(record.transforms.empty() ? LWMatrix4x4() : record.transforms[0]);
        }
    for (size_t i = 0; i < contents->meshes.size(); ++i)
        if (!instanced[i])
            filePlacements[i].push_back(contents->meshes[i].transforms.empty() ? LWMatrix4x4()
                                                                               : contents->meshes[i].transforms[0]);

    for (size_t i = 0; i < contents->meshes.size() && i < traced->meshes.size(); ++i) {
        LWMesh* mesh = traced->meshes[i];
        if (!mesh || !proxy.IsObjectEnabled(LW_PROXYOBJECT_MESH, uint32_t(i)))
            continue;
        // A mesh reached by several placements joins the scene once, and the first placement to
        // reach it sets its tessellation.
        if (std::find(m_listed.begin(), m_listed.end(), mesh) == m_listed.end()) {
            m_listed.push_back(mesh);
            if (placement.tess)
                mesh->GetTessDispInfo() = *placement.tess;
            m_scene->AddMesh(mesh);
        }
        for (const LWMatrix4x4& file : filePlacements[i]) {
            LWMeshInstance* instance = LW_MeshInstance_New();
            if (!instance)
                continue;
            // Recorded at once, so the destructor frees it whatever follows.
            m_instances.push_back(instance);
            instance->SetMesh(mesh, -1, true);
            // Row vectors apply left to right: the file's transform, then within, then the
            // placement's sample.
            const LWMatrix4x4 inFile = Then(file, within);
            for (size_t t = 0; t < samples; ++t)
                instance->SetTransform(Then(inFile, placement.transforms[t]), int(t));
            instance->SetTransformMotion(moving);
            instance->SetCachedMeshFlags(placement.flags);
            instance->SetObjectId(placement.objectId);
            instance->SetMatteInfo(placement.matte);
            instance->SetUserData(placement.userData);
            m_scene->AddMeshInstance(instance);
        }
    }

    for (size_t i = 0; i < contents->lights.size(); ++i) {
        if (!proxy.IsObjectEnabled(LW_PROXYOBJECT_LIGHT, uint32_t(i)))
            continue;
        const ProxyLightRecord& r = contents->lights[i];
        // The proxy's name goes in front, so lights of the same name in differently named proxies
        // stay distinct.
        LWLight* light = LW_Light_New((std::string(proxy.GetName()) + "/" + r.name).c_str(), r.materialName.c_str());
        if (!light)
            continue;
        m_lights.push_back(light);
        light->SetType(r.type.c_str());
        light->SetAreaGeometry(r.areaGeometry.c_str());
        light->SetRefractionMode(r.refractionMode.c_str());
        // Shader names are the file's own, so they are looked up in this proxy's nodes; an unknown
        // name sets no shader.
        if (auto node = traced->nodesByName.find(r.shader); node != traced->nodesByName.end())
            light->SetShader(node->second);
        light->SetLightGroup(r.lightGroup.c_str());
        light->SetEnabled(r.enabled);
        light->SetValueA(r.valueA);
        light->SetValueB(r.valueB);
        light->SetValueC(r.valueC);
        light->SetValueD(r.valueD);
        light->SetAreaSize(r.areaSize.x, r.areaSize.y, r.areaSize.z);
        light->SetValueE(r.valueE);
        light->SetValueF(r.valueF);
        for (int k = 0; k < 7; ++k)
            light->SetValueGM(k, r.valuesGM[k]);
        light->SetValueN(r.valueN);
        light->SetConeAngle(r.coneAngle);
        light->SetValueO(r.valueO);
        light->SetValueP(r.valueP);
        light->SetSurface(r.surface);
        light->SetValuesQRS(r.valueQ, r.valueR, r.valueS);
        light->SetValuesTUV(r.valueT, r.valueU, r.valueV);
        light->SetValueW(r.valueW);
        light->SetValueX(r.valueX);
        light->SetValueY(r.valueY);
        // Counts whole groups of six only: 13 vectors give two triangles and the last vector is
        // ignored. The coordinates below work likewise in threes.
        for (size_t t = 0; t * 6 + 5 < r.meshTriangles.size(); ++t)
            light->AddMeshTriangle(&r.meshTriangles[t * 6], &r.meshTriangles[t * 6 + 3]);
        for (size_t t = 0; t * 3 + 2 < r.meshCoordinates.size(); ++t)
            light->AddTriangleCoordinates(&r.meshCoordinates[t * 3]);
        const LWMatrix4x4 own = Then(r.transforms.empty() ? LWMatrix4x4() : r.transforms[0], within);
        for (size_t t = 0; t < samples; ++t)
            light->SetTransform(Then(own, placement.transforms[t]), int(t));
        light->SetMotionBlur(moving);
        m_scene->AddLight(light);
    }

    // The index must match the file's nested records because the on/off switch is looked up by it;
    // null entries are skipped, not removed.
    for (size_t i = 0; i < traced->nested.size(); ++i) {
        const LWProxy* nested = traced->nested[i];
        if (!nested || !proxy.IsObjectEnabled(LW_PROXYOBJECT_PROXY, uint32_t(i)))
            continue;
        // The outermost proxy has depth 0, so depth 15 is the last one placed, 16 levels in all.
        if (depth + 1 >= kMaxNesting) {
            warnings.Warn(std::string("Render: proxy '") + proxy.GetName() + "': proxies nested deeper than " +
                          std::to_string(kMaxNesting) + " are not placed");
            continue;
        }
        // The nested proxy's own transforms and flags are not read; it moves with the outer
        // placement, while its own object switches still apply.
        Place(*nested, placement, within, depth + 1, warnings);
    }
}

} // namespace lwcore
