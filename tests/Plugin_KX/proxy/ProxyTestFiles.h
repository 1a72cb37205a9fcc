// Proxy files for the plug-in's proxy tests, written by the core: meshes of quads laid out in a
// row, each with its own material, and lights, saved with LWProxy::SaveScene.
#pragma once
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwproxy.h>

#include <cstring>
#include <string>
#include <vector>

struct TestProxyMesh {
    std::string name;     // the core's name, "document:object"
    std::string material; // the core's material name
    float min[3] = {0, 0, 0}, max[3] = {1, 1, 1};
    int quads = 1; // strips across x, each made of two triangles in the file
};

struct TestProxyLight {
    std::string name;
    std::string group;
};

// Writes a proxy file of the meshes (each an axis-aligned sheet of quads from min to max, at the
// height max.z) and the lights; false when the core refuses.
inline bool WriteTestProxyFile(const std::string& path, const std::vector<TestProxyMesh>& meshes,
                               const std::vector<TestProxyLight>& lights = {})
{
    struct Vertex {
        float p[3];
        LWNormal n;
        float uv[3];
    };
    static_assert(sizeof(Vertex) == 28);
    LWScene* scene = LW_Scene_New();
    LWCamera* camera = LW_Camera_New();
    std::vector<LWMesh*> made;
    std::vector<LWMaterial*> materials;
    std::vector<LWLight*> madeLights;
    bool ok = scene && camera;
    for (const TestProxyMesh& m : meshes) {
        if (!ok)
            break;
        LWMaterial* material = LW_Material_Get(m.material.c_str());
        materials.push_back(material);
        LWMesh* mesh = LW_Mesh_New(m.name.c_str());
        made.push_back(mesh);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(3);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "N", true);
        layout->DeclareAttribute(2, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
        layout->Setup(true, 1, false, m.name.c_str(), &material, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        ok = mesh->BeginPrimitives(1);
        // The corners of the box go in first, so the bounds are the box whatever the sheet.
        const float step = (m.max[0] - m.min[0]) / float(m.quads);
        uint32_t point = 0;
        for (int q = 0; q < m.quads && ok; ++q) {
            Vertex v[4] = {};
            const float x0 = m.min[0] + step * float(q), x1 = x0 + step;
            const float z = q == 0 ? m.min[2] : m.max[2];
            const float corners[4][3] = {{x0, m.min[1], z}, {x1, m.min[1], m.max[2]}, {x1, m.max[1], m.max[2]},
                                         {x0, m.max[1], q == 0 ? m.min[2] : m.max[2]}};
            for (int c = 0; c < 4; ++c) {
                std::memcpy(v[c].p, corners[c], 12);
                v[c].n.Set(0, 0, 1);
                v[c].uv[0] = float(c & 1), v[c].uv[1] = float(c >> 1);
            }
            ok = mesh->AddQuad(&v[0], &v[1], &v[2], &v[3], nullptr, point, point + 1, point + 2, point + 3, 0);
            point += 4;
        }
        ok = ok && mesh->EndPrimitives(0);
        if (ok)
            scene->AddMesh(mesh);
    }
    for (const TestProxyLight& l : lights) {
        if (!ok)
            break;
        LWLight* light = LW_Light_New(l.name.c_str(), (l.name + ".Material").c_str());
        madeLights.push_back(light);
        light->SetType("LW_LT_INFINITE");
        if (!l.group.empty())
            light->SetLightGroup(l.group.c_str());
        scene->AddLight(light);
    }
    if (ok) {
        LWProxy* proxy = LW_Proxy_New("test");
        ok = proxy->SaveScene(scene, camera, path.c_str(), false);
        LW_Proxy_Delete(proxy);
    }
    for (LWMesh* m : made)
        LW_Mesh_Delete(m);
    for (LWLight* l : madeLights)
        LW_Light_Delete(l);
    for (LWMaterial* m : materials)
        if (m)
            LW_Material_Release(m);
    if (scene)
        LW_Scene_Delete(scene);
    if (camera)
        LW_Camera_Delete(camera);
    return ok;
}
