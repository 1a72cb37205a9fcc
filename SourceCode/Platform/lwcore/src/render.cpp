// The render call: buckets of the camera's region rendered on TBB worker threads and handed to
// every enabled render channel. The scene has no traceable geometry yet, so every camera ray
// misses and sees the global environment.
#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "state.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define LW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LW_THREAD_SANITIZER 1
#endif
#endif
#ifdef LW_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace {

constexpr uint32_t kBucketSize = 64;

struct Bucket {
    uint32_t x, y, width, height;
};

std::mutex g_mutex;
bool g_throws = false;
bool g_throwsStd = true;
std::atomic<int> g_bucketDelayMs{0};
int g_renderCount = 0;
LWTestRenderCall g_last;

void Record(const LWTestRenderCall& call)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_last = call;
}

// The colour a ray that hits nothing sees. Environments of constant colour are evaluated; a
// class the core cannot evaluate yet renders black. Without an environment the background is
// black and transparent.
LWVector4 ConstantColor(LWShaderNode* node, int depth = 0)
{
    LWVector4 color{0, 0, 0, 1};
    if (!node || depth > 8)
        return color;
    const std::string cls = node->GetClassName();
    LWVector4 value;
    if (cls == "Environment") {
        LWShaderNode* source = nullptr;
        LWString output;
        if (node->GetParameterNode(node->GetParameterIndex("tex0"), source, output))
            color = ConstantColor(source, depth + 1);
        float intensity = 1.0f;
        node->GetParameterFloat(node->GetParameterIndex("background_intensity"), intensity);
        color.x *= intensity;
        color.y *= intensity;
        color.z *= intensity;
    } else if (node->GetParameterFloat4(node->GetParameterIndex("color"), value) ||
               node->GetParameterFloat4(node->GetParameterIndex("default"), value)) {
        color = LWVector4{value.x, value.y, value.z, 1.0f};
    }
    return color;
}

LWVector4 EnvironmentColor()
{
    LWShaderNode* shader = lwcore::AcquireGlobalEnvironmentShader();
    if (!shader)
        return LWVector4{0, 0, 0, 0};
    const LWVector4 color = ConstantColor(shader);
    LW_ShaderNode_Release(shader);
    return color;
}

uint32_t FloatsPerPixel(const char* dataType)
{
    if (!std::strcmp(dataType, "RGBA"))
        return 4;
    if (!std::strcmp(dataType, "SCALAR"))
        return 1;
    return 3; // RGB, POINT
}

// What one channel shows where a ray hits nothing.
struct ChannelFill {
    LWRenderChannel* channel;
    uint32_t floats;
    float value[4];
};

// Depth of a miss: black when the channel keeps the environment black, otherwise the far end
// (the far clip for plain Z, 1 for normalised depth, 0 for inverted normalised depth).
float MissDepth(const LWRenderChannelDepth& depth, float farClip)
{
    if (depth.environmentToBlack || depth.mode == LWString("ZNORMALIZEDINVERTED"))
        return 0.0f;
    return depth.mode == LWString("ZNORMALIZED") ? 1.0f : farClip;
}

std::vector<ChannelFill> EnabledChannels(const LWCamera& camera)
{
    std::vector<ChannelFill> fills;
    auto add = [&](LWRenderChannel* channel, LWVector4 v) {
        if (channel && channel->IsEnabled())
            fills.push_back({channel, FloatsPerPixel(channel->GetDataType()), {v.x, v.y, v.z, v.w}});
    };
    add(LW_RenderChannel_GetMain(), EnvironmentColor());
    for (uint32_t i = 0; i < LW_RenderChannel_GetNumWorlds(); ++i)
        add(LW_RenderChannel_GetWorld(i), LWVector4{});
    for (uint32_t i = 0; i < LW_RenderChannel_GetNumDepths(); ++i)
        if (LWRenderChannelDepth* depth = LW_RenderChannel_GetDepth(i))
            add(depth, LWVector4{MissDepth(*depth, camera.GetSample(0).farClip), 0, 0, 0});
    add(LW_RenderChannel_GetMotionVector(), LWVector4{});
    add(LW_RenderChannel_GetObjectID(), LWVector4{});
    for (uint32_t i = 0; i < LW_RenderChannel_GetNumPuzzleMattes(); ++i)
        add(LW_RenderChannel_GetPuzzleMatte(i), LWVector4{});
    for (uint32_t i = 0; i < LW_RenderChannel_GetNumMaterialAOVs(); ++i)
        add(LW_RenderChannel_GetMaterialAOV(i), LWVector4{});
    return fills;
}

std::vector<Bucket> MakeBuckets(uint32_t x0, uint32_t y0, uint32_t width, uint32_t height)
{
    std::vector<Bucket> buckets;
    for (uint32_t y = y0; y < y0 + height; y += kBucketSize)
        for (uint32_t x = x0; x < x0 + width; x += kBucketSize)
            buckets.push_back({x, y, std::min(kBucketSize, x0 + width - x), std::min(kBucketSize, y0 + height - y)});
    return buckets;
}

