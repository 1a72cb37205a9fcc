// Switches and records of the core scene, cameras and proxies for tests.
#pragma once
#include <string>
#include <vector>

class LWProxyHeaderData;

int LWTest_LiveSceneCount();
int LWTest_LiveCameraCount();
int LWTest_LiveProxyHeaderCount();
int LWTest_LiveProxyCount();
int LWTest_LiveProxyGeometryCount();
// Proxy file loads into core proxies since the process started (every call of LWProxy::LoadFile).
int LWTest_ProxyFileLoadCount();
void LWTest_SetSceneNewFails(bool fails);
void LWTest_SetCameraNewFails(bool fails);
// A header as the proxy loader would hand it out; freed with LW_ProxyHeaderData_Delete.
LWProxyHeaderData* LWTest_NewProxyHeaderData();
// The remove-all calls of every scene since the reset, by family name ("Lights", "Meshes",
// "MeshInstances", "MaterialOverrides", "Proxies", "ProxyInstances", "Volumes", "PointClouds",
// "TraceSets").
std::vector<std::string> LWTest_SceneRemoveAllCalls();
