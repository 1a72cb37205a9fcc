#pragma once
#include <string>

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
void ResetOptions();
void ResetScene();
void ResetShaders();
void ResetAOVCapabilities();
void ResetOCIO();

} // namespace lwcore