// TBB's scheduler is not built with ThreadSanitizer, so the order it gives a parallel loop
// (what comes before the loop, then each body, then what comes after) is invisible to the tool.
// These marks state that order and no more: bodies on different workers stay unordered. The
// marks are globals because a body must reach them before it reads any of its captures.
#ifdef LW_THREAD_SANITIZER
char g_loopStart;
char g_loopEnd;
void LoopStart() { __tsan_release(&g_loopStart); }
void LoopEnd() { __tsan_acquire(&g_loopEnd); }
struct LoopBody {
    LoopBody() { __tsan_acquire(&g_loopStart); }
    ~LoopBody() { __tsan_release(&g_loopEnd); }
};
#else
void LoopStart() {}
void LoopEnd() {}
struct LoopBody {};
#endif

void RenderBucket(const Bucket& b, const std::vector<ChannelFill>& fills)
{
    std::vector<float> pixels;
    for (const ChannelFill& fill : fills) {
        fill.channel->NotifyWillRenderBlock(b.x, b.y, b.width, b.height);
        pixels.resize(size_t(b.width) * b.height * fill.floats);
        for (size_t i = 0; i < pixels.size(); i += fill.floats)
            std::copy(fill.value, fill.value + fill.floats, pixels.begin() + std::ptrdiff_t(i));
        fill.channel->OutputBlock(b.x, b.y, b.width, b.height, b.width, pixels.data());
    }
}

} // namespace

bool LW_Renderer_Render(LWCamera* camera, LWScene* scene, bool flagA, bool flagB, LWAbortChecker* abortChecker,
                        LWProgressReporter* progressReporter)
{
    LWTestRenderCall call;
    call.flagA = flagA;
    call.flagB = flagB;
    call.hadAbortChecker = abortChecker != nullptr;
    call.hadProgressReporter = progressReporter != nullptr;
    if (camera) {
        call.cameraName = camera->GetName();
        call.projection = camera->GetProjectionType();
        call.width = camera->GetImageWidth();
        call.height = camera->GetImageHeight();
        camera->GetRegion(call.region[0], call.region[1], call.region[2], call.region[3]);
    }
    bool throws = false, throwsStd = true;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_renderCount;
        g_last = call;
        throws = g_throws;
        throwsStd = g_throwsStd;
    }
    if (throws) {
        if (throwsStd)
            throw std::runtime_error("render kernel failed");
        throw 42;
    }
    if (!LW_Renderer_IsCreated()) {
        LW_Log(LW_LOG_ERROR, "Renderer: Render called without a renderer");
        return false;
    }
    if (!camera || !scene) {
        LW_Log(LW_LOG_ERROR, "Renderer: Render called without %s", camera ? "a scene" : "a camera");
        return false;
    }
    if (!call.width || !call.height || !call.region[2] || !call.region[3]) {
        LW_Log(LW_LOG_ERROR, "Renderer: Camera '%s' has an empty image or region", call.cameraName.c_str());
        return false;
    }

    const std::vector<Bucket> buckets = MakeBuckets(call.region[0], call.region[1], call.region[2], call.region[3]);
    const std::vector<ChannelFill> fills = EnabledChannels(*camera);
    call.bucketCount = int(buckets.size());

    std::atomic<bool> aborted{false};
    std::mutex progressMutex;
    int done = 0;
    const auto renderBucket = [&](size_t i) {
        [[maybe_unused]] const LoopBody body;
        if (aborted.load() || (abortChecker && abortChecker->IsAborted())) {
            aborted = true;
            return;
        }
        if (int delay = g_bucketDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        RenderBucket(buckets[i], fills);
        // Reports in order of completion, so the percentage never goes back.
        std::lock_guard<std::mutex> lock(progressMutex);
        ++done;
        if (progressReporter)
            progressReporter->ReportProgress("Rendering", float(done) * 100.0f / float(buckets.size()));
    };
    // The index form keeps the one body above for all workers, so a worker never reads a copy
    // of the captures that another worker made.
    LoopStart();
    tbb::parallel_for(size_t(0), buckets.size(), renderBucket);
    LoopEnd();

    call.bucketsRendered = done;
    call.aborted = aborted.load();
    call.result = true;
    LW_Log(LW_LOG_DEBUG, "Renderer: %s after %d of %d buckets", call.aborted ? "Render aborted" : "Render finished",
           done, call.bucketCount);
    Record(call);
    return true;
}

void LWTest_SetRenderThrows(bool throws, bool stdException)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_throws = throws;
    g_throwsStd = stdException;
}

void LWTest_SetRenderBucketDelayMs(int milliseconds)
{
    g_bucketDelayMs = std::max(0, milliseconds);
}

int LWTest_RenderCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_renderCount;
}

LWTestRenderCall LWTest_LastRender()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_last;
}

namespace lwcore {

void ResetRender()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_throws = false;
    g_throwsStd = true;
    g_bucketDelayMs = 0;
    g_renderCount = 0;
    g_last = LWTestRenderCall();
}

} // namespace lwcore
