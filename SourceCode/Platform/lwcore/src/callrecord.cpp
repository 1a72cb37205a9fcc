// The record of shader-node, material and texture calls that benchmarks replay.
#include "lw/lwrecordtest.h"
#include "state.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_recordMutex;
std::vector<LWTestCall> g_record;

} // namespace

namespace lwcore {

__attribute__((visibility("hidden"))) std::atomic<bool> g_recordingCalls{false};
thread_local int t_renderingLookups = 0;

void RecordCall(LWTestCall&& call)
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    // Turned off while this call was on its way in.
    if (g_recordingCalls.load(std::memory_order_relaxed))
        g_record.push_back(std::move(call));
}

__attribute__((cold, noinline)) void RecordTranslation(LWTestCallKind kind, const void* object, int index,
                                                       int32_t integer, const float* values, size_t count,
                                                       const char* name, const void* scene, bool flag)
{
    LWTestCall call;
    call.kind = kind;
    call.object = const_cast<void*>(object);
    call.index = index;
    call.integer = integer;
    if (values)
        std::copy(values, values + std::min<size_t>(count, 16), call.values);
    call.name = name ? name : "";
    call.scene = scene;
    call.cameraRays = flag;
    RecordCall(std::move(call));
}

void ResetCallRecord()
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    g_recordingCalls.store(false, std::memory_order_relaxed);
    g_record.clear();
}

} // namespace lwcore

void LWTest_SetCallRecording(bool on)
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    lwcore::g_recordingCalls.store(on, std::memory_order_relaxed);
}

bool LWTest_CallRecording()
{
    return lwcore::g_recordingCalls.load(std::memory_order_relaxed);
}

std::vector<LWTestCall> LWTest_TakeRecordedCalls()
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    std::vector<LWTestCall> taken;
    taken.swap(g_record);
    return taken;
}
