// The record of shader-node, material and texture calls that benchmarks replay.
#include "lw/lwrecordtest.h"
#include "state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_recordMutex;
std::vector<LWTestCall> g_record;

// A process the tests start (the host with the plug-in) cannot hand its record over: with
// LW_TEST_CALL_RECORD naming a file, the record is on from the start and every call is written
// there as one JSON line as it is made (pointers as ids, so that lines refer to each other).
FILE* g_recordFile = nullptr;

void WriteText(FILE* f, const std::string& text)
{
    std::fputc('"', f);
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            std::fprintf(f, "\\%c", c);
        else if (c < 0x20)
            std::fprintf(f, "\\u%04x", c);
        else
            std::fputc(c, f);
    }
    std::fputc('"', f);
}

void WriteCall(FILE* f, const LWTestCall& call)
{
    std::fprintf(f, "{\"kind\":%d,\"node\":\"%p\",\"material\":\"%p\",\"source\":\"%p\",\"object\":\"%p\",", int(call.kind),
                 static_cast<void*>(call.node), static_cast<void*>(call.material), static_cast<void*>(call.source),
                 call.object);
    std::fprintf(f, "\"index\":%d,\"integer\":%d,\"name\":", call.index, int(call.integer));
    WriteText(f, call.name);
    std::fputs(",\"text\":", f);
    WriteText(f, call.text);
    std::fputs(",\"values\":[", f);
    for (int i = 0; i < 16; ++i)
        std::fprintf(f, i ? ",%.9g" : "%.9g", double(call.values[i]));
    std::fputs("]}\n", f);
    std::fflush(f);
}

} // namespace

namespace lwcore {

__attribute__((visibility("hidden"))) std::atomic<bool> g_recordingCalls{false};
thread_local int t_renderingLookups = 0;

void RecordCall(LWTestCall&& call)
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    // Turned off while this call was on its way in.
    if (!g_recordingCalls.load(std::memory_order_relaxed))
        return;
    if (g_recordFile)
        WriteCall(g_recordFile, call);
    else
        g_record.push_back(std::move(call));
}

namespace {

[[maybe_unused]] const bool g_recordFromEnvironment = [] {
    const char* path = std::getenv("LW_TEST_CALL_RECORD");
    if (!path || !*path)
        return false;
    g_recordFile = std::fopen(path, "w");
    if (g_recordFile)
        g_recordingCalls.store(true, std::memory_order_relaxed);
    return g_recordFile != nullptr;
}();

} // namespace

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
