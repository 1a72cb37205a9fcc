/*
 * Turns the build's path macros into string constants, each defined once per binary.
 */
#include "TestPaths.h"

const char* const lwtest::kSharedFixturesDir = LW_PATH_SHARED_FIXTURES;
const char* const lwtest::kTestFixturesDir = LW_PATH_TEST_FIXTURES;
const char* const lwtest::kTestPluginDir = LW_PATH_PLUGIN;
const char* const lwtest::kKxhostExe = LW_PATH_KXHOST;
