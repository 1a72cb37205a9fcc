#pragma once
#include <string>

class LWBlockSink;

namespace lwcore {

struct TestSwitches {
    int apiVersion = 3500;
    bool initFails = false;
    bool shutdownThrows = false;
    std::string defaultCoreData;
    std::string defaultLocalData;
    int deviceCount = 1;
};

TestSwitches& Switches();
void ResetPreferences();
void ResetLog();
void ResetRenderer();
// channels.cpp: every channel back to its defaults, without sinks.
void ResetChannels();
// Takes a sink off every channel that lists it.
void DetachSinkFromAllChannels(LWBlockSink* sink);
void ResetOptions();
void ResetScene();
void ResetShaders();
void ResetAOVCapabilities();
void ResetOCIO();
// render.cpp: the render switches and records.
void ResetRender();
}

class LWShaderNode;
namespace lwcore {
// shaders.cpp: the global environment shader with a reference for the caller (release it with
// LW_ShaderNode_Release), or null.
LWShaderNode* AcquireGlobalEnvironmentShader();

} // namespace lwcore
