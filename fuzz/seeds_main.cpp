// Writes the seed inputs of the stored-form and path targets into <corpus folder>/<target>/:
// the stored values that .kxd files given on the command line hold (custom data of the types the
// targets read), the plug-in's own values written through their classes, and typical paths.
//   fuzz_seeds CORPUS [FILE.kxd ...]
#include "FuzzInput.h"

#include "AOVOutputPath.h"
#include "AOVRecord.h"
#include "Hooks.h"
#include "base/LWFile.h"
#include "base/PFXCurve.h"

#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::filesystem::path g_root;

void Save(const char* target, const std::string& name, const std::string& bytes)
{
    const std::filesystem::path dir = g_root / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Put32(Int32 v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += char((UInt32(v) >> (8 * i)) & 0xff);
    return s;
}

std::string Put64(Int64 v)
{
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += char((uint64_t(v) >> (8 * i)) & 0xff);
    return s;
}

std::string Text(const std::string& s)
{
    return std::string(1, char(s.size())) + s;
}

template <class Value>
std::string Stored(const Value& value)
{
    kxhost::ValueStream stream;
    value.Write(stream);
    return fuzz::EncodeStream(stream);
}

// The document part of the path targets: flags, file, name, render settings, take, frame, the
// host's pass names.
std::string PathDocument(const std::string& file, const std::string& take, Int32 frame)
{
    return std::string(1, take.empty() ? '\0' : '\1') + Text(file) + Text("Untitled") + Text("My Render") +
           Text(take) + Put32(frame) + Text("RGBA") + Text("user");
}

void StoredValues(const char* kxdFile)
{
    std::string error;
    std::unique_ptr<kxhost::Document> doc = kxhost::LoadDocumentFile(kxdFile, error);
    if (!doc) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return;
    }
    const std::string base = std::filesystem::path(kxdFile).stem().string();
    int n = 0;
    doc->ForEach([&](kxhost::Element& e) {
        for (const auto& [id, value] : e.GetDataInstance()->Entries()) {
            auto* stored = dynamic_cast<const kxhost::StoredCustomData*>(value.GetAnyCustomData());
            if (!stored)
                continue;
            const std::string bytes = std::string(1, char(stored->Level())) + fuzz::EncodeStream(stored->Stream());
            const std::string name = base + "-" + std::to_string(n++);
            if (stored->Type() == LWAOV_DATATYPE)
                Save("aovrecord", name, bytes);
            else if (stored->Type() == LWFILE_DATATYPE)
                Save("lwfile", name, bytes.substr(0, 1) + Put64(0) + Put64(1) + Put32(30) + bytes.substr(1));
            else if (stored->Type() == LWPFXCURVE_DATATYPE)
                Save("pfxcurve", name, bytes.substr(1));
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS [FILE.kxd ...]\n");
        return 2;
    }
    g_root = argv[1];
    kxhost::Runtime().Reset();
    kx::AttachHost(kxhost::Runtime().Table());
    for (int i = 2; i < argc; ++i)
        StoredValues(argv[i]);

    // A file parameter at every level, still and as a looping sequence over a time range.
    LWFile still;
    still.path = HostString("D:\\tex\\wood.png");
    LWFile sequence;
    sequence.path = HostString("tex/frame.0001.exr");
    sequence.animation = 2;
    sequence.timing = 2;
    sequence.framestart = 1;
    sequence.frameend = 48;
    sequence.rangestart = HostTime{1, 24};
    sequence.rangeend = HostTime{2, 1};
    sequence.loops = 3;
    sequence.layerset = HostString("diffuse");
    sequence.colorspace = HostString("ACEScg");
    for (Int32 level = 0; level <= LWFILE_DISKLEVEL; ++level)
        Save("lwfile", "level" + std::to_string(level), std::string(1, char(level)) + Put64(37) + Put64(24) +
                                                            Put32(25) + Stored(level == 5 ? sequence : still));

    PFXCurvePoints curve;
    curve.points = {{0.0, 0.0, 0.0}, {0.25, 0.3, 0.0}, {1.0, 1.0, 0.5}};
    Save("pfxcurve", "three", Stored(curve));
    Save("pfxcurve", "empty", Stored(PFXCurvePoints()));

    // Every AOV type at the current level; the default record at the older ones.
    for (const AOVTypeEntry& e : AOVTypeTable()) {
        AOVRecord r;
        r.SetType(e.type);
        Save("aovrecord", "type" + std::to_string(e.type), std::string(1, char(LWAOV_DISKLEVEL)) + Stored(r));
    }
    for (Int32 level = 0; level < LWAOV_DISKLEVEL; ++level)
        Save("aovrecord", "level" + std::to_string(level), std::string(1, char(level)) + Stored(AOVRecord()));

    SceneHook hook;
    kxhost::ValueStream hookStream;
    hook.Write(hookStream);
    for (Int32 level = 3; level <= kSceneHookDiskLevel; ++level)
        Save("scenehook", "level" + std::to_string(level), std::string(1, char(level)) + fuzz::EncodeStream(hookStream));

    const std::string doc = PathDocument("C:\\proj\\shot010.kxd", "Take A", 12);
    Save("renderpath", "tokens", doc + Text("beauty") + std::string(1, '\1') + Text("seq") + Text("010") +
                                     "$prj/$take/$rs_$pass_$userpass_$seq_$frame_$lwcolorworkflow_$lwcolorprofile");
    Save("renderpath", "plain", PathDocument("", "", 0) + Text("") + std::string(1, '\0') + "D:\\out\\image");
    // flags (frame number, limit), name format, folder, file name, extension, pass, bake id, template.
    Save("aovpath", "default", doc + "\3" + std::string(1, '\2') + Text("C:/out") + Text("$prj_AOV") + Text("exr") +
                                   Text("Diffuse") + Text("") + kDefaultAOVPathTemplate);
    Save("aovpath", "bake", doc + "\1" + std::string(1, '\5') + Text("") + Text("scene") + Text("tif") + Text("AO") +
                                Text("bake1") + kBakeAOVPathTemplate);
    return 0;
}
