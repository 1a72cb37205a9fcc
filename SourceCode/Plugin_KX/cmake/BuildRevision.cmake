# Writes the plug-in's build metadata (OUTPUT, a C++ source) at every build: the revision of the
# tree's own checkout (never of a checkout that merely holds a copied tree) with its date, and the
# day of the build. A tree without git, or without git installed, is "dev". The file is rewritten
# only when its text changes, so an unchanged revision rebuilds nothing.
set(revision "")
set(revision_date "")
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%cs WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE revision_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT revision)
  set(revision "dev")
  set(revision_date "unknown")
endif()
string(TIMESTAMP build_date "%Y-%m-%d" UTC)

set(text "// Written by the build (BuildRevision.cmake); do not edit.
#include \"BuildRevision.h\"

const char* PluginRevision() { return \"${revision}\"; }
const char* PluginRevisionDate() { return \"${revision_date}\"; }
const char* PluginBuildDay() { return \"${build_date}\"; }
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
