// Scene files of other formats than .kxd: the registered scene loaders open them, the registered
// scene savers write them.
#pragma once
#include "kxhost/document.h"

#include <string>

namespace kxhost {

class HostRuntime;

// Saves the document to path: a ".kxd" path with the host's own writer, any other with the scene
// saver registered for the path's suffix, its settings Init's defaults with the values of
// settingsJson laid over them (an object of parameter ids; empty text: none). The saver gets
// progress reports allowed, and dialogs too when the host has a user interface. result is the
// saver's file result (0 for a .kxd); false with the reason in error when the save did not
// succeed.
bool SaveSceneFile(HostRuntime& host, Document& document, const std::string& path, const std::string& settingsJson,
                   Int32& result, std::string& error);

// Opens a file of another format into document: the registered scene loader whose Identify
// accepts the file's first 1024 bytes loads its objects and materials. The document takes the
// file's name and folder. False with the reason in error when no loader knows the file or its
// load did not succeed (result: the loader's file result, or 0 when none was asked).
bool LoadSceneFile(HostRuntime& host, Document& document, const std::string& path, Int32& result,
                   std::string& error);

} // namespace kxhost
