// The host's colour-grading looks are OCIO looks: a frame is graded through OCIO's look transform
// from the pixels' colour space back into it, mixed with the ungraded frame by the strength. A
// video post that names no configuration uses the host's own looks ("neutral", "warm", "cool",
// or gains "r g b"). Looks do not change over frames.
#include "looks_internal.h"

#include "kxhost/runtime.h"
#include "kxhost/viewer.h"

#include <kx/tintalooks.h>

#include <OpenColorIO/OpenColorIO.h>
#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace OCIO = OCIO_NAMESPACE;

namespace kxhost {

namespace {

// A session is a look list or a small JSON object; anything larger is no session of this host.
constexpr size_t kMaxSessionBytes = 64 * 1024;

// Each matrix is a row-major 4x4, so its diagonal scales red, green, blue and alpha: warm turns
// the linear pixel (1, 1, 1) into (1.2, 1, 0.8) and cool into (0.8, 1, 1.2). The scene_linear role
// has to stay defined, since Processor falls back on it when a session names no colour space.
const char* const kOwnLooks = R"(ocio_profile_version: 2
roles: {default: linear, scene_linear: linear}
file_rules:
  - !<Rule> {name: Default, colorspace: default}
displays:
  none:
    - !<View> {name: Raw, colorspace: linear}
looks:
  - !<Look> {name: neutral, process_space: linear, transform: !<MatrixTransform> {}}
  - !<Look> {name: warm, process_space: linear, transform: !<MatrixTransform> {matrix: [1.2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.8, 0, 0, 0, 0, 1]}}
  - !<Look> {name: cool, process_space: linear, transform: !<MatrixTransform> {matrix: [0.8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.2, 0, 0, 0, 0, 1]}}
colorspaces:
  - !<ColorSpace> {name: linear, isdata: false}
)";

std::string Text(const BaseContainer& data, Int32 id)
{
    // A missing entry reads as an empty string, which the callers treat like an entry left blank.
    const HostVariant* v = data.Find(id);
    if (!v)
        return {};
    return (v->GetType() == HostVariant::Type::Path ? v->GetPath().GetString() : v->GetString()).ToUtf8();
}

// A relative configuration file is looked for beside the document.
std::string ConfigFile(const HostElement& videoPost, const std::string& file)
{
    // An empty name must stay empty: Config takes it for the host's own looks, and joining it to
    // the document's folder would turn it into a path.
    if (file.empty() || std::filesystem::path(file).is_absolute())
        return file;
    const HostDocument* doc = videoPost.GetDocument();
    const BaseContainer* data = doc ? doc->GetDataInstance() : nullptr;
    // Without a document, or with one that has no folder yet, the name is returned relative and is
    // then looked up from the process's working folder.
    const std::string folder = data ? Text(*data, DOCUMENT_PATH) : std::string();
    return folder.empty() ? file : (std::filesystem::path(folder) / file).string();
}

// Configurations by file ("" the host's own), read once: a changed file needs a new host run.
OCIO::ConstConfigRcPtr Config(const std::string& file)
{
    static std::mutex mutex;
    static std::map<std::string, OCIO::ConstConfigRcPtr> configs;
    // The lock is held through the read as well, so two threads that ask for the same file do not
    // both read it.
    std::lock_guard<std::mutex> lock(mutex);
    // The lookup inserts a null entry for a new name. When OCIO throws while reading, the entry
    // stays null and the next call tries the file again, so a failure is not cached.
    OCIO::ConstConfigRcPtr& c = configs[file];
    if (!c) {
        if (file.empty()) {
            std::istringstream in(kOwnLooks);
            c = OCIO::Config::CreateFromStream(in);
        } else {
            c = OCIO::Config::CreateFromFile(file.c_str());
        }
    }
    return c;
}

// Gains "r g b" of the host's own looks.
bool Gains(const std::string& text, double gains[3])
{
    // Exactly three finite numbers count as gains: "1.2 1 0.8" does, while "1 1" fails on the
    // third read and "1 1 1 x" on the leftover word. After a false answer the array may be partly
    // filled and must not be used.
    std::istringstream in(text);
    std::string rest;
    return (in >> gains[0] >> gains[1] >> gains[2]) && !(in >> rest) && std::isfinite(gains[0]) &&
           std::isfinite(gains[1]) && std::isfinite(gains[2]);
}

OCIO::ConstCPUProcessorRcPtr Processor(const std::string& file, std::string space, const std::string& looks)
{
    OCIO::ConstConfigRcPtr config = Config(file);
    double gains[3];
    // Gains are tried just for the host's own looks; with a configuration file the same text is a
    // list of look names. The matrix is applied to the pixel values as they are, so the colour
    // space plays no part on this path.
    if (file.empty() && Gains(looks, gains)) {
        OCIO::MatrixTransformRcPtr m = OCIO::MatrixTransform::Create();
        const double matrix[16] = {gains[0], 0, 0, 0, 0, gains[1], 0, 0, 0, 0, gains[2], 0, 0, 0, 0, 1};
        m->setMatrix(matrix);
        return config->getProcessor(m)->getDefaultCPUProcessor();
    }
    if (space.empty())
        space = config->getCanonicalName(OCIO::ROLE_SCENE_LINEAR);
    OCIO::LookTransformRcPtr look = OCIO::LookTransform::Create();
    look->setSrc(space.c_str());
    look->setDst(space.c_str());
    look->setLooks(looks.c_str());
    return config->getProcessor(look)->getDefaultCPUProcessor();
}

// One stateless object serves both interfaces; the methods check their arguments and hand the work
// to LooksSession, LooksStrength and GradeLooks.
class Looks final : public zentor::TintaLooksInterface, public zentor::TintaLooksHybridInterface {
public:
    double GetLookStrengthFromVideoPost(const HostElement* videoPost) override
    {
        // Without a video post the strength is 1, the full grade, which is also the default of
        // LooksStrength.
        return videoPost ? LooksStrength(*videoPost) : 1.0;
    }
    std::vector<UInt8> GetSessionDataFromVideoPost(const HostElement* videoPost) override
    {
        return videoPost ? LooksSession(*videoPost) : std::vector<UInt8>();
    }
    zentor::Result<void> RenderFrame(const UInt8* session, Int64 size, zentor::LooksImage& image, Int32 frame,
                                     double strength) override
    {
        (void)frame;
        // No session means nothing to grade and counts as success with the pixels untouched. It
        // has to be caught here, because GradeLooks reports an empty session as an error.
        if (!session || size <= 0)
            return {};
        // GradeLooks walks pixelCount pixels without knowing the image's size, so the count must
        // match width times height; the product is formed in 64 bits so that large sides do not
        // overflow it.
        if (!image.pixels || image.width <= 0 || image.height <= 0 ||
            image.pixelCount != Int64(image.width) * Int64(image.height))
            return ZENTOR_ERROR(IllegalArgument, "@Colour grading: the image record does not describe an image");
        std::string error;
        if (!GradeLooks(session, size_t(size), image.pixels, image.pixelCount, strength, error))
            return ZENTOR_ERROR(IllegalArgument, "@Colour grading: " + error);
        return {};
    }
};

// Static lifetime keeps the pointers that LooksInterface hands out valid for the whole run.
Looks g_looks;

} // namespace

