// The layout of examples/scenes/make_large_scene.py built in memory: a camera above the grid's
// near edge, then groups of a null with a small pyramid mesh below it and an instance of that
// mesh beside it, n objects in all, on a square grid, and render settings (320 x 240) through the
// renderer video post.
#pragma once
#include "RenderVideoPost.h"

#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace bench {

inline kxhost::Object* NewObject(Int32 type, const std::string& name)
{
    auto* o = static_cast<kxhost::Object*>(kxhost::MakeElement(type).release());
    o->SetName(HostString(name.c_str()));
    return o;
}

inline Matrix At(double x, double z)
{
    Matrix m;
    m.off = Vector(x, 0, z);
    return m;
}

constexpr double kLargeSceneSpacing = 250.0;

// A square pyramid, 100 units across: four triangles and a quad.
inline void MakePyramid(kxhost::PolygonObject& poly)
{
    static const Vector points[] = {{-50, 0, -50}, {50, 0, -50}, {50, 0, 50}, {-50, 0, 50}, {0, 80, 0}};
    static const CPolygon polygons[] = {{0, 1, 4, 4}, {1, 2, 4, 4}, {2, 3, 4, 4}, {3, 0, 4, 4}, {0, 3, 2, 1}};
    poly.ResizeObject(5, 5);
    for (int i = 0; i < 5; ++i) {
        poly.GetPointW()[i] = points[i];
        poly.GetPolygonW()[i] = polygons[i];
    }
}

// The objects are appended behind the last top object; the document's active render settings
// are new ones with the renderer's video post.
inline void BuildLargeScene(kxhost::Document& doc, int64_t n)
{
    PluginRegistration reg;
    reg.kind = PluginKind::VideoPost;
    reg.id = ID_RENDERER_VIDEOPOST;
    reg.name = HostString("renderer");
    kxhost::Runtime().RegisterPlugin(reg);
    kxhost::RenderSettings* settings = doc.AddRenderSettings("Lorvane");
    doc.SetActiveRenderSettings(settings);
    settings->GetDataInstance()->SetInt32(5008, 320);
    settings->GetDataInstance()->SetInt32(5009, 240);
    settings->AddVideoPost(ID_RENDERER_VIDEOPOST);

    // Groups of three fill the grid row by row, as many columns as rows.
    const int64_t slots = n > 1 ? (n - 1 + 2) / 3 : 1;
    const int64_t columns = std::max<int64_t>(1, int64_t(std::ceil(std::sqrt(double(slots)))));
    const double depth = double(columns) * kLargeSceneSpacing;

    kxhost::Object* last = NewObject(Ocamera, "Camera");
    Matrix view;
    view.off = Vector(0, depth * 0.5, -depth * 0.6);
    view.v2 = Vector(0, 0.894, 0.447);
    view.v3 = Vector(0, -0.447, 0.894);
    last->SetMl(view);
    doc.InsertObject(last, nullptr, nullptr);
    int64_t made = 1;
    for (int64_t slot = 0; made < n; ++slot) {
        const double x = (double(slot % columns) - double(columns) / 2.0) * kLargeSceneSpacing;
        const double z = double(slot / columns) * kLargeSceneSpacing;
        kxhost::Object* null = NewObject(Onull, "Null " + std::to_string(made - 1));
        ++made;
        null->SetMl(At(x, z));
        doc.InsertObject(null, nullptr, last);
        last = null;
        if (made == n)
            break;
        kxhost::Object* mesh = NewObject(Opolygon, "Mesh " + std::to_string(made - 1));
        ++made;
        MakePyramid(*dynamic_cast<kxhost::PolygonObject*>(mesh));
        doc.InsertObject(mesh, null, nullptr);
        if (made == n)
            break;
        kxhost::Object* instance = NewObject(Oinstance, "Instance " + std::to_string(made - 1));
        ++made;
        instance->SetMl(At(x + kLargeSceneSpacing / 2.0, z));
        instance->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, mesh);
        doc.InsertObject(instance, nullptr, last);
        last = instance;
    }
}

} // namespace bench
