#pragma once

// The build's metadata, written at every build into a source of its own: the module compiles it in,
// the test programs load it from a small shared library, so that a new revision relinks only those
// two and never every program that links the plug-in's library.

// The tree's revision ("dev" outside a git checkout).
const char* PluginRevision();
// The revision's commit date, YYYY-MM-DD ("unknown" outside a git checkout).
const char* PluginRevisionDate();
// The day of the build, YYYY-MM-DD (UTC).
const char* PluginBuildDay();