std::vector<UInt8> LooksSession(const HostElement& videoPost)
{
    const BaseContainer* data = videoPost.GetDataInstance();
    const std::string looks = data ? Text(*data, LOOKS_DATA) : std::string();
    const std::string file = data ? Text(*data, LOOKS_CONFIG) : std::string();
    const std::string space = data ? Text(*data, LOOKS_COLORSPACE) : std::string();
    std::string text = looks;
    // With "warm" alone the session is those four letters. With a configuration or a colour space
    // it becomes a one-line JSON object with all three members, blank ones included, since
    // GradeLooks refuses an object that lacks one. A blank look list gives an empty session even
    // when a configuration is set.
    if (!looks.empty() && (!file.empty() || !space.empty())) {
        Json::Value session(Json::objectValue);
        session["config"] = ConfigFile(videoPost, file);
        session["looks"] = looks;
        session["space"] = space;
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        text = Json::writeString(w, session);
    }
    return std::vector<UInt8>(text.begin(), text.end());
}

double LooksStrength(const HostElement& videoPost)
{
    const BaseContainer* data = videoPost.GetDataInstance();
    return data ? data->GetFloat(LOOKS_STRENGTH, 1.0) : 1.0;
}

// Every false return lies before the pixel loop, so a refused call leaves the pixels as they were.
bool GradeLooks(const UInt8* session, size_t size, float* pixels, Int64 count, double strength, std::string& error)
{
    if (!session || size == 0) {
        error = "the session names no look";
        return false;
    }
    if (size > kMaxSessionBytes) {
        error = "the grading session is larger than " + std::to_string(kMaxSessionBytes) + " bytes";
        return false;
    }
    if (!std::isfinite(strength) || strength < 0.0) {
        error = "the strength " + std::to_string(strength) + " is no grade";
        return false;
    }
    // Zero pixels are accepted even with a null pointer; the loop below then does not run.
    if (count < 0 || (count > 0 && !pixels)) {
        error = "no pixels";
        return false;
    }
    const std::string text(reinterpret_cast<const char*>(session), size);
    std::string file, space, looks = text;
    // The first character alone tells the two forms apart: a brace starts the JSON object,
    // anything else is the look list itself.
    if (!text.empty() && text[0] == '{') {
        Json::Value v;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        // The object test must come before the member lookups, because JsonCpp does not allow a
        // lookup by name on an array or a number. A missing member reads as null and so fails its
        // string test.
        if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors) || !v.isObject() ||
            !v["config"].isString() || !v["looks"].isString() || !v["space"].isString()) {
            error = "the grading session cannot be read";
            return false;
        }
        file = v["config"].asString();
        looks = v["looks"].asString();
        space = v["space"].asString();
    }
    OCIO::ConstCPUProcessorRcPtr cpu;
    // OCIO reports an unreadable configuration or an unknown look by throwing; the exception ends
    // here and becomes the error text.
    try {
        cpu = Processor(file, space, looks);
    } catch (const OCIO::Exception& e) {
        error = "looks \"" + looks + "\"" + (file.empty() ? std::string() : " of \"" + file + "\"") + ": " + e.what();
        return false;
    }
    // Working in pieces of 4096 pixels bounds the scratch buffer at 16384 floats, or 64 KiB,
    // whatever the image size. An image of 10000 pixels takes pieces of 4096, 4096 and 1808.
    constexpr Int64 kRow = 4096;
    std::vector<float> graded(size_t(std::min(count, kRow)) * 4);
    for (Int64 start = 0; start < count; start += kRow) {
        const Int64 n = std::min(kRow, count - start);
        float* px = pixels + size_t(start) * 4;
        // OCIO grades the buffer in place, so it works on a copy: the mix below still needs the
        // ungraded values.
        std::copy(px, px + size_t(n) * 4, graded.begin());
        OCIO::PackedImageDesc desc(graded.data(), long(n), 1, 4);
        cpu->apply(desc);
        // The mix moves from the ungraded towards the graded value: 0.5 graded to 0.6 gives 0.55
        // at strength 0.5 and 0.7 at strength 2. Alpha, the fourth channel, is left alone.
        for (size_t i = 0; i < size_t(n) * 4; i += 4)
            for (size_t c = 0; c < 3; ++c)
                px[i + c] = float(double(px[i + c]) + strength * (double(graded[i + c]) - double(px[i + c])));
    }
    return true;
}

void* LooksInterface(const std::string& id)
{
    // The cast to the exact base matters: the object has two bases at different addresses, and the
    // caller gets a bare void pointer that it can turn back into just the interface it asked for.
    if (id == zentor::interfaces::kTintaLooks)
        return static_cast<zentor::TintaLooksInterface*>(&g_looks);
    if (id == zentor::interfaces::kTintaLooksHybrid)
        return static_cast<zentor::TintaLooksHybridInterface*>(&g_looks);
    return nullptr;
}

} // namespace kxhost
