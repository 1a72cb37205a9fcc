// Switches and records of the core stand-in that tests use. The plug-in never includes this.
#pragma once
#include <string>
#include <vector>

void LWTest_Reset();
void LWTest_SetAPIVersion(int version);
void LWTest_SetInitFails(bool fails);
void LWTest_SetShutdownThrows(bool throws);
void LWTest_SetDefaultCoreDataPath(const std::string& path);
void LWTest_SetDefaultLocalDataPath(const std::string& path);
void LWTest_SetDeviceCount(int count);
int LWTest_SinkCount();

// Renderer session: creation and destruction failures, and what the plug-in passed.
void LWTest_SetComputeCapabilityFails(bool fails);
// stdException false throws something that is not a std::exception.
void LWTest_SetCreateThrows(bool throws, bool stdException = true, const std::string& what = "device lost");
void LWTest_SetDestroyThrows(bool throws);
std::vector<int> LWTest_CreatedDevices();
int LWTest_CreateCount();
bool LWTest_FastVRAMUpdates();
int LWTest_FastVRAMCalls();
bool LWTest_CUDAShutdownAssertsDisabled();
unsigned LWTest_TextureCacheBudgetMB();
std::vector<std::string> LWTest_CachePathRequests();
std::string LWTest_Metric(const std::string& key);
