// What the runtime's own file calls share with the file services.
#pragma once
#include <kx/values.h>

namespace kxhost {

void NoteFileExistsCall();
bool MemoryAssetExists(const HostPath& path);

} // namespace kxhost
