// What the runtime's own file calls share with the file services.
#pragma once
#include <kx/values.h>

#include <string>

namespace kxhost {

void NoteFileExistsCall();
bool MemoryAssetExists(const HostPath& path);
// A file name of this machine as text: valid UTF-8 as its characters, every other byte as the
// character U+DC00 + byte, which FsPath turns back into that byte, so that a listed name opens.
HostString NameFromFileSystem(const std::string& bytes);

} // namespace kxhost
