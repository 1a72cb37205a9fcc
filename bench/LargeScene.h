// The layout of examples/scenes/make_large_scene.py built in memory: a camera, then groups of a
// null with a small mesh below it and an instance of that mesh beside it, n objects in all, and
// render settings (320 x 240) through the renderer video post.
#pragma once
#include "RenderVideoPost.h"

#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>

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

    kxhost::Object* last = NewObject(Ocamera, "Camera");
    doc.InsertObject(last, nullptr, nullptr);
    int64_t made = 1;
    for (int64_t slot = 0; made < n; ++slot) {
        const double x = double(slot % 1000) * 250.0, z = double(slot / 1000) * 250.0;
        kxhost::Object* null = NewObject(Onull, "Null " + std::to_string(made++));
        null->SetMl(At(x, z));
        doc.InsertObject(null, nullptr, last);
        last = null;
        if (made == n)
            break;
        kxhost::Object* mesh = NewObject(Opolygon, "Mesh " + std::to_string(made++));
        auto* poly = dynamic_cast<kxhost::PolygonObject*>(mesh);
        poly->ResizeObject(3, 1);
        poly->GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
        doc.InsertObject(mesh, null, nullptr);
        if (made == n)
            break;
        kxhost::Object* instance = NewObject(Oinstance, "Instance " + std::to_string(made++));
        instance->SetMl(At(x + 125.0, z));
        instance->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, mesh);
        doc.InsertObject(instance, nullptr, last);
        last = instance;
    }
}

} // namespace bench
