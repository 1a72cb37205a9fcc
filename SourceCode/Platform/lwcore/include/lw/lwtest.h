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
