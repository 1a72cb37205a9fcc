// The node editor's previews: requests through the material's node space, the provider's three
// calls (ComputeIteration on a host worker thread, TakeOutput polled from the main thread), the
// images written as EXR files with an index.
#include "graph_model.h"
#include "graphs.h"
#include "nodesystem.h"
#include "providers.h"

#include "kxhost/document.h"
#include "kxhost/previewtest.h"
#include "kxhost/runtime.h"

#include <OpenImageIO/imageio.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace kxhost {

using namespace zentor;
namespace fs = std::filesystem;

namespace {

// Key under which a node space's data holds its configure function. RunNodePreviews skips a graph
// whose space has no such entry, an entry of another type, or an empty function.
constexpr const char* kConfigureRequest = "zentor.nodes.nodespace.configurepreviewimagerequestfunc";
// A file-name part stays well under the file systems' 255 bytes with ".exr" and a number added.
constexpr size_t kMaxNamePart = 200;

// One thing to draw: the graph's root ("material"), a node ("node") or a gradient port
// ("gradient"). The root has an empty path and no parts, and its file is then named "root". The
// kind is a bare pointer, so it has to be a string literal or something else that outlives the
// subject.
struct Subject {
    zentor::GraphNode item;
    std::string path; // ids joined by "/", port lists left out
    std::vector<std::string> parts;
    const char* kind;
};

// Shared between AnswerRequest, which owns it on its stack, and the worker thread running
// RunIteration. The worker writes the result and then sets done; AnswerRequest reads the result
// only after it has given the thread back.
struct Iteration {
    ObjectRef provider;
    PreviewJobRef job;
    Result<void> result;
    std::atomic<bool> done{false};
};

// Worker thread entry; data is the Iteration of the AnswerRequest call that started the thread,
// and is borrowed, not owned.
void RunIteration(void* data)
{
    auto* it = static_cast<Iteration*>(data);
    it->result = CallMethodAs<interfaces::PreviewComputeIterationFn>(
        *it->provider, interfaces::kPreviewImageProvider, interfaces::kPreviewComputeIteration, it->job);
    // Set last, after the result is stored: whoever reads done as true can rely on the result
    // being written. Swapping the two lines would break that.
    it->done.store(true);
}

// A port bundle the editor draws as a gradient bar: the host's gradient bundles are named
// "<prefix>.portbundle.gradient".
bool IsGradientBundle(const zentor::GraphNode& port)
{
    // A port without a readable type is not a gradient, so the error is answered with false
    // instead of being passed on.
    Result<DataTypeName> type = port.GetValue<DataTypeName>(Id(graphattr::kType));
    if (type.IsError())
        return false;
    const std::string id = type->id.GetString();
    const std::string suffix = ".portbundle.gradient";
    // The id must be longer than the suffix, so a bare ".portbundle.gradient" with nothing before
    // it does not count. The size test also keeps the subtraction from wrapping below zero for
    // short ids. For "x.portbundle.gradient" the sizes are 21 and 20, and the comparison starts at
    // 1.
    return id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Appends the nodes below parent depth first: a node, then its gradient input ports, then its
// nested nodes. For a node "a" with a gradient port "g" and a child "b" the paths are "a", "a/g",
// "a/b". The parts are passed by value, so each level extends its own copy and siblings do not see
// each other's ids.
void CollectSubjects(const zentor::GraphNode& parent, std::vector<std::string> parts, std::vector<Subject>& subjects)
{
    (void)parent.GetChildren(
        [&](const zentor::GraphNode& node) -> Result<bool> {
            Result<Id> id = node.GetId();
            // A node without an id is passed over together with all below it, as no path could be
            // built; answering true goes on with the next sibling.
            if (id.IsError())
                return true;
            std::vector<std::string> nodeParts = parts;
            nodeParts.push_back(id->GetString());
            std::string path;
            for (const std::string& p : nodeParts)
                path += (path.empty() ? "" : "/") + p;
            subjects.push_back({node, path, nodeParts, "node"});
            if (Result<zentor::GraphNode> inputs = node.GetInputs(); inputs.IsOk() && !inputs->IsEmpty())
                (void)inputs->GetChildren(
                    [&](const zentor::GraphNode& port) -> Result<bool> {
                        Result<Id> portId = port.GetId();
                        if (portId.IsOk() && IsGradientBundle(port)) {
                            std::vector<std::string> portParts = nodeParts;
                            portParts.push_back(portId->GetString());
                            subjects.push_back({port, path + "/" + portId->GetString(), portParts, "gradient"});
                        }
                        return true;
                    },
                    kGraphInputPort);
            CollectSubjects(node, nodeParts, subjects);
            return true;
        },
        kGraphNode);
}

// One request answered: the provider's image or the reason there is none.
Result<PreviewOutputImage> AnswerRequest(HostRuntime& host, const ConfigurePreviewImageRequestFunc& configure,
                                         const Subject& subject, const NodePreviewOptions& options,
                                         NodePreviewRecord& record)
{
    // The request is filled step by step, each step only if the one before succeeded, so that the
    // first error is the one returned. The material's root takes the same 2D node intent as
    // ordinary nodes; only gradient ports differ.
    auto request = std::make_shared<DataDictionary>();
    const bool gradient = std::string(subject.kind) == "gradient";
    Result<void> set = request->Set(Id(previewrequest::kSubject), Data(subject.item));
    if (set.IsOk())
        set = request->Set(Id(previewrequest::kTextureSize), Data(IntVector2{options.width, options.height}));
    if (set.IsOk())
        set = request->Set(Id(previewrequest::kIntent),
                           Data(Id(gradient ? previewrequest::kIntentGradientBar : previewrequest::kIntentNode2d)));
    // Only a gradient bar gets a U range, here 0 to 1, and only the other kinds get the scene
    // type, and that only if the options carry one.
    if (set.IsOk() && gradient)
        set = request->Set(Id(previewrequest::kURange), Data(zentor::Vector2{0.0, 1.0}));
    if (set.IsOk() && options.hasSceneType && !gradient)
        set = request->Set(Id(previewrequest::kSceneType), Data(options.sceneType));
    if (set.IsError())
        return set.GetError();
    // The node space completes the request here. The provider class is read from the same
    // dictionary below, so this call has to come first.
    if (Result<void> configured = configure(request); configured.IsError())
        return configured.GetError();
    const ClassRef providerClass = request->GetOr<ClassRef>(Id(previewrequest::kProvider), ClassRef());
    if (!providerClass)
        return ZENTOR_ERROR(Unresolved, "@The node space named no preview provider");
    Result<ObjectRef> provider = MakePreviewProvider(providerClass, request);
    if (provider.IsError())
        return provider.GetError();

    // The flag and the iteration live on this stack frame while the worker uses both: FlagJob
    // keeps a reference to the flag, and the thread was handed a pointer to the iteration. Past a
    // successful ThreadStart, no path may return before ThreadFree.
    std::atomic<bool> cancelled{false};
    Iteration iteration;
    iteration.provider = *provider;
    iteration.job = std::make_shared<FlagJob>(cancelled);
    HostThreadHandle* thread = host.ThreadStart(&RunIteration, &iteration, "Node preview");
    if (!thread)
        return ZENTOR_ERROR(IllegalState, "@The host could not start a worker thread");

    // Polled as the editor's redraws poll it, until the image is complete or the time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout);
    Result<PreviewImageOutput> output = ZENTOR_ERROR(IllegalState, "@No output taken");
    bool complete = false;
    for (;;) {
        // Read before the output is taken, not after. If it is true, the output taken next comes
        // from a finished iteration, so the loop may stop. Read afterwards, it could turn true
        // between the two steps and the loop would end on an output taken too early.
        const bool finished = iteration.done.load();
        output = CallMethodAs<interfaces::PreviewTakeOutputFn>(**provider, interfaces::kPreviewImageProvider,
                                                               interfaces::kPreviewTakeOutput);
        const PreviewOutputImage* image = nullptr;
        // The output holds its images by id; the one wanted is stored under a default-constructed
        // Id. An output without it is no error yet, since a later round may bring it.
        if (output.IsOk())
            if (auto found = output->images.find(Id()); found != output->images.end())
                image = &found->second;
        if (image && image->valid) {
            complete = true;
            break;
        }
        if (finished || std::chrono::steady_clock::now() > deadline)
            break;
        // This loop occupies the calling thread, so queued main-thread jobs are run from here. A
        // provider whose worker needs one of them would otherwise get nowhere until the deadline.
        nodes::RunMainThreadJobs();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Cancels only an iteration still running, as after a timeout or when a valid image came
    // before the end. It must precede ThreadFree so that the job can see the request to stop.
    cancelled.store(!iteration.done.load());
    host.ThreadFree(thread);
    // The iteration's own error takes precedence over an error of TakeOutput, and both over a
    // missing image.
    if (iteration.result.IsError())
        return iteration.result.GetError();
    if (output.IsError())
        return output.GetError();
    record.first = output->first;
    record.second = output->second;
    const auto found = output->images.find(Id());
    if (found == output->images.end())
        return ZENTOR_ERROR(IllegalState, "@The provider handed back no image");
    // An iteration that finished without a valid image is not an error here: the image is returned
    // and its valid flag ends up in the record. Only one that was still unfinished reports the
    // timeout.
    if (!complete && !iteration.done.load())
        return ZENTOR_ERROR(IllegalState, "@The preview was not complete in time");
    return found->second;
}

// Writes the image as four float channels. On false the error text says why, either from the size
// check or from OpenImageIO.
bool WriteExr(const fs::path& file, const PreviewOutputImage& image, std::string& error)
{
    const size_t count = size_t(image.width) * size_t(image.height);
    // The writer reads width times height pixels from the buffer, so a shorter buffer would be
    // read past its end. A 64 by 64 image needs at least 4096 entries.
    if (image.width <= 0 || image.height <= 0 || !image.pixels || image.pixels->size() < count) {
        error = "the image holds no pixels of its size";
        return false;
    }
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(file.string());
    if (!out) {
        error = OIIO::geterror();
        return false;
    }
    OIIO::ImageSpec spec(int(image.width), int(image.height), 4, OIIO::TypeDesc::FLOAT);
    spec.attribute("oiio:ColorSpace", "lin_rec709");
    // Closing is part of the chain because data may still be written then; a failure there counts
    // as a failed file.
    if (!out->open(file.string(), spec) || !out->write_image(OIIO::TypeDesc::FLOAT, image.pixels->data()) ||
        !out->close()) {
        error = out->geterror();
        return false;
    }
    return true;
}

} // namespace

Result<ObjectRef> MakePreviewProvider(const ClassRef& providerClass, const PreviewImageRequestRef& request)
{
    // Both an empty reference and a reference to a null class are refused before Create is called
    // on it.
    if (!providerClass || providerClass->IsNull())
        return ZENTOR_ERROR(Unresolved, "@No preview provider class");
    Result<ObjectRef> provider = providerClass->Create();
    if (provider.IsError())
        return provider.GetError();
    if (Result<void> init = CallMethodAs<interfaces::PreviewInitializeFn>(
            **provider, interfaces::kPreviewImageProvider, interfaces::kPreviewInitialize, request);
        init.IsError())
        return init.GetError();
    return *provider;
}

// Makes one path component of a name: control characters and both slashes become "_", so "a/b"
// gives "a_b" and cannot open a further folder. Bytes above 127 stay, which keeps UTF-8 names
// readable.
std::string SafeFileNamePart(const std::string& name)
{
    std::string part;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        part += u < 32 || u == 127 || c == '/' || c == '\\' ? '_' : c;
    }
    if (part.size() > kMaxNamePart)
        part.resize(kMaxNamePart);
    // An empty name would vanish from the path, and "." or ".." would point at another folder. The
    // underscore turns them into "_", "_." and "_..".
    if (part.empty() || part == "." || part == "..")
        part = "_" + part;
    return part;
}

// True means that the folder and the index could be written, not that each preview succeeded: a
// failed preview leaves its reason in its record, and the run goes on.
bool RunNodePreviews(Document& document, const std::string& folder, const NodePreviewOptions& options,
                     std::vector<NodePreviewRecord>& records, std::string& error)
{
    std::error_code ec;
    const fs::path root = fs::absolute(folder, ec);
    fs::create_directories(root, ec);
    if (ec || !fs::is_directory(root)) {
        error = "cannot make the folder " + folder;
        return false;
    }
    HostRuntime& host = Runtime();
    // Kept for the whole run, over all materials and node spaces, so equal names from two
    // materials or two spaces of one material are told apart too.
    std::set<std::string> used;
    for (HostElement* e = document.Materials().first; e; e = e->GetNext()) {
        auto* material = dynamic_cast<Material*>(e);
        if (!material || !material->NodeSpaceState())
            continue;
        const std::string materialName = material->GetName().ToUtf8();
        // The graphs are gathered before any preview runs. Answering a request runs main-thread
        // jobs, and the loop over the material's own list of spaces is finished by then.
        std::vector<std::pair<Id, GraphModelRef>> graphs;
        for (const nodes::MaterialNodeSpace& s : material->NodeSpaceState()->spaces)
            if (GraphModelRef graph = nodes::MaterialGetNodeGraph(material, s.space))
                graphs.push_back({s.space, graph});
        for (const auto& [space, graph] : graphs) {
            Result<DataDictionary> spaceData = nodes::SpaceData(space);
            const Data* entry = spaceData.IsOk() ? spaceData->Find(Id(kConfigureRequest)) : nullptr;
            // The function pointer leads into the data held by spaceData, which therefore has to
            // live until the last subject of this graph is done.
            const auto* configure = entry ? entry->GetPtr<ConfigurePreviewImageRequestFunc>() : nullptr;
            if (!configure || !*configure)
                continue;
            std::vector<Subject> subjects{{graph->GetRoot(), "", {}, "material"}};
            CollectSubjects(graph->GetRoot(), {}, subjects);
            for (const Subject& subject : subjects) {
                NodePreviewRecord record;
                record.material = materialName;
                record.node = subject.path;
                record.kind = subject.kind;
                // Every part a single name below the folder; a second preview of the same name
                // gets a number rather than overwriting the first.
                std::string relative = SafeFileNamePart(materialName);
                const std::vector<std::string> parts = subject.parts.empty() ? std::vector<std::string>{"root"}
                                                                             : subject.parts;
                for (const std::string& p : parts)
                    relative += "/" + SafeFileNamePart(p);
                std::string file = relative + ".exr";
                // The first file keeps its plain name and numbering starts at 2: a second
                // "Mat/root.exr" becomes "Mat/root~2.exr", a third "Mat/root~3.exr".
                for (int n = 2; used.count(file); ++n)
                    file = relative + "~" + std::to_string(n) + ".exr";
                used.insert(file);

                Result<PreviewOutputImage> image = AnswerRequest(host, *configure, subject, options, record);
                if (image.IsOk()) {
                    record.width = image->width;
                    record.height = image->height;
                    record.valid = image->valid;
                    const fs::path target = root / fs::path(file);
                    // The error code is not looked at here: if the folder cannot be made, opening
                    // the file in WriteExr fails and the record gets that reason.
                    fs::create_directories(target.parent_path(), ec);
                    std::string why;
                    if (WriteExr(target, *image, why))
                        record.file = file;
                    else
                        record.error = "cannot write " + file + ": " + why;
                } else {
                    record.error = image.GetError().GetMessage();
                    if (record.error.empty())
                        record.error = image.GetError().ToString();
                }
                records.push_back(std::move(record));
            }
        }
    }

    Json::Value index(Json::objectValue);
    index["width"] = Json::Int64(options.width);
    index["height"] = Json::Int64(options.height);
    Json::Value& list = index["previews"] = Json::Value(Json::arrayValue);
    // The index lists all entries of records, including those the caller had in it before the
    // call. Failed previews are listed as well, with an "error" member that the others lack.
    for (const NodePreviewRecord& r : records) {
        Json::Value v(Json::objectValue);
        v["material"] = r.material;
        v["node"] = r.node;
        v["kind"] = r.kind;
        v["file"] = r.file;
        v["width"] = Json::Int64(r.width);
        v["height"] = Json::Int64(r.height);
        v["valid"] = r.valid;
        v["output"] = Json::Value(Json::arrayValue);
        v["output"].append(Json::Int64(r.first));
        v["output"].append(Json::Int64(r.second));
        if (!r.error.empty())
            v["error"] = r.error;
        list.append(v);
    }
    std::ofstream out(root / "index.json");
    out << index.toStyledString();
    // A stream that could not be opened is in a failed state too, so this one test covers opening
    // and writing.
    if (!out) {
        error = "cannot write " + (root / "index.json").string();
        return false;
    }
    return true;
}

} // namespace kxhost
