// Switches and records of the core scene, cameras and proxies for tests.
#pragma once
#include <cstdint>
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
// The preview geometry LW_ProxyData_LoadGeometryDataFromFile answers for the path (x, y, z per
// point; three indices a triangle, kept as given), whatever the file holds; until LWTest_Reset.
void LWTest_SetPreviewGeometry(const std::string& path, std::vector<float> points, std::vector<uint32_t> indices);
void LWTest_SetSceneNewFails(bool fails);
void LWTest_SetCameraNewFails(bool fails);
// A header as the proxy loader would hand it out; freed with LW_ProxyHeaderData_Delete.
LWProxyHeaderData* LWTest_NewProxyHeaderData();
// The remove-all calls of every scene since the reset, by family name ("Lights", "Meshes",
// "MeshInstances", "MaterialOverrides", "Proxies", "ProxyInstances", "Volumes", "PointClouds",
// "TraceSets").
std::vector<std::string> LWTest_SceneRemoveAllCalls();
