// LM-63 photometric profiles as files hold them: the core's reader, the intensity it gives in any
// direction (within 0 to 1 of the peak), and the light object's viewport web built from the file.
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "base/Registration.h"

#include "../SourceCode/Platform/lwcore/src/ies.h"

#include <kx/host.h>
#include <kxhost/document.h>
#include <kxhost/draw.h>
#include <kxhost/runtime.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// One IES light object in a document of the host, made once for the run.
struct Host {
    Host()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        PluginRegistration reg;
        reg.kind = PluginKind::Object;
        reg.id = ID_LIGHT_OBJECT;
        reg.name = HostString("Olwlight");
        reg.allocator = &AllocatePluginData<LightObject>;
        if (!kxhost::Runtime().RegisterPlugin(reg))
            Fail("the light object does not register");
        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        view = doc.AddView("Perspective");
        light = doc.AddObject(ID_LIGHT_OBJECT, "Light");
        if (!light || !dynamic_cast<LightObject*>(light->GetNodeData()))
            Fail("no light object");
        light->GetDataInstance()->SetInt32(LIGHT_TYPE, LIGHTTYPE_IES);
        path = (std::filesystem::temp_directory_path() / ("lw-fuzz-ies-" + std::to_string(getpid()) + ".ies")).string();
    }
    ~Host() { std::filesystem::remove(path); }
    kxhost::View* view = nullptr;
    kxhost::Object* light = nullptr;
    std::string path;
};

// The intensity must be a share of the peak in every direction: a spread over the sphere, the
// poles, and each measured angle with its neighbours on either side.
void CheckIntensities(const lwcore::IESProfile& profile)
{
    auto check = [&](float value) {
        if (!(value >= 0.0f && value <= 1.0f))
            Fail("an intensity outside 0 to 1 of the peak");
    };
    constexpr int kSpread = 256;
    for (int i = 0; i < kSpread; ++i) {
        const float z = 1.0f - 2.0f * (float(i) + 0.5f) / float(kSpread);
        const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const float phi = 2.39996323f * float(i);
        check(profile.RelativeToward(r * std::cos(phi), r * std::sin(phi), z));
    }
    check(profile.RelativeToward(0, 0, 1));
    check(profile.RelativeToward(0, 0, -1));
    for (float v : profile.vertical)
        for (float h : profile.horizontal)
            for (float dv : {-1e-3f, 0.0f, 1e-3f})
                for (float dh : {-1e-3f, 0.0f, 1e-3f, 90.0f, 180.0f, 270.0f})
                    check(profile.Relative(v + dv, h + dh));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Host host;
    const std::string text(reinterpret_cast<const char*>(data), size);
    lwcore::IESProfile profile;
    std::string error;
    const bool parsed = lwcore::ParseIES(text, profile, error);
    if (!parsed && error.empty())
        Fail("a refused profile gives no reason");
    if (parsed) {
        if (profile.vertical.empty() || profile.horizontal.empty() ||
            profile.candela.size() != profile.vertical.size() * profile.horizontal.size())
            Fail("an accepted profile whose grid does not match its angles");
        CheckIntensities(profile);
    }

    // The viewport web of the same bytes as a file.
    std::ofstream(host.path, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
    LoadIESShape(host.light, HostPath());
    LoadIESShape(host.light, HostPath(host.path.c_str()));
    const IESShapeCache& web = dynamic_cast<LightObject*>(host.light->GetNodeData())->iesShape;
    if (parsed != (web.count > 0))
        Fail("the viewport web and the core's reader disagree on a file");
    if (web.count != Int64(web.width) * Int64(web.height))
        Fail("the viewport web's grid does not match its points");
    for (Int64 i = 0; i < 3 * web.count; ++i)
        if (!(std::fabs(web.points[i]) <= 1.0f + 1e-5f))
            Fail("a point of the viewport web outside the unit sphere");
    kxhost::RecordingDrawContext dc;
    kxhost::DrawObject(*host.light, DRAWPASS_OBJECT, host.view, dc);
    Vector centre, radius;
    kxhost::GetDimension(*host.light, centre, radius);
    return 0;
}
