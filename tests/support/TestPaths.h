// Where tests find the fixtures, the built plug-in folder and kxhost. Every test file gets this
// header forced in; only TestPaths.cpp sees the absolute paths, so the compiler cache hits for the
// other test files in any build folder or clone.
#pragma once

namespace lwtest {
extern const char* const kSharedFixturesDir;
extern const char* const kTestFixturesDir;
extern const char* const kTestPluginDir;
extern const char* const kKxhostExe;
} // namespace lwtest

#define LW_SHARED_FIXTURES_DIR ::lwtest::kSharedFixturesDir
#define LW_TEST_FIXTURES_DIR ::lwtest::kTestFixturesDir
#define LW_TEST_PLUGIN_DIR ::lwtest::kTestPluginDir
#define LW_KXHOST_EXE ::lwtest::kKxhostExe
